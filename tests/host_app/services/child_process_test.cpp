#include "host_app/services/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../support/lowered_run_limit.h"
#include "stub_folder.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Outcome = ChildProcessResult::Outcome;

ChildProcessOptions shortLimits() {
  ChildProcessOptions options;
  options.timeLimit = 300ms;
  options.terminateGrace = 300ms;
  return options;
}

// Zombie children of this test process: a run that forgot to reap leaves one.
std::vector<int> zombieChildren() {
  std::vector<int> zombies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last
    // ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    char state = line[close + 2];
    const int parent = std::atoi(line.c_str() + close + 4);
    if (parent == ::getpid() && state == 'Z') zombies.push_back(std::atoi(line.c_str()));
  }
  return zombies;
}

bool processGone(const std::optional<std::string>& pidText) {
  if (!pidText) return false;
  const std::string pid = pidText->substr(0, pidText->find('\n'));
  return !std::filesystem::exists("/proc/" + pid);
}

TEST(RunChildProcess, ReportsHowTheChildEndedWithItsStandardOutput) {
  test::StubFolder stubs;
  struct Case {
    const char* name;
    std::string body;
    ChildProcessOptions options;
    Outcome outcome;
    int exitStatus;
    std::string output;
  };
  // Numbered lines, so a byte lost, repeated or out of order shows: just under the default cap
  // of a mebibyte, fifteen times a pipe's buffer.
  const std::string fill = "seq 1 160000";
  std::string numbered;
  for (int i = 1; i <= 160000; ++i) numbered += std::to_string(i) + "\n";
  ChildProcessOptions roomy;
  roomy.timeLimit = 30s;  // a hang guard only
  // A child blocked on a full pipe would hit the guard and end timedOut, not exited.
  ChildProcessOptions capped = roomy;
  capped.maxOutputBytes = 1000;
  const std::vector<Case> cases = {
      {"prints and exits 0", "printf 'one\\ntwo\\n'", roomy, Outcome::exited, 0, "one\ntwo\n"},
      {"prints then exits 1", "echo partial; exit 1", roomy, Outcome::exited, 1, "partial\n"},
      {"standard error is not captured", "echo shown; echo hidden >&2", roomy, Outcome::exited, 0,
       "shown\n"},
      {"killed by a signal", "echo before; kill -KILL $$", roomy, Outcome::signaled, SIGKILL,
       "before\n"},
      // A runner that reads only after the exit never sees the end of these.
      {"a pipe's worth many times over is drained while the child writes", fill, roomy,
       Outcome::exited, 0, numbered},
      {"output past the cap is read and discarded", fill + "; " + fill + "; echo done >&2", capped,
       Outcome::exited, 0, numbered.substr(0, 1000)},
      {"stdin is empty", "cat; echo end", roomy, Outcome::exited, 0, "end\n"},
      {"the host's environment is passed on", "echo \"$NORVANE_CHILD_TEST\"", roomy,
       Outcome::exited, 0, "passed\n"},
  };
  test::ScopedEnvironment variable("NORVANE_CHILD_TEST", "passed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stub = stubs.script("tool", c.body);
    const auto result = runChildProcess({stub.string()}, c.options);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.output.size(), c.output.size());
    EXPECT_TRUE(result.output == c.output) << result.output.substr(0, 200);
    EXPECT_EQ(result.succeeded(), c.outcome == Outcome::exited && c.exitStatus == 0);
    EXPECT_EQ(zombieChildren(), std::vector<int>{});
  }
}

TEST(RunChildProcess, PassesTheArgumentsAsGivenWithoutAShell) {
  test::StubFolder stubs;
  const auto stub = stubs.script("tool", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const auto result = runChildProcess({stub.string(), "two words", "$HOME", "; echo injected", ""});
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "[two words][$HOME][; echo injected][]");
}

TEST(RunChildProcess, StopsAChildAtTheLimitAndReapsIt) {
  struct Case {
    const char* name;
    std::string body;
    std::string marker;  // what the stub leaves when SIGTERM reached its handler
    // Where the child ends on SIGTERM, only a hang guard: its handler may be slow to run.
    std::chrono::milliseconds grace = 300ms;
  };
  // Each stub writes its pid once it is set up (its trap, its grandchild), so that the test can
  // see it is gone (reaped), not a zombie.
  const std::vector<Case> cases = {
      {"ends on SIGTERM",
       "trap 'echo term > \"$0.mark\"; exit 3' TERM; echo $$ > \"$0.pid\"; "
       "echo started; while :; do sleep 0.05; done",
       "term\n", 30s},
      {"ignores SIGTERM, killed after the grace",
       "trap '' TERM; echo $$ > \"$0.pid\"; while :; do sleep 0.05; done", ""},
      // The grandchild keeps the pipe open after the child is gone; it is not waited for.
      {"leaves a grandchild holding stdout",
       "sleep 30 & echo $! > \"$0.grandchild\"; echo $$ > \"$0.pid\"; wait", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On a busy machine the limit may come before the shell has set itself up; such a run shows
    // nothing of the case, so it is run again until the stub was ready in time.
    const auto hangGuard = std::chrono::steady_clock::now() + 60s;
    std::optional<test::StubFolder> attempt;
    ChildProcessResult result;
    bool ready = false;
    do {
      // A grandchild of a run cut short; its pid may not have been written out in full.
      if (const auto grandchild = attempt ? attempt->read("tool.grandchild") : std::nullopt) {
        if (const int pid = std::atoi(grandchild->c_str()); pid > 0) ::kill(pid, SIGKILL);
      }
      attempt.emplace();
      ChildProcessOptions options = shortLimits();
      options.terminateGrace = c.grace;
      result = runChildProcess({attempt->script("tool", c.body).string()}, options);
      EXPECT_EQ(zombieChildren(), std::vector<int>{});
      // Its whole line, not a file cut short by the signal.
      ready = attempt->read("tool.pid").value_or("").ends_with('\n');
    } while (!ready && std::chrono::steady_clock::now() < hangGuard);
    const test::StubFolder& stubs = *attempt;
    ASSERT_TRUE(ready) << "the stub never got going before the limit";
    EXPECT_EQ(result.outcome, Outcome::timedOut);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(stubs.read("tool.mark").value_or(""), c.marker);
    EXPECT_TRUE(processGone(stubs.read("tool.pid")));
    EXPECT_EQ(zombieChildren(), std::vector<int>{});
    if (const auto grandchild = stubs.read("tool.grandchild")) {
      // Still running, so the run cannot have waited for the end of the pipe.
      EXPECT_FALSE(processGone(grandchild));
      ::kill(std::stoi(*grandchild), SIGKILL);
    }
  }
}

TEST(RunChildProcess, ReportsALaunchFailureWithoutRunningAnything) {
  test::StubFolder stubs;
  const auto notExecutable = stubs.script("plain", "echo ran", 0644);
  const auto relative = stubs.script("relative", "echo ran");
  std::filesystem::current_path(stubs.path());
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}},
      {"a path that does not exist", {(stubs / "missing").string()}},
      {"a file without execute permission", {notExecutable.string()}},
      {"a relative path, even one that exists", {"./relative"}},
      {"a bare name is not looked up in PATH", {"sh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runChildProcess(c.argv);
    EXPECT_EQ(result.outcome, Outcome::launchFailed);
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.output, "");
  }
  std::filesystem::current_path("/");
}

TEST(RunChildProcess, TheChildInheritsNoDescriptorOfTheHost) {
  test::StubFolder stubs;
  // Opened without O_CLOEXEC, as a careless library would.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const auto stub =
      stubs.script("tool",
                   "for fd in 0 1 2 \"$1\"; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; "
                   "readlink /proc/$$/fd/0");
  const auto result = runChildProcess({stub.string(), std::to_string(leaked)});
  ::close(leaked);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "0 1 2 /dev/null\n");
}

// A tool the host runs starts with the run limit the host was given, not the lower one of its
// real-time threads: the tool reads its own from the kernel.
TEST(RunChildProcess, TheChildStartsWithTheRunLimitTheHostWasGiven) {
  const int status = test::exitStatusWithLoweredRunLimit([](const std::string& given) {
    const auto result = runChildProcess(
        {"/bin/sh", "-c", "exec awk '/^Max realtime timeout/ {print $4, $5}' /proc/self/limits"});
    if (!result.succeeded()) return 2;
    return result.output == given + "\n" ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: the tool got the real-time threads' limit; 2: it did not run";
}

TEST(IsTrustedExecutable, AcceptsOnlyAnExecutableRegularFileNobodyElseCanChange) {
  test::StubFolder stubs;
  const auto good = stubs.script("good", "true");
  std::filesystem::create_symlink(good, stubs / "link-to-good");
  std::filesystem::create_symlink(stubs / "missing", stubs / "dangling");
  std::filesystem::create_directory(stubs / "folder");
  stubs.script("group-writable", "true", 0775);
  stubs.script("world-writable", "true", 0757);
  stubs.script("not-executable", "true", 0644);
  const auto foreign = stubs.script("foreign", "true");
  const bool canChown = ::chown(foreign.c_str(), 1234, 1234) == 0;
  struct Case {
    const char* name;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"good", true},
      {"link-to-good", true},
      {"dangling", false},
      {"folder", false},
      {"group-writable", false},
      {"world-writable", false},
      {"not-executable", false},
      {"missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTrustedExecutable(stubs / c.name), c.trusted);
  }
  if (!canChown) GTEST_SKIP() << "cannot give a file to another user here";
  EXPECT_FALSE(isTrustedExecutable(foreign));
}

}  // namespace
}  // namespace norvane
