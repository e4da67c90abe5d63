/*
 * Turns the stamps of delivered frames into one latency sample per stage, in milliseconds, and
 * reads a percentile out of such a list.
 */
#pragma once

#include <algorithm>
#include <vector>

#include "encode_engine/libav_video_encoder.h"

namespace norvane {

// Per-stage latencies (milliseconds) of delivered frames, for the probe and the benchmark.
struct FrameStageSamples {
  std::vector<double> grab, convert, queue, encode, total;

  void add(const EncodedFrameTiming& t) {
    grab.push_back(static_cast<double>(t.grabEndNanos - t.captureStartNanos) / 1e6);
    convert.push_back(static_cast<double>(t.captureEndNanos - t.grabEndNanos) / 1e6);
    queue.push_back(static_cast<double>(t.encodeStartNanos - t.captureEndNanos) / 1e6);
    encode.push_back(static_cast<double>(t.encodeEndNanos - t.encodeStartNanos) / 1e6);
    // Spans the four stages above, so it equals their sum for the same frame.
    total.push_back(static_cast<double>(t.encodeEndNanos - t.captureStartNanos) / 1e6);
  }

  // Nearest-rank percentile, p in [0, 1]; 0 without samples.
  static double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 before truncating rounds to the nearest index: ten values at p = 0.95 give 8.55 +
    // 0.5 = 9.05, so index 9.
    const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
  }
};

}  // namespace norvane
