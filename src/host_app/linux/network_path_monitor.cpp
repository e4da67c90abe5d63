/*
 * Reduces a reading of the interface list to two flags, Wi-Fi and wired, by passing over entries
 * that are virtual or carry no traffic; both stay false when nothing qualifies.
 */
#include "host_app/linux/network_path_monitor.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>

namespace norvane {

namespace {

bool isLinkLocalIPv6(const std::string& numericHost) {
  // getnameinfo appends the scope ("fe80::1%eth0") to link-local addresses.
  const std::string address = numericHost.substr(0, numericHost.find('%'));
  in6_addr parsed{};
  // inet_pton rejects a scope suffix, which is why it is cut off above; text it can't parse counts
  // as not link-local.
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  return IN6_IS_ADDR_LINKLOCAL(&parsed);
}

bool carriesTraffic(const InterfaceEntry& entry) {
  if (!(entry.flags & IFF_UP) || !(entry.flags & IFF_RUNNING) || (entry.flags & IFF_LOOPBACK))
    return false;
  if (entry.family == AF_INET) return true;
  return entry.family == AF_INET6 && entry.numericHost && !isLinkLocalIPv6(*entry.numericHost);
}

}  // namespace

NetworkPath computeNetworkPath(const std::vector<InterfaceEntry>& entries) {
  NetworkPath path;
  for (const auto& entry : entries) {
    if (!entry.isPhysical || !carriesTraffic(entry)) continue;
    if (entry.isWireless)
      path.usesWiFi = true;
    else
      path.usesWiredEthernet = true;
  }
  return path;
}

}  // namespace norvane
