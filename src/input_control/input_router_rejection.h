#pragma once

#include <exception>
#include <string>

#include "json/json.h"
#include "shared_models/session_models.h"

namespace norvane {

// Why the router refuses an input command: the command belongs to another (or no) session, the
// connection is down, or the command itself is not sane.
class InputRouterRejection : public std::exception {
 public:
  enum class Case {
    sessionMismatch,
    notConnected,
    invalidContent,
    routerDisabled,
    noActiveSession
  };

  static InputRouterRejection sessionMismatch(Uuid expected, Uuid received);
  static InputRouterRejection notConnected(ConnectionState state);
  static InputRouterRejection invalidContent(std::string reason);
  static InputRouterRejection routerDisabled();
  static InputRouterRejection noActiveSession();

  Case rejectionCase() const { return case_; }
  const Uuid& expected() const { return expected_; }
  const Uuid& received() const { return received_; }
  ConnectionState connectionState() const { return state_; }
  const std::string& reason() const { return reason_; }

  // The case name, then its values in parentheses when it has any:
  // sessionMismatch(expected: …, received: …), notConnected(failed), invalidContent("…").
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const InputRouterRejection& other) const {
    return case_ == other.case_ && expected_ == other.expected_ && received_ == other.received_ &&
           state_ == other.state_ && reason_ == other.reason_;
  }

 private:
  explicit InputRouterRejection(Case c) : case_(c) {}
  void describe();

  Case case_;
  Uuid expected_;
  Uuid received_;
  ConnectionState state_ = ConnectionState::idle;
  std::string reason_;
  std::string description_;
};

}  // namespace norvane
