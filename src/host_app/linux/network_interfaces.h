#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// The machine's interface list as the lookups below read it. Reading is separate from choosing,
// so that the choices are pure functions of a list that tests can write by hand.

// One getifaddrs entry, in the system's list order.
struct InterfaceEntry {
  std::string name;
  unsigned flags = 0;                      // IFF_*
  int family = AF_UNSPEC;                  // AF_INET, AF_INET6, AF_PACKET
  std::optional<std::string> numericHost;  // AF_INET/AF_INET6 via getnameinfo(NI_NUMERICHOST)
  std::optional<std::vector<std::uint8_t>> linkAddress;  // AF_PACKET: sll_addr[0..sll_halen)
  bool isPhysical = false;                               // /sys/class/net/<name>/device exists
  bool isWireless = false;  // /sys/class/net/<name>/wireless or /phy80211 exists
};

// getifaddrs plus the sysfs facts of each interface; empty when getifaddrs fails. An entry without
// an address keeps AF_UNSPEC; an address getnameinfo cannot convert has no numericHost.
std::vector<InterfaceEntry> readInterfaceEntries();

// The interface of the IPv4 default route (destination and mask 0, route up) with the lowest
// metric, the first listed among equals; none without one. `table` is /proc/net/route's text.
std::optional<std::string> defaultRouteInterface(std::string_view table);
std::optional<std::string> defaultRouteInterface();  // reads /proc/net/route

// The local IPv4 address as numeric text. Walks the list in order: the first IPv4 address of a
// physical interface wins at once; otherwise the first IPv4 address of any other interface that is
// not a loopback. Entries without a converted address are skipped.
std::optional<std::string> localIPv4Address(const std::vector<InterfaceEntry>& entries);
std::optional<std::string> localIPv4Address();

// The primary hardware address as lower-case "aa:bb:cc:dd:ee:ff", from physical interfaces only.
// Candidates are 6-byte link addresses that are neither all zero nor a group address. The
// default-route interface wins when it is an active IPv4 interface (up, running, not loopback,
// with an IPv4 entry); else the first active candidate in list order; else the first candidate.
std::optional<std::string> primaryMACAddress(const std::vector<InterfaceEntry>& entries,
                                             const std::optional<std::string>& defaultRoute);
std::optional<std::string> primaryMACAddress();

// The name of the interface whose address primaryMACAddress gives (the same choice): the one whose
// wake-on-LAN setting decides whether the advertised address can wake the machine.
std::optional<std::string> primaryMACInterface(const std::vector<InterfaceEntry>& entries,
                                               const std::optional<std::string>& defaultRoute);
std::optional<std::string> primaryMACInterface();

}  // namespace norvane
