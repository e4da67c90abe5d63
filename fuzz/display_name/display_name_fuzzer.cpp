// A client's chosen name through the one-line cleaning shown next to a fingerprint. The first
// byte picks the length limit, the rest is the name. Whatever comes out is UTF-8 on one line:
// no character that breaks or reorders it, single spaces only between words, no more clusters
// than the limit, and cleaning it again changes nothing; a format character stays only where it
// joins its neighbours. Quoted for a sentence, the name may stand in our isolate and holds no
// quotation mark but lone apostrophes, so the only curly quotes are the two around it, and
// every combining mark that draws stands on a letter or digit that carries it.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/utf8.h"
#include "logging/joining_format_characters.h"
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

// A combining mark, or a character whose compatibility decomposition starts with one (Thai sara
// am, the halfwidth voiced sound marks).
bool actsAsMark(UChar32 c) {
  if ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  UChar parts[32];
  const std::int32_t length = unorm2_getDecomposition(nfkd, c, parts, 32, &status);
  if (U_FAILURE(status) || length <= 0) return false;
  UChar32 first = 0;
  std::int32_t i = 0;
  U16_NEXT(parts, i, length, first);
  return (U_GET_GC_MASK(first) & U_GC_M_MASK) != 0;
}

// A mark that draws may follow (past other marks and joiners) a letter or digit with ink that is
// no accent itself; a keycap's enclosing mark may follow # or *.
bool markMayStandOn(UChar32 mark, UChar32 base) {
  if (u_hasBinaryProperty(mark, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  if (mark == 0x20E3 && (base == '#' || base == '*')) return true;
  return base >= 0 && (U_GET_GC_MASK(base) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 &&
         !u_hasBinaryProperty(base, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
         !u_hasBinaryProperty(base, UCHAR_DIACRITIC);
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
    const auto at = static_cast<std::size_t>(i);
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    check(c >= 0 && mayStayInTheLine(c));
    check(u_charType(c) != U_FORMAT_CHAR || joinsItsNeighbours(line, at));
  }
  check(unicode::graphemeBoundaries(line).size() - 1 <= maxClusters);
  check(displayNameLine(line, maxClusters) == line);

  const std::string quoted = quotedDisplayName(name);
  const std::string open = "\u201C", close = "\u201D";
  check(quoted.size() >= open.size() + close.size() && quoted.starts_with(open) &&
        quoted.ends_with(close));
  std::string inner = quoted.substr(open.size(), quoted.size() - open.size() - close.size());
  const std::string isolate = "\u2068", pop = "\u2069";
  if (inner.starts_with(isolate)) {
    check(inner.size() >= isolate.size() + pop.size() && inner.ends_with(pop));
    inner = inner.substr(isolate.size(), inner.size() - isolate.size() - pop.size());
  }
  check(unicode::graphemeBoundaries(inner).size() - 1 <= kDisplayNameLineClusters);
  check(plainQuotedDisplayName(name) == "\u201C" + inner + "\u201D");
  const auto* innerBytes = reinterpret_cast<const std::uint8_t*>(inner.data());
  const auto innerLength = static_cast<std::int32_t>(inner.size());
  UChar32 previous = 0, base = -1;
  for (std::int32_t i = 0; i < innerLength;) {
    UChar32 c = 0;
    U8_NEXT(innerBytes, i, innerLength, c);
    check(c >= 0 && mayStayInTheLine(c));
    check(c == '\'' || !u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK));
    check(!(c == '\'' && previous == '\''));
    previous = c;
    if (u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) continue;
    if (!actsAsMark(c))
      base = c;
    else
      check(markMayStandOn(c, base));
  }
  return 0;
}
