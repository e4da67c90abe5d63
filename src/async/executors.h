#pragma once

// Execution contexts of the host: the main executor (the core thread every coordinator,
// controller and store lives on) and I/O pools for sockets. Both are plain io_contexts run by
// threads they own; work on them is posted closures or Asio C++20 coroutines.

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

namespace norvane {

// Starts a coroutine on `executor`; the future gives its value or rethrows its exception.
// Never wait on the future from a thread the coroutine needs.
template <class T>
std::future<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  return asio::co_spawn(executor, std::move(work), asio::use_future);
}

// Starts a coroutine nobody waits for. An exception that escapes it is written to stderr with
// `name`; it does not stop the executor.
void spawnDetached(const asio::any_io_executor& executor, asio::awaitable<void> work,
                   std::string name = {});

// post/dispatch/spawn for a class that has an executor(); shared by MainExecutor and SerialQueue.
template <class Derived>
class ExecutorOperations {
 public:
  template <class F>
  void post(F&& f) {
    asio::post(self().executor(), std::forward<F>(f));
  }
  // Runs inline when already on this executor, otherwise queues like post().
  template <class F>
  void dispatch(F&& f) {
    asio::dispatch(self().executor(), std::forward<F>(f));
  }
  template <class T>
  std::future<T> spawn(asio::awaitable<T> work) {
    return norvane::spawn(self().executor(), std::move(work));
  }
  void spawnDetached(asio::awaitable<void> work, std::string name = {}) {
    norvane::spawnDetached(self().executor(), std::move(work), std::move(name));
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

namespace detail {
// An io_context whose queued handlers can be destroyed before the context itself (Asio keeps that
// step for derived classes).
class OwnedIoContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void destroyQueuedHandlers() { shutdown(); }
};
}  // namespace detail

// An io_context with a fixed set of threads running it. Handlers that throw are reported on
// stderr and the thread keeps running.
//
// Work a handler posts to the pool (a strand hand-off, a resumed coroutine) runs on the same thread
// once the handler returns, instead of waking another thread: a chain of hand-offs costs no
// wake-ups. Work posted from outside the pool wakes an idle thread, so several sources are still
// served at once. A handler must therefore never block waiting for work it posted to its own pool.
class IoPool {
 public:
  explicit IoPool(std::size_t threads, std::string name = "norvane-io");
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }

  // Stops the threads promptly and joins them; handlers still queued are destroyed with the
  // pool. Must not be called from one of the pool's threads.
  void stop();
  // Destroys the handlers still queued, and what they own, now. Once every context's threads have
  // stopped, a queued handler may own objects of another context (a coroutine on main holding a
  // socket of the network pool): destroying every context's queue before any context goes keeps
  // those objects from outliving their context. Posting afterwards is harmless.
  void destroyQueuedHandlers() { context_.destroyQueuedHandlers(); }

 private:
  detail::OwnedIoContext context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// The host's main thread: one io_context run by one core thread. In manual mode no thread is
// started and whoever owns it (a test) runs ready handlers with poll(); combined with
// VirtualTimerSource this gives deterministic, instant tests of timed flows.
class MainExecutor : public ExecutorOperations<MainExecutor> {
 public:
  enum class Mode { coreThread, manual };

  explicit MainExecutor(Mode mode = Mode::coreThread);
  ~MainExecutor();
  MainExecutor(const MainExecutor&) = delete;
  MainExecutor& operator=(const MainExecutor&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  Mode mode() const { return mode_; }

  // True on the thread currently running this executor's handlers.
  bool runningInThisThread() { return context_.get_executor().running_in_this_thread(); }

  // Manual mode: runs every ready handler (including ones they post) on the calling thread and
  // returns how many ran. An exception escaping a handler propagates to the caller.
  std::size_t poll();

  // Stops the core thread promptly and joins it; queued handlers are destroyed with the
  // executor. From the core thread itself it only stops the loop (the join happens in the
  // destructor, which must run elsewhere).
  void stop();
  // As IoPool::destroyQueuedHandlers().
  void destroyQueuedHandlers() { context_.destroyQueuedHandlers(); }

 private:
  Mode mode_;
  detail::OwnedIoContext context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

namespace detail {
// Runs `context` until it is stopped, reporting (not propagating) handler exceptions.
void runReportingErrors(asio::io_context& context, const std::string& name);
}  // namespace detail

}  // namespace norvane
