#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "capture_engine/display_layout_provider.h"
#include "logging/logger.h"

namespace norvane {

// The layout from RandR monitors (mirrors folded). A watcher thread with its own connection
// announces a fresh layout on every RandR event, and also when a periodic re-query finds the
// layout changed (editing monitors with `xrandr --setmonitor` sends no event).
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

  DisplayLayout currentDisplayLayout() override;
  Broadcaster<DisplayLayout>::Subscription layoutChanges() override;

  // One query, no retries.
  DisplayLayout queryDisplayLayout();

 private:
  void watch();
  void notifyLayoutChanged(const DisplayLayout& layout);

  Options options_;
  Broadcaster<DisplayLayout> changes_{kLayoutStreamCapacity};
  int wakeFds_[2] = {-1, -1};
  std::thread watcher_;
  Logger logger_{"com.quellbrook.host", "DisplayLayout"};
};

}  // namespace norvane
