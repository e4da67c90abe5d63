/*
 * Works out which state a client session enters after an event. Three events are answered before
 * the table is consulted, because they hold in every state; other pairs are looked up in one
 * constant list, and a pair without a row throws. Nothing is stored here: apply() assigns the
 * result only once the lookup has returned.
 */
#include "shared_models/session_lifecycle.h"

#include <array>

namespace norvane {

namespace {

struct Transition {
  SessionLifecycleState from;
  SessionLifecycleEvent event;
  SessionLifecycleState to;
};

using S = SessionLifecycleState;
using E = SessionLifecycleEvent;

// Complete apart from the three events every state accepts; no entry leaves a state unchanged.
constexpr std::array<Transition, 16> kTransitions{{
    {S::idle, E::discoveryStarted, S::discovering},
    {S::idle, E::hostSelected, S::connecting},
    {S::discovering, E::hostSelected, S::connecting},
    {S::connecting, E::signalingStarted, S::signaling},
    {S::signaling, E::permissionsRequired, S::awaitingPermissions},
    {S::signaling, E::sessionReady, S::readyForMedia},
    {S::awaitingPermissions, E::permissionsSatisfied, S::readyForMedia},
    {S::readyForMedia, E::mediaStarted, S::streaming},
    {S::readyForMedia, E::reconnectRequested, S::reconnecting},
    {S::streaming, E::controlStarted, S::controlling},
    {S::streaming, E::reconnectRequested, S::reconnecting},
    {S::controlling, E::controlEnded, S::streaming},
    {S::controlling, E::reconnectRequested, S::reconnecting},
    {S::reconnecting, E::signalingStarted, S::signaling},
    {S::reconnecting, E::reconnectSucceeded, S::readyForMedia},
    {S::disconnected, E::discoveryStarted, S::discovering},
}};

}  // namespace

SessionLifecycleState SessionStateMachine::nextState(SessionLifecycleState from,
                                                     SessionLifecycleEvent event) {
  // The table has no row that starts from failed, so these three events are the only way on from
  // there: reset leads to idle, where discovery can begin again.
  switch (event) {
    case E::disconnected:
      return S::disconnected;
    case E::failed:
      return S::failed;
    case E::reset:
      return S::idle;
    default:
      break;
  }
  // Each pair occurs once, so row order does not matter. signalingStarted takes connecting to
  // signaling, but in idle it matches nothing and reaches the throw.
  for (const Transition& t : kTransitions) {
    if (t.from == from && t.event == event) return t.to;
  }
  throw InvalidSessionTransition{from, event};
}

}  // namespace norvane
