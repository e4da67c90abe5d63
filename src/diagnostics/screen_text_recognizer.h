#pragma once

// Reads the text shown in a screen image, line by line from the top down, for the client-side
// screen explainer. The host never calls it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"

namespace norvane {

// A screen frame: 8-bit BGRA pixels, rows `bytesPerRow` apart (the X11 capture's layout).
struct ScreenImage {
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  std::vector<std::uint8_t> bgra;

  bool isWellFormed() const;
};

// One region of text as a recognition engine reports it.
struct TextObservation {
  double topEdge = 0;  // pixels from the top of the image to the region's top
  std::string text;    // the best candidate; empty when the engine has none
  float confidence = 0;
};

// The platform's text recognition, run synchronously on the calling thread. Implementations hold
// no state between calls and may be called concurrently.
class TextRecognitionEngine {
 public:
  virtual ~TextRecognitionEngine() = default;
  // The regions in the engine's own order; empty when the image has no text or recognition fails.
  virtual std::vector<TextObservation> observe(const ScreenImage& image) const = 0;
};

class ScreenTextRecognizer {
 public:
  struct Line {
    Uuid id;
    std::string text;  // never empty, not trimmed
    float confidence = 0;
  };

  explicit ScreenTextRecognizer(std::shared_ptr<const TextRecognitionEngine> engine);

  // The lines, top first (regions with equal top edges keep the engine's order; nothing orders
  // by x); regions without text are skipped, and no confidence threshold applies. Empty when
  // nothing is recognized or recognition fails; never throws. Blocks for as long as recognition
  // takes.
  std::vector<Line> recognize(const ScreenImage& image) const;
  // The lines' texts joined by line feeds; empty when there is no line.
  std::string recognizeText(const ScreenImage& image) const;

 private:
  std::shared_ptr<const TextRecognitionEngine> engine_;
};

}  // namespace norvane
