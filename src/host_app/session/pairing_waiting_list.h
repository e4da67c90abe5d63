#pragma once

#include <cstddef>
#include <cstdint>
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
  SteadyDuration askingWithin = Budget::kAskingWithin;
  SteadyDuration retryWithin = Budget::kRetryWithin;
};

// The devices waiting for the one pairing prompt, in the order they first asked. Without it the
// prompt went to whoever asked first once it was free, and a stranger asking again the moment
// each prompt ended, with a fresh key and address each time, kept it from a new device for ever.
// A device is its key. One that was turned away because the prompt was taken, or because others
// waited before it, takes a place; it keeps it while it asks again within kKeepPlaceFor.
//
// A place is "asking" while its holder asked within kAskingWithin, or within kRetryWithin when it
// has asked only once (a device told to retry after 5 s has by then). When the prompt is free it
// goes to the earliest placed device that asks then, passing over the places before it that are
// not asking (or are cooling down): they keep their order for the next turn, but a key that asked
// once and went, or a device the connection limit holds back for a while, holds no free prompt
// from those behind it. A device the limit holds back (five asks in 20 s, then 40 s of silence)
// at the moment each 60 s prompt ends would lose every turn to keys placed after it that ask the
// moment the prompt is free, so one passed over that way once, having asked more than once, is
// asking from then on until its turn or until its place goes. A newcomer takes room only from a
// key that asked once and is not asking, so a device that keeps asking, or that asked again and
// is held back by the limit, never loses its place to one that asks later. Trusted clients never
// take a place. Used on one executor.
class PairingWaitingList {
 public:
  using TimePoint = TimerSource::TimePoint;
  // Whether a waiting device, asking now from `address`, may have the prompt.
  using MayHaveThePrompt =
      std::function<bool(const std::string& fingerprint, const std::string& address)>;

  explicit PairingWaitingList(std::shared_ptr<TimerSource> timers,
                              PairingWaitingBounds bounds = {});

  // The device asked again, from `address`: it keeps its place, if it has one, and is asking.
  void asked(const std::string& fingerprint, const std::string& address);
  // Whether a device placed before `fingerprint` (any, for one without a place) is asking and
  // may have the prompt now, asking from where it last asked. One that is not asking, or may not
  // have it (cooling down), keeps its place but is passed over.
  bool isAnyoneAhead(const std::string& fingerprint, const MayHaveThePrompt& mayHave);
  // A device turned away takes a place behind those waiting, unless it has one: true when it
  // has one now. None for one without a key or whose address has its places taken. Where its
  // /64 or the total is full, the place of a key that asked once and is not asking goes (for the
  // total, of whoever holds the most), the latest placed among equals; where there is none, the
  // newcomer gets none.
  bool join(const std::string& fingerprint, const std::string& address);
  // The device has the prompt now: it is done waiting, and the places before it (all, for one
  // without a place) that were not asking lost that turn to it.
  void hasThePrompt(const std::string& fingerprint);
  // The device is done waiting.
  void leave(const std::string& fingerprint);

  bool holdsPlace(const std::string& fingerprint);
  std::size_t size();

 private:
  struct Place {
    std::string fingerprint;
    std::string address;  // where it joined from, as the rate limiter keys it
    std::string network;  // its IPv6 /64, else the address
    std::uint64_t joined;
    TimePoint lastAsked;
    std::string askedFrom;  // where it last asked from, as the signaling service gave it
    std::uint64_t asks;
    // It lost a turn to one placed after it while it was not asking.
    bool passedOver = false;
  };

  // Forgets the places of devices that stopped asking.
  void forgetStale();
  bool isAsking(const Place& place) const;
  // The place that goes for a newcomer among those `inScope` selects, or end() when every one
  // of them is asking.
  std::vector<Place>::iterator placeToFree(const std::function<bool(const Place&)>& inScope);
  std::size_t count(const std::function<bool(const Place&)>& which) const;

  std::shared_ptr<TimerSource> timers_;
  PairingWaitingBounds bounds_;
  std::uint64_t joins_ = 0;
  // In the order they joined.
  std::vector<Place> places_;
};

}  // namespace norvane
