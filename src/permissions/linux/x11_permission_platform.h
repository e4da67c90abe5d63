#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "logging/logger.h"
#include "permissions/permission_platform.h"

namespace norvane {

// The permission probes over xcb. Each probe opens its own short connection, so a display that
// appears or goes away later is seen by the next check; with no reachable display every probe
// answers no.
class X11PermissionPlatform final : public PermissionPlatform {
 public:
  struct Options {
    std::optional<std::string> displayName;  // none: $DISPLAY
    std::string opener = "xdg-open";         // run with the URL as its one argument
    std::function<void()> activate;          // the GUI raises its window; headless has none
  };

  X11PermissionPlatform() : X11PermissionPlatform(Options{}) {}
  explicit X11PermissionPlatform(Options options) : options_(std::move(options)) {}

  bool screenCapturePreflight() override;
  bool isAccessibilityTrusted() override;
  bool lacksInputExtension() override;
  std::optional<int> shareableDisplayCount() override;
  void requestScreenCaptureAccess() override {}
  void requestAccessibilityTrust() override {}
  void activateApplication() override;
  void openURL(const std::string& url) override;

  // The installed help pages (<prefix>/share/norvane-host/help/permissions next to the executable's
  // bin folder), else the ones in the source tree for builds that are run uninstalled.
  static std::optional<std::filesystem::path> defaultHelpDirectory();

 private:
  Options options_;
  Logger logger_{"com.quellbrook.permissions", "PermissionPlatform"};
};

}  // namespace norvane
