#include "platform_linux/scheduling/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// The kernel and RealtimeKit as scripted answers; keeps the nice value each thread would have.
class FakeSystem final : public ThreadPrioritySystem {
 public:
  int setNiceError = 0;       // what setpriority answers to a raise
  int realtimeKitAnswer = 0;  // 0 grants, a negative errno refuses
  int threadID = 7;
  std::map<int, int> niceOf;
  int realtimeKitCalls = 0;

  int currentThreadID() override { return threadID; }
  int nice(int thread) override { return niceOf[thread]; }
  int setNice(int thread, int value) override {
    if (value < niceOf[thread] && setNiceError) return setNiceError;
    niceOf[thread] = value;
    return 0;
  }
  int realtimeKitMakeThreadHighPriority(int thread, int value) override {
    ++realtimeKitCalls;
    if (realtimeKitAnswer == 0) niceOf[thread] = value;
    return realtimeKitAnswer;
  }
};

class ThreadPriorityTest : public testing::Test {
 protected:
  void SetUp() override {
    Logger::setSink([this](LogLevel level, const std::string&, const std::string& category,
                           const std::string& message) {
      if (category == "ThreadPriority") lines.push_back({level, message});
    });
  }
  void TearDown() override { Logger::setSink(nullptr); }
  std::vector<std::pair<LogLevel, std::string>> lines;
};

TEST_F(ThreadPriorityTest, DirectThenRealtimeKitThenUnchanged) {
  using Outcome = ThreadPriority::Outcome;
  struct Case {
    const char* name;
    int setNiceError, realtimeKitAnswer;
    Outcome outcome;
    int nice, realtimeKitCalls;  // after two threads raised
    const char* logged;
  };
  const Case cases[] = {
      {"permitted directly", 0, 0, Outcome::raised, -10, 0, "run at nice -10"},
      {"granted by RealtimeKit", EACCES, 0, Outcome::raisedByRealtimeKit, -10, 2,
       "granted by RealtimeKit"},
      {"no system bus", EACCES, -ENOENT, Outcome::unchanged, 0, 1, "keep the default priority"},
      {"no RealtimeKit on the bus", EPERM, -EHOSTUNREACH, Outcome::unchanged, 0, 1,
       "keep the default priority"},
      {"RealtimeKit refuses", EPERM, -EACCES, Outcome::unchanged, 0, 2,
       "keep the default priority"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    auto system = std::make_shared<FakeSystem>();
    system->setNiceError = c.setNiceError;
    system->realtimeKitAnswer = c.realtimeKitAnswer;
    ThreadPriority priority(system);
    EXPECT_EQ(priority.raiseCurrentThread(), c.outcome);
    system->threadID = 8;
    EXPECT_EQ(priority.raiseCurrentThread(), c.outcome);
    EXPECT_EQ(system->niceOf[7], c.nice);
    EXPECT_EQ(system->niceOf[8], c.nice);
    // An absent bus or daemon is asked once; a refusal may pass, so each thread asks.
    EXPECT_EQ(system->realtimeKitCalls, c.realtimeKitCalls);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LogLevel::info);
    EXPECT_NE(lines[0].second.find(c.logged), std::string::npos) << lines[0].second;
  }
}

TEST_F(ThreadPriorityTest, ScopePutsTheCallersValueBackAndLeavesHigherOnesAlone) {
  struct Case {
    const char* name;
    int before, setNiceError, realtimeKitAnswer, during;
  };
  const Case cases[] = {
      {"raised directly", 3, 0, 0, -10},
      {"raised by RealtimeKit", 0, EACCES, 0, -10},
      {"not raised", 5, EACCES, -ENOENT, 5},
      {"already higher", -15, 0, 0, -15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto system = std::make_shared<FakeSystem>();
    system->niceOf[7] = c.before;
    system->setNiceError = c.setNiceError;
    system->realtimeKitAnswer = c.realtimeKitAnswer;
    ThreadPriority priority(system);
    {
      ThreadPriority::Scope scope(priority);
      EXPECT_EQ(system->niceOf[7], c.during);
    }
    EXPECT_EQ(system->niceOf[7], c.before);
  }
}

// The real calls: a thread started inside a scope keeps the raised value, the caller gets its
// own back.
TEST(ThreadPrioritySystem, ThreadsStartedInAScopeInheritTheRaise) {
  auto system = makeRealtimeKitThreadPrioritySystem();
  ThreadPriority priority(system);
  const int self = system->currentThreadID();
  const int before = system->nice(self);
  int started = 0;
  ThreadPriority::Outcome outcome;
  {
    ThreadPriority::Scope scope(priority);
    outcome = priority.raiseCurrentThread();
    std::thread([&] { started = system->nice(system->currentThreadID()); }).join();
  }
  EXPECT_EQ(system->nice(self), before);
  if (outcome == ThreadPriority::Outcome::unchanged) GTEST_SKIP() << "no permission to raise here";
  EXPECT_EQ(started, ThreadPriority::kMediaNice);
}

// An ordinary user without RLIMIT_NICE and without RealtimeKit: the raise falls back quietly.
TEST(ThreadPrioritySystem, WithoutPermissionOrRealtimeKitTheThreadStaysAsItIs) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/norvane-no-bus", 1);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NICE, &none);
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    auto system = makeRealtimeKitThreadPrioritySystem();
    ThreadPriority priority(system);
    const int before = system->nice(system->currentThreadID());
    if (priority.raiseCurrentThread() != ThreadPriority::Outcome::unchanged) _exit(1);
    _exit(system->nice(system->currentThreadID()) == before ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace norvane
