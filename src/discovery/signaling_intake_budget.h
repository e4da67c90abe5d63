#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace norvane {

// Accepted signaling messages waiting anywhere between intake and the end of their handling (the
// service's stream, the coordinator's queue). Each admitted message carries a ticket, and its
// connection's count falls when the last copy of the ticket goes. A connection at its own bound
// loses its own new messages; others are untouched, so one connection's flood never pushes
// another's messages out. All connections of senders the host does not trust share a second,
// total bound; a trusted sender's messages count towards it but are never refused by it, so a
// trusted client's offer always gets through. Thread-safe; tickets may outlive the budget.
class SignalingIntakeBudget {
 public:
  using Ticket = std::shared_ptr<const void>;

  enum class Refusal {
    // The connection has `perConnection` messages waiting.
    connectionFull,
    // Senders the host does not trust have `total` messages waiting.
    totalFull,
  };
  struct Admission {
    Ticket ticket;  // none when refused
    Refusal refusal = Refusal::connectionFull;
  };

  SignalingIntakeBudget(std::size_t perConnection, std::size_t total);

  Admission admit(std::uint64_t connectionID, bool senderTrusted);
  // Messages of `connectionID` waiting now.
  std::size_t waiting(std::uint64_t connectionID) const;
  // Messages of all connections waiting now.
  std::size_t waiting() const;

 private:
  struct Counts {
    std::mutex mutex;
    std::map<std::uint64_t, std::size_t> byConnection;
    std::size_t total = 0;
  };

  const std::size_t perConnection_;
  const std::size_t total_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace norvane
