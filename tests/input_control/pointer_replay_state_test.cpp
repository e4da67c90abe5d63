/*
 * Checks the state and tables used to replay client input: scroll remainders, the held button and
 * last point, clamping to the screen, and the way from a key code or character to a key.
 * PointerReplayState carries values from call to call, so the steps within its tests depend on
 * their order. Keysyms link the two keyboard parts: the keysym table gives one, and
 * KeyboardMapping finds the keycode and Shift state that type it.
 */
#include "input_control/pointer_replay_state.h"

#include <gtest/gtest.h>

#include "input_control/linux/keyboard_mapping.h"
#include "input_control/linux/keysym_table.h"

namespace norvane {
namespace {

// Each axis keeps what is left after whole steps. Truncating -1.5 gives -1 and leaves -0.5, so
// another -0.5 makes the next step; rounding down would give -2 at once.
TEST(PointerReplayState, ScrollKeepsFractionsPerAxisAndTruncatesTowardZero) {
  PointerReplayState state;
  EXPECT_TRUE(state.addScroll(0, 0.4).isZero());
  auto steps = state.addScroll(0, 0.7);  // 1.1: one step, 0.1 left
  EXPECT_EQ(steps.y, 1);
  EXPECT_EQ(steps.x, 0);
  steps = state.addScroll(-1.5, 0.85);  // x -1.5 → -1 (keeps -0.5); y 0.95 → 0
  EXPECT_EQ(steps.x, -1);
  EXPECT_EQ(steps.y, 0);
  steps = state.addScroll(-0.5, 0.05);  // x -1.0, y 1.0 (within rounding)
  EXPECT_EQ(steps.x, -1);
  EXPECT_GE(steps.y, 0);
  state.reset();
  EXPECT_TRUE(state.addScroll(0.9, -0.9).isZero());
  // Steps past 32 bits saturate instead of wrapping.
  EXPECT_EQ(state.addScroll(1e12, -1e12).x, std::numeric_limits<std::int32_t>::max());
}

TEST(PointerReplayState, ResetHandsOverTheButtonAndForgetsThePoint) {
  PointerReplayState state;
  EXPECT_FALSE(state.placePointer({100, 100}));
  state.setHeldButton(MouseButton::right);
  EXPECT_EQ(state.placePointer({110, 100}), MouseButton::right);
  EXPECT_EQ(state.lastPostedPoint(), (DesktopPoint{110, 100}));
  // The held button is given back once, so that the caller can still release it; the second reset
  // below returns nothing.
  EXPECT_EQ(state.reset(), MouseButton::right);
  EXPECT_FALSE(state.heldButton());
  EXPECT_FALSE(state.lastPostedPoint());
  EXPECT_FALSE(state.reset());
}

TEST(PointerBounds, FarEdgesAreExclusive) {
  const auto bounds = PointerBounds::of(0, 0, 1920, 1080);
  EXPECT_EQ(bounds.clamp({2000, -50}), (DesktopPoint{1919, 0}));
  EXPECT_EQ(bounds.clamp({1919.5, 1079}), (DesktopPoint{1919, 1079}));
  EXPECT_EQ(bounds.clamp({5, 6}), (DesktopPoint{5, 6}));
  EXPECT_EQ(PointerBounds::infinite().clamp({-1e9, 1e9}), (DesktopPoint{-1e9, 1e9}));
  // A width of 0 leaves no valid x, so the whole point passes through, even y 500 against a height
  // of 100.
  EXPECT_EQ(PointerBounds::of(0, 0, 0, 100).clamp({-5, 500}),
            (DesktopPoint{-5, 500}));  // empty: untouched
}

TEST(KeysymTable, ClientKeyCodes) {
  struct Case {
    std::uint16_t keyCode;
    keysyms::Keysym keysym;  // 0: no key
  };
  // Several key codes may share a keysym, as 55 and 59 do with 0xffe3, so the table cannot be read
  // backwards. 65535 is the largest code the type holds and has to give no key, like the other
  // codes listed with 0.
  const Case cases[] = {
      {0, 'a'},      {11, 'b'},     {12, 'q'},        {6, 'z'},         {18, '1'},
      {22, '6'},     {23, '5'},     {29, '0'},        {24, '='},        {27, '-'},
      {30, ']'},     {33, '['},     {39, '\''},       {41, ';'},        {42, '\\'},
      {43, ','},     {44, '/'},     {47, '.'},        {50, '`'},        {49, ' '},
      {10, 0xa7},    {36, 0xff0d},  {48, 0xff09},     {51, 0xff08},     {117, 0xffff},
      {53, 0xff1b},  {55, 0xffe3},  {54, 0xffe4},     {59, 0xffe3},     {62, 0xffe4},
      {56, 0xffe1},  {60, 0xffe2},  {58, 0xffe9},     {61, 0xffea},     {57, 0xffe5},
      {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0},     {118, 0xffc1},    {96, 0xffc2},
      {97, 0xffc3},  {98, 0xffc4},  {100, 0xffc5},    {101, 0xffc6},    {109, 0xffc7},
      {103, 0xffc8}, {111, 0xffc9}, {105, 0xffca},    {107, 0xffcb},    {113, 0xffcc},
      {106, 0xffcd}, {64, 0xffce},  {79, 0xffcf},     {80, 0xffd0},     {90, 0xffd1},
      {82, 0xffb0},  {89, 0xffb7},  {91, 0xffb8},     {92, 0xffb9},     {65, 0xffae},
      {76, 0xff8d},  {81, 0xffbd},  {123, 0xff51},    {124, 0xff53},    {125, 0xff54},
      {126, 0xff52}, {115, 0xff50}, {119, 0xff57},    {116, 0xff55},    {121, 0xff56},
      {114, 0xff63}, {110, 0xff67}, {72, 0x1008ff13}, {74, 0x1008ff12}, {63, 0},
      {52, 0},       {127, 0},      {65535, 0},
  };
  for (const auto& c : cases) {
    const auto keysym = keysyms::forVirtualKeyCode(c.keyCode);
    if (c.keysym == 0) {
      EXPECT_FALSE(keysym) << c.keyCode;
    } else {
      EXPECT_EQ(keysym, c.keysym) << c.keyCode;
    }
  }
  // Every code of the clients' character tables has a key.
  for (std::uint16_t code : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                             33, 34, 35, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49, 50}) {
    EXPECT_TRUE(keysyms::forVirtualKeyCode(code)) << code;
  }
}

TEST(KeysymTable, Characters) {
  EXPECT_EQ(keysyms::forCodePoint(U'A'), 0x41u);
  EXPECT_EQ(keysyms::forCodePoint(U'!'), 0x21u);
  EXPECT_EQ(keysyms::forCodePoint(U'é'), 0xe9u);  // eacute
  EXPECT_EQ(keysyms::forCodePoint(U'\n'), keysyms::kReturn);
  EXPECT_EQ(keysyms::forCodePoint(U'\r'), keysyms::kReturn);
  EXPECT_EQ(keysyms::forCodePoint(U'\t'), keysyms::kTab);
  // Characters past Latin-1 become 0x01000000 plus the code point, so U+20AC gives 0x010020ac.
  EXPECT_EQ(keysyms::forCodePoint(U'€'), 0x010020acu);
  EXPECT_EQ(keysyms::forCodePoint(U'\U0001F600'), 0x0101f600u);
}

KeyboardMapping smallMapping() {
  // keycodes 8 … 13, two keysyms each: a/A, 1/exclam, empty, Shift_L, q-only, empty.
  return KeyboardMapping{8, 2, {'a', 'A', '1', '!', 0, 0, keysyms::kShiftL, 0, 'q', 0, 0, 0}};
}

TEST(KeyboardMapping, FindsPlainBeforeShiftedAndListsEmptyKeycodes) {
  const KeyboardMapping m = smallMapping();
  using L = KeyboardMapping::Location;
  EXPECT_EQ(m.find('a'), (L{8, false}));
  EXPECT_EQ(m.find('A'), (L{8, true}));
  EXPECT_EQ(m.find('!'), (L{9, true}));
  EXPECT_EQ(m.find('Q'), (L{12, true}));  // lowercase-only entry types its capital with Shift
  EXPECT_EQ(m.find(keysyms::kShiftL), (L{11, false}));
  EXPECT_FALSE(m.find(0xe9));
  // NoSymbol also fills the empty columns, so a plain search would match keycode 10; it has to
  // find nothing.
  EXPECT_FALSE(m.find(keysyms::kNoSymbol));
  // Highest keycode first; 11 and 12 are left out because one of their two entries is filled.
  EXPECT_EQ(m.emptyKeycodes(), (std::vector<std::uint8_t>{13, 10}));
  EXPECT_EQ(m.keysymAt(7, 0), keysyms::kNoSymbol);
  // Column 2 of keycode 9 would be index 4, which is already keycode 10's first entry.
  EXPECT_EQ(m.keysymAt(9, 2), keysyms::kNoSymbol);
}

}  // namespace
}  // namespace norvane
