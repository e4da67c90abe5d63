#pragma once

// The values host and clients agree on, and the common error. The time-out race that raises
// QuellbrookError::timeout is in with_timeout.h.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

struct QuellbrookConstants {
  QuellbrookConstants() = delete;

  static constexpr std::int64_t protocolVersion = 1;
  static constexpr std::string_view bonjourServiceType = "_orlendo._tcp.";
  static constexpr std::uint16_t defaultSignalingPort = 9471;
  static constexpr std::uint16_t defaultDataPort = 9472;
  static constexpr std::uint16_t defaultTLSSignalingPort = 9473;
  static constexpr std::int64_t eventLogLimit = 500;
  // Durations in seconds.
  static constexpr double signalingConnectTimeout = 10;
  static constexpr double manualSignalingConnectTimeout = 30;
  static constexpr double negotiationTimeout = 65;
  static constexpr double reconnectNegotiationTimeout = 15;
  static constexpr double trustPromptTimeout = 60;
  static constexpr std::int64_t reconnectMaxAttempts = 5;
  static constexpr std::int64_t targetFrameRate = 30;
  static constexpr std::int64_t maxBitrateKbps = 8000;
  static constexpr double stallDetectionInterval = 3;
  static constexpr double heartbeatInterval = 5;
};

// The shared failure type: a case and a detail text. what() and errorDescription() give the
// case's fixed prefix followed directly by the detail.
class QuellbrookError : public std::exception {
 public:
  enum class Kind { timeout, connectionFailed, signalingFailed, negotiationFailed, pipelineFailed };

  QuellbrookError(Kind kind, std::string detail);

  static QuellbrookError timeout(std::string detail) { return {Kind::timeout, std::move(detail)}; }
  static QuellbrookError connectionFailed(std::string detail) {
    return {Kind::connectionFailed, std::move(detail)};
  }
  static QuellbrookError signalingFailed(std::string detail) {
    return {Kind::signalingFailed, std::move(detail)};
  }
  static QuellbrookError negotiationFailed(std::string detail) {
    return {Kind::negotiationFailed, std::move(detail)};
  }
  static QuellbrookError pipelineFailed(std::string detail) {
    return {Kind::pipelineFailed, std::move(detail)};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const QuellbrookError& other) const {
    return kind_ == other.kind_ && detail_ == other.detail_;
  }

 private:
  Kind kind_;
  std::string detail_;
  std::string description_;
};

}  // namespace norvane
