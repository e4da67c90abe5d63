/*
 * Checks how worker threads are divided among concurrent streams, first as a plain calculation and
 * then through a budget whose shares hold a place until they are released.
 */
#include "platform_linux/scheduling/stream_thread_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace norvane {
namespace {

TEST(StreamThreadBudget, HalfTheCoresSharedAmongTheStreams) {
  struct Case {
    unsigned cores, streams, cap, threads;
  };
  // Half the cores divided by the streams, rounded down, at least 1: 64 cores and 3 streams give
  // 32 / 3 = 10. A cap of 0 means no cap, and 0 streams count as one.
  const Case cases[] = {
      {8, 1, 0, 4},  {8, 2, 0, 2}, {8, 3, 0, 1}, {8, 4, 0, 1}, {16, 1, 0, 8}, {16, 4, 0, 2},
      {16, 1, 4, 4}, {2, 1, 0, 1}, {1, 1, 0, 1}, {1, 4, 4, 1}, {8, 0, 0, 4},  {64, 3, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.cores << " cores, " << c.streams << " streams, cap " << c.cap);
    EXPECT_EQ(workerThreadsPerStream(c.cores, c.streams, c.cap), c.threads);
  }
}

TEST(StreamThreadBudget, EachStreamIsSizedAgainstThoseStillRunning) {
  StreamThreadBudget budget(8, 0);
  std::vector<StreamThreadBudget::Share> running;
  for (int n = 0; n < 4; ++n) running.push_back(budget.join());
  EXPECT_EQ(running[0].threads(), 4u);
  EXPECT_EQ(running[1].threads(), 2u);
  EXPECT_EQ(running[2].threads(), 1u);
  EXPECT_EQ(running[3].threads(), 1u);

  // Ended streams free their places, moved ones keep theirs.
  running.erase(running.begin() + 1, running.end());
  StreamThreadBudget::Share moved = std::move(running[0]);
  running.clear();
  // The moved share still holds its place, so the newcomer is second: 4 / 2 = 2.
  EXPECT_EQ(budget.join().threads(), 2u);
  moved = StreamThreadBudget::Share{};
  EXPECT_EQ(budget.join().threads(), 4u);
}

}  // namespace
}  // namespace norvane
