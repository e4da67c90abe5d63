#pragma once

// Busy loops that stand in for a user's other work while a benchmark measures, one process per
// loop. Two forms: children of the benchmark in its own session, so they share its autogroup and
// a thread's nice value ranks the host above them; or each in a session of its own (setsid), as
// every terminal and desktop application runs, where the scheduler first shares each CPU equally
// between the sessions and a thread's nice counts only within its own. Either way a loop ends
// with the benchmark, however the benchmark ends.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace norvane::bench {

class BusyLoops {
 public:
  enum class Form { benchSession, ownSessions };

  // Start them from the thread that lives as long as they should (the main thread): they are
  // killed when it ends.
  BusyLoops(int count, Form form) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The benchmark may have ended before the request was made: then nothing would send it.
        if (getppid() != parent) _exit(0);
        if (form == Form::ownSessions) setsid();
        for (;;) asm volatile("" ::: "memory");
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

  static const char* describe(Form form) {
    return form == Form::ownSessions ? "each in a session of its own" : "in the bench's session";
  }

 private:
  std::vector<pid_t> pids_;
};

// The load options the benchmarks share: "--load N" (loops in the bench's session) and
// "--load-sessions N" (each in a session of its own). Returns whether argv[i] was one of them.
struct LoadOptions {
  int loops = 0;
  BusyLoops::Form form = BusyLoops::Form::benchSession;

  bool parse(int argc, char** argv, int& i) {
    const bool own = std::strcmp(argv[i], "--load-sessions") == 0;
    if ((!own && std::strcmp(argv[i], "--load") != 0) || i + 1 >= argc) return false;
    loops = std::atoi(argv[++i]);
    form = own ? BusyLoops::Form::ownSessions : BusyLoops::Form::benchSession;
    return loops >= 0;
  }
  std::string summary() const {
    if (loops == 0) return "no load";
    return std::to_string(loops) + " busy loops " + BusyLoops::describe(form);
  }
  std::optional<BusyLoops> start() const {
    if (loops == 0) return std::nullopt;
    return std::make_optional<BusyLoops>(loops, form);
  }
};

}  // namespace norvane::bench
