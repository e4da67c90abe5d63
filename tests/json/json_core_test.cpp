/*
 * Exercises the JSON layer from typed values down to raw text. Small Jt types are bound to codecs
 * by the same macros and templates that records use, then encoded, decoded and deliberately
 * damaged to pin the error kind and the key it names. Primitive tests cover integer ranges, dates,
 * UUIDs and base64, with long inputs that place special characters at shifting offsets. The last
 * tests run json::parse beside json::Json::parse and require the same tree or the same refusal,
 * except past the nesting limit, which json::parse enforces itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "json/json.h"

namespace norvane {

// Test types live in namespace norvane itself so that hashValue is found by argument lookup,
// as it is for the real records.
enum class JtColour { red, lightBlue };
// The defaulted equality compares doubles by value, so -0.0 equals 0.0; a round trip alone would
// not notice a lost sign, which is why the expected text spells out -0.
struct JtPoint {
  double x = 0;
  double y = 0;
  bool operator==(const JtPoint&) const = default;
};
// The constants are only declared inside the struct and get their values below, because JtFlags is
// still incomplete within its own body and cannot be constructed there.
struct JtFlags : OptionSet<JtFlags> {
  using OptionSet::OptionSet;
  static const JtFlags a;
  static const JtFlags b;
};
inline constexpr JtFlags JtFlags::a{1};
inline constexpr JtFlags JtFlags::b{2};

// Combines one field of each kind the codecs handle: UUID, string, optional, narrow and wide
// integers, date, bytes, enum, flags, array of records and map. A new field must also go into the
// NORVANE_JSON_RECORD list, or equality after a round trip fails once it holds a non-default
// value.
struct JtSample {
  Uuid id;
  std::string name;
  std::optional<std::string> note;
  std::uint16_t port = 0;
  std::int64_t count = 0;
  Date createdAt;
  Bytes blob;
  JtColour colour = JtColour::red;
  JtFlags flags;
  std::vector<JtPoint> points;
  std::map<std::string, std::string> metadata;
  bool operator==(const JtSample&) const = default;
};

// First alternative of JtCommand, so its JSON key is names[0], "move".
struct JtMove {
  JtPoint to;
  bool operator==(const JtMove&) const = default;
};
// Second alternative of JtCommand, so its JSON key is names[1], "say".
struct JtSay {
  std::string text;
  bool operator==(const JtSay&) const = default;
};
using JtCommand = std::variant<JtMove, JtSay>;
// Names are matched to the variant's alternatives by position: reordering either this array or
// JtCommand alone would swap the keys on the wire.
struct CommandNames {
  static constexpr std::array<std::string_view, 2> names{"move", "say"};
};

// The identifiers given to these macros double as JSON text: enumerators become string values and
// field names become keys. Renaming a member therefore changes the format, and the order of the
// JtSample list is the order in which compact encoding writes its keys.
NORVANE_STRING_ENUM(JtColour, red, lightBlue)
NORVANE_JSON_RECORD(JtPoint, x, y)
NORVANE_JSON_RECORD(JtMove, to)
NORVANE_JSON_RECORD(JtSay, text)
NORVANE_JSON_RECORD(JtSample, id, name, note, port, count, createdAt, blob, colour, flags, points,
                    metadata)
template <>
struct JsonCodec<JtCommand> : json::SingleKeyUnionCodec<JtCommand, CommandNames> {};

namespace {

// Builds a valid sample whose values each provoke a special case: a lower-case UUID, a slash and
// quotes to escape, a negative count, a blob that needs padding, a flag bit without a constant
// (1024), a negative zero and a number written with an exponent. The note stays unset so that
// callers can test its absence.
JtSample makeSample() {
  JtSample s;
  s.id = *Uuid::fromString("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  s.name = "a/b \"c\" é";
  s.port = 9471;
  s.count = -5;
  s.createdAt = Date{787654321.25};
  s.blob = {0, 1, 2, 250};
  s.colour = JtColour::lightBlue;
  s.flags = JtFlags{1024 | 1};
  s.points = {{1, 2.5}, {-0.0, 1e-7}};
  s.metadata = {{"k", "v"}};
  return s;
}

TEST(JsonRecord, RoundTripKeepsEveryFieldAndOmitsAbsentOptionals) {
  JtSample s = makeSample();
  std::string text = json::encodeCompact(s);
  // The keys appear in record order, not sorted, and "note" is left out between name and port
  // rather than written as null. The four blob bytes fill one group and leave one byte over, hence
  // the two padding characters.
  EXPECT_EQ(
      text,
      R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","name":"a\/b \"c\" é","port":9471,"count":-5,)"
      R"("createdAt":787654321.25,"blob":"AAEC+g==","colour":"lightBlue","flags":1025,)"
      R"("points":[{"x":1,"y":2.5},{"x":-0,"y":1e-07}],"metadata":{"k":"v"}})");
  EXPECT_EQ(json::decodeText<JtSample>(text), s);
  s.note = "here";
  EXPECT_EQ(json::decodeText<JtSample>(json::encodeCompact(s)), s);
}

TEST(JsonRecord, NullOptionalAndUnknownKeysAreAccepted) {
  JtSample s = makeSample();
  json::Json j = json::parse(json::encodeCompact(s));
  // The encoded sample has no "note" key at all, so this adds an explicit null; both forms must
  // decode to an empty optional.
  j["note"] = nullptr;
  j["unknownKey"] = {{"nested", true}};
  EXPECT_EQ(json::decode<JtSample>(j), s);
}

// One way to spoil a valid sample document, with the error kind that decoding must then report.
struct DecodeFailure {
  const char* name;
  const char* key;
  json::Json value;  // null json with erase==true means remove the key
  // Tells a removed key from one that is present but null, as value is null in both cases: the
  // first must give keyNotFound, the second valueNotFound.
  bool erase;
  json::DecodingErrorKind kind;
};

TEST(JsonRecord, DecodeFailuresAreTypedAndNamePath) {
  // A value of the wrong JSON type is a typeMismatch; one of the right type with unacceptable
  // content is dataCorrupted. So true for count is a mismatch, but 24.5 is corrupted data. The
  // dashless UUID is padded to 36 characters, which means a length check alone would not refuse
  // it.
  const std::vector<DecodeFailure> cases = {
      {"missing required key", "name", nullptr, true, json::DecodingErrorKind::keyNotFound},
      {"null required key", "name", nullptr, false, json::DecodingErrorKind::valueNotFound},
      {"wrong type", "name", 5, false, json::DecodingErrorKind::typeMismatch},
      {"uint16 over range", "port", 65536, false, json::DecodingErrorKind::dataCorrupted},
      {"uint16 negative", "port", -1, false, json::DecodingErrorKind::dataCorrupted},
      {"integer with fraction", "count", 24.5, false, json::DecodingErrorKind::dataCorrupted},
      {"bool is no integer", "count", true, false, json::DecodingErrorKind::typeMismatch},
      {"invalid uuid", "id", "3F2504E0-4F89-41D3-9A0C-0305E82C330", false,
       json::DecodingErrorKind::dataCorrupted},
      {"uuid without dashes", "id", "3F2504E04F8941D39A0C0305E82C3301XXXX", false,
       json::DecodingErrorKind::dataCorrupted},
      {"unknown enum raw value", "colour", "LightBlue", false,
       json::DecodingErrorKind::dataCorrupted},
      {"base64 without padding", "blob", "AAEC+g", false, json::DecodingErrorKind::dataCorrupted},
      {"base64 with line break", "blob", "AAEC\n+g==", false,
       json::DecodingErrorKind::dataCorrupted},
      {"date as string", "createdAt", "0", false, json::DecodingErrorKind::typeMismatch},
      {"map value not string",
       "metadata",
       {{"k", 1}},
       false,
       json::DecodingErrorKind::typeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh valid document, so the altered key is the only possible cause
    // of the failure.
    json::Json j = json::parse(json::encodeCompact(makeSample()));
    if (c.erase) {
      j.erase(c.key);
    } else {
      j[c.key] = c.value;
    }
    try {
      json::decode<JtSample>(j);
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      // The message must contain the top-level key even when the fault lies deeper, as with the
      // number stored under "k" inside metadata.
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

TEST(JsonPrimitives, IntegerWidthsAndFractions) {
  EXPECT_EQ(json::decodeText<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::decodeText<std::int64_t>("-9223372036854775808"),
            std::numeric_limits<std::int64_t>::min());
  // One above the signed maximum still fits an unsigned 64-bit integer, so the parser reads it and
  // the conversion to int64 has to refuse it.
  EXPECT_THROW(json::decodeText<std::int64_t>("9223372036854775808"), json::DecodingError);
  // This is 2 to the 64th, which no 64-bit integer holds. It must be refused rather than rounded
  // or wrapped to a neighbouring value.
  EXPECT_THROW(json::decodeText<std::uint64_t>("18446744073709551616"), json::DecodingError);
  EXPECT_EQ(json::decodeText<std::int64_t>("5.0"),
            5);  // integral number written with a fraction part
  EXPECT_THROW(json::decodeText<std::uint16_t>("1.5"), json::DecodingError);
  EXPECT_THROW(json::decodeText<std::int32_t>("2147483648"), json::DecodingError);
  EXPECT_THROW(json::decodeText<std::int64_t>("\"5\""), json::DecodingError);
}

TEST(JsonPrimitives, DatesKeepTheirBitsAndNonFiniteDoublesCannotBeWritten) {
  EXPECT_EQ(json::decodeText<Date>("0"), Date{0});
  // Dates count seconds from 2001-01-01 UTC, which is 978307200 in Unix time; one day earlier
  // gives 978307200 - 86400 = 978220800.
  EXPECT_EQ(json::decodeText<Date>("-86400").unixSeconds(),
            978220800.0);  // 2000-12-31 00:00:00 UTC
  const double odd = 787654321.123456789;
  // The comparison is exact on purpose: the written digits must be enough to rebuild the same
  // double, not merely a close one.
  EXPECT_EQ(json::decodeText<Date>(json::encodeCompact(Date{odd})).secondsSince2001, odd);
  // JSON has no spelling for NaN or infinity, so the encoder must throw instead of writing text
  // that no parser would accept. The NaN sits inside a record to show that the check reaches
  // nested fields.
  EXPECT_THROW(json::encodeCompact(JtPoint{std::nan(""), 0}), json::EncodingError);
  EXPECT_THROW(json::encodeCompact(std::numeric_limits<double>::infinity()), json::EncodingError);
  EXPECT_THROW(json::decodeText<double>("1e400"), json::DecodingError);
}

TEST(JsonPrimitives, UuidCaseAndBase64Strictness) {
  auto lower = json::decodeText<Uuid>(R"("3f2504e0-4f89-41d3-9a0c-0305e82c3301")");
  // Input in lower case is accepted, but output is upper case, so re-encoding a received UUID can
  // change its text though not its value.
  EXPECT_EQ(json::encodeCompact(lower), R"("3F2504E0-4F89-41D3-9A0C-0305E82C3301")");
  EXPECT_EQ(json::decodeText<Bytes>(R"("")"), Bytes{});
  EXPECT_EQ(json::decodeText<Bytes>(R"("AA==")"), Bytes{0});
  // Two characters carry 12 bits for one byte. B is 1, so the four unused bits are 0001 instead of
  // zero, and accepting it would give the same byte two spellings.
  EXPECT_THROW(json::decodeText<Bytes>(R"("AB==")"), json::DecodingError);  // stray bits
  EXPECT_THROW(json::decodeText<Bytes>(R"("A===")"), json::DecodingError);
  EXPECT_THROW(json::decodeText<Bytes>(R"("AA=A")"), json::DecodingError);
}

TEST(JsonPrimitives, Base64DecodesEveryLengthAndRefusesMalformedGroups) {
  // Seventy consecutive lengths pass through each remainder modulo 3 many times, so no padding,
  // one and two padding characters all occur behind both short and long runs.
  for (std::size_t n = 0; n < 70; ++n) {
    Bytes bytes(n);
    // The odd factor 89 keeps the bytes distinct within one buffer, so swapped or repeated groups
    // show up; the n term varies the content between lengths.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 89 + n * 7);
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
  }
  // Each malformed spot is tried in the first, a middle and the last group of a long text.
  const std::string good = "AAECAwQF";
  for (const char* bad : {"AA==", "A===", "====", "AA=A", "A*AA", "AA\nA", "AAA-", "AA A"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64Decode(std::string(bad) + good), std::nullopt);
    EXPECT_EQ(base64Decode(good + bad + good), std::nullopt);
    // "AA==" is a proper final group, so it is wrong only when more text follows; the other groups
    // must be refused at the end too.
    if (std::string_view(bad) != "AA==") {
      EXPECT_EQ(base64Decode(good + bad), std::nullopt);
    }
  }
  EXPECT_EQ(base64Decode(good + "AB=="), std::nullopt);  // stray bits
  // Three characters carry 18 bits for two bytes, so the last two bits must be zero. B ends in 01
  // and is refused, while E (000100) in the accepted text below ends in 00.
  EXPECT_EQ(base64Decode(good + "AAB="), std::nullopt);
  EXPECT_EQ(base64Decode(good + "AAE"), std::nullopt);
  EXPECT_EQ(base64Decode(good + "AAE="), (Bytes{0, 1, 2, 3, 4, 5, 0, 1}));
  // The explicit length keeps the embedded NUL in the string; without it the text would end after
  // "AA" and a different error would be tested.
  EXPECT_EQ(base64Decode(std::string("AA\0A", 4)), std::nullopt);
}

TEST(JsonPrimitives, Base64WritesWhatOpensslWritesAtEveryLength) {
  // Each line: a length n and `openssl base64 -A` of the n bytes (i * 89 + n * 7) mod 256. The
  // lengths cover whole sixteen-character blocks and every tail after them.
  std::ifstream lines(NORVANE_FIXTURES_DIR "/base64_openssl.txt");
  ASSERT_TRUE(lines.good());
  std::size_t n = 0, read = 0;
  std::string expected;
  // Extraction stops right after the number, so getline returns the rest of that line with its
  // separating space, which is stripped. For length 0 nothing need follow the number.
  while (lines >> n) {
    std::getline(lines, expected);
    if (!expected.empty() && expected.front() == ' ') expected.erase(0, 1);
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 89 + n * 7);
    EXPECT_EQ(base64Encode(bytes), expected) << n;
    ++read;
  }
  // Guards against a truncated or misread fixture: the loop ends quietly at the first line it
  // cannot read, and without this count an early stop would pass.
  EXPECT_EQ(read, 100u);
}

TEST(JsonPrimitives, Base64ReadsEveryCharacterAtEveryPlaceOfALongText) {
  // Long enough that most of it is decoded sixteen characters at a time, the rest one group at a
  // time: each character is accepted exactly when it is in the alphabet, as its place there.
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Sixty-four 'A' characters decode to 48 zero bytes, so after one replacement any non-zero
  // output comes from the replaced character alone.
  const std::string zeros(64, 'A');
  for (std::size_t at = 0; at < zeros.size(); ++at) {
    for (int c = 0; c < 256; ++c) {
      if (c == '=' && at >= zeros.size() - 2) continue;  // padding, read as such
      std::string text = zeros;
      text[at] = static_cast<char>(c);
      const auto value = kAlphabet.find(static_cast<char>(c));
      std::optional<Bytes> expected;
      if (value != std::string_view::npos) {
        expected = Bytes(48, 0);
        // Puts the six-bit value in its place within the 24-bit group. For '+' (62) at place 5,
        // the shift is 18 - 6 = 12, giving 0x3E000, whose bytes 0x03, 0xE0, 0x00 land at indices 3
        // to 5.
        const std::uint32_t bits = static_cast<std::uint32_t>(value) << (18 - 6 * (at % 4));
        for (std::size_t b = 0; b < 3; ++b)
          (*expected)[at / 4 * 3 + b] = static_cast<std::uint8_t>(bits >> (16 - 8 * b));
      }
      ASSERT_EQ(base64Decode(text), expected) << "character " << c << " at " << at;
    }
  }
}

TEST(JsonPrimitives, StringsReadTheSameWhereverAnEscapeOrOtherByteFalls) {
  // Long runs are scanned in blocks: whatever ends a run is tried at every place of a block.
  struct Case {
    std::string_view inText;
    std::optional<std::string_view> read;  // none: the text is refused
  };
  // Escapes are paired with the character they stand for, and raw é and 0x7F must pass unchanged.
  // Raw control characters are refused, since JSON allows them only in escaped form.
  const Case cases[] = {
      {R"(\")", "\""},      {R"(\\)", "\\"},  {R"(\n)", "\n"},        {R"(\u00e9)", "\u00e9"},
      {"\u00e9", "\u00e9"}, {"\x7f", "\x7f"}, {"\x01", std::nullopt}, {"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE(testing::Message() << c.inText << " at " << at);
      // The filler on both sides adds up to 40 letters, so only the place of the tested item moves
      // while the length of the text stays the same.
      const std::string before(at, 'a'), after(40 - at, 'b');
      const std::string text = "[\"" + before + std::string(c.inText) + after + "\",1]";
      if (!c.read) {
        EXPECT_THROW(json::parse(text), json::DecodingError);
        continue;
      }
      const json::Json read = json::parse(text);
      ASSERT_TRUE(read.is_array());
      ASSERT_EQ(read.size(), 2u);
      EXPECT_EQ(read[0].get<std::string>(), before + std::string(*c.read) + after);
      // The number after the string shows that reading resumed right behind the closing quote; a
      // scan that overshot or stopped short would spoil it.
      EXPECT_EQ(read[1].get<int>(), 1);
    }
  }
}

TEST(JsonPrimitives, LongStringsWithEscapesReadAsTheGeneralParserReadsThem) {
  // Long strings are unescaped through a buffer of a few KiB: escapes fall on and around its
  // refills, densely and sparsely, with an escaped quote early in the string as well.
  constexpr std::string_view kEscapes[] = {R"(\/)", R"(\")", R"(\\)", R"(\n)",
                                           R"(\t)", R"(\b)", R"(\f)", R"(\r)"};
  // Lengths lie just below, at and just above 4096, then run to several times that, so the
  // unescaped text ends on either side of a refill as well as far beyond it.
  for (const std::size_t length : {4000u, 4079u, 4096u, 4113u, 9000u, 40000u}) {
    for (const std::size_t every : {1u, 2u, 15u, 63u, 4093u}) {
      SCOPED_TRACE(testing::Message() << length << " bytes, an escape every " << every);
      std::string inText;
      for (std::size_t i = 0, e = 0; inText.size() < length; ++i) {
        // With every = 2 the text runs A, escape, C, escape and so on; with 1 it is nothing but
        // escapes. An escape adds two bytes, so the text may end one byte over the wanted length.
        if (i % every == every - 1)
          inText += kEscapes[e++ % std::size(kEscapes)];
        else
          inText += static_cast<char>('A' + i % 26);
      }
      const std::string text = "[\"" + inText + "\",1]";
      EXPECT_EQ(json::parse(text), json::Json::parse(text));
    }
  }
}

TEST(JsonOptionSet, UnknownBitsPassThroughAndOperationsAreBitwise) {
  // Bit 1024 matches no declared constant and must survive decoding and encoding, so flags unknown
  // to this side are passed on rather than dropped.
  JtFlags f = json::decodeText<JtFlags>("1024");
  EXPECT_EQ(json::encodeCompact(f), "1024");
  JtFlags g = JtFlags::a | JtFlags::b;
  EXPECT_TRUE(g.contains(JtFlags::a));
  // remove returns the member it took out, or nothing if it was absent. update returns the member
  // already present, or nothing if it was newly added. The raw value therefore goes 3, 2, 2, 2, 3.
  EXPECT_EQ(g.remove(JtFlags::a), JtFlags::a);
  EXPECT_EQ(g.remove(JtFlags::a), std::nullopt);
  EXPECT_EQ(g.update(JtFlags::b), JtFlags::b);
  EXPECT_EQ(g.update(JtFlags::a), std::nullopt);
  EXPECT_EQ(g.rawValue, 3);
}

TEST(JsonUnion, SingleKeyFormAndItsErrors) {
  JtCommand c = JtSay{"hi"};
  EXPECT_EQ(json::encodeCompact(c), R"({"say":{"_0":{"text":"hi"}}})");
  // Only keys that name an alternative are counted, so "other" beside "say" and "extra" beside
  // "_0" are ignored instead of making the value ambiguous.
  EXPECT_EQ(json::decodeText<JtCommand>(R"({"say":{"_0":{"text":"hi"},"extra":1},"other":2})"), c);

  // The three texts hold no key, a C++ type name in place of the wire name, and two valid names.
  // The recognised keys number 0, 0 and 2, and anything but 1 gives the same error.
  for (const char* bad : {"{}", R"({"JtSay":{"_0":{"text":"x"}}})",
                          R"({"move":{"_0":{"to":{"x":1,"y":2}}},"say":{"_0":{"text":"x"}}})"}) {
    SCOPED_TRACE(bad);
    try {
      json::decodeText<JtCommand>(bad);
      ADD_FAILURE();
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), json::DecodingErrorKind::typeMismatch);
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    }
  }
  try {
    // The alternative is recognised here, but its payload must be wrapped in "_0", so the failure
    // is a missing key rather than a wrong number of keys.
    json::decodeText<JtCommand>(R"({"say":{"text":"x"}})");
    ADD_FAILURE();
  } catch (const json::DecodingError& e) {
    EXPECT_EQ(e.kind(), json::DecodingErrorKind::keyNotFound);
  }
}

TEST(JsonHashing, EqualValuesHashAlike) {
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash taken from the raw bits would
  // leave two entries in the set.
  std::unordered_set<JtPoint, ValueHash> set{{0.0, 1}, {-0.0, 1}};
  EXPECT_EQ(set.size(), 1u);
  JtCommand a = JtMove{{1, 2}}, b = JtMove{{1, 2}};
  EXPECT_EQ(hashValue(a), hashValue(b));
}

TEST(JsonParse, RejectsInvalidTextAndDeepNesting) {
  // Besides broken syntax this covers two text faults: 0xFF, which cannot occur in UTF-8, and a
  // high surrogate with no low surrogate after it.
  for (const char* bad : {"", "{", "{\"a\":1}x", "[1,]", "\"\xff\"", "{\"a\":\"\\ud800\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(json::parse(bad), json::DecodingError);
  }
  // The brackets are balanced, so depth is the only ground for refusal. A limit matters because
  // recursive handling of hostile or broken input could otherwise exhaust the stack.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_THROW(json::parse(deep), json::DecodingError);
  EXPECT_NO_THROW(json::parse(std::string(100, '[') + std::string(100, ']')));
}

// Same values with the same number kinds (== alone takes 1u and 1 as equal).
bool sameTree(const json::Json& a, const json::Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Equal sizes, together with each key of a being found in b, mean that the key sets match. Key
    // order is not compared.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !sameTree(*it, b[it.key()])) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameTree(a[i], b[i])) return false;
    return true;
  }
  // Only scalars get here. Containers are walked by hand above because their own == would again
  // ignore the number kind of nested values.
  return a == b;
}

// Reads `text` with both parsers; a failure message when they disagree.
std::string disagreement(const std::string& text) {
  std::optional<json::Json> expected;
  // A refusal by the general parser is a result, not an error: it leaves expected empty, and the
  // second block then requires json::parse to refuse too. An exception other than DecodingError is
  // not caught there and fails the test.
  try {
    expected = json::Json::parse(text);
  } catch (const json::Json::exception&) {
  }
  try {
    const json::Json got = json::parse(text);
    if (!expected) return "accepted what the general parser refuses";
    if (!sameTree(got, *expected)) return "read " + got.dump() + " for " + expected->dump();
  } catch (const json::DecodingError&) {
    if (expected) return "refused what the general parser reads";
  }
  return {};
}

// Every one-byte change to a document the fast reader takes whole must be judged the same.
TEST(JsonParse, AgreesWithTheGeneralParserOnEveryOneByteChange) {
  const std::string document =
      R"({"a":[1,-2,0.5,-1e-3,2E+2,true,false,null],"b":{"c":"x\/y\"z\n\t"},"d":"AAEC+g=="})";
  // A mix of structural characters, number parts, first letters of the literals, white space, the
  // escape character, a control character, DEL, the lead byte of a two-byte sequence and a byte
  // UTF-8 does not allow.
  const std::string replacements = "{}[]\":,.0123-+eE tfnu\\/\x01\x7F\xC3\xFF";
  // The untouched document must agree first; otherwise a fault in the base text would be reported
  // again for nearly all of its variants.
  ASSERT_EQ(disagreement(document), "");
  for (std::size_t i = 0; i < document.size(); ++i) {
    std::string removed = document;
    removed.erase(i, 1);
    EXPECT_EQ(disagreement(removed), "") << removed;
    for (char c : replacements) {
      std::string changed = document;
      changed[i] = c;
      EXPECT_EQ(disagreement(changed), "") << changed;
      std::string inserted = document;
      inserted.insert(i, 1, c);
      EXPECT_EQ(disagreement(inserted), "") << inserted;
    }
  }
}

// The fast reader must read exactly what the general parser reads and refuse exactly what it
// refuses, on both sides of every shortcut it takes.
TEST(JsonParse, ReadsAndRefusesLikeTheGeneralParser) {
  const std::string longRun(40, 'x');
  // No verdicts are listed, because the general parser supplies them. Many entries come in pairs
  // around a limit, such as 18446744073709551615 and ...616, or the largest finite double and one
  // that overflows. The two texts with an embedded NUL need an explicit length, or they would be
  // cut at it.
  const std::vector<std::string> texts = {"0",
                                          "-0",
                                          "7",
                                          "-7",
                                          "123456789012345678",
                                          "-123456789012345678",
                                          "1234567890123456789",
                                          "18446744073709551615",
                                          "18446744073709551616",
                                          "-9223372036854775808",
                                          "-9223372036854775809",
                                          "1.5",
                                          "1e3",
                                          "1E+3",
                                          "-1.0e-2",
                                          "1e400",
                                          "1e-400",
                                          "-0.0",
                                          "0.1",
                                          "0.30000000000000004",
                                          "2.2250738585072011e-308",
                                          "4.9e-324",
                                          "1.7976931348623157e308",
                                          "1.7976931348623159e308",
                                          "1234567890123456789012.5",
                                          "1.e5",
                                          "1e",
                                          "1e+",
                                          "-.5",
                                          "00.5",
                                          "[1.5,-2e-3]",
                                          "01",
                                          "-01",
                                          "-",
                                          "+1",
                                          ".5",
                                          "1.",
                                          "true",
                                          "false",
                                          "null",
                                          "tru",
                                          "truex",
                                          "nul",
                                          "True",
                                          " \t\r\n[ 1 , 2 ]\n",
                                          "\f1",
                                          "\xEF\xBB\xBFtrue",
                                          "[]",
                                          "{}",
                                          "[1,]",
                                          "[,1]",
                                          "[1 2]",
                                          "{,}",
                                          "{\"a\":1,}",
                                          "{\"a\" 1}",
                                          "{\"a\":}",
                                          "{a:1}",
                                          "{\"a\":1,\"a\":2}",
                                          "{\"b\":[],\"a\":{}}",
                                          "{\"a\":1}x",
                                          "[1]]",
                                          "\"\"",
                                          "\"" + longRun + "\"",
                                          "\"" + longRun,
                                          "\"" + longRun + "\\",
                                          "\"" + longRun + "\\/" + longRun + "\"",
                                          "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"",
                                          "\"\\u0041\"",
                                          "\"\\u00e9\"",
                                          "\"\\ud800\"",
                                          "\"\\ud83d\\ude00\"",
                                          "\"\\x\"",
                                          "\"\\'\"",
                                          "\"a\x7F" + longRun + "\"",
                                          "\"" + longRun + "\x01\"",
                                          "\"" + longRun + "\t\"",
                                          "\"\xC3\xA9" + longRun + "\"",
                                          "\"" + longRun + "\xFF\"",
                                          "\"" + longRun + "\xED\xA0\x80\"",
                                          std::string("\"a\0b\"", 5),
                                          std::string("[1]\0", 4),
                                          "",
                                          " "};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    json::Json expected;
    bool valid = true;
    try {
      expected = json::Json::parse(text);
    } catch (const json::Json::exception&) {
      valid = false;
    }
    if (!valid) {
      EXPECT_THROW(json::parse(text), json::DecodingError);
      continue;
    }
    json::Json got;
    // Asserted rather than expected, since after a throw got would still be null and the
    // comparison below would add a misleading second failure.
    ASSERT_NO_THROW(got = json::parse(text));
    EXPECT_TRUE(sameTree(got, expected)) << got.dump() << " vs " << expected.dump();
  }
  for (std::size_t depth : {json::kMaxNestingDepth, json::kMaxNestingDepth + 1}) {
    std::string nested;
    // Even levels open an object and odd ones an array, so both count towards the depth: three
    // levels give {"k":[{"k":1}]}. The closing loop runs backwards to pair each bracket with its
    // opener.
    for (std::size_t i = 0; i < depth; ++i) nested += i % 2 ? "[" : "{\"k\":";
    nested += "1";
    for (std::size_t i = depth; i-- > 0;) nested += i % 2 ? "]" : "}";
    if (depth <= json::kMaxNestingDepth) {
      EXPECT_TRUE(sameTree(json::parse(nested), json::Json::parse(nested)));
    } else {
      // One level over the limit must be refused even though the text is well formed, so the
      // general parser is not consulted for this case.
      EXPECT_THROW(json::parse(nested), json::DecodingError);
    }
  }
}

}  // namespace
}  // namespace norvane
