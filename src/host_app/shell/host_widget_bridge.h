#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "async/timer_source.h"
#include "host_app/session/session_phase.h"
#include "host_widget_shared/host_widget_models.h"
#include "host_widget_shared/host_widget_store.h"
#include "json/date.h"
#include "logging/logger.h"

namespace norvane {

// What the bridge reads and does, as plain functions so that it needs no environment. Each is
// called on the main executor; an empty one reads as "nothing" (idle, none, false) or does
// nothing.
struct HostWidgetBridgeSources {
  std::function<SessionPhase()> phase;
  std::function<std::optional<std::string>()> connectedClientName;
  std::function<bool()> hasPermissionBlockers;
  // Set only while a trust prompt AND its deadline are both set.
  std::function<std::optional<HostWidgetPendingPairingRequest>()> pendingPairingRequest;
  std::function<std::optional<std::string>()> localIPv4Address;
  // The environment's work for an action (start, stop, restart, answering the trust prompt).
  std::function<asio::awaitable<void>(HostWidgetAction)> perform;
  // The stored "host.widget.installed" flag (absent: false).
  std::function<bool()> widgetInstalledFlag;
  // Called when the installed check finds the widget installed (the main window stays hidden).
  std::function<void()> onWidgetInstalled;
};

// Keeps the widget's snapshot file in step with the host and carries out the actions the widget
// asks for. Goals: one snapshot write per burst of changes (0.15 s after the last); every
// pending action taken once, whether the folder watch, the 1 s poll or the start finds it;
// actions performed on the main executor, each followed by an immediate snapshot.
// Everything runs on the main executor: call every member there.
class HostWidgetBridge : public std::enable_shared_from_this<HostWidgetBridge> {
 public:
  static constexpr double kPublishDelay = 0.15;  // seconds of quiet before a snapshot
  static constexpr double kPollInterval = 1.0;   // seconds between pending-action polls
  static constexpr std::int64_t kInstalledCheckEveryTicks = 5;
  static constexpr const char* kHostName = "norvane host";
  static constexpr const char* kAddressLabel = "lan";

  static std::shared_ptr<HostWidgetBridge> create(HostWidgetBridgeSources sources,
                                                  std::shared_ptr<HostWidgetStore> store,
                                                  asio::any_io_executor main,
                                                  std::shared_ptr<TimerSource> timers,
                                                  std::function<Date()> now);
  ~HostWidgetBridge();
  HostWidgetBridge(const HostWidgetBridge&) = delete;
  HostWidgetBridge& operator=(const HostWidgetBridge&) = delete;

  // Once: watches the widget folder, starts the poll, publishes, then takes a pending action
  // (one left before the host ran). Later calls, and calls after stop(), do nothing.
  void start();
  // Publishes kPublishDelay from now; a later call replaces an earlier one that has not fired.
  void schedulePublish();
  // Performs the action in its own task on the main executor, then publishes at once. A
  // failure of the action is logged; the snapshot shows whatever state resulted.
  void handle(HostWidgetAction action);
  // Writes the snapshot for the current state now (also when nothing changed), each client's
  // name as one bounded line (displayNameLineWithin); nothing after stop().
  void publishSnapshot();
  // Answers the stored installed flag; the completion runs on the main executor, later.
  void checkWidgetInstalled(std::function<void(bool)> completion);
  // Ends the folder watch, the poll and a scheduled publication, and stops publishing (the
  // offline snapshot written at exit stays). Idempotent. The bridge must not outlive the main
  // executor's context.
  void stop();
  // Poll ticks since polling started; the installed check runs on every fifth.
  std::int64_t pollTick() const { return pollTick_; }

  // The widget's pending request for a trust prompt (any type with displayName and
  // fingerprint): only while the prompt and its deadline are both set.
  template <class Prompt>
  static std::optional<HostWidgetPendingPairingRequest> pairingRequest(
      const std::optional<Prompt>& prompt, const std::optional<Date>& deadline) {
    if (!prompt || !deadline) return std::nullopt;
    return HostWidgetPendingPairingRequest{prompt->displayName, prompt->fingerprint, *deadline};
  }

  // The snapshot that tells the widget the host has quit.
  static void publishOffline(HostWidgetStore& store, Date now);

  // Reads a batch of inotify records from the widget folder: true when a writer put a pending
  // action file in place. The store's own renames (a claimed action put back) are recognised
  // by their move cookie and do not count, or an unrecognised file would wake the bridge
  // forever. `ownMoveCookie` carries a move of the store's claimed file across batches.
  static bool announcesPendingAction(std::span<const std::uint8_t> records,
                                     std::optional<std::uint32_t>& ownMoveCookie);

 private:
  HostWidgetBridge(HostWidgetBridgeSources sources, std::shared_ptr<HostWidgetStore> store,
                   asio::any_io_executor main, std::shared_ptr<TimerSource> timers,
                   std::function<Date()> now);

  // Holds the bridge until the action's work is done: that work lives in sources_.
  static asio::awaitable<void> performThenPublish(std::shared_ptr<HostWidgetBridge> self,
                                                  HostWidgetAction action);
  void watchFolder();
  static asio::awaitable<void> readFolderEvents(
      std::weak_ptr<HostWidgetBridge> weak,
      std::shared_ptr<asio::posix::stream_descriptor> descriptor);
  void startPolling();
  void armPoll();
  void pollOnce();
  void applyPendingAction();

  HostWidgetBridgeSources sources_;
  std::shared_ptr<HostWidgetStore> store_;
  asio::any_io_executor main_;
  std::shared_ptr<TimerSource> timers_;
  std::function<Date()> now_;
  TimerHandle publishTimer_;  // the scheduled publication
  TimerHandle pollTimer_;     // the next poll tick
  // The inotify descriptor; shared with the coroutine reading it so that it outlives a pending
  // read.
  std::shared_ptr<asio::posix::stream_descriptor> folderWatch_;
  std::int64_t pollTick_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  Logger logger_{"com.quellbrook.host", "Widget"};
};

}  // namespace norvane
