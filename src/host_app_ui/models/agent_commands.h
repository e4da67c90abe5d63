#pragma once

// The agent-commands panel: the command lines that let scripts and coding agents start, check and
// answer this host from a terminal, each with a one-line hint, and the mark on the row copied
// last. The panel only shows and copies these texts; it never runs them.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

enum class AgentCommandsStyle { settings, onboarding };

struct AgentCommand {
  std::string id;       // stable within the list
  std::string command;  // shown and copied exactly
  std::string hint;
};

// The seven rows, in order; the same in both styles.
const std::vector<AgentCommand>& agentCommands();

// The intro above the rows; spans between backquotes are inline code.
std::string_view agentCommandsIntro(AgentCommandsStyle style);

// `text` as Qt rich text: HTML special characters escaped, each span between backquotes in
// <code>. An unpaired backquote is kept as it is.
std::string inlineCodeToStyledText(std::string_view text);

// The copied mark. Each copy shows its command at once and schedules its own reset 1.5 s later;
// a reset clears the mark only when it still shows the command that reset was scheduled for, so a
// newer copy of another command is never cleared early, and copying the same command again does
// not extend the first copy's mark. Time comes from the caller: a driver calls expire() when
// nextReset() is due.
class AgentCommandsCopyMark {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMarkDuration{1500};

  void copied(std::string command, Clock::time_point now);
  // Runs every reset due by `now`, oldest first. True when the mark changed.
  bool expire(Clock::time_point now);
  // When the earliest pending reset is due; none when nothing is pending.
  std::optional<Clock::time_point> nextReset() const;

  const std::optional<std::string>& copiedCommand() const { return copiedCommand_; }
  bool isCopied(std::string_view command) const { return copiedCommand_ == command; }

 private:
  std::optional<std::string> copiedCommand_;
  // In deadline order: every reset waits the same time, so later copies are due later.
  std::deque<std::pair<Clock::time_point, std::string>> resets_;
};

}  // namespace norvane
