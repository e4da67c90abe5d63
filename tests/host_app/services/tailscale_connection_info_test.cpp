/*
 * Checks where the lookup takes a tailnet address from: the tool's JSON status first, then its
 * plain address list, then a scan of the machine's interfaces. Most tests write a stub shell
 * script into a temporary folder and hand the lookup its locations, time limit and interface list,
 * so no installed tool takes part. The stub logs its arguments next to itself, which lets tests
 * check what was run and in which order. The last test instead forks a child with its own network
 * namespace and reads real interfaces there.
 */
#include "host_app/services/tailscale_connection_info.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../support/private_network_namespace.h"
#include "stub_folder.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// A stub tool that answers the two questions the lookup asks with the given shell snippets, and
// fails any other argument list. Every run is recorded in "runs".
std::string toolScript(const std::string& status, const std::string& addresses) {
  // The log goes to the script's own folder, found through $0. The snippets run inside the
  // script's shell, so an "exit 1" in one ends the whole run, and text printed before it arrives
  // together with a failing status. A call with other than two arguments exits 64.
  return "echo \"$*\" >> \"$(dirname \"$0\")/runs\"\n"
         "[ $# -eq 2 ] || exit 64\n"
         "case \"$1 $2\" in\n"
         "  'status --json') " +
         status +
         " ;;\n"
         "  'ip -4') " +
         addresses +
         " ;;\n"
         "  *) exit 64 ;;\n"
         "esac";
}

// The text is an argument to printf, not its format, so percent signs and backslashes come out
// unchanged. No newline is added, and a single quote in the text would break the snippet.
std::string prints(const std::string& text) {
  return "printf '%s' '" + text + "'";
}

TailscaleLookup lookupWith(const test::StubFolder& stubs, std::vector<std::string> interfaces) {
  TailscaleLookup lookup;
  // A missing first location is passed over.
  lookup.toolLocations = {stubs / "absent", stubs / "tailscale"};
  lookup.commandTimeLimit = 30s;  // a hang guard only; the hanging tool's case sets its own
  // The list is captured by value because the lookup outlives this function's parameter.
  lookup.interfaceIPv4Addresses = [interfaces] { return interfaces; };
  return lookup;
}

// The IPv6 address comes first on purpose: code that simply took the first entry would return the
// wrong one.
const std::string kDocument =
    R"({"BackendState":"Running","Self":{"HostName":"studio","DNSName":"studio.tail1234.ts.net.",)"
    R"("TailscaleIPs":["fd7a:115c:a1e0::1","100.101.102.103"]}})";

TEST(TailscaleConnectionInfo, TakesTheFirstMethodThatFindsAnAddress) {
  struct Case {
    const char* name;
    std::string status;     // shell snippet answering "status --json"
    std::string addresses;  // shell snippet answering "ip -4"
    std::vector<std::string> interfaces;
    std::optional<TailscaleConnectionInfo> expected;
  };
  const std::string list = prints("100.90.1.2\n");
  // The private address comes first, so the scan has to pass over it to reach the tailnet one.
  const std::vector<std::string> tailnetInterface = {"192.168.1.20", "100.100.7.7"};
  const std::vector<Case> cases = {
      {"IPv6 first, then IPv4; the DNS name's trailing dot removed",
       prints(kDocument),
       list,
       {},
       TailscaleConnectionInfo{"100.101.102.103", "studio.tail1234.ts.net"}},
      {"no DNSName: no name",
       prints(R"({"Self":{"TailscaleIPs":["100.101.102.103"]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.101.102.103", std::nullopt}},
      {"a DNSName of dots: an empty name, not none",
       prints(R"({"Self":{"DNSName":"...","TailscaleIPs":["100.101.102.103"]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.101.102.103", ""}},
      {"dots trimmed from both ends only",
       prints(R"({"Self":{"DNSName":".a.b..","TailscaleIPs":["100.101.102.103"]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.101.102.103", "a.b"}},
      {"Self without TailscaleIPs: the address list",
       prints(R"({"Self":{"DNSName":"studio."}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"an empty TailscaleIPs: the address list",
       prints(R"({"Self":{"DNSName":"studio.","TailscaleIPs":[]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"no IPv4 among TailscaleIPs: the address list",
       prints(R"({"Self":{"TailscaleIPs":["fd7a:115c:a1e0::1","100.1.2"]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"no Self: the address list",
       prints(R"({"BackendState":"Running"})"),
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"a failure word anywhere in any case discards the document",
       prints(
           R"({"Health":["ErRoR talking to server"],"Self":{"TailscaleIPs":["100.101.102.103"]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"a known key of the wrong type makes the document unreadable",
       prints(R"({"Self":{"DNSName":7,"TailscaleIPs":["100.101.102.103"]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"an unknown key of any type is ignored",
       prints(R"({"Peer":7,"Self":{"Online":true,"TailscaleIPs":["100.101.102.103"]}})"),
       list,
       {},
       TailscaleConnectionInfo{"100.101.102.103", std::nullopt}},
      {"not JSON: the address list",
       prints("Tailscale is stopped."),
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"a document printed by a run that exits 1: the address list",
       prints(kDocument) + "; exit 1",
       list,
       {},
       TailscaleConnectionInfo{"100.90.1.2", std::nullopt}},
      {"the second line of the address list when the first is no address",
       "exit 1",
       prints("\n  fd7a:115c:a1e0::1\n100.90.3.4\n100.90.5.6\n"),
       {},
       TailscaleConnectionInfo{"100.90.3.4", std::nullopt}},
      {"the address list's form test only: 999.1.2.3 passes",
       "exit 1",
       prints("999.1.2.3\n"),
       {},
       TailscaleConnectionInfo{"999.1.2.3", std::nullopt}},
      {"four digits or a missing group is not the form", "exit 1",
       prints("1000.1.2.3\n1.2.3\n1.2.3.4.5\n"), tailnetInterface,
       TailscaleConnectionInfo{"100.100.7.7", std::nullopt}},
      {"an address list printed by a run that exits 1: the interfaces", "exit 1",
       prints("100.90.1.2") + "; exit 1", tailnetInterface,
       TailscaleConnectionInfo{"100.100.7.7", std::nullopt}},
      {"a failure word in the address list: the interfaces", "exit 1",
       prints("100.90.1.2\nunable to connect to local tailscaled"), tailnetInterface,
       TailscaleConnectionInfo{"100.100.7.7", std::nullopt}},
      {"empty answers: the interfaces", "true", "echo; echo", tailnetInterface,
       TailscaleConnectionInfo{"100.100.7.7", std::nullopt}},
      {"a tool that hangs gives nothing after the limit: the interfaces", "exec sleep 5",
       "exec sleep 5", tailnetInterface, TailscaleConnectionInfo{"100.100.7.7", std::nullopt}},
      {"nothing anywhere", "exit 1", "exit 1", {"192.168.1.20"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's script and log away from the next.
    test::StubFolder stubs;
    stubs.script("tailscale", toolScript(c.status, c.addresses));
    TailscaleLookup lookup = lookupWith(stubs, c.interfaces);
    // Must stay well below the stub's 5 s sleep. Both questions hang, so the case takes about two
    // limits, 0.6 s. The exec makes sleep replace the shell, so the process being timed is the
    // sleep itself.
    if (c.status.starts_with("exec sleep")) lookup.commandTimeLimit = 300ms;
    EXPECT_EQ(getTailscaleConnectionInfo(lookup), c.expected);
  }
}

TEST(TailscaleConnectionInfo, RunsTheToolOnlyFromATrustedLocation) {
  struct Case {
    const char* name;
    mode_t mode;
    std::optional<uid_t> owner;
  };
  // 0775 sets the write bit for the group and 0757 the one for others, each alone, so each is
  // tested separately; the third case keeps the normal mode and changes just the owner.
  const std::vector<Case> cases = {
      {"group-writable", 0775, std::nullopt},
      {"world-writable", 0757, std::nullopt},
      {"owned by another user", 0755, 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StubFolder stubs;
    std::filesystem::create_directory(stubs / "untrusted");
    // If it ran, this script would leave a ".ran" file beside itself and print an address found
    // nowhere else in the test.
    const auto untrusted =
        stubs.script("untrusted/tailscale", "touch \"$0.ran\"; echo 100.66.6.6", c.mode);
    // Giving a file away usually needs root. The skip ends the whole test, not one round, so the
    // owner case must stay last for the two mode cases to be checked first.
    if (c.owner && ::chown(untrusted.c_str(), *c.owner, *c.owner) != 0)
      GTEST_SKIP() << "cannot give a file to another user here";
    stubs.script("tailscale", toolScript("exit 1", prints("100.90.1.2")));
    TailscaleLookup lookup = lookupWith(stubs, {});
    lookup.toolLocations = {untrusted, stubs / "tailscale"};
    // The next trusted location answers instead.
    EXPECT_EQ(getTailscaleConnectionInfo(lookup),
              (TailscaleConnectionInfo{"100.90.1.2", std::nullopt}));
    // The right address alone would not prove this: the script might have run and had its answer
    // dropped.
    EXPECT_FALSE(std::filesystem::exists(stubs / "untrusted/tailscale.ran"));
  }
}

TEST(TailscaleConnectionInfo, ASandboxedBuildNeverRunsTheToolButScansTheInterfaces) {
  test::StubFolder stubs;
  stubs.script("tailscale", toolScript(prints(kDocument), prints("100.90.1.2")));
  // Holds until the end of the test, when the destructor puts back the earlier value or removes
  // the variable.
  test::ScopedEnvironment sandbox("APP_SANDBOX_CONTAINER_ID", "");
  EXPECT_EQ(getTailscaleConnectionInfo(lookupWith(stubs, {"10.0.0.2", "100.64.0.1"})),
            (TailscaleConnectionInfo{"100.64.0.1", std::nullopt}));
  EXPECT_FALSE(stubs.read("runs").has_value());
}

TEST(TailscaleConnectionInfo, AsksTheStatusDocumentFirstAndTheListOnlyWhenNeeded) {
  test::StubFolder stubs;
  stubs.script("tailscale", toolScript(prints(kDocument), prints("100.90.1.2")));
  ASSERT_TRUE(getTailscaleConnectionInfo(lookupWith(stubs, {})));
  // The document already held an address, so the log must contain this one line and no request for
  // the list.
  EXPECT_EQ(stubs.read("runs"), "status --json\n");

  stubs.script("tailscale", toolScript("exit 1", "exit 1"));
  // The stub appends to its log, so the line from the first lookup would otherwise still be there.
  std::filesystem::remove(stubs / "runs");
  // With both answers failing and no interfaces given, every source is used up and the result is
  // empty.
  EXPECT_EQ(getTailscaleConnectionInfo(lookupWith(stubs, {})), std::nullopt);
  EXPECT_EQ(stubs.read("runs"), "status --json\nip -4\n");
}

TEST(TailscaleConnectionInfo, InterfaceScanTakesTheFirstAddressIn100_64Slash10) {
  struct Case {
    std::vector<std::string> addresses;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"100.64.0.1"}, "100.64.0.1"},
      {{"100.127.255.254"}, "100.127.255.254"},
      {{"100.63.255.255"}, std::nullopt},
      {{"100.128.0.1"}, std::nullopt},
      {{"101.64.0.1"}, std::nullopt},
      {{"127.0.0.1", "100.100.1.1", "100.64.0.2"}, "100.100.1.1"},
      {{"100.x.0.1", "100.64.0", "100.64.0.1.5"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.addresses));
    TailscaleLookup lookup;
    // Without any location there is no tool to run, which leaves the interface scan as the only
    // source.
    lookup.toolLocations = {};
    // Capturing by reference is enough here, since the case outlives the lookup made in the same
    // round.
    lookup.interfaceIPv4Addresses = [&c] { return c.addresses; };
    const auto info = getTailscaleConnectionInfo(lookup);
    EXPECT_EQ(info ? std::optional(info->ipAddress) : std::nullopt, c.expected);
    if (info) {
      // An interface gives an address but no name.
      EXPECT_EQ(info->dnsName, std::nullopt);
    }
  }
}

// getifaddrs itself, in a user and network namespace of a child process with a veth pair (this
// kernel may lack the dummy link type). The link stays down: only the address counts.
// Exit codes: 0 found, 1 wrong answer, 2 ip failed, 77 no namespaces here.
int findAddressInNewNamespace() {
  if (!test::enterPrivateNetworkNamespace()) return 77;
  if (std::system("ip link add nvts0 type veth peer name nvts1 && "
                  "ip addr add 10.1.2.3/24 dev nvts1 && ip addr add 100.100.1.2/32 dev nvts0") != 0)
    return 2;
  // The interface callback keeps its default here, so the lookup reads the namespace's real
  // interfaces.
  TailscaleLookup lookup;
  lookup.toolLocations = {};
  const auto info = getTailscaleConnectionInfo(lookup);
  // The exit code can say only that the answer was wrong, so the address found goes to the error
  // output.
  if (info) std::fprintf(stderr, "found %s\n", info->ipAddress.c_str());
  return info == TailscaleConnectionInfo{"100.100.1.2", std::nullopt} ? 0 : 1;
}

TEST(TailscaleConnectionInfoLive, FindsAnAddressOfADownInterfaceThroughGetifaddrs) {
  // Moving into new namespaces changes the calling process, so a child does it and the test runner
  // keeps its own network.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without exit handlers or a flush of the copied output buffers, so it
  // cannot repeat the runner's reports.
  if (child == 0) _exit(findAddressInNewNamespace());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to interpret and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "user and network namespaces are not available";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong or no address; 2: ip failed";
}

}  // namespace
}  // namespace norvane
