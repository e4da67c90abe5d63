/*
 * Checks the session state machine against a hand-written transition table, then the state a
 * machine object stores, then the enum names. The static lookup is tried for each pairing of state
 * and event, and a refusal must arrive as an exception that carries that pair. A machine object is
 * then driven through a few events to show that accepted ones move it and refused ones leave it
 * alone. The rows of the table follow the declaration order of the states, which the last test
 * fixes.
 */
#include "shared_models/session_lifecycle.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

using S = SessionLifecycleState;
using E = SessionLifecycleEvent;

// The whole table as a grid, written out by hand: one row per state in declaration order, one
// column per event in declaration order; "-" is a refusal, otherwise the next state's raw value.
constexpr std::array<const char*, 11> kGrid{
    //          discoveryStarted hostSelected signalingStarted permissionsRequired
    //          permissionsSatisfied sessionReady mediaStarted controlStarted controlEnded
    //          reconnectRequested reconnectSucceeded disconnected failed reset
    /* idle                */ "discovering connecting - - - - - - - - - disconnected failed idle",
    /* discovering         */ "- connecting - - - - - - - - - disconnected failed idle",
    /* connecting          */ "- - signaling - - - - - - - - disconnected failed idle",
    /* signaling           */
    "- - - awaitingPermissions - readyForMedia - - - - - disconnected failed idle",
    /* awaitingPermissions */ "- - - - readyForMedia - - - - - - disconnected failed idle",
    /* readyForMedia       */ "- - - - - - streaming - - reconnecting - disconnected failed idle",
    /* streaming           */ "- - - - - - - controlling - reconnecting - disconnected failed idle",
    /* controlling         */ "- - - - - - - - streaming reconnecting - disconnected failed idle",
    /* reconnecting        */ "- - signaling - - - - - - - readyForMedia disconnected failed idle",
    /* disconnected        */ "discovering - - - - - - - - - - disconnected failed idle",
    /* failed              */ "- - - - - - - - - - - disconnected failed idle",
};

// Gives the column order of the grid. The test reads one cell per entry, so an event moved here
// without its column would be checked against another event's result.
constexpr std::array<E, 14> kEvents{E::discoveryStarted,
                                    E::hostSelected,
                                    E::signalingStarted,
                                    E::permissionsRequired,
                                    E::permissionsSatisfied,
                                    E::sessionReady,
                                    E::mediaStarted,
                                    E::controlStarted,
                                    E::controlEnded,
                                    E::reconnectRequested,
                                    E::reconnectSucceeded,
                                    E::disconnected,
                                    E::failed,
                                    E::reset};

TEST(SessionStateMachine, EveryPairOfStateAndEventFollowsTheTable) {
  const std::vector<S> states = allCases<S>();
  // Rows are looked up by state position, so a state added without a row must stop the test before
  // it reads past the grid.
  ASSERT_EQ(states.size(), kGrid.size());
  int accepted = 0;
  for (std::size_t row = 0; row < states.size(); ++row) {
    std::istringstream cells(kGrid[row]);
    for (E event : kEvents) {
      std::string expected;
      // A row with fewer than 14 cells stops the test here instead of comparing against an empty
      // word.
      ASSERT_TRUE(cells >> expected);
      SCOPED_TRACE(std::string(rawValue(states[row])) + " + " + std::string(rawValue(event)));
      if (expected == "-") {
        try {
          // A return from this call means the event was wrongly accepted. An exception of another
          // type is not caught below and fails the test too.
          SessionStateMachine::nextState(states[row], event);
          ADD_FAILURE() << "accepted";
        } catch (const InvalidSessionTransition& e) {
          EXPECT_EQ(e, InvalidSessionTransition(states[row], event));
        }
      } else {
        ++accepted;
        EXPECT_EQ(rawValue(SessionStateMachine::nextState(states[row], event)), expected);
      }
    }
  }
  // Cross-checks the grid itself against the stated size of the table.
  EXPECT_EQ(accepted, 49);
}

TEST(SessionStateMachine, ApplyMovesOnlyOnAcceptedEvents) {
  SessionStateMachine machine(S::streaming);
  // Goes from streaming to controlling, back to streaming, then to disconnected; a refusal on the
  // way would throw and fail the test.
  machine.apply(E::controlStarted);
  machine.apply(E::controlEnded);
  machine.apply(E::disconnected);
  EXPECT_EQ(machine.state, S::disconnected);

  try {
    // hostSelected is accepted from idle and discovering, but a disconnected session has to pass
    // through discoveryStarted or reset first.
    machine.apply(E::hostSelected);
    ADD_FAILURE() << "hostSelected accepted after a disconnect";
  } catch (const InvalidSessionTransition& e) {
    EXPECT_EQ(e.from, S::disconnected);
    EXPECT_EQ(e.event, E::hostSelected);
  }
  // The refused event must leave no trace, so the machine still equals a fresh one started in the
  // same state.
  EXPECT_EQ(machine, SessionStateMachine(S::disconnected));

  // The failed state accepts disconnected, failed and reset, so discoveryStarted is refused until
  // the machine has left it, here by a reset to idle.
  SessionStateMachine stuck(S::failed);
  EXPECT_THROW(stuck.apply(E::discoveryStarted), InvalidSessionTransition);
  EXPECT_EQ(stuck.state, S::failed);
  stuck.apply(E::reset);
  EXPECT_EQ(stuck.state, S::idle);
  EXPECT_EQ(SessionStateMachine().state, S::idle);
}

TEST(SessionLifecycleEnums, RawValuesAreCaseNamesExactly) {
  EXPECT_EQ(enumFromRawValue<QuellbrookRole>("client"), QuellbrookRole::client);
  EXPECT_EQ(enumFromRawValue<QuellbrookRole>("Client"), std::nullopt);
  EXPECT_EQ(json::encodeCompact(QuellbrookRole::host), R"("host")");

  const std::vector<S> states = allCases<S>();
  // This is also the row order of the transition grid, so reordering the enum means reordering the
  // rows.
  const std::vector<S> expected{
      S::idle,          S::discovering, S::connecting,  S::signaling,    S::awaitingPermissions,
      S::readyForMedia, S::streaming,   S::controlling, S::reconnecting, S::disconnected,
      S::failed};
  EXPECT_EQ(states, expected);
  EXPECT_EQ(json::encodeCompact(S::awaitingPermissions), R"("awaitingPermissions")");
  EXPECT_EQ(json::decodeText<E>(R"("reconnectSucceeded")"), E::reconnectSucceeded);
  EXPECT_EQ(enumFromRawValue<E>("Reset"), std::nullopt);
  // An unknown name gives an empty optional from the plain lookup but an exception from JSON
  // decoding. Letter case counts in both.
  EXPECT_THROW(json::decodeText<S>(R"("paused")"), json::DecodingError);
  EXPECT_THROW(json::decodeText<E>(R"("Reset")"), json::DecodingError);
}

}  // namespace
}  // namespace norvane
