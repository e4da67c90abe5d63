#pragma once

namespace norvane {

// The encoder-to-transport bridge's owner as the session coordinator drives it. Main executor.
class SessionStreamingControl {
 public:
  virtual ~SessionStreamingControl() = default;
  virtual void startCoordinating() = 0;
  virtual void stopCoordinating() = 0;
  virtual void handleDisplayRestart() = 0;
};

}  // namespace norvane
