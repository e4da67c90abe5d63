// The main window's behaviour over a fake window, in virtual time: suppression while the widget
// is installed (with its second pass), close → hide, bringing the window front, the compact and
// full modes, the appearance.

#include "host_app_ui/models/host_window_close_behavior_controller.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../../host_app/services/temporary_folder.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// Records what the controller does; `visible` follows orderOut and makeKeyAndOrderFront.
class FakeWindow : public HostWindow {
 public:
  void orderOut() override {
    visible = false;
    ++orderOuts;
  }
  void makeKeyAndOrderFront() override {
    visible = true;
    ++fronts;
  }
  bool isVisible() const override { return visible; }
  bool isFullScreen() const override { return fullScreen; }
  bool canBecomeMain() const override { return mainCapable; }
  WindowFrame frame() const override { return currentFrame; }
  // The flag is ignored and the frame changes at once. Each call is counted, even one that passes
  // the same frame, so a test can tell "left alone" from "set to an equal value".
  void setFrame(const WindowFrame& frame, bool) override {
    currentFrame = frame;
    ++frameSets;
  }
  void setContentMinSize(WindowSize size) override { minSize = size; }
  void setContentMaxSize(WindowSize size) override { maxSize = size; }
  void setResizable(bool value) override { resizable = value; }
  void setToolbarVisible(bool value) override { toolbar = value; }
  void setWindowButtonsHidden(bool value) override { buttonsHidden = value; }
  void setHasShadow(bool value) override { shadow = value; }
  void setDarkAppearance(bool value) override {
    dark = value;
    ++appearanceSets;
  }
  // An empty callback replaces the stored one too, which is how a test sees that the controller
  // has let go of a window.
  void setVisibilityObserver(std::function<void()> callback) override {
    observer = std::move(callback);
  }

  // The desktop shows the window again (activation, a pager): the observer hears of it.
  void showByDesktop() {
    visible = true;
    if (observer) observer();
  }

  bool visible = true;
  bool fullScreen = false;
  bool mainCapable = true;
  WindowFrame currentFrame{100, 50, 800, 600};
  WindowSize minSize, maxSize;
  bool resizable = true, toolbar = true, buttonsHidden = false, shadow = false;
  // Empty until the controller sets an appearance, so "never set" can be told from "set to light".
  std::optional<bool> dark;
  int orderOuts = 0, fronts = 0, frameSets = 0, appearanceSets = 0;
  std::function<void()> observer;
};

// The controller gets its timers from a virtual source, so deferred work waits until a test calls
// runReady() for what is due now or advance() to move the clock. Members are built in order: the
// folder before the settings, and both the settings and the timers before the controller that
// takes them.
class WindowControllerTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder_;  // first: the settings live in it
  std::shared_ptr<HostSettingsStore> settings = std::make_shared<HostSettingsStore>(folder_.path());
  asio::io_context io;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(io);
  std::shared_ptr<HostWindowCloseBehaviorController> controller =
      std::make_shared<HostWindowCloseBehaviorController>(settings, timers);
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();

  // Writes the key through the same store the controller holds. The controller is not told, so a
  // change shows up only at its next attach, close, hide or activation.
  void setWidgetInstalled(bool installed) {
    settings->set(HostWindowCloseBehaviorController::kWidgetInstalledKey, installed);
  }
};

TEST_F(WindowControllerTest, AttachHidesTheWindowOnlyWhenSuppressionApplies) {
  struct Case {
    const char* name;
    std::optional<bool> widgetInstalled;
    bool suppressBefore;
    bool userRequestedShow;
    bool hidden;
  };
  // The last column follows from the others: the window is hidden when the widget is installed or
  // suppression was already set, unless the user asked for the window. In the last row suppression
  // is set but the request wins, so the window stays.
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, false, false},
      {"widget not installed", false, false, false, false},
      {"widget installed", true, false, false, true},
      {"suppressed earlier in the run", false, true, false, true},
      {"widget installed, user asked for the window", true, false, true, false},
      {"suppressed, user asked for the window", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings outlive a single row, so a row with nothing stored has to remove the key that
    // an earlier one wrote.
    if (c.widgetInstalled)
      setWidgetInstalled(*c.widgetInstalled);
    else
      settings->remove(HostWindowCloseBehaviorController::kWidgetInstalledKey);
    // A new controller for each row, because the suppression and user request flags last as long
    // as the controller does.
    auto subject = std::make_shared<HostWindowCloseBehaviorController>(settings, timers);
    subject->setSuppressWindow(c.suppressBefore);
    subject->setUserRequestedShow(c.userRequestedShow);
    auto shown = std::make_shared<FakeWindow>();
    subject->attach(shown);
    EXPECT_TRUE(shown->visible) << "the hide waits for the next turn";
    timers->runReady();
    EXPECT_EQ(shown->visible, !c.hidden);
    // Hiding because of the widget also turns suppression on. A user request holds back the hide
    // but does not clear a flag set earlier, so the last row still expects true on a visible
    // window.
    EXPECT_EQ(subject->suppressWindow(), c.hidden || c.suppressBefore);
    // Runs past the second pass, due 150 ms after the hide, so that nothing from this row is left
    // waiting when the next one calls runReady().
    timers->advance(1s);
  }
}

TEST_F(WindowControllerTest, TheSecondPassHidesAWindowShownAgainJustAfterTheHide) {
  setWidgetInstalled(true);
  controller->attach(window);
  timers->runReady();
  ASSERT_FALSE(window->visible);
  // The field is set directly because showByDesktop() would call the observer and start a new
  // hide, and then the second pass would not be what is tested.
  window->visible = true;  // shown again without any event the observer hears
  // The clock has not moved since the hide, so 149 ms is just short of the second pass and the
  // next millisecond reaches it.
  timers->advance(149ms);
  EXPECT_TRUE(window->visible);
  timers->advance(1ms);
  EXPECT_FALSE(window->visible);

  // Brought front by the user between the passes: the second pass leaves it alone.
  window->showByDesktop();
  // The observer has asked for another hide; this turn carries it out and starts a new wait of 150
  // ms for its second pass.
  timers->runReady();
  ASSERT_FALSE(window->visible);
  EXPECT_TRUE(controller->bringExistingWindowFront());
  timers->advance(150ms);
  EXPECT_TRUE(window->visible);
}

TEST_F(WindowControllerTest, CloseHidesAndTheWidgetKeepsTheWindowHiddenUntilTheUserAsks) {
  controller->attach(window);
  timers->runReady();

  // Without the widget: closing only orders the window out; showing it again is left alone.
  EXPECT_FALSE(controller->windowShouldClose(*window));
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(controller->suppressWindow());
  window->showByDesktop();
  controller->applicationDidBecomeActive();
  timers->advance(1s);
  EXPECT_TRUE(window->visible);

  // With the widget: a close suppresses the window for the rest of the run, even once the widget
  // is gone again.
  controller->setUserRequestedShow(true);
  setWidgetInstalled(true);
  EXPECT_FALSE(controller->windowShouldClose(*window));
  EXPECT_TRUE(controller->suppressWindow());
  EXPECT_FALSE(controller->userRequestedShow());
  // With the widget gone, only the suppression flag set by the close can still hide the window
  // when the desktop shows it.
  setWidgetInstalled(false);
  window->showByDesktop();
  timers->advance(1s);
  EXPECT_FALSE(window->visible);

  // Only the user brings it back, and from then on activation does not hide it.
  EXPECT_TRUE(controller->bringExistingWindowFront());
  EXPECT_TRUE(window->visible);
  window->showByDesktop();
  controller->applicationDidBecomeActive();
  timers->advance(1s);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(controller->mainWindow(), window) << "the same window, never closed";
}

// The window is attached before the widget is there, so it stays visible at first. Activation
// reads the setting again, and from then on suppression is on as well as the window hidden.
TEST_F(WindowControllerTest, ActivationWithTheWidgetInstalledSuppressesTheWindow) {
  controller->attach(window);
  timers->runReady();
  setWidgetInstalled(true);
  controller->applicationDidBecomeActive();
  timers->runReady();
  EXPECT_FALSE(window->visible);
  EXPECT_TRUE(controller->suppressWindow());
}

TEST_F(WindowControllerTest, HideWindowAfterActionsMarksSuppressionOnlyWithTheWidget) {
  controller->hideWindow();  // no window yet: nothing to do
  controller->attach(window);
  // The request is made first so that both hides can be compared: without the widget the window
  // goes but the request stands, and with it the same call withdraws the request and turns
  // suppression on.
  controller->setUserRequestedShow(true);
  controller->hideWindow();
  EXPECT_FALSE(window->visible);
  EXPECT_TRUE(controller->userRequestedShow());
  setWidgetInstalled(true);
  controller->hideWindow();
  EXPECT_FALSE(controller->userRequestedShow());
  EXPECT_TRUE(controller->suppressWindow());
}

TEST_F(WindowControllerTest, AttachingTheSameWindowAgainChangesNothing) {
  controller->attach(window);
  auto observer = window->observer;
  controller->attach(window);
  // Attaching sets the appearance once, so a count of one after two calls shows that the second
  // did not repeat the setup.
  EXPECT_EQ(window->appearanceSets, 1);

  // A different window takes the observer over.
  auto other = std::make_shared<FakeWindow>();
  controller->attach(other);
  // The old window's observer is emptied, so its later visibility changes no longer reach the
  // controller, which now follows the other window.
  EXPECT_FALSE(window->observer);
  EXPECT_TRUE(other->observer);
  EXPECT_EQ(controller->mainWindow(), other);
}

TEST_F(WindowControllerTest, AppearanceAbsentIsLight) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> stored;
    bool dark;
  };
  // The stored value is JSON and may have any type. A string such as "yes" counts as light, not as
  // true and not as an error.
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"false", false, false},
      {"true", true, true},
      {"not a boolean", "yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored)
      settings->set(HostWindowCloseBehaviorController::kDarkAppearanceKey, *c.stored);
    else
      settings->remove(HostWindowCloseBehaviorController::kDarkAppearanceKey);
    auto subject = std::make_shared<HostWindowCloseBehaviorController>(settings, timers);
    auto attached = std::make_shared<FakeWindow>();
    // The value is neither stored nor remembered: the rows that expect light still get it on
    // attach, although true was passed here.
    subject->setDarkAppearance(true);  // no window yet: nothing happens
    subject->attach(attached);
    EXPECT_EQ(attached->dark, std::optional<bool>(c.dark));
  }
}

TEST_F(WindowControllerTest, BringFrontAdoptsTheFirstWindowThatCanBeMain) {
  auto plain = std::make_shared<FakeWindow>();
  plain->mainCapable = false;
  auto main = std::make_shared<FakeWindow>();
  main->visible = false;

  EXPECT_FALSE(controller->bringExistingWindowFront({plain}));
  EXPECT_TRUE(controller->userRequestedShow()) << "set even when nothing was found";
  EXPECT_EQ(controller->mainWindow(), nullptr);

  // Candidates are tried in order. The null entry and the window that cannot be main are passed
  // over, and the third is adopted and shown although it was hidden.
  EXPECT_TRUE(controller->bringExistingWindowFront({nullptr, plain, main}));
  EXPECT_EQ(controller->mainWindow(), main);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(plain->fronts, 0);
  // Without an observer, the controller does not hear when the desktop shows this window; that
  // needs a call to attach().
  EXPECT_FALSE(main->observer) << "adopted without the rest of attach";
}

TEST_F(WindowControllerTest, CompactModeKeepsTheTopEdgeAndFullModeRestoresTheFrame) {
  const WindowFrame full{100, 50, 800, 600};
  // The requested 150 by 100 is below the compact minimum, so both sides are raised and the window
  // becomes 200 by 120. The origin stays at 100, 50.
  controller->applyMode(true, {150, 100}, *window, false);
  EXPECT_EQ(window->currentFrame, (WindowFrame{100, 50, 200, 120}));
  // Equal minimum and maximum content sizes pin the window to the compact size, in addition to its
  // not being resizable.
  EXPECT_EQ(window->minSize, (WindowSize{200, 120}));
  EXPECT_EQ(window->maxSize, (WindowSize{200, 120}));
  EXPECT_FALSE(window->resizable);
  EXPECT_FALSE(window->toolbar);
  EXPECT_TRUE(window->buttonsHidden);
  EXPECT_TRUE(window->shadow);
  EXPECT_EQ(controller->savedFullFrame(), full);

  // A second compact size keeps the frame saved first.
  controller->applyMode(true, {320, 240}, *window, false);
  EXPECT_EQ(window->currentFrame, (WindowFrame{100, 50, 320, 240}));
  EXPECT_EQ(controller->savedFullFrame(), full);

  // The empty size plays no part in full mode: the frame comes from the saved one, which is
  // dropped once it has been used.
  controller->applyMode(false, {}, *window, false);
  EXPECT_EQ(window->currentFrame, full);
  EXPECT_EQ(window->minSize, HostWindowCloseBehaviorController::fullMinimumSize);
  EXPECT_EQ(window->maxSize, HostWindowCloseBehaviorController::fullMaximumSize);
  EXPECT_TRUE(window->resizable);
  EXPECT_TRUE(window->toolbar);
  EXPECT_FALSE(window->buttonsHidden);
  EXPECT_EQ(controller->savedFullFrame(), std::nullopt);
}

TEST_F(WindowControllerTest, CompactModeEdgeCases) {
  // Within half a point of the target: the frame is left as it is.
  window->currentFrame = {0, 0, 200.4, 119.6};
  // 10 by 10 is raised to 200 by 120, and the current frame is off by 0.4 in each direction, so no
  // frame is set.
  controller->applyMode(true, {10, 10}, *window, false);
  EXPECT_EQ(window->frameSets, 0);

  // Full screen: no frame to remember, so full mode has nothing to restore.
  auto screen = std::make_shared<FakeWindow>();
  screen->fullScreen = true;
  auto other = std::make_shared<HostWindowCloseBehaviorController>(settings, timers);
  other->applyMode(true, {300, 200}, *screen, false);
  EXPECT_EQ(other->savedFullFrame(), std::nullopt);
  // Counted from here because this test makes no claim about whether compact mode set a frame;
  // only the switch back to full must not.
  const int sets = screen->frameSets;
  other->applyMode(false, {}, *screen, false);
  EXPECT_EQ(screen->frameSets, sets);
}

TEST_F(WindowControllerTest, ThePendingModeIsAppliedOnTheNextTurnAfterAttach) {
  controller->setPendingCompact(
      HostWindowCloseBehaviorController::PendingMode{true, WindowSize{150, 100}});
  controller->attach(window);
  // Still the full width: attach only queues the pending mode, and the turn run next applies it,
  // raising 150 by 100 to 200 by 120.
  EXPECT_EQ(window->currentFrame.width, 800);
  timers->runReady();
  EXPECT_EQ(window->currentFrame, (WindowFrame{100, 50, 200, 120}));
  EXPECT_TRUE(controller->pendingCompact()) << "kept for the next window";
}

}  // namespace
}  // namespace norvane::test
