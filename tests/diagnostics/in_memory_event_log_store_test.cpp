/*
 * Exercises a bounded event log that keeps the latest items in append order and returns them
 * newest first. Messages are cleaned into a single display line on the way in, while metadata
 * passes through untouched. Most tests append numbered items and compare just the messages that
 * come back, which shows both what was dropped and in which order the rest is held. The last test
 * writes from several threads through the store's interface and checks size and order once they
 * have finished.
 */
#include "diagnostics/in_memory_event_log_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// The id is new on each call, so two items with the same number are not equal; a test that
// compares whole items has to keep the object it appended.
EventLogItem numbered(int n) {
  return EventLogItem{Uuid::random(),
                      Date{1000.0},
                      EventSeverity::info,
                      "Session",
                      "item " + std::to_string(n),
                      {}};
}

std::vector<std::string> messages(const std::vector<EventLogItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.message);
  return out;
}

// A peer's name reaches the log inside a message ("Rejected connection from 'NAME'"): the line a
// view shows of it is one line, in the order written, as displayNameLine shows names. Metadata,
// which no view shows, is kept as given (the export escapes it).
TEST(InMemoryEventLogStore, AMessageIsKeptAsOneDisplayLine) {
  InMemoryEventLogStore store(10);
  auto item = numbered(1);
  // Each run of unwanted characters becomes one space: U+202C and U+2028 together leave a single
  // gap before "Fingerprint", and U+0085 with ESC leaves one before "[2J", which stays as plain
  // text.
  item.message =
      "Rejected connection from 'Eve\u202Eenohp\u202C\u2028Fingerprint: ok\xC2\x85\x1B[2J' "
      "because another pairing request is waiting \U0001F468\u200D\U0001F469\u200D\U0001F467";
  item.metadata = {{"timeline", "20:03:07.125 connection \u2192 connected\n20:03:08.000 x"}};
  store.append(item);
  const auto kept = store.recentItems(1);
  ASSERT_EQ(kept.size(), 1u);
  // The joiners emoji are made of stay.
  EXPECT_EQ(kept[0].message,
            "Rejected connection from 'Eve enohp Fingerprint: ok [2J' because another pairing "
            "request is waiting \U0001F468\u200D\U0001F469\u200D\U0001F467");
  EXPECT_EQ(kept[0].metadata, item.metadata);
  EXPECT_EQ(kept[0].id, item.id);
  EXPECT_EQ(kept[0].category, item.category);
}

TEST(InMemoryEventLogStore, FullLogForgetsTheOldestOnePerAppend) {
  InMemoryEventLogStore store(500);
  // One append more than the limit drops item 1, so item 2 is the oldest; item 502 then pushes
  // that out and item 3 takes its place.
  for (int n = 1; n <= 501; ++n) store.append(numbered(n));
  const auto all = store.recentItems(1000);
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().message, "item 501");
  EXPECT_EQ(all.back().message, "item 2");
  EXPECT_EQ(messages(store.recentItems(1)), std::vector<std::string>{"item 501"});
  store.append(numbered(502));
  EXPECT_EQ(store.recentItems(1000).back().message, "item 3");
}

TEST(InMemoryEventLogStore, RecentItemsAreTheNewestFirst) {
  InMemoryEventLogStore three(500);
  for (int n = 1; n <= 3; ++n) three.append(numbered(n));
  InMemoryEventLogStore empty(500);
  const struct {
    const char* name;
    InMemoryEventLogStore* store;
    // Signed, so that a negative limit can be passed; like zero, it returns nothing.
    std::int64_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {"more than held", &three, 1000, {"item 3", "item 2", "item 1"}},
      {"exactly held", &three, 3, {"item 3", "item 2", "item 1"}},
      {"fewer than held", &three, 2, {"item 3", "item 2"}},
      {"zero", &three, 0, {}},
      {"negative", &three, -1, {}},
      {"empty store", &empty, 100, {}},
  };
  // Five cases read the same store, so this also relies on reads leaving the items in place.
  for (const auto& c : cases)
    EXPECT_EQ(messages(c.store->recentItems(c.limit)), c.expected) << c.name;
}

TEST(InMemoryEventLogStore, RemoveAllThenAppendLeavesOnlyTheNewItemAndKeepsTheLimit) {
  InMemoryEventLogStore store(2);
  for (int n = 1; n <= 5; ++n) store.append(numbered(n));
  store.removeAll();
  EXPECT_TRUE(store.recentItems(100).empty());
  store.append(numbered(6));
  EXPECT_EQ(messages(store.recentItems(100)), std::vector<std::string>{"item 6"});
  // With a limit of 2, items 7 and 8 push out item 6: clearing the store empties it but does not
  // lift the limit.
  store.append(numbered(7));
  store.append(numbered(8));
  EXPECT_EQ(messages(store.recentItems(100)), (std::vector<std::string>{"item 8", "item 7"}));
  EXPECT_EQ(store.limit(), 2);
}

TEST(InMemoryEventLogStore, ZeroOrNegativeLimitKeepsNothing) {
  // A negative limit is reported as 0, and appending to such a store is allowed but keeps nothing.
  for (std::int64_t limit : {0, -5}) {
    InMemoryEventLogStore store(limit);
    store.append(numbered(1));
    store.append(numbered(2));
    EXPECT_TRUE(store.recentItems(10).empty()) << limit;
    EXPECT_EQ(store.limit(), 0) << limit;
  }
}

TEST(InMemoryEventLogStore, KeepsAppendOrderAndDuplicatesWithoutLookingInside) {
  InMemoryEventLogStore store(10);
  // One object is appended twice, id included, and both copies must remain: the store does not
  // merge equal items.
  const auto same = numbered(1);
  auto laterStampedEarlier = numbered(2);
  laterStampedEarlier.timestamp =
      Date{0};  // older timestamp, appended later: order is append order
  store.append(same);
  store.append(laterStampedEarlier);
  store.append(same);
  const auto items = store.recentItems(10);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], same);
  EXPECT_EQ(items[1], laterStampedEarlier);
  EXPECT_EQ(items[2], same);
}

TEST(InMemoryEventLogStore, ReadsAreCopiesLaterWritesDoNotTouch) {
  InMemoryEventLogStore store(2);
  store.append(numbered(1));
  const auto before = store.recentItems(10);
  store.append(numbered(2));
  // With a limit of 2 this append drops item 1 from the store, and removeAll then clears the rest,
  // yet the list read earlier still holds item 1.
  store.append(numbered(3));
  store.removeAll();
  EXPECT_EQ(messages(before), std::vector<std::string>{"item 1"});
}

TEST(InMemoryEventLogStore, WritersOnManyThreadsThroughTheInterface) {
  constexpr int kWriters = 4, kEach = 300;
  std::unique_ptr<EventLogStoreProtocol> store = std::make_unique<InMemoryEventLogStore>(500);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because w changes as the loop goes on. The store is
    // captured by reference, which holds because the threads are joined before it goes out of
    // scope.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        store->append(EventLogItem{Uuid::random(),
                                   Date{},
                                   EventSeverity::debug,
                                   std::to_string(w),
                                   std::to_string(i),
                                   {}});
        // Reads at i = 0, 50, ... 250 mix with the other threads' appends, so reading and writing
        // overlap.
        if (i % 50 == 0) store->recentItems(100);
      }
    });
  }
  // Joining first makes the count definite: 4 x 300 = 1200 appends, of which 500 remain.
  for (auto& t : writers) t.join();
  const auto items = store->recentItems(1000);
  ASSERT_EQ(items.size(), 500u);
  // Each writer's own items stay in the order it appended them (newest first here).
  std::vector<int> lastSeen(kWriters, kEach);
  // Writers interleave freely, so order is checked per writer. lastSeen starts at 300, above the
  // highest index 299, and each index must be strictly lower than the one before, which also
  // catches an item stored twice.
  for (const auto& item : items) {
    const int w = std::stoi(item.category), i = std::stoi(item.message);
    EXPECT_LT(i, lastSeen[w]);
    lastSeen[w] = i;
  }
}

}  // namespace
}  // namespace norvane
