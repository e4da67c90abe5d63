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
  }
}

bool PairingWaitingList::isAnyoneAhead(const std::string& fingerprint,
                                       const MayHaveThePrompt& mayHave) {
  forgetStale();
  for (const Place& place : places_) {
    if (place.fingerprint == fingerprint) return false;
    if (mayHave(place.fingerprint, place.askedFrom)) return true;
  }
  return false;
}

bool PairingWaitingList::join(const std::string& fingerprint, const std::string& address) {
  forgetStale();
  if (fingerprint.empty()) return false;
  if (holdsPlace(fingerprint)) return true;
  using Limiter = ConnectionSecurity::ConnectionRateLimiter;
  Place newcomer{fingerprint, Limiter::addressKey(address), Limiter::networkKey(address),
                 timers_->now(), address};
  if (count([&](const Place& p) { return p.address == newcomer.address; }) >= bounds_.perAddress)
    return false;
  const auto inNetwork = [&](const Place& p) { return p.network == newcomer.network; };
  if (count(inNetwork) >= bounds_.perNetwork) places_.erase(placeToFree(inNetwork));
  if (places_.size() >= bounds_.inTotal)
    places_.erase(placeToFree([](const Place&) { return true; }));
  places_.push_back(std::move(newcomer));
  return true;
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

std::vector<PairingWaitingList::Place>::iterator PairingWaitingList::placeToFree(
    const std::function<bool(const Place&)>& inScope) {
  // What a place's holder holds: its address's places, then its /64's. Among equals the one
  // that asked last goes: it has waited least.
  std::map<std::string, std::size_t> perAddress, perNetwork;
  for (const Place& p : places_) {
    ++perAddress[p.address];
    ++perNetwork[p.network];
  }
  auto chosen = places_.end();
  std::pair<std::size_t, std::size_t> most{};
  for (auto it = places_.end(); it != places_.begin();) {
    --it;
    if (!inScope(*it)) continue;
    const std::pair held{perAddress[it->address], perNetwork[it->network]};
    if (chosen == places_.end() || held > most) {
      chosen = it;
      most = held;
    }
  }
  return chosen;
}

std::size_t PairingWaitingList::count(const std::function<bool(const Place&)>& which) const {
  return static_cast<std::size_t>(std::count_if(places_.begin(), places_.end(), which));
}

}  // namespace norvane
