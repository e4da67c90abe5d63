// The host stopped while its session's stream starts or tears down: a trusted client connects and
// the host is stopped (SIGTERM, or the stop URL and then SIGTERM) while the pipeline starts, or
// just after the X server it captures went away under a running stream. Stopping closes the
// session's sockets and timers from the stopping thread while the network threads and the core
// still use them; every case must end with a clean exit. The delays only vary where in the
// teardown the stop lands; nothing waits on them for a result.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "host_e2e_fixture.h"

namespace norvane::e2e {
namespace {

enum class StopPoint {
  // Right after the host answered the offer: the pipeline is starting.
  pipelineStarting,
  // After the first frame, once the X server was killed: capture fails and the session resets.
  displayGone,
};
enum class StopBy { signal, stopURL };

struct StopCase {
  const char* name;
  StopPoint point;
  StopBy by;
  std::chrono::milliseconds delay;
};

// Names the case in gtest's messages.
void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class HostStopEndToEnd : public HostEndToEnd, public ::testing::WithParamInterface<StopCase> {};

TEST_P(HostStopEndToEnd, StopsCleanlyWhileTheStreamStartsOrEnds) {
  const StopCase& c = GetParam();
  const auto identity = makeClient("Client S", true);
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  auto viewer = client(identity, "Client S", {"--seconds", "120"}, true);

  if (c.point == StopPoint::pipelineStarting) {
    ASSERT_TRUE(host_->waitForOutput("SDP answer sent", 90s)) << viewer->output();
  } else {
    ASSERT_TRUE(viewer->waitForOutput("first frame:", 90s)) << viewer->output();
    ::kill(display_.pid(), SIGTERM);
  }
  std::this_thread::sleep_for(c.delay);

  if (c.by == StopBy::stopURL) {
    std::string said;
    EXPECT_EQ(runHostCommand({"orlendo://action/stop"}, &said), 0) << said;
    EXPECT_EQ(said, "norvane-host: the host is stopped\n");
  }
  ::kill(host_->pid(), SIGTERM);
  // A hang guard only: a sanitizer build stops slowly on a busy machine.
  const auto status = host_->wait(120s);
  ASSERT_TRUE(status.has_value()) << "the host did not stop";
  EXPECT_EQ(*status, 0) << host_->output();
  EXPECT_TRUE(host_->printed("norvane-host: stopping")) << host_->output();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, HostStopEndToEnd,
    ::testing::Values(
        StopCase{"StartingBySignalAtOnce", StopPoint::pipelineStarting, StopBy::signal, 0ms},
        StopCase{"StartingBySignalLater", StopPoint::pipelineStarting, StopBy::signal, 150ms},
        StopCase{"StartingByURL", StopPoint::pipelineStarting, StopBy::stopURL, 0ms},
        StopCase{"DisplayGoneBySignalAtOnce", StopPoint::displayGone, StopBy::signal, 0ms},
        StopCase{"DisplayGoneBySignalSoon", StopPoint::displayGone, StopBy::signal, 100ms},
        StopCase{"DisplayGoneBySignalLater", StopPoint::displayGone, StopBy::signal, 300ms},
        StopCase{"DisplayGoneBySignalAfterTheReset", StopPoint::displayGone, StopBy::signal,
                 1000ms},
        StopCase{"DisplayGoneByURLAtOnce", StopPoint::displayGone, StopBy::stopURL, 0ms},
        StopCase{"DisplayGoneByURLLater", StopPoint::displayGone, StopBy::stopURL, 300ms}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace norvane::e2e
