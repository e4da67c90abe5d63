/*
 * Reads the machine's interfaces from getifaddrs and sysfs and picks from them the local IPv4
 * address and the hardware address to show for the host. Each choice exists twice: one overload
 * works on a list or text passed in, the other reads the system afresh and hands the result to the
 * first. The hardware address depends on two readings, the interface list and the default route,
 * which are joined by interface name. Its text and its interface name come from one shared
 * selection, so they agree for equal input.
 */
#include "host_app/linux/network_interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace norvane {

namespace {

struct SysfsFacts {
  bool isPhysical = false;
  bool isWireless = false;
};

SysfsFacts sysfsFacts(const std::string& name) {
  // Virtual interfaces (loopback, tunnels, bridges, veth, docker) have no backing device.
  const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / name;
  // The overloads with an error code don't throw: a path that is missing or can't be examined
  // counts as false, so an interface that vanishes after getifaddrs listed it reads as not
  // physical.
  std::error_code ec;
  SysfsFacts facts;
  facts.isPhysical = std::filesystem::exists(dir / "device", ec);
  facts.isWireless = std::filesystem::exists(dir / "wireless", ec) ||
                     std::filesystem::exists(dir / "phy80211", ec);
  return facts;
}

std::optional<std::string> numericHost(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST] = {};
  if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::nullopt;
  return std::string(host);
}

bool isActiveIPv4(const InterfaceEntry& entry) {
  return entry.family == AF_INET && (entry.flags & IFF_UP) && (entry.flags & IFF_RUNNING) &&
         !(entry.flags & IFF_LOOPBACK);
}

bool isUsableHardwareAddress(const std::vector<std::uint8_t>& address) {
  if (address.size() != 6) return false;
  if (std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; }))
    return false;
  // 02:11:22:33:44:55 passes, as 0x02 has the lowest bit clear; 33:33:00:00:00:01 fails, as 0x33
  // has it set.
  return (address[0] & 0x01) == 0;  // the group (multicast) bit
}

std::string formatHardwareAddress(const std::vector<std::uint8_t>& address) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < address.size(); ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", address[i]);
    text += part;
  }
  return text;
}

}  // namespace

std::vector<InterfaceEntry> readInterfaceEntries() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

  std::vector<InterfaceEntry> entries;
  std::map<std::string, SysfsFacts> facts;  // one sysfs look per interface, not per address
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    InterfaceEntry entry;
    entry.name = it->ifa_name;
    entry.flags = it->ifa_flags;
    if (it->ifa_addr != nullptr) {
      entry.family = it->ifa_addr->sa_family;
      switch (entry.family) {
        case AF_INET:
          entry.numericHost = numericHost(it->ifa_addr, sizeof(sockaddr_in));
          break;
        case AF_INET6:
          entry.numericHost = numericHost(it->ifa_addr, sizeof(sockaddr_in6));
          break;
        case AF_PACKET: {
          const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
          // sll_halen can exceed the 8 bytes sll_addr holds: a 20-byte InfiniBand address is cut
          // to 8. isUsableHardwareAddress then turns it down for not being 6 bytes long.
          const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
          entry.linkAddress = std::vector<std::uint8_t>(link->sll_addr, link->sll_addr + length);
          break;
        }
        default:
          break;
      }
    }
    auto found = facts.find(entry.name);
    if (found == facts.end()) found = facts.emplace(entry.name, sysfsFacts(entry.name)).first;
    entry.isPhysical = found->second.isPhysical;
    entry.isWireless = found->second.isWireless;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> defaultRouteInterface(std::string_view table) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // header
  std::optional<std::string> best;
  unsigned long bestMetric = 0;
  while (std::getline(lines, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; numbers in hex except
    // RefCnt, Use and Metric.
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, mask;
    unsigned long refCount = 0, use = 0, metric = 0;
    if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
      continue;
    if (destination != "00000000" || mask != "00000000") continue;
    unsigned long flagBits = 0;
    // The flags are hex: 0003 has bit 0 set and counts as up, 0002 does not.
    if (std::sscanf(flags.c_str(), "%lx", &flagBits) != 1 || !(flagBits & 0x1)) continue;  // RTF_UP
    // With metrics 600, 100, 100 in list order, the second line replaces the first, but the third
    // does not replace the second, since the comparison is strict.
    if (!best || metric < bestMetric) {
      best = name;
      bestMetric = metric;
    }
  }
  return best;
}

std::optional<std::string> defaultRouteInterface() {
  std::ifstream in("/proc/net/route");
  if (!in) return std::nullopt;
  const std::string table{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return defaultRouteInterface(table);
}

std::optional<std::string> localIPv4Address(const std::vector<InterfaceEntry>& entries) {
  std::optional<std::string> fallback;
  for (const auto& entry : entries) {
    if (entry.family != AF_INET || !entry.numericHost || entry.name.empty()) continue;
    if (entry.flags & IFF_LOOPBACK) continue;
    if (entry.isPhysical) return entry.numericHost;
    // Remembered but not returned, since a physical interface may still follow: with a virtual
    // docker0 listed before a physical eth0, eth0's address wins.
    if (!fallback) fallback = entry.numericHost;
  }
  return fallback;
}

std::optional<std::string> localIPv4Address() {
  return localIPv4Address(readInterfaceEntries());
}

namespace {

// The result points into `entries` and is valid only as long as that list is; it is null when no
// physical interface has a usable link address. A virtual default-route interface, such as a VPN
// tunnel, can't match, so the choice then falls to the first active candidate.
const InterfaceEntry* primaryHardwareEntry(const std::vector<InterfaceEntry>& entries,
                                           const std::optional<std::string>& defaultRoute) {
  // getifaddrs gives an interface's IPv4 address and its link address in separate entries, so
  // activity is collected by name first and looked up when the AF_PACKET entry is reached.
  std::set<std::string> activeIPv4;
  for (const auto& entry : entries)
    if (isActiveIPv4(entry)) activeIPv4.insert(entry.name);

  const InterfaceEntry* activeCandidate = nullptr;
  const InterfaceEntry* fallback = nullptr;
  for (const auto& entry : entries) {
    if (!entry.isPhysical || entry.family != AF_PACKET || !entry.linkAddress) continue;
    if (!isUsableHardwareAddress(*entry.linkAddress)) continue;
    const bool active = activeIPv4.count(entry.name) != 0;
    if (active && defaultRoute && entry.name == *defaultRoute) return &entry;
    if (active && !activeCandidate) activeCandidate = &entry;
    if (!fallback) fallback = &entry;
  }
  return activeCandidate ? activeCandidate : fallback;
}

}  // namespace

std::optional<std::string> primaryMACAddress(const std::vector<InterfaceEntry>& entries,
                                             const std::optional<std::string>& defaultRoute) {
  const InterfaceEntry* entry = primaryHardwareEntry(entries, defaultRoute);
  if (!entry) return std::nullopt;
  // linkAddress needs no check here: primaryHardwareEntry passes over entries without one.
  return formatHardwareAddress(*entry->linkAddress);
}

std::optional<std::string> primaryMACAddress() {
  // The list and the route are separate readings; if the route names an interface the list lacks,
  // the choice falls back as if there were no default route.
  return primaryMACAddress(readInterfaceEntries(), defaultRouteInterface());
}

std::optional<std::string> primaryMACInterface(const std::vector<InterfaceEntry>& entries,
                                               const std::optional<std::string>& defaultRoute) {
  const InterfaceEntry* entry = primaryHardwareEntry(entries, defaultRoute);
  if (!entry) return std::nullopt;
  return entry->name;
}

std::optional<std::string> primaryMACInterface() {
  return primaryMACInterface(readInterfaceEntries(), defaultRouteInterface());
}

}  // namespace norvane
