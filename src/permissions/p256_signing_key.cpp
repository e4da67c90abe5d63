/*
 * Makes, imports, exports and uses P-256 signing keys through OpenSSL 3's provider interface. Keys
 * enter by generate, which draws until the point has a compact form, or by fromX963, which
 * rebuilds and checks a stored key; both end in one shared EVP_PKEY that the other methods only
 * read. Export and the compact test both go through encodedPublicPoint, which relies on the point
 * being in uncompressed form. Temporary OpenSSL objects are held by owners, so early returns and
 * exceptions release them.
 */
#include "permissions/p256_signing_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <stdexcept>

namespace norvane {

namespace {

constexpr const char* kGroupName = "prime256v1";
constexpr std::size_t kCoordinateSize = 32;

// Owners for OpenSSL objects, each freed by its own function.
template <class T, void (*Free)(T*)>
struct Freed {
  void operator()(T* p) const { Free(p); }
};
// The free function is part of the type, so the pointer stores no deleter; big numbers use the
// clearing variant because some hold the private scalar.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freed<T, Free>>;
using BnPtr = Owned<BIGNUM, BN_clear_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using ParamPtr = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using ParamBldPtr = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using GroupPtr = Owned<EC_GROUP, EC_GROUP_free>;

std::shared_ptr<EVP_PKEY> adopt(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

Bytes encodedPublicPoint(EVP_PKEY* key) {
  Bytes out(P256SigningKey::kX963PublicSize);
  std::size_t length = 0;
  // Both the length and the leading 0x04 are checked, so a compressed point (33 bytes, 0x02 or
  // 0x03) is rejected and callers can rely on fixed offsets for X and Y.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                      &length) != 1 ||
      length != out.size() || out[0] != 0x04) {
    throw std::runtime_error("P-256 public key export failed");
  }
  return out;
}

// True when y ≤ p − y, the condition for the compact (x-only) public key form.
bool hasCompactForm(EVP_PKEY* key) {
  Bytes point = encodedPublicPoint(key);
  // Y follows the 0x04 byte and X, so it starts at 1 + 32 = 33 and fills bytes 33 to 64.
  BnPtr y(BN_bin2bn(point.data() + 1 + kCoordinateSize, kCoordinateSize, nullptr));
  BnPtr p(BN_new());
  BnPtr minusY(BN_new());
  GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!y || !p || !minusY || !group ||
      EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, nullptr) != 1 ||
      BN_sub(minusY.get(), p.get(), y.get()) != 1) {
    throw std::runtime_error("P-256 point inspection failed");
  }
  return BN_cmp(y.get(), minusY.get()) <= 0;
}

}  // namespace

P256SigningKey P256SigningKey::generate() {
  // Half of all keys qualify, so a few draws suffice.
  for (int attempt = 0; attempt < 128; ++attempt) {
    EVP_PKEY* raw = EVP_EC_gen(kGroupName);
    if (!raw) throw std::runtime_error("P-256 key generation failed");
    auto key = adopt(raw);
    // The form must be set before hasCompactForm, which reads the point as 65 uncompressed bytes.
    if (EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1) {
      throw std::runtime_error("P-256 key setup failed");
    }
    if (hasCompactForm(key.get())) return P256SigningKey(std::move(key));
  }
  throw std::runtime_error("P-256 key generation found no compact key");
}

// Malformed or inconsistent input gives none, not an exception. The compact form is not required
// here, so a valid key with the larger y is accepted although generate would not return it.
std::optional<P256SigningKey> P256SigningKey::fromX963(std::span<const std::uint8_t> bytes) {
  // The size is tested first, so that bytes[0] exists. The 97 bytes are 1 + 32 + 32 for the point
  // and 32 for the scalar, which starts at offset 65.
  if (bytes.size() != kX963PrivateSize || bytes[0] != 0x04) return std::nullopt;
  BnPtr scalar(BN_bin2bn(bytes.data() + kX963PublicSize, kCoordinateSize, nullptr));
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!scalar || !builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(),
                                       kX963PublicSize) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1) {
    return std::nullopt;
  }
  // The builder keeps a reference to scalar until this call copies the value, so scalar must live
  // at least this long.
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return std::nullopt;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) return std::nullopt;
  auto key = adopt(raw);
  // fromdata accepts any numbers: the full check tests the point, the scalar's range and that the
  // point is the scalar's.
  PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) return std::nullopt;
  return P256SigningKey(std::move(key));
}

Bytes P256SigningKey::x963Representation() const {
  Bytes out = encodedPublicPoint(key_.get());
  // A null pointer makes OpenSSL allocate the number; the caller then owns it, hence the clearing
  // owner below.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    throw std::runtime_error("P-256 private key export failed");
  }
  BnPtr scalar(raw);
  // Grown before the scalar is written, so a reallocation leaves behind only the public point.
  out.resize(kX963PrivateSize);
  // Padded to the full 32 bytes: a scalar with a leading zero byte would otherwise come out as 31
  // and shift the layout.
  if (BN_bn2binpad(scalar.get(), out.data() + kX963PublicSize, kCoordinateSize) !=
      kCoordinateSize) {
    OPENSSL_cleanse(out.data(), out.size());
    throw std::runtime_error("P-256 private key export failed");
  }
  return out;
}

Bytes P256SigningKey::publicKeyX963() const {
  return encodedPublicPoint(key_.get());
}

Bytes P256SigningKey::sign(std::span<const std::uint8_t> data) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // An empty span may have a null data pointer; a real address with size 0 is passed in its place.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* input = data.empty() ? &kEmpty : data.data();
  std::size_t length = 0;
  // The first EVP_DigestSign call has no output buffer and reports only the largest possible size.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, input, data.size()) != 1) {
    throw std::runtime_error("ECDSA signing failed");
  }
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, input, data.size()) != 1) {
    throw std::runtime_error("ECDSA signing failed");
  }
  // A DER signature varies in length with its two numbers, so the buffer is cut to what was really
  // written.
  signature.resize(length);
  return signature;
}

bool P256SigningKey::operator==(const P256SigningKey& other) const {
  // Copies share one key object and match by pointer. Otherwise EVP_PKEY_eq compares the public
  // parts, and since its other results include negative ones, only 1 counts as equal.
  return key_ == other.key_ || EVP_PKEY_eq(key_.get(), other.key_.get()) == 1;
}

}  // namespace norvane
