#include <gtest/gtest.h>

#include <vector>

#include "discovery/signaling_intake_budget.h"

namespace norvane {
namespace {

using Budget = SignalingIntakeBudget;

// Admits `count` messages of `connectionID`, keeping their tickets; how many were admitted.
std::size_t admitMany(Budget& budget, std::uint64_t connectionID, std::size_t count,
                      std::vector<Budget::Ticket>& kept, bool trusted = false) {
  std::size_t admitted = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto admission = budget.admit(connectionID, trusted);
    if (!admission.ticket) continue;
    kept.push_back(std::move(admission.ticket));
    ++admitted;
  }
  return admitted;
}

TEST(SignalingIntakeBudget, AConnectionLosesOnlyItsOwnMessagesAndGetsItsShareBack) {
  Budget budget(4, 10);
  std::vector<Budget::Ticket> flood, other;
  EXPECT_EQ(admitMany(budget, 1, 900, flood), 4u);
  const auto refused = budget.admit(1, false);
  EXPECT_FALSE(refused.ticket);
  EXPECT_EQ(refused.refusal, Budget::Refusal::connectionFull);
  EXPECT_EQ(admitMany(budget, 2, 4, other), 4u) << "another connection is untouched";
  EXPECT_EQ(budget.waiting(1), 4u);
  EXPECT_EQ(budget.waiting(), 8u);

  // A copy of a ticket keeps the place; the last copy gives it back.
  auto copy = flood.front();
  flood.erase(flood.begin());
  EXPECT_EQ(budget.waiting(1), 4u);
  EXPECT_FALSE(budget.admit(1, false).ticket);
  copy.reset();
  EXPECT_EQ(budget.waiting(1), 3u);
  EXPECT_TRUE(budget.admit(1, false).ticket);
}

TEST(SignalingIntakeBudget, UntrustedSendersShareATotalThatATrustedSenderPasses) {
  Budget budget(4, 10);
  std::vector<Budget::Ticket> kept;
  EXPECT_EQ(
      admitMany(budget, 1, 4, kept) + admitMany(budget, 2, 4, kept) + admitMany(budget, 3, 4, kept),
      10u);
  const auto refused = budget.admit(4, false);
  EXPECT_FALSE(refused.ticket);
  EXPECT_EQ(refused.refusal, Budget::Refusal::totalFull);
  EXPECT_EQ(budget.waiting(4), 0u);
  // A trusted sender's offer still gets through, within its own connection's bound.
  EXPECT_EQ(admitMany(budget, 5, 6, kept, true), 4u);
  EXPECT_EQ(budget.waiting(), 14u);

  kept.clear();
  EXPECT_EQ(budget.waiting(), 0u);
  EXPECT_TRUE(budget.admit(4, false).ticket);
}

TEST(SignalingIntakeBudget, TicketsMayOutliveTheBudget) {
  Budget::Ticket ticket;
  {
    Budget budget(1, 1);
    ticket = budget.admit(7, false).ticket;
    ASSERT_TRUE(ticket);
  }
  ticket.reset();  // gives its place back to counts the budget no longer has
}

}  // namespace
}  // namespace norvane
