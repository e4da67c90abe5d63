#pragma once

// How a QObject on the GUI thread follows the core's state, and how it hands user actions back.
// The core's Observable values are read on the core's executor and each one is posted to the
// object's thread; the GUI thread never waits on the core, and the core never touches a QObject
// that is gone.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

namespace norvane {

namespace detail {

// Shared by the bridge (GUI thread), the pump coroutine (core executor) and every value in
// flight. `active` is the one truth about whether callbacks may still run.
struct BridgeLink : std::enable_shared_from_this<BridgeLink> {
  asio::any_io_executor core;
  std::mutex mutex;
  bool active = true;
  QPointer<QObject> target;
  QMetaObject::Connection destroyedConnection;
  std::function<void()> cancelOnCore;  // ends the subscription; core executor only

  // GUI thread or the target's destructor: no callback runs after this returns, and the
  // subscription ends on the core shortly after. Idempotent.
  void stop();
  bool isActive();
};

template <class Subscription>
using SubscriptionValue = typename decltype(std::declval<Subscription&>().tryNext())::value_type;

}  // namespace detail

// One followed Observable. Callbacks run on the target's thread, in the order the values were
// published, and never after reset(), the bridge's destruction or the target's destruction.
// Create, reset and destroy it on the target's thread (a member of the target is the usual
// place). Values that pile up while the GUI is busy are all delivered; an Observable's own queue
// keeps only its newest values if the core outruns the pump, so a follower sees the latest state
// but not necessarily every step.
class ObservableBridge {
 public:
  ObservableBridge() = default;
  ObservableBridge(ObservableBridge&& other) noexcept : link_(std::move(other.link_)) {}
  ObservableBridge& operator=(ObservableBridge&& other) noexcept {
    if (this != &other) {
      reset();
      link_ = std::move(other.link_);
    }
    return *this;
  }
  ObservableBridge(const ObservableBridge&) = delete;
  ObservableBridge& operator=(const ObservableBridge&) = delete;
  ~ObservableBridge() { reset(); }

  // `subscribe` runs on `core` and returns an Observable's subscription (e.g.
  // `[&o] { return o.subscribe(); }`); `onValue(value)` then runs on `target`'s thread for the
  // current value and every later one.
  template <class Subscribe, class OnValue>
  static ObservableBridge follow(asio::any_io_executor core, QObject* target, Subscribe subscribe,
                                 OnValue onValue) {
    return followMapped(
        std::move(core), target, std::move(subscribe), [](auto value) { return value; },
        std::move(onValue));
  }

  // As follow(), with `mapOnCore(value)` run on `core` first and its result handed to `onValue`:
  // for what only the core may read (a model's derived values) or what is cheaper to convert
  // there.
  template <class Subscribe, class MapOnCore, class OnValue>
  static ObservableBridge followMapped(asio::any_io_executor core, QObject* target,
                                       Subscribe subscribe, MapOnCore mapOnCore, OnValue onValue) {
    ObservableBridge bridge;
    bridge.link_ = std::make_shared<detail::BridgeLink>();
    bridge.link_->core = core;
    bridge.link_->target = target;
    std::weak_ptr<detail::BridgeLink> weak = bridge.link_;
    bridge.link_->destroyedConnection = QObject::connect(target, &QObject::destroyed, [weak] {
      if (auto link = weak.lock()) link->stop();
    });
    asio::co_spawn(
        core, pump(bridge.link_, std::move(subscribe), std::move(mapOnCore), std::move(onValue)),
        asio::detached);
    return bridge;
  }

  // No callback runs after this returns; the subscription ends on the core shortly after.
  void reset() {
    if (auto link = std::exchange(link_, nullptr)) link->stop();
  }

  bool isActive() const { return link_ && link_->isActive(); }

 private:
  template <class Subscribe, class MapOnCore, class OnValue>
  static asio::awaitable<void> pump(std::shared_ptr<detail::BridgeLink> link, Subscribe subscribe,
                                    MapOnCore mapOnCore, OnValue onValue) {
    using Subscription = std::invoke_result_t<Subscribe&>;
    using T = detail::SubscriptionValue<Subscription>;
    auto subscription = std::make_shared<Subscription>(subscribe());
    // reset() may have posted its cancel before this ran: then there is nothing to follow.
    if (!link->isActive()) co_return;
    link->cancelOnCore = [subscription] { subscription->cancel(); };
    auto callback = std::make_shared<OnValue>(std::move(onValue));
    for (;;) {
      std::optional<T> value = co_await subscription->next();
      if (!value) break;
      auto mapped = mapOnCore(std::move(*value));
      std::lock_guard lock(link->mutex);
      if (!link->active || !link->target) break;
      // Under the mutex: the target's destructor waits here before it finishes, so the pointer is
      // valid for the post, and Qt drops posted calls of an object that is then destroyed.
      QMetaObject::invokeMethod(
          link->target.data(),
          [link, callback, v = std::move(mapped)]() mutable {
            if (link->isActive()) (*callback)(std::move(v));
          },
          Qt::QueuedConnection);
    }
    link->cancelOnCore = nullptr;
    subscription->cancel();
  }

  std::shared_ptr<detail::BridgeLink> link_;
};

// Hands a user action to the core without waiting: `action` is a callable returning void or
// asio::awaitable<void>, called on `core`. The core's operations report their own failures, so
// nothing comes back.
template <class Action>
void postToCore(const asio::any_io_executor& core, Action action) {
  if constexpr (std::is_same_v<std::invoke_result_t<Action&>, asio::awaitable<void>>) {
    asio::co_spawn(core, std::move(action), asio::detached);
  } else {
    asio::post(core, std::move(action));
  }
}

}  // namespace norvane
