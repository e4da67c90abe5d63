#pragma once

// The system services the composition root is given, replaced by fakes that record what the host
// asked of them.

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_app/linux/system_power.h"

namespace norvane::test {

class FakeAssertion final : public PowerAssertion {
 public:
  explicit FakeAssertion(std::atomic<int>& live) : live_(live) { ++live_; }
  ~FakeAssertion() override { --live_; }

 private:
  std::atomic<int>& live_;
};

// Counts the assertions held of each kind.
class FakePowerAssertions final : public PowerAssertionProviding {
 public:
  std::unique_ptr<PowerAssertion> preventIdleSystemSleep(const std::string& reason) override {
    systemReasons.push_back(reason);
    return std::make_unique<FakeAssertion>(system);
  }
  std::unique_ptr<PowerAssertion> preventIdleDisplaySleep(const std::string&) override {
    return std::make_unique<FakeAssertion>(display);
  }
  std::atomic<int> system{0};
  std::atomic<int> display{0};
  std::vector<std::string> systemReasons;  // read once the host is done asking
};

// Enabling gives `onEnable`, or throws `failure` when set.
class FakeLoginItem final : public LoginItemManaging {
 public:
  void setEnabled(bool enabled) override {
    if (failure) throw std::runtime_error(*failure);
    status_ = enabled ? onEnable : Status::notRegistered;
  }
  Status status() const override { return status_; }
  Status onEnable = Status::enabled;
  std::optional<std::string> failure;

 private:
  Status status_ = Status::notRegistered;
};

}  // namespace norvane::test
