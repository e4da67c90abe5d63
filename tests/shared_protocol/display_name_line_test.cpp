#include <gtest/gtest.h>

#include <string>

#include "../support/joiner_cases.h"
#include "shared_protocol/display_name_line.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane::testing {
namespace {

const std::string kFingerprint(64, 'a');

TEST(DisplayNameLine, ShowsANameOnOneLineOfBoundedLength) {
  const struct {
    const char* label;
    std::string name;
    std::string shown;
  } cases[] = {
      {"an ordinary name", "Anna's iPhone", "Anna's iPhone"},
      {"letters of any script and emoji stay",
       "J\u00f6rg \u0645\u062d\u0645\u062f \U0001F469\u200D\U0001F4BB",
       "J\u00f6rg \u0645\u062d\u0645\u062f \U0001F469\u200D\U0001F4BB"},
      {"the forged fingerprint of the attack lands on the same line",
       "Alice Phone. Fingerprint: " + kFingerprint + std::string(14, '\n'),
       "Alice Phone. Fingerprint: " + kFingerprint.substr(0, 21) + "\u2026"},
      {"every kind of line break",
       "a\nb\rc\r\nd\x0b"
       "e\x0c"
       "f\u0085g\u2028h\u2029i",
       "a b c d e f g h i"},
      {"tabs, NUL and DEL",
       std::string("a\tb\0c\x7f"
                   "d",
                   7),
       "a b c d"},
      {"bidirectional overrides and isolates cannot reorder what follows",
       "Bob\u202E321\u202C \u2067x\u2069\u200E\u200F", "Bob 321 x"},
      {"zero-width and soft-hyphen format characters", "a\u200Bb\u00ADc\uFEFFd", "a b c d"},
      {"runs of spaces fold and the ends are trimmed", " \n  Bob \u00a0\u3000 Phone\n\n",
       "Bob Phone"},
      {"nothing but breaks", "\n\r\t\u202E", ""},
      {"invalid UTF-8 shows replacement characters",
       "a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"at the limit", std::string(48, 'x'), std::string(48, 'x')},
      {"one past the limit", std::string(49, 'x'), std::string(47, 'x') + "\u2026"},
      {"no space is left before the ellipsis", std::string(46, 'x') + " yyyy",
       std::string(46, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(displayNameLine(c.name), c.shown);
  }
}

// A joiner, a non-joiner, the Mongolian vowel separator and the tags of a flag stay where the word
// or the emoji they stand in needs them, and count as a space anywhere else; a cut that leaves one
// at the end drops it, so the line shows the same when it is cleaned again.
TEST(DisplayNameLine, KeepsAJoinerOnlyWhereItJoins) {
  const std::string persian = "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645";
  const std::string scotland = subdivisionFlag("gbsct");
  ASSERT_EQ(scotland.size(), 28u) << "python3 is needed to name the flag's characters";
  const struct {
    const char* label;
    std::string name;
    std::string shown;
  } cases[] = {
      {"a Persian word", persian, persian},
      {"a Hindi half form and an emoji sequence",
       "\u0915\u094D\u200D\u0937 \U0001F469\u200D\U0001F4BB",
       "\u0915\u094D\u200D\u0937 \U0001F469\u200D\U0001F4BB"},
      {"the Mongolian vowel separator in its word", "\u182C\u1820\u1837\u180E\u1820",
       "\u182C\u1820\u1837\u180E\u1820"},
      {"the flag of Scotland", scotland + " Lab", scotland + " Lab"},
      {"joiners at the ends and between Latin letters", "\u200DAna\u200C a\u200Db\u200D",
       "Ana a b"},
      {"the vowel separator between Latin letters", "a\u180Eb", "a b"},
      {"tags after anything but the black flag", "x\U000E0067\U000E007Fy", "x y"},
      {"the cut leaves a non-joiner at the end", std::string(46, 'x') + "\u0633\u200C\u0632z",
       std::string(46, 'x') + "\u0633\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string shown = displayNameLine(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(displayLine(shown), shown);
  }
}

// Each joining letter, virama, emoji and Mongolian letter that Perl's tables know: a joiner
// stays where it joins, and is a space where it does not.
TEST(DisplayNameLine, KeepsAJoinerWherePerlsUnicodeTablesSayItJoins) {
  const auto cases = joinerCasesFromPerl();
  ASSERT_GE(cases.size(), 5000u) << "perl is needed as the outside oracle";
  for (const auto& c : cases) {
    std::string expected = c.text;
    if (!c.kept) expected.replace(c.at, c.length, " ");
    EXPECT_EQ(displayLine(c.text), expected);
  }
}

// Any text shown as one line (an event-log message) is cleaned the same way, at any length.
TEST(DisplayNameLine, DisplayLineCleansWithoutCutting) {
  const std::string text = std::string(100, 'x') + "\u202E\u2028 y\xC2\x85";
  EXPECT_EQ(displayLine(text), std::string(100, 'x') + " y");
  EXPECT_EQ(displayNameLine(text), std::string(47, 'x') + "\u2026");
}

TEST(DisplayNameLine, CountsTheLimitInCharactersTheUserSees) {
  // Each family emoji is seven code points and one character; each "é" is two code points.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  std::string families;
  for (int i = 0; i < 5; ++i) families += family;
  EXPECT_EQ(displayNameLine(families, 5), families);
  EXPECT_EQ(displayNameLine(families, 4), family + family + family + "\u2026");

  const std::string accented = "e\u0301";
  std::string many;
  for (int i = 0; i < 10; ++i) many += accented;
  const std::string shown = displayNameLine(many, 4);
  EXPECT_EQ(shown, accented + accented + accented + "\u2026");
  EXPECT_EQ(unicode::graphemeBoundaries(shown).size() - 1, 4u);
}

// What a file or a line of output carries is bounded in bytes as well: one character may carry
// any number of marks. The cut falls at a character's end, with no space left before the "…".
TEST(DisplayNameLine, WithinABoundOfBytesTheCutFallsAtACharactersEnd) {
  std::string heavy = "e";
  for (int i = 0; i < 40; ++i) heavy += "\u0301";  // 81 bytes, one character
  const struct {
    const char* label;
    std::string name;
    std::size_t maxBytes;
    std::string shown;
  } cases[] = {
      {"fits", "Ana " + heavy, 85, "Ana " + heavy},
      {"a marked character that does not fit goes whole, and the space before it", "Ana " + heavy,
       84, "Ana\u2026"},
      {"past the character limit first", std::string(60, 'x'), 256,
       std::string(47, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string shown = displayNameLineWithin(c.name, c.maxBytes);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), c.maxBytes);
  }
}

}  // namespace
}  // namespace norvane::testing
