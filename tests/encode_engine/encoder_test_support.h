/*
 * Makes input for the encoder tests, collects what comes out and has it checked from outside. A
 * test draws pattern frames from a pool, feeds them to an encoder and reads the delivered copies
 * back from a receiver guarded by a mutex. Those frames can be inspected unit by unit, or written
 * as one elementary stream that ffprobe decodes and counts.
 */
#pragma once

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include "../support/run_command.h"

#include "capture_engine/video_frame.h"
#include "encode_engine/encoded_frame.h"
#include "encode_engine/nal_units.h"

namespace norvane::test {

// A moving diagonal pattern, so every frame differs from the one before.
inline CapturedFrame patternFrame(FrameBufferPool& pool, int width, int height, int index,
                                  int fps = 30) {
  auto f = pool.acquire(width, height);
  // Luma moves 7 steps per index and wraps at 256, so a picture repeats only after 256 indexes.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      f->y[y * f->yStride + x] = static_cast<std::uint8_t>((x + y + index * 7) & 0xff);
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width; ++x)
      f->uv[y * f->uvStride + x] = static_cast<std::uint8_t>(96 + ((x * 3 + y) & 63));
  f->presentationTimestamp = MediaTime::of(index, fps);
  f->duration = MediaTime::of(1, fps);
  return f;
}

struct CollectingReceiver : EncodedFrameReceiver {
  std::mutex mutex;
  std::vector<EncodedFrame> frames;
  void didEncode(const EncodedFrame& frame) override {
    std::lock_guard lock(mutex);
    frames.push_back(frame);
  }
  // Returns a copy, so a test can walk the frames without holding the lock.
  std::vector<EncodedFrame> snapshot() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

inline std::vector<int> nalTypes(const EncodedFrame& frame, const Bytes& bytes, bool annexB) {
  std::vector<int> types;
  // The type sits in bits 1 to 6 of the first byte for HEVC and in the low five bits for H.264:
  // 0x40 gives 32, 0x65 gives 5.
  auto push = [&](std::span<const std::uint8_t> u) {
    types.push_back(frame.codec == EncodedFrameCodec::hevc ? (u[0] >> 1) & 0x3f : u[0] & 0x1f);
  };
  if (annexB) {
    for (auto u : nal::splitAnnexB(bytes)) push(u);
    return types;
  }
  for (std::size_t i = 0; i + 4 <= bytes.size();) {
    const std::size_t n =
        (std::size_t{bytes[i]} << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3];
    i += 4;
    // A zero length or one that runs past the end yields a lone -1, which is not a NAL type.
    if (n == 0 || i + n > bytes.size()) return {-1};
    push({bytes.data() + i, n});
    i += n;
  }
  return types;
}

// Writes the frames as one Annex B stream (parameter sets re-inserted on keyframes).
inline void writeAnnexB(const std::string& path, const std::vector<EncodedFrame>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& f : frames) {
    const Bytes sets = f.parameterSets.value_or(Bytes{});
    const auto unit = nal::annexBAccessUnit(f.data, sets);
    out.write(reinterpret_cast<const char*>(unit->data()),
              static_cast<std::streamsize>(unit->size()));
  }
}

// Runs a command and returns its standard output (the tests pass fixed argument strings).
inline std::string run(const std::string& command) {
  return ::norvane::testing::runCommand(command);
}

// ffprobe's decoded frame count and size of the first video stream: "frames,width,height".
inline std::string probeDecodedFrames(const std::string& path, const std::string& format) {
  // Error text joins the output, so a decoder complaint breaks the exact comparison in the tests,
  // such as 640,360,30 for width, height and frames.
  return run("ffprobe -v error -f " + format +
             " -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height "
             "-of csv=p=0 '" +
             path + "' 2>&1");
}

}  // namespace norvane::test
