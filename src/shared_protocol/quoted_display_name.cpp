#include "shared_protocol/quoted_display_name.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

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

// Its confusable skeleton, as code points (none when ICU has no confusable data).
std::vector<UChar32> skeleton(UChar32 c) {
  std::vector<UChar32> points;
  const USpoofChecker* checker = spoofChecker();
  if (!checker) return points;
  UChar in[U16_MAX_LENGTH];
  int32_t length = 0;
  U16_APPEND_UNSAFE(in, length, c);
  UChar out[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t skeletonLength = uspoof_getSkeleton(checker, 0, in, length, out, 16, &status);
  if (U_FAILURE(status)) return points;
  for (int32_t i = 0; i < skeletonLength;) {
    UChar32 s = 0;
    U16_NEXT(out, i, skeletonLength, s);
    points.push_back(s);
  }
  return points;
}

// Its confusable skeleton is made of quotation marks only: ″ and 〃 draw as '', ʹ and ´ as '.
bool skeletonIsQuotes(UChar32 c) {
  const auto points = skeleton(c);
  if (points.empty()) return false;
  for (const UChar32 s : points)
    if (!u_hasBinaryProperty(s, UCHAR_QUOTATION_MARK)) return false;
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
  std::vector<UChar32> points;
  if (U_FAILURE(status)) return {c};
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

constexpr UChar32 kCombiningDiaeresis = 0x0308;

// The combining forms of the spacing accents that draw like quotation marks: ´ is a space and
// U+0301, ˝ a space and U+030B (their compatibility decompositions), and ` has U+0300 by name. The
// diaeresis is one of them too, though ICU's confusable data keeps ¨ apart from the double quote
// it draws as.
std::set<UChar32> quoteAccentMarks() {
  std::set<UChar32> marks{kCombiningDiaeresis};
  u_enumCharTypes(
      [](const void* context, UChar32 start, UChar32 limit, UCharCategory type) -> UBool {
        if (type != U_MODIFIER_SYMBOL) return true;
        auto& found = *static_cast<std::set<UChar32>*>(const_cast<void*>(context));
        for (UChar32 accent = start; accent < limit; ++accent) {
          if (!skeletonIsQuotes(accent)) continue;
          const auto parts = compatibilityDecomposition(accent);
          if (parts.size() > 1 && parts.front() == u' ')
            for (std::size_t i = 1; i < parts.size(); ++i)
              if (isMark(parts[i])) found.insert(parts[i]);
          char name[128];
          UErrorCode status = U_ZERO_ERROR;
          u_charName(accent, U_UNICODE_CHAR_NAME, name, sizeof name, &status);
          if (U_FAILURE(status)) continue;
          const std::string combining = std::string("COMBINING ") + name;
          UErrorCode lookup = U_ZERO_ERROR;
          const UChar32 mark = u_charFromName(U_UNICODE_CHAR_NAME, combining.c_str(), &lookup);
          if (U_SUCCESS(lookup) && isMark(mark)) found.insert(mark);
        }
        return true;
      },
      &marks);
  return marks;
}

// A combining mark that draws like a quotation mark where nothing carries it: an accent mark of
// quoteAccentMarks, or one the confusable data draws as such an accent (the N'Ko double dot above
// as the diaeresis, the Arabic fathatan as the double acute).
bool isQuoteMark(UChar32 c) {
  static const std::set<UChar32> accents = quoteAccentMarks();
  if (!isMark(c)) return false;
  if (accents.count(c) != 0) return true;
  for (const UChar32 s : skeleton(c))
    if (accents.count(s) != 0) return true;
  return false;
}

// Nothing that draws carries the marks after it: they stand alone, on a space, on an invisible
// character, or at the start of the name.
bool carriesNothing(UChar32 base) {
  return isMark(base) || u_isUWhiteSpace(base) ||
         u_hasBinaryProperty(base, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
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

// A cluster holding a quotation mark goes whole, with the accents on it (and a prepended letter
// that would carry it). So does one whose quote-like marks nothing carries: ¨ (a space and the
// diaeresis), a diaeresis on a space or at the start; ë keeps its diaeresis.
bool isQuoteCluster(std::string_view cluster) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(cluster.data());
  const auto length = static_cast<int32_t>(cluster.size());
  std::vector<UChar32> points;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (drawnAsQuote(c)) return true;
    points.push_back(c);
  }
  // Every ASCII character but the space draws something.
  if (points.empty() || (points.front() < 0x80 && points.front() != ' ')) return false;
  const auto base = compatibilityDecomposition(points.front());
  if (base.empty() || !carriesNothing(base.front())) return false;
  for (const UChar32 c : points)
    for (const UChar32 part : compatibilityDecomposition(c))
      if (isQuoteMark(part)) return true;
  return false;
}

}  // namespace

std::string quotedDisplayName(std::string_view name) {
  const std::string line = displayLine(name);
  const auto boundaries = unicode::graphemeBoundaries(line);
  std::string shown;
  std::size_t clusters = 0;
  bool inRun = false;
  // Two clusters past the limit are enough for displayNameLine to cut at the limit: one of them
  // is not a space (spaces come single), which it would trim off the end.
  for (std::size_t i = 0; i + 1 < boundaries.size() && clusters <= kDisplayNameLineClusters + 1;
       ++i) {
    const std::string_view cluster(line.data() + boundaries[i], boundaries[i + 1] - boundaries[i]);
    const bool quote = isQuoteCluster(cluster);
    if (!quote || !inRun) {
      shown += quote ? std::string_view("'") : cluster;
      ++clusters;
    }
    inRun = quote;
  }
  return "\u201C" + displayNameLine(shown) + "\u201D";
}

}  // namespace norvane
