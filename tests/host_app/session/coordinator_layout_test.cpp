// Extra displays streamed beside the primary one, and changes of the display arrangement while a
// session streams.

#include <gtest/gtest.h>

#include "coordinator_fakes.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using Wires = std::map<std::string, std::uint8_t>;

// The order of the ids carries meaning: the coordinator reads the first as the primary and the
// position of each later one as its wire number. A session of std::nullopt builds a request that
// names no session at all.
SetActiveDisplaysMessage request(std::optional<Uuid> session, std::vector<std::string> ids) {
  return SetActiveDisplaysMessage{session, std::move(ids)};
}

// Five displays spaced 1920 apart with 1 as the primary, one more than can stream at once (the
// primary and three extras), so a request for all of them runs into the limit.
DisplayLayout fiveDisplays() {
  return layoutOf({display("1"), display("2", 1920), display("3", 3840), display("4", 5760),
                   display("5", 7680)},
                  "1");
}

TEST(CoordinatorExtraDisplays, RequestsAreReconciledByPositionKeepingWhatStaysInPlace) {
  CoordinatorHarness h("extra-reconcile");
  h.layout->layout = fiveDisplays();
  const Uuid session = h.startStreamingSession();
  // Starting the session has already started the primary capture, so the count is taken here and
  // compared at the end to show that no extra-display request restarted it.
  const auto primaryStarts = h.capture->starts.size();
  const auto primaryCodec = h.encoder->configured.back().codec;

  // The first entry stands for the primary; three extras at most, by position.
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "2", "3", "4", "5"})));
  // The wire is the position in the request: 2 sits at index 1, 3 at index 2, 4 at index 3.
  // Display 5 at index 4 is past the third extra and gets nothing.
  EXPECT_EQ(h.coordinator->secondaryDisplays(), (Wires{{"2", 1}, {"3", 2}, {"4", 3}}));
  // The harness adds an entry for each extra stream the coordinator creates and keeps it after the
  // stream stops, so indexes stay valid and the size counts streams ever made. The ASSERT guards
  // the indexing further down.
  ASSERT_EQ(h.extras.size(), 3u);
  for (const auto& extra : h.extras) {
    SCOPED_TRACE(extra.displayID);
    EXPECT_EQ(extra.capture->starts, std::vector<std::string>{extra.displayID});
    EXPECT_TRUE(extra.encoder->encoding);
    ASSERT_EQ(extra.encoder->configured.size(), 1u);
    EXPECT_EQ(extra.encoder->configured[0].preset, StreamQualityPreset::balanced);
    // Extras use the codec the primary was configured with.
    EXPECT_EQ(extra.encoder->configured[0].codec, primaryCodec);
    EXPECT_EQ(extra.encoder->keyframes, 1);  // the client's decoder starts from the first frame
  }
  EXPECT_TRUE(h.hasEvent("Display", "Multi-display request received: [1, 2, 3, 4, 5]"));
  // The event lists the whole layout, 5 included, but only the three displays that won a wire are
  // named as starting.
  EXPECT_TRUE(h.hasEvent(
      "Display", "Host sees 5 display(s): [1, 2, 3, 4, 5]; starting secondaries [2, 3, 4]"));
  // Display 3 reports wire 2, which shows that the wire follows the position and not the display's
  // own ID.
  EXPECT_TRUE(h.hasEvent("Display", "Secondary display “Display 3” streaming (wire 2, SDR)"));

  // 2 and 4 are no longer wanted; 3 moves to wire 1, which takes a new stream.
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "3"})));
  // Display 3 was on wire 2 and is now at index 1. A stream is kept only when both the display and
  // its wire match, so this counts as one stop and one start.
  EXPECT_EQ(h.coordinator->secondaryDisplays(), (Wires{{"3", 1}}));
  // The three stopped streams remain in the list, and the new one for display 3 is the fourth
  // entry, at index 3.
  ASSERT_EQ(h.extras.size(), 4u);
  // Index 1 is the old stream of display 3: it has to stop as well, although its display is still
  // wanted.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(h.extras[i].capture->capturing) << h.extras[i].displayID;
    EXPECT_FALSE(h.extras[i].encoder->encoding) << h.extras[i].displayID;
  }
  EXPECT_EQ(h.extras[3].wireID, 1);
  EXPECT_TRUE(h.extras[3].capture->capturing);

  // The same request again keeps the stream and only asks it for a keyframe.
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "3"})));
  EXPECT_EQ(h.extras.size(), 4u);
  EXPECT_EQ(h.extras[3].capture->starts.size(), 1u);
  // One keyframe came from the start and one from the repeated request, which started no second
  // capture.
  EXPECT_EQ(h.extras[3].encoder->keyframes, 2);

  // The client's keyframe request reaches the extra streams too.
  h.coordinator->handleKeyframeRequest();
  EXPECT_EQ(h.extras[3].encoder->keyframes, 3);

  // A list holding only the primary is how the client turns the extras off: no display is left for
  // any wire, so the last stream stops.
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1"})));
  EXPECT_TRUE(h.coordinator->secondaryDisplays().empty());
  EXPECT_FALSE(h.extras[3].capture->capturing);
  EXPECT_TRUE(h.hasEvent("Display",
                         "Multi-display: client requested no secondary displays — only the primary "
                         "streams (it sent 1 display ID(s); after de-duping the primary, none "
                         "remained)"));
  EXPECT_EQ(h.capture->starts.size(), primaryStarts);  // the primary stream was never touched
}

// One bad entry must not spoil the rest of a request. The cases run on one harness, so each
// request also has to clear away the streams left by the one before.
TEST(CoordinatorExtraDisplays, RepeatedMissingAndFailingDisplaysLeaveTheOthersServed) {
  CoordinatorHarness h("extra-faults");
  h.layout->layout = fiveDisplays();
  // The error object is kept because its text is expected word for word in both the event and the
  // log.
  const auto refusal = CaptureEngineError::streamFailed("no pixels");
  h.failingExtraDisplays.emplace("4", refusal);
  const Uuid session = h.startStreamingSession();
  LogCapture log;

  // A display named twice keeps its first place; 9 is not in the layout; 4 fails to start.
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "2", "2", "9", "4", "3"})));
  // Dropping the repeated 2 closes the gap, but the missing 9 keeps its place: the list becomes 1,
  // 2, 9, 4, 3, giving 2 wire 1, 9 wire 2 and 4 wire 3. Display 3 lands at index 4, past the last
  // wire, and is not started even though 9 and 4 leave theirs unused.
  EXPECT_EQ(h.coordinator->secondaryDisplays(), (Wires{{"2", 1}}));
  // Display 4 has an entry because its stream was created before its capture refused to start; 9
  // and 3 never got that far.
  ASSERT_EQ(h.extras.size(), 2u);
  EXPECT_EQ(h.extras[1].displayID, "4");
  EXPECT_EQ(h.extras[1].wireID, 3);
  // The half-started stream is taken down, not left encoding for nobody.
  EXPECT_FALSE(h.extras[1].encoder->encoding);
  // The display is also absent from the coordinator's map above, so the failed start leaves no
  // trace that a later request could mistake for a running stream.
  EXPECT_FALSE(h.extras[1].capture->capturing);
  EXPECT_TRUE(h.hasEvent("Display",
                         "Multi-display: requested display 9 isn't in the host's layout — skipping "
                         "(the client's display list is likely stale; reconnect to refresh it)"));
  EXPECT_TRUE(h.hasEvent(
      "Display", std::string("Secondary display “Display 4” failed to start: ") + refusal.what()));
  EXPECT_TRUE(log.contains(std::string("Secondary display failed to start: ") + refusal.what()));

  // The primary's own display, named again later in the list, streams as an extra one.
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "1"})));
  // Only the first entry stands for the primary, and it does not count as an earlier mention when
  // repeats are dropped, so the second 1 is at index 1 and takes wire 1.
  EXPECT_EQ(h.coordinator->secondaryDisplays(), (Wires{{"1", 1}}));
  // Display 2 held wire 1 until now and has to give it up to display 1.
  EXPECT_FALSE(h.extras[0].capture->capturing);

  // An unreadable layout ends the request after the stops.
  h.layout->fail = true;
  // Display 1 on wire 1 is no longer wanted and stops before the layout is read. Starting 5 needs
  // the layout, so nothing replaces it and the map ends up empty.
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "5"})));
  EXPECT_TRUE(h.coordinator->secondaryDisplays().empty());
  EXPECT_TRUE(h.hasEvent("Display",
                         "Multi-display request ignored: couldn't read the host display layout"));
}

TEST(CoordinatorExtraDisplays, ExtraStreamsStayAtOrBelowBalancedAndNeedMultiDisplaySupport) {
  const struct {
    // The preset the primary runs at, and the one an extra should get: the lower of that and
    // balanced.
    StreamQualityPreset profile, expected;
  } cases[] = {
      {StreamQualityPreset::performance, StreamQualityPreset::performance},
      {StreamQualityPreset::balanced, StreamQualityPreset::balanced},
      {StreamQualityPreset::ultra, StreamQualityPreset::balanced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.profile)));
    CoordinatorHarness h("extra-preset");
    const Uuid session = h.startStreamingSession();
    // Set after the session has started, because the start chooses an active preset of its own.
    // The profile reports the new value once it is recomputed, which the ASSERT below confirms
    // before the extras are judged by it.
    h.performance->activePreset = c.profile;
    h.performance->recomputeProfile();
    ASSERT_EQ(h.performance->profile().effectivePreset, c.profile);
    h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "2"})));
    ASSERT_EQ(h.extras.size(), 1u);
    EXPECT_EQ(h.extras[0].encoder->configured[0].preset, c.expected);
    // The capture has to report the same capped preset as the encoder, not the one the primary
    // uses.
    EXPECT_EQ(h.extras[0].capture->diag.qualityPreset, c.expected);
  }

  // A request naming another session (or none) is served on the live channel, with a warning.
  {
    CoordinatorHarness h("extra-session");
    const Uuid session = h.startStreamingSession();
    const Uuid other = Uuid::random();
    h.run(h.coordinator->handleSetActiveDisplays(request(other, {"1", "2"})));
    // A request without a session is named "none" in the warning, and the loop below looks for
    // both spellings.
    h.run(h.coordinator->handleSetActiveDisplays(request(std::nullopt, {"1", "2"})));
    for (const std::string& named : {other.toString(), std::string("none")}) {
      EXPECT_TRUE(h.hasEvent("Display", "Multi-display: session-ID mismatch (request " + named +
                                            " vs active " + session.toString() +
                                            ") — proceeding on the live channel"));
    }
    EXPECT_EQ(h.coordinator->secondaryDisplays(), (Wires{{"2", 1}}));
    // Display 2 is on wire 1 in both requests, so the mismatched session does not force a new
    // stream either.
    EXPECT_EQ(h.extras.size(), 1u);  // the second request kept the stream
  }

  // A client that did not offer multi-display support gets nothing started.
  {
    // The session is set up step by step here because the offer has to be changed before it is
    // delivered.
    CoordinatorHarness h("extra-unsupported");
    h.run(h.coordinator->startSession());
    const Uuid client = Uuid::random(), session = Uuid::random();
    h.trustClient(client);
    auto offer = CoordinatorHarness::offer(session);
    // Replaces the whole set of capabilities, which leaves H.264 as the only one and multi-display
    // support out.
    offer.clientCapabilities = HostCapabilityFlags::supportsH264;
    h.signaling->deliver(CoordinatorHarness::message(SignalingEvent::offer(offer), client));
    h.settle();
    // Channel and connection are both up, so the refusal below comes from the missing capability
    // and not from an unfinished connection.
    h.manager->setChannel(DataChannelState::open);
    h.manager->setConnection(ConnectionState::connected);
    h.settle();
    h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "2"})));
    EXPECT_TRUE(h.extras.empty());
    EXPECT_TRUE(h.hasEvent(
        "Display",
        "Multi-display request ignored: the peer didn't negotiate multi-display support"));
  }
}

TEST(CoordinatorExtraDisplays, TheResetForTheNextClientStopsEveryExtraStreamEvenMidRequest) {
  CoordinatorHarness h("extra-reset");
  h.layout->layout = fiveDisplays();
  Uuid session = h.startStreamingSession();
  h.run(h.coordinator->handleSetActiveDisplays(request(session, {"1", "2", "3"})));
  // Makes sure there are two streams to stop, otherwise the checks after the reset would pass
  // without proving anything.
  ASSERT_EQ(h.coordinator->secondaryDisplays().size(), 2u);
  h.run(h.coordinator->resetForNextClient("client left", EventSeverity::warning, std::nullopt));
  EXPECT_TRUE(h.coordinator->secondaryDisplays().empty());
  for (const auto& extra : h.extras) EXPECT_FALSE(extra.capture->capturing) << extra.displayID;

  // A reset in the gaps of a request in flight: whatever the request started belongs to nobody.
  session = h.startStreamingSession();
  // Both tasks are started before settle() is called, so the reset does not wait for the request
  // to finish and their steps can interleave.
  auto inFlight = RecordedTask<void>::start(
      h.io.get_executor(), h.coordinator->handleSetActiveDisplays(request(session, {"1", "4"})));
  auto reset = RecordedTask<void>::start(
      h.io.get_executor(),
      h.coordinator->resetForNextClient("client left", EventSeverity::warning, std::nullopt));
  h.settle();
  // Losing the session midway has to end the request quietly: neither task may fail with an error.
  EXPECT_TRUE(inFlight.succeeded());
  EXPECT_TRUE(reset.succeeded());
  EXPECT_TRUE(h.coordinator->secondaryDisplays().empty());
  // The list also still holds the streams of the first half, so this covers both sessions.
  for (const auto& extra : h.extras) EXPECT_FALSE(extra.capture->capturing) << extra.displayID;
}

// Each layout reaches the coordinator and is handled once it has settled.
void changeLayout(CoordinatorHarness& h, DisplayLayout layout) {
  h.layout->change(std::move(layout));
  // The change has to reach the coordinator before virtual time moves, otherwise the delay would
  // not yet be running when the clock is advanced.
  h.settle();
  h.advance(HostSessionCoordinator::displayLayoutChangeDebounce);
}

TEST(CoordinatorLayoutChanges, AMoveRemapsAndAChangedGeometryRestartsWithThePreflightFirst) {
  CoordinatorHarness h("layout-restart");
  h.startStreamingSession();
  const auto primaryStarts = h.capture->starts.size();
  // Drops what the session start sent, so that the reasons checked next come from the layout
  // change alone.
  h.manager->sent.clear();

  // Only the arrangement moved: the client remaps, the stream goes on.
  changeLayout(h, layoutOf({display("1", 1920), display("2", 0)}, "1"));
  // The whole list is compared, so a preflight message sent for a mere move would fail here.
  EXPECT_EQ(configurationReasons(*h.manager), std::vector<std::string>{"display_layout_changed"});
  EXPECT_EQ(h.capture->starts.size(), primaryStarts);
  EXPECT_TRUE(h.hasEvent(
      "Display",
      "Display layout changed; updated mapping without restarting stream for display 1"));

  // The cases share one session and build on each other, each compared with the geometry left by
  // the one before. Display 1 stays at 1920, where the move above put it, so position is not what
  // triggers the restarts.
  const struct {
    const char* name;
    DisplayDescriptor changed;
  } geometries[] = {
      {"resolution", display("1", 1920, 1280, 720)},
      {"scale",
       [] {
         auto d = display("1", 1920, 1280, 720);
         // The pixels stay at 1280 by 720, and the frame is the pixel size divided by the scale:
         // 1280 / 2 = 640 and 720 / 2 = 360.
         d.scaleFactor = 2;
         d.frame.size = {640, 360};
         return d;
       }()},
      {"rotation",
       [] {
         auto d = display("1", 1920, 720, 1280);
         d.scaleFactor = 2;
         // Width and height trade places with the quarter turn while the scale stays 2: 720 / 2 =
         // 360 and 1280 / 2 = 640.
         d.frame.size = {360, 640};
         d.rotation = 90;
         return d;
       }()},
  };
  for (const auto& g : geometries) {
    SCOPED_TRACE(g.name);
    h.manager->sent.clear();
    // Counted afresh in each case because restarts add up over the shared session.
    const int restarts = h.streaming->restarts;
    changeLayout(h, layoutOf({g.changed, display("2", 0)}, "1"));
    // The order matters: the preflight goes out ahead of the restart and the second message
    // follows once the new stream runs.
    EXPECT_EQ(configurationReasons(*h.manager),
              (std::vector<std::string>{"display_configuration_changed_preflight",
                                        "display_configuration_changed"}));
    EXPECT_EQ(h.streaming->restarts, restarts + 1);
    EXPECT_EQ(h.capture->starts.back(), "1");
    // The key must describe the new geometry. Were the old one kept, the identical layout sent
    // next would look like another change and restart the stream again.
    EXPECT_EQ(h.coordinator->activeStreamDisplayRestartKey(),
              StreamPipeline::DisplayRestartKey::of(g.changed));
    EXPECT_TRUE(
        h.hasEvent("Display", "Display configuration changed; restarted stream for display 1"));

    // The same geometry again is only a remap.
    h.manager->sent.clear();
    changeLayout(h, layoutOf({g.changed, display("2", 0)}, "1"));
    EXPECT_EQ(configurationReasons(*h.manager), std::vector<std::string>{"display_layout_changed"});
    EXPECT_EQ(h.streaming->restarts, restarts + 1);
  }
}

TEST(CoordinatorLayoutChanges, AGoneDisplayIsReplacedAndAFailedRestartIsReported) {
  CoordinatorHarness h("layout-gone");
  h.startStreamingSession();
  h.manager->sent.clear();

  // Display 1, which is being streamed, vanishes, and 2 is both the only display left and the new
  // primary.
  changeLayout(h, layoutOf({display("2")}, "2"));
  EXPECT_EQ(configurationReasons(*h.manager),
            (std::vector<std::string>{"selected_display_reassigned_preflight",
                                      "selected_display_reassigned"}));
  EXPECT_EQ(h.capture->starts.back(), "2");
  EXPECT_EQ(h.coordinator->activeStreamDisplayRestartKey()->displayID, "2");

  // The display never delivers a frame: the restart gives up after ten seconds.
  LogCapture log;
  h.manager->sent.clear();
  // Set after the first replacement has succeeded, so only the coming restart waits in vain for
  // its frame.
  h.capture->producesFrames = false;
  const auto key = h.coordinator->activeStreamDisplayRestartKey();
  changeLayout(h, layoutOf({display("2", 0, 1024, 768)}, "2"));
  // changeLayout has already used up the delay, so the restart is under way and this covers its
  // full wait for a first frame.
  h.advance(StreamPipeline::startupFirstFrameTimeout);
  // The client has been told of a change by the preflight, so the failure needs a closing message
  // of its own in place of the usual one.
  EXPECT_EQ(configurationReasons(*h.manager),
            (std::vector<std::string>{"display_configuration_changed_preflight",
                                      "display_configuration_restart_failed"}));
  EXPECT_TRUE(
      log.contains("Display configuration restart failed: Stream error: Timed out waiting "
                   "for first captured/encoded frame"));
  // The key still describes the last geometry that did stream, not the 1024 by 768 one that
  // failed.
  EXPECT_EQ(h.coordinator->activeStreamDisplayRestartKey(), key);
}

TEST(CoordinatorLayoutChanges, ABurstIsHandledOnceWithItsLastLayoutAndNothingOutsideASession) {
  CoordinatorHarness h("layout-burst");
  h.startStreamingSession();
  h.manager->sent.clear();
  // Each change comes 100 ms after the one before, inside the 250 ms delay, so each puts off the
  // handling of the burst.
  for (double width : {1600.0, 1280.0, 1024.0}) {
    h.layout->change(layoutOf({display("1", 0, width, 768), display("2", width)}, "1"));
    h.settle();
    h.advance(100ms);
  }
  // The loop's last step already advanced 100 ms, and 100 + 149 = 249.
  h.advance(149ms);  // 249 ms after the last
  EXPECT_TRUE(configurationReasons(*h.manager).empty());
  h.advance(1ms);
  // Three layouts yield a single pair of messages.
  EXPECT_EQ(configurationReasons(*h.manager),
            (std::vector<std::string>{"display_configuration_changed_preflight",
                                      "display_configuration_changed"}));
  EXPECT_EQ(h.encoder->configured.back().displayID, "1");
  // 1024 is the width of the last layout; 1600 and 1280 were never streamed.
  EXPECT_EQ(h.coordinator->activeStreamDisplayRestartKey()->pixelSize.width, 1024);

  // Once the client is gone, the arrangement is nobody's business.
  h.run(h.coordinator->resetForNextClient("client left", EventSeverity::warning, std::nullopt));
  h.manager->sent.clear();
  const auto starts = h.capture->starts.size();
  changeLayout(h, layoutOf({display("1", 0, 800, 600)}, "1"));
  // Waits well beyond the delay, so that handling which was merely late would show up too.
  h.advance(1s);
  EXPECT_TRUE(h.manager->sent.empty());
  EXPECT_EQ(h.capture->starts.size(), starts);
}

}  // namespace
}  // namespace norvane::test
