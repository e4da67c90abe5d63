// The X server's resource database text, which any client may set, through the Xft.dpi reader
// whose value becomes every display's scale. A value it gives is a plausible DPI, and the last
// Xft.dpi line still decides when the text follows another one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture_engine/linux/x11_desktop_hints.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using norvane::x11::xftDPI;
  const std::string_view resources(reinterpret_cast<const char*>(data), size);
  const auto dpi = xftDPI(resources);
  if (!dpi) return 0;
  if (!(*dpi >= 48 && *dpi <= 384)) std::abort();
  if (xftDPI("Xft.dpi:\t96\n" + std::string(resources)) != dpi) std::abort();
  return 0;
}
