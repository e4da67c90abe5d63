#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace norvane::test {

// A private X server; it picks a free display number and reports it through -displayfd.
class XServerProcess {
 public:
  // `args`: the server and its arguments, without -displayfd.
  explicit XServerProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string fd = std::to_string(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive exec in the child: dup it onto itself without O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    args.insert(args.end(), {"-displayfd", "3"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error(args[0] + " could not be started");
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      stop();
      throw std::runtime_error(args[0] + " did not report its display");
    }
    name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~XServerProcess() { stop(); }
  XServerProcess(const XServerProcess&) = delete;
  XServerProcess& operator=(const XServerProcess&) = delete;

  const std::string& name() const { return name_; }

  // Stops and continues the server: while stopped, every request to it waits.
  void pause() const { kill(pid_, SIGSTOP); }
  void resume() const { kill(pid_, SIGCONT); }

  // Runs an X client against this display (fixed argument strings from the tests).
  int run(const std::string& command) const {
    return std::system(("DISPLAY=" + name_ + " " + command).c_str());
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string name_;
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
