/*
 * Turns the session state into the tray panel's texts, button and address line, and runs the copy
 * mark. The status, button title and button action are computed from the State passed in, whereas
 * the address line reads the stored state_, so setState must come before it. A copy goes to the
 * clipboard callback, sets the mark and schedules its reset, which finds the object again through
 * a weak pointer.
 */
#include "host_app_ui/models/host_menu_bar_content.h"

#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "host_app_ui/models/dashboard_texts.h"
#include "host_app_ui/models/linux_wording.h"
#include "shared_protocol/quoted_display_name.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

HostMenuBarContent::HostMenuBarContent(std::shared_ptr<TimerSource> timers,
                                       std::function<void(const std::string&)> copyToClipboard,
                                       std::function<std::optional<std::string>()> lanAddress)
    : timers_(std::move(timers)),
      copyToClipboard_(std::move(copyToClipboard)),
      lanAddress_(std::move(lanAddress)) {}

HostMenuBarContent::Status HostMenuBarContent::status(const State& state) {
  if (state.hasBlockers)
    return {"Grant the required host access before secure control can start.",
            "Setup required before streaming", "SETUP", "warning"};
  switch (state.phase) {
    case SessionPhase::idle:
      return {"The host runtime is idle and can be restarted from here.", "Runtime stopped", "IDLE",
              "disconnected"};
    case SessionPhase::advertising:
    case SessionPhase::awaitingClient:
      // A failed advertisement changes the row in these two phases only; once a client is
      // connecting or streaming, the later cases ignore it.
      if (state.advertisementFailed)
        return {DashboardTexts::notDiscoverableText(state.advertisementFailureReason) + ".",
                DashboardTexts::kReachableByAddressOnly, "LIMITED", "warning"};
      return {linux_wording::kTrayReadyCaption, "Ready for trusted devices", "READY", "success"};
    case SessionPhase::signalingConnected:
    case SessionPhase::trustPending:
    case SessionPhase::negotiating:
    case SessionPhase::pipelineStarting:
      return {"Secure session handshake is in progress.", "Preparing secure session", "CONNECTING",
              "disconnected"};
    case SessionPhase::streaming:
      return {linux_wording::kTrayLiveCaption,
              state.connectedClientName
                  ? "Connected to " + quotedDisplayName(*state.connectedClientName)
                  : "Connected to client",
              "LIVE", "primaryAccent"};
    // Leaves the switch for the return below, which also serves a value outside the enumerators,
    // so no path ends without a status.
    case SessionPhase::error:
      break;
  }
  return {"The runtime needs attention before another session starts.",
          "Host runtime needs attention", "ERROR", "error"};
}

bool HostMenuBarContent::isRunning(SessionPhase phase) {
  return phase != SessionPhase::idle;
}

std::string HostMenuBarContent::badgeText(const std::string& stateLabel) {
  std::string text = stateLabel;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // toupper and tolower are undefined for negative values other than EOF, which a plain char can
    // hold; hence the unsigned step.
    const auto c = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return text;
}

std::string HostMenuBarContent::primaryButtonTitle(const State& state) {
  if (!isRunning(state.phase)) return "Start Host";
  // The name counts only past the idle check above: a stopped host with a name left in its state
  // still shows "Start Host". Both titles here lead to the same stop action.
  return state.connectedClientName ? "Disconnect" : "Stop Host";
}

HostAction HostMenuBarContent::primaryButtonAction(const State& state) {
  return isRunning(state.phase) ? HostAction::stop : HostAction::start;
}

std::optional<std::string> HostMenuBarContent::preferredLANAddress(
    const std::vector<InterfaceEntry>& entries) {
  // Linux names interfaces by driver or slot (eth0, enp3s0, wlp2s0), so no name prefix marks the
  // LAN; the shared rule prefers a physical interface instead. Down interfaces keep their
  // addresses in the list: leave them out here.
  std::vector<InterfaceEntry> active;
  // Both flags are needed: an interface can be switched on (IFF_UP) without a working link, as
  // with an unplugged cable, and then lacks IFF_RUNNING.
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(active), [](const auto& entry) {
    return (entry.flags & IFF_UP) && (entry.flags & IFF_RUNNING);
  });
  return localIPv4Address(active);
}

std::optional<std::string> HostMenuBarContent::lanAddressLine() const {
  // An empty lanAddress_ is tested first because calling an empty std::function throws.
  if (!takesConnections(state_.phase) || !lanAddress_) return std::nullopt;
  auto address = lanAddress_();
  if (!address) return std::nullopt;
  return *address + ":" + std::to_string(QuellbrookConstants::defaultSignalingPort);
}

void HostMenuBarContent::copyAddress(const std::string& address) {
  if (copyToClipboard_) copyToClipboard_(address);
  setCopied(true);
  // Drops only the handles that have fired, so the list stays short while earlier resets keep
  // running. Copies at 0 s and 1 s give resets at 1.5 s and 2.5 s; the second finds the mark
  // already off.
  std::erase_if(resets_, [](const TimerHandle& h) { return !h.isPending(); });
  // The weak pointer lets a reset outlive the panel harmlessly. It needs the object to be owned by
  // a shared_ptr; otherwise lock() yields nothing and the mark stays on.
  resets_.push_back(timers_->schedule(copiedMarkDuration, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->setCopied(false);
  }));
}

// Stores the value before notifying, so the callback reads the new one; it is called even when the
// value has not changed.
void HostMenuBarContent::setCopied(bool copied) {
  copied_ = copied;
  if (onCopiedChanged_) onCopiedChanged_();
}

}  // namespace norvane
