#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/broadcaster.h"
#include "async/timer_source.h"
#include "capture_engine/capture_engine_protocol.h"
#include "encode_engine/encoder_pipeline.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_mode_controller.h"
#include "host_app/session/session_task.h"
#include "logging/logger.h"
#include "shared_protocol/display_switch_messages.h"
#include "shared_protocol/session_status_messages.h"
#include "shared_protocol/signaling/capability_negotiation.h"
#include "shared_protocol/signaling/signaling_event.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// What the client is told about the running session: "session ready" on signaling, then the
// display state (layout, stream configuration, host status) on the control channel, retried
// until the channel opens; later host status updates, display-switch results and a status update
// on every change of the lock state.
// Goals: the client gets the ready session and its initial display state exactly once per
// session; a control channel that is not open yet defers, never loses, that state.
// Every operation must be called (and every awaitable run) on the main executor; nothing throws
// to the caller.
// Test seams: the session's identity, layout and signaling send are hooks; the retry's wait goes
// through the TimerSource.
class SessionStatePublisher : public std::enable_shared_from_this<SessionStatePublisher> {
 public:
  struct Services {
    Uuid hostID;
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager;
    std::shared_ptr<CaptureEngineProtocol> captureEngine;
    std::shared_ptr<EncoderPipelineProtocol> encoderPipeline;
    std::shared_ptr<HostSessionModeController> sessionModeController;
    std::shared_ptr<HostPerformanceStateController> performanceStateController;
  };
  struct Hooks {
    std::function<std::optional<Uuid>()> activeSessionID;
    // Throws what the layout provider throws.
    std::function<asio::awaitable<DisplayLayout>()> currentDisplayLayout;
    // To the active client's signaling connection; throws when it cannot go out.
    std::function<asio::awaitable<void>(SignalingEvent event, Uuid sessionID)> sendSignalingEvent;
    std::function<std::optional<NegotiatedCapabilities>()> negotiatedCapabilities;
    // Whether the client's control channel has authenticated with the session token: such a
    // client has the answer and is connected, so a "session ready" that cannot go out (its
    // signaling connection replaced or closed) does not fail the session.
    std::function<bool()> controlChannelAuthenticated;
  };
  struct Context {
    asio::any_io_executor mainExecutor;
    std::shared_ptr<TimerSource> timers;
    std::function<Date()> wallClock = &Date::now;
  };
  using LockStatePublisher = std::function<Broadcaster<HostLockState>::Subscription()>;

  static constexpr int initialDataChannelRetryAttempts = 80;
  static constexpr std::chrono::milliseconds initialDataChannelRetryDelay{250};

  static std::shared_ptr<SessionStatePublisher> create(Services services, Hooks hooks,
                                                       Context context);
  SessionStatePublisher(const SessionStatePublisher&) = delete;
  SessionStatePublisher& operator=(const SessionStatePublisher&) = delete;

  // Set once by the composition root; "unlocked" and no observer until then.
  void setLockStateProvider(std::function<HostLockState()> provider) {
    lockStateProvider_ = std::move(provider);
  }
  void setLockStatePublisher(LockStatePublisher publisher) {
    lockStatePublisher_ = std::move(publisher);
  }

  // The host status for a session; the selected display is `preferredDisplayID`, else the
  // captured display, else the layout's primary.
  HostStatusMessage makeHostStatus(const DisplayLayout& layout, const Uuid& sessionID,
                                   ConnectionState state,
                                   std::optional<std::string> preferredDisplayID) const;
  // A status update while a session is active; a failure is logged and the update dropped.
  asio::awaitable<void> publishHostStatusUpdate();

  // Sends "session ready", then the initial display state (or schedules its retry). Returns the
  // failure's description, or none once sent or once it no longer matters (the control channel
  // has authenticated); call it only while hasPublishedSessionReady() is false. A failure leaves
  // that flag false for the next attempt.
  asio::awaitable<std::optional<std::string>> publishSessionReady(Uuid sessionID);
  // Layout, stream configuration and host status for the active session `sessionID`; false when
  // that session is not the active one or a message could not go out.
  bool sendDisplayState(const DisplayLayout& layout, const Uuid& sessionID,
                        const std::optional<std::string>& reason,
                        const std::optional<DisplayDescriptor>& overrideDisplay);
  // Best effort: the client also learns the outcome from the display state.
  void sendDisplaySwitchResult(const DisplaySwitchRequestMessage& request,
                               DisplaySwitchStatus status, const std::string& selectedDisplayID,
                               std::optional<std::string> reason, Date startedAt);
  // An opened control channel gets the initial display state if it is still owed.
  asio::awaitable<void> onDataChannelState(DataChannelState state);

  // Replaces the lock-state observer (none without a publisher).
  void observeLockState();
  void stopLockStateObserver() { cancelAndClear(lockStateObserver_); }
  void cancelInitialStateRetry() { cancelAndClear(initialDataChannelRetryTask_); }
  // For the next session: nothing published, nothing sent.
  void forgetSession() {
    hasPublishedSessionReady_ = false;
    hasSentInitialDisplayState_ = false;
  }
  bool hasPublishedSessionReady() const { return hasPublishedSessionReady_; }
  bool hasSentInitialDisplayState() const { return hasSentInitialDisplayState_; }

 private:
  SessionStatePublisher(Services services, Hooks hooks, Context context);
  std::optional<DisplayStreamConfiguration> currentDisplayStreamConfiguration(
      const DisplayLayout& layout, const std::optional<DisplayDescriptor>& overrideDisplay) const;
  void scheduleInitialStateRetry(DisplayLayout layout, Uuid sessionID);

  const Services services_;
  const Hooks hooks_;
  const Context context_;
  const Logger logger_{"com.quellbrook.host", "SessionCoordinator"};

  std::function<HostLockState()> lockStateProvider_ = [] {
    return HostLockState::unlockedActiveSession;
  };
  LockStatePublisher lockStatePublisher_;
  std::shared_ptr<SessionTask> initialDataChannelRetryTask_;
  std::shared_ptr<SessionTask> lockStateObserver_;
  bool hasPublishedSessionReady_ = false;
  bool hasSentInitialDisplayState_ = false;
};

}  // namespace norvane
