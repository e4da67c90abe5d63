/*
 * Checks the crypto functions against the openssl command line, which makes the keys, signatures
 * and digests that the results are compared with. Inputs reach openssl through the shell or
 * through files in a temporary folder named after the process id, so that test programs running
 * side by side do not share files. The folder goes at the end of its test. Only the constant-time
 * comparison is checked without openssl.
 */
#include <gtest/gtest.h>

#include "../support/run_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/crypto.h"
#include "json/base64.h"

namespace norvane {
namespace {

using testing::runCommand;

namespace fs = std::filesystem;

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Crypto, HmacMatchesOpenssl) {
  // The text sits inside single quotes in a shell command, so it must not hold a single quote
  // itself. It goes through '%s', which adds no newline that would change the MAC.
  const std::string key = "5f0e3c9a1b7d2e48", data = "pong1765961521.0{}7";
  auto tag = crypto::hmacSha256(crypto::asBytes(key), crypto::asBytes(data));
  std::string expected = runCommand("printf '%s' '" + data + "' | openssl dgst -sha256 -hmac '" +
                                    key + "' -r | cut -d' ' -f1");
  // The newline is the one cut prints after the digest.
  EXPECT_EQ(hexEncode(tag.data(), tag.size()) + "\n", expected);
  // The same text in four parts, however it is cut, empty parts included.
  const auto text = crypto::asBytes(data);
  const std::size_t n = text.size();
  // Offsets must ascend, or b - a would wrap around. The text has 19 bytes, so {4, 15, 15} gives
  // parts of 4, 11, 0 and 4 bytes.
  const std::array<std::size_t, 3> cuts[] = {
      {0, 0, 0}, {n, n, n}, {0, n, n}, {4, 15, 15}, {1, 1, n - 1}};
  for (const auto& [a, b, c] : cuts) {
    SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    const std::span<const std::uint8_t> parts[] = {text.subspan(0, a), text.subspan(a, b - a),
                                                   text.subspan(b, c - b), text.subspan(c)};
    const auto inParts = crypto::hmacSha256(crypto::asBytes(key), parts);
    EXPECT_EQ(hexEncode(inParts.data(), inParts.size()) + "\n", expected);
  }
}

TEST(Crypto, VerifiesOpensslSignaturesAndRejectsTampering) {
  fs::path dir = fs::temp_directory_path() / ("norvane-crypto-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  runCommand("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/k.pem 2>/dev/null");
  runCommand("openssl ec -in " + d + "/k.pem -pubout -outform DER -out " + d +
             "/pub.der 2>/dev/null");
  runCommand("printf 'signed bytes' > " + d + "/msg && openssl dgst -sha256 -sign " + d +
             "/k.pem -out " + d + "/sig " + d + "/msg");
  Bytes spki = readFile(dir / "pub.der");
  // Also stops here when openssl failed and the file is missing or short; stepping back 65 bytes
  // from the end would then leave the buffer.
  ASSERT_GE(spki.size(), 65u);
  // 65 bytes are the uncompressed form: one prefix byte, then 32 each for X and Y.
  Bytes x963(spki.end() - 65, spki.end());  // the SubjectPublicKeyInfo ends with the raw point
  Bytes sig = readFile(dir / "sig");
  Bytes msg = readFile(dir / "msg");

  EXPECT_TRUE(crypto::verifyP256Signature(sig, msg, x963));
  Bytes otherMsg = msg;
  otherMsg.back() ^= 1;
  EXPECT_FALSE(crypto::verifyP256Signature(sig, otherMsg, x963));
  Bytes badKey = x963;
  badKey[10] ^= 1;  // no longer on the curve
  EXPECT_FALSE(crypto::verifyP256Signature(sig, msg, badKey));
  EXPECT_FALSE(crypto::verifyP256Signature({}, msg, x963));
  EXPECT_FALSE(crypto::verifyP256Signature(sig, msg, Bytes(x963.begin(), x963.begin() + 33)));

  // The fingerprint covers the 65-byte raw point, not the DER wrapping around it, hence the tail.
  std::string fp = runCommand("openssl dgst -sha256 -r " + d + "/pub.der >/dev/null; tail -c 65 " +
                              d + "/pub.der | openssl dgst -sha256 -r | cut -d' ' -f1");
  EXPECT_EQ(crypto::publicKeyFingerprint(x963) + "\n", fp);
  fs::remove_all(dir);
}

// Every length around the 8-byte word, and one like a fingerprint and an envelope id, whole and cut
// in two at every word boundary; openssl's SIPHASH MAC is the oracle.
TEST(Crypto, SipHashMatchesOpenssl) {
  const fs::path dir =
      fs::temp_directory_path() / ("norvane-siphash-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  crypto::SipHashKey key{};
  // The sum wraps at 256: byte 13 is 251, byte 14 is 258 and so becomes 2.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + 7 * i);
  const std::string hexKey = hexEncode(key.data(), key.size());
  for (const std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 80}) {
    SCOPED_TRACE("length " + std::to_string(length));
    Bytes input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const fs::path file = dir / std::to_string(length);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(length));
    std::string expected =
        runCommand("openssl mac -macopt hexkey:" + hexKey + " -in " + file.string() + " SIPHASH");
    // openssl mac prints upper-case hex, hexEncode lower-case.
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // 32 hex digits of a 128-bit hash and the final newline.
    ASSERT_EQ(expected.size(), 33u);
    const std::span<const std::uint8_t> whole(input);
    // Steps 0, 1, 8, 9, 16, 17 and so on: the word boundaries and the byte after each. For length
    // 0 the only cut is 0, with both parts empty.
    for (std::size_t cut = 0; cut <= length; cut += cut % 8 == 0 ? 1 : 7) {
      const std::span<const std::uint8_t> parts[] = {whole.first(cut), whole.subspan(cut)};
      const auto hash = crypto::sipHash128(key, parts);
      EXPECT_EQ(hexEncode(hash.data(), hash.size()) + "\n", expected) << "cut at " << cut;
    }
  }
  fs::remove_all(dir);
}

// The unequal pair differs only in its last byte, so a comparison that stops early would miss it.
// Different lengths are unequal even when the shorter is a prefix.
TEST(Crypto, ConstantTimeEquals) {
  Bytes a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, shorter{1, 2};
  EXPECT_TRUE(crypto::constantTimeEquals(a, b));
  EXPECT_FALSE(crypto::constantTimeEquals(a, c));
  EXPECT_FALSE(crypto::constantTimeEquals(a, shorter));
  EXPECT_TRUE(crypto::constantTimeEquals(Bytes{}, Bytes{}));
}

}  // namespace
}  // namespace norvane
