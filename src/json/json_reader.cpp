#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json.h"
#include "json/word_scan.h"

namespace norvane::json {

namespace {

// Rejects nesting deeper than the limit before the parser builds anything.
bool nestingWithinLimit(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxNestingDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// Reads the plain JSON our peers send in long runs instead of one character at a time. Anything
// outside that subset (\u escapes, non-ASCII bytes, long integers, numbers out of range, repeated
// keys, deep nesting) or any error gives up, and the general parser reads the text instead, so
// what is accepted, what it reads as and how it fails stay the general parser's.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(Json& out) {
    skipSpace();
    if (!value(out)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  // Non-zero when any of the eight bytes ends a plain run: a quote, a backslash, a control
  // character or a byte of a multi-byte sequence.
  static std::uint64_t stopBytes(std::uint64_t w) {
    using namespace word_scan;
    return bytesEqual(w, '"') | bytesEqual(w, '\\') | controlBytes(w) | (w & kHighs);
  }
  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(Json& out) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out);
      case '[':
        return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return literal("true", Json(true), out);
      case 'f':
        return literal("false", Json(false), out);
      case 'n':
        return literal("null", Json(nullptr), out);
      default:
        return number(out);
    }
  }

  bool literal(std::string_view word, Json value, Json& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  bool number(Json& out) {
    const char* begin = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* intStart = p_;
    skipDigits();
    const auto intDigits = p_ - intStart;
    if (intDigits == 0 || (intDigits > 1 && *intStart == '0')) return false;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!skipDigits()) return false;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!skipDigits()) return false;
      integral = false;
    }
    if (!integral) {
      // Correctly rounded like the general parser's strtod; overflow and underflow go its way.
      double d = 0;
      const auto [end, error] = std::from_chars(begin, p_, d);
      if (error != std::errc() || end != p_ || !std::isfinite(d)) return false;
      out = d;
      return true;
    }
    // Integers that might not fit go the long way.
    if (intDigits > 18) return false;
    std::uint64_t v = 0;
    for (const char* d = intStart; d != p_; ++d) v = v * 10 + static_cast<unsigned>(*d - '0');
    if (negative)
      out = -static_cast<std::int64_t>(v);
    else
      out = v;
    return true;
  }

  // True when at least one digit was skipped.
  bool skipDigits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  static bool unescaped(char escape, char& meaning) {
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        meaning = escape;
        return true;
      case 'b':
        meaning = '\b';
        return true;
      case 'f':
        meaning = '\f';
        return true;
      case 'n':
        meaning = '\n';
        return true;
      case 'r':
        meaning = '\r';
        return true;
      case 't':
        meaning = '\t';
        return true;
      default:
        return false;  // \u and unknown escapes
    }
  }

  // Plain bytes are copied to a buffer of our own as they are scanned, sixteen at a time ahead of
  // the scan, and go to `out` a buffer at a time, a long string's room made once: a chunk's
  // Base64 has a "\/" every 64 bytes or so, and each had cost an append, a search of the escape
  // table and, as the string grew, copies of it.
  bool string(std::string& out) {
    ++p_;  // the opening quote
    char staged[4096];
    std::size_t n = 0;
    const auto makeRoom = [&] {
      if (n + 16 <= sizeof staged) return;
      if (out.empty()) {
        // A long string: room for it up to the next quote at once (escapes only shorten it; an
        // escaped quote there makes this too little, never too much).
        const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
        out.reserve(
            n + static_cast<std::size_t>(quote ? static_cast<const char*>(quote) - p_ : end_ - p_));
      }
      out.append(staged, n);
      n = 0;
    };
    for (;;) {
#if defined(__SSE2__)
      // A byte at 0x80 or above stops too: its own top bit is the mark.
      while (end_ - p_ >= 16) {
        makeRoom();
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(staged + n), v);
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(word_scan::quotesBackslashesControls(v), v));
        if (mask == 0) {
          p_ += 16;
          n += 16;
          continue;
        }
        const int run = __builtin_ctz(static_cast<unsigned>(mask));
        p_ += run;
        n += static_cast<std::size_t>(run);
        break;
      }
#endif
      while (end_ - p_ >= 8 && stopBytes(word_scan::load(p_)) == 0) {
        makeRoom();
        std::memcpy(staged + n, p_, 8);
        p_ += 8;
        n += 8;
      }
      while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) {
        makeRoom();
        staged[n++] = *p_++;
      }
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        out.append(staged, n);
        return true;
      }
      char meaning;
      if (*p_ != '\\' || end_ - p_ < 2 || !unescaped(p_[1], meaning)) return false;
      makeRoom();
      staged[n++] = meaning;
      p_ += 2;
    }
  }

  // The members of an object or elements of an array, each read by readItem, up to `close`.
  template <class ReadItem>
  bool items(char close, ReadItem&& readItem) {
    if (++depth_ > kMaxNestingDepth) return false;
    ++p_;
    skipSpace();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!readItem()) return false;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != close) return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool object(Json& out) {
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    return items('}', [&] {
      std::string key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      skipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipSpace();
      auto [it, inserted] = members.try_emplace(std::move(key));
      return inserted && value(it->second);
    });
  }

  bool array(Json& out) {
    out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    return items(']', [&] { return value(elements.emplace_back()); });
  }

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
};

const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    default:
      return "an unsupported value";
  }
}

}  // namespace

Json parse(std::string_view text) {
  if (Json plain; PlainReader(text).read(plain)) return plain;
  if (!nestingWithinLimit(text)) {
    throw DecodingError(DecodingErrorKind::dataCorrupted, "", "The given data nests too deeply.");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw DecodingError(DecodingErrorKind::dataCorrupted, "",
                        std::string("The given data was not valid JSON. ") + e.what());
  }
}

void ValueReader::typeMismatch(std::string_view expected) const {
  if (value_->is_null()) {
    fail(DecodingErrorKind::valueNotFound,
         "Expected " + std::string(expected) + " value but found null instead.");
  }
  fail(DecodingErrorKind::typeMismatch, "Expected to decode " + std::string(expected) +
                                            " but found " + typeName(*value_) + " instead.");
}

const Json& ValueReader::object() const {
  if (!value_->is_object()) typeMismatch("Dictionary");
  return *value_;
}

const Json& ValueReader::array() const {
  if (!value_->is_array()) typeMismatch("Array");
  return *value_;
}

std::string ValueReader::childPath(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  return path_ + "." + std::string(key);
}

std::string ValueReader::childPath(std::size_t index) const {
  return (path_.empty() ? std::string() : path_ + ".") + "Index " + std::to_string(index);
}

ValueReader ValueReader::member(std::string_view key) const {
  const auto& obj = object();
  auto it = obj.find(key);
  if (it == obj.end()) {
    fail(DecodingErrorKind::keyNotFound,
         "No value associated with key \"" + std::string(key) + "\".");
  }
  if (it->is_null()) {
    throw DecodingError(
        DecodingErrorKind::valueNotFound, childPath(key),
        "Expected a value for key \"" + std::string(key) + "\" but found null instead.");
  }
  return ValueReader(*it, childPath(key));
}

std::optional<ValueReader> ValueReader::optionalMember(std::string_view key) const {
  const auto& obj = object();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return ValueReader(*it, childPath(key));
}

bool ValueReader::hasNonNull(std::string_view key) const {
  const auto& obj = object();
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null();
}

std::int64_t readSigned(const ValueReader& r, std::int64_t min, std::int64_t max) {
  const Json& v = r.json();
  auto outOfRange = [&]() {
    r.fail(DecodingErrorKind::dataCorrupted,
           "Number " + v.dump() + " does not fit in the field's integer type.");
  };
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) outOfRange();
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < min || i > max) outOfRange();
    return i;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 2^63 is the first double past the signed range.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      r.fail(DecodingErrorKind::dataCorrupted,
             "Number " + v.dump() + " is not an integer that fits in the field's type.");
    }
    auto i = static_cast<std::int64_t>(d);
    if (i < min || i > max) outOfRange();
    return i;
  }
  r.typeMismatch("Int");
}

std::uint64_t readUnsigned(const ValueReader& r, std::uint64_t max) {
  const Json& v = r.json();
  auto outOfRange = [&]() {
    r.fail(DecodingErrorKind::dataCorrupted,
           "Number " + v.dump() + " does not fit in the field's integer type.");
  };
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) outOfRange();
    return u;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > max) outOfRange();
    return static_cast<std::uint64_t>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 18446744073709551616.0) {
      r.fail(DecodingErrorKind::dataCorrupted,
             "Number " + v.dump() + " is not an integer that fits in the field's type.");
    }
    auto u = static_cast<std::uint64_t>(d);
    if (u > max) outOfRange();
    return u;
  }
  r.typeMismatch("UInt");
}

double readDouble(const ValueReader& r) {
  const Json& v = r.json();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) {
      r.fail(DecodingErrorKind::dataCorrupted, "Number is not representable as a finite Double.");
    }
    return d;
  }
  r.typeMismatch("Double");
}

Node writeDouble(double value) {
  if (!std::isfinite(value))
    throw EncodingError("", "Unable to encode a non-finite Double directly in JSON.");
  return value;
}

UnionCase readSingleKeyUnion(const ValueReader& r, std::span<const std::string_view> caseNames) {
  const auto& obj = r.object();
  std::optional<std::size_t> found;
  std::size_t count = 0;
  for (std::size_t i = 0; i < caseNames.size(); ++i) {
    if (obj.contains(caseNames[i])) {
      ++count;
      found = i;
    }
  }
  if (count != 1) r.fail(DecodingErrorKind::typeMismatch, kInvalidNumberOfKeys);
  ValueReader caseValue = r.member(caseNames[*found]);
  return UnionCase{*found, caseValue.member("_0")};
}

Node writeSingleKeyUnion(std::string_view caseName, Node payload) {
  Node inner = Node::object();
  inner["_0"] = std::move(payload);
  Node outer = Node::object();
  outer[std::string(caseName)] = std::move(inner);
  return outer;
}

}  // namespace norvane::json

namespace norvane {

Uuid JsonCodec<Uuid>::decode(const json::ValueReader& r) {
  if (!r.json().is_string()) r.typeMismatch("String");
  const auto& text = r.json().get_ref<const std::string&>();
  auto value = Uuid::fromString(text);
  if (!value)
    r.fail(json::DecodingErrorKind::dataCorrupted,
           "Attempted to decode UUID from invalid UUID string.");
  return *value;
}

Bytes JsonCodec<Bytes>::decode(const json::ValueReader& r) {
  if (!r.json().is_string()) r.typeMismatch("String");
  auto value = base64Decode(r.json().get_ref<const std::string&>());
  if (!value)
    r.fail(json::DecodingErrorKind::dataCorrupted, "Encountered Data is not valid Base64.");
  return std::move(*value);
}

}  // namespace norvane
