/*
 * Runs a table of incoming signaling events through triage(), which maps the Facts of one event to
 * an Action. Small builders set the fields a row is about and leave the rest of Facts at its
 * defaults. Together the offer rows pin an order: a trusted sender is queued despite each obstacle
 * tried, while for a stranger an active session outranks a pending pairing, then the cool-down,
 * then others waiting ahead.
 */
#include <gtest/gtest.h>

#include "host_app/session/signaling_intake_triage.h"

namespace norvane::signaling_intake {
namespace {

TEST(SignalingIntakeTriage, OnlyWhatTheHandlingLoopCanUseWaitsForIt) {
  using K = Facts::Kind;
  const auto offer = [](bool trusted, bool session, bool pending, bool cooling,
                        bool othersAhead = false) {
    Facts f;
    f.kind = K::clientOffer;
    f.senderTrusted = trusted;
    f.sessionActive = session;
    f.pairingPending = pending;
    f.coolingDown = cooling;
    f.othersWaitAhead = othersAhead;
    return f;
  };
  // Both flags move together, because a candidate can belong to the active session only while
  // there is one.
  const auto candidate = [](bool forActiveSession) {
    Facts f;
    f.kind = K::candidate;
    f.sessionActive = forActiveSession;
    f.forActiveSession = forActiveSession;
    return f;
  };
  const auto of = [](K kind) {
    Facts f;
    f.kind = kind;
    return f;
  };
  // Rows for strangers also set lower-ranked flags, so they prove precedence and not just one
  // condition: with session, pending and cooling all true the answer must still be
  // busyAnotherSession.
  const struct {
    const char* name;
    Facts facts;
    Action expected;
  } cases[] = {
      // A trusted client's offer always waits its turn: nothing turns it away.
      {"trusted offer", offer(true, false, false, false), Action::queue},
      {"trusted offer while a stranger's request waits", offer(true, false, true, false),
       Action::queue},
      {"trusted offer while a session runs", offer(true, true, false, false), Action::queue},
      {"trusted offer from a declined address", offer(true, false, false, true), Action::queue},
      {"trusted offer while strangers wait for the prompt", offer(true, false, false, false, true),
       Action::queue},
      // A stranger's offer raises the one prompt only when nothing else has the host.
      {"stranger's offer, nothing else", offer(false, false, false, false), Action::queue},
      {"stranger's offer while a session runs", offer(false, true, true, true),
       Action::busyAnotherSession},
      {"stranger's offer while another request waits", offer(false, false, true, true),
       Action::busyPairingPending},
      {"stranger's offer declined a moment ago", offer(false, false, false, true, true),
       Action::busyCoolingDown},
      {"stranger's offer behind devices waiting for the free prompt",
       offer(false, false, false, false, true), Action::busyOthersWaitAhead},
      // What nobody can use is dropped at once, whatever waits.
      {"candidate for the session", candidate(true), Action::queue},
      {"candidate for no session", candidate(false), Action::dropNow},
      {"offer from a host", of(K::otherOffer), Action::dropNow},
      {"any other event", of(K::other), Action::dropNow},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace says which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triage(c.facts), c.expected);
  }
}

}  // namespace
}  // namespace norvane::signaling_intake
