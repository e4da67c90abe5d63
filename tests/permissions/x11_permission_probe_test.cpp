/*
 * Runs the X11 permission checks against real Xvfb servers started by the tests, with and without
 * the XTEST extension. Each test waits for a server to report its display number, then asks the
 * platform object directly and, in two of them, also the permission service built over it. The
 * service's tasks run on a manually driven executor with virtual timers, so its answers need no
 * event loop. Servers are stopped and reaped when their object goes out of scope.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>

#include "async/executors.h"
#include "async/timer_source.h"
#include "permissions/linux/x11_permission_platform.h"
#include "permissions/permission_service.h"
#include "test_support.h"

extern char** environ;

namespace norvane {
namespace {

using namespace std::chrono_literals;
using State = PermissionAuthorizationState;

// An Xvfb server of our own on a free display number, stopped with the test.
class Xvfb {
 public:
  // A failed start leaves display() empty instead of throwing, so tests assert on it before they
  // use the server.
  explicit Xvfb(std::vector<std::string> extra = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // With -displayfd the server picks a free number itself and writes it to the pipe, which is
    // why the write end is left open across exec. -noreset keeps the server from resetting when
    // its last client disconnects.
    std::vector<std::string> words{"Xvfb",       "-screen",    "0",
                                   "640x480x24", "-nolisten",  "tcp",
                                   "-noreset",   "-displayfd", std::to_string(fds[1])};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, so words must not change from here until the
    // spawn is done.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      // Keeps stop() from signalling or waiting for a process that was not started.
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The parent's write end is closed by now, so a server that dies early ends the read instead
    // of blocking it.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads byte by byte up to the newline, waiting at most ten seconds for each. The text "99"
    // and a newline give the display ":99".
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    // Stopping comes first, so that no running server still uses the files removed next.
    stop();
    if (!heldLock_.empty()) ::unlink(heldLock_.c_str());
    if (!heldSocket_.empty()) ::unlink(heldSocket_.c_str());  // left by the killed server
  }
  void stop() {
    // Makes a second stop harmless, for example the destructor's after an explicit one.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Stops the server and keeps its display number from the servers other tests start meanwhile
  // (they pick the first free number): before the server goes, its lock file is replaced by one
  // naming this live process, and the server is killed so that it cannot remove that lock.
  void stopHoldingNumber() {
    if (pid_ <= 0 || display_.empty()) return stop();
    const std::string number = display_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    // Written under a second name and then renamed over the lock, so the number is not without a
    // lock file at any moment.
    const std::string ours = lock + ".held";
    const int fd = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
    char pid[16];
    // X lock files hold the pid as ten columns and a newline: 1234 becomes six spaces, the digits
    // and the newline, 11 bytes in all.
    const int n = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    const bool written = fd >= 0 && ::write(fd, pid, static_cast<std::size_t>(n)) == n;
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(ours.c_str(), lock.c_str()) != 0) {
      ::unlink(ours.c_str());
      // Without a lock of our own the number cannot be held, so the server is simply stopped.
      return stop();
    }
    heldLock_ = lock;
    heldSocket_ = "/tmp/.X11-unix/X" + number;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string heldLock_;
  std::string heldSocket_;
};

// What the permission service over `display` answers to `ask(service)`.
template <class Ask>
auto askOver(const std::string& display, Ask ask) {
  // Declared before the service, as are the timers, so both outlive it: it holds a pointer to the
  // timers and uses the executors.
  MainExecutor main{MainExecutor::Mode::manual};
  VirtualTimerSource timers{main.context()};
  TovrickPermissionService service(
      TovrickRuntimePolicy{false},
      PermissionServiceContext{
          std::make_shared<X11PermissionPlatform>(X11PermissionPlatform::Options{display}), &timers,
          main.executor(), main.executor()});
  auto answer = main.spawn(ask(service));
  // Runs the work that is due, on this thread; in manual mode the question would not advance by
  // itself.
  timers.runReady();
  EXPECT_TRUE(test::becomesReady(answer));
  return answer.get();
}

std::vector<PermissionState> statesOver(const std::string& display) {
  return askOver(display,
                 [](TovrickPermissionService& service) { return service.currentStates(); });
}

std::vector<FriendlyPermissionStatus> rowsOver(const std::string& display) {
  return askOver(display,
                 [](TovrickPermissionService& service) { return service.friendlyStatuses(); });
}

TEST(X11PermissionProbes, ReachableDisplayWithXTestGrantsBoth) {
  // A second screen, so that the display count below has to be 2 and not just the default of one.
  Xvfb server({"-screen", "1", "320x240x24"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  X11PermissionPlatform platform(X11PermissionPlatform::Options{server.display()});
  EXPECT_TRUE(platform.screenCapturePreflight());
  EXPECT_TRUE(platform.isAccessibilityTrusted());
  EXPECT_FALSE(platform.lacksInputExtension());
  EXPECT_EQ(platform.shareableDisplayCount(), 2);
  // Confirms with an outside tool that the server really offers XTEST.
  EXPECT_NE(test::run("xdpyinfo -display " + server.display() + " -queryExtensions").find("XTEST"),
            std::string::npos);

  auto states = statesOver(server.display());
  ASSERT_EQ(states.size(), 2u);
  // Screen capture comes first and accessibility second, as the test without XTEST shows by
  // denying only the second.
  EXPECT_EQ(states[0].authorizationState, State::granted);
  EXPECT_EQ(states[1].authorizationState, State::granted);

  // A display that goes away is seen by the next check.
  server.stopHoldingNumber();
  // The same platform object is asked again, so an answer kept from the first check would fail
  // here.
  EXPECT_FALSE(platform.screenCapturePreflight());
  EXPECT_FALSE(platform.isAccessibilityTrusted());
  EXPECT_FALSE(platform.lacksInputExtension());  // not reached: nothing known of its extensions
}

TEST(X11PermissionProbes, DisplayWithoutXTestDeniesAccessibilityOnly) {
  Xvfb server({"-extension", "XTEST"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  EXPECT_EQ(test::run("xdpyinfo -display " + server.display() + " -queryExtensions").find("XTEST"),
            std::string::npos);
  X11PermissionPlatform platform(X11PermissionPlatform::Options{server.display()});
  EXPECT_TRUE(platform.screenCapturePreflight());
  EXPECT_FALSE(platform.isAccessibilityTrusted());
  // True needs a display that was reached and has no XTEST, which separates this case from an
  // unreachable display.
  EXPECT_TRUE(platform.lacksInputExtension());

  auto states = statesOver(server.display());
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].authorizationState, State::granted);
  EXPECT_EQ(states[1].authorizationState, State::denied);
  // The page says it is not available on this display, with nothing to fix.
  const auto rows = rowsOver(server.display());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].summary, "Not available on this display");
  // An empty title leaves the row without a settings action.
  EXPECT_EQ(rows[1].settingsButtonTitle, "");
}

TEST(X11PermissionProbes, DisplayTakenFromTheEnvironment) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const char* saved = std::getenv("DISPLAY");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::optional<std::string> savedDisplay =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("DISPLAY", server.display().c_str(), 1);
  // Default options name no display, so DISPLAY decides and has to be set before the checks.
  X11PermissionPlatform platform;
  EXPECT_TRUE(platform.screenCapturePreflight());
  EXPECT_TRUE(platform.isAccessibilityTrusted());
  if (savedDisplay)
    ::setenv("DISPLAY", savedDisplay->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace norvane
