/*
 * Builds router rejections: each factory sets the case and the values that belong to it, then
 * calls describe to write the text. Values a case does not use keep their defaults, so two
 * rejections of the same kind still compare equal over all fields.
 */
#include "input_control/input_router_rejection.h"

namespace norvane {

InputRouterRejection InputRouterRejection::sessionMismatch(Uuid expected, Uuid received) {
  InputRouterRejection r(Case::sessionMismatch);
  r.expected_ = expected;
  r.received_ = received;
  r.describe();
  return r;
}

InputRouterRejection InputRouterRejection::notConnected(ConnectionState state) {
  InputRouterRejection r(Case::notConnected);
  r.state_ = state;
  r.describe();
  return r;
}

InputRouterRejection InputRouterRejection::invalidContent(std::string reason) {
  InputRouterRejection r(Case::invalidContent);
  r.reason_ = std::move(reason);
  r.describe();
  return r;
}

InputRouterRejection InputRouterRejection::routerDisabled() {
  InputRouterRejection r(Case::routerDisabled);
  r.describe();
  return r;
}

InputRouterRejection InputRouterRejection::noActiveSession() {
  InputRouterRejection r(Case::noActiveSession);
  r.describe();
  return r;
}

// Has to run after the fields are set, since the text is not updated when they change later.
void InputRouterRejection::describe() {
  switch (case_) {
    case Case::sessionMismatch:
      description_ = "sessionMismatch(expected: " + expected_.toString() +
                     ", received: " + received_.toString() + ")";
      break;
    case Case::notConnected:
      description_ = "notConnected(" + std::string(rawValue(state_)) + ")";
      break;
    case Case::invalidContent:
      // The reason goes in unescaped, so this text is for reading and not for parsing back;
      // reason() gives the bare value.
      description_ = "invalidContent(\"" + reason_ + "\")";
      break;
    case Case::routerDisabled:
      description_ = "routerDisabled";
      break;
    case Case::noActiveSession:
      description_ = "noActiveSession";
      break;
  }
}

}  // namespace norvane
