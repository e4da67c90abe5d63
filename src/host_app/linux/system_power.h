#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

namespace norvane {

// Held while alive; destruction releases it.
class PowerAssertion {
 public:
  virtual ~PowerAssertion() = default;
};

class PowerAssertionProviding {
 public:
  virtual ~PowerAssertionProviding() = default;
  // nullptr when it cannot be taken (no bus, no logind...): the caller tries again next time.
  virtual std::unique_ptr<PowerAssertion> preventIdleSystemSleep(const std::string& reason) = 0;
  virtual std::unique_ptr<PowerAssertion> preventIdleDisplaySleep(const std::string& reason) = 0;
};

class SleepWakeObserving {
 public:
  virtual ~SleepWakeObserving() = default;
  // willSleep: called before the system suspends; suspension waits (logind delay inhibitor,
  // bounded by logind's InhibitDelayMaxSec) until the awaitable it returns has completed, run on
  // `executor`. didWake: after resume. Both called on `executor`. A delay inhibitor is held while
  // awake and re-taken after resume.
  virtual void start(asio::any_io_executor executor,
                     std::function<asio::awaitable<void>()> willSleep,
                     std::function<void()> didWake) = 0;
  virtual void stop() = 0;
};

class LoginItemManaging {
 public:
  enum class Status { notRegistered, enabled, requiresApproval, notFound };
  virtual ~LoginItemManaging() = default;
  virtual void setEnabled(bool enabled) = 0;  // throws std::system_error with a readable what()
  virtual Status status() const = 0;
};

}  // namespace norvane
