#pragma once

// A scripted Bonjour platform: starts are recorded and answered by the test, the serial queue runs
// only when the test says so, and each operation tells when it was released.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/bonjour_platform.h"
#include "json/bytes.h"

namespace norvane::testing {

class FakeBonjourPlatform final : public BonjourPlatform {
 public:
  struct Call {
    std::string kind;  // "register", "browse", "resolve", "getAddrInfo"
    std::string name, type, domain, hostname;
    std::uint32_t interfaceIndex = 0;
    std::uint16_t port = 0;
    Bytes txt;
    std::size_t liveOperationsAtCall = 0;
    RegisterReply registerReply;
    BrowseReply browseReply;
    ResolveReply resolveReply;
    AddressReply addressReply;
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
  };

  // As on Avahi's threaded poll, posting takes the lock the queue holds while a step runs (a
  // step may post again), so a caller that posts under a lock its steps take shows in the thread
  // sanitizer build as the deadlock it can be.
  void post(std::function<void()> work) override {
    std::lock_guard step(stepLock_);
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(work));
  }

  // Runs queued steps, including the ones they queue; returns how many ran.
  std::size_t runQueue() {
    std::size_t count = 0;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return count;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      std::lock_guard step(stepLock_);
      job();
      ++count;
    }
  }

  StartResult registerService(const std::string& name, const std::string& type,
                              const std::string& domain, std::uint16_t port,
                              std::span<const std::uint8_t> txt, RegisterReply reply) override {
    auto call = record("register");
    call->name = name, call->type = type, call->domain = domain, call->port = port;
    call->txt.assign(txt.begin(), txt.end());
    call->registerReply = std::move(reply);
    return started(call);
  }
  StartResult browse(const std::string& type, const std::string& domain,
                     BrowseReply reply) override {
    auto call = record("browse");
    call->type = type, call->domain = domain;
    call->browseReply = std::move(reply);
    return started(call);
  }
  StartResult resolve(std::uint32_t interfaceIndex, const std::string& name,
                      const std::string& type, const std::string& domain,
                      ResolveReply reply) override {
    auto call = record("resolve");
    call->interfaceIndex = interfaceIndex, call->name = name, call->type = type,
    call->domain = domain;
    call->resolveReply = std::move(reply);
    return started(call);
  }
  StartResult getAddrInfo(std::uint32_t interfaceIndex, const std::string& hostname,
                          AddressReply reply) override {
    auto call = record("getAddrInfo");
    call->interfaceIndex = interfaceIndex, call->hostname = hostname;
    call->addressReply = std::move(reply);
    return started(call);
  }

  // The next start of this kind fails with `code` (once).
  void failNext(const std::string& kind, ErrorCode code) { failures_.push_back({kind, code}); }

  std::vector<std::shared_ptr<Call>> calls(const std::string& kind) const {
    std::vector<std::shared_ptr<Call>> out;
    for (const auto& c : calls_) {
      if (c->kind == kind) out.push_back(c);
    }
    return out;
  }
  std::shared_ptr<Call> last(const std::string& kind) const {
    auto all = calls(kind);
    return all.empty() ? nullptr : all.back();
  }
  std::size_t liveOperations() const { return live_; }

 private:
  class FakeOperation final : public Operation {
   public:
    FakeOperation(std::shared_ptr<bool> released, std::size_t& live)
        : released_(std::move(released)), live_(live) {
      ++live_;
    }
    ~FakeOperation() override {
      *released_ = true;
      --live_;
    }

   private:
    std::shared_ptr<bool> released_;
    std::size_t& live_;
  };

  std::shared_ptr<Call> record(const std::string& kind) {
    auto call = std::make_shared<Call>();
    call->kind = kind;
    call->liveOperationsAtCall = live_;
    calls_.push_back(call);
    return call;
  }
  StartResult started(const std::shared_ptr<Call>& call) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (it->first == call->kind) {
        const ErrorCode code = it->second;
        failures_.erase(it);
        *call->released = true;
        return {code, nullptr};
      }
    }
    return {0, std::make_unique<FakeOperation>(call->released, live_)};
  }

  std::recursive_mutex stepLock_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::shared_ptr<Call>> calls_;
  std::vector<std::pair<std::string, ErrorCode>> failures_;
  std::size_t live_ = 0;
};

}  // namespace norvane::testing
