/*
 * Checks the presets that describe a splash screen as plain values. Each is built by a static
 * function, and what a preset does not show is an empty optional rather than an empty text.
 * Records compare by value, which the last test uses to show that calls share nothing.
 */
#include "host_app_ui/models/splash_config.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(SplashConfigTest, HostPresetKeepsItsTextsAndShowsOneStillTagline) {
  struct Case {
    const char* name;
    std::string version;
    std::string status;
  };
  const Case cases[] = {
      {"typical", "Version 1.4.2", "Ready for connections"},
      // An empty status still makes a pill (with an empty label), so it must stay present.
      {"empty texts", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = OrlendoSplashConfig::host(c.version, c.status);
    // Reading an empty optional is undefined, so this has to stop the test before the next line.
    ASSERT_TRUE(config.statusText.has_value());
    EXPECT_EQ(*config.statusText, c.status);
    ASSERT_TRUE(config.version.has_value());
    EXPECT_EQ(*config.version, c.version);
    EXPECT_EQ(config.layout, OrlendoSplashConfig::Layout::macPanel);
    // Only the joined text is pinned: the split between the two parts may move, but one of them
    // must carry the space.
    EXPECT_EQ(config.wordmarkLead + config.wordmarkAccent, "Norvane Host");
    EXPECT_EQ(config.taglines, std::vector<std::string>{"Sharing this computer."});
  }
}

TEST(SplashConfigTest, ClientPresetsOmitWhatTheyDoNotShow) {
  const auto mac = OrlendoSplashConfig::macClient("Version 2");
  EXPECT_FALSE(mac.statusText.has_value());
  // An optional equals a string only when it holds one, so this also proves the version is
  // present.
  EXPECT_EQ(mac.version, "Version 2");
  EXPECT_EQ(mac.taglines.size(), 2u);
  EXPECT_EQ(mac.layout, OrlendoSplashConfig::Layout::macPanel);

  const auto phone = OrlendoSplashConfig::iosClient();
  EXPECT_FALSE(phone.statusText.has_value());
  EXPECT_FALSE(phone.version.has_value());
  EXPECT_EQ(phone.taglines.size(), 3u);
  EXPECT_EQ(phone.layout, OrlendoSplashConfig::Layout::iosFullScreen);
  // The two clients differ in sizes but share the progress band.
  EXPECT_EQ(phone.progressStops, mac.progressStops);
  EXPECT_NE(phone.iconSize, mac.iconSize);
}

TEST(SplashConfigTest, EachCallBuildsAnIndependentEqualRecord) {
  auto first = OrlendoSplashConfig::host("Version 1", "Ready");
  const auto second = OrlendoSplashConfig::host("Version 1", "Ready");
  EXPECT_EQ(first, second);
  // Changes a nested value and a list, then compares the untouched record with a third, fresh one:
  // state shared between calls would show in either.
  first.accentColor.red = 0;
  first.taglines.push_back("changed");
  EXPECT_EQ(second, OrlendoSplashConfig::host("Version 1", "Ready"));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace norvane
