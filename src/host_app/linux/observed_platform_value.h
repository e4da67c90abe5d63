#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace norvane {

// A value a platform source reads on a thread of its own (a thermal level, a power profile) and
// others read at any time without blocking: `update` stores each reading and, when it differs
// from the last, calls the change handler.
template <class T>
class ObservedPlatformValue {
 public:
  explicit ObservedPlatformValue(T initial) : value_(initial) {}

  T get() const { return value_.load(); }

  // Returns whether the value changed (and the handler, if any, was called).
  bool update(T reading) {
    if (value_.exchange(reading) == reading) return false;
    std::lock_guard lock(handlerMutex_);
    if (handler_) handler_();
    return true;
  }

  // Replaces the handler; an empty function removes it. The handler runs under a lock, so no
  // call of a replaced or removed handler starts after this returns.
  void setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
  }

 private:
  std::atomic<T> value_;
  std::mutex handlerMutex_;
  std::function<void()> handler_;
};

}  // namespace norvane
