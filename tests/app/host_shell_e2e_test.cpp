// The host as an application: a new client paired by the user's answer given from a second
// launch of the command, actions by URL and by the widget's action file, the snapshot the widget
// reads, the last snapshot on quitting, and the host stopping before the system sleeps.

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "../support/eventually.h"
#include "host_e2e_fixture.h"
#include "mock_logind.h"

namespace norvane::e2e {
namespace {

// The one-time code of the prompt the host logged, or empty.
std::string pairingCode(const std::string& log) {
  static const std::regex line(
      "Pairing request from \"([^\"]*)\" \\(fingerprint ([0-9a-f]{64})\\); approve: norvane-host "
      "'orlendo://action/approve-pairing\\?code=([A-Z2-7]{8})'; reject: norvane-host "
      "'orlendo://action/reject-pairing'");
  std::smatch match;
  return std::regex_search(log, match, line) ? match[3].str() : std::string();
}

bool listeningOn(std::uint16_t port) {
  return !capture("ss -ltnH 'sport = :" + std::to_string(port) + "'").empty();
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(HostEndToEnd, ANewClientIsPairedByTheCodeFromASecondLaunch) {
  const auto identity = makeClient("Client P", false);
  startHost();
  auto waiting = client(identity, "Client P", {"--seconds", "3", "--min-frames", "10"}, true);
  ASSERT_TRUE(host_->waitForOutput("Pairing request from \"Client P\"", 20s)) << host_->output();
  const std::string code = pairingCode(host_->output());
  ASSERT_EQ(code.size(), 8u) << host_->output();
  EXPECT_NE(host_->output().find("(fingerprint " + identity.fingerprint + ")"), std::string::npos);
  ASSERT_TRUE(waitForSnapshot("\"pendingPairingRequest\"", 5s)) << snapshotText();
  const auto snapshot = nlohmann::json::parse(snapshotText());
  EXPECT_EQ(snapshot.at("pendingPairingRequest").at("displayName"), "Client P");
  EXPECT_EQ(snapshot.at("pendingPairingRequest").at("fingerprint"), identity.fingerprint);

  // A URL any page could open approves nothing: without the code, or with another one. The
  // launch that handed it over says why and fails.
  std::string wrong = code;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  std::string said;
  EXPECT_EQ(runHostCommand({"orlendo://action/approve-pairing"}, &said), 1);
  EXPECT_EQ(said,
            "norvane-host: approval refused: the URL carries no code; the request keeps "
            "waiting\n");
  EXPECT_EQ(runHostCommand({"orlendo://action/approve-pairing?code=" + wrong}, &said), 1);
  EXPECT_EQ(said,
            "norvane-host: approval refused: the code does not match the waiting request's; the "
            "request keeps waiting\n");
  ASSERT_TRUE(host_->waitForOutput("refused", 5s)) << host_->output();
  EXPECT_FALSE(waiting->printed("answer verified")) << waiting->output();
  EXPECT_NE(snapshotText().find("\"pendingPairingRequest\""), std::string::npos);

  EXPECT_EQ(runHostCommand({"orlendo://action/approve-pairing?code=" + code}, &said), 0);
  EXPECT_EQ(said, "norvane-host: the pairing request is approved\n");
  ASSERT_EQ(waiting->wait(120s), 0) << waiting->output() << host_->output();
  // Answered: the same code again, and an approval with nothing waiting, are refused.
  EXPECT_EQ(runHostCommand({"orlendo://action/approve-pairing?code=" + code}, &said), 1);
  EXPECT_EQ(said,
            "norvane-host: approval refused: the code belongs to a pairing request that has "
            "ended\n");
  EXPECT_EQ(runHostCommand({"orlendo://action/approve-pairing?code=" + wrong}, &said), 1);
  EXPECT_EQ(said, "norvane-host: approval refused: no pairing request is waiting\n");
  EXPECT_TRUE(waiting->printed("first frame: keyframe")) << waiting->output();

  // Remembered: the trusted-peer file names the client, and the next visit asks nobody.
  const std::string trusted =
      readFile(root_ / "host-data" / private_files::kApplicationFolderName / "trusted_peers.json");
  EXPECT_NE(trusted.find(identity.fingerprint), std::string::npos) << trusted;
  auto again = client(identity, "Client P", {"--seconds", "2"}, true);
  EXPECT_EQ(again->wait(120s), 0) << again->output();
  EXPECT_EQ(countOf(host_->output(), "Pairing request from"), 1) << host_->output();
}

TEST_F(HostEndToEnd, RejectingByURLTurnsTheClientAwayAtOnce) {
  const auto identity = makeClient("Client R", false);
  startHost();
  auto waiting = client(identity, "Client R", {"--seconds", "2"}, true);
  ASSERT_TRUE(host_->waitForOutput("Pairing request from \"Client R\"", 20s)) << host_->output();
  const auto asked = std::chrono::steady_clock::now();
  std::string said;
  EXPECT_EQ(runHostCommand({"orlendo://action/reject-pairing"}, &said), 0);
  EXPECT_EQ(said, "norvane-host: the pairing request is rejected\n");
  const auto status = waiting->wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0) << waiting->output();
  // At once, not when the prompt's 60 s run out (the answer's launch is slow on a busy machine).
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 45s);
  EXPECT_TRUE(waiting->printed("FAILED: signaling")) << waiting->output();
  EXPECT_FALSE(waiting->printed("answer verified")) << waiting->output();
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 5s)) << snapshotText();
  EXPECT_EQ(snapshotText().find("pendingPairingRequest"), std::string::npos) << snapshotText();
}

TEST_F(HostEndToEnd, ActionsByURLAndByTheWidgetFileDriveTheSnapshot) {
  startHost();
  ASSERT_TRUE(waitForSnapshot("\"statusTitle\":\"ready\"", 5s)) << snapshotText();
  const auto snapshot = nlohmann::json::parse(snapshotText());
  EXPECT_EQ(snapshot.at("phase"), "ready");
  EXPECT_EQ(snapshot.at("hostName"), "norvane host");
  EXPECT_TRUE(snapshot.at("updatedAt").is_number());

  // Each launch prints what it did once the host has done it (the listener is closed or open as
  // it says), or why nothing was done, and then fails.
  const auto said = [&](const std::string& url) {
    std::string output;
    const int status = runHostCommand({url}, &output);
    return std::to_string(status) + " " + output;
  };
  EXPECT_EQ(said("orlendo://action/start"),
            "1 norvane-host: nothing started: the host is already running\n");
  EXPECT_EQ(said("orlendo://action/stop"), "0 norvane-host: the host is stopped\n");
  EXPECT_FALSE(listeningOn(9471));
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"idle\"", 10s)) << snapshotText();
  EXPECT_TRUE(waitForSnapshot("\"statusTitle\":\"stopped\"", 1s)) << snapshotText();
  EXPECT_EQ(said("orlendo://action/stop"),
            "1 norvane-host: nothing stopped: the host is already stopped\n");
  EXPECT_EQ(said("orlendo://action/start"),
            "0 norvane-host: the host is started and ready for connections\n");
  EXPECT_TRUE(listeningOn(9471));
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 10s)) << snapshotText();
  EXPECT_EQ(said("orlendo://action/stop"), "0 norvane-host: the host is stopped\n");

  // The widget's way: the action file, picked up without any call.
  const auto pending = widgetFolder() / "host.widget.pendingAction.json";
  std::ofstream(pending) << "start";
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 10s)) << snapshotText();
  EXPECT_FALSE(std::filesystem::exists(pending));

  EXPECT_EQ(said("orlendo://action/restart"),
            "0 norvane-host: the host is restarted and ready for connections\n");
  EXPECT_TRUE(listeningOn(9471));
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 10s)) << snapshotText();

  // An action file the host does not know stays where it is.
  std::ofstream(pending) << "Start";
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(std::filesystem::exists(pending));
  EXPECT_EQ(readFile(pending), "Start");

  // Quitting leaves the offline snapshot.
  host_->kill(SIGTERM);
  const auto offline = nlohmann::json::parse(snapshotText());
  EXPECT_EQ(offline.at("phase"), "idle");
  EXPECT_EQ(offline.at("statusTitle"), "host app closed");
  EXPECT_EQ(offline.at("hostName"), "norvane host");
  EXPECT_FALSE(offline.contains("primaryAddress"));
  host_.reset();
}

TEST_F(HostEndToEnd, ALaunchWhileAHostRunsHandsOverAndExits) {
  startHost();
  // Each launch's own hang guard fails a launch that stays instead of handing over.
  EXPECT_EQ(runHostCommand({"--headless"}), 0);
  EXPECT_EQ(runHostCommand({"orlendo://elsewhere/start"}), 1);
  EXPECT_EQ(countOf(host_->output(), "state        awaitingClient"), 1);
}

// A runtime folder others share (a root host given XDG_RUNTIME_DIR=/tmp, say) is refused with the
// reason, and left as it is: the host does not narrow a folder it was given.
TEST_F(HostEndToEnd, ARuntimeFolderThatIsNotPrivateIsRefusedAndLeftAsItIs) {
  const auto runtime = root_ / "runtime";
  for (const mode_t mode : {01777, 0755}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(runtime.c_str(), mode), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless"}, {"orlendo://action/start"}, {"--ensure"}}) {
      SCOPED_TRACE(args.front());
      std::string said;
      EXPECT_EQ(runHostCommand(args, &said), 1);
      EXPECT_NE(said.find(runtime.string() + " should hold the host's socket but is not private"),
                std::string::npos)
          << said;
      struct stat info {};
      ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
    }
  }
  EXPECT_FALSE(listeningOn(9471));
}

// The host launched before its X server (a login session still starting): a client that comes
// once the server is up moves the pointer.
TEST_F(HostEndToEnd, InputWorksOnceTheDisplayHostCameUpAfterLaunch) {
  const auto identity = makeClient("Client L", true);
  const std::string later = test::unusedDisplayName();
  extraHostEnvironment_["DISPLAY"] = later;
  startHost();

  test::XServerProcess server(
      {"Xvfb", later, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
  ASSERT_EQ(server.name(), later);
  auto c = client(identity, "Client L",
                  {"--seconds", "3", "--min-frames", "1", "--move", "321,123"}, true);
  ASSERT_EQ(c->wait(120s), 0) << c->output() << host_->output();
  const std::string location = capture("DISPLAY=" + later + " xdotool getmouselocation");
  EXPECT_EQ(location.rfind("x:321 y:123 ", 0), 0u) << location << host_->output();
  EXPECT_EQ(countOf(host_->output(), "Input rejected"), 0) << host_->output();
}

// Scripts read the version from the first line of the help.
TEST(HostCommandLine, TheHelpStartsWithTheVersion) {
  int status = -1;
  const std::string help = capture(kHostBinary + " --help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(help.substr(0, help.find('\n')), "Norvane Host version 0.1");
}

using test::eventually;

TEST_F(HostEndToEnd, TheHostStopsBeforeTheSystemSleepsAndStartsAgainAfterWake) {
  MockLogind logind(root_ / "logind.log");
  ASSERT_TRUE(eventually([&] { return logind.ready(); }, 20s)) << logind.inhibitors();
  startHost();
  ASSERT_TRUE(eventually([&] { return logind.holdsSleepDelay(); }, 10s)) << logind.inhibitors();
  ASSERT_TRUE(listeningOn(9471));

  // The system may sleep once the host lets go of its delay, and by then the host has stopped.
  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return !logind.holdsSleepDelay(); }, 20s)) << host_->output();
  EXPECT_FALSE(listeningOn(9471));
  EXPECT_TRUE(host_->printed("Stopping the host before the system sleeps")) << host_->output();

  logind.prepareForSleep(false);
  EXPECT_TRUE(eventually([&] { return logind.holdsSleepDelay(); }, 10s)) << logind.inhibitors();
  EXPECT_TRUE(eventually([&] { return listeningOn(9471); }, 20s)) << host_->output();
  EXPECT_TRUE(host_->printed("Starting the host again after wake-up")) << host_->output();
  EXPECT_TRUE(waitForSnapshot("\"phase\":\"ready\"", 10s)) << snapshotText();
}

}  // namespace
}  // namespace norvane::e2e
