#include <cmath>

#include "json/json.h"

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
