/*
 * Sizes a stream's worker threads once, from the number of streams counted when it joins, itself
 * included; budget and shares own that counter jointly, so a share can outlive its budget.
 */
#include "platform_linux/scheduling/stream_thread_budget.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace norvane {

unsigned workerThreadsPerStream(unsigned cores, unsigned concurrentStreams, unsigned cap) {
  // Integer division can reach 0: 4 cores and 4 streams give 2 / 4 = 0, raised to 1.
  const unsigned threads = std::max(1u, cores / 2 / std::max(1u, concurrentStreams));
  return cap ? std::min(threads, cap) : threads;
}

StreamThreadBudget::StreamThreadBudget(unsigned cores, unsigned cap)
    : cores_(cores ? cores : std::max(1u, std::thread::hardware_concurrency())), cap_(cap) {}

StreamThreadBudget::Share StreamThreadBudget::join() {
  const unsigned streams = running_->fetch_add(1) + 1;
  return Share(running_, workerThreadsPerStream(cores_, streams, cap_));
}

StreamThreadBudget::Share::Share(std::shared_ptr<std::atomic<unsigned>> running, unsigned threads)
    : running_(std::move(running)), threads_(threads) {}

StreamThreadBudget::Share::Share(Share&& other) noexcept
    : running_(std::move(other.running_)), threads_(other.threads_) {}

StreamThreadBudget::Share& StreamThreadBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // The place already held is given back first; overwriting the pointer alone would leave it
    // counted.
    if (running_) running_->fetch_sub(1);
    running_ = std::move(other.running_);
    threads_ = other.threads_;
  }
  return *this;
}

StreamThreadBudget::Share::~Share() {
  if (running_) running_->fetch_sub(1);
}

}  // namespace norvane
