#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "async/timer_source.h"
#include "host_app/services/host_settings_store.h"

namespace norvane {

struct WindowSize {
  double width = 0;
  double height = 0;
  bool operator==(const WindowSize&) const = default;
};

// A window's place on the screen in points, top-left origin (y grows downwards), so keeping the
// top edge means keeping y. The content area: the window has no title bar of its own to add.
struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowFrame&) const = default;
};

// The few things the controller does to the main window; a Qt window implements it in the app,
// a fake in the tests. Called on the GUI thread only.
class HostWindow {
 public:
  virtual ~HostWindow() = default;

  virtual void orderOut() = 0;              // hide, keeping the window and its content
  virtual void makeKeyAndOrderFront() = 0;  // show, raise and take the keyboard focus
  virtual bool isVisible() const = 0;
  virtual bool isFullScreen() const = 0;
  // Has content and may be the application's main window (what a window of ours can adopt).
  virtual bool canBecomeMain() const = 0;
  virtual WindowFrame frame() const = 0;
  virtual void setFrame(const WindowFrame& frame, bool animate) = 0;
  virtual void setContentMinSize(WindowSize size) = 0;
  virtual void setContentMaxSize(WindowSize size) = 0;
  virtual void setResizable(bool resizable) = 0;
  // Full mode shows a toolbar and the window buttons; compact mode hides both and drops a shadow.
  virtual void setToolbarVisible(bool visible) = 0;
  virtual void setWindowButtonsHidden(bool hidden) = 0;
  virtual void setHasShadow(bool shadow) = 0;
  virtual void setDarkAppearance(bool dark) = 0;
  // Called whenever the window becomes active or is shown or exposed again; an empty function
  // removes the observer. One observer at a time.
  virtual void setVisibilityObserver(std::function<void()> observer) = 0;
};

// The main window's behaviour: closing only hides it, so the host keeps running; while the
// desktop widget is installed the window stays hidden unless the user asked for it, also when the
// desktop shows it again right after a hide; the window switches between a full and a compact
// mode and remembers the full frame. One instance for the process, on the GUI thread; scheduled
// work runs through `timers` (whose executor is that thread) and holds the controller weakly.
class HostWindowCloseBehaviorController
    : public std::enable_shared_from_this<HostWindowCloseBehaviorController> {
 public:
  static constexpr const char* kWidgetInstalledKey = "host.widget.installed";
  static constexpr const char* kDarkAppearanceKey = "host.appearance.dark";
  // The second hide pass, for a window shown again just after it was hidden.
  static constexpr std::chrono::milliseconds secondHidePassDelay{150};
  static constexpr WindowSize fullMinimumSize{420, 480};
  static constexpr WindowSize fullMaximumSize{std::numeric_limits<double>::max(),
                                              std::numeric_limits<double>::max()};
  static constexpr WindowSize compactMinimumSize{200, 120};

  struct PendingMode {
    bool compact = false;
    WindowSize size;
  };

  HostWindowCloseBehaviorController(std::shared_ptr<HostSettingsStore> settings,
                                    std::shared_ptr<TimerSource> timers);

  // Takes the window over: appearance from "host.appearance.dark" (absent: light), the pending
  // mode on the next turn, the visibility observer, and a hide when suppression applies.
  // Attaching the window already held changes nothing.
  void attach(const std::shared_ptr<HostWindow>& window);
  // Does nothing without a main window.
  void setDarkAppearance(bool dark);
  void applyMode(bool compact, WindowSize size, HostWindow& window, bool animate);
  // Hides the window on the next turn, and again 0.15 s later if it is visible then, while
  // suppression still applies at each pass.
  void hideWindowIfSuppressed(const std::shared_ptr<HostWindow>& window);
  // The close button: hides instead of closing. Always false (the window is never closed).
  bool windowShouldClose(HostWindow& window);
  // The same hide for the main window (after URL actions, the compact dashboard's hide).
  void hideWindow();
  // Marks the window as wanted by the user and brings it front; when none is attached, adopts the
  // first of `candidates` that can become main. False when there is no such window.
  bool bringExistingWindowFront(const std::vector<std::shared_ptr<HostWindow>>& candidates = {});
  // The application became active: with the widget installed and the window not asked for, the
  // window is suppressed from now on.
  void applicationDidBecomeActive();

  std::shared_ptr<HostWindow> mainWindow() const { return mainWindow_.lock(); }
  bool suppressWindow() const { return suppressWindow_; }
  void setSuppressWindow(bool suppress) { suppressWindow_ = suppress; }
  bool userRequestedShow() const { return userRequestedShow_; }
  void setUserRequestedShow(bool requested) { userRequestedShow_ = requested; }
  const std::optional<PendingMode>& pendingCompact() const { return pendingCompact_; }
  void setPendingCompact(std::optional<PendingMode> mode) { pendingCompact_ = mode; }
  const std::optional<WindowFrame>& savedFullFrame() const { return savedFullFrame_; }

 private:
  bool suppressionApplies() const;
  bool widgetInstalled() const;
  void observeVisibility(const std::shared_ptr<HostWindow>& window);
  void orderOutMarkingSuppressed(HostWindow* window);

  std::shared_ptr<HostSettingsStore> settings_;
  std::shared_ptr<TimerSource> timers_;
  std::weak_ptr<HostWindow> mainWindow_;
  std::weak_ptr<HostWindow> observedWindow_;  // the window whose observer is ours
  std::optional<PendingMode> pendingCompact_;
  std::optional<WindowFrame> savedFullFrame_;
  bool suppressWindow_ = false;     // never cleared here once set
  bool userRequestedShow_ = false;  // blocks every automatic hide
  // Scheduled passes; each holds only weak references, and firing one does not cancel another.
  std::vector<TimerHandle> scheduled_;
};

}  // namespace norvane
