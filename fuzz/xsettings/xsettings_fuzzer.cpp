// Another program's _XSETTINGS_SETTINGS value through the integer reader. Whatever it accepts,
// written back in the manager protocol's layout in either byte order, reads back the same.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "host_app_ui/qt/xsettings_format.h"

using namespace norvane;

namespace {

// Input the reader refuses is dropped; accepted input yields a map of names to integers, which is
// serialised and parsed again once per byte order. The writer only appends, so its calls must
// follow the layout field by field, with take() last because it moves the buffer out.
class Writer {
 public:
  explicit Writer(bool msbFirst) : msbFirst_(msbFirst) {}

  void card(std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      // For 0x0102 in two bytes, the shifts are 8 then 0 with msbFirst, giving 01 02, and 0 then 8
      // otherwise.
      const int shift = 8 * (msbFirst_ ? size - 1 - i : i);
      bytes_.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  }
  void padded(std::string_view text) {
    bytes_ += text;
    // A 5-byte name gets three zero bytes; the outer % 4 keeps an 8-byte name from gaining four.
    bytes_.append((4 - text.size() % 4) % 4, '\0');
  }
  std::string take() { return std::move(bytes_); }

 private:
  bool msbFirst_;
  std::string bytes_;
};

std::string written(const std::map<std::string, std::int32_t>& settings, bool msbFirst) {
  Writer w(msbFirst);
  w.card(msbFirst ? 1 : 0, 1);
  w.card(0, 3);
  w.card(1, 4);  // serial
  w.card(static_cast<std::uint32_t>(settings.size()), 4);
  for (const auto& [name, value] : settings) {
    w.card(0, 1);  // integer
    w.card(0, 1);
    w.card(static_cast<std::uint32_t>(name.size()), 2);
    w.padded(name);
    w.card(0, 4);  // last-change serial
    // Going through unsigned keeps the bit pattern, so -1 is written as four 0xff bytes.
    w.card(static_cast<std::uint32_t>(value), 4);
  }
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed =
      parseXSettingsIntegers(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  for (const bool msbFirst : {false, true}) {
    const auto again = parseXSettingsIntegers(written(*parsed, msbFirst));
    if (!again || *again != *parsed) std::abort();
  }
  return 0;
}
