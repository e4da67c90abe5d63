/*
 * Drives a real Xorg server through xrandr commands and checks that the layout provider, and in
 * one test the capture engine, report what the server then shows. A test changes modes, outputs or
 * monitors from the shell, then either queries the provider directly or waits on its change
 * subscription until a matching layout arrives. Expected output ids come from xrandr's own listing
 * and the spanning monitor's id from xlsatoms, so the provider is compared with an independent
 * reader. A subscription has to be taken before the change it should see.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "capture_engine/linux/randr_display_layout_provider.h"
#include "capture_engine/linux/x11_screen_grabber.h"
#include "capture_engine/screen_capture_engine.h"
#include "logging/logger.h"
#include "xorg_dummy_display.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Real RandR outputs with modes, rates and hot-plug, from Xorg's dummy driver. Each test gets a
// server of its own (it starts in a fraction of a second).
class RandrOutputsXorgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    display = test::XorgDummyDisplay::start(whyNot);
    // A skip in SetUp keeps the test body from running, so the bodies use `display` without
    // checking it.
    if (!display) GTEST_SKIP() << "no Xorg with the dummy driver: " << whyNot;
  }

  // The output's RandR id as xrandr reports it, in decimal.
  std::string outputID(const std::string& output) const {
    const std::string verbose = display->output("xrandr --verbose");
    // The newline before and the space after the name tie the match to the start of the output's
    // own header line, so DUMMY1 can't match a longer name that begins the same way.
    const auto block = verbose.find("\n" + output + " ");
    const auto id = verbose.find("Identifier: 0x", block);
    // A search that starts at npos also gives npos, so an unknown output ends here with an empty
    // string. The offset 12 above the hex digits skips "Identifier: " and leaves the "0x" prefix,
    // which stoul accepts in base 16: "0x3f" becomes "63".
    if (block == std::string::npos || id == std::string::npos) return {};
    return std::to_string(std::stoul(verbose.substr(id + 12), nullptr, 16));
  }

  // The vertical refresh xrandr itself computes for the output's current mode.
  double xrandrRate(const std::string& output) const {
    const std::string verbose = display->output("xrandr --verbose");
    // The searches are chained: the output's header, its current mode, that mode's vertical line,
    // then the clock on it. Without the step to "v: " the first clock found would be the
    // horizontal one.
    const auto current = verbose.find("*current", verbose.find("\n" + output + " "));
    const auto clock = verbose.find("clock", verbose.find("v: ", current));
    if (current == std::string::npos || clock == std::string::npos) return -1;
    return std::stod(verbose.substr(clock + 5));
  }

  // The first announced layout that `wanted` accepts (RandR sends several events per change).
  template <class Wanted>
  static std::optional<DisplayLayout> awaitLayout(Broadcaster<DisplayLayout>::Subscription& changes,
                                                  Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;  // a hang guard
    // Waiting in slices of 100 ms lets the deadline be checked even when no event comes. Layouts
    // that `wanted` rejects are consumed, so a later wait on the same subscription won't see them.
    while (std::chrono::steady_clock::now() < deadline)
      if (auto layout = changes.nextBlocking(100ms); layout && wanted(*layout)) return layout;
    return std::nullopt;
  }

  // Announcements come from RandR events only: the periodic re-check never fires in a test.
  RandrDisplayLayoutProvider::Options eventsOnly() const { return {display->name(), 1h, {}}; }

  // As a fixture member the server outlives the providers and engines, which are locals of the
  // test bodies.
  std::unique_ptr<test::XorgDummyDisplay> display;
};

// Sets four modes in turn and queries after each one, without waiting for events. For the
// interlaced mode, 74.25 MHz over 2200 x 1125 pixels gives 30 frames a second, hence 60 fields.
TEST_F(RandrOutputsXorgTest, OutputIsListedByItsIdWithTheRateOfItsMode) {
  // --newmode only defines the mode on the server. It must then be added to the output before
  // --mode can select it.
  ASSERT_EQ(
      display->run("xrandr --newmode 1920x1080i_60 74.25 1920 2008 2052 2200 1080 1084 1094 1125 "
                   "interlace +hsync +vsync"),
      0);
  ASSERT_EQ(display->run("xrandr --addmode DUMMY0 1920x1080i_60"), 0);
  // Read once, before any mode is set, so the loop also proves that the id stays the same across
  // mode changes.
  const std::string id = outputID("DUMMY0");
  ASSERT_FALSE(id.empty());
  RandrDisplayLayoutProvider provider(eventsOnly());
  struct Case {
    const char* mode;
    double width, height, hertz;
  };
  // An interlaced mode refreshes at its field rate, twice its frame rate.
  for (const Case& c :
       {Case{"1280x720_60", 1280, 720, 60.0}, Case{"1024x768_60", 1024, 768, 60.004},
        Case{"800x600_75", 800, 600, 75.0}, Case{"1920x1080i_60", 1920, 1080, 60.0}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(display->run(std::string("xrandr --output DUMMY0 --mode ") + c.mode), 0);
    const DisplayLayout layout = provider.currentDisplayLayout();
    ASSERT_EQ(layout.displays.size(), 1u);
    const DisplayDescriptor& d = layout.displays[0];
    EXPECT_EQ(d.id, id);
    EXPECT_EQ(d.name, "DUMMY0");
    EXPECT_EQ(d.frame, (DesktopRect{{0, 0}, {c.width, c.height}}));
    EXPECT_EQ(d.pixelSize, (DesktopSize{c.width, c.height}));
    EXPECT_EQ(d.scaleFactor, 1.0);
    EXPECT_EQ(d.rotation, 0);
    EXPECT_TRUE(d.isPrimary);
    EXPECT_EQ(layout.primaryDisplayID, id);
    ASSERT_TRUE(d.refreshRate);
    EXPECT_NEAR(*d.refreshRate, c.hertz, 0.001);
    // Rounding to two decimals can move the value by up to 0.005: 60.004 is printed as 60.00,
    // which is 0.004 away.
    EXPECT_NEAR(*d.refreshRate, xrandrRate("DUMMY0"), 0.006);  // xrandr prints two decimals
  }
}

TEST_F(RandrOutputsXorgTest, ModeChangeIsAnnouncedWithTheNewSizeUnderTheSameId) {
  RandrDisplayLayoutProvider provider(eventsOnly());
  const DisplayLayout before = provider.currentDisplayLayout();
  ASSERT_EQ(before.displays.size(), 1u);
  // The starting size has to differ from the 800x600 set below, or there would be no change to
  // announce.
  ASSERT_EQ(before.displays[0].pixelSize, (DesktopSize{1280, 720}));
  auto changes = provider.layoutChanges();
  ASSERT_EQ(display->run("xrandr --output DUMMY0 --mode 800x600_75"), 0);
  // Layouts still showing the old size are passed over, so the number of events per change doesn't
  // matter.
  const auto after = awaitLayout(changes, [](const DisplayLayout& l) {
    return l.displays.size() == 1 && l.displays[0].pixelSize == DesktopSize{800, 600};
  });
  ASSERT_TRUE(after);
  EXPECT_EQ(after->displays[0].id, before.displays[0].id);
  EXPECT_EQ(after->displays[0].refreshRate, 75.0);
  EXPECT_EQ(after->virtualBounds, (DesktopRect{{0, 0}, {800, 600}}));
}

// Keeps the size of the frames that arrive.
struct FrameSizes : CaptureFrameReceiver {
  // Guards `sizes`, which the frame callback fills while the test waits in first().
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<int, int>> sizes;
  void didCaptureFrame(const CapturedFrame& frame, const std::string&) override {
    std::lock_guard lock(mutex);
    sizes.emplace_back(frame->width, frame->height);
    arrived.notify_all();
  }
  // Gives the oldest size, at once if a frame is already in. After 3 seconds without one it gives
  // nullopt, so the caller's comparison fails instead of hanging.
  std::optional<std::pair<int, int>> first() {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, 3s, [&] { return !sizes.empty(); })) return std::nullopt;
    return sizes.front();
  }
};

// Follows one output through plugging in, capture, unplugging during the capture, a refused
// restart and plugging in again. The steps build on each other and share the one layout
// subscription.
TEST_F(RandrOutputsXorgTest, SecondOutputComesAndGoesAndItsCaptureEndsWithTheEnginesError) {
  RandrDisplayLayoutProvider provider(eventsOnly());
  auto changes = provider.layoutChanges();
  const std::string first = outputID("DUMMY0"), second = outputID("DUMMY1");
  ASSERT_NE(first, second);
  ASSERT_EQ(display->run("xrandr --addmode DUMMY1 1024x768_60"), 0);
  ASSERT_EQ(display->run("xrandr --output DUMMY1 --mode 1024x768_60 --right-of DUMMY0"), 0);
  const auto two = awaitLayout(
      changes, [&](const DisplayLayout& l) { return l.displayWithID(second).has_value(); });
  ASSERT_TRUE(two);
  const auto added = two->displayWithID(second);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->name, "DUMMY1");
  // DUMMY0 is 1280 wide, so its right neighbour starts at x = 1280. The bounds below are then 1280
  // + 1024 = 2304 wide and as tall as the taller output, 768.
  EXPECT_EQ(added->frame, (DesktopRect{{1280, 0}, {1024, 768}}));
  EXPECT_NEAR(added->refreshRate.value_or(0), 60.004, 0.001);
  EXPECT_FALSE(added->isPrimary);
  EXPECT_EQ(two->primaryDisplayID, first);
  EXPECT_EQ(two->virtualBounds, (DesktopRect{{0, 0}, {2304, 768}}));

  auto engine = std::make_shared<ScreenCaptureEngine>(
      std::make_shared<X11ScreenGrabberFactory>(display->name()));
  auto frames = std::make_shared<FrameSizes>();
  engine->setFrameReceiver(frames);
  // Taken before the start, because the sequence expected below begins with `stopped`.
  auto states = engine->stateChanges();
  engine->startCapture(second, StreamQualityPreset::ultra);
  EXPECT_EQ(frames->first(), (std::pair{1024, 768}));

  ASSERT_EQ(display->run("xrandr --output DUMMY1 --off"), 0);
  const auto one =
      awaitLayout(changes, [](const DisplayLayout& l) { return l.displays.size() == 1; });
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->displayWithID(second));
  EXPECT_TRUE(one->displayWithID(first));
  std::vector<CaptureState> seen;
  // A gap of 3 seconds without a state ends the loop, so a missing `failed` shows up as a list
  // that is too short.
  for (auto s = states.nextBlocking(3s); s; s = states.nextBlocking(3s)) {
    seen.push_back(*s);
    if (*s == CaptureState::failed) break;
  }
  EXPECT_EQ(seen, (std::vector<CaptureState>{CaptureState::stopped, CaptureState::starting,
                                             CaptureState::running, CaptureState::failed}));
  // Counted just after the state is published; the stop waits for the capture thread.
  engine->stopCapture();
  EXPECT_EQ(engine->diagnostics().streamRestarts, 1);
  try {
    engine->startCapture(second, StreamQualityPreset::ultra);
    FAIL() << "capture of an unplugged output started";
  } catch (const CaptureEngineError& e) {
    EXPECT_EQ(e.kind(), CaptureEngineError::Kind::displayNotFound);
    EXPECT_EQ(std::string(e.what()), "Display '" + second + "' not found in shareable content.");
  }

  // Plugged in again, the output is the same display.
  ASSERT_EQ(display->run("xrandr --output DUMMY1 --mode 1024x768_60 --left-of DUMMY0"), 0);
  // Putting DUMMY1 on the left also moves DUMMY0 from x = 0 to x = 1024. Requiring both frames
  // skips layouts seen halfway through the change.
  const auto back = awaitLayout(changes, [&](const DisplayLayout& l) {
    const auto left = l.displayWithID(second), right = l.displayWithID(first);
    return left && right && left->frame == DesktopRect{{0, 0}, {1024, 768}} &&
           right->frame == DesktopRect{{1024, 0}, {1280, 720}};
  });
  EXPECT_TRUE(back) << "the output came back under another id or in the wrong place";
}

TEST_F(RandrOutputsXorgTest, MirroredOutputsFoldIntoThePrimaryAndASpanningMonitorIsKnownByItsName) {
  std::vector<std::string> logged;
  Logger::setSink(
      [&](LogLevel, const std::string&, const std::string& category, const std::string& message) {
        if (category == "DisplayLayout") logged.push_back(message);
      });
  RandrDisplayLayoutProvider provider(eventsOnly());
  ASSERT_EQ(display->run("xrandr --addmode DUMMY1 1280x720_60"), 0);
  ASSERT_EQ(display->run("xrandr --output DUMMY1 --mode 1280x720_60 --same-as DUMMY0"), 0);
  const DisplayLayout mirrored = provider.currentDisplayLayout();
  // The sink refers to the local `logged`, so it is removed before that vector is read and before
  // it goes out of scope.
  Logger::setSink(nullptr);
  ASSERT_EQ(mirrored.displays.size(), 1u);
  EXPECT_EQ(mirrored.displays[0].id, outputID("DUMMY0"));
  EXPECT_TRUE(mirrored.displays[0].isPrimary);
  EXPECT_EQ(mirrored.displays[0].refreshRate, 60.0);
  // The watcher thread may have queried (and logged) too, always the same counts.
  ASSERT_FALSE(logged.empty());
  for (const auto& line : logged)
    EXPECT_EQ(line, "Display layout: 2 active, kept 1 after dropping 1 mirror member(s)");

  // One monitor over two outputs has no single output id: its name atom stands for it.
  ASSERT_EQ(display->run("xrandr --output DUMMY1 --right-of DUMMY0"), 0);
  ASSERT_EQ(display->run("xrandr --setmonitor WIDE auto DUMMY0,DUMMY1 > /dev/null"), 0);
  const DisplayLayout spanning = provider.currentDisplayLayout();
  ASSERT_EQ(spanning.displays.size(), 1u);
  const DisplayDescriptor& wide = spanning.displays[0];
  EXPECT_EQ(wide.name, "WIDE");
  // The trip through stoul and to_string drops the newline that the shell output ends with.
  EXPECT_EQ(wide.id, std::to_string(std::stoul(display->output("xlsatoms -name WIDE | cut -f1"))));
  EXPECT_EQ(wide.frame, (DesktopRect{{0, 0}, {2560, 720}}));
  EXPECT_EQ(wide.refreshRate, 60.0);
}

}  // namespace
}  // namespace norvane
