/*
 * Covers the texts around the host's permissions: the summary and warning for a number of missing
 * permissions, the colour role of each authorization state, and the explainer shown in two
 * variants, with and without input control. The last test gathers the texts of both variants with
 * the settings and reset wording and searches them for another platform's terms.
 */
#include "host_app_ui/models/permission_readiness_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane {
namespace {

// The host runs without a denied permission: the summary says it is missing, not that it blocks
// the host.
TEST(PermissionReadinessTextsTest, CountsArePluralExceptForOne) {
  struct Case {
    int blockers;
    const char* summary;
    const char* warning;
  };
  // Zero has a sentence of its own in the summary, but the warning simply counts it as a plural.
  // Eleven is there because a rule that looked at the last digit would make it singular.
  const std::vector<Case> cases = {
      {0, "All required permissions granted", "0 permissions required"},
      {1, "1 permission missing", "1 permission required"},
      {2, "2 permissions missing", "2 permissions required"},
      {3, "3 permissions missing", "3 permissions required"},
      {11, "11 permissions missing", "11 permissions required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blockers);
    EXPECT_EQ(PermissionReadinessTexts::summary(c.blockers), c.summary);
    EXPECT_EQ(PermissionReadinessTexts::requiredWarning(c.blockers), c.warning);
  }
}

TEST(PermissionReadinessTextsTest, DotColourFollowsTheAuthorizationState) {
  // A restricted permission is shown like a denied one. A state the code does not know, such as
  // "bogus", falls back to the role of the unknown state instead of failing.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"unknown", "disconnected"}, {"notDetermined", "disconnected"}, {"denied", "warning"},
      {"granted", "success"},      {"restricted", "warning"},         {"bogus", "disconnected"},
  };
  for (const auto& [state, role] : cases) {
    SCOPED_TRACE(state);
    // Compares the characters; a plain equality check on C strings would compare their addresses.
    EXPECT_STREQ(PermissionReadinessTexts::dotRole(state), role);
  }
}

TEST(PermissionReadinessTextsTest, ExplainerVariantsDifferOnlyInWhatTheHostAsksFor) {
  // The argument says whether the host also asks for input control. Without it the second row
  // explains view-only mode, and the title counts one permission instead of two.
  const auto input = PermissionExplainerTexts::forHost(true);
  const auto viewOnly = PermissionExplainerTexts::forHost(false);
  EXPECT_EQ(input.title, "Two quick permissions");
  EXPECT_EQ(viewOnly.title, "One quick permission");
  EXPECT_EQ(input.secondSymbol, "hand.tap");
  EXPECT_EQ(viewOnly.secondSymbol, "eye");
  EXPECT_EQ(viewOnly.secondTitle, "View Only mode");
  // Only the difference is checked here, so either text can be reworded as long as the two do not
  // become the same.
  EXPECT_NE(input.intro, viewOnly.intro);
  EXPECT_NE(input.secondBody, viewOnly.secondBody);
  // The display row and the privacy note are the same in both.
  EXPECT_EQ(input.firstSymbol, "rectangle.on.rectangle");
  EXPECT_EQ(input.firstSymbol, viewOnly.firstSymbol);
  EXPECT_EQ(input.firstTitle, viewOnly.firstTitle);
  EXPECT_EQ(input.firstBody, viewOnly.firstBody);
  EXPECT_EQ(input.privacyHeading, "Your data stays on your devices");
  EXPECT_EQ(input.privacyText, viewOnly.privacyText);
}

TEST(PermissionReadinessTextsTest, LocalTextsNameNothingOfAnotherDesktop) {
  // The words of the other platform's privacy settings must not reach a Linux user.
  std::vector<std::string> texts = {PermissionReadinessTexts::kOpenSettingsTitle,
                                    PermissionReadinessTexts::kResetTitle,
                                    PermissionReadinessTexts::kResetBody};
  // Both variants are collected, since the title, the intro and the second row differ between them
  // and a foreign term could sit in just one.
  for (bool input : {true, false}) {
    const auto t = PermissionExplainerTexts::forHost(input);
    texts.insert(texts.end(), {t.title, t.intro, t.firstTitle, t.firstBody, t.secondTitle,
                               t.secondBody, t.privacyHeading, t.privacyText});
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // The search is case-sensitive and matches parts of words, so "this Mac" would also be found
    // in "this Machine". A new text that is shown to the user has to be added to the list above to
    // be covered.
    for (const char* word : {"macOS", "System Settings", "this Mac", "your Mac", "Screen Recording",
                             "Accessibility", "between your Macs"})
      EXPECT_EQ(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace norvane
