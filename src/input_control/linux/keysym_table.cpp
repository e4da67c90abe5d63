/*
 * Turns client key codes and Unicode code points into X keysyms, and sorts modifier keysyms into
 * groups. Key codes are looked up in a table filled at compile time, while code points are mostly
 * computed. modifierGroup drops the side of a modifier key, and leftKey and rightKey lead from a
 * group back to a keysym for either side.
 */
#include "input_control/linux/keysym_table.h"

#include <array>

namespace norvane::keysyms {

namespace {

// Function keys have consecutive keysyms and n counts from 1, so F(5) is 0xffbe + 4 = 0xffc2.
constexpr Keysym F(int n) {
  return 0xffbe + static_cast<Keysym>(n - 1);
}  // F1 … F35
// Takes one digit, 0 to 9: KP(7) is 0xffb7.
constexpr Keysym KP(int digit) {
  return 0xffb0 + static_cast<Keysym>(digit);
}

constexpr Keysym kHome = 0xff50, kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54,
                 kPrior = 0xff55, kNext = 0xff56, kEnd = 0xff57, kInsert = 0xff63, kMenu = 0xff67,
                 kClear = 0xff0b;
constexpr Keysym kKPEnter = 0xff8d, kKPMultiply = 0xffaa, kKPAdd = 0xffab, kKPSeparator = 0xffac,
                 kKPSubtract = 0xffad, kKPDecimal = 0xffae, kKPDivide = 0xffaf, kKPEqual = 0xffbd;
constexpr Keysym kEisuToggle = 0xff30, kHiraganaKatakana = 0xff27;
constexpr Keysym kAudioLowerVolume = 0x1008ff11, kAudioMute = 0x1008ff12,
                 kAudioRaiseVolume = 0x1008ff13;

// Index = client key code; 0 = no key.
constexpr std::array<Keysym, 127> kTable = [] {
  // Starts out all zero, so a code that gets no line below, such as 52 or 66, stays without a key.
  std::array<Keysym, 127> t{};
  const char* letters = "asdfhgzxcv";  // 0 … 9
  // The position in the string is the key code, so code 3 is 'f'. ASCII letters are their own
  // keysyms.
  for (int i = 0; i < 10; ++i) t[i] = static_cast<Keysym>(letters[i]);
  t[10] = 0xa7;  // section sign: the ISO key left of 1
  t[11] = 'b';
  t[12] = 'q';
  t[13] = 'w';
  // The order of the codes is not that of the digits: 22 is 6 and 23 is 5, so these lines cannot
  // become a loop.
  t[14] = 'e';
  t[15] = 'r';
  t[16] = 'y';
  t[17] = 't';
  t[18] = '1';
  t[19] = '2';
  t[20] = '3';
  t[21] = '4';
  t[22] = '6';
  t[23] = '5';
  t[24] = '=';
  t[25] = '9';
  t[26] = '7';
  t[27] = '-';
  t[28] = '8';
  t[29] = '0';
  t[30] = ']';
  t[31] = 'o';
  t[32] = 'u';
  t[33] = '[';
  t[34] = 'i';
  t[35] = 'p';
  t[36] = kReturn;
  t[37] = 'l';
  t[38] = 'j';
  t[39] = '\'';
  t[40] = 'k';
  t[41] = ';';
  t[42] = '\\';
  t[43] = ',';
  t[44] = '/';
  t[45] = 'n';
  t[46] = 'm';
  t[47] = '.';
  t[48] = kTab;
  t[49] = ' ';
  t[50] = '`';
  t[51] = kBackSpace;  // the clients' Delete key erases backwards
  t[53] = kEscape;
  // Command and Control both arrive as Control, so a client's Command+C acts as Ctrl+C here. Codes
  // 55 and 59 give the same keysym, as do 54 and 62, and can no longer be told apart afterwards.
  t[54] = kControlR;  // right Command
  t[55] = kControlL;  // Command
  t[56] = kShiftL;
  t[57] = kCapsLock;
  t[58] = kAltL;  // Option
  t[59] = kControlL;
  t[60] = kShiftR;
  t[61] = kAltR;
  t[62] = kControlR;
  // 63 is the function key: a flag on the client, no key here.
  t[64] = F(17);
  t[65] = kKPDecimal;
  t[67] = kKPMultiply;
  t[69] = kKPAdd;
  t[71] = kClear;  // keypad Clear
  t[72] = kAudioRaiseVolume;
  t[73] = kAudioLowerVolume;
  t[74] = kAudioMute;
  t[75] = kKPDivide;
  t[76] = kKPEnter;
  t[78] = kKPSubtract;
  t[79] = F(18);
  t[80] = F(19);
  t[81] = kKPEqual;
  // Codes 82 to 89 are keypad 0 to 7. Code 90 is a function key, which is why 8 and 9 are set on
  // their own.
  for (int d = 0; d <= 7; ++d) t[82 + d] = KP(d);
  t[90] = F(20);
  t[91] = KP(8);
  t[92] = KP(9);
  t[93] = 0xa5;          // JIS yen
  t[94] = '_';           // JIS underscore
  t[95] = kKPSeparator;  // JIS keypad comma
  t[96] = F(5);
  t[97] = F(6);
  t[98] = F(7);
  t[99] = F(3);
  t[100] = F(8);
  t[101] = F(9);
  t[102] = kEisuToggle;
  t[103] = F(11);
  t[104] = kHiraganaKatakana;
  t[105] = F(13);
  t[106] = F(16);
  t[107] = F(14);
  t[109] = F(10);
  t[110] = kMenu;  // contextual menu
  t[111] = F(12);
  t[113] = F(15);
  t[114] = kInsert;  // "Help" is where PC keyboards have Insert
  t[115] = kHome;
  t[116] = kPrior;
  t[117] = kDelete;  // forward delete
  t[118] = F(4);
  t[119] = kEnd;
  t[120] = F(2);
  t[121] = kNext;
  t[122] = F(1);
  t[123] = kLeft;
  t[124] = kRight;
  t[125] = kDown;
  t[126] = kUp;
  return t;
}();

}  // namespace

std::optional<Keysym> forVirtualKeyCode(std::uint16_t keyCode) {
  // The range check must come first, since a 16-bit code can lie far beyond the table. A hole in
  // the table gives nothing, just like a code past its end.
  if (keyCode >= kTable.size() || kTable[keyCode] == kNoSymbol) return std::nullopt;
  return kTable[keyCode];
}

Keysym forCodePoint(char32_t codePoint) {
  switch (codePoint) {
    // These characters stand for keys, so they get the key's keysym and not one computed from the
    // code point.
    case U'\t':
      return kTab;
    case U'\n':
    case U'\r':
      return kReturn;
    case U'\b':
      return kBackSpace;
    case 0x1b:
      return kEscape;
    case 0x7f:
      return kDelete;
    default:
      break;
  }
  // In printable ASCII and the upper half of Latin-1 the keysym equals the code point: U+00E9 is
  // 0xe9.
  if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff))
    return codePoint;
  // X's rule for other Unicode characters: U+20AC becomes 0x010020ac.
  return 0x01000000u + static_cast<Keysym>(codePoint);
}

std::optional<ModifierGroup> modifierGroup(Keysym keysym) {
  switch (keysym) {
    case kShiftL:
    case kShiftR:
      return ModifierGroup::shift;
    case kControlL:
    case kControlR:
      return ModifierGroup::control;
    case kAltL:
    case kAltR:
      return ModifierGroup::alt;
    case kSuperL:
    case kSuperR:
      return ModifierGroup::super;
    // Caps Lock ends here too, so it counts as no modifier group.
    default:
      return std::nullopt;
  }
}

Keysym leftKey(ModifierGroup group) {
  switch (group) {
    case ModifierGroup::shift:
      return kShiftL;
    case ModifierGroup::control:
      return kControlL;
    case ModifierGroup::alt:
      return kAltL;
    case ModifierGroup::super:
      return kSuperL;
  }
  // A group without a case above gives kNoSymbol, which callers must not take for a key.
  return kNoSymbol;
}

Keysym rightKey(ModifierGroup group) {
  switch (group) {
    case ModifierGroup::shift:
      return kShiftR;
    case ModifierGroup::control:
      return kControlR;
    case ModifierGroup::alt:
      return kAltR;
    case ModifierGroup::super:
      return kSuperR;
  }
  return kNoSymbol;
}

}  // namespace norvane::keysyms
