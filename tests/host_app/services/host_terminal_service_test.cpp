// The terminal service with real shells on real pseudo-terminals. What the shell saw is read from
// the shell itself (`stty size`, its output) and from /proc (its argv, environment, signal state),
// not from the service; the output budget's clock is injected so its windows are exact.

#include "host_app/services/host_terminal_service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/eventually.h"
#include "../../support/log_capture.h"
#include "../../support/lowered_run_limit.h"
#include "../../support/run_command.h"
#include "async/executors.h"
#include "host_app/services/host_terminal_process.h"

// POSIX leaves it to the program to declare this variable. It is declared outside the namespace so
// that it names the C library's global.
extern char** environ;

namespace norvane {

// GoogleTest finds this through the argument's namespace, so it has to stay in norvane and outside
// the unnamed namespace. A printed -1 means that the exit code or signal is absent.
void PrintTo(const TerminalCloseMessage& m, std::ostream* os) {
  *os << "close(" << m.terminalID.toString() << ", exitCode " << m.exitCode.value_or(-1)
      << ", signal " << m.signal.value_or(-1) << ", \"" << m.reason.value_or("<none>") << "\")";
}

namespace {

using std::chrono::seconds;
using test::eventually;

// Decodes what the service sends, as the client would.
class Recorder {
 public:
  // The lock lets the service deliver on another thread while the test thread polls the accessors
  // below.
  void record(const DataChannelEnvelope& envelope) {
    std::lock_guard guard(mutex_);
    if (envelope.kind == DataChannelMessageKind::terminalOutput) {
      outputs_.push_back(envelope.decodeTerminalOutput());
    } else if (envelope.kind == DataChannelMessageKind::terminalClose) {
      closes_.push_back(envelope.decodeTerminalClose());
    } else {
      ADD_FAILURE() << "unexpected envelope kind";
    }
  }
  // Returns copies, so callers can go through the messages after the lock is released while more
  // output arrives.
  std::vector<TerminalOutputMessage> outputs(const Uuid& terminal) const {
    std::lock_guard guard(mutex_);
    std::vector<TerminalOutputMessage> out;
    std::copy_if(outputs_.begin(), outputs_.end(), std::back_inserter(out),
                 [&](const auto& m) { return m.terminalID == terminal; });
    return out;
  }
  // Joins the chunks in arrival order, so a search text split across two messages is still found.
  // It takes no lock itself, because outputs() does and the mutex is not recursive.
  std::string text(const Uuid& terminal) const {
    std::string out;
    for (const auto& m : outputs(terminal)) out.append(m.data.begin(), m.data.end());
    return out;
  }
  std::size_t outputBytes(const Uuid& terminal) const {
    std::size_t total = 0;
    for (const auto& m : outputs(terminal)) total += m.data.size();
    return total;
  }
  std::vector<TerminalCloseMessage> closes() const {
    std::lock_guard guard(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TerminalOutputMessage> outputs_;
  std::vector<TerminalCloseMessage> closes_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits the NUL-terminated lists of /proc. The terminator after the last item adds no empty
// entry, while an empty item in the middle is kept: "a\0\0b\0" gives "a", "" and "b".
std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, '\0');) out.push_back(item);
  return out;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// A zombie still has its /proc entry, so this stays true until the process has been reaped.
bool processExists(pid_t pid) {
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// True when the child is gone and was reaped by someone else (not by this call).
bool reapedElsewhere(pid_t pid) {
  int status = 0;
  // The order matters: waitpid is reached only once the /proc entry is gone, so polling does not
  // take the exit status away from the service. ECHILD then says that this process has no such
  // child left to wait for.
  return !processExists(pid) && waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // The old value is copied before the variable changes, because setenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    value ? setenv(name_.c_str(), value, 1) : unsetenv(name_.c_str());
  }
  ~ScopedEnv() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  // Empty when the variable was not set, so that the destructor unsets it instead of leaving an
  // empty value behind.
  std::optional<std::string> old_;
};

class TerminalServiceTest : public ::testing::Test {
 protected:
  // Both callbacks use members through `this`. The members are already built when this body runs,
  // and the destructor has to stop the service before they go.
  TerminalServiceTest() {
    service_ = HostTerminalService::create(pool_.executor(), [this] { return clock_.load(); });
    service_->setSendEnvelope([this](const DataChannelEnvelope& e) { recorder_.record(e); });
  }
  ~TerminalServiceTest() override {
    // Members are destroyed in reverse order, so recorder_ and clock_ go before pool_. Shutting
    // down and releasing the service first keeps its callbacks from reaching destroyed members.
    service_->shutdown();
    service_.reset();
  }

  // Zero columns and rows ask for the service's default size. A fresh random id per call lets the
  // recorder tell the output of successive shells apart.
  Uuid open(std::uint16_t cols = 0, std::uint16_t rows = 0,
            std::optional<std::string> term = std::nullopt) {
    const Uuid terminal = Uuid::random();
    service_->handleOpen({session_, terminal, cols, rows, std::move(term)});
    return terminal;
  }
  // The running shell once it has exec'd (a login shell's argv[0] starts with '-').
  pid_t waitForShell() {
    pid_t pid = -1;
    EXPECT_TRUE(eventually([&] {
      auto active = service_->activeChildPID();
      if (!active) return false;
      pid = *active;
      // Having a pid is not enough: until exec the child still shows the command line of the test
      // program.
      return readFile("/proc/" + std::to_string(pid) + "/cmdline").starts_with("-");
    }));
    return pid;
  }
  void type(const Uuid& terminal, const std::string& text) {
    service_->handleInput({session_, terminal, Bytes(text.begin(), text.end())});
  }
  bool waitForText(const Uuid& terminal, const std::string& needle,
                   std::chrono::milliseconds limit = seconds(10)) {
    return eventually([&] { return recorder_.text(terminal).find(needle) != std::string::npos; },
                      limit);
  }

  // Pins the shell, so the tests do not depend on the account they run under. It is declared first
  // and so outlives the service.
  ScopedEnv shell_{"SHELL", "/bin/sh"};
  IoPool pool_{1, "terminal-test"};
  // Stands still until a test stores a new time, which keeps output in the same budget window
  // however long the test takes.
  std::atomic<std::chrono::steady_clock::time_point> clock_{};
  Recorder recorder_;
  std::shared_ptr<HostTerminalService> service_;
  Uuid session_ = Uuid::random();
};

TEST_F(TerminalServiceTest, OpenSizeDefaultsAndCapsAndResizeReachesTheShell) {
  struct Case {
    std::uint16_t cols, rows;
    std::string sttySize;  // "rows cols"
  };
  // Zero falls back to 80 by 24 for that dimension alone, and 5000 is cut to 1000. The pair 999
  // and 1000 sits at the cap and passes unchanged.
  for (const auto& c :
       {Case{0, 0, "24 80"}, Case{5000, 0, "24 1000"}, Case{999, 1000, "1000 999"}}) {
    SCOPED_TRACE(c.sttySize);
    const Uuid terminal = open(c.cols, c.rows);
    // The terminal echoes the typed command, but the command contains no digits, so a match can
    // only come from stty's answer.
    type(terminal, "stty size\n");
    EXPECT_TRUE(waitForText(terminal, c.sttySize));
  }

  const Uuid terminal = open(132, 50);
  service_->handleResize({session_, Uuid::random(), 100, 40});  // another terminal: ignored
  type(terminal, "stty size\n");
  EXPECT_TRUE(waitForText(terminal, "50 132"));
  // Zero in a resize means the default size again, not "keep the current one": the terminal goes
  // from 50 132 to 24 80.
  service_->handleResize({session_, terminal, 0, 0});
  type(terminal, "stty size\n");
  EXPECT_TRUE(waitForText(terminal, "24 80"));
  service_->handleResize({session_, terminal, 120, 2000});
  type(terminal, "stty size\n");
  EXPECT_TRUE(waitForText(terminal, "1000 120"));
  // This is the size sent for the unknown terminal. It must not have shown up in any of the
  // answers above.
  EXPECT_EQ(countOf(recorder_.text(terminal), "40 100"), 0u);
}

TEST_F(TerminalServiceTest, ShellEnvironmentIsTheHostsSortedWithTermHomeAndLocale) {
  // "MARK1=..." sorts before "MARK=..." as strings, after it by name.
  ScopedEnv mark("NORVANE_TERMINAL_MARK", "plain");
  // The byte '1' (0x31) is lower than '=' (0x3D), so the order expected below tells sorting by
  // whole string from sorting by name.
  ScopedEnv mark1("NORVANE_TERMINAL_MARK1", "digit");
  // With LANG set and LC_ALL removed, the shell's LC_ALL has to come from the service while LANG
  // must pass through untouched.
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  ScopedEnv lcAll("LC_ALL", nullptr);
  // Independent of newlocale: the system's own list of installed locales.
  const std::string locales = testing::runCommand("locale -a");
  // `locale -a` spells the codeset "utf8", while the variable uses "UTF-8", hence the two
  // spellings of one locale.
  const std::string defaultLocale =
      locales.find("en_US.utf8") != std::string::npos ? "en_US.UTF-8" : "C.UTF-8";

  struct Case {
    const char* name;
    std::optional<std::string> term;
    std::string expectedTerm;
  };
  // Only an absent TERM gets the default. An empty one is a value of its own and is handed on as
  // "TERM=".
  for (const auto& c : {Case{"absent", std::nullopt, "xterm-256color"}, Case{"empty", "", ""},
                        Case{"given", "vt100", "vt100"}}) {
    SCOPED_TRACE(c.name);
    open(0, 0, c.term);
    const pid_t pid = waitForShell();
    // This file shows the environment as it was at exec, so what the shell's profile exports later
    // does not disturb the comparison.
    const auto env = splitNul(readFile("/proc/" + std::to_string(pid) + "/environ"));
    EXPECT_TRUE(std::is_sorted(env.begin(), env.end()));

    std::vector<std::string> expected;
    for (char** e = environ; *e; ++e) {
      std::string var(*e);
      // TERM and HOME are left out here and added once below with the values the service should
      // give. LC_ALL needs no such filter because the test unset it.
      if (!var.starts_with("TERM=") && !var.starts_with("HOME=")) expected.push_back(var);
    }
    expected.push_back("TERM=" + c.expectedTerm);
    expected.push_back("HOME=" + std::string(std::getenv("HOME")));
    expected.push_back("LC_ALL=" + defaultLocale);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(env, expected);
    EXPECT_NE(std::find(env.begin(), env.end(), "LANG=de_DE.UTF-8"), env.end());
  }
}

TEST_F(TerminalServiceTest, ShellIsSHELLElseThePasswdShellRunAsALoginShell) {
  std::string entry = testing::runCommand("getent passwd " + std::to_string(getuid()));
  // Drops the newline and keeps what follows the last colon: "u:x:1000:1000::/home/u:/bin/bash"
  // gives "/bin/bash". An empty last field in a passwd entry stands for /bin/sh.
  entry.erase(entry.find_last_not_of('\n') + 1);
  std::string passwdShell = entry.substr(entry.rfind(':') + 1);
  if (passwdShell.empty()) passwdShell = "/bin/sh";
  struct Case {
    const char* shell;
    std::string expectedPath;
  };
  for (const auto& c :
       {Case{"/bin/sh", "/bin/sh"}, Case{"/bin/bash", "/bin/bash"}, Case{nullptr, passwdShell}}) {
    SCOPED_TRACE(c.expectedPath);
    // Overrides the fixture's SHELL for this round. The null case removes it, which forces the
    // fallback to the passwd entry.
    ScopedEnv shell("SHELL", c.shell);
    open();
    const pid_t pid = waitForShell();
    const std::string proc = "/proc/" + std::to_string(pid);
    // The kernel's link names the real binary, so the expected path has to be resolved too.
    // /bin/sh is often a link to another shell.
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/exe"),
              std::filesystem::canonical(c.expectedPath));
    const std::string name = std::filesystem::path(c.expectedPath).filename();
    // The one argument is a dash plus the last part of the path as configured, not of the link's
    // target: /bin/sh gives "-sh".
    EXPECT_EQ(splitNul(readFile(proc + "/cmdline")), std::vector<std::string>{"-" + name});
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"),
              std::filesystem::canonical(std::getenv("HOME")));
  }
}

TEST_F(TerminalServiceTest, ShellEndIsReportedWithItsExitCodeOrSignal) {
  struct Case {
    std::string input;
    std::optional<std::int32_t> exitCode, signal;
  };
  // A shell ends either with a code or by a signal, so one of the two fields stays empty. In the
  // second input, $$ expands to the shell's own pid.
  for (const auto& c : {Case{"exit 3\n", 3, std::nullopt}, Case{"kill -9 $$\n", std::nullopt, 9}}) {
    SCOPED_TRACE(c.input);
    // The recorder keeps the closes of earlier rounds, so the wait is for one more than before.
    const auto before = recorder_.closes().size();
    const Uuid terminal = open();
    const pid_t pid = waitForShell();
    type(terminal, c.input);
    ASSERT_TRUE(eventually([&] { return recorder_.closes().size() > before; }));
    EXPECT_EQ(recorder_.closes().back(),
              (TerminalCloseMessage{session_, terminal, c.exitCode, c.signal, "shell-exited"}));
    // These two checks do not wait, so the service has to reap the child and clear its pid before
    // it sends the close.
    EXPECT_EQ(service_->activeChildPID(), std::nullopt);
    EXPECT_TRUE(reapedElsewhere(pid));
  }
  // Counts over both rounds, so a close sent twice would show here.
  EXPECT_EQ(recorder_.closes().size(), 2u);
}

TEST_F(TerminalServiceTest, OpenReplacesTheRunningShell) {
  const Uuid first = open();
  const pid_t firstPID = waitForShell();
  const Uuid second = open();
  const pid_t secondPID = waitForShell();
  EXPECT_NE(firstPID, secondPID);
  // The close for the replaced shell has to be there by the time the new one runs. It carries
  // neither code nor signal, unlike the report of a shell that ended by itself.
  ASSERT_EQ(recorder_.closes().size(), 1u);
  EXPECT_EQ(recorder_.closes()[0],
            (TerminalCloseMessage{session_, first, std::nullopt, std::nullopt, "replaced"}));

  // The echoed input reads "FIRST$((1+1))", so "FIRST2" can appear only if a shell evaluated the
  // command. The later tests build their markers in the same way.
  type(first, "echo FIRST$((1+1))\n");
  type(second, "echo SECOND$((1+1))\n");
  EXPECT_TRUE(waitForText(second, "SECOND2"));
  EXPECT_EQ(recorder_.text(first).find("FIRST2"), std::string::npos);
  // Numbering starts again at 1 for the new terminal.
  EXPECT_EQ(recorder_.outputs(second).front().sequence, 1u);
  // The old shell is reaped in the background, so this check has to wait where the close above did
  // not.
  EXPECT_TRUE(eventually([&] { return reapedElsewhere(firstPID); }));
}

TEST_F(TerminalServiceTest, InputIsWrittenOnlyForTheRunningTerminalWithinItsLimit) {
  const Uuid terminal = open();
  // A marker command followed by empty lines up to `size` bytes; its output names the marker.
  auto input = [](const std::string& marker, std::size_t size) {
    std::string text = "echo " + marker + "$((1+1))\n";
    // Pads to the exact size. The marker command comes first, and `size` must be at least its
    // length or resize would cut it: the OVERSIZE command takes 22 bytes.
    text.resize(size, '\n');
    return Bytes(text.begin(), text.end());
  };
  struct Case {
    const char* name;
    TerminalInputMessage message;
    bool written;
  };
  // The limit is 16384 bytes. One byte more must discard the whole message: since the marker is at
  // the start, even a truncated write would reveal it.
  const Case cases[] = {
      {"other session", {Uuid::random(), terminal, input("OTHERSESSION", 32)}, false},
      {"other terminal", {session_, Uuid::random(), input("OTHERTERMINAL", 32)}, false},
      {"empty", {session_, terminal, {}}, false},
      {"16385 bytes", {session_, terminal, input("OVERSIZE", 16385)}, false},
      {"16384 bytes", {session_, terminal, input("LIMIT", 16384)}, true},
  };
  for (const auto& c : cases) service_->handleInput(c.message);
  // Input the pty cannot take while the shell works through the filler is dropped: repeat the
  // closing marker until it comes through. Everything before it has been handled by then.
  ASSERT_TRUE(eventually([&] {
    type(terminal, "echo END$((1+1))\n");
    return waitForText(terminal, "END2", std::chrono::milliseconds(200));
  }));
  const std::string text = recorder_.text(terminal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty message has no marker to look for, and substr(5) on an empty string would throw.
    if (c.message.data.empty()) continue;
    const std::string data(c.message.data.begin(), c.message.data.end());
    // Skips the five characters of "echo " and stops at the '$': "echo LIMIT$((1+1))" gives
    // "LIMIT", so the output to look for is "LIMIT2".
    const std::string marker = data.substr(5, data.find('$') - 5) + "2";
    EXPECT_EQ(text.find(marker) != std::string::npos, c.written);
  }
}

TEST_F(TerminalServiceTest, ClientCloseAndSessionEndEndTheShellSilently) {
  LogCapture log;
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"client close naming other ids",
       [&] {
         // Neither id matches the open terminal, yet the shell must end: a close from the client
         // is not filtered by id as input and resize are.
         service_->handleClose({Uuid::random(), Uuid::random(), 0, 0, "bye"});
       }},
      {"session end", [&] { service_->sessionDidEnd(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    const pid_t pid = waitForShell();
    c.end();
    EXPECT_TRUE(eventually([&] { return reapedElsewhere(pid); }));
    EXPECT_EQ(service_->activeChildPID(), std::nullopt);
  }
  // No shell is running any more, so neither this close nor the shutdown may send anything or add
  // to the two log lines expected below.
  service_->handleClose({session_, Uuid::random(), std::nullopt, std::nullopt, std::nullopt});
  service_->shutdown();
  EXPECT_TRUE(recorder_.closes().empty());
  EXPECT_EQ(log.starting("Terminal ").size(), 2u);
  EXPECT_TRUE(log.starting("Shell pid=").empty());  // a shell that takes SIGHUP is not killed
}

TEST_F(TerminalServiceTest, OutputBudgetCapsEachOneSecondWindow) {
  const Uuid terminal = open();
  // Five million bytes are meant to exceed the budget. tr turns the NUL bytes into letters, which
  // pass the terminal as plain text.
  type(terminal, "head -c 5000000 /dev/zero | tr '\\0' a\n");
  // The clock stands still, so everything comes in one window: exactly the budget, then nothing.
  ASSERT_TRUE(eventually(
      [&] {
        return recorder_.outputBytes(terminal) >=
               static_cast<std::size_t>(HostTerminalService::outputByteBudgetPerSecond);
      },
      seconds(60)));
  // Equality, where the wait accepted more, shows that the last chunk is cut to fit the window.
  EXPECT_EQ(recorder_.outputBytes(terminal),
            static_cast<std::size_t>(HostTerminalService::outputByteBudgetPerSecond));

  // Exactly one second later is already a new window, so output flows again.
  clock_.store(clock_.load() + seconds(1));
  type(terminal, "echo NEXT$((1+1))\n");
  EXPECT_TRUE(waitForText(terminal, "NEXT2"));

  const auto outputs = recorder_.outputs(terminal);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Numbers count the messages sent, so output dropped over the budget leaves no gap in the
    // sequence.
    ASSERT_EQ(outputs[i].sequence, i + 1);
    ASSERT_LE(outputs[i].data.size(),
              static_cast<std::size_t>(TerminalOutputMessage::maxChunkBytes));
  }
}

TEST_F(TerminalServiceTest, ShutdownLeavesNoChild) {
  open();
  const pid_t pid = waitForShell();
  service_->shutdown();
  EXPECT_EQ(service_->activeChildPID(), std::nullopt);
  EXPECT_TRUE(reapedElsewhere(pid));  // at once: shutdown waited for the reaping
  EXPECT_TRUE(recorder_.closes().empty());
}

TEST_F(TerminalServiceTest, ShellIgnoringHangUpIsKilledAfterTheGrace) {
  LogCapture log;
  const Uuid terminal = open();
  const pid_t pid = waitForShell();
  // An ignored signal stays ignored across exec. sleep therefore takes over the shell's pid and
  // keeps ignoring SIGHUP.
  type(terminal, "trap '' HUP; exec sleep 100\n");
  // The trap is known to be in force once the command line has changed to sleep. Ending the
  // session earlier could still catch a shell that obeys SIGHUP.
  ASSERT_TRUE(eventually([&] {
    return splitNul(readFile("/proc/" + std::to_string(pid) + "/cmdline")) ==
           std::vector<std::string>{"sleep", "100"};
  }));
  service_->sessionDidEnd();
  EXPECT_TRUE(eventually([&] { return reapedElsewhere(pid); }));
  EXPECT_EQ(log.starting("Shell pid=" + std::to_string(pid) + " outlived SIGHUP").size(), 1u);
}

// The host blocks its stop signals in every thread and ignores SIGPIPE; the shell must not
// inherit either. The "shell" is cat, which keeps the state it was started with: a real shell
// blocks every signal while it forks for its profile, and a look from outside can catch it then.
TEST(TerminalServiceSignals, ShellStartsWithDefaultSignalState) {
  ScopedEnv shell("SHELL", "/bin/cat");
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  // Unlike a handler, an ignored signal is inherited through exec, so the service has to reset it
  // for the shell.
  auto oldPipe = signal(SIGPIPE, SIG_IGN);
  {
    IoPool pool(1, "terminal-signals");  // its thread inherits the blocked mask
    auto service = HostTerminalService::create(pool.executor());
    service->handleOpen({Uuid::random(), Uuid::random(), 0, 0, std::nullopt});
    std::string status;
    ASSERT_TRUE(eventually([&] {
      auto pid = service->activeChildPID();
      if (!pid || !readFile("/proc/" + std::to_string(*pid) + "/cmdline").starts_with("-")) {
        return false;
      }
      status = readFile("/proc/" + std::to_string(*pid) + "/status");
      return true;
    }));
    auto mask = [&](const std::string& field) {
      auto at = status.find(field + ":\t");
      // The mask is 16 hex digits after the name, a colon and a tab: for "SigBlk" they start 8
      // characters on.
      return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    };
    // Signal n is bit n-1, so SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000. Only these bits are
    // tested.
    EXPECT_EQ(mask("SigBlk") & ((1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1))), 0u);
    EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
    service->shutdown();
  }
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The shell starts with the run limit the host was given: a real-time program started from a
// remote terminal is not ended after 150 ms by the limit of the host's own real-time threads.
TEST(TerminalShellLimits, TheShellStartsWithTheRunLimitTheHostWasGiven) {
  const int status = test::exitStatusWithLoweredRunLimit([](const std::string& given) {
    // Calls the spawn function directly, with no service or pool around it. The sleep lasts long
    // enough for the limit to be read from a live process.
    TerminalShellPlan plan;
    plan.path = "/bin/sleep";
    plan.argv = {"sleep", "30"};
    plan.home = "/";
    const auto spawned = spawnTerminalShell(plan, 80, 24);
    // Null when the result holds something other than a started shell. That gets its own code, 2,
    // to keep it apart from a wrong limit.
    const auto* shell = std::get_if<SpawnedTerminalShell>(&spawned);
    if (!shell) return 2;
    // Read before the kill, while the process still has limits to show. With no service here, the
    // test itself has to kill and reap the child and close the terminal's descriptor.
    const std::string shellLimit = test::runLimitOf(std::to_string(shell->pid));
    ::kill(shell->pid, SIGKILL);
    ::waitpid(shell->pid, nullptr, 0);
    ::close(shell->masterFD);
    return shellLimit == given ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: the shell got the real-time threads' limit; 2: no shell started";
}

}  // namespace
}  // namespace norvane
