#include <gtest/gtest.h>

#include "discovery/signaling_offer_precedence.h"

namespace norvane::offer_precedence {
namespace {

// Every combination the service can meet: a verified offer arriving (received) or being taken up
// for its trust check, from a trusted key, the current connection's own key or a stranger's,
// against each standing of the current connection.
TEST(OfferPrecedence, OnlyATrustedKeyOrTheSameKeyTakesAPlace) {
  const struct {
    const char* name;
    Newcomer newcomer;
    Standing current;
    Verdict expected;
  } cases[] = {
      // Between trusted keys the newest wins, whatever the current connection does; a trusted
      // client needs no prompt, so its offer also ends a waiting one.
      {"trusted key after another trusted client",
       {true, false, false},
       Standing::trustedClient,
       Verdict::replaces},
      {"trusted key during a prompt",
       {true, false, false},
       Standing::promptWaiting,
       Verdict::replaces},
      {"trusted key after a stranger", {true, false, false}, Standing::stranger, Verdict::replaces},
      {"trusted key taken up after a stranger",
       {true, false, true},
       Standing::stranger,
       Verdict::replaces},
      {"trusted client's own newer connection",
       {true, true, false},
       Standing::trustedClient,
       Verdict::replaces},
      // A stranger's offer never displaces a trusted client (its offer, its session's start, its
      // session) nor a waiting prompt, received or taken up.
      {"stranger after a trusted client",
       {false, false, false},
       Standing::trustedClient,
       Verdict::standsBeside},
      {"stranger taken up after a trusted client",
       {false, false, true},
       Standing::trustedClient,
       Verdict::standsBeside},
      {"stranger during a prompt",
       {false, false, false},
       Standing::promptWaiting,
       Verdict::standsBeside},
      {"stranger taken up during a prompt",
       {false, false, true},
       Standing::promptWaiting,
       Verdict::standsBeside},
      {"stranger's own newer connection during its prompt",
       {false, true, false},
       Standing::promptWaiting,
       Verdict::standsBeside},
      // Between strangers: a key's own newer connection replaces its older one; another stranger
      // waits beside, and when its offer is taken up first the other stays open for its answer.
      {"stranger's own newer connection",
       {false, true, false},
       Standing::stranger,
       Verdict::replaces},
      {"another stranger", {false, false, false}, Standing::stranger, Verdict::standsBeside},
      {"another stranger taken up", {false, false, true}, Standing::stranger, Verdict::setsAside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(c.newcomer, c.current), c.expected);
  }
}

}  // namespace
}  // namespace norvane::offer_precedence
