#include "shared_protocol/quoted_display_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_command.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane::testing {
namespace {

const std::string kOpen = "\u201C";
const std::string kClose = "\u201D";

std::string quoted(const std::string& shown) {
  return kOpen + shown + kClose;
}

// A name that closes the quotes early and puts a fingerprint of its own after them must still
// read as one name: the quoted span is the whole name, and the only curly double quotes are the
// two around it. Every kind of quotation mark, and every character drawn like one, shows as one
// straight apostrophe.
TEST(QuotedDisplayName, QuotesInsideANameCannotCloseOurs) {
  const struct {
    const char* label;
    std::string name;
    std::string shown;
  } cases[] = {
      {"an ordinary name", "Anna's iPhone", "Anna's iPhone"},
      {"the typographic apostrophe of a phone's default name", "Anna\u2019s iPhone",
       "Anna's iPhone"},
      {"a closing quote and a forged fingerprint after it",
       "Ana's tablet\u201D Fingerprint eee3558e420641844307 \u201C",
       "Ana's tablet' Fingerprint eee3558e420641844307 '"},
      {"a straight double quote", "Ana\" Fingerprint: f932", "Ana' Fingerprint: f932"},
      {"curly single quotes", "\u2018Ana\u2019", "'Ana'"},
      {"low quotes", "\u201EAna\u201C \u201AAna\u2018", "'Ana' 'Ana'"},
      {"reversed quotes", "\u201BAna\u201F", "'Ana'"},
      {"guillemets", "\u00ABAna\u00BB \u2039Ana\u203A", "'Ana' 'Ana'"},
      {"corner brackets", "\u300CAna\u300D \u300EAna\u300F \uFF62Ana\uFF63", "'Ana' 'Ana' 'Ana'"},
      {"double prime quotation marks", "\u301DAna\u301E\u301F", "'Ana'"},
      {"fullwidth quotes", "\uFF02Ana\uFF07", "'Ana'"},
      {"primes drawn as quotes", "Ana\u2033 Ana\u2032 Ana\u2036", "Ana' Ana' Ana'"},
      {"a ditto mark and the Hebrew gershayim", "Ana\u3003 Ana\u05F4", "Ana' Ana'"},
      {"modifier letters drawn as quotes", "Ana\u02BA Ana\u02EE Ana\u02BC", "Ana' Ana' Ana'"},
      {"accents on their own", "Ana\u00B4 Ana` Ana\u02DD", "Ana' Ana' Ana'"},
      {"the quotation mark ornaments", "Ana\u275E Ana\u275D Ana\U0001F677", "Ana' Ana' Ana'"},
      {"a run of them shows as one apostrophe, so two cannot make a double quote",
       "Ana\u2019\u2019 Ana'' Ana\u201D\u201D\u201D Ana\u2032\u2032", "Ana' Ana' Ana' Ana'"},
      {"an accent on a quote goes with it",
       "Ana\u201D\u0301\u030B"
       "x",
       "Ana'x"},
      {"a joiner inside a run does not split it", "Ana'\u200D'x", "Ana'x"},
      {"a letter prepended to a quote goes with it", "Ana\u0D4E\u201D x", "Ana' x"},
      {"letters drawn like an apostrophe keep their shape", "\u05D9\u05D5\u05E1\u05D9",
       "\u05D9\u05D5\u05E1\u05D9"},
      {"letters, digits and emoji stay", "J\u00f6rg 42 \U0001F469\u200D\U0001F4BB",
       "J\u00f6rg 42 \U0001F469\u200D\U0001F4BB"},
      {"a line break between quotes is a space", "a\u201D\n\u201Cb", "a' 'b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quotedDisplayName(c.name), quoted(c.shown));
  }
}

// A diaeresis or a double acute that no letter carries draws like a closing double quote, as a
// lone acute draws like an apostrophe: the spacing accents, their combining forms on a space or at
// the start, and the marks the confusable data draws like them. On a letter they are its accent,
// and a real name keeps them, composed or not.
TEST(QuotedDisplayName, AccentsNoLetterCarriesShowAsTheApostropheAndALettersStay) {
  const std::string fake = " Fingerprint eee3558e420641844307";
  const struct {
    const char* label;
    std::string name;
    std::string shown;
  } cases[] = {
      {"a diaeresis on a composed letter", "Zo\u00EB Br\u00FCgger", "Zo\u00EB Br\u00FCgger"},
      {"a diaeresis on a decomposed letter", "Zoe\u0308 Bru\u0308gger", "Zoe\u0308 Bru\u0308gger"},
      {"a double acute on a letter, composed and not", "Erd\u0151s Erdo\u030Bs",
       "Erd\u0151s Erdo\u030Bs"},
      {"a Greek letter with a diaeresis and an accent", "\u03B9\u0308\u0301\u03B1 \u0390",
       "\u03B9\u0308\u0301\u03B1 \u0390"},
      {"the Arabic fathatan and the N'Ko double dot on their letters",
       "\u0643\u062A\u0627\u0628\u064B \u07CA\u07F3",
       "\u0643\u062A\u0627\u0628\u064B \u07CA\u07F3"},
      {"a tilde on a space is no quote", "Ana \u0303x \u02DC", "Ana \u0303x \u02DC"},
      {"the spacing diaeresis closing the quotes", "Ana's tablet\u00A8" + fake + "\u00A8",
       "Ana's tablet'" + fake + "'"},
      {"a combining diaeresis on a space", "Ana's tablet \u0308" + fake + " \u0308",
       "Ana's tablet'" + fake + "'"},
      {"a combining diaeresis at the start", "\u0308Ana", "'Ana"},
      {"a combining double acute on a space", "Ana \u030B x", "Ana' x"},
      {"the acute and grave on a space, as ´ and ` show", "Ana \u0301 Ana \u0300", "Ana' Ana'"},
      {"marks stacked on a space", "Ana \u0303\u0308x", "Ana'x"},
      {"a diaeresis after a line break or an invisible character",
       "Ana\n\u0308 Ana\u200B\u0308 Ana\u3164\u0308", "Ana' Ana' Ana'"},
      {"the Greek spacing accents with a diaeresis", "Ana\u0385 Ana\u1FED Ana\u1FC1",
       "Ana' Ana' Ana'"},
      {"marks the confusable data draws as the diaeresis and the double acute",
       "Ana \u07F3 Ana \u064B Ana\uFE70 Ana \u0344", "Ana' Ana' Ana' Ana'"},
      {"a diaeresis on a quote and one beside it make one run", "Ana\u201D\u0308\u00A8 \u0308x",
       "Ana'x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quotedDisplayName(c.name), quoted(c.shown));
  }
}

// Checked against Python's Unicode tables, which the code does not ask: every character whose
// compatibility decomposition is a space with a diaeresis or a double acute (¨, ˝, ΅, ῭…) shows as
// the apostrophe between two letters, and every letter that holds one of them (ä, ő, ӧ, ḧ…) shows
// as it is, composed and decomposed.
TEST(QuotedDisplayName, PythonsSpacingDiaeresesShowAsTheApostropheAndItsLettersKeepThem) {
  const std::string script =
      "import unicodedata\n"
      "marks = ('\\u0308', '\\u030b')\n"
      "for cp in range(0x110000):\n"
      "  if 0xd800 <= cp <= 0xdfff: continue\n"
      "  c = chr(cp)\n"
      "  k = unicodedata.normalize('NFKD', c)\n"
      "  d = unicodedata.normalize('NFD', c)\n"
      "  if len(k) > 1 and k[0] == ' ' and any(m in k for m in marks):\n"
      "    print('spacing', c.encode().hex())\n"
      "  elif unicodedata.category(c)[0] == 'L' and any(m in d for m in marks):\n"
      "    print('letter', c.encode().hex(), d.encode().hex())\n";
  std::istringstream lines(runCommand("python3 -c \"" + script + "\""));
  const auto bytes = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::size_t spacing = 0, letters = 0;
  for (std::string kind, composed, decomposed; lines >> kind >> composed;) {
    if (kind == "spacing") {
      ++spacing;
      SCOPED_TRACE(composed);
      EXPECT_EQ(quotedDisplayName("a" + bytes(composed) + "b"), quoted("a'b"));
    } else {
      ++letters;
      lines >> decomposed;
      SCOPED_TRACE(composed);
      for (const auto& letter : {bytes(composed), bytes(decomposed)})
        EXPECT_EQ(quotedDisplayName("x" + letter + "y"), quoted("x" + letter + "y"));
    }
  }
  // Unicode 14 has 6 such accents and 82 such letters; without python3 there are none.
  ASSERT_GE(spacing, 6u) << "python3 is needed as the outside oracle";
  ASSERT_GE(letters, 80u);
}

// The length limit counts what is shown: a run of quotes is one character of it, and the cut
// never leaves a quote of the name's own beside ours.
TEST(QuotedDisplayName, TheCutCountsARunOfQuotesOnce) {
  const std::string x46(46, 'x'), x47(47, 'x');
  const std::string run = "\u201D\u201D\u201D\u201D";
  const std::string fake = " Fingerprint eee3558e420641844307";
  const struct {
    const char* label;
    std::string name;
    std::string shown;
  } cases[] = {
      {"the cut falls just after the run", x46 + run + fake, x46 + "'\u2026"},
      {"the cut falls inside the run", x47 + run + fake, x47 + "\u2026"},
      {"the run ends the name at the limit", x47 + run, x47 + "'"},
      {"one run and the limit", x46 + run + "y", x46 + "'y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string shown = quotedDisplayName(c.name);
    EXPECT_EQ(shown, quoted(c.shown));
    const std::string inner =
        shown.substr(kOpen.size(), shown.size() - kOpen.size() - kClose.size());
    EXPECT_LE(unicode::graphemeBoundaries(inner).size() - 1, 48u);
  }
}

// Every character that PCRE2's own Unicode tables (not ICU's, which the code asks) give the
// Quotation_Mark property shows as the apostrophe between two letters.
TEST(QuotedDisplayName, EveryQuotationMarkPCRE2KnowsShowsAsTheApostrophe) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("quoted-name-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto all = folder / "all.txt";
  {
    std::ofstream out(all, std::ios::binary);
    for (char32_t c = 0x21; c <= 0x10FFFF; ++c) {
      if ((c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) continue;
      char bytes[4];
      std::size_t n = 0;
      if (c < 0x80) {
        bytes[n++] = static_cast<char>(c);
      } else if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
      }
      out.write(bytes, static_cast<std::streamsize>(n));
      out.put('\n');
    }
  }
  std::istringstream marks(
      runCommand("LC_ALL=C.UTF-8 grep -P '^\\p{Quotation_Mark}$' " + all.string()));
  std::filesystem::remove_all(folder);
  std::vector<std::string> found;
  for (std::string line; std::getline(marks, line);) found.push_back(line);
  // Unicode 15 has 30; a grep without PCRE2's properties finds none.
  ASSERT_GE(found.size(), 30u);
  for (const auto& mark : found) {
    SCOPED_TRACE(mark);
    EXPECT_EQ(quotedDisplayName("a" + mark + "b"), quoted("a'b"));
  }
}

}  // namespace
}  // namespace norvane::testing
