#include "discovery/signaling_offer_precedence.h"

namespace norvane::offer_precedence {

Verdict decide(Newcomer newcomer, Standing current) {
  if (newcomer.keyTrusted) return Verdict::replaces;
  if (current != Standing::stranger) return Verdict::standsBeside;
  if (newcomer.sameKey) return Verdict::replaces;
  // Two strangers: the one taken up first gets the prompt; the other keeps its connection for
  // its own answer.
  return newcomer.takenUp ? Verdict::setsAside : Verdict::standsBeside;
}

}  // namespace norvane::offer_precedence
