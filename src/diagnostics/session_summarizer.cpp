/*
 * Builds a prompt from the newest log lines and returns the model's trimmed summary, leaving line
 * selection, the availability check and reply clean-up to the model_request helpers it shares with
 * the other assistants.
 */
#include "diagnostics/session_summarizer.h"

#include <utility>

#include "diagnostics/assistant_text.h"

namespace norvane {

const std::string_view SessionSummarizer::kInstructions =
    "Summarize a remote-desktop session from its event log in 2 to 4 friendly, plain sentences: "
    "what happened over the session, how the connection behaved, and any issues worth noting. "
    "Base it only on the log; don't invent events.";

SessionSummarizer::SessionSummarizer(std::shared_ptr<OnDeviceLanguageModelProtocol> model)
    : model_(std::move(model)) {}

asio::awaitable<std::optional<std::string>> SessionSummarizer::summarize(
    std::vector<EventLogItem> items) const {
  if (items.empty()) co_return std::nullopt;
  // Selection goes by time, not list position: of 100 items in any order, the 20 oldest are left
  // out.
  auto prompt =
      "Session event log (oldest to newest):\n" +
      assistant_text::joinedLines(model_request::recentLogLines(std::move(items), kLogLines));
  co_return model_request::answer(
      co_await model_request::run(*model_, std::string(kInstructions), std::move(prompt)));
}

}  // namespace norvane
