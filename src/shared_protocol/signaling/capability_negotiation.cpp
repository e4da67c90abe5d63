/*
 * Reduces two sides' capability bits to one codec and a set of feature flags, and converts that
 * result to and from JSON. negotiate builds the value, while encode, decode and hashValue each
 * list its fields by hand, so a new field must be added to all three. Nothing is kept between
 * calls.
 */
#include "shared_protocol/signaling/capability_negotiation.h"

namespace norvane {

json::Node JsonCodec<NegotiatedCapabilities>::encode(const NegotiatedCapabilities& v) {
  json::ObjectWriter w;
  w.field("videoCodec", v.videoCodec)
      .field("supportsMultiDisplay", v.supportsMultiDisplay)
      .field("supportsAudio", v.supportsAudio)
      .field("supportsMacClient", v.supportsMacClient)
      .field("supportsHDR10", v.supportsHDR10);
  return w.finish();
}

NegotiatedCapabilities JsonCodec<NegotiatedCapabilities>::decode(const json::ValueReader& r) {
  r.object();
  NegotiatedCapabilities v;
  r.readField("videoCodec", v.videoCodec);
  r.readField("supportsMultiDisplay", v.supportsMultiDisplay);
  r.readField("supportsAudio", v.supportsAudio);
  r.readField("supportsMacClient", v.supportsMacClient);
  // Taken as sent: h264 with supportsHDR10 true decodes unchanged, because only negotiate ties
  // HDR10 to the codec.
  v.supportsHDR10 = r.optionalField<bool>("supportsHDR10").value_or(false);
  return v;
}

std::size_t hashValue(const NegotiatedCapabilities& v) noexcept {
  return hashFields(v.videoCodec, v.supportsMultiDisplay, v.supportsAudio, v.supportsMacClient,
                    v.supportsHDR10);
}

std::optional<NegotiatedCapabilities> CapabilityNegotiator::negotiate(HostCapabilityFlags host,
                                                                      HostCapabilityFlags client) {
  // Bits held by one side drop out here. Host HEVC, H264, HDR10 with client H264, HDR10 leaves
  // H264 and HDR10.
  const HostCapabilityFlags common = host & client;
  NegotiatedCapabilities result;
  if (common.contains(HostCapabilityFlags::supportsHEVC)) {
    result.videoCodec = VideoCodec::hevc;
  } else if (common.contains(HostCapabilityFlags::supportsH264)) {
    result.videoCodec = VideoCodec::h264;
  } else {
    return std::nullopt;
  }
  result.supportsMultiDisplay = common.contains(HostCapabilityFlags::supportsMultiDisplay);
  result.supportsAudio = common.contains(HostCapabilityFlags::supportsAudioLater);
  result.supportsMacClient = common.contains(HostCapabilityFlags::supportsMacClient);
  // Needs the codec chosen above: in that example h264 won, so HDR10 stays false.
  result.supportsHDR10 =
      result.videoCodec == VideoCodec::hevc && common.contains(HostCapabilityFlags::supportsHDR10);
  return result;
}

}  // namespace norvane
