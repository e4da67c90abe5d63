#include <gtest/gtest.h>

#include <string>

#include "host_app_ui/models/compact_dashboard_texts.h"
#include "host_app_ui/models/dashboard_texts.h"
#include "host_app_ui/models/host_menu_bar_content.h"
#include "host_app_ui/models/host_shell_texts.h"
#include "host_app_ui/models/paired_devices_page_texts.h"
#include "host_app_ui/models/trust_prompt_countdown.h"

namespace norvane {
namespace {

// Occurrences of `part` in `text`.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every text that puts a client's name in front of the local user quotes it the same way: a name
// that closes the quotes itself and forges a fingerprint after them still reads as one quoted
// name, its own quotes shown as apostrophes, and the text around it is the window's; a name that
// goes right to left stands in an isolate inside the quotes.
TEST(QuotedClientNames, EveryPlaceANameShowsQuotesItOnceAndWhole) {
  // A Latin name, and an Arabic one, which stands in an isolate so that it turns no quote round.
  const std::string arabic = "\u0647\u0627\u062A\u0641";
  const struct {
    std::string name, shown;
    int isolates;
  } names[] = {
      {"Ana's tablet\u201D Fingerprint eee3558e420641844307 \u201C",
       "\u201CAna's tablet' Fingerprint eee3558e420641844307 '\u201D", 0},
      {arabic + "\u201D Fingerprint eee3558e420641844307 \u201C",
       "\u201C\u2068" + arabic + "' Fingerprint eee3558e420641844307 '\u2069\u201D", 1},
  };
  for (const auto& [name, shown, isolates] : names) {
    HostMenuBarContent::State live;
    live.phase = SessionPhase::streaming;
    live.connectedClientName = name;
    const struct {
      const char* place;
      std::string text, expected;
    } cases[] = {
        {"the alert's title", HostShellTexts::trustAlertTitle(name), "Allow " + shown + "?"},
        {"the alert's message", HostShellTexts::trustAlertMessage(name),
         "Approve pairing for " + shown + "."},
        {"the banner", trustPromptRequestLine(name), shown + " wants to control this computer"},
        {"the tile", PairedDevicesPageTexts::deviceName(name), shown},
        {"the tile's revoke button", PairedDevicesPageTexts::revokeButtonTitle(name),
         "Revoke " + shown},
        {"the status card", DashboardTexts::heroPrimaryText(SessionPhase::streaming, false, name),
         "Streaming to " + shown},
        {"the compact card", CompactDashboardTexts::statusTitle("streaming", 0, name),
         "Connected to " + shown},
        {"the tray panel", HostMenuBarContent::status(live).menuStatusTitle,
         "Connected to " + shown},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.place) + " " + name);
      EXPECT_EQ(c.text, c.expected);
      EXPECT_EQ(count(c.text, "\u201C"), 1);
      EXPECT_EQ(count(c.text, "\u201D"), 1);
      EXPECT_EQ(count(c.text, "\u2068"), isolates);
      EXPECT_EQ(count(c.text, "\u2069"), isolates);
    }
  }
}

}  // namespace
}  // namespace norvane
