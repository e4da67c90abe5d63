/*
 * Checks the conversion between Annex B streams and length-prefixed frame data on small
 * hand-written byte strings. One call splits a stream into frame data and parameter sets, another
 * joins the two again, and malformed input has to be refused.
 */
#include "encode_engine/nal_units.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(NalUnits, ConvertsAnnexBToLengthPrefixedAndSeparatesParameterSets) {
  // AUD, SPS, PPS (3-byte code), IDR slice with a trailing zero byte before the next code, SEI.
  const Bytes stream = {0,    0,    0,    1,    0x09, 0xf0, 0, 0, 0, 1,    0x67, 0x42, 0x00,
                        0x1f, 0,    0,    1,    0x68, 0xce, 0, 0, 0, 1,    0x65, 0x88, 0x84,
                        0x00, 0x00, 0x03, 0x01, 0,    0,    0, 0, 1, 0x06, 0x05, 0x80};
  const auto out = nal::convertAnnexB(EncodedFrameCodec::h264, stream);
  // The AUD is gone and the trailing zero is not part of the slice, which leaves 7 bytes; the 00
  // 00 03 inside it stays untouched.
  const Bytes expectedData = {0,    0,    0, 7, 0x65, 0x88, 0x84, 0x00, 0x00,
                              0x03, 0x01, 0, 0, 0,    3,    0x06, 0x05, 0x80};
  // Each set gets a four-byte start code, even the PPS that came with three.
  const Bytes expectedSets = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0, 0, 0, 1, 0x68, 0xce};
  EXPECT_EQ(out.lengthPrefixed, expectedData);
  EXPECT_EQ(out.parameterSets, expectedSets);
  const auto annexB = nal::annexBAccessUnit(out.lengthPrefixed, out.parameterSets);
  ASSERT_TRUE(annexB);
  // SPS, PPS, IDR slice and SEI.
  EXPECT_EQ(nal::splitAnnexB(*annexB).size(), 4u);
}

TEST(NalUnits, HevcParameterSetsKeepTheirOrder) {
  const Bytes stream = {0,    0,    0,    1,    0x40, 0x01, 0xaa, 0,    0,    0,    1,   0x42,
                        0x01, 0xbb, 0,    0,    0,    1,    0x44, 0x01, 0xcc, 0,    0,   0,
                        1,    0x26, 0x01, 0xdd, 0,    0,    0,    1,    0x46, 0x01, 0x50};
  const auto out = nal::convertAnnexB(EncodedFrameCodec::hevc, stream);
  const Bytes sets = {0,    0,    0,    1, 0x40, 0x01, 0xaa, 0,    0,    0,   1,
                      0x42, 0x01, 0xbb, 0, 0,    0,    1,    0x44, 0x01, 0xcc};
  EXPECT_EQ(out.parameterSets, sets);
  // Only the slice (0x26, type 19) remains; the AUD (0x46, type 35) is dropped.
  EXPECT_EQ(out.lengthPrefixed, (Bytes{0, 0, 0, 3, 0x26, 0x01, 0xdd}));
}

TEST(NalUnits, TruncatedLengthPrefixIsRejected) {
  // The prefix promises 5 bytes and only 2 follow.
  EXPECT_FALSE(nal::annexBAccessUnit(Bytes{0, 0, 0, 5, 1, 2}, {}));
  // Too short to hold a four-byte length.
  EXPECT_FALSE(nal::annexBAccessUnit(Bytes{0, 0, 1}, {}));
  EXPECT_TRUE(nal::splitAnnexB(Bytes{1, 2, 3}).empty());
}

}  // namespace
}  // namespace norvane
