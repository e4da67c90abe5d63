/*
 * Keeps the state changes of one connection side as a bounded list of timestamped entries and
 * passes each accepted change to the logger and, if there is one, the event log store. Repeats are
 * dropped per signal in record, which mark also goes through after clearing that memory. A loss
 * report merges the caller's metadata, the owner's snapshot, the uptime and the latest entries, so
 * a change must be recorded before connectionLost to appear in it.
 */
#include "diagnostics/connection_debugger.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "diagnostics/millisecond_time.h"
#include "json/utf8.h"

namespace norvane {

namespace {

constexpr const char* kArrow = " \u2192 ";

// "HH:mm:ss.SSS" in local time.
std::string clockText(const Date& date) {
  const MillisecondTime time = MillisecondTime::of(date);
  std::tm local{};
  localtime_r(&time.seconds, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                local.tm_sec, time.millis);
  return buffer;
}

}  // namespace

// The logger's name reads role_, not the moved-from parameter; this works because role_ is
// declared before logger_ and members are initialised in declaration order. An empty clock falls
// back to Date::now.
ConnectionDebugger::ConnectionDebugger(std::string role,
                                       std::shared_ptr<EventLogStoreProtocol> eventLogStore,
                                       std::size_t timelineLimit, Clock now)
    : role_(std::move(role)),
      eventLogStore_(std::move(eventLogStore)),
      logger_("com.quellbrook.diagnostics", "ConnDebug-" + role_),
      timelineLimit_(timelineLimit),
      now_(now ? std::move(now) : Clock(&Date::now)) {}

std::string ConnectionDebugger::secondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

std::string ConnectionDebugger::metadataSuffix(const Metadata& metadata) {
  if (metadata.empty()) return {};
  std::string out = " [";
  bool first = true;
  for (const auto& [key, value] : metadata) {  // std::map keeps keys in ascending order
    if (!first) out += ' ';
    first = false;
    out += key + "=" + value;
  }
  return out + "]";
}

void ConnectionDebugger::record(const std::string& signal, const std::string& value,
                                const Metadata& metadata) {
  // Only the signal's latest value counts: of "a", "a", "b", "a" just the second is dropped.
  // Metadata is not compared, so a repeat with new metadata is dropped too.
  if (auto it = lastValueBySignal_.find(signal);
      it != lastValueBySignal_.end() && it->second == value)
    return;
  lastValueBySignal_[signal] = value;
  const Date now = now_();
  // A repeated "connected" has already returned above, so the uptime counts from the first one.
  if (signal == "connection" && value == "connected") lastConnectedAt_ = now;
  timeline_.push_back(Entry{now, signal, value, metadata});
  // The oldest entries go first. With a limit of 0 the timeline stays empty, but the logs still
  // get the change.
  if (timeline_.size() > timelineLimit_) {
    timeline_.erase(timeline_.begin(), timeline_.begin() + static_cast<std::ptrdiff_t>(
                                                               timeline_.size() - timelineLimit_));
  }
  logger_.info("%s%s%s%s", signal.c_str(), kArrow, value.c_str(), metadataSuffix(metadata).c_str());
  if (eventLogStore_) {
    eventLogStore_->append(EventLogItem{Uuid::random(), now, EventSeverity::debug, "ConnDebug",
                                        "[" + role_ + "] " + signal + kArrow + value, metadata});
  }
}

void ConnectionDebugger::mark(const std::string& value, const Metadata& metadata) {
  // With no last value stored, record accepts the same text again.
  lastValueBySignal_.erase("lifecycle");
  record("lifecycle", value, metadata);
}

std::vector<std::string> ConnectionDebugger::timelineLines(std::size_t maxEntries) const {
  // The sizes are unsigned, so the comparison must come before the subtraction. With 50 entries
  // and a maximum of 30, the lines start at index 20.
  const std::size_t start = timeline_.size() > maxEntries ? timeline_.size() - maxEntries : 0;
  if (start == timeline_.size()) return {"(empty)"};
  std::vector<std::string> lines;
  for (std::size_t i = start; i < timeline_.size(); ++i) {
    const Entry& e = timeline_[i];
    lines.push_back(clockText(e.timestamp) + " " + e.signal + kArrow + e.value +
                    metadataSuffix(e.metadata));
  }
  return lines;
}

std::string ConnectionDebugger::timelineText(std::size_t maxEntries) const {
  std::string out;
  for (const auto& line : timelineLines(maxEntries)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

void ConnectionDebugger::connectionLost(const std::string& reason, const Metadata& metadata) {
  const Date now = now_();
  // A skipped report leaves lastReportAt_ alone, so the spacing runs from the last written one:
  // losses at 0, 1.5 and 2.5 s give reports at 0 and 2.5 s.
  if (lastReportAt_ && now.secondsSince(*lastReportAt_) < kReportSpacingSeconds) return;
  lastReportAt_ = now;
  Metadata details = metadata;
  // Both the optional and the function in it can be empty, and calling an empty std::function
  // throws.
  if (snapshotProvider && *snapshotProvider) {
    for (auto& [key, value] : (*snapshotProvider)())
      details.emplace(key, value);  // the caller's value wins
  }
  // Unlike the snapshot's values, this one replaces a caller's "uptimeSeconds". Without any
  // recorded connection the key is left as it was.
  if (lastConnectedAt_) details["uptimeSeconds"] = secondsText(now.secondsSince(*lastConnectedAt_));
  const auto timeline = timelineLines(kReportTimelineEntries);
  details["timeline"] = timelineText(kReportTimelineEntries);
  const std::string header = "CONNECTION LOST (" + role_ + "): " + reason;
  // Built line by line, so that a line break inside a value stays inside its line (escaped).
  std::vector<std::string> report{header};
  for (const auto& [key, value] : details) {
    if (key == "timeline") continue;
    // Values can be the peer's own text (the client's name).
    report.push_back("  " + key + " = " + escapedForLog(value));
  }
  // The details always hold "timeline", which the loop skips, so the report's own size tells
  // whether any detail was written; if not, a blank line takes their place.
  if (report.size() == 1) report.emplace_back();
  report.emplace_back("Recent timeline:");
  report.insert(report.end(), timeline.begin(), timeline.end());
  logger_.logLines(LogLevel::error, report);
  if (eventLogStore_) {
    eventLogStore_->append(
        EventLogItem{Uuid::random(), now, EventSeverity::error, "ConnDebug", header, details});
  }
}

}  // namespace norvane
