#pragma once

// The names host and widget agree on. The widget is a separate program: changing any of these
// breaks it.

namespace norvane {

struct HostWidgetConstants {
  HostWidgetConstants() = delete;

  static constexpr const char* appGroup = "com.quellbrook.shared";
  static constexpr const char* snapshotKey = "host.widget.snapshot";
  static constexpr const char* pendingActionKey = "host.widget.pendingAction";
  static constexpr const char* actionDarwinName = "com.quellbrook.widget.action";
  static constexpr const char* widgetKind = "HostStatusWidget";
  static constexpr const char* hostBundleIdentifier = "com.quellbrook.host";
  static constexpr const char* urlScheme = "orlendo";
  static constexpr const char* urlActionHost = "action";
  // The stored flag that remembers whether the widget is installed.
  static constexpr const char* installedCacheKey = "host.widget.installed";

  // The shared files: the keys above with ".json", in folderName under the user's data folder.
  static constexpr const char* snapshotFileName = "host.widget.snapshot.json";
  static constexpr const char* pendingActionFileName = "host.widget.pendingAction.json";
  static constexpr const char* folderName = "Orlendo";
};

}  // namespace norvane
