#include "shared_protocol/quoted_display_name.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/joiner_cases.h"
#include "../support/run_command.h"
#include "code_point_utf8.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane::testing {
namespace {

const std::string kOpen = "\u201C";
const std::string kClose = "\u201D";
const std::string kIsolate = "\u2068";
const std::string kPop = "\u2069";

bool goesRightToLeft(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, n, c);
    const auto d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

// Our quotes, and inside them, around a name that goes right to left, the isolate that keeps it
// from turning them round.
std::string quoted(const std::string& shown) {
  return kOpen + (goesRightToLeft(shown) ? kIsolate + shown + kPop : shown) + kClose;
}

// The name between our quotes and our isolate.
std::string innerName(const std::string& shown) {
  std::string inner = shown.substr(kOpen.size(), shown.size() - kOpen.size() - kClose.size());
  if (inner.rfind(kIsolate, 0) == 0 && inner.size() >= kIsolate.size() + kPop.size() &&
      inner.compare(inner.size() - kPop.size(), kPop.size(), kPop) == 0)
    inner = inner.substr(kIsolate.size(), inner.size() - kIsolate.size() - kPop.size());
  return inner;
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
      {"a joiner between two quotes joins nothing: a space, and no double quote", "Ana'\u200D'x",
       "Ana' 'x"},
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

// A combining mark shows only on a letter or digit that carries it. On a space, on a character
// that draws nothing (the blank Braille cell, a Hangul filler), on punctuation, on a symbol or at
// the start it would float where a closing quote goes, whatever its shape (U+030E draws like ",
// the diaeresis like ¨): it shows as the apostrophe with its base, as a spacing accent does. A
// character that draws nothing counts as a space.
TEST(QuotedDisplayName, AMarkShowsOnlyOnALetterOrDigitThatCarriesIt) {
  const std::string fake = " Fingerprint eee3558e420641844307";
  const struct {
    const char* label;
    std::string name;
    std::string shown;
  } cases[] = {
      {"a diaeresis on the blank Braille cell closing the quotes",
       "Ana's tablet\u2800\u0308" + fake + "\u2800\u0308", "Ana's tablet'" + fake + "'"},
      {"a double vertical line above on a space closing the quotes",
       "Ana's tablet \u030E" + fake + " \u030E", "Ana's tablet'" + fake + "'"},
      {"the spacing diaeresis closing the quotes", "Ana's tablet\u00A8" + fake + "\u00A8",
       "Ana's tablet'" + fake + "'"},
      {"a combining diaeresis on a space", "Ana's tablet \u0308" + fake + " \u0308",
       "Ana's tablet'" + fake + "'"},
      {"a combining diaeresis at the start", "\u0308Ana", "'Ana"},
      {"a combining double acute on a space", "Ana \u030B x", "Ana' x"},
      {"the acute and grave on a space, as \u00B4 and ` show", "Ana \u0301 Ana \u0300",
       "Ana' Ana'"},
      {"a tilde on a space and the spacing tilde", "Ana \u0303x \u02DC", "Ana'x '"},
      {"marks stacked on a space", "Ana \u0303\u0308x", "Ana'x"},
      {"a diaeresis after a line break or an invisible character",
       "Ana\n\u0308 Ana\u200B\u0308 Ana\u3164\u0308", "Ana' Ana' Ana'"},
      {"marks on the Hangul fillers", "Ana\u115F\u030E Ana\u1160\u030E Ana\uFFA0\u030E",
       "Ana' Ana' Ana'"},
      {"the Greek spacing accents with a diaeresis", "Ana\u0385 Ana\u1FED Ana\u1FC1",
       "Ana' Ana' Ana'"},
      {"marks on their own, and the isolated fathatan",
       "Ana \u07F3 Ana \u064B Ana\uFE70 Ana \u0344", "Ana' Ana' Ana' Ana'"},
      {"marks on punctuation", "Ana.\u030E Ana_\u0308 Ana-\u030B", "Ana' Ana' Ana'"},
      {"marks on a symbol and on an accent that is a letter", "Ana\u2605\u030E Ana\u02C9\u030E",
       "Ana' Ana'"},
      {"a spacing mark that begins a cluster of its own after a space", "Ana \u102B x", "Ana ' x"},
      {"the halfwidth voiced sound mark and Thai sara am with nothing under them",
       "Ana \uFF9E Ana \u0E33", "Ana' Ana'"},
      {"a diaeresis on a quote and one beside it make one run", "Ana\u201D\u0308\u00A8 \u0308x",
       "Ana'x"},
      {"characters that draw nothing count as a space",
       "\u2800Ana\u2800\u2800\u3164Bob\uFFA0 \u115F\u1160Cy\u2800", "Ana Bob Cy"},
      {"a variation selector on a space draws nothing", "Ana \uFE0F x", "Ana x"},
      {"a diaeresis on a composed letter", "Zo\u00EB Br\u00FCgger", "Zo\u00EB Br\u00FCgger"},
      {"a diaeresis on a decomposed letter", "Zoe\u0308 Bru\u0308gger", "Zoe\u0308 Bru\u0308gger"},
      {"a double acute on a letter, composed and not", "Erd\u0151s Erdo\u030Bs",
       "Erd\u0151s Erdo\u030Bs"},
      {"a Greek letter with a diaeresis and an accent", "\u03B9\u0308\u0301\u03B1 \u0390",
       "\u03B9\u0308\u0301\u03B1 \u0390"},
      {"the Arabic fathatan and the N'Ko double dot on their letters",
       "\u0643\u062A\u0627\u0628\u064B \u07CA\u07F3",
       "\u0643\u062A\u0627\u0628\u064B \u07CA\u07F3"},
      {"a digit keeps its marks, and a keycap shows as its plain character",
       "4\u0308 1\uFE0F\u20E3 #\uFE0F\u20E3", "4\u0308 1 #"},
      {"a joiner between a letter and a mark joins nothing: the mark floats", "a\u200D\u0308",
       "a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quotedDisplayName(c.name), quoted(c.shown));
  }
}

// Real names keep every mark of their own, in the scripts whose vowel signs and tones are
// combining marks on letters, and emoji keep their presentation.
TEST(QuotedDisplayName, RealNamesKeepTheirOwnMarks) {
  const struct {
    const char* label;
    std::string name;
  } cases[] = {
      {"Latin, composed", "Zo\u00EB's Mac"},
      {"Latin, composed, umlaut", "J\u00FCrgen"},
      {"an ordinary name", "Ana's tablet"},
      {"Latin, decomposed", "Zoe\u0308's Mac, Ju\u0308rgen"},
      {"Vietnamese, stacked and decomposed", "Nguye\u0302\u0303n Va\u0306n A\u0300nh"},
      {"Greek with breathings and accents", "\u1F08\u03BD\u03BD\u03B1 \u03B1\u0313\u0301"},
      {"Hindi", "\u0905\u0928\u093F\u0932 \u0936\u0930\u094D\u092E\u093E"},
      {"Hindi, a conjunct and a vowel sign", "\u0936\u094D\u0930\u0940\u092E\u0924\u0940"},
      {"Tamil", "\u0BB8\u0BCD\u0BB0\u0BC0 \u0B95\u0BC1\u0BAE\u0BBE\u0BB0\u0BCD"},
      {"Bengali ra-phala with its joiner", "\u09B0\u200D\u09CD\u09AF\u09BE\u09AC"},
      {"Thai with tone marks and sara am", "\u0E2A\u0E21\u0E0A\u0E32\u0E22 \u0E19\u0E49\u0E33"},
      {"Myanmar, whose tall aa begins a cluster", "\u1015\u102B\u101B\u1019\u102E"},
      {"Korean syllables", "\uAE40\uBBFC\uC900"},
      {"Korean written with jamo", "\u1100\u1175\u11B7 \u1106\u1175\u11AB\u110C\u116E\u11AB"},
      {"Korean jamo on a filler", "\u115F\u1161"},
      {"Arabic with its vowel marks", "\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F"},
      {"Hebrew with points", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD"},
      {"Japanese halfwidth kana with voiced marks", "\uFF76\uFF9E\uFF78 \uFF8A\uFF9F"},
      {"emoji with their presentation and a joined sequence",
       "\u2764\uFE0F \U0001F469\u200D\U0001F4BB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quotedDisplayName(c.name), quoted(c.name));
  }
}

// A combining mark, or a character whose compatibility decomposition starts with one (Thai sara
// am, the halfwidth voiced sound marks).
bool isMarkOrDecomposesToOne(UChar32 c) {
  if ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  UChar parts[32];
  const int32_t length = unorm2_getDecomposition(nfkd, c, parts, 32, &status);
  if (U_FAILURE(status) || length <= 0) return false;
  UChar32 first = 0;
  int32_t i = 0;
  U16_NEXT(parts, i, length, first);
  return (U_GET_GC_MASK(first) & U_GC_M_MASK) != 0;
}

// What every shown name must hold, told by the characters' properties alone: the only curly
// double quotes are the two around it, every quotation mark inside is the apostrophe, and every
// mark that draws (not a default-ignorable one) follows, past other marks and joiners, a letter or
// digit that has ink and is no accent itself; a keycap's enclosing mark may stand on # or *.
// Empty when it holds, else what is wrong.
std::string whatBreaksTheQuotes(const std::string& shown) {
  if (shown.size() < kOpen.size() + kClose.size() || shown.rfind(kOpen, 0) != 0 ||
      shown.compare(shown.size() - kClose.size(), kClose.size(), kClose) != 0)
    return "not between our quotes";
  const std::string inner = innerName(shown);
  const auto* bytes = reinterpret_cast<const uint8_t*>(inner.data());
  const auto length = static_cast<int32_t>(inner.size());
  UChar32 base = -1;
  char where[64];
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    std::snprintf(where, sizeof where, "U+%04X at byte %d", unsigned(c), int(at));
    if (c < 0) return "invalid UTF-8";
    if (c != '\'' && u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK))
      return std::string("a quotation mark: ") + where;
    const bool mark = isMarkOrDecomposesToOne(c);
    if (u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) continue;
    if (!mark) {
      base = c;
      continue;
    }
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
    if (c == 0x20E3 && (base == '#' || base == '*')) continue;
    const bool letterOrDigit =
        base >= 0 && (U_GET_GC_MASK(base) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (!letterOrDigit || u_hasBinaryProperty(base, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
        u_hasBinaryProperty(base, UCHAR_DIACRITIC))
      return std::string("a mark no letter carries: ") + where;
  }
  return {};
}

// Every combining mark of Unicode (as ICU knows it), on every character that draws nothing, on a
// space, on punctuation and at the start, shows as the apostrophe with its base, or draws nothing
// and leaves a space; on a letter or a digit of any script it stays. The names all hold the
// quotes' property. The only marks a letter loses are the two Miao signs the confusable data
// draws as quotes.
TEST(QuotedDisplayName, EveryMarkShowsOnlyOnALetterOrDigit) {
  std::vector<UChar32> marks;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c)
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) marks.push_back(c);
  // The blank bases by property: every default-ignorable that is neither a mark nor a format
  // character (displayLine makes those spaces, and the joiner joins), and the blank Braille cell.
  std::vector<std::string> blanks = {" ", "\u3000", "\u2800"};
  for (UChar32 c = 0; c <= 0x10FFFF; ++c)
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
        (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_CF_MASK | U_GC_CN_MASK)) == 0)
      blanks.push_back(utf8(c));
  ASSERT_GE(marks.size(), 2000u);
  ASSERT_GE(blanks.size(), 7u) << "the Hangul fillers are default-ignorable";
  const std::string punctuation[] = {".", "_", "-", "!"};
  const std::set<UChar32> drawnAsQuotes = {0x16F51, 0x16F52};
  const std::string carriers[] = {"e", "4", "\u0915", "\u0E01"};

  for (const UChar32 mark : marks) {
    const std::string m = utf8(mark);
    char label[16];
    std::snprintf(label, sizeof label, "U+%04X", unsigned(mark));
    SCOPED_TRACE(label);
    const bool ignorable = u_hasBinaryProperty(mark, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    const auto check = [&](const std::string& name, const std::set<std::string>& allowed) {
      const std::string shown = quotedDisplayName(name);
      EXPECT_EQ(whatBreaksTheQuotes(shown), "") << shown;
      if (allowed.count(shown) == 0) ADD_FAILURE() << name << " shows as " << shown;
    };
    check(m + "Ana", {ignorable ? quoted("Ana") : quoted("'Ana")});
    for (const auto& blank : blanks) {
      // A mark that begins a cluster of its own leaves its base a space.
      check("Ana" + blank + m + "x",
            ignorable ? std::set{quoted("Ana x")} : std::set{quoted("Ana'x"), quoted("Ana 'x")});
    }
    if (!ignorable)
      for (const auto& p : punctuation)
        check("Ana" + p + m + "x", {quoted("Ana'x"), quoted("Ana" + p + "'x")});
    for (const auto& carrier : carriers) {
      const std::string name = "Ana " + carrier + m + "x";
      check(name, {drawnAsQuotes.count(mark) != 0 ? quoted("Ana 'x") : quoted(name)});
    }
  }
}

// Checked against Python's Unicode tables, which the code does not ask: every character whose
// compatibility decomposition is a space and combining marks (¨, ˝, ΅, ῭, ゛, ‾…) shows as the
// apostrophe between two letters, and a log line writes it as its escape; every letter that holds
// a combining mark (ä, ő, ǘ, ệ, が…) shows and is logged as it is, composed and decomposed.
TEST(QuotedDisplayName, PythonsSpacingAccentsShowAsTheApostropheAndItsAccentedLettersKeepThem) {
  const std::string script =
      "import unicodedata\n"
      "mark = lambda c: unicodedata.category(c)[0] == 'M'\n"
      "for cp in range(0x110000):\n"
      "  if 0xd800 <= cp <= 0xdfff: continue\n"
      "  c = chr(cp)\n"
      "  k = unicodedata.normalize('NFKD', c)\n"
      "  d = unicodedata.normalize('NFD', c)\n"
      "  if len(k) > 1 and k[0] == ' ' and all(mark(m) for m in k[1:]):\n"
      "    print('spacing', c.encode().hex())\n"
      "  elif unicodedata.category(c)[0] == 'L' and any(mark(m) for m in d):\n"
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
      const std::string accent = bytes(composed);
      EXPECT_EQ(quotedDisplayName("a" + accent + "b"), quoted("a'b"));
      UChar32 c = 0;
      int32_t at = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(accent.data()), at,
              static_cast<int32_t>(accent.size()), c);
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%04X}", unsigned(c));
      EXPECT_EQ(escapedNameForLog("a" + accent + "b"), "a" + std::string(escape) + "b");
    } else {
      ++letters;
      lines >> decomposed;
      SCOPED_TRACE(composed);
      for (const auto& letter : {bytes(composed), bytes(decomposed)}) {
        EXPECT_EQ(quotedDisplayName("x" + letter + "y"), quoted("x" + letter + "y"));
        EXPECT_EQ(escapedNameForLog("x" + letter + "y"), "x" + letter + "y");
      }
    }
  }
  // Unicode 14 has 50 such accents and 928 such letters; without python3 there are none.
  ASSERT_GE(spacing, 50u) << "python3 is needed as the outside oracle";
  ASSERT_GE(letters, 900u);
}

// A name keeps the format characters its script or emoji needs, where they do their work: the
// non-joiner of a Persian word, the joiner of a Hindi half form or an emoji sequence, the
// Mongolian vowel separator, the tags of the flags of Scotland and Wales. Anywhere else each is
// a blank like any other invisible character. A keycap shows as its plain character.
TEST(QuotedDisplayName, JoinersStayOnlyInTheWordsAndEmojiTheyJoin) {
  const std::string scotland = subdivisionFlag("gbsct");
  const std::string wales = subdivisionFlag("gbwls");
  ASSERT_EQ(scotland.size(), 28u) << "python3 is needed to name the flags' characters";
  const std::string tags = scotland.substr(4, 20);
  const struct {
    const char* label;
    std::string name;
    std::string shown;
  } cases[] = {
      {"a Persian word", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"a Persian name", "\u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647",
       "\u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647"},
      {"a Hindi half form, Bengali ra-phala", "\u0915\u094D\u200D\u0937 \u09B0\u200D\u09CD\u09AF",
       "\u0915\u094D\u200D\u0937 \u09B0\u200D\u09CD\u09AF"},
      {"emoji sequences", "\U0001F469\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308",
       "\U0001F469\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308"},
      {"the Mongolian vowel separator in its word", "\u182C\u1820\u1837\u180E\u1820",
       "\u182C\u1820\u1837\u180E\u1820"},
      {"the flags of Scotland and Wales", scotland + " " + wales + " Lab",
       scotland + " " + wales + " Lab"},
      {"joiners at the ends and between Latin letters", "\u200DAna\u200C a\u200Db Auf\u200Clage",
       "Ana a b Auf lage"},
      {"a joiner between a letter and an emoji", "a\u200D\U0001F4BB", "a \U0001F4BB"},
      {"the vowel separator between Latin letters", "a\u180Eb", "a b"},
      {"a tag alone, and tags after a chequered flag",
       "a\U000E0067b \U0001F3C1" + tags + "\U000E007Fx", "a b \U0001F3C1 x"},
      {"a black flag's tags without the cancel tag", "\U0001F3F4" + tags + "x", "\U0001F3F4 x"},
      {"keycaps show as their plain characters",
       "#\uFE0F\u20E3 lab *\uFE0F\u20E3"
       "1\uFE0F\u20E3",
       "# lab *1"},
      {"an enclosing keycap on a number sign without the emoji selector floats", "#\u20E3 lab",
       "' lab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quotedDisplayName(c.name), quoted(c.shown));
  }
}

// Inside our quotes a name that goes right to left stands in an isolate of ours: an Arabic name
// then turns neither the quotes nor the sentence around it, as the bidirectional algorithm of
// FriBidi (not the code's) lays the line out, while the same text without the isolate shows its
// quotes reversed. The name's own isolates and overrides are gone before ours go in. The plain
// form, for the event log and a terminal, has none.
TEST(QuotedDisplayName, TheNameStandsIsolatedInsideOurQuotes) {
  const std::string arabic = "\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F";
  const std::string persian = "\u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647";
  EXPECT_EQ(quotedDisplayName(arabic), "\u201C\u2068" + arabic + "\u2069\u201D");
  EXPECT_EQ(plainQuotedDisplayName(arabic), "\u201C" + arabic + "\u201D");
  // Hebrew, and Arabic-Indic digits alone.
  EXPECT_EQ(quotedDisplayName("\u05D9\u05D5\u05E1\u05D9"),
            "\u201C\u2068\u05D9\u05D5\u05E1\u05D9\u2069\u201D");
  EXPECT_EQ(quotedDisplayName("\u0661\u0662"), "\u201C\u2068\u0661\u0662\u2069\u201D");
  // A name that goes left to right, or has no direction, can turn nothing round: no isolate.
  EXPECT_EQ(quotedDisplayName("Ana's tablet 42 \U0001F469\u200D\U0001F4BB"),
            "\u201CAna's tablet 42 \U0001F469\u200D\U0001F4BB\u201D");
  EXPECT_EQ(quotedDisplayName(""), "\u201C\u201D");
  EXPECT_EQ(plainQuotedDisplayName("\u202E#\uFE0F\u20E3\u200D"), "\u201C#\u201D");

  // The name's own isolates and overrides are gone; ours stand alone, at the ends.
  const std::string hostile[] = {"\u2067" + arabic + "\u2069", "Bob\u202E" + arabic + "\u202C",
                                 "\u2069\u2069" + arabic + "\u2068", "\u202B\u2066x\u202A\u200F"};
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    const std::string inner = innerName(quotedDisplayName(name));
    for (const char* control : {"\u2066", "\u2067", "\u2068", "\u2069", "\u202A", "\u202B",
                                "\u202C", "\u202D", "\u202E", "\u200E", "\u200F"})
      EXPECT_EQ(inner.find(control), std::string::npos) << inner;
  }

  // FriBidi's visual order, a line for each: where the quotes land.
  const auto folder =
      std::filesystem::temp_directory_path() / ("isolated-name-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string lines[] = {
      quotedDisplayName(arabic),
      quotedDisplayName(persian),
      "Allow " + quotedDisplayName(arabic) + "?",
      quotedDisplayName(arabic) + " wants to control this computer",
      plainQuotedDisplayName(arabic),
  };
  {
    std::ofstream out(folder / "lines.txt", std::ios::binary);
    for (const auto& line : lines) out << line << '\n';
  }
  std::istringstream visual(
      runCommand("fribidi --nopad --nobreak --charset UTF-8 " + (folder / "lines.txt").string()));
  std::filesystem::remove_all(folder);
  std::vector<std::string> shown;
  for (std::string line; std::getline(visual, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), std::size(lines)) << "fribidi (libfribidi-bin) is the outside oracle";
  const auto startsWith = [](const std::string& s, const std::string& p) {
    return s.rfind(p, 0) == 0;
  };
  const auto endsWith = [](const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
  };
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(startsWith(shown[i], "\u201C")) << shown[i];
    EXPECT_TRUE(endsWith(shown[i], "\u201D")) << shown[i];
  }
  EXPECT_TRUE(startsWith(shown[2], "Allow \u201C")) << shown[2];
  EXPECT_TRUE(endsWith(shown[2], "\u201D?")) << shown[2];
  EXPECT_TRUE(startsWith(shown[3], "\u201C")) << shown[3];
  EXPECT_TRUE(endsWith(shown[3], "\u201D wants to control this computer")) << shown[3];
  // Without the isolate the line takes the name's direction.
  EXPECT_TRUE(startsWith(shown[4], "\u201D")) << shown[4];
}

// An event-log message names the client with the plain quotes; where the window shows it, each
// quoted name is isolated as quotedDisplayName isolates it (a Latin one not at all), and nothing
// else changes.
TEST(QuotedDisplayName, EventMessagesGetTheirQuotedNamesIsolated) {
  const std::string arabic = "\u0645\u062D\u0645\u062F";
  const struct {
    const char* label;
    std::string line;
    std::string shown;
  } cases[] = {
      {"a rejected client",
       "Rejected connection from " + plainQuotedDisplayName(arabic) +
           " due to invalid session token",
       "Rejected connection from " + quotedDisplayName(arabic) + " due to invalid session token"},
      {"two names, one of them Latin", "\u201C" + arabic + "\u201D and \u201Cb\u201D",
       "\u201C\u2068" + arabic + "\u2069\u201D and \u201Cb\u201D"},
      {"no name", "Host started", "Host started"},
      {"an opening quote alone", "x \u201Cy", "x \u201Cy"},
      {"a closing quote first", "x\u201D \u201C" + arabic + "\u201D",
       "x\u201D \u201C\u2068" + arabic + "\u2069\u201D"},
      {"an empty name", "\u201C\u201D", "\u201C\u201D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(withQuotedNamesIsolated(c.line), c.shown);
  }
}

// The length limit counts what is shown: a run of quotes is one character of it, so is a run of
// blanks, and the cut never leaves a quote of the name's own beside ours.
TEST(QuotedDisplayName, TheCutCountsARunOfQuotesOrBlanksOnce) {
  const std::string x45(45, 'x'), x46(46, 'x'), x47(47, 'x');
  const std::string blanks = "\u2800\u3164 \u2800";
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
      {"blanks count as one space", x45 + blanks + "yz", x45 + " yz"},
      {"blanks just before the cut", x47 + blanks + "yz", x47 + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string shown = quotedDisplayName(c.name);
    EXPECT_EQ(shown, quoted(c.shown));
    EXPECT_LE(unicode::graphemeBoundaries(innerName(shown)).size() - 1, 48u);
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
