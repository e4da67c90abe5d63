/*
 * Writes the text of an injection error once, at construction, so that description() and what()
 * only hand out a stored string.
 */
#include "input_control/input_injection_error.h"

#include "shared_models/peer_visible_texts.h"

namespace norvane {

namespace {

std::string describe(InputInjectionError::Case c, const std::string& detail) {
  using Case = InputInjectionError::Case;
  switch (c) {
    case Case::displayNotFound:
      return "Display not found: " + detail;
    case Case::coordinateOutOfBounds:
      return "Coordinate out of bounds for display " + detail + ".";
    case Case::platformBridgeFailed:
      return "Platform input bridge failed: " + detail;
    case Case::invalidCommand:
      return "Invalid input command: " + detail;
    case Case::accessibilityNotGranted:
      return "XTest input not available. Input injection requires the X server's XTEST "
             "extension.";
    case Case::sessionNotActive:
      return "No active session for input injection.";
    case Case::lockedOrLoginWindow:
      return PeerVisibleTexts::inputUnavailableWhileLocked;
  }
  // The switch has no default, which lets a compiler warn about a case added without a text; a
  // value outside the enum ends here with an empty one.
  return {};
}

}  // namespace

// describe reads the members because the detail parameter has already been moved from.
InputInjectionError::InputInjectionError(Case c, std::string detail)
    : case_(c), detail_(std::move(detail)), description_(describe(case_, detail_)) {}

}  // namespace norvane
