#pragma once

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace norvane::stranger_budget {

// The connections of one of the budget's pools, counted by source as they come and go, so that the
// one to give up its place is found in logarithmic time: the pool within their chance holds
// thousands when the host has the descriptors for them, and a flood asks on every connect.
class SourcePool {
 public:
  // Picks one of `count` (at least one) candidates, oldest first: an index below `count`.
  using Draw = std::function<std::size_t(std::size_t count)>;

  void add(std::uint64_t id, const std::string& address, const std::string& network);
  // False when it was not in the pool.
  bool remove(std::uint64_t id);
  bool contains(std::uint64_t id) const { return members_.contains(id); }
  std::size_t size() const { return members_.size(); }
  std::size_t heldBy(const std::string& address) const;
  std::optional<std::uint64_t> newest() const;

  // Who gives up a place: a connection of the source holding the most of the pool (the address
  // holding the most, then the /64 holding the most; among equals the one holding the oldest
  // connection), never `spared`: its oldest, or the one `draw` picks among them.
  std::optional<std::uint64_t> oldestOfTheFullest() const;
  std::optional<std::uint64_t> drawnFromTheFullest(const Draw& draw,
                                                   std::optional<std::uint64_t> spared) const;

 private:
  // Ids in age order, with the n-th found in logarithmic time.
  using ByAge =
      __gnu_pbds::tree<std::uint64_t, __gnu_pbds::null_type, std::less<>, __gnu_pbds::rb_tree_tag,
                       __gnu_pbds::tree_order_statistics_node_update>;
  struct Address {
    std::string network;
    std::vector<std::uint64_t> ids;
  };
  struct Network {
    std::size_t count = 0;
    // The connections of its addresses by how many each of those addresses holds.
    std::map<std::size_t, ByAge> levels;
  };
  // One level of one /64: how many each of its addresses holds, how many the /64 holds, the
  // complement of its oldest id (so that the oldest ranks highest among equals; that id also
  // tells the level). The last in the ranking is the fullest.
  using Rank = std::tuple<std::size_t, std::size_t, std::uint64_t>;

  void unrank(const Network& network);
  void rank(const Network& network);
  const ByAge& levelOf(const Rank& rank) const;

  std::map<std::uint64_t, std::string> members_;  // id: its address
  std::unordered_map<std::string, Address> addresses_;
  std::unordered_map<std::string, Network> networks_;
  std::set<Rank> ranking_;
};

}  // namespace norvane::stranger_budget
