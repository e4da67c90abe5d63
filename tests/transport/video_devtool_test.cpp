// The developer CLI's video commands, run as a process against the interop vectors.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "video_test_support.h"

namespace norvane {
namespace {

using namespace video_test;
using nlohmann::json;

// What one run left behind. An exitCode of -1 means the shell could not be started or did not end
// through a normal exit.
struct RunResult {
  int exitCode;
  std::string output;
};

// popen in "r" mode only carries data out of the child, so the input goes through a temporary
// file. Its name holds the process id, which keeps parallel test processes apart; calls within one
// process reuse the same name and must not overlap.
RunResult runDevtool(const std::string& command, const std::string& stdinText) {
  const auto input = std::filesystem::temp_directory_path() /
                     ("norvane-video-devtool-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command opens the file.
  std::ofstream(input) << stdinText;
  // The quotes keep paths with spaces whole, while the command stays unquoted so that "video
  // encode-frame" splits into two arguments.
  const std::string line = std::string("'") + NORVANE_BINARY_DIR +
                           "/tools/norvane-devtool/norvane-devtool' " + command + " < '" +
                           input.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string output;
  char buffer[65536];
  // EXPECT_NE does not stop the function, so a null pipe has to be skipped here and again at
  // pclose.
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  // pclose waits for the child and returns a wait status, which the macros below turn into an exit
  // code.
  const int status = pipe ? ::pclose(pipe) : -1;
  std::filesystem::remove(input);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A final newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(VideoDevtool, EncodeFrameMatchesEveryEncodeCase) {
  int seen = 0;
  for (const auto& c : loadVideoFixture()) {
    if (c.at("input").at("op") != "encode") continue;
    SCOPED_TRACE(c.at("name").get<std::string>());
    ++seen;
    const auto run = runDevtool("video encode-frame", c.at("input").at("frame").dump());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, c.at("expected").at("vf_hex").get<std::string>() + "\n");
  }
  // Without this count the test would pass on a fixture with no encode case at all.
  EXPECT_GT(seen, 0);
}

TEST(VideoDevtool, PacketizeMatchesEveryPacketizeCase) {
  int seen = 0;
  for (const auto& c : loadVideoFixture()) {
    const auto& input = c.at("input");
    if (input.at("op") != "packetize") continue;
    SCOPED_TRACE(c.at("name").get<std::string>());
    ++seen;
    // Unlike encode-frame, which takes the bare frame, this command reads the frame and its
    // options from one object.
    const json request{{"frame", input.at("frame")},
                       {"max_packet_bytes", input.at("max_packet_bytes")},
                       {"fec", input.at("fec")}};
    const auto run = runDevtool("video packetize", request.dump());
    EXPECT_EQ(run.exitCode, 0);
    const auto printed = lines(run.output);
    const auto& expected = c.at("expected").at("packets");
    // Fatal, because the loop indexes both lists with the same i.
    ASSERT_EQ(printed.size(), expected.size());
    for (std::size_t i = 0; i < printed.size(); ++i) {
      const Bytes packet = hex(printed[i]);
      EXPECT_EQ(packet.size(), expected[i].at("length").get<std::size_t>());
      EXPECT_EQ(sha256Hex(packet), expected[i].at("sha256").get<std::string>());
      if (expected[i].contains("hex")) {
        EXPECT_EQ(printed[i], expected[i].at("hex").get<std::string>());
      }
    }
  }
  EXPECT_GT(seen, 0);
}

TEST(VideoDevtool, RejectsMalformedFrames) {
  const json valid = loadVideoFixture().front().at("input").at("frame");
  struct Case {
    const char* what;
    const char* key;
    json value;
  };
  // Each value sits just outside its field: 18446744073709551616 is 2^64, 256 is one more than a
  // byte holds, and "abc" has half a byte left over.
  const Case cases[] = {
      {"unknown codec", "codec", "vp9"},
      {"sequence number above 64 bits", "sequenceNumber", json::parse("18446744073709551616")},
      {"display identifier above 8 bits", "displayID", 256},
      {"odd hex", "data_hex", "abc"},
      {"unknown dynamic range", "dynamicRange", "hdr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the replaced field the only fault.
    json frame = valid;
    frame[c.key] = c.value;
    const auto run = runDevtool("video encode-frame", frame.dump());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
  }
}

TEST(VideoDevtool, KeepsFullWidthSequenceNumbers) {
  json frame = loadVideoFixture().front().at("input").at("frame");
  // This is 2^64 - 1. Passing through a double on the way would round it to 2^64 and lose the
  // value.
  frame["sequenceNumber"] = json::parse("18446744073709551615");
  const auto run = runDevtool("video encode-frame", frame.dump());
  ASSERT_EQ(run.exitCode, 0);
  // Two hex digits stand for one byte, so characters 16 to 31 are bytes 8 to 15, the sequence
  // number.
  EXPECT_EQ(run.output.substr(16, 16), "ffffffffffffffff");
}

}  // namespace
}  // namespace norvane
