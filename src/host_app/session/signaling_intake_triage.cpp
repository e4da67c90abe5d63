/*
 * Maps the facts about one arriving message to an action, keeping no state, so the result depends
 * only on those facts and the order of the checks.
 */
#include "host_app/session/signaling_intake_triage.h"

namespace norvane::signaling_intake {

Action triage(const Facts& facts) {
  switch (facts.kind) {
    case Facts::Kind::clientOffer:
      // A trusted client's offer is always handled; it ends a waiting prompt.
      if (facts.senderTrusted) return Action::queue;
      // The first match wins: a cooling-down stranger who asks during a running session gets
      // busyAnotherSession, not busyCoolingDown.
      if (facts.sessionActive) return Action::busyAnotherSession;
      if (facts.pairingPending) return Action::busyPairingPending;
      if (facts.coolingDown) return Action::busyCoolingDown;
      if (facts.othersWaitAhead) return Action::busyOthersWaitAhead;
      return Action::queue;
    case Facts::Kind::candidate:
      return facts.forActiveSession ? Action::queue : Action::dropNow;
    case Facts::Kind::otherOffer:
    case Facts::Kind::other:
      return Action::dropNow;
  }
  return Action::dropNow;
}

}  // namespace norvane::signaling_intake
