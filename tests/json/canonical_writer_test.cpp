/*
 * Compares the text the JSON writer produces with literal expected strings. Whole documents go
 * through parse and writeCanonical to check key order, number form and escapes together, while
 * long strings go through writeCompact to exercise escaping at shifting offsets. Number formatting
 * and key comparison are also called directly, which narrows a failing document to one rule. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/json.h"

namespace norvane {
namespace {

TEST(CanonicalWriter, GenericCases) {
  struct Case {
    const char* name;
    const char* input;
    const char* canonical;
  };
  // A plain byte sort would put key10 before key9, and a trip through double would round
  // 18446744073709551615, so these inputs fail if either shortcut is taken.
  const Case cases[] = {
      {"top level keys sorted", R"({"minimumProtocolVersion":1,"envelope":{}})",
       R"({"envelope":{},"minimumProtocolVersion":1})"},
      {"case-insensitive order", R"({"sdpMLineIndex":0,"sdpMid":"0","candidate":"c"})",
       R"({"candidate":"c","sdpMid":"0","sdpMLineIndex":0})"},
      {"digit runs compare by value", R"({"key10":1,"key9":2,"key1":3})",
       R"({"key1":3,"key9":2,"key10":1})"},
      {"case tie broken by code order", R"({"b":1,"B":2,"a":3})", R"({"a":3,"B":2,"b":1})"},
      {"nested objects and arrays", R"({"z":[{"b":1,"a":2},[]],"a":{"y":null,"x":false}})",
       R"({"a":{"x":false,"y":null},"z":[{"a":2,"b":1},[]]})"},
      {"escapes", R"({"s":"a/b\"c\\d\n\t\r\b\f\u0001\u001f é’ \u00e9"})",
       "{\"s\":\"a\\/b\\\"c\\\\d\\n\\t\\r\\b\\f\\u0001\\u001f é’ é\"}"},
      {"integral doubles lose the fraction", R"({"a":5.0,"b":2.000,"c":-3.0,"d":100000.0})",
       R"({"a":5,"b":2,"c":-3,"d":100000})"},
      {"shortest fractional doubles",
       R"({"a":0.1,"b":787654321.25,"c":1234.5678000,"d":0.0001,"e":-2.5e-3})",
       R"({"a":0.1,"b":787654321.25,"c":1234.5678,"d":0.0001,"e":-0.0025})"},
      {"large integers stay integers", R"({"a":18446744073709551615,"b":-9223372036854775808})",
       R"({"a":18446744073709551615,"b":-9223372036854775808})"},
      {"whitespace removed", "{ \"a\" : [ 1 , 2 ] }", R"({"a":[1,2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::writeCanonical(json::parse(c.input)), c.canonical);
  }
}

// Long strings are scanned sixteen and eight bytes at a time: a character that needs an escape is
// found at every place in a word, and its neighbours in code order, a space and multi-byte UTF-8
// are not.
TEST(CanonicalWriter, EveryEscapeIsFoundWhereverItFallsInALongString) {
  const std::pair<char, const char*> escapes[] = {
      {'"', "\\\""}, {'\\', "\\\\"},      {'/', "\\/"},        {'\n', "\\n"},
      {'\b', "\\b"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
  // The literal is split because a hex escape takes as many hex digits as follow: \x7F joined to
  // "abcdef" would be read as one oversized escape.
  const std::string filler =
      ". 0!#[]\xC3\xA9~\x7F"
      "abcdefghijklm";
  // Inserting here would part 0xC3 from 0xA9 and leave invalid UTF-8, so this one position is
  // skipped.
  const std::size_t insideAccent = filler.find('\xA9');
  for (const auto& [c, escaped] : escapes) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      if (at == insideAccent) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(c)) + " at " + std::to_string(at));
      std::string text = filler;
      text.insert(at, 1, c);
      EXPECT_EQ(json::writeCompact(json::Node(text)),
                "\"" + filler.substr(0, at) + escaped + filler.substr(at) + "\"");
    }
  }
}

TEST(CanonicalWriter, DoubleFormatting) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {5.0, "5"},
      {1e15, "1000000000000000"},
      {123456789012.5, "123456789012.5"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-5, "1e-05"},
      {2e20, "2e+20"},
      {787654321.123456789, "787654321.1234568"},
      {0.00012, "0.00012"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json::formatDouble(value), text) << value;
    // Reading the text back must give the same double. For -0.0 this proves nothing about the
    // sign, since -0.0 == 0.0; the text comparison above covers it.
    EXPECT_EQ(std::strtod(text, nullptr), value);
  }
}

// Letters compare without case first, so "sdpMid" precedes "sdpMLineIndex" (i before l) although
// 'L' has the lower code. Case decides only a tie, and equal keys yield false, as a sort predicate
// requires.
TEST(CanonicalWriter, KeyComparison) {
  EXPECT_TRUE(json::canonicalKeyLess("sdpMid", "sdpMLineIndex"));
  EXPECT_TRUE(json::canonicalKeyLess("a2", "a10"));
  EXPECT_TRUE(json::canonicalKeyLess("a02", "a10"));
  EXPECT_TRUE(json::canonicalKeyLess("A", "a"));
  EXPECT_FALSE(json::canonicalKeyLess("a", "A"));
  EXPECT_TRUE(json::canonicalKeyLess("id", "isActive"));
  EXPECT_FALSE(json::canonicalKeyLess("x", "x"));
}

}  // namespace
}  // namespace norvane
