#pragma once

// The DNS Service Discovery operations the advertiser and the browser are built on, in the shape of
// the dns_sd calls they were designed against: a start gives a result code and, when it is 0, an
// operation whose destruction deallocates it; replies arrive on the platform's serial queue.
// Everything but post() must run on that queue, and operations must be released there too; a
// reply must not release its own operation directly, only in a step it posts.
// linux/ implements it with the Avahi client library; tests substitute their own.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "logging/logger.h"

namespace norvane {

class BonjourPlatform {
 public:
  using ErrorCode = std::int32_t;
  static constexpr std::uint32_t kFlagMoreComing = 0x1;
  static constexpr std::uint32_t kFlagAdd = 0x2;
  // Interface index 0 means every interface.
  static constexpr std::uint32_t kAnyInterface = 0;

  class Operation {
   public:
    virtual ~Operation() = default;
  };
  using OperationRef = std::unique_ptr<Operation>;

  struct StartResult {
    ErrorCode code = 0;
    OperationRef operation;  // set only when code is 0
  };

  // Strings a reply could not supply are null.
  using RegisterReply =
      std::function<void(ErrorCode, const char* name, const char* type, const char* domain)>;
  using BrowseReply =
      std::function<void(std::uint32_t flags, std::uint32_t interfaceIndex, ErrorCode,
                         const char* name, const char* type, const char* domain)>;
  // `port` in host byte order; `txt` the TXT record in DNS-SD wire form (null when there is none).
  using ResolveReply =
      std::function<void(std::uint32_t interfaceIndex, ErrorCode, const char* target,
                         std::uint16_t port, std::uint16_t txtLength, const std::uint8_t* txt)>;
  // One reply per address (IPv4 and IPv6); kFlagMoreComing while more are on their way. The lookup
  // ends by itself: with a reply without that flag, or with an error reply (its time-out).
  using AddressReply = std::function<void(std::uint32_t flags, ErrorCode, const sockaddr* address)>;

  virtual ~BonjourPlatform() = default;

  // Queues work on the serial queue; callable from any thread, the queue included (the work then
  // runs after the current step).
  virtual void post(std::function<void()> work) = 0;

  // Types and domains are given and reported with their trailing dot ("_orlendo._tcp.", "local.").
  // An instance name that does not fit a DNS label is shortened to fit, on a character boundary.
  virtual StartResult registerService(const std::string& name, const std::string& type,
                                      const std::string& domain, std::uint16_t port,
                                      std::span<const std::uint8_t> txt, RegisterReply reply) = 0;
  virtual StartResult browse(const std::string& type, const std::string& domain,
                             BrowseReply reply) = 0;
  virtual StartResult resolve(std::uint32_t interfaceIndex, const std::string& name,
                              const std::string& type, const std::string& domain,
                              ResolveReply reply) = 0;
  virtual StartResult getAddrInfo(std::uint32_t interfaceIndex, const std::string& hostname,
                                  AddressReply reply) = 0;

  // What a failure's code means for the user of this computer, in words that say what to fix
  // ("avahi-daemon is not running"); empty when the platform has nothing to add to the code.
  virtual std::string failureReason(ErrorCode code) const {
    (void)code;
    return {};
  }
};

// The platform's implementation: its own serial queue (a thread) and daemon connection, named
// `label` in logs. Connecting is deferred to the first start, so a missing daemon shows up there.
std::shared_ptr<BonjourPlatform> makeBonjourPlatform(std::string label);

}  // namespace norvane
