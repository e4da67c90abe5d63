#pragma once

// For tests of what the host's children inherit: the run limit of real-time threads
// (RLIMIT_RTTIME) is one for the whole process, so a test lowers it, as a host whose thread got
// the real-time class does, only in a forked child of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform_linux/scheduling/realtime_run_limit.h"
#include "platform_linux/scheduling/thread_priority.h"

namespace norvane::test {

// "soft hard" of the run limit in the text of a /proc/<pid>/limits file ("unlimited" or
// microseconds); empty when the text has no such line.
inline std::string runLimitIn(const std::string& limitsText) {
  std::istringstream lines(limitsText);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Max realtime timeout", 0) != 0) continue;
    std::istringstream words(line.substr(20));
    std::string soft, hard;
    words >> soft >> hard;
    return soft + " " + hard;
  }
  return {};
}

// A process's, as the kernel shows it.
inline std::string runLimitOf(const std::string& pid = "self") {
  std::ifstream file("/proc/" + pid + "/limits");
  std::ostringstream text;
  text << file.rdbuf();
  return runLimitIn(text.str());
}

// Runs `check` in a forked child after lowering its soft run limit as the host's real-time
// threads need; `check` gets the limit the child was given and returns its exit status. The
// child's exit status, or -1 when it did not exit. 100: the limit could not be lowered.
inline int exitStatusWithLoweredRunLimit(
    const std::function<int(const std::string& given)>& check) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const std::string given = runLimitOf();
    if (RealtimeRunLimit::lower(ThreadPriority::kRealtimeRunLimitMicroseconds, false) != 0 ||
        runLimitOf() == given)
      _exit(100);
    _exit(check(given));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace norvane::test
