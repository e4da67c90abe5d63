/*
 * Carries a failure as a kind for code to branch on and a fixed English sentence for logs.
 * Instances come from the static factories, which keep each kind with its own wording:
 * invalidState("x") has the kind invalidState and reads "Invalid state: x".
 */
#pragma once

#include <stdexcept>
#include <string>

namespace norvane {

// Failures of the peer session manager and of the LAN connection's listener.
class WebRTCSessionError : public std::runtime_error {
 public:
  enum class Kind {
    peerConnectionFailed,
    sdpCreationFailed,
    invalidState,
    notPrepared,
    alreadyActive,
    dataChannelUnavailable
  };

  static WebRTCSessionError peerConnectionFailed(const std::string& text) {
    return {Kind::peerConnectionFailed, "Peer connection failed: " + text};
  }
  static WebRTCSessionError sdpCreationFailed(const std::string& text) {
    return {Kind::sdpCreationFailed, "SDP creation failed: " + text};
  }
  static WebRTCSessionError invalidState(const std::string& text) {
    return {Kind::invalidState, "Invalid state: " + text};
  }
  static WebRTCSessionError notPrepared() { return {Kind::notPrepared, "Session not prepared."}; }
  static WebRTCSessionError alreadyActive() {
    return {Kind::alreadyActive, "A session is already active."};
  }
  static WebRTCSessionError dataChannelUnavailable() {
    return {Kind::dataChannelUnavailable, "Data channel not available."};
  }

  Kind kind() const noexcept { return kind_; }
  // The fixed English description.
  std::string errorDescription() const { return what(); }

 private:
  // Not explicit, because the factories return a braced list, which cannot call an explicit
  // constructor. Private, so no caller can pair a kind with another kind's text.
  WebRTCSessionError(Kind kind, const std::string& description)
      : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

}  // namespace norvane
