/*
 * Turns a connection log into a prompt for a language model and the model's reply into an
 * explanation. The prompt joins a tally of repeated warnings and errors with the latest log lines;
 * model_request::run sends it with the fixed instructions, and model_request::answer trims the
 * reply. An unavailable model, a reported failure or a std::exception becomes an Outcome without a
 * reply, so explain gives nullopt for these just as it does for an empty log or a blank answer.
 */
#include "diagnostics/log_explainer.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "diagnostics/assistant_text.h"

namespace norvane {

namespace {

constexpr std::size_t kTallyLines = 12;
constexpr std::size_t kRecentLines = 80;

std::string explainPrompt(const std::vector<EventLogItem>& items) {
  // Keyed by the exact message text; each entry remembers where it first appeared so that the
  // order among equal counts is the order of first appearance.
  std::map<std::string, std::pair<std::size_t, std::size_t>> counts;
  // Items are taken in the order given, not by time, so first appearance means position in the
  // vector.
  for (const auto& item : items) {
    if (item.severity != EventSeverity::warning && item.severity != EventSeverity::error) continue;
    // The pair holds the count and the rank of first appearance. The size is read before the
    // insertion, so the first message gets rank 0; for a known message try_emplace changes
    // nothing. Messages A, B, B end as A {1, 0} and B {2, 1}.
    auto [entry, inserted] = counts.try_emplace(item.message, 0, counts.size());
    ++entry->second.first;
  }
  // The map is ordered by message text, so its entries are copied out to be sorted by count.
  std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> tally(counts.begin(),
                                                                                 counts.end());
  // Ranks are unique, so no two entries compare equal and the unstable std::sort still gives one
  // fixed order. With A 2, B 5 and C 2, first seen in that order, the result is B, A, C.
  std::sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) {
    if (a.second.first != b.second.first) return a.second.first > b.second.first;
    return a.second.second < b.second.second;
  });
  // Cutting after the sort keeps the most frequent messages.
  if (tally.size() > kTallyLines) tally.resize(kTallyLines);
  std::vector<std::string> tallyLines;
  for (const auto& [message, count] : tally) {
    tallyLines.push_back(std::to_string(count.first) + "\u00D7 " + message);
  }

  return "Repeated errors/warnings in this log (count \u00D7 message):\n" +
         (tallyLines.empty() ? std::string("(none)") : assistant_text::joinedLines(tallyLines)) +
         "\n\nRecent log lines (oldest to newest):\n" +
         assistant_text::joinedLines(model_request::recentLogLines(items, kRecentLines));
}

}  // namespace

// The text describes the prompt's layout, a tally followed by recent lines, so it has to change
// together with explainPrompt. Its quoted phrases are what the model is told to look for in log
// messages; rewording those messages calls for the same change here.
const std::string_view LogExplainer::kInstructions =
    "You are a support assistant inside \"Norvane\", a Mac remote-desktop app: a Mac \"host\" is "
    "screen-shared and controlled by an iPhone or Mac \"client\", usually over Tailscale. You are "
    "given the client's recent connection log \u2014 a tally of repeated errors followed by recent "
    "lines.\n"
    "\n"
    "Answer in 2 to 4 short, calm, plain-language sentences: what most likely happened, and the "
    "single most useful thing to try. Base your answer ONLY on evidence in the log. Do NOT invent "
    "a "
    "cause the log doesn't support \u2014 if no clear cause is present, say the cause isn't clear "
    "from the log and suggest simply reconnecting. Never blame permissions or a macOS update "
    "unless "
    "a permission/capture line actually appears.\n"
    "\n"
    "Decide using these signatures, only when they appear in the log:\n"
    "- Repeated \"Peer connection failed \u2014 transport-level error\" / \"connection lost\" / "
    "\"reconnecting\": the network link dropped, usually a Wi-Fi or Tailscale-relay hiccup. It "
    "typically recovers on its own; suggest a more stable network or moving closer to Wi-Fi.\n"
    "- \"Liveness timeout \u2014 no pong for <N>s\" where N is tens of seconds or more: the phone "
    "app was most likely backgrounded; it reconnects when reopened. This is normal, not a fault.\n"
    "- \"Screen Recording\" / \"capture failed\" / \"permission\": the host Mac's Screen Recording "
    "permission needs to be re-granted in System Settings.\n"
    "- Signaling never connects, or \"host asleep\" / \"unreachable\": the host Mac is asleep or "
    "off the network \u2014 wake it or check it's online.\n"
    "- \"trust\" / \"pairing\" rejected: approve this device on the host Mac.\n"
    "- Connects, video starts, and there are no repeated errors: say the connection looks healthy.";

// The function returns a reference, so the case without a message needs a string that outlives the
// call.
const std::string& LogExplainer::Availability::message() const {
  static const std::string none;
  return unavailableMessage_ ? *unavailableMessage_ : none;
}

std::string_view LogExplainer::label(Engine engine) {
  switch (engine) {
    case Engine::privateCloudCompute:
      return "Apple Private Cloud Compute";
    case Engine::onDevice:
      return "the on-device model";
  }
  return {};
}

// The model is dereferenced without a check later on, so it must not be null.
LogExplainer::LogExplainer(std::shared_ptr<OnDeviceLanguageModelProtocol> model)
    : model_(std::move(model)) {}

LogExplainer::Availability LogExplainer::availability() const {
  // The platform's finer reasons (device, setting, download) do not exist here.
  return model_->isAvailable() ? Availability::available()
                               : Availability::unavailable(std::string(kUnavailableMessage));
}

// The items are taken by value and live in the coroutine's frame across the suspension. The
// LogExplainer itself is only pointed to, so it must outlive the awaitable.
asio::awaitable<std::optional<LogExplainer::Explanation>> LogExplainer::explain(
    std::vector<EventLogItem> items) const {
  if (items.empty()) co_return std::nullopt;
  auto prompt = explainPrompt(items);
  const auto outcome =
      co_await model_request::run(*model_, std::string(kInstructions), std::move(prompt));
  auto text = model_request::answer(outcome);
  if (!text) co_return std::nullopt;
  co_return Explanation{std::move(*text), Engine::onDevice};
}

namespace model_request {

// The model is held by reference and must stay alive until the coroutine finishes; the strings are
// owned by its frame.
asio::awaitable<Outcome> run(OnDeviceLanguageModelProtocol& model, std::string instructions,
                             std::string prompt) {
  // An Outcome with neither a reply nor a failure text marks a model that was not available and
  // was never asked.
  if (!model.isAvailable()) co_return Outcome{};
  std::string failure;
  try {
    auto response = co_await model.respond(std::move(instructions), std::move(prompt));
    // Content takes precedence: the error description is used only when there is none.
    if (response.content) co_return Outcome{std::move(response.content), std::nullopt};
    failure = std::move(response.errorDescription);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  co_return Outcome{std::nullopt, std::move(failure)};
}

std::optional<std::string> answer(const Outcome& outcome) {
  if (!outcome.reply) return std::nullopt;
  const auto text = assistant_text::trimmedWhitespaceAndNewlines(*outcome.reply);
  // A reply of nothing but white space counts as no answer.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> recentLogLines(std::vector<EventLogItem> items, std::size_t limit) {
  // Sorting comes before the cut so that the lines kept are the latest by time, whatever order the
  // caller used. The stable sort leaves items with equal timestamps in the order given.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  // With 100 items and a limit of 80 the lines start at index 20; with fewer items than the limit
  // they start at 0, which also keeps the unsigned subtraction from wrapping.
  const std::size_t first = items.size() > limit ? items.size() - limit : 0;
  std::vector<std::string> lines;
  for (std::size_t i = first; i < items.size(); ++i) {
    const auto& item = items[i];
    lines.push_back("[" + std::string(rawValue(item.severity)) + "] " + item.category + ": " +
                    item.message);
  }
  return lines;
}

}  // namespace model_request

}  // namespace norvane
