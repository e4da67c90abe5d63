#include "host_app/services/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform_linux/scheduling/realtime_run_limit.h"

extern char** environ;

namespace norvane {

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd (an old kernel) the child's exit is noticed by polling this often.
constexpr int kExitPollFallbackMs = 10;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what the pipe holds now. False once the pipe is at its end (or broken).
bool drain(int fd, std::string& output, std::size_t maxOutputBytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = maxOutputBytes - std::min(maxOutputBytes, output.size());
      output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

struct Child {
  pid_t pid;
  int pidfd;  // -1 when the kernel gives none
  int readEnd;
  bool pipeOpen = true;
};

// Drains the output until the child has ended (its wait status) or the deadline has passed (none).
std::optional<int> waitForExit(Child& child, Clock::time_point deadline, std::string& output,
                               std::size_t maxOutputBytes) {
  for (;;) {
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) return status;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    auto timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (child.pidfd < 0) timeout = std::min<decltype(timeout)>(timeout, kExitPollFallbackMs);

    pollfd fds[2];
    nfds_t count = 0;
    if (child.pipeOpen) fds[count++] = {child.readEnd, POLLIN, 0};
    if (child.pidfd >= 0) fds[count++] = {child.pidfd, POLLIN, 0};
    if (::poll(fds, count, static_cast<int>(timeout)) < 0 && errno != EINTR) return std::nullopt;
    if (child.pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      child.pipeOpen = drain(child.readEnd, output, maxOutputBytes);
  }
}

void reapBlocking(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class SpawnSettings {
 public:
  explicit SpawnSettings(int outputWriteEnd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, outputWriteEnd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);

    // Ignored signals and the blocked mask survive exec; the host's (SIGPIPE ignored, signals
    // blocked for its signal set) must not change how a tool behaves or can be stopped.
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

ChildProcessResult resultOf(int status, std::string output) {
  ChildProcessResult result;
  result.output = std::move(output);
  if (WIFEXITED(status)) {
    result.outcome = ChildProcessResult::Outcome::exited;
    result.exitStatus = WEXITSTATUS(status);
  } else {
    result.outcome = ChildProcessResult::Outcome::signaled;
    result.exitStatus = WTERMSIG(status);
  }
  return result;
}

}  // namespace

// posix_spawn rather than fork/exec: glibc starts the child with clone(CLONE_VM|CLONE_VFORK) and
// runs none of our code before exec, so a multi-threaded host has no async-signal-safety trap to
// fall into; the closefrom action closes every inherited descriptor, also those another thread
// opened without O_CLOEXEC; and a failed exec comes back as the call's error.
ChildProcessResult runChildProcess(const std::vector<std::string>& argv,
                                   const ChildProcessOptions& options) {
  ChildProcessResult launchFailed;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return launchFailed;

  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return launchFailed;
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  // Only our end is non-blocking: the child writes to a blocking pipe like any other stdout.
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  pid_t pid = -1;
  {
    const SpawnSettings settings(writeEnd.get());
    const RealtimeRunLimit::ForChildren limits;
    if (::posix_spawn(&pid, arguments[0], settings.actions(), settings.attributes(),
                      arguments.data(), environ) != 0)
      return launchFailed;
  }
  writeEnd.reset();  // the pipe ends when the child (and whatever it passed stdout to) is done
  // The syscall itself: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  const Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Child child{pid, pidfd.get(), readEnd.get()};

  std::string output;
  const auto started = Clock::now();
  if (auto status =
          waitForExit(child, started + options.timeLimit, output, options.maxOutputBytes)) {
    // Everything the child wrote is in the pipe now; a grandchild still holding it is not waited
    // for.
    if (child.pipeOpen) drain(child.readEnd, output, options.maxOutputBytes);
    return resultOf(*status, std::move(output));
  }

  ::kill(pid, SIGTERM);
  if (!waitForExit(child, Clock::now() + options.terminateGrace, output, options.maxOutputBytes)) {
    ::kill(pid, SIGKILL);
    reapBlocking(pid);
  }
  ChildProcessResult timedOut;
  timedOut.outcome = ChildProcessResult::Outcome::timedOut;
  return timedOut;
}

bool isTrustedExecutable(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;  // follows symlinks
  if (!S_ISREG(info.st_mode)) return false;
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return false;
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace norvane
