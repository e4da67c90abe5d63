#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host_app/linux/lock_state_monitoring.h"
#include "logging/logger.h"

namespace norvane {

// Whether the host's login session is locked, so that remote input is refused and a remote-unlock
// password accepted only while it is. The truth is logind's LockedHint of the session (system
// bus); the session bus's ScreenSaver ActiveChanged signal is a hint, believed for a lock only
// when LockedHint confirms it.
// A thread of the monitor owns both bus connections; it keeps a lock-guarded copy of the state
// for readers on any thread and publishes changes on the main executor. Without a system bus or
// without logind the screen counts as unlocked.
class LockStateMonitor final : public LockStateMonitoring,
                               public std::enable_shared_from_this<LockStateMonitor> {
 public:
  using Options = LockStateMonitorOptions;

  static std::shared_ptr<LockStateMonitor> create(asio::any_io_executor main);
  static std::shared_ptr<LockStateMonitor> create(asio::any_io_executor main, Options options);
  ~LockStateMonitor() override;
  LockStateMonitor(const LockStateMonitor&) = delete;
  LockStateMonitor& operator=(const LockStateMonitor&) = delete;

  // Once (later calls do nothing); returns at once: the bus thread reads the initial state and
  // then follows the notifications until stop().
  void startMonitoring() override;
  // Joins the bus thread; idempotent, and a later startMonitoring() does nothing. Changes already
  // posted to `main` may still be published.
  void stop() override;
  // Any thread; never blocks on the bus.
  HostLockState cachedState() const override;
  // Set on `main` only, and only when the value differs from what it held.
  Observable<HostLockState>& lockState() override { return lockState_; }

 private:
  struct Bus;
  LockStateMonitor(asio::any_io_executor main, Options options);
  void run();
  // On the bus thread: the cached copy at once, the published value through `main`.
  void apply(HostLockState state);

  Logger logger_{"com.quellbrook.host", "LockStateMonitor"};
  asio::any_io_executor main_;
  Options options_;
  Observable<HostLockState> lockState_{HostLockState::unlockedActiveSession};
  mutable std::mutex stateMutex_;  // guards cachedState_ only
  HostLockState cachedState_ = HostLockState::unlockedActiveSession;
  std::weak_ptr<LockStateMonitor> self_;  // for the posts to `main`, set by startMonitoring()
  std::mutex lifecycleMutex_;             // guards started_ and thread_
  bool started_ = false;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace norvane
