#pragma once

#include <functional>
#include <memory>
#include <string>

#include "capture_engine/nv12_converter.h"

namespace norvane {

// The platform's side of screen capture: one display's pixels with the cursor drawn in, and
// whether anything changed since the last grab. Used from one thread (the engine's pacing thread).
class ScreenGrabber {
 public:
  // As a capture result says whether to keep going.
  enum class Result { success, temporaryError, permanentError };

  struct Geometry {
    int width = 0;
    int height = 0;
    double scaleFactor = 1.0;  // pixels per point
  };

  virtual ~ScreenGrabber() = default;

  virtual Geometry geometry() const = 0;
  // Damage or cursor movement since the last grab. A permanentError (display gone, server lost)
  // ends the stream; `error` then says why.
  virtual Result pollChanges(bool& changed, std::string& error) = 0;
  // The display's pixels (BGRA, valid until the next call) with the cursor composited.
  virtual Result grab(BgraView& image, std::string& error) = 0;

  // `image` is the whole image being grabbed; its first `rows` rows are final.
  using RowsArrived = std::function<void(const BgraView& image, int rows)>;
  // grab() in bands of rows, top first, each reported as soon as it arrived, so that work on one
  // band overlaps the transfer of the next. Success means the last report covered every row.
  // The default grabs at once and reports once.
  virtual Result grabInBands(const RowsArrived& arrived, std::string& error) {
    BgraView image;
    const Result result = grab(image, error);
    if (result == Result::success) arrived(image, image.height);
    return result;
  }
};

// Opens grabbers on the platform's display server.
class ScreenGrabberFactory {
 public:
  enum class OpenError { none, serverUnreachable, noDisplays, displayNotFound, failed };
  struct Opened {
    std::unique_ptr<ScreenGrabber> grabber;
    OpenError error = OpenError::none;
    std::string message;
  };
  virtual ~ScreenGrabberFactory() = default;
  virtual Opened open(const std::string& displayID) = 0;
};

}  // namespace norvane

namespace norvane {
// The grabber factory of the platform this build runs on (X11: $DISPLAY).
std::shared_ptr<ScreenGrabberFactory> makePlatformScreenGrabberFactory();
}  // namespace norvane
