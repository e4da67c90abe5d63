#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared_models/event_log_item.h"

namespace norvane {

// Turns event-log items into one self-contained JSON file with secrets taken out, for the user to
// hand on.
class EventLogExporting {
 public:
  virtual ~EventLogExporting() = default;

  // Writes `<filePrefix>-<export time, ":" as "-">.json` into the folder (which must exist) and
  // returns its path. Throws the encoder's or the file system's error.
  virtual std::filesystem::path exportItems(const std::vector<EventLogItem>& items,
                                            const std::filesystem::path& destinationDirectory,
                                            const std::string& filePrefix) const = 0;
};

// The document: {"exportedAt", "items": [{"category", "message", "metadata", "severity",
// "timestamp"}]}, keys sorted, pretty-printed, items in the order given. Messages and metadata
// values go through the redaction rules; metadata whose key names a secret is replaced whole.
// Control and invisible format characters are written as \u escapes. The file is written
// atomically and readable by its owner only.
class EventLogExportService final : public EventLogExporting {
 public:
  using Clock = std::function<Date()>;

  static constexpr const char* kRedacted = "[REDACTED]";

  explicit EventLogExportService(Clock now = &Date::now) : now_(std::move(now)) {}

  std::filesystem::path exportItems(const std::vector<EventLogItem>& items,
                                    const std::filesystem::path& destinationDirectory,
                                    const std::string& filePrefix) const override;

  // The three text rules in order: key=value pairs of secret words, bearer values, key: values.
  static std::string redact(const std::string& text);
  // "2026-12-13T20:06:04.123Z".
  static std::string timestampText(const Date& date);

 private:
  Clock now_;
};

}  // namespace norvane
