#include "shared_protocol/file_transfer_sanitizer.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "json/utf8_trim.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

namespace {

constexpr char kReplacement = '_';
constexpr std::size_t kMaxInputBytes = std::size_t{1} << 26;

std::string toNFC(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("NFC normalizer: ") + u_errorName(status));
  // Invalid UTF-8 becomes U+FFFD here, so every later step sees valid text.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString normalized = nfc->normalize(text, status);
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("NFC normalizer: ") + u_errorName(status));
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Controls (Cc), format characters (Cf, which hold every Bidi_Control scalar) and separators.
bool isReplacedScalar(UChar32 c) {
  if (c == '/' || c == ':' || c == '\\') return true;
  const auto category = u_charType(c);
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ||
         u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

bool isWhitespaceOrLineEnd(UChar32 c) {
  if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  const auto category = u_charType(c);
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
         category == U_PARAGRAPH_SEPARATOR;
}

void appendScalar(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  out.append(buffer, static_cast<std::size_t>(length));
}

// Replaces the forbidden scalars, then collapses every run of White_Space into one space.
std::string replaceScalarsAndCollapseSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inWhitespace = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, size, c);
    if (isReplacedScalar(c)) {
      out.push_back(kReplacement);
      inWhitespace = false;
    } else if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (!inWhitespace) out.push_back(' ');
      inWhitespace = true;
    } else {
      appendScalar(out, c);
      inWhitespace = false;
    }
  }
  return out;
}

bool isCluster(std::string_view text, const std::vector<std::size_t>& bounds, std::size_t i,
               char lone) {
  return bounds[i + 1] - bounds[i] == 1 && text[bounds[i]] == lone;
}

// Each non-overlapping pair of lone full stops, left to right, becomes one replacement. A full
// stop carrying a combining mark is another character and breaks a pair.
std::string replaceFullStopPairs(std::string text) {
  for (;;) {
    const auto bounds = unicode::graphemeBoundaries(text);
    const std::size_t clusters = bounds.size() - 1;
    std::string out;
    out.reserve(text.size());
    bool replaced = false;
    for (std::size_t i = 0; i < clusters;) {
      if (i + 1 < clusters && isCluster(text, bounds, i, '.') &&
          isCluster(text, bounds, i + 1, '.')) {
        out.push_back(kReplacement);
        replaced = true;
        i += 2;
      } else {
        out.append(text, bounds[i], bounds[i + 1] - bounds[i]);
        ++i;
      }
    }
    if (!replaced) return out;
    text = std::move(out);
  }
}

// True when nothing but lone replacement characters and white space is left.
bool onlyReplacementsAndSpaces(std::string_view text) {
  const auto bounds = unicode::graphemeBoundaries(text);
  std::string rest;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (!isCluster(text, bounds, i, kReplacement))
      rest.append(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
  }
  return trimmedUTF8(rest, isWhitespaceOrLineEnd).empty();
}

}  // namespace

std::string FileTransferSanitizer::sanitizeFileName(std::string_view name) {
  // ICU counts in 32-bit offsets; no message can carry a name this long, so only the bound matters.
  name = name.substr(0, kMaxInputBytes);
  std::string text = replaceFullStopPairs(replaceScalarsAndCollapseSpaces(toNFC(name)));
  std::string_view trimmed = trimmedUTF8(text, isWhitespaceOrLineEnd);
  trimmed = trimmedUTF8(trimmed, [](UChar32 c) { return c == '.' || c == ' '; });
  if (trimmed.empty() || onlyReplacementsAndSpaces(trimmed)) return std::string(fallbackFileName);
  // The cut is final: it may leave a trailing space or full stop, as the peer's side expects.
  return std::string(
      trimmed.substr(0, unicode::graphemePrefixBytes(trimmed, maxFileNameCharacters)));
}

std::string FileTransferSanitizer::capFileNameBytes(std::string_view name, std::size_t maxBytes) {
  maxBytes = std::max<std::size_t>(maxBytes, U8_MAX_LENGTH);
  if (name.size() <= maxBytes) return std::string(name);

  const auto bounds = unicode::graphemeBoundaries(name);
  // Longest run of whole clusters from the start that ends at or before `limit` bytes.
  auto clustersWithin = [&](std::size_t limit) {
    auto it = std::upper_bound(bounds.begin(), bounds.end(), limit);
    return *std::prev(it);
  };

  // The extension starts at the last lone full stop that is not the first character.
  for (std::size_t i = bounds.size() - 1; i-- > 1;) {
    if (!isCluster(name, bounds, i, '.')) continue;
    const std::size_t extensionBytes = name.size() - bounds[i];
    if (extensionBytes < maxBytes) {
      const std::size_t stem = clustersWithin(std::min(bounds[i], maxBytes - extensionBytes));
      if (stem > 0) return std::string(name.substr(0, stem)).append(name.substr(bounds[i]));
    }
    break;
  }

  if (const std::size_t whole = clustersWithin(maxBytes); whole > 0)
    return std::string(name.substr(0, whole));

  // One character longer than the cap: keep whole scalars.
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  int32_t end = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(name.size());) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, static_cast<int32_t>(name.size()), c);
    if (static_cast<std::size_t>(i) > maxBytes) break;
    end = i;
  }
  return std::string(name.substr(0, static_cast<std::size_t>(end)));
}

}  // namespace norvane
