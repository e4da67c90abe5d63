/*
 * Turns an engine's unordered text regions into lines sorted from the top down, and joins them for
 * callers that want plain text. An exception from the engine ends as an empty result.
 */
#include "diagnostics/screen_text_recognizer.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace norvane {

bool ScreenImage::isWellFormed() const {
  // Dividing the stride, rather than multiplying the width by 4, keeps the check free of int
  // overflow.
  if (width <= 0 || height <= 0 || bytesPerRow / 4 < width) return false;
  // The last row needs no padding: a 2 by 2 image with 12-byte rows needs 12 + 8 = 20 bytes, not
  // 24.
  const auto needed =
      static_cast<std::uint64_t>(bytesPerRow) * static_cast<std::uint64_t>(height - 1) +
      static_cast<std::uint64_t>(width) * 4;
  return bgra.size() >= needed;
}

ScreenTextRecognizer::ScreenTextRecognizer(std::shared_ptr<const TextRecognitionEngine> engine)
    : engine_(std::move(engine)) {}

std::vector<ScreenTextRecognizer::Line> ScreenTextRecognizer::recognize(
    const ScreenImage& image) const {
  std::vector<TextObservation> observations;
  try {
    observations = engine_->observe(image);
  } catch (const std::exception&) {
    return {};
  }
  std::stable_sort(observations.begin(), observations.end(),
                   [](const auto& a, const auto& b) { return a.topEdge < b.topEdge; });
  std::vector<Line> lines;
  for (auto& observation : observations) {
    if (observation.text.empty()) continue;
    lines.push_back({Uuid::random(), std::move(observation.text), observation.confidence});
  }
  return lines;
}

std::string ScreenTextRecognizer::recognizeText(const ScreenImage& image) const {
  std::string text;
  for (const auto& line : recognize(image)) {
    if (!text.empty()) text += '\n';
    text += line.text;
  }
  return text;
}

}  // namespace norvane
