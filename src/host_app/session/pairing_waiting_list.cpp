#include "host_app/session/pairing_waiting_list.h"

#include <algorithm>
#include <map>
#include <utility>

#include "discovery/connection_security.h"

namespace norvane {

PairingWaitingList::PairingWaitingList(std::shared_ptr<TimerSource> timers,
                                       PairingWaitingBounds bounds)
    : timers_(std::move(timers)), bounds_(bounds) {}

void PairingWaitingList::asked(const std::string& fingerprint, const std::string& address) {
  forgetStale();
  for (Place& place : places_) {
    if (place.fingerprint != fingerprint) continue;
    place.lastAsked = timers_->now();
    place.askedFrom = address;
    ++place.asks;
  }
}

bool PairingWaitingList::isAnyoneAhead(const std::string& fingerprint,
                                       const MayHaveThePrompt& mayHave) {
  forgetStale();
  for (const Place& place : places_) {
    if (place.fingerprint == fingerprint) return false;
    if (mayHave(place.fingerprint, place.askedFrom) && isAsking(place)) return true;
  }
  return false;
}

bool PairingWaitingList::join(const std::string& fingerprint, const std::string& address) {
  forgetStale();
  if (fingerprint.empty()) return false;
  if (holdsPlace(fingerprint)) return true;
  using Limiter = ConnectionSecurity::ConnectionRateLimiter;
  const std::string addressKey = Limiter::addressKey(address);
  const std::string network = Limiter::networkKey(address);
  if (count([&](const Place& p) { return p.address == addressKey; }) >= bounds_.perAddress)
    return false;
  const auto inNetwork = [&](const Place& p) { return p.network == network; };
  // Freeing one of its /64 leaves room in the total too.
  std::function<bool(const Place&)> scope;
  if (count(inNetwork) >= bounds_.perNetwork) {
    scope = inNetwork;
  } else if (places_.size() >= bounds_.inTotal) {
    scope = [](const Place&) { return true; };
  }
  if (scope) {
    const auto freed = placeToFree(scope);
    if (freed == places_.end()) return false;
    places_.erase(freed);
  }
  // Its ask now is its first.
  places_.push_back({fingerprint, addressKey, network, ++joins_, timers_->now(), address, 1});
  return true;
}

void PairingWaitingList::hasThePrompt(const std::string& fingerprint) {
  forgetStale();
  for (Place& place : places_) {
    if (place.fingerprint == fingerprint) break;
    // A key that asked once and went is no device waiting its turn.
    if (!isAsking(place) && place.asks > 1) place.passedOver = true;
  }
  leave(fingerprint);
}

void PairingWaitingList::leave(const std::string& fingerprint) {
  std::erase_if(places_, [&](const Place& p) { return p.fingerprint == fingerprint; });
}

bool PairingWaitingList::holdsPlace(const std::string& fingerprint) {
  forgetStale();
  return std::any_of(places_.begin(), places_.end(),
                     [&](const Place& p) { return p.fingerprint == fingerprint; });
}

std::size_t PairingWaitingList::size() {
  forgetStale();
  return places_.size();
}

void PairingWaitingList::forgetStale() {
  const TimePoint now = timers_->now();
  std::erase_if(places_, [&](const Place& p) { return now - p.lastAsked > bounds_.keepPlaceFor; });
}

bool PairingWaitingList::isAsking(const Place& place) const {
  const SteadyDuration within =
      place.asks > 1 ? bounds_.askingWithin : std::min(bounds_.askingWithin, bounds_.retryWithin);
  return place.passedOver || timers_->now() - place.lastAsked <= within;
}

std::vector<PairingWaitingList::Place>::iterator PairingWaitingList::placeToFree(
    const std::function<bool(const Place&)>& inScope) {
  // What a place's holder holds: its address's places, then its /64's; among equals the latest
  // placed goes: it has waited least. Only a key that asked once and is not asking goes: one that
  // is asking may be a device retrying as the busy answer says, and one that asked again is a
  // device waiting, which the connection limit may hold silent 40 s of each minute.
  std::map<std::string, std::size_t> perAddress, perNetwork;
  for (const Place& p : places_) {
    ++perAddress[p.address];
    ++perNetwork[p.network];
  }
  const auto goesBefore = [&](const Place& a, const Place& b) {
    const std::pair heldA{perAddress[a.address], perNetwork[a.network]};
    const std::pair heldB{perAddress[b.address], perNetwork[b.network]};
    if (heldA != heldB) return heldA > heldB;
    return a.joined > b.joined;
  };
  auto chosen = places_.end();
  for (auto it = places_.begin(); it != places_.end(); ++it) {
    if (!inScope(*it) || isAsking(*it) || it->asks > 1) continue;
    if (chosen == places_.end() || goesBefore(*it, *chosen)) chosen = it;
  }
  return chosen;
}

std::size_t PairingWaitingList::count(const std::function<bool(const Place&)>& which) const {
  return static_cast<std::size_t>(std::count_if(places_.begin(), places_.end(), which));
}

}  // namespace norvane
