#pragma once

// Answers a question about the remote screen from the text recognized on it, through the
// on-device model. The host never calls it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "diagnostics/log_explainer.h"
#include "diagnostics/screen_text_recognizer.h"
#include "logging/logger.h"

namespace norvane {

class ScreenExplainer {
 public:
  static constexpr std::size_t kScreenTextCharacters = 6000;
  static const std::string_view kInstructions;

  ScreenExplainer(std::shared_ptr<OnDeviceLanguageModelProtocol> model,
                  std::shared_ptr<const ScreenTextRecognizer> recognizer);

  // An answer from the first 6000 characters of the screen text; nothing when the question or
  // the text is blank (the model is not asked) or the model gives no answer. A failed model call
  // is logged. Never throws. The explainer must outlive the returned awaitables.
  asio::awaitable<std::optional<LogExplainer::Explanation>> answer(std::string question,
                                                                   std::string screenText) const;
  // The same on the text recognized in the image. Recognition always runs, even for a blank
  // question, and blocks the calling thread while it does.
  asio::awaitable<std::optional<LogExplainer::Explanation>> answer(std::string question,
                                                                   ScreenImage image) const;

 private:
  std::shared_ptr<OnDeviceLanguageModelProtocol> model_;
  std::shared_ptr<const ScreenTextRecognizer> recognizer_;
  Logger logger_{"com.quellbrook.client", "ScreenAI"};
};

}  // namespace norvane
