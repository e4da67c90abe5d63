#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/bytes.h"
#include "logging/logger.h"
#include "logging/repeated_log_lines.h"

namespace norvane {

// Security primitives of the LAN signaling channel: the TLS pre-shared key derived from a PIN,
// PINs, session tokens and their text form. Host and clients must use the same constants.
struct ConnectionSecurity {
  // HKDF-SHA256 inputs of deriveKey (fixed; a client deriving the key must use the same bytes).
  static constexpr std::string_view kKeyDerivationSalt =
      "norvane.signaling.pairing.v01";                                             // 29 bytes
  static constexpr std::string_view kKeyDerivationInfo = "pairing-pskderivation";  // 21 bytes
  static constexpr std::size_t kDerivedKeyLength = 32;
  // Identity under which the pre-shared key is offered in the TLS handshake.
  static constexpr std::string_view tlsPSKIdentity = "norvanesignal";  // 13 bytes
  // The suite clients name for the PSK channel (TLS_RSA_PSK_WITH_AES_256_GCM_SHA384). OpenSSL needs
  // a certificate for RSA-PSK, so the listener also offers TLS 1.3 external PSK and the plain PSK
  // suites.
  static constexpr std::uint16_t tlsPSKCiphersuite = 0x00AD;

  static constexpr int kKeepAliveIdleSeconds = 5;
  static constexpr int kKeepAliveIntervalSeconds = 5;
  static constexpr int kKeepAliveProbeCount = 2;
  static constexpr std::size_t kSessionTokenLength = 32;

  // HKDF-SHA256 of the PIN's UTF-8 bytes, taken unchanged; the empty PIN is valid.
  static Bytes deriveKey(std::string_view pin);
  // 12 decimal digits, leading zeros kept.
  static std::string generateConnectionPIN();
  static Bytes generateSessionToken();
  static std::string tokenToHex(const Bytes& token);
  // Absent for an odd length or a pair that is not two hexadecimal digits; "" gives empty bytes.
  static std::optional<Bytes> tokenFromHex(std::string_view text);

  // Admits at most `maxAttempts` connections per address within a sliding window. An attempt
  // can be given back (a connection that has shown a trusted key), so that a known client's own
  // reconnects never use up its address's budget. Refusals are logged folded over a window, one
  // line for all addresses and then a count, so that a refused peer cannot flood the log, not
  // even with a new address for every attempt.
  class ConnectionRateLimiter {
   public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    ConnectionRateLimiter(std::int64_t maxAttempts, double windowSeconds, Clock clock = {});
    ~ConnectionRateLimiter();

    // The key an address text counts under, so one device has one budget however its address is
    // written: IPv4 and IPv4-mapped IPv6 as the IPv4 address, IPv6 in its compressed form without
    // a zone index. Neighbours in one IPv6 /64 (every device of a LAN) have budgets of their own.
    // Text that is no IP address is its own key.
    static std::string addressKey(std::string_view address);

    // Addresses tracked at most: far more than the devices of a household use, few enough that a
    // peer taking a new address of its /64 for every connection cannot grow the table without
    // bound. Past it the address whose last attempt is the oldest is forgotten; that only ever
    // gives an address a fresh budget, which a peer with that many addresses has anyway.
    static constexpr std::size_t kMaxTrackedAddresses = 4096;

    // The network an address text belongs to: its IPv6 /64 ("fd00::/64"), else the address key.
    static std::string networkKey(std::string_view address);

    // The time the attempt was recorded under when admitted; none when refused. Once per window
    // it also forgets the addresses without a recent attempt, so addresses that came once do not
    // stay in the table.
    std::optional<TimePoint> admit(const std::string& ip);
    bool shouldAllow(const std::string& ip) { return admit(ip).has_value(); }
    // Forgets the attempt admitted at `attempt`, if it still counts; the address's other attempts
    // keep counting.
    void giveBack(const std::string& ip, TimePoint attempt);
    void reset(const std::string& ip);
    void purgeStaleEntries();
    std::size_t trackedAddressCount();

   private:
    struct Tracked {
      std::vector<TimePoint> attempts;           // admitted, oldest first
      std::list<std::string>::iterator recency;  // its place in recency_
    };

    TimePoint now() const;
    TimePoint cutoffBefore(TimePoint time) const;
    void purgeLocked(TimePoint time);
    // The entry of `key`, made when missing (forgetting the least recently seen one past the
    // bound) and holding only the attempts after `cutoff`.
    Tracked& touch(const std::string& key, TimePoint cutoff);

    std::map<std::string, Tracked> tracked_;  // by address key
    std::list<std::string> recency_;          // address keys, the least recently seen first
    std::optional<TimePoint> lastPurge_;
    std::mutex mutex_;
    const std::int64_t maxAttempts_;
    const double windowSeconds_;
    Clock clock_;
    Logger logger_{"com.quellbrook.security", "RateLimit"};
    WindowedLogLines refusals_;
  };
};

}  // namespace norvane
