/*
 * Turns an instruction into typed-text and key-press steps by asking the language model and then
 * filtering its reply. plan() trims the instruction, sends it through model_request::run with the
 * fixed instructions, and hands any reply to parse(). parse() works line by line and depends on
 * nothing but its input, so the wording of kInstructions and the prefixes it looks for have to
 * change together. Steps carry the lowercase key name, and display() capitalizes it only for
 * showing.
 */
#include "diagnostics/remote_action_planner.h"

#include <algorithm>
#include <utility>

#include "diagnostics/assistant_text.h"
#include "diagnostics/log_explainer.h"

namespace norvane {

namespace {

constexpr std::string_view kTypePrefix = "type:";
constexpr std::string_view kKeyPrefix = "key:";

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, so "ty" is compared whole against "type:" and
  // simply does not match.
  return text.substr(0, prefix.size()) == prefix;
}

// The value after a prefix of `prefixCharacters` characters, without surrounding blanks.
std::string_view valueAfter(std::string_view line, std::size_t prefixCharacters) {
  // Callers pass the prefix's byte size as a character count, which agrees only because both
  // prefixes are ASCII.
  return assistant_text::trimmedHorizontalWhitespace(
      assistant_text::droppingFirstCharacters(line, prefixCharacters));
}

// Each word's first letter upper case and the rest lower case; the key names are ASCII.
std::string capitalizedWords(std::string_view text) {
  std::string out(text);
  bool wordStart = true;
  for (auto& c : out) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      // Enough to tell the cases apart, since c is already known to be a letter and 'Z' sorts
      // before 'a'.
      const bool upper = c <= 'Z';
      if (wordStart && !upper) c = static_cast<char>(c - 'a' + 'A');
      if (!wordStart && upper) c = static_cast<char>(c - 'A' + 'a');
    }
    // Only a space or tab starts a new word, so "page-up down" would become "Page-up Down".
    wordStart = c == ' ' || c == '\t';
  }
  return out;
}

}  // namespace

const std::string_view RemoteActionPlanner::kInstructions =
    "You convert a user's instruction into a short list of keyboard steps for a Mac that is "
    "already focused on the right app and field. Output ONLY lines, each exactly one of:\n"
    "TYPE: <text to type>\n"
    "KEY: <return|tab|escape>\n"
    "Keep it minimal and literal \u2014 usually a single TYPE, optionally followed by KEY: return. "
    "Never add steps the user didn't ask for. No explanations, no other text.";

std::string RemoteActionPlanner::Step::display() const {
  if (kind == Kind::key) return "Press " + capitalizedWords(value);
  return "Type \u201C" + value + "\u201D";
}

std::string_view RemoteActionPlanner::rawValue(Step::Kind kind) {
  return kind == Step::Kind::key ? "key" : "type";
}

std::optional<RemoteActionPlanner::Step::Kind> RemoteActionPlanner::kindFromRawValue(
    std::string_view raw) {
  // The match is exact and case-sensitive, and it accepts just the two strings rawValue()
  // produces, so both functions must change together.
  if (raw == "type") return Step::Kind::type;
  if (raw == "key") return Step::Kind::key;
  return std::nullopt;
}

RemoteActionPlanner::RemoteActionPlanner(std::shared_ptr<OnDeviceLanguageModelProtocol> model)
    : model_(std::move(model)) {}

asio::awaitable<std::vector<RemoteActionPlanner::Step>> RemoteActionPlanner::plan(
    std::string instruction) const {
  const auto trimmed = assistant_text::trimmedWhitespaceAndNewlines(instruction);
  if (trimmed.empty()) co_return std::vector<Step>{};
  const auto outcome = co_await model_request::run(*model_, std::string(kInstructions),
                                                   "Instruction: " + std::string(trimmed));
  // An unavailable model yields neither failure nor reply, so it ends in an empty list without a
  // log entry; a failed call is logged first and then ends the same way.
  if (outcome.failure) {
    logger_.error("RemoteActionPlanner.plan failed: %s", outcome.failure->c_str());
  }
  if (!outcome.reply) co_return std::vector<Step>{};
  co_return parse(*outcome.reply);
}

std::vector<RemoteActionPlanner::Step> RemoteActionPlanner::parse(std::string_view text) {
  std::vector<Step> steps;
  for (const auto rawLine : assistant_text::nonEmptyLines(text)) {
    const auto line = assistant_text::trimmedHorizontalWhitespace(rawLine);
    // The lowercase copy serves only to recognize the prefix. The value is cut from the original
    // line, so "Type: Hello World" still types "Hello World".
    const auto lower = assistant_text::lowercased(line);
    if (startsWith(lower, kTypePrefix)) {
      const auto value = valueAfter(line, kTypePrefix.size());
      // A "TYPE:" line with nothing after it yields no step.
      if (!value.empty()) steps.push_back({Uuid::random(), Step::Kind::type, std::string(value)});
      continue;
    }
    if (startsWith(lower, kKeyPrefix)) {
      // Lowercased before the lookup because the accepted names are lowercase: "KEY: Return" is
      // kept as "return", while "KEY: space" is dropped.
      const auto name = assistant_text::lowercased(valueAfter(line, kKeyPrefix.size()));
      if (std::find(kAcceptedKeys.begin(), kAcceptedKeys.end(), name) != kAcceptedKeys.end()) {
        steps.push_back({Uuid::random(), Step::Kind::key, name});
      }
    }
  }
  return steps;
}

}  // namespace norvane
