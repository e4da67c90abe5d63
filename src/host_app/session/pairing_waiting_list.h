#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/timer_source.h"
#include "discovery/signaling_stranger_budget.h"

namespace norvane {

// How many places, and for how long: the stranger budget's numbers unless a test says otherwise.
struct PairingWaitingBounds {
  using Budget = SignalingStrangerBudget::Pairing;
  std::size_t perAddress = Budget::kWaitingPerAddress;
  std::size_t perNetwork = Budget::kWaitingPerNetwork;
  std::size_t inTotal = Budget::kWaitingInTotal;
  SteadyDuration keepPlaceFor = Budget::kKeepPlaceFor;
};

// The devices waiting for the one pairing prompt, in the order they first asked. Without it the
// prompt went to whoever asked first once it was free, and a stranger asking again the moment
// each prompt ended, with a fresh key and address each time, kept it from a new device for ever.
// A device is its key. One that was turned away because the prompt was taken, or because others
// waited before it, takes a place; it keeps it while it asks again within kKeepPlaceFor, and
// when the prompt is free the first waiting device that may have it (not cooling down) gets it
// at its next ask. So a stranger holds one turn per identity it keeps asking with, each from an
// address (and IPv6 /64) with room. Trusted clients never take a place. Used on one executor.
class PairingWaitingList {
 public:
  using TimePoint = TimerSource::TimePoint;
  // Whether a waiting device, asking now from `address`, may have the prompt.
  using MayHaveThePrompt =
      std::function<bool(const std::string& fingerprint, const std::string& address)>;

  explicit PairingWaitingList(std::shared_ptr<TimerSource> timers,
                              PairingWaitingBounds bounds = {});

  // The device asked again, from `address`: it keeps its place, if it has one.
  void asked(const std::string& fingerprint, const std::string& address);
  // Whether a device that asked before `fingerprint` waits and may have the prompt now, asking
  // from where it last asked; one that may not (cooling down) keeps its place but is passed
  // over.
  bool isAnyoneAhead(const std::string& fingerprint, const MayHaveThePrompt& mayHave);
  // A device turned away takes a place behind those waiting, unless it has one: true when it
  // has one now. None for one without a key or whose address has its places taken; where its
  // /64 or the total is full, the place of whoever holds the most goes (the latest among equals).
  bool join(const std::string& fingerprint, const std::string& address);
  // The device has the prompt now, or is done waiting.
  void leave(const std::string& fingerprint);

  bool holdsPlace(const std::string& fingerprint);
  std::size_t size();

 private:
  struct Place {
    std::string fingerprint;
    std::string address;  // where it joined from, as the rate limiter keys it
    std::string network;  // its IPv6 /64, else the address
    TimePoint lastAsked;
    std::string askedFrom;  // where it last asked from, as the signaling service gave it
  };

  // Forgets the places of devices that stopped asking.
  void forgetStale();
  // The place that goes for a newcomer among those `inScope` selects.
  std::vector<Place>::iterator placeToFree(const std::function<bool(const Place&)>& inScope);
  std::size_t count(const std::function<bool(const Place&)>& which) const;

  std::shared_ptr<TimerSource> timers_;
  PairingWaitingBounds bounds_;
  // In the order of their first asks.
  std::vector<Place> places_;
};

}  // namespace norvane
