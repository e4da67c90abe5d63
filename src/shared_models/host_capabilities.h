#pragma once

// Capability flags each side declares when a stream is agreed, and the stream's dynamic range.

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace norvane {

enum class StreamDynamicRange { sdr, hdr10 };
NORVANE_STRING_ENUM(StreamDynamicRange, sdr, hdr10)

// Bits no member names are kept in the raw value (and on the wire) but have no stable name.
struct HostCapabilityFlags : OptionSet<HostCapabilityFlags> {
  using OptionSet::OptionSet;

  static const HostCapabilityFlags supportsHEVC;
  static const HostCapabilityFlags supportsH264;
  static const HostCapabilityFlags supportsMultiDisplay;
  static const HostCapabilityFlags supportsAudioLater;
  static const HostCapabilityFlags supportsMacClient;
  static const HostCapabilityFlags supportsVideoFragmentation;
  static const HostCapabilityFlags supportsHDR10;
  static const HostCapabilityFlags supportsVideoFEC;
  static const HostCapabilityFlags supportsOpusAudio;
  static const HostCapabilityFlags baseline;

  // Names of the set bits, lowest bit first, as the discovery TXT record carries them.
  std::vector<std::string> stableNames() const;
  // Exact, case-sensitive names; unknown texts are skipped.
  static HostCapabilityFlags fromStableNames(const std::vector<std::string>& names);

  // What a client application declares. Linux has no platform query for hardware HEVC
  // decoding, so the one-argument form answers "no"; the second form takes the answer.
  static HostCapabilityFlags currentClient(bool isMacClient);
  static HostCapabilityFlags currentClient(bool isMacClient, bool decodesHEVCInHardware);
};

inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsHEVC{1};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsH264{2};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsMultiDisplay{4};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsAudioLater{8};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsMacClient{16};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsVideoFragmentation{32};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsHDR10{64};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsVideoFEC{128};
inline constexpr HostCapabilityFlags HostCapabilityFlags::supportsOpusAudio{256};
inline constexpr HostCapabilityFlags HostCapabilityFlags::baseline{2};

}  // namespace norvane
