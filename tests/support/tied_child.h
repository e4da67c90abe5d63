#pragma once

// Children that must not outlive the test program that started them: the servers the tests start
// (X servers, PulseAudio, D-Bus, dbusmock) and the processes a whole-host test runs. A program
// that crashes, or that the runner kills at its time limit, would otherwise leave them running
// (a server that inherited the runner's output pipe keeps the runner waiting for its own limit).
// Each child asks the kernel for a signal when the thread that started it ends
// (PR_SET_PDEATHSIG), however it ends: start it from a thread that lives as long as it should
// (a test's own thread, not a helper thread that ends first).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace norvane::test {

// What the child's file descriptors become before it runs its program, in the order given (as
// posix_spawn's file actions).
class ChildFiles {
 public:
  // `fd` opened on `path` with `flags` (and `mode` when it creates the file).
  ChildFiles& open(int fd, std::string path, int flags, mode_t mode = 0600) {
    steps_.push_back({Kind::open, fd, -1, std::move(path), flags, mode});
    return *this;
  }
  // `to` made a copy of `from`, kept across exec even when `from` is close-on-exec.
  ChildFiles& duplicate(int from, int to) {
    steps_.push_back({Kind::duplicate, to, from, {}, 0, 0});
    return *this;
  }
  // Every descriptor from `lowest` up closed: the child keeps none of the program's sockets.
  ChildFiles& closeFrom(int lowest) {
    steps_.push_back({Kind::closeFrom, lowest, -1, {}, 0, 0});
    return *this;
  }

 private:
  friend pid_t spawnTiedChild(const std::vector<std::string>&, const ChildFiles&,
                              const std::vector<std::string>*, int);
  enum class Kind { open, duplicate, closeFrom };
  struct Step {
    Kind kind;
    int fd;
    int from;
    std::string path;
    int flags;
    mode_t mode;
  };
  std::vector<Step> steps_;
};

// Starts `argv[0]` (looked up in PATH) with `argv`, in `environment` (this process's when null),
// its descriptors set as `files` says, and sent `deathSignal` when the calling thread ends. Its
// process id; throws when the program cannot be started.
inline pid_t spawnTiedChild(const std::vector<std::string>& argv, const ChildFiles& files = {},
                            const std::vector<std::string>* environment = nullptr,
                            int deathSignal = SIGTERM) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  // Everything the child needs is made before the fork: after it, a process with other threads
  // may only make async-signal-safe calls (no allocation).
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (environment) {
    for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char* const* envPointer = environment ? envp.data() : environ;
  // The child reports the errno of a failed start through this pipe; it closes on exec.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    throw std::runtime_error("cannot fork for " + argv[0]);
  }
  if (pid == 0) {
    const auto fail = [&] {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    };
    prctl(PR_SET_PDEATHSIG, deathSignal);
    // The parent may have died before the request was made: then nothing would send it.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The report pipe stays out of the way of the descriptors the steps set.
    const int moved = fcntl(report[1], F_DUPFD_CLOEXEC, 1000);
    if (moved < 0) fail();
    close(report[1]);
    report[1] = moved;
    for (const auto& step : files.steps_) {
      switch (step.kind) {
        case ChildFiles::Kind::open: {
          const int fd = ::open(step.path.c_str(), step.flags, step.mode);
          if (fd < 0) fail();
          if (fd != step.fd) {
            if (dup2(fd, step.fd) < 0) fail();
            close(fd);
          }
          break;
        }
        case ChildFiles::Kind::duplicate:
          if (step.from == step.fd) {
            if (fcntl(step.fd, F_SETFD, 0) != 0) fail();
          } else if (dup2(step.from, step.fd) < 0) {
            fail();
          }
          break;
        case ChildFiles::Kind::closeFrom:
          if (step.fd < report[1]) close_range(static_cast<unsigned>(step.fd), report[1] - 1, 0);
          close_range(static_cast<unsigned>(std::max(step.fd, report[1] + 1)), UINT_MAX, 0);
          break;
      }
    }
    execvpe(args[0], args.data(), envPointer);
    fail();
  }
  close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

}  // namespace norvane::test
