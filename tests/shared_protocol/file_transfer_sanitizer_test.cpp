/*
 * Checks how a received file name is cleaned and then cut to a byte limit. Cleaning is tested in
 * three ways: against shared interop cases read from a file, against a table of edge cases, and
 * with random names whose results must obey general rules. The last test covers the byte cap,
 * which is a separate step applied to a name after cleaning. Lengths are counted in grapheme
 * clusters for cleaning and in UTF-8 bytes for the cap.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "json/json.h"
#include "message_test_support.h"
#include "shared_protocol/file_transfer_sanitizer.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane::testing {
namespace {

using unicode::graphemeBoundaries;

// The boundaries include both the start and the end of the text, so n characters give n + 1
// entries. The list must not be empty, or the unsigned subtraction would wrap round.
std::size_t characterCount(std::string_view s) {
  return graphemeBoundaries(s).size() - 1;
}

struct FixtureCase {
  std::string name;
  std::string input;
  std::string expected;
};

// Reads one JSON object per line and skips empty lines. A file that cannot be opened gives an
// empty list instead of an error, and a case that lacks one of the three fields throws.
std::vector<FixtureCase> loadFixture() {
  std::ifstream in(NORVANE_FIXTURES_DIR "/interop/sanitizer.jsonl");
  std::vector<FixtureCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto j = json::parse(line);
    cases.push_back({j.at("name").get<std::string>(), j.at("input").get<std::string>(),
                     j.at("expected").get<std::string>()});
  }
  return cases;
}

TEST(FileTransferSanitizer, MatchesEveryInteropCase) {
  const auto cases = loadFixture();
  // Without this check an unreadable fixture file would leave the loop with nothing to do and the
  // test would pass.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    EXPECT_EQ(FileTransferSanitizer::sanitizeFileName(c.input), c.expected) << c.name;
  }
}

TEST(FileTransferSanitizer, CleansNamesTheInteropFileLeavesOut) {
  const std::string fallback(FileTransferSanitizer::fallbackFileName);
  // Names with nothing usable left, such as "..", "///" or a lone "_", must give this fallback.
  // The cut to 120 characters comes after blanks are trimmed, so 119 letters followed by " b" end
  // in a space. The NUL case passes its length because a plain literal would stop at the NUL.
  const struct {
    const char* label;
    std::string input;
    std::string expected;
  } cases[] = {
      {"underscores kept", "__init__.py", "__init__.py"},
      {"lone underscore between dashes", "-_-", "-_-"},
      {"only an underscore", "_", fallback},
      {"one full stop", ".", fallback},
      {"two full stops", "..", fallback},
      {"three full stops", "...", fallback},
      {"spaces", "   ", fallback},
      {"solidi", "///", fallback},
      {"override alone", "\u202E", fallback},
      {"two leading full stops", "..hidden", "_hidden"},
      {"NUL", std::string("a\0b", 3), "a_b"},
      {"next line is a control", "a\u0085b", "a_b"},
      {"line separator is white space", "a\u2028b", "a b"},
      {"byte order mark", "\uFEFFreport.pdf", "_report.pdf"},
      {"isolates", "a\u2066b\u2069.txt", "a_b_.txt"},
      {"Arabic letter mark", "a\u061Cb", "a_b"},
      {"soft hyphen", "pass\u00ADword", "pass_word"},
      {"zero width joiner splits an emoji family", "\U0001F468\u200D\U0001F469.png",
       "\U0001F468_\U0001F469.png"},
      {"Hangul jamo compose", "\u1100\u1161.txt", "\uAC00.txt"},
      {"fullwidth solidus is not a separator", "a\uFF0Fb", "a\uFF0Fb"},
      {"invalid UTF-8 becomes replacement characters",
       "a\xFF"
       "b",
       "a\uFFFDb"},
      {"130 letters", repeat("a", 130), repeat("a", 120)},
      {"cut keeps a trailing space", repeat("a", 119) + " b" + repeat("c", 10),
       repeat("a", 119) + " "},
      {"120 emoji with skin tone", repeat("\U0001F44D\U0001F3FD", 125),
       repeat("\U0001F44D\U0001F3FD", 120)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTransferSanitizer::sanitizeFileName(c.input), c.expected) << c.label;
  }
}

// States the forbidden set separately from the sanitizer, through ICU properties. The white space
// test is needed beside the control test, since U+2028 and U+3000 are blanks but not control
// characters; the plain space alone is let through.
bool isForbiddenScalar(UChar32 c) {
  const auto category = u_charType(c);
  return c == '/' || c == '\\' || c == ':' || category == U_CONTROL_CHAR ||
         category == U_FORMAT_CHAR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) ||
         (c != ' ' && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
}

// Random names over the characters that interact in the rules; every result must keep the
// promises made to the file-transfer service.
TEST(FileTransferSanitizer, KeepsItsPromisesForRandomNames) {
  const std::vector<std::string> alphabet = {
      ".",      " ",          "_",          "/",          "\\",     ":",      "a",   "Z",  "\u0301",
      "\u0332", "\u200B",     "\u200D",     "\u202E",     "\u3000", "\u00A0", "\t",  "\n", "\u0085",
      "\u0D4E", "\U0001F44D", "\U0001F3FD", "\U0001F1E9", "e",      "\u00E9", "\xFF"};
  // The fixed seed gives the same engine output on every run, so a failing name turns up again
  // with the same standard library.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // Every tenth round draws up to 300 pieces to go past the 120-character limit; the others stay
    // at 12 or fewer, where short names made up only of stops and blanks are likely.
    const int length = std::uniform_int_distribution<int>(0, round % 10 == 0 ? 300 : 12)(random);
    for (int i = 0; i < length; ++i) input += alphabet[random() % alphabet.size()];
    const std::string out = FileTransferSanitizer::sanitizeFileName(input);

    // Must stop the test here, because front() on an empty string is undefined.
    ASSERT_FALSE(out.empty()) << input;
    EXPECT_NE(out.front(), '.') << input;
    EXPECT_NE(out.front(), ' ') << input;
    EXPECT_LE(characterCount(out), 120u) << input;
    EXPECT_EQ(out.find("  "), std::string::npos) << input;
    const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
    // There is no increment because U8_NEXT moves i past one whole scalar. It sets c to a negative
    // value for ill-formed bytes.
    for (int32_t i = 0; i < static_cast<int32_t>(out.size());) {
      UChar32 c;
      U8_NEXT(bytes, i, static_cast<int32_t>(out.size()), c);
      ASSERT_GE(c, 0) << "invalid UTF-8 for " << input;
      EXPECT_FALSE(isForbiddenScalar(c)) << std::hex << c << " in result for " << input;
    }
    const auto bounds = graphemeBoundaries(out);
    // Looks at neighbouring pairs of characters, so a name of one character, with two boundaries,
    // skips the loop. A stop that carries a combining mark is longer than one byte and does not
    // count as a lone stop.
    for (std::size_t i = 0; i + 2 < bounds.size(); ++i) {
      const bool loneStop = bounds[i + 1] - bounds[i] == 1 && out[bounds[i]] == '.';
      const bool nextLoneStop = bounds[i + 2] - bounds[i + 1] == 1 && out[bounds[i + 1]] == '.';
      EXPECT_FALSE(loneStop && nextLoneStop) << input;
    }
  }
}

TEST(FileTransferSanitizer, CapsNamesAtTheFileSystemByteLimit) {
  const std::string thumbs = "\U0001F44D\U0001F3FD";  // 8 bytes, one character
  // The name gives way before the extension: 255 bytes less ".pdf" leave 251 letters. Whole
  // characters are dropped, so 31 thumbs and ".png" take 252 bytes, as one more would make 260.
  // Only a single character that is itself too long is cut inside: "a" and 127 two-byte marks make
  // 255.
  const struct {
    const char* label;
    std::string input;
    std::size_t maxBytes;
    std::string expected;
  } cases[] = {
      {"short name unchanged", "report.pdf", 255, "report.pdf"},
      {"exactly the limit", repeat("a", 255), 255, repeat("a", 255)},
      {"extension kept", repeat("a", 300) + ".pdf", 255, repeat("a", 251) + ".pdf"},
      {"two-byte letters not split", repeat("\u00E9", 150) + ".txt", 255,
       repeat("\u00E9", 125) + ".txt"},
      {"emoji with modifier not split", repeat(thumbs, 40) + ".png", 255,
       repeat(thumbs, 31) + ".png"},
      {"no extension", repeat(thumbs, 120), 255, repeat(thumbs, 31)},
      {"letter with its mark kept together", repeat("x\u0332", 120), 255, repeat("x\u0332", 85)},
      {"only the last extension is kept", repeat("a", 300) + ".tar.gz", 255,
       repeat("a", 252) + ".gz"},
      {"extension longer than the limit is cut", "a." + repeat("b", 300), 255,
       "a." + repeat("b", 253)},
      {"leading full stop is no extension", "." + repeat("b", 300), 255, "." + repeat("b", 254)},
      {"a character is never split", repeat("a", 254) + "\u00E9", 255, repeat("a", 254)},
      {"smaller limit", "abcdef.txt", 8, "abcd.txt"},
      {"one character over the limit is cut between scalars", "a" + repeat("\u0301", 300), 255,
       "a" + repeat("\u0301", 127)},
      {"limit below one scalar counts as four", "\U0001F600\U0001F600", 1, "\U0001F600"},
  };
  for (const auto& c : cases) {
    const std::string out = FileTransferSanitizer::capFileNameBytes(c.input, c.maxBytes);
    EXPECT_EQ(out, c.expected) << c.label;
    // A limit under four is treated as four, the longest UTF-8 form of one scalar, so the bound is
    // raised to match.
    EXPECT_LE(out.size(), std::max<std::size_t>(c.maxBytes, 4)) << c.label;
  }
  // The longest sanitized name in bytes fits once capped.
  const std::string longest = FileTransferSanitizer::sanitizeFileName(repeat("\U0001F600", 130));
  // The 130 emoji are first cut to 120 characters of four bytes each, which is 480 bytes.
  EXPECT_EQ(longest.size(), 480u);
  // Uses the default limit: 63 emoji take 252 bytes, and a 64th would reach 256.
  EXPECT_EQ(FileTransferSanitizer::capFileNameBytes(longest), repeat("\U0001F600", 63));
}

}  // namespace
}  // namespace norvane::testing
