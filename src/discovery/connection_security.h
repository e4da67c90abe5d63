#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

  // Admits at most `maxAttempts` connections per address within a sliding window. The first refusal
  // of an address is logged; its further refusals within a window of that line are only counted,
  // and the count is logged once that window has ended (checked when the address comes back or at
  // the next purge), so a refused peer cannot flood the log.
  class ConnectionRateLimiter {
   public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    ConnectionRateLimiter(std::int64_t maxAttempts, double windowSeconds, Clock clock = {});

    // The key an address text counts under, so one peer has one budget however its address is
    // written or whichever address of its network it takes: IPv4 and IPv4-mapped IPv6 as the
    // IPv4 address, link-local IPv6 and ::1 as the full address without a zone index, any other
    // IPv6 as its /64 ("2001:db8::/64"). Text that is no IP address is its own key.
    static std::string addressKey(std::string_view address);

    // Once per window it also forgets the addresses without a recent attempt, so addresses that
    // came once cannot grow the table without bound.
    bool shouldAllow(const std::string& ip);
    void reset(const std::string& ip);
    void purgeStaleEntries();
    std::size_t trackedAddressCount();

   private:
    using TimePoint = std::chrono::system_clock::time_point;
    struct Address {
      std::vector<TimePoint> attempts;
      // When the last refusal of this address was logged; refusals within a window of it are
      // counted.
      std::optional<TimePoint> refusalLoggedAt;
      std::uint64_t unloggedRefusals = 0;
    };

    TimePoint now() const;
    TimePoint cutoffBefore(TimePoint time) const;
    void purgeLocked(TimePoint time);
    // Logs the refusals counted since the last logged one once its window has ended (or at once
    // when `force`), and reopens logging for the address.
    void closeRefusalWindow(const std::string& key, Address& address, TimePoint time, bool force);

    std::map<std::string, Address> addresses_;
    std::optional<TimePoint> lastPurge_;
    std::mutex mutex_;
    const std::int64_t maxAttempts_;
    const double windowSeconds_;
    Clock clock_;
    Logger logger_{"com.quellbrook.security", "RateLimit"};
  };
};

}  // namespace norvane
