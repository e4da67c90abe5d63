/*
 * Checks how LANFrameReader turns a byte stream into tagged payloads. A frame is a tag byte, a
 * four-byte length with the highest byte first, then the payload. feed passes each completed frame
 * to the callback and returns a value only when a length is over the limit, so the tests check
 * both results.
 */
#include <gtest/gtest.h>

#include "transport/lan_frame_reader.h"

namespace norvane {
namespace {

using Frames = std::vector<std::pair<std::uint8_t, Bytes>>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes frame(std::uint8_t tag, const Bytes& payload) {
  return encodeLANFrame(tag, payload.data(), payload.size());
}

TEST(LANFrameReader, SameFramesWhateverTheSplit) {
  const Bytes stream =
      concat({frame(0, {'a', 'b'}), frame(1, {}), frame(7, Bytes(300, 9)), frame(0, {'z'})});
  const Frames expected = {{0, {'a', 'b'}}, {1, {}}, {7, Bytes(300, 9)}, {0, {'z'}}};
  // Steps below 5 split the header, 5 ends the first piece exactly after it, and 6 cuts the first
  // payload between 'a' and 'b'. The last step feeds all 323 bytes at once.
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{5},
                           std::size_t{6}, std::size_t{13}, stream.size()}) {
    SCOPED_TRACE(step);
    LANFrameReader reader({});
    Frames got;
    for (std::size_t pos = 0; pos < stream.size(); pos += step) {
      auto invalid =
          reader.feed(stream.data() + pos, std::min(step, stream.size() - pos),
                      [&](std::uint8_t tag, Bytes p) { got.emplace_back(tag, std::move(p)); });
      ASSERT_FALSE(invalid);
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(reader.isMidFrame());
  }
}

TEST(LANFrameReader, LimitsOnLengthAndDiscardedControlPayloads) {
  struct Case {
    const char* name;
    std::uint32_t length;
    bool invalid;
  };
  for (const Case& c : {Case{"exactly the limit", LANFrameLimits::kMaxPayload, false},
                        Case{"one byte over", LANFrameLimits::kMaxPayload + 1, true},
                        Case{"all ones", 0xFFFFFFFFu, true}}) {
    SCOPED_TRACE(c.name);
    LANFrameReader reader({});
    const std::uint8_t header[5] = {
        1, static_cast<std::uint8_t>(c.length >> 24), static_cast<std::uint8_t>(c.length >> 16),
        static_cast<std::uint8_t>(c.length >> 8), static_cast<std::uint8_t>(c.length)};
    // Only the header is fed, so an excessive length must be refused before any payload arrives.
    auto invalid = reader.feed(header, 5, [](std::uint8_t, Bytes) {});
    EXPECT_EQ(invalid.has_value(), c.invalid);
    if (c.invalid) {
      EXPECT_EQ(*invalid, c.length);
    }
  }

  // Five bytes with tag 0 exceed the 4 allowed and are dropped; the same size with tag 1 passes,
  // as do exactly 4 bytes with tag 0. The frames after the dropped one must still be read
  // correctly.
  LANFrameLimits limits;
  limits.discardTag = 0;
  limits.discardAbove = 4;
  LANFrameReader reader(limits);
  Frames got;
  const Bytes stream =
      concat({frame(0, Bytes(5, 1)), frame(1, Bytes(5, 2)), frame(0, Bytes(4, 3))});
  reader.feed(stream.data(), stream.size(),
              [&](std::uint8_t tag, Bytes p) { got.emplace_back(tag, std::move(p)); });
  EXPECT_EQ(got, (Frames{{1, Bytes(5, 2)}, {0, Bytes(4, 3)}}));
}

TEST(LANFrameReader, PartialPayloadIsHeldNotDelivered) {
  LANFrameReader reader({});
  Bytes f = frame(0, {1, 2, 3, 4});
  int delivered = 0;
  // Seven bytes are the 5-byte header and 2 of the 4 payload bytes.
  reader.feed(f.data(), 7, [&](std::uint8_t, Bytes) { ++delivered; });
  EXPECT_EQ(delivered, 0);
  EXPECT_TRUE(reader.isMidFrame());
}

}  // namespace
}  // namespace norvane
