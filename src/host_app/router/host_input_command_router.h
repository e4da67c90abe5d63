#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "async/timer_source.h"
#include "diagnostics/event_log_store.h"
#include "host_app/router/session_control_router.h"
#include "input_control/input_injection_queue.h"
#include "input_control/input_injection_service.h"
#include "input_control/input_router_rejection.h"
#include "logging/logger.h"
#include "shared_models/session_feature_models.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// The host's reader of the control channel. For the one armed session it takes the envelopes the
// peer transport decodes, one at a time in arrival order, and hands each kind to its handler:
// the handshake binds the channel to the session token (and promotes the data connection that
// carried it, so media starts only then); later commands must carry a rising authenticated
// counter and most a fresh timestamp; input goes to the injection service through a bounded
// queue on the injector's own executor, so typing never holds the loop; everything else goes to
// callbacks the coordinator and the composition root install. It answers pings and sends nothing
// else; refusals are counted and go to the debug log, what the user should see to the event log.
//
// Create with create(); the listening loop and the watchdog run on a strand over the given
// executor and hold the router only weakly until they start.
class HostInputCommandRouter : public std::enable_shared_from_this<HostInputCommandRouter>,
                               public SessionControlRouter {
 public:
  struct Environment {
    asio::any_io_executor executor;  // a worker pool (tests: a manual executor)
    TimerSource* timers = nullptr;   // the handshake watchdog's monotonic delay
    std::function<Date()> now = [] { return Date::now(); };  // wall clock: freshness and spacing
    asio::any_io_executor injectionExecutor;  // the injector's own thread; none: `executor`
  };

  using ModeProvider = std::function<SessionControlMode()>;
  template <class T>
  using AsyncCallback = std::function<asio::awaitable<void>(T)>;

  static constexpr std::chrono::seconds kAuthenticationWatchdogDelay{30};
  static constexpr double kQualityAdjustSpacingSeconds = 10;
  static constexpr double kDisplaySwitchSpacingSeconds = 2;
  static constexpr double kFileTransferOfferSpacingSeconds = 2;
  static constexpr std::int64_t kUnlockAttemptsPerWindow = 5;
  static constexpr double kUnlockQuietPeriodSeconds = 30;
  static constexpr std::size_t kMaxUnlockPasswordCharacters = 256;

  static std::shared_ptr<HostInputCommandRouter> create(
      std::shared_ptr<InputInjectionServiceProtocol> inputService,
      std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
      std::shared_ptr<EventLogStoreProtocol> eventLogStore, ModeProvider modeProvider,
      Environment environment);
  ~HostInputCommandRouter();
  HostInputCommandRouter(const HostInputCommandRouter&) = delete;
  HostInputCommandRouter& operator=(const HostInputCommandRouter&) = delete;

  // Arms for one session (re-arms when already armed); returns at once, already subscribed to the
  // received messages, so none sent after it returns is missed. Without a token no handshake can
  // succeed and every authenticated kind is refused.
  void startListening(const Uuid& sessionID,
                      std::optional<std::string> expectedSessionTokenHex) override;
  // Disarms; drops the client's input not injected yet, has the injector release a button the
  // client left pressed once the command it is typing ends, and calls onSessionEnded. Never waits
  // on the injector. Harmless when not armed.
  void stopListening() override;

  // Providers and callbacks may be replaced at any time from any thread; each is read when it is
  // called. Unset callbacks are absent; the providers default to "unlocked" and "enabled".
  void setLockStateProvider(std::function<HostLockState()> provider);
  void setRemoteUnlockEnabled(std::function<bool()> provider);
  void setOnQualityAdjust(std::function<void(StreamQualityPreset)> hook);
  void setOnSetActiveDisplays(AsyncCallback<SetActiveDisplaysMessage> hook);
  void setOnFileTransferMessage(AsyncCallback<FileTransferMessage> hook);
  void setOnDisplaySwitchRequest(AsyncCallback<DisplaySwitchRequestMessage> hook);
  void setOnKeyframeRequest(std::function<void()> hook);
  // The password is valid until the returned awaitable completes; the router wipes its copies
  // afterwards, so the callee must copy (and wipe) what it keeps.
  void setOnUnlockPassword(std::function<asio::awaitable<void>(const std::string& password)> hook);
  void setOnClipboardSync(std::function<void(const std::string& text)> hook);
  void setOnClipboardRequest(std::function<void()> hook);
  void setOnTerminalOpen(std::function<void(const TerminalOpenMessage&)> hook);
  void setOnTerminalInput(std::function<void(const TerminalInputMessage&)> hook);
  void setOnTerminalResize(std::function<void(const TerminalResizeMessage&)> hook);
  void setOnTerminalClose(std::function<void(const TerminalCloseMessage&)> hook);
  void setOnSessionEnded(std::function<void()> hook);

  // Figures of the current arming (read under the lock). An input command counts as processed
  // once the injection queue takes it; if injecting it fails later, it counts as rejected too.
  std::uint64_t commandsProcessed() const;
  std::uint64_t commandsRejected() const;
  bool isControlChannelAuthenticated() const;
  std::uint64_t lastAcceptedAuthCounter() const;

  // Pairs of hexadecimal digits, either case; none for an odd length or another character.
  static std::optional<Bytes> bytesFromHex(std::string_view hex);

 private:
  struct Callbacks {
    std::function<HostLockState()> lockStateProvider = [] {
      return HostLockState::unlockedActiveSession;
    };
    std::function<bool()> remoteUnlockEnabled = [] { return true; };
    std::function<void(StreamQualityPreset)> onQualityAdjust;
    AsyncCallback<SetActiveDisplaysMessage> onSetActiveDisplays;
    AsyncCallback<FileTransferMessage> onFileTransferMessage;
    AsyncCallback<DisplaySwitchRequestMessage> onDisplaySwitchRequest;
    std::function<void()> onKeyframeRequest;
    std::function<asio::awaitable<void>(const std::string&)> onUnlockPassword;
    std::function<void(const std::string&)> onClipboardSync;
    std::function<void()> onClipboardRequest;
    std::function<void(const TerminalOpenMessage&)> onTerminalOpen;
    std::function<void(const TerminalInputMessage&)> onTerminalInput;
    std::function<void(const TerminalResizeMessage&)> onTerminalResize;
    std::function<void(const TerminalCloseMessage&)> onTerminalClose;
    std::function<void()> onSessionEnded;
  };
  struct ListenTask;

  HostInputCommandRouter(std::shared_ptr<InputInjectionServiceProtocol> inputService,
                         std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                         std::shared_ptr<EventLogStoreProtocol> eventLogStore,
                         ModeProvider modeProvider, Environment environment);

  template <class F>
  F callback(F Callbacks::*member) const {
    std::lock_guard lock(callbacksMutex_);
    return callbacks_.*member;
  }
  template <class F>
  void setCallback(F Callbacks::*member, F value) {
    std::lock_guard lock(callbacksMutex_);
    callbacks_.*member = std::move(value);
  }

  static asio::awaitable<void> listen(std::weak_ptr<HostInputCommandRouter> weak,
                                      std::shared_ptr<ListenTask> task);
  void watchdogFired(const std::shared_ptr<std::atomic<bool>>& cancelled);
  asio::awaitable<void> dispatch(ReceivedDataMessage& message);
  void appendEvent(EventSeverity severity, const std::string& category, const std::string& message);
  void rejectCommand(const std::string& reason);

  // Authentication and freshness.
  bool isFresh(const DataChannelEnvelope& envelope) const;
  bool validateControlEnvelopeAuth(const DataChannelEnvelope& envelope);
  asio::awaitable<void> handleControlAuthEnvelope(const ReceivedDataMessage& message);
  void handlePing(const ReceivedDataMessage& message);

  // Per-kind handlers.
  std::optional<InputRouterRejection> routed(const Uuid& sessionID) const;
  bool isSameSession(const Uuid& sessionID) const;
  bool isLocked() const;
  bool isViewOnly() const;
  bool allowBySpacing(std::optional<Date> HostInputCommandRouter::*field, double spacingSeconds);
  void handleInputEnvelope(const DataChannelEnvelope& envelope);
  void injectionFailed(const std::string& reason);
  asio::awaitable<void> handleDisplaySwitchEnvelope(const DataChannelEnvelope& envelope);
  asio::awaitable<void> handleFileTransferEnvelope(const DataChannelEnvelope& envelope);
  void handleTerminalOpenEnvelope(const DataChannelEnvelope& envelope);
  void handleTerminalInputEnvelope(const DataChannelEnvelope& envelope);
  void handleTerminalResizeEnvelope(const DataChannelEnvelope& envelope);
  void handleTerminalCloseEnvelope(const DataChannelEnvelope& envelope);
  void handleClipboardSyncEnvelope(const DataChannelEnvelope& envelope);
  void handleClipboardRequestEnvelope(const DataChannelEnvelope& envelope);
  void handleChatEnvelope(const DataChannelEnvelope& envelope);
  void handleQualityAdjustEnvelope(const DataChannelEnvelope& envelope);
  asio::awaitable<void> handleSetActiveDisplaysEnvelope(const DataChannelEnvelope& envelope);
  void handleKeyframeRequestEnvelope(const DataChannelEnvelope& envelope);
  asio::awaitable<void> handleUnlockPasswordEnvelope(DataChannelEnvelope& envelope);
  std::int64_t countUnlockAttempt();

  const std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager_;
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  const ModeProvider modeProvider_;
  const Environment environment_;
  const Logger logger_{"com.quellbrook.host", "InputRouter"};
  asio::strand<asio::any_io_executor> strand_;
  const std::shared_ptr<InputInjectionQueue> injections_;

  // Guards every field whose name begins with an underscore; never held across an await, a
  // callback, a log write or a call into another component.
  mutable std::mutex lock_;
  std::optional<Uuid> _activeSessionID;
  bool _isEnabled = false;
  std::uint64_t _commandsProcessed = 0;
  std::uint64_t _commandsRejected = 0;
  std::optional<Date> _lastQualityAdjustAt;
  std::optional<Date> _lastDisplaySwitchAt;
  std::optional<Date> _lastFileTransferOfferAt;
  std::optional<std::string> _expectedSessionTokenHex;
  bool _controlChannelAuthenticated = false;
  std::uint64_t _lastAcceptedAuthCounter = 0;
  std::int64_t _unlockAttempts = 0;
  std::optional<Date> _lastUnlockAttemptAt;

  // The loop and the watchdog of the current arming; start and stop come from the main thread.
  std::mutex tasksMutex_;
  std::shared_ptr<ListenTask> listenTask_;
  TimerHandle authTimeoutTask_;
  std::shared_ptr<std::atomic<bool>> authTimeoutCancelled_;

  mutable std::mutex callbacksMutex_;
  Callbacks callbacks_;
};

}  // namespace norvane
