#include "discovery/bonjour_utf8.h"

namespace norvane {

std::size_t utf8PrefixLength(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  if (bytes.size() <= maxBytes) return bytes.size();
  std::size_t cut = maxBytes;
  // Step back over trailing bytes to the lead byte of the character the cut would split.
  while (cut > 0 && (bytes[cut] & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace norvane
