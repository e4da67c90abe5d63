#pragma once

// The child-process side of the remote terminal: what the shell is started with, how it is
// started on a pseudo-terminal, and the bookkeeping that reaps exactly the children the terminal
// started (other parts of the host own other children, so nothing here waits for "any child").

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace norvane {

// Everything the child needs, built before fork: after fork the child may only make
// async-signal-safe calls (no allocation, no locks another thread may hold).
struct TerminalShellPlan {
  std::string path;                      // $SHELL, else the passwd shell, else /bin/sh
  std::string home;                      // $HOME, else the passwd home
  std::vector<std::string> argv;         // one entry: "-" + the shell's last path component
  std::vector<std::string> environment;  // "NAME=value" for every host variable, sorted

  // From the process environment as it is now. `term` absent gives "xterm-256color"; present it
  // is used as sent, even when empty.
  static TerminalShellPlan fromEnvironment(const std::optional<std::string>& term);
};

// How a child ended: exit code (low 7 bits of the wait status 0) or signal (1 to 126).
struct TerminalExitStatus {
  std::optional<std::int32_t> exitCode;
  std::optional<std::int32_t> signal;

  static TerminalExitStatus decode(int waitStatus);
  bool operator==(const TerminalExitStatus&) const = default;
};

struct SpawnedTerminalShell {
  int masterFD = -1;  // close-on-exec and non-blocking
  pid_t pid = -1;     // a session leader: its process group id is its pid
};

// forkpty with the given window size, then exec of the plan in the child. Returns the child, or
// the errno of the failed forkpty.
std::variant<SpawnedTerminalShell, int> spawnTerminalShell(const TerminalShellPlan& plan,
                                                           std::uint16_t cols, std::uint16_t rows);

// The terminal's children not yet reaped. waitpid and kill only ever name a pid of this set and
// run under its lock, so a pid is never waited for twice nor signalled after it was reaped (when
// the system may have given it to another process). Thread-safe.
class TerminalChildren {
 public:
  enum class State { running, ended, unknown };
  struct Poll {
    State state = State::unknown;
    int waitStatus = 0;  // ended only
  };

  void add(pid_t pid);
  // waitpid(pid, WNOHANG). `ended` and `unknown` (the query failed, or the pid is not ours)
  // both leave the set.
  Poll poll(pid_t pid);
  // kill(-pid, signal) while the pid is still ours; false otherwise.
  bool signalGroup(pid_t pid, int signal);
  bool empty() const;
  // Waits up to `grace` for every child to end, then kills the rest's process groups and waits
  // for them. Any thread; does not depend on any executor running.
  void reapAll(std::chrono::steady_clock::duration grace);

 private:
  mutable std::mutex mutex_;
  std::set<pid_t> pids_;
};

// The system's text for an errno value (thread-safe).
std::string errnoText(int error);

}  // namespace norvane
