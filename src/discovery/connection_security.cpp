#include "discovery/connection_security.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <asio.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "crypto/crypto.h"
#include "json/base64.h"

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
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.empty() ? &empty : key.data(),
                                        key.size()),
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
  std::snprintf(buf, sizeof buf, "%012llu",
                static_cast<unsigned long long>(value % 1000000000000ull));
  return buf;
}

Bytes ConnectionSecurity::generateSessionToken() {
  return crypto::randomBytes(kSessionTokenLength);
}

std::string ConnectionSecurity::tokenToHex(const Bytes& token) {
  return hexEncode(token);
}

std::optional<Bytes> ConnectionSecurity::tokenFromHex(std::string_view text) {
  return hexDecode(text);
}

ConnectionSecurity::ConnectionRateLimiter::ConnectionRateLimiter(std::int64_t maxAttempts,
                                                                 double windowSeconds, Clock clock)
    : maxAttempts_(maxAttempts), windowSeconds_(windowSeconds), clock_(std::move(clock)) {}

std::string ConnectionSecurity::ConnectionRateLimiter::addressKey(std::string_view address) {
  asio::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  if (ec) return std::string(address);
  if (!parsed.is_v6()) return parsed.to_string();
  // A dual-stack listener reports IPv4 peers as ::ffff:a.b.c.d, an IPv4-only one as a.b.c.d.
  auto v6 = parsed.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  if (v6.is_link_local() || v6.is_loopback()) {
    v6.scope_id(0);
    return v6.to_string();
  }
  // One host picks any address of its /64 at will (privacy addresses, or simply more of them), so
  // the /64 is what one peer is known by.
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionSecurity::ConnectionRateLimiter::TimePoint
ConnectionSecurity::ConnectionRateLimiter::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

ConnectionSecurity::ConnectionRateLimiter::TimePoint
ConnectionSecurity::ConnectionRateLimiter::cutoffBefore(TimePoint time) const {
  return time - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(windowSeconds_));
}

bool ConnectionSecurity::ConnectionRateLimiter::shouldAllow(const std::string& ip) {
  const std::string key = addressKey(ip);
  std::lock_guard lock(mutex_);
  const auto attemptTime = now();
  const auto cutoff = cutoffBefore(attemptTime);
  if (!lastPurge_ || *lastPurge_ <= cutoff || *lastPurge_ > attemptTime) {
    purgeLocked(attemptTime);
    lastPurge_ = attemptTime;
  }
  auto& address = addresses_[key];
  std::erase_if(address.attempts, [&](const auto& t) { return !(t > cutoff); });
  closeRefusalWindow(key, address, attemptTime, false);
  const auto count = static_cast<std::int64_t>(address.attempts.size());
  if (count >= maxAttempts_) {
    if (address.refusalLoggedAt) {
      ++address.unloggedRefusals;
      return false;
    }
    logger_.error(
        "Rate limited connection from %s: %ld attempts in %lds; further refusals are counted",
        key.c_str(), static_cast<long>(count), static_cast<long>(windowSeconds_));
    address.refusalLoggedAt = attemptTime;
    return false;
  }
  address.attempts.push_back(attemptTime);
  return true;
}

void ConnectionSecurity::ConnectionRateLimiter::reset(const std::string& ip) {
  const std::string key = addressKey(ip);
  std::lock_guard lock(mutex_);
  auto it = addresses_.find(key);
  if (it == addresses_.end()) return;
  closeRefusalWindow(key, it->second, now(), true);
  addresses_.erase(it);
}

void ConnectionSecurity::ConnectionRateLimiter::purgeStaleEntries() {
  std::lock_guard lock(mutex_);
  purgeLocked(now());
}

std::size_t ConnectionSecurity::ConnectionRateLimiter::trackedAddressCount() {
  std::lock_guard lock(mutex_);
  return addresses_.size();
}

void ConnectionSecurity::ConnectionRateLimiter::purgeLocked(TimePoint time) {
  const auto cutoff = cutoffBefore(time);
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    std::erase_if(it->second.attempts, [&](const auto& t) { return !(t > cutoff); });
    closeRefusalWindow(it->first, it->second, time, false);
    const bool idle = it->second.attempts.empty() && !it->second.refusalLoggedAt;
    it = idle ? addresses_.erase(it) : std::next(it);
  }
}

void ConnectionSecurity::ConnectionRateLimiter::closeRefusalWindow(const std::string& key,
                                                                   Address& address, TimePoint time,
                                                                   bool force) {
  if (!address.refusalLoggedAt) return;
  // A clock set back also ends the window, as it does for the purge.
  const bool ended =
      force || !(*address.refusalLoggedAt > cutoffBefore(time)) || *address.refusalLoggedAt > time;
  if (!ended) return;
  if (address.unloggedRefusals > 0) {
    logger_.error("Rate limited %llu more connections from %s in the %lds after the logged refusal",
                  static_cast<unsigned long long>(address.unloggedRefusals), key.c_str(),
                  static_cast<long>(windowSeconds_));
  }
  address.refusalLoggedAt.reset();
  address.unloggedRefusals = 0;
}

}  // namespace norvane
