#pragma once

// A serial queue: tasks run one at a time, in submission order, on a strand over any executor
// (usually an IoPool, so many queues share a few threads). This is what a connection, a
// listener or another actor-like object runs on.

#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "async/executors.h"

namespace norvane {

class SerialQueue : public ExecutorOperations<SerialQueue> {
 public:
  explicit SerialQueue(asio::any_io_executor base) : strand_(asio::make_strand(std::move(base))) {}

  // The strand as an executor: give it to co_spawn, sockets and timers so their completions
  // stay serialised with the queue's other tasks.
  asio::any_io_executor executor() const { return strand_; }

  bool runningInThisThread() const { return strand_.running_in_this_thread(); }

 private:
  asio::strand<asio::any_io_executor> strand_;
};

}  // namespace norvane
