/*
 * Runs a small state machine that decides when the encoder's frames reach the peer session.
 * startCoordinating() creates a bridge, registers it with the encoder and starts five loops: four
 * wait for events from the session or the encoder and one refreshes the diagnostics on a timer.
 * The handlers read and set the phase, and activateBridge() and detachBridge() do the actual
 * joining and parting. The loops hold the coordinator weakly, so they do not keep it alive, and
 * stopCoordinating() cancels them before it takes the bridge down.
 */
#include "host_app/streaming/host_streaming_coordinator.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <exception>
#include <system_error>

namespace norvane {

// One observer loop on the main executor. Cancelling happens on the main executor too; the flag
// catches a value whose delivery was already under way when the task was cancelled.
struct HostStreamingCoordinator::ObserverTask {
  asio::cancellation_signal signal;
  bool cancelled = false;

  // The flag is set before the signal is emitted, so a loop that resumes because of the signal
  // already finds itself cancelled. Terminal is the cancellation type that a coroutine started
  // with co_spawn reacts to by default.
  void cancel() {
    cancelled = true;
    signal.emit(asio::cancellation_type::terminal);
  }
};

// The owner is locked only after a value has arrived, and that strong reference is dropped at the
// end of each pass. While the loop waits it therefore does not keep the coordinator alive, yet the
// coordinator cannot vanish in the middle of a handler. An empty value means the subscription has
// ended, and ends the loop too.
template <class Subscription, class Handler>
asio::awaitable<void> HostStreamingCoordinator::observerLoop(
    std::shared_ptr<ObserverTask> task, Subscription subscription,
    std::weak_ptr<HostStreamingCoordinator> owner, Handler handler) {
  while (!task->cancelled) {
    auto value = co_await subscription.next();
    if (!value || task->cancelled) co_return;
    auto self = owner.lock();
    if (!self) co_return;
    handler(*self, *value);
  }
}

std::shared_ptr<HostStreamingCoordinator> HostStreamingCoordinator::create(
    std::shared_ptr<EncoderPipelineProtocol> encoderPipeline,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, asio::any_io_executor mainExecutor,
    std::shared_ptr<TimerSource> timers) {
  // The constructor is private, which rules out std::make_shared here. The object must be owned by
  // a shared_ptr, because the loops get their weak reference from weak_from_this().
  return std::shared_ptr<HostStreamingCoordinator>(new HostStreamingCoordinator(
      std::move(encoderPipeline), std::move(webRTCSessionManager), std::move(eventLogStore),
      std::move(mainExecutor), std::move(timers)));
}

HostStreamingCoordinator::HostStreamingCoordinator(
    std::shared_ptr<EncoderPipelineProtocol> encoderPipeline,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, asio::any_io_executor mainExecutor,
    std::shared_ptr<TimerSource> timers)
    : encoderPipeline_(std::move(encoderPipeline)),
      webRTCSessionManager_(std::move(webRTCSessionManager)),
      eventLogStore_(std::move(eventLogStore)),
      mainExecutor_(std::move(mainExecutor)),
      timers_(std::move(timers)) {}

HostStreamingCoordinator::~HostStreamingCoordinator() {
  // The loops end by themselves once they find the coordinator gone; cancelling them on the main
  // executor ends their waits now.
  for (auto* task : {&connectionObserverTask_, &encoderObserverTask_, &videoChannelObserverTask_,
                     &diagnosticsTask_, &promotionObserverTask_}) {
    // The lambda copies the task pointer, so the task outlives this destructor until the posted
    // cancel has run.
    if (*task) asio::post(mainExecutor_, [t = *task] { t->cancel(); });
  }
}

template <class Subscription, class Handler>
std::shared_ptr<HostStreamingCoordinator::ObserverTask> HostStreamingCoordinator::observe(
    Subscription subscription, Handler handler) {
  auto task = std::make_shared<ObserverTask>();
  auto loop = observerLoop(task, std::move(subscription), weak_from_this(), std::move(handler));
  // The completion handler captures the task to keep the cancellation signal alive as long as the
  // coroutine that is bound to its slot. It ignores the exception it is given, so an exception
  // that leaves a loop ends that loop and goes no further.
  asio::co_spawn(mainExecutor_, std::move(loop),
                 asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) {}));
  return task;
}

std::shared_ptr<HostStreamingCoordinator::ObserverTask>
HostStreamingCoordinator::startDiagnosticsTask() {
  auto task = std::make_shared<ObserverTask>();
  // The lambda captures nothing and takes its state as parameters. Parameters are copied into the
  // coroutine's frame, whereas captures would live in the lambda object, which is gone once this
  // method returns.
  auto loop = [](std::shared_ptr<ObserverTask> t, std::weak_ptr<HostStreamingCoordinator> owner,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    while (!t->cancelled) {
      try {
        // The sleep comes first, so the first refresh happens one interval (500 ms) after the
        // start, not at once.
        co_await timers->sleep(diagnosticsRefreshInterval);
      } catch (const std::system_error&) {
        continue;  // an interrupted sleep is ignored; the loop checks for cancellation first
      }
      if (t->cancelled) co_return;
      auto self = owner.lock();
      if (!self) co_return;
      self->refreshDiagnostics();
    }
  };
  auto work = loop(task, weak_from_this(), timers_);
  asio::co_spawn(mainExecutor_, std::move(work),
                 asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) {}));
  return task;
}

void HostStreamingCoordinator::startCoordinating() {
  // The phase also falls to idle when the encoder stops while no client is connected; the
  // observers then still run and must not be doubled.
  if (phase_.get() != StreamingPhase::idle || connectionObserverTask_) stopCoordinating();
  phase_.set(StreamingPhase::awaitingConnection);

  transportBridge_ = std::make_shared<EncoderToTransportBridge>(bridgeSourceID);
  // The new bridge is still inactive, so frames that arrive now are discarded until
  // activateBridge() runs.
  encoderPipeline_->setEncodedFrameReceiver(transportBridge_);

  connectionObserverTask_ = observe(
      webRTCSessionManager_->connectionStateUpdates(),
      [](HostStreamingCoordinator& self, ConnectionState s) { self.handleConnectionState(s); });
  encoderObserverTask_ =
      observe(encoderPipeline_->stateChanges(),
              [](HostStreamingCoordinator& self, EncoderState s) { self.handleEncoderState(s); });
  videoChannelObserverTask_ = observe(
      webRTCSessionManager_->videoChannelStateUpdates(),
      [](HostStreamingCoordinator& self, DataChannelState s) { self.handleVideoChannelState(s); });
  diagnosticsTask_ = startDiagnosticsTask();
  promotionObserverTask_ = observe(
      webRTCSessionManager_->connectionPromotions(),
      [](HostStreamingCoordinator& self, std::uint64_t) { self.handleConnectionPromoted(); });

  // Covers an encoder that was running before the coordinator started: the bridge goes active here
  // without waiting for a state change to be delivered.
  refreshBridgeActivationIfReady();
  logger_.info("Streaming coordinator started");
  appendHistory("Streaming coordinator started");
}

// Also called by startCoordinating() to clear an earlier run, so it accepts tasks and a bridge
// that are null. The tasks are reset as well as cancelled, because startCoordinating() takes a
// non-null connection task as a sign of running observers. The restart count is kept and carries
// on in the next run.
void HostStreamingCoordinator::stopCoordinating() {
  for (auto* task : {&connectionObserverTask_, &encoderObserverTask_, &videoChannelObserverTask_,
                     &diagnosticsTask_, &promotionObserverTask_}) {
    if (*task) (*task)->cancel();
    task->reset();
  }
  if (transportBridge_) transportBridge_->deactivate();
  webRTCSessionManager_->attachVideoSource(nullptr);
  encoderPipeline_->setEncodedFrameReceiver(nullptr);
  transportBridge_.reset();
  phase_.set(StreamingPhase::idle);
  errorMessage_.set(std::nullopt);
  videoChannelIsOpen_ = false;
  logger_.info("Streaming coordinator stopped");
  appendHistory("Streaming coordinator stopped");
}

// Does nothing before a start or after a stop, when there is no bridge. The bridge is activated
// before it is attached, so the session is not given an inactive source. No keyframe is requested
// here; the callers and the other handlers do that where it is needed.
void HostStreamingCoordinator::activateBridge() {
  if (!transportBridge_) return;
  transportBridge_->activate();
  webRTCSessionManager_->attachVideoSource(transportBridge_);
  phase_.set(StreamingPhase::bridgeActive);
  logger_.info("Transport bridge activated — frames flowing");
  appendHistory("Transport bridge activated");
}

// The bridge object and its registration with the encoder stay in place, so activateBridge() can
// use the same bridge again. The phase is left to the caller.
void HostStreamingCoordinator::detachBridge() {
  if (transportBridge_) transportBridge_->deactivate();
  webRTCSessionManager_->attachVideoSource(nullptr);
}

void HostStreamingCoordinator::handleConnectionState(ConnectionState state) {
  switch (state) {
    case ConnectionState::connected:
      if (encoderPipeline_->isEncoding()) {
        if (phase_.get() != StreamingPhase::bridgeActive) {
          activateBridge();
        } else {
          // The encoder was started before this connection came up, so the bridge is already
          // running and the newly connected client would otherwise begin in the middle of a run of
          // delta frames.
          encoderPipeline_->forceKeyframe();
          logger_.info("TCP connected with bridge already active — forcing keyframe");
        }
      } else {
        phase_.set(StreamingPhase::awaitingConnection);
      }
      break;
    case ConnectionState::idle:
    case ConnectionState::disconnected:
    case ConnectionState::failed:
      // Paused is included so that a client lost during a display restart does not leave the phase
      // at paused. In the idle and awaitingConnection phases there is nothing to detach.
      if (phase_.get() == StreamingPhase::bridgeActive || phase_.get() == StreamingPhase::paused) {
        detachBridge();
        phase_.set(StreamingPhase::awaitingConnection);
      }
      break;
    // These states leave the bridge and the phase alone. While reconnecting, the bridge stays
    // attached, and it is detached only if the connection ends up idle, disconnected or failed.
    case ConnectionState::discovering:
    case ConnectionState::signaling:
    case ConnectionState::connecting:
    case ConnectionState::reconnecting:
      break;
  }
}

// A display restart passes through here twice. handleDisplayRestart() has set the phase to paused,
// so the encoder's stop is ignored by the bridgeActive check below; when the encoder reports
// encoding again, the phase goes from paused to bridgeActive.
void HostStreamingCoordinator::handleEncoderState(EncoderState state) {
  if (state == EncoderState::encoding) {
    if (phase_.get() == StreamingPhase::bridgeActive) return;
    activateBridge();
    // A channel that stayed open across an encoder restart reports no new opening, so the keyframe
    // has to be requested here.
    if (videoChannelIsOpen_) {
      encoderPipeline_->forceKeyframe();
      logger_.info("Encoder started with video channel already open — forcing keyframe");
    }
    return;
  }
  if (phase_.get() != StreamingPhase::bridgeActive) return;
  detachBridge();
  // The idle result is the case startCoordinating() allows for: the phase is idle although the
  // observers are still running.
  phase_.set(webRTCSessionManager_->connectionState() == ConnectionState::connected
                 ? StreamingPhase::awaitingConnection
                 : StreamingPhase::idle);
}

void HostStreamingCoordinator::handleVideoChannelState(DataChannelState state) {
  // Remembered even when the encoder is not running, so that handleEncoderState() can request the
  // keyframe once it starts.
  videoChannelIsOpen_ = state == DataChannelState::open;
  if (!videoChannelIsOpen_) return;
  if (encoderPipeline_->isEncoding()) {
    encoderPipeline_->forceKeyframe();
    logger_.info("Video channel opened — forcing keyframe for reliable decoder init");
  } else {
    logger_.info(
        "Video channel opened but encoder not running — keyframe deferred to encoder start");
  }
}

void HostStreamingCoordinator::handleConnectionPromoted() {
  // Media starts only now; the client's decoder needs a keyframe with parameter sets first.
  if (!encoderPipeline_->isEncoding()) return;
  encoderPipeline_->forceKeyframe();
  logger_.info("Connection authenticated — forcing keyframe");
}

void HostStreamingCoordinator::refreshBridgeActivationIfReady() {
  const bool encoding = encoderPipeline_->isEncoding();
  if (encoding && phase_.get() != StreamingPhase::bridgeActive) {
    activateBridge();
  } else if (!encoding && phase_.get() == StreamingPhase::bridgeActive) {
    const bool connected = webRTCSessionManager_->connectionState() == ConnectionState::connected;
    if (connected && encoderPipeline_->isEncoding()) return;
    detachBridge();
    phase_.set(connected ? StreamingPhase::awaitingConnection : StreamingPhase::idle);
  }
}

void HostStreamingCoordinator::handleDisplayRestart() {
  if (phase_.get() != StreamingPhase::bridgeActive) return;
  phase_.set(StreamingPhase::paused);
  detachBridge();
  ++restartCount_;
  // The current value is copied, changed and published again, so the new count shows at once and
  // not only at the next timed refresh.
  auto diagnostics = streamDiagnostics_.get();
  diagnostics.restartCount = restartCount_;
  streamDiagnostics_.set(diagnostics);
  logger_.info("Display restart: bridge paused, awaiting encoder restart");
  appendHistory("Display restart: bridge paused (restart #" +
                std::to_string(diagnostics.restartCount) + ")");
}

void HostStreamingCoordinator::refreshDiagnostics() {
  auto diagnostics = webRTCSessionManager_->streamDiagnostics();
  // The session's snapshot replaces the whole value, so the coordinator's own count has to be
  // written into it each time.
  diagnostics.restartCount = restartCount_;
  streamDiagnostics_.set(diagnostics);
}

void HostStreamingCoordinator::appendHistory(const std::string& message) {
  // Appended by a separate main-thread task; the caller does not wait for it.
  asio::post(mainExecutor_,
             [store = eventLogStore_, item = EventLogItem::make(EventSeverity::info, eventCategory,
                                                                message)] { store->append(item); });
}

}  // namespace norvane
