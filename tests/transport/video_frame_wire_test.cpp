// "VF", "VG" and "VH" packets: writing, reading, decode errors and the packetiser.

#include <cmath>
#include <limits>

#include "json/base64.h"
#include "transport/video_frame_fragment.h"
#include "video_test_support.h"

namespace norvane {
namespace {

using namespace video_test;
using Kind = VideoFrameData::DecodeError::Kind;

// The sequence number has eight different bytes, so a swapped or shifted byte shows up in the
// encoded header. dynamicRange keeps its default, and the tests rely on that being standard range,
// which is written as version 2.
VideoFrameData sampleFrame(std::size_t dataLength = 16) {
  VideoFrameData frame;
  frame.codec = VideoFrameData::VideoCodec::hevc;
  frame.isKeyframe = true;
  frame.presentationTimestamp = 12.5;
  frame.width = 1920;
  frame.height = 1080;
  frame.sequenceNumber = 0x0102030405060708ull;
  frame.parameterSets = Bytes{0, 0, 0, 1, 0x67, 0x42};
  frame.displayID = 3;
  frame.data.resize(dataLength);
  // The values run 1, 8, 15 and so on, wrapping at 256. As 7 is odd, the pattern repeats only
  // after 256 bytes, so data moved by a few bytes does not compare equal.
  for (std::size_t i = 0; i < dataLength; ++i) frame.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return frame;
}

// A well-formed packet of the given version (header only, plus `extra` trailing bytes).
Bytes vfPacket(std::uint8_t version, std::size_t extra = 0) {
  // Neither data nor parameter sets, so the encoded packet is the bare header and its length field
  // is zero.
  VideoFrameData frame = sampleFrame(0);
  frame.parameterSets.reset();
  Bytes packet = frame.wireEncode();
  // Versions 2 and 3 share one header size, so changing this byte is enough to turn one into the
  // other.
  packet[2] = version;
  // The version 1 header ends after the height, at 32 bytes, so the two bytes of the parameter-set
  // length are cut off.
  if (version == 1) packet.resize(VideoFrameData::versionOneHeaderSize);
  // The cut has to come first, so that these bytes directly follow the header of the chosen
  // version.
  packet.resize(packet.size() + extra, 0xAB);
  return packet;
}

// `length` must not exceed the size of `bytes`, or the end iterator would lie past the buffer.
Bytes prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + length);
}

// Overwrites four bytes in place, most significant first: 1920 becomes 00 00 07 80. The packet
// must already reach to offset + 4.
void putU32(Bytes& packet, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) packet[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

TEST(VideoFrameWire, WritesTheDocumentedHeader) {
  const Bytes packet = sampleFrame().wireEncode();
  ASSERT_EQ(packet.size(), VideoFrameData::headerSize + 6 + 16);
  // Fields are big-endian. For the timestamp, 12.5 is 1.5625 * 2^3, so the biased exponent is 1026
  // (0x402) and the fraction starts with 9, giving 4029 and zeros.
  EXPECT_EQ(hexEncode(packet.data(), 34),
            "5646"              // magic
            "02010100"          // version 2, hevc, keyframe, no HDR
            "0300"              // display 3, reserved
            "0102030405060708"  // sequence number
            "4029000000000000"  // 12.5
            "0000078000000438"  // 1920 x 1080
            "0006");            // parameter-set length
  EXPECT_EQ(hexEncode(packet.data() + 34, 6), "000000016742");

  VideoFrameData hdr = sampleFrame();
  hdr.dynamicRange = StreamDynamicRange::hdr10;
  hdr.isKeyframe = false;
  const Bytes hdrPacket = hdr.wireEncode();
  // A high dynamic range frame is written as version 3 with byte 5 set. The keyframe flag has byte
  // 4 to itself, so clearing it leaves byte 5 alone.
  EXPECT_EQ(hdrPacket[2], 3);
  EXPECT_EQ(hdrPacket[4], 0);
  EXPECT_EQ(hdrPacket[5], 1);
  expectSameFrame(VideoFrameData::wireDecode(hdrPacket), hdr);
}

TEST(VideoFrameWire, RoundTripsEveryFieldBitForBit) {
  // These values are ones that == cannot judge: -0.0 equals 0.0, and a NaN does not equal itself.
  // The timestamp is therefore checked through its bits.
  const double timestamps[] = {0.0,
                               -0.0,
                               1234.5678,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::bit_cast<double>(0x7ff8dead0000beefull),  // NaN with payload
                               std::bit_cast<double>(0xfff0000000000001ull),  // signalling NaN
                               std::numeric_limits<double>::denorm_min()};
  for (double t : timestamps) {
    // 2^40 does not fit in 32 bits, so a sequence number cut to half its width would come back as
    // 0.
    for (std::uint64_t seq :
         {std::uint64_t{0}, std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max()}) {
      VideoFrameData frame = sampleFrame();
      frame.presentationTimestamp = t;
      frame.sequenceNumber = seq;
      // 16384 and 1 are the outermost sizes a decoder accepts; 16385 and 0 are refused in
      // DecodeErrorsInCheckOrder.
      frame.width = 16384;
      frame.height = 1;
      SCOPED_TRACE(testing::Message() << std::hex << bitsOf(t) << " seq " << seq);
      const Bytes packet = frame.wireEncode();
      // Sixteen digits and the terminating null.
      char expectedBits[17];
      std::snprintf(expectedBits, sizeof expectedBits, "%016llx",
                    static_cast<unsigned long long>(bitsOf(t)));
      EXPECT_EQ(hexEncode(packet.data() + 16, 8), expectedBits);
      expectSameFrame(VideoFrameData::wireDecode(packet), frame);
    }
  }
}

TEST(VideoFrameWire, ParameterSetsAndDataEdges) {
  VideoFrameData emptySets = sampleFrame();
  // A present but empty value is written as length 0, the same bytes as an absent one, so decoding
  // cannot tell them apart and reports absent.
  emptySets.parameterSets = Bytes{};
  const Bytes packet = emptySets.wireEncode();
  EXPECT_EQ(packet[32], 0);
  EXPECT_EQ(packet[33], 0);
  EXPECT_FALSE(VideoFrameData::wireDecode(packet).parameterSets.has_value());

  // Equal values hash alike; hashing takes in every field.
  const VideoFrameData decoded = VideoFrameData::wireDecode(sampleFrame().wireEncode());
  EXPECT_EQ(decoded, sampleFrame());
  EXPECT_EQ(hashValue(decoded), hashValue(sampleFrame()));
  VideoFrameData otherDisplay = sampleFrame();
  otherDisplay.displayID = 4;
  EXPECT_NE(otherDisplay, sampleFrame());
  // Hashes may collide in general; this pins only that a change of display alters the hash for
  // this pair.
  EXPECT_NE(hashValue(otherDisplay), hashValue(sampleFrame()));

  VideoFrameData noData = sampleFrame(0);
  noData.parameterSets.reset();
  const VideoFrameData back = VideoFrameData::wireDecode(noData.wireEncode());
  EXPECT_TRUE(back.data.empty());
  EXPECT_FALSE(back.parameterSets.has_value());

  // A decoder handed a view into a larger buffer counts from the view's first byte.
  Bytes padded(5, 0xEE);
  const Bytes inner = sampleFrame().wireEncode();
  padded.insert(padded.end(), inner.begin(), inner.end());
  expectSameFrame(VideoFrameData::wireDecode(std::span(padded).subspan(5)), sampleFrame());
}

TEST(VideoFrameWire, ReadsFlagsAndOlderVersions) {
  // Each row writes `value` at `offset` in an otherwise plain packet and lists the three fields
  // that could be affected.
  struct Case {
    const char* what;
    std::uint8_t version;
    std::size_t offset;
    std::uint8_t value;
    bool keyframe;
    StreamDynamicRange range;
    std::uint8_t display;
  };
  // Only the lowest bit of byte 4 marks a keyframe: 0xFE reads as false, 0x01 and 0xFF as true.
  // Byte 5 has an effect in version 3 alone, where 1 means hdr10 and 2 still reads as sdr. Version
  // 1 has no display, so the sample's 3 comes back as 0.
  const Case cases[] = {
      {"flags 0xFE", 2, 4, 0xFE, false, StreamDynamicRange::sdr, 3},
      {"flags 0x01", 2, 4, 0x01, true, StreamDynamicRange::sdr, 3},
      {"flags 0xFF", 2, 4, 0xFF, true, StreamDynamicRange::sdr, 3},
      {"v3 HDR flag 1", 3, 5, 1, false, StreamDynamicRange::hdr10, 3},
      {"v3 HDR flag 2", 3, 5, 2, false, StreamDynamicRange::sdr, 3},
      {"v2 HDR flag 1", 2, 5, 1, false, StreamDynamicRange::sdr, 3},
      {"v1 ignores HDR and display", 1, 5, 1, false, StreamDynamicRange::sdr, 0},
      {"reserved byte ignored", 2, 7, 0x99, false, StreamDynamicRange::sdr, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes packet = vfPacket(c.version);
    // vfPacket starts from a keyframe, so the flag is cleared to give every row the same base.
    // This must precede the next line, because some rows set byte 4 themselves.
    packet[4] = 0;
    packet[c.offset] = c.value;
    const VideoFrameData frame = VideoFrameData::wireDecode(packet);
    EXPECT_EQ(frame.isKeyframe, c.keyframe);
    EXPECT_EQ(frame.dynamicRange, c.range);
    EXPECT_EQ(frame.displayID, c.display);
  }

  // Version 1: exactly 32 bytes is a frame with empty data; more bytes are data from offset 32.
  const VideoFrameData v1 = VideoFrameData::wireDecode(vfPacket(1));
  EXPECT_TRUE(v1.data.empty());
  EXPECT_FALSE(v1.parameterSets.has_value());
  EXPECT_EQ(v1.width, 1920);
  EXPECT_EQ(v1.sequenceNumber, 0x0102030405060708ull);
  EXPECT_EQ(VideoFrameData::wireDecode(vfPacket(1, 3)).data, (Bytes{0xAB, 0xAB, 0xAB}));
}

TEST(VideoFrameWire, DecodeErrorsInCheckOrder) {
  struct Case {
    const char* what;
    Bytes packet;
    Kind error;
  };
  // Takes the packet by value and returns the changed copy, so calls can be nested to put two
  // faults into one packet.
  auto with = [](Bytes packet, std::size_t offset, std::uint8_t value) {
    packet[offset] = value;
    return packet;
  };
  auto dims = [](std::uint8_t version, std::uint32_t width, std::uint32_t height) {
    Bytes packet = vfPacket(version);
    putU32(packet, 24, width);
    putU32(packet, 28, height);
    return packet;
  };
  // Puts `extra` bytes after the header and claims `length` of them as parameter sets, independent
  // of each other: (4, 5) claims one byte more than there is, (4, 4) claims exactly all.
  auto parameterLength = [](std::size_t extra, std::uint16_t length) {
    Bytes packet = vfPacket(2, extra);
    packet[32] = static_cast<std::uint8_t>(length >> 8);
    packet[33] = static_cast<std::uint8_t>(length);
    return packet;
  };
  // The rows with two faults fix the order of the checks: at least 32 bytes, magic, version,
  // codec, dimensions, then the full 34-byte header of versions 2 and 3, and last the
  // parameter-set length. A packet of 32 bytes with width 0 thus reports its dimensions, while the
  // same length with good dimensions is too short.
  const Case cases[] = {
      {"empty", {}, Kind::dataTooShort},
      {"31 bytes of VF", prefix(vfPacket(2), 31), Kind::dataTooShort},
      {"31 bytes, bad magic", Bytes(31, 0x00), Kind::dataTooShort},
      {"VG magic", with(vfPacket(2), 1, 'G'), Kind::invalidMagic},
      {"bad magic beats bad version", with(with(vfPacket(2), 0, 'X'), 2, 9), Kind::invalidMagic},
      {"version 0", with(vfPacket(2), 2, 0), Kind::unsupportedVersion},
      {"version 4", with(vfPacket(2), 2, 4), Kind::unsupportedVersion},
      {"bad version beats bad codec", with(with(vfPacket(2), 2, 4), 3, 2),
       Kind::unsupportedVersion},
      {"codec 2", with(vfPacket(2), 3, 2), Kind::invalidCodec},
      {"codec 0xFF", with(vfPacket(2), 3, 0xFF), Kind::invalidCodec},
      {"width 0", dims(2, 0, 10), Kind::invalidDimensions},
      {"width 16385", dims(2, 16385, 10), Kind::invalidDimensions},
      {"height 0", dims(2, 10, 0), Kind::invalidDimensions},
      {"height 16385", dims(2, 10, 16385), Kind::invalidDimensions},
      {"v1 width 0xFFFFFFFF", dims(1, 0xFFFFFFFF, 10), Kind::invalidDimensions},
      {"bad dimensions beat a short v2 header", prefix(dims(2, 0, 10), 32),
       Kind::invalidDimensions},
      {"v2 of 32 bytes", prefix(vfPacket(2), 32), Kind::dataTooShort},
      {"v2 of 33 bytes", prefix(vfPacket(2), 33), Kind::dataTooShort},
      {"v3 of 33 bytes", prefix(vfPacket(3), 33), Kind::dataTooShort},
      {"parameter sets past the end", parameterLength(4, 5), Kind::dataTooShort},
      {"parameter-set length 0xFFFF", parameterLength(100, 0xFFFF), Kind::dataTooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf([&] { VideoFrameData::wireDecode(c.packet); }), errorName(c.error));
  }
  // Parameter sets that end exactly at the end of the packet are fine, with empty data.
  const VideoFrameData exact = VideoFrameData::wireDecode(parameterLength(4, 4));
  EXPECT_EQ(exact.parameterSets, (Bytes{0xAB, 0xAB, 0xAB, 0xAB}));
  EXPECT_TRUE(exact.data.empty());
}

TEST(VideoFrameWire, DecodeErrorDescriptions) {
  const std::pair<Kind, const char*> cases[] = {
      {Kind::dataTooShort, "Video frame data too short for header."},
      {Kind::invalidMagic, "Invalid video frame magic bytes."},
      {Kind::unsupportedVersion, "Unsupported video frame version."},
      {Kind::invalidCodec, "Invalid video codec identifier."},
      {Kind::invalidDimensions, "Video frame has invalid width or height."},
  };
  for (const auto& [kind, text] : cases) {
    const VideoFrameData::DecodeError error(kind);
    EXPECT_EQ(error.kind(), kind);
    EXPECT_EQ(error.errorDescription(), text);
    // what() returns a C string, so the text has to be compared with EXPECT_STREQ; EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(error.what(), text);
  }
}

TEST(VideoFrameWire, SizesTheFormatCannotCarry) {
  // Sizes outside 32 bits must not wrap into something a receiver accepts (2^32 + 100 -> 100).
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{-1920}, (std::int64_t{1} << 32) + 100,
                           std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(bad);
    VideoFrameData frame = sampleFrame();
    frame.width = bad;
    EXPECT_EQ(errorOf([&] { VideoFrameData::wireDecode(frame.wireEncode()); }),
              "invalidDimensions");
    // Width goes back to a good value first, so the second rejection can only come from the
    // height.
    frame.width = 1920;
    frame.height = bad;
    EXPECT_EQ(errorOf([&] { VideoFrameData::wireDecode(frame.wireEncode()); }),
              "invalidDimensions");
  }
  // Wider than receivers accept but inside 32 bits: written as is, rejected on reading.
  VideoFrameData wide = sampleFrame();
  wide.width = 20000;
  const Bytes packet = wide.wireEncode();
  // 20000 is 0x4E20, and the width field starts at byte 24.
  EXPECT_EQ(hexEncode(packet.data() + 24, 4), "00004e20");
  EXPECT_EQ(errorOf([&] { VideoFrameData::wireDecode(packet); }), "invalidDimensions");

  // The 16-bit length field: 65535 bytes of parameter sets fit, 65536 do not.
  VideoFrameData sets = sampleFrame();
  sets.parameterSets = Bytes(65535, 0x11);
  EXPECT_EQ(VideoFrameData::wireDecode(sets.wireEncode()).parameterSets, sets.parameterSets);
  sets.parameterSets = Bytes(65536, 0x11);
  EXPECT_THROW(sets.wireEncode(), std::length_error);
  // The same oversized frame is reported in two ways: wireEncode throws, while wirePackets returns
  // an empty list. Callers of wirePackets have to check for that.
  EXPECT_TRUE(sets.wirePackets(262144, true).empty());
}

// The encoder writes index, count and total as given, without range checks, which lets the tests
// build packets that the decoder must refuse.
Bytes vgPacket(std::uint32_t index, std::uint32_t count, std::uint32_t total,
               Bytes payload = {1, 2}) {
  return VideoFrameFragment{99, index, count, total, std::move(payload), 7}.wireEncode();
}

// A parity packet carries no index, so its header is 20 bytes where a fragment's is 24.
Bytes vhPacket(std::uint32_t count, std::uint32_t total, Bytes payload = {1, 2}) {
  return VideoFrameParity{99, count, total, std::move(payload), 7}.wireEncode();
}

TEST(VideoFragmentWire, RoundTripsAndLayout) {
  // Every field is at its upper limit: index 4095 of 4096 fragments, a total of 67108864 bytes
  // (2^26), and the largest sequence number and display.
  const VideoFrameFragment fragment{0xFFFFFFFFFFFFFFFFull, 4095, 4096, 67108864, {9, 8, 7}, 255};
  const Bytes packet = fragment.wireEncode();
  // Byte 3 holds the display, right after magic and version. The payload follows the 24-byte
  // header with no length field, so it is whatever remains of the packet.
  EXPECT_EQ(hexEncode(packet),
            "564701ff"
            "ffffffffffffffff"
            "00000fff"
            "00001000"
            "04000000"
            "090807");
  EXPECT_EQ(VideoFrameFragment::wireDecode(packet), fragment);

  // The lower end for parity: 2 is the smallest fragment count its decoder accepts, and the
  // payload is empty, so the packet is just the header.
  const VideoFrameParity parity{5, 2, 1, {}, 0};
  const Bytes parityPacket = parity.wireEncode();
  EXPECT_EQ(hexEncode(parityPacket),
            "56480100"
            "0000000000000005"
            "00000002"
            "00000001");
  EXPECT_EQ(VideoFrameParity::wireDecode(parityPacket), parity);

  // The total says one byte but the payload is empty, and decoding still succeeds: the decoder
  // does not compare the two.
  EXPECT_TRUE(VideoFrameFragment::wireDecode(vgPacket(0, 1, 1, {})).payload.empty());
}

TEST(VideoFragmentWire, DecodeErrors) {
  auto with = [](Bytes packet, std::size_t offset, std::uint8_t value) {
    packet[offset] = value;
    return packet;
  };
  // `parity` selects the decoder, since both packet kinds share this table.
  struct Case {
    const char* what;
    bool parity;
    Bytes packet;
    Kind error;
  };
  // Counts and totals out of range are reported as dataTooShort, although the packet itself is
  // long enough. A fragment count may be 1 to 4096, but parity needs at least 2; totals run from 1
  // to 67108864. The row with version 0 and count 0 shows that the version is checked before these
  // ranges.
  const Case cases[] = {
      {"VG of 23 bytes", false, prefix(vgPacket(0, 2, 10), 23), Kind::dataTooShort},
      {"VG with VF magic", false, with(vgPacket(0, 2, 10), 1, 'F'), Kind::invalidMagic},
      {"VG with VH magic", false, with(vgPacket(0, 2, 10), 1, 'H'), Kind::invalidMagic},
      {"VG version 2", false, with(vgPacket(0, 2, 10), 2, 2), Kind::unsupportedVersion},
      {"VG version 0 with bad count", false, with(vgPacket(0, 0, 10), 2, 0),
       Kind::unsupportedVersion},
      {"VG index equals count", false, vgPacket(2, 2, 10), Kind::dataTooShort},
      {"VG count 0", false, vgPacket(0, 0, 10), Kind::dataTooShort},
      {"VG count 4097", false, vgPacket(0, 4097, 10), Kind::dataTooShort},
      {"VG total 0", false, vgPacket(0, 2, 0), Kind::dataTooShort},
      {"VG total 67108865", false, vgPacket(0, 2, 67108865), Kind::dataTooShort},
      {"VG all-ones header", false, vgPacket(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
       Kind::dataTooShort},
      {"VH of 19 bytes", true, prefix(vhPacket(2, 10), 19), Kind::dataTooShort},
      {"VH with VG magic", true, with(vhPacket(2, 10), 1, 'G'), Kind::invalidMagic},
      {"VH version 2", true, with(vhPacket(2, 10), 2, 2), Kind::unsupportedVersion},
      {"VH count 1", true, vhPacket(1, 10), Kind::dataTooShort},
      {"VH count 4097", true, vhPacket(4097, 10), Kind::dataTooShort},
      {"VH total 0", true, vhPacket(2, 0), Kind::dataTooShort},
      {"VH total 67108865", true, vhPacket(2, 67108865), Kind::dataTooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf([&] {
                if (c.parity) {
                  VideoFrameParity::wireDecode(c.packet);
                } else {
                  VideoFrameFragment::wireDecode(c.packet);
                }
              }),
              errorName(c.error));
  }
  // The decoder takes any parity payload length, even none.
  EXPECT_EQ(errorOf([&] { VideoFrameParity::wireDecode(vhPacket(4096, 67108864, {})); }), "none");
}

// The frame's "VF" packet is exactly `length` bytes long.
VideoFrameData frameOfWireLength(std::size_t length) {
  VideoFrameData frame = sampleFrame(0);
  frame.parameterSets.reset();
  // `length` must be at least headerSize (34), because the unsigned subtraction would wrap below
  // that. With parameter sets removed, header and data make up the whole packet.
  frame.data.resize(length - VideoFrameData::headerSize);
  for (std::size_t i = 0; i < frame.data.size(); ++i)
    frame.data[i] = static_cast<std::uint8_t>(i * 31 + 5);
  return frame;
}

TEST(VideoPacketiser, SplitsAtTheDocumentedBoundaries) {
  struct Case {
    const char* what;
    std::size_t wireLength;
    std::int64_t maxPacket;
    bool fec;
    std::size_t fragments;  // 0: one unfragmented "VF" packet
    // Tells a frame that cannot be sent, which gives no packets, from an unfragmented one, which
    // also has `fragments` at 0 but gives one packet.
    bool empty = false;
  };
  // Each chunk holds maxPacket minus the 24-byte fragment header. At 1000 that is 976, so 1001
  // bytes split into 976 and 25. A maximum of 24 or less leaves no room for payload, so the frame
  // goes out whole even though it is larger. At 25 a chunk is one byte, which makes 4096 bytes the
  // most that fits within the fragment limit; 4097 yields nothing.
  const Case cases[] = {
      {"exactly max", 1000, 1000, true, 0},
      {"one byte over max", 1001, 1000, true, 2},
      {"one byte over max, no parity", 1001, 1000, false, 2},
      {"max 24 leaves it whole", 5000, 24, true, 0},
      {"max 0 leaves it whole", 5000, 0, true, 0},
      {"negative max leaves it whole", 5000, -5, true, 0},
      {"max 25: one-byte chunks", 100, 25, true, 100},
      {"4096 chunks", 4096, 25, false, 4096},
      {"4097 chunks give nothing", 4097, 25, true, 0, true},
      {"600000 bytes at 262144", 600000, 262144, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VideoFrameData frame = frameOfWireLength(c.wireLength);
    const Bytes whole = frame.wireEncode();
    ASSERT_EQ(whole.size(), c.wireLength);
    const auto packets = frame.wirePackets(c.maxPacket, c.fec);
    if (c.empty) {
      EXPECT_TRUE(packets.empty());
      continue;
    }
    if (c.fragments == 0) {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0], whole);
      continue;
    }
    // Parity adds exactly one packet, whatever the number of fragments.
    ASSERT_EQ(packets.size(), c.fragments + (c.fec ? 1 : 0));
    const auto chunkSize = static_cast<std::size_t>(c.maxPacket) - VideoFrameFragment::headerSize;
    Bytes joined;
    // Built here independently of the packetiser, one full chunk long and starting at zero, the
    // neutral value for XOR.
    Bytes parity(chunkSize, 0);
    for (std::size_t i = 0; i < c.fragments; ++i) {
      const auto fragment = VideoFrameFragment::wireDecode(packets[i]);
      EXPECT_EQ(fragment.fragmentIndex, i);
      EXPECT_EQ(fragment.fragmentCount, c.fragments);
      EXPECT_EQ(fragment.totalByteCount, c.wireLength);
      EXPECT_EQ(fragment.sequenceNumber, frame.sequenceNumber);
      EXPECT_EQ(fragment.displayID, frame.displayID);
      EXPECT_LE(packets[i].size(), static_cast<std::size_t>(c.maxPacket));
      // The last fragment is exempt, since it carries only what is left over.
      if (i + 1 < c.fragments) {
        EXPECT_EQ(fragment.payload.size(), chunkSize);
      }
      joined.insert(joined.end(), fragment.payload.begin(), fragment.payload.end());
      // A short last chunk leaves the remaining parity bytes untouched, as if it were padded with
      // zeros. For 1001 bytes, parity bytes 25 to 975 are simply those of the first chunk.
      for (std::size_t j = 0; j < fragment.payload.size(); ++j) parity[j] ^= fragment.payload[j];
    }
    // The fragments carry slices of the complete "VF" packet, header included, so joining them in
    // index order gives back its exact bytes.
    EXPECT_EQ(joined, whole);
    if (c.fec) {
      // One full chunk long even when the last chunk is shorter.
      const auto vh = VideoFrameParity::wireDecode(packets.back());
      EXPECT_EQ(vh.payload, parity);
      EXPECT_EQ(vh.fragmentCount, c.fragments);
      EXPECT_EQ(vh.totalByteCount, c.wireLength);
    }
  }
}

// A chunk is 262144 - 24 = 262120 bytes. Two of them cover 524240, leaving 75760 for the third
// fragment. Parity is a full chunk behind its 20-byte header, so it is 4 bytes smaller than a full
// fragment.
TEST(VideoPacketiser, SixHundredKilobyteExample) {
  const auto packets = frameOfWireLength(600000).wirePackets(262144, true);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].size(), 262144u);
  EXPECT_EQ(packets[1].size(), 262144u);
  EXPECT_EQ(packets[2].size(), 24u + 75760u);
  EXPECT_EQ(packets[3].size(), 20u + 262120u);
}

}  // namespace
}  // namespace norvane
