/*
 * Checks how one network interface is picked from a list of entries, and that the picked name and
 * the picked MAC address belong together. Small builders make link-layer and IPv4 entries, and a
 * table combines them with a default route and an expected name. Each row goes through both
 * primaryMACInterface and primaryMACAddress, whose answers are then compared.
 */
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host_app/linux/network_interfaces.h"

namespace norvane {
namespace {

// The addresses differ only in their last byte, so that byte alone tells which interface an
// address came from.
InterfaceEntry link(const std::string& name, std::uint8_t last, bool physical = true) {
  InterfaceEntry entry;
  entry.name = name;
  entry.flags = IFF_UP | IFF_RUNNING;
  entry.family = AF_PACKET;
  entry.linkAddress = std::vector<std::uint8_t>{0x52, 0x54, 0x00, 0xab, 0xcd, last};
  entry.isPhysical = physical;
  return entry;
}

// Passing IFF_UP without IFF_RUNNING gives an interface that has an address but does not count as
// active.
InterfaceEntry ipv4(const std::string& name, unsigned flags = IFF_UP | IFF_RUNNING) {
  InterfaceEntry entry;
  entry.name = name;
  entry.flags = flags;
  entry.family = AF_INET;
  entry.numericHost = "10.0.0.2";
  entry.isPhysical = true;
  return entry;
}

// The interface is the one whose address primaryMACAddress advertises, in every way it chooses.
TEST(PrimaryMACInterface, NamesTheInterfaceOfThePrimaryMACAddress) {
  struct Case {
    const char* name;
    std::vector<InterfaceEntry> entries;
    std::optional<std::string> defaultRoute;
    std::optional<std::string> expected;
  };
  // In the second row the default route names eth0, which has no IPv4 entry, so eth1 wins. In the
  // third eth1 is not running, so nothing is active and the first link entry, eth0, is taken.
  const std::vector<Case> cases = {
      {"the active default-route interface",
       {link("eth0", 1), ipv4("eth0"), link("eth1", 2), ipv4("eth1")},
       "eth1",
       "eth1"},
      {"else the first active one",
       {link("eth0", 1), link("eth1", 2), ipv4("eth1")},
       "eth0",
       "eth1"},
      {"else the first candidate",
       {link("eth0", 1), link("eth1", 2), ipv4("eth1", IFF_UP)},
       std::nullopt,
       "eth0"},
      {"virtual interfaces never", {link("tun0", 1, false), ipv4("tun0")}, "tun0", std::nullopt},
      {"none", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto interface = primaryMACInterface(c.entries, c.defaultRoute);
    EXPECT_EQ(interface, c.expected);
    // Each fixture interface's address ends in its own byte: the two choices must agree.
    const auto mac = primaryMACAddress(c.entries, c.defaultRoute);
    // Either both answers exist or neither does; the loop below relies on this when it
    // dereferences the interface after testing only the address.
    ASSERT_EQ(mac.has_value(), interface.has_value());
    for (const auto& entry : c.entries) {
      if (!mac || entry.name != *interface || !entry.linkAddress) continue;
      char last[3];
      std::snprintf(last, sizeof last, "%02x", entry.linkAddress->back());
      // Five two-digit groups with their separators fill 15 characters, so the rest is the last
      // byte: "01" for eth0 in these rows.
      EXPECT_EQ(mac->substr(15), last);
    }
  }
}

}  // namespace
}  // namespace norvane
