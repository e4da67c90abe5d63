#pragma once

#include "async/broadcaster.h"
#include "shared_models/display_models.h"

namespace norvane {

// Which displays the host has and where they lie.
class DisplayLayoutProviding {
 public:
  virtual ~DisplayLayoutProviding() = default;
  virtual DisplayLayout currentDisplayLayout() = 0;
};

// Room for layouts a listener has not taken yet.
inline constexpr std::size_t kLayoutStreamCapacity = 64;

class DisplayLayoutObserving : public DisplayLayoutProviding {
 public:
  // A new stream for one listener; it starts with the next change, not the current layout.
  virtual Broadcaster<DisplayLayout>::Subscription layoutChanges() = 0;
  // The layout last seen by whatever follows the changes; answers at once, from any thread.
  virtual DisplayLayout latestDisplayLayout() const = 0;
};

}  // namespace norvane
