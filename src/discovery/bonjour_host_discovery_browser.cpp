/*
 * Browses for service instances, resolves them to host endpoints and keeps the results for readers
 * and subscribers. An add reply creates a ResolveOp, which passes from the resolve reply (target,
 * port, TXT record) to the address lookup and ends in finalize, the one place that stores an
 * endpoint. A timer ends an operation that takes too long, and a remove reply drops both operation
 * and endpoint. Platform work runs as steps on the platform's queue, while lock_ guards the maps
 * and the event sends. Once completed is set on an operation, later replies and its timer leave it
 * alone.
 */
#include "discovery/bonjour_host_discovery_browser.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "async/resumer.h"
#include "crypto/crypto.h"
#include "discovery/bonjour_txt_record.h"
#include "shared_models/peer_visible_texts.h"

namespace norvane {

namespace {

// Identifies a service instance, for example "Studio|_orlendo._tcp.|local.". The interface is not
// part of it, so the same instance seen on a second interface shares the key and replaces the
// resolution under way.
std::string makeServiceKey(const std::string& name, const std::string& type,
                           const std::string& domain) {
  return name + "|" + type + "|" + domain;
}

// Called before the family has been checked. Any family other than IPv6 gets the IPv4 size, and
// numericAddress then rejects what is neither.
socklen_t addressLength(const sockaddr* address) {
  return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Locale-aware and without regard to case. The POSIX locale's collation puts every capital before
// every small letter, so it gives way to the root collation.
void sortByDisplayName(std::vector<ResolvedHostEndpoint>& endpoints) {
  std::string_view locale = uloc_getDefault();
  if (locale.starts_with("en_US_POSIX")) locale = "";
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, decltype(&ucol_close)> collator(
      ucol_open(std::string(locale).c_str(), &status), &ucol_close);
  if (U_FAILURE(status) || !collator) {
    // Without a collator the names are compared byte by byte, which still gives a repeatable order
    // but sorts capitals before small letters.
    std::stable_sort(endpoints.begin(), endpoints.end(), [](const auto& a, const auto& b) {
      return a.metadata.displayName < b.metadata.displayName;
    });
    return;
  }
  // Secondary strength tells letters and accents apart but not case: "studio" and "Studio" tie,
  // and the stable sort leaves them in the order they came.
  ucol_setStrength(collator.get(), UCOL_SECONDARY);
  std::stable_sort(endpoints.begin(), endpoints.end(), [&](const auto& a, const auto& b) {
    // Fresh for each comparison, because ICU calls do nothing when handed a status that already
    // holds an error.
    UErrorCode error = U_ZERO_ERROR;
    const std::string& x = a.metadata.displayName;
    const std::string& y = b.metadata.displayName;
    return ucol_strcollUTF8(collator.get(), x.data(), static_cast<int32_t>(x.size()), y.data(),
                            static_cast<int32_t>(y.size()), &error) == UCOL_LESS;
  });
}

}  // namespace

// One resolution of one service instance. Its fields belong to the queue.
struct BonjourHostDiscoveryBrowser::ResolveOp {
  std::string name;
  std::string type;
  std::string domain;
  std::uint32_t interfaceIndex = 0;
  // Names the operation's timer in resolveTimers_. The service key would not do, since a newer
  // operation can take it over while the old timer is still pending.
  std::uint64_t serial = 0;
  BonjourPlatform::OperationRef resolveRef;
  BonjourPlatform::OperationRef addrRef;
  std::optional<std::uint16_t> port;
  std::optional<HostAdvertisementMetadata::TXTRecord> txt;
  // Also the mark that a usable resolve reply has arrived; handleResolveReply ignores further ones
  // once it is set.
  std::optional<std::string> target;
  std::optional<std::string> fallbackIP;  // the first usable IPv6 address
  bool completed = false;                 // once set the operation produces nothing more

  std::string serviceKey() const { return makeServiceKey(name, type, domain); }
};

std::shared_ptr<BonjourHostDiscoveryBrowser> BonjourHostDiscoveryBrowser::create(
    TimerSource& timers, std::shared_ptr<BonjourPlatform> platform) {
  // Unlike the advertiser, which shares one platform across the process, a browser made without a
  // platform gets its own.
  if (!platform) platform = makeBonjourPlatform("com.quellbrook.discovery.browser");
  return std::shared_ptr<BonjourHostDiscoveryBrowser>(
      new BonjourHostDiscoveryBrowser(timers, std::move(platform)));
}

BonjourHostDiscoveryBrowser::BonjourHostDiscoveryBrowser(TimerSource& timers,
                                                         std::shared_ptr<BonjourPlatform> platform)
    : timers_(timers),
      platform_(std::move(platform)),
      serviceType_(LANDiscoveryConstants::serviceType),
      domain_(LANDiscoveryConstants::defaultDomain) {}

BonjourHostDiscoveryBrowser::~BonjourHostDiscoveryBrowser() {
  // Everything that touches the platform is released on its queue, after the step in progress.
  struct Leftovers {
    BonjourPlatform::OperationRef browse;
    std::map<std::string, ResolveOpPtr> operations;
  };
  // The weak pointers have expired by now, so queued steps can no longer reach these members and
  // they can be moved out without lock_. The shared holder keeps the operations alive until the
  // queue releases them.
  auto leftovers =
      std::make_shared<Leftovers>(Leftovers{std::move(browseRef_), std::move(resolveOps_)});
  platform_->post([leftovers] {
    leftovers->browse.reset();
    for (auto& [key, op] : leftovers->operations) {
      op->completed = true;
      op->resolveRef.reset();
      op->addrRef.reset();
    }
  });
}

asio::awaitable<void> BonjourHostDiscoveryBrowser::startBrowsing(std::string serviceType,
                                                                 std::string domain) {
  {
    std::lock_guard lock(lock_);
    // Remembered for startBrowsing() without arguments, which repeats the latest type and domain;
    // before any start they are the LAN defaults from the constructor.
    serviceType_ = serviceType;
    domain_ = domain;
  }
  logger_.info("Bonjour browser starting");
  // Not under lock_: posting takes the platform's queue lock, which its queue holds while a step
  // runs, and steps take lock_.
  platform_->post(
      [weak = weak_from_this(), serviceType = std::move(serviceType), domain = std::move(domain)] {
        if (auto self = weak.lock()) self->startBrowseOnQueue(serviceType, domain);
      });
  co_return;
}

asio::awaitable<void> BonjourHostDiscoveryBrowser::startBrowsing() {
  // Copied out so that lock_ is free again before the other startBrowsing takes it.
  std::string type, domain;
  {
    std::lock_guard lock(lock_);
    type = serviceType_;
    domain = domain_;
  }
  auto start = startBrowsing(std::move(type), std::move(domain));
  co_await std::move(start);
}

asio::awaitable<void> BonjourHostDiscoveryBrowser::stopBrowsing() {
  // Keeps the browser alive through the suspension, so the teardown step finds it.
  auto self = shared_from_this();
  logger_.info("Bonjour browser stopping");
  // Named: g++ 12 destroys a temporary inside co_await twice.
  auto arm = [weak = weak_from_this(),
              platform = platform_](const std::shared_ptr<Resumer>& resumer) {
    platform->post([weak, resumer] {
      if (auto browser = weak.lock()) browser->browseTeardown();
      resumer->resume();
    });
  };
  co_await suspendUntilResumed(arm);
}

asio::awaitable<std::vector<ResolvedHostEndpoint>> BonjourHostDiscoveryBrowser::resolvedHosts() {
  co_return sortedEndpoints();
}

asio::awaitable<std::vector<ResolvedHostEndpoint>>
BonjourHostDiscoveryBrowser::resolvedHostEndpoints() {
  co_return sortedEndpoints();
}

asio::awaitable<std::vector<HostIdentity>> BonjourHostDiscoveryBrowser::discoveredHosts() {
  std::vector<HostIdentity> hosts;
  // Read once, so all identities of one call carry the same time.
  const Date now = Date::now();
  for (const auto& endpoint : sortedEndpoints()) {
    const auto& m = endpoint.metadata;
    // A host whose metadata has no key fingerprint is listed as "unpaired".
    hosts.push_back(HostIdentity{m.hostID, m.displayName, PeerVisibleTexts::hostModelName,
                                 "Unknown", m.appVersion,
                                 m.publicKeyFingerprint.value_or("unpaired"), now});
  }
  co_return hosts;
}

DiscoveryEventStream<BonjourDiscoveryEvent> BonjourHostDiscoveryBrowser::events() {
  std::lock_guard lock(lock_);
  // Replay and subscription share one hold of lock_, and finalize stores and sends under the same
  // lock. A host therefore shows up in the replay or as a later event and is not lost in between.
  // The replay follows the map's order, not the display names.
  std::vector<BonjourDiscoveryEvent> known;
  for (const auto& [id, endpoint] : endpointsByHostID_)
    known.push_back(BonjourDiscoveryEvent::found(endpoint));
  return events_.subscribeWithItems(known);
}

std::vector<ResolvedHostEndpoint> BonjourHostDiscoveryBrowser::sortedEndpoints() const {
  std::vector<ResolvedHostEndpoint> endpoints;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, endpoint] : endpointsByHostID_) endpoints.push_back(endpoint);
  }
  // Sorted on the copy after lock_ is released, so collation does not hold up the queue's steps.
  sortByDisplayName(endpoints);
  return endpoints;
}

void BonjourHostDiscoveryBrowser::send(const BonjourDiscoveryEvent& event) {
  std::lock_guard lock(lock_);
  events_.send(event);
}

void BonjourHostDiscoveryBrowser::startBrowseOnQueue(const std::string& serviceType,
                                                     const std::string& domain) {
  // A second start replaces the first browse and drops its unfinished resolutions, so replies of
  // two browses do not mix.
  browseTeardown();
  auto started = platform_->browse(
      serviceType, domain,
      [weak = weak_from_this()](std::uint32_t flags, std::uint32_t interfaceIndex,
                                BonjourPlatform::ErrorCode code, const char* name, const char* type,
                                const char* replyDomain) {
        if (auto self = weak.lock())
          self->handleBrowseReply(flags, interfaceIndex, code, name, type, replyDomain);
      });
  if (started.code == 0 && started.operation) {
    browseRef_ = std::move(started.operation);
    return;
  }
  logger_.error("Bonjour browse failed to start (code %d)", static_cast<int>(started.code));
  send(BonjourDiscoveryEvent::failed("Bonjour browse failed to start (code " +
                                     std::to_string(started.code) + ")"));
}

// Runs on the queue. endpointsByHostID_ and hostIDByServiceKey_ are left as they are, so a host
// that is found again after a restart is reported as updated rather than found.
void BonjourHostDiscoveryBrowser::browseTeardown() {
  browseRef_.reset();
  std::map<std::string, ResolveOpPtr> operations;
  {
    std::lock_guard lock(lock_);
    // Emptying the map under the lock and releasing outside it keeps platform calls out of lock_.
    // Teardown steps still queued for these operations then find no entry to erase.
    operations.swap(resolveOps_);
  }
  for (auto& [key, op] : operations) {
    op->completed = true;
    op->resolveRef.reset();
    op->addrRef.reset();
  }
}

void BonjourHostDiscoveryBrowser::handleBrowseReply(std::uint32_t flags,
                                                    std::uint32_t interfaceIndex,
                                                    BonjourPlatform::ErrorCode code,
                                                    const char* name, const char* type,
                                                    const char* domain) {
  // The names are needed as map keys, so a reply lacking one is reported as a failure even with
  // code 0.
  if (code != 0 || !name || !type || !domain) {
    // Browsing goes on.
    send(
        BonjourDiscoveryEvent::failed("Bonjour browse failed (code " + std::to_string(code) + ")"));
    return;
  }
  // A reply without the add flag means that the instance has gone.
  if (flags & BonjourPlatform::kFlagAdd) {
    serviceFound(name, type, domain, interfaceIndex);
  } else {
    serviceRemoved(name, type, domain);
  }
}

void BonjourHostDiscoveryBrowser::serviceFound(const std::string& name, const std::string& type,
                                               const std::string& domain,
                                               std::uint32_t interfaceIndex) {
  const std::string key = makeServiceKey(name, type, domain);
  logger_.info("Bonjour browser found service");
  ResolveOpPtr previous;
  {
    std::lock_guard lock(lock_);
    if (auto it = resolveOps_.find(key); it != resolveOps_.end()) previous = it->second;
  }
  if (previous) {
    // Set at once, because teardown releases the references only in a later step and a reply of
    // the old operation could otherwise still reach finalize.
    previous->completed = true;
    teardown(previous);
  }

  auto op = std::make_shared<ResolveOp>();
  op->name = name;
  op->type = type;
  op->domain = domain;
  op->interfaceIndex = interfaceIndex;
  op->serial = nextOperationSerial_++;
  {
    std::lock_guard lock(lock_);
    // Overwrites the previous operation's entry; its queued teardown compares pointers and so
    // leaves this one in place.
    resolveOps_[key] = op;
  }

  std::weak_ptr<BonjourHostDiscoveryBrowser> weakSelf = weak_from_this();
  // The operation owns the reference its callback belongs to, so a strong pointer in the callback
  // could make the two keep each other alive.
  std::weak_ptr<ResolveOp> weakOp = op;
  auto started = platform_->resolve(
      interfaceIndex, name, type, domain,
      [weakSelf, weakOp](std::uint32_t replyInterface, BonjourPlatform::ErrorCode code,
                         const char* target, std::uint16_t port, std::uint16_t txtLength,
                         const std::uint8_t* txt) {
        auto self = weakSelf.lock();
        auto resolving = weakOp.lock();
        if (self && resolving)
          self->handleResolveReply(resolving, replyInterface, code, target, port, txtLength, txt);
      });
  if (started.code == 0 && started.operation) {
    op->resolveRef = std::move(started.operation);
  } else {
    // Failing to resolve one service is logged but sent to no subscriber, and browsing goes on.
    logger_.error("Bonjour resolve failed to start (code %d)", static_cast<int>(started.code));
    teardown(op);
  }

  const std::uint64_t serial = op->serial;
  auto platform = platform_;
  // The timer callback does no work of its own but posts to the queue, where resolveTimers_ and
  // the operation's fields belong. It holds the platform strongly, so it can post even after the
  // browser is gone. Finishing an operation does not cancel its timer; the entry stays until the
  // timer fires and erases it.
  resolveTimers_[serial] = timers_.schedule(kResolveTimeout, [weakSelf, weakOp, serial, platform] {
    platform->post([weakSelf, weakOp, serial] {
      auto self = weakSelf.lock();
      if (!self) return;
      self->resolveTimers_.erase(serial);
      if (auto resolving = weakOp.lock()) self->resolveTimerFired(resolving);
    });
  });
}

void BonjourHostDiscoveryBrowser::serviceRemoved(const std::string& name, const std::string& type,
                                                 const std::string& domain) {
  const std::string key = makeServiceKey(name, type, domain);
  logger_.info("Bonjour browser removed service");
  ResolveOpPtr op;
  {
    std::lock_guard lock(lock_);
    if (auto it = resolveOps_.find(key); it != resolveOps_.end()) {
      op = it->second;
      // Taken out here rather than left to teardown, so the key is free as soon as the removal is
      // handled.
      resolveOps_.erase(it);
    }
    // The key has a host identifier only after finalize ran for it, so a service that goes away
    // unresolved causes no removed event.
    if (auto it = hostIDByServiceKey_.find(key); it != hostIDByServiceKey_.end()) {
      const Uuid id = it->second;
      hostIDByServiceKey_.erase(it);
      endpointsByHostID_.erase(id);
      events_.send(BonjourDiscoveryEvent::removed(id));
    }
  }
  if (op) {
    // Stops a lookup already under way from storing the host again after its removal.
    op->completed = true;
    teardown(op);
  }
}

void BonjourHostDiscoveryBrowser::handleResolveReply(
    const ResolveOpPtr& op, std::uint32_t interfaceIndex, BonjourPlatform::ErrorCode code,
    const char* target, std::uint16_t port, std::uint16_t txtLength, const std::uint8_t* txt) {
  // Errors and replies without a target are left to the resolve timer; only the first usable
  // reply counts.
  if (code != 0 || !target || op->completed || op->target) return;
  // Copied inside the callback, so the posted step does not depend on pointers that belong to the
  // reply.
  op->target = target;
  op->port = port;
  op->txt = parseTXTRecord(txtLength, txt);
  // The resolve is released in a step of its own, never inside its own reply.
  platform_->post([weak = weak_from_this(), op, interfaceIndex] {
    op->resolveRef.reset();
    auto self = weak.lock();
    // Between the reply and this step the service may have been removed, the browse stopped or the
    // timer fired; each of these sets completed, and then no lookup may start.
    if (self && !op->completed) self->startAddressLookup(op, interfaceIndex);
  });
}

// Second stage, entered only with op->target set. It asks on the interface that answered the
// resolve, which need not be the one the browse named.
void BonjourHostDiscoveryBrowser::startAddressLookup(const ResolveOpPtr& op,
                                                     std::uint32_t interfaceIndex) {
  std::weak_ptr<BonjourHostDiscoveryBrowser> weakSelf = weak_from_this();
  std::weak_ptr<ResolveOp> weakOp = op;
  auto started = platform_->getAddrInfo(
      interfaceIndex, *op->target,
      [weakSelf, weakOp](std::uint32_t flags, BonjourPlatform::ErrorCode code,
                         const sockaddr* address) {
        auto self = weakSelf.lock();
        auto resolving = weakOp.lock();
        if (self && resolving) self->handleAddressReply(resolving, flags, code, address);
      });
  if (started.code == 0 && started.operation) {
    op->addrRef = std::move(started.operation);
    return;
  }
  // If the lookup cannot start, the target name itself becomes the endpoint's hostname, so the
  // host is still reported.
  op->completed = true;
  finalize(*op, *op->target);
  teardown(op);
}

void BonjourHostDiscoveryBrowser::handleAddressReply(const ResolveOpPtr& op, std::uint32_t flags,
                                                     BonjourPlatform::ErrorCode code,
                                                     const sockaddr* address) {
  if (code == 0 && address && !op->completed) {
    // Loopback and unreadable addresses yield no text; such a reply can still end the batch below.
    if (auto text = numericAddress(address, addressLength(address))) {
      // The first IPv4 address wins at once; IPv6 waits for the end of the batch.
      if (address->sa_family == AF_INET) {
        op->completed = true;
        finalize(*op, *text);
        teardown(op);
        return;
      }
      // With replies IPv6 A, IPv6 B, IPv4 C, A is kept, B is ignored and C is used at once.
      // Without C, A is used when the batch ends.
      if (address->sa_family == AF_INET6 && !op->fallbackIP) op->fallbackIP = *text;
    }
  }
  // A reply without more to come, or an error (the lookup's own time-out), ends the batch.
  if (!op->completed && (code != 0 || !(flags & BonjourPlatform::kFlagMoreComing))) {
    op->completed = true;
    // Preference runs from the IPv6 address to the target name and last to the service name, so a
    // finished batch produces an endpoint even when no address was usable.
    finalize(*op, op->fallbackIP ? *op->fallbackIP : op->target ? *op->target : op->name);
    teardown(op);
  }
}

// Covers a stall in either stage. Before a resolve reply there is neither target nor address, so
// the host is only logged as timed out and no event is sent; after it, the best value so far is
// used.
void BonjourHostDiscoveryBrowser::resolveTimerFired(const ResolveOpPtr& op) {
  if (op->completed) return;
  op->completed = true;
  // Unlike the end of an address batch, the timer never falls back to the service name.
  if (op->fallbackIP || op->target) {
    finalize(*op, op->fallbackIP ? *op->fallbackIP : *op->target);
  } else {
    logger_.info("Bonjour resolve timed out");
  }
  teardown(op);
}

// Called once per operation, after completed is set. Metadata and log text are prepared before
// lock_ is taken; the maps and the events then change under one hold of it.
void BonjourHostDiscoveryBrowser::finalize(const ResolveOp& op, const std::string& hostname) {
  const std::string key = op.serviceKey();
  std::optional<HostAdvertisementMetadata::TXTRecord> txt = op.txt;
  if (txt && txt->empty()) txt.reset();
  auto [metadata, usedFallback] =
      resolvedHostMetadata(txt, op.name, op.port.value_or(0), key, logger_);
  // The port from the resolve reply takes precedence over the one in the advertised metadata.
  ResolvedHostEndpoint endpoint{hostname, op.port.value_or(metadata.signalingPort), metadata,
                                Date::now(), op.name};

  if (usedFallback) {
    logger_.info("Bonjour resolved host using fallback metadata for %s", op.name.c_str());
  } else {
    std::string names;
    for (const auto& n : metadata.capabilities.stableNames())
      names += (names.empty() ? "" : ",") + n;
    logger_.info("Bonjour resolved host metadata with capabilities: %s", names.c_str());
  }

  std::lock_guard lock(lock_);
  std::optional<Uuid> previous;
  if (auto it = hostIDByServiceKey_.find(key); it != hostIDByServiceKey_.end())
    previous = it->second;
  // The same service can come back under another identifier, for instance F derived from its key
  // while it had no TXT record and then H read from the record. F is erased and, if H is new,
  // subscribers get removed(F) followed by found(H).
  const bool changedIdentity = previous && *previous != metadata.hostID;
  if (changedIdentity) endpointsByHostID_.erase(*previous);
  // Must be asked before the store below, or each host would count as known and found would not be
  // sent.
  const bool known = endpointsByHostID_.contains(metadata.hostID);
  endpointsByHostID_[metadata.hostID] = endpoint;
  hostIDByServiceKey_[key] = metadata.hostID;
  if (changedIdentity) events_.send(BonjourDiscoveryEvent::removed(*previous));
  events_.send(known ? BonjourDiscoveryEvent::updated(endpoint)
                     : BonjourDiscoveryEvent::found(endpoint));
}

// Safe to call from within a reply, since it only queues the release. The step holds op strongly,
// so the operation outlives its removal from the map.
void BonjourHostDiscoveryBrowser::teardown(const ResolveOpPtr& op) {
  // Always a step of its own, so it runs after the step in progress (possibly a reply of op's).
  platform_->post([weak = weak_from_this(), op] {
    op->resolveRef.reset();
    op->addrRef.reset();
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->lock_);
      auto it = self->resolveOps_.find(op->serviceKey());
      // A newer operation may have taken the key since this step was queued; the pointer
      // comparison keeps it from being erased.
      if (it != self->resolveOps_.end() && it->second == op) self->resolveOps_.erase(it);
    }
  });
}

std::optional<std::string> numericAddress(const sockaddr* address, socklen_t length) {
  if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
    return std::nullopt;
  char host[1025];
  // NI_NUMERICHOST formats the address without asking a name server, so the queue is not held up
  // by a lookup.
  if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::nullopt;
  std::string text(host);
  // A loopback address would lead a client back to its own machine.
  if (text.empty() || text == "::1" || text == "127.0.0.1") return std::nullopt;
  return text;
}

// The same service key gives the same identifier each time, so a host without usable metadata is
// updated on its next resolution instead of appearing as a new one. The 32-byte digest is cut to
// the size of a Uuid.
Uuid fallbackHostID(const std::string& serviceKey) {
  const auto digest = crypto::sha256(crypto::asBytes(serviceKey));
  Uuid::Storage bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return Uuid(bytes);
}

// Returns the metadata and whether it is the fallback. A missing, empty or rejected record does
// not lose the host: it stays listed under its service name.
ResolvedHostMetadata resolvedHostMetadata(
    const std::optional<HostAdvertisementMetadata::TXTRecord>& txt, const std::string& serviceName,
    std::int32_t port, const std::string& serviceKey, const Logger& log) {
  if (!txt || txt->empty()) {
    log.info("Bonjour service resolved without TXT record for %s", serviceName.c_str());
  } else {
    try {
      return {HostAdvertisementMetadata::fromTXTRecord(*txt), false};
    } catch (const HostAdvertisementMetadataError& error) {
      // Falls through to the fallback below.
      log.error("Bonjour TXT parse failed for %s: %s", serviceName.c_str(), error.what());
    }
  }
  HostAdvertisementMetadata fallback;
  fallback.protocolVersion = 1;
  fallback.hostID = fallbackHostID(serviceKey);
  fallback.displayName = serviceName;
  fallback.appVersion = "unknown";
  // Out-of-range ports become 0 instead of wrapping: 9471 is kept, while 70000 gives 0 where a
  // bare cast would give 4464.
  fallback.signalingPort = port >= 0 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
  fallback.capabilities = HostCapabilityFlags::fromStableNames({});
  fallback.supportedCodecs = {"h264"};
  fallback.availability = HostAvailabilityState::available;
  return {std::move(fallback), true};
}

}  // namespace norvane
