// The signaling intake under a stranger's attack: what waits behind a prompt, who gets the one
// prompt, and the cooldown after a declined one.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "coordinator_fakes.h"

namespace norvane::test {
namespace {

using Phase = HostSessionCoordinator::SessionPhase;
using namespace std::chrono_literals;

const std::string kStrangerKey(64, 'e');
const std::string kOtherStrangerKey(64, 'f');

VersionedSignalingMessage candidateFor(const Uuid& sessionID, int index) {
  return CoordinatorHarness::message(SignalingEvent::iceCandidate(ICECandidateMessage{
                                         sessionID, "0", 0, "candidate:" + std::to_string(index)}),
                                     Uuid::random(), std::string("Stranger"), kOtherStrangerKey);
}

// The user never answers: each prompt waits until its time-out or its client's departure. How
// long each prompt was given goes to `given`, when there is one.
void unansweredPrompts(CoordinatorHarness& h, std::vector<std::string>& asked,
                       std::vector<SteadyDuration>* given = nullptr) {
  h.trustGate->setApprovalHandler(
      [&h, &asked, given](Uuid, std::string, std::string fingerprint,
                          SteadyDuration answerWithin) -> asio::awaitable<bool> {
        asked.push_back(fingerprint);
        if (given) given->push_back(answerWithin);
        co_await h.timers->sleep(1h);
        co_return true;
      });
}

// A started host whose prompts nobody answers, with its log captured.
struct UnansweredHost {
  explicit UnansweredHost(const std::string& name) : h(name) {
    unansweredPrompts(h, asked, &given);
    h.run(h.coordinator->startSession());
  }
  // Declared last, so the coordinator goes before what its prompts write to.
  LogCapture log;
  std::vector<std::string> asked;
  std::vector<SteadyDuration> given;
  CoordinatorHarness h;
};

// A flood while a prompt waits: a stranger's offer raises a prompt, a second stranger connection
// sends 300 signed candidates for a session nobody has, a trusted client offers (which replaces
// the prompt's connection) and the flood goes on with 600 more and with events nothing handles.
// The junk is dropped as it comes, not kept behind the prompt, and the trusted offer is answered.
TEST(CoordinatorIntake, JunkNeverPilesUpBehindAPromptAndATrustedOfferIsAnswered) {
  CoordinatorHarness h("intake-flood");
  LogCapture log;
  std::vector<std::string> asked;
  unansweredPrompts(h, asked);
  h.run(h.coordinator->startSession());
  h.signaling->deliver(strangerOffer(kStrangerKey), 1);
  h.settle();
  ASSERT_EQ(asked.size(), 1u);

  const Uuid nobodys = Uuid::random();
  for (int i = 0; i < 300; ++i) h.signaling->deliver(candidateFor(nobodys, i), 2);
  h.settle();
  EXPECT_EQ(log.count("Ignoring ICE candidate for inactive session"), 300u)
      << "dropped on arrival, while the prompt still waits";

  const Uuid trusted = Uuid::random(), trustedSession = Uuid::random();
  h.trustClient(trusted);
  h.signaling->closed.insert(1);  // as the signaling service does for a trusted client's offer
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(trustedSession)),
                                  trusted),
      3);
  for (int i = 300; i < 900; ++i) h.signaling->deliver(candidateFor(nobodys, i), 2);
  for (int i = 0; i < 40; ++i)
    h.signaling->deliver(
        CoordinatorHarness::message(SignalingEvent::answer(SessionAnswerMessage{nobodys, "{}"}),
                                    Uuid::random(), std::string("Stranger"), kOtherStrangerKey),
        2);
  h.settle();
  h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);

  ASSERT_EQ(h.signaling->answers.size(), 1u);
  EXPECT_EQ(h.signaling->answers[0].replyOn, 3u);
  EXPECT_EQ(h.coordinator->activeSessionID(), trustedSession);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  EXPECT_EQ(log.count("Ignoring ICE candidate for inactive session"), 900u);
  // Events nothing handles are logged once a minute, with their count.
  EXPECT_EQ(log.count("Ignoring signaling event: answer"), 1u);
  h.advance(HostSessionCoordinator::intakeLogWindow);
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::answer(SessionAnswerMessage{nobodys, "{}"}),
                                  Uuid::random(), std::string("Stranger"), kOtherStrangerKey),
      2);
  h.settle();
  EXPECT_EQ(log.count("repeated 39 more times (signaling messages within 60 s)"), 1u);
}

// An offer the host refuses loses its connection, whatever its reason: a peer in another role,
// or a stranger turned away busy while a prompt waits. What else that connection had sent is
// discarded unread, so a connection that pipelines sixteen offers costs one busy answer and one
// log line, and a busy answer that cannot be sent is said once. Refusals of many connections
// share their log lines.
TEST(CoordinatorIntake, ARefusedOfferLosesItsConnectionAndWhatElseItSentIsDiscarded) {
  CoordinatorHarness h("intake-refused");
  LogCapture log;
  std::vector<std::string> asked;
  unansweredPrompts(h, asked);
  h.run(h.coordinator->startSession());
  auto hostRole = strangerOffer(kOtherStrangerKey, "Not a client");
  hostRole.envelope.sender.role = QuellbrookRole::host;
  h.signaling->deliver(hostRole, 1);
  h.settle();
  EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{1}) << "another role's offer";
  EXPECT_TRUE(asked.empty());

  h.signaling->deliver(strangerOffer(kStrangerKey, "Prompted"), 2);
  h.settle();
  ASSERT_EQ(asked.size(), 1u);
  for (std::uint64_t connection : {3, 4}) {
    for (int i = 0; i < 16; ++i)
      h.signaling->deliver(strangerOffer(kOtherStrangerKey, "Pipelined"), connection);
  }
  h.settle();
  EXPECT_EQ(h.signaling->sentKinds(),
            (std::vector<SignalingMessageKind>{SignalingMessageKind::hostBusy,
                                               SignalingMessageKind::hostBusy}));
  EXPECT_EQ(h.signaling->dropped, (std::vector<std::uint64_t>{1, 3, 4}));
  EXPECT_EQ(log.count("Rejected client Pipelined"), 1u);

  // Sends fail (the peers have gone): one line, however many offers the connections sent.
  h.signaling->failSends = true;
  for (std::uint64_t connection : {5, 6, 7}) {
    for (int i = 0; i < 16; ++i)
      h.signaling->deliver(strangerOffer(kOtherStrangerKey, "Gone"), connection);
  }
  h.settle();
  EXPECT_EQ(h.signaling->dropped, (std::vector<std::uint64_t>{1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(log.count("Could not send host-busy response"), 1u);
  h.advance(HostSessionCoordinator::intakeLogWindow);
  h.signaling->deliver(strangerOffer(kOtherStrangerKey, "Gone"), 8);
  h.settle();
  EXPECT_EQ(log.count("\"Could not send host-busy response to Gone: "), 1u)
      << "the summary counts the other two connections' failures";
  EXPECT_EQ(asked.size(), 1u);
}

// One stranger's offer at a time may raise the prompt: a second stranger's offer gets the busy
// reply at once, even when both arrive before the first prompt opens, instead of waiting a minute
// behind it. A stranger whose offer is taken up while a trusted client's connection holds the
// place is turned away the same way, and the trusted client is served.
TEST(CoordinatorIntake, OneStrangerAtATimeIsAskedAboutAndNoneDisplacesATrustedClient) {
  CoordinatorHarness h("intake-one-stranger");
  LogCapture log;
  std::vector<std::string> asked;
  unansweredPrompts(h, asked);
  h.run(h.coordinator->startSession());
  h.signaling->deliver(strangerOffer(kStrangerKey, "First"), 1);
  h.signaling->deliver(strangerOffer(kOtherStrangerKey, "Second"), 2);
  h.settle();
  EXPECT_EQ(asked, std::vector<std::string>{kStrangerKey});
  EXPECT_EQ(h.signaling->sentKinds(),
            std::vector<SignalingMessageKind>{SignalingMessageKind::hostBusy});
  if (!h.signaling->sent.empty()) {
    EXPECT_EQ(h.signaling->sent[0].replyOn, 2u);
  }
  EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{2});
  EXPECT_TRUE(log.contains("Rejected client Second: another pairing request waits for the user"));

  // The first stranger leaves; the next one's offer is taken up while a trusted client's
  // connection holds the place (its offer comes next): the stranger gets the busy reply.
  h.signaling->closed.insert(1);
  h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
  ASSERT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  const Uuid trusted = Uuid::random(), trustedSession = Uuid::random();
  h.trustClient(trusted);
  h.signaling->placeTakenFor.insert(3);
  h.signaling->deliver(strangerOffer(kOtherStrangerKey, "Third"), 3);
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(trustedSession)),
                                  trusted),
      4);
  h.settle();
  EXPECT_EQ(asked, std::vector<std::string>{kStrangerKey});
  ASSERT_EQ(h.signaling->sent.size(), 3u) << "a second busy reply, then session ready";
  EXPECT_EQ(h.signaling->sent[1].message.envelope.kind(), SignalingMessageKind::hostBusy);
  EXPECT_EQ(h.signaling->sent[1].replyOn, 3u);
  EXPECT_TRUE(log.contains("Rejected client Third: another client holds the signaling connection"));
  EXPECT_TRUE(h.hasEvent(
      "Trust", "Rejected connection from \u201CThird\u201D because another device is connecting"));
  ASSERT_EQ(h.signaling->answers.size(), 1u);
  EXPECT_EQ(h.signaling->answers[0].replyOn, 4u);
  EXPECT_EQ(h.coordinator->activeSessionID(), trustedSession);
}

// Strangers turned away because a trusted client's connection holds the place share one log line
// a minute, as the other busy replies do, so a flood of them cannot fill the log.
TEST(CoordinatorIntake, StrangersTurnedAwayForATakenPlaceShareTheirLogLine) {
  UnansweredHost host("intake-place-taken");
  auto& [log, asked, given, h] = host;
  for (std::uint64_t connection : {1, 2, 3}) {
    h.signaling->placeTakenFor.insert(connection);
    h.signaling->deliver(strangerOffer(kOtherStrangerKey, "Third"), connection);
    h.settle();
  }
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(h.signaling->sentKinds(),
            std::vector<SignalingMessageKind>(3, SignalingMessageKind::hostBusy));
  EXPECT_EQ(h.signaling->dropped, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  EXPECT_EQ(log.count("Rejected client Third: another client holds the signaling connection"), 1u);
}

// A key whose prompt was rejected or ran out, and the address it came from, raise no prompt for a
// minute: they get the busy reply, so one stranger cannot hold the only prompt by asking again at
// once, and the user's "no" holds. Another key from another address is asked about, and a trusted
// client from the same address is served.
TEST(CoordinatorIntake, ADeclinedOrExpiredPromptKeepsItsKeyAndAddressFromAskingForAMinute) {
  const struct {
    const char* name;
    bool userRejects;  // else the prompt runs out
  } cases[] = {{"rejected by the user", true}, {"ran out", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHarness h("intake-cooldown");
    LogCapture log;
    std::vector<std::string> asked;
    h.trustGate->setApprovalHandler(
        [&](Uuid, std::string, std::string fingerprint, SteadyDuration) -> asio::awaitable<bool> {
          asked.push_back(fingerprint);
          co_await h.timers->sleep(c.userRejects ? 5s : 1h);
          co_return false;
        });
    h.run(h.coordinator->startSession());
    std::uint64_t connection = 1;
    const auto offerFrom = [&](const std::string& key, const std::string& address) {
      h.signaling->deliver(strangerOffer(key), ++connection, address);
      h.settle();
    };
    h.signaling->deliver(strangerOffer(kStrangerKey), connection, "192.0.2.7");
    h.settle();
    ASSERT_EQ(asked.size(), 1u);
    h.advance(c.userRejects ? 5s : HostSessionCoordinator::trustPromptTimeout);
    ASSERT_EQ(h.coordinator->phase(), Phase::awaitingClient);
    ASSERT_FALSE(h.trustGate->pendingPromptPeerID());
    const auto declinedAt = h.timers->now();

    const std::string cooling =
        "Rejected client Stranger: a pairing request with its key or from its address was "
        "declined within the last 60 s";
    offerFrom(kStrangerKey, "192.0.2.8");       // the same key from elsewhere
    offerFrom(kOtherStrangerKey, "192.0.2.7");  // another key from the same address
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(log.count(cooling), 1u) << "the second is folded into the first";
    EXPECT_EQ(h.signaling->sentKinds(),
              (std::vector<SignalingMessageKind>{SignalingMessageKind::hostBusy,
                                                 SignalingMessageKind::hostBusy}));
    EXPECT_EQ(h.signaling->dropped, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_TRUE(
        h.hasEvent("Trust",
                   "Rejected connection from \u201CStranger\u201D because a pairing request with "
                   "its key or from its address was declined within the last minute"));

    // Another key from another address is asked about; it leaves before an answer.
    offerFrom(std::string(64, 'a'), "192.0.2.9");
    EXPECT_EQ(asked.size(), 2u);
    h.signaling->closed.insert(connection);
    h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
    ASSERT_EQ(h.coordinator->phase(), Phase::awaitingClient);

    // A trusted client from the declined address is served.
    const Uuid trusted = Uuid::random();
    h.trustClient(trusted);
    h.signaling->deliver(
        CoordinatorHarness::message(
            SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), trusted),
        ++connection, "192.0.2.7");
    h.settle();
    ASSERT_EQ(h.signaling->answers.size(), 1u);
    EXPECT_EQ(h.signaling->answers[0].replyOn, connection);
    h.run(h.coordinator->stopSession());
    h.run(h.coordinator->startSession());

    // Until a minute has passed since the decline.
    h.advance(declinedAt + PairingCooldown::kDuration - 1ms - h.timers->now());
    offerFrom(kStrangerKey, "192.0.2.7");
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(log.count(cooling), 3u);
    h.advance(1ms);
    offerFrom(kStrangerKey, "192.0.2.7");
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back(), kStrangerKey);
  }
}

// However its requests end, one key from one address holds the prompt for no more than a minute:
// a stranger that withdraws and asks again is still asked about, but only for what is left of its
// minute, and that prompt then runs out like any other. One that withdrew after a few seconds
// keeps most of its minute; one that withdrew just before its time-out gets what little is left.
TEST(CoordinatorIntake, AStrangerThatWithdrawsAndAsksAgainIsAskedOnlyForWhatIsLeftOfItsMinute) {
  for (const auto withdrawAfter : {3s, 58s}) {
    SCOPED_TRACE(withdrawAfter.count());
    UnansweredHost host("intake-withdraw");
    auto& [log, asked, given, h] = host;
    const auto firstShown = h.timers->now();
    h.signaling->deliver(strangerOffer(kStrangerKey), 1, "192.0.2.7");
    h.settle();
    ASSERT_EQ(asked.size(), 1u);
    h.advance(withdrawAfter);
    h.signaling->closed.insert(1);
    h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
    ASSERT_FALSE(h.trustGate->pendingPromptPeerID());

    h.signaling->deliver(strangerOffer(kStrangerKey), 2, "192.0.2.7");
    h.settle();
    ASSERT_EQ(asked.size(), 2u) << "a withdrawn request is no decline";
    // The prompt is told its end, which the views show: what is left of the minute.
    EXPECT_EQ(given,
              (std::vector<SteadyDuration>{
                  HostSessionCoordinator::trustPromptTimeout,
                  firstShown + HostSessionCoordinator::trustPromptTimeout - h.timers->now()}));
    h.advance(firstShown + HostSessionCoordinator::trustPromptTimeout - 1ms - h.timers->now());
    EXPECT_TRUE(h.trustGate->pendingPromptPeerID());
    h.advance(1ms);
    EXPECT_FALSE(h.trustGate->pendingPromptPeerID()) << "its minute is over";
    EXPECT_EQ(log.count("Trust prompt timed out for Stranger"), 1u);

    // That counts as a prompt left to run out.
    h.signaling->deliver(strangerOffer(kStrangerKey), 3, "192.0.2.7");
    h.settle();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(h.signaling->sentKinds(),
              std::vector<SignalingMessageKind>{SignalingMessageKind::hostBusy});
  }
}

// The attack the share guards against: a stranger withdraws each request two seconds before its
// time-out and asks again at once, while another new device offers every 5 s. In no two minutes
// does the stranger hold the prompt for more than one, and the other device is asked about.
TEST(CoordinatorIntake, AStrangerWithdrawingBeforeEachTimeOutCannotKeepThePromptFromOthers) {
  using TimePoint = TimerSource::TimePoint;
  CoordinatorHarness h("intake-withdraw-attack");
  std::vector<std::pair<TimePoint, TimePoint>> strangerHolds;
  std::optional<TimePoint> strangerAskedSince;
  bool otherAsked = false;
  struct HoldRecord {
    CoordinatorHarness& h;
    std::optional<TimePoint>& since;
    std::vector<std::pair<TimePoint, TimePoint>>& holds;
    ~HoldRecord() {
      holds.emplace_back(*since, h.timers->now());
      since.reset();
    }
  };
  h.trustGate->setApprovalHandler(
      [&](Uuid, std::string, std::string fingerprint, SteadyDuration) -> asio::awaitable<bool> {
        if (fingerprint != kStrangerKey) {
          otherAsked = true;
          co_return false;
        }
        strangerAskedSince = h.timers->now();
        HoldRecord record{h, strangerAskedSince, strangerHolds};
        co_await h.timers->sleep(1h);
        co_return true;
      });
  h.run(h.coordinator->startSession());

  std::uint64_t connection = 0;
  std::optional<std::uint64_t> strangerConnection;
  const auto start = h.timers->now();
  for (auto now = start; now - start < 130s; now = h.timers->now()) {
    if (strangerAskedSince && now - *strangerAskedSince >= 58s) {
      h.signaling->closed.insert(*strangerConnection);
      strangerConnection.reset();
    } else if (!strangerConnection || h.signaling->closed.contains(*strangerConnection)) {
      strangerConnection = ++connection;
      h.signaling->deliver(strangerOffer(kStrangerKey), *strangerConnection, "192.0.2.7");
    }
    if ((now - start) % 5s == 0s)
      h.signaling->deliver(strangerOffer(kOtherStrangerKey, "Newcomer"), ++connection,
                           "198.51.100.4");
    h.settle();
    h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
  }
  h.run(h.coordinator->stopSession());

  EXPECT_TRUE(otherAsked);
  ASSERT_FALSE(strangerHolds.empty());
  // The most held within two minutes is reached at the end of some hold.
  for (const auto& [from, until] : strangerHolds) {
    SteadyDuration held{};
    for (const auto& [otherFrom, otherUntil] : strangerHolds) {
      const auto overlap = std::min(otherUntil, until) - std::max(otherFrom, until - 120s);
      held += std::max(overlap, SteadyDuration::zero());
    }
    EXPECT_LE(held, HostSessionCoordinator::trustPromptTimeout)
        << "within the two minutes before " << std::chrono::duration<double>(until - start).count()
        << " s";
  }
}

// A prompt the host ends itself (Stop, Restart, the stop before sleep) is nobody's "no": the same
// key, from the same address, is asked about again at once, for a whole minute.
TEST(CoordinatorIntake, APromptTheHostEndsIsNoDecline) {
  UnansweredHost host("intake-host-ended");
  auto& [log, asked, given, h] = host;
  h.signaling->deliver(strangerOffer(kStrangerKey), 1, "192.0.2.7");
  h.settle();
  ASSERT_EQ(asked.size(), 1u);
  h.advance(50s);
  h.run(h.coordinator->stopSession());
  ASSERT_FALSE(h.trustGate->pendingPromptPeerID());
  EXPECT_TRUE(log.contains("Trust prompt for Stranger withdrawn: the host stopped"));
  EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{1});

  h.run(h.coordinator->startSession());
  h.signaling->deliver(strangerOffer(kStrangerKey), 2, "192.0.2.7");
  h.settle();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(h.signaling->sentKinds().empty()) << "no busy reply";
  h.advance(HostSessionCoordinator::trustPromptTimeout - 1ms);
  EXPECT_TRUE(h.trustGate->pendingPromptPeerID()) << "the time the host ended is not counted";
  h.advance(1ms);
  EXPECT_FALSE(h.trustGate->pendingPromptPeerID());
}

}  // namespace
}  // namespace norvane::test
