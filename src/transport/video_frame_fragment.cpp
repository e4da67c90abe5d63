/*
 * Writes and reads the "VG" fragment and "VH" parity packets, and holds the XOR routine that both
 * the sender and the reassembler use. The two packet kinds begin with the same 12 bytes, followed
 * by their own 32-bit counts and then the payload up to the packet's end. Decoding checks size,
 * magic and version first, then the ranges of the counts, and yields a view into the packet;
 * wireDecode adds a copy for callers that need to keep the bytes.
 */
#include "transport/video_frame_fragment.h"

#include <cstring>

#include "transport/video_frame_wire_bytes.h"

namespace norvane {

using namespace video_wire;
using DecodeError = VideoFrameData::DecodeError;

namespace {

constexpr std::uint8_t kVersion = 1;

// Four single bytes and the 64-bit sequence number make 12 bytes. Three 32-bit fields bring a
// fragment header to 24, two bring a parity header to 20; headerSize must follow any change here.
void appendCommonHeader(Bytes& out, std::uint8_t magic, std::uint8_t displayID,
                        std::uint64_t sequenceNumber) {
  appendU8(out, kMagicV);
  appendU8(out, magic);
  appendU8(out, kVersion);
  appendU8(out, displayID);
  appendU64(out, sequenceNumber);
}

void checkCommonHeader(std::span<const std::uint8_t> packet, std::size_t headerSize,
                       std::uint8_t magic) {
  // The size test comes first so that the indexing below stays inside the packet. A packet of just
  // a header passes, with an empty payload.
  if (packet.size() < headerSize) throw DecodeError::dataTooShort();
  if (packet[0] != kMagicV || packet[1] != magic) throw DecodeError::invalidMagic();
  if (packet[2] != kVersion) throw DecodeError::unsupportedVersion();
}

bool validTotal(std::uint32_t total) {
  return total >= 1 && total <= VideoFragmentLimits::maxTotalByteCount;
}

Bytes copyOf(std::span<const std::uint8_t> bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

// Adds to the end of out without clearing it, which is what lets wirePackets pass an empty payload
// and append the chunk afterwards.
void VideoFrameFragment::appendPacket(Bytes& out, std::uint64_t sequenceNumber,
                                      std::uint32_t fragmentIndex, std::uint32_t fragmentCount,
                                      std::uint32_t totalByteCount,
                                      std::span<const std::uint8_t> payload,
                                      std::uint8_t displayID) {
  appendCommonHeader(out, kMagicG, displayID, sequenceNumber);
  appendU32(out, fragmentIndex);
  appendU32(out, fragmentCount);
  appendU32(out, totalByteCount);
  out.insert(out.end(), payload.begin(), payload.end());
}

Bytes VideoFrameFragment::wireEncode() const {
  Bytes out;
  out.reserve(headerSize + payload.size());
  appendPacket(out, sequenceNumber, fragmentIndex, fragmentCount, totalByteCount, payload,
               displayID);
  return out;
}

// The view's payload borrows the packet's memory, so it must not be used after the packet is gone.
VideoFrameFragment::View VideoFrameFragment::decodeView(std::span<const std::uint8_t> packet) {
  checkCommonHeader(packet, headerSize, kMagicG);
  const std::uint8_t* p = packet.data();
  View view{readU64(p + 4),
            readU32(p + 12),
            readU32(p + 16),
            readU32(p + 20),
            packet.subspan(headerSize),
            p[3]};
  // Indexes start at 0, so a count of 3 allows 0 to 2. Values out of range are reported with the
  // same error kind as a truncated packet.
  if (view.fragmentCount < 1 || view.fragmentCount > VideoFragmentLimits::maxFragmentCount ||
      view.fragmentIndex >= view.fragmentCount || !validTotal(view.totalByteCount)) {
    throw DecodeError::dataTooShort();
  }
  return view;
}

VideoFrameFragment VideoFrameFragment::wireDecode(std::span<const std::uint8_t> packet) {
  const View v = decodeView(packet);
  return {v.sequenceNumber, v.fragmentIndex,   v.fragmentCount,
          v.totalByteCount, copyOf(v.payload), v.displayID};
}

void VideoFrameParity::appendPacket(Bytes& out, std::uint64_t sequenceNumber,
                                    std::uint32_t fragmentCount, std::uint32_t totalByteCount,
                                    std::span<const std::uint8_t> payload, std::uint8_t displayID) {
  appendCommonHeader(out, kMagicH, displayID, sequenceNumber);
  appendU32(out, fragmentCount);
  appendU32(out, totalByteCount);
  out.insert(out.end(), payload.begin(), payload.end());
}

Bytes VideoFrameParity::wireEncode() const {
  Bytes out;
  out.reserve(headerSize + payload.size());
  appendPacket(out, sequenceNumber, fragmentCount, totalByteCount, payload, displayID);
  return out;
}

VideoFrameParity::View VideoFrameParity::decodeView(std::span<const std::uint8_t> packet) {
  checkCommonHeader(packet, headerSize, kMagicH);
  const std::uint8_t* p = packet.data();
  View view{readU64(p + 4), readU32(p + 12), readU32(p + 16), packet.subspan(headerSize), p[3]};
  // At least 2 here, whereas a fragment may announce a count of 1: wirePackets makes parity just
  // for frames of two or more chunks.
  if (view.fragmentCount < 2 || view.fragmentCount > VideoFragmentLimits::maxFragmentCount ||
      !validTotal(view.totalByteCount)) {
    throw DecodeError::dataTooShort();
  }
  return view;
}

VideoFrameParity VideoFrameParity::wireDecode(std::span<const std::uint8_t> packet) {
  const View v = decodeView(packet);
  return {v.sequenceNumber, v.fragmentCount, v.totalByteCount, copyOf(v.payload), v.displayID};
}

// Applying the same bytes twice restores dst, so one routine both builds the parity and removes
// known chunks from it. For a size of 19, two words cover 16 bytes and the tail loop does the last
// 3.
void xorBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) noexcept {
  std::size_t i = 0;
  // Word at a time; memcpy keeps it free of alignment and aliasing assumptions.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < size; ++i) dst[i] ^= src[i];
}

}  // namespace norvane
