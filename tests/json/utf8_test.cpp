// Ill-formed UTF-8: refused by both JSON writers, repaired for system text. Every table is also
// run through Python's UTF-8 decoder and JSON reader, which share no code with ours.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_command.h"
#include "json/json.h"
#include "json/utf8.h"

namespace norvane {
namespace {

// Checks how ill-formed and well-formed UTF-8 is treated by the validity check, the two JSON
// writers, the repair function and the log escaper. The sample tables go through our functions
// and, as command-line arguments, through a python3 child process that prints one line per
// argument. Results are matched to samples by index, so every Python body has to print exactly one
// line per argument, in order. The log escaping test runs no Python and compares with literals
// alone. Each sample's name serves as its trace label, since the raw bytes would be hard to read
// in a failure.
struct Sample {
  const char* name;
  std::string bytes;
};

const std::string kReplacement = "\xEF\xBF\xBD";

// Each entry breaks one rule of the encoding. C0 AF, for example, carries the payload 0x2F, a
// plain slash that must be spelt in one byte, and F4 90 80 80 would decode to 0x110000, one past
// the last code point.
const std::vector<Sample> kIllFormed = {
    {"overlong 2-byte slash", "\xC0\xAF"},
    {"overlong 2-byte, lead C1", "a\xC1\xBFz"},
    {"overlong 3-byte", "\xE0\x80\xAF"},
    {"overlong 3-byte just below U+0800", "\xE0\x9F\xBF"},
    {"overlong 4-byte", "\xF0\x80\x80\xAF"},
    {"overlong 4-byte just below U+10000", "\xF0\x8F\xBF\xBF"},
    {"high surrogate U+D800", "a\xED\xA0\x80z"},
    {"low surrogate U+DFFF", "\xED\xBF\xBF"},
    {"surrogate pair spelt out (CESU-8)", "\xED\xA0\xBD\xED\xB8\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"lead F5", "\xF5\x80\x80\x80"},
    {"byte FF", "\xFF"},
    {"2-byte sequence cut at the end", "ab\xC3"},
    {"3-byte sequence cut", "\xE2\x82z"},
    {"4-byte sequence cut before ASCII", "\xF0\x9F\x98x"},
    {"stray continuation byte", "\x80"},
    {"continuation after a whole character", "\xC3\xA9\xA9"},
    {"Latin-1 text", "Caf\xE9"},
};

// The entries sit on both sides of each change of length (7F/80, 7FF/800, FFFF/10000) and of the
// surrogate gap. The NUL sample gives its length because construction from a bare literal would
// stop at the NUL.
const std::vector<Sample> kWellFormed = {
    {"U+0000", std::string("a\0b", 3)},
    {"U+007F", "\x7F"},
    {"U+0080", "\xC2\x80"},
    {"U+07FF", "\xDF\xBF"},
    {"U+0800", "\xE0\xA0\x80"},
    {"U+D7FF, last before the surrogates", "\xED\x9F\xBF"},
    {"U+E000, first after the surrogates", "\xEE\x80\x80"},
    {"U+FFFD", "\xEF\xBF\xBD"},
    {"U+FFFF", "\xEF\xBF\xBF"},
    {"U+10000", "\xF0\x90\x80\x80"},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF"},
    {"emoji U+1F600 among text", "hi \xF0\x9F\x98\x80!"},
    {"empty", ""},
};

std::string hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  // The unsigned type matters: where char is signed, E9 would be promoted to a negative int, print
  // as ffffffe9 and be cut to "ff" by the buffer. Lower case matches Python's bytes.hex(), with
  // which the results are compared.
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

// Runs `body` in a Python loop over the arguments (each bound to `b` as bytes) and gives one
// output line per argument. `body` may not contain single quotes.
std::vector<std::string> python(const std::string& body,
                                const std::vector<std::string>& arguments) {
  // Arguments travel as hex behind an "x", so that any bytes, and none, survive the shell.
  std::string command =
      "python3 -c 'import sys, json\nfor h in sys.argv[1:]:\n  b = bytes.fromhex(h[1:])\n" + body +
      "'";
  for (const auto& a : arguments) command += " x" + hex(a);
  std::vector<std::string> lines;
  std::istringstream out(testing::runCommand(command));
  // Lines are split at newlines, so a body must print hex or fixed words, never decoded text: a
  // newline inside a sample would shift every later result.
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// Python's strict decoder and ours give every sample the same verdict.
void expectVerdicts(const std::vector<Sample>& samples, bool wellFormed) {
  std::vector<std::string> texts;
  for (const auto& s : samples) texts.push_back(s.bytes);
  const auto verdicts = python(
      "  try:\n    b.decode(\"utf-8\"); print(\"ok\")\n"
      "  except UnicodeDecodeError:\n    print(\"bad\")\n",
      texts);
  // Guards the indexing below against a short answer. A failure here leaves only this helper, and
  // the calling test goes on with its own checks.
  ASSERT_EQ(verdicts.size(), samples.size()) << "python3 is needed as the outside oracle";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].name);
    EXPECT_EQ(verdicts[i], wellFormed ? "ok" : "bad");
    EXPECT_EQ(isValidUTF8(samples[i].bytes), wellFormed);
  }
}

TEST(UTF8Writers, BothWritersRefuseIllFormedTextInValuesAndKeys) {
  expectVerdicts(kIllFormed, false);
  for (const auto& [name, bytes] : kIllFormed) {
    SCOPED_TRACE(name);
    json::Node asValue = bytes;
    json::Node asKey = json::Node::object();
    // The value is a plain number, so only the key can cause the refusal.
    asKey[bytes] = 1;
    json::Node nested = json::Node::object();
    // Puts the bad text two containers deep, so a writer that checked only the top level would be
    // caught.
    nested["displays"] = json::Node::array({json::Node{{"name", bytes}}});
    json::Json parsedTree = json::Json::object();
    parsedTree["name"] = bytes;
    for (const json::Node* node : {&asValue, &asKey, &nested}) {
      EXPECT_THROW(json::writeCompact(*node), json::EncodingError);
      EXPECT_THROW(json::writeCanonical(*node), json::EncodingError);
    }
    EXPECT_THROW(json::writeCompact(parsedTree), json::EncodingError);
    EXPECT_THROW(json::writeCanonical(parsedTree), json::EncodingError);
  }
}

TEST(UTF8Writers, WellFormedEdgesAreWrittenRawAndReadBackElsewhere) {
  expectVerdicts(kWellFormed, true);
  std::vector<std::string> written;
  for (const auto& [name, bytes] : kWellFormed) {
    SCOPED_TRACE(name);
    std::string expected = bytes;
    // The NUL is the only byte in the table that JSON requires to be escaped; DEL and everything
    // above it is expected raw. Only the first NUL is replaced, so a sample with two would need a
    // loop here.
    if (const auto nul = expected.find('\0'); nul != std::string::npos)
      expected.replace(nul, 1, "\\u0000");
    json::Node member = json::Node::object();
    member[bytes] = bytes;
    EXPECT_EQ(json::writeCompact(json::Node(bytes)), "\"" + expected + "\"");
    EXPECT_EQ(json::writeCanonical(member), "{\"" + expected + "\":\"" + expected + "\"}");
    written.push_back(json::writeCompact(member));
  }
  // Python's JSON reader gives back the same key and value, byte for byte.
  const auto readBack = python(
      "  v = json.loads(b.decode(\"utf-8\"))\n  [(k, s)] = v.items()\n"
      "  print(k.encode(\"utf-8\").hex(), s.encode(\"utf-8\").hex())\n",
      written);
  // The Python body unpacks exactly one member, so a lost or extra key raises an exception, ends
  // the loop and leaves too few lines.
  ASSERT_EQ(readBack.size(), kWellFormed.size());
  for (std::size_t i = 0; i < kWellFormed.size(); ++i) {
    SCOPED_TRACE(kWellFormed[i].name);
    const std::string h = hex(kWellFormed[i].bytes);
    // For the empty sample both sides are a single space.
    EXPECT_EQ(readBack[i], h + " " + h);
  }
}

std::string encoded(const std::vector<char32_t>& codePoints) {
  std::string out;
  // U+1F600 takes the last branch and gives F0 9F 98 80. Surrogates and values above U+10FFFF are
  // not filtered out, so a decoder that let one through would differ from Python's output instead
  // of being masked here.
  for (char32_t cp : codePoints) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

TEST(UTF8Repair, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string r = kReplacement;
  // A subpart is the longest prefix that could still begin a valid sequence. F0 9F 98 is such a
  // prefix and becomes one replacement; after ED only 80 to 9F may follow, so ED A0 80 becomes
  // three. Literals are split before a letter such as "c", which would otherwise be read as
  // another digit of the hex escape.
  const std::vector<std::pair<Sample, std::string>> cases = {
      {{"well-formed text is kept",
        "Studio M\xC3\xA4"
        "c \xF0\x9F\x98\x80"},
       "Studio M\xC3\xA4"
       "c \xF0\x9F\x98\x80"},
      {{"Latin-1 byte", "Caf\xE9"}, "Caf" + r},
      {{"cut 4-byte sequence is one subpart", "\xF0\x9F\x98x"}, r + "x"},
      {{"cut 3-byte sequence before a whole one", "\xE2\x82\xE2\x82\xAC"}, r + "\xE2\x82\xAC"},
      {{"surrogate: lead alone, then each byte", "a\xED\xA0\x80z"}, "a" + r + r + r + "z"},
      {{"overlong: lead alone, then each byte", "\xC0\xAF"}, r + r},
      {{"above U+10FFFF: every byte", "\xF4\x90\x80\x80"}, r + r + r + r},
      {{"stray continuation bytes", "\x80\xBF"}, r + r},
      {{"sequence cut at the very end", "ok\xF4\x8F\xBF"}, "ok" + r},
      {{"NUL stays", std::string("a\0b", 3)}, std::string("a\0b", 3)},
  };
  std::vector<std::string> inputs;
  for (const auto& c : cases) inputs.push_back(c.first.bytes);
  const auto oracle =
      python("  print(b.decode(\"utf-8\", \"replace\").encode(\"utf-8\").hex())\n", inputs);
  ASSERT_EQ(oracle.size(), cases.size()) << "python3 is needed as the outside oracle";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [sample, expected] = cases[i];
    SCOPED_TRACE(sample.name);
    const std::string repaired = repairedUTF8(sample.bytes);
    EXPECT_EQ(repaired, expected);
    // If this fails while the check above passes, the hand-written expectation disagrees with
    // Python too.
    EXPECT_EQ(hex(repaired), oracle[i]);
    EXPECT_TRUE(isValidUTF8(repaired));
    // Repair must be idempotent: a U+FFFD already in the text is an ordinary character.
    EXPECT_EQ(repairedUTF8(repaired), repaired);
    // Decoding to code points replaces exactly as repairing does.
    EXPECT_EQ(hex(encoded(utf8CodePoints(sample.bytes))), oracle[i]);
  }
}

TEST(UTF8LogEscaping, ControlCharactersQuotesAndBackslashesAreEscaped) {
  // Controls are written by code point, not by byte: C2 85 is U+0085 and becomes \x85. Backslashes
  // are escaped as well, so text that already spells out an escape stays distinguishable from an
  // escaped control. Ill-formed bytes are replaced with U+FFFD, not shown as escapes.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "Kitchen iPad", "Kitchen iPad"},
      {"tab and carriage return", "a\tb\rc", "a\\x09b\\x0Dc"},
      {"NUL and ESC", std::string("a\0b\x1B[31m", 8), "a\\x00b\\x1B[31m"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"C1 NEL and CSI", "a\xC2\x85z\xC2\x9B", "a\\x85z\\x9B"},
      {"Latin-1 letters stay", "Jos\xC3\xA9 \xC2\xA0\xC2\xBF", "Jos\xC3\xA9 \xC2\xA0\xC2\xBF"},
      {"emoji stays", "\xF0\x9F\x93\xB1", "\xF0\x9F\x93\xB1"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      // Invisible characters that reorder or break a line where it is shown.
      {"bidi override and isolate", "a\u202Eb\u2066c", "a\\u{202E}b\\u{2066}c"},
      {"zero-width, soft hyphen and BOM", "a\u200Bb\u00ADc\uFEFF",
       "a\\u{200B}b\\u{00AD}c\\u{FEFF}"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
      {"tag character", "a\U000E0041", "a\\u{E0041}"},
      {"ill-formed UTF-8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapedForLog(c.in), c.out);
  }
}

}  // namespace
}  // namespace norvane
