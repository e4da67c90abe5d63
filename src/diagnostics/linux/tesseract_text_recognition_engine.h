#pragma once

#include <memory>

#include "diagnostics/screen_text_recognizer.h"

namespace norvane {

// Tesseract with its English model, one observation per text line, confidence Tesseract's / 100.
// Each call loads the model into its own engine, so calls share nothing. The first engine made
// turns the process's OpenMP parallel regions serial (Tesseract is the only OpenMP user).
std::shared_ptr<const TextRecognitionEngine> makeTesseractTextRecognitionEngine();

}  // namespace norvane
