#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture_engine/display_layout_provider.h"
#include "logging/logger.h"

namespace norvane {

// The layout from RandR monitors (mirrors folded), each with the part of the window manager's
// work area it holds and the desktop's scale from Xft.dpi. A watcher thread with its own
// connection announces a fresh layout on every RandR event, when a change of the work area,
// current desktop or resources changed the layout, and also when a periodic re-query finds the
// layout changed (editing monitors with `xrandr --setmonitor` sends no event). The watcher keeps
// the layout it saw last, so that callers on a hot path (each pointer command) read it without a
// round trip to the server.
class RandrDisplayLayoutProvider final : public DisplayLayoutObserving {
 public:
  struct Options {
    std::string displayName;  // empty: $DISPLAY
    std::chrono::milliseconds recheckInterval{1000};
    // How the empty-layout retries wait (tests pass a fake).
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  static constexpr int kEmptyLayoutRetries = 5;
  static constexpr std::chrono::milliseconds kEmptyLayoutRetryDelay{200};

  RandrDisplayLayoutProvider();
  explicit RandrDisplayLayoutProvider(Options options);
  ~RandrDisplayLayoutProvider() override;

  // Asks the server; when it lists no display, wakes the screen and asks again a few times.
  DisplayLayout currentDisplayLayout() override;
  Broadcaster<DisplayLayout>::Subscription layoutChanges() override;
  // The watcher's snapshot, from any thread without waiting on the server: taken at construction,
  // replaced before each announcement and by a currentDisplayLayout() that finds displays.
  DisplayLayout latestDisplayLayout() const override;

  // One query, no retries.
  DisplayLayout queryDisplayLayout();

 private:
  void watch();
  void notifyLayoutChanged(const DisplayLayout& layout);
  DisplayLayout refreshSnapshot(DisplayLayout layout);

  Options options_;
  Broadcaster<DisplayLayout> changes_{kLayoutStreamCapacity};
  mutable std::mutex snapshotMutex_;
  DisplayLayout snapshot_;  // guarded by snapshotMutex_
  int wakeFds_[2] = {-1, -1};
  std::thread watcher_;
  Logger logger_{"com.quellbrook.host", "DisplayLayout"};
};

}  // namespace norvane
