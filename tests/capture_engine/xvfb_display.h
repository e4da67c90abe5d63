#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../support/tied_child.h"

namespace norvane::test {

// A display number claimed for this process alone, across network namespaces. An X server's own
// search for a free number (-displayfd without one) skips only numbers whose abstract socket is
// taken, and abstract sockets belong to a network namespace: a server started in another one (the
// sandboxed whole-host tests) took a number in use here, replaced its /tmp/.X11-unix socket and
// removed it on exit, so a client that reaches the display through that file (a host in a
// network namespace of its own) lost its connection. The claim is a lock on a file in /tmp, which
// every namespace shares; the kernel drops it when its holder dies, however it dies.
class DisplayClaim {
 public:
  // Numbers from here up: clear of a desktop's own displays.
  static constexpr int kFirst = 20;
  static constexpr int kLast = 999;

  DisplayClaim() = default;
  DisplayClaim(DisplayClaim&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), number_(other.number_) {}
  DisplayClaim& operator=(DisplayClaim&& other) noexcept {
    release();
    fd_ = std::exchange(other.fd_, -1);
    number_ = other.number_;
    return *this;
  }
  ~DisplayClaim() { release(); }

  // The lowest number from `from` on that no one holds; throws when none is left.
  static DisplayClaim next(int from) {
    for (int n = from; n <= kLast; ++n) {
      DisplayClaim claim;
      const std::string path = "/tmp/.norvane-display-" + std::to_string(n) + ".lock";
      claim.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (claim.fd_ < 0) continue;
      fchmod(claim.fd_, 0666);  // other users' tests claim numbers through the same file
      if (flock(claim.fd_, LOCK_EX | LOCK_NB) != 0) continue;
      // Held by us now; a server that does not claim (a desktop's, a stale socket) still shows.
      if (inUseByOthers(n)) continue;
      claim.number_ = n;
      return claim;
    }
    throw std::runtime_error("no free X display number");
  }

  int number() const { return number_; }

 private:
  static bool inUseByOthers(int n) {
    const std::string number = std::to_string(n);
    return access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0 ||
           access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0;
  }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  int number_ = -1;
};

// A private X server on a display number claimed for it (DisplayClaim); it reports through
// -displayfd once it accepts clients.
class XServerProcess {
 public:
  // `args`: the server and its arguments, without the display or -displayfd.
  explicit XServerProcess(const std::vector<std::string>& args) {
    for (int from = DisplayClaim::kFirst;;) {
      claim_ = DisplayClaim::next(from);
      if (start(args, claim_.number())) return;
      // The server gave up on the number (one held in this namespace without a claim): the next.
      from = claim_.number() + 1;
    }
  }
  ~XServerProcess() { stop(); }
  XServerProcess(const XServerProcess&) = delete;
  XServerProcess& operator=(const XServerProcess&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

  // Stops and continues the server: while stopped, every request to it waits.
  void pause() const { kill(pid_, SIGSTOP); }
  void resume() const { kill(pid_, SIGCONT); }

  // Runs an X client against this display (fixed argument strings from the tests).
  int run(const std::string& command) const {
    return std::system(("DISPLAY=" + name_ + " " + command).c_str());
  }

 private:
  // Starts the server on display `number`; false when it exits without taking it.
  bool start(std::vector<std::string> args, int number) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    args.insert(args.begin() + 1, ":" + std::to_string(number));
    args.insert(args.end(), {"-displayfd", "3"});
    // The write end must survive exec in the child. Not the test program's output: the runner
    // reading it would wait for a server left behind. SIGTERM when the program ends, however it
    // ends: the server removes its socket and lock files, so the number is free again.
    ChildFiles files;
    files.duplicate(fds[1], 3)
        .open(STDOUT_FILENO, "/dev/null", O_WRONLY)
        .open(STDERR_FILENO, "/dev/null", O_WRONLY);
    try {
      pid_ = spawnTiedChild(args, files);
    } catch (const std::exception&) {
      close(fds[0]);
      close(fds[1]);
      throw std::runtime_error(args[0] + " could not be started");
    }
    close(fds[1]);
    std::string reported;
    bool exited = false;
    pollfd p{fds[0], POLLIN, 0};
    // Only a guard against a server that hangs: a loaded machine starts one slowly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (reported.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) {
        exited = true;
        break;
      }
      reported.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (reported.find('\n') != std::string::npos) {
      name_ = ":" + reported.substr(0, reported.find('\n'));
      return true;
    }
    stop();
    if (exited) return false;
    throw std::runtime_error(args[0] + " did not report its display");
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string name_;
  DisplayClaim claim_;  // declared last: released only after the server has gone
};

// A display number no server uses now, for a server a test starts later; high, so that servers
// started with -displayfd (which take the lowest free one) do not take it meanwhile.
inline std::string unusedDisplayName() {
  for (int n = 400 + getpid() % 400;; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
        !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
}

// A private Xvfb server for one test suite. -noreset keeps monitors made with
// `xrandr --setmonitor` alive when the last client leaves.
class XvfbDisplay : public XServerProcess {
 public:
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24")
      : XServerProcess({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}) {}
};

}  // namespace norvane::test
