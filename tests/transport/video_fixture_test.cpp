// Every case of the interop vectors for video packets, checked through the library.

#include <set>

#include "json/base64.h"
#include "transport/video_frame_fragment.h"
#include "video_test_support.h"

namespace norvane {
namespace {

using namespace video_test;
using nlohmann::json;

// Checks both directions. `back` starts as a copy of the input frame and serves as the expected
// result of decoding, not as the decoded frame itself.
void checkEncode(const json& input, const json& expected) {
  const VideoFrameData frame = frameFromJson(input.at("frame"));
  const Bytes wire = frame.wireEncode();
  EXPECT_EQ(hexEncode(wire), expected.at("vf_hex").get<std::string>());
  // Reading it back gives the frame, except that present-but-empty parameter sets read as absent.
  VideoFrameData back = frame;
  if (back.parameterSets && back.parameterSets->empty()) back.parameterSets.reset();
  expectSameFrame(VideoFrameData::wireDecode(wire), back);
}

// Checks the whole "VF" packet first, then each packet cut from it, then the parity, and last that
// a reassembler rebuilds the frame. A failure in an early step therefore points at encoding and a
// later one at splitting or joining.
void checkPacketize(const json& input, const json& expected) {
  const VideoFrameData frame = frameFromJson(input.at("frame"));
  const Bytes wire = frame.wireEncode();
  EXPECT_EQ(wire.size(), expected.at("vf_length").get<std::size_t>());
  EXPECT_EQ(sha256Hex(wire), expected.at("vf_sha256").get<std::string>());

  const auto packets = frame.wirePackets(input.at("max_packet_bytes").get<std::int64_t>(),
                                         input.at("fec").get<bool>());
  // Fatal, so that the loop never asks the fixture for a packet it does not describe.
  ASSERT_EQ(packets.size(), expected.at("packet_count").get<std::size_t>());
  const auto& described = expected.at("packets");
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const auto& want = described.at(i);
    EXPECT_EQ(packets[i].size(), want.at("length").get<std::size_t>());
    EXPECT_EQ(sha256Hex(packets[i]), want.at("sha256").get<std::string>());
    const std::string header = want.at("header_hex").get<std::string>();
    // The fixture decides how many bytes count as the header: a text of 48 digits compares the
    // first 24 bytes.
    EXPECT_EQ(hexEncode(packets[i].data(), header.size() / 2), header);
    if (want.contains("hex")) {
      EXPECT_EQ(hexEncode(packets[i]), want.at("hex").get<std::string>());
    }
  }
  // Parity, when present, is the last packet and has 'H' as its second magic byte. The size test
  // also keeps back() from being called on an empty list.
  const bool hasParity = packets.size() > 1 && packets.back()[1] == 'H';
  // A null digest in the fixture means that no parity packet may be produced.
  if (expected.at("parity_sha256").is_null()) {
    EXPECT_FALSE(hasParity);
  } else {
    ASSERT_TRUE(hasParity);
    EXPECT_EQ(sha256Hex(packets.back()), expected.at("parity_sha256").get<std::string>());
  }

  // The packets put together again give the frame back.
  VideoFrameReassembler reassembler;
  std::optional<VideoFrameData> result;
  for (const auto& packet : packets) {
    // With parity in the list, the data fragments alone can complete the frame before the last
    // packet arrives. That late packet must not yield the frame a second time.
    auto frameBack = reassembler.ingest(packet);
    if (!frameBack) continue;
    EXPECT_FALSE(result.has_value()) << "completed twice";
    result = std::move(frameBack);
  }
  ASSERT_TRUE(result.has_value());
  expectSameFrame(*result, frame);
}

void checkDecode(const json& input, const json& expected) {
  const Bytes packet = hex(input.at("packet_hex").get<std::string>());
  const std::string type = input.at("packet_type").get<std::string>();
  // The fixture's packet_type picks the decoder, not the packet's own magic, so a case can hand a
  // decoder the wrong kind of packet. ASSERT_TRUE and FAIL return from this lambda only; the
  // checks after it still run.
  auto decode = [&] {
    if (type == "VF") {
      const VideoFrameData frame = VideoFrameData::wireDecode(packet);
      ASSERT_TRUE(expected.contains("frame")) << "decoded although an error was expected";
      expectSameFrame(frame, frameFromJson(expected.at("frame")));
    } else if (type == "VG") {
      VideoFrameFragment::wireDecode(packet);
    } else if (type == "VH") {
      VideoFrameParity::wireDecode(packet);
    } else {
      FAIL() << "unknown packet type " << type;
    }
  };
  // errorOf gives "none" when nothing was thrown, which lets success and failure be compared as
  // text.
  const std::string error = errorOf(decode);
  if (expected.contains("error")) {
    EXPECT_EQ(error, expected.at("error").get<std::string>());
  } else {
    ASSERT_TRUE(expected.contains("frame")) << "case expects neither a frame nor an error";
    EXPECT_EQ(error, "none");
  }
}

// Feeds chosen packets to one reassembler and compares the outcome of every single delivery, not
// just the final frame.
void checkReassemble(const json& input, const json& expected) {
  const VideoFrameData frame = frameFromJson(input.at("frame"));
  const auto packets = frame.wirePackets(input.at("max_packet_bytes").get<std::int64_t>(),
                                         input.at("fec").get<bool>());
  std::vector<Bytes> delivered;
  // The list holds packet indexes, so a case can drop, reorder or repeat packets: [1, 1, 0]
  // delivers the second packet twice and then the first.
  for (const auto& index : input.at("deliver"))
    delivered.push_back(packets.at(index.get<std::size_t>()));
  // Raw packets come after the frame's own ones and may hold bytes that the packetiser would not
  // produce.
  if (input.contains("then_raw_packets_hex")) {
    for (const auto& raw : input.at("then_raw_packets_hex"))
      delivered.push_back(hex(raw.get<std::string>()));
  }

  const auto& results = expected.at("results");
  ASSERT_EQ(results.size(), delivered.size());
  // One instance serves all deliveries, so a case can also show that packets after a rejected one
  // are still handled as expected.
  VideoFrameReassembler reassembler;
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    SCOPED_TRACE("delivery " + std::to_string(i));
    const auto& want = results.at(i);
    std::optional<VideoFrameData> got;
    const std::string error = errorOf([&] { got = reassembler.ingest(delivered[i]); });
    // There are three kinds of outcome: null for a packet taken in without completing a frame, an
    // object with "error" for a rejected packet, and otherwise the completed frame, compared
    // through its encoded bytes.
    if (want.is_null()) {
      EXPECT_EQ(error, "none");
      EXPECT_FALSE(got.has_value());
    } else if (want.contains("error")) {
      EXPECT_EQ(error, want.at("error").get<std::string>());
    } else {
      ASSERT_TRUE(got.has_value()) << "error " << error;
      EXPECT_EQ(hexEncode(got->wireEncode()), want.at("frame_vf_hex").get<std::string>());
    }
  }
  // Counts the frames still waiting for packets after the last delivery, which shows whether
  // finished or rejected ones left state behind.
  EXPECT_EQ(reassembler.pendingFrameCount(), expected.at("pending_after").get<std::size_t>());
}

// Fatal assertions inside the check functions leave only that function, so one failing case does
// not keep the following cases from running.
TEST(VideoPacketFixture, EveryCaseHolds) {
  const auto cases = loadVideoFixture();
  ASSERT_FALSE(cases.empty());
  std::set<std::string> ops;
  for (const auto& c : cases) {
    const std::string name = c.at("name").get<std::string>();
    SCOPED_TRACE(name);
    const auto& input = c.at("input");
    const auto& expected = c.at("expected");
    const std::string op = input.at("op").get<std::string>();
    ops.insert(op);
    if (op == "encode") {
      checkEncode(input, expected);
    } else if (op == "packetize") {
      checkPacketize(input, expected);
    } else if (op == "decode") {
      checkDecode(input, expected);
    } else if (op == "reassemble") {
      checkReassemble(input, expected);
    } else {
      ADD_FAILURE() << "unknown op " << op;
    }
  }
  // Guards against a fixture that silently stopped covering a kind of case.
  EXPECT_EQ(ops, (std::set<std::string>{"encode", "packetize", "decode", "reassemble"}));
}

}  // namespace
}  // namespace norvane
