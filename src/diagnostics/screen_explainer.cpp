/*
 * Answers a question about a screen by putting the recognized text and the question into one model
 * prompt. The image overload runs the recognizer and then delegates to the text overload, so the
 * blank checks, the length limit and the failure logging live in one place. Nothing is kept
 * between questions; each prompt is built from its arguments alone.
 */
#include "diagnostics/screen_explainer.h"

#include <utility>

#include "diagnostics/assistant_text.h"

namespace norvane {

const std::string_view ScreenExplainer::kInstructions =
    "You are an assistant inside \"Norvane\", a Mac remote-desktop app. The user is looking at a "
    "remote Mac screen and asks a question about it. You are given the on-screen text extracted "
    "by OCR (it may be noisy or partial). Answer concisely \u2014 1 to 4 sentences \u2014 based "
    "ONLY on that text. If the text doesn't contain the answer, say the screen doesn't show enough "
    "to tell. Do not invent UI that isn't in the text. For code or errors, explain plainly what it "
    "means and the single most useful next step.";

ScreenExplainer::ScreenExplainer(std::shared_ptr<OnDeviceLanguageModelProtocol> model,
                                 std::shared_ptr<const ScreenTextRecognizer> recognizer)
    : model_(std::move(model)), recognizer_(std::move(recognizer)) {}

asio::awaitable<std::optional<LogExplainer::Explanation>> ScreenExplainer::answer(
    std::string question, std::string screenText) const {
  const auto text = assistant_text::trimmedWhitespaceAndNewlines(screenText);
  const auto trimmedQuestion = assistant_text::trimmedWhitespaceAndNewlines(question);
  if (text.empty() || trimmedQuestion.empty()) co_return std::nullopt;
  // The text is trimmed before it is cut, so leading blank lines do not use up the 6000
  // characters. The question follows the text uncut.
  auto prompt = "On-screen text (OCR, reading order):\n" +
                std::string(assistant_text::firstCharacters(text, kScreenTextCharacters)) +
                "\n\nQuestion: " + std::string(trimmedQuestion);
  const auto outcome =
      co_await model_request::run(*model_, std::string(kInstructions), std::move(prompt));
  if (outcome.failure) {
    logger_.error("ScreenExplainer.answer failed: %s", outcome.failure->c_str());
  }
  // A failed or skipped call carries no reply, so it comes out as nothing here, just like a blank
  // reply.
  auto reply = model_request::answer(outcome);
  if (!reply) co_return std::nullopt;
  co_return LogExplainer::Explanation{std::move(*reply), LogExplainer::Engine::onDevice};
}

asio::awaitable<std::optional<LogExplainer::Explanation>> ScreenExplainer::answer(
    std::string question, ScreenImage image) const {
  // Failed recognition gives an empty text, which the other overload turns into no answer without
  // asking the model.
  auto text = recognizer_->recognizeText(image);
  co_return co_await answer(std::move(question), std::move(text));
}

}  // namespace norvane
