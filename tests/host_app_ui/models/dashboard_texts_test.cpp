/*
 * Checks the strings and colour roles a dashboard shows for a session, mostly with tables of cases
 * whose names label a failure. Phase, blockers, advertisement state, client name and error go in
 * as plain arguments, and the texts and roles that come back are compared whole. Much of what the
 * tables settle is precedence: which input wins when several have something to say, and which of
 * the card, the frame and the notice it reaches. The remaining tests cover bitrates, thermal
 * states, the permission banner and the list of addresses to connect to.
 */
#include "host_app_ui/models/dashboard_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_app_ui/models/linux_wording.h"

namespace norvane {
namespace {

using Phase = SessionPhase;
using Ad = AdvertisementState;

// A ready host whose advertisement failed takes clients at its addresses but cannot be found:
// the card says both, and why in the advertiser's words for the user, in amber; the
// coordinator's own error still replaces the whole line.
TEST(DashboardTextsTest, AFailedAdvertisementSaysTheHostIsReachableByAddressOnlyAndWhy) {
  // The separator is a middle dot with a space on each side, written as an escape so that the
  // expected strings do not depend on how the source is encoded.
  const std::string dot = " \u00B7 ";
  const std::string why = "avahi-daemon is not running";
  struct Case {
    const char* name;
    Phase phase;
    Ad ad;
    std::optional<std::string> error;
    std::string reason;
    std::string primary, secondary, colour;
  };
  // The failure counts only while the host is ready for a client. The streaming case passes the
  // same failed state and the same reason, yet neither shows in its two lines or its colour. An
  // empty reason drops the colon along with the text, so the line ends after "network". In the
  // last case the coordinator's error takes the place of the host name as well as of the
  // advertisement's reason.
  for (const Case& c : std::vector<Case>{
           {"failed with a reason",
            Phase::awaitingClient,
            Ad::failed,
            {},
            why,
            "Reachable by address only",
            "studio" + dot + "Not discoverable on the local network: " + why,
            "warning"},
           {"failed without a reason",
            Phase::advertising,
            Ad::failed,
            {},
            "",
            "Reachable by address only",
            "studio" + dot + "Not discoverable on the local network",
            "warning"},
           {"advertised after an earlier failure",
            Phase::awaitingClient,
            Ad::advertised,
            {},
            "",
            "Ready for connections",
            "studio" + dot + "Advertised",
            "success"},
           {"streaming: the session's line",
            Phase::streaming,
            Ad::failed,
            {},
            why,
            "Streaming",
            "studio" + dot + "session active",
            "primaryAccent"},
           {"the coordinator's error wins", Phase::error, Ad::failed, "Port 9471 is in use", why,
            "Connection error", "Port 9471 is in use", "error"},
       }) {
    SCOPED_TRACE(c.name);
    // Blockers and client are held at none here, so the first line can depend only on the phase
    // and the advertisement.
    EXPECT_EQ(DashboardTexts::heroPrimaryText(c.phase, false, {}, c.ad), c.primary);
    EXPECT_EQ(DashboardTexts::heroSecondaryText(c.phase, c.ad, "studio", c.error, c.reason),
              c.secondary);
    // The roles are C strings, so they are compared by their characters; EXPECT_EQ on two such
    // pointers would compare addresses.
    EXPECT_STREQ(DashboardTexts::statusColorRole(c.phase, false, c.ad), c.colour.c_str());
  }
}

TEST(DashboardTextsTest, HeroLinesFollowBlockersPhaseClientAndError) {
  const std::string dot = " \u00B7 ";
  struct Case {
    const char* name;
    Phase phase;
    bool blockers;
    std::optional<std::string> client;
    Ad ad;
    std::string host;
    std::optional<std::string> error;
    std::string primary, secondary;
  };
  // The two lines draw on different inputs. Blockers and the client's name touch the first only:
  // with blockers while streaming to Ana it reads "Setup required", and the second still says
  // "session active". The advertisement state fills the second line in the ready phases, but of
  // its values only failed changes the first line too. Empty text is not treated alike: an empty
  // client name still counts as a name and gives empty quotes, an empty error counts as none, and
  // an empty host name gives way to the fallback.
  const std::vector<Case> cases = {
      {"idle",
       Phase::idle,
       false,
       {},
       Ad::stopped,
       "studio",
       {},
       "Stopped",
       "studio" + dot + "runtime not started"},
      {"ready, advertised",
       Phase::advertising,
       false,
       {},
       Ad::advertised,
       "studio",
       {},
       "Ready for connections",
       "studio" + dot + "Advertised"},
      {"awaiting, advertisement failed",
       Phase::awaitingClient,
       false,
       {},
       Ad::failed,
       "studio",
       {},
       "Reachable by address only",
       "studio" + dot + "Not discoverable on the local network"},
      {"awaiting, starting",
       Phase::awaitingClient,
       false,
       {},
       Ad::starting,
       "studio",
       {},
       "Ready for connections",
       "studio" + dot + "Starting"},
      {"awaiting, stopped",
       Phase::awaitingClient,
       false,
       {},
       Ad::stopped,
       "studio",
       {},
       "Ready for connections",
       "studio" + dot + "Stopped"},
      {"trust pending",
       Phase::trustPending,
       false,
       {},
       Ad::advertised,
       "studio",
       {},
       "Connecting\u2026",
       "studio" + dot + "establishing secure session"},
      {"pipeline starting",
       Phase::pipelineStarting,
       false,
       {},
       Ad::advertised,
       "studio",
       {},
       "Connecting\u2026",
       "studio" + dot + "establishing secure session"},
      {"streaming to a named client",
       Phase::streaming,
       false,
       "Ana's iPad",
       Ad::advertised,
       "studio",
       {},
       "Streaming to \u201CAna's iPad\u201D",
       "studio" + dot + "session active"},
      {"a name with line breaks and a direction override stays on one line",
       Phase::streaming,
       false,
       "Ana\n\n\u202eenohP",
       Ad::advertised,
       "studio",
       {},
       "Streaming to \u201CAna enohP\u201D",
       "studio" + dot + "session active"},
      {"streaming, empty name still counts",
       Phase::streaming,
       false,
       "",
       Ad::advertised,
       "studio",
       {},
       "Streaming to \u201C\u201D",
       "studio" + dot + "session active"},
      {"streaming, no name",
       Phase::streaming,
       false,
       {},
       Ad::advertised,
       "studio",
       {},
       "Streaming",
       "studio" + dot + "session active"},
      {"error",
       Phase::error,
       false,
       {},
       Ad::advertised,
       "studio",
       {},
       "Connection error",
       "studio" + dot + "check settings" + dot + "restart to retry"},
      {"error message replaces the line, name included",
       Phase::error,
       false,
       {},
       Ad::advertised,
       "studio",
       "Port 9471 is in use",
       "Connection error",
       "Port 9471 is in use"},
      {"empty error message counts as none",
       Phase::error,
       false,
       {},
       Ad::advertised,
       "studio",
       "",
       "Connection error",
       "studio" + dot + "check settings" + dot + "restart to retry"},
      {"blockers win the first line only",
       Phase::streaming,
       true,
       "Ana",
       Ad::advertised,
       "studio",
       {},
       "Setup required",
       "studio" + dot + "session active"},
      {"blockers while idle",
       Phase::idle,
       true,
       {},
       Ad::stopped,
       "studio",
       {},
       "Setup required",
       "studio" + dot + "runtime not started"},
      {"unknown computer name",
       Phase::idle,
       false,
       {},
       Ad::stopped,
       "",
       {},
       "Stopped",
       std::string(linux_wording::kDashboardComputerNameFallback) + dot + "runtime not started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DashboardTexts::heroPrimaryText(c.phase, c.blockers, c.client, c.ad), c.primary);
    // The advertiser's reason is left out of this call, so the failed case ends without a colon,
    // as it does with an empty reason.
    EXPECT_EQ(DashboardTexts::heroSecondaryText(c.phase, c.ad, c.host, c.error), c.secondary);
  }
}

TEST(DashboardTextsTest, BitrateInKilobitsBelowAThousandElseMegabitsWithOneDecimal) {
  struct Case {
    long long kbps;
    const char* text;
  };
  // The unit changes at exactly 1000. Whole megabits have no decimal, so 12000 gives "12 Mbps";
  // anything else gets one, so 12345 gives "12.3 Mbps" and 1001 gives "1.0 Mbps", because the test
  // for a whole number looks at the kilobits and not at the rounded result. Negative values lie
  // below a thousand and stay in kilobits.
  for (const Case& c : {Case{999, "999 kbps"}, Case{0, "0 kbps"}, Case{-250, "-250 kbps"},
                        Case{1000, "1 Mbps"}, Case{8000, "8 Mbps"}, Case{1500, "1.5 Mbps"},
                        Case{12345, "12.3 Mbps"}, Case{1001, "1.0 Mbps"}, Case{12000, "12 Mbps"}}) {
    SCOPED_TRACE(c.kbps);
    EXPECT_EQ(DashboardTexts::formattedBitrate(c.kbps), c.text);
  }
}

TEST(DashboardTextsTest, EveryPhaseHasItsNotificationAndColours) {
  struct Case {
    Phase phase;
    const char* notification;
    const char* status;
    const char* frame;
  };
  // The four phases between a ready host and a live stream share one notice and one pair of
  // colours. The status and the frame use different role names, and they do not map one to one:
  // those four phases are "disconnected" in the status but "orange" in the frame, while ready and
  // streaming differ in the status and are both "green" in the frame.
  const std::vector<Case> cases = {
      {Phase::idle, "Host session stopped", "disconnected", "transparent"},
      {Phase::advertising, "Host is ready for connection", "success", "green"},
      {Phase::awaitingClient, "Host is ready for connection", "success", "green"},
      {Phase::signalingConnected, "Negotiating secure session", "disconnected", "orange"},
      {Phase::trustPending, "Negotiating secure session", "disconnected", "orange"},
      {Phase::negotiating, "Negotiating secure session", "disconnected", "orange"},
      {Phase::pipelineStarting, "Negotiating secure session", "disconnected", "orange"},
      {Phase::streaming, "Live session started", "primaryAccent", "green"},
      {Phase::error, "Connection issue detected", "error", "red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.phase)));
    // Called with the phase alone, the notice must read as it does with no blockers and no failed
    // advertisement; otherwise the two ready phases would not be announced as simply ready.
    EXPECT_EQ(DashboardTexts::phaseNotificationText(c.phase), c.notification);
    EXPECT_STREQ(DashboardTexts::statusColorRole(c.phase, false), c.status);
    EXPECT_STREQ(DashboardTexts::frameColorRole(c.phase, false), c.frame);
    // With a required permission denied: the status is a warning in every phase, and the frame
    // too except in idle, where it stays invisible.
    EXPECT_STREQ(DashboardTexts::statusColorRole(c.phase, true), "warning");
    EXPECT_STREQ(DashboardTexts::frameColorRole(c.phase, true),
                 c.phase == Phase::idle ? "transparent" : "orange");
  }
}

// The notice and the frame say what the card says: a host whose advertisement failed is amber in
// all three and its notice says why it is not simply ready; a denied permission is announced as
// the card's "Setup required". A stopped host's notice still says that it stopped.
TEST(DashboardTextsTest, TheNoticeAndTheFrameFollowTheCard) {
  // Each case sets inputs against each other. A failed advertisement changes the ready phases
  // only, so streaming keeps its accent colour, green frame and "Live session started". Idle beats
  // a denied permission in the frame and the notice but not on the card, which is still "warning".
  // A failed start is red in the frame and "error" on the card even though the advertisement is
  // up.
  const struct {
    const char* name;
    Phase phase;
    bool blockers;
    Ad ad;
    const char* card;
    const char* frame;
    const char* notice;
  } cases[] = {
      {"ready, advertised", Phase::awaitingClient, false, Ad::advertised, "success", "green",
       "Host is ready for connection"},
      {"ready, advertisement failed", Phase::awaitingClient, false, Ad::failed, "warning", "orange",
       "Host is reachable by address only"},
      {"advertising, advertisement failed", Phase::advertising, false, Ad::failed, "warning",
       "orange", "Host is reachable by address only"},
      {"ready with a permission denied", Phase::awaitingClient, true, Ad::advertised, "warning",
       "orange", "Setup required before streaming"},
      {"the start failed: ports taken", Phase::error, false, Ad::advertised, "error", "red",
       "Connection issue detected"},
      {"stopped with a permission denied", Phase::idle, true, Ad::failed, "warning", "transparent",
       "Host session stopped"},
      {"streaming, advertisement failed", Phase::streaming, false, Ad::failed, "primaryAccent",
       "green", "Live session started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three calls get the same phase, blockers and advertisement, so a rule changed for one of
    // them alone shows up here as a disagreement.
    EXPECT_STREQ(DashboardTexts::statusColorRole(c.phase, c.blockers, c.ad), c.card);
    EXPECT_STREQ(DashboardTexts::frameColorRole(c.phase, c.blockers, c.ad), c.frame);
    EXPECT_EQ(DashboardTexts::phaseNotificationText(c.phase, c.blockers, c.ad), c.notice);
  }
}

TEST(DashboardTextsTest, ThermalStateNamesAndDots) {
  struct Case {
    AppThermalState state;
    const char* text;
    const char* role;
  };
  // Nominal and fair share the green dot, so only the text tells them apart.
  for (const Case& c : {Case{AppThermalState::nominal, "Nominal", "green"},
                        Case{AppThermalState::fair, "Fair", "green"},
                        Case{AppThermalState::serious, "Serious", "orange"},
                        Case{AppThermalState::critical, "Critical", "red"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DashboardTexts::thermalText(c.state), c.text);
    EXPECT_STREQ(DashboardTexts::thermalColorRole(c.state), c.role);
  }
}

TEST(DashboardTextsTest, PermissionBannerCountsInSingularAndPlural) {
  // One is the only count here that takes the singular; the number itself is written as a digit in
  // each case.
  EXPECT_EQ(DashboardTexts::permissionBannerText(1), "1 permission required");
  EXPECT_EQ(DashboardTexts::permissionBannerText(2), "2 permissions required");
  EXPECT_EQ(DashboardTexts::permissionBannerText(3), "3 permissions required");
}

TEST(DashboardTextsTest, ConnectAddressesListLanNameAndAddressWithoutRepeats) {
  using Entries = std::vector<ConnectAddressEntry>;
  // The inputs are bare hosts without a port. The port 9471 appears only in the expected entries,
  // so adding it is part of what is tested.
  struct Case {
    const char* name;
    std::optional<std::string> lan;
    std::optional<TailscaleAddress> tailscale;
    Entries expected;
  };
  const std::vector<Case> cases = {
      {"lan, tailscale name and address",
       "192.168.1.20",
       TailscaleAddress{"100.101.102.103", "studio.tail1234.ts.net"},
       {{"lan", "192.168.1.20:9471"},
        {"tailscale", "studio.tail1234.ts.net:9471"},
        {"ts ip", "100.101.102.103:9471"}}},
      {"tailscale address without a name is labelled tailscale",
       "192.168.1.20",
       TailscaleAddress{"100.101.102.103", std::nullopt},
       {{"lan", "192.168.1.20:9471"}, {"tailscale", "100.101.102.103:9471"}}},
      {"an empty name gives no name row but still the ts ip label",
       "192.168.1.20",
       TailscaleAddress{"100.101.102.103", ""},
       {{"lan", "192.168.1.20:9471"}, {"ts ip", "100.101.102.103:9471"}}},
      {"lan fell back to the tailscale interface: only the first is kept",
       "100.101.102.103",
       TailscaleAddress{"100.101.102.103", std::nullopt},
       {{"lan", "100.101.102.103:9471"}}},
      {"tailscale only",
       std::nullopt,
       TailscaleAddress{"100.64.0.7", "box"},
       {{"tailscale", "box:9471"}, {"ts ip", "100.64.0.7:9471"}}},
      {"lan only", "10.0.0.5", std::nullopt, {{"lan", "10.0.0.5:9471"}}},
      {"nothing", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the vectors whole checks the order of the entries as well as their content. With
    // neither address the list is empty, with no placeholder row.
    EXPECT_EQ(DashboardTexts::connectAddresses(c.lan, c.tailscale), c.expected);
  }
}

TEST(DashboardTextsTest, CopiedNoticeNamesTheLabel) {
  // The label goes into the notice exactly as the address list spells it, in small letters and
  // with its space.
  EXPECT_EQ(DashboardTexts::addressCopiedText("lan"), "lan address copied");
  EXPECT_EQ(DashboardTexts::addressCopiedText("ts ip"), "ts ip address copied");
}

}  // namespace
}  // namespace norvane
