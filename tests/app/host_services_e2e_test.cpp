// The host's services as a client meets them through the whole host: a remote terminal on a real
// login shell (its size, its exit status, its output budget, its refusals, no process left
// behind) and the remote unlock, which types only while logind says the session is locked
// (watched with xev on the host's display).

#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>

#include "../support/eventually.h"
#include "host_e2e_fixture.h"
#include "mock_logind.h"

namespace norvane::e2e {
namespace {

using test::eventually;

// Every process whose parent is `parent`, zombies included.
std::set<pid_t> childrenOf(pid_t parent) {
  std::set<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile("/proc/" + name + "/stat");
    // pid (comm) state ppid …: comm may hold spaces, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.insert(std::stoi(name));
  }
  closedir(proc);
  return children;
}

class HostServicesEndToEnd : public HostEndToEnd {
 protected:
  // Runs the trusted client with these steps to its end; its exit status and output.
  std::pair<std::optional<int>, std::string> runClient(std::vector<std::string> args,
                                                       std::chrono::seconds limit = 90s) {
    args.insert(args.begin(), {"--seconds", "1"});
    auto process = client(client_, "Terminal Client", args, true);
    const auto status = process->wait(limit);
    return {status, process->output()};
  }
  static std::vector<std::string> terminal(std::initializer_list<std::string> steps) {
    std::vector<std::string> args;
    for (const auto& step : steps) args.insert(args.end(), {"--terminal", step});
    return args;
  }
  void startWith(const std::string& settings) {
    // The shells start in a home of the test's own, so that their history files land there.
    std::filesystem::create_directories(root_ / "home");
    extraHostEnvironment_["HOME"] = (root_ / "home").string();
    writeHostSettings(settings);
    startHost();
    if (client_.directory.empty()) client_ = makeClient("Terminal Client", true);
  }

  ClientIdentity client_;
};

TEST_F(HostServicesEndToEnd, ALoginShellTakesItsSizeResizesAndReportsItsExitCode) {
  // A login shell whose prompt runs nothing, so that the round trips time the host and not the
  // prompt hooks of the machine's own shell configuration.
  extraHostEnvironment_["SHELL"] = "/bin/sh";
  startWith(R"({"com.quellbrook.host.terminalModeEnabled": true})");
  const auto [status, out] = runClient(
      terminal({"open 0x0", "send stty size", "expect 24 80", "resize 100x40", "send stty size",
                "expect 40 100", "round-trips 50", "send exit 3", "wait-close"}));
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("terminal closed: reason=shell-exited exitCode=3 signal=none"),
            std::string::npos)
      << out;
  std::fprintf(stderr, "%s", out.substr(out.find("terminal round trip")).c_str());
  // The shell was reaped: the host has no child left, not even a zombie.
  EXPECT_TRUE(eventually([&] { return childrenOf(host_->pid()).empty(); }, 5s));
}

TEST_F(HostServicesEndToEnd, AFloodStaysWithinTheBudgetWithoutAGapAndTheSessionEndTakesTheShell) {
  startWith(R"({"com.quellbrook.host.terminalModeEnabled": true})");
  // 10 MB leave the pty within a fraction of a second; "done-$((6*7))" prints done-42 once a new
  // budget window has begun, and its typed echo does not.
  const auto [status, out] = runClient(terminal(
      {"open 80x24", "send head -c 10000000 /dev/zero | tr '\\0' x; sleep 1.5; echo done-$((6*7))",
       "expect done-42", "drain 0.5"}));
  EXPECT_EQ(status, 0) << out;
  static const std::regex done(R"(terminal showed "done-42" ([0-9.]+) s after the last input)");
  static const std::regex figures(
      R"(terminal output: (\d+) bytes in (\d+) messages, sequences 1\.\.(\d+), no gap)");
  std::smatch seconds, match;
  ASSERT_TRUE(std::regex_search(out, seconds, done)) << out;
  ASSERT_TRUE(std::regex_search(out, match, figures)) << out;
  EXPECT_EQ(match[2], match[3]);
  // Everything arrived between the command and done-42; the windows are whole seconds, so that
  // span touches at most floor(span) + 2 of them. (A sanitizer build reads the pty slower than the
  // budget, and nothing is cut; an optimised one cuts the flood to a few windows.)
  const double span = std::stod(seconds[1]);
  const auto bytes = std::stoull(match[1]);
  EXPECT_LE(bytes, 4194304ull * (static_cast<unsigned long long>(span) + 2)) << out;
  std::fprintf(stderr, "flood: %llu of 10000000 bytes delivered over %.2f s\n", bytes, span);
  // The client left without closing the terminal: the end of its session (after the host's 20 s
  // grace for a reconnection) ends the shell.
  EXPECT_TRUE(eventually([&] { return childrenOf(host_->pid()).empty(); }, 30s));
  // The shell is hung up on before the line is logged.
  EXPECT_TRUE(eventually([&] { return host_->printed("torn down (session-ended)"); }, 10s))
      << host_->output();
}

TEST_F(HostServicesEndToEnd, AnOpenIsRefusedWithTerminalModeOffAndInViewOnlyMode) {
  const struct {
    const char* name;
    const char* settings;
  } cases[] = {
      {"terminal mode off", R"({})"},
      {"view-only", R"({"com.quellbrook.host.terminalModeEnabled": true,
                        "com.quellbrook.host.sessionMode": "viewOnly"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (host_) {
      host_->kill(SIGTERM);
      host_->wait(20s);
    }
    startWith(c.settings);
    const auto [status, out] = runClient(terminal({"open 0x0", "wait-close"}));
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("terminal closed: reason=terminal-disabled exitCode=none signal=none"),
              std::string::npos)
        << out;
    EXPECT_TRUE(childrenOf(host_->pid()).empty());
  }
}

// What xev saw typed: the characters of its key presses, in order.
std::string typedCharacters(const std::string& xevOutput) {
  static const std::regex press(
      R"re(KeyPress event[^\n]*\n(?:[^\n]*\n){2}\s*XLookupString gives 1 bytes: \(\w+\) "([^"]*)")re");
  std::string typed;
  for (std::sregex_iterator it(xevOutput.begin(), xevOutput.end(), press), end; it != end; ++it)
    typed += (*it)[1].str();
  return typed;
}

TEST_F(HostServicesEndToEnd, RemoteUnlockTypesOnlyWhileLogindSaysTheSessionIsLocked) {
  MockLogind logind(root_ / "logind.log");
  ASSERT_TRUE(eventually([&] { return logind.ready(); }, 20s)) << logind.inhibitors();
  logind.addSession("c7");
  extraHostEnvironment_["XDG_SESSION_ID"] = "c7";
  startWith("{}");

  // A window that takes the keyboard and reports every key press.
  Process xev({"xev", "-event", "keyboard"}, {{"DISPLAY", display_.name()}}, root_ / "xev.log");
  ASSERT_EQ(capture("DISPLAY=" + display_.name() +
                    " xdotool search --sync --name 'Event Tester' windowfocus --sync 2>&1"),
            "");

  auto first = runClient({"--unlock", "first-Secret-1"});
  EXPECT_EQ(first.first, 0) << first.second;
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(typedCharacters(xev.output()), "");

  logind.setLockedHint("c7", true);
  std::this_thread::sleep_for(1s);
  auto second = runClient({"--unlock", "second-Secret-2"});
  EXPECT_EQ(second.first, 0) << second.second;
  EXPECT_TRUE(eventually(
      [&] { return typedCharacters(xev.output()).find("second-Secret-2") != std::string::npos; },
      10s))
      << xev.output();
  EXPECT_EQ(typedCharacters(xev.output()).find("first"), std::string::npos);

  const std::string logs = host_->output() + first.second + second.second;
  EXPECT_EQ(logs.find("Secret"), std::string::npos) << "a password reached a log";
}

}  // namespace
}  // namespace norvane::e2e
