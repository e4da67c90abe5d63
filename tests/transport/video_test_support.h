/*
 * Turns fixture text into frames and compares frames, errors and times for the video packet tests.
 * Fixture lines are parsed to JSON, then built into frames whose hex fields go through the checked
 * decoder. Bad fixture input is recorded as a test failure and replaced by an empty value, so a
 * test carries on after it. Time is a plain variable that a test advances and the reassembler
 * reads through a callback.
 */
#pragma once

// Helpers shared by the video packet tests: fixture loading, frames from the fixture's JSON
// shape, hex and digests, and a clock the tests move by hand.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "json/base64.h"
#include "transport/video_frame_data.h"
#include "transport/video_frame_reassembler.h"

namespace norvane::video_test {

// A missing file fails the test but still returns an empty list, so loops over the cases simply do
// not run. Blank lines are skipped, and a malformed line makes parse throw.
inline std::vector<nlohmann::json> loadVideoFixture() {
  std::ifstream in(std::string(NORVANE_FIXTURES_DIR) + "/interop/video_packets.jsonl");
  EXPECT_TRUE(in.good()) << "video_packets.jsonl missing";
  std::vector<nlohmann::json> cases;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) cases.push_back(nlohmann::json::parse(line));
  }
  return cases;
}

inline Bytes hex(const std::string& text) {
  auto bytes = hexDecode(text);
  EXPECT_TRUE(bytes.has_value()) << "bad hex: " << text;
  return bytes.value_or(Bytes{});
}

inline std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  const auto digest = crypto::sha256(bytes);
  return hexEncode(digest.data(), digest.size());
}

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, which == on doubles does not.
inline std::uint64_t bitsOf(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// A frame in the fixture's JSON shape; the presentation time comes from its bit pattern.
inline VideoFrameData frameFromJson(const nlohmann::json& j) {
  VideoFrameData frame;
  frame.codec =
      j.at("codec") == "hevc" ? VideoFrameData::VideoCodec::hevc : VideoFrameData::VideoCodec::h264;
  frame.isKeyframe = j.at("isKeyframe").get<bool>();
  // The time is stored as hexadecimal digits of its 64 bits, so no decimal rounding occurs:
  // 3ff0000000000000 gives 1.0.
  frame.presentationTimestamp = std::bit_cast<double>(
      std::stoull(j.at("presentationTimestampBits").get<std::string>(), nullptr, 16));
  frame.width = j.at("width").get<std::int64_t>();
  frame.height = j.at("height").get<std::int64_t>();
  frame.sequenceNumber = j.at("sequenceNumber").get<std::uint64_t>();
  // An absent or null field leaves the optional unset, which differs from a present but empty one.
  if (j.contains("parameterSets_hex") && !j.at("parameterSets_hex").is_null()) {
    frame.parameterSets = hex(j.at("parameterSets_hex").get<std::string>());
  }
  frame.dynamicRange =
      j.at("dynamicRange") == "hdr10" ? StreamDynamicRange::hdr10 : StreamDynamicRange::sdr;
  frame.displayID = j.at("displayID").get<std::uint8_t>();
  // Long payloads are described by their length: byte i is i % 251, so byte 250 is 250 and byte
  // 251 starts again at 0.
  if (j.contains("data_generator")) {
    const auto length = j.at("data_generator").at("length").get<std::size_t>();
    frame.data.resize(length);
    for (std::size_t i = 0; i < length; ++i) frame.data[i] = static_cast<std::uint8_t>(i % 251);
  } else {
    frame.data = hex(j.at("data_hex").get<std::string>());
  }
  return frame;
}

// Frames compared field by field, the presentation time by its bits (NaN included).
inline void expectSameFrame(const VideoFrameData& actual, const VideoFrameData& expected) {
  EXPECT_EQ(actual.codec, expected.codec);
  EXPECT_EQ(actual.data, expected.data);
  EXPECT_EQ(actual.isKeyframe, expected.isKeyframe);
  EXPECT_EQ(bitsOf(actual.presentationTimestamp), bitsOf(expected.presentationTimestamp));
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.sequenceNumber, expected.sequenceNumber);
  EXPECT_EQ(actual.parameterSets, expected.parameterSets);
  EXPECT_EQ(actual.dynamicRange, expected.dynamicRange);
  EXPECT_EQ(actual.displayID, expected.displayID);
}

inline const char* errorName(VideoFrameData::DecodeError::Kind kind) {
  using Kind = VideoFrameData::DecodeError::Kind;
  // Without a default label, compilers can warn when a new kind is not handled; the "?" is for
  // values outside the list.
  switch (kind) {
    case Kind::dataTooShort:
      return "dataTooShort";
    case Kind::invalidMagic:
      return "invalidMagic";
    case Kind::unsupportedVersion:
      return "unsupportedVersion";
    case Kind::invalidCodec:
      return "invalidCodec";
    case Kind::invalidDimensions:
      return "invalidDimensions";
  }
  return "?";
}

// Runs f and gives the name of the DecodeError it threw, or "none".
template <class F>
std::string errorOf(F&& f) {
  // Just DecodeError is translated. Other exceptions leave this function and fail the calling
  // test.
  try {
    f();
  } catch (const VideoFrameData::DecodeError& e) {
    return errorName(e.kind());
  }
  return "none";
}

// The source captures this object by address, so the clock must outlive the reassembler and stay
// where it is. Changing `now` takes effect at the next reading.
struct ManualClock {
  VideoFrameReassembler::Clock::time_point now{std::chrono::hours(1)};
  VideoFrameReassembler::NowSource source() {
    return [this] { return now; };
  }
};

}  // namespace norvane::video_test
