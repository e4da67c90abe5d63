#pragma once

#include <atomic>
#include <memory>

namespace norvane {

// Worker threads for one video stream: half the cores shared among the streams that run at once
// (libx264 encodes a 1080p frame slower with as many threads as cores), at least one, at most
// `cap` when it is not 0.
unsigned workerThreadsPerStream(unsigned cores, unsigned concurrentStreams, unsigned cap);

// Counts the streams of one kind running in this process, so that each new stream is sized
// against those already running: four displays starting together get one or two threads each,
// not four. A stream keeps its size for its life. Thread-safe.
class StreamThreadBudget {
 public:
  // cores 0: the machine's.
  StreamThreadBudget(unsigned cores, unsigned cap);

  // Held by a running stream; leaving it frees its place.
  class Share {
   public:
    Share() = default;
    Share(std::shared_ptr<std::atomic<unsigned>> running, unsigned threads);
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share();

    unsigned threads() const { return threads_; }

   private:
    std::shared_ptr<std::atomic<unsigned>> running_;
    unsigned threads_ = 1;
  };

  // Counts the caller's stream among the running ones and sizes its threads.
  Share join();

 private:
  unsigned cores_;
  unsigned cap_;
  std::shared_ptr<std::atomic<unsigned>> running_ = std::make_shared<std::atomic<unsigned>>(0);
};

}  // namespace norvane
