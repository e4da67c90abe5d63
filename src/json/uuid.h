#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// A 128-bit identifier. Text form: 36 characters, 8-4-4-4-12 hex groups, upper case on output;
// either case is accepted on input.
class Uuid {
 public:
  using Storage = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Storage& bytes) : bytes_(bytes) {}

  // A new random (version 4) identifier from the system's secure random source.
  static Uuid random();
  static std::optional<Uuid> fromString(std::string_view text);

  std::string toString() const;
  const Storage& bytes() const noexcept { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Storage bytes_{};
};

std::size_t hashValue(const Uuid& value) noexcept;

}  // namespace norvane

template <>
struct std::hash<norvane::Uuid> {
  std::size_t operator()(const norvane::Uuid& u) const noexcept { return norvane::hashValue(u); }
};
