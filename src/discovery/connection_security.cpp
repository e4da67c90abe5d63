/*
 * Turns a PIN into key bytes, makes random PINs and tokens, and limits how many connections an
 * address may open within a sliding window. The limiter normalises an address text to a key, then
 * keeps the admitted times per key in a map, with a list ordering the keys by last use. The map
 * entry and its list node are added and removed together, under one mutex that also covers the
 * purge time and the refusal log.
 */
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
  // The context holds its own reference to the algorithm, so this one can be released at once,
  // before the null check, and no path leaks it.
  EVP_KDF_free(kdf);
  if (!ctx) throw std::runtime_error("HKDF unavailable");
  char digest[] = "SHA256";
  // The parameters below store pointers and do not copy, so these local strings must stay alive
  // and unchanged until the derivation has run.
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
  // Freed before the result is checked, so the throw does not leak the context.
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("HKDF derivation failed");
  return out;
}

std::string ConnectionSecurity::generateConnectionPIN() {
  Bytes random = crypto::randomBytes(8);
  std::uint64_t value = 0;
  // Folds the eight bytes into one 64-bit number, first byte highest. The remainder lies in 0 to
  // 999999999999 and is padded to 12 digits, so 42 becomes "000000000042"; with the terminator
  // that takes 13 of the 16 characters.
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

namespace {

using Limiter = ConnectionSecurity::ConnectionRateLimiter;

template <class Duration = std::chrono::system_clock::duration>
Duration windowOf(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// The refusals' log windows on the limiter's own clock when one was given (the tests'), else on
// the steady clock, which no one sets back.
WindowedLogLines::Clock logClock(const Limiter::Clock& clock) {
  if (!clock) return {};
  // Captures a copy of the clock, so the returned function does not depend on the lifetime of the
  // reference passed in. The cast is there because the two clocks may count in different units.
  return [clock] {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            clock().time_since_epoch()));
  };
}

struct Keys {
  std::string address;
  std::string network;
};

Keys keysOf(std::string_view address) {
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
  // The zone must go before the text is made, or "fe80::1%3" and "fe80::1" would count as two
  // addresses.
  v6.scope_id(0);
  if (v6.is_loopback()) return {v6.to_string(), v6.to_string()};
  // A host may take any address of its /64 (privacy addresses, or simply more of them): each
  // address has its own budget, so that neighbours are never refused for one another.
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
  return {v6.to_string(), asio::ip::address_v6(bytes).to_string() + "/64"};
}

}  // namespace

// Members are initialised in the order the class declares them, so refusals_ has to stay declared
// after logger_, windowSeconds_ and clock_. It reads the member clock_ because the parameter has
// been moved from by then.
ConnectionSecurity::ConnectionRateLimiter::ConnectionRateLimiter(std::int64_t maxAttempts,
                                                                 double windowSeconds, Clock clock)
    : maxAttempts_(maxAttempts),
      windowSeconds_(windowSeconds),
      clock_(std::move(clock)),
      refusals_(
          logger_, windowOf<std::chrono::steady_clock::duration>(windowSeconds),
          WindowedLogLines::within("connection attempts",
                                   windowOf<std::chrono::steady_clock::duration>(windowSeconds)),
          logClock(clock_), "address") {}

ConnectionSecurity::ConnectionRateLimiter::~ConnectionRateLimiter() {
  refusals_.flush();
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
  return time - windowOf(windowSeconds_);
}

// The caller must hold mutex_. The returned reference is good until the entry is erased, so purge
// before calling this, not between the call and the use of its result.
ConnectionSecurity::ConnectionRateLimiter::Tracked&
ConnectionSecurity::ConnectionRateLimiter::touch(const std::string& key, TimePoint cutoff) {
  auto [entry, added] = tracked_.try_emplace(key);
  if (added) {
    if (tracked_.size() > kMaxTrackedAddresses) {
      // The new key is not in recency_ yet, so the front is always another, older entry. The map
      // entry goes first because its key is read from the list node that is then popped.
      tracked_.erase(recency_.front());
      recency_.pop_front();
    }
    entry->second.recency = recency_.insert(recency_.end(), key);
  } else {
    // Splicing moves the node without invalidating the iterator stored in the entry.
    recency_.splice(recency_.end(), recency_, entry->second.recency);
  }
  // An attempt exactly one window old no longer counts: with a 60 second window, one made at 0 is
  // dropped at 60.
  std::erase_if(entry->second.attempts, [&](const auto& t) { return !(t > cutoff); });
  return entry->second;
}

// With 3 attempts per 60 seconds, admissions at 0, 10 and 20 cause a refusal at 30; at 61 the
// first has expired, two remain and the attempt is admitted. A refused attempt is not recorded, so
// retrying does not prolong the block, though it does refresh the address's place in recency_.
std::optional<ConnectionSecurity::ConnectionRateLimiter::TimePoint>
ConnectionSecurity::ConnectionRateLimiter::admit(const std::string& ip) {
  const std::string key = addressKey(ip);
  std::lock_guard lock(mutex_);
  const auto attemptTime = now();
  const auto cutoff = cutoffBefore(attemptTime);
  // The last condition catches a system clock that was set back; without it, purging would pause
  // until the clock had caught up with the old purge time.
  if (!lastPurge_ || *lastPurge_ <= cutoff || *lastPurge_ > attemptTime) {
    purgeLocked(attemptTime);
    lastPurge_ = attemptTime;
  }
  refusals_.flushIfWindowEnded();
  auto& address = touch(key, cutoff);
  const auto count = static_cast<std::int64_t>(address.attempts.size());
  if (count >= maxAttempts_) {
    refusals_.errorFrom(key, "Rate limited connection from %s: %ld attempts in %lds", key.c_str(),
                        static_cast<long>(count), static_cast<long>(windowSeconds_));
    return std::nullopt;
  }
  address.attempts.push_back(attemptTime);
  return attemptTime;
}

// Finds the attempt by its exact time, so pass the value admit returned. If two attempts share
// that time, one is removed, which leaves the right count. An entry left empty stays until a purge
// or eviction.
void ConnectionSecurity::ConnectionRateLimiter::giveBack(const std::string& ip, TimePoint attempt) {
  std::lock_guard lock(mutex_);
  const auto it = tracked_.find(addressKey(ip));
  if (it == tracked_.end()) return;
  auto& attempts = it->second.attempts;
  if (const auto found = std::find(attempts.begin(), attempts.end(), attempt);
      found != attempts.end()) {
    attempts.erase(found);
  }
}

void ConnectionSecurity::ConnectionRateLimiter::reset(const std::string& ip) {
  const std::string key = addressKey(ip);
  std::lock_guard lock(mutex_);
  if (const auto it = tracked_.find(key); it != tracked_.end()) {
    // The list node goes first, because the iterator to it lives in the map entry erased next.
    recency_.erase(it->second.recency);
    tracked_.erase(it);
  }
}

void ConnectionSecurity::ConnectionRateLimiter::purgeStaleEntries() {
  std::lock_guard lock(mutex_);
  purgeLocked(now());
}

std::size_t ConnectionSecurity::ConnectionRateLimiter::trackedAddressCount() {
  std::lock_guard lock(mutex_);
  return tracked_.size();
}

// The caller must hold mutex_, which is not recursive and so is not locked again here. Entries
// left without a live attempt are removed from both the map and the list.
void ConnectionSecurity::ConnectionRateLimiter::purgeLocked(TimePoint time) {
  const auto cutoff = cutoffBefore(time);
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    std::erase_if(it->second.attempts, [&](const auto& t) { return !(t > cutoff); });
    if (!it->second.attempts.empty()) {
      ++it;
      continue;
    }
    recency_.erase(it->second.recency);
    it = tracked_.erase(it);
  }
}

}  // namespace norvane
