/*
 * Cuts one stream of valid frames and refused lengths into pieces of several sizes, and expects a
 * fresh reader to report the same bodies and refusals each time.
 */
#include <gtest/gtest.h>

#include "discovery/signaling_frame_reader.h"

namespace norvane {
namespace {

std::string frame(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  // Big-endian length: 16384 becomes 00 00 40 00. The brace list keeps zero bytes, where a C
  // string would end.
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

TEST(SignalingFrameReader, BodiesComeOutWhateverTheSplitAndBadLengthsSkipFourBytes) {
  // 0x00004001 (16385) is refused and only its own four bytes are skipped; the body that follows is
  // read as the next header.
  const std::string stream = frame("{}") + std::string("\0\0\0\0", 4) +
                             frame(std::string(16384, 'x')) + std::string("\0\0\x40\x01", 4) +
                             frame("[1]");
  for (std::size_t step :
       {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(step);
    std::vector<std::string> bodies;
    std::vector<std::uint32_t> invalid;
    SignalingFrameReader reader({[&](std::string b) { bodies.push_back(std::move(b)); },
                                 [&](std::uint32_t n) { invalid.push_back(n); }});
    for (std::size_t pos = 0; pos < stream.size(); pos += step) {
      // The stream is 16409 bytes, so steps of 7 leave a single byte for the last feed.
      reader.feed(reinterpret_cast<const std::uint8_t*>(stream.data()) + pos,
                  std::min(step, stream.size() - pos));
    }
    // Fatal on a wrong count, since the indexing below relies on three bodies.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], "{}");
    EXPECT_EQ(bodies[1].size(), 16384u);
    EXPECT_EQ(bodies[2], "[1]");
    // A zero length is reported as refused, not delivered as an empty body.
    EXPECT_EQ(invalid, (std::vector<std::uint32_t>{0, 16385}));
    EXPECT_FALSE(reader.isMidFrame());
  }
}

}  // namespace
}  // namespace norvane
