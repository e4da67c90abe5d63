#include "shared_protocol/quoted_display_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "json/utf8.h"
#include "logging/joining_format_characters.h"
#include "logging/log_text.h"
#include "shared_protocol/display_name_line.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

namespace {

// ICU's confusable data, loaded once; its skeleton lookups are safe from any thread.
const USpoofChecker* spoofChecker() {
  static USpoofChecker* const checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* opened = uspoof_open(&status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return checker;
}

// Its confusable skeleton is made of quotation marks only: ″ and 〃 draw as '', ʹ and ´ as '.
bool skeletonIsQuotes(UChar32 c) {
  const USpoofChecker* checker = spoofChecker();
  if (!checker) return false;
  UChar in[U16_MAX_LENGTH];
  int32_t length = 0;
  U16_APPEND_UNSAFE(in, length, c);
  UChar out[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t skeletonLength = uspoof_getSkeleton(checker, 0, in, length, out, 16, &status);
  if (U_FAILURE(status) || skeletonLength == 0) return false;
  for (int32_t i = 0; i < skeletonLength;) {
    UChar32 s = 0;
    U16_NEXT(out, i, skeletonLength, s);
    if (!u_hasBinaryProperty(s, UCHAR_QUOTATION_MARK)) return false;
  }
  return true;
}

// `c` in its compatibility decomposition (¨ is a space and U+0308), as code points.
std::vector<UChar32> compatibilityDecomposition(UChar32 c) {
  UChar in[U16_MAX_LENGTH];
  int32_t inLength = 0;
  U16_APPEND_UNSAFE(in, inLength, c);
  UChar out[64];  // a character decomposes into at most 18 code points
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  const int32_t length =
      U_SUCCESS(status) ? unorm2_normalize(nfkd, in, inLength, out, 64, &status) : 0;
  if (U_FAILURE(status) || length == 0) return {c};
  std::vector<UChar32> points;
  for (int32_t i = 0; i < length;) {
    UChar32 point = 0;
    U16_NEXT(out, i, length, point);
    points.push_back(point);
  }
  return points;
}

bool isMark(UChar32 c) {
  return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

bool isDefaultIgnorable(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// The quotation mark ornaments (❝ ❞ 🙶) are symbols without the Quotation_Mark property.
bool namedQuotationMark(UChar32 c) {
  char name[128];
  UErrorCode status = U_ZERO_ERROR;
  u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  return U_SUCCESS(status) && std::strstr(name, "QUOTATION MARK") != nullptr;
}

bool drawnAsQuote(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK)) return true;
  switch (u_charType(c)) {
    // A letter of a script keeps its shape, even one drawn like an apostrophe (Hebrew yod).
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  return skeletonIsQuotes(c) || namedQuotationMark(c);
}

// The Braille cells encode their eight dots in the low byte: U+2800 has none raised and draws
// nothing, though Unicode classes it as a symbol like every other cell.
constexpr UChar32 kBrailleBlank = 0x2800;

// Draws no ink: white space, separators and controls, the default-ignorables (the Hangul fillers
// among them) and the blank Braille cell.
bool drawsNothing(UChar32 c) {
  return c == kBrailleBlank || u_isUWhiteSpace(c) || isDefaultIgnorable(c) ||
         (U_GET_GC_MASK(c) & (U_GC_Z_MASK | U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

// A base that visibly carries the marks after it: a letter or digit with ink of its own. A letter
// that is itself an accent or a tone sign (ˉ, ʰ, the prolonged sound mark ー: the Diacritic
// property) floats where a mark goes and carries none.
bool carriesMarks(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 && !drawsNothing(c) &&
         !u_hasBinaryProperty(c, UCHAR_DIACRITIC);
}

std::u16string utf16(std::string_view utf8) {
  std::u16string text;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    UChar units[U16_MAX_LENGTH];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);
    text.append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(n));
  }
  return text;
}

bool hasProperty(std::string_view cluster, UProperty property) {
  const std::u16string text = utf16(cluster);
  return u_stringHasBinaryProperty(reinterpret_cast<const UChar*>(text.data()),
                                   static_cast<int32_t>(text.size()), property);
}

// An emoji sequence Unicode recommends, such as the keycap #️⃣ (U+20E3 on a number sign).
bool isRecommendedEmoji(std::string_view cluster) {
  return hasProperty(cluster, UCHAR_RGI_EMOJI);
}

enum class Shown { itself, apostrophe, space };

// How each cluster of a line shows, in order. A cluster holding a quotation mark, or a character
// drawn like one, shows as the apostrophe with the accents on it. Otherwise every mark that draws
// must stand on a base that carries it (carriesMarks); the base is the last character before it
// that is not a mark, even in the cluster before (Myanmar's tall aa begins a cluster of its own
// after its consonant). A mark on anything else (a space, a blank, punctuation, a symbol, nothing)
// shows as the apostrophe too, with its base: no list of the marks that look like quotes is then
// needed, and the user still sees that something stood there. A spacing accent is such a mark on
// a space by its compatibility decomposition (¨, ˝, ゛). A cluster that draws nothing shows as a
// space, but for a format character that shapes the word it stands in (joinsItsNeighbours).
class ClusterJudge {
 public:
  // The cluster from `begin` to `end` of `text`, which the format characters are judged in.
  Shown judge(std::string_view text, std::size_t begin, std::size_t end) {
    return judge(text, begin, end, [](std::size_t) {});
  }

  // Also calls `onUncarried(offset)` with the offset in `text` of each mark no base carries and
  // of each spacing accent.
  template <class OnUncarried>
  Shown judge(std::string_view text, std::size_t begin, std::size_t end,
              OnUncarried&& onUncarried) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(end);
    bool quote = false, uncarried = false, inked = false;
    for (auto i = static_cast<int32_t>(begin); i < length;) {
      const auto start = static_cast<std::size_t>(i);
      UChar32 c = 0;
      U8_NEXT_OR_FFFD(bytes, i, length, c);
      quote = quote || drawnAsQuote(c);
      // The joiner of a word or an emoji only joins (Bengali's ra-phala is ra, a joiner, then the
      // virama), and a Mongolian vowel separator stands in its word. A joiner elsewhere is a
      // blank like any other: displayLine made it a space.
      if (joinsItsNeighbours(text, start)) {
        inked = true;
        continue;
      }
      const auto parts = compatibilityDecomposition(c);
      // A mark, or a character whose compatibility form starts with one: Thai sara am (nikhahit,
      // then sara aa), the halfwidth voiced sound mark (U+3099).
      if (isMark(c) || isMark(parts.front())) {
        // A variation selector or the grapheme joiner draws nothing of its own.
        if (isDefaultIgnorable(c)) continue;
        inked = true;
        if (!carried_) {
          uncarried = true;
          onUncarried(start);
        }
        continue;
      }
      inked = inked || !drawsNothing(c);
      bool accent = false;
      if (drawsNothing(parts.front()))
        for (std::size_t p = 1; p < parts.size(); ++p)
          accent = accent || (isMark(parts[p]) && !isDefaultIgnorable(parts[p]));
      if (accent) {
        uncarried = true;
        onUncarried(start);
      }
      carried_ = !accent && carriesMarks(c);
    }
    if (quote || (uncarried && !isRecommendedEmoji(text.substr(begin, end - begin))))
      return Shown::apostrophe;
    return inked ? Shown::itself : Shown::space;
  }

 private:
  bool carried_ = false;  // the last base seen carries marks; nothing does at the start
};

// The name as the window shows it between its quotes: displayNameLine of what each cluster shows
// as (ClusterJudge), a keycap as its plain character.
std::string shownName(std::string_view name) {
  const std::string line = displayLine(name);
  const auto boundaries = unicode::graphemeBoundaries(line);
  ClusterJudge judge;
  std::string shown;
  std::size_t clusters = 0;
  bool inRun = false;
  // Two clusters past the limit are enough for displayNameLine to cut at the limit: one of them
  // is not a space (spaces come single), which it would trim off the end.
  for (std::size_t i = 0; i + 1 < boundaries.size() && clusters <= kDisplayNameLineClusters + 1;
       ++i) {
    const std::string_view cluster(line.data() + boundaries[i], boundaries[i + 1] - boundaries[i]);
    const Shown as = judge.judge(line, boundaries[i], boundaries[i + 1]);
    if (as == Shown::apostrophe) {
      if (!inRun) {
        shown += '\'';
        ++clusters;
      }
    } else if (as == Shown::space) {
      if (!shown.empty() && shown.back() != ' ') {
        shown += ' ';
        ++clusters;
      }
    } else if (hasProperty(cluster, UCHAR_EMOJI_KEYCAP_SEQUENCE)) {
      // Qt lays out a character at a time: the digit or sign takes the text's font, the enclosing
      // keycap the colour emoji font, which draws it alone as an empty key beside it.
      shown += cluster.front();
      ++clusters;
    } else {
      shown += cluster;
      ++clusters;
    }
    inRun = as == Shown::apostrophe;
  }
  return displayNameLine(shown);
}

constexpr std::string_view kOpeningQuote = "\u201C";
constexpr std::string_view kClosingQuote = "\u201D";
constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";

// Holds a character that goes right to left (Arabic, Hebrew, their digits): only such a name can
// turn the quotes round. Without one, the bidirectional algorithm reorders nothing, and an
// isolate would only split the line into runs that Qt places a fraction of a pixel apart.
bool goesRightToLeft(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    const UCharDirection direction = u_charDirection(c);
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER)
      return true;
  }
  return false;
}

std::string isolated(std::string_view text) {
  if (!goesRightToLeft(text)) return std::string(text);
  return std::string(kFirstStrongIsolate) + std::string(text) + std::string(kPopDirectionalIsolate);
}

}  // namespace

std::string quotedDisplayName(std::string_view name) {
  return std::string(kOpeningQuote) + isolated(shownName(name)) + std::string(kClosingQuote);
}

std::string plainQuotedDisplayName(std::string_view name) {
  return std::string(kOpeningQuote) + shownName(name) + std::string(kClosingQuote);
}

std::string withQuotedNamesIsolated(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 12);
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = line.find(kOpeningQuote, at);
    if (open == std::string_view::npos) break;
    const std::size_t name = open + kOpeningQuote.size();
    const std::size_t close = line.find(kClosingQuote, name);
    if (close == std::string_view::npos) break;
    out += line.substr(at, name - at);
    out += isolated(line.substr(name, close - name));
    out += kClosingQuote;
    at = close + kClosingQuote.size();
  }
  out += line.substr(at);
  return out;
}

std::string escapedNameForLog(std::string_view name) {
  const std::string text = repairedUTF8(name);
  const auto boundaries = unicode::graphemeBoundaries(text);
  ClusterJudge judge;
  // The log escapes these too: in a cluster that does not show as itself, each character that
  // draws nothing but the plain space, and each mark no base carries.
  std::vector<std::size_t> escaped;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    std::vector<std::size_t> uncarried;
    const Shown as = judge.judge(text, boundaries[i], boundaries[i + 1],
                                 [&](std::size_t at) { uncarried.push_back(at); });
    if (as == Shown::itself) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto end = static_cast<int32_t>(boundaries[i + 1]);
    for (auto at = static_cast<int32_t>(boundaries[i]); at < end;) {
      const auto start = static_cast<std::size_t>(at);
      UChar32 c = 0;
      U8_NEXT_OR_FFFD(bytes, at, end, c);
      const bool blank = c != ' ' && drawsNothing(c);
      if (blank || std::find(uncarried.begin(), uncarried.end(), start) != uncarried.end())
        escaped.push_back(start);
    }
  }
  // As escapedForLog: a backslash before each quote and backslash. They stand before ASCII bytes,
  // so every other character keeps its neighbours, which the logger judges a joiner by.
  std::string quoted;
  quoted.reserve(text.size() + 8);
  std::vector<bool> escapedAt;
  escapedAt.reserve(text.size() + 8);
  std::size_t next = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool escapeHere = next < escaped.size() && escaped[next] == at;
    if (escapeHere) ++next;
    if (text[at] == '"' || text[at] == '\\') {
      quoted += '\\';
      escapedAt.push_back(false);
    }
    quoted += text[at];
    escapedAt.push_back(escapeHere);
  }
  return escapedLogText(quoted, [&](std::size_t at) { return escapedAt[at]; });
}

}  // namespace norvane
