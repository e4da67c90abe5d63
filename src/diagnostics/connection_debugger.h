#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/event_log_store.h"
#include "json/json.h"
#include "logging/logger.h"

namespace norvane {

// A short, timestamped timeline of how one side of a connection changed state, and a loss
// report (at most one per 2 s) with what the caller and the owner's snapshot knew at that
// moment. Everything goes to the system log and, as "ConnDebug" items, to the event log. Has no
// lock: its owner calls it from one thread (the main thread).
class ConnectionDebugger {
 public:
  struct Entry {
    Date timestamp;
    std::string signal;
    std::string value;
    std::map<std::string, std::string> metadata;
    bool operator==(const Entry&) const = default;
  };
  using Metadata = std::map<std::string, std::string>;
  using SnapshotProvider = std::function<Metadata()>;
  using Clock = std::function<Date()>;

  static constexpr double kReportSpacingSeconds = 2.0;
  static constexpr std::size_t kReportTimelineEntries = 30;

  ConnectionDebugger(std::string role, std::shared_ptr<EventLogStoreProtocol> eventLogStore,
                     std::size_t timelineLimit, Clock now = &Date::now);

  std::optional<SnapshotProvider> snapshotProvider;

  // Ignored when the signal's last recorded value is the same text.
  void record(const std::string& signal, const std::string& value, const Metadata& metadata = {});
  // A lifecycle event under the signal "lifecycle"; never suppressed.
  void mark(const std::string& value, const Metadata& metadata = {});
  void connectionLost(const std::string& reason, const Metadata& metadata = {});

  // Seconds as the timeline and its loss reports write them: one decimal, no unit ("20.0").
  static std::string secondsText(double seconds);

  std::vector<Entry> recentEntries() const { return timeline_; }
  std::string timelineText(std::size_t maxEntries) const;
  const std::string& role() const { return role_; }

 private:
  static std::string metadataSuffix(const Metadata& metadata);
  std::vector<std::string> timelineLines(std::size_t maxEntries) const;

  const std::string role_;
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  const Logger logger_;
  const std::size_t timelineLimit_;
  const Clock now_;
  std::vector<Entry> timeline_;
  std::map<std::string, std::string> lastValueBySignal_;
  std::optional<Date> lastConnectedAt_;
  std::optional<Date> lastReportAt_;
};

}  // namespace norvane
