#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/signaling_stranger_budget.h"

namespace norvane {
namespace {

using stranger_budget::Admission;
using stranger_budget::Holding;

// `count` connections not taken up from `address` (network `network`), ids from `firstID`.
std::vector<Holding> from(const std::string& address, const std::string& network, std::size_t count,
                          std::uint64_t firstID = 1) {
  std::vector<Holding> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({firstID + i, address, network, false, false, true, false});
  return out;
}

std::vector<Holding> join(std::initializer_list<std::vector<Holding>> parts) {
  std::vector<Holding> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(StrangerBudget, AnAddressAndItsIPv6PrefixHoldABoundedNumberOfConnections) {
  const std::string net = "fd00::/64";
  auto trustedHere = from("fd00::1", net, 6, 100);
  for (auto& holding : trustedHere) holding.trusted = true;
  const struct {
    const char* name;
    std::vector<Holding> open;
    std::string address;
    std::string network;
    bool known;
    Admission expected;
  } cases[] = {
      {"an address's fourth", from("fd00::1", net, 3), "fd00::1", net, false, Admission::admitted},
      {"an address's fifth", from("fd00::1", net, 4), "fd00::1", net, false,
       Admission::addressFull},
      {"an IPv4 address's fifth", from("192.0.2.1", "192.0.2.1", 4), "192.0.2.1", "192.0.2.1",
       false, Admission::addressFull},
      {"a neighbour beside it", from("fd00::1", net, 4), "fd00::2", net, false,
       Admission::admitted},
      {"the prefix's ninth", join({from("fd00::1", net, 4), from("fd00::2", net, 4, 10)}),
       "fd00::3", net, false, Admission::networkFull},
      {"another prefix", join({from("fd00::1", net, 4), from("fd00::2", net, 4, 10)}),
       "fd00:0:0:1::3", "fd00:0:0:1::/64", false, Admission::admitted},
      {"IPv4 addresses share no prefix",
       join({from("192.0.2.1", "192.0.2.1", 4), from("192.0.2.2", "192.0.2.2", 4, 10)}),
       "192.0.2.3", "192.0.2.3", false, Admission::admitted},
      {"a known client's address", join({from("fd00::1", net, 4), from("fd00::2", net, 4, 10)}),
       "fd00::1", net, true, Admission::admitted},
      {"trusted connections count for nothing", trustedHere, "fd00::1", net, false,
       Admission::admitted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stranger_budget::admit(c.open, c.address, c.network, c.known), c.expected);
  }
}

TEST(StrangerBudget, TheOldestSilentConnectionGoesFirstThenTheOldest) {
  const std::size_t bound = SignalingStrangerBudget::kNotTakenUp;
  auto spoken = from("192.0.2.1", "192.0.2.1", bound);
  EXPECT_FALSE(stranger_budget::toClose(spoken)) << "at the bound nothing goes";

  auto oneMore = spoken;
  oneMore.push_back({100, "192.0.2.2", "192.0.2.2", false, false, true, false});
  EXPECT_EQ(stranger_budget::toClose(oneMore), 1u) << "all spoke: the oldest";

  auto withSilent = spoken;
  withSilent.push_back({100, "192.0.2.2", "192.0.2.2", false, false, false, false});
  withSilent.push_back({101, "192.0.2.3", "192.0.2.3", false, false, false, false});
  EXPECT_EQ(stranger_budget::toClose(withSilent), 100u) << "the oldest that never spoke";

  // Trusted and taken-up connections are not waiting; a current one taken up is not beside.
  auto others = spoken;
  others.push_back({200, "192.0.2.9", "192.0.2.9", true, false, false, false});
  others.push_back({201, "192.0.2.9", "192.0.2.9", false, true, false, true});
  EXPECT_FALSE(stranger_budget::toClose(others));
}

TEST(StrangerBudget, ConnectionsTakenUpBesideTheCurrentOneAreBounded) {
  std::vector<Holding> beside;
  for (std::uint64_t id = 1; id <= SignalingStrangerBudget::kBeside; ++id)
    beside.push_back({id, "192.0.2.1", "192.0.2.1", false, true, true, false});
  beside.push_back({50, "192.0.2.2", "192.0.2.2", false, true, true, true});
  EXPECT_FALSE(stranger_budget::toClose(beside));
  beside.push_back({60, "192.0.2.3", "192.0.2.3", false, true, true, false});
  EXPECT_EQ(stranger_budget::toClose(beside), 1u);
}

}  // namespace
}  // namespace norvane
