// The tray panel's content: the status rows per phase and blocker, the first button, the address
// line and its interface choice, and the copy mark in virtual time.

#include "host_app_ui/models/host_menu_bar_content.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using State = HostMenuBarContent::State;
using Status = HostMenuBarContent::Status;

// Each row fixes the complete status, the button title and the action for one state. A blocker
// replaces the status of whatever phase it meets, and a failed advertisement changes the ready
// status but leaves a streaming one alone.
TEST(HostMenuBarContent, StatusRowsFollowBlockersFirstThenThePhase) {
  const Status ready{"Advertising this computer and waiting for a trusted device.",
                     "Ready for trusted devices", "READY", "success"};
  const Status connecting{"Secure session handshake is in progress.", "Preparing secure session",
                          "CONNECTING", "disconnected"};
  const Status setup{"Grant the required host access before secure control can start.",
                     "Setup required before streaming", "SETUP", "warning"};
  struct Case {
    const char* name;
    // Filled by position: phase, blocker present, client name, advertisement failed, reason for
    // the failure. Fields left out keep their defaults, so a row names only what matters to it.
    State state;
    Status status;
    // The title follows phase and client name, not the blocker: idle gives "Start Host" even with
    // a name set, any other phase here gives "Disconnect" with a name and "Stop Host" without one.
    const char* button;
  };
  const Case cases[] = {
      {"idle",
       {SessionPhase::idle},
       {"The host runtime is idle and can be restarted from here.", "Runtime stopped", "IDLE",
        "disconnected"},
       "Start Host"},
      {"advertising", {SessionPhase::advertising}, ready, "Stop Host"},
      {"awaiting a client", {SessionPhase::awaitingClient}, ready, "Stop Host"},
      {"signaling connected", {SessionPhase::signalingConnected}, connecting, "Stop Host"},
      {"trust pending", {SessionPhase::trustPending, false, "Pad"}, connecting, "Disconnect"},
      {"negotiating", {SessionPhase::negotiating}, connecting, "Stop Host"},
      {"pipeline starting", {SessionPhase::pipelineStarting}, connecting, "Stop Host"},
      {"streaming to a named client",
       {SessionPhase::streaming, false, "Ana's Phone"},
       {"A trusted client is actively connected to this computer.",
        "Connected to \u201CAna's Phone\u201D", "LIVE", "primaryAccent"},
       "Disconnect"},
      {"streaming to a client whose name breaks lines",
       {SessionPhase::streaming, false, "Ana's\n\n\n\u2029Phone\n"},
       {"A trusted client is actively connected to this computer.",
        "Connected to \u201CAna's Phone\u201D", "LIVE", "primaryAccent"},
       "Disconnect"},
      {"streaming without a name",
       {SessionPhase::streaming},
       {"A trusted client is actively connected to this computer.", "Connected to client", "LIVE",
        "primaryAccent"},
       "Stop Host"},
      {"error counts as running",
       {SessionPhase::error},
       {"The runtime needs attention before another session starts.",
        "Host runtime needs attention", "ERROR", "error"},
       "Stop Host"},
      {"a blocker wins over streaming",
       {SessionPhase::streaming, true, "Ana"},
       setup,
       "Disconnect"},
      {"a blocker while idle", {SessionPhase::idle, true, "Ana"}, setup, "Start Host"},
      // As the window says it: reachable at the address, not found on the network, and why.
      {"ready, not advertised",
       {SessionPhase::awaitingClient, false, {}, true, "avahi-daemon is not running"},
       {"Not discoverable on the local network: avahi-daemon is not running.",
        "Reachable by address only", "LIMITED", "warning"},
       "Stop Host"},
      {"ready, not advertised, no reason given",
       {SessionPhase::advertising, false, {}, true, ""},
       {"Not discoverable on the local network.", "Reachable by address only", "LIMITED",
        "warning"},
       "Stop Host"},
      {"a failed advertisement does not touch a session",
       {SessionPhase::streaming, false, "Ana", true, "avahi-daemon is not running"},
       {"A trusted client is actively connected to this computer.", "Connected to \u201CAna\u201D",
        "LIVE", "primaryAccent"},
       "Disconnect"},
      {"a blocker wins over a failed advertisement",
       {SessionPhase::awaitingClient, true, {}, true, "avahi-daemon is not running"},
       setup,
       "Stop Host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostMenuBarContent::status(c.state), c.status);
    EXPECT_EQ(HostMenuBarContent::primaryButtonTitle(c.state), c.button);
    // "Disconnect" and "Stop Host" are two titles for the same stop action; idle alone starts the
    // host.
    EXPECT_EQ(HostMenuBarContent::primaryButtonAction(c.state),
              c.state.phase == SessionPhase::idle ? HostAction::start : HostAction::stop);
  }
}

// The first letter stays and the rest turns to lower case. The empty label must give an empty
// badge, as it has no first letter to keep.
TEST(HostMenuBarContent, TheBadgeShowsTheStateWordCapitalised) {
  for (const auto& [label, badge] : std::vector<std::pair<std::string, std::string>>{
           {"SETUP", "Setup"}, {"CONNECTING", "Connecting"}, {"LIVE", "Live"}, {"", ""}}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(HostMenuBarContent::badgeText(label), badge);
  }
}

// Stopped or failed to start (its port taken), the host listens nowhere: no address is offered.
TEST(HostMenuBarContent, TheAddressLineIsShownWhileTheHostTakesConnectionsAndReadEachTime) {
  asio::io_context io;
  auto timers = std::make_shared<VirtualTimerSource>(io);
  // The reader below captures this variable by reference, so later assignments act like a change
  // of network while the content object lives on.
  std::optional<std::string> address = "192.168.1.20";
  int reads = 0;
  // The copy callback is null because nothing is copied in this test.
  auto content = std::make_shared<HostMenuBarContent>(timers, nullptr, [&] {
    ++reads;
    return address;
  });
  EXPECT_EQ(content->lanAddressLine(), std::nullopt) << "idle: hidden whatever the interfaces";
  content->setState({SessionPhase::error});
  EXPECT_EQ(content->lanAddressLine(), std::nullopt) << "failed to start: hidden as well";
  // The phase is checked before the interfaces: while the line is hidden, the reader is not called
  // even once.
  EXPECT_EQ(reads, 0);
  content->setState({SessionPhase::awaitingClient, false, std::nullopt, true, "avahi"});
  EXPECT_EQ(content->lanAddressLine(), "192.168.1.20:9471") << "reachable by address only";
  // The blocker flag is set here, yet the line stays: a blocker changes the status, not whether
  // the address is shown.
  content->setState({SessionPhase::streaming, true, "Ana"});
  EXPECT_EQ(content->lanAddressLine(), "192.168.1.20:9471");
  address = "10.0.0.7";
  EXPECT_EQ(content->lanAddressLine(), "10.0.0.7:9471") << "not cached";
  // Without a usable interface there is no line at all, rather than a bare ":9471", even while
  // streaming.
  address.reset();
  EXPECT_EQ(content->lanAddressLine(), std::nullopt);
}

// Builds one interface record. Whether it is physical is stated by the caller and not derived from
// the name, and a null host leaves the numeric address at its default.
InterfaceEntry entry(const char* name, unsigned flags, int family, const char* host,
                     bool physical) {
  InterfaceEntry e;
  e.name = name;
  e.flags = flags;
  e.family = family;
  if (host) e.numericHost = host;
  e.isPhysical = physical;
  return e;
}

TEST(HostMenuBarContent, TheAddressComesFromAnActiveInterfacePhysicalFirst) {
  // Both flags are needed for an interface to count as active; wiredDown below has IFF_UP alone
  // and must be passed over.
  const unsigned up = IFF_UP | IFF_RUNNING;
  const auto loopback = entry("lo", up | IFF_LOOPBACK, AF_INET, "127.0.0.1", false);
  const auto bridge = entry("docker0", up, AF_INET, "172.17.0.1", false);
  const auto wired = entry("enp3s0", up, AF_INET, "192.168.1.20", true);
  const auto wiredDown = entry("enp3s0", IFF_UP, AF_INET, "192.168.1.20", true);
  // Physical, running and listed first in its case, so the address family is the one thing that
  // can rule it out.
  const auto wirelessV6 = entry("wlp2s0", up, AF_INET6, "fe80::1", true);
  const auto wireless = entry("wlp2s0", up, AF_INET, "192.168.1.30", true);
  struct Case {
    const char* name;
    std::vector<InterfaceEntry> entries;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"physical wins over a bridge listed first", {loopback, bridge, wired}, "192.168.1.20"},
      {"the first physical one listed wins", {wireless, wired}, "192.168.1.30"},
      {"a physical interface not running is skipped", {wiredDown, bridge}, "172.17.0.1"},
      {"IPv6 only is skipped", {wirelessV6, wired}, "192.168.1.20"},
      {"only a loopback", {loopback}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostMenuBarContent::preferredLANAddress(c.entries), c.address);
  }
}

TEST(HostMenuBarContent, EachCopyResetsTheMarkOnItsOwn) {
  asio::io_context io;
  auto timers = std::make_shared<VirtualTimerSource>(io);
  std::vector<std::string> copies;
  int changes = 0;
  auto content = std::make_shared<HostMenuBarContent>(
      timers, [&](const std::string& text) { copies.push_back(text); }, nullptr);
  content->setOnCopiedChanged([&] { ++changes; });

  content->copyAddress("192.168.1.20:9471");
  EXPECT_TRUE(content->copied());
  // Virtual time moves only through advance. The first copy is at 0 s and the second at 1 s, so
  // their resets fall due at 1.5 s and 2.5 s; the steps of 499 ms and 1 ms stop just before and
  // exactly on the first.
  timers->advance(1s);
  content->copyAddress("192.168.1.20:9471");
  timers->advance(499ms);
  EXPECT_TRUE(content->copied());
  timers->advance(1ms);
  EXPECT_FALSE(content->copied()) << "1.5 s after the first copy, not the second";
  // Reaches 2.5 s, where the second copy's reset fires on a mark that is already off.
  timers->advance(1s);
  EXPECT_FALSE(content->copied());
  EXPECT_EQ(copies, (std::vector<std::string>{"192.168.1.20:9471", "192.168.1.20:9471"}));
  // Two copies and two resets each notify, including the second copy, which finds the mark on, and
  // the second reset, which finds it off.
  EXPECT_EQ(changes, 4);

  // The panel closed before the mark turned back: the reset finds nothing and does nothing.
  content->copyAddress("x");
  content.reset();
  // Passes the 1.5 s at which the reset is due. Nothing is compared afterwards; the step only has
  // to run without touching the destroyed object.
  timers->advance(2s);
}

}  // namespace
}  // namespace norvane::test
