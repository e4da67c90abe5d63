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

#include "logging/logger.h"
#include "shared_protocol/json/base64.h"

namespace norvane {

// Security primitives of the LAN signaling channel: the TLS pre-shared key derived from a PIN, PINs,
// session tokens and their text form. Host and clients must use the same constants.
struct ConnectionSecurity {
  // HKDF-SHA256 inputs of deriveKey (fixed; a client deriving the key must use the same bytes).
  static constexpr std::string_view kKeyDerivationSalt = "norvane.signaling.pairing.v01";  // 29 bytes
  static constexpr std::string_view kKeyDerivationInfo = "pairing-pskderivation";          // 21 bytes
  static constexpr std::size_t kDerivedKeyLength = 32;
  // Identity under which the pre-shared key is offered in the TLS handshake.
  static constexpr std::string_view tlsPSKIdentity = "norvanesignal";  // 13 bytes
  // The suite clients name for the PSK channel (TLS_RSA_PSK_WITH_AES_256_GCM_SHA384). OpenSSL needs a
  // certificate for RSA-PSK, so the listener also offers TLS 1.3 external PSK and the plain PSK suites.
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

  // Admits at most `maxAttempts` connections per address within a sliding window.
  class ConnectionRateLimiter {
   public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    ConnectionRateLimiter(std::int64_t maxAttempts, double windowSeconds, Clock clock = {});

    // Once per window it also forgets the addresses without a recent attempt, so addresses that
    // came once cannot grow the table without bound.
    bool shouldAllow(const std::string& ip);
    void reset(const std::string& ip);
    void purgeStaleEntries();
    std::size_t trackedAddressCount();

   private:
    std::chrono::system_clock::time_point now() const;
    void purgeLocked(std::chrono::system_clock::time_point cutoff);

    std::map<std::string, std::vector<std::chrono::system_clock::time_point>> attempts_;
    std::optional<std::chrono::system_clock::time_point> lastPurge_;
    std::mutex mutex_;
    const std::int64_t maxAttempts_;
    const double windowSeconds_;
    Clock clock_;
    Logger logger_{"com.quellbrook.security", "RateLimit"};
  };
};

}  // namespace norvane
