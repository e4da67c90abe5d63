// Interop vectors for control-channel authentication, checked three ways: our library, the
// developer CLI and openssl's HMAC over the bytes we build.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "envelope_test_support.h"
#include "json/base64.h"
#include "transport/control_channel_authentication.h"

namespace norvane {
namespace {

namespace auth = control_channel_auth;
using testing::hexBytes;
using testing::runProcess;
using testing::trimmedLine;

// The path is joined from adjacent string literals, so NORVANE_BINARY_DIR has to expand to a
// quoted literal.
const std::string kDevtool = NORVANE_BINARY_DIR "/tools/norvane-devtool/norvane-devtool";

// Input and expected stay raw JSON because their keys depend on the op: a sign case expects a
// tag_hex and a verifies flag, a verify case only a time_text and a valid flag.
struct FixtureCase {
  std::string name;
  json::Json input;
  json::Json expected;
};

// Reads one JSON object per line and keeps those whose input.op equals op, in file order. Blank
// lines are skipped before parsing. An op that matches nothing gives an empty vector, not an
// error.
std::vector<FixtureCase> loadCases(const std::string& op) {
  std::istringstream lines(
      testing::readTextFile(NORVANE_FIXTURES_DIR "/interop/envelope_hmac.jsonl"));
  std::vector<FixtureCase> cases;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    json::Json c = json::parse(line);
    if (c.at("input").at("op") != op) continue;
    cases.push_back({c.at("name").get<std::string>(), c.at("input"), c.at("expected")});
  }
  return cases;
}

// The envelope of a "sign" case, before signing.
DataChannelEnvelope unsignedEnvelope(const json::Json& in) {
  DataChannelEnvelope e;
  e.kind = enumFromRawValue<DataChannelMessageKind>(in.at("kind").get<std::string>()).value();
  // A null session leaves the field at its default. cliFields leaves out --session-id for the same
  // null, so the library and the CLI are given the same envelope.
  if (!in.at("sessionID").is_null())
    e.sessionID = Uuid::fromString(in.at("sessionID").get<std::string>()).value();
  e.timestamp = Date{in.at("timestamp").get<double>()};
  e.payload = hexBytes(in.at("payload_hex").get<std::string>());
  return e;
}

// The signing call takes a nonce of fixed size, so the recorded hex is decoded and copied into
// one. The openssl test stores the decoded bytes in the envelope directly instead.
auth::Nonce nonceOf(const json::Json& in) {
  const Bytes bytes = hexBytes(in.at("nonce_hex").get<std::string>());
  auth::Nonce nonce{};
  EXPECT_EQ(bytes.size(), nonce.size());
  std::copy(bytes.begin(), bytes.end(), nonce.begin());
  return nonce;
}

// Builds the flags shared by both CLI subcommands; the token is left out because only the tag
// subcommand gets it. The timestamp goes through json::formatDouble because std::to_string would
// round it to six decimals, and the counter is read as a 64-bit integer because a double is not
// exact above 2^53.
std::vector<std::string> cliFields(const json::Json& in) {
  std::vector<std::string> args = {
      "--kind",        in.at("kind").get<std::string>(),
      "--timestamp",   json::formatDouble(in.at("timestamp").get<double>()),
      "--payload-hex", in.at("payload_hex").get<std::string>(),
      "--counter",     std::to_string(in.at("counter").get<std::uint64_t>()),
      "--nonce-hex",   in.at("nonce_hex").get<std::string>()};
  if (!in.at("sessionID").is_null()) {
    args.push_back("--session-id");
    args.push_back(in.at("sessionID").get<std::string>());
  }
  return args;
}

TEST(EnvelopeFixture, SignCasesGiveTheRecordedBytesTagAndVerdict) {
  const auto cases = loadCases("sign");
  // Without a minimum count, a fixture file whose cases no longer match the op would let the loop
  // below pass without checking anything.
  ASSERT_GE(cases.size(), 7u);
  const std::set<std::string> understood = {"time_text", "authenticated_bytes_hex", "tag_hex",
                                            "verifies"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A key added to the fixtures but not handled here fails the test, so a new expectation can't
    // go unnoticed. When you add a check below, add its key to the set above.
    for (const auto& [key, value] : c.expected.items())
      EXPECT_TRUE(understood.count(key)) << "unchecked: " << key;
    const json::Json& in = c.input;
    const std::string token = in.at("token").get<std::string>();
    const std::uint64_t counter = in.at("counter").get<std::uint64_t>();
    const DataChannelEnvelope envelope = unsignedEnvelope(in);

    EXPECT_EQ(auth::timestampText(envelope.timestamp),
              c.expected.at("time_text").get<std::string>());

    const auto signedEnvelope = auth::authenticateWithNonce(envelope, token, counter, nonceOf(in));
    // A null tag records that signing must be refused. The remaining checks need a signed
    // envelope, so the case ends here.
    if (c.expected.at("tag_hex").is_null()) {
      EXPECT_FALSE(signedEnvelope);
      continue;
    }
    // This has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(signedEnvelope);
    EXPECT_EQ(hexEncode(auth::authenticatedBytes(*signedEnvelope)),
              c.expected.at("authenticated_bytes_hex").get<std::string>());
    EXPECT_EQ(hexEncode(*signedEnvelope->authTag), c.expected.at("tag_hex").get<std::string>());
    EXPECT_EQ(signedEnvelope->hasValidAuthentication(token), c.expected.at("verifies").get<bool>());

    // The signed envelope survives its own wire form, the u64 counter included.
    const auto decoded = DataChannelEnvelope::wireDecode(signedEnvelope->wireEncode());
    EXPECT_EQ(decoded, *signedEnvelope);
    // Verifying again on the decoded copy shows that the tag still matches after the round trip,
    // or still fails where the case records false.
    EXPECT_EQ(decoded.hasValidAuthentication(token), c.expected.at("verifies").get<bool>());
  }
}

TEST(EnvelopeFixture, VerifyCasesGiveTheRecordedVerdict) {
  const auto cases = loadCases("verify");
  ASSERT_GE(cases.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These envelopes start from recorded wire text and are never signed here, so the test covers
    // decoding and verification without relying on our own signing.
    const auto envelope =
        DataChannelEnvelope::wireDecode(c.input.at("wire_envelope").get<std::string>());
    EXPECT_EQ(auth::timestampText(envelope.timestamp),
              c.expected.at("time_text").get<std::string>());
    EXPECT_EQ(envelope.hasValidAuthentication(c.input.at("token").get<std::string>()),
              c.expected.at("valid").get<bool>());
  }
}

TEST(EnvelopeFixture, DeveloperCliPrintsTheRecordedBytesAndTags) {
  ASSERT_TRUE(std::filesystem::exists(kDevtool)) << kDevtool;
  for (const auto& c : loadCases("sign")) {
    SCOPED_TRACE(c.name);
    // The subcommand has to stay at index 2, because it is overwritten with "tag" further down
    // while the other arguments are reused.
    std::vector<std::string> argv = {kDevtool, "envelope", "auth-bytes"};
    const auto fields = cliFields(c.input);
    argv.insert(argv.end(), fields.begin(), fields.end());
    const auto bytes = runProcess(argv);
    // Expected for every sign case, including those with a null tag: the bytes can be built even
    // where signing is refused.
    EXPECT_EQ(bytes.exitCode, 0);
    EXPECT_EQ(trimmedLine(bytes.output),
              c.expected.at("authenticated_bytes_hex").get<std::string>());

    argv[2] = "tag";
    argv.push_back("--token");
    argv.push_back(c.input.at("token").get<std::string>());
    const auto tag = runProcess(argv);
    if (c.expected.at("tag_hex").is_null()) {
      // Refusal only has to show as a nonzero exit; the particular code is left open.
      EXPECT_NE(tag.exitCode, 0);
    } else {
      EXPECT_EQ(tag.exitCode, 0);
      EXPECT_EQ(trimmedLine(tag.output), c.expected.at("tag_hex").get<std::string>());
    }
  }
}

TEST(EnvelopeFixture, OpensslHmacOverOurBytesKeyedByTheTokenHexGivesTheSameTag) {
  // runProcess reports 127 when the program can't be executed, so a machine without openssl skips
  // the test instead of failing it.
  if (runProcess({"openssl", "version"}).exitCode != 0) GTEST_SKIP() << "openssl not installed";
  const std::string path = ::testing::TempDir() + "envelope_auth_bytes.bin";
  for (const auto& c : loadCases("sign")) {
    if (c.expected.at("tag_hex").is_null()) continue;
    SCOPED_TRACE(c.name);
    const json::Json& in = c.input;
    DataChannelEnvelope envelope = unsignedEnvelope(in);
    // Counter and nonce are set by hand because this test bypasses authenticateWithNonce; the tag
    // then comes from openssl alone, over bytes that we built.
    envelope.authCounter = in.at("counter").get<std::uint64_t>();
    envelope.authNonce = hexBytes(in.at("nonce_hex").get<std::string>());
    const Bytes bytes = auth::authenticatedBytes(envelope);
    {
      // Mode "wb" truncates what the previous case wrote, so one path serves all cases.
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      // Closing flushes the buffered bytes, which must be on disk before openssl opens the file.
      std::fclose(f);
    }
    // openssl takes the key as hex: the token text is exactly that, once trimmed.
    std::string token = in.at("token").get<std::string>();
    // For " ab\n" the first step leaves "ab\n" and the second erases from index 2, leaving "ab".
    token = token.substr(token.find_first_not_of(" \t\r\n"));
    token.erase(token.find_last_not_of(" \t\r\n") + 1);
    const auto result = runProcess(
        {"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + token, path});
    ASSERT_EQ(result.exitCode, 0);
    // The digest follows the last "= ". Searching from the end matters because the label before it
    // can contain the file path.
    const auto at = result.output.rfind("= ");
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_EQ(trimmedLine(result.output.substr(at + 2)),
              c.expected.at("tag_hex").get<std::string>());
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace norvane
