/*
 * Publishes one host service through the Bonjour platform and turns what becomes of it into a
 * status and an event stream. Public calls set or read the status under lock_ and post the work on
 * registerRef_ to the platform's queue. There registerOnQueue asks for the registration, and the
 * platform's answer comes back through handleRegistrationReply. Both report by way of
 * updateStatus, so status_ and the matching event change together. Queue steps and replies reach
 * the advertiser through weak pointers, so pending work does not prolong its life.
 */
#include "discovery/bonjour_host_discovery_advertiser.h"

#include "async/resumer.h"
#include "discovery/bonjour_txt_record.h"

namespace norvane {

namespace {

// One queue and daemon connection for every advertiser of the process, so registrations and
// releases happen in the order they were asked for.
std::shared_ptr<BonjourPlatform> sharedAdvertiserPlatform() {
  // Built by the first call that needs it; a function-local static is initialized once even when
  // several threads arrive together.
  static const std::shared_ptr<BonjourPlatform> platform =
      makeBonjourPlatform("com.quellbrook.discovery.advertiser");
  return platform;
}

// Constructing a std::string from a null pointer is undefined, so missing reply fields become
// empty text.
std::string orEmpty(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

// Context of one registration; a reply that arrives after the advertiser is gone does nothing.
struct BonjourHostDiscoveryAdvertiser::RegistrationBox {
  std::weak_ptr<BonjourHostDiscoveryAdvertiser> advertiser;
  // The reply carries name, type and domain but no port, so the port is kept here for the endpoint
  // text.
  std::uint16_t port = 0;
};

std::shared_ptr<BonjourHostDiscoveryAdvertiser> BonjourHostDiscoveryAdvertiser::create(
    std::shared_ptr<BonjourPlatform> platform) {
  if (!platform) platform = sharedAdvertiserPlatform();
  return std::shared_ptr<BonjourHostDiscoveryAdvertiser>(
      new BonjourHostDiscoveryAdvertiser(std::move(platform)));
}

BonjourHostDiscoveryAdvertiser::BonjourHostDiscoveryAdvertiser(
    std::shared_ptr<BonjourPlatform> platform)
    : platform_(std::move(platform)) {}

BonjourHostDiscoveryAdvertiser::~BonjourHostDiscoveryAdvertiser() {
  // Touching registerRef_ off the queue works here because a step holds a strong pointer while it
  // uses the advertiser, so none can still be inside it.
  if (registerRef_) {
    // The registration belongs to the queue; std::function needs a copyable capture.
    auto registration = std::make_shared<BonjourPlatform::OperationRef>(std::move(registerRef_));
    platform_->post([registration] { registration->reset(); });
  }
}

asio::awaitable<void> BonjourHostDiscoveryAdvertiser::startAdvertising(
    std::string serviceType, std::string domain, HostAdvertisementMetadata metadata) {
  logger_.info("Bonjour advertiser starting");
  // Set before the post, so starting precedes any outcome of this registration; displayName must
  // also be read before metadata is moved away.
  updateStatus(DiscoveryAdvertiserStatus::starting(metadata.displayName));
  platform_->post([weak = weak_from_this(), serviceType = std::move(serviceType),
                   domain = std::move(domain), metadata = std::move(metadata)] {
    if (auto self = weak.lock()) self->registerOnQueue(serviceType, domain, metadata);
  });
  co_return;
}

asio::awaitable<void> BonjourHostDiscoveryAdvertiser::stopAdvertising() {
  auto self = shared_from_this();
  // Named: g++ 12 destroys a temporary inside co_await twice.
  auto arm = [weak = weak_from_this(),
              platform = platform_](const std::shared_ptr<Resumer>& resumer) {
    platform->post([weak, resumer] {
      if (auto advertiser = weak.lock()) advertiser->registerRef_.reset();
      // Outside the check on purpose: the waiting coroutine has to be woken even if the advertiser
      // is gone.
      resumer->resume();
    });
  };
  co_await suspendUntilResumed(arm);
  updateStatus(DiscoveryAdvertiserStatus::stopped());
}

asio::awaitable<void> BonjourHostDiscoveryAdvertiser::restartAdvertising(
    std::string serviceType, std::string domain, HostAdvertisementMetadata metadata) {
  // The stop is awaited to its end first; otherwise its stopped status could overwrite the new
  // starting. Subscribers see stopped, starting, then the outcome.
  auto stop = stopAdvertising();
  co_await std::move(stop);
  auto start = startAdvertising(std::move(serviceType), std::move(domain), std::move(metadata));
  co_await std::move(start);
}

asio::awaitable<DiscoveryAdvertiserStatus> BonjourHostDiscoveryAdvertiser::currentStatus() {
  std::lock_guard lock(lock_);
  co_return status_;
}

DiscoveryEventStream<DiscoveryAdvertiserEvent> BonjourHostDiscoveryAdvertiser::events() {
  std::lock_guard lock(lock_);
  // Read and subscribed under the lock updateStatus takes, so no change can slip between the first
  // event and the live ones.
  return events_.subscribeWith(DiscoveryAdvertiserEvent::statusChanged(status_));
}

void BonjourHostDiscoveryAdvertiser::registerOnQueue(const std::string& serviceType,
                                                     const std::string& domain,
                                                     const HostAdvertisementMetadata& metadata) {
  // A second start replaces the first registration.
  registerRef_.reset();
  auto box =
      std::make_shared<RegistrationBox>(RegistrationBox{weak_from_this(), metadata.signalingPort});
  Bytes txt;
  try {
    txt = encodeTXTRecord(metadata.txtRecord());
  } catch (const json::EncodingError& e) {
    // By now the earlier registration is already withdrawn, so bad metadata leaves the host
    // unadvertised.
    reportFailure(std::string("Bonjour publish failed: ") + e.what());
    return;
  }
  auto started = platform_->registerService(
      metadata.displayName, serviceType, domain, metadata.signalingPort, txt,
      [box](BonjourPlatform::ErrorCode code, const char* name, const char* type,
            const char* replyDomain) {
        if (auto self = box->advertiser.lock())
          self->handleRegistrationReply(*box, code, name, type, replyDomain);
      });
  // The status stays at starting here; the reply moves it on.
  if (started.code == 0 && started.operation) {
    registerRef_ = std::move(started.operation);
    return;
  }
  reportFailure("Bonjour publish failed to start (code " + std::to_string(started.code) + ")",
                platform_->failureReason(started.code));
}

void BonjourHostDiscoveryAdvertiser::handleRegistrationReply(const RegistrationBox& box,
                                                             BonjourPlatform::ErrorCode code,
                                                             const char* name, const char* type,
                                                             const char* domain) {
  if (code != 0) {
    // The registration stays referenced until the next start or stop releases it.
    reportFailure("Bonjour publish failed (code " + std::to_string(code) + ")",
                  platform_->failureReason(code));
    return;
  }
  // Bonjour may rename a service on a conflict, so the name comes from the reply. "Studio",
  // "_orlendo._tcp.", "local." and port 9471 give "Studio._orlendo._tcp.local.:9471".
  const std::string serviceName = orEmpty(name);
  // The platform reports type and domain each ending in ".".
  const std::string endpoint =
      serviceName + "." + orEmpty(type) + orEmpty(domain) + ":" + std::to_string(box.port);
  logger_.info("Bonjour advertiser published");
  updateStatus(DiscoveryAdvertiserStatus::advertised(serviceName, endpoint));
}

void BonjourHostDiscoveryAdvertiser::reportFailure(const std::string& message,
                                                   const std::string& reason) {
  if (reason.empty())
    logger_.error("%s", message.c_str());
  else
    logger_.error("%s: %s", message.c_str(), reason.c_str());
  updateStatus(DiscoveryAdvertiserStatus::failed(message, reason));
  yield(DiscoveryAdvertiserEvent::failed(message));
}

void BonjourHostDiscoveryAdvertiser::updateStatus(DiscoveryAdvertiserStatus status) {
  // Broadcaster::send never runs listener code, so sending under the lock is safe and keeps the
  // last event equal to the status.
  std::lock_guard lock(lock_);
  status_ = std::move(status);
  events_.send(DiscoveryAdvertiserEvent::statusChanged(status_));
}

// Leaves status_ alone, so a later subscriber learns of a failure from the replayed status, not
// from this event.
void BonjourHostDiscoveryAdvertiser::yield(const DiscoveryAdvertiserEvent& event) {
  std::lock_guard lock(lock_);
  events_.send(event);
}

}  // namespace norvane
