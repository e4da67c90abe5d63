#include "logging/log_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/joiner_cases.h"
#include "logging/joining_format_characters.h"
#include "logging/logger.h"

namespace norvane {
namespace {

TEST(LogText, ControlsSeparatorsAndInvisibleCharactersAreEscaped) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "Terminal 5 torn down (exit)", "Terminal 5 torn down (exit)"},
      {"empty", "", ""},
      // Long enough for the eight-byte steps of the plain-text check, edges included.
      {"space and tilde stay", "~ ~~~~~~~ !~~~~~~ ~", "~ ~~~~~~~ !~~~~~~ ~"},
      {"DEL inside a step", "abcdefg\x7Fhijklmnop", "abcdefg\\x7Fhijklmnop"},
      {"unit separator after a step", "abcdefgh\x1Fijklmnop", "abcdefgh\\x1Fijklmnop"},
      {"line breaks and tab", "a\nb\r\nc\td", "a\\x0Ab\\x0D\\x0Ac\\x09d"},
      {"NUL and a terminal colour", std::string("a\0b\x1B[31mred", 11), "a\\x00b\\x1B[31mred"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"C1 NEL and CSI", "a\xC2\x85z\xC2\x9B", "a\\x85z\\x9B"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
      {"bidi override and isolate", "evil\u202Etxt.exe\u2066", "evil\\u{202E}txt.exe\\u{2066}"},
      {"zero-width, soft hyphen and BOM", "a\u200Bb\u00ADc\uFEFF",
       "a\\u{200B}b\\u{00AD}c\\u{FEFF}"},
      {"tag character", "a\U000E0041", "a\\u{E0041}"},
      // A lone byte 0x9B is CSI to an 8-bit terminal: it must not pass raw.
      {"ill-formed UTF-8", "a\x9B[2Jb\xE2\x80", "a\xEF\xBF\xBD[2Jb\xEF\xBF\xBD"},
      {"backslashes and quotes stay", "C:\\x41 \"q\"", "C:\\x41 \"q\""},
      {"Latin-1, CJK and emoji stay", "Jos\xC3\xA9 \xC2\xA0\xE6\x9D\xB1 \xF0\x9F\x93\xB1",
       "Jos\xC3\xA9 \xC2\xA0\xE6\x9D\xB1 \xF0\x9F\x93\xB1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapedLogText(c.in), c.out);
    EXPECT_EQ(logTextNeedsEscaping(c.in), c.in != c.out);
  }
}

// JSON for a terminal or a file a person reads: the characters the log escapes become JSON
// escapes inside strings, and the white space between tokens of an indented document stays.
TEST(LogText, JSONTextKeepsItsLayoutAndEscapesInsideStrings) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"compact and plain", R"({"a":"b"})", R"({"a":"b"})"},
      {"indented", "{\n  \"a\": [\n    1\r\n  ]\t}", "{\n  \"a\": [\n    1\r\n  ]\t}"},
      {"bidi override, separators and C1", "{\n  \"n\": \"e\u202Ev\u2028\xC2\x85\"\n}",
       "{\n  \"n\": \"e\\u202Ev\\u2028\\u0085\"\n}"},
      {"DEL and a tag character as a surrogate pair", "[\"\x7F\U000E0041\"]",
       "[\"\\u007F\\uDB40\\uDC41\"]"},
      {"escapes the writer made stay", R"(["\u001b\n\"\\"])", R"(["\u001b\n\"\\"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapedJSONText(c.in), c.out);
  }
}

// The plain-text check reads eight bytes a step: every byte value at every place of a step and
// of the tail against a byte-by-byte reading.
TEST(LogText, EveryByteIsCheckedWhereverItStands) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool plain = byte >= 0x20 && byte < 0x7F;  // a lone byte of 0x80 or more is not UTF-8
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'k');
      text[at] = static_cast<char>(byte);
      if (logTextNeedsEscaping(text) == plain) ADD_FAILURE() << "byte " << byte << " at " << at;
    }
  }
}

class SunkLines {
 public:
  SunkLines() {
    Logger::setSink(
        [this](LogLevel, const std::string&, const std::string&, const std::string& message) {
          std::lock_guard lock(mutex_);
          messages_.push_back(message);
        });
  }
  ~SunkLines() { Logger::setSink(nullptr); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Whatever a call site formats in, the line the logger writes is escaped: a peer's reason or
// name cannot end it early or start a line of its own.
TEST(LogText, TheLoggerEscapesEveryMessage) {
  SunkLines log;
  const Logger logger("com.quellbrook.host", "Terminal");
  const std::string reason = "bye\n2030-01-01T00:00:00.000Z error [forged] \u202Eevil";
  logger.info("Terminal %s torn down (%s)", "T1", reason.c_str());
  logger.log(LogLevel::warning, "name=" + std::string("a\x1B]0;title\x07"));
  const std::vector<std::string> report{"CONNECTION LOST: x\ny", "  client = z\u2028", ""};
  logger.logLines(LogLevel::error, report);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Terminal T1 torn down (bye\\x0A2030-01-01T00:00:00.000Z error [forged] "
                "\\u{202E}evil)",
                "name=a\\x1B]0;title\\x07",
                "CONNECTION LOST: x\\x0Ay\n  client = z\\u{2028}\n",
            }));
}

// What reaches standard error: one prefixed line per message, or per line of a report.
TEST(LogText, StandardErrorGetsOneLinePerLineOfAMessage) {
  char path[] = "/tmp/norvane-log-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  const Logger logger("com.quellbrook.host", "Trust");
  logger.warning("rebind name=%s", "Eve\r\n2030-01-01 error [x/y] forged");
  const std::vector<std::string> report{"first", "second\u2029"};
  logger.logLines(LogLevel::error, report);
  logger.debug("below the minimum level: not written");
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ::unlink(path);

  ASSERT_EQ(lines.size(), 3u);
  const struct {
    std::string level;
    std::string text;
  } expected[] = {
      {"warning [com.quellbrook.host/Trust] ",
       "rebind name=Eve\\x0D\\x0A2030-01-01 error [x/y] forged"},
      {"error [com.quellbrook.host/Trust] ", "first"},
      {"error [com.quellbrook.host/Trust] ", "second\\u{2029}"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ " comes first.
    ASSERT_GT(lines[i].size(), 25u);
    EXPECT_EQ(lines[i][10], 'T');
    EXPECT_EQ(lines[i].substr(23, 2), "Z ");
    EXPECT_EQ(lines[i].substr(25), expected[i].level + expected[i].text);
  }
}

// Real text needs a few format characters where they stand: the non-joiner of a Persian word, the
// joiner of a Hindi half form or of an emoji sequence, the Mongolian vowel separator, the tags
// of a subdivision flag. There the log keeps them; anywhere else they are as suspect as any
// invisible character and stay escaped, and so does everything that can reorder the line.
TEST(LogText, AFormatCharacterStaysOnlyWhereRealTextNeedsIt) {
  const std::string scotland = testing::subdivisionFlag("gbsct");
  const std::string wales = testing::subdivisionFlag("gbwls");
  ASSERT_EQ(scotland.size(), 28u) << "python3 is needed to name the flags' characters";
  const std::string tags = scotland.substr(4, 20);  // g b s c t, after the flag
  const std::string cancel = scotland.substr(24);
  const struct {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"a Persian word's non-joiner", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"a Persian name's non-joiner, before a right-joining letter",
       "\u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647",
       "\u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647"},
      {"a non-joiner after a vowel mark on its letter", "\u0628\u064E\u200C\u062A",
       "\u0628\u064E\u200C\u062A"},
      {"a joiner between Syriac and N'Ko letters of their own",
       "\u0712\u200D\u0712 \u07CA\u200D\u07CA", "\u0712\u200D\u0712 \u07CA\u200D\u07CA"},
      {"a Hindi half form and an explicit virama",
       "\u0915\u094D\u200D\u0937 \u0915\u094D\u200C\u0937",
       "\u0915\u094D\u200D\u0937 \u0915\u094D\u200C\u0937"},
      {"Bengali ra-phala", "\u09B0\u200D\u09CD\u09AF", "\u09B0\u200D\u09CD\u09AF"},
      {"a Malayalam chillu ending a word", "\u0D28\u0D4D\u200D \u0D35",
       "\u0D28\u0D4D\u200D \u0D35"},
      {"emoji sequences, with a variation selector and a skin tone",
       "\U0001F469\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308 "
       "\U0001F9D1\U0001F3FD\u200D\U0001F4BB",
       "\U0001F469\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308 "
       "\U0001F9D1\U0001F3FD\u200D\U0001F4BB"},
      {"the Mongolian vowel separator before a final a", "\u182C\u1820\u1837\u180E\u1820",
       "\u182C\u1820\u1837\u180E\u1820"},
      {"the flags of Scotland and Wales", scotland + " " + wales, scotland + " " + wales},
      {"joiners at the start, at the end and between Latin letters",
       "\u200DAna\u200C a\u200Db Auf\u200Clage",
       "\\u{200D}Ana\\u{200C} a\\u{200D}b Auf\\u{200C}lage"},
      {"a non-joiner after an Arabic word, and between Arabic and Latin",
       "\u0633\u200C \u0633\u200Ca", "\u0633\\u{200C} \u0633\\u{200C}a"},
      {"two non-joiners in a row", "\u0633\u200C\u200C\u0632", "\u0633\\u{200C}\\u{200C}\u0632"},
      {"a joiner between a letter and an emoji, a non-joiner between emoji",
       "a\u200D\U0001F4BB \U0001F469\u200C\U0001F4BB",
       "a\\u{200D}\U0001F4BB \U0001F469\\u{200C}\U0001F4BB"},
      {"a joiner between letters of two scripts", "\u0628\u200D\u0712", "\u0628\\u{200D}\u0712"},
      {"a joiner between a Latin letter and a virama", "a\u200D\u094D", "a\\u{200D}\u094D"},
      {"the vowel separator between Latin letters and after a Mongolian word",
       "a\u180Eb \u1820\u180E", "a\\u{180E}b \u1820\\u{180E}"},
      {"a tag alone", "a\U000E0067", "a\\u{E0067}"},
      {"tags after a chequered flag", "\U0001F3C1" + tags + cancel,
       "\U0001F3C1\\u{E0067}\\u{E0062}\\u{E0073}\\u{E0063}\\u{E0074}\\u{E007F}"},
      {"a black flag's tags without the cancel tag", "\U0001F3F4" + tags + " x",
       "\U0001F3F4\\u{E0067}\\u{E0062}\\u{E0073}\\u{E0063}\\u{E0074} x"},
      {"a black flag and the cancel tag alone", "\U0001F3F4" + cancel, "\U0001F3F4\\u{E007F}"},
      {"eight tags: no subdivision code is that long",
       "\U0001F3F4" + tags + tags.substr(0, 12) + cancel,
       "\U0001F3F4\\u{E0067}\\u{E0062}\\u{E0073}\\u{E0063}\\u{E0074}\\u{E0067}\\u{E0062}"
       "\\u{E0073}\\u{E007F}"},
      {"an override inside a Persian word", "\u0645\u06CC\u202E\u062E\u2067",
       "\u0645\u06CC\\u{202E}\u062E\\u{2067}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(escapedLogText(c.in), c.out);
    EXPECT_EQ(logTextNeedsEscaping(c.in), c.in != c.out);
  }
}

// Each joining letter, virama, emoji and Mongolian letter that Perl's tables know, with a joiner
// where it joins and where it does not.
TEST(LogText, JoinersStayWherePerlsUnicodeTablesSayTheyJoin) {
  const auto cases = testing::joinerCasesFromPerl();
  ASSERT_GE(cases.size(), 5000u) << "perl is needed as the outside oracle";
  for (const auto& c : cases) {
    std::string expected = c.text;
    if (!c.kept) {
      char32_t point = 0;
      for (std::size_t i = 0; i < c.length; ++i)
        point = (point << 6) | (static_cast<unsigned char>(c.text[c.at + i]) & 0x3F);
      point &= c.length == 2 ? 0x7FF : c.length == 3 ? 0xFFFF : 0x1FFFFF;
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(point));
      expected.replace(c.at, c.length, escape);
    }
    EXPECT_EQ(joinsItsNeighbours(c.text, c.at), c.kept) << c.text;
    EXPECT_EQ(escapedLogText(c.text), expected);
  }
}

}  // namespace
}  // namespace norvane
