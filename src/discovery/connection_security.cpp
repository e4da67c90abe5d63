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

ConnectionSecurity::ConnectionRateLimiter::ConnectionRateLimiter(
    std::int64_t maxAttempts, double windowSeconds, Clock clock,
    std::optional<std::int64_t> maxNetworkAttempts)
    : maxAttempts_(maxAttempts),
      maxNetworkAttempts_(maxNetworkAttempts),
      windowSeconds_(windowSeconds),
      clock_(std::move(clock)) {}

ConnectionSecurity::ConnectionRateLimiter::Keys ConnectionSecurity::ConnectionRateLimiter::keysOf(
    std::string_view address) {
  asio::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  if (ec) return {std::string(address), std::string(address)};
  if (!parsed.is_v6()) return {parsed.to_string(), parsed.to_string()};
  // A dual-stack listener reports IPv4 peers as ::ffff:a.b.c.d, an IPv4-only one as a.b.c.d.
  auto v6 = parsed.to_v6();
  if (v6.is_v4_mapped()) {
    const std::string v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    return {v4, v4};
  }
  v6.scope_id(0);
  if (v6.is_loopback()) return {v6.to_string(), v6.to_string()};
  // A host may take any address of its /64 (privacy addresses, or simply more of them): each
  // address has its own budget, so that neighbours are never refused for one another, but the
  // refusals of a /64 share their log lines.
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
  return {v6.to_string(), asio::ip::address_v6(bytes).to_string() + "/64"};
}

std::string ConnectionSecurity::ConnectionRateLimiter::addressKey(std::string_view address) {
  return keysOf(address).address;
}

std::string ConnectionSecurity::ConnectionRateLimiter::networkKey(std::string_view address) {
  return keysOf(address).network;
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

ConnectionSecurity::ConnectionRateLimiter::Tracked&
ConnectionSecurity::ConnectionRateLimiter::touch(std::map<std::string, Tracked>& table,
                                                 std::list<std::string>& recency,
                                                 const std::string& key, TimePoint cutoff) {
  auto [entry, added] = table.try_emplace(key);
  if (added) {
    if (table.size() > kMaxTrackedAddresses) {
      table.erase(recency.front());
      recency.pop_front();
    }
    entry->second.recency = recency.insert(recency.end(), key);
  } else {
    recency.splice(recency.end(), recency, entry->second.recency);
  }
  std::erase_if(entry->second.attempts, [&](const auto& t) { return !(t > cutoff); });
  return entry->second;
}

bool ConnectionSecurity::ConnectionRateLimiter::shouldAllow(const std::string& ip,
                                                            bool networkExempt) {
  const Keys keys = keysOf(ip);
  std::lock_guard lock(mutex_);
  const auto attemptTime = now();
  const auto cutoff = cutoffBefore(attemptTime);
  if (!lastPurge_ || *lastPurge_ <= cutoff || *lastPurge_ > attemptTime) {
    purgeLocked(attemptTime);
    lastPurge_ = attemptTime;
  }
  auto& address = touch(tracked_, recency_, keys.address, cutoff);
  closeRefusalWindow(keys.network, attemptTime, false);
  const auto count = static_cast<std::int64_t>(address.attempts.size());
  if (count >= maxAttempts_) {
    refuse(keys,
           std::to_string(count) + " attempts in " +
               std::to_string(static_cast<long>(windowSeconds_)) + "s",
           attemptTime);
    return false;
  }
  Tracked* network = nullptr;
  if (maxNetworkAttempts_ && !networkExempt && keys.network != keys.address) {
    network = &touch(networks_, networkRecency_, keys.network, cutoff);
    const auto networkCount = static_cast<std::int64_t>(network->attempts.size());
    if (networkCount >= *maxNetworkAttempts_) {
      refuse(keys,
             std::to_string(networkCount) + " attempts from " + keys.network + " in " +
                 std::to_string(static_cast<long>(windowSeconds_)) + "s",
             attemptTime);
      return false;
    }
  }
  address.attempts.push_back(attemptTime);
  if (network) network->attempts.push_back(attemptTime);
  return true;
}

void ConnectionSecurity::ConnectionRateLimiter::refuse(const Keys& keys, const std::string& reason,
                                                       TimePoint time) {
  if (const auto it = refusals_.find(keys.network); it != refusals_.end()) {
    ++it->second.unlogged;
    return;
  }
  const std::string network = keys.network == keys.address ? "" : " from " + keys.network;
  logger_.error("Rate limited connection from %s: %s; further refusals%s are counted",
                keys.address.c_str(), reason.c_str(), network.c_str());
  refusals_[keys.network] = Refusals{time};
}

void ConnectionSecurity::ConnectionRateLimiter::reset(const std::string& ip) {
  const Keys keys = keysOf(ip);
  std::lock_guard lock(mutex_);
  if (const auto it = tracked_.find(keys.address); it != tracked_.end()) {
    recency_.erase(it->second.recency);
    tracked_.erase(it);
  }
  closeRefusalWindow(keys.network, now(), true);
}

void ConnectionSecurity::ConnectionRateLimiter::purgeStaleEntries() {
  std::lock_guard lock(mutex_);
  purgeLocked(now());
}

std::size_t ConnectionSecurity::ConnectionRateLimiter::trackedAddressCount() {
  std::lock_guard lock(mutex_);
  return tracked_.size();
}

void ConnectionSecurity::ConnectionRateLimiter::purgeTable(std::map<std::string, Tracked>& table,
                                                           std::list<std::string>& recency,
                                                           TimePoint cutoff) {
  for (auto it = table.begin(); it != table.end();) {
    std::erase_if(it->second.attempts, [&](const auto& t) { return !(t > cutoff); });
    if (!it->second.attempts.empty()) {
      ++it;
      continue;
    }
    recency.erase(it->second.recency);
    it = table.erase(it);
  }
}

void ConnectionSecurity::ConnectionRateLimiter::purgeLocked(TimePoint time) {
  const auto cutoff = cutoffBefore(time);
  purgeTable(tracked_, recency_, cutoff);
  purgeTable(networks_, networkRecency_, cutoff);
  for (auto it = refusals_.begin(); it != refusals_.end();) {
    const std::string network = (it++)->first;
    closeRefusalWindow(network, time, false);
  }
}

void ConnectionSecurity::ConnectionRateLimiter::closeRefusalWindow(const std::string& network,
                                                                   TimePoint time, bool force) {
  const auto it = refusals_.find(network);
  if (it == refusals_.end()) return;
  // A clock set back also ends the window, as it does for the purge.
  const TimePoint loggedAt = it->second.loggedAt;
  const bool ended = force || !(loggedAt > cutoffBefore(time)) || loggedAt > time;
  if (!ended) return;
  if (it->second.unlogged > 0) {
    logger_.error("Rate limited %llu more connections from %s in the %lds after the logged refusal",
                  static_cast<unsigned long long>(it->second.unlogged), network.c_str(),
                  static_cast<long>(windowSeconds_));
  }
  refusals_.erase(it);
}

}  // namespace norvane
