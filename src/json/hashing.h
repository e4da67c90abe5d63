#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// Hashing of plain values: every record hashes the fields its equality compares, in declaration
// order. 0.0 and -0.0 hash alike because they compare equal.
inline std::size_t hashDouble(double v) noexcept {
  if (v == 0) v = 0;  // folds -0.0 into 0.0
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return std::hash<std::uint64_t>{}(bits);
}

inline void hashCombine(std::size_t& seed, std::size_t h) noexcept {
  seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

struct HashState {
  std::size_t seed = 0;
  void combine(std::size_t h) noexcept { hashCombine(seed, h); }
};

// Found by argument-dependent lookup for project types; these cover the standard ones.
inline std::size_t hashValue(double v) noexcept {
  return hashDouble(v);
}
inline std::size_t hashValue(bool v) noexcept {
  return std::hash<bool>{}(v);
}
inline std::size_t hashValue(const std::string& v) noexcept {
  return std::hash<std::string>{}(v);
}
template <class T>
requires std::is_integral_v<T> std::size_t hashValue(T v)
noexcept {
  return std::hash<T>{}(v);
}
template <class T>
requires std::is_enum_v<T> std::size_t hashValue(T v)
noexcept {
  return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(v));
}

// Declared before any definition so that nested containers (an optional vector, a map of
// vectors) find each other; ordinary lookup in templates only sees earlier declarations.
template <class T>
std::size_t hashValue(const std::optional<T>& v) noexcept;
template <class T>
std::size_t hashValue(const std::vector<T>& v) noexcept;
template <class K, class V, class C>
std::size_t hashValue(const std::map<K, V, C>& v) noexcept;

template <class T>
std::size_t hashValue(const std::optional<T>& v) noexcept {
  HashState s;
  s.combine(v.has_value() ? 1 : 0);
  if (v) s.combine(hashValue(*v));
  return s.seed;
}
template <class T>
std::size_t hashValue(const std::vector<T>& v) noexcept {
  HashState s;
  s.combine(v.size());
  for (const auto& e : v) s.combine(hashValue(e));
  return s.seed;
}
template <class K, class V, class C>
std::size_t hashValue(const std::map<K, V, C>& v) noexcept {
  HashState s;
  s.combine(v.size());
  for (const auto& [k, e] : v) {
    s.combine(hashValue(k));
    s.combine(hashValue(e));
  }
  return s.seed;
}

template <class... Ts>
std::size_t hashFields(const Ts&... fields) noexcept {
  HashState s;
  (s.combine(hashValue(fields)), ...);
  return s.seed;
}

// Hash functor for unordered containers of project value types.
struct ValueHash {
  template <class T>
  std::size_t operator()(const T& v) const noexcept {
    return hashValue(v);
  }
};

}  // namespace norvane
