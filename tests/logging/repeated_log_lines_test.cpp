#include "logging/repeated_log_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {
namespace {

class CapturedLog {
 public:
  CapturedLog() {
    Logger::setSink(
        [this](LogLevel level, const std::string&, const std::string&, const std::string& message) {
          std::lock_guard lock(mutex_);
          lines_.push_back({level, message});
        });
  }
  ~CapturedLog() { Logger::setSink(nullptr); }
  struct Line {
    LogLevel level;
    std::string message;
  };
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

TEST(RepeatedLogLines, WritesEachKindOnceThenSummarizesTheRepeats) {
  CapturedLog log;
  RepeatedLogLines lines(Logger("test", "Repeats"));
  for (long length = 0; length < 1000; ++length) lines.error("Invalid length: %ld", length);
  lines.info("Connected");
  lines.error("Undecodable body");
  lines.error("Undecodable body");
  EXPECT_EQ(lines.suppressedCount(), 1000u);

  lines.summarize("connection 7 ended");
  const auto written = log.lines();
  ASSERT_EQ(written.size(), 5u);
  EXPECT_EQ(written[0].message, "Invalid length: 0");
  EXPECT_EQ(written[1].message, "Connected");
  EXPECT_EQ(written[2].message, "Undecodable body");
  // Summaries come in kind order; kinds seen once get none.
  EXPECT_EQ(written[3].message,
            "\"Invalid length: 0\" repeated 999 more times (connection 7 ended)");
  EXPECT_EQ(written[3].level, LogLevel::error);
  EXPECT_EQ(written[4].message, "\"Undecodable body\" repeated 1 more times (connection 7 ended)");
  EXPECT_EQ(lines.suppressedCount(), 0u);

  // After a summary each kind is written afresh.
  lines.error("Invalid length: %ld", 5L);
  EXPECT_EQ(log.lines().back().message, "Invalid length: 5");
}

TEST(RepeatedLogLines, KindsBeyondTheBoundAreCountedTogether) {
  CapturedLog log;
  RepeatedLogLines lines(Logger("test", "Repeats"));
  // Kinds are formats from the code, but the table stays bounded whatever the caller passes.
  const std::size_t extra = 10;
  std::vector<std::string> formats;
  for (std::size_t i = 0; i < RepeatedLogLines::kMaxKinds + extra; ++i)
    formats.push_back("kind " + std::to_string(i));
  for (int round = 0; round < 2; ++round) {
    for (const auto& format : formats) lines.error(format.c_str(), round);
  }
  EXPECT_EQ(log.lines().size(), RepeatedLogLines::kMaxKinds);
  EXPECT_EQ(lines.suppressedCount(), RepeatedLogLines::kMaxKinds + 2 * extra);
  lines.summarize("end");
  const auto written = log.lines();
  ASSERT_EQ(written.size(), 2 * RepeatedLogLines::kMaxKinds + 1);
  EXPECT_EQ(written.back().message,
            std::to_string(2 * extra) + " more lines of other kinds were not written (end)");
}

// Lines many owners cause alike are folded over a window of time: the first of each kind per
// window is written, and the counts come with the first line after the window, or on a flush.
TEST(WindowedLogLines, WritesEachKindOncePerWindowAndCountsTheRestWhenTheWindowHasPassed) {
  CapturedLog log;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  WindowedLogLines lines(Logger("test", "Windows"), std::chrono::seconds(60), "within 60 s",
                         [&] { return now; });
  for (int i = 0; i < 50; ++i) lines.info("Connected from %d", i);
  lines.error("Closed");
  now += std::chrono::seconds(59);
  lines.info("Connected from %d", 50);
  now += std::chrono::seconds(1);  // the window began with the first line
  lines.info("Connected from %d", 51);
  lines.error("Closed");
  now += std::chrono::seconds(5);
  lines.info("Connected from %d", 52);
  lines.flush();
  lines.flush();  // nothing more to say

  std::vector<std::string> messages;
  for (const auto& line : log.lines()) messages.push_back(line.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Connected from 0",
                          "Closed",
                          "\"Connected from 0\" repeated 50 more times (within 60 s)",
                          "Connected from 51",
                          "Closed",
                          "\"Connected from 51\" repeated 1 more times (within 60 s)",
                      }));
}

// A summary names the kind by the line the reader saw, never by its printf format.
TEST(WindowedLogLines, ASummaryQuotesTheLineAsWrittenNotItsFormat) {
  CapturedLog log;
  WindowedLogLines lines(Logger("test", "Windows"), std::chrono::seconds(60),
                         "signaling connections within 60 s");
  for (int i = 0; i < 363; ++i) {
    lines.info(
        "Closed the oldest signaling connection without a signed offer: %zu connections wait for "
        "one",
        std::size_t{16});
  }
  lines.flush();
  const auto written = log.lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].message,
            "\"Closed the oldest signaling connection without a signed offer: 16 connections wait "
            "for one\" repeated 362 more times (signaling connections within 60 s)");
  EXPECT_EQ(written[1].level, LogLevel::info);
}

// A folded line's first instance names one address; its summary says how many it stands for, so
// the drops of many addresses never read as one address's.
TEST(WindowedLogLines, ASummarySaysHowManySubjectsItsLinesCameFrom) {
  CapturedLog log;
  WindowedLogLines lines(Logger("test", "Windows"), std::chrono::seconds(60),
                         "signaling messages within 60 s", {}, "address");
  const auto dropFrom = [&](const std::string& address) {
    lines.errorFrom(address, "Dropped a message from %s", address.c_str());
  };
  for (int i = 0; i < 40; ++i) dropFrom("fd00::" + std::to_string(i % 12 + 1));
  lines.errorFrom("10.0.0.1", "Closed %s", "10.0.0.1");
  lines.errorFrom("10.0.0.1", "Closed %s", "10.0.0.1");
  lines.error("No subject");
  lines.error("No subject");
  // Past the bound the count stops and says so.
  for (std::size_t i = 0; i <= RepeatedLogLines::kMaxSubjects; ++i)
    lines.infoFrom("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "Connected");
  lines.flush();

  std::vector<std::string> messages;
  for (const auto& line : log.lines()) messages.push_back(line.message);
  EXPECT_EQ(
      messages,
      (std::vector<std::string>{
          "Dropped a message from fd00::1",
          "Closed 10.0.0.1",
          "No subject",
          "Connected",
          "\"Closed 10.0.0.1\" repeated 1 more times, from 1 address in all (signaling messages "
          "within 60 s)",
          "\"Connected\" repeated 1024 more times, from more than 1024 addresses in all "
          "(signaling messages within 60 s)",
          "\"Dropped a message from fd00::1\" repeated 39 more times, from 12 addresses in all "
          "(signaling messages within 60 s)",
          "\"No subject\" repeated 1 more times (signaling messages within 60 s)",
      }));
}

}  // namespace
}  // namespace norvane
