/*
 * Drives the peer trust gate over a real trusted_peers.json in a scratch folder, with the clock,
 * the file reads and the timers under the test's control. An evaluation admits a known key,
 * reports a revoked peer or asks for approval; in the last case an installed handler coroutine is
 * asked, one prompt at a time, and a yes is written to the store. The tests seed the file, install
 * a handler, start the call, advance virtual time and only then read the future. They finish by
 * comparing the answer with the prompts, log lines and file contents it left.
 */
#include <gtest/gtest.h>

#include <future>

#include "async/executors.h"
#include "async/timer_source.h"
#include "permissions/peer_trust_gate.h"
#include "shared_utilities/with_timeout.h"
#include "test_support.h"
#include "trust_test_data.h"

namespace norvane {

// Lets GoogleTest print readable values on a mismatch. It stays outside the anonymous namespace
// because the lookup by argument type searches the namespace of the type.
void PrintTo(const TrustEvaluation& e, std::ostream* os) {
  *os << "TrustEvaluation{" << static_cast<int>(e.kind) << ", " << e.peerID.toString() << ", "
      << e.displayName << ", " << e.fingerprint << "}";
}

namespace {

using namespace std::chrono_literals;
using namespace test;
namespace fs = std::filesystem;

// A gate over a store in a scratch folder, run on a manual executor in virtual time.
struct Harness {
  // Declaration order matters: the timers take the executor's context, and the store and gate use
  // the members above them. Members are built in this order and destroyed in reverse.
  ScratchDir dir;
  // The date that both store and gate see. It is separate from the virtual timers: advancing those
  // does not move it, so new entries are stamped exactly 5000.
  double clock = 5000;
  // Counts the store's read attempts, failed ones included. Reads by onDisk() bypass the store and
  // do not count.
  int reads = 0;
  // Looked up on each read, so a test can break and restore the store halfway through.
  bool readsFail = false;
  MainExecutor main{MainExecutor::Mode::manual};
  VirtualTimerSource timers{main.context()};
  std::shared_ptr<PersistentTrustedPeerStore> store;
  PeerTrustGate gate;
  // What the handler was told, recorded once per call.
  struct Prompt {
    Uuid id;
    std::string name;
    std::string fingerprint;
    PeerTrustGate::Duration answerWithin;
  };
  std::vector<Prompt> prompts;
  LogCapture log;

  // The callbacks given to the store and the gate capture this, so a harness must stay at one
  // address for its whole life.
  Harness() : store(makeStore()), gate(store, [this] { return Date{clock}; }) {}

  std::shared_ptr<PersistentTrustedPeerStore> makeStore() {
    PersistentTrustedPeerStore::Options o;
    o.now = [this] { return Date{clock}; };
    // Waits requested by the store return at once, so no real time passes in them.
    o.pause = [](std::chrono::milliseconds) {};
    o.readFile = [this](const fs::path& p) {
      ++reads;
      if (!readsFail) return private_files::readFile(p, 1 << 20);
      // Reports a failed read, which differs from a missing file: the store must not take it for
      // an empty list.
      private_files::ReadResult r;
      r.status = private_files::ReadResult::Status::failed;
      r.error = std::make_error_code(std::errc::io_error);
      r.description = "Input/output error";
      return r;
    };
    return std::make_shared<PersistentTrustedPeerStore>(dir.path(), o);
  }
  // Writes the file directly, bypassing the store's own checks, so that entries with malformed
  // fingerprints can be planted too.
  void seed(const std::vector<TrustedPeer>& peers) {
    writeText(dir / "trusted_peers.json", json::encodeCompact(peers));
  }
  std::vector<TrustedPeer> onDisk() {
    return json::decodeText<std::vector<TrustedPeer>>(readText(dir / "trusted_peers.json"));
  }

  // A handler that answers after `delay` of virtual time. When its coroutine is cancelled first it
  // answers `whenCancelled` (the shell's handler answers no; a careless one might still say yes).
  void installHandler(bool answer, SteadyDuration delay = 10s, bool whenCancelled = false) {
    // The settings are captured by value, so a later installHandler() does not change a prompt
    // already open. The coroutine reads answer from its closure after the wait, so that closure
    // has to outlive it even if the handler is replaced meanwhile.
    gate.setApprovalHandler([this, answer, delay, whenCancelled](
                                Uuid id, std::string name, std::string fp,
                                PeerTrustGate::Duration answerWithin) -> asio::awaitable<bool> {
      // Recorded before the wait, so a test can see the prompt while it is still open.
      prompts.push_back({id, name, fp, answerWithin});
      try {
        // A cancelled sleep throws, which is how the handler learns that its prompt was torn down.
        co_await timers.sleep(delay);
      } catch (const std::system_error&) {
        co_return whenCancelled;
      }
      co_return answer;
    });
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    // Runs the work up to its first real wait before returning. The caller can then inspect the
    // open prompt at once, and work that needs no wait has already finished.
    auto f = main.spawn(std::move(work));
    timers.runReady();
    return f;
  }
  std::future<bool> prompt(const Uuid& id, const std::string& name, const std::string& fp) {
    return start(gate.evaluateAndPrompt(id, name, fp));
  }
  std::future<TrustAnswer> ask(const Uuid& id, const std::string& name, const std::string& fp) {
    return start(gate.evaluateAndAsk(id, name, fp));
  }
  // The coordinator's call: the gate raced against its time-out; none means the time-out won.
  std::future<std::optional<bool>> promptWithTimeout(const Uuid& id, const std::string& name,
                                                     const std::string& fp) {
    // The lambda captures nothing and takes its values as parameters, which are kept in the
    // coroutine frame. Captures would die with the temporary closure before the coroutine resumes.
    return start([](PeerTrustGate& g, TimerSource& t, Uuid i, std::string n,
                    std::string f) -> asio::awaitable<std::optional<bool>> {
      auto prompt = [&g, i, n, f] { return g.evaluateAndPrompt(i, n, f); };
      try {
        co_return co_await withTimeout(t, QuellbrookConstants::trustPromptTimeout, prompt);
      } catch (const QuellbrookError& e) {
        // Only the time-out becomes an empty result; any other error reaches the test through the
        // future.
        if (e.kind() != QuellbrookError::Kind::timeout) throw;
      }
      // Frees the gate for the next client once the time-out has won.
      g.cancelPendingPrompt();
      co_return std::nullopt;
    }(gate, timers, id, name, fp));
  }
};

TEST(PeerTrustGate, EvaluatesAgainstTheStore) {
  struct Case {
    const char* name;
    std::vector<TrustedPeer> stored;
    Uuid id;
    std::string fingerprint;
    TrustEvaluation expected;
    std::vector<TrustedPeer> storedAfter;  // empty: unchanged
  };
  // Equals the harness clock, so it is the stamp expected on whatever the gate writes.
  const Date now{5000};
  // On a plain match the entry keeps its name and first date (100) and only the second date moves
  // to 5000, even though the caller says "New". A rebind replaces the entry instead: new id, new
  // name and both dates 5000. For a revoked key under another id, the result carries the stored
  // id, not the one presented.
  const std::vector<Case> cases = {
      {"unknown device",
       {peer(kIdA, "A", kFpA)},
       kIdB,
       kFpB,
       TrustEvaluation::requiresApproval(kIdB, "New", kFpB),
       {}},
      {"known id and key",
       {peer(kIdA, "A", kFpA)},
       kIdA,
       kFpA,
       TrustEvaluation::trusted(),
       {TrustedPeer{kIdA, "A", kFpA, Date{100}, now, false}}},
      {"known id with another key",
       {peer(kIdA, "A", kFpA)},
       kIdA,
       kFpB,
       TrustEvaluation::requiresApproval(kIdA, "New", kFpB),
       {}},
      {"known id wins over a fingerprint of another entry",
       {peer(kIdA, "A", kFpA), peer(kIdB, "B", kFpB)},
       kIdA,
       kFpB,
       TrustEvaluation::requiresApproval(kIdA, "New", kFpB),
       {}},
      {"revoked id",
       {revokedPeer(kIdA, "A", kFpA)},
       kIdA,
       kFpA,
       TrustEvaluation::revoked(kIdA),
       {}},
      {"revoked fingerprint under another id",
       {revokedPeer(kIdA, "A", kFpA)},
       kIdB,
       kFpA,
       TrustEvaluation::revoked(kIdA),
       {}},
      {"known key under a new id is rebound",
       {peer(kIdA, "A", kFpA), peer(kIdC, "C", kFpC)},
       kIdB,
       kFpA,
       TrustEvaluation::trusted(),
       {TrustedPeer{kIdB, "New", kFpA, now, now, false}, peer(kIdC, "C", kFpC)}},
      // Two keys approved under one id: each is trusted by itself, any other key is asked about.
      {"first of two keys under one id",
       {peer(kIdA, "A", kFpA), peer(kIdA, "A2", kFpB)},
       kIdA,
       kFpA,
       TrustEvaluation::trusted(),
       {TrustedPeer{kIdA, "A", kFpA, Date{100}, now, false}, peer(kIdA, "A2", kFpB)}},
      {"second of two keys under one id",
       {peer(kIdA, "A", kFpA), peer(kIdA, "A2", kFpB)},
       kIdA,
       kFpB,
       TrustEvaluation::trusted(),
       {peer(kIdA, "A", kFpA), TrustedPeer{kIdA, "A2", kFpB, Date{100}, now, false}}},
      {"third key under an id with two",
       {peer(kIdA, "A", kFpA), peer(kIdA, "A2", kFpB)},
       kIdA,
       kFpC,
       TrustEvaluation::requiresApproval(kIdA, "New", kFpC),
       {}},
      {"revoked id with two keys",
       {revokedPeer(kIdA, "A", kFpA), revokedPeer(kIdA, "A2", kFpB)},
       kIdA,
       kFpB,
       TrustEvaluation::revoked(kIdA),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder and store, so a rewrite in one cannot affect the next.
    Harness h;
    h.seed(c.stored);
    EXPECT_EQ(h.gate.evaluate(c.id, "New", c.fingerprint), c.expected);
    // An empty storedAfter is replaced by the seeded list, so cases that ask or refuse also prove
    // that the file was left alone.
    EXPECT_EQ(h.onDisk(), c.storedAfter.empty() ? c.stored : c.storedAfter);
  }
}

TEST(PeerTrustGate, RebindIsLogged) {
  Harness h;
  h.seed({peer(kIdA, "A", kFpA)});
  h.gate.evaluate(kIdB, "Phone", kFpA);
  // One line is expected, naming the old id, the new id and the name the device presented.
  auto lines = h.log.starting("Trusted peer rebind: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].message,
      "Trusted peer rebind: fingerprint matches existing peer "
      "AAAAAAAA-0000-4000-8000-000000000001 under new id BBBBBBBB-0000-4000-8000-000000000002 "
      "name=Phone");
}

TEST(PeerTrustGate, MalformedFingerprintsNeedApprovalWithoutAskingTheStore) {
  // The first has the right length but uppercase digits; the others are one character short and
  // one too long.
  for (const std::string& fp : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a')}) {
    SCOPED_TRACE(fp);
    Harness h;
    // The stored entry has the same malformed fingerprint, so a lookup would match. Needing
    // approval with zero reads shows that the format is checked first.
    h.seed({peer(kIdA, "A", fp)});
    EXPECT_EQ(h.gate.evaluate(kIdA, "A", fp), TrustEvaluation::requiresApproval(kIdA, "A", fp));
    EXPECT_EQ(h.reads, 0);
    auto lines = h.log.starting("evaluate: malformed fingerprint from peer ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "evaluate: malformed fingerprint from peer AAAAAAAA-0000-4000-8000-000000000001 — "
              "requires approval");
    EXPECT_EQ(lines[0].level, LogLevel::error);
  }
}

TEST(PeerTrustGate, AStoreThatCannotBeReadSendsEveryoneToApproval) {
  Harness h;
  h.seed({peer(kIdA, "A", kFpA)});
  // The seeded peer would be trusted if the file could be read. With reads failing, neither call
  // may admit it.
  h.readsFail = true;
  EXPECT_EQ(h.gate.evaluate(kIdA, "A", kFpA), TrustEvaluation::requiresApproval(kIdA, "A", kFpA));
  EXPECT_FALSE(h.gate.evaluateFingerprint(kFpA, kIdA));
  // The same file now answers again: a failed read is not remembered.
  h.readsFail = false;
  EXPECT_TRUE(h.gate.evaluateFingerprint(kFpA, kIdA));
}

TEST(PeerTrustGate, FingerprintTest) {
  Harness h;
  h.seed({peer(kIdA, "A", kFpA), revokedPeer(kIdB, "B", kFpB)});
  EXPECT_TRUE(h.gate.evaluateFingerprint(kFpA, kIdA));
  // The key is on file, but under another id and revoked, so it does not speak for this id.
  EXPECT_FALSE(h.gate.evaluateFingerprint(kFpB, kIdA));
  EXPECT_FALSE(h.gate.evaluateFingerprint(kFpB, kIdB));  // revoked, though the key matches
  EXPECT_FALSE(h.gate.evaluateFingerprint(kFpC, kIdC));

  // Either key of an id with two entries.
  Harness twoKeys;
  twoKeys.seed({peer(kIdA, "A", kFpA), peer(kIdA, "A2", kFpC)});
  EXPECT_TRUE(twoKeys.gate.evaluateFingerprint(kFpA, kIdA));
  EXPECT_TRUE(twoKeys.gate.evaluateFingerprint(kFpC, kIdA));
  EXPECT_FALSE(twoKeys.gate.evaluateFingerprint(kFpB, kIdA));
}

TEST(PeerTrustGate, PromptOutcomes) {
  struct Case {
    const char* name;
    std::vector<TrustedPeer> stored;
    std::optional<bool> handlerAnswer;  // none: no handler installed
    Uuid id;
    std::string fingerprint;
    TrustAnswer answer;
    bool prompted;
    const char* logPrefix;  // a line expected, or null
    // If both this and stored are empty, the file may be absent or hold an empty list. Otherwise
    // its contents must equal this list exactly, unlike the table above, where empty means
    // unchanged.
    std::vector<TrustedPeer> storedAfter;
  };
  const Date now{5000};
  // A yes admits the device even if it cannot be stored: the malformed fingerprint is approved,
  // the store rejects it, and the reason is logged. A new key under a known id is added beside the
  // old entry, which keeps its name and dates.
  const std::vector<Case> cases = {
      {"trusted device is admitted without a prompt",
       {peer(kIdA, "A", kFpA)},
       true,
       kIdA,
       kFpA,
       TrustAnswer::trusted,
       false,
       nullptr,
       {TrustedPeer{kIdA, "A", kFpA, Date{100}, now, false}}},
      {"revoked device is refused without a prompt",
       {revokedPeer(kIdA, "A", kFpA)},
       true,
       kIdA,
       kFpA,
       TrustAnswer::refused,
       false,
       nullptr,
       {revokedPeer(kIdA, "A", kFpA)}},
      {"approved device is remembered",
       {},
       true,
       kIdB,
       kFpB,
       TrustAnswer::approved,
       true,
       nullptr,
       {TrustedPeer{kIdB, "Phone", kFpB, now, now, false}}},
      {"declined device is not", {}, false, kIdB, kFpB, TrustAnswer::declined, true, nullptr, {}},
      {"without a handler the device is refused and it is logged",
       {},
       std::nullopt,
       kIdB,
       kFpB,
       TrustAnswer::refused,
       false,
       "evaluateAndPrompt: approvalHandler is nil — peer BBBBBBBB-0000-4000-8000-000000000002 "
       "rejected silently",
       {}},
      {"approved malformed fingerprint is admitted once but not stored",
       {},
       true,
       kIdB,
       std::string(64, 'B'),
       TrustAnswer::approved,
       true,
       "Failed to persist approved peer BBBBBBBB-0000-4000-8000-000000000002: Peer fingerprint "
       "must be a "
       "64-character lowercase hex string.",
       {}},
      {"known id with a new key is asked and the new key is added beside the old",
       {peer(kIdB, "Old", kFpA)},
       true,
       kIdB,
       kFpB,
       TrustAnswer::approved,
       true,
       nullptr,
       {peer(kIdB, "Old", kFpA), TrustedPeer{kIdB, "Phone", kFpB, now, now, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Without seeding there is no file at all, which also covers the store's first use.
    if (!c.stored.empty()) h.seed(c.stored);
    if (c.handlerAnswer) h.installHandler(*c.handlerAnswer);
    auto result = h.ask(c.id, "Phone", c.fingerprint);
    // Exactly the handler's default delay, so a prompted case gets its answer now. Cases without a
    // prompt were already decided in ask().
    h.timers.advance(10s);
    ASSERT_TRUE(becomesReady(result));
    EXPECT_EQ(result.get(), c.answer);
    EXPECT_EQ(h.prompts.size(), c.prompted ? 1u : 0u);
    if (c.prompted) {
      EXPECT_EQ(h.prompts[0].fingerprint, c.fingerprint);
    }
    if (c.logPrefix) {
      EXPECT_EQ(h.log.starting(c.logPrefix).size(), 1u);
    }
    if (c.storedAfter.empty() && c.stored.empty()) {
      EXPECT_TRUE(!fs::exists(h.dir / "trusted_peers.json") || h.onDisk().empty());
    } else {
      EXPECT_EQ(h.onDisk(), c.storedAfter);
    }
    // Whatever the outcome, no marker may remain, or the next unknown device would be refused
    // unasked.
    EXPECT_EQ(h.gate.pendingPromptPeerID(), std::nullopt);
  }
}

TEST(PeerTrustGate, OnePromptAtATime) {
  Harness h;
  h.seed({peer(kIdC, "C", kFpC)});
  h.installHandler(true);
  auto first = h.prompt(kIdA, "A", kFpA);
  // The handler is still in its 10-second wait, so the marker names the first device.
  EXPECT_EQ(h.gate.pendingPromptPeerID(), kIdA);
  auto second = h.ask(kIdB, "B", kFpB);
  ASSERT_TRUE(becomesReady(second));  // refused at once, unasked, while the first prompt is open
  EXPECT_EQ(second.get(), TrustAnswer::refused);
  // The second device never reached the handler.
  EXPECT_EQ(h.prompts.size(), 1u);

  // A trusted device is still admitted while the prompt is open.
  EXPECT_EQ(h.gate.evaluate(kIdC, "C", kFpC), TrustEvaluation::trusted());

  h.timers.advance(10s);
  ASSERT_TRUE(becomesReady(first));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(h.gate.pendingPromptPeerID(), std::nullopt);
}

TEST(PeerTrustGate, TimeOutCancelsThePromptAndALateYesIsNotRemembered) {
  for (bool handlerSaysYesAnyway : {false, true}) {
    SCOPED_TRACE(handlerSaysYesAnyway ? "handler answers yes after cancellation"
                                      : "handler answers no");
    Harness h;
    // An hour is far beyond the prompt time-out, so the handler can answer only by being
    // cancelled.
    h.installHandler(true, 1h, handlerSaysYesAnyway);
    auto result = h.promptWithTimeout(kIdA, "A", kFpA);
    // One second short of the 60-second limit: the call must still be waiting. The extra second
    // below reaches the limit exactly.
    h.timers.advance(59s);
    EXPECT_TRUE(staysPending(result));
    h.timers.advance(1s);
    ASSERT_TRUE(becomesReady(result));
    EXPECT_EQ(result.get(), std::nullopt);  // the time-out won
    EXPECT_EQ(h.gate.pendingPromptPeerID(), std::nullopt);
    EXPECT_FALSE(fs::exists(h.dir / "trusted_peers.json"));
    EXPECT_EQ(h.timers.pendingCount(), 0u);  // the handler's wait was torn down, not left to run
    // A yes given after cancellation is logged and dropped, which is why no file exists above.
    if (handlerSaysYesAnyway) {
      EXPECT_EQ(h.log.starting("Approval for peer AAAAAAAA-0000-4000-8000-000000000001 came after")
                    .size(),
                1u);
    }
    // The next client is asked normally.
    h.installHandler(true);
    auto next = h.promptWithTimeout(kIdB, "B", kFpB);
    h.timers.advance(10s);
    ASSERT_TRUE(becomesReady(next));
    EXPECT_EQ(next.get(), std::optional<bool>(true));
  }
}

TEST(PeerTrustGate, AnswerWithinTheTimeOutAdmits) {
  Harness h;
  // The latest whole second before the 60-second time-out, so the answer wins.
  h.installHandler(true, 59s);
  auto result = h.promptWithTimeout(kIdA, "A", kFpA);
  h.timers.advance(59s);
  ASSERT_TRUE(becomesReady(result));
  EXPECT_EQ(result.get(), std::optional<bool>(true));
  EXPECT_EQ(h.onDisk().size(), 1u);
}

TEST(PeerTrustGate, CancelPendingPromptLetsTheNextClientInAndVoidsTheOpenOne) {
  Harness h;
  h.installHandler(true, 30s);
  auto first = h.prompt(kIdA, "A", kFpA);
  // Clears the marker at once, although the first handler goes on waiting.
  h.gate.cancelPendingPrompt();
  EXPECT_EQ(h.gate.pendingPromptPeerID(), std::nullopt);

  // Virtual time has not moved, so both waits begin at 0: the first handler answers at 30 seconds
  // and the second at 50, hence the steps of 30 and 20 below.
  h.installHandler(true, 50s);
  auto second = h.prompt(kIdB, "B", kFpB);
  EXPECT_EQ(h.prompts.size(), 2u);  // the second client reached the handler
  EXPECT_EQ(h.gate.pendingPromptPeerID(), kIdB);

  // The first handler's yes comes after its prompt was cancelled: refused and not stored, and the
  // second prompt keeps its marker.
  h.timers.advance(30s);
  ASSERT_TRUE(becomesReady(first));
  EXPECT_FALSE(first.get());
  EXPECT_EQ(h.gate.pendingPromptPeerID(), kIdB);
  EXPECT_FALSE(fs::exists(h.dir / "trusted_peers.json"));

  h.timers.advance(20s);
  ASSERT_TRUE(becomesReady(second));
  EXPECT_TRUE(second.get());
  EXPECT_EQ(h.onDisk().size(), 1u);
  // The only stored entry is the second device, so the first one's late yes left no trace.
  EXPECT_EQ(h.onDisk()[0].id, kIdB);
}

// The prompt shows when it ends: the caller's time-out, the whole minute unless it says less.
TEST(PeerTrustGate, TheHandlerIsToldHowLongItsCallerWaits) {
  Harness h;
  // Declines after one second, so the first prompt is closed before the second call starts; an
  // overlapping call would be refused without reaching the handler.
  h.installHandler(false, 1s);
  auto whole = h.ask(kIdA, "A", kFpA);
  h.timers.advance(1s);
  auto cut = h.start(h.gate.evaluateAndAsk(kIdB, "B", kFpB, 7s));
  h.timers.advance(1s);
  ASSERT_TRUE(becomesReady(whole));
  ASSERT_TRUE(becomesReady(cut));
  ASSERT_EQ(h.prompts.size(), 2u);
  // A call that gives no limit tells the handler the full 60 seconds, while the explicit 7 seconds
  // is passed on unchanged.
  EXPECT_EQ(h.prompts[0].answerWithin, 60s);
  EXPECT_EQ(h.prompts[1].answerWithin, 7s);
}

TEST(PeerTrustGate, HandlerCanBeReplacedAndRemoved) {
  Harness h;
  h.installHandler(false);
  EXPECT_TRUE(h.gate.approvalHandler().has_value());
  h.gate.setApprovalHandler(std::nullopt);
  EXPECT_FALSE(h.gate.approvalHandler().has_value());
  // Finishes without advancing any time, since there is no handler to wait for.
  auto result = h.prompt(kIdA, "A", kFpA);
  ASSERT_TRUE(becomesReady(result));
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(h.prompts.empty());
}

TEST(TrustEvaluation, EqualityAndHashCoverCaseAndPayload) {
  EXPECT_EQ(TrustEvaluation::revoked(kIdA), TrustEvaluation::revoked(kIdA));
  EXPECT_NE(TrustEvaluation::revoked(kIdA), TrustEvaluation::revoked(kIdB));
  EXPECT_NE(TrustEvaluation::requiresApproval(kIdA, "A", kFpA),
            TrustEvaluation::requiresApproval(kIdA, "B", kFpA));
  // The two differ in case, so they must compare unequal even when the revoked one carries only a
  // default id.
  EXPECT_NE(TrustEvaluation::trusted(), TrustEvaluation::revoked(Uuid{}));
  // Equal values must hash alike. Nothing is asserted for unequal ones, since collisions are
  // allowed.
  EXPECT_EQ(hashValue(TrustEvaluation::requiresApproval(kIdA, "A", kFpA)),
            hashValue(TrustEvaluation::requiresApproval(kIdA, "A", kFpA)));
}

}  // namespace
}  // namespace norvane
