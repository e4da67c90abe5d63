/*
 * Fixes the JSON form, equality and hashing of input commands, along with their modifier flags and
 * enums. A command is a variant written as an object with one key naming the case, whose value
 * holds the payload under "_0". Decoding first needs exactly one known case key, then reads the
 * payload, and the tests tell failures at each stage apart by error kind. Encoding is compared as
 * exact text, so key order, escaping and omitted optionals are part of the contract. The later
 * tests cover doubles where equality, hashing and JSON could disagree: signed zeros, NaN, extremes
 * and infinity.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "shared_models/input_command_models.h"

namespace norvane {
namespace {

using M = KeyboardModifierFlags;

// The payload struct converts implicitly to the variant on return, which is what selects the
// pointerButton case.
InputCommand leftClick() {
  return PointerButtonCommand{MouseButton::left, ButtonAction::click, DesktopPoint{100, 200}, "D"};
}

TEST(InputCommandJson, EachCaseInTheSingleKeyForm) {
  struct Case {
    InputCommand command;
    const char* text;
  };
  // Each text is checked in both directions, so it must be exactly what the encoder writes. Empty
  // optionals leave their keys out, a slash is escaped as \/, and accented letters and emoji stay
  // as plain UTF-8. 65535 is the largest key code accepted, and command | option is 1 + 4 = 5.
  const Case cases[] = {
      {leftClick(),
       R"({"pointerButton":{"_0":{"button":"left","action":"click","location":{"x":100,"y":200},"displayID":"D"}}})"},
      {PointerMoveCommand{{5, -3}, "69733248", false},
       R"({"pointerMove":{"_0":{"location":{"x":5,"y":-3},"displayID":"69733248","isAbsolute":false}}})"},
      {PointerButtonCommand{MouseButton::right, ButtonAction::doubleClick, std::nullopt,
                            std::nullopt},
       R"({"pointerButton":{"_0":{"button":"right","action":"doubleClick"}}})"},
      {ScrollCommand{-1.5, 120, true},
       R"({"scroll":{"_0":{"deltaX":-1.5,"deltaY":120,"isPrecise":true}}})"},
      {KeyCommand{65535, KeyAction::up, M::command | M::option},
       R"({"key":{"_0":{"keyCode":65535,"action":"up","modifiers":5}}})"},
      {TextInputCommand{"héllo \"/\" 👋"}, R"({"text":{"_0":{"text":"héllo \"\/\" 👋"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::encodeCompact(c.command), c.text);
    EXPECT_EQ(json::decodeText<InputCommand>(c.text), c.command);
  }
}

TEST(InputCommandJson, CaseKeyCountErrors) {
  // Only known case names are counted, and they are case-sensitive: "Text" and "TEXT" count as
  // zero, even beside another key. Two known names fail as well. The scroll payload in the second
  // text is itself incomplete, yet the count error is the one expected, so a payload failure must
  // not surface first.
  const char* invalid[] = {
      "{}",
      R"({"pointerMove":{"_0":{"location":{"x":1,"y":2},"displayID":"1","isAbsolute":true}},"scroll":{"_0":{}}})",
      R"({"key":{"_0":{"keyCode":1,"action":"down","modifiers":0}},"text":{"_0":{"text":"x"}}})",
      R"({"Text":{"_0":{"text":"x"}}})",
      R"({"TEXT":{"_0":{"text":"x"}},"unrelated":1})",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    try {
      json::decodeText<InputCommand>(text);
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), json::DecodingErrorKind::typeMismatch);
      // The kind alone would not do, since a payload of the wrong type also reports typeMismatch;
      // the description singles out the key count.
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(InputCommandJson, UnrelatedKeysAreIgnored) {
  // Extra keys are tolerated at each level: beside the case name, beside "_0" and inside the
  // payload. This is the counterpart of the count check, which ignores names it does not know.
  EXPECT_EQ(
      json::decodeText<InputCommand>(R"({"text":{"_0":{"text":"hi"},"_1":true},"version":2})"),
      InputCommand{TextInputCommand{"hi"}});
  EXPECT_EQ(json::decodeText<InputCommand>(R"({"text":{"_0":{"text":"hi","extra":[1]}}})"),
            InputCommand{TextInputCommand{"hi"}});
}

TEST(InputCommandJson, PayloadFailures) {
  struct Case {
    const char* text;
    json::DecodingErrorKind kind;
  };
  // A missing "_0" is keyNotFound, while a null one is valueNotFound. Numbers that don't fit an
  // integer field, such as 65536, -1 or 1.5 for keyCode, are dataCorrupted, as are unknown enum
  // strings; a string where a number or boolean belongs is typeMismatch. An optional location that
  // is present must still be complete, so {"x":1} fails instead of counting as absent.
  const Case cases[] = {
      {R"({"text":{"payload":{"text":"x"}}})", json::DecodingErrorKind::keyNotFound},
      {R"({"text":{"_0":null}})", json::DecodingErrorKind::valueNotFound},
      {R"({"text":"x"})", json::DecodingErrorKind::typeMismatch},
      {R"([{"text":{"_0":{"text":"x"}}}])", json::DecodingErrorKind::typeMismatch},
      {R"({"key":{"_0":{"keyCode":65536,"action":"down","modifiers":0}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"key":{"_0":{"keyCode":-1,"action":"down","modifiers":0}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"key":{"_0":{"keyCode":1.5,"action":"down","modifiers":0}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"key":{"_0":{"keyCode":1,"action":"press","modifiers":0}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"key":{"_0":{"keyCode":1,"action":"down"}}})", json::DecodingErrorKind::keyNotFound},
      {R"({"key":{"_0":{"keyCode":1,"action":"down","modifiers":0.5}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"pointerButton":{"_0":{"button":"left","action":"double_click"}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"pointerButton":{"_0":{"button":"left","action":"DoubleClick"}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"pointerButton":{"_0":{"button":"Left","action":"click"}}})",
       json::DecodingErrorKind::dataCorrupted},
      {R"({"pointerButton":{"_0":{"button":"left","action":"click","location":{"x":1}}}})",
       json::DecodingErrorKind::keyNotFound},
      {R"({"pointerMove":{"_0":{"location":{"x":1,"y":2},"isAbsolute":true}}})",
       json::DecodingErrorKind::keyNotFound},
      {R"({"scroll":{"_0":{"deltaX":"1","deltaY":2,"isPrecise":true}}})",
       json::DecodingErrorKind::typeMismatch},
      {R"({"scroll":{"_0":{"deltaX":1,"deltaY":2,"isPrecise":"yes"}}})",
       json::DecodingErrorKind::typeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      json::decodeText<InputCommand>(c.text);
      // Records a failure when nothing is thrown; otherwise an accepted bad text would go
      // unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

TEST(InputCommandJson, OptionalLocationAndDisplayMissingOrNull) {
  // Here the payload struct is coded on its own, so the text has neither the case name nor "_0".
  // Missing and null optionals decode alike, but the encoder writes only the missing form.
  const PointerButtonCommand bare{MouseButton::middle, ButtonAction::down, std::nullopt,
                                  std::nullopt};
  EXPECT_EQ(json::encodeCompact(bare), R"({"button":"middle","action":"down"})");
  EXPECT_EQ(json::decodeText<PointerButtonCommand>(R"({"button":"middle","action":"down"})"), bare);
  EXPECT_EQ(json::decodeText<PointerButtonCommand>(
                R"({"button":"middle","action":"down","location":null,"displayID":null})"),
            bare);
}

TEST(KeyboardModifierFlags, RawValuesAndUnnamedBits) {
  EXPECT_EQ(M::command.rawValue, 1);
  EXPECT_EQ(M::shift.rawValue, 2);
  EXPECT_EQ(M::option.rawValue, 4);
  EXPECT_EQ(M::control.rawValue, 8);
  EXPECT_EQ(M::function.rawValue, 16);
  EXPECT_TRUE(json::decodeText<M>("0").isEmpty());
  EXPECT_EQ(json::decodeText<M>("5"), M::command | M::option);
  // 32 is the first bit above the five named flags, whose mask is 1 + 2 + 4 + 8 + 16 = 31. The
  // value is therefore not empty, yet shares nothing with the named flags, and it must survive
  // being written again.
  const M odd = json::decodeText<M>("32");
  EXPECT_FALSE(odd.isEmpty());
  EXPECT_TRUE(odd.isDisjoint(M::command | M::shift | M::option | M::control | M::function));
  EXPECT_EQ(json::encodeCompact(odd), "32");

  M m = M::shift;
  // Insert changes m from 2 to 2 | 8 = 10. Remove then returns the 2 it took out and leaves 8, so
  // the checks depend on this order.
  m.insert(M::control);
  EXPECT_TRUE(m.contains(M::control));
  EXPECT_EQ(m.remove(M::shift), M::shift);
  EXPECT_EQ(m, M::control);
  EXPECT_EQ((M::shift | M::control).subtracting(M::control), M::shift);
}

TEST(ShortcutCommand, CodesAsARecordAndEnumsAreExact) {
  // Unlike the variant commands, a shortcut is a flat record with no case name around it. Its
  // modifiers are a bare number, here 2 for shift.
  const ShortcutCommand s{ShortcutAction::appSwitcher, M::shift};
  EXPECT_EQ(json::encodeCompact(s), R"({"action":"appSwitcher","modifiers":2})");
  EXPECT_EQ(json::decodeText<ShortcutCommand>(json::encodeCompact(s)), s);
  EXPECT_EQ(enumFromRawValue<ShortcutAction>("lockScreen"), ShortcutAction::lockScreen);
  // Raw strings match exactly: a lower-case "s" here, or the trailing blank in "middle " below,
  // gives nullopt rather than a near match.
  EXPECT_EQ(enumFromRawValue<ShortcutAction>("lockscreen"), std::nullopt);
  EXPECT_EQ(enumFromRawValue<ButtonAction>("doubleClick"), ButtonAction::doubleClick);
  EXPECT_EQ(enumFromRawValue<MouseButton>("middle "), std::nullopt);
  EXPECT_EQ(enumFromRawValue<KeyAction>("up"), KeyAction::up);
}

TEST(InputCommandEquality, CaseMattersAndSignedZerosAgree) {
  // Both commands carry the same point and display, so the case itself has to take part in the
  // comparison.
  const InputCommand move = PointerMoveCommand{{1, 2}, "1", true};
  const InputCommand button =
      PointerButtonCommand{MouseButton::left, ButtonAction::click, DesktopPoint{1, 2}, "1"};
  EXPECT_NE(move, button);

  const InputCommand zero = PointerMoveCommand{{0.0, 0}, "1", true};
  const InputCommand negativeZero = PointerMoveCommand{{-0.0, 0}, "1", true};
  EXPECT_EQ(zero, negativeZero);
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash over the raw bits would break
  // the rule that equal keys hash alike, and the set below could hold both.
  EXPECT_EQ(hashValue(zero), hashValue(negativeZero));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const InputCommand nanScroll = ScrollCommand{nan, 0, false};
  // NaN is unequal to itself, and the command follows that rule. A shortcut that treats an object
  // as equal to itself by address would break this check.
  EXPECT_NE(nanScroll, nanScroll);

  // Same payload fields, different optional presence.
  const InputCommand located =
      PointerButtonCommand{MouseButton::left, ButtonAction::up, DesktopPoint{0, 0}, "1"};
  const InputCommand unlocated =
      PointerButtonCommand{MouseButton::left, ButtonAction::up, std::nullopt, "1"};
  EXPECT_NE(located, unlocated);

  // Five values go in and four remain, because the two zeros merge. This needs the hash and
  // equality to agree.
  std::unordered_set<InputCommand, ValueHash> set{zero, negativeZero, move, button,
                                                  InputCommand{TextInputCommand{}}};
  EXPECT_EQ(set.size(), 4u);
}

TEST(InputCommandJson, FiniteValuesRoundTripAndNonFiniteCannotBeWritten) {
  // Extremes that lose data if written with too few digits: the largest finite double, the
  // smallest subnormal, and 0.1 + 0.2, which is 0.30000000000000004 and not 0.3. The lowest 64-bit
  // integer covers the sign bit of the modifiers.
  const InputCommand commands[] = {
      PointerMoveCommand{{-0.0, 1e-300}, "", true},
      PointerMoveCommand{{1.7976931348623157e308, -4.9e-324}, "x", false},
      ScrollCommand{0.1 + 0.2, -1e21, false},
      KeyCommand{0, KeyAction::down, M{std::numeric_limits<std::int64_t>::min()}},
      TextInputCommand{""},
  };
  for (const auto& c : commands) {
    const std::string text = json::encodeCompact(c);
    SCOPED_TRACE(text);
    // Compares values, not bits, so a -0.0 that came back as 0.0 would still pass here.
    EXPECT_EQ(json::decodeText<InputCommand>(text), c);
  }
  // JSON has no literal for infinity, so encoding must throw instead of writing text that a
  // decoder could not read back.
  const InputCommand infinite = ScrollCommand{std::numeric_limits<double>::infinity(), 0, true};
  EXPECT_THROW(json::encodeCompact(infinite), json::EncodingError);
}

}  // namespace
}  // namespace norvane
