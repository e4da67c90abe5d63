#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "diagnostics/event_log_store.h"
#include "host_app/services/host_settings_store.h"
#include "permissions/friendly_permission_status.h"
#include "permissions/permission_service.h"
#include "permissions/runtime_policy.h"

namespace norvane {

// The host's privacy permissions as the window, the tray and the widget see them: the rows of the
// last refresh, the blockers that keep the host from being ready, a one-line summary, whether an
// update of the executable has cost permissions an earlier build had, and Settings requests.
// Every change of a required permission goes to the event log. It only asks the permission
// service; the stored code identities are what lets a new build notice that it is new.
// Lives on the main executor: every operation is called and every awaitable run there, and the
// caller keeps the object alive while an operation runs. Nothing is thrown to the caller.
class HostPermissionsViewModel {
 public:
  static constexpr const char* kLastPromptCodeIdentityKey = "host.lastPermissionPromptCodeIdentity";
  static constexpr const char* kLastGrantedCodeIdentityKey =
      "host.lastGrantedPermissionCodeIdentity";
  static constexpr const char* kDidRequestScreenRecordingKey = "host.didRequestScreenRecording";
  static constexpr const char* kEventCategory = "Permissions";

  // `codeIdentity` names the running build (AppCodeIdentity::current); read at construction and
  // whenever an identity is stored or compared.
  HostPermissionsViewModel(std::shared_ptr<HostSettingsStore> settings,
                           std::shared_ptr<PermissionServiceProtocol> permissionService,
                           std::shared_ptr<EventLogStoreProtocol> eventLogStore,
                           std::function<std::string()> codeIdentity = &AppCodeIdentity::current);
  HostPermissionsViewModel(const HostPermissionsViewModel&) = delete;
  HostPermissionsViewModel& operator=(const HostPermissionsViewModel&) = delete;

  // Published state; readable from any thread, changed on the main executor only.
  std::vector<FriendlyPermissionStatus> statuses() const { return statuses_.get(); }
  Observable<std::vector<FriendlyPermissionStatus>>::Subscription statusesUpdates() {
    return statuses_.subscribe();
  }
  bool isRefreshing() const { return isRefreshing_.get(); }
  Observable<bool>::Subscription isRefreshingUpdates() { return isRefreshing_.subscribe(); }
  // The last failure of openSettings(); cleared when a refresh starts.
  std::optional<std::string> lastErrorMessage() const { return lastErrorMessage_.get(); }
  Observable<std::optional<std::string>>::Subscription lastErrorMessageUpdates() {
    return lastErrorMessage_.subscribe();
  }

  // Rereads the rows, stores the build's identity when nothing blocks and logs every change of a
  // required permission. The flag changes nothing: a refresh never prompts. Refreshes may overlap.
  asio::awaitable<void> refresh(bool requestOSPromptIfNeeded);
  // Asks for Screen Recording or Accessibility first when not granted, then opens the kind's
  // settings; a failure sets lastErrorMessage and logs an error.
  asio::awaitable<void> openSettings(PermissionKind kind);

  // Required rows that are denied, in row order; other states do not block.
  std::vector<FriendlyPermissionStatus> blockers() const;
  // "Checking", "Ready", "1 blocker", "3 blockers".
  std::string dashboardSummary() const;
  // A required permission is denied and it was last granted (or last asked for) by another build.
  bool permissionsResetByUpdate() const;

  // The kind as the event log names it.
  static const char* kindName(PermissionKind kind);

 private:
  void recordGrantedIdentityIfReady();
  void logPermissionChanges(const std::vector<FriendlyPermissionStatus>& rows);
  void log(EventSeverity severity, std::string message);

  const std::shared_ptr<HostSettingsStore> settings_;
  const std::shared_ptr<PermissionServiceProtocol> permissionService_;
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  const std::function<std::string()> codeIdentity_;

  Observable<std::vector<FriendlyPermissionStatus>> statuses_;
  Observable<bool> isRefreshing_{false};
  Observable<std::optional<std::string>> lastErrorMessage_{std::nullopt};

  // Main executor only. The state each required permission had at the previous refresh.
  std::map<PermissionKind, PermissionAuthorizationState> previousStates_;
  // Computed once: the system was last asked for a permission by another build.
  bool promptedForEarlierBuild_ = false;
};

}  // namespace norvane
