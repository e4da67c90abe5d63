#pragma once

// The folders of a desktop host under test, all below one temporary folder of its own.

#include <filesystem>

#include "host_app/services/host_settings_store.h"
#include "host_app/shell/host_app_environment.h"
#include "shared_utilities/private_files.h"

namespace norvane::test {

// What the window stores, each true, once a user has answered its first-use sheets: the
// permission explainer continued, the agreement accepted and the setup guide completed.
inline constexpr const char* kFirstUseAnsweredKeys[] = {"host.didShowPermissionExplainer",
                                                        "host.onboarding.agreement.accepted",
                                                        "host.onboarding.completed"};

// Settings, data and widget folders below `folder`. The window's first-use sheets are stored as a
// user leaves them answered, so that they do not cover the dashboard, unless it is the
// `firstLaunch`.
inline HostAppEnvironmentOptions desktopHostOptions(const std::filesystem::path& folder,
                                                    bool firstLaunch = false) {
  HostSettingsStore settings(folder / "config");
  if (!firstLaunch)
    for (const char* key : kFirstUseAnsweredKeys) settings.set(key, true);
  HostAppEnvironmentOptions options;
  options.dataDirectory = folder / "data" / private_files::kApplicationFolderName;
  options.configDirectory = folder / "config";
  options.widgetDirectory = folder / "widget";
  return options;
}

}  // namespace norvane::test
