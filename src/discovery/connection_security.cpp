#include "discovery/connection_security.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <stdexcept>

#include "shared_protocol/crypto/crypto.h"

namespace norvane {

Bytes ConnectionSecurity::deriveKey(std::string_view pin) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) throw std::runtime_error("HKDF unavailable");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) throw std::runtime_error("HKDF unavailable");
  char digest[] = "SHA256";
  std::string salt(kKeyDerivationSalt), info(kKeyDerivationInfo), key(pin);
  static char empty = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.empty() ? &empty : key.data(), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(kDerivedKeyLength);
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("HKDF derivation failed");
  return out;
}

std::string ConnectionSecurity::generateConnectionPIN() {
  Bytes random = crypto::randomBytes(8);
  std::uint64_t value = 0;
  for (auto b : random) value = (value << 8) | b;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%012llu", static_cast<unsigned long long>(value % 1000000000000ull));
  return buf;
}

Bytes ConnectionSecurity::generateSessionToken() { return crypto::randomBytes(kSessionTokenLength); }

std::string ConnectionSecurity::tokenToHex(const Bytes& token) { return hexEncode(token); }

std::optional<Bytes> ConnectionSecurity::tokenFromHex(std::string_view text) { return hexDecode(text); }

ConnectionSecurity::ConnectionRateLimiter::ConnectionRateLimiter(std::int64_t maxAttempts, double windowSeconds,
                                                                 Clock clock)
    : maxAttempts_(maxAttempts), windowSeconds_(windowSeconds), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point ConnectionSecurity::ConnectionRateLimiter::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool ConnectionSecurity::ConnectionRateLimiter::shouldAllow(const std::string& ip) {
  std::lock_guard lock(mutex_);
  const auto attemptTime = now();
  const auto cutoff = attemptTime - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        std::chrono::duration<double>(windowSeconds_));
  if (!lastPurge_ || *lastPurge_ <= cutoff || *lastPurge_ > attemptTime) {
    purgeLocked(cutoff);
    lastPurge_ = attemptTime;
  }
  auto& list = attempts_[ip];
  std::erase_if(list, [&](const auto& t) { return !(t > cutoff); });
  const auto count = static_cast<std::int64_t>(list.size());
  if (count >= maxAttempts_) {
    logger_.error("Rate limited connection from %s: %ld attempts in %lds", ip.c_str(), static_cast<long>(count),
                  static_cast<long>(windowSeconds_));
    return false;
  }
  list.push_back(attemptTime);
  return true;
}

void ConnectionSecurity::ConnectionRateLimiter::reset(const std::string& ip) {
  std::lock_guard lock(mutex_);
  attempts_.erase(ip);
}

void ConnectionSecurity::ConnectionRateLimiter::purgeStaleEntries() {
  std::lock_guard lock(mutex_);
  purgeLocked(now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(windowSeconds_)));
}

std::size_t ConnectionSecurity::ConnectionRateLimiter::trackedAddressCount() {
  std::lock_guard lock(mutex_);
  return attempts_.size();
}

void ConnectionSecurity::ConnectionRateLimiter::purgeLocked(std::chrono::system_clock::time_point cutoff) {
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    std::erase_if(it->second, [&](const auto& t) { return !(t > cutoff); });
    it = it->second.empty() ? attempts_.erase(it) : std::next(it);
  }
}

}  // namespace norvane
