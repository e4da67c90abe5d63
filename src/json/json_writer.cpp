/*
 * Turns a JSON tree into text with no added whitespace, in two forms: compact, which keeps the
 * tree's own member order, and canonical, which sorts object members at every level. One recursive
 * writer serves both, appending to a single string that the public functions own, so when it
 * throws the caller gets no partial text. Strings are checked as UTF-8 and then escaped, and
 * doubles are formatted by separate code that picks between plain and exponent notation.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json/json.h"
#include "json/utf8.h"
#include "json/word_scan.h"

namespace norvane::json {

namespace {

// The cast matters where char is signed: a UTF-8 byte of 0x80 or above would be negative there and
// pass for a control character.
bool needsEscape(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == '/';
}

// Whether any of the eight bytes at `p` needs an escape (which one is left to the byte loop).
bool needsEscapeIn8(const char* p) {
  using namespace word_scan;
  // The word test, the block test in skipUnescaped and needsEscape must cover the same characters.
  // One left out of a wider test would be skipped over and copied out raw.
  const std::uint64_t w = load(p);
  return (controlBytes(w) | bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesEqual(w, '/')) != 0;
}

// The first byte from `p` that needs an escape, or where fewer than sixteen bytes are left.
const char* skipUnescaped(const char* p, const char* end) {
#if defined(__SSE2__)
  return word_scan::skipBlocks(p, end, [](__m128i v) {
    return _mm_or_si128(word_scan::quotesBackslashesControls(v),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
  });
#else
  // Returning the start is valid, since the caller's narrower loops scan whatever is left.
  return p;
#endif
}

void appendEscaped(std::string& out, const std::string& text) {
  // Strict readers (the clients' among them) refuse the whole text for one ill-formed byte, so
  // a single bad string would make the message unreadable: refuse it here instead.
  if (!isValidUTF8(text)) throw EncodingError("", "text is not valid UTF-8");
  // With room for the escapes of Base64 text, which has a '/' in every 64 characters on average.
  out.reserve(out.size() + text.size() + text.size() / 16 + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    // Runs that need no escape go in whole; Base64 text has a '/' every 64 characters or so, so
    // the scan takes sixteen bytes at a time.
    const char* run = p;
    // Each scan starts where the wider one stopped. The byte loop alone settles which byte needs
    // the escape, and it also covers a tail shorter than eight bytes.
    p = skipUnescaped(p, end);
    while (end - p >= 8 && !needsEscapeIn8(p)) p += 8;
    while (p != end && !needsEscape(*p)) ++p;
    out.append(run, p);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {  // the other control characters
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  out.push_back('"');
}

// Appends the node and, recursively, its children to out. The canonical flag is handed down
// unchanged, so nested objects are sorted too, while array elements keep their order.
template <class BasicJson>
void write(std::string& out, const BasicJson& node, bool canonical, std::size_t depth) {
  // The root has depth 0 and each array or object adds one, so this bounds the recursion before a
  // very deep tree can use up the stack.
  if (depth > kMaxNestingDepth * 4) throw EncodingError("", "value nests too deeply");
  using T = typename BasicJson::value_t;
  switch (node.type()) {
    case T::null:
      out += "null";
      break;
    case T::boolean:
      out += node.template get<bool>() ? "true" : "false";
      break;
    case T::number_integer:
      out += std::to_string(node.template get<std::int64_t>());
      break;
    case T::number_unsigned:
      out += std::to_string(node.template get<std::uint64_t>());
      break;
    case T::number_float:
      out += formatDouble(node.template get<double>());
      break;
    case T::string:
      appendEscaped(out, node.template get_ref<const std::string&>());
      break;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : node) {
        if (!first) out.push_back(',');
        first = false;
        write(out, e, canonical, depth + 1);
      }
      out.push_back(']');
      break;
    }
    case T::object: {
      out.push_back('{');
      // Pointers into the node are enough here, because the tree is const and outlives the loop,
      // and sorting them moves no keys or values.
      std::vector<std::pair<const std::string*, const BasicJson*>> members;
      members.reserve(node.size());
      for (auto it = node.begin(); it != node.end(); ++it)
        members.emplace_back(&it.key(), &it.value());
      if (canonical) {
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
          return canonicalKeyLess(*a.first, *b.first);
        });
      }
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        appendEscaped(out, *key);
        out.push_back(':');
        write(out, *value, canonical, depth + 1);
      }
      out.push_back('}');
      break;
    }
    default:
      throw EncodingError("", "unsupported JSON value");
  }
}

char foldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// -1, 0 or 1: a against b under the case-insensitive numeric comparison.
int compareNumericCaseless(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      // Leading zeros are dropped but the last digit stays, so "000" compares as "0" and "007" as
      // "7".
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      std::string_view ra = a.substr(si, ei - si), rb = b.substr(sj, ej - sj);
      // Without leading zeros, the longer run is the larger number: in "item2" against "item10"
      // one digit loses to two, so item2 comes first. Comparing text this way puts no limit on the
      // number's size.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    char ca = foldCase(a[i]), cb = foldCase(b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  // Everything up to here matched, so the string with characters left over sorts after its prefix.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool canonicalKeyLess(std::string_view a, std::string_view b) {
  // Keys such as "a01" and "a1" tie in the numeric comparison. Plain byte order then decides,
  // putting "a01" first, so distinct keys never count as equal and the canonical order does not
  // depend on the order of insertion.
  int c = compareNumericCaseless(a, b);
  if (c != 0) return c < 0;
  return a < b;
}

std::string formatDouble(double value) {
  if (!std::isfinite(value))
    throw EncodingError("", "Unable to encode a non-finite Double directly in JSON.");
  // Negative zero also equals 0, so the sign bit is what tells the two apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  // Shortest round-trip digits, in scientific form: d[.ddd]e±XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // to_chars writes no terminator, so the length comes from the returned pointer.
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent is that of the first digit: 1500 arrives as "1.5e+03", giving digits "15" and
  // exponent 3.
  int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(value);
  // Exponent form only outside the everyday range, as the clients' writer does.
  if (exponent < -4 || magnitude > 18014398509481984.0 /* 2^54 */) {
    // 0.00001 has exponent -5 and becomes "1e-05"; the exponent is padded to at least two digits.
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    // For 0.05 the digits are "5" and the exponent is -2, so one zero goes in after the point.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto intDigits = static_cast<std::size_t>(exponent) + 1;
  // 1500 has digits "15" and four integer places, so two zeros are added and no point is written.
  // 12.5 has digits "125" and two integer places, so it is split into "12.5".
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits);
    out += '.';
    out += digits.substr(intDigits);
  }
  return out;
}

std::string writeCompact(const Node& node) {
  std::string out;
  write(out, node, false, 0);
  return out;
}
std::string writeCompact(const Json& node) {
  std::string out;
  write(out, node, false, 0);
  return out;
}
std::string writeCanonical(const Node& node) {
  std::string out;
  write(out, node, true, 0);
  return out;
}
std::string writeCanonical(const Json& node) {
  std::string out;
  write(out, node, true, 0);
  return out;
}

}  // namespace norvane::json
