// Host status, display switching, the performance profile and the client's quality and keyframe
// requests.

#include <gtest/gtest.h>

#include "coordinator_fakes.h"

namespace norvane::test {
namespace {

using Phase = HostSessionCoordinator::SessionPhase;
using namespace std::chrono_literals;

// Picks the switch answers out of everything sent since the test last cleared `sent`, in sending
// order. For a switch that was attempted, index 0 is the acceptance and index 1 the outcome.
std::vector<DisplaySwitchResultMessage> switchResults(const FakeSessionManager& manager) {
  std::vector<DisplaySwitchResultMessage> out;
  for (const auto& e : manager.sent) {
    if (e.kind == DataChannelMessageKind::displaySwitch)
      out.push_back(e.decodeDisplaySwitchResult());
  }
  return out;
}

// Every request gets an id of its own, so asking twice for the same display makes two separate
// requests. The session is a parameter so that a test can name a wrong one.
DisplaySwitchRequestMessage switchTo(const Uuid& session, const std::string& target) {
  return DisplaySwitchRequestMessage{session, target, Uuid::random(), Date::now()};
}

TEST(CoordinatorHostStatus, SentOnlyDuringASessionWithTheDisplayItKnows) {
  CoordinatorHarness h("status");
  LogCapture log;
  // With the channel open, only the missing session can be the reason that nothing is sent.
  // Nothing is logged either: this is an ordinary case, not a deferral.
  h.manager->channel = DataChannelState::open;
  h.run(h.coordinator->publishHostStatusUpdate());
  EXPECT_TRUE(h.manager->sent.empty());
  EXPECT_TRUE(log.lines.empty());

  h.startStreamingSession();
  h.manager->sent.clear();
  // Without a display from the capture engine, the status has to take the layout's primary one.
  h.capture->diag.currentDisplayID.reset();
  h.performance->setThermalState(AppThermalState::serious);
  h.modeController->setMode(SessionControlMode::viewOnly);
  h.coordinator->setLockStateProvider([] { return HostLockState::lockedOrLoginWindow; });
  h.run(h.coordinator->publishHostStatusUpdate());
  ASSERT_EQ(h.manager->sent.size(), 1u);
  const auto status = h.manager->sent[0].decodeHostStatus();
  EXPECT_EQ(status.selectedDisplayID, std::string("1"));  // the layout's primary
  EXPECT_EQ(status.sessionMode, SessionControlMode::viewOnly);
  EXPECT_EQ(status.thermalState, AppThermalState::serious);
  EXPECT_EQ(status.lowPowerModeEnabled, false);
  EXPECT_EQ(status.lockState, HostLockState::lockedOrLoginWindow);
  EXPECT_FALSE(status.quality);

  // Neither the engine nor the layout names a display now. The status still goes out, with the
  // display left unset.
  h.layout->layout.primaryDisplayID.reset();
  h.run(h.coordinator->publishHostStatusUpdate());
  EXPECT_FALSE(h.manager->sent.back().decodeHostStatus().selectedDisplayID);

  // A layout that cannot be read holds the whole status back. The count stays at 2, one for each
  // of the two calls before, and a log line tells why.
  h.layout->fail = true;
  h.run(h.coordinator->publishHostStatusUpdate());
  EXPECT_EQ(h.manager->sent.size(), 2u);
  EXPECT_TRUE(log.contains("Host status update deferred: layout unavailable"));
}

// The metadata is ordered by key, so the expected names are alphabetical. The timeline comes from
// the debugger and the rest from the coordinator's snapshot; no uptime appears because no
// connection was made.
TEST(CoordinatorSnapshot, LossReportsCarryTheCoordinatorsCounters) {
  CoordinatorHarness h("snapshot");
  h.coordinator->connectionDebugger().connectionLost("test");
  const auto reports = h.events("ConnDebug");
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reports[0].metadata) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"bytesSent", "capturedFrames", "dataChannel", "encodedFrames",
                                      "framesSent", "peerState", "phase", "timeline"}));
  EXPECT_EQ(reports[0].metadata.at("peerState"), "new");
}

TEST(CoordinatorDisplaySwitch, SwitchesAtMostBalancedAndReportsTwice) {
  CoordinatorHarness h("switch");
  const Uuid session = h.startStreamingSession();
  // Raises the active preset above balanced, so that the balanced preset checked after the switch
  // can only come from the cap.
  h.performance->activePreset = StreamQualityPreset::ultra;
  h.performance->recomputeProfile();
  h.manager->sent.clear();

  // A request for a session other than the running one gets no answer at all, not even a failure.
  h.run(
      h.coordinator->handleDisplaySwitchRequest(switchTo(Uuid::random(), "2")));  // another session
  EXPECT_TRUE(h.manager->sent.empty());

  // Answered with a single "completed" and no acceptance. Capture is not started again, so the one
  // start is still that of the session.
  h.run(h.coordinator->handleDisplaySwitchRequest(switchTo(session, "1")));  // already captured
  ASSERT_EQ(switchResults(*h.manager).size(), 1u);
  EXPECT_EQ(switchResults(*h.manager)[0].status, DisplaySwitchStatus::completed);
  EXPECT_EQ(h.capture->starts.size(), 1u);

  h.manager->sent.clear();
  // An unknown target is refused before anything is accepted or stopped. The answer names display
  // 1, which is still being captured, so that the client can keep showing it.
  h.run(h.coordinator->handleDisplaySwitchRequest(switchTo(session, "7")));  // not in the layout
  ASSERT_EQ(switchResults(*h.manager).size(), 1u);
  EXPECT_EQ(switchResults(*h.manager)[0].status, DisplaySwitchStatus::failed);
  EXPECT_EQ(switchResults(*h.manager)[0].reason, std::string("Display is no longer available."));
  EXPECT_EQ(switchResults(*h.manager)[0].selectedDisplayID, "1");

  h.manager->sent.clear();
  // The switch that really happens: accepted, restarted on display 2, completed. The client hears
  // of the configuration twice, first with the preflight reason and then with the final one.
  h.run(h.coordinator->handleDisplaySwitchRequest(switchTo(session, "2")));
  const auto results = switchResults(*h.manager);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, DisplaySwitchStatus::accepted);
  EXPECT_EQ(results[1].status, DisplaySwitchStatus::completed);
  EXPECT_EQ(results[1].selectedDisplayID, "2");
  EXPECT_FALSE(results[1].reason);
  EXPECT_EQ(h.capture->starts.back(), "2");
  EXPECT_EQ(h.encoder->configured.back().preset, StreamQualityPreset::balanced);
  EXPECT_EQ(h.streaming->restarts, 1);
  EXPECT_EQ(configurationReasons(*h.manager),
            (std::vector<std::string>{"display_switch_preflight", "display_switch"}));
  EXPECT_EQ(h.coordinator->activeStreamDisplayRestartKey()->displayID, "2");
}

TEST(CoordinatorDisplaySwitch, FailedRestartFallsBackToThePreviousDisplay) {
  CoordinatorHarness h("switch-fallback");
  const Uuid session = h.startStreamingSession();
  h.manager->sent.clear();
  // The entry stays for the rest of the test, so display 2 refuses to start in the second part as
  // well.
  h.capture->failingDisplays.emplace("2", CaptureEngineError::streamFailed("no"));
  const int stopsBefore = h.capture->stops;
  h.run(h.coordinator->handleDisplaySwitchRequest(switchTo(session, "2")));
  const auto results = switchResults(*h.manager);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, DisplaySwitchStatus::accepted);
  EXPECT_EQ(results[1].status, DisplaySwitchStatus::failed);
  EXPECT_EQ(results[1].selectedDisplayID, "1");
  EXPECT_EQ(results[1].reason,
            std::string("Could not switch displays. Keeping the previous screen."));
  // Display 1 from the session, 2 for the attempt that fails, then 1 again as the fallback.
  EXPECT_EQ(h.capture->starts, (std::vector<std::string>{"1", "2", "1"}));
  // The engines were stopped again before the previous display was restarted.
  EXPECT_EQ(h.capture->stops, stopsBefore + 2);
  EXPECT_TRUE(h.capture->capturing);
  EXPECT_EQ(configurationReasons(*h.manager),
            (std::vector<std::string>{"display_switch_preflight", "display_switch_fallback"}));
  // The failure is reported last, after the configuration message of the restored display, so the
  // client already knows that configuration when it reads the answer.
  EXPECT_EQ(h.manager->sentKinds().back(), DataChannelMessageKind::displaySwitch);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);

  // The previous display vanished as well: nothing restarts, the answer still names it.
  h.manager->sent.clear();
  // Takes display 1 out of the layout and leaves 2, which still cannot start. The last start is
  // therefore the failed one on 2, with no attempt on 1 after it.
  h.layout->layout.displays.erase(h.layout->layout.displays.begin());
  h.layout->layout.primaryDisplayID = "2";
  h.run(h.coordinator->handleDisplaySwitchRequest(switchTo(session, "2")));
  const auto second = switchResults(*h.manager);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].status, DisplaySwitchStatus::failed);
  EXPECT_EQ(second[1].selectedDisplayID, "1");
  EXPECT_EQ(h.capture->starts.back(), "2");
}

// A call has three outcomes: nothing without a session, a host status alone when the preset stays
// the same, and a reconfigured encoder with a log event when it changes.
TEST(CoordinatorProfile, RestartsOnlyWhenThePresetChanges) {
  CoordinatorHarness h("profile");
  h.run(h.coordinator->applyPerformanceProfileIfNeeded());  // no session: nothing at all
  EXPECT_TRUE(h.manager->sent.empty());

  const Uuid session = h.startStreamingSession();
  h.manager->sent.clear();
  const auto configuredBefore = h.encoder->configured.size();
  h.run(h.coordinator->applyPerformanceProfileIfNeeded());  // preset unchanged: status only
  EXPECT_EQ(h.manager->sentKinds(),
            std::vector<DataChannelMessageKind>{DataChannelMessageKind::hostStatus});
  EXPECT_EQ(h.encoder->configured.size(), configuredBefore);

  h.performance->setThermalState(AppThermalState::critical);
  h.performance->recomputeProfile();
  // The expected preset is read from the controller, and the test only insists that it differs
  // from balanced. Otherwise no restart would be due and the checks below would prove nothing.
  const auto target = h.performance->profile().effectivePreset;
  ASSERT_NE(target, StreamQualityPreset::balanced);
  h.run(h.coordinator->applyPerformanceProfileIfNeeded());
  EXPECT_EQ(h.encoder->configured.back().preset, target);
  EXPECT_EQ(configurationReasons(*h.manager), std::vector<std::string>{"performance_profile"});
  const auto events = h.events("Performance");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].severity, EventSeverity::warning);
  EXPECT_EQ(events[0].message, "Applied performance profile " + std::string(rawValue(target)) +
                                   " for session " + session.toString());
  EXPECT_EQ(events[0].metadata.at("thermalState"), "critical");
  EXPECT_EQ(events[0].metadata.at("lowPowerModeEnabled"), "false");
}

TEST(CoordinatorProfile, CallsDuringAnApplicationFoldIntoOneRerun) {
  CoordinatorHarness h("profile-rerun");
  h.startStreamingSession();
  h.performance->setThermalState(AppThermalState::serious);
  h.performance->recomputeProfile();
  const auto configuredBefore = h.encoder->configured.size();
  std::vector<RecordedTask<void>> calls;
  // All four calls are started before any of them has finished. The first does the work and the
  // others ask for one more pass, which finds the preset already in place, so the encoder is
  // configured once and one event is logged.
  for (int i = 0; i < 4; ++i) {
    calls.push_back(RecordedTask<void>::start(h.io.get_executor(),
                                              h.coordinator->applyPerformanceProfileIfNeeded()));
  }
  h.settle();
  for (auto& c : calls) EXPECT_TRUE(c.succeeded());
  EXPECT_EQ(h.encoder->configured.size(), configuredBefore + 1);
  EXPECT_EQ(h.events("Performance").size(), 1u);

  // The failure is logged and not thrown, and the session goes on streaming. Changing the heat
  // first matters: with an unchanged preset the layout would not be needed for a restart.
  h.layout->fail = true;
  h.performance->setThermalState(AppThermalState::nominal);  // back to the session's "balanced"
  h.performance->recomputeProfile();
  h.run(h.coordinator->applyPerformanceProfileIfNeeded());
  EXPECT_EQ(h.events("Performance").back().message,
            "Failed to apply performance profile: layout unavailable");
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
}

// Each request is limited by the preset running at that moment, which makes the limit a ratchet:
// ultra stays at balanced, performance is taken, and quality afterwards stays at performance.
TEST(CoordinatorQuality, ClientRequestsAreCappedAndKeyframesForced) {
  CoordinatorHarness h("quality");
  h.startStreamingSession();
  h.manager->sent.clear();
  h.run(h.coordinator->applyRuntimeQualityAdjust(
      StreamQualityPreset::ultra));  // ceiling: the running "balanced"
  EXPECT_EQ(h.encoder->configured.back().preset, StreamQualityPreset::balanced);
  EXPECT_TRUE(h.hasEvent("Quality", "Runtime quality adjusted to balanced"));
  EXPECT_EQ(configurationReasons(*h.manager), std::vector<std::string>{"quality_adjust"});

  h.run(h.coordinator->applyRuntimeQualityAdjust(StreamQualityPreset::performance));
  h.run(h.coordinator->applyRuntimeQualityAdjust(
      StreamQualityPreset::quality));  // cannot climb back up
  EXPECT_EQ(h.encoder->configured.back().preset, StreamQualityPreset::performance);
  EXPECT_EQ(h.performance->activePreset, StreamQualityPreset::performance);

  // Counted relative to the current value, since the session's start and the adjustments may have
  // asked for keyframes too. The call is no coroutine and takes effect without running the
  // context.
  const int keyframes = h.encoder->keyframes;
  h.coordinator->handleKeyframeRequest();
  EXPECT_EQ(h.encoder->keyframes, keyframes + 1);
}

TEST(CoordinatorLockState, ChangesPublishHostStatusOnceEach) {
  CoordinatorHarness h("lock");
  LogCapture log;
  Broadcaster<HostLockState> lockStates(16);
  h.coordinator->setLockStatePublisher([&] { return lockStates.subscribe(); });
  h.startStreamingSession();
  h.manager->sent.clear();
  // Two equal states in a row produce one status. The unlock further down is a real change and
  // adds the second, so `sent` holds two in the end.
  lockStates.send(HostLockState::lockedOrLoginWindow);
  lockStates.send(HostLockState::lockedOrLoginWindow);
  h.settle();
  EXPECT_EQ(h.manager->sentKinds(),
            std::vector<DataChannelMessageKind>{DataChannelMessageKind::hostStatus});
  EXPECT_TRUE(log.contains("Host lock state changed: Locked"));
  lockStates.send(HostLockState::unlockedActiveSession);
  h.settle();
  EXPECT_EQ(h.manager->sent.size(), 2u);
}

}  // namespace
}  // namespace norvane::test
