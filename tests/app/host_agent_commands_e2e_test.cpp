// The agent-commands panel's rows run as a user pastes them into a terminal, against the real
// host: with no host running, with one running, and with a pairing request waiting. Each row
// must end (a hang guard catches one that stays) and say what its hint promises.

#include <signal.h>
#include <sys/stat.h>

#include <ctime>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "../support/eventually.h"
#include "host_app_ui/models/agent_commands.h"
#include "host_e2e_fixture.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane::e2e {
namespace {

struct Ran {
  int status = -1;
  std::string output;
};

class AgentCommandsEndToEnd : public HostEndToEnd {
 protected:
  void TearDown() override {
    if (background_ > 0) stopBackgroundHost();
    HostEndToEnd::TearDown();
  }

  // The row's command, exactly as the panel shows and copies it, with `code` in place of its
  // placeholder when given, run by sh with the host's folders and its build folder on PATH.
  Ran run(const std::string& id, std::optional<std::string> code = std::nullopt) {
    std::string command;
    for (const auto& row : agentCommands()) {
      if (row.id == id) command = row.command;
    }
    EXPECT_FALSE(command.empty()) << id;
    if (code) {
      const auto at = command.find("<code>");
      EXPECT_NE(at, std::string::npos) << command;
      if (at != std::string::npos) command.replace(at, 6, *code);
    }
    auto environment = hostEnvironment();
    environment["PATH"] =
        std::filesystem::path(kHostBinary).parent_path().string() + ":" + basePath().string();
    Process shell({"/bin/sh", "-c", command}, environment,
                  root_ / ("row-" + std::to_string(++rows_) + "-" + id + ".log"));
    // A hang guard only: a sanitizer build starts slowly on a busy machine.
    Ran ran;
    ran.status = shell.wait(150s).value_or(-1);
    ran.output = shell.output();
    if (ran.status == -1) shell.kill(SIGKILL);
    return ran;
  }

  // A fresh machine's tools, not this one's: a row needing something nothing installs (jq, say)
  // finds it missing.
  std::filesystem::path basePath() {
    const auto bin = root_ / "base-bin";
    if (!std::filesystem::exists(bin)) {
      std::filesystem::create_directories(bin);
      for (const char* tool : {"cat", "sh"}) {
        const std::string found = capture(std::string("command -v ") + tool);
        std::filesystem::create_symlink(found.substr(0, found.find('\n')), bin / tool);
      }
    }
    return bin;
  }

  // The host `ensure` started in the background (it names its pid), stopped by that id.
  void rememberBackgroundHost(const std::string& said) {
    static const std::regex started("started in the background, pid ([0-9]+)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(said, match, started)) << said;
    background_ = std::stoi(match[1].str());
  }
  void stopBackgroundHost() {
    ::kill(background_, SIGTERM);
    // Not our child: gone once /proc no longer lists it as running.
    const auto gone = [this] {
      const std::string stat = readFile("/proc/" + std::to_string(background_) + "/stat");
      return stat.empty() || stat.find(") Z") != std::string::npos;
    };
    EXPECT_TRUE(test::eventually(gone, 60s));
    background_ = -1;
  }

  pid_t background_ = -1;
  int rows_ = 0;
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST_F(AgentCommandsEndToEnd, WithNoHostRunningEveryRowEndsAndEnsureLeavesAReadyHost) {
  const Ran version = run("version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(firstLine(version.output), "Norvane Host version 0.1");

  // Nothing runs yet: no status to read, nothing pending, nothing to approve, reject or stop;
  // each says so and fails instead of becoming a host that listens on the network.
  EXPECT_NE(run("status").status, 0);
  const Ran pending = run("pending");
  EXPECT_EQ(pending.status, 1);
  EXPECT_EQ(pending.output, "norvane-host: no host is running, so no pairing request is waiting\n");
  for (const char* id : {"approve-pairing", "approve-connection"}) {
    SCOPED_TRACE(id);
    const Ran approve = run(id, "Q7X2K9PD");
    EXPECT_EQ(approve.status, 1);
    EXPECT_EQ(approve.output,
              "norvane-host: approval refused: no host is running, so no pairing request is "
              "waiting\n");
  }
  const struct {
    std::vector<std::string> args;
    std::string said;
  } refused[] = {
      {{"orlendo://action/stop"}, "nothing stopped: no host is running"},
      {{"orlendo://action/reject-pairing"},
       "nothing rejected: no host is running, so no pairing request is waiting"},
      {{"orlendo://action/approve-pairing?code=<code>"},
       "nothing done: the URL still holds the placeholder <code>; put the one-time code shown "
       "with the pairing request in its place"},
      {{"orlendo://elsewhere/start"},
       "nothing done: not an action URL (orlendo://action/ followed by start, stop, restart, "
       "approve-pairing, reject-pairing, approve-connection or reject-connection)"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args.front());
    std::string said;
    EXPECT_EQ(runHostCommand(r.args, &said), 1);
    EXPECT_EQ(said, "norvane-host: " + r.said + "\n");
  }
  // The approve row as copied, its placeholder left in.
  const Ran placeholder = run("approve-pairing");
  EXPECT_EQ(placeholder.status, 1);
  EXPECT_NE(placeholder.output.find("still holds the placeholder <code>"), std::string::npos)
      << placeholder.output;
  EXPECT_FALSE(std::filesystem::exists(root_ / "runtime" / "norvane-host.socket"));

  const Ran ensured = run("ensure");
  ASSERT_EQ(ensured.status, 0) << ensured.output;
  rememberBackgroundHost(ensured.output);
  EXPECT_EQ(firstLine(ensured.output).rfind("norvane-host: the host is ready", 0), 0u)
      << ensured.output;
  // Its output, the pairing requests' codes among it, goes to a private file the launch names.
  const auto log = root_ / "host-state" / "QuellbrookTool" / "norvane-host.log";
  EXPECT_NE(ensured.output.find("; its log: " + log.string() + ")"), std::string::npos)
      << ensured.output;
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(test::eventually(
      [&] { return readFile(log).find("  fingerprint  ") != std::string::npos; }, 10s))
      << readFile(log);
  // Ready means listening: a client could connect now, and the status file says so.
  EXPECT_FALSE(capture("ss -ltnH 'sport = :" +
                       std::to_string(QuellbrookConstants::defaultSignalingPort) + "'")
                   .empty());
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 10s)) << snapshotText();
  const Ran status = run("status");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(nlohmann::json::parse(status.output).at("phase"), "ready") << status.output;
  const Ran nothing = run("pending");
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.output, "null\n");

  // Again: the one host answers; no second one starts.
  const Ran again = run("ensure");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, "norvane-host: the host is ready\n");
}

TEST_F(AgentCommandsEndToEnd, WithAHostRunningRowsAnswerAndEnsureStartsAStoppedHost) {
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 10s)) << snapshotText();

  EXPECT_EQ(run("ensure").output, "norvane-host: the host is ready\n");
  EXPECT_EQ(run("version").status, 0);
  const Ran status = run("status");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(nlohmann::json::parse(status.output).at("phase"), "ready");
  EXPECT_EQ(run("pending").output, "null\n");
  const Ran approve = run("approve-pairing", "Q7X2K9PD");
  EXPECT_EQ(approve.status, 1);
  EXPECT_TRUE(
      endsWith(approve.output, "norvane-host: approval refused: no pairing request is waiting\n"))
      << approve.output;
  // Nothing to reject, a placeholder for a code, a URL for something else: each says why
  // nothing was done, and fails.
  const struct {
    std::string url;
    std::string said;
  } refused[] = {
      {"orlendo://action/reject-pairing", "nothing rejected: no pairing request is waiting"},
      {"orlendo://action/approve-pairing?code=<code>", "still holds the placeholder <code>"},
      {"orlendo://elsewhere/start", "nothing done: not an action URL"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.url);
    std::string said;
    EXPECT_EQ(runHostCommand({r.url}, &said), 1);
    EXPECT_NE(said.find(r.said), std::string::npos) << said;
  }
  // "open" hands over to the running host and ends.
  EXPECT_EQ(run("open").status, 0);

  // Stopped from the tray or a widget: ensure starts it again and returns once it listens.
  EXPECT_EQ(runHostCommand({"orlendo://action/stop"}), 0);
  ASSERT_TRUE(waitForSnapshot("\"phase\":\"idle\"", 10s)) << snapshotText();
  const Ran ensured = run("ensure");
  EXPECT_EQ(ensured.status, 0);
  EXPECT_EQ(ensured.output, "norvane-host: the host is ready\n");
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 10s)) << snapshotText();
  EXPECT_EQ(host_->output().find("stopping"), std::string::npos) << host_->output();
}

// The background host's log is a file of its own, whatever was put at its path: a hard link to
// another file and a FIFO nobody reads are replaced, not written through nor waited on; a link at
// the path itself is refused with the reason. The folder, here a link to one the user keeps
// elsewhere, keeps its mode.
TEST_F(AgentCommandsEndToEnd, EnsureWritesItsLogOnlyToAFileOfItsOwn) {
  const auto state = root_ / "host-state";
  const auto elsewhere = root_ / "elsewhere";
  std::filesystem::create_directories(state);
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(elsewhere, state / "QuellbrookTool");
  const auto log = state / "QuellbrookTool" / "norvane-host.log";
  const auto precious = root_ / "precious.txt";
  std::ofstream(precious) << "precious\n";
  ASSERT_EQ(::chmod(precious.c_str(), 0644), 0);
  const auto statOf = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  };
  const auto expectUntouched = [&] {
    EXPECT_EQ(readFile(precious), "precious\n");
    EXPECT_EQ(statOf(precious).st_mode & 07777, 0644u);
    EXPECT_EQ(statOf(elsewhere).st_mode & 07777, 0755u);
  };

  const struct {
    const char* name;
    std::function<void()> plant;
  } planted[] = {
      {"a hard link to another file", [&] { std::filesystem::create_hard_link(precious, log); }},
      {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const auto& p : planted) {
    SCOPED_TRACE(p.name);
    std::filesystem::remove(log);
    p.plant();
    const Ran ensured = run("ensure");
    ASSERT_EQ(ensured.status, 0) << ensured.output;
    rememberBackgroundHost(ensured.output);
    expectUntouched();
    const struct stat info = statOf(log);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(statOf(precious).st_nlink, 1u);
    EXPECT_TRUE(test::eventually(
        [&] { return readFile(log).find("  fingerprint  ") != std::string::npos; }, 10s))
        << readFile(log);
    stopBackgroundHost();
  }

  std::filesystem::remove(log);
  std::filesystem::create_symlink(precious, log);
  std::string said;
  EXPECT_EQ(runHostCommand({"--ensure"}, &said), 1);
  EXPECT_EQ(said, "norvane-host: cannot open " + log.string() +
                      ": it is a symbolic link, and the host writes only to a file of its own "
                      "there; remove the link\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log));
  expectUntouched();
  EXPECT_FALSE(std::filesystem::exists(root_ / "runtime" / "norvane-host.socket"));
}

// The client's name is its own text: direction overrides, a C1 control, a line separator and
// ten thousand characters, which `--pending` shows as one bounded line.
TEST_F(AgentCommandsEndToEnd, WithARequestPendingTheRowsInspectAndApproveItByItsCode) {
  const std::string name = "Client Q\u202Egnp.exe\xC2\x85\u2028" + std::string(10000, 'x');
  const auto identity = makeClient("Client Q", false);
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  auto waiting = client(identity, name, {"--seconds", "2", "--min-frames", "1"}, true);
  ASSERT_TRUE(host_->waitForOutput("Pairing request from \"Client Q", 30s)) << host_->output();
  ASSERT_TRUE(waitForSnapshot("\"pendingPairingRequest\"", 10s)) << snapshotText();
  static const std::regex shown("approve-pairing\\?code=([A-Z2-7]{8})'");
  std::smatch match;
  const std::string log = host_->output();
  ASSERT_TRUE(std::regex_search(log, match, shown)) << log;
  const std::string code = match[1].str();

  const auto before = static_cast<double>(std::time(nullptr));
  const Ran pending = run("pending");
  ASSERT_EQ(pending.status, 0) << pending.output;
  const auto request = nlohmann::json::parse(pending.output);
  EXPECT_EQ(request.at("displayName"), "Client Q gnp.exe " + std::string(30, 'x') + "\u2026");
  // The widget's file names the request as `--pending` does, and nobody as connected.
  const auto snapshot = nlohmann::json::parse(snapshotText());
  EXPECT_EQ(snapshot.at("pendingPairingRequest").at("displayName"), request.at("displayName"));
  EXPECT_FALSE(snapshot.contains("connectedClient")) << snapshotText();
  EXPECT_EQ(request.at("fingerprint"), identity.fingerprint);
  EXPECT_EQ(request.at("code"), code);
  // Unix time, within the prompt's minute.
  const double deadline = request.at("deadline").get<double>();
  EXPECT_GT(deadline, before);
  EXPECT_LE(deadline, before + 61);
  const std::string approve = request.at("approve");
  EXPECT_EQ(approve, "norvane-host 'orlendo://action/approve-pairing?code=" + code + "'");
  EXPECT_EQ(run("ensure").status, 0);

  // The placeholder as copied approves nothing, nor does a wrong code: the request keeps
  // waiting.
  const Ran placeholder = run("approve-pairing");
  EXPECT_EQ(placeholder.status, 1);
  EXPECT_NE(placeholder.output.find("still holds the placeholder <code>"), std::string::npos)
      << placeholder.output;
  const Ran wrong = run("approve-connection", "AAAAAAAA");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("does not match"), std::string::npos) << wrong.output;
  EXPECT_FALSE(waiting->printed("answer verified")) << waiting->output();
  EXPECT_EQ(run("pending").output, pending.output);

  // The command `--pending` printed approves it, as a script would run it.
  auto environment = hostEnvironment();
  environment["PATH"] =
      std::filesystem::path(kHostBinary).parent_path().string() + ":" + basePath().string();
  Process approved({"/bin/sh", "-c", approve}, environment, root_ / "approve.log");
  EXPECT_EQ(approved.wait(150s), 0) << approved.output();
  EXPECT_EQ(approved.output(), "norvane-host: the pairing request is approved\n");
  EXPECT_EQ(waiting->wait(120s), 0) << waiting->output();
  EXPECT_EQ(run("pending").output, "null\n");
}

}  // namespace
}  // namespace norvane::e2e
