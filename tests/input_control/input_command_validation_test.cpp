/*
 * Runs the input command checks against tables of cases, each with the rejection it must produce,
 * or none. Routing checks look at the session, the enabled flag and the connection; content checks
 * look at the command's own values. A check reports only the first rule that fails, so some cases
 * break several rules at once to pin the order. Rejections are compared by value, reason text and
 * counts included, so a changed limit, order or message shows up here.
 */
#include "input_control/input_command_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norvane {
namespace {

using M = KeyboardModifierFlags;
// Both literals have to parse, because the results are dereferenced unchecked while the globals
// are initialized. The two ids differ only in their first group.
const Uuid kSession = *Uuid::fromString("11111111-2222-3333-4444-555555555555");
const Uuid kOther = *Uuid::fromString("99999999-2222-3333-4444-555555555555");

// When several rules fail, the rejection names the first. The opening case has the router off, no
// session and a failed connection, yet has to report routerDisabled; the third has a foreign
// session and a lost connection and has to report the mismatch.
TEST(InputCommandValidation, RoutingFirstFailingStepWins) {
  using R = InputRouterRejection;
  struct Case {
    const char* name;
    std::optional<Uuid> active;
    bool enabled;
    ConnectionState state;
    std::optional<R> expected;
  };
  const Case cases[] = {
      {"disabled beats no session", std::nullopt, false, ConnectionState::failed,
       R::routerDisabled()},
      {"no session", std::nullopt, true, ConnectionState::connected, R::noActiveSession()},
      {"session before connection", kOther, true, ConnectionState::disconnected,
       R::sessionMismatch(kOther, kSession)},
      {"not connected", kSession, true, ConnectionState::reconnecting,
       R::notConnected(ConnectionState::reconnecting)},
      {"passes", kSession, true, ConnectionState::connected, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A mismatch carries the active session first and the command's second, so the third case
    // expects kOther, then kSession.
    EXPECT_EQ(InputCommandValidation::validateRouting(kSession, c.active, c.enabled, c.state),
              c.expected);
  }
}

TEST(InputCommandValidation, RejectionsDescribeThemselvesWithTheirValues) {
  EXPECT_EQ(InputRouterRejection::routerDisabled().description(), "routerDisabled");
  EXPECT_EQ(InputRouterRejection::notConnected(ConnectionState::failed).description(),
            "notConnected(failed)");
  EXPECT_EQ(InputRouterRejection::sessionMismatch(kSession, kOther).description(),
            "sessionMismatch(expected: 11111111-2222-3333-4444-555555555555, received: "
            "99999999-2222-3333-4444-555555555555)");
  EXPECT_EQ(InputRouterRejection::invalidContent("Empty text input").description(),
            "invalidContent(\"Empty text input\")");
}

// Counts copies of the unit, not bytes: 2000 copies of the 18-byte family emoji below make 36000
// bytes but 2000 characters.
std::string repeated(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// "a" followed by `marks` combining acute accents: one character of marks + 1 code points.
std::string accented(int marks) {
  // Each mark takes two bytes in UTF-8, so accented(31) is 63 bytes, 32 code points and one
  // character, three counts that a length check could confuse.
  return "a" + repeated("\xCC\x81", marks);
}

// Text meets its limits in turn: 2000 characters, 20000 code points, 32 code points in one
// character, then forbidden control characters. Cases that break two of them fix that order: 700
// characters of 31 code points plus one of 41 make 21741, and the total is reported, not the
// oversized character.
TEST(InputCommandValidation, ContentBoundsAreInclusive) {
  // NaN compares false with every number, so a check that only asks whether a value is greater
  // than the bound would accept it; the NaN cases demand a rejection.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    InputCommand command;
    std::optional<std::string> reason;
  };
  // Three emoji and two zero-width joiners, five code points in all. 2000 copies are 10000 code
  // points and still pass, so the limit of 2000 has to count whole characters.
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 1 character
  // Kiss, two people with skin tones: one character of ten code points.
  const std::string kiss =
      "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBB\xE2\x80\x8D\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D"
      "\xF0\x9F\x92\x8B\xE2\x80\x8D\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBC";
  // Pointer moves meet the 100000 bound first and, when relative, the 4000 bound after it: a delta
  // of 4001 is reported as a relative one, 150000 as coordinates out of range. The longest emoji
  // text sits exactly at the code point limit, 2000 times 10; 1999 characters of 10 and one of 11
  // give 20001 and fail.
  const Case cases[] = {
      {"absolute at bound", PointerMoveCommand{{100000, -100000}, "d", true}, std::nullopt},
      {"absolute past bound", PointerMoveCommand{{100000.5, 0}, "d", true},
       "Pointer coordinates out of range"},
      {"absolute NaN", PointerMoveCommand{{nan, 0}, "d", true}, "Pointer coordinates out of range"},
      {"relative at bound", PointerMoveCommand{{4000, -4000}, "d", false}, std::nullopt},
      {"relative past bound", PointerMoveCommand{{4001, 0}, "d", false},
       "Relative pointer delta out of range"},
      {"relative far past bound", PointerMoveCommand{{150000, 0}, "d", false},
       "Pointer coordinates out of range"},
      {"absolute far from display is fine", PointerMoveCommand{{50000, 0}, "d", true},
       std::nullopt},
      {"button without location",
       PointerButtonCommand{MouseButton::middle, ButtonAction::doubleClick, {}, "x"}, std::nullopt},
      {"button infinite",
       PointerButtonCommand{MouseButton::left, ButtonAction::down, DesktopPoint{0, inf}, {}},
       "Button coordinates out of range"},
      {"button at bound",
       PointerButtonCommand{MouseButton::left, ButtonAction::down, DesktopPoint{-100000, 1}, {}},
       std::nullopt},
      {"scroll at bound", ScrollCommand{10000, -10000, false}, std::nullopt},
      {"scroll past bound", ScrollCommand{0, -10000.01, true}, "Scroll delta out of range"},
      {"scroll NaN", ScrollCommand{nan, 0, true}, "Scroll delta out of range"},
      {"empty text", TextInputCommand{""}, "Empty text input"},
      {"2000 characters", TextInputCommand{repeated("a", 2000)}, std::nullopt},
      {"2001 characters", TextInputCommand{repeated("a", 2001)}, "Text too long (2001 chars)"},
      {"2000 multi-scalar emoji", TextInputCommand{repeated(family, 2000)}, std::nullopt},
      {"character of 32 code points", TextInputCommand{accented(31)}, std::nullopt},
      {"character of 33 code points", TextInputCommand{accented(32)},
       "Text contains an oversized character"},
      {"oversized character after short ones", TextInputCommand{"ab" + accented(40) + "c"},
       "Text contains an oversized character"},
      {"many short accented characters", TextInputCommand{repeated(accented(30), 60)},
       std::nullopt},
      {"too long before oversized", TextInputCommand{repeated("a", 2001) + accented(40)},
       "Text too long (2002 chars)"},
      {"oversized before control check", TextInputCommand{"\x1b" + accented(40)},
       "Text contains an oversized character"},
      {"too long before control check", TextInputCommand{repeated("\x1b", 2001)},
       "Text too long (2001 chars)"},
      {"tab, line feed, carriage return", TextInputCommand{"a\tb\nc\rd"}, std::nullopt},
      {"escape", TextInputCommand{"a\x1b"}, "Text contains forbidden control characters"},
      {"form feed", TextInputCommand{"\x0c"}, "Text contains forbidden control characters"},
      {"NUL", TextInputCommand{std::string("a\0b", 3)},
       "Text contains forbidden control characters"},
      {"DEL and C1 pass", TextInputCommand{"\x7f\xc2\x85"}, std::nullopt},
      // Every code point is typed as a key: ten per character of a full text pass.
      {"2000 of the longest emoji", TextInputCommand{repeated(kiss, 2000)}, std::nullopt},
      {"20001 code points", TextInputCommand{repeated(accented(9), 1999) + accented(10)},
       "Text too long (20001 code points)"},
      {"1542 characters of 32 code points", TextInputCommand{repeated(accented(31), 1542)},
       "Text too long (49344 code points)"},
      {"too many characters before too many code points",
       TextInputCommand{repeated(accented(12), 2001)}, "Text too long (2001 chars)"},
      {"too many code points before oversized",
       TextInputCommand{repeated(accented(30), 700) + accented(40)},
       "Text too long (21741 code points)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rejection = InputCommandValidation::validateContent(c.command);
    if (!c.reason) {
      // The description is evaluated only when the expectation fails, so an empty optional is not
      // dereferenced on a pass.
      EXPECT_FALSE(rejection) << rejection->description();
    } else {
      // ASSERT leaves the test at once, which keeps the next line from dereferencing an empty
      // optional; the remaining cases are then not run.
      ASSERT_TRUE(rejection);
      EXPECT_EQ(*rejection, InputRouterRejection::invalidContent(*c.reason));
    }
  }
}

// Some combinations match exactly and others tolerate extra modifiers. Key 12 with Command is
// blocked but passes once Shift is added, while key 2 with Control stays blocked with the other
// three added.
TEST(InputCommandValidation, BlockedKeyCombinations) {
  struct Case {
    std::uint16_t keyCode;
    KeyboardModifierFlags modifiers;
    bool blocked;
  };
  // Command or Control alone gives Control, and both together add Super, which decides the
  // Control-Alt rows. Key 117 with Command and Option is blocked; adding Control brings in Super
  // and it passes, while key 51 with the same three modifiers stays blocked.
  const Case cases[] = {
      {12, M::command, true},  // quit
      {12, M::command | M::shift, false},
      {12, M::command | M::control | M::shift, true},  // lock screen, with extras
      {12, M::control, false},
      {13, M::command | M::function, true},  // function flag ignored
      {46, M::command, true},
      {51, M::command, true},
      {51, M::command | M::shift, true},
      {51, M::command | M::shift | M::option, false},
      {53, M::command | M::option, true},  // force quit
      {53, M::command | M::option | M::control, false},
      {53, M::command, false},
      {2, M::control, true},
      {2, M::control | M::command | M::option | M::shift, true},
      {32, M::control, true},
      {2, M::command, false},
      {0, M::command, false},
      {8, M::command, false},  // copy passes
      // This desktop's own shortcuts, Command and Control both being Control: Control-Alt with
      // forward Delete (log out), L (lock) or Escape (kill a window), exactly.
      {117, M::control | M::option, true},
      {117, M::command | M::option, true},
      {117, M::control | M::option | M::shift, false},
      {117, M::command | M::control | M::option, false},  // Super too: another shortcut
      {117, M::control, false},
      {37, M::control | M::option | M::function, true},
      {37, M::command | M::option, true},
      {37, M::control, false},
      {53, M::control | M::option, true},
      {53, M::control | M::option | M::shift, false},
      // Super-L locks; Command with Control, which adds Super, is the only way to Super here.
      {37, M::command | M::control, true},
      {37, M::command | M::control | M::shift, false},
      {37, M::command | M::control | M::option, false},
      // The X server's Control-Alt keys, whatever Super does: Backspace (the clients' Delete)
      // ends the server, F1 to F12 switch virtual terminals.
      {51, M::control | M::option, true},
      {51, M::command | M::control | M::option, true},
      {51, M::control | M::option | M::shift, false},
      {51, M::control, false},
      {122, M::control | M::option, true},               // F1
      {120, M::command | M::option, true},               // F2
      {99, M::control | M::option | M::function, true},  // F3
      {118, M::command | M::control | M::option, true},  // F4
      {96, M::control | M::option, true},                // F5
      {97, M::control | M::option, true},                // F6
      {98, M::control | M::option, true},                // F7
      {100, M::control | M::option, true},               // F8
      {101, M::control | M::option, true},               // F9
      {109, M::control | M::option, true},               // F10
      {103, M::control | M::option, true},               // F11
      {111, M::command | M::option, true},               // F12
      {122, M::control | M::option | M::shift, false},
      {122, M::control, false},
      {122, M::option, false},
      {105, M::control | M::option, false},  // F13: no terminal
      {17, M::control | M::option, false},   // T passes
  };
  for (const auto& c : cases) {
    // Press and release get the same verdict, so a blocked combination lets neither half through.
    for (KeyAction action : {KeyAction::down, KeyAction::up}) {
      SCOPED_TRACE(std::to_string(c.keyCode) + " modifiers " +
                   std::to_string(c.modifiers.rawValue));
      const auto rejection =
          InputCommandValidation::validateContent(KeyCommand{c.keyCode, action, c.modifiers});
      if (c.blocked) {
        ASSERT_TRUE(rejection);
        // The reason carries the client's key code, so key 12 gives (keyCode=12); the modifiers
        // are not part of the text.
        EXPECT_EQ(rejection->reason(),
                  "Blocked dangerous key combination (keyCode=" + std::to_string(c.keyCode) + ")");
      } else {
        EXPECT_FALSE(rejection);
      }
    }
  }
}

}  // namespace
}  // namespace norvane
