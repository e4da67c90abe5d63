#pragma once

// The accept loop of every listener (TCP and Unix). An accept error is never the end of a
// listener: out of descriptors (EMFILE/ENFILE) every accept fails at once until one is freed, so
// the loop pauses before it tries again instead of spinning, reports one line per burst of
// failures instead of one per failure, and serves again as soon as an accept succeeds.

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/error.hpp>

#include "async/as_tuple.h"
#include "async/timer_source.h"

namespace norvane {

// How long the loop waits after a failed accept before it tries again.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

struct AcceptLoopHooks {
  // Called with the first failure of each burst, a run of failed accepts that an accepted
  // connection ends. A peer that gave up before it was accepted is no failure of the listener and
  // is not reported.
  std::function<void(const std::error_code&)> onFailureBurst;
  // Waits out the pause; real time when empty.
  std::shared_ptr<TimerSource> timers;
};

// Accepts on `acceptor` (sockets on the acceptor's executor) and hands each connection to
// `onAccepted`, which returns false once its owner is gone. Ends when the acceptor is closed or
// `onAccepted` returns false. Spawn it on the acceptor's executor.
template <class Acceptor, class OnAccepted>
asio::awaitable<void> runAcceptLoop(std::shared_ptr<Acceptor> acceptor, AcceptLoopHooks hooks,
                                    OnAccepted onAccepted) {
  if (!hooks.timers) hooks.timers = std::make_shared<SteadyTimerSource>(acceptor->get_executor());
  bool failing = false;
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec == asio::error::connection_aborted) continue;
    if (ec) {
      if (!std::exchange(failing, true) && hooks.onFailureBurst) hooks.onFailureBurst(ec);
      co_await hooks.timers->sleep(kAcceptRetryPause);
      continue;
    }
    failing = false;
    if (!onAccepted(std::move(socket))) co_return;
  }
}

}  // namespace norvane
