/*
 * Runs the devtool's "signaling canonical" command on recorded wire messages passed as its input,
 * and compares the printed bytes with the recorded payload. Undecodable input must give a failing
 * status and no output.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "json/json.h"
#include "signaling_test_support.h"

namespace norvane {
namespace {

const std::string kDevtool = NORVANE_BINARY_DIR "/tools/norvane-devtool/norvane-devtool";

TEST(DevtoolSignaling, CanonicalPrintsTheVerifierBytesOfEveryFixtureCase) {
  std::istringstream lines(testing::readTextFile(NORVANE_FIXTURES_DIR "/interop/canonical.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const json::Json c = json::parse(line);
    SCOPED_TRACE(c.at("name").get<std::string>());
    const json::Json& expected = c.at("expected");
    // Cases that record verifier bytes are compared with those; the others fall back to the
    // unsigned payload.
    const char* key =
        expected.contains("verifier_payload_hex") ? "verifier_payload_hex" : "unsigned_payload_hex";
    const auto r = testing::runCommand(kDevtool + " signaling canonical",
                                       c.at("input").at("wire_json").get<std::string>());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, testing::asText(*hexDecode(expected.at(key).get<std::string>())));
  }
}

TEST(DevtoolSignaling, UndecodableInputFails) {
  // Error text is discarded so that the emptiness check below sees standard output alone.
  const auto r = testing::runCommand(kDevtool + " signaling canonical 2>/dev/null",
                                     R"({"minimumProtocolVersion":1})");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.output.empty());
}

}  // namespace
}  // namespace norvane
