/*
 * Pins the order of the tabs and their text form in both directions: a text that parses must come
 * back unchanged from its tab.
 */
#include "host_app_ui/models/streaming_pivot_tab.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace norvane {
namespace {

TEST(StreamingPivotTabTest, ListsItsCasesInOrderAndParsesOnlyTheExactRawValue) {
  const std::vector<StreamingPivotTab> order{
      StreamingPivotTab::capture, StreamingPivotTab::transport, StreamingPivotTab::diagnostics};
  EXPECT_EQ(allCases<StreamingPivotTab>(), order);

  struct Case {
    const char* text;
    std::optional<StreamingPivotTab> tab;
  };
  const Case cases[] = {
      {"capture", StreamingPivotTab::capture},
      {"transport", StreamingPivotTab::transport},
      {"diagnostics", StreamingPivotTab::diagnostics},
      {"Capture", std::nullopt},
      {"capture ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both sides are optionals, so a rejected text matches only an empty result; a change of case
    // or a trailing space is enough to reject.
    EXPECT_EQ(enumFromRawValue<StreamingPivotTab>(c.text), c.tab);
    if (c.tab) {
      EXPECT_EQ(rawValue(*c.tab), c.text);
    }
  }
}

}  // namespace
}  // namespace norvane
