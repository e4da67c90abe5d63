/*
 * Hides and shows the main window and switches it between a full and a compact layout. Attaching a
 * window sets its appearance, schedules any pending mode and registers an observer that leads back
 * to the hide check. Two flags and the stored widget setting decide that check, and a user's
 * request to see the window outranks the other two. Deferred work captures weak references, so a
 * pass that finds the controller or the window gone does nothing; this needs the controller to be
 * owned by a shared_ptr.
 */
#include "host_app_ui/models/host_window_close_behavior_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvane {

HostWindowCloseBehaviorController::HostWindowCloseBehaviorController(
    std::shared_ptr<HostSettingsStore> settings, std::shared_ptr<TimerSource> timers)
    : settings_(std::move(settings)), timers_(std::move(timers)) {}

// Asked of the store at each call and not kept here; an absent value counts as not installed.
bool HostWindowCloseBehaviorController::widgetInstalled() const {
  return settings_->boolean(kWidgetInstalledKey).value_or(false);
}

bool HostWindowCloseBehaviorController::suppressionApplies() const {
  return !userRequestedShow_ && (suppressWindow_ || widgetInstalled());
}

void HostWindowCloseBehaviorController::attach(const std::shared_ptr<HostWindow>& window) {
  if (!window || mainWindow_.lock() == window) return;
  mainWindow_ = window;
  // Absent means light here (this desktop's default), unlike the original's dark.
  setDarkAppearance(settings_->boolean(kDarkAppearanceKey).value_or(false));
  if (pendingCompact_) {
    // Copied now, so a later setPendingCompact does not alter this pass. pendingCompact_ stays set
    // and applies again to the next new window attached.
    const PendingMode mode = *pendingCompact_;
    std::erase_if(scheduled_, [](const TimerHandle& h) { return !h.isPending(); });
    scheduled_.push_back(timers_->schedule(
        TimerSource::Duration::zero(),
        [weakSelf = weak_from_this(), weakWindow = std::weak_ptr<HostWindow>(window), mode] {
          auto self = weakSelf.lock();
          auto target = weakWindow.lock();
          if (self && target) self->applyMode(mode.compact, mode.size, *target, false);
        }));
  }
  observeVisibility(window);
  if (suppressionApplies()) {
    // Makes a hide that was due only to the widget setting lasting: suppression then holds even if
    // that setting is later turned off.
    suppressWindow_ = true;
    hideWindowIfSuppressed(window);
  }
}

void HostWindowCloseBehaviorController::setDarkAppearance(bool dark) {
  if (auto window = mainWindow_.lock()) window->setDarkAppearance(dark);
}

void HostWindowCloseBehaviorController::applyMode(bool compact, WindowSize size, HostWindow& window,
                                                  bool animate) {
  if (compact) {
    // Saved only while nothing is saved yet; otherwise a second compact call would store the
    // compact frame as the full one.
    if (!savedFullFrame_ && !window.isFullScreen()) savedFullFrame_ = window.frame();
    window.setToolbarVisible(false);
    window.setResizable(false);
    window.setWindowButtonsHidden(true);
    window.setHasShadow(true);
    // A requested {300, 100} becomes {300, 120}. Equal minimum and maximum then pin the content to
    // that size.
    const WindowSize fixed{
        size.width <= compactMinimumSize.width ? compactMinimumSize.width : size.width,
        size.height <= compactMinimumSize.height ? compactMinimumSize.height : size.height};
    window.setContentMinSize(fixed);
    window.setContentMaxSize(fixed);
    const WindowFrame current = window.frame();
    // Top-left origin: the top edge stays where it is by keeping y.
    const WindowFrame target{current.x, current.y, fixed.width, fixed.height};
    if (std::abs(current.width - target.width) <= 0.5 &&
        std::abs(current.height - target.height) <= 0.5)
      return;
    window.setFrame(target, animate);
    return;
  }
  window.setToolbarVisible(true);
  window.setResizable(true);
  window.setWindowButtonsHidden(false);
  window.setContentMinSize(fullMinimumSize);
  window.setContentMaxSize(fullMaximumSize);
  // Comes after the limits are widened, so the full frame is not set under the compact ones. The
  // exchange empties the saved frame, letting the next compact switch record a fresh one; with
  // none saved, the frame is left alone.
  if (savedFullFrame_) window.setFrame(*std::exchange(savedFullFrame_, std::nullopt), animate);
}

void HostWindowCloseBehaviorController::observeVisibility(
    const std::shared_ptr<HostWindow>& window) {
  if (auto previous = observedWindow_.lock(); previous && previous != window)
    previous->setVisibilityObserver({});
  observedWindow_ = window;
  // The window holds its own observer: a weak reference to itself avoids a cycle.
  window->setVisibilityObserver(
      [weakSelf = weak_from_this(), weakWindow = std::weak_ptr<HostWindow>(window)] {
        auto self = weakSelf.lock();
        auto target = weakWindow.lock();
        if (self && target) self->hideWindowIfSuppressed(target);
      });
}

void HostWindowCloseBehaviorController::hideWindowIfSuppressed(
    const std::shared_ptr<HostWindow>& window) {
  if (!suppressionApplies() || !window) return;
  std::erase_if(scheduled_, [](const TimerHandle& h) { return !h.isPending(); });
  std::weak_ptr<HostWindowCloseBehaviorController> weakSelf = weak_from_this();
  std::weak_ptr<HostWindow> weakWindow = window;
  scheduled_.push_back(timers_->schedule(TimerSource::Duration::zero(), [weakSelf, weakWindow] {
    auto self = weakSelf.lock();
    auto target = weakWindow.lock();
    // Tested again on firing, because bringExistingWindowFront may have run since the pass was
    // scheduled.
    if (!self || !target || !self->suppressionApplies()) return;
    target->orderOut();
    // The desktop may show the window again while the application activates.
    self->scheduled_.push_back(self->timers_->schedule(secondHidePassDelay, [weakSelf, weakWindow] {
      auto again = weakSelf.lock();
      auto stillThere = weakWindow.lock();
      if (again && stillThere && again->suppressionApplies() && stillThere->isVisible())
        stillThere->orderOut();
    }));
  }));
}

// Hides at once instead of on the next turn. With the widget installed it also withdraws the
// user's earlier request, so automatic hides work again; without it both flags stay as they are.
void HostWindowCloseBehaviorController::orderOutMarkingSuppressed(HostWindow* window) {
  if (widgetInstalled()) {
    userRequestedShow_ = false;
    suppressWindow_ = true;
  }
  if (window) window->orderOut();
}

bool HostWindowCloseBehaviorController::windowShouldClose(HostWindow& window) {
  orderOutMarkingSuppressed(&window);
  return false;
}

void HostWindowCloseBehaviorController::hideWindow() {
  // The temporary shared_ptr lives until the call returns, which keeps the raw pointer valid. With
  // no main window the flags are still updated.
  orderOutMarkingSuppressed(mainWindow_.lock().get());
}

bool HostWindowCloseBehaviorController::bringExistingWindowFront(
    const std::vector<std::shared_ptr<HostWindow>>& candidates) {
  // Set before the window is shown, since showing it can call the observer, which would otherwise
  // schedule a hide. It stays set even when no window is found.
  userRequestedShow_ = true;
  auto window = mainWindow_.lock();
  if (!window) {
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [](const auto& c) { return c && c->canBecomeMain(); });
    if (found == candidates.end()) return false;
    window = *found;
    mainWindow_ = window;  // adopted without the rest of attach
  }
  window->makeKeyAndOrderFront();
  return true;
}

void HostWindowCloseBehaviorController::applicationDidBecomeActive() {
  if (userRequestedShow_ || !widgetInstalled()) return;
  suppressWindow_ = true;
  hideWindowIfSuppressed(mainWindow_.lock());
}

}  // namespace norvane
