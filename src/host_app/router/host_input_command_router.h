#pragma once

#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "async/timer_source.h"
#include "diagnostics/event_log_store.h"
#include "host_app/router/control_route.h"
#include "host_app/router/session_control_router.h"
#include "input_control/input_injection_queue.h"
#include "input_control/input_injection_service.h"
#include "input_control/input_router_rejection.h"
#include "logging/logger.h"
#include "shared_models/session_feature_models.h"
#include "transport/control_channel_guard.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// The host's reader of the control channel. For the one armed session it takes the envelopes the
// peer transport decodes, one at a time in arrival order, and passes each through a table: every
// kind the host reads has its admission rules (fresh, signed, not while locked, decodable, same
// session, not in view-only), applied here once with the session's ControlChannelGuard, then its
// step. The handshake binds the channel to the session token (and promotes the data connection
// that carried it, so media starts only then); input goes to the injection service through a
// bounded queue on the injector's own executor, so typing never holds the loop; the other kinds
// go to the handlers features register. It answers pings and sends nothing else; refusals are
// counted and go to the debug log, what the user should see to the event log.
//
// Create with create(). The table, the handlers and each arming's state live on a strand over the
// given executor: registration is posted there, so no lock is needed. startListening,
// stopListening and the figures belong to one caller thread (the coordinator's).
class HostInputCommandRouter : public std::enable_shared_from_this<HostInputCommandRouter>,
                               public SessionControlRouter {
 public:
  struct Environment {
    asio::any_io_executor executor;  // a worker pool (tests: a manual executor)
    TimerSource* timers = nullptr;   // the handshake watchdog's monotonic delay
    std::function<Date()> now = [] { return Date::now(); };  // wall clock: spacing and pongs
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

  // Arms for the guard's session (re-arms when already armed); returns at once, already subscribed
  // to the received messages, so none sent after it returns is missed. The guard checks the
  // handshake and every authenticated kind; without a token none passes.
  void startListening(std::shared_ptr<ControlChannelGuard> guard) override;
  // Disarms; drops the client's input not injected yet, has the injector release a button the
  // client left pressed once the command it is typing ends, and calls the session-ended hook on
  // the strand. Never waits on the injector. Harmless when not armed.
  void stopListening() override;

  // A feature's handler for one kind (none: the kind is admitted and then dropped, or refused
  // where the kind counts a missing handler); replaces the kind's previous handler. Any thread:
  // the change is posted to the strand, so an envelope already taken may still see the old one.
  // Register at the composition root, before the first arming.
  template <class Message>
  void handle(ControlRoute<Message> route, std::type_identity_t<ControlHandler<Message>> handler) {
    onStrand([kind = route.kind, handler = std::move(handler)](HostInputCommandRouter& self) {
      self.handlers_[ordinal(kind)] = handler;
    });
  }
  // Admission inputs, read on the strand; they default to "unlocked" and "enabled".
  void setLockStateProvider(std::function<HostLockState()> provider);
  void setRemoteUnlockEnabled(std::function<bool()> provider);
  void setOnSessionEnded(std::function<void()> hook);

  // Figures of the current arming. An input command counts as processed once the injection queue
  // takes it; if injecting it fails later, it counts as rejected too.
  std::uint64_t commandsProcessed() const;
  std::uint64_t commandsRejected() const;
  bool isControlChannelAuthenticated() const;
  std::uint64_t lastAcceptedAuthCounter() const;

 private:
  // One startListening's session. The guard and the session are fixed; the figures are read from
  // the caller's thread; the rest is touched on the strand only.
  struct Arming : std::enable_shared_from_this<Arming> {
    explicit Arming(std::shared_ptr<ControlChannelGuard> sessionGuard)
        : guard(std::move(sessionGuard)), sessionID(guard->sessionID()) {}
    const std::shared_ptr<ControlChannelGuard> guard;
    const Uuid sessionID;
    std::atomic<bool> active{true};  // cleared by stopListening
    std::atomic<std::uint64_t> processed{0};
    std::atomic<std::uint64_t> rejected{0};
    std::optional<Date> lastQualityAdjustAt;
    std::optional<Date> lastDisplaySwitchAt;
    std::optional<Date> lastFileTransferOfferAt;
    std::int64_t unlockAttempts = 0;
    std::optional<Date> lastUnlockAttemptAt;
  };
  struct ListenTask;
  // An admitted envelope on its way to its kind's step, with what the rules found about the
  // connection that carried it.
  struct Delivery {
    const ReceivedDataMessage& received;
    bool figuresCount = true;  // false: figuresOnlyFromPromotedConnection, and it is not
  };
  // One kind's row of the table: its rules, then decode, session and view-only checks and the
  // kind's step (built by addRoute).
  struct Route {
    ControlAdmission admission;
    std::function<asio::awaitable<void>(Arming&, const ReceivedDataMessage&)> run;
  };
  template <class Message>
  using Step = asio::awaitable<void> (HostInputCommandRouter::*)(Arming&, const Message&,
                                                                 const Delivery&);
  template <class Message>
  using Decoder = Message (DataChannelEnvelope::*)() const;
  template <class Message>
  using SessionOf = Uuid (*)(const Message&);
  // The payload of kinds whose step reads the envelope itself (or nothing of it).
  struct Undecoded {};

  HostInputCommandRouter(std::shared_ptr<InputInjectionServiceProtocol> inputService,
                         std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                         std::shared_ptr<EventLogStoreProtocol> eventLogStore,
                         ModeProvider modeProvider, Environment environment);

  void onStrand(std::function<void(HostInputCommandRouter&)> change);
  template <class Message>
  ControlHandler<Message> handlerFor(ControlRoute<Message> route) const {
    const auto* handler = std::any_cast<ControlHandler<Message>>(&handlers_[ordinal(route.kind)]);
    return handler ? *handler : nullptr;
  }

  // The table (control_route_table.cpp).
  void buildRoutes();
  template <class Message>
  void addRoute(DataChannelMessageKind kind, ControlAdmission admission, Decoder<Message> decode,
                SessionOf<Message> sessionOf, Step<Message> step);
  template <class Message>
  asio::awaitable<void> runRoute(Arming& arming, const ReceivedDataMessage& received,
                                 const ControlAdmission& rules, Decoder<Message> decode,
                                 SessionOf<Message> sessionOf, Step<Message> step);
  bool admitEnvelope(Arming& arming, const ControlAdmission& rules,
                     const DataChannelEnvelope& envelope);
  bool admitSession(Arming& arming, const ControlAdmission& rules, const Uuid& sessionID);

  static asio::awaitable<void> listen(std::weak_ptr<HostInputCommandRouter> weak,
                                      std::shared_ptr<ListenTask> task);
  void watchdogFired(const std::shared_ptr<Arming>& arming);
  asio::awaitable<void> dispatch(Arming& arming, ReceivedDataMessage& message);
  void appendEvent(EventSeverity severity, const std::string& category, const std::string& message);
  // Counts and logs a refusal with a text; drops silently without one. Always false.
  bool refuse(Arming& arming, const std::optional<std::string>& reason);
  bool isLocked() const;
  bool isViewOnly() const;
  bool allowBySpacing(std::optional<Date>& last, double spacingSeconds);
  void injectionFailed(Arming& arming, const std::string& reason);
  std::int64_t countUnlockAttempt(Arming& arming);

  // Each kind's step after admission (host_input_command_handlers.cpp).
  using R = Delivery;
  asio::awaitable<void> handshake(Arming&, const ControlChannelAuthMessage&, const R&);
  asio::awaitable<void> ping(Arming&, const PingMessage&, const R&);
  asio::awaitable<void> input(Arming&, const InputCommandMessage&, const R&);
  asio::awaitable<void> displaySwitch(Arming&, const DisplaySwitchRequestMessage&, const R&);
  asio::awaitable<void> fileTransfer(Arming&, const FileTransferMessage&, const R&);
  asio::awaitable<void> terminalInput(Arming&, const TerminalInputMessage&, const R&);
  asio::awaitable<void> clipboardSync(Arming&, const ClipboardSyncMessage&, const R&);
  asio::awaitable<void> chat(Arming&, const SessionChatMessage&, const R&);
  asio::awaitable<void> qualityAdjust(Arming&, const QualityAdjustMessage&, const R&);
  asio::awaitable<void> keyframeRequest(Arming&, const Undecoded&, const R&);
  asio::awaitable<void> unlockPassword(Arming&, const Undecoded&, const R&);
  // Hands the message to the kind's handler when there is one.
  template <class Message, const ControlRoute<Message>& route>
  asio::awaitable<void> toHandler(Arming&, const Message& message, const R&) {
    if (auto handler = handlerFor(route)) co_await handler(message);
  }

  const std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager_;
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  const ModeProvider modeProvider_;
  const Environment environment_;
  const Logger logger_{"com.quellbrook.host", "InputRouter"};
  asio::strand<asio::any_io_executor> strand_;
  const std::shared_ptr<InputInjectionQueue> injections_;

  // Built once by the constructor, then only read: one row per ordinal of a kind.
  static constexpr std::size_t kKindSlots = 32;
  std::array<Route, kKindSlots> routes_;

  // Strand only.
  std::array<std::any, kKindSlots> handlers_;  // ControlHandler<Message> of the kind's route
  std::function<HostLockState()> lockStateProvider_;
  std::function<bool()> remoteUnlockEnabled_;
  std::function<void()> onSessionEnded_;

  // The caller's thread only: the current arming's loop and its watchdog.
  std::shared_ptr<ListenTask> listenTask_;
  TimerHandle authTimeoutTask_;
};

}  // namespace norvane
