/*
 * Checks how event log items become a JSON export: secrets in messages and metadata are replaced,
 * times are written in UTC with milliseconds, and the result lands in a file named after a prefix
 * and the export time. The service takes its clock as a callback, so a fixed time gives a
 * predictable file name. Tests read the written file back with nlohmann::json, and GNU date and
 * python3, run through shell commands, give a second opinion that does not rest on the code under
 * test.
 */
#include "diagnostics/event_log_export_service.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "../permissions/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::run;

// 2026-12-13T20:06:04.123Z
const Date kExportTime = Date::fromUnixSeconds(1797192364.123);

// The id is random on each call, which does not upset the comparisons because the export leaves
// ids out.
EventLogItem item(double unixSeconds, EventSeverity severity, std::string category,
                  std::string message, std::map<std::string, std::string> metadata = {}) {
  return {Uuid::random(),     Date::fromUnixSeconds(unixSeconds),
          severity,           std::move(category),
          std::move(message), std::move(metadata)};
}

TEST(EventLogExportService, RedactionRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A word ending in password, token, secret or fingerprint and directly followed by = loses the =
  // and its value, up to white space, a comma or a semicolon. After bearer the spacing stays and
  // the next run is replaced, ending at a slash. After a word ending in key and a colon, the value
  // is replaced. Letter case does not matter. The order does: "key: bearer abc" first becomes
  // "key: bearer [REDACTED]", then "key: [REDACTED] [REDACTED]".
  const Case cases[] = {
      {"login password=hunter2 ok", "login password[REDACTED] ok"},
      {"Password=a1,TOKEN=b2;Secret=c3 fingerprint=d4",
       "Password[REDACTED],TOKEN[REDACTED];Secret[REDACTED] fingerprint[REDACTED]"},
      {"sessionToken=abc", "sessionToken[REDACTED]"},
      {"token = spaced", "token = spaced"},  // no "=" right after the word: not a pair
      {"BeArEr  abc.DEF_1-2/rest", "BeArEr  [REDACTED]/rest"},
      {"key: bearer abc",
       "key: [REDACTED] [REDACTED]"},  // rule 2 first, then rule 3 takes "bearer"
      {"apikey:xyz monkey : banana", "apikey:[REDACTED] monkey : [REDACTED]"},
      {"KEY :\tv1", "KEY :\t[REDACTED]"},
      // Unicode white space counts as white space; values end there.
      {"bearer\u2003abc", "bearer\u2003[REDACTED]"},
      {"password=h\u00e9llo\u00a0w\u00f6rld", "password[REDACTED]\u00a0w\u00f6rld"},
      {"nothing to hide", "nothing to hide"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EventLogExportService::redact(c.in), c.out) << c.in;
}

TEST(EventLogExportService, TimestampsAreUtcWithMilliseconds) {
  EXPECT_EQ(EventLogExportService::timestampText(kExportTime), "2026-12-13T20:06:04.123Z");
  // Checked against GNU date as an outside reference.
  for (double t : {0.0, 978307200.5, 1797192364.999, 1700000000.3}) {
    char command[128];
    // Doubled percent signs reach date as single ones. The %.3f rounds first, so 1700000000.3,
    // which a double holds slightly low, is passed on as .300.
    std::snprintf(command, sizeof command, "date -u -d @%.3f +%%Y-%%m-%%dT%%H:%%M:%%S.%%3NZ", t);
    std::string expected = run(command);
    // If the output is empty, find_last_not_of gives npos, and npos + 1 wraps to 0, so erase still
    // gets a valid position.
    expected.erase(expected.find_last_not_of('\n') + 1);
    EXPECT_EQ(EventLogExportService::timestampText(Date::fromUnixSeconds(t)), expected) << t;
  }
}

TEST(EventLogExportService, WritesARedactedSortedPrivateDocument) {
  test::ScratchDir folder;
  const EventLogExportService service([] { return kExportTime; });
  const std::vector<EventLogItem> items{
      item(1797192300.5, EventSeverity::warning, "Trust token",
           "Rejected password=s3cret from bearer abc",
           {{"sessionToken", "abc"},
            {"Token", ""},
            {"clientFingerprint", "ff"},
            {"PASSWORD_HASH", "x"},
            {"note", "key: v"},
            {"plain", "hello"},
            {"Zeta", "z"}}),
      item(1797192000, EventSeverity::debug, "ConnDebug", "[host] connection \u2192 connected"),
  };
  // The colons of the timestamp turn into hyphens in the file name, while the dot before the
  // milliseconds stays.
  const fs::path file = service.exportItems(items, folder.path(), "host-event-log");
  EXPECT_EQ(file, folder.path() / "host-event-log-2026-12-13T20-06-04.123Z.json");

  EXPECT_EQ(test::modeOf(file), 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  const auto document = nlohmann::json::parse(readText(file));
  EXPECT_EQ(document["exportedAt"], "2026-12-13T20:06:04.123Z");
  ASSERT_EQ(document["items"].size(), 2u);
  const auto& first = document["items"][0];
  EXPECT_EQ(first["timestamp"], "2026-12-13T20:05:00.500Z");
  EXPECT_EQ(first["severity"], "warning");
  EXPECT_EQ(first["category"], "Trust token");
  EXPECT_EQ(first["message"], "Rejected password[REDACTED] from bearer [REDACTED]");
  // Keys containing token, fingerprint or password, in either letter case, hide their whole value,
  // even an empty one. Values under other keys go through the text rules, so the note keeps its
  // "key:" label.
  EXPECT_EQ(first["metadata"], (nlohmann::json{{"sessionToken", "[REDACTED]"},
                                               {"Token", "[REDACTED]"},
                                               {"clientFingerprint", "[REDACTED]"},
                                               {"PASSWORD_HASH", "[REDACTED]"},
                                               {"note", "key: [REDACTED]"},
                                               {"plain", "hello"},
                                               {"Zeta", "z"}}));
  EXPECT_FALSE(first.contains("id"));
  EXPECT_EQ(document["items"][1]["message"], "[host] connection \u2192 connected");
  EXPECT_EQ(document["items"][1]["metadata"], nlohmann::json::object());

  // An outside parser sees valid JSON with every object's keys in sorted order.
  if (run("command -v python3").empty()) GTEST_SKIP() << "python3 is not installed";
  // The order has to be checked in the file's own text: nlohmann::json sorts object keys as it
  // parses, so document would look sorted either way, while object_pairs_hook receives the pairs
  // as written. Upper case sorts first: PASSWORD_HASH, Token, Zeta, clientFingerprint. With 2>&1
  // the text of a failed assertion ends up in check.
  const std::string check =
      run("python3 -c 'import json,sys\n"
          "def hook(pairs):\n"
          "    keys=[k for k,_ in pairs]\n"
          "    assert keys==sorted(keys), keys\n"
          "    return dict(pairs)\n"
          "json.load(open(sys.argv[1]),object_pairs_hook=hook)\n"
          "print(\"sorted\")' " +
          file.string() + " 2>&1");
  EXPECT_EQ(check, "sorted\n");
}

// Text an export holds may carry characters a viewer would act on or not show (a direction
// override reorders the rest of the line, U+2028 breaks it): the file writes them as \u escapes,
// stays valid JSON and reads back, with an outside reader, to the same text.
TEST(EventLogExportService, ControlAndInvisibleCharactersAreWrittenAsEscapes) {
  test::ScratchDir folder;
  const EventLogExportService service([] { return kExportTime; });
  const std::string message =
      "From 'Eve\u202Eenohp\u202C' \u2028 C1 \xC2\x85 DEL \x7F ESC \x1B zwj \u200D "
      "tag \U000E0041 isolate \u2066x\u2069 bom \uFEFF \u00e9\u2192\U0001F600";
  const std::string value = "\tline\nbreak\u2029";
  const fs::path file = service.exportItems(
      {item(1797192300.5, EventSeverity::info, "Trust", message, {{"name", value}})}, folder.path(),
      "host-event-log");
  const std::string text = readText(file);
  // Newline is not in this list, because the indented layout has line breaks of its own.
  const std::vector<std::string> raw{"\u202E",     "\u202C", "\u2028", "\u2029",
                                     "\xC2\x85",   "\x7F",   "\x1B",   "\u200D",
                                     "\U000E0041", "\u2066", "\u2069", "\uFEFF"};
  for (std::size_t i = 0; i < raw.size(); ++i)
    EXPECT_EQ(text.find(raw[i]), std::string::npos) << "raw character " << i << " is in the file";
  // U+E0041 does not fit four hex digits, so JSON needs a surrogate pair: E0041 - 10000 = D0041,
  // whose upper ten bits (340) give DB40 and lower ten (41) give DC41.
  for (const char* escape : {"\\u202E", "\\u2028", "\\u0085", "\\u007F", "\\u001b",
                             "\\uDB40\\uDC41", "\\u200D", "\\t", "\\n"}) {
    EXPECT_NE(text.find(escape), std::string::npos) << escape;
  }
  // Letters, arrows and emoji stay as they are; the layout is the indented one.
  EXPECT_NE(text.find("\u00e9\u2192\U0001F600"), std::string::npos);
  EXPECT_NE(text.find("\n  \"items\": [\n"), std::string::npos) << text;

  const auto document = nlohmann::json::parse(text);
  EXPECT_EQ(document["items"][0]["message"], message);
  EXPECT_EQ(document["items"][0]["metadata"]["name"], value);
  if (run("command -v python3").empty()) GTEST_SKIP() << "python3 is not installed";
  auto hex = [](const std::string& bytes) {
    std::string out;
    char two[3];
    // The byte must be unsigned: a signed E2 would widen to ffffffe2 and, cut to two digits, come
    // out as ff.
    for (const unsigned char c : bytes) {
      std::snprintf(two, sizeof two, "%02x", c);
      out += two;
    }
    // Python's print ends each text with a newline, which is matched here.
    return out + "\n";
  };
  EXPECT_EQ(run("python3 -c 'import json,sys\n"
                "item=json.load(open(sys.argv[1]))[\"items\"][0]\n"
                "print(item[\"message\"].encode().hex())\n"
                "print(item[\"metadata\"][\"name\"].encode().hex())' " +
                file.string()),
            hex(message) + hex(value));
}

TEST(EventLogExportService, EmptyListSameMillisecondAndMissingFolder) {
  test::ScratchDir folder;
  const EventLogExportService service([] { return kExportTime; });
  const fs::path first =
      service.exportItems({item(1, EventSeverity::info, "A", "first")}, folder.path(), "p");
  const fs::path second = service.exportItems({}, folder.path(), "p");
  EXPECT_EQ(first, second);  // same millisecond, same name: the second replaces the first
  // The first export held one item, so an empty array shows that its content was replaced, not
  // kept or merged.
  const auto document = nlohmann::json::parse(readText(second));
  EXPECT_EQ(document["items"], nlohmann::json::array());

  // The folder must already exist: the export throws and does not create it.
  EXPECT_THROW(service.exportItems({}, folder.path() / "missing", "p"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

}  // namespace
}  // namespace norvane
