/*
 * Feeds Sha256Hasher in pieces and expects the digest that openssl and the one-call sha256 give
 * for the whole input, then checks that finish leaves the hasher ready for a new message.
 */
#include "crypto/sha256_hasher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/run_command.h"
#include "json/base64.h"

namespace norvane::crypto {
namespace {

std::string hex(const Sha256Digest& digest) {
  return hexEncode(digest.data(), digest.size());
}

TEST(Sha256Hasher, PiecesGiveTheDigestOfTheWholeAsOpensslComputesIt) {
  std::string whole;
  for (int i = 0; i < 100000; ++i) whole += static_cast<char>(i * 31 + 7);
  const auto path = std::filesystem::temp_directory_path() / "norvane-sha256-hasher-input";
  std::ofstream(path, std::ios::binary) << whole;
  const std::string expected =
      testing::runCommand("openssl dgst -sha256 -r '" + path.string() + "'").substr(0, 64);
  std::filesystem::remove(path);

  // Splits of every kind: empty pieces, one byte, block-sized and odd-sized runs.
  const std::size_t splits[] = {0, 1, 64, 1000, 32768, 99999};
  Sha256Hasher hasher;
  std::size_t begin = 0;
  for (const std::size_t end : splits) {
    hasher.update(asBytes(std::string_view(whole).substr(begin, end - begin)));
    begin = end;
  }
  hasher.update(asBytes(std::string_view(whole).substr(begin)));
  EXPECT_EQ(hex(hasher.finish()), expected);
  EXPECT_EQ(hex(sha256(asBytes(whole))), expected);
}

TEST(Sha256Hasher, FinishingStartsAfresh) {
  Sha256Hasher hasher;
  hasher.update(asBytes("abc"));
  EXPECT_EQ(hex(hasher.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was added since the first finish, so no trace of "abc" may remain.
  EXPECT_EQ(hex(hasher.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace norvane::crypto
