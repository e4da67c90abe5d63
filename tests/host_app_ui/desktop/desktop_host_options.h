#pragma once

// The folders of a desktop host under test, all below one temporary folder of its own.

#include <filesystem>

#include "host_app/services/host_settings_store.h"
#include "host_app/shell/host_app_environment.h"
#include "shared_utilities/private_files.h"

namespace norvane::test {

// Settings, data and widget folders below `folder`. The window's first-use sheets are marked as
// seen so that they do not cover the dashboard, unless it is the `firstLaunch`.
inline HostAppEnvironmentOptions desktopHostOptions(const std::filesystem::path& folder,
                                                    bool firstLaunch = false) {
  HostSettingsStore settings(folder / "config");
  if (!firstLaunch) {
    settings.set("host.onboarding.completed", true);
    settings.set("host.didShowPermissionExplainer", true);
  }
  HostAppEnvironmentOptions options;
  options.dataDirectory = folder / "data" / private_files::kApplicationFolderName;
  options.configDirectory = folder / "config";
  options.widgetDirectory = folder / "widget";
  return options;
}

}  // namespace norvane::test
