/*
 * Drives a DiscoveryAdvertiserViewModel against a fake advertiser that records its calls and lets
 * a test report statuses and failures back. The fixture builds the model, runs its coroutines on
 * two hand-polled executors and holds the values its callbacks read. Tests then check three
 * things: which calls reached the advertiser, what metadata or TXT record they carried, and what
 * status and error message the model shows. Reported events take effect only once the executors
 * are drained, so each report is followed by a drain before its result is checked.
 */
#include "host_app/shell/discovery_advertiser_view_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/recorded_task.h"
#include "fake_discovery_advertiser.h"

namespace norvane {
namespace {

using Status = DiscoveryAdvertiserStatus;
using testing::FakeDiscoveryAdvertiser;

// The TXT record test derives its malformed fingerprints from this one by changing a letter or the
// length, so it has to stay a valid one itself.
const std::string kFingerprint = "4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0";

// The fixed fields come back literally in the TXT record test, so a change here needs the same
// change there. The result of fromString is dereferenced unchecked, so the literal must parse.
HostIdentity identityWith(std::string fingerprint) {
  HostIdentity identity;
  identity.id = *Uuid::fromString("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B");
  identity.displayName = "Studio";
  identity.appVersion = "2.4.1";
  identity.publicKeyFingerprint = std::move(fingerprint);
  return identity;
}

// Returns a marker for a missing key, so that an absent field can't be mistaken for one present
// with an empty value.
std::string text(const HostAdvertisementMetadata::TXTRecord& txt, const std::string& key) {
  auto found = txt.find(key);
  if (found == txt.end()) return "<absent>";
  return std::string(found->second.begin(), found->second.end());
}

// The main executor and the detection's executor are both run by hand, so a wake-readiness check
// stays in flight until the test lets it finish.
class DiscoveryAdvertiserViewModelTest : public ::testing::Test {
 protected:
  // Hands over advertiser_ and appleSilicon_ as they are now, so a test must set both before
  // calling this. In contrast, wakeOnNetwork_ and mac_ are read through the callbacks each time
  // the model asks, and may change later. The callbacks capture the fixture, so it must outlive
  // their last use.
  std::shared_ptr<DiscoveryAdvertiserViewModel> make(
      HostIdentity identity = identityWith(kFingerprint)) {
    DiscoveryAdvertiserViewModelDependencies dependencies;
    dependencies.main = main_.executor();
    dependencies.background = background_.executor();
    dependencies.detectWakeReadiness = [this] {
      // Counts the checks that really ran, which shows whether overlapping requests shared one.
      ++detections_;
      return HostWakeReadiness{wakeOnNetwork_, HostWakeReadinessState::unknown};
    };
    dependencies.primaryMACAddress = [this] { return mac_; };
    dependencies.isAppleSilicon = appleSilicon_;
    return std::make_shared<DiscoveryAdvertiserViewModel>(std::move(identity), advertiser_,
                                                          std::move(dependencies));
  }

  void runAll() {
    // Work on one executor can post to the other, so polling repeats until a round runs nothing on
    // either. The sum evaluates both polls each round; a short-circuiting || would skip the
    // background one whenever main had work.
    while (main_.poll() + background_.poll() > 0) {
    }
  }
  // Does not drain the executors, so the caller can stop the work halfway by polling only one of
  // them.
  template <class Work>
  RecordedTask<void> start(Work work) {
    return RecordedTask<void>::start(main_.executor(), std::move(work));
  }
  // For work expected to finish without further events. The ASSERT leaves only this helper when
  // the task is stuck, not the calling test; get() rethrows what the work threw.
  void run(asio::awaitable<void> work) {
    auto task = start(std::move(work));
    runAll();
    ASSERT_TRUE(task.isDone());
    task.get();
  }
  // Brings the view model to `status` the way the advertiser would.
  void reach(DiscoveryAdvertiserViewModel& model, Status status) {
    // Observation starts before the report, and the drain lets the model take in the status before
    // the caller goes on. None of this adds an entry to the advertiser's calls, so later counts
    // start from zero.
    model.startObservingEvents();
    advertiser_->report(std::move(status));
    runAll();
  }

  MainExecutor main_{MainExecutor::Mode::manual};
  MainExecutor background_{MainExecutor::Mode::manual};
  std::shared_ptr<FakeDiscoveryAdvertiser> advertiser_ =
      std::make_shared<FakeDiscoveryAdvertiser>();
  HostWakeReadinessState wakeOnNetwork_ = HostWakeReadinessState::unknown;
  int detections_ = 0;
  std::optional<std::string> mac_;
  bool appleSilicon_ = false;
};

TEST_F(DiscoveryAdvertiserViewModelTest, FirstStartIfNeededFollowsEventsChecksWakeThenStartsOnce) {
  auto model = make();
  EXPECT_EQ(model->status(), Status::stopped());

  // Polling main alone carries the work up to the detection, which stays queued on the background
  // executor until runAll().
  auto first = start(model->startIfNeeded());
  main_.poll();
  // Waiting for the wake check: following events already, nothing started yet.
  EXPECT_EQ(advertiser_->subscriberCount(), 1u);
  EXPECT_TRUE(advertiser_->calls.empty());
  runAll();
  ASSERT_TRUE(first.isDone());
  EXPECT_EQ(detections_, 1);
  ASSERT_EQ(advertiser_->kinds(), std::vector<std::string>{"start"});
  EXPECT_EQ(advertiser_->calls[0].serviceType, "_orlendo._tcp.");
  EXPECT_EQ(advertiser_->calls[0].domain, "local.");
  // Metadata built now must equal what was sent, since nothing the model draws on has changed
  // since the start.
  EXPECT_EQ(advertiser_->calls[0].metadata, model->metadata(HostAvailabilityState::available));

  // Once the advertiser is starting or advertised, another startIfNeeded() must add neither a call
  // nor a subscription. No reach() is needed, as the model already follows events.
  for (auto status : {Status::starting("Studio"), Status::advertised("Studio", "Studio:9471")}) {
    SCOPED_TRACE(status.description());
    advertiser_->report(status);
    run(model->startIfNeeded());
    EXPECT_EQ(model->status(), status);
    EXPECT_EQ(advertiser_->kinds(), std::vector<std::string>{"start"});
    EXPECT_EQ(advertiser_->subscriberCount(), 1u);  // the events task is created once
  }
}

TEST_F(DiscoveryAdvertiserViewModelTest,
       StartIfNeededStartsOnlyStoppedEnsureAdvertisingAlsoFailed) {
  // Each list holds the calls expected from that entry point, and an empty one means the
  // advertiser is left alone. After a failure ensureAdvertising() uses restart, while from stopped
  // it uses a plain start.
  struct Case {
    Status status;
    std::vector<std::string> startIfNeeded;
    std::vector<std::string> ensureAdvertising;
  };
  const std::vector<Case> cases = {
      {Status::stopped(), {"start"}, {"start"}},
      {Status::starting("Studio"), {}, {}},
      {Status::advertised("Studio", "Studio:9471"), {}, {}},
      {Status::failed("Name conflict"), {}, {"restart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.description());
    for (bool ensure : {false, true}) {
      SCOPED_TRACE(ensure ? "ensureAdvertising" : "startIfNeeded");
      // A fresh fake per run resets the call list and subscriber count. It has to be in place
      // before make(), which passes it to the model.
      advertiser_ = std::make_shared<FakeDiscoveryAdvertiser>();
      auto model = make();
      reach(*model, c.status);
      run(ensure ? model->ensureAdvertising() : model->startIfNeeded());
      EXPECT_EQ(advertiser_->kinds(), ensure ? c.ensureAdvertising : c.startIfNeeded);
      EXPECT_EQ(advertiser_->subscriberCount(), 1u);
    }
  }
}

TEST_F(DiscoveryAdvertiserViewModelTest, FailedStartIsShownAndOnlyEnsureAdvertisingRetries) {
  auto model = make();
  // Makes the next start fail with this text, which must reach both the status and the error
  // message.
  advertiser_->failNext = "Bonjour service unavailable";
  run(model->startIfNeeded());
  EXPECT_EQ(model->status(), Status::failed("Bonjour service unavailable"));
  EXPECT_EQ(model->errorMessage(), "Bonjour service unavailable");

  // Failed is not stopped, so this second call must leave the list at the single start.
  run(model->startIfNeeded());
  EXPECT_EQ(advertiser_->kinds(), std::vector<std::string>{"start"});

  // Subscribed before the restart, so that the clearing of the message is caught as an update and
  // not just seen as the final value.
  auto errors = model->errorMessageUpdates();
  run(model->ensureAdvertising());
  EXPECT_EQ(advertiser_->kinds(), (std::vector<std::string>{"start", "restart"}));
  // The error is cleared when the restart begins; the status waits for the advertiser.
  using Published = std::optional<std::optional<std::string>>;
  // The stream opens with the message that was current at subscription. An empty outer optional
  // would mean that no update is waiting.
  EXPECT_EQ(errors.tryNext(), Published("Bonjour service unavailable"));
  // An update that carries no message: in_place builds the outer optional around an empty inner
  // one, where plain nullopt would make the outer one empty.
  EXPECT_EQ(errors.tryNext(), Published(std::in_place, std::nullopt));
  EXPECT_EQ(model->errorMessage(), std::nullopt);
  EXPECT_EQ(model->status(), Status::failed("Bonjour service unavailable"));
}

TEST_F(DiscoveryAdvertiserViewModelTest, FailureEventSetsOnlyTheMessageFailedStatusSetsBoth) {
  auto model = make();
  reach(*model, Status::advertised("Studio", "Studio:9471"));
  // A failure event leaves the advertised status standing and changes only the message; the failed
  // status reported further down replaces both.
  advertiser_->reportFailureEvent("Registration lost");
  runAll();
  EXPECT_EQ(model->status(), Status::advertised("Studio", "Studio:9471"));
  EXPECT_EQ(model->errorMessage(), "Registration lost");

  advertiser_->report(Status::failed("Name conflict"));
  runAll();
  EXPECT_EQ(model->status(), Status::failed("Name conflict"));
  EXPECT_EQ(model->errorMessage(), "Name conflict");
}

TEST_F(DiscoveryAdvertiserViewModelTest,
       TXTRecordCarriesTheFixedFieldsAndTLSPortOnlyForAValidFingerprint) {
  // fp is published as given whenever it isn't empty, even when malformed. stlsp appears only for
  // exactly 64 lower-case hex digits, so most rows expect the first without the second.
  struct Case {
    const char* name;
    std::string fingerprint;
    std::string fp;  // as the TXT record carries it
    std::string stlsp;
  };
  std::string upper = kFingerprint;
  // Overwrites one character in place: the length stays 64 and the result is still hex, so only
  // the letter case breaks the rule.
  upper[10] = 'D';
  const std::vector<Case> cases = {
      {"64 lower-case hex", kFingerprint, kFingerprint, "9473"},
      {"an upper-case letter", upper, upper, "<absent>"},
      {"63 characters", kFingerprint.substr(1), kFingerprint.substr(1), "<absent>"},
      {"65 characters", kFingerprint + "0", kFingerprint + "0", "<absent>"},
      {"a non-hex letter", std::string(63, 'a') + "g", std::string(63, 'a') + "g", "<absent>"},
      {"empty", "", "<absent>", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    advertiser_ = std::make_shared<FakeDiscoveryAdvertiser>();
    auto model = make(identityWith(c.fingerprint));
    run(model->start());
    ASSERT_EQ(advertiser_->calls.size(), 1u);
    const auto m = advertiser_->calls[0].metadata;
    // The metadata keeps the fingerprint unchanged, even an empty one; leaving out the key is up
    // to txtRecord().
    EXPECT_EQ(m.publicKeyFingerprint, c.fingerprint);
    const auto txt = m.txtRecord();
    EXPECT_EQ(text(txt, "fp"), c.fp);
    EXPECT_EQ(text(txt, "stlsp"), c.stlsp);
    EXPECT_EQ(text(txt, "pv"), "1");
    EXPECT_EQ(text(txt, "hostID"), "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    EXPECT_EQ(text(txt, "name"), "Studio");
    EXPECT_EQ(text(txt, "app"), "2.4.1");
    EXPECT_EQ(text(txt, "port"), "9471");
    EXPECT_EQ(m.capabilities.rawValue, 23u);
    EXPECT_EQ(text(txt, "codecs"), "hevc,h264");
    EXPECT_EQ(text(txt, "availability"), "available");
    // Nothing reported yet: no MAC, wake, magic-wake or Tailscale keys.
    for (const char* key : {"mac", "wake", "mwc", "tsName", "tsIP"})
      EXPECT_EQ(text(txt, key), "<absent>") << key;
  }
}

TEST_F(DiscoveryAdvertiserViewModelTest, MACAddressIsReadForEveryAdvertisement) {
  auto model = make();
  // Set after the model was built, so the address can only come from calling the callback anew.
  // Clearing it below shows that the earlier answer isn't kept.
  mac_ = "a4:83:e7:12:34:56";
  EXPECT_EQ(model->metadata(HostAvailabilityState::available).macAddress, "a4:83:e7:12:34:56");
  mac_ = std::nullopt;
  EXPECT_EQ(model->metadata(HostAvailabilityState::available).macAddress, std::nullopt);
}

TEST_F(DiscoveryAdvertiserViewModelTest, MagicWakeIsFalseOnlyForARMOnWiFiAndAbsentUntilReported) {
  // An empty wifiOnly means that no interface was ever reported, and then the key is left out on
  // either architecture. Once reported, only ARM together with Wi-Fi only gives 0.
  struct Case {
    const char* name;
    bool appleSilicon;
    std::optional<bool> wifiOnly;
    std::string mwc;
  };
  const std::vector<Case> cases = {
      {"ARM, not reported", true, std::nullopt, "<absent>"},
      {"ARM, Wi-Fi only", true, true, "0"},
      {"ARM, Ethernet", true, false, "1"},
      {"x86, not reported", false, std::nullopt, "<absent>"},
      {"x86, Wi-Fi only", false, true, "1"},
      {"x86, Ethernet", false, false, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    appleSilicon_ = c.appleSilicon;
    auto model = make();
    if (c.wifiOnly) run(model->updateActiveInterface(*c.wifiOnly));
    EXPECT_EQ(text(model->metadata(HostAvailabilityState::available).txtRecord(), "mwc"), c.mwc);
  }
}

TEST_F(DiscoveryAdvertiserViewModelTest, PathChangesReadvertiseOnlyWhenMagicWakeChanges) {
  // What counts is the resulting mwc value, not the report. On x86 the first report moves it from
  // absent to 1 and the next three leave it at 1, giving one restart. On ARM the reports true,
  // false, true give 0, 1, 0, so each is a change and restarts.
  struct Case {
    const char* name;
    bool appleSilicon;
    std::vector<bool> reports;  // Wi-Fi only, in order
    std::size_t restarts;
  };
  const std::vector<Case> cases = {
      {"x86: the first report only", false, {true, false, true, true}, 1},
      {"ARM: every change", true, {true, false, true}, 3},
      {"ARM: the same value twice", true, {false, false}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    appleSilicon_ = c.appleSilicon;
    advertiser_ = std::make_shared<FakeDiscoveryAdvertiser>();
    auto model = make();
    reach(*model, Status::advertised("Studio", "Studio:9471"));
    for (bool wifiOnly : c.reports) run(model->updateActiveInterface(wifiOnly));
    // reach() made no calls, so the size of the list is the number of restarts.
    EXPECT_EQ(advertiser_->calls.size(), c.restarts);
    for (const auto& call : advertiser_->calls) EXPECT_EQ(call.kind, "restart");
  }
}

TEST_F(DiscoveryAdvertiserViewModelTest, TailscaleIdentityReadvertisesOncePerChange) {
  auto model = make();
  // Not advertised: kept for the next advertisement, nothing restarted.
  run(model->updateTailscaleIdentity("studio.tail1234.ts.net", "100.101.102.103"));
  EXPECT_TRUE(advertiser_->calls.empty());
  reach(*model, Status::advertised("Studio", "Studio:9471"));
  // The same identity again is no change against what the model already holds, so there is no
  // restart, although no advertisement has carried it yet.
  run(model->updateTailscaleIdentity("studio.tail1234.ts.net", "100.101.102.103"));
  EXPECT_TRUE(advertiser_->calls.empty());

  // A new address alone is enough for a restart; the identical report after it adds none.
  run(model->updateTailscaleIdentity("studio.tail1234.ts.net", "100.64.0.7"));
  run(model->updateTailscaleIdentity("studio.tail1234.ts.net", "100.64.0.7"));
  ASSERT_EQ(advertiser_->kinds(), std::vector<std::string>{"restart"});
  auto txt = advertiser_->calls[0].metadata.txtRecord();
  EXPECT_EQ(text(txt, "tsName"), "studio.tail1234.ts.net");
  EXPECT_EQ(text(txt, "tsIP"), "100.64.0.7");

  // Clearing name and address together is one change: a single further restart, whose record lacks
  // both keys.
  run(model->updateTailscaleIdentity(std::nullopt, std::nullopt));
  ASSERT_EQ(advertiser_->kinds(), (std::vector<std::string>{"restart", "restart"}));
  txt = advertiser_->calls[1].metadata.txtRecord();
  EXPECT_EQ(text(txt, "tsName"), "<absent>");
  EXPECT_EQ(text(txt, "tsIP"), "<absent>");
}

TEST_F(DiscoveryAdvertiserViewModelTest, OverlappingWakeChecksRunOnceAndOnlyAChangeReadvertises) {
  auto model = make();
  reach(*model, Status::advertised("Studio", "Studio:9471"));
  // Changed only after the model is advertised, so the coming check finds a new answer and has
  // something to readvertise.
  wakeOnNetwork_ = HostWakeReadinessState::enabled;

  auto first = start(model->refreshWakeReadiness());
  main_.poll();  // the check is on the background executor, not yet run
  // Arrives while the first check is still queued, so it must return without starting another
  // detection or waiting for that one.
  auto second = start(model->refreshWakeReadiness());
  main_.poll();
  EXPECT_TRUE(second.isDone());  // returned at once, without waiting
  EXPECT_FALSE(first.isDone());
  runAll();
  ASSERT_TRUE(first.isDone());
  EXPECT_EQ(detections_, 1);
  ASSERT_EQ(advertiser_->kinds(), std::vector<std::string>{"restart"});
  EXPECT_EQ(text(advertiser_->calls[0].metadata.txtRecord(), "wake"), "1");

  run(model->refreshWakeReadiness());  // the same answer: nothing
  EXPECT_EQ(advertiser_->calls.size(), 1u);

  struct Step {
    HostWakeReadinessState state;
    std::string wake;
  };
  // Follows on from enabled, so both steps are changes. Going back to unknown also restarts,
  // because the wake key then has to disappear from the record.
  for (const auto& step : {Step{HostWakeReadinessState::disabled, "0"},
                           Step{HostWakeReadinessState::unknown, "<absent>"}}) {
    SCOPED_TRACE(step.wake);
    wakeOnNetwork_ = step.state;
    const auto before = advertiser_->calls.size();
    run(model->refreshWakeReadiness());
    ASSERT_EQ(advertiser_->calls.size(), before + 1);
    EXPECT_EQ(text(advertiser_->calls.back().metadata.txtRecord(), "wake"), step.wake);
  }
  // One for the overlapping pair, one for the repeated answer and two for the steps: a check runs
  // even when its result changes nothing.
  EXPECT_EQ(detections_, 4);
}

TEST_F(DiscoveryAdvertiserViewModelTest, StopGoesToTheAdvertiser) {
  auto model = make();
  // The model has started nothing here and its status is still stopped, yet the stop is passed on.
  run(model->stopAdvertising());
  EXPECT_EQ(advertiser_->kinds(), std::vector<std::string>{"stop"});
  EXPECT_EQ(model->advertiser(), advertiser_);
}

}  // namespace
}  // namespace norvane
