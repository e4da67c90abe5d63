/*
 * Checks how a connection debugger turns signal changes, marks and loss reports into a timeline,
 * log lines and stored events. Fixture ties the parts together: the debugger reads the fixture's
 * clock field and writes to the shared store, and its log lines are picked out of the capture by
 * category. Tests move time by assigning to clock, so expected times, uptimes and the two-second
 * limit on loss reports do not depend on real time.
 */
#include "diagnostics/connection_debugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../permissions/test_support.h"
#include "diagnostics/in_memory_event_log_store.h"

namespace norvane {
namespace {

struct Fixture {
  Fixture() {
    // The expected texts are in UTC, so the zone is set for the whole process; tzset makes the C
    // library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  double clock = 1797192187.125;  // 20:03:07.125 UTC
  std::shared_ptr<InMemoryEventLogStore> store = std::make_shared<InMemoryEventLogStore>(500);
  // The callback captures this, so a Fixture must stay where it was built. Members are initialised
  // in declaration order, which is why clock and store come before the debugger.
  ConnectionDebugger debugger{"host", store, 200, [this] { return Date::fromUnixSeconds(clock); }};
  test::LogCapture log;
  // The debugger's own lines.
  std::vector<std::pair<LogLevel, std::string>> lines() const {
    std::vector<std::pair<LogLevel, std::string>> out;
    for (const auto& l : log.lines()) {
      if (l.category == "ConnDebug-host") out.emplace_back(l.level, l.message);
    }
    return out;
  }
};

TEST(ConnectionDebugger, RecordsChangesOnlyPerSignal) {
  Fixture f;
  f.debugger.record("peerState", "connected", {{"reason", "answer"}, {"a", "1"}});
  f.debugger.record("peerState", "connected");    // same value: nothing
  f.debugger.record("dataChannel", "connected");  // other signal: recorded
  f.debugger.mark("started");
  f.debugger.mark("started");                 // marks are never suppressed
  f.debugger.record("lifecycle", "started");  // …but a record after a mark is
  // Six calls leave four entries: the repeated peerState drops out, and so does the last record,
  // because a mark counts as the latest value of the lifecycle signal.
  ASSERT_EQ(f.debugger.recentEntries().size(), 4u);
  EXPECT_EQ(f.lines().size(), 4u);
  EXPECT_EQ(f.lines()[0].second, "peerState \u2192 connected [a=1 reason=answer]");
  EXPECT_EQ(f.lines()[0].first, LogLevel::info);

  const auto items = f.store->recentItems(10);
  ASSERT_EQ(items.size(), 4u);
  const EventLogItem& first = items.back();
  EXPECT_EQ(first.severity, EventSeverity::debug);
  EXPECT_EQ(first.category, "ConnDebug");
  EXPECT_EQ(first.message, "[host] peerState \u2192 connected");
  EXPECT_EQ(first.metadata, (std::map<std::string, std::string>{{"reason", "answer"}, {"a", "1"}}));

  EXPECT_EQ(f.debugger.timelineText(1), "20:03:07.125 lifecycle \u2192 started");
  const std::string all = f.debugger.timelineText(30);
  EXPECT_EQ(all.substr(0, all.find('\n')),
            "20:03:07.125 peerState \u2192 connected [a=1 reason=answer]");
  // Three breaks for four entries: no newline follows the last one.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3);
}

TEST(ConnectionDebugger, TimelineKeepsTheNewestEntries) {
  Fixture f;
  // Values 0 to 200 are 201 changes against a capacity of 200, so just 0 falls out.
  for (int i = 0; i < 201; ++i) f.debugger.record("n", std::to_string(i));
  const auto entries = f.debugger.recentEntries();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().value, "1");
  EXPECT_EQ(entries.back().value, "200");
}

TEST(ConnectionDebugger, TimelineTimesRoundToTheMillisecond) {
  Fixture f;
  f.clock = 1797192187.3;  // stored as .29999…
  f.debugger.record("s", "v");
  EXPECT_EQ(f.debugger.timelineText(1), "20:03:07.300 s \u2192 v");
}

TEST(ConnectionDebugger, LossReportCarriesDetailsUptimeAndTimelineAtMostEveryTwoSeconds) {
  Fixture f;
  f.debugger.snapshotProvider = [] {
    return ConnectionDebugger::Metadata{
        {"client", "Eve\n  phase = idle"}, {"phase", "streaming"}, {"shared", "snapshot"}};
  };
  f.debugger.record("connection", "connected");
  f.clock += 12.34;
  // The caller's shared entry wins over the snapshot's, while its timeline entry gives way to the
  // debugger's own.
  f.debugger.connectionLost("liveness", {{"shared", "caller"}, {"timeline", "ignored"}});
  f.clock += 1.0;
  f.debugger.connectionLost("again");  // within 2 s: nothing at all
  f.clock += 1.0;
  // The suppressed call does not restart the wait, or this one would come just 1.0 s into it.
  f.debugger.connectionLost("later");  // 2.0 s after the first report

  std::vector<std::string> errors;
  for (const auto& [level, line] : f.lines()) {
    if (level == LogLevel::error) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 2u);
  // The 12.34 s since the connected record print as 12.3. The line break in client is escaped, so
  // the rest of that value cannot pass for a second phase detail.
  EXPECT_EQ(errors[0],
            "CONNECTION LOST (host): liveness\n"
            "  client = Eve\\x0A  phase = idle\n"
            "  phase = streaming\n"
            "  shared = caller\n"
            "  uptimeSeconds = 12.3\n"
            "Recent timeline:\n"
            "20:03:07.125 connection \u2192 connected");
  const auto items = f.store->recentItems(10);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].severity, EventSeverity::error);
  EXPECT_EQ(items[1].message, "CONNECTION LOST (host): liveness");
  EXPECT_EQ(items[1].metadata.at("timeline"), "20:03:07.125 connection \u2192 connected");
  EXPECT_EQ(items[1].metadata.at("uptimeSeconds"), "12.3");
  EXPECT_EQ(items[1].metadata.at("shared"), "caller");
  EXPECT_EQ(items[1].metadata.at("client"), "Eve\n  phase = idle");  // the record keeps it as sent
  EXPECT_EQ(items[0].message, "CONNECTION LOST (host): later");
}

TEST(ConnectionDebugger, LossReportWithoutConnectionOrTimeline) {
  Fixture f;
  f.debugger.connectionLost("early");
  ASSERT_EQ(f.lines().size(), 1u);
  // No details leave a blank line under the header, and without a connected record there is no
  // uptimeSeconds.
  EXPECT_EQ(f.lines()[0].second, "CONNECTION LOST (host): early\n\nRecent timeline:\n(empty)");
  const auto items = f.store->recentItems(1);
  EXPECT_EQ(items[0].metadata, (std::map<std::string, std::string>{{"timeline", "(empty)"}}));
}

}  // namespace
}  // namespace norvane
