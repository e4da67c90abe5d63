#include "logging/joining_format_characters.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace norvane {

namespace {

constexpr UChar32 kZeroWidthNonJoiner = 0x200C;
constexpr UChar32 kZeroWidthJoiner = 0x200D;
constexpr UChar32 kMongolianVowelSeparator = 0x180E;
constexpr UChar32 kBlackFlag = 0x1F3F4;
constexpr UChar32 kCancelTag = 0xE007F;
// A subdivision code is a region (two letters or three digits) and one to four letters or digits.
constexpr int kLongestSubdivisionCode = 7;

struct Text {
  const uint8_t* bytes;
  int32_t length;
};

// The character at `i` (none at the end), and `i` moved past it.
UChar32 next(Text text, int32_t& i) {
  if (i >= text.length) return U_SENTINEL;
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(text.bytes, i, text.length, c);
  return c;
}

// The character before `i` (none at the start), and `i` moved onto it.
UChar32 previous(Text text, int32_t& i) {
  if (i <= 0) return U_SENTINEL;
  UChar32 c = 0;
  U8_PREV_OR_FFFD(text.bytes, 0, i, c);
  return c;
}

bool isMark(UChar32 c) {
  return c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

bool isLetter(UChar32 c) {
  return c >= 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

bool isTagSpec(UChar32 c) {
  return c >= 0xE0020 && c <= 0xE007E;
}

// The character before `i`, past the marks on it (an Arabic vowel sign, a variation selector),
// and, for an emoji, past its skin tone.
UChar32 baseBefore(Text text, int32_t i, bool skinTones) {
  for (;;) {
    const UChar32 c = previous(text, i);
    if (isMark(c) || (skinTones && u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER))) continue;
    return c;
  }
}

bool shareAScript(UChar32 a, UChar32 b) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode scripts[32];
  const int32_t count = uscript_getScriptExtensions(a, scripts, 32, &status);
  if (U_FAILURE(status)) return false;
  for (int32_t s = 0; s < count; ++s)
    if (scripts[s] != USCRIPT_COMMON && scripts[s] != USCRIPT_INHERITED &&
        uscript_hasScript(b, scripts[s]))
      return true;
  return false;
}

// A letter that connects to its neighbours when drawn (Joining_Type dual, left, right or causing).
bool joins(UChar32 c) {
  if (!isLetter(c)) return false;
  const auto type = static_cast<UJoiningType>(u_getIntPropertyValue(c, UCHAR_JOINING_TYPE));
  return type != U_JT_NON_JOINING && type != U_JT_TRANSPARENT;
}

bool isVirama(UChar32 c) {
  if (c < 0) return false;
  const auto category =
      static_cast<UIndicSyllabicCategory>(u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY));
  return category == U_INSC_VIRAMA || category == U_INSC_INVISIBLE_STACKER;
}

bool isPictographic(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool joinerJoins(Text text, int32_t start, int32_t end, UChar32 joiner) {
  int32_t after = end;
  const UChar32 following = next(text, after);
  int32_t before = start;
  const UChar32 preceding = previous(text, before);
  const UChar32 letter = baseBefore(text, start, false);
  if (joins(letter) && joins(following) && shareAScript(letter, following)) return true;
  if (isVirama(preceding)) return true;
  if (isLetter(preceding) && isVirama(following) && shareAScript(preceding, following)) return true;
  return joiner == kZeroWidthJoiner && isPictographic(baseBefore(text, start, true)) &&
         isPictographic(following);
}

bool separatesAMongolianWord(Text text, int32_t start, int32_t end) {
  int32_t after = end;
  const UChar32 following = next(text, after);
  const UChar32 letter = baseBefore(text, start, false);
  return isLetter(letter) && isLetter(following) && uscript_hasScript(letter, USCRIPT_MONGOLIAN) &&
         uscript_hasScript(following, USCRIPT_MONGOLIAN);
}

// `start` holds a tag: the tags around it must follow a black flag, end in the cancel tag and
// spell a subdivision code between.
bool inASubdivisionFlag(Text text, int32_t start) {
  int32_t i = start;
  int specs = 0;
  UChar32 c = U_SENTINEL;
  while ((c = previous(text, i)) != U_SENTINEL && isTagSpec(c) && specs <= kLongestSubdivisionCode)
    ++specs;
  if (c != kBlackFlag) return false;
  i = start;
  while ((c = next(text, i)) != U_SENTINEL && isTagSpec(c) && specs <= kLongestSubdivisionCode)
    ++specs;
  return c == kCancelTag && specs >= 1 && specs <= kLongestSubdivisionCode;
}

}  // namespace

bool joinsItsNeighbours(std::string_view text, std::size_t at) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX) || at >= text.size()) return false;
  const Text t{reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())};
  const auto start = static_cast<int32_t>(at);
  int32_t end = start;
  const UChar32 c = next(t, end);
  if (c == kZeroWidthJoiner || c == kZeroWidthNonJoiner) return joinerJoins(t, start, end, c);
  if (c == kMongolianVowelSeparator) return separatesAMongolianWord(t, start, end);
  if (isTagSpec(c) || c == kCancelTag) return inASubdivisionFlag(t, start);
  return false;
}

}  // namespace norvane
