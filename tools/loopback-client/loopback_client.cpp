/*
 * Plays the client's part in one streaming session with a host and turns the result into an exit
 * code. The main coroutine finds the host, negotiates over signaling, opens and authenticates the
 * data connection, waits for a first decoded frame, performs the requested steps and checks the
 * collected figures. Beside it, one detached coroutine follows the connection state and another
 * reads control messages; they share the session's members and run on the same strand, so those
 * members need no lock. With reconnecting enabled, a lost connection is reported to a reconnect
 * manager, which calls back to recover or renegotiate the session. The calling thread only waits,
 * then takes everything down.
 */
#include "loopback_client.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/executors.h"
#include "async/timer_source.h"
#include "discovery/bonjour_host_discovery_browser.h"
#include "discovery/bonjour_signaling_service.h"
#include "discovery/connection_security.h"
#include "permissions/crypto_identity_service.h"
#include "say.h"
#include "shared_utilities/quellbrook_constants.h"
#include "shared_utilities/reconnect_manager.h"
#include "shared_utilities/with_timeout.h"
#include "terminal_driver.h"
#include "transport/heartbeat_service.h"
#include "transport/lan_peer_connection.h"
#include "transport/webrtc_session_manager.h"
#include "video_receiver.h"

namespace norvane::loopback {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Used both for printing the identity and for a real session, so the two look up the same key.
constexpr const char* kClientKeyTag = "com.quellbrook.client.p256";
// The host's heartbeat needs no tuning here: a pong older than three intervals marks it stale.
constexpr double kPongTimeoutSeconds = 3 * QuellbrookConstants::heartbeatInterval;
constexpr std::int64_t kMaxMissedPongs = 3;
constexpr double kDataChannelOpenTimeoutSeconds = 10;
constexpr double kSessionReadyTimeoutSeconds = 20;
// How long past --seconds the stream goes on for the frames --min-frames asks for.
constexpr double kMinFramesGuardSeconds = 60;
// Recovery after the host is lost (--reconnect): waits of 1, 2, 4, 8 and 16 s, so a host that
// restarts within half a minute is found again.
constexpr ReconnectBackoff::Configuration kReconnectBackoff{
    1, 30, 2, 0, QuellbrookConstants::reconnectMaxAttempts};
// A little more than the host's spacing between two file offers.
constexpr std::chrono::milliseconds kOfferSpacing{2200};
// The host answers a clipboard request only when its clipboard holds text.
constexpr double kClipboardReplySeconds = 3;

// Ends the run when thrown on the main path: run() prints the text and returns the failure code.
// Thrown inside a reconnect attempt, it goes to the reconnect manager instead. It is not a
// QuellbrookError, so the handlers that translate time-outs do not catch it.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nearest-rank percentile on a copy, so the caller's order of samples is kept. With 10 values, p =
// 50 gives ceil(5) - 1 = index 4, the fifth smallest, and p = 99 gives ceil(9.9) - 1 = index 9,
// the largest. No samples give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// Lets the heartbeat service send through the session manager. Recovery keeps the same manager and
// only replaces the session inside it, so this adapter stays usable after a renegotiation.
class ControlChannelHeartbeat final : public HeartbeatService::HeartbeatTransport {
 public:
  explicit ControlChannelHeartbeat(std::shared_ptr<WebRTCSessionManager> manager)
      : manager_(std::move(manager)) {}
  asio::awaitable<void> sendPing(PingMessage ping) override {
    manager_->sendDataMessage(DataChannelEnvelope::ping(ping));
    co_return;
  }
  asio::awaitable<void> sendPong(PongMessage pong) override {
    manager_->sendDataMessage(DataChannelEnvelope::pong(pong));
    co_return;
  }

 private:
  std::shared_ptr<WebRTCSessionManager> manager_;
};

// What the host told us over signaling about our offer.
struct OfferOutcome {
  // awaitOfferOutcome fills in one of answer, busy and permissionBlocked. An outcome that is
  // neither busy nor blocked therefore has an answer, which acceptAnswer relies on.
  std::optional<SessionAnswerMessage> answer;
  std::optional<HostBusyMessage> busy;
  bool permissionBlocked = false;
  std::optional<std::string> hostFingerprint;
};

// One run from discovery to teardown. The session's coroutines run on strand_, while run() and
// teardown() belong to the calling thread: they block on work spawned there and would wait for
// themselves if called from the strand.
class Road {
 public:
  // Keeps a reference, so the options must outlive this object.
  explicit Road(const Options& options) : options_(options) {}
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  int run() {
    // An asio awaitable does not start when created; the body runs only once it is spawned on the
    // strand below.
    auto work = drive();
    try {
      spawn(strand_, std::move(work)).get();
    } catch (const Failure& e) {
      say("FAILED: %s", e.what());
      result_ = failure;
    } catch (const std::exception& e) {
      say("FAILED: %s", e.what());
      result_ = failure;
    }
    // _exit ends the process at once, with no destructors and no closing messages, so the host
    // sees its client simply vanish. Only a successful run leaves this way; a busy or failed one
    // is still torn down.
    if (options_.abruptLeave && result_ == success) {
      say("leaving abruptly (nothing closed)");
      _exit(success);
    }
    teardown();
    return result_;
  }

 private:
  // The reconnect manager's delegate: an attempt recovers the session; the rest is printed.
  class SessionRecovery final : public ReconnectDelegate {
   public:
    explicit SessionRecovery(Road& road) : road_(road) {}
    asio::awaitable<void> performReconnectAttempt(std::int64_t attempt) override {
      // Exceptions are left to pass through to the manager, since a failed attempt is reported by
      // throwing and a recovered session by returning.
      co_await road_.recoverSession(attempt);
    }
    asio::awaitable<void> reconnectSucceeded() override {
      // Stream 0 may have no entry yet, so it is looked up with find and counted as 0 frames when
      // absent.
      const auto streams = road_.video_->snapshot();
      const auto primary = streams.find(0);
      say("reconnected (%d new session(s) so far); %llu frames decoded before",
          road_.renegotiations_,
          static_cast<unsigned long long>(primary == streams.end() ? 0 : primary->second.decoded));
      co_return;
    }
    asio::awaitable<void> reconnectGaveUp(std::int64_t attempts) override {
      say("gave up reconnecting after %lld failed attempt(s)", static_cast<long long>(attempts));
      co_return;
    }
    asio::awaitable<void> reconnectPhaseChanged(ReconnectPhase phase,
                                                std::int64_t attempt) override {
      say("reconnect: %s (attempt %lld)", std::string(rawValue(phase)).c_str(),
          static_cast<long long>(attempt));
      co_return;
    }

   private:
    Road& road_;
  };

  asio::awaitable<void> drive() {
    identity_ = options_.identityDirectory ? std::make_shared<CryptoIdentityService>(
                                                 kClientKeyTag, options_.identityDirectory)
                                           : std::make_shared<CryptoIdentityService>(kClientKeyTag);
    const std::string fingerprint = identity_->fingerprint();
    // Derived from the key's fingerprint, so runs with the same identity present the same peer ID.
    // A random one stands in when none can be derived.
    peerID_ = ClientIdentity::stableID(fingerprint).value_or(Uuid::random());
    say("identity %s (peer %s)", fingerprint.c_str(), peerID_.toString().c_str());

    co_await findHost();

    provider_ = std::make_shared<LANPeerConnectionProvider>(pool_.executor());
    provider_->setRemoteHost(host_);
    manager_ =
        WebRTCSessionManager::create(provider_, WebRTCConfiguration::lanDefault, pool_.executor());
    // The frame and control subscriptions are taken before the offer goes out, so nothing sent
    // early in the session is missed. The control one is handed to its reader only once the
    // heartbeat exists.
    video_ = std::make_unique<VideoReceiver>(manager_->receivedVideoFrames(), options_.dumpPath);
    auto controlMessages = manager_->receiveDataMessages();

    const OfferOutcome outcome = co_await offerSession(QuellbrookConstants::negotiationTimeout);
    if (outcome.busy) {
      // A missing retryAfter becomes -1, which also fails the comparison with 5.0 below.
      const double retry = outcome.busy->retryAfter.value_or(-1);
      say("host busy: retry after %.1f s", retry);
      if (!options_.expectBusy) {
        result_ = hostBusy;
        // Leaves with hostBusy instead of throwing, so the caller can tell a busy host from a
        // failed run.
        co_return;
      }
      if (retry != 5.0 || outcome.busy->activeSessionID)
        throw Failure("host-busy reply carries unexpected fields");
      say("host-busy reply as expected");
      co_return;
    }
    if (options_.expectBusy) throw Failure("expected a host-busy reply, got an answer");
    // The delay applies to the first session only; recoverSession accepts its answer without one.
    co_await acceptAnswer(outcome, durationFromSeconds(options_.connectAfter));

    // Starts only after the data connection is open. The watcher begins with lost at false, so a
    // first connected state does not cause a second authentication.
    auto watchConnection = watchConnectionState(manager_->connectionStateUpdates());
    asio::co_spawn(strand_, std::move(watchConnection), asio::detached);
    // The token goes out before the heartbeat's first ping and before any input; recoverSession
    // keeps the same order for a new session.
    authenticate();
    say("control channel authentication sent");

    auto heartbeatTransport = std::make_shared<ControlChannelHeartbeat>(manager_);
    heartbeat_ = HeartbeatService::create(
        {QuellbrookConstants::heartbeatInterval, kPongTimeoutSeconds, kMaxMissedPongs},
        heartbeatTransport, strand_, timers_);
    // The reader uses heartbeat_ without a null check, so it must not be started before the
    // service has been created.
    auto readControl = readControlMessages(std::move(controlMessages));
    asio::co_spawn(strand_, std::move(readControl), asio::detached);
    heartbeat_->start();

    // Reads on from the same signaling stream that delivered the answer.
    auto ready = co_await awaitSessionReady(signalingMessages_);
    say("session ready: codec %s, display %s",
        std::string(rawValue(ready.negotiatedCapabilities.videoCodec)).c_str(),
        ready.selectedDisplayID.value_or("?").c_str());
    displayID_ = ready.selectedDisplayID;
    // Up to here reconnect_ is null and watchConnectionState merely prints a loss. Recovery
    // therefore covers only a session that has been ready once.
    if (options_.reconnect) {
      reconnectDelegate_ = std::make_shared<SessionRecovery>(*this);
      reconnect_ =
          ReconnectManager::create(strand_, timers_, kReconnectBackoff, reconnectDelegate_);
    }

    const std::function<bool()> frameDecoded = [this] { return video_->hasDecoded(0); };
    const bool gotFrame = co_await waitUntil(frameDecoded, kSessionReadyTimeoutSeconds);
    if (!gotFrame) throw Failure("no decodable frame arrived");
    {
      // Takes a copy, because the map returned by snapshot() is gone after this statement. A wrong
      // first frame is only printed here; report() turns it into a failure after the figures are
      // out.
      const StreamStats s = video_->snapshot()[0];
      say("first frame: %s, parameter sets %s, %dx%d",
          s.firstIsKeyframe ? "keyframe" : "NOT a keyframe",
          s.firstHasParameterSets ? "present" : "MISSING", s.width, s.height);
    }

    sendInput();
    // Set before the steps, so their time counts towards the streaming time. With 10 s asked for,
    // steps of 4 s leave 6 s to sleep, and steps of 12 s leave none.
    const auto streamEnd = Clock::now() + durationFromSeconds(options_.seconds);
    co_await runSteps();
    co_await requestDisplays();
    if (const auto left = streamEnd - Clock::now(); left > Clock::duration::zero())
      co_await timers_->sleep(left);
    // A busy machine streams slowly: the frames asked for are still waited for, within a guard.
    const std::function<bool()> enoughFrames = [this] {
      return video_->snapshot()[0].decoded >= options_.minFrames;
    };
    // The result is not looked at here: report() compares the decoded frames with minFrames
    // itself. When enough are already decoded this returns at once.
    co_await waitUntil(enoughFrames, kMinFramesGuardSeconds);
    heartbeat_->stop();
    if (reconnect_) {
      // Read before reset(), so the phase judged is the one in which streaming ended.
      const ReconnectStatus status = reconnect_->status();
      reconnect_->reset();
      if (status.phase != ReconnectPhase::connected)
        throw Failure("the session was not back when streaming ended (" +
                      std::string(rawValue(status.phase)) + ": " + status.lastError.value_or("") +
                      ")");
    }
    report();
    // Checked after report(), so the figures and the stats file exist even when a file was not
    // saved.
    const auto unsaved = std::count_if(files_.begin(), files_.end(),
                                       [](const FileSendOutcome& file) { return !file.saved; });
    if (unsaved > 0) throw Failure(std::to_string(unsaved) + " file(s) not saved by the host");
  }

  // A fresh signaling connection, a new session prepared and offered; what the host replied.
  asio::awaitable<OfferOutcome> offerSession(double timeoutSeconds) {
    // Each call replaces the signaling connection but keeps peerID_, so a renegotiating client
    // still presents itself as the same peer.
    signaling_ = BonjourSignalingService::create(strand_, {.identityService = identity_});
    signaling_->setLocalPeer(
        SignalingPeer{peerID_, QuellbrookRole::client, options_.name, identity_->fingerprint()});
    co_await signaling_->connect(host_, port_);
    say("signaling connected to %s:%u", host_.c_str(), port_);
    // Taken before the offer is sent, so a quick answer cannot slip past. Both the offer's outcome
    // and the session-ready message are read from it.
    signalingMessages_ = signaling_->receiveMessages();

    // The ID and the token are new for each offer. Later checks compare against these members, so
    // replies that belong to an earlier session do not match.
    sessionID_ = Uuid::random();
    co_await manager_->prepareSession(sessionID_, WebRTCSessionRole::client);
    SessionOfferMessage offer =
        co_await manager_->createOffer(sessionID_, options_.quality, std::nullopt);
    token_ = ConnectionSecurity::tokenToHex(ConnectionSecurity::generateSessionToken());
    offer.sessionToken = token_;
    offer.clientCapabilities = HostCapabilityFlags::currentClient(false);
    const HostIdentity addressee;
    co_await signaling_->sendOffer(offer, addressee);
    say("signed offer sent for session %s", sessionID_.toString().c_str());
    co_return co_await awaitOfferOutcome(signalingMessages_, timeoutSeconds);
  }

  // Checks the answer (our token echoed, signed by the host's key) and opens the data connection
  // `connectAfter` later.
  asio::awaitable<void> acceptAnswer(const OfferOutcome& outcome,
                                     SteadyDuration connectAfter = SteadyDuration::zero()) {
    // Must come before the answer is read, since a blocked outcome has none. Callers have dealt
    // with a busy outcome already.
    if (outcome.permissionBlocked) throw Failure("host reports missing permissions");
    const SessionAnswerMessage answer = *outcome.answer;
    if (answer.sessionToken != token_) throw Failure("answer does not carry our session token");
    // Compared only when a key was given or learned from Bonjour. An answer without a fingerprint
    // then counts as a mismatch too.
    if (expectedFingerprint_ && outcome.hostFingerprint != expectedFingerprint_) {
      throw Failure("answer signed by another key than the advertised host's");
    }
    say("answer verified (signed by %s, our token echoed)",
        outcome.hostFingerprint.value_or("?").c_str());
    if (connectAfter > SteadyDuration::zero()) {
      say("opening the data connection in %.1f s",
          std::chrono::duration<double>(connectAfter).count());
      co_await timers_->sleep(connectAfter);
    }

    // The client signs its commands with the same guard type the host checks them with.
    manager_->configureControlChannelGuard(
        std::make_shared<ControlChannelGuard>(answer.sessionID, token_));
    // Applied once the guard for the answered session is in place, so the channel does not open
    // without it.
    co_await manager_->applyRemoteAnswer(answer);
    const std::function<bool()> channelOpen = [this] {
      return manager_->dataChannelState() == DataChannelState::open;
    };
    const auto opened = co_await waitUntil(channelOpen, kDataChannelOpenTimeoutSeconds);
    if (!opened) throw Failure("data connection did not open");
    say("data connection open");
  }

  // One attempt of the reconnect manager: done when the data connection came back by itself (the
  // host kept the session); otherwise a whole new session with the host, which after a restart
  // knows nothing of the old one.
  asio::awaitable<void> recoverSession(std::int64_t attempt) {
    // A connection that came back by itself keeps its session ID and token. watchConnectionState
    // authenticates it again, so nothing is left to do here.
    if (manager_->connectionState() == ConnectionState::connected) {
      say("reconnect attempt %lld: the data connection is back by itself",
          static_cast<long long>(attempt));
      co_return;
    }
    say("reconnect attempt %lld: negotiating a new session", static_cast<long long>(attempt));
    // Closing the old session and opening the new one change the connection state. While this flag
    // is set, watchConnectionState neither reports that as another loss nor authenticates on its
    // own.
    renegotiating_ = true;
    try {
      // The old signaling connection and session are closed first; offerSession then prepares the
      // next session on the same manager, so the video and control subscriptions carry on.
      if (signaling_) signaling_->disconnect();
      co_await manager_->closeSession();
      const OfferOutcome outcome =
          co_await offerSession(QuellbrookConstants::reconnectNegotiationTimeout);
      if (outcome.busy) throw Failure("host busy");
      co_await acceptAnswer(outcome);
      // Needed here because the watcher skips its own authentication during a renegotiation.
      authenticate();
      const auto ready = co_await awaitSessionReady(signalingMessages_);
      displayID_ = ready.selectedDisplayID;
    } catch (...) {
      // Without this an attempt that failed would leave the watcher ignoring later losses. The
      // exception is passed on so the manager learns of the failure.
      renegotiating_ = false;
      throw;
    }
    renegotiating_ = false;
    // Counts completed renegotiations only; failed attempts and connections that came back by
    // themselves are left out.
    ++renegotiations_;
  }

  // The files, the clipboard, the unlock password, then the terminal. Replies are read from a
  // subscription of their own, taken before the first request goes out so that no answer can
  // slip past.
  asio::awaitable<void> runSteps() {
    // With no steps requested it returns before subscribing, so no unread stream is created.
    if (options_.sendFiles.empty() && !options_.clipboardSet && !options_.clipboardGet &&
        !options_.unlockPassword && options_.terminalSteps.empty())
      co_return;
    auto replies = manager_->receiveDataMessages();
    FileSender sender(
        [this](const DataChannelEnvelope& envelope) { manager_->sendDataMessage(envelope); },
        replies, *timers_, sessionID_, peerID_, options_.fileWindow, options_.fileRate);
    // The host takes at most one offer per spacing period and drops the rest unanswered.
    std::optional<TimerSource::TimePoint> lastOffer;
    for (const auto& file : options_.sendFiles) {
      if (lastOffer) {
        // The wait runs from the start of the previous send, not from its end. After a transfer of
        // 0.5 s the next offer waits another 1.7 s; after one of 5 s it goes out at once.
        const auto next = *lastOffer + kOfferSpacing;
        if (timers_->now() < next) co_await timers_->sleep(next - timers_->now());
      }
      std::function<void()> firstChunkSent;
      // lastOffer is still empty only for the first file, so the pointer moves once, while that
      // file is under way. The test has to stay ahead of the assignment below.
      if (!lastOffer && options_.moveDuringFile) firstChunkSent = [this] { sendMove(); };
      lastOffer = timers_->now();
      // A file that was not saved does not stop the ones after it; drive() counts them at the end.
      files_.push_back(co_await sender.send(file, options_.misbehaviour, firstChunkSent));
    }
    if (options_.clipboardSet) {
      // Marked as coming from the client. hostClipboard accepts only text marked as the host's, so
      // the two directions are not confused.
      const ClipboardSyncMessage sync(sessionID_, *options_.clipboardSet, "client");
      manager_->sendDataMessage(DataChannelEnvelope::clipboardSync(sync));
      say("clipboard sent (%zu bytes)", options_.clipboardSet->size());
    }
    if (options_.clipboardGet) {
      manager_->sendDataMessage(
          DataChannelEnvelope::clipboardRequest(ClipboardRequestMessage(sessionID_)));
      const auto text = co_await hostClipboard(replies);
      if (text) {
        say("clipboard: %s", text->c_str());
      } else {
        say("clipboard: none");
      }
    }
    if (options_.unlockPassword) {
      manager_->sendDataMessage(DataChannelEnvelope::unlockPassword(
          UnlockPasswordMessage{sessionID_, *options_.unlockPassword}));
      say("unlock password sent");
    }
    if (!options_.terminalSteps.empty()) {
      // Reads the same subscription as the file sender and the clipboard wait. They run strictly
      // one after another, so no two of them compete for a reply.
      TerminalDriver terminal(
          [this](const DataChannelEnvelope& envelope) { manager_->sendDataMessage(envelope); },
          replies, *timers_, sessionID_);
      co_await terminal.run(options_.terminalSteps);
    }
  }

  // Each wanted set of displays in turn, a hold apart.
  asio::awaitable<void> requestDisplays() {
    for (std::size_t i = 0; i < options_.displayRequests.size(); ++i) {
      // The hold lies between requests, not after the last: three sets with a hold of 5 s go out
      // at about 0, 5 and 10 s.
      if (i > 0) co_await timers_->sleep(durationFromSeconds(options_.displaysHold));
      const auto& ids = options_.displayRequests[i];
      manager_->sendDataMessage(
          DataChannelEnvelope::setActiveDisplays(SetActiveDisplaysMessage{sessionID_, ids}));
      std::string list;
      for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
      // Uses the same zero point as the first and last frame times in report(), so a request can
      // be matched with the stream it started or ended.
      const double at = secondsSinceStart(Clock::now());
      displayRequests_.push_back({{"displayIDs", ids}, {"sentAtSeconds", at}});
      say("displays requested: [%s] at %.2f s", list.c_str(), at);
    }
  }

  // Seconds since this object was built, so discovery and negotiation are included.
  double secondsSinceStart(Clock::time_point at) const {
    return std::chrono::duration<double>(at - start_).count();
  }

  // The host's clipboard reply; none when it sends nothing (its clipboard holds no text).
  asio::awaitable<std::optional<std::string>> hostClipboard(
      EventStream<ReceivedDataMessage>& replies) {
    // Passes over other kinds of message, text not marked as the host's and replies that cannot be
    // decoded, reading on until the time limit. The end of the channel is thrown outside the inner
    // try, so it is not mistaken for an unreadable reply.
    auto next = [&]() -> asio::awaitable<std::string> {
      for (;;) {
        auto item = co_await replies.next();
        if (!item) throw Failure("the control channel ended before the clipboard reply");
        if (item->envelope.kind != DataChannelMessageKind::clipboardSync) continue;
        try {
          const auto sync = item->envelope.decodeClipboardSync();
          if (sync.source() == "host") co_return sync.text();
        } catch (const std::exception& e) {
          say("unreadable clipboard reply: %s", e.what());
        }
      }
    };
    try {
      co_return co_await withTimeout(*timers_, kClipboardReplySeconds, next);
    } catch (const QuellbrookError&) {
      co_return std::nullopt;
    }
  }

  asio::awaitable<void> findHost() {
    // An explicit host skips browsing. expectedFingerprint_ then holds only what the options gave.
    if (options_.host) {
      host_ = *options_.host;
      port_ = options_.port;
      co_return;
    }
    say("browsing for hosts (%.0f s)", options_.browseSeconds);
    browser_ = BonjourHostDiscoveryBrowser::create(*timers_);
    // Subscribed before browsing starts, so a host found immediately is not missed.
    auto events = browser_->events();
    co_await browser_->startBrowsing();
    auto next = [&]() -> asio::awaitable<std::optional<BonjourDiscoveryEvent>> {
      co_return co_await events.next();
    };
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options_.browseSeconds));
    for (;;) {
      // The limit covers the whole search. With 5 s to browse, an event of another kind after 2 s
      // leaves 3 s for the next one.
      const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      if (left <= 0) throw Failure("no host found over Bonjour");
      std::optional<BonjourDiscoveryEvent> event;
      try {
        event = co_await withTimeout(*timers_, left, next);
      } catch (const QuellbrookError&) {
        throw Failure("no host found over Bonjour");
      }
      if (!event) throw Failure("Bonjour browsing ended");
      if (const auto* found = std::get_if<BonjourDiscoveryEvent::Found>(&event->value)) {
        host_ = found->endpoint.hostname;
        port_ = found->endpoint.port;
        // A fingerprint given in the options takes precedence over the advertised one.
        if (!expectedFingerprint_)
          expectedFingerprint_ = found->endpoint.metadata.publicKeyFingerprint;
        say("found host \"%s\" at %s:%u over Bonjour", found->endpoint.metadata.displayName.c_str(),
            host_.c_str(), port_);
        // The first host found is taken; no others are compared with it.
        break;
      }
    }
    co_await browser_->stopBrowsing();
  }

  // Reads signaling until the host has answered, reported itself busy or named missing
  // permissions. Messages from other roles, and answers or permission notices for another session,
  // are skipped without extending the time limit.
  asio::awaitable<OfferOutcome> awaitOfferOutcome(SignalingMessageStream& messages,
                                                  double timeoutSeconds) {
    auto next = [&]() -> asio::awaitable<OfferOutcome> {
      for (;;) {
        auto item = co_await messages.next();
        if (!item) throw Failure("signaling connection ended before an answer");
        if (item->error) throw Failure("signaling ended: " + *item->error);
        if (!item->message) continue;
        const auto& envelope = item->message->envelope;
        OfferOutcome outcome;
        // The outcome is built anew for each message, so the fingerprint belongs to the very
        // message that is returned.
        outcome.hostFingerprint = envelope.sender.publicKeyFingerprint;
        if (envelope.sender.role != QuellbrookRole::host) continue;
        if (const auto* answer = envelope.event.get<SessionAnswerMessage>()) {
          if (answer->sessionID != sessionID_) continue;
          outcome.answer = *answer;
          co_return outcome;
        }
        if (const auto* busy = envelope.event.get<HostBusyMessage>()) {
          outcome.busy = *busy;
          co_return outcome;
        }
        if (const auto* blocked = envelope.event.get<PermissionBlockedMessage>()) {
          if (blocked->sessionID != sessionID_) continue;
          outcome.permissionBlocked = true;
          co_return outcome;
        }
      }
    };
    try {
      co_return co_await withTimeout(*timers_, timeoutSeconds, next);
    } catch (const QuellbrookError&) {
      // Only a time-out is reworded here; the failures thrown inside the loop keep their own text.
      throw Failure("no answer within the negotiation time-out");
    }
  }

  asio::awaitable<SessionReadyMessage> awaitSessionReady(SignalingMessageStream& messages) {
    auto next = [&]() -> asio::awaitable<SessionReadyMessage> {
      for (;;) {
        auto item = co_await messages.next();
        if (!item || item->error) throw Failure("signaling ended before the session was ready");
        if (!item->message) continue;
        const auto& envelope = item->message->envelope;
        // Skips ready messages with another session ID, which an earlier negotiation could have
        // caused.
        if (const auto* ready = envelope.event.get<SessionReadyMessage>();
            ready && ready->sessionID == sessionID_) {
          co_return *ready;
        }
        // Missing permissions may also be reported after the answer, so this wait ends early
        // instead of running into the time-out.
        if (const auto* blocked = envelope.event.get<PermissionBlockedMessage>();
            blocked && blocked->sessionID == sessionID_) {
          throw Failure("host could not start the stream (permission blocked)");
        }
      }
    };
    try {
      co_return co_await withTimeout(*timers_, kSessionReadyTimeoutSeconds, next);
    } catch (const QuellbrookError&) {
      throw Failure("no session-ready message");
    }
  }

  // Polls every 20 ms, and each sleep gives the strand to the other coroutines. The predicate is
  // tested before the clock, so a condition that already holds costs no wait, and one that comes
  // true during the last sleep still counts.
  asio::awaitable<bool> waitUntil(const std::function<bool()>& pred, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (!pred()) {
      if (Clock::now() > deadline) co_return false;
      co_await timers_->sleep(20ms);
    }
    co_return true;
  }

  void authenticate() {
    // Sends the current session ID and token, so the same call serves a first session, a
    // connection that came back and a renegotiated session.
    const ControlChannelAuthMessage auth{sessionID_, token_};
    manager_->sendDataMessage(DataChannelEnvelope::controlAuth(auth));
  }

  // Runs until the state stream ends. lost remembers whether a loss has been seen since the last
  // connected state, so several bad states in a row are printed as one loss.
  asio::awaitable<void> watchConnectionState(EventStream<ConnectionState> states) {
    bool lost = false;
    for (;;) {
      auto state = co_await states.next();
      if (!state) co_return;
      if (*state == ConnectionState::connected) {
        // The connection came back with its session intact, and the control channel needs its
        // authentication again. During a renegotiation recoverSession does that with the new
        // token.
        if (lost && !renegotiating_) {
          say("data connection back; authenticating again");
          ++reconnections_;
          try {
            authenticate();
          } catch (const std::exception& e) {
            // Only printed, because an exception leaving this coroutine would end the watching for
            // the rest of the run.
            say("re-authentication failed: %s", e.what());
          }
        }
        lost = false;
      } else if (*state == ConnectionState::disconnected || *state == ConnectionState::failed ||
                 *state == ConnectionState::reconnecting) {
        if (!lost) say("data connection lost (%s)", std::string(rawValue(*state)).c_str());
        lost = true;
        // Reported for each bad state, unlike the printed line: disconnected followed by failed
        // gives one line but two reports to the manager.
        if (reconnect_ && !renegotiating_)
          reconnect_->connectionLost("data connection " + std::string(rawValue(*state)), host_);
      }
    }
  }

  // Keeps the heartbeat supplied and counts display-state messages until the stream ends. Decoding
  // errors are caught per message, so one unreadable message does not stop the pongs from being
  // read.
  asio::awaitable<void> readControlMessages(EventStream<ReceivedDataMessage> messages) {
    for (;;) {
      auto message = co_await messages.next();
      if (!message) co_return;
      const DataChannelEnvelope& envelope = message->envelope;
      try {
        switch (envelope.kind) {
          case DataChannelMessageKind::pong:
            heartbeat_->receivedPong(envelope.decodePong());
            ++pongs_;
            break;
          case DataChannelMessageKind::ping: {
            const PingMessage ping = envelope.decodePing();
            co_await heartbeat_->receivedPing(ping);
            break;
          }
          case DataChannelMessageKind::displayConfigurationChanged: {
            // The one message of a display-state burst that names the reason.
            const auto changed = envelope.decodeDisplayConfigurationChanged();
            // Only fills a gap: a display already chosen by the session-ready message is kept.
            if (!displayID_) displayID_ = changed.configuration.displayID;
            ++displayStateMessages_;
            const auto& c = changed.configuration;
            say("display state: reason=%s display=%s %.0fx%.0f",
                changed.reason ? changed.reason->c_str() : "(none)", c.displayID.c_str(),
                c.pixelWidth, c.pixelHeight);
            break;
          }
          case DataChannelMessageKind::displayLayout:
          case DataChannelMessageKind::hostStatus:
            ++displayStateMessages_;
            break;
          // Clipboard, file and terminal replies also pass through here and are ignored; runSteps
          // reads them from its own subscription.
          default:
            break;
        }
      } catch (const std::exception& e) {
        say("unreadable %s message: %s", std::string(rawValue(envelope.kind)).c_str(), e.what());
      }
    }
  }

  void sendInput() {
    // With moveDuringFile and at least one file, the move is left to the callback for the first
    // chunk. With the flag but no files it is sent here, since that callback would never run.
    if (!options_.moveDuringFile || options_.sendFiles.empty()) sendMove();
    if (options_.typeText) {
      const InputCommandMessage text{sessionID_,
                                     InputCommand{TextInputCommand{*options_.typeText}}};
      manager_->sendDataMessage(DataChannelEnvelope::inputCommand(text));
      say("text sent (%zu bytes)", options_.typeText->size());
    }
  }

  void sendMove() {
    if (!options_.move) return;
    // Looked up when the move is sent, so it names the display of the session current at that
    // time.
    const std::string display = displayID_.value_or("");
    const InputCommandMessage move{sessionID_,
                                   InputCommand{PointerMoveCommand{*options_.move, display, true}}};
    manager_->sendDataMessage(DataChannelEnvelope::inputCommand(move));
    say("pointer move sent: (%.0f, %.0f) on display %s", options_.move->x, options_.move->y,
        display.c_str());
  }

  // Prints the figures, writes the stats file and only then applies the pass criteria, so a
  // failing run still leaves its numbers behind. The first criterion that is not met supplies the
  // failure text.
  void report() {
    video_->stop();  // the figures, and the dump, end with the last frame taken
    auto streams = video_->snapshot();
    // Indexing adds an empty entry when display 0 sent nothing, so the totals below read as zeros
    // instead of failing.
    const StreamStats& s = streams[0];
    const double fps = s.fps();
    const double p50 = percentile(s.latencyMs, 50), p99 = percentile(s.latencyMs, 99);
    say("frames: %llu received, %llu decoded, %llu failed; %.1f fps; capture->decoded p50 %.1f ms, "
        "p99 %.1f ms",
        static_cast<unsigned long long>(s.received), static_cast<unsigned long long>(s.decoded),
        static_cast<unsigned long long>(s.decodeErrors), fps, p50, p99);
    nlohmann::json displays = nlohmann::json::array();
    for (const auto& [wireID, stream] : streams) {
      // Skips that empty entry as well, and keeps the arrival times dereferenced below to streams
      // that have received a frame.
      if (stream.received == 0) continue;
      say("display %u: frames %llu, keyframes %llu, decoded %dx%d", wireID,
          static_cast<unsigned long long>(stream.received),
          static_cast<unsigned long long>(stream.keyframes), stream.width, stream.height);
      displays.push_back({{"wireID", wireID},
                          {"frames", stream.received},
                          {"keyframes", stream.keyframes},
                          {"framesDecoded", stream.decoded},
                          {"firstFrameKeyframe", stream.firstIsKeyframe},
                          {"firstFrameParameterSets", stream.firstHasParameterSets},
                          {"decodeErrors", stream.decodeErrors},
                          {"droppedBeforeKeyframe", stream.droppedBeforeKeyframe},
                          {"fps", stream.fps()},
                          {"width", stream.width},
                          {"height", stream.height},
                          {"latencyP50Ms", percentile(stream.latencyMs, 50)},
                          {"latencyP99Ms", percentile(stream.latencyMs, 99)},
                          {"arrivalLatencyP99Ms", percentile(stream.arrivalLatencyMs, 99)},
                          {"firstFrameSeconds", secondsSinceStart(*stream.firstArrival)},
                          {"lastFrameSeconds", secondsSinceStart(*stream.lastArrival)}});
    }
    say("heartbeat: %llu pings sent, %llu pongs; %llu display-state messages; %d reconnections, "
        "%d new sessions",
        static_cast<unsigned long long>(heartbeat_->pingsSent()),
        static_cast<unsigned long long>(pongs_),
        static_cast<unsigned long long>(displayStateMessages_), reconnections_, renegotiations_);
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : files_) {
      // MB is 10^6 bytes; the rate covers the offer's answer, every chunk's and the completion's.
      const double rate =
          file.seconds > 0 ? static_cast<double>(file.bytes) / 1e6 / file.seconds : 0;
      // The byte count is what the host acknowledged, so an unsaved file still shows how far it
      // got. 5000000 bytes in 2 s are shown as 2.5 MB/s.
      say("file %s: %lld bytes in %.2f s (%.1f MB/s)%s", file.name.c_str(),
          static_cast<long long>(file.bytes), file.seconds, rate, file.saved ? "" : ", not saved");
      files.push_back({{"name", file.name},
                       {"saved", file.saved},
                       {"bytes", file.bytes},
                       {"seconds", file.seconds},
                       {"megabytesPerSecond", rate}});
    }
    if (options_.statsPath) {
      // The top-level frame figures describe display 0 alone; the displays array has an entry for
      // each stream that delivered frames, display 0 included.
      nlohmann::json stats = {{"framesReceived", s.received},
                              {"framesDecoded", s.decoded},
                              {"decodeErrors", s.decodeErrors},
                              {"firstFrameKeyframe", s.firstIsKeyframe},
                              {"firstFrameParameterSets", s.firstHasParameterSets},
                              {"width", s.width},
                              {"height", s.height},
                              {"fps", fps},
                              {"latencyP50Ms", p50},
                              {"latencyP99Ms", p99},
                              {"arrivalLatencyP99Ms", percentile(s.arrivalLatencyMs, 99)},
                              {"codec", s.codec ? std::string(rawValue(*s.codec)) : ""},
                              {"pongs", pongs_},
                              {"reconnections", reconnections_},
                              {"renegotiations", renegotiations_},
                              {"files", files},
                              {"displays", displays},
                              {"displayRequests", displayRequests_}};
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before one of the checks below can throw.
      std::ofstream(*options_.statsPath) << stats.dump(2) << "\n";
    }
    // Unlike the checks after it, this one covers every stream, so a decoding error on a second
    // display fails the run too.
    for (const auto& [wireID, stream] : streams) {
      if (stream.decodeErrors > 0)
        throw Failure("a frame of display " + std::to_string(wireID) +
                      " did not decode: " + stream.lastError);
    }
    if (s.decoded < options_.minFrames) throw Failure("too few frames decoded");
    if (!s.firstIsKeyframe || !s.firstHasParameterSets)
      throw Failure("the first frame is not a keyframe with parameter sets");
    if (pongs_ == 0) throw Failure("no pong arrived for the heartbeat's pings");
  }

  // Also runs after an early failure, when members may not have been created yet, hence the null
  // checks. It works from the calling thread and waits for each piece it spawns on the strand.
  void teardown() {
    if (reconnect_) {
      // An attempt still under way ends with the session below.
      auto stopRecovery = [](std::shared_ptr<ReconnectManager> recovery) -> asio::awaitable<void> {
        recovery->reset();
        co_return;
      };
      spawn(strand_, stopRecovery(reconnect_)).get();
    }
    // report() has already stopped the receiver on a normal run; this covers the runs that ended
    // before it.
    if (video_) video_->stop();
    if (manager_) {
      // An error while closing is ignored so that it neither replaces the result of the run nor
      // keeps signaling and the pool from being shut down.
      try {
        spawn(strand_, manager_->closeSession()).get();
      } catch (const std::exception&) {
      }
    }
    if (signaling_) signaling_->disconnect();
    if (result_ == success && !options_.expectBusy) say("left cleanly");
    // Comes last because the spawned steps above need the pool's threads to finish.
    pool_.stop();
  }

  const Options& options_;
  // The strand is built from the pool and the timers from the strand, so these three must stay in
  // this order. Members are destroyed in reverse, which lets the services declared below go before
  // the pool they run on.
  IoPool pool_{3, "loopback"};
  asio::any_io_executor strand_ = asio::make_strand(pool_.executor());
  std::shared_ptr<TimerSource> timers_ = std::make_shared<SteadyTimerSource>(strand_);
  std::shared_ptr<CryptoIdentityService> identity_;
  std::shared_ptr<BonjourHostDiscoveryBrowser> browser_;
  std::shared_ptr<BonjourSignalingService> signaling_;
  SignalingMessageStream signalingMessages_;
  std::shared_ptr<LANPeerConnectionProvider> provider_;
  std::shared_ptr<WebRTCSessionManager> manager_;
  std::shared_ptr<HeartbeatService> heartbeat_;
  std::unique_ptr<VideoReceiver> video_;
  std::string host_;
  // Set by findHost together with host_, and reused when a renegotiation connects to signaling
  // again.
  std::uint16_t port_ = 0;
  // The key the answer must be signed with: given, or advertised over Bonjour.
  std::optional<std::string> expectedFingerprint_ = options_.expectedHostFingerprint;
  Uuid peerID_;
  // Replaced together with token_ by each offerSession, and compared with the session ID in the
  // host's replies.
  Uuid sessionID_;
  std::string token_;
  std::optional<std::string> displayID_;
  // Must be above zero at the end of the run, as report() takes a heartbeat without a single pong
  // for a failure.
  std::uint64_t pongs_ = 0;
  std::uint64_t displayStateMessages_ = 0;
  nlohmann::json displayRequests_ = nlohmann::json::array();
  const Clock::time_point start_ = Clock::now();
  // Connections that came back with their session intact; new sessions are counted separately in
  // renegotiations_.
  int reconnections_ = 0;
  // With --reconnect: recovery after the host is lost, and how many new sessions it made.
  std::shared_ptr<SessionRecovery> reconnectDelegate_;
  std::shared_ptr<ReconnectManager> reconnect_;
  // Set by recoverSession and read by watchConnectionState. Both run on the strand, so a plain
  // bool is enough.
  bool renegotiating_ = false;
  int renegotiations_ = 0;
  std::vector<FileSendOutcome> files_;
  // Stays at success unless drive() finds the host busy or run() catches an exception.
  int result_ = success;
};

}  // namespace

// Printing the identity needs no host and returns before a Road, with its threads, is built. If no
// stable ID can be derived it prints a default Uuid, where a session would pick a random one.
int run(const Options& options) {
  if (options.printIdentity) {
    const auto identity =
        options.identityDirectory
            ? std::make_shared<CryptoIdentityService>(kClientKeyTag, options.identityDirectory)
            : std::make_shared<CryptoIdentityService>(kClientKeyTag);
    const std::string fingerprint = identity->fingerprint();
    std::printf("fingerprint %s\npeer-id %s\n", fingerprint.c_str(),
                ClientIdentity::stableID(fingerprint).value_or(Uuid{}).toString().c_str());
    return success;
  }
  Road road(options);
  return road.run();
}

}  // namespace norvane::loopback
