#pragma once

// Event streams with several listeners. Every subscriber has its own bounded queue, kept in the
// broadcaster's table under an id and removed when the subscription ends, so a slow or
// forgotten listener costs at most `capacity` items and never blocks the sender.
//
// Policy when a queue is full: the oldest queued item is dropped to make room for the new one
// (listeners of state streams want the latest news, not a backlog); droppedCount() tells how
// many were lost.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include <asio/awaitable.hpp>

#include "async/resumer.h"

namespace norvane {

template <class T>
class Broadcaster {
  struct Stream {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t capacity = 1;
    std::size_t dropped = 0;
    bool ended = false;
    std::shared_ptr<Resumer> waiter;  // the one coroutine suspended in next()

    // Called with `mutex` held. True when the oldest item was dropped to make room.
    template <class U>
    bool push(U&& value) {
      if (ended) return false;
      const bool full = items.size() >= capacity;
      if (full) {
        items.pop_front();
        ++dropped;
      }
      items.push_back(std::forward<U>(value));
      wake();
      return full;
    }
    void end(bool discardQueued) {
      ended = true;
      if (discardQueued) items.clear();
      wake();
    }
    void wake() {
      ready.notify_all();
      if (auto w = std::exchange(waiter, nullptr)) w->resume();
    }
  };

  struct Core {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    bool finished = false;
    std::map<std::uint64_t, std::shared_ptr<Stream>> streams;
  };

 public:
  static constexpr std::size_t kDefaultCapacity = 64;

  // One listener's stream. Ends (next() gives no value) after the broadcaster finished and the
  // queue is drained, or at once after cancel(). One consumer per subscription; the object
  // itself (like a shared_ptr) must not be moved or cancelled while another thread uses it.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        cancel();
        core_ = std::move(other.core_);
        stream_ = std::move(other.stream_);
        id_ = other.id_;
      }
      return *this;
    }
    ~Subscription() { cancel(); }

    // The next item, or none once the stream has ended. Cancelling the awaiting coroutine
    // throws std::system_error (operation_aborted) and leaves queued items in place.
    asio::awaitable<std::optional<T>> next() {
      auto stream = stream_;
      if (!stream) co_return std::nullopt;
      // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
      auto arm = [stream](const std::shared_ptr<Resumer>& resumer) {
        {
          std::lock_guard lock(stream->mutex);
          if (stream->items.empty() && !stream->ended) {
            stream->waiter = resumer;
            resumer->onCancel([weak = std::weak_ptr<Stream>(stream), raw = resumer.get()] {
              if (auto s = weak.lock()) {
                std::lock_guard relock(s->mutex);
                if (s->waiter.get() == raw) s->waiter.reset();
              }
            });
            return;
          }
        }
        resumer->resume();
      };
      for (;;) {
        {
          std::lock_guard lock(stream->mutex);
          if (auto item = takeLocked(*stream)) co_return item;
          if (stream->ended) co_return std::nullopt;
          if (stream->waiter) throw std::logic_error("Subscription::next awaited twice at once");
        }
        co_await suspendUntilResumed(arm);
      }
    }

    // Blocks the calling thread; for threads outside the executors (and tests).
    std::optional<T> nextBlocking() {
      if (!stream_) return std::nullopt;
      std::unique_lock lock(stream_->mutex);
      stream_->ready.wait(lock, [&] { return !stream_->items.empty() || stream_->ended; });
      return takeLocked(*stream_);
    }
    // As nextBlocking(), giving none when nothing came within `timeout`.
    template <class Rep, class Period>
    std::optional<T> nextBlocking(std::chrono::duration<Rep, Period> timeout) {
      if (!stream_) return std::nullopt;
      std::unique_lock lock(stream_->mutex);
      stream_->ready.wait_for(lock, timeout,
                              [&] { return !stream_->items.empty() || stream_->ended; });
      return takeLocked(*stream_);
    }
    // The next queued item without waiting.
    std::optional<T> tryNext() {
      if (!stream_) return std::nullopt;
      std::lock_guard lock(stream_->mutex);
      return takeLocked(*stream_);
    }

    // Leaves the broadcaster's table, drops queued items and ends the stream (a suspended
    // next() returns none). Idempotent.
    void cancel() {
      if (!stream_) return;
      if (auto core = core_.lock()) {
        std::lock_guard lock(core->mutex);
        core->streams.erase(id_);
      }
      {
        std::lock_guard lock(stream_->mutex);
        stream_->end(true);
      }
      stream_.reset();
      core_.reset();
    }

    // Ended and drained: next() would give none at once.
    bool isEnded() const {
      if (!stream_) return true;
      std::lock_guard lock(stream_->mutex);
      return stream_->ended && stream_->items.empty();
    }
    std::size_t queuedCount() const {
      if (!stream_) return 0;
      std::lock_guard lock(stream_->mutex);
      return stream_->items.size();
    }
    std::size_t droppedCount() const {
      if (!stream_) return 0;
      std::lock_guard lock(stream_->mutex);
      return stream_->dropped;
    }

   private:
    friend class Broadcaster;
    Subscription(std::weak_ptr<Core> core, std::shared_ptr<Stream> stream, std::uint64_t id)
        : core_(std::move(core)), stream_(std::move(stream)), id_(id) {}

    static std::optional<T> takeLocked(Stream& s) {
      if (s.items.empty()) return std::nullopt;
      std::optional<T> item(std::move(s.items.front()));
      s.items.pop_front();
      return item;
    }

    std::weak_ptr<Core> core_;
    std::shared_ptr<Stream> stream_;
    std::uint64_t id_ = 0;
  };

  explicit Broadcaster(std::size_t defaultCapacity = kDefaultCapacity)
      : defaultCapacity_(std::max<std::size_t>(1, defaultCapacity)),
        core_(std::make_shared<Core>()) {}
  ~Broadcaster() { finish(); }
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // A new listener that receives every item sent from now on. `capacity` 0 takes the default;
  // a queue holds at least one item. After finish() the subscription is already ended.
  Subscription subscribe(std::size_t capacity = 0) { return subscribeImpl(capacity, {}); }

  // Like subscribe(), with `first` queued ahead of anything sent later.
  Subscription subscribeWith(const T& first, std::size_t capacity = 0) {
    return subscribeImpl(capacity, std::span<const T>(&first, 1));
  }
  // Like subscribe(), with `first` queued in order ahead of anything sent later (a replay); only
  // the newest `capacity` of them are kept.
  Subscription subscribeWithItems(std::span<const T> first, std::size_t capacity = 0) {
    return subscribeImpl(capacity, first);
  }

  // Queues `value` for every current listener; never blocks on a listener. Returns how many
  // listeners dropped their oldest item to make room.
  std::size_t send(const T& value) {
    std::lock_guard lock(core_->mutex);
    if (core_->finished) return 0;
    std::size_t drops = 0;
    for (auto& [id, stream] : core_->streams) {
      std::lock_guard streamLock(stream->mutex);
      if (stream->push(value)) ++drops;
    }
    return drops;
  }
  // As send(const T&); the last listener gets `value` itself, the others copies (a large message
  // is copied once less).
  std::size_t send(T&& value) {
    std::lock_guard lock(core_->mutex);
    if (core_->finished) return 0;
    std::size_t drops = 0;
    for (auto it = core_->streams.begin(); it != core_->streams.end(); ++it) {
      auto& stream = it->second;
      std::lock_guard streamLock(stream->mutex);
      const bool last = std::next(it) == core_->streams.end();
      if (last ? stream->push(std::move(value)) : stream->push(std::as_const(value))) ++drops;
    }
    return drops;
  }

  // Ends every stream once its queued items are taken; later sends are ignored and later
  // subscriptions start ended. Idempotent.
  void finish() {
    std::map<std::uint64_t, std::shared_ptr<Stream>> streams;
    {
      std::lock_guard lock(core_->mutex);
      core_->finished = true;
      streams.swap(core_->streams);
    }
    for (auto& [id, stream] : streams) {
      std::lock_guard streamLock(stream->mutex);
      stream->end(false);
    }
  }

  bool isFinished() const {
    std::lock_guard lock(core_->mutex);
    return core_->finished;
  }
  std::size_t subscriberCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->streams.size();
  }

 private:
  Subscription subscribeImpl(std::size_t capacity, std::span<const T> first) {
    auto stream = std::make_shared<Stream>();
    stream->capacity = capacity == 0 ? defaultCapacity_ : capacity;
    std::lock_guard lock(core_->mutex);
    if (core_->finished) {
      stream->ended = true;
      return Subscription({}, std::move(stream), 0);
    }
    const std::size_t skipped =
        first.size() > stream->capacity ? first.size() - stream->capacity : 0;
    stream->items.insert(stream->items.end(), first.begin() + static_cast<std::ptrdiff_t>(skipped),
                         first.end());
    const std::uint64_t id = core_->nextId++;
    core_->streams.emplace(id, stream);
    return Subscription(core_, std::move(stream), id);
  }

  std::size_t defaultCapacity_;
  std::shared_ptr<Core> core_;
};

}  // namespace norvane
