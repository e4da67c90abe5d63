/*
 * Parses an XSETTINGS property value into a map of its integer settings. A small cursor reads the
 * bytes front to back, checking what remains before it moves; strings and colours are stepped over
 * only to reach the next entry. Truncated data or an unknown type makes the whole parse return
 * none, not a partial map.
 */
#include "host_app_ui/qt/xsettings_format.h"

namespace norvane {

namespace {

// Reads the value's numbers in the byte order its first byte names.
class SettingsReader {
 public:
  explicit SettingsReader(std::string_view bytes) : bytes_(bytes) {}

  bool skip(std::size_t n) {
    // at_ never passes the end, so this subtraction cannot wrap, whereas at_ + n could for a huge
    // n.
    if (bytes_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  std::optional<std::uint32_t> card(int size) {
    if (bytes_.size() - at_ < static_cast<std::size_t>(size)) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
      // Bytes 01 02 give 0x0102 with the most significant first and 0x0201 otherwise.
      const auto byte = static_cast<std::uint8_t>(bytes_[at_ + (msbFirst_ ? i : size - 1 - i)]);
      value = (value << 8) | byte;
    }
    at_ += size;
    return value;
  }
  std::optional<std::string_view> text(std::size_t n) {
    if (bytes_.size() - at_ < n) return std::nullopt;
    const auto out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  void setMsbFirst(bool msb) { msbFirst_ = msb; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool msbFirst_ = false;
};

// 5 gives 3 and 8 gives 0; the outer remainder turns a full 4 into 0.
std::size_t padTo4(std::size_t n) {
  return (4 - n % 4) % 4;
}

}  // namespace

std::optional<std::map<std::string, std::int32_t>> parseXSettingsIntegers(std::string_view bytes) {
  SettingsReader in(bytes);
  // A single byte reads the same in either order, so this can come before setMsbFirst.
  const auto order = in.card(1);
  if (!order || *order > 1) return std::nullopt;
  in.setMsbFirst(*order == 1);
  if (!in.skip(3) || !in.card(4)) return std::nullopt;  // padding, serial
  const auto count = in.card(4);
  if (!count) return std::nullopt;
  std::map<std::string, std::int32_t> out;
  // A count larger than the data ends in none as soon as the bytes run out.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = in.card(1);
    if (!type || !in.skip(1)) return std::nullopt;
    const auto nameLength = in.card(2);
    if (!nameLength) return std::nullopt;
    const auto name = in.text(*nameLength);
    if (!name || !in.skip(padTo4(*nameLength)) || !in.card(4)) return std::nullopt;  // serial
    switch (*type) {
      case 0: {  // integer
        const auto value = in.card(4);
        if (!value) return std::nullopt;
        // A repeated name keeps its last value; 0xFFFFFFFF is stored as -1.
        out[std::string(*name)] = static_cast<std::int32_t>(*value);
        break;
      }
      case 1: {  // string
        const auto length = in.card(4);
        if (!length || !in.skip(*length) || !in.skip(padTo4(*length))) return std::nullopt;
        break;
      }
      case 2:  // colour: four 16-bit channels
        if (!in.skip(8)) return std::nullopt;
        break;
      // An unknown type has no known length, so the next entry cannot be found.
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace norvane
