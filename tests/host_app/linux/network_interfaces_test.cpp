/*
 * Checks the choices made from a list of network interface entries: which IPv4 address is the
 * local one, which hardware address is primary, which interface carries the default route, and
 * whether a wired or wireless network is in use. The table tests build entries by hand with small
 * helpers and pass them in, so their results don't depend on the machine. The live tests at the
 * end call the same lookups without a list and compare them with what the `ip` tool prints on the
 * running system.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/run_command.h"
#include "host_app/linux/network_interfaces.h"
#include "host_app/linux/network_path_monitor.h"

namespace norvane {
namespace {

// Both flags are needed to count as active; the cases below pass IFF_UP alone or 0 to get an
// interface that isn't.
constexpr unsigned kActive = IFF_UP | IFF_RUNNING;
// Up and running as well, so only the loopback flag can be the reason such an entry is passed
// over.
constexpr unsigned kLoopback = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;

// One address of one interface. An interface with several addresses, or with an address and a link
// entry, is several entries sharing a name.
InterfaceEntry ipv4(const std::string& name, const std::string& host, bool physical,
                    unsigned flags = kActive) {
  return {
      .name = name, .flags = flags, .family = AF_INET, .numericHost = host, .isPhysical = physical};
}

// `host` may carry a zone suffix, as in "fe80::1%eth0", which the link-local case below uses.
InterfaceEntry ipv6(const std::string& name, const std::string& host, bool physical,
                    unsigned flags = kActive) {
  return {.name = name,
          .flags = flags,
          .family = AF_INET6,
          .numericHost = host,
          .isPhysical = physical};
}

// The hardware address comes in its own AF_PACKET entry with no numericHost, so a case that needs
// both a MAC and an IPv4 address lists two entries under one name.
InterfaceEntry link(const std::string& name, std::vector<std::uint8_t> address, bool physical,
                    unsigned flags = kActive) {
  return {.name = name,
          .flags = flags,
          .family = AF_PACKET,
          .linkAddress = std::move(address),
          .isPhysical = physical};
}

// Takes its entry by value and returns the changed copy, so it can wrap the result of either
// address helper.
InterfaceEntry wireless(InterfaceEntry entry) {
  entry.isWireless = true;
  return entry;
}

// List order decides only within a rank: tun0 listed before eth0 still loses to it because eth0 is
// physical, while wlan0 before eth0, both physical, wins.
TEST(LocalIPv4Address, ChoosesPhysicalFirstThenFirstOtherAndNeverLoopback) {
  InterfaceEntry unconverted = ipv4("eth0", "", true);
  // An absent host, unlike an empty string, stands for an address that could not be converted to
  // text.
  unconverted.numericHost.reset();
  struct Case {
    const char* name;
    std::vector<InterfaceEntry> entries;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"only loopback", {ipv4("lo", "127.0.0.1", false, kLoopback)}, std::nullopt},
      {"every loopback is skipped, whatever its name",
       {ipv4("lo", "127.0.0.1", false, kLoopback), ipv4("lo1", "127.0.0.2", false, kLoopback),
        ipv4("tun0", "100.64.1.2", false)},
       "100.64.1.2"},
      {"tunnel listed before a physical interface",
       {ipv4("tun0", "100.64.1.2", false), ipv4("eth0", "192.168.1.20", true)},
       "192.168.1.20"},
      {"no physical interface: the first other one",
       {ipv4("virbr0", "192.168.122.1", false), ipv4("docker0", "172.17.0.1", false)},
       "192.168.122.1"},
      {"two physical interfaces: list order, not name",
       {ipv4("wlan0", "10.0.0.7", true), ipv4("eth0", "192.168.1.20", true)},
       "10.0.0.7"},
      {"IPv6 and link entries are ignored",
       {link("eth0", {0x02, 0, 0, 0, 0, 1}, true), ipv6("eth0", "2001:db8::1", true),
        ipv4("tun0", "100.64.1.2", false)},
       "100.64.1.2"},
      {"a physical interface without a converted address is skipped",
       {unconverted, ipv4("eth1", "192.168.2.3", true)},
       "192.168.2.3"},
      {"an interface that is down still counts",
       {ipv4("eth0", "192.168.1.20", true, 0)},
       "192.168.1.20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localIPv4Address(c.entries), c.expected);
  }
}

TEST(PrimaryMACAddress, PrefersTheActiveDefaultRouteThenActiveThenAnyPhysical) {
  // The three addresses differ only in the last byte, so the expected string shows which entry was
  // picked.
  const std::vector<std::uint8_t> a = {0x52, 0x54, 0x00, 0xab, 0xcd, 0x01};
  const std::vector<std::uint8_t> b = {0x52, 0x54, 0x00, 0xab, 0xcd, 0x02};
  const std::vector<std::uint8_t> c = {0x52, 0x54, 0x00, 0xab, 0xcd, 0x03};
  struct Case {
    const char* name;
    std::vector<InterfaceEntry> entries;
    std::optional<std::string> defaultRoute;
    std::optional<std::string> expected;
  };
  // An interface is active here when its flags are up and running and an IPv4 entry shares its
  // name. With the default route on eth0 but no IPv4 entry for it, eth1 is chosen and the result
  // ends in 02. In the skipped-addresses case eth0 is all zeros, eth1 has the group bit set in its
  // first byte (0x01) and ib0 has eight bytes, which leaves eth2, although it has no IPv4 entry.
  const std::vector<Case> cases = {
      {"empty list", {}, "eth0", std::nullopt},
      {"the active default-route interface wins wherever it stands",
       {link("eth0", a, true), ipv4("eth0", "192.168.1.2", true), link("eth1", b, true),
        ipv4("eth1", "10.0.0.2", true)},
       "eth1",
       "52:54:00:ab:cd:02"},
      {"default route on an interface without IPv4: the first active one",
       {link("eth0", a, true), link("eth1", b, true), ipv4("eth1", "10.0.0.2", true)},
       "eth0",
       "52:54:00:ab:cd:02"},
      {"no default route: the first active one in list order",
       {link("eth0", a, true), link("eth1", b, true), ipv4("eth1", "10.0.0.2", true),
        link("eth2", c, true), ipv4("eth2", "10.0.1.2", true)},
       std::nullopt,
       "52:54:00:ab:cd:02"},
      {"down or not running is not active: the first valid address",
       {link("eth0", a, true, IFF_UP), ipv4("eth0", "192.168.1.2", true, IFF_UP),
        link("eth1", b, true, 0), ipv4("eth1", "10.0.0.2", true, 0)},
       "eth0",
       "52:54:00:ab:cd:01"},
      {"virtual interfaces never count, not even on the default route",
       {link("tun0", a, false), ipv4("tun0", "100.64.1.2", false), link("eth0", b, true)},
       "tun0",
       "52:54:00:ab:cd:02"},
      {"all-zero, group and non-6-byte addresses are skipped",
       {link("eth0", {0, 0, 0, 0, 0, 0}, true), ipv4("eth0", "192.168.1.2", true),
        link("eth1", {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, true), ipv4("eth1", "10.0.0.2", true),
        link("ib0", {1, 2, 3, 4, 5, 6, 7, 8}, true), ipv4("ib0", "10.0.2.2", true),
        link("eth2", c, true)},
       "eth0",
       "52:54:00:ab:cd:03"},
      {"only skipped addresses", {link("eth0", {0, 0, 0, 0, 0, 0}, true)}, "eth0", std::nullopt},
      {"lower-case hex with leading zeros",
       {link("eth0", {0x0a, 0xBC, 0x00, 0x0f, 0xF0, 0xfe}, true)},
       std::nullopt,
       "0a:bc:00:0f:f0:fe"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(primaryMACAddress(row.entries, row.defaultRoute), row.expected);
  }
}

TEST(DefaultRouteInterface, TakesTheLowestMetricOfTheUpDefaultRoutes) {
  // Goes in front of each case's rows, as in /proc/net/route, so "no rows" means a table with the
  // header alone.
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string rows;
    std::optional<std::string> expected;
  };
  // Flags are hexadecimal with bit 0x1 for "up": 0003 qualifies and 0002 does not. A default route
  // also needs both destination and mask to be zero, so the mask 000000FF rules eth1 out. In the
  // garbled case eth1 has metric 0 and would beat eth2's 5 if its flags "zz" were accepted.
  const std::vector<Case> cases = {
      {"no rows", "", std::nullopt},
      {"one default route",
       "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t0002000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lowest metric wins, not list order",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"equal metrics: the first listed",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "wlan0"},
      {"a route that is not up, or a zero destination with a mask, is not the default",
       "eth0\t00000000\t0102000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n",
       std::nullopt},
      {"short and garbled rows are skipped",
       "eth0\t00000000\n"
       "eth1\t00000000\t0102000A\tzz\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth2\t00000000\t0102000A\t0003\t0\t0\t5\t00000000\t0\t0\t0\n",
       "eth2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultRouteInterface(header + c.rows), c.expected);
  }
}

TEST(ComputeNetworkPath, CountsUpRunningPhysicalInterfacesWithRoutableAddresses) {
  struct Case {
    const char* name;
    std::vector<InterfaceEntry> entries;
    NetworkPath expected;
  };
  // The loopback case is marked physical on purpose, so its flag alone must exclude it. A routable
  // IPv6 address is enough without IPv4, as wlan0 shows in "both".
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"loopback only", {ipv4("lo", "127.0.0.1", true, kLoopback)}, {}},
      {"wired with IPv4", {ipv4("eth0", "192.168.1.2", true)}, {.usesWiredEthernet = true}},
      {"wireless with IPv4", {wireless(ipv4("wlan0", "10.0.0.2", true))}, {.usesWiFi = true}},
      {"both",
       {ipv4("eth0", "192.168.1.2", true), wireless(ipv6("wlan0", "2001:db8::2", true))},
       {.usesWiFi = true, .usesWiredEthernet = true}},
      {"link-local IPv6 only does not count",
       {ipv6("eth0", "fe80::1%eth0", true), wireless(ipv6("wlan0", "fe80::2", true))},
       {}},
      {"down or not running does not count",
       {ipv4("eth0", "192.168.1.2", true, IFF_UP), wireless(ipv4("wlan0", "10.0.0.2", true, 0))},
       {}},
      {"tunnels, bridges and containers count for neither",
       {ipv4("tun0", "100.64.1.2", false), ipv4("docker0", "172.17.0.1", false),
        ipv6("br0", "2001:db8::9", false)},
       {}},
      {"a link entry alone does not count", {link("eth0", {2, 0, 0, 0, 0, 1}, true)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NetworkPath path = computeNetworkPath(c.entries);
    EXPECT_EQ(path.usesWiFi, c.expected.usesWiFi);
    EXPECT_EQ(path.usesWiredEthernet, c.expected.usesWiredEthernet);
  }
}

// The live lookups against iproute2, which reads the kernel over netlink rather than through
// getifaddrs and /proc/net/route.

bool isLoopback(const std::string& name) {
  // `ip` prints the interface flags in angle brackets, LOOPBACK among them; empty output counts as
  // not loopback.
  return testing::runCommand("ip -o link show dev " + name).find("LOOPBACK") != std::string::npos;
}

// sysfs has a `device` entry only for interfaces backed by a device, so bridges, tunnels and
// loopback lack it.
bool isPhysical(const std::string& name) {
  return std::filesystem::exists("/sys/class/net/" + name + "/device");
}

std::optional<std::string> defaultRouteFromIp() {
  std::istringstream out(testing::runCommand("ip -4 route show default"));
  std::string word;
  while (out >> word)
    if (word == "dev" && out >> word) return word;
  return std::nullopt;
}

// Applies the same ranking to the tool's output: the first physical address, else the first that
// isn't loopback.
TEST(NetworkInterfacesLive, LocalIPv4AddressAgreesWithIp) {
  std::optional<std::string> expected, fallback;
  std::istringstream lines(testing::runCommand("ip -4 -o addr show"));
  std::string line;
  // Stops at the first physical address, so a later one can't replace it.
  while (!expected && std::getline(lines, line)) {
    // "2: eth0    inet 192.0.2.2/24 brd ..."
    std::istringstream fields(line);
    std::string index, name, family, cidr;
    if (!(fields >> index >> name >> family >> cidr) || family != "inet") continue;
    const std::string address = cidr.substr(0, cidr.find('/'));
    if (isLoopback(name)) continue;
    if (isPhysical(name)) expected = address;
    if (!fallback) fallback = address;
  }
  // With nothing but loopback both stay empty, and the lookup is expected to return no address
  // either.
  if (!expected) expected = fallback;
  EXPECT_EQ(localIPv4Address(), expected);
}

TEST(NetworkInterfacesLive, DefaultRouteAndPrimaryMACAgreeWithIp) {
  const auto route = defaultRouteFromIp();
  // Compared before any skip, so the route lookup is checked on machines without a default route
  // too, where both sides must be empty.
  EXPECT_EQ(defaultRouteInterface(), route);
  // With a virtual default route the primary address comes from some other interface, so the
  // route's own address would be the wrong thing to compare with.
  if (!route || !isPhysical(*route))
    GTEST_SKIP() << "no physical interface carries the default route";
  std::istringstream out(testing::runCommand("ip -o link show dev " + *route));
  std::string word, mac;
  while (out >> word)
    if (word == "link/ether" && out >> mac) break;
  // Without an IPv4 address this interface isn't active, and another one may rightly win.
  if (testing::runCommand("ip -4 -o addr show dev " + *route).empty())
    GTEST_SKIP() << *route << " has no IPv4 address";
  EXPECT_EQ(primaryMACAddress(), mac);
}

}  // namespace
}  // namespace norvane
