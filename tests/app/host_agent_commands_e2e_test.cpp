// The agent-commands panel's rows run as a user pastes them into a terminal, against the real
// host: with no host running, with one running, and with a pairing request waiting. Each row
// must end (a hang guard catches one that stays) and say what its hint promises.

#include <signal.h>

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

  // Nothing has run yet: no status to read, nothing pending, nothing to approve; each says so
  // and fails instead of becoming a host.
  EXPECT_NE(run("status").status, 0);
  const Ran pending = run("pending");
  EXPECT_EQ(pending.status, 1);
  EXPECT_NE(pending.output.find("has the host run yet?"), std::string::npos) << pending.output;
  for (const char* id : {"approve-pairing", "approve-connection"}) {
    SCOPED_TRACE(id);
    const Ran approve = run(id, "Q7X2K9PD");
    EXPECT_EQ(approve.status, 1);
    EXPECT_TRUE(
        endsWith(approve.output, "norvane-host: approval refused: no pairing request is waiting\n"))
        << approve.output;
  }

  const Ran ensured = run("ensure");
  ASSERT_EQ(ensured.status, 0) << ensured.output;
  rememberBackgroundHost(ensured.output);
  EXPECT_EQ(firstLine(ensured.output).rfind("norvane-host: the host is ready", 0), 0u)
      << ensured.output;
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

TEST_F(AgentCommandsEndToEnd, WithARequestPendingTheRowsInspectAndApproveItByItsCode) {
  const auto identity = makeClient("Client Q", false);
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  auto waiting = client(identity, "Client Q", {"--seconds", "2", "--min-frames", "1"}, true);
  ASSERT_TRUE(host_->waitForOutput("Pairing request from \"Client Q\"", 30s)) << host_->output();
  ASSERT_TRUE(waitForSnapshot("\"pendingPairingRequest\"", 10s)) << snapshotText();

  const Ran pending = run("pending");
  ASSERT_EQ(pending.status, 0) << pending.output;
  const auto request = nlohmann::json::parse(pending.output);
  EXPECT_EQ(request.at("displayName"), "Client Q");
  EXPECT_EQ(request.at("fingerprint"), identity.fingerprint);
  EXPECT_TRUE(request.at("deadline").is_number());
  EXPECT_EQ(run("ensure").status, 0);

  // The placeholder as copied approves nothing, nor does a wrong code: the request keeps
  // waiting.
  run("approve-pairing");
  const Ran wrong = run("approve-connection", "AAAAAAAA");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("does not match"), std::string::npos) << wrong.output;
  EXPECT_FALSE(waiting->printed("answer verified")) << waiting->output();
  EXPECT_EQ(run("pending").output, pending.output);

  static const std::regex shown("approve-pairing\\?code=([A-Z2-7]{8})'");
  std::smatch match;
  const std::string log = host_->output();
  ASSERT_TRUE(std::regex_search(log, match, shown)) << log;
  const Ran approved = run("approve-pairing", match[1].str());
  EXPECT_EQ(approved.status, 0);
  EXPECT_EQ(approved.output, "norvane-host: the pairing request is approved\n");
  EXPECT_EQ(waiting->wait(120s), 0) << waiting->output();
}

}  // namespace
}  // namespace norvane::e2e
