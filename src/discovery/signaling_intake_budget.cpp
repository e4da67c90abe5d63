/*
 * Counts waiting messages per connection and overall under one mutex: admit() takes a place in
 * both counts, and the deleter of the ticket it returns gives both back. The counts live in a
 * block that tickets share with the budget, so a ticket released after the budget is gone still
 * finds them.
 */
#include "discovery/signaling_intake_budget.h"

namespace norvane {

SignalingIntakeBudget::SignalingIntakeBudget(std::size_t perConnection, std::size_t total)
    : perConnection_(perConnection), total_(total) {}

SignalingIntakeBudget::Admission SignalingIntakeBudget::admit(std::uint64_t connectionID,
                                                              bool senderTrusted) {
  {
    std::lock_guard lock(counts_->mutex);
    auto& mine = counts_->byConnection[connectionID];
    if (mine >= perConnection_) return {nullptr, Refusal::connectionFull};
    if (!senderTrusted && counts_->total >= total_) {
      // The lookup above has just made a zero entry for a connection with nothing waiting; no
      // ticket would ever remove it.
      if (mine == 0) counts_->byConnection.erase(connectionID);
      return {nullptr, Refusal::totalFull};
    }
    ++mine;
    ++counts_->total;
  }
  // The ticket owns no object (it points at a constant, so that it reads as set): its deleter only
  // gives the place back.
  static const char kTicket = 0;
  const auto giveBack = [counts = counts_, connectionID](const void*) {
    std::lock_guard lock(counts->mutex);
    const auto it = counts->byConnection.find(connectionID);
    if (it == counts->byConnection.end()) return;
    --counts->total;
    if (--it->second == 0) counts->byConnection.erase(it);
  };
  // The refusal has no meaning beside a set ticket, so callers must look at the ticket first.
  return {Ticket(static_cast<const void*>(&kTicket), giveBack), Refusal::connectionFull};
}

std::size_t SignalingIntakeBudget::waiting(std::uint64_t connectionID) const {
  std::lock_guard lock(counts_->mutex);
  const auto it = counts_->byConnection.find(connectionID);
  return it == counts_->byConnection.end() ? 0 : it->second;
}

std::size_t SignalingIntakeBudget::waiting() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->total;
}

}  // namespace norvane
