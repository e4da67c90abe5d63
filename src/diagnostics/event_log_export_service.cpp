/*
 * Builds a JSON document from log items, masks secrets on the way and writes it to a file named
 * after the prefix and the export time. Masking works at two levels: a metadata value whose key
 * contains a sensitive word is replaced whole, while messages and the remaining values go through
 * regular expressions that replace only the matched part. The expressions are compiled on first
 * use and shared by later calls.
 */
#include "diagnostics/event_log_export_service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "diagnostics/millisecond_time.h"
#include "logging/log_text.h"
#include "shared_utilities/private_files.h"

namespace norvane {

namespace {

// Keep these in lower case, since namesSecret searches for them in a lowercased key. A match
// anywhere counts: "sessionToken" contains "token".
constexpr std::array<const char*, 4> kSensitiveKeyWords{"token", "secret", "password",
                                                        "fingerprint"};

// Compiled once; a pattern may be shared by threads, each match gets its own matcher.
class RedactionRules {
 public:
  // Each pattern must capture the text to keep as group 1, because the replacement puts back only
  // that group. "Bearer abc" becomes "Bearer [REDACTED]", with the space kept as part of the
  // group.
  RedactionRules() {
    const char* sources[] = {
        R"((?i)(token|secret|password|fingerprint|sessionToken)=([^\s,;]+))",
        R"((?i)(bearer\s+)([A-Za-z0-9._\-]+))",
        R"((?i)(key\s*:\s*)([A-Za-z0-9._\-]+))",
    };
    for (const char* source : sources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError{};
      patterns_.emplace_back(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status));
      // Throwing here stops the first redaction outright instead of letting text through with a
      // rule that never matches.
      if (U_FAILURE(status))
        throw std::logic_error(std::string("redaction rule does not compile: ") + source);
    }
  }

  std::string apply(const std::string& text) const {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8("$1[REDACTED]");
    // Each rule works on the result of the one before, so their order can affect the outcome.
    for (const auto& pattern : patterns_) {
      // The status must be fresh for each pattern: ICU calls do nothing when handed a status that
      // already holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
      if (U_FAILURE(status)) continue;
      // The matcher refers to `current` without copying it, so the result goes into a separate
      // string and is assigned only once matching is done.
      icu::UnicodeString next = matcher->replaceAll(replacement, status);
      if (U_SUCCESS(status)) current = next;
    }
    std::string out;
    current.toUTF8String(out);
    return out;
  }

 private:
  std::vector<std::unique_ptr<icu::RegexPattern>> patterns_;
};

const RedactionRules& rules() {
  // Initialisation of a local static is thread-safe, so concurrent first calls build the rules
  // once. If the constructor throws, the next call tries again.
  static const RedactionRules instance;
  return instance;
}

bool namesSecret(const std::string& key) {
  std::string lower(key);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes of non-ASCII keys can have as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::any_of(kSensitiveKeyWords.begin(), kSensitiveKeyWords.end(),
                     [&](const char* word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

std::string EventLogExportService::redact(const std::string& text) {
  return rules().apply(text);
}

std::string EventLogExportService::timestampText(const Date& date) {
  const MillisecondTime time = MillisecondTime::of(date);
  std::tm utc{};
  gmtime_r(&time.seconds, &utc);
  char buffer[96];
  // std::tm counts years from 1900 and months from 0, so December 2026 is held as 126 and 11.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, time.millis);
  return buffer;
}

std::filesystem::path EventLogExportService::exportItems(
    const std::vector<EventLogItem>& items, const std::filesystem::path& destinationDirectory,
    const std::string& filePrefix) const {
  std::string stamp = timestampText(now_());
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  const std::filesystem::path file = destinationDirectory / (filePrefix + "-" + stamp + ".json");

  // nlohmann's object keeps keys in byte order: the sorted keys the document asks for.
  nlohmann::json document;
  document["exportedAt"] = timestampText(now_());
  // Set explicitly so that an export without items holds [] and not null; the metadata object
  // below gives {} in the same way.
  document["items"] = nlohmann::json::array();
  for (const EventLogItem& item : items) {
    nlohmann::json metadata = nlohmann::json::object();
    for (const auto& [key, value] : item.metadata)
      metadata[key] = namesSecret(key) ? kRedacted : redact(value);
    // nlohmann reads a braced list as an object when each element is a pair that starts with a
    // string, which holds for these five.
    document["items"].push_back({{"timestamp", timestampText(item.timestamp)},
                                 {"severity", std::string(rawValue(item.severity))},
                                 {"category", item.category},
                                 {"message", redact(item.message)},
                                 {"metadata", std::move(metadata)}});
  }
  // A human-readable file, not wire bytes; text that is not UTF-8 is replaced rather than refused.
  // Control and invisible format characters are written as escapes, so that the file shows
  // them where a viewer would act on them (reorder the line, break it) or show nothing.
  const std::string text =
      escapedJSONText(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) +
      "\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // A set error code becomes an exception carrying the path, so a path is returned only after the
  // write reported success.
  if (const std::error_code error = private_files::writeAtomically(file, {bytes, text.size()})) {
    throw std::filesystem::filesystem_error("Could not write the event-log export", file, error);
  }
  return file;
}

}  // namespace norvane
