#include "discovery/signaling_stranger_budget.h"

#include <algorithm>

namespace norvane::stranger_budget {

Admission admit(const std::vector<Holding>& open, const std::string& address,
                const std::string& network, bool knownClientAddress) {
  if (knownClientAddress) return Admission::admitted;
  std::size_t fromAddress = 0, fromNetwork = 0;
  for (const auto& holding : open) {
    if (holding.trusted) continue;
    if (holding.address == address) ++fromAddress;
    if (holding.network == network) ++fromNetwork;
  }
  if (fromAddress >= SignalingStrangerBudget::kOpenPerAddress) return Admission::addressFull;
  // An IPv4 address is its own network: its own bound says all.
  if (network != address && fromNetwork >= SignalingStrangerBudget::kOpenPerNetwork)
    return Admission::networkFull;
  return Admission::admitted;
}

std::optional<std::uint64_t> toClose(const std::vector<Holding>& open) {
  std::vector<const Holding*> waiting, beside;
  for (const auto& holding : open) {
    if (holding.trusted) continue;
    if (!holding.takenUp) {
      waiting.push_back(&holding);
    } else if (!holding.current) {
      beside.push_back(&holding);
    }
  }
  const auto older = [](const Holding* a, const Holding* b) { return a->id < b->id; };
  if (waiting.size() > SignalingStrangerBudget::kNotTakenUp) {
    // A bare connect costs a socket and nothing more; one that spoke may be a client in the
    // middle of its TLS handshake.
    const auto silentFirst = [&](const Holding* a, const Holding* b) {
      return a->spoke != b->spoke ? !a->spoke : older(a, b);
    };
    return (*std::min_element(waiting.begin(), waiting.end(), silentFirst))->id;
  }
  if (beside.size() > SignalingStrangerBudget::kBeside)
    return (*std::min_element(beside.begin(), beside.end(), older))->id;
  return std::nullopt;
}

}  // namespace norvane::stranger_budget
