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

  // Admits at most `maxAttempts` connections per address within a sliding window and, when
  // given, at most `maxNetworkAttempts` per IPv6 /64 (every address of the prefix together), so
  // that a peer taking a new address of its /64 for every connection costs what a few addresses
  // do. The first refusal of a network (an IPv6 /64, else the address) is logged; its further
  // refusals within a window of that line are only counted, and the count is logged once that
  // window has ended (checked when the network comes back or at the next purge), so a refused
  // peer cannot flood the log, not even by taking a new address of its /64 for every attempt.
  class ConnectionRateLimiter {
   public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    ConnectionRateLimiter(std::int64_t maxAttempts, double windowSeconds, Clock clock = {},
                          std::optional<std::int64_t> maxNetworkAttempts = std::nullopt);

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

    // Once per window it also forgets the addresses without a recent attempt, so addresses that
    // came once do not stay in the table. `networkExempt`: the address is admitted on its own
    // budget alone, whatever its /64 has used (an address the host knows from a trusted client).
    bool shouldAllow(const std::string& ip, bool networkExempt = false);
    void reset(const std::string& ip);
    void purgeStaleEntries();
    std::size_t trackedAddressCount();

   private:
    using TimePoint = std::chrono::system_clock::time_point;
    struct Keys {
      std::string address;
      std::string network;  // where refusals are logged together
    };
    struct Tracked {
      std::vector<TimePoint> attempts;           // admitted, oldest first
      std::list<std::string>::iterator recency;  // its place in recency_
    };
    // Refusals of one network since its last logged one.
    struct Refusals {
      TimePoint loggedAt;
      std::uint64_t unlogged = 0;
    };

    static Keys keysOf(std::string_view address);
    TimePoint now() const;
    TimePoint cutoffBefore(TimePoint time) const;
    void purgeLocked(TimePoint time);
    // Logs the refusals counted since the network's logged one once its window has ended (or at
    // once when `force`), and reopens logging for the network.
    void closeRefusalWindow(const std::string& network, TimePoint time, bool force);

    // The entry of `key` in `table`, made when missing (forgetting the least recently seen one
    // past the bound) and holding only the attempts after `cutoff`.
    static Tracked& touch(std::map<std::string, Tracked>& table, std::list<std::string>& recency,
                          const std::string& key, TimePoint cutoff);
    static void purgeTable(std::map<std::string, Tracked>& table, std::list<std::string>& recency,
                           TimePoint cutoff);
    // Logs a refusal of `keys`, or counts it when its network's refusals are being counted.
    void refuse(const Keys& keys, const std::string& reason, TimePoint time);

    std::map<std::string, Tracked> tracked_;    // by address key
    std::list<std::string> recency_;            // address keys, the least recently seen first
    std::map<std::string, Tracked> networks_;   // by IPv6 /64, when networks are limited
    std::list<std::string> networkRecency_;     // their keys, the least recently seen first
    std::map<std::string, Refusals> refusals_;  // by network key
    std::optional<TimePoint> lastPurge_;
    std::mutex mutex_;
    const std::int64_t maxAttempts_;
    const std::optional<std::int64_t> maxNetworkAttempts_;
    const double windowSeconds_;
    Clock clock_;
    Logger logger_{"com.quellbrook.security", "RateLimit"};
  };
};

}  // namespace norvane
