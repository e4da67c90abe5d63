#include "async/executors.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace norvane {

namespace {

void nameThisThread(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void reportEscaped(const std::string& name, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvane: %s: uncaught exception: %s\n",
                 name.empty() ? "task" : name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "norvane: %s: uncaught exception\n", name.empty() ? "task" : name.c_str());
  }
}

}  // namespace

void detail::runReportingErrors(asio::io_context& context, const std::string& name) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      reportEscaped(name, std::current_exception());
    }
  }
}

void spawnDetached(const asio::any_io_executor& executor, asio::awaitable<void> work,
                   std::string name) {
  asio::co_spawn(executor, std::move(work), [name = std::move(name)](std::exception_ptr error) {
    if (error) reportEscaped(name, error);
  });
}

// Asio's one-thread hint, whatever the thread count: what a handler posts goes on its thread's own
// queue, with no wake-up of another thread (see the class comment).
IoPool::IoPool(std::size_t threads, std::string name)
    : context_(1), work_(asio::make_work_guard(context_)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, name] {
      nameThisThread(name);
      detail::runReportingErrors(context_, name);
    });
  }
}

IoPool::~IoPool() {
  stop();
}

void IoPool::stop() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

MainExecutor::MainExecutor(Mode mode) : mode_(mode) {
  if (mode_ == Mode::coreThread) {
    work_.emplace(asio::make_work_guard(context_));
    thread_ = std::thread([this] {
      nameThisThread("norvane-core");
      detail::runReportingErrors(context_, "core");
    });
  }
}

MainExecutor::~MainExecutor() {
  stop();
  if (thread_.joinable()) thread_.join();
}

std::size_t MainExecutor::poll() {
  // A context that ran out of work counts as stopped until restarted.
  context_.restart();
  return context_.poll();
}

void MainExecutor::stop() {
  work_.reset();
  context_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace norvane
