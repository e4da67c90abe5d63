/*
 * Keeps worker threads asleep between jobs: run() publishes a job under the mutex with a new
 * generation number, each worker does its own band and counts itself off, and the last one wakes
 * the caller.
 */
#include "capture_engine/parallel_rows.h"

namespace norvane {

namespace {
// Neighbouring bands share a boundary, so they cover the range without gaps: 10 rows in 4 bands
// give 0-2, 2-5, 5-7 and 7-10. With fewer rows than bands some are empty. The product is 64-bit so
// that it cannot overflow.
std::pair<int, int> band(int count, unsigned index, unsigned bands) {
  const auto begin = static_cast<int>(static_cast<std::int64_t>(count) * index / bands);
  const auto end = static_cast<int>(static_cast<std::int64_t>(count) * (index + 1) / bands);
  return {begin, end};
}
}  // namespace

ParallelRows::ParallelRows(unsigned threads) {
  const unsigned extra = threads > 1 ? threads - 1 : 0;
  workers_.reserve(extra);
  for (unsigned i = 0; i < extra; ++i) workers_.emplace_back([this, i] { workerLoop(i + 1); });
}

ParallelRows::~ParallelRows() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ParallelRows::run(int count, const std::function<void(int, int)>& body) {
  if (count <= 0) return;
  const unsigned bands = threadCount();
  if (bands == 1 || count == 1) {
    body(0, count);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    count_ = count;
    pending_ = bands - 1;
    ++generation_;
  }
  wake_.notify_all();
  const auto [begin, end] = band(count, 0, bands);
  if (begin < end) body(begin, end);
  std::unique_lock lock(mutex_);
  // Workers call the body through a pointer to the caller's object, so run() must not return
  // before the last one is done.
  done_.wait(lock, [this] { return pending_ == 0; });
  body_ = nullptr;
}

void ParallelRows::workerLoop(unsigned index) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int, int)>* body = nullptr;
    int count = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      body = body_;
      count = count_;
    }
    const auto [begin, end] = band(count, index, threadCount());
    if (begin < end) (*body)(begin, end);
    {
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
}

}  // namespace norvane
