#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace norvane {

// The one way the host runs an outside program (power and network tools). Goals: the caller's
// thread is blocked for a bounded time whatever the child does, the child sees none of the host's
// descriptors, and no zombie is left behind.

struct ChildProcessOptions {
  std::chrono::milliseconds timeLimit{3000};
  std::chrono::milliseconds terminateGrace{500};  // after SIGTERM, then SIGKILL
  std::size_t maxOutputBytes = 1 << 20;           // more is read and discarded
};

struct ChildProcessResult {
  enum class Outcome { exited, signaled, timedOut, launchFailed };
  Outcome outcome = Outcome::launchFailed;
  int exitStatus = -1;  // exited: the code; signaled: the signal
  std::string output;   // standard output (capped)
  bool succeeded() const { return outcome == Outcome::exited && exitStatus == 0; }
};

// Runs argv[0] (an absolute path, never through a shell) with argv, the host's environment and
// default signal dispositions; stdin from /dev/null, stdout captured, stderr to /dev/null.
// Blocks its caller until the child has ended and been reaped: at most timeLimit, plus
// terminateGrace when the child has to be stopped. Output is drained while the child runs, so a
// child writing more than a pipe holds cannot stall. A child still running at the time limit gets
// SIGTERM, then SIGKILL after terminateGrace; the run is timedOut however it then ends. Only the
// child's own output counts: what is left in the pipe when it ends is taken, a grandchild that
// keeps the pipe open is not waited for. Never throws for the child's behaviour.
ChildProcessResult runChildProcess(const std::vector<std::string>& argv,
                                   const ChildProcessOptions& options = {});

// Whether the host may run this file: after resolving symlinks a regular file, executable by the
// host, owned by root or by the user the host runs as, and writable by neither group nor others.
bool isTrustedExecutable(const std::filesystem::path& path);

}  // namespace norvane
