// Feeds arbitrary bytes, split at a point the input chooses, through the data connection's frame
// reader, and checks that splitting never changes what comes out.
#include <cstdint>
#include <cstdlib>

#include "transport/lan_frame_reader.h"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t split = data[0] % (size);
  data += 1;
  size -= 1;
  LANFrameLimits limits;
  limits.discardTag = 0;
  limits.discardAbove = 64;
  limits.ignoredTag = 1;

  std::vector<std::pair<std::uint8_t, Bytes>> whole, parts;
  LANFrameReader a(limits);
  auto invalidWhole =
      a.feed(data, size, [&](std::uint8_t t, Bytes p) { whole.emplace_back(t, std::move(p)); });
  LANFrameReader b(limits);
  auto invalidFirst = b.feed(data, std::min(split, size),
                             [&](std::uint8_t t, Bytes p) { parts.emplace_back(t, std::move(p)); });
  std::optional<std::uint32_t> invalidSecond;
  if (!invalidFirst && split < size) {
    invalidSecond = b.feed(data + split, size - split,
                           [&](std::uint8_t t, Bytes p) { parts.emplace_back(t, std::move(p)); });
  }
  if (invalidWhole.has_value() != (invalidFirst.has_value() || invalidSecond.has_value()))
    std::abort();
  if (!invalidWhole && whole != parts) std::abort();
  for (const auto& [tag, payload] : whole) {
    if (tag == *limits.ignoredTag) std::abort();  // an ignored channel's frames never come out
  }
  return 0;
}
