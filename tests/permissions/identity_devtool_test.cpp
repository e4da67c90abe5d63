#include <gtest/gtest.h>

#include "json/base64.h"
#include "test_support.h"

namespace norvane {
namespace {

using test::run;
using test::ScratchDir;
namespace fs = std::filesystem;

const std::string kDevtool =
    std::string(NORVANE_BINARY_DIR) + "/tools/norvane-devtool/norvane-devtool";

// The identity the developer CLI prints and the signatures it makes, checked with openssl alone.
TEST(IdentityDevtool, SignatureVerifiesWithOpensslUsingTheExportedPublicKey) {
  ScratchDir dir;
  const std::string d = dir.path().string();
  const std::string folder = d + "/identity";
  test::writeText(dir / "message", "bytes to sign\n\x01\x02");

  const std::string publicHex = run(kDevtool + " identity public-key --dir " + folder);
  ASSERT_EQ(publicHex.size(), 131u) << publicHex;  // 65 bytes in hex and a newline
  EXPECT_EQ(publicHex.substr(0, 2), "04");

  const fs::path keyFile = dir / "identity" / "com.quellbrook.host.p256.key";
  EXPECT_EQ(fs::file_size(keyFile), 97u);
  EXPECT_EQ(test::modeOf(keyFile), 0600u);
  EXPECT_EQ(test::modeOf(dir / "identity"), 0700u);

  // SubjectPublicKeyInfo of a P-256 key: the fixed prefix, then the point.
  const Bytes point = hexDecode(publicHex.substr(0, 130)).value();
  Bytes spki = hexDecode("3059301306072a8648ce3d020106082a8648ce3d030107034200").value();
  spki.insert(spki.end(), point.begin(), point.end());
  test::writeBytes(dir / "pub.der", spki);
  run("openssl pkey -pubin -inform DER -in " + d + "/pub.der -out " + d + "/pub.pem 2>/dev/null");
  ASSERT_TRUE(fs::exists(dir / "pub.pem"));

  ASSERT_EQ(std::system(
                (kDevtool + " identity sign " + d + "/message --dir " + folder + " > " + d + "/sig")
                    .c_str()),
            0);
  EXPECT_EQ(run("openssl dgst -sha256 -verify " + d + "/pub.pem -signature " + d + "/sig " + d +
                "/message"),
            "Verified OK\n");
  test::writeText(dir / "tampered", "bytes to sign\n\x01\x03");
  EXPECT_EQ(run("openssl dgst -sha256 -verify " + d + "/pub.pem -signature " + d + "/sig " + d +
                "/tampered"),
            "Verification failure\n");

  // The fingerprint is the SHA-256 of the 65 public-key bytes, as openssl computes it.
  test::writeBytes(dir / "pub.bin", point);
  EXPECT_EQ(run(kDevtool + " identity fingerprint --dir " + folder),
            run("openssl dgst -sha256 -r " + d + "/pub.bin | cut -d' ' -f1"));
  // The same key on every run.
  EXPECT_EQ(run(kDevtool + " identity public-key --dir " + folder), publicHex);
}

TEST(IdentityDevtool, SignWithoutAFileIsAUsageError) {
  ScratchDir dir;
  EXPECT_NE(
      std::system(
          (kDevtool + " identity sign --dir " + dir.path().string() + " 2>/dev/null").c_str()),
      0);
}

}  // namespace
}  // namespace norvane
