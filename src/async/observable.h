#pragma once

// A published value: get/set from any thread, and subscribers that see the value at the time
// they subscribed followed by every later set() (equal values included), in order.

#include <cstddef>
#include <mutex>
#include <utility>

#include "async/broadcaster.h"

namespace norvane {

template <class T>
class Observable {
 public:
  using Subscription = typename Broadcaster<T>::Subscription;

  explicit Observable(T initial = T{}, std::size_t capacity = Broadcaster<T>::kDefaultCapacity)
      : value_(std::move(initial)), changes_(capacity) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    changes_.send(value_);
  }

  // Starts with the current value, so a subscriber never misses a change between reading and
  // subscribing. A full queue drops its oldest values, keeping the latest.
  Subscription subscribe(std::size_t capacity = 0) {
    std::lock_guard lock(mutex_);
    return changes_.subscribeWith(value_, capacity);
  }

  std::size_t subscriberCount() const { return changes_.subscriberCount(); }

 private:
  mutable std::mutex mutex_;
  T value_;
  Broadcaster<T> changes_;
};

}  // namespace norvane
