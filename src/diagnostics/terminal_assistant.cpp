/*
 * Explains terminal output by sending its tail, plus an optional question, to the model.
 * Availability is delegated to LogExplainer and the request to the model_request helpers, so the
 * assistants treat an unavailable model alike.
 */
#include "diagnostics/terminal_assistant.h"

#include <utility>

#include "diagnostics/assistant_text.h"

namespace norvane {

const std::string_view TerminalAssistant::kInstructions =
    "You are a command-line assistant inside a remote-desktop app. Given recent terminal output "
    "(and maybe a question), explain in 1 to 3 plain sentences what happened, then suggest the "
    "single most useful next command on its own line prefixed with \"Try: \". Base everything "
    "ONLY on the output. If it looks fine, say so. Never invent file names or errors that aren't "
    "shown.";

TerminalAssistant::TerminalAssistant(std::shared_ptr<OnDeviceLanguageModelProtocol> model)
    : model_(std::move(model)) {}

LogExplainer::Availability TerminalAssistant::availability() const {
  // The temporary explainer shares this object's model, and the report is returned by value, so
  // nothing refers to it afterwards.
  return LogExplainer(model_).availability();
}

asio::awaitable<std::optional<std::string>> TerminalAssistant::explain(
    std::string output, std::optional<std::string> question) const {
  const auto trimmed = assistant_text::trimmedWhitespaceAndNewlines(output);
  if (trimmed.empty()) co_return std::nullopt;
  // Keeps the end, where the newest output is. Trimming comes first so that trailing blank lines
  // do not take up part of the 4000 characters.
  auto prompt = "Recent terminal output:\n" +
                std::string(assistant_text::lastCharacters(trimmed, kOutputTailCharacters));
  // The question goes in as the user wrote it; only a blank one is left out.
  if (question && !assistant_text::trimmedWhitespaceAndNewlines(*question).empty()) {
    prompt += "\n\nQuestion: " + *question;
  }
  co_return model_request::answer(
      co_await model_request::run(*model_, std::string(kInstructions), std::move(prompt)));
}

}  // namespace norvane
