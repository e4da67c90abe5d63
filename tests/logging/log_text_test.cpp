#include "logging/log_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace norvane
