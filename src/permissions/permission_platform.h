#pragma once

// The desktop operations the permission service needs. On X11 there is no consent prompt:
// "Screen Recording" means the display is reachable and a grab of the root window works, and
// "Accessibility" means the XTest extension is there.

#include <optional>
#include <string>

namespace norvane {

class PermissionPlatform {
 public:
  virtual ~PermissionPlatform() = default;

  // May block while it talks to the display server; none of these ever prompts.
  virtual bool screenCapturePreflight() = 0;
  virtual bool isAccessibilityTrusted() = 0;
  // The display answers but has no input extension at all: no approval can change that, only
  // starting the display server with it. False when the display cannot be reached.
  virtual bool lacksInputExtension() { return false; }
  // Number of displays that could be shared; none when the query fails.
  virtual std::optional<int> shareableDisplayCount() = 0;

  // Ask the system to show its consent prompt (nothing to show on X11).
  virtual void requestScreenCaptureAccess() = 0;
  virtual void requestAccessibilityTrust() = 0;

  // Brings the host to the front (main thread).
  virtual void activateApplication() = 0;
  // Hands the URL to the desktop (main thread); whether it opened is not reported.
  virtual void openURL(const std::string& url) = 0;
};

}  // namespace norvane
