/*
 * Runs the listening loop of one armed session and decides which received envelopes reach their
 * step. startListening subscribes to the transport and spawns listen on the strand; listen passes
 * each envelope to dispatch, which finds its row in the table, applies admitEnvelope and then
 * awaits the row's run function. The caller's thread and the strand share the arming through
 * atomics, while streams, handlers and providers are changed by work posted to the strand.
 * stopListening or a new startListening marks the old arming inactive before its stream is
 * cancelled, so a late envelope finds the session already closed.
 */
#include "host_app/router/host_input_command_router.h"

#include <string.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "input_control/input_command_validation.h"
#include "shared_models/peer_visible_texts.h"

namespace norvane {

// One arming's listening loop: the stream it reads (subscribed when armed, then touched only on
// the router's strand) and whether stopListening asked it to end.
struct HostInputCommandRouter::ListenTask {
  std::shared_ptr<Arming> arming;
  // Set on the caller's thread and read by the loop on the strand, hence atomic.
  std::atomic<bool> cancelled{false};
  EventStream<ReceivedDataMessage> stream;
  // Held separately so that the timer's callback can keep the flag without keeping the whole task
  // and its stream alive.
  std::shared_ptr<std::atomic<bool>> watchdogCancelled = std::make_shared<std::atomic<bool>>();
};

std::shared_ptr<HostInputCommandRouter> HostInputCommandRouter::create(
    std::shared_ptr<InputInjectionServiceProtocol> inputService,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, ModeProvider modeProvider,
    Environment environment) {
  // The constructor is private, so make_shared cannot reach it. The router must be owned by a
  // shared_ptr, because onStrand, the watchdog and the loop all start from weak_from_this().
  return std::shared_ptr<HostInputCommandRouter>(new HostInputCommandRouter(
      std::move(inputService), std::move(webRTCSessionManager), std::move(eventLogStore),
      std::move(modeProvider), std::move(environment)));
}

// strand_ and injections_ read environment_, not the parameter, which has been moved from by then.
// This depends on environment_ being declared before them in the class.
HostInputCommandRouter::HostInputCommandRouter(
    std::shared_ptr<InputInjectionServiceProtocol> inputService,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, ModeProvider modeProvider,
    Environment environment)
    : webRTCSessionManager_(std::move(webRTCSessionManager)),
      eventLogStore_(std::move(eventLogStore)),
      modeProvider_(std::move(modeProvider)),
      environment_(std::move(environment)),
      strand_(asio::make_strand(environment_.executor)),
      injections_(InputInjectionQueue::create(
          std::move(inputService), environment_.injectionExecutor ? environment_.injectionExecutor
                                                                  : environment_.executor)) {
  // No shared_ptr owns the router yet, so weak_from_this() would be empty during this call.
  buildRoutes();
}

HostInputCommandRouter::~HostInputCommandRouter() {
  // A running loop holds the router, so only a loop that never started (or ended) is left here.
  if (listenTask_) *listenTask_->watchdogCancelled = true;
  authTimeoutTask_.cancel();
}

// The change is queued, never run inline, and is dropped if the router is gone by its turn.
// Changes posted from one thread run in the order they were posted.
void HostInputCommandRouter::onStrand(std::function<void(HostInputCommandRouter&)> change) {
  asio::post(strand_, [weak = weak_from_this(), change = std::move(change)] {
    if (auto self = weak.lock()) change(*self);
  });
}

void HostInputCommandRouter::startListening(std::shared_ptr<ControlChannelGuard> guard) {
  // Read before the guard is moved into the arming below.
  const std::string id = guard->sessionID().toString();
  auto task = std::make_shared<ListenTask>();
  task->arming = std::make_shared<Arming>(std::move(guard));

  if (auto previous = std::exchange(listenTask_, nullptr)) {
    previous->arming->active = false;
    previous->cancelled = true;
    *previous->watchdogCancelled = true;
    // The stream belongs to the strand, so it is cancelled there. The lambda holds the old task,
    // which keeps the stream alive until then.
    asio::post(strand_, [previous] { previous->stream.cancel(); });
  }
  // Watchdog: reports a channel still unauthenticated after the delay, once per arming.
  authTimeoutTask_.cancel();
  // Without a timer source there is no watchdog, and the session runs the same otherwise.
  if (environment_.timers) {
    authTimeoutTask_ = environment_.timers->schedule(
        kAuthenticationWatchdogDelay, strand_,
        [weak = weak_from_this(), arming = std::weak_ptr<Arming>(task->arming),
         cancelled = task->watchdogCancelled] {
          // The flag is tested as well because the callback may already be queued on the strand
          // when cancel() is called.
          auto self = weak.lock();
          auto current = arming.lock();
          if (self && current && !*cancelled) self->watchdogFired(current);
        });
  }
  // Subscribed before returning: the transport does not replay, and a client may send its
  // handshake as soon as the caller opens the data listener.
  task->stream = webRTCSessionManager_->receiveDataMessages();
  // Stored before the next line moves task away; afterwards the local pointer is empty.
  listenTask_ = task;
  asio::co_spawn(strand_, listen(weak_from_this(), std::move(task)), asio::detached);

  logger_.info("Input router started for session %s", id.c_str());
  appendEvent(EventSeverity::info, "Input", "Input router started for session " + id);
}

void HostInputCommandRouter::stopListening() {
  authTimeoutTask_.cancel();
  std::uint64_t processed = 0;
  std::uint64_t rejected = 0;
  if (auto previous = std::exchange(listenTask_, nullptr)) {
    previous->arming->active = false;
    previous->cancelled = true;
    *previous->watchdogCancelled = true;
    // Taken from the old task because listenTask_ is already empty, so commandsProcessed() and
    // commandsRejected() would now return 0.
    processed = previous->arming->processed;
    rejected = previous->arming->rejected;
    asio::post(strand_, [previous] { previous->stream.cancel(); });
  }
  // Waiting commands are dropped before the release is requested, so that none of them can press
  // the button again afterwards.
  injections_->discardPending();
  injections_->releaseHeldPointerButton();
  // The hook is set on the strand and is therefore read and called there too. This is posted even
  // when nothing was armed.
  onStrand([](HostInputCommandRouter& self) {
    if (self.onSessionEnded_) self.onSessionEnded_();
  });
  logger_.info("Input router stopped (processed: %llu, rejected: %llu)",
               static_cast<unsigned long long>(processed),
               static_cast<unsigned long long>(rejected));
  appendEvent(EventSeverity::info, "Input",
              "Input router stopped \u2014 " + std::to_string(processed) + " processed, " +
                  std::to_string(rejected) + " rejected");
}

asio::awaitable<void> HostInputCommandRouter::listen(std::weak_ptr<HostInputCommandRouter> weak,
                                                     std::shared_ptr<ListenTask> task) {
  // The strong reference is held until the loop ends, so a running loop keeps the router alive and
  // stopListening is what lets it go. If the router died before the loop started, nothing is read.
  auto self = weak.lock();
  if (!self) co_return;
  while (!task->cancelled) {
    std::optional<ReceivedDataMessage> message;
    try {
      message = co_await task->stream.next();
    } catch (const std::system_error&) {
      // An error from the stream ends the loop just as the end of the stream does.
      break;
    }
    // An empty result means that the stream has ended. The flag is tested again because
    // stopListening may have run during the wait, and an envelope that arrives after it must not
    // be dispatched.
    if (!message || task->cancelled) break;
    // Awaited before the next read, so two steps of one arming never overlap. A handler that takes
    // long delays the envelopes behind it.
    co_await self->dispatch(*task->arming, *message);
  }
  task->stream.cancel();
}

void HostInputCommandRouter::watchdogFired(const std::shared_ptr<Arming>& arming) {
  // A handshake accepted in time makes this silent. Otherwise it only reports: the loop goes on
  // and still reads a late handshake.
  if (arming->guard->isAuthenticated()) return;
  logger_.error("Control channel not authenticated 30 s after session start");
  appendEvent(EventSeverity::warning, "Trust",
              "Control channel not authenticated 30 s after session start \u2014 possible protocol "
              "mismatch or "
              "unauthenticated client");
}

void HostInputCommandRouter::appendEvent(EventSeverity severity, const std::string& category,
                                         const std::string& message) {
  if (eventLogStore_) eventLogStore_->append(EventLogItem::make(severity, category, message));
}

bool HostInputCommandRouter::refuse(Arming& arming, const std::optional<std::string>& reason) {
  // No text means the drop is deliberate and silent, so it must not raise the figure.
  if (!reason) return false;
  ++arming.rejected;
  logger_.debug("Input rejected: %s", reason->c_str());
  return false;
}

asio::awaitable<void> HostInputCommandRouter::dispatch(Arming& arming,
                                                       ReceivedDataMessage& message) {
  // The ordinal indexes a fixed array without a bounds check, so the ordinal of each kind must
  // stay below kKindSlots.
  const Route& route = routes_[ordinal(message.envelope.kind)];
  // Host-to-client kinds and the kinds the host does not use: no effect at all.
  if (!route.run) co_return;
  // A secret payload is wiped on the way out, whatever happens below.
  struct WipePayload {
    // Null for kinds whose payload is not secret, which makes the destructor do nothing.
    Bytes* payload;
    ~WipePayload() {
      // An empty vector's data() may be null, which explicit_bzero must not be given.
      if (payload && !payload->empty()) explicit_bzero(payload->data(), payload->size());
      if (payload) payload->clear();
    }
  } wipe{route.admission.secretPayload ? &message.envelope.payload : nullptr};
  // A step's failure is its own: nothing a client sends may end the loop.
  try {
    if (!admitEnvelope(arming, route.admission, message.envelope)) co_return;
    // Awaited inside this frame, so a secret payload stays intact until the step has finished and
    // is wiped only then.
    co_await route.run(arming, message);
  } catch (const std::exception& e) {
    logger_.error("Control message handler failed: %s", e.what());
  }
}

bool HostInputCommandRouter::admitEnvelope(Arming& arming, const ControlAdmission& rules,
                                           const DataChannelEnvelope& envelope) {
  using Freshness = ControlChannelGuard::Freshness;
  // For authenticated kinds one accept call covers freshness and authentication. Kinds that need
  // only freshness take the other branch, and kinds with neither rule go straight to the lock
  // check.
  if (rules.authenticated) {
    // Freshness first: a stale envelope is refused before its counter is looked at.
    const auto verdict =
        arming.guard->accept(envelope, rules.fresh ? Freshness::required : Freshness::notChecked);
    if (verdict == ControlChannelVerdict::stale) return refuse(arming, rules.stale);
    if (verdict != ControlChannelVerdict::accepted) return refuse(arming, rules.unauthenticated);
  } else if (rules.fresh &&
             arming.guard->checkFreshness(envelope) != ControlChannelVerdict::accepted) {
    return refuse(arming, rules.stale);
  }
  // Last, so the lock provider is asked only about envelopes that passed the guard's checks.
  if (rules.refusedWhileLocked && isLocked())
    return refuse(arming, std::string(PeerVisibleTexts::commandRefusedWhileLocked));
  return true;
}

bool HostInputCommandRouter::admitSession(Arming& arming, const ControlAdmission& rules,
                                          const Uuid& sessionID) {
  using Session = ControlAdmission::Session;
  // Read once, because stopListening may clear it from another thread; the session and the flag
  // passed to validateRouting then always agree.
  const bool active = arming.active;
  if (rules.session == Session::routed) {
    const auto current = active ? std::optional<Uuid>(arming.sessionID) : std::nullopt;
    if (auto rejection = InputCommandValidation::validateRouting(
            sessionID, current, active, webRTCSessionManager_->connectionState())) {
      // otherSession is only a prefix here. Without it the rejection's own description remains, so
      // a routing refusal is always counted.
      return refuse(arming, rules.otherSession.value_or("") + rejection->description());
    }
  } else if (rules.session == Session::same && (!active || sessionID != arming.sessionID)) {
    // A message for another session, or for a closed one, is dropped without a count or a log
    // line.
    return false;
  }
  return true;
}

bool HostInputCommandRouter::isLocked() const {
  // Only lockedOrLoginWindow counts as locked; any other state lets commands through and makes
  // unlockPassword ignore its request.
  return lockStateProvider_ && lockStateProvider_() == HostLockState::lockedOrLoginWindow;
}

bool HostInputCommandRouter::isViewOnly() const {
  return modeProvider_ && modeProvider_() == SessionControlMode::viewOnly;
}

bool HostInputCommandRouter::allowBySpacing(std::optional<Date>& last, double spacingSeconds) {
  const Date now = environment_.now();
  // Only a permitted use moves the time, so refused requests do not lengthen the wait. With 2 s
  // spacing and a use at 0 s, one at 1.5 s is refused and one at 2 s passes.
  if (last && now.secondsSince(*last) < spacingSeconds) return false;
  last = now;
  return true;
}

std::uint64_t HostInputCommandRouter::commandsProcessed() const {
  // Falls back to 0 once stopListening has released the task; the final figures are then found
  // only in its log lines.
  return listenTask_ ? listenTask_->arming->processed.load() : 0;
}

std::uint64_t HostInputCommandRouter::commandsRejected() const {
  return listenTask_ ? listenTask_->arming->rejected.load() : 0;
}

bool HostInputCommandRouter::isControlChannelAuthenticated() const {
  return listenTask_ && listenTask_->arming->guard->isAuthenticated();
}

std::uint64_t HostInputCommandRouter::lastAcceptedAuthCounter() const {
  return listenTask_ ? listenTask_->arming->guard->lastAcceptedCounter() : 0;
}

void HostInputCommandRouter::setLockStateProvider(std::function<HostLockState()> provider) {
  // The provider is set and called on the strand, so it needs no lock. Setting it before
  // startListening puts it ahead of the loop's first envelope.
  onStrand([provider = std::move(provider)](HostInputCommandRouter& self) {
    self.lockStateProvider_ = provider;
  });
}

void HostInputCommandRouter::setRemoteUnlockEnabled(std::function<bool()> provider) {
  onStrand([provider = std::move(provider)](HostInputCommandRouter& self) {
    self.remoteUnlockEnabled_ = provider;
  });
}

void HostInputCommandRouter::setOnSessionEnded(std::function<void()> hook) {
  // Posted like the call in stopListening, so a hook set before that call on the same thread is in
  // place when the session ends.
  onStrand([hook = std::move(hook)](HostInputCommandRouter& self) { self.onSessionEnded_ = hook; });
}

}  // namespace norvane
