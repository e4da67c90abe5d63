#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/timer_source.h"
#include "capture_engine/capture_engine_protocol.h"
#include "diagnostics/connection_debugger.h"
#include "host_app/session/session_phase.h"
#include "host_app/session/session_task.h"
#include "logging/logger.h"
#include "shared_models/event_log_item.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// What ends a running session from below: a client that has not opened its data connection
// within dataConnectionTimeout of the answer nor within the disconnect grace after it, a
// transport that stays down for the disconnect grace, a client that stays silent past the
// liveness limit while the transport reports connected, and a capture that fails again after one
// restart or loses its permission.
// Goals: a transient drop, a late client or a capture hiccup never ends the session; a dead one
// always does, through the coordinator's reset, with one loss report in the connection timeline.
// Every operation must be called on the main executor; the activity observer runs on a strand of
// the activity executor and only stamps the time. Nothing throws to the caller.
// Test seams: every wait goes through the TimerSource; the phase, the reset and the stream restart
// are hooks.
class SessionWatchdogs : public std::enable_shared_from_this<SessionWatchdogs> {
 public:
  struct Hooks {
    std::function<SessionPhase()> phase;
    // Ends the session and returns the host to awaiting a client.
    std::function<asio::awaitable<void>(std::string reason, EventSeverity severity,
                                        std::optional<std::string> userErrorMessage)>
        resetForNextClient;
    // Restarts the primary stream where the capture ran; throws when it cannot.
    std::function<asio::awaitable<void>()> restartStream;
  };
  struct Context {
    asio::any_io_executor mainExecutor;
    // The client-activity observer, which runs off the main executor.
    asio::any_io_executor activityExecutor;
    std::shared_ptr<TimerSource> timers;
  };

  static constexpr std::chrono::seconds disconnectGrace{20};
  static constexpr std::chrono::seconds clientLivenessTimeout{30};
  static constexpr std::chrono::seconds livenessCheckInterval{3};
  static constexpr std::chrono::seconds captureRecoveryPause{1};
  // The client has this long after the answer to open its data connection before the host treats
  // the transport as failed and starts the disconnect grace. With the grace it makes 30 s: the
  // liveness limit, and the data port's deadline for a connection to authenticate.
  static constexpr std::chrono::seconds dataConnectionTimeout{10};
  // How often the data-connection watch looks whether the client has arrived.
  static constexpr std::chrono::milliseconds dataConnectionCheckInterval{250};

  static std::shared_ptr<SessionWatchdogs> create(
      std::shared_ptr<CaptureEngineProtocol> captureEngine,
      std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
      std::shared_ptr<ConnectionDebugger> connectionDebugger, Hooks hooks, Context context);
  SessionWatchdogs(const SessionWatchdogs&) = delete;
  SessionWatchdogs& operator=(const SessionWatchdogs&) = delete;

  // For a new session, right before its answer goes out: forgets the last client activity and
  // the capture restart, and (re)starts the data-connection watch, the activity observer, the
  // liveness check and the capture observer. The grace is not touched.
  void start();
  // Cancels the grace, the data-connection watch, the observers and the liveness check.
  void stop();

  // The transport's state: failed or disconnected starts the grace (once), connected ends it.
  void onConnectionState(ConnectionState state);
  void cancelDisconnectGrace() { cancelAndClear(disconnectGraceTask_); }
  bool isDisconnectGraceRunning() const { return disconnectGraceTask_ != nullptr; }

 private:
  SessionWatchdogs(std::shared_ptr<CaptureEngineProtocol> captureEngine,
                   std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                   std::shared_ptr<ConnectionDebugger> connectionDebugger, Hooks hooks,
                   Context context);

  void startDisconnectGrace();
  // The client has arrived once a connection of the session authenticated its control channel:
  // the data port accepts anyone's connection, so an open one proves nothing. A stranger's
  // connection therefore neither satisfies nor cancels this watch.
  void watchForDataConnection();
  bool hasClientArrived(EventStream<std::uint64_t>& promotions) const;
  void observeClientActivity();
  void startLivenessCheck();
  void observeCaptureState();
  asio::awaitable<void> onCaptureState(CaptureState state);
  asio::awaitable<void> handleCaptureFailure();
  void startDetachedReset(std::string reason, EventSeverity severity,
                          std::optional<std::string> userErrorMessage);

  const std::shared_ptr<CaptureEngineProtocol> captureEngine_;
  const std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager_;
  const std::shared_ptr<ConnectionDebugger> connectionDebugger_;
  const Hooks hooks_;
  const Context context_;
  const Logger logger_{"com.quellbrook.host", "SessionCoordinator"};

  std::shared_ptr<SessionTask> disconnectGraceTask_;
  std::shared_ptr<SessionTask> dataConnectionTask_;
  std::shared_ptr<SessionTask> clientActivityObserverTask_;
  std::shared_ptr<SessionTask> livenessTask_;
  std::shared_ptr<SessionTask> captureStateObserverTask_;
  // Set by the first capture failure of a session, cleared once a restart or the capture itself
  // has recovered.
  bool captureFailureRestartAttempted_ = false;
  mutable std::mutex clientActivityLock_;
  std::optional<TimerSource::TimePoint> lastClientActivityAt_;  // guarded by clientActivityLock_
};

}  // namespace norvane
