#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "async/timer_source.h"
#include "diagnostics/event_log_store.h"
#include "input_control/input_injection_service.h"
#include "logging/logger.h"

namespace norvane {

// Types a client's password into the locked session: one text command per user-perceived
// character, then Return. The router has already checked every precondition (authenticated
// channel, setting on, screen locked, attempt limit, length); this only types. The password is
// never stored or logged.
class RemoteUnlockHandler {
 public:
  static constexpr std::chrono::milliseconds characterPause{18};
  static constexpr std::chrono::milliseconds pauseBeforeReturn{80};
  static constexpr std::chrono::milliseconds returnHoldPause{20};
  static constexpr std::uint16_t returnKeyCode = 36;

  RemoteUnlockHandler(std::shared_ptr<InputInjectionServiceProtocol> inputInjectionService,
                      std::shared_ptr<EventLogStoreProtocol> eventLogStore,
                      std::shared_ptr<TimerSource> timers);

  // Never throws. The first failed injection or cancelled pause ends the sequence (a Return
  // key-down already sent is not followed by its key-up) and is reported to the system log and
  // the event log with the failure's description.
  asio::awaitable<void> operator()(std::string password);

 private:
  asio::awaitable<void> typePassword(const std::string& password);

  std::shared_ptr<InputInjectionServiceProtocol> inputInjectionService_;
  std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  std::shared_ptr<TimerSource> timers_;
  Logger logger_{"com.quellbrook.host", "RemoteUnlock"};
};

}  // namespace norvane
