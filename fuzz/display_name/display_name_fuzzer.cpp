// A client's chosen name through the one-line cleaning shown next to a fingerprint. The first
// byte picks the length limit, the rest is the name. Whatever comes out is UTF-8 on one line:
// no character that breaks or reorders it, single spaces only between words, no more clusters
// than the limit, and cleaning it again changes nothing. Quoted for a sentence, the name holds
// no quotation mark but lone apostrophes, so the only curly quotes are the two around it.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/utf8.h"
#include "shared_protocol/display_name_line.h"
#include "shared_protocol/grapheme_clusters.h"
#include "shared_protocol/quoted_display_name.h"

using namespace norvane;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Told apart by Unicode properties rather than the general categories the cleaning goes by:
// controls, white space other than the one space, and the marks that reorder text.
bool mayStayInTheLine(UChar32 c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c != ' ' && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  return !u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t maxClusters = data[0] % 64;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string line = displayNameLine(name, maxClusters);

  check(isValidUTF8(line));
  check(line.empty() || (line.front() != ' ' && line.back() != ' '));
  check(line.find("  ") == std::string::npos);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    check(c >= 0 && mayStayInTheLine(c));
  }
  check(unicode::graphemeBoundaries(line).size() - 1 <= maxClusters);
  check(displayNameLine(line, maxClusters) == line);

  const std::string quoted = quotedDisplayName(name);
  const std::string open = "\u201C", close = "\u201D";
  check(quoted.size() >= open.size() + close.size() && quoted.starts_with(open) &&
        quoted.ends_with(close));
  const std::string inner = quoted.substr(open.size(), quoted.size() - open.size() - close.size());
  check(unicode::graphemeBoundaries(inner).size() - 1 <= kDisplayNameLineClusters);
  const auto* innerBytes = reinterpret_cast<const std::uint8_t*>(inner.data());
  const auto innerLength = static_cast<std::int32_t>(inner.size());
  UChar32 previous = 0;
  for (std::int32_t i = 0; i < innerLength;) {
    UChar32 c = 0;
    U8_NEXT(innerBytes, i, innerLength, c);
    check(c >= 0 && mayStayInTheLine(c));
    check(c == '\'' || !u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK));
    check(!(c == '\'' && previous == '\''));
    previous = c;
  }
  return 0;
}
