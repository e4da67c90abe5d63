// Video packet commands: a frame given as JSON (codec, isKeyframe, presentationTimestampBits or
// presentationTimestamp, width, height, sequenceNumber, parameterSets_hex, dynamicRange,
// displayID, data_hex or data_generator {length}) in, packets as lowercase hex out.

#include <bit>
#include <stdexcept>

#include "devtool.h"
#include "json/json.h"
#include "transport/video_frame_data.h"

namespace norvane::devtool {
namespace {

// Throws when the text is not hex, naming the key so that the faulty field can be found in a
// larger input.
Bytes hexField(const json::ValueReader& r, std::string_view key) {
  auto bytes = hexDecode(r.field<std::string>(key));
  if (!bytes) throw std::invalid_argument(std::string(key) + " is not hex");
  return *bytes;
}

// The bit pattern wins over the decimal field when both are present. It gives the exact double,
// without depending on how a decimal number is written or parsed.
double presentationTime(const json::ValueReader& r) {
  if (auto bits = r.optionalField<std::string>("presentationTimestampBits")) {
    auto bytes = hexDecode(*bits);
    if (!bytes || bytes->size() != 8)
      throw std::invalid_argument("presentationTimestampBits needs 16 hex digits");
    std::uint64_t pattern = 0;
    // The first hex pair becomes the most significant byte, whatever the machine's byte order:
    // "3ff0000000000000" yields 1.0.
    for (std::uint8_t b : *bytes) pattern = (pattern << 8) | b;
    return std::bit_cast<double>(pattern);
  }
  return r.field<double>("presentationTimestamp");
}

Bytes frameData(const json::ValueReader& r) {
  // A generator takes precedence over data_hex, so a large frame can be described by its length
  // alone.
  if (auto generator = r.optionalMember("data_generator")) {
    // byte i = i % 251, as the interop vectors describe large frames
    const auto length = generator->field<std::uint32_t>("length");
    Bytes data(length);
    // The pattern restarts after 251 bytes: byte 250 is 250, byte 251 is 0 and byte 252 is 1.
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    return data;
  }
  return hexField(r, "data_hex");
}

VideoFrameData frameFromJson(const json::ValueReader& r) {
  r.object();
  VideoFrameData frame;
  frame.codec = r.field<VideoFrameData::VideoCodec>("codec");
  frame.isKeyframe = r.field<bool>("isKeyframe");
  frame.presentationTimestamp = presentationTime(r);
  frame.width = r.field<std::int64_t>("width");
  frame.height = r.field<std::int64_t>("height");
  frame.sequenceNumber = r.field<std::uint64_t>("sequenceNumber");
  // A missing or null field leaves the frame without parameter sets, which differs from giving an
  // empty string.
  if (r.hasNonNull("parameterSets_hex")) frame.parameterSets = hexField(r, "parameterSets_hex");
  frame.dynamicRange = r.field<StreamDynamicRange>("dynamicRange");
  frame.displayID = r.field<std::uint8_t>("displayID");
  frame.data = frameData(r);
  return frame;
}

// Encodes the frame as one packet whatever its size; packetize is the command that applies a
// packet limit.
const Registration encodeFrame({"video", "encode-frame"},
                               "video encode-frame  < frame JSON  (prints the VF packet as hex)",
                               [](const std::vector<std::string>&) {
                                 const json::Json input = json::parse(readAllStdin());
                                 const VideoFrameData frame =
                                     frameFromJson(json::ValueReader(input));
                                 writeStdout(hexEncode(frame.wireEncode()) + "\n");
                                 return 0;
                               });

const Registration packetize(
    {"video", "packetize"},
    "video packetize  < {frame, max_packet_bytes, fec}  (prints one packet per line as hex)",
    [](const std::vector<std::string>&) {
      const json::Json input = json::parse(readAllStdin());
      const json::ValueReader r(input);
      r.object();
      // The frame is nested here, beside the packet options, whereas encode-frame takes it as the
      // top-level object.
      const VideoFrameData frame = frameFromJson(r.member("frame"));
      const auto packets =
          frame.wirePackets(r.field<std::int64_t>("max_packet_bytes"), r.field<bool>("fec"));
      // An empty list means the frame could not be split within the limits, so it becomes an error
      // instead of empty output.
      if (packets.empty()) throw std::runtime_error("Video frame exceeds fragmentation limits");
      // Lines are collected first and written in one go, in the order wirePackets returned the
      // packets.
      std::string out;
      for (const auto& packet : packets) out += hexEncode(packet) + "\n";
      writeStdout(out);
      return 0;
    });

}  // namespace
}  // namespace norvane::devtool
