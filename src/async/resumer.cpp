/*
 * Lets a coroutine suspend until another party wakes it, by wrapping its completion handler in a
 * Resumer that any thread can complete. suspendUntilResumed() builds the Resumer, ties it to the
 * coroutine's cancellation slot and to a registry in its execution context, then hands it to the
 * arm callback. Waking, cancellation and context shutdown compete for one atomic flag, done_, and
 * the first to set it decides the handler's fate. A wake or a cancellation posts deliver() to the
 * coroutine's executor, while shutdown destroys the handler without running it.
 */
#include "async/resumer.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/use_awaitable.hpp>

namespace norvane {

namespace detail {

// Shared by the service and its registered Resumers, so a Resumer destroyed after the service
// still has a mutex to lock. The pointers in live own nothing; each Resumer removes its own in its
// destructor.
struct ResumerRegistryState {
  std::mutex mutex;
  bool shutDown = false;
  std::unordered_set<Resumer*> live;
};

// Per execution context list of waiting coroutines. When the context shuts down, their handlers
// are destroyed just as Asio destroys its own pending operations.
class ResumerRegistry : public asio::execution_context::service {
 public:
  using key_type = ResumerRegistry;
  static inline asio::execution_context::id id;

  explicit ResumerRegistry(asio::execution_context& context)
      : asio::execution_context::service(context),
        state_(std::make_shared<ResumerRegistryState>()) {}

  const std::shared_ptr<ResumerRegistryState>& state() const { return state_; }

 private:
  void shutdown() override;

  std::shared_ptr<ResumerRegistryState> state_;
};

}  // namespace detail

struct ResumerAccess {
  static std::shared_ptr<Resumer> make() { return std::shared_ptr<Resumer>(new Resumer()); }
  static void setHandler(Resumer& r, asio::any_io_executor executor,
                         std::function<void(std::error_code)> handler,
                         asio::cancellation_slot slot) {
    r.executor_ = std::move(executor);
    r.handler_ = std::move(handler);
    r.slot_ = slot;
  }
  static void attach(Resumer& r, std::shared_ptr<detail::ResumerRegistryState> registry) {
    std::lock_guard lock(registry->mutex);
    // The one sweep over live has already happened, so the Resumer stays unregistered and its
    // destructor skips the erase.
    if (registry->shutDown) return;
    registry->live.insert(&r);
    r.registry_ = std::move(registry);
  }
  static void cancel(Resumer& r) { r.cancelFromSlot(); }
  static std::function<void(std::error_code)> takeForShutdown(Resumer& r) {
    return r.takeForShutdown();
  }
};

void detail::ResumerRegistry::shutdown() {
  std::vector<std::function<void(std::error_code)>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->shutDown = true;
    // A Resumer being destroyed on another thread waits for this mutex in its destructor, so the
    // raw pointers stay valid during the loop.
    for (Resumer* r : state_->live) {
      if (auto handler = ResumerAccess::takeForShutdown(*r)) dropped.push_back(std::move(handler));
    }
  }
  // Destroying a handler destroys its suspended coroutine, whose locals may own other resumers;
  // their destructors lock the registry, so this happens outside the lock.
  dropped.clear();
}

Resumer::~Resumer() {
  if (registry_) {
    std::lock_guard lock(registry_->mutex);
    registry_->live.erase(this);
  }
}

std::function<void(std::error_code)> Resumer::takeForShutdown() {
  if (done_.exchange(true, std::memory_order_acq_rel)) return nullptr;
  return std::exchange(handler_, nullptr);
}

bool Resumer::resume(std::error_code ec) {
  if (done_.exchange(true, std::memory_order_acq_rel)) return false;
  {
    std::lock_guard lock(hookMutex_);
    cancelHook_ = nullptr;
  }
  // Capturing self keeps the Resumer alive until the executor runs this, even if the waker drops
  // its reference straight away.
  asio::post(executor_, [self = shared_from_this(), ec] { self->deliver(ec); });
  return true;
}

void Resumer::onCancel(std::function<void()> hook) {
  std::unique_lock lock(hookMutex_);
  if (cancelled_) {
    lock.unlock();
    if (hook) hook();
    return;
  }
  // done_ is read under hookMutex_: a resume() not yet visible here must still take the mutex, and
  // then clears the stored hook.
  if (!done_.load(std::memory_order_acquire)) cancelHook_ = std::move(hook);
}

void Resumer::cancelFromSlot() {
  if (done_.exchange(true, std::memory_order_acq_rel)) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMutex_);
    cancelled_ = true;
    hook = std::move(cancelHook_);
  }
  if (hook) hook();
  asio::post(executor_,
             [self = shared_from_this()] { self->deliver(asio::error::operation_aborted); });
}

void Resumer::deliver(std::error_code ec) {
  // Must come before the handler runs: the coroutine may start another operation on the same slot,
  // and a later clear would wipe out that operation's cancellation.
  if (slot_.is_connected()) slot_.clear();
  auto handler = std::move(handler_);
  handler_ = nullptr;
  if (handler) handler(ec);
}

asio::awaitable<void> suspendUntilResumed(
    std::function<void(const std::shared_ptr<Resumer>&)> arm) {
  // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto initiation = [&arm](auto handler) {
    auto resumer = ResumerAccess::make();
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    // std::function needs a copyable target, while Asio's awaitable handler can only be moved, so
    // it lives behind a shared_ptr.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    ResumerAccess::setHandler(
        *resumer, executor, [shared](std::error_code ec) { (*shared)(ec); }, slot);
    auto& context = asio::query(executor, asio::execution::context);
    ResumerAccess::attach(*resumer, asio::use_service<detail::ResumerRegistry>(context).state());
    if (slot.is_connected()) {
      // The weak pointer keeps the slot from prolonging the Resumer's life.
      slot.assign([weak = std::weak_ptr<Resumer>(resumer)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto r = weak.lock()) ResumerAccess::cancel(*r);
      });
    }
    // Comes last, since arm may resume at once. Afterwards the waker's reference is what keeps the
    // Resumer, and through its handler the suspended coroutine, alive.
    arm(resumer);
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      initiation, asio::use_awaitable);
}

}  // namespace norvane
