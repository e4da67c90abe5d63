// A trusted client that takes its answer and opens the data connection late, or never (a phone
// that loses its network right then): the host waits 10 s after the answer, then the 20 s grace,
// and lets it go; another trusted device is then answered. One that comes within that time
// streams.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "host_e2e_fixture.h"

namespace norvane::e2e {
namespace {

constexpr int kHostBusyExit = 3;

TEST_F(HostEndToEnd, AClientThatNeverOpensItsDataConnectionFreesTheHost) {
  const auto absent = makeClient("Client V", true);
  const auto next = makeClient("Client W", true);
  startHost();
  // Holds its signaling connection and never connects to the data port.
  auto v = client(absent, "Client V", {"--connect-after", "3600"}, true);
  ASSERT_TRUE(v->waitForOutput("answer verified", 60s)) << v->output();
  const auto answered = std::chrono::steady_clock::now();
  const auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
  };
  std::optional<double> resetAt;
  const auto noteReset = [&] {
    if (!resetAt && host_->printed("Client did not open the data connection within 10.0s of the "
                                   "answer and the 20.0s grace period"))
      resetAt = since();
  };

  // Another trusted device offers every 10 s until it is answered. It starts 10 s after the
  // answer: the signaling port admits 5 connections an address a minute, and both clients come
  // from 127.0.0.1, so its offers at +10, +20, +30 and +40 s are the ones it may make.
  struct Offer {
    double at;
    bool afterReset;
    int status;
  };
  std::vector<Offer> offers;
  for (int k = 1; k <= 4; ++k) {
    while (std::chrono::steady_clock::now() < answered + k * 10s) {
      noteReset();
      std::this_thread::sleep_for(50ms);
    }
    noteReset();
    Offer offer{since(), resetAt.has_value(), -1};
    auto w = client(next, "Client W", {"--seconds", "2", "--min-frames", "10"}, true);
    std::optional<int> status;
    const auto guard = std::chrono::steady_clock::now() + 120s;
    while (!(status = w->wait(50ms)) && std::chrono::steady_clock::now() < guard) noteReset();
    ASSERT_TRUE(status) << w->output();
    offer.status = *status;
    offers.push_back(offer);
    std::printf("second device offered at +%.1f s: %s\n", offer.at,
                *status == 0               ? "answered, streamed"
                : *status == kHostBusyExit ? "host busy"
                                           : "?");
    if (*status == kHostBusyExit) continue;
    ASSERT_EQ(*status, 0) << w->output();
    EXPECT_TRUE(w->printed("first frame: keyframe, parameter sets present")) << w->output();
    break;
  }
  ASSERT_TRUE(resetAt) << host_->output();
  std::printf("absent client let go at +%.1f s\n", *resetAt);
  EXPECT_TRUE(host_->printed("resetForNextClient: Client did not open the data connection"));
  // Not before the bound and the grace (the client saw its answer a moment after the host sent
  // it); the upper limit only leaves room for a loaded machine.
  EXPECT_GE(*resetAt, 28.0);
  EXPECT_LE(*resetAt, 40.0);
  // The first offer made once the host was free is the one answered.
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(offers.back().status, 0);
  for (std::size_t i = 0; i + 1 < offers.size(); ++i) EXPECT_FALSE(offers[i].afterReset);
}

TEST_F(HostEndToEnd, AClientThatOpensItsDataConnectionLateStillStreams) {
  const auto late = makeClient("Client L", true);
  startHost();
  auto c = client(late, "Client L",
                  {"--connect-after", "20", "--seconds", "3", "--min-frames", "10"}, true);
  ASSERT_TRUE(c->waitForOutput("answer verified", 60s)) << c->output();
  ASSERT_TRUE(host_->waitForOutput(
      "Client did not open the data connection within 10.0s of the answer", 30s))
      << host_->output();
  ASSERT_EQ(c->wait(120s), 0) << c->output();
  EXPECT_TRUE(c->printed("first frame: keyframe, parameter sets present")) << c->output();
  EXPECT_TRUE(host_->printed("Data connection opened late")) << host_->output();
  EXPECT_FALSE(host_->printed("resetForNextClient: Client did not open")) << host_->output();
}

}  // namespace
}  // namespace norvane::e2e
