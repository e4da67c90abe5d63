/*
 * Translates capability bits to and from their text names and assembles the set a client declares.
 * Both translations walk one table, so a flag added there is covered in each direction.
 */
#include "shared_models/host_capabilities.h"

#include <array>
#include <string_view>
#include <utility>

namespace norvane {

namespace {

// Lowest bit first; this order is the order of stableNames.
constexpr std::array<std::pair<HostCapabilityFlags, std::string_view>, 9> kStableNames{{
    {HostCapabilityFlags::supportsHEVC, "supportsHEVC"},
    {HostCapabilityFlags::supportsH264, "supportsH264"},
    {HostCapabilityFlags::supportsMultiDisplay, "supportsMultiDisplay"},
    {HostCapabilityFlags::supportsAudioLater, "supportsAudioLater"},
    {HostCapabilityFlags::supportsMacClient, "supportsMacClient"},
    {HostCapabilityFlags::supportsVideoFragmentation, "supportsVideoFragmentation"},
    {HostCapabilityFlags::supportsHDR10, "supportsHDR10"},
    {HostCapabilityFlags::supportsVideoFEC, "supportsVideoFEC"},
    {HostCapabilityFlags::supportsOpusAudio, "supportsOpusAudio"},
}};

}  // namespace

// Bits absent from the table are dropped, so going through names and back can lose unnamed bits
// that the raw value holds.
std::vector<std::string> HostCapabilityFlags::stableNames() const {
  std::vector<std::string> names;
  for (const auto& [flag, name] : kStableNames) {
    if (contains(flag)) names.emplace_back(name);
  }
  return names;
}

// Order and repeats in the input do not matter, since inserting a flag twice leaves the same set.
HostCapabilityFlags HostCapabilityFlags::fromStableNames(const std::vector<std::string>& names) {
  HostCapabilityFlags flags;
  for (const auto& text : names) {
    for (const auto& [flag, name] : kStableNames) {
      if (text == name) {
        flags.insert(flag);
        break;
      }
    }
  }
  return flags;
}

HostCapabilityFlags HostCapabilityFlags::currentClient(bool isMacClient) {
  return currentClient(isMacClient, false);
}

HostCapabilityFlags HostCapabilityFlags::currentClient(bool isMacClient,
                                                       bool decodesHEVCInHardware) {
  // These six flags are declared unconditionally and add up to 430.
  HostCapabilityFlags flags = supportsH264 | supportsMultiDisplay | supportsAudioLater |
                              supportsVideoFragmentation | supportsVideoFEC | supportsOpusAudio;
  // HDR10 is declared only together with HEVC; both add 65, giving 495, and the Mac flag's 16 then
  // makes 511.
  if (decodesHEVCInHardware) flags.insert(supportsHEVC | supportsHDR10);
  if (isMacClient) flags.insert(supportsMacClient);
  return flags;
}

}  // namespace norvane
