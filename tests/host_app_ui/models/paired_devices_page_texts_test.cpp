#include "host_app_ui/models/paired_devices_page_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "host_app_ui/models/locale_date_patterns.h"

namespace norvane {
namespace {

TEST(PairedDevicesPageTextsTest, FingerprintLineKeepsSixteenCharactersAndAlwaysTheEllipsis) {
  const std::string full = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    std::string fingerprint;
    std::string line;
  } cases[] = {
      {"64 hex characters", full, "Fingerprint: 0123456789abcdef\u2026"},
      {"exactly 16", full.substr(0, 16), "Fingerprint: 0123456789abcdef\u2026"},
      {"shorter", "abc", "Fingerprint: abc\u2026"},
      {"empty", "", "Fingerprint: \u2026"},
      // Characters, not bytes: 16 two-byte letters stay whole.
      {"multi-byte",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9x",
       "Fingerprint: \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairedDevicesPageTexts::fingerprintLine(c.fingerprint), c.line);
  }
}

TEST(PairedDevicesPageTextsTest, TheTileAndTheRevokeButtonShowTheNameOnOneLine) {
  EXPECT_EQ(PairedDevicesPageTexts::revokeButtonTitle("Ana's iPad"), "Revoke Ana's iPad");
  EXPECT_EQ(PairedDevicesPageTexts::revokeButtonTitle("<b>%1</b>"), "Revoke <b>%1</b>");
  EXPECT_EQ(PairedDevicesPageTexts::revokeButtonTitle(""), "Revoke ");
  EXPECT_EQ(PairedDevicesPageTexts::revokeButtonTitle("Ana's\r\niPad\n\n"), "Revoke Ana's iPad");
  EXPECT_EQ(PairedDevicesPageTexts::deviceName("Ana's iPad"), "Ana's iPad");
  EXPECT_EQ(PairedDevicesPageTexts::deviceName("Ana's\n\u2028iPad\t"), "Ana's iPad");
}

// Patterns as Qt's locale data gives them for these locales.
TEST(LocaleDatePatternsTest, AbbreviatedDateDropsTheWeekdayAndShortensTheMonth) {
  const struct {
    const char* locale;
    const char* longPattern;
    const char* abbreviated;
  } cases[] = {
      {"en_US", "dddd, MMMM d, yyyy", "MMM d, yyyy"},
      {"en_GB", "dddd d MMMM yyyy", "d MMM yyyy"},
      {"de_DE", "dddd, d. MMMM yyyy", "d. MMM yyyy"},
      {"weekday last", "d MMMM yyyy, dddd", "d MMM yyyy"},
      {"CJK signs stay", "yyyy\u5e74M\u6708d\u65e5dddd", "yyyy\u5e74M\u6708d\u65e5"},
      {"quoted literal kept", "dddd 'de' d 'de' MMMM", "'de' d 'de' MMM"},
      {"escaped quote", "d 'o''clock' MMMM", "d 'o''clock' MMM"},
      {"already short", "MMM d, yyyy", "MMM d, yyyy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LocaleDatePatterns::abbreviatedDate(c.longPattern), c.abbreviated);
  }
}

TEST(LocaleDatePatternsTest, TimeWithSecondsDropsTheTimeZone) {
  const struct {
    const char* locale;
    const char* longPattern;
    const char* time;
  } cases[] = {
      {"en_US", "h:mm:ss AP t", "h:mm:ss AP"},
      {"de_DE", "HH:mm:ss t", "HH:mm:ss"},
      {"zone first", "t HH:mm:ss", "HH:mm:ss"},
      {"no zone", "HH:mm:ss", "HH:mm:ss"},
      {"quoted t is text", "HH 'h' mm 'min' ss 's' t", "HH 'h' mm 'min' ss 's'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LocaleDatePatterns::timeWithSeconds(c.longPattern), c.time);
  }
}

}  // namespace
}  // namespace norvane
