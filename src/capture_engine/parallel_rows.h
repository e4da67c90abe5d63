#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {

// A small fork-join pool: run() splits [0, count) into one contiguous band per thread and
// returns when every band is done. The calling thread works on the first band, so a pool of
// one thread runs everything inline. Not reentrant; one caller at a time.
class ParallelRows {
 public:
  explicit ParallelRows(unsigned threads);
  ~ParallelRows();
  ParallelRows(const ParallelRows&) = delete;
  ParallelRows& operator=(const ParallelRows&) = delete;

  unsigned threadCount() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // body(begin, end) is called once per non-empty band.
  void run(int count, const std::function<void(int begin, int end)>& body);

 private:
  void workerLoop(unsigned index);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int, int)>* body_ = nullptr;
  int count_ = 0;
  std::uint64_t generation_ = 0;
  unsigned pending_ = 0;
  bool stopping_ = false;
};

}  // namespace norvane
