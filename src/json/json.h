#pragma once

// JSON coding of the data model: strict readers over nlohmann::json and an ordered output tree
// that our own writers turn into compact (wire) or canonical (signed) text.
//
// A type becomes codable by specialising `norvane::JsonCodec<T>` with
//   static json::Node encode(const T&);
//   static T decode(const json::ValueReader&);
// Records usually get theirs from NORVANE_JSON_RECORD, text enumerations from
// NORVANE_STRING_ENUM, option sets by deriving from OptionSet. Both macros are used inside
// namespace norvane, where the types themselves live (hashValue is found by argument lookup).

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/base64.h"
#include "json/date.h"
#include "json/hashing.h"
#include "json/json_errors.h"
#include "json/preprocessor.h"
#include "json/uuid.h"

namespace norvane {

template <class T>
struct JsonCodec;

namespace json {

using Json = nlohmann::json;          // parsed input
using Node = nlohmann::ordered_json;  // output tree; members keep the order they were added in

// Deepest nesting accepted from a peer; our records are far shallower.
inline constexpr std::size_t kMaxNestingDepth = 128;

// Parses one JSON text. Invalid JSON, invalid UTF-8, trailing garbage or nesting deeper than
// kMaxNestingDepth fail with DecodingError(dataCorrupted).
Json parse(std::string_view text);

// Compact text: no whitespace, members in the tree's order, "/" escaped, non-ASCII raw. Throws
// EncodingError for a key or string that is not valid UTF-8 (see isValidUTF8) and for a
// non-finite double.
std::string writeCompact(const Node& node);
std::string writeCompact(const Json& node);
// Canonical text used for signatures: as compact (and refusing the same values), with every
// object's members sorted by canonicalKeyLess.
std::string writeCanonical(const Node& node);
std::string writeCanonical(const Json& node);

// Case-insensitive key order with digit runs compared by value; plain code order breaks ties.
bool canonicalKeyLess(std::string_view a, std::string_view b);

// Shortest text that reads back to the same double; integral values without fraction;
// positional notation for ordinary magnitudes. Throws EncodingError for non-finite values.
std::string formatDouble(double value);

class ValueReader {
 public:
  explicit ValueReader(const Json& value, std::string path = {})
      : value_(&value), path_(std::move(path)) {}

  const Json& json() const { return *value_; }
  const std::string& path() const { return path_; }
  bool isNull() const { return value_->is_null(); }

  [[noreturn]] void fail(DecodingErrorKind kind, const std::string& description) const {
    throw DecodingError(kind, path_, description);
  }
  [[noreturn]] void typeMismatch(std::string_view expected) const;

  // Fails unless the value is an object.
  const Json& object() const;
  const Json& array() const;

  std::string childPath(std::string_view key) const;
  std::string childPath(std::size_t index) const;

  // The member under key, present and not null; otherwise keyNotFound / valueNotFound.
  ValueReader member(std::string_view key) const;
  // The member under key when present and not null.
  std::optional<ValueReader> optionalMember(std::string_view key) const;
  bool hasNonNull(std::string_view key) const;

  template <class T>
  T decode() const {
    return JsonCodec<T>::decode(*this);
  }
  template <class T>
  T field(std::string_view key) const {
    return member(key).decode<T>();
  }
  template <class T>
  std::optional<T> optionalField(std::string_view key) const {
    auto m = optionalMember(key);
    if (!m) return std::nullopt;
    return m->decode<T>();
  }

  // Reads into `out`; an std::optional target takes the missing-or-null-is-absent rule.
  template <class T>
  void readField(std::string_view key, T& out) const {
    out = field<T>(key);
  }
  template <class T>
  void readField(std::string_view key, std::optional<T>& out) const {
    out = optionalField<T>(key);
  }

 private:
  const Json* value_;
  std::string path_;
};

template <class T>
Node encode(const T& value) {
  return JsonCodec<T>::encode(value);
}

class ObjectWriter {
 public:
  ObjectWriter() : node_(Node::object()) {}

  template <class T>
  ObjectWriter& field(std::string_view key, const T& value) {
    node_[std::string(key)] = JsonCodec<T>::encode(value);
    return *this;
  }
  // Absent optionals are left out, never written as null.
  template <class T>
  ObjectWriter& field(std::string_view key, const std::optional<T>& value) {
    if (value) node_[std::string(key)] = JsonCodec<T>::encode(*value);
    return *this;
  }
  ObjectWriter& raw(std::string_view key, Node value) {
    node_[std::string(key)] = std::move(value);
    return *this;
  }
  Node finish() { return std::move(node_); }

 private:
  Node node_;
};

template <class T>
T decode(const Json& value) {
  return JsonCodec<T>::decode(ValueReader(value));
}
template <class T>
T decodeText(std::string_view text) {
  const Json parsed = parse(text);
  return JsonCodec<T>::decode(ValueReader(parsed));
}
template <class T>
std::string encodeCompact(const T& value) {
  return writeCompact(JsonCodec<T>::encode(value));
}
template <class T>
std::string encodeCanonical(const T& value) {
  return writeCanonical(JsonCodec<T>::encode(value));
}

// Integer reading with width and fraction checks shared by every integer codec.
std::int64_t readSigned(const ValueReader& r, std::int64_t min, std::int64_t max);
std::uint64_t readUnsigned(const ValueReader& r, std::uint64_t max);
double readDouble(const ValueReader& r);
Node writeDouble(double value);

// Unions in the one-key form: {"caseName": {"_0": payload}}. Only keys that name a case count;
// exactly one must be present, else typeMismatch "Invalid number of keys found, expected one.".
struct UnionCase {
  std::size_t index;
  ValueReader payload;  // the "_0" value
};
UnionCase readSingleKeyUnion(const ValueReader& r, std::span<const std::string_view> caseNames);
Node writeSingleKeyUnion(std::string_view caseName, Node payload);

inline constexpr const char* kInvalidNumberOfKeys = "Invalid number of keys found, expected one.";

}  // namespace json

template <>
struct JsonCodec<bool> {
  static json::Node encode(bool v) { return v; }
  static bool decode(const json::ValueReader& r) {
    if (!r.json().is_boolean()) r.typeMismatch("Bool");
    return r.json().get<bool>();
  }
};

template <>
struct JsonCodec<std::string> {
  static json::Node encode(const std::string& v) { return v; }
  static std::string decode(const json::ValueReader& r) {
    if (!r.json().is_string()) r.typeMismatch("String");
    return r.json().get_ref<const std::string&>();
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct JsonCodec<T> {
  static json::Node encode(T v) { return v; }
  static T decode(const json::ValueReader& r) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(
          json::readSigned(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
      return static_cast<T>(json::readUnsigned(r, std::numeric_limits<T>::max()));
    }
  }
};

template <>
struct JsonCodec<double> {
  static json::Node encode(double v) { return json::writeDouble(v); }
  static double decode(const json::ValueReader& r) { return json::readDouble(r); }
};

template <>
struct JsonCodec<Uuid> {
  static json::Node encode(const Uuid& v) { return v.toString(); }
  static Uuid decode(const json::ValueReader& r);
};

template <>
struct JsonCodec<Date> {
  static json::Node encode(const Date& v) { return json::writeDouble(v.secondsSince2001); }
  static Date decode(const json::ValueReader& r) { return Date{json::readDouble(r)}; }
};

template <>
struct JsonCodec<Bytes> {
  static json::Node encode(const Bytes& v) { return base64Encode(v); }
  static Bytes decode(const json::ValueReader& r);
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static json::Node encode(const std::vector<T>& v) {
    json::Node out = json::Node::array();
    for (const auto& e : v) out.push_back(JsonCodec<T>::encode(e));
    return out;
  }
  static std::vector<T> decode(const json::ValueReader& r) {
    const auto& a = r.array();
    std::vector<T> out;
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      out.push_back(JsonCodec<T>::decode(json::ValueReader(a[i], r.childPath(i))));
    }
    return out;
  }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static json::Node encode(const std::map<std::string, T>& v) {
    json::Node out = json::Node::object();
    for (const auto& [k, e] : v) out[k] = JsonCodec<T>::encode(e);
    return out;
  }
  static std::map<std::string, T> decode(const json::ValueReader& r) {
    std::map<std::string, T> out;
    for (const auto& [k, e] : r.object().items()) {
      // The key is the peer's text: it stays out of the error's path, which reaches logs.
      out.emplace(k, JsonCodec<T>::decode(json::ValueReader(e, r.childPath("<key>"))));
    }
    return out;
  }
};

// Specialised (usually by NORVANE_STRING_ENUM) with
//   static constexpr std::array<std::pair<E, std::string_view>, N> cases;  // declaration order
template <class E>
struct EnumTraits;

template <class E>
concept StringEnum = std::is_enum_v<E> && requires {
  EnumTraits<E>::cases;
};

template <StringEnum E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, raw] : EnumTraits<E>::cases) {
    if (c == value) return raw;
  }
  return {};
}

// The case whose raw value equals the text exactly; none for any other text.
template <StringEnum E>
constexpr std::optional<E> enumFromRawValue(std::string_view text) {
  for (const auto& [c, raw] : EnumTraits<E>::cases) {
    if (raw == text) return c;
  }
  return std::nullopt;
}

template <StringEnum E>
std::vector<E> allCases() {
  std::vector<E> out;
  for (const auto& entry : EnumTraits<E>::cases) out.push_back(entry.first);
  return out;
}

template <StringEnum E>
struct JsonCodec<E> {
  static json::Node encode(E v) { return std::string(rawValue(v)); }
  static E decode(const json::ValueReader& r) {
    if (!r.json().is_string()) r.typeMismatch("String");
    const auto& text = r.json().get_ref<const std::string&>();
    auto value = enumFromRawValue<E>(text);
    if (!value) {
      r.fail(json::DecodingErrorKind::dataCorrupted,
             "Cannot initialize from invalid String value " + text);
    }
    return *value;
  }
};

struct OptionSetTag {};

// A set of flags over an integer raw value. Bits no member names are kept as they are.
template <class Derived, class Int = std::int64_t>
struct OptionSet : OptionSetTag {
  using RawValue = Int;
  Int rawValue = 0;

  constexpr OptionSet() = default;
  constexpr explicit OptionSet(Int raw) : rawValue(raw) {}

  static constexpr Derived make(Int raw) {
    Derived d;
    d.rawValue = raw;
    return d;
  }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(Derived other) const {
    return (rawValue & other.rawValue) == other.rawValue;
  }
  constexpr bool isSubset(Derived other) const { return (rawValue & other.rawValue) == rawValue; }
  constexpr bool isSuperset(Derived other) const { return contains(other); }
  constexpr bool isDisjoint(Derived other) const { return (rawValue & other.rawValue) == 0; }
  constexpr Derived unionWith(Derived other) const { return make(rawValue | other.rawValue); }
  constexpr Derived intersection(Derived other) const { return make(rawValue & other.rawValue); }
  constexpr Derived symmetricDifference(Derived other) const {
    return make(rawValue ^ other.rawValue);
  }
  constexpr Derived subtracting(Derived other) const { return make(rawValue & ~other.rawValue); }
  constexpr void insert(Derived other) { rawValue |= other.rawValue; }
  // Clears the bits; gives those of them that were set, or none when none was.
  constexpr std::optional<Derived> remove(Derived other) {
    Int was = rawValue & other.rawValue;
    rawValue &= ~other.rawValue;
    return was ? std::optional<Derived>(make(was)) : std::nullopt;
  }
  // Sets the bits; gives those of them that were already set, or none when none was.
  constexpr std::optional<Derived> update(Derived other) {
    Int was = rawValue & other.rawValue;
    rawValue |= other.rawValue;
    return was ? std::optional<Derived>(make(was)) : std::nullopt;
  }

  friend constexpr Derived operator|(Derived a, Derived b) { return a.unionWith(b); }
  friend constexpr Derived operator&(Derived a, Derived b) { return a.intersection(b); }
  friend constexpr Derived operator^(Derived a, Derived b) { return a.symmetricDifference(b); }
  friend constexpr bool operator==(const OptionSet& a, const OptionSet& b) {
    return a.rawValue == b.rawValue;
  }
};

template <class T>
concept OptionSetType = std::is_base_of_v<OptionSetTag, T>;

template <OptionSetType T>
struct JsonCodec<T> {
  static json::Node encode(const T& v) { return v.rawValue; }
  static T decode(const json::ValueReader& r) {
    return T::make(JsonCodec<typename T::RawValue>::decode(r));
  }
};

template <OptionSetType T>
std::size_t hashValue(const T& v) noexcept {
  return std::hash<typename T::RawValue>{}(v.rawValue);
}

namespace json {
template <class Variant, std::size_t I = 0>
Variant decodeAlternative(std::size_t index, const ValueReader& payload) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index == I)
      return Variant(std::in_place_index<I>,
                     payload.decode<std::variant_alternative_t<I, Variant>>());
    return decodeAlternative<Variant, I + 1>(index, payload);
  } else {
    payload.fail(DecodingErrorKind::dataCorrupted, "union case out of range");
  }
}

// Codec for a variant in the one-key "_0" form; Names is a type with
//   static constexpr std::array<std::string_view, N> names;  // one per alternative, in order
template <class Variant, class Names>
struct SingleKeyUnionCodec {
  static Node encode(const Variant& v) {
    return std::visit(
        [&](const auto& payload) {
          using P = std::decay_t<decltype(payload)>;
          return writeSingleKeyUnion(Names::names[v.index()], JsonCodec<P>::encode(payload));
        },
        v);
  }
  static Variant decode(const ValueReader& r) {
    UnionCase c = readSingleKeyUnion(r, Names::names);
    return decodeAlternative<Variant>(c.index, c.payload);
  }
};
}  // namespace json

template <class... Ts>
std::size_t hashValue(const std::variant<Ts...>& v) noexcept {
  std::size_t seed = v.index();
  std::visit([&](const auto& payload) { hashCombine(seed, hashValue(payload)); }, v);
  return seed;
}

}  // namespace norvane

// The declaration macros below are used inside namespace norvane.
#define NORVANE_JSON_DETAIL_WRITE(obj, f) w.field(#f, obj.f);
#define NORVANE_JSON_DETAIL_READ(obj, f) r.readField(#f, obj.f);
#define NORVANE_JSON_DETAIL_HASH(obj, f) obj.f

// Codec and hash for a record whose JSON keys are its member names, written in the listed order.
// std::optional members are left out when absent and read as absent when missing or null.
#define NORVANE_JSON_RECORD(Type, ...)                                        \
  template <>                                                                 \
  struct JsonCodec<Type> {                                                    \
    static ::norvane::json::Node encode(const Type& v) {                      \
      ::norvane::json::ObjectWriter w;                                        \
      NORVANE_PP_FOR_EACH(NORVANE_JSON_DETAIL_WRITE, v, __VA_ARGS__)          \
      return w.finish();                                                      \
    }                                                                         \
    static Type decode(const ::norvane::json::ValueReader& r) {               \
      r.object();                                                             \
      Type v{};                                                               \
      NORVANE_PP_FOR_EACH(NORVANE_JSON_DETAIL_READ, v, __VA_ARGS__)           \
      return v;                                                               \
    }                                                                         \
  };                                                                          \
  inline std::size_t hashValue(const Type& v) noexcept {                      \
    return ::norvane::hashFields(                                             \
        NORVANE_PP_FOR_EACH_COMMA(NORVANE_JSON_DETAIL_HASH, v, __VA_ARGS__)); \
  }

#define NORVANE_ENUM_DETAIL_CASE(Type, c) \
  std::pair<Type, std::string_view> {     \
    Type::c, #c                           \
  }

// Raw values equal to the case names, in declaration order.
#define NORVANE_STRING_ENUM(Type, ...)                                           \
  template <>                                                                    \
  struct EnumTraits<Type> {                                                      \
    static constexpr std::array cases{                                           \
        NORVANE_PP_FOR_EACH_COMMA(NORVANE_ENUM_DETAIL_CASE, Type, __VA_ARGS__)}; \
  };
