/*
 * Drives the accept loop as a detached coroutine against a loopback listener and checks how it
 * meets descriptor shortage, a closed acceptor and a callback that declines to go on. start()
 * spawns the loop, which leaves three traces for the tests: bursts from the failure hook, accepted
 * from the connection callback, and ended once the coroutine returns. Clients connect through a
 * context of their own, and runUntil polls the loop until a trace shows the awaited state.
 */
#include "async/accept_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "../support/accept_failures.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// The loop on a loopback listener in virtual time: the test thread drives the context, so the
// loop moves only when the test lets it.
class AcceptLoopTest : public ::testing::Test {
 protected:
  // The socket is stored before keepServing is asked, so a connection answered with false still
  // counts as accepted. The acceptor is read when the coroutine first runs, so a test that
  // replaces it does so before calling start().
  void start(std::function<bool()> keepServing = [] { return true; }) {
    AcceptLoopHooks hooks{[this](const std::error_code& ec) { bursts.push_back(ec); }, timers};
    auto onAccepted = [this, keepServing](tcp::socket socket) {
      accepted.push_back(std::move(socket));
      return keepServing();
    };
    // Passed as a callable, not as a called coroutine: co_spawn then keeps the lambda, and with it
    // the captured hooks and onAccepted, alive while the coroutine runs.
    asio::co_spawn(
        context,
        [this, hooks, onAccepted]() -> asio::awaitable<void> {
          co_await runAcceptLoop(acceptor, hooks, onAccepted);
          // Skipped if the loop throws, and detached drops the exception, so ended stands for a
          // normal return only.
          ended = true;
        },
        asio::detached);
    timers->runReady();
  }

  // The kernel completes the connect from the listen backlog, so this blocking call returns even
  // while the loop accepts nothing.
  tcp::socket connectClient() {
    tcp::socket socket(clientIo);
    socket.connect({asio::ip::address_v4::loopback(), acceptor->local_endpoint().port()});
    return socket;
  }

  // Runs the loop's ready work until `condition` holds; the limit only guards against a hang.
  template <class Condition>
  bool runUntil(Condition condition) {
    // Real time, since the kernel delivers connections outside the virtual clock. A paused loop
    // also needs timers->advance().
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      timers->runReady();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  asio::io_context context, clientIo;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(context);
  std::shared_ptr<tcp::acceptor> acceptor =
      std::make_shared<tcp::acceptor>(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::vector<std::error_code> bursts;
  std::vector<tcp::socket> accepted;
  bool ended = false;
};

TEST_F(AcceptLoopTest, OutOfDescriptorsItPausesReportsEachBurstOnceAndServesWhenFreed) {
  start();
  std::vector<tcp::socket> clients;
  for (const std::size_t burst : {1u, 2u}) {
    SCOPED_TRACE(burst);
    test::AcceptFailures outOfDescriptors;
    // The first burst is three connections at once, the second one connection.
    const std::size_t before = accepted.size();
    // Burst 1 takes accepted from 0 to 3, burst 2 from 3 to 4.
    const std::size_t arriving = burst == 1 ? 3 : 1;
    for (std::size_t i = 0; i < arriving; ++i) clients.push_back(connectClient());
    ASSERT_TRUE(runUntil([&] { return bursts.size() == burst; }));
    EXPECT_EQ(outOfDescriptors.attempts(), 1);

    // Paused: however often the context runs, no further attempt until the pause is over.
    for (int i = 0; i < 50; ++i) timers->runReady();
    EXPECT_EQ(outOfDescriptors.attempts(), 1);
    // Then one attempt per pause, each failing again within the same burst.
    for (int i = 1; i <= 5; ++i) {
      timers->advance(kAcceptRetryPause);
      EXPECT_EQ(outOfDescriptors.attempts(), 1 + i);
    }
    EXPECT_EQ(bursts.size(), burst);
    EXPECT_EQ(accepted.size(), before);

    outOfDescriptors.release();
    // Freed descriptors alone do not wake the loop; it first sits out the pause it is in.
    timers->advance(kAcceptRetryPause);
    ASSERT_TRUE(runUntil([&] { return accepted.size() == before + arriving; }));
    EXPECT_EQ(bursts.size(), burst);
    EXPECT_EQ(bursts.back(), asio::error::no_descriptors);
  }
  EXPECT_FALSE(ended);
}

TEST_F(AcceptLoopTest, EndsWhenTheAcceptorClosesOrTheOwnerIsGone) {
  const struct {
    const char* name;
    bool ownerGone;
    bool closeDuringPause;
  } cases[] = {
      {"closed while waiting", false, false},
      {"closed during a pause", false, true},
      {"owner gone after a connection", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    acceptor = std::make_shared<tcp::acceptor>(context,
                                               tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    ended = false;
    bursts.clear();
    start([&] { return !c.ownerGone; });
    if (c.ownerGone) {
      auto client = connectClient();
      ASSERT_TRUE(runUntil([&] { return ended; }));
      EXPECT_TRUE(acceptor->is_open());
      continue;
    }
    if (c.closeDuringPause) {
      test::AcceptFailures outOfDescriptors;
      auto client = connectClient();
      // The reported burst shows that the loop has failed and is pausing when the acceptor closes.
      ASSERT_TRUE(runUntil([&] { return !bursts.empty(); }));
    }
    acceptor->close();
    timers->advance(kAcceptRetryPause);
    EXPECT_TRUE(runUntil([&] { return ended; }));
  }
}

}  // namespace
}  // namespace norvane
