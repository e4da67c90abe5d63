/*
 * Derives an identifier from a key fingerprint in stages: decode and trim the UTF-8 text, count
 * its user-perceived characters with ICU, then pack the leading hex digits into bytes. A failure
 * at any stage returns no value, so no partial identifier gets out.
 */
#include "shared_models/identity_models.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace norvane {

namespace {

constexpr std::size_t kFingerprintCharacters = 64;
constexpr std::size_t kIdentifierHexDigits = 32;

// Whitespace and line breaks: every separator (Zs, Zl, Zp), tab to carriage return, and NEL.
bool isTrimmed(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// UTF-8 to UTF-16 with the surrounding whitespace removed; no value for ill-formed UTF-8.
std::optional<std::u16string> trimmedUtf16(std::string_view text) {
  // Collects whole code points first so that trimming can work from both ends without splitting a
  // multi-byte character.
  std::vector<UChar32> points;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative code point.
    if (c < 0) return std::nullopt;
    points.push_back(c);
  }
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && isTrimmed(points[begin])) ++begin;
  while (end > begin && isTrimmed(points[end - 1])) --end;

  std::u16string out;
  for (std::size_t i = begin; i < end; ++i) {
    const UChar32 c = points[i];
    // Code points above U+FFFF need a surrogate pair in UTF-16.
    if (U16_LENGTH(c) == 1) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

// Accepts ASCII digits only; -1 marks anything else, including full-width forms.
int hexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

}  // namespace

std::optional<Uuid> stableUUID(std::string_view fingerprint) {
  const auto text = trimmedUtf16(fingerprint);
  if (!text) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  // The iterator reads the buffer of text without owning it, so text must outlive it.
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> it(
      ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text->data()),
                static_cast<std::int32_t>(text->size()), &status));
  if (U_FAILURE(status)) return std::nullopt;

  // Boundaries of the user-perceived characters; the first 32 must each be one hex digit.
  std::vector<std::int32_t> starts;
  for (std::int32_t pos = ubrk_first(it.get()); pos != UBRK_DONE; pos = ubrk_next(it.get())) {
    starts.push_back(pos);
    // 64 characters have 65 boundaries, counting both ends; a 66th proves the text too long, so
    // the scan stops early.
    if (starts.size() > kFingerprintCharacters + 1) return std::nullopt;
  }
  if (starts.size() != kFingerprintCharacters + 1) return std::nullopt;

  Uuid::Storage bytes{};
  for (std::size_t i = 0; i < kIdentifierHexDigits; ++i) {
    // A digit followed by a combining mark is one character but spans several code units, and is
    // refused here.
    if (starts[i + 1] - starts[i] != 1) return std::nullopt;
    const int digit = hexDigitValue((*text)[static_cast<std::size_t>(starts[i])]);
    if (digit < 0) return std::nullopt;
    // The first digit of each pair becomes the high half: 'a' then '3' gives 0x0a, then 0xa3.
    bytes[i / 2] = static_cast<std::uint8_t>((bytes[i / 2] << 4) | digit);
  }
  return Uuid(bytes);
}

}  // namespace norvane
