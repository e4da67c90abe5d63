#pragma once

// Puts the packets of the "video" channel back together into frames.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>

#include "transport/video_frame_data.h"
#include "transport/video_frame_fragment.h"

namespace norvane {

// A whole "VF" packet is decoded at once; "VG" chunks are collected per (display, sequence
// number) until complete, and one missing chunk is rebuilt from the frame's "VH" parity.
// Not thread-safe: one receive handler feeds it.
class VideoFrameReassembler {
 public:
  using Clock = std::chrono::steady_clock;
  using NowSource = std::function<Clock::time_point()>;

  // A pending frame older than this is dropped by the next fragment or parity packet.
  static constexpr std::chrono::seconds pendingFrameLifetime{2};
  static constexpr std::size_t maxPendingFrames = 5;
  // How many recently finished frames are remembered so that their late parity packets are
  // dropped instead of seeding an entry a later frame with the same key would complete with.
  static constexpr std::size_t maxFinishedKeys = 16;

  // `now` is the owner's clock (e.g. a TimerSource's now()), so tests move time by hand.
  explicit VideoFrameReassembler(NowSource now = &Clock::now);

  // The frame when the packet is a whole frame or completes one; nothing while the frame is
  // incomplete. Throws VideoFrameData::DecodeError; a packet a decoder rejects leaves the
  // pending frames as they were.
  std::optional<VideoFrameData> ingest(std::span<const std::uint8_t> packet);

  std::size_t pendingFrameCount() const { return assemblies_.size(); }

 private:
  struct AssemblyKey {
    std::uint8_t displayID;
    std::uint64_t seq;
    bool operator==(const AssemblyKey&) const = default;
  };
  struct AssemblyKeyHash {
    std::size_t operator()(const AssemblyKey& key) const noexcept;
  };
  struct Assembly {
    Clock::time_point createdAt;
    std::uint32_t totalByteCount;
    std::uint32_t fragmentCount;
    // Only the chunks that arrived or were rebuilt, by index: storage grows with the data,
    // never with the counts a header announces.
    std::map<std::uint32_t, Bytes> fragments;
    std::size_t receivedByteCount = 0;
    std::optional<Bytes> parity;
  };
  struct FinishedKey {
    AssemblyKey key;
    Clock::time_point at;
  };
  using Table = std::unordered_map<AssemblyKey, Assembly, AssemblyKeyHash>;

  std::optional<VideoFrameData> ingestFragment(const VideoFrameFragment::View& fragment);
  std::optional<VideoFrameData> ingestParity(const VideoFrameParity::View& parity);
  void evictExpired(Clock::time_point now, const AssemblyKey& incoming);
  // The key's entry, made when absent; throws (dropping the entry) when it disagrees.
  Table::iterator entryFor(const AssemblyKey& key, std::uint32_t total, std::uint32_t count,
                           Clock::time_point now);
  std::optional<VideoFrameData> finalize(Table::iterator entry, Clock::time_point now);
  static void reconstructIfPossible(Assembly& assembly);
  [[noreturn]] void dropAndThrow(Table::iterator entry);
  void rememberFinished(const AssemblyKey& key, Clock::time_point now);
  bool recentlyFinished(const AssemblyKey& key, Clock::time_point now);

  NowSource now_;
  Table assemblies_;
  std::deque<FinishedKey> finished_;
};

}  // namespace norvane
