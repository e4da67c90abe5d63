#include "shared_protocol/quoted_display_name.h"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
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
// that would carry it).
bool isQuoteCluster(std::string_view cluster) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(cluster.data());
  const auto length = static_cast<int32_t>(cluster.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (drawnAsQuote(c)) return true;
  }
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
