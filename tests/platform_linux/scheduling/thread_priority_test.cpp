#include "platform_linux/scheduling/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_linux/scheduling/realtime_run_limit.h"

namespace norvane {
namespace {

// The kernel and RealtimeKit as scripted answers; keeps the nice value and the class each thread
// would have.
class FakeSystem final : public ThreadPrioritySystem {
 public:
  int setNiceError = 0;       // what setpriority answers to a raise
  int realtimeKitAnswer = 0;  // 0 grants, a negative errno refuses
  int setRealtimeError = 0;   // what sched_setscheduler answers
  int realtimeKitRealtimeAnswer = 0;
  int limitError = 0;                             // what setrlimit answers
  int realtimeKitProbeAnswer = 0;                 // reading RealtimeKit's maximum
  std::uint64_t realtimeKitRunLimitMax = 200000;  // what it reads
  int autogroupReadError = ENOENT;                // no autogroups, unless a test says otherwise
  int autogroupWriteError = 0;
  int autogroup = 0;
  int threadID = 7;
  std::map<int, int> niceOf;
  std::map<int, int> realtimeOf;  // thread: priority
  std::map<int, std::string> nameOf;
  int realtimeKitCalls = 0, autogroupWrites = 0;
  std::vector<std::string> calls;  // in order, for what must come first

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
  int setRealtime(int thread, int priority) override {
    calls.push_back("setRealtime");
    if (setRealtimeError) return setRealtimeError;
    realtimeOf[thread] = priority;
    return 0;
  }
  int realtimeKitMakeThreadRealtime(int thread, int priority) override {
    calls.push_back("realtimeKit");
    if (realtimeKitRealtimeAnswer == 0) realtimeOf[thread] = priority;
    return realtimeKitRealtimeAnswer;
  }
  int limitRealtimeRun(std::uint64_t microseconds, bool hardToo) override {
    calls.push_back((hardToo ? "hard " : "soft ") + std::to_string(microseconds));
    return limitError;
  }
  void unlimitRealtimeRun() override { calls.push_back("unlimit"); }
  int realtimeKitRunLimit(std::uint64_t& microseconds) override {
    calls.push_back("probe");
    if (realtimeKitProbeAnswer == 0) microseconds = realtimeKitRunLimitMax;
    return realtimeKitProbeAnswer;
  }
  int autogroupNice(int& nice) override {
    nice = autogroup;
    return autogroupReadError;
  }
  int setAutogroupNice(int nice) override {
    ++autogroupWrites;
    if (autogroupWriteError) return autogroupWriteError;
    autogroup = nice;
    return 0;
  }
  std::vector<int> threadIDs() override {
    std::vector<int> threads;
    for (const auto& [thread, name] : nameOf) threads.push_back(thread);
    return threads;
  }
  std::string threadName(int thread) override { return nameOf[thread]; }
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

// The run limit is one for the whole process and its children inherit it: it is lowered only as
// far as the class obtained needs (the soft value bounds a runaway thread; RealtimeKit also
// requires the hard value, which an unprivileged process cannot raise again, so that is lowered
// only once RealtimeKit has answered), and put back when no thread got the class.
TEST_F(ThreadPriorityTest, RealtimeClassDirectThenRealtimeKitThenUnchanged) {
  using Outcome = ThreadPriority::Outcome;
  struct Case {
    const char* name;
    int limitError, setRealtimeError, probeAnswer;
    std::uint64_t realtimeKitMaximum;
    int realtimeKitAnswer;
    Outcome outcome;
    const char* logged;
    std::vector<std::string> calls;  // two threads asking in turn
  };
  const std::vector<std::string> grantedCalls{"soft 200000", "setRealtime", "probe",
                                              "hard 200000", "realtimeKit", "setRealtime",
                                              "realtimeKit"};
  const Case cases[] = {
      {"permitted directly",
       0,
       0,
       0,
       200000,
       0,
       Outcome::raised,
       "real-time class (round robin",
       {"soft 200000", "setRealtime", "setRealtime"}},
      {"granted by RealtimeKit", 0, EPERM, 0, 200000, 0, Outcome::raisedByRealtimeKit,
       "granted by RealtimeKit", grantedCalls},
      {"RealtimeKit allows less",
       0,
       EPERM,
       0,
       100000,
       0,
       Outcome::raisedByRealtimeKit,
       "granted by RealtimeKit",
       {"soft 200000", "setRealtime", "probe", "hard 100000", "realtimeKit", "setRealtime",
        "realtimeKit"}},
      {"RealtimeKit refuses after it has answered", 0, EPERM, 0, 200000, -EACCES,
       Outcome::unchanged, "stay out of the real-time class", grantedCalls},
      {"no RealtimeKit on the bus",
       0,
       EPERM,
       -EHOSTUNREACH,
       0,
       0,
       Outcome::unchanged,
       "stay out of the real-time class",
       {"soft 200000", "setRealtime", "probe", "unlimit"}},
      {"no system bus",
       0,
       EPERM,
       -ENOENT,
       0,
       0,
       Outcome::unchanged,
       "stay out of the real-time class",
       {"soft 200000", "setRealtime", "probe", "unlimit"}},
      {"the run limit cannot be set",
       EPERM,
       0,
       0,
       200000,
       0,
       Outcome::unchanged,
       "RLIMIT_RTTIME",
       {"soft 200000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    auto system = std::make_shared<FakeSystem>();
    system->limitError = c.limitError;
    system->setRealtimeError = c.setRealtimeError;
    system->realtimeKitProbeAnswer = c.probeAnswer;
    system->realtimeKitRunLimitMax = c.realtimeKitMaximum;
    system->realtimeKitRealtimeAnswer = c.realtimeKitAnswer;
    ThreadPriority priority(system);
    EXPECT_EQ(priority.makeCurrentThreadRealtime(), c.outcome);
    system->threadID = 8;
    EXPECT_EQ(priority.makeCurrentThreadRealtime(), c.outcome);
    for (int thread : {7, 8}) {
      if (c.outcome == Outcome::unchanged) {
        EXPECT_EQ(system->realtimeOf.count(thread), 0u) << thread;
      } else {
        EXPECT_EQ(system->realtimeOf[thread], ThreadPriority::kMediaRealtimePriority) << thread;
      }
    }
    EXPECT_EQ(system->calls, c.calls);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].second.find(c.logged), std::string::npos) << lines[0].second;
  }
}

// A refused thread puts the soft limit back only while no other thread holds the class.
TEST_F(ThreadPriorityTest, TheRunLimitStaysWhileAThreadHoldsTheClass) {
  auto system = std::make_shared<FakeSystem>();
  ThreadPriority priority(system);
  ASSERT_EQ(priority.makeCurrentThreadRealtime(), ThreadPriority::Outcome::raised);
  system->threadID = 8;
  system->setRealtimeError = EPERM;
  system->realtimeKitProbeAnswer = -EHOSTUNREACH;
  EXPECT_EQ(priority.makeCurrentThreadRealtime(), ThreadPriority::Outcome::unchanged);
  EXPECT_EQ(system->calls,
            (std::vector<std::string>{"soft 200000", "setRealtime", "setRealtime", "probe"}));
}

TEST_F(ThreadPriorityTest, AutogroupIsRaisedOnceWherePermitted) {
  struct Case {
    const char* name;
    int readError, writeError, before, after, writes;
    const char* logged;  // nullptr: nothing
  };
  const Case cases[] = {
      {"permitted", 0, 0, 0, -10, 1, "autogroup) runs at nice -10"},
      {"not permitted", 0, EPERM, 0, 0, 1, "needs RLIMIT_NICE"},
      {"already higher", 0, 0, -15, -15, 0, nullptr},
      {"no autogroups", ENOENT, 0, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    auto system = std::make_shared<FakeSystem>();
    system->autogroupReadError = c.readError;
    system->autogroupWriteError = c.writeError;
    system->autogroup = c.before;
    ThreadPriority priority(system);
    priority.raiseCurrentThread();
    system->threadID = 8;
    priority.raiseCurrentThread();
    EXPECT_EQ(system->autogroup, c.after);
    EXPECT_EQ(system->autogroupWrites, c.writes);
    std::vector<std::string> autogroupLines;
    for (const auto& [level, text] : lines)
      if (text.find("autogroup") != std::string::npos) autogroupLines.push_back(text);
    if (!c.logged) {
      EXPECT_TRUE(autogroupLines.empty());
      continue;
    }
    ASSERT_EQ(autogroupLines.size(), 1u);
    EXPECT_NE(autogroupLines[0].find(c.logged), std::string::npos) << autogroupLines[0];
  }
}

// The autogroup is the whole session's: the terminal the host was started from and everything
// started from it later. When the host ends, it gets back the value the host found.
TEST_F(ThreadPriorityTest, TheAutogroupGetsBackTheValueFoundWhenTheObjectEnds) {
  struct Case {
    const char* name;
    int before, writeError;
    std::optional<int> changedMeanwhile;  // by someone else while the host ran
    int after, writes;                    // writes: the host's and the other's
  };
  const Case cases[] = {
      {"raised from the default", 0, 0, std::nullopt, 0, 2},
      {"raised from a lower priority", 5, 0, std::nullopt, 5, 2},
      {"not permitted", 0, EPERM, std::nullopt, 0, 1},
      {"already higher", -15, 0, std::nullopt, -15, 0},
      {"changed by someone else", 0, 0, -5, -5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto system = std::make_shared<FakeSystem>();
    system->autogroupReadError = 0;
    system->autogroup = c.before;
    system->autogroupWriteError = c.writeError;
    {
      ThreadPriority priority(system);
      priority.raiseCurrentThread();
      if (c.changedMeanwhile) system->setAutogroupNice(*c.changedMeanwhile);
    }
    EXPECT_EQ(system->autogroup, c.after);
    EXPECT_EQ(system->autogroupWrites, c.writes);
  }
}

TEST_F(ThreadPriorityTest, RealtimeScopeRaisesTheThreadsTheCallerStarted) {
  for (bool permitted : {true, false}) {
    SCOPED_TRACE(permitted ? "permitted" : "not permitted");
    auto system = std::make_shared<FakeSystem>();
    system->setRealtimeError = permitted ? 0 : EPERM;
    system->realtimeKitRealtimeAnswer = -EHOSTUNREACH;
    system->nameOf = {{7, "opener"}, {20, "opener"}, {21, "network"}};
    ThreadPriority priority(system);
    {
      ThreadPriority::Scope scope(priority, /*realtime=*/true);
      // Started meanwhile: two by the caller (born with its name; one lost the raised value, as
      // a real-time creator's threads do), one by another thread.
      system->nameOf[30] = "opener";
      system->nameOf[31] = "opener";
      system->niceOf[31] = 0;
      system->niceOf[30] = -10;
      system->nameOf[32] = "network";
    }
    EXPECT_EQ(system->niceOf[7], 0) << "the caller's own value comes back";
    EXPECT_EQ(system->realtimeOf.count(7), 0u) << "the caller stays as it was";
    // In the real-time class, or else at the raised nice value.
    for (int thread : {30, 31}) {
      EXPECT_EQ(system->realtimeOf.count(thread), permitted ? 1u : 0u) << thread;
      if (!permitted) {
        EXPECT_EQ(system->niceOf[thread], ThreadPriority::kMediaNice) << thread;
      }
    }
    for (int thread : {20, 21, 32}) {
      EXPECT_EQ(system->niceOf[thread], 0) << thread;
      EXPECT_EQ(system->realtimeOf.count(thread), 0u) << thread;
    }
  }
}

// The real calls: a thread started inside a scope keeps the raised value, the caller gets its
// own back. In a child with a session of its own: the raise also lowers the session's nice value.
TEST(ThreadPrioritySystem, ThreadsStartedInAScopeInheritTheRaise) {
  enum Exit { ok = 0, skipped = 77, notPutBack = 1, notInherited };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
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
    if (system->nice(self) != before) _exit(notPutBack);
    if (outcome == ThreadPriority::Outcome::unchanged) _exit(skipped);
    _exit(started == ThreadPriority::kMediaNice ? ok : notInherited);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to raise here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// In a forked child: a session (and autogroup) of its own, and no system bus, so that only the
// direct calls can grant the real-time class and the test program keeps its own.
void enterSessionOfItsOwnWithoutRealtimeKit() {
  setsid();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/norvane-no-bus", 1);
}

// The real calls, in a child that starts a session of its own (and so an autogroup of its own)
// so that the test program keeps its class, limits and session: where permitted, the thread
// runs round robin with the soft run limit set, a thread it starts is born outside the class (and
// without the raised nice value), one started in a real-time scope is put in it, and the
// autogroup gets the raised nice value.
TEST(ThreadPrioritySystem, RealtimeClassAndAutogroupOnTheRealKernel) {
  enum Exit { ok = 0, skipped = 77, classNotSet = 1, limitNotSet, inherited, scopeMissed, group };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    enterSessionOfItsOwnWithoutRealtimeKit();
    rlimit given{};
    getrlimit(RLIMIT_RTTIME, &given);
    ThreadPriority priority(makeRealtimeKitThreadPrioritySystem());
    priority.raiseCurrentThread();
    if (priority.makeCurrentThreadRealtime() == ThreadPriority::Outcome::unchanged) _exit(skipped);
    auto roundRobin = [] {
      sched_param param{};
      return (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR &&
             sched_getparam(0, &param) == 0 &&
             param.sched_priority == ThreadPriority::kMediaRealtimePriority;
    };
    if (!roundRobin()) _exit(classNotSet);
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    // Set directly, the class needs only the soft limit: the hard one stays as it was given.
    if (limit.rlim_cur != ThreadPriority::kRealtimeRunLimitMicroseconds / 4 * 3 ||
        limit.rlim_max != given.rlim_max)
      _exit(limitNotSet);
    bool plain = false;
    std::thread([&] {
      plain = sched_getscheduler(0) == SCHED_OTHER && getpriority(PRIO_PROCESS, 0) == 0;
    }).join();
    if (!plain) _exit(inherited);
    std::mutex mutex;
    std::condition_variable checked;
    bool scopeEnded = false, promoted = false;
    std::thread started;
    {
      ThreadPriority::Scope scope(priority, /*realtime=*/true);
      started = std::thread([&] {
        std::unique_lock lock(mutex);
        checked.wait(lock, [&] { return scopeEnded; });
        promoted = roundRobin();
      });
    }
    {
      std::lock_guard lock(mutex);
      scopeEnded = true;
    }
    checked.notify_one();
    started.join();
    if (!promoted) _exit(scopeMissed);
    std::ifstream autogroup("/proc/self/autogroup");
    std::string name, word;
    int nice = 0;
    if (autogroup >> name >> word >> nice && nice != ThreadPriority::kMediaNice) _exit(group);
    _exit(ok);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission for the real-time class here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A real-time thread that runs without sleeping past the soft run limit goes back to the
// ordinary class; the host goes on (at the hard limit the kernel would have killed it).
TEST(ThreadPrioritySystem, ARunawayRealtimeThreadIsDemotedAndTheProcessLives) {
  enum Exit { demoted = 0, skipped = 77, stillRealtime = 1 };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    enterSessionOfItsOwnWithoutRealtimeKit();
    ThreadPriority priority(makeRealtimeKitThreadPrioritySystem());
    if (priority.makeCurrentThreadRealtime() == ThreadPriority::Outcome::unchanged) _exit(skipped);
    // Spins without a blocking call; the guard only ends a run whose thread never got the CPU.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR)
      if (std::chrono::steady_clock::now() > guard) _exit(stillRealtime);
    _exit(demoted);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission for the real-time class here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A process that gets no thread into the real-time class (an ordinary user without RLIMIT_RTPRIO,
// no RealtimeKit) leaves its run limit and SIGXCPU's disposition as it was given them, for itself
// and for every child it starts.
TEST(ThreadPrioritySystem, AProcessThatGetsNoRealtimeClassKeepsItsRunLimit) {
  enum Exit { ok = 0, granted = 77, limitChanged = 1, handlerChanged, noUser };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/norvane-no-bus", 1);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (getuid() == 0 && setuid(65534) != 0) _exit(noUser);
    rlimit given{};
    getrlimit(RLIMIT_RTTIME, &given);
    struct sigaction givenAction {};
    sigaction(SIGXCPU, nullptr, &givenAction);
    {
      ThreadPriority priority(makeRealtimeKitThreadPrioritySystem());
      if (priority.makeCurrentThreadRealtime() != ThreadPriority::Outcome::unchanged)
        _exit(granted);
      rlimit now{};
      getrlimit(RLIMIT_RTTIME, &now);
      if (now.rlim_cur != given.rlim_cur || now.rlim_max != given.rlim_max) _exit(limitChanged);
      struct sigaction action {};
      sigaction(SIGXCPU, nullptr, &action);
      if (action.sa_handler != givenAction.sa_handler) _exit(handlerChanged);
    }
    _exit(ok);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the real-time class was granted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the run limit changed; 2: SIGXCPU's handler changed";
}

// "soft hard" of the run limit, as a child started now reads it from the kernel.
std::string childRunLimit() {
  std::string text;
  if (FILE* pipe =
          popen("exec awk '/^Max realtime timeout/ {print $4, $5}' /proc/self/limits", "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  return text;
}

// The children started within a ForChildren scope get the run limit the process was given, not
// its real-time threads'; the process's own comes back when the scope ends. Where the hard limit
// had to be lowered (for RealtimeKit, which an unprivileged process cannot undo), children keep
// the lowered pair rather than a soft limit at the hard one (SIGKILL instead of SIGXCPU).
TEST(ThreadPrioritySystem, ChildrenStartedForChildrenGetTheRunLimitTheProcessWasGiven) {
  enum Exit { ok = 0, givenNotBack = 1, ownNotBack, hardNotKept, noUser };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_RTTIME, &unlimited);  // as a root test run may; else what it was given
    rlimit given{};
    getrlimit(RLIMIT_RTTIME, &given);
    const std::string givenText = childRunLimit();
    if (RealtimeRunLimit::lower(200000, false) != 0) _exit(ownNotBack);
    {
      const RealtimeRunLimit::ForChildren limits;
      if (childRunLimit() != givenText) _exit(givenNotBack);
    }
    rlimit own{};
    getrlimit(RLIMIT_RTTIME, &own);
    if (own.rlim_cur != 150000 || own.rlim_max != given.rlim_max) _exit(ownNotBack);
    if (getuid() == 0 && setuid(65534) != 0) _exit(noUser);
    if (RealtimeRunLimit::lower(200000, true) != 0) _exit(hardNotKept);
    {
      const RealtimeRunLimit::ForChildren limits;
      if (given.rlim_cur > 200000 && childRunLimit() != "150000 200000\n") _exit(hardNotKept);
    }
    _exit(ok);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real autogroup, in a child with a session of its own: raised while the object lives, back
// to what it was once the object has ended.
TEST(ThreadPrioritySystem, TheSessionGetsItsAutogroupValueBackWhenTheObjectEnds) {
  enum Exit { ok = 0, skipped = 77, notPutBack = 1 };
  const auto autogroupNice = [] {
    std::ifstream in("/proc/self/autogroup");
    std::string name, word;
    int nice = 0;
    return in >> name >> word >> nice ? std::optional<int>(nice) : std::nullopt;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    const auto found = autogroupNice();
    {
      ThreadPriority priority(makeRealtimeKitThreadPrioritySystem());
      priority.raiseCurrentThread();
      if (!found || autogroupNice() != ThreadPriority::kMediaNice) _exit(skipped);
    }
    _exit(autogroupNice() == found ? ok : notPutBack);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no autogroups, or no permission to raise here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
