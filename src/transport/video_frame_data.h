#pragma once

// One encoded video frame as the transport carries it, and its "VF" packet.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"
#include "shared_models/encoded_frame_codec.h"
#include "shared_models/host_capabilities.h"

namespace norvane {

struct VideoFrameData {
  // The encoder's codec type; on the wire one byte, the case's position (h264 0, hevc 1).
  using VideoCodec = EncodedFrameCodec;

  // Failures of every video packet decoder and of the reassembler.
  class DecodeError : public std::runtime_error {
   public:
    enum class Kind {
      dataTooShort,
      invalidMagic,
      unsupportedVersion,
      invalidCodec,
      invalidDimensions
    };

    explicit DecodeError(Kind kind);
    static DecodeError dataTooShort() { return DecodeError(Kind::dataTooShort); }
    static DecodeError invalidMagic() { return DecodeError(Kind::invalidMagic); }
    static DecodeError unsupportedVersion() { return DecodeError(Kind::unsupportedVersion); }
    static DecodeError invalidCodec() { return DecodeError(Kind::invalidCodec); }
    static DecodeError invalidDimensions() { return DecodeError(Kind::invalidDimensions); }

    Kind kind() const noexcept { return kind_; }
    // The fixed English description (also the localized one).
    std::string errorDescription() const { return what(); }
    static const char* description(Kind kind) noexcept;

   private:
    Kind kind_;
  };

  // Header length of the packet versions that are written (2 and 3).
  static constexpr std::size_t headerSize = 34;
  // Header length of version 1, which is read but never written.
  static constexpr std::size_t versionOneHeaderSize = 32;
  // Receivers accept widths and heights in 1...maxDimension.
  static constexpr std::int64_t maxDimension = 16384;

  VideoCodec codec = VideoCodec::h264;
  Bytes data;
  bool isKeyframe = false;
  double presentationTimestamp = 0;  // seconds; its bit pattern travels unchanged
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint64_t sequenceNumber = 0;
  std::optional<Bytes> parameterSets;
  StreamDynamicRange dynamicRange = StreamDynamicRange::sdr;
  std::uint8_t displayID = 0;

  bool operator==(const VideoFrameData&) const = default;

  // The "VF" packet. Throws std::length_error when the parameter sets are longer than the
  // 16-bit length field can describe; a width or height outside 32 bits is written as 0 or
  // 0xFFFFFFFF so that every receiver rejects it rather than reading a wrapped size.
  Bytes wireEncode() const;

  // Reads a "VF" packet of version 1, 2 or 3. Byte fields are copies of the input.
  static VideoFrameData wireDecode(std::span<const std::uint8_t> packet);

  // The packets to send: the "VF" packet alone, or "VG" fragments of at most maxPacketBytes
  // followed by one "VH" parity packet when fec is set. Empty when the frame needs more than
  // 4096 fragments or cannot be written at all.
  std::vector<Bytes> wirePackets(std::int64_t maxPacketBytes, bool fec) const;
};

inline std::size_t hashValue(const VideoFrameData& v) noexcept {
  return hashFields(v.codec, v.data, v.isKeyframe, v.presentationTimestamp, v.width, v.height,
                    v.sequenceNumber, v.parameterSets, v.dynamicRange, v.displayID);
}

}  // namespace norvane
