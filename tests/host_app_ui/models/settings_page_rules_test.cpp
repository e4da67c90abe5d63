#include "host_app_ui/models/settings_page_rules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host_app_ui/models/agent_commands.h"
#include "host_app_ui/models/linux_wording.h"
#include "host_widget_shared/host_widget_constants.h"
#include "host_widget_shared/host_widget_models.h"
#include "host_widget_shared/host_widget_store.h"

namespace norvane {
namespace {

using namespace settings_page;

// What Apply stores for each kind of typed text, against a current limit; the limit only counts
// when the text is not a whole number.
TEST(SettingsPageRulesTest, ApplyParsesAWholeNumberOrKeepsTheLimitThenClamps) {
  struct Case {
    const char* text;
    std::int64_t current;
    std::int64_t applied;
  };
  const std::vector<Case> cases = {
      {"0", 512, 1},
      {"-5", 512, 1},
      {"+0", 512, 1},
      {"-0", 512, 1},
      {"1", 512, 1},
      {"1024", 512, 1024},
      {"1025", 512, 1024},
      {"5000", 512, 1024},
      {"+25", 512, 25},
      {"0025", 512, 25},
      {" 25", 512, 512},
      {"25 ", 512, 512},
      {"25 MB", 512, 512},
      {"abc", 512, 512},
      {"", 512, 512},
      {"+", 512, 512},
      {"-", 512, 512},
      {"+-5", 512, 512},
      {"--5", 512, 512},
      {"2.5", 512, 512},
      {"１２", 512, 512},  // full-width digits are not ASCII digits
      {"9223372036854775807", 512, 1024},
      {"-9223372036854775808", 512, 1},
      {"9223372036854775808", 512, 512},
      {"99999999999999999999", 512, 512},
      {"-99999999999999999999", 512, 512},
      // A stored limit outside the range is clamped when the text does not count.
      {"abc", 2000, 1024},
      {"", 0, 1},
      {"99999999999999999999", 2000, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" with " + std::to_string(c.current));
    EXPECT_EQ(appliedMaxFileSizeMB(c.text, c.current), c.applied);
  }
}

// The shape check and the 64-bit range against strtoll, which reads the same numbers on its own
// (it also takes spaces and stops at junk, so only the texts of the strict shape are compared).
TEST(SettingsPageRulesTest, WholeNumbersAgreeWithStrtollAtTheEdgesOfTheRange) {
  const char* texts[] = {"0",
                         "+7",
                         "-7",
                         "9223372036854775806",
                         "9223372036854775807",
                         "9223372036854775808",
                         "-9223372036854775807",
                         "-9223372036854775808",
                         "-9223372036854775809",
                         "18446744073709551616",
                         "000000000000000000000000009"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    errno = 0;
    char* end = nullptr;
    const long long expected = std::strtoll(text, &end, 10);
    const bool fits = errno != ERANGE && *end == '\0';
    const std::optional<std::int64_t> parsed = parseWholeNumber(text);
    ASSERT_EQ(parsed.has_value(), fits);
    if (fits) {
      EXPECT_EQ(*parsed, expected);
    }
  }
}

TEST(SettingsPageRulesTest, FieldShowsTheEditedTextOrTheCurrentLimit) {
  EXPECT_EQ(maxSizeFieldText("", 512), "512");
  EXPECT_EQ(maxSizeFieldText("25 MB", 512), "25 MB");
  EXPECT_EQ(maxSizeFieldText(" ", 512), " ");
}

TEST(SettingsPageRulesTest, RuntimeAndTileTexts) {
  struct Case {
    std::string actual, expected;
  };
  const std::vector<Case> cases = {
      {bitrateText(999), "999 kbps"},
      {bitrateText(1000), "1 Mbps"},
      {bitrateText(1999), "1 Mbps"},
      {bitrateText(2500), "2 Mbps"},
      {bitrateText(0), "0 kbps"},
      {bitrateText(12000), "12 Mbps"},
      {frameRateCapText(30), "30 fps"},
      {thermalStateTitle("nominal"), "Nominal"},
      {thermalStateTitle("fair"), "Fair"},
      {thermalStateTitle("serious"), "Serious"},
      {thermalStateTitle("critical"), "Critical"},
      {thermalStateTitle(""), ""},
      {permissionsTileValue(0), "All set"},
      {permissionsTileValue(1), "1 action needed"},
      {permissionsTileValue(3), "3 action needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// The widget steps name the status file and the action URL in words; they must stay the ones the
// host writes and takes, as the agent commands' status row reads the file from the shared
// constants.
TEST(SettingsPageRulesTest, WidgetStepsNameTheFileAndActionTheHostUses) {
  const std::string file =
      std::string(HostWidgetConstants::folderName) + "/" + HostWidgetConstants::snapshotFileName;
  EXPECT_NE(std::string(linux_wording::kWidgetOwnStepDetail).find(file), std::string::npos);
  const std::string startUrl = url(HostWidgetAction::start);
  EXPECT_NE(std::string(linux_wording::kWidgetButtonsStepDetail).find(startUrl), std::string::npos);
  bool commandsUseIt = false;
  for (const auto& command : agentCommands())
    commandsUseIt = commandsUseIt || command.command.find(file) != std::string::npos;
  EXPECT_TRUE(commandsUseIt);
}

// A widget of the user's own drives the host through the action file: each action the steps
// name, written there as they say, is one the host's store takes.
TEST(SettingsPageRulesTest, WidgetStepsNameTheActionFileTheHostCarriesOut) {
  const std::string detail = linux_wording::kWidgetButtonsStepDetail;
  EXPECT_NE(detail.find(HostWidgetConstants::pendingActionFileName), std::string::npos);
  EXPECT_NE(detail.find("no newline"), std::string::npos);
  char made[] = "/tmp/widget-steps-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const std::filesystem::path folder = made;
  const HostWidgetStore store(folder);
  for (const auto action :
       {HostWidgetAction::start, HostWidgetAction::stop, HostWidgetAction::restart}) {
    const std::string word(rawValue(action));
    SCOPED_TRACE(word);
    EXPECT_NE(detail.find(word), std::string::npos);
    std::ofstream(folder / HostWidgetConstants::pendingActionFileName) << word;
    EXPECT_EQ(store.consumePendingAction(), action);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace norvane
