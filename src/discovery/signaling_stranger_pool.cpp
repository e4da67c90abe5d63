/*
 * Keeps four views of one set of connections in step: members by id, ids by address, levels by
 * network, and a ranking of all levels. add() and remove() shift an address's connections between
 * the levels of its network, taking that network's ranks out before the change and putting them
 * back after it. The choosing methods walk the ranking from its fullest end and turn a rank back
 * into its ids through levelOf().
 */
#include "discovery/signaling_stranger_pool.h"

#include <algorithm>

namespace norvane::stranger_budget {

// Rebuilds the keys from the network's present count and levels, so it must run before either
// changes; later the old keys would no longer be found and would stay in the ranking.
void SourcePool::unrank(const Network& network) {
  for (const auto& [holds, ids] : network.levels)
    ranking_.erase({holds, network.count, ~*ids.begin()});
}

void SourcePool::rank(const Network& network) {
  for (const auto& [holds, ids] : network.levels)
    ranking_.insert({holds, network.count, ~*ids.begin()});
}

const SourcePool::ByAge& SourcePool::levelOf(const Rank& rank) const {
  const auto& [holds, count, oldest] = rank;
  const Address& from = addresses_.at(members_.at(~oldest));
  return networks_.at(from.network).levels.at(holds);
}

void SourcePool::add(std::uint64_t id, const std::string& address, const std::string& network) {
  if (!members_.emplace(id, address).second) return;
  Address& from = addresses_[address];
  // An address keeps the network it came with for as long as it holds a connection.
  if (from.ids.empty()) from.network = network;
  Network& net = networks_[from.network];
  unrank(net);
  // Its address's connections move up a level together.
  if (const std::size_t held = from.ids.size(); held > 0) {
    auto level = net.levels.find(held);
    for (const std::uint64_t other : from.ids) level->second.erase(other);
    if (level->second.empty()) net.levels.erase(level);
  }
  from.ids.push_back(id);
  ++net.count;
  auto& level = net.levels[from.ids.size()];
  for (const std::uint64_t member : from.ids) level.insert(member);
  rank(net);
}

bool SourcePool::remove(std::uint64_t id) {
  const auto member = members_.find(id);
  if (member == members_.end()) return false;
  const auto from = addresses_.find(member->second);
  const auto net = networks_.find(from->second.network);
  unrank(net->second);
  members_.erase(member);
  auto& ids = from->second.ids;
  // The ids still include the one leaving, so their number names the level they share: going from
  // 3 to 2, three leave level 3 and two enter level 2.
  const auto level = net->second.levels.find(ids.size());
  for (const std::uint64_t other : ids) level->second.erase(other);
  if (level->second.empty()) net->second.levels.erase(level);
  std::erase(ids, id);
  --net->second.count;
  if (ids.empty()) {
    addresses_.erase(from);
  } else {
    auto& lower = net->second.levels[ids.size()];
    for (const std::uint64_t other : ids) lower.insert(other);
  }
  if (net->second.count == 0) {
    networks_.erase(net);
  } else {
    rank(net->second);
  }
  return true;
}

std::size_t SourcePool::heldBy(const std::string& address) const {
  const auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.ids.size();
}

std::optional<std::uint64_t> SourcePool::newest() const {
  if (members_.empty()) return std::nullopt;
  return members_.rbegin()->first;
}

std::optional<std::uint64_t> SourcePool::oldestOfTheFullest() const {
  return drawnFromTheFullest([](std::size_t) { return 0; }, std::nullopt);
}

std::optional<std::uint64_t> SourcePool::drawnFromTheFullest(
    const Draw& draw, std::optional<std::uint64_t> spared) const {
  // The spared one may be all its source holds: then the next source gives up the place.
  for (auto rank = ranking_.rbegin(); rank != ranking_.rend(); ++rank) {
    const ByAge& ids = levelOf(*rank);
    std::size_t count = ids.size();
    std::optional<std::size_t> sparedAt;
    if (spared && ids.find(*spared) != ids.end()) {
      sparedAt = ids.order_of_key(*spared);
      --count;
    }
    if (count == 0) continue;
    // With ids 10, 20, 30 and 20 spared, the draw is between two: index 0 gives 10, index 1 steps
    // over the spared place and gives 30.
    std::size_t index = std::min(draw(count), count - 1);
    if (sparedAt && index >= *sparedAt) ++index;
    return *ids.find_by_order(index);
  }
  return std::nullopt;
}

}  // namespace norvane::stranger_budget
