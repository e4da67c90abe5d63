#include "host_app_ui/models/host_shell_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(HostShellTextsTest, TheAppearanceButtonOffersTheOtherAppearance) {
  const auto light = HostShellTexts::appearanceButton(false);
  EXPECT_EQ(light.title, "Use dark appearance");
  EXPECT_EQ(light.symbol, "moon");
  EXPECT_EQ(light.help, "Switch to dark appearance");
  const auto dark = HostShellTexts::appearanceButton(true);
  EXPECT_EQ(dark.title, "Use light appearance");
  EXPECT_EQ(dark.symbol, "sun.max");
  EXPECT_EQ(dark.help, "Switch to light appearance");
}

TEST(HostShellTextsTest, AlertTitlesNameThePromptOrFallBack) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string trustTitle, fileTitle;
  };
  const std::vector<Case> cases = {
      {"none pending", std::nullopt, "Allow Client?", "Incoming File"},
      {"a name", "Anna's iPhone", "Allow \u201CAnna's iPhone\u201D?", "Save Anna's iPhone?"},
      // An empty name is still a pending prompt, not the fallback.
      {"empty", "", "Allow \u201C\u201D?", "Save ?"},
      {"markup stays text", "<b>x</b>", "Allow \u201C<b>x</b>\u201D?", "Save <b>x</b>?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostShellTexts::trustAlertTitle(c.value), c.trustTitle);
    EXPECT_EQ(HostShellTexts::fileAlertTitle(c.value), c.fileTitle);
  }
}

// The alert's texts carry the client's name quoted on one line, so that a name that imitates a
// field reads as a name; its fingerprint has a field of its own.
TEST(HostShellTextsTest, TheTrustAlertShowsTheClientsNameQuotedOnOneLine) {
  const std::string forged = "Alice Phone. Fingerprint: " + std::string(64, 'a') + "\n\n\n";
  const std::string shown =
      "\u201CAlice Phone. Fingerprint: " + std::string(21, 'a') + "\u2026\u201D";
  EXPECT_EQ(HostShellTexts::trustAlertTitle(forged), "Allow " + shown + "?");
  EXPECT_EQ(HostShellTexts::trustAlertMessage(forged), "Approve pairing for " + shown + ".");
  EXPECT_EQ(HostShellTexts::trustAlertMessage("Anna's\niPhone"),
            "Approve pairing for \u201CAnna's iPhone\u201D.");
}

TEST(HostShellTextsTest, TheFileMessageNamesTheFolder) {
  EXPECT_EQ(HostShellTexts::fileAlertMessage("Downloads/Norvane Transfers"),
            "The connected client device wants to send a file to this computer. It will be saved "
            "in Downloads/Norvane Transfers.");
}

}  // namespace
}  // namespace norvane
