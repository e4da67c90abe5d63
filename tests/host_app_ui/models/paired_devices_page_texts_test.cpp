/*
 * Checks the texts of the paired devices page and the date patterns that go with them. The first
 * tests cover how a fingerprint is cut short and how a device name is quoted. The others take long
 * locale patterns and check the shorter date and time patterns derived from them by text editing
 * alone, without formatting a real date.
 */
#include "host_app_ui/models/paired_devices_page_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "host_app_ui/models/locale_date_patterns.h"

namespace norvane {
namespace {

// The ellipsis does not mean that something was cut: a fingerprint of exactly 16 characters, a
// shorter one and an empty one get it as well.
TEST(PairedDevicesPageTextsTest, FingerprintPrefixKeepsSixteenCharactersAndAlwaysTheEllipsis) {
  const std::string full = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    std::string fingerprint;
    std::string line;
  } cases[] = {
      {"64 hex characters", full, "0123456789abcdef\u2026"},
      {"exactly 16", full.substr(0, 16), "0123456789abcdef\u2026"},
      {"shorter", "abc", "abc\u2026"},
      {"empty", "", "\u2026"},
      // Characters, not bytes: 16 two-byte letters stay whole.
      {"multi-byte",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9x",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairedDevicesPageTexts::fingerprintPrefix(c.fingerprint), c.line);
  }
}

// A name is quoted on one line, so that what it says ("… Fingerprint: f932…") reads as the name.
TEST(PairedDevicesPageTextsTest, TheTileAndTheRevokeButtonShowTheNameQuotedOnOneLine) {
  // The name is both the trace label and the input. A run of line breaks becomes a single space,
  // as "\r\n" does, and U+2028 counts as a line break; whitespace at the end is dropped. Markup
  // and "%1" pass through unchanged.
  const struct {
    const char* name;
    const char* tile;
  } cases[] = {
      {"Ana's iPad", "\u201CAna's iPad\u201D"},
      {"<b>%1</b>", "\u201C<b>%1</b>\u201D"},
      {"", "\u201C\u201D"},
      {"Ana's\r\niPad\n\n", "\u201CAna's iPad\u201D"},
      {"Ana's\n\u2028iPad\t", "\u201CAna's iPad\u201D"},
      {"Alice Phone\nFingerprint: f932a6b0", "\u201CAlice Phone Fingerprint: f932a6b0\u201D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairedDevicesPageTexts::deviceName(c.name), c.tile);
    EXPECT_EQ(PairedDevicesPageTexts::revokeButtonTitle(c.name), std::string("Revoke ") + c.tile);
  }
}

// Patterns as Qt's locale data gives them for these locales.
TEST(LocaleDatePatternsTest, AbbreviatedDateDropsTheWeekdayAndShortensTheMonth) {
  // The weekday goes together with the separator next to it, on whichever side that is: "dddd, d.
  // MMMM yyyy" becomes "d. MMM yyyy", and "d MMMM yyyy, dddd" loses its trailing comma. Only the
  // four-letter month is shortened, so the single M in the CJK pattern stays. Quoted literals are
  // copied as they are, even one that stood right after the weekday.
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
  // The zone letter takes the space beside it along, before or after, so no pattern starts or ends
  // with a blank. Seconds and the AP marker stay.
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
