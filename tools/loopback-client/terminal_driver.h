#pragma once

// Drives one remote terminal on the host the way a client's terminal view does, from a list of
// steps given on the command line:
//   open COLSxROWS [TERM]   open a terminal (0x0 asks for the host's default size)
//   send TEXT               type TEXT and Return
//   expect TEXT             wait until TEXT appears in the output (after the last match); prints
//                           the time since the last input
//   resize COLSxROWS        resize the terminal
//   close                   close it from this side
//   wait-close              wait for the host's close and print it
//   drain SECONDS           read output for that long, then print the figures
//   round-trips N           time N commands from sending to their output; print p50 and p99
// Every step prints one line; a step that cannot be done throws.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "async/timer_source.h"
#include "json/json.h"
#include "transport/webrtc_session_managing.h"

namespace norvane::loopback {

class TerminalDriver {
 public:
  using Send = std::function<void(const DataChannelEnvelope&)>;

  // `replies` is a subscription to the control channel taken before the first send, read only by
  // this driver while it runs; all calls on one executor.
  TerminalDriver(Send send, EventStream<ReceivedDataMessage>& replies, TimerSource& timers,
                 Uuid sessionID);

  asio::awaitable<void> run(const std::vector<std::string>& steps);

 private:
  asio::awaitable<void> runStep(const std::string& step);
  // Reads terminal messages until `done` holds or `seconds` pass; whether `done` held.
  asio::awaitable<bool> readUntil(const std::function<bool()>& done, double seconds);
  void take(const DataChannelEnvelope& envelope);
  void sendText(const std::string& text);
  std::string figures() const;

  Send send_;
  EventStream<ReceivedDataMessage>& replies_;
  TimerSource& timers_;
  Uuid sessionID_;
  Uuid terminalID_;

  std::string window_;  // output since the last match, its newest bytes only
  std::uint64_t bytes_ = 0;
  std::uint64_t messages_ = 0;
  std::uint64_t lastSequence_ = 0;
  std::optional<std::uint64_t> firstGapAfter_;
  std::optional<TerminalCloseMessage> closed_;
  std::chrono::steady_clock::time_point lastInputAt_ = std::chrono::steady_clock::now();
};

}  // namespace norvane::loopback
