#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/timer_source.h"
#include "host_app/linux/network_interfaces.h"
#include "host_app/session/session_phase.h"
#include "host_app/shell/host_action_queue.h"

namespace norvane {

// What the tray panel shows and does: the status rows, the address line, the first button and
// the copy mark. The status is a pure function of the core's state; the object keeps only the
// copy mark. Lives on the GUI thread; its timers run on `timers`' executor.
class HostMenuBarContent : public std::enable_shared_from_this<HostMenuBarContent> {
 public:
  // The copy button's mark stays this long after each copy.
  static constexpr std::chrono::milliseconds copiedMarkDuration{1500};

  // The core's state the panel follows.
  struct State {
    SessionPhase phase = SessionPhase::idle;
    bool hasBlockers = false;  // a required permission is denied
    std::optional<std::string> connectedClientName;
    // The Bonjour advertisement failed, and why for the user (may be empty).
    bool advertisementFailed = false;
    std::string advertisementFailureReason;
    bool operator==(const State&) const = default;
  };

  // One row of the status table. `statusColor` names a role of the design system's palette.
  struct Status {
    std::string headerCaption;
    std::string menuStatusTitle;
    std::string headerStateLabel;  // upper case; the badge shows badgeText()
    std::string statusColor;
    bool operator==(const Status&) const = default;
  };

  // `copyToClipboard` puts the text on the clipboard; `lanAddress` answers the machine's address
  // each time it is asked (the interface list changes under a running host).
  HostMenuBarContent(std::shared_ptr<TimerSource> timers,
                     std::function<void(const std::string&)> copyToClipboard,
                     std::function<std::optional<std::string>()> lanAddress);

  // Blockers win over the phase; a ready host that could not be advertised says it is reachable
  // by address only, and why, as the window does.
  static Status status(const State& state);
  // Every phase but idle counts, error included.
  static bool isRunning(SessionPhase phase);
  // "SETUP" → "Setup".
  static std::string badgeText(const std::string& stateLabel);
  // "Disconnect" while running with a client name, "Stop Host" while running, else "Start Host".
  static std::string primaryButtonTitle(const State& state);
  static HostAction primaryButtonAction(const State& state);
  // The address the panel offers: among interfaces that are up and running, the host's LAN
  // address (a physical interface first, then any other that is not a loopback).
  static std::optional<std::string> preferredLANAddress(const std::vector<InterfaceEntry>& entries);

  void setState(State state) { state_ = std::move(state); }
  const State& state() const { return state_; }
  // The address line: none unless the host takes connections (not stopped, not failed to
  // start); else the address followed by ":9471", read now.
  std::optional<std::string> lanAddressLine() const;

  // Copies `address` as shown and sets the mark; each copy turns it off 1.5 s later on its own,
  // so an earlier copy's reset is not put off by a later one.
  void copyAddress(const std::string& address);
  bool copied() const { return copied_; }
  // Called after every change of copied().
  void setOnCopiedChanged(std::function<void()> callback) {
    onCopiedChanged_ = std::move(callback);
  }

 private:
  void setCopied(bool copied);

  std::shared_ptr<TimerSource> timers_;
  std::function<void(const std::string&)> copyToClipboard_;
  std::function<std::optional<std::string>()> lanAddress_;
  std::function<void()> onCopiedChanged_;
  State state_;
  bool copied_ = false;
  std::vector<TimerHandle> resets_;
};

}  // namespace norvane
