// A launch by URL while no host runs: only a start or a restart makes it the host (the action
// then waits in the pending-action file); everything else is refused with the reason, so no host
// is left listening that nobody asked for.

#include "host_app/shell/host_app_delegate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

TEST(HostAppDelegateBeforeTheHostRuns, OnlyStartAndRestartMakeALaunchTheHost) {
  char pattern[] = "/tmp/norvane-delegate-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = fs::path(pattern) / "widget";
  const struct {
    const char* url;
    bool accepted;
    std::string text;
    std::string pending;  // what the pending-action file then holds
  } cases[] = {
      {"orlendo://action/start", true, "", "start"},
      {"orlendo://action/restart", true, "", "restart"},
      {"orlendo://action/stop", false, "nothing stopped: no host is running", ""},
      {"orlendo://action/reject-pairing", false,
       "nothing rejected: no host is running, so no pairing request is waiting", ""},
      {"orlendo://action/reject-connection", false,
       "nothing rejected: no host is running, so no pairing request is waiting", ""},
      {"orlendo://action/approve-pairing?code=ABCDEFGH", false,
       "approval refused: no host is running, so no pairing request is waiting", ""},
      {"orlendo://action/approve-connection", false,
       "approval refused: no host is running, so no pairing request is waiting", ""},
      // The agent commands' approve row as copied, its placeholder left in.
      {"orlendo://action/approve-pairing?code=<code>", false,
       "nothing done: the URL still holds the placeholder <code>; put the one-time code shown "
       "with the pairing request in its place",
       ""},
      {"orlendo://elsewhere/start", false,
       "nothing done: not an action URL (orlendo://action/ followed by start, stop, restart, "
       "approve-pairing, reject-pairing, approve-connection or reject-connection)",
       ""},
      {"orlendo://action/Start", false,
       "nothing done: not an action URL (orlendo://action/ followed by start, stop, restart, "
       "approve-pairing, reject-pairing, approve-connection or reject-connection)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove_all(folder);
    HostWidgetStore store(folder);
    const auto outcome = HostAppDelegate::openBeforeEnvironment(store, c.url);
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.text, c.text);
    std::ifstream in(folder / "host.widget.pendingAction.json");
    std::stringstream pending;
    pending << in.rdbuf();
    EXPECT_EQ(pending.str(), c.pending);
  }
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace norvane
