/*
 * Supplies the command lines that the user interface shows for driving the host from a shell,
 * along with the text helpers and the copy feedback that go with them. The command list is built
 * once from the shared widget constants and action URLs. The copy mark keeps no timer of its own:
 * the caller passes in the time, asks nextReset() when to come back and then calls expire().
 */
#include "host_app_ui/models/agent_commands.h"

#include "host_app_ui/models/linux_wording.h"
#include "host_widget_shared/host_widget_constants.h"
#include "host_widget_shared/host_widget_models.h"

namespace norvane {

namespace {

// The host keeps its status file in the user's data folder ($XDG_DATA_HOME, by default
// ~/.local/share): the shell expression finds it either way.
std::string snapshotPathExpression() {
  // The double quotes let the shell expand the variables but keep a path with spaces in one piece.
  // The ":-" form falls back to the default when XDG_DATA_HOME is unset or empty.
  return std::string("\"${XDG_DATA_HOME:-$HOME/.local/share}/") + HostWidgetConstants::folderName +
         "/" + HostWidgetConstants::snapshotFileName + "\"";
}

// A request handed to the running host (or performed by this launch when none runs). Single
// quotes keep the shell away from "?" and "&".
std::string hostAction(HostWidgetAction action, std::string_view query = {}) {
  return "norvane-host '" + url(action) + std::string(query) + "'";
}

}  // namespace

// The list is built on the first call, and the returned reference stays valid for the rest of the
// program. The code placeholder in the two approval commands is literal text for the reader to
// replace.
const std::vector<AgentCommand>& agentCommands() {
  // Approvals by URL need the one-time code this computer shows with the request.
  static const std::vector<AgentCommand> commands{
      {"ensure", "norvane-host --ensure", "Start if needed; exit 0 when ready"},
      {"status", "cat " + snapshotPathExpression(), "Machine-readable status"},
      {"version", "norvane-host --help", "Installed app version and build"},
      {"pending", "norvane-host --pending", "Inspect pending trust request before approving"},
      {"approve-pairing", hostAction(HostWidgetAction::approvePairing, "?code=<code>"),
       "Approve only when fingerprint matches"},
      {"approve-connection", hostAction(HostWidgetAction::approveConnection, "?code=<code>"),
       "Approve a pending client connection request"},
      {"open", "norvane-host", "Launch the app"},
  };
  return commands;
}

std::string_view agentCommandsIntro(AgentCommandsStyle style) {
  return style == AgentCommandsStyle::onboarding ? linux_wording::kAgentCommandsOnboardingIntro
                                                 : linux_wording::kAgentCommandsSettingsIntro;
}

// Text between a pair of backticks becomes a code element, and everything is escaped so that it
// cannot be read as markup. For "a `b&` c" the backticks are at 2 and 5, so the code part is the 2
// characters from 3, and the scan goes on at 6. A backtick without a partner is kept as plain
// text.
std::string inlineCodeToStyledText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  auto escape = [&out](std::string_view part) {
    for (char c : part) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += c;
      }
    }
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find('`', at);
    // With no opening backtick, close takes the same npos value, so the single check below covers
    // both a missing opening and a missing closing one.
    const auto close = open == std::string_view::npos ? open : text.find('`', open + 1);
    if (close == std::string_view::npos) {
      escape(text.substr(at));
      break;
    }
    escape(text.substr(at, open - at));
    out += "<code>";
    escape(text.substr(open + 1, close - open - 1));
    out += "</code>";
    at = close + 1;
  }
  return out;
}

// Each copy queues its own reset. Times must not go backwards between calls, because expire() and
// nextReset() take the front entry to be the earliest.
void AgentCommandsCopyMark::copied(std::string command, Clock::time_point now) {
  copiedCommand_ = command;
  resets_.emplace_back(now + kMarkDuration, std::move(command));
}

bool AgentCommandsCopyMark::expire(Clock::time_point now) {
  bool changed = false;
  while (!resets_.empty() && resets_.front().first <= now) {
    // A reset clears the mark only if it still shows that reset's command. If A is copied and then
    // B, A's reset finds B marked and leaves it alone.
    if (copiedCommand_ == resets_.front().second) {
      copiedCommand_.reset();
      changed = true;
    }
    resets_.pop_front();
  }
  return changed;
}

// An empty result means that no reset is pending and the caller needs no wake-up. Waking exactly
// at the returned time is enough, since expire() also handles entries due at that very moment.
std::optional<AgentCommandsCopyMark::Clock::time_point> AgentCommandsCopyMark::nextReset() const {
  if (resets_.empty()) return std::nullopt;
  return resets_.front().first;
}

}  // namespace norvane
