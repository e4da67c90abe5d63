#include "diagnostics/linux/tesseract_text_recognition_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

// The OpenMP runtime Tesseract is built with (libgomp); declared here because clang builds of the
// project have no <omp.h>.
extern "C" void omp_set_max_active_levels(int levels);

namespace norvane {

namespace {

// A frame carries no resolution; X11's logical 96 dpi spares Tesseract its own guess (and the
// warning it prints about it).
constexpr int kScreenPixelsPerInch = 96;

// BT.709 luma in 8-bit fixed point: Tesseract reads grey, and this fixes which byte is which
// colour instead of relying on its reading of 4-byte pixels.
std::vector<std::uint8_t> greyPixels(const ScreenImage& image) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(image.width) *
                                 static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    const auto* row = image.bgra.data() + static_cast<std::size_t>(y) * image.bytesPerRow;
    auto* out = grey.data() + static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      const auto* p = row + 4 * x;
      out[x] = static_cast<std::uint8_t>((19 * p[0] + 183 * p[1] + 54 * p[2]) >> 8);
    }
  }
  return grey;
}

class TesseractTextRecognitionEngine final : public TextRecognitionEngine {
 public:
  std::vector<TextObservation> observe(const ScreenImage& image) const override {
    if (!image.isWellFormed()) return {};
    const auto grey = greyPixels(image);

    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng") != 0) return {};
    api.SetImage(grey.data(), image.width, image.height, 1, image.width);
    api.SetSourceResolution(kScreenPixelsPerInch);
    if (api.Recognize(nullptr) != 0) return {};

    std::vector<TextObservation> observations;
    std::unique_ptr<tesseract::ResultIterator> line(api.GetIterator());
    if (!line) return {};
    constexpr auto kLevel = tesseract::RIL_TEXTLINE;
    do {
      if (line->Empty(kLevel)) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!line->BoundingBox(kLevel, &left, &top, &right, &bottom)) continue;
      const std::unique_ptr<char[]> utf8(line->GetUTF8Text(kLevel));
      std::string text = utf8 ? utf8.get() : "";
      // Tesseract ends every line with a line feed of its own.
      while (!text.empty() && text.back() == '\n') text.pop_back();
      const float confidence = std::clamp(line->Confidence(kLevel) / 100.0f, 0.0f, 1.0f);
      observations.push_back({static_cast<double>(top), std::move(text), confidence});
    } while (line->Next(kLevel));
    return observations;
  }
};

}  // namespace

std::shared_ptr<const TextRecognitionEngine> makeTesseractTextRecognitionEngine() {
  // Recognition runs on the calling thread. Tesseract's OpenMP teams busy-wait between their
  // many short parallel loops; on a loaded machine that made one recognition about 20 times
  // slower than on one thread.
  static std::once_flag serial;
  std::call_once(serial, [] { omp_set_max_active_levels(0); });
  return std::make_shared<TesseractTextRecognitionEngine>();
}

}  // namespace norvane
