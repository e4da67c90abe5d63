/*
 * Wraps OpenSSL for SHA-256, HMAC, P-256 signature checks, constant-time comparison and random
 * bytes, and implements a 128-bit SipHash directly. OpenSSL objects sit in unique_ptrs, so early
 * returns and exceptions release them. Failures surface in two ways: signature verification
 * answers false, while HMAC and random bytes throw.
 */
#include "crypto/crypto.h"
#include "json/base64.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <bit>
#include <memory>
#include <stdexcept>

namespace norvane::crypto {

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};

// Accepts just the uncompressed point form: 0x04, then 32 bytes each of X and Y, 65 in all.
// Returns null for other input or when an OpenSSL step fails.
std::unique_ptr<EVP_PKEY, PkeyFree> publicKeyFromX963(std::span<const std::uint8_t> x963) {
  if (x963.size() != 65 || x963[0] != 0x04) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(),
                                        x963.size())) {
    return nullptr;
  }
  // The builder refers to the pushed key bytes until this call copies them, so x963 must stay
  // valid up to here.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
  // fromdata does not check that the point lies on the curve.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}
}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// The parts go through one MAC as a single run of bytes: "ab" then "c" gives the same digest as
// "abc".
Sha256Digest hmacSha256(std::span<const std::uint8_t> key,
                        std::span<const std::span<const std::uint8_t>> parts) {
  static const std::uint8_t kEmpty = 0;
  // Fetched once: the method is shared by every thread, each call has its own context.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(
      mac ? EVP_MAC_CTX_new(mac) : nullptr, &EVP_MAC_CTX_free);
  // A writable array because the parameter constructor takes a non-const char*; the size 0 passed
  // with it means the text's length is measured.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // A null key would mean "the previous key": an empty one is given as a zero-length text.
  bool ok = context && EVP_MAC_init(context.get(), key.empty() ? &kEmpty : key.data(), key.size(),
                                    params) == 1;
  for (const auto& part : parts) {
    // After a failure the remaining parts are skipped, and the check below throws instead of
    // returning a partial digest.
    if (ok && !part.empty()) ok = EVP_MAC_update(context.get(), part.data(), part.size()) == 1;
  }
  Sha256Digest out{};
  std::size_t length = 0;
  if (!ok || EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 ||
      length != out.size())
    throw std::runtime_error("HMAC-SHA256 failed");
  return out;
}

Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> whole[] = {data};
  return hmacSha256(key, whole);
}

// Unequal lengths return at once, so the length is not hidden; for equal lengths the time does not
// depend on where the bytes differ.
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Hashes the bytes as given without parsing them, so another encoding of the same key gives
// another fingerprint.
std::string publicKeyFingerprint(std::span<const std::uint8_t> x963PublicKey) {
  auto digest = sha256(x963PublicKey);
  return hexEncode(digest.data(), digest.size());
}

// Takes the message itself, not its digest: SHA-256 is applied during verification. A malformed
// key or an empty signature gives false.
bool verifyP256Signature(std::span<const std::uint8_t> derSignature,
                         std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> x963PublicKey) {
  auto key = publicKeyFromX963(x963PublicKey);
  if (!key || derSignature.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return false;
  static const std::uint8_t kEmpty = 0;
  // Compared with 1 because OpenSSL reports a mismatch as 0 and may report other errors as
  // negative values, which would count as true.
  return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(),
                          data.empty() ? &kEmpty : data.data(), data.size()) == 1;
}

namespace {

// SipHash-2-4 with 128-bit output, fed incrementally. finish() alters the state, so a hasher
// yields one result and must not be used afterwards.
class SipHasher {
 public:
  explicit SipHasher(const SipHashKey& key) {
    const std::uint64_t k0 = load(key.data()), k1 = load(key.data() + 8);
    v_ = {k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d ^ 0xee, k0 ^ 0x6c7967656e657261,
          k1 ^ 0x7465646279746573};
  }

  void update(std::span<const std::uint8_t> data) {
    for (const std::uint8_t byte : data) {
      // Placed by position in the whole stream, not in this span, so how the input is split does
      // not matter. With 9 bytes already taken, the next goes to bits 8 to 15 of the second word.
      tail_ |= std::uint64_t{byte} << (8 * (length_ % 8));
      if (++length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }

  SipHash128 finish() {
    // The last word holds the 0 to 7 leftover bytes, with the length modulo 256 in its top byte.
    // After 15 bytes, 7 are left over and the top byte is 15; after 16, the word holds the length
    // alone.
    compress(tail_ | (length_ << 56));
    v_[2] ^= 0xee;
    const std::uint64_t low = finalWord();
    v_[1] ^= 0xdd;
    // Continues from the state the first half left behind, so the two halves must be computed in
    // this order.
    const std::uint64_t high = finalWord();
    SipHash128 out{};
    for (int i = 0; i < 8; ++i) {
      out[i] = static_cast<std::uint8_t>(low >> (8 * i));
      out[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
    return out;
  }

 private:
  // Assembles the word least significant byte first, so the result is the same on any host byte
  // order.
  static std::uint64_t load(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
    return word;
  }

  void round() {
    // Bound by reference, so the steps below update v_ itself. Each step uses values changed by
    // earlier ones, so their order is part of the algorithm.
    auto& [v0, v1, v2, v3] = v_;
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t word) {
    v_[3] ^= word;
    round();
    round();
    v_[0] ^= word;
  }

  std::uint64_t finalWord() {
    for (int i = 0; i < 4; ++i) round();
    return v_[0] ^ v_[1] ^ v_[2] ^ v_[3];
  }

  std::array<std::uint64_t, 4> v_{};
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

SipHash128 sipHash128(const SipHashKey& key, std::span<const std::span<const std::uint8_t>> parts) {
  SipHasher hasher(key);
  for (const auto part : parts) hasher.update(part);
  return hasher.finish();
}

// Either fills the whole buffer or throws, so a caller never receives the zeroed bytes as if they
// were random. A count of 0 gives an empty result without asking the generator.
Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("secure random source failed");
  }
  return out;
}

}  // namespace norvane::crypto
