/*
 * Collects fragments and parity in a table of pending frames and returns a frame once its chunks
 * are all there. Each fragment or parity packet goes through the same steps: old entries are
 * evicted, the frame's entry is found or made, the bytes are stored, and finalize tries to
 * rebuild, join and decode. A completed frame leaves the table, and its key is kept for a while so
 * that late parity does not open a new entry. Contradictory or oversized input drops the frame's
 * entry and throws.
 */
#include "transport/video_frame_reassembler.h"

#include <algorithm>
#include <utility>

namespace norvane {

using DecodeError = VideoFrameData::DecodeError;

std::size_t VideoFrameReassembler::AssemblyKeyHash::operator()(
    const AssemblyKey& key) const noexcept {
  return hashFields(key.displayID, key.seq);
}

VideoFrameReassembler::VideoFrameReassembler(NowSource now) : now_(std::move(now)) {}

std::optional<VideoFrameData> VideoFrameReassembler::ingest(std::span<const std::uint8_t> packet) {
  if (packet.size() < 2) throw DecodeError::dataTooShort();
  if (packet[0] == 'V' && packet[1] == 'H')
    return ingestParity(VideoFrameParity::decodeView(packet));
  // A whole frame bypasses the table: it neither evicts pending frames nor is remembered as
  // finished.
  if (packet[0] == 'V' && packet[1] == 'F') return VideoFrameData::wireDecode(packet);
  // Any other magic also lands here and is rejected by the fragment decoder before the table is
  // touched.
  return ingestFragment(VideoFrameFragment::decodeView(packet));
}

std::optional<VideoFrameData> VideoFrameReassembler::ingestFragment(
    const VideoFrameFragment::View& fragment) {
  const auto now = now_();
  const AssemblyKey key{fragment.displayID, fragment.sequenceNumber};
  // Evicting before the lookup means an expired frame with this same key is discarded and its late
  // fragment starts a fresh entry.
  evictExpired(now, key);
  const auto entry = entryFor(key, fragment.totalByteCount, fragment.fragmentCount, now);
  Assembly& assembly = entry->second;
  // The first copy of a chunk wins; a duplicate is ignored, so its bytes are not counted twice.
  if (!assembly.fragments.contains(fragment.fragmentIndex)) {
    // Stored chunks never exceed the total (finalize drops such entries), so this bounds
    // what one frame can hold to the total it announced.
    if (fragment.payload.size() > assembly.totalByteCount - assembly.receivedByteCount)
      dropAndThrow(entry);
    // The payload points into the caller's packet, so it has to be copied to last beyond this
    // call.
    assembly.fragments.emplace(fragment.fragmentIndex,
                               Bytes(fragment.payload.begin(), fragment.payload.end()));
    assembly.receivedByteCount += fragment.payload.size();
  }
  return finalize(entry, now);
}

std::optional<VideoFrameData> VideoFrameReassembler::ingestParity(
    const VideoFrameParity::View& parity) {
  if (parity.payload.empty() || parity.payload.size() > VideoFragmentLimits::maxTotalByteCount) {
    throw DecodeError::dataTooShort();
  }
  const auto now = now_();
  const AssemblyKey key{parity.displayID, parity.sequenceNumber};
  // The sender writes parity last, so it usually arrives after its frame completed; it must
  // not open an entry that a later frame with the same key would be rebuilt from, nor push
  // out a pending frame to make room.
  if (!assemblies_.contains(key) && recentlyFinished(key, now)) return std::nullopt;
  evictExpired(now, key);
  const auto entry = entryFor(key, parity.totalByteCount, parity.fragmentCount, now);
  Assembly& assembly = entry->second;
  if (!assembly.parity) assembly.parity.emplace(parity.payload.begin(), parity.payload.end());
  return finalize(entry, now);
}

VideoFrameReassembler::Table::iterator VideoFrameReassembler::entryFor(const AssemblyKey& key,
                                                                       std::uint32_t total,
                                                                       std::uint32_t count,
                                                                       Clock::time_point now) {
  auto it = assemblies_.find(key);
  if (it == assemblies_.end()) {
    Assembly fresh;
    fresh.createdAt = now;
    fresh.totalByteCount = total;
    fresh.fragmentCount = count;
    return assemblies_.emplace(key, std::move(fresh)).first;
  }
  // All packets of a frame must agree. If the first announced 3 chunks and a later one says 4, the
  // whole entry is dropped, as nothing tells which is right.
  if (it->second.totalByteCount != total || it->second.fragmentCount != count) dropAndThrow(it);
  return it;
}

std::optional<VideoFrameData> VideoFrameReassembler::finalize(Table::iterator entry,
                                                              Clock::time_point now) {
  Assembly& assembly = entry->second;
  // Runs before the completeness test so that a chunk rebuilt from parity can finish the frame in
  // this same call.
  reconstructIfPossible(assembly);
  if (assembly.receivedByteCount > assembly.totalByteCount) dropAndThrow(entry);
  // Indexes are unique and below the count, so reaching the count means no chunk is missing.
  if (assembly.fragments.size() < assembly.fragmentCount) return std::nullopt;

  Bytes joined;
  joined.reserve(assembly.receivedByteCount);
  // The map iterates by index, so chunks join in the right order however they arrived.
  for (const auto& [index, chunk] : assembly.fragments)
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  // The total and key are copied out because erasing the entry leaves assembly and entry dangling.
  const std::size_t total = assembly.totalByteCount;
  const AssemblyKey key = entry->first;
  assemblies_.erase(entry);
  // Remembered before the checks below, so late parity is ignored even when the joined bytes turn
  // out to be invalid.
  rememberFinished(key, now);
  if (joined.size() != total) throw DecodeError::dataTooShort();
  return VideoFrameData::wireDecode(joined);
}

void VideoFrameReassembler::reconstructIfPossible(Assembly& assembly) {
  if (!assembly.parity || assembly.parity->empty()) return;
  if (assembly.fragments.size() + 1 != assembly.fragmentCount) return;
  // Walks the sorted indexes until one is out of step: 0, 1, 3 gives 2. If none is, as with 0, 1,
  // 2 of 4, the last chunk (3) is missing.
  std::uint32_t missing = 0;
  for (const auto& slot : assembly.fragments) {
    if (slot.first != missing) break;
    ++missing;
  }
  // The parity payload is exactly one full chunk long, so its length is the chunk size.
  const auto chunkSize = static_cast<std::int64_t>(assembly.parity->size());
  const std::int64_t count = assembly.fragmentCount;
  // The last chunk holds the remainder: 2500 bytes in 3 chunks of 1000 leave 500. Signed
  // arithmetic lets a parity size that does not fit the total show up as a length below 1, and the
  // rebuild is then skipped.
  const std::int64_t length = missing == count - 1
                                  ? std::int64_t{assembly.totalByteCount} - (count - 1) * chunkSize
                                  : chunkSize;
  if (length < 1 || length > chunkSize) return;

  const auto size = static_cast<std::size_t>(length);
  // Starts from the parity and XORs out every chunk present, which leaves the missing one. The
  // shorter length applies because either the rebuilt chunk or a stored one may be the short last
  // chunk.
  Bytes rebuilt(assembly.parity->begin(), assembly.parity->begin() + length);
  for (const auto& [index, chunk] : assembly.fragments) {
    xorBytes(rebuilt.data(), chunk.data(), std::min(size, chunk.size()));
  }
  assembly.fragments.emplace(missing, std::move(rebuilt));
  assembly.receivedByteCount += size;
}

void VideoFrameReassembler::evictExpired(Clock::time_point now, const AssemblyKey& incoming) {
  // Age counts from the frame's first packet and is not renewed by later ones. An entry exactly 2
  // seconds old is kept.
  const auto cutoff = now - pendingFrameLifetime;
  std::erase_if(assemblies_, [&](const auto& entry) { return entry.second.createdAt < cutoff; });
  // Room is made only for a new entry: a packet of a pending frame must not push out that
  // frame (or another) when the table does not grow.
  if (assemblies_.size() >= maxPendingFrames && !assemblies_.contains(incoming)) {
    const auto oldest = std::min_element(
        assemblies_.begin(), assemblies_.end(),
        [](const auto& a, const auto& b) { return a.second.createdAt < b.second.createdAt; });
    assemblies_.erase(oldest);
  }
}

void VideoFrameReassembler::dropAndThrow(Table::iterator entry) {
  assemblies_.erase(entry);
  throw DecodeError::dataTooShort();
}

void VideoFrameReassembler::rememberFinished(const AssemblyKey& key, Clock::time_point now) {
  // Removing an earlier record of the key keeps one per key and puts the new time at the back, so
  // the front stays the oldest, which recentlyFinished relies on when it trims.
  std::erase_if(finished_, [&](const FinishedKey& f) { return f.key == key; });
  finished_.push_back({key, now});
  if (finished_.size() > maxFinishedKeys) finished_.pop_front();
}

bool VideoFrameReassembler::recentlyFinished(const AssemblyKey& key, Clock::time_point now) {
  const auto cutoff = now - pendingFrameLifetime;
  while (!finished_.empty() && finished_.front().at < cutoff) finished_.pop_front();
  return std::any_of(finished_.begin(), finished_.end(),
                     [&](const FinishedKey& f) { return f.key == key; });
}

}  // namespace norvane
