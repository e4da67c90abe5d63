#include "discovery/signaling_stranger_budget.h"

#include <algorithm>
#include <memory>
#include <random>

namespace norvane {

std::size_t SignalingStrangerBudget::withinTheirChanceFor(std::uint64_t descriptors) {
  const std::uint64_t left = descriptors > kDescriptorsKept ? descriptors - kDescriptorsKept : 0;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(left, kWithinTheirChance, kMostWithinTheirChance));
}

namespace stranger_budget {

namespace {

using Budget = SignalingStrangerBudget;

Connections::Draw seededDraw() {
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [generator](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(*generator);
  };
}

}  // namespace

Connections::Connections(std::size_t withinTheirChance, Draw draw)
    : withinTheirChance_(withinTheirChance), draw_(draw ? std::move(draw) : seededDraw()) {}

Admission Connections::admit(const std::string& address) const {
  if (isKnownClientAddress(address)) return Admission::admitted;
  // Every stranger's connection is in one pool (the current one too, outside trim()).
  const std::size_t fromAddress =
      within_.heldBy(address) + past_.heldBy(address) + beside_.heldBy(address);
  return fromAddress >= Budget::kOpenPerAddress ? Admission::addressFull : Admission::admitted;
}

void Connections::open(std::uint64_t id, std::string address, std::string network,
                       Clock::time_point chanceEnds) {
  Holding& holding = open_[id];
  unplace(holding);
  holding = Holding{};
  holding.id = id;
  holding.address = std::move(address);
  holding.network = std::move(network);
  holding.chanceEnds = chanceEnds;
  place(holding);
}

void Connections::forget(std::uint64_t id) {
  const auto it = open_.find(id);
  if (it == open_.end()) return;
  unplace(it->second);
  open_.erase(it);
}

SourcePool* Connections::poolOf(std::uint64_t id) {
  for (SourcePool* pool : {&within_, &past_, &beside_}) {
    if (pool->contains(id)) return pool;
  }
  return nullptr;
}

void Connections::unplace(const Holding& holding) {
  if (SourcePool* pool = poolOf(holding.id)) pool->remove(holding.id);
  chanceEnds_.erase({holding.chanceEnds, holding.id});
}

// Within its chance until trim() sees it pass: nothing here knows the time.
void Connections::place(const Holding& holding) {
  unplace(holding);
  if (isTrusted(holding)) return;
  if (holding.takenUp) {
    beside_.add(holding.id, holding.address, holding.network);
  } else if (holding.frameRead) {
    past_.add(holding.id, holding.address, holding.network);
  } else {
    within_.add(holding.id, holding.address, holding.network);
    chanceEnds_.insert({holding.chanceEnds, holding.id});
  }
}

void Connections::placeFrom(const std::string& address) {
  for (const auto& [id, holding] : open_) {
    if (holding.address == address) place(holding);
  }
}

bool Connections::frameRead(std::uint64_t id, FrameVerdict verdict) {
  const auto it = open_.find(id);
  if (it == open_.end()) return false;
  Holding& holding = it->second;
  if (!std::exchange(holding.frameRead, true)) place(holding);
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
  const auto it = open_.find(id);
  if (it == open_.end() || std::exchange(it->second.takenUp, true)) return;
  place(it->second);
}

void Connections::trustedKeyShown(std::uint64_t id) {
  const auto it = open_.find(id);
  if (it == open_.end()) return;
  it->second.keyTrusted = true;
  const std::string address = it->second.address;
  std::erase(knownClientAddresses_, address);
  knownClientAddresses_.push_back(address);
  if (knownClientAddresses_.size() > Budget::kKnownClientAddresses) {
    const std::string forgotten = std::move(knownClientAddresses_.front());
    knownClientAddresses_.pop_front();
    placeFrom(forgotten);
  }
  placeFrom(address);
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
  while (!chanceEnds_.empty() && chanceEnds_.begin()->first <= now) {
    const std::uint64_t id = chanceEnds_.begin()->second;
    chanceEnds_.erase(chanceEnds_.begin());
    const Holding& holding = open_.at(id);
    within_.remove(id);
    past_.add(id, holding.address, holding.network);
  }
  // The current connection is the host's to judge: it neither goes nor counts against its
  // source, so that a newcomer beside it never stands for its room.
  const auto currentHolding = current ? open_.find(*current) : open_.end();
  SourcePool* currentPool = current ? poolOf(*current) : nullptr;
  if (currentPool) currentPool->remove(*current);
  std::vector<std::uint64_t> closed;
  while (const auto id = nextToClose()) {
    closed.push_back(*id);
    forget(*id);
  }
  if (currentPool) {
    const Holding& holding = currentHolding->second;
    currentPool->add(holding.id, holding.address, holding.network);
  }
  return closed;
}

// Within their chance, the room is taken at random from the source holding the most, so that a
// flood from one /64 leaves each of its connections, a neighbour's too, the same odds. Past their
// chance and beside the current one, the oldest of that source goes: an offer just read is taken
// up within moments, before sixteen younger ones can pass it.
std::optional<std::uint64_t> Connections::nextToClose() {
  if (within_.size() > withinTheirChance_) {
    if (const auto chosen = within_.drawnFromTheFullest(draw_, within_.newest())) return chosen;
  }
  if (past_.size() > Budget::kNotTakenUp) {
    if (const auto chosen = past_.oldestOfTheFullest()) return chosen;
  }
  if (beside_.size() > Budget::kBeside) return beside_.oldestOfTheFullest();
  return std::nullopt;
}

}  // namespace stranger_budget

}  // namespace norvane
