/*
 * Holds an injection failure as a case plus a detail string, usable both as an exception to throw
 * and as a value to return and compare. The constructor is private, so other code makes an error
 * through the static functions, which settle whether a case carries a detail.
 */
#pragma once

#include <exception>
#include <string>

namespace norvane {

// Why a command could not be injected; description() is the text a user may see.
class InputInjectionError : public std::exception {
 public:
  enum class Case {
    displayNotFound,
    coordinateOutOfBounds,
    platformBridgeFailed,
    invalidCommand,
    accessibilityNotGranted,
    sessionNotActive,
    lockedOrLoginWindow,
  };

  static InputInjectionError displayNotFound(std::string displayID) {
    return {Case::displayNotFound, std::move(displayID)};
  }
  static InputInjectionError coordinateOutOfBounds(std::string displayID) {
    return {Case::coordinateOutOfBounds, std::move(displayID)};
  }
  static InputInjectionError platformBridgeFailed(std::string reason) {
    return {Case::platformBridgeFailed, std::move(reason)};
  }
  static InputInjectionError invalidCommand(std::string reason) {
    return {Case::invalidCommand, std::move(reason)};
  }
  static InputInjectionError accessibilityNotGranted() {
    return {Case::accessibilityNotGranted, {}};
  }
  static InputInjectionError sessionNotActive() { return {Case::sessionNotActive, {}}; }
  static InputInjectionError lockedOrLoginWindow() { return {Case::lockedOrLoginWindow, {}}; }

  Case errorCase() const { return case_; }
  // The display identifier or the reason the case carries; empty for the cases without one.
  const std::string& detail() const { return detail_; }
  const std::string& description() const { return description_; }
  // The pointer leads into description_, so it is valid only as long as this error lives and is
  // not assigned to.
  const char* what() const noexcept override { return description_.c_str(); }

  // The description is left out because it follows from the other two.
  bool operator==(const InputInjectionError& other) const {
    return case_ == other.case_ && detail_ == other.detail_;
  }

 private:
  InputInjectionError(Case c, std::string detail);

  // Members are initialized in this order, and description_ is built from the two before it, so it
  // must stay last.
  Case case_;
  std::string detail_;
  std::string description_;
};

}  // namespace norvane
