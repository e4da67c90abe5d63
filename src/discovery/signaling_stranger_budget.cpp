#include "discovery/signaling_stranger_budget.h"

#include <algorithm>
#include <tuple>

namespace norvane::stranger_budget {

namespace {

using Budget = SignalingStrangerBudget;

struct Entry {
  const Holding* holding;
  bool hadChance;
};

// Who in `pool` gives up its place: the address holding the most of the pool, then the /64
// holding the most, the oldest among equals; with `pastChanceFirst`, one past its chance before
// any within it. `spared` (the newcomer) never goes.
std::optional<std::uint64_t> whoseRoom(const std::vector<Entry>& pool, bool pastChanceFirst,
                                       std::optional<std::uint64_t> spared) {
  std::map<std::string_view, std::size_t> byAddress, byNetwork;
  for (const auto& entry : pool) {
    ++byAddress[entry.holding->address];
    ++byNetwork[entry.holding->network];
  }
  const auto rank = [&](const Entry& entry) {
    const Holding& h = *entry.holding;
    // The larger goes first; a smaller id is older.
    return std::make_tuple(pastChanceFirst && entry.hadChance, byAddress[h.address],
                           byNetwork[h.network], ~h.id);
  };
  std::optional<std::uint64_t> chosen;
  decltype(rank(pool.front())) highest{};
  for (const auto& entry : pool) {
    if (entry.holding->id == spared) continue;
    const auto itsRank = rank(entry);
    if (!chosen || itsRank > highest) {
      chosen = entry.holding->id;
      highest = itsRank;
    }
  }
  return chosen;
}

std::uint64_t newest(const std::vector<Entry>& pool) {
  std::uint64_t id = 0;
  for (const auto& entry : pool) id = std::max(id, entry.holding->id);
  return id;
}

}  // namespace

Admission Connections::admit(const std::string& address) const {
  if (isKnownClientAddress(address)) return Admission::admitted;
  const auto fromAddress = std::count_if(open_.begin(), open_.end(), [&](const auto& item) {
    return item.second.address == address && !isTrusted(item.second);
  });
  return static_cast<std::size_t>(fromAddress) >= Budget::kOpenPerAddress ? Admission::addressFull
                                                                          : Admission::admitted;
}

void Connections::open(std::uint64_t id, std::string address, std::string network,
                       Clock::time_point chanceEnds) {
  Holding& holding = open_[id];
  holding.id = id;
  holding.address = std::move(address);
  holding.network = std::move(network);
  holding.chanceEnds = chanceEnds;
}

void Connections::forget(std::uint64_t id) {
  open_.erase(id);
}

bool Connections::frameRead(std::uint64_t id, FrameVerdict verdict) {
  const auto it = open_.find(id);
  if (it == open_.end()) return false;
  Holding& holding = it->second;
  holding.frameRead = true;
  switch (verdict) {
    case FrameVerdict::delivered:
      holding.delivered = true;
      return false;
    case FrameVerdict::droppedForOthers:
      return false;
    case FrameVerdict::dropped:
      break;
  }
  return !holding.delivered && !holding.takenUp && !isTrusted(holding);
}

void Connections::takenUp(std::uint64_t id) {
  if (const auto it = open_.find(id); it != open_.end()) it->second.takenUp = true;
}

void Connections::trustedKeyShown(std::uint64_t id) {
  const auto it = open_.find(id);
  if (it == open_.end()) return;
  it->second.keyTrusted = true;
  const std::string& address = it->second.address;
  std::erase(knownClientAddresses_, address);
  knownClientAddresses_.push_back(address);
  if (knownClientAddresses_.size() > Budget::kKnownClientAddresses)
    knownClientAddresses_.pop_front();
}

bool Connections::isKnownClientAddress(const std::string& address) const {
  return std::find(knownClientAddresses_.begin(), knownClientAddresses_.end(), address) !=
         knownClientAddresses_.end();
}

bool Connections::isTrusted(const Holding& holding) const {
  return holding.keyTrusted || isKnownClientAddress(holding.address);
}

std::vector<std::uint64_t> Connections::trim(Clock::time_point now,
                                             std::optional<std::uint64_t> current) {
  std::vector<std::uint64_t> closed;
  while (const auto id = nextToClose(now, current)) {
    closed.push_back(*id);
    open_.erase(*id);
  }
  return closed;
}

std::optional<std::uint64_t> Connections::nextToClose(Clock::time_point now,
                                                      std::optional<std::uint64_t> current) const {
  std::vector<Entry> withinChance, pastChance, beside;
  std::map<std::string_view, std::vector<Entry>> waitingByNetwork;
  for (const auto& [id, holding] : open_) {
    if (isTrusted(holding)) continue;
    // The current connection is the host's to judge: it neither goes nor counts against its
    // source, so that a newcomer beside it never stands for its room.
    if (id == current) continue;
    const bool hadChance = holding.frameRead || now >= holding.chanceEnds;
    const Entry entry{&holding, hadChance};
    if (holding.takenUp) {
      beside.push_back(entry);
      continue;
    }
    (hadChance ? pastChance : withinChance).push_back(entry);
    // An IPv4 address is its own network: its own bound says all.
    if (holding.network != holding.address) waitingByNetwork[holding.network].push_back(entry);
  }
  std::optional<std::uint64_t> chosen;
  for (const auto& [network, waiting] : waitingByNetwork) {
    if (waiting.size() <= Budget::kWaitingPerNetwork) continue;
    // A newcomer from a full /64 takes the room from its own neighbours, never the reverse.
    if ((chosen = whoseRoom(waiting, true, newest(waiting)))) return chosen;
  }
  if (withinChance.size() > Budget::kWithinTheirChance &&
      (chosen = whoseRoom(withinChance, false, newest(withinChance)))) {
    return chosen;
  }
  if (pastChance.size() > Budget::kNotTakenUp &&
      (chosen = whoseRoom(pastChance, false, std::nullopt))) {
    return chosen;
  }
  if (beside.size() > Budget::kBeside) return whoseRoom(beside, false, std::nullopt);
  return std::nullopt;
}

}  // namespace norvane::stranger_budget
