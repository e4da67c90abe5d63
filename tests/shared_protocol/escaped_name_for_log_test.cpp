#include "shared_protocol/quoted_display_name.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/joiner_cases.h"
#include "../support/run_command.h"
#include "code_point_utf8.h"
#include "json/utf8.h"

namespace norvane::testing {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char b : bytes) {
    out += digits[static_cast<unsigned char>(b) >> 4];
    out += digits[static_cast<unsigned char>(b) & 0xF];
  }
  return out;
}

// Reads each logged name back with Python's own Unicode tables (not ICU's, which the code asks):
// its escapes must give the name again; a name whose mark stands on a letter or digit must be
// logged as it is; any other must leave no mark drawn on something that is not a letter or digit
// and no blank but the plain space. Prints one line per fault, then how many names it read.
constexpr const char* kPythonReader = R"(
import sys, unicodedata
def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] != '\\':
            out.append(s[i]); i += 1
        elif s[i + 1] == 'u':
            end = s.index('}', i); out.append(chr(int(s[i + 3:end], 16))); i = end + 1
        elif s[i + 1] == 'x':
            out.append(chr(int(s[i + 2:i + 4], 16))); i += 4
        else:
            out.append(s[i + 1]); i += 2
    return ''.join(out)
def blank(c):
    name = unicodedata.name(c, '')
    return (unicodedata.category(c) == 'Zs' and c != ' ') or name == 'BRAILLE PATTERN BLANK' \
        or 'FILLER' in name
read = 0
for line in open(sys.argv[1]):
    kind, name, logged = line.split()
    name, logged = bytes.fromhex(name).decode(), bytes.fromhex(logged).decode()
    read += 1
    if unescape(logged) != name:
        print('lost', line.strip()); continue
    if kind == 'carried':
        if logged != name: print('changed', line.strip())
        continue
    base = None
    for c in logged:
        if blank(c):
            print('blank', line.strip()); break
        if unicodedata.category(c)[0] == 'M':
            if base is None or unicodedata.category(base)[0] not in 'LN':
                print('floats', line.strip()); break
        elif c not in '\u200c\u200d':
            base = c
print('read', read)
)";

// Every combining mark of Unicode (as ICU knows it) on every blank (each space separator, the
// blank Braille cell, the Hangul fillers), on punctuation and at the start is logged as its
// escape, and so is the blank under it; on a letter or digit of four scripts it stays as it is.
// Python's tables judge the result, so a character class the code misreads cannot pass twice.
TEST(EscapedNameForLog, PythonFindsNoMarkOrBlankLeftOffALetterOrDigit) {
  std::vector<UChar32> marks;
  std::vector<std::string> blanks = {"\u2800"};
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const auto category = U_GET_GC_MASK(c);
    if ((category & U_GC_M_MASK) != 0) marks.push_back(c);
    if ((category & U_GC_ZS_MASK) != 0 ||
        (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
         (category & (U_GC_M_MASK | U_GC_CF_MASK | U_GC_CN_MASK)) == 0))
      blanks.push_back(utf8(c));
  }
  ASSERT_GE(marks.size(), 2000u);
  ASSERT_GE(blanks.size(), 20u) << "the space separators and the Hangul fillers";
  const std::string punctuation[] = {".", "_", "-", "!"};
  const std::string carriers[] = {"e", "4", "\u0915", "\u0E01"};

  const auto folder =
      std::filesystem::temp_directory_path() / ("escaped-name-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto logged = folder / "logged.txt";
  const auto reader = folder / "reader.py";
  std::ofstream(reader) << kPythonReader;
  {
    std::ofstream out(logged, std::ios::binary);
    const auto write = [&](const char* kind, const std::string& name) {
      out << kind << ' ' << hex(name) << ' ' << hex(escapedNameForLog(name)) << '\n';
    };
    for (const UChar32 mark : marks) {
      const std::string m = utf8(mark);
      write("floating", m + "Ana");
      for (const auto& blank : blanks) write("floating", "Ana" + blank + m + "x");
      // A variation selector on punctuation draws nothing, and stays.
      if (!u_hasBinaryProperty(mark, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        for (const auto& p : punctuation) write("floating", "Ana" + p + m + "x");
      for (const auto& carrier : carriers) write("carried", "Ana " + carrier + m + "x");
    }
  }
  std::istringstream faults(
      runCommand("python3 " + reader.string() + " " + logged.string() + " 2>&1"));
  std::filesystem::remove_all(folder);
  std::size_t read = 0;
  for (std::string line; std::getline(faults, line);) {
    if (line.rfind("read ", 0) == 0)
      read = std::stoul(line.substr(5));
    else
      ADD_FAILURE() << line;
  }
  ASSERT_GE(read, marks.size() * 20) << "python3 is needed as the outside oracle";
}

// Beside the marks, what the logger escapes keeps the logger's form, ill-formed bytes read as
// U+FFFD as they do there, and names without a floating mark or a blank log as escapedForLog
// logs them.
TEST(EscapedNameForLog, KeepsTheLoggersOwnEscapes) {
  const struct {
    const char* label;
    std::string name;
    std::string logged;
  } cases[] = {
      {"quotes, a backslash and a line break", "Eve \"x\\y\"\n", "Eve \\\"x\\\\y\\\"\\x0A"},
      {"a mark after a control or a format character", "a\t\u0308b\u200B\u0308",
       "a\\x09\\u{0308}b\\u{200B}\\u{0308}"},
      {"a joiner between a letter and a mark joins nothing: the mark floats", "a\u200D\u0308",
       "a\\u{200D}\\u{0308}"},
      {"ill-formed bytes, alone and under a mark", "a\xC3(b\xFF\u0308", "a\uFFFD(b\uFFFD\\u{0308}"},
      {"an emoji sequence keeps its joiner", "\U0001F469\u200D\U0001F4BB",
       "\U0001F469\u200D\U0001F4BB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(escapedNameForLog(c.name), c.logged);
  }
  for (const std::string name : {"Ana's tablet", "Zo\u00EB's Mac", "Eve \"x\"\n\u202E"})
    EXPECT_EQ(escapedNameForLog(name), escapedForLog(name)) << name;
}

// A logged name keeps the joiners, the Mongolian vowel separator and the flag tags its words and
// emoji need, as the window shows them, and escapes them anywhere else; it gains no isolate.
TEST(EscapedNameForLog, KeepsAJoinerOnlyWhereItJoins) {
  const std::string scotland = subdivisionFlag("gbsct");
  ASSERT_EQ(scotland.size(), 28u) << "python3 is needed to name the flag's characters";
  const struct {
    const char* label;
    std::string name;
    std::string logged;
  } cases[] = {
      {"a Persian name", "\u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647",
       "\u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647"},
      {"an Arabic name, with no isolate", "\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F",
       "\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F"},
      {"an emoji sequence and a flag", "\U0001F469\u200D\U0001F4BB " + scotland,
       "\U0001F469\u200D\U0001F4BB " + scotland},
      {"the Mongolian vowel separator in its word", "\u182C\u1820\u1837\u180E\u1820",
       "\u182C\u1820\u1837\u180E\u1820"},
      {"joiners at the ends and between Latin letters", "\u200DAna\u200C a\u200Db",
       "\\u{200D}Ana\\u{200C} a\\u{200D}b"},
      {"a joiner after a quote", "Ana\"\u200D\U0001F4BB", "Ana\\\"\\u{200D}\U0001F4BB"},
      {"the vowel separator alone", "a\u180Eb \u180E", "a\\u{180E}b \\u{180E}"},
      {"a lone tag", "a\U000E0067", "a\\u{E0067}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(escapedNameForLog(c.name), c.logged);
  }
  for (const auto& c : joinerCasesFromPerl()) {
    const std::string logged = escapedNameForLog(c.text);
    EXPECT_EQ(logged == c.text, c.kept) << c.text << " logs as " << logged;
  }
}

}  // namespace
}  // namespace norvane::testing
