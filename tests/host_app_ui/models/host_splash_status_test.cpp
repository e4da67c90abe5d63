#include "host_app_ui/models/host_splash_status.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

using Phase = SessionPhase;
using Ad = AdvertisementState;

const std::string kSharing = "Sharing this computer.";
const std::string kNotSharing = "Not sharing this computer.";

// The launch splash says what the status card says, in the card's colour, and that this computer
// is shared only while it is: not "Ready for connections" over a host whose ports were taken or
// that nobody can find. A stopped host whose first start is under way is starting.
TEST(HostSplashStatus, SaysWhatTheCardSays) {
  const SplashPill green = kSplashReadyPill;
  const struct {
    const char* name;
    Phase phase;
    bool blockers;
    Ad ad;
    bool launching;
    std::string text, tagline;
    int dotRed;  // the pill's dot: green 51, amber 255, red 255 (with little green), grey 158
    int dotGreen;
  } cases[] = {
      {"starting", Phase::idle, false, Ad::stopped, true, "Starting\u2026", kSharing, 158, 162},
      {"ready", Phase::awaitingClient, false, Ad::advertised, false, "Ready for connections",
       kSharing, green.dot.red, green.dot.green},
      {"ports taken", Phase::error, false, Ad::advertised, false, "Connection error", kNotSharing,
       255, 99},
      {"no avahi-daemon", Phase::awaitingClient, false, Ad::failed, false,
       "Reachable by address only", kSharing, 255, 186},
      {"no XTest", Phase::awaitingClient, true, Ad::advertised, false, "Setup required",
       kNotSharing, 255, 186},
      {"stopped after the launch", Phase::idle, false, Ad::stopped, false, "Stopped", kNotSharing,
       158, 162},
      {"a denied permission while launching", Phase::idle, true, Ad::stopped, true,
       "Setup required", kNotSharing, 255, 186},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SplashStatus status = hostSplashStatus(c.phase, c.blockers, c.ad, c.launching);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.taglines, std::vector<std::string>{c.tagline});
    EXPECT_EQ(status.pill.dot.red, c.dotRed);
    EXPECT_EQ(status.pill.dot.green, c.dotGreen);
  }
  // The ready host's pill is the splash's own green.
  EXPECT_EQ(hostSplashStatus(Phase::awaitingClient, false, Ad::advertised, false).pill,
            (SplashPill{{51, 209, 122, 1.0}, {143, 224, 180, 1.0}, {46, 200, 120, 1.0}}));
}

}  // namespace
}  // namespace norvane
