/*
 * Checks how the wake-on-LAN state of a network adapter is read through ethtool and switched on
 * through pkexec. The parser is first tested on plain text. The fixture then puts stub scripts in
 * place of both tools and a plain folder in place of the system's interface list. Each stub writes
 * down its arguments before it acts, so a test can compare the exact command line or show that
 * nothing was started. Results alone would not tell a refusal from a tool that ran and failed.
 */
#include "host_app/services/host_wake_readiness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stub_folder.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using State = HostWakeReadinessState;

// The shape of `ethtool eth0` on an adapter that supports magic packets.
std::string ethtoolReport(const std::string& wakeOn) {
  // The "Supports Wake-on" line comes first and contains a 'g'. A search for "Wake-on:" anywhere
  // in a line would therefore report the magic packet as on for every value passed in.
  return "Settings for eth0:\n"
         "\tSupported ports: [ TP ]\n"
         "\tSupported link modes:   10baseT/Half 10baseT/Full\n"
         "\tSpeed: 1000Mb/s\n"
         "\tSupports Wake-on: pumbg\n"
         "\tWake-on: " +
         wakeOn +
         "\n"
         "\tCurrent message level: 0x00000007 (7)\n"
         "\t\t\t       drv probe link\n"
         "\tLink detected: yes\n";
}

TEST(HostWakeReadinessDetector, ReadsTheWakeOnLineOfEthtool) {
  struct Case {
    const char* name;
    std::string output;
    State expected;
  };
  // A Wake-on line without 'g' means disabled, even if other sources such as "pumb" are set.
  // Unknown is kept for output that has no such line at all.
  const std::vector<Case> cases = {
      {"magic packet on", ethtoolReport("g"), State::enabled},
      {"magic packet among others", ethtoolReport("pg"), State::enabled},
      {"off", ethtoolReport("d"), State::disabled},
      {"other wake sources but no magic packet", ethtoolReport("pumb"), State::disabled},
      {"only what the adapter supports", "\tSupports Wake-on: pumbg\n\tLink detected: yes\n",
       State::unknown},
      {"an adapter without wake-on-LAN", "Settings for veth0:\n\tSpeed: 10000Mb/s\n",
       State::unknown},
      {"no output", "", State::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostWakeReadinessDetector::wakeOnState(c.output), c.expected);
  }
}

TEST(HostWakeReadinessState, RawValuesAreTheCaseNames) {
  for (const auto state : {State::enabled, State::disabled, State::unknown})
    EXPECT_EQ(enumFromRawValue<State>(rawValue(state)), state);
  EXPECT_EQ(rawValue(State::enabled), "enabled");
  // Matching is case-sensitive.
  EXPECT_EQ(enumFromRawValue<State>("Enabled"), std::nullopt);
}

// A fake /sys/class/net beside stub tools that record how they were run.
class WakeDetectorTest : public ::testing::Test {
 protected:
  // The misleading entries really exist, so a refusal has to come from checking the name and not
  // from a missing folder.
  WakeDetectorTest() {
    std::filesystem::create_directories(stubs_ / "net" / "eth0");
    std::filesystem::create_directories(stubs_ / "net" / "enp0s31f6abcdef");  // 15 bytes
    std::filesystem::create_directories(stubs_ / "x");  // reachable as "../x" from the folder
    std::filesystem::create_directories(stubs_ / "net" / "-s");  // would read as an option
  }

  // The stub records its arguments, one a line, in "<name>.argv".
  std::filesystem::path tool(const std::string& name, const std::string& behaviour) {
    // $0 is written first, so a record starts with the stub's own path. Recording comes before the
    // behaviour, so a stub that fails or hangs still leaves its record. Each run replaces the
    // previous one.
    return stubs_.script(
        name, "for a in \"$0\" \"$@\"; do echo \"$a\"; done > \"$0.argv\"\n" + behaviour);
  }
  // Empty when the stub has not run since its record was last removed.
  std::optional<std::string> argv(const std::string& name) { return stubs_.read(name + ".argv"); }

  // The limit is a hang guard only; the cases about a tool that never ends set a short one.
  HostWakeReadinessDetector detector(std::optional<std::string> interface = "eth0",
                                     std::chrono::milliseconds limit = 30s) {
    HostWakeReadinessTools tools;
    // The first location does not exist, so finding the tool depends on going on to the second.
    tools.ethtoolLocations = {stubs_ / "absent", stubs_ / "ethtool"};
    tools.pkexec = stubs_ / "pkexec";
    tools.interfacesFolder = stubs_ / "net";
    tools.interfaceName = [interface] { return interface; };
    tools.detectTimeLimit = limit;
    tools.enableTimeLimit = limit;
    return HostWakeReadinessDetector(tools);
  }

  // Runs a case whose tool hangs under a short limit until the stub had recorded all of `argv`:
  // on a busy machine the limit may come before the stub has started, which shows nothing.
  template <class Run>
  auto untilRecorded(const std::string& name, const std::string& argvText, Run run) {
    const auto hangGuard = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      // Removes the record of the previous attempt, which would otherwise pass for this one.
      std::filesystem::remove(stubs_ / (name + ".argv"));
      auto result = run(300ms);
      // A partly written record does not match either and leads to another try. After 60 seconds
      // the last result is returned, so the caller's own checks fail instead of the loop running
      // on.
      if (argv(name) == argvText || std::chrono::steady_clock::now() > hangGuard) return result;
    }
  }

  test::StubFolder stubs_;
};

TEST_F(WakeDetectorTest, DetectRunsEthtoolOnTheInterface) {
  struct Case {
    const char* name;
    std::string behaviour;
    std::string interface;
    State expected;
    bool hangs = false;
  };
  const std::string on = "printf '%s' '" + ethtoolReport("g") + "'";
  // The last two stubs print a report with the magic packet on before they fail or hang. Unknown
  // is still expected, so output counts only from a run that ended in time with status 0.
  const std::vector<Case> cases = {
      {"on", on, "eth0", State::enabled},
      {"off", "printf '%s' '" + ethtoolReport("d") + "'", "eth0", State::disabled},
      {"a name of the kernel's longest length", on, "enp0s31f6abcdef", State::enabled},
      {"a failed run, whatever it printed", on + "; exit 1", "eth0", State::unknown},
      {"a run that does not end in time", on + "; exec sleep 60", "eth0", State::unknown, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ethtool = tool("ethtool", c.behaviour);
    const auto argvText = ethtool.string() + "\n" + c.interface + "\n";
    const auto detect = [&](std::chrono::milliseconds limit) {
      return detector(c.interface, limit).detect();
    };
    const auto readiness = c.hangs ? untilRecorded("ethtool", argvText, detect) : detect(30s);
    EXPECT_EQ(readiness.wakeOnNetwork, c.expected);
    // ethtool's report says nothing about keep-alive, so this field stays unknown whatever the
    // outcome.
    EXPECT_EQ(readiness.tcpKeepAlive, State::unknown);
    // The interface is the sole argument: reading the state passes no option that could change it.
    EXPECT_EQ(argv("ethtool"), argvText);
  }
}

TEST_F(WakeDetectorTest, EnableAsksPkexecToSetMagicPacketWake) {
  struct Case {
    const char* name;
    std::string behaviour;
    bool expected;
    bool hangs = false;
  };
  // Exit status 0 within the limit is the one success. 126 is what pkexec returns when the user
  // dismisses the dialog.
  const std::vector<Case> cases = {
      {"approved and set", "exit 0", true},
      {"the dialog dismissed", "exit 126", false},
      {"ethtool failed", "exit 1", false},
      {"no answer in time", "exec sleep 60", false, true},
  };
  // Needed so that its path can be handed to pkexec. The pkexec stub does not start it, so a
  // record for ethtool would mean that the detector ran it directly.
  const auto ethtool = tool("ethtool", "exit 0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pkexec = tool("pkexec", c.behaviour);
    // Spelled as a command this is `pkexec <ethtool> -s eth0 wol g`, with one argument a line in
    // the record.
    const auto argvText = pkexec.string() + "\n" + ethtool.string() + "\n-s\neth0\nwol\ng\n";
    const auto enable = [&](std::chrono::milliseconds limit) {
      return detector("eth0", limit).enableWakeOnNetwork();
    };
    EXPECT_EQ(c.hangs ? untilRecorded("pkexec", argvText, enable) : enable(30s), c.expected);
    EXPECT_EQ(argv("pkexec"), argvText);
  }
  EXPECT_EQ(argv("ethtool"), std::nullopt);  // only ever through pkexec
}

TEST_F(WakeDetectorTest, RunsNothingForAnInterfaceThatIsNotAPlainExistingName) {
  // Both stubs would succeed if started, so an unknown state and a false below point to a refusal.
  tool("ethtool", "printf 'Wake-on: g\\n'");
  tool("pkexec", "exit 0");
  // "../x" leads to a folder that exists, and "-s" exists but would be read as an option. The long
  // name has 16 bytes, one more than the kernel allows, and "wlan0" is well formed but has no
  // entry.
  const std::vector<std::optional<std::string>> names = {
      "../x", "net/eth0", "..", ".", "", "-s", "enp0s31f6abcdefg", "wlan0", std::nullopt};
  for (const auto& name : names) {
    SCOPED_TRACE(name.value_or("<none>"));
    EXPECT_EQ(detector(name).detect(), HostWakeReadiness{});
    EXPECT_FALSE(detector(name).enableWakeOnNetwork());
  }
  // Here the function that supplies the interface is left unset, which has to count as having no
  // interface instead of being called.
  HostWakeReadinessTools noFunction;
  noFunction.ethtoolLocations = {stubs_ / "ethtool"};
  noFunction.pkexec = stubs_ / "pkexec";
  noFunction.interfacesFolder = stubs_ / "net";
  EXPECT_EQ(HostWakeReadinessDetector(noFunction).detect(), HostWakeReadiness{});
  EXPECT_FALSE(HostWakeReadinessDetector(noFunction).enableWakeOnNetwork());
  EXPECT_EQ(argv("ethtool"), std::nullopt);
  EXPECT_EQ(argv("pkexec"), std::nullopt);
}

TEST_F(WakeDetectorTest, RunsNoUntrustedTool) {
  tool("ethtool", "printf 'Wake-on: g\\n'");
  tool("pkexec", "exit 0");
  // Group write permission on pkexec alone is enough for a refusal. ethtool is still unchanged
  // here, so it cannot be the reason.
  std::filesystem::permissions(stubs_ / "pkexec", std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  EXPECT_FALSE(detector().enableWakeOnNetwork());
  EXPECT_EQ(argv("pkexec"), std::nullopt);

  // Now ethtool becomes writable by others. Detecting does not involve pkexec, so this refusal
  // comes from ethtool's own permissions.
  std::filesystem::permissions(stubs_ / "ethtool", std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(detector().detect(), HostWakeReadiness{});
  EXPECT_EQ(argv("ethtool"), std::nullopt);
}

TEST_F(WakeDetectorTest, ASandboxedBuildRunsNothing) {
  tool("ethtool", "printf 'Wake-on: g\\n'");
  tool("pkexec", "exit 0");
  // The tools and the interface are the ones that work in the tests above, so this variable alone
  // has to stop both operations.
  test::ScopedEnvironment sandbox("APP_SANDBOX_CONTAINER_ID", "x");
  EXPECT_EQ(detector().detect(), HostWakeReadiness{});
  EXPECT_FALSE(detector().enableWakeOnNetwork());
  EXPECT_EQ(argv("ethtool"), std::nullopt);
  EXPECT_EQ(argv("pkexec"), std::nullopt);
}

}  // namespace
}  // namespace norvane
