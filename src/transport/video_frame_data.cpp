/*
 * Writes a frame as a "VF" packet, reads such a packet back, and splits one into fragments for
 * sending. The packet is a header, the parameter sets and the encoded data in that order, and the
 * header carries the length of the parameter sets, so the data is whatever follows them. Encoding
 * and splitting share one view over those three pieces, which lets a chunk start or end anywhere,
 * even inside the header. While chunks are cut, their XOR is gathered into an optional parity
 * packet that goes last.
 */
#include "transport/video_frame_data.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>

#include "transport/video_frame_fragment.h"
#include "transport/video_frame_wire_bytes.h"

namespace norvane {

using namespace video_wire;

namespace {

// The codec byte is cast straight to and from the enum, so reordering its cases would change the
// wire format.
static_assert(static_cast<int>(VideoFrameData::VideoCodec::h264) == 0 &&
              static_cast<int>(VideoFrameData::VideoCodec::hevc) == 1);

// Sizes the format cannot carry become values every receiver rejects instead of wrapping
// around into a plausible size.
std::uint32_t dimensionField(std::int64_t value) {
  // A plain cast would turn 4294969216 (2^32 + 1920) into a believable 1920.
  if (value < 0) return 0;
  if (value > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

bool validDimension(std::uint32_t value) {
  return value >= 1 && value <= VideoFrameData::maxDimension;
}

// The 34 header bytes.
Bytes encodeHeader(const VideoFrameData& frame) {
  // Absent and empty parameter sets both write length 0, so an empty set comes back from
  // wireDecode as absent.
  const std::size_t parameterLength = frame.parameterSets ? frame.parameterSets->size() : 0;
  if (parameterLength > std::numeric_limits<std::uint16_t>::max()) {
    throw std::length_error("Video frame parameter sets exceed 65535 bytes");
  }
  const bool hdr = frame.dynamicRange == StreamDynamicRange::hdr10;
  Bytes out;
  out.reserve(VideoFrameData::headerSize);
  appendU8(out, kMagicV);
  appendU8(out, kMagicF);
  // HDR10 raises the version to 3 and also sets byte 5; wireDecode wants both before it reports
  // HDR10.
  appendU8(out, hdr ? 3 : 2);
  appendU8(out, static_cast<std::uint8_t>(frame.codec));
  appendU8(out, frame.isKeyframe ? 1 : 0);
  appendU8(out, hdr ? 1 : 0);
  appendU8(out, frame.displayID);
  // Byte 7 is filler that puts the sequence number at offset 8, where wireDecode reads it.
  appendU8(out, 0);
  appendU64(out, frame.sequenceNumber);
  appendU64(out, std::bit_cast<std::uint64_t>(frame.presentationTimestamp));
  appendU32(out, dimensionField(frame.width));
  appendU32(out, dimensionField(frame.height));
  appendU16(out, static_cast<std::uint16_t>(parameterLength));
  return out;
}

// The "VF" packet as its three consecutive pieces, so fragments are cut from the frame's own
// buffers without joining them first.
class WirePieces {
 public:
  // The spans borrow the frame's buffers, so the frame must outlive this object and stay
  // unmodified. Without parameter sets the middle span stays empty and append steps over it.
  explicit WirePieces(const VideoFrameData& frame) : header_(encodeHeader(frame)) {
    pieces_[0] = header_;
    if (frame.parameterSets) pieces_[1] = *frame.parameterSets;
    pieces_[2] = frame.data;
  }
  WirePieces(const WirePieces&) = delete;  // the first piece points into header_
  WirePieces& operator=(const WirePieces&) = delete;

  std::size_t size() const { return pieces_[0].size() + pieces_[1].size() + pieces_[2].size(); }

  // Appends bytes [offset, offset + length) of the packet to out.
  void append(Bytes& out, std::size_t offset, std::size_t length) const {
    // offset is made relative to each piece in turn. With pieces of 34, 10 and 100 bytes, offset
    // 40 and length 20 skip the header (offset becomes 6), take 4 bytes of the second piece and
    // then 16 from the start of the third.
    for (const auto& piece : pieces_) {
      if (length == 0) break;
      if (offset >= piece.size()) {
        offset -= piece.size();
        continue;
      }
      const std::size_t take = std::min(length, piece.size() - offset);
      out.insert(out.end(), piece.begin() + static_cast<std::ptrdiff_t>(offset),
                 piece.begin() + static_cast<std::ptrdiff_t>(offset + take));
      offset = 0;
      length -= take;
    }
  }

 private:
  Bytes header_;
  std::array<std::span<const std::uint8_t>, 3> pieces_;
};

}  // namespace

VideoFrameData::DecodeError::DecodeError(Kind kind)
    : std::runtime_error(description(kind)), kind_(kind) {}

const char* VideoFrameData::DecodeError::description(Kind kind) noexcept {
  switch (kind) {
    case Kind::dataTooShort:
      return "Video frame data too short for header.";
    case Kind::invalidMagic:
      return "Invalid video frame magic bytes.";
    case Kind::unsupportedVersion:
      return "Unsupported video frame version.";
    case Kind::invalidCodec:
      return "Invalid video codec identifier.";
    case Kind::invalidDimensions:
      return "Video frame has invalid width or height.";
  }
  return "";
}

Bytes VideoFrameData::wireEncode() const {
  const WirePieces pieces(*this);
  Bytes out;
  out.reserve(pieces.size());
  pieces.append(out, 0, pieces.size());
  return out;
}

VideoFrameData VideoFrameData::wireDecode(std::span<const std::uint8_t> packet) {
  const std::uint8_t* p = packet.data();
  // The shortest header is 32 bytes, so this one check covers the fixed fields read up to offset
  // 31 in all versions.
  if (packet.size() < versionOneHeaderSize) throw DecodeError::dataTooShort();
  if (p[0] != kMagicV || p[1] != kMagicF) throw DecodeError::invalidMagic();
  const std::uint8_t version = p[2];
  if (version < 1 || version > 3) throw DecodeError::unsupportedVersion();
  if (p[3] > 1) throw DecodeError::invalidCodec();

  VideoFrameData frame;
  frame.codec = static_cast<VideoCodec>(p[3]);
  frame.isKeyframe = (p[4] & 1) != 0;
  frame.dynamicRange =
      version == 3 && p[5] == 1 ? StreamDynamicRange::hdr10 : StreamDynamicRange::sdr;
  // For version 1 the display byte is ignored and the frame belongs to display 0.
  frame.displayID = version >= 2 ? p[6] : 0;
  frame.sequenceNumber = readU64(p + 8);
  frame.presentationTimestamp = std::bit_cast<double>(readU64(p + 16));
  const std::uint32_t width = readU32(p + 24);
  const std::uint32_t height = readU32(p + 28);
  // This is where the 0 and 0xFFFFFFFF written by dimensionField are turned away.
  if (!validDimension(width) || !validDimension(height)) throw DecodeError::invalidDimensions();
  frame.width = width;
  frame.height = height;

  std::size_t dataOffset = versionOneHeaderSize;
  if (version >= 2) {
    // The length field sits at bytes 32 and 33, beyond what the first check covered: a 33-byte
    // version 2 packet gets this far and must stop here.
    if (packet.size() < headerSize) throw DecodeError::dataTooShort();
    const std::size_t parameterLength = readU16(p + 32);
    if (headerSize + parameterLength > packet.size()) throw DecodeError::dataTooShort();
    if (parameterLength > 0)
      frame.parameterSets.emplace(p + headerSize, p + headerSize + parameterLength);
    dataOffset = headerSize + parameterLength;
  }
  frame.data.assign(p + dataOffset, p + packet.size());
  return frame;
}

std::vector<Bytes> VideoFrameData::wirePackets(std::int64_t maxPacketBytes, bool fec) const {
  // The optional lets construction happen inside the try while the pieces, which cannot be copied
  // or moved, live on after it.
  std::optional<WirePieces> pieces;
  try {
    pieces.emplace(*this);
  } catch (const std::length_error&) {
    return {};
  }
  const std::size_t total = pieces->size();
  constexpr auto kFragmentHeader = static_cast<std::int64_t>(VideoFrameFragment::headerSize);
  // A limit of 24 or less, negative values included, leaves no room for payload, so the frame goes
  // out whole. Testing that first also keeps a negative limit from reaching the unsigned cast.
  if (maxPacketBytes <= kFragmentHeader || static_cast<std::uint64_t>(maxPacketBytes) >= total) {
    std::vector<Bytes> single;
    single.push_back(wireEncode());
    return single;
  }
  const auto chunkSize = static_cast<std::size_t>(maxPacketBytes - kFragmentHeader);
  // Rounds up. A 2500-byte packet with a limit of 1024 gives chunks of 1000 bytes and a count of
  // 3, the last chunk holding 500.
  const std::size_t count = (total + chunkSize - 1) / chunkSize;
  // The total travels in 32 bits; a frame that large needs more than 4096 chunks unless the
  // packets are huge, and no receiver would take it either way.
  if (count > VideoFragmentLimits::maxFragmentCount ||
      total > std::numeric_limits<std::uint32_t>::max())
    return {};

  Bytes parity;
  // Zero is the neutral start for XOR, and the buffer is one full chunk long because that length
  // tells the receiver the chunk size.
  if (fec && count >= 2) parity.assign(chunkSize, 0);
  std::vector<Bytes> packets;
  packets.reserve(count + (parity.empty() ? 0 : 1));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * chunkSize;
    const std::size_t length = std::min(total, begin + chunkSize) - begin;
    Bytes packet;
    packet.reserve(VideoFrameFragment::headerSize + length);
    // Only the header is written here, with an empty payload; the chunk is then copied straight
    // behind it from the frame's buffers.
    VideoFrameFragment::appendPacket(packet, sequenceNumber, static_cast<std::uint32_t>(i),
                                     static_cast<std::uint32_t>(count),
                                     static_cast<std::uint32_t>(total), {}, displayID);
    pieces->append(packet, begin, length);
    // A short last chunk touches just the first bytes of the parity, as if it were padded with
    // zeros. The reassembler's rebuild counts on this.
    if (!parity.empty())
      xorBytes(parity.data(), packet.data() + VideoFrameFragment::headerSize, length);
    packets.push_back(std::move(packet));
  }
  if (!parity.empty()) {
    Bytes packet;
    // The parity header is 4 bytes shorter than a fragment's, so this packet also stays within
    // maxPacketBytes (1020 bytes in the 1024 example).
    packet.reserve(VideoFrameParity::headerSize + parity.size());
    VideoFrameParity::appendPacket(packet, sequenceNumber, static_cast<std::uint32_t>(count),
                                   static_cast<std::uint32_t>(total), parity, displayID);
    packets.push_back(std::move(packet));
  }
  return packets;
}

}  // namespace norvane
