#pragma once

#include <optional>

#include "json/json.h"
#include "shared_models/host_capabilities.h"

namespace norvane {

enum class VideoCodec { h264, hevc };
NORVANE_STRING_ENUM(VideoCodec, h264, hevc)

// The codec and features both sides of a session agreed on; travels in the session-ready event.
struct NegotiatedCapabilities {
  VideoCodec videoCodec = VideoCodec::h264;
  bool supportsMultiDisplay = false;
  bool supportsAudio = false;
  bool supportsMacClient = false;
  bool supportsHDR10 = false;

  bool operator==(const NegotiatedCapabilities&) const = default;
};

// Hand-written codec: "supportsHDR10" reads as false when missing or null (older peers omit it),
// while every other key is required. Encoding always writes all five.
template <>
struct JsonCodec<NegotiatedCapabilities> {
  static json::Node encode(const NegotiatedCapabilities& v);
  static NegotiatedCapabilities decode(const json::ValueReader& r);
};
std::size_t hashValue(const NegotiatedCapabilities& v) noexcept;

struct CapabilityNegotiator {
  CapabilityNegotiator() = delete;

  // HEVC when both sides have it, else H.264 when both have it, else none. Each feature needs
  // both sides' bit; HDR10 additionally needs HEVC. Symmetric in its two arguments.
  static std::optional<NegotiatedCapabilities> negotiate(HostCapabilityFlags host,
                                                         HostCapabilityFlags client);
};

}  // namespace norvane
