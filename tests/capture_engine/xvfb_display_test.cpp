// The test X servers' display numbers, for servers started in different network namespaces, as
// the sandboxed whole-host tests start theirs beside the view tests' (needs root), and a server
// left behind by a test program that crashed.

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "xvfb_display.h"

namespace norvane::test {
namespace {

// An Xvfb started by a forked child in a network namespace of its own; it runs until this
// object goes. `name()` is empty when the child could not start one.
class ServerInOwnNetwork {
 public:
  ServerInOwnNetwork() {
    int toParent[2], toChild[2];
    if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(toParent[0]);
      close(toChild[1]);
      int status = 1;
      try {
        if (unshare(CLONE_NEWNET) == 0) {
          XServerProcess server({"Xvfb", "-nolisten", "tcp", "-noreset"});
          const std::string name = server.name() + "\n";
          (void)!write(toParent[1], name.data(), name.size());
          char c;
          (void)!read(toChild[0], &c, 1);  // until the parent closes its end
          status = 0;
        }
      } catch (...) {
      }
      _exit(status);
    }
    close(toParent[1]);
    close(toChild[0]);
    stopper_ = toChild[1];
    char c;
    while (read(toParent[0], &c, 1) == 1 && c != '\n') name_ += c;
    close(toParent[0]);
  }
  ~ServerInOwnNetwork() { stop(); }

  const std::string& name() const { return name_; }

  void stop() {
    if (stopper_ >= 0) close(stopper_);
    stopper_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stopper_ = -1;
  std::string name_;
};

// A client in a network namespace of its own reaches a display only through its socket file.
bool reachableThroughItsFile(const std::string& display) {
  const std::string command = "unshare --net -- xdpyinfo -display " + display + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(XServerProcess, ServersInOtherNetworkNamespacesNeverShareADisplay) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  ServerInOwnNetwork first;
  ServerInOwnNetwork second;
  ASSERT_FALSE(first.name().empty());
  ASSERT_FALSE(second.name().empty());
  EXPECT_NE(first.name(), second.name());
  EXPECT_TRUE(reachableThroughItsFile(first.name()));

  // The second server's end leaves the first one's socket file in place.
  second.stop();
  EXPECT_TRUE(reachableThroughItsFile(first.name()));
}

// A test program that crashes leaves no server holding the program's output open: the runner
// reading that output sees its end at once rather than at its time limit.
TEST(XServerProcess, AServerLeftBehindDoesNotHoldItsProgramsOutputOpen) {
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    int status = 1;
    try {
      auto* server = new XServerProcess({"Xvfb", "-nolisten", "tcp", "-noreset"});
      const std::string pid = std::to_string(server->pid()) + "\n";
      (void)!write(STDOUT_FILENO, pid.data(), pid.size());
      status = 0;
    } catch (...) {
    }
    _exit(status);  // as a crash would: the server is never stopped
  }
  close(output[1]);
  std::string text;
  bool ended = false;
  // Only a guard against the fault itself: without it the output never ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd p{output[0], POLLIN, 0};
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(output[0], buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    ended = n == 0;
  }
  close(output[0]);
  int status = -1;
  waitpid(program, &status, 0);
  // Should the server still run, it goes now.
  const pid_t server = std::atoi(text.c_str());
  ASSERT_GT(server, 0) << text;
  kill(server, SIGTERM);
  EXPECT_TRUE(ended) << "the output stayed open while the server ran";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace norvane::test
