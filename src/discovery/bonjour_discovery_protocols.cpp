/*
 * Gives the discovery status and event types their text form and hash, and supplies the start
 * calls that fall back to the default domain. Each of these types wraps a variant, and the
 * functions here visit it with one lambda per alternative. The stream operators print what
 * description() returns, and an advertiser event builds its text and hash from those of the status
 * it carries. A new alternative therefore needs a branch in both the description and the hash of
 * its type.
 */
#include "discovery/bonjour_discovery_protocols.h"

#include <ostream>

namespace norvane {

namespace {
// Merges several lambdas into one callable, so that std::visit picks the branch by overload
// resolution on the alternative's type. An alternative that no lambda accepts is a compile error.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets the lambda types, which cannot be written out, be deduced from the braced list.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;
}  // namespace

// std::visit requires the same return type from every branch, so the first lambda names
// std::string; its bare literal would otherwise return a const char*. An empty reason is left out:
// "failed(message: x)" as against "failed(message: x, reason: y)".
std::string DiscoveryAdvertiserStatus::description() const {
  return std::visit(
      Overloaded{
          [](const Stopped&) -> std::string { return "stopped"; },
          [](const Starting& s) { return "starting(serviceName: " + s.serviceName + ")"; },
          [](const Advertised& a) {
            return "advertised(serviceName: " + a.serviceName + ", endpoint: " + a.endpoint + ")";
          },
          [](const Failed& f) {
            return "failed(message: " + f.message +
                   (f.reason.empty() ? std::string() : ", reason: " + f.reason) + ")";
          },
      },
      value);
}

std::string DiscoveryAdvertiserEvent::description() const {
  return std::visit(
      Overloaded{
          [](const StatusChanged& s) { return "statusChanged(" + s.status.description() + ")"; },
          [](const Failed& f) { return "failed(" + f.message + ")"; },
      },
      value);
}

std::string BonjourDiscoveryEvent::description() const {
  // Shared by the found and updated branches, which therefore differ only in their leading word.
  // The result reads as name, identifier, "at", then hostname:port.
  auto endpoint = [](const ResolvedHostEndpoint& e) {
    return e.metadata.displayName + " " + e.id().toString() + " at " + e.hostname + ":" +
           std::to_string(e.port);
  };
  return std::visit(Overloaded{
                        [&](const Found& f) { return "found(" + endpoint(f.endpoint) + ")"; },
                        [&](const Updated& u) { return "updated(" + endpoint(u.endpoint) + ")"; },
                        [](const Removed& r) { return "removed(" + r.hostID.toString() + ")"; },
                        [](const Failed& f) { return "failed(" + f.message + ")"; },
                    },
                    value);
}

// The variant index goes in first, so starting and failed with the same string feed different
// input to the hash. Stopped has no data and adds only its index. Failures that differ only in
// their reason hash alike, which a hash is allowed to do.
std::size_t hashValue(const DiscoveryAdvertiserStatus& status) noexcept {
  HashState h;
  h.combine(status.value.index());
  std::visit(
      Overloaded{
          [](const DiscoveryAdvertiserStatus::Stopped&) {},
          [&](const DiscoveryAdvertiserStatus::Starting& s) {
            h.combine(hashValue(s.serviceName));
          },
          [&](const DiscoveryAdvertiserStatus::Advertised& a) {
            h.combine(hashValue(a.serviceName));
            h.combine(hashValue(a.endpoint));
          },
          [&](const DiscoveryAdvertiserStatus::Failed& f) { h.combine(hashValue(f.message)); },
      },
      status.value);
  return h.seed;
}

std::size_t hashValue(const DiscoveryAdvertiserEvent& event) noexcept {
  HashState h;
  h.combine(event.value.index());
  std::visit(
      Overloaded{
          [&](const DiscoveryAdvertiserEvent::StatusChanged& s) { h.combine(hashValue(s.status)); },
          [&](const DiscoveryAdvertiserEvent::Failed& f) { h.combine(hashValue(f.message)); },
      },
      event.value);
  return h.seed;
}

// Found and Updated both hash an endpoint, so the index is what separates the two events for the
// same host. Removed contributes only the host's identifier.
std::size_t hashValue(const BonjourDiscoveryEvent& event) noexcept {
  HashState h;
  h.combine(event.value.index());
  std::visit(Overloaded{
                 [&](const BonjourDiscoveryEvent::Found& f) { h.combine(hashValue(f.endpoint)); },
                 [&](const BonjourDiscoveryEvent::Updated& u) { h.combine(hashValue(u.endpoint)); },
                 [&](const BonjourDiscoveryEvent::Removed& r) { h.combine(hashValue(r.hostID)); },
                 [&](const BonjourDiscoveryEvent::Failed& f) { h.combine(hashValue(f.message)); },
             },
             event.value);
  return h.seed;
}

std::ostream& operator<<(std::ostream& out, const DiscoveryAdvertiserStatus& status) {
  return out << status.description();
}
std::ostream& operator<<(std::ostream& out, const DiscoveryAdvertiserEvent& event) {
  return out << event.description();
}
std::ostream& operator<<(std::ostream& out, const BonjourDiscoveryEvent& event) {
  return out << event.description();
}

asio::awaitable<void> BonjourHostAdvertising::startAdvertising(std::string serviceType,
                                                               HostAdvertisementMetadata metadata) {
  // Built in its own statement: g++ 12 destroys temporaries of a co_await full-expression twice.
  auto start =
      startAdvertising(std::move(serviceType), std::string(LANDiscoveryConstants::defaultDomain),
                       std::move(metadata));
  // An asio awaitable can only be moved and is awaited once, so the named variable has to be
  // passed on as an rvalue.
  co_await std::move(start);
}

// Uses the default domain and the same two-statement form as startAdvertising above, for the same
// reason; folding it into one co_await expression would bring the temporary domain string back
// into that expression.
asio::awaitable<void> BonjourDiscoveryBrowsing::startBrowsing(std::string serviceType) {
  auto start =
      startBrowsing(std::move(serviceType), std::string(LANDiscoveryConstants::defaultDomain));
  co_await std::move(start);
}

}  // namespace norvane
