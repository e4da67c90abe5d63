/*
 * Turns the permission service's rows into published state, event log entries and two stored code
 * identities. refresh() fetches and publishes the rows, then records the running build's identity
 * and logs what changed since the previous refresh. blockers() filters the published rows, and
 * both the summary and the reset check build on it. openSettings() stores the identity of the
 * build that asked, which the constructor of a later run compares with its own.
 */
#include "host_app/shell/host_permissions_view_model.h"

#include <exception>
#include <utility>

namespace norvane {

using State = PermissionAuthorizationState;

HostPermissionsViewModel::HostPermissionsViewModel(
    std::shared_ptr<HostSettingsStore> settings,
    std::shared_ptr<PermissionServiceProtocol> permissionService,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, std::function<std::string()> codeIdentity)
    : settings_(std::move(settings)),
      permissionService_(std::move(permissionService)),
      eventLogStore_(std::move(eventLogStore)),
      codeIdentity_(std::move(codeIdentity)) {
  // A stored identity takes precedence; the boolean names no build, so when it stands alone, true
  // is taken as a request by another build. This runs before openSettings() can store the running
  // build's identity, so the result describes the time before this object.
  if (auto prompted = settings_->string(kLastPromptCodeIdentityKey)) {
    promptedForEarlierBuild_ = *prompted != codeIdentity_();
  } else {
    promptedForEarlierBuild_ = settings_->boolean(kDidRequestScreenRecordingKey).value_or(false);
  }
}

asio::awaitable<void> HostPermissionsViewModel::refresh(bool /*requestOSPromptIfNeeded*/) {
  isRefreshing_.set(true);
  lastErrorMessage_.set(std::nullopt);
  auto rows = co_await permissionService_->friendlyStatuses();
  // Published before the next step, because recordGrantedIdentityIfReady() reads statuses_ and not
  // the local rows.
  statuses_.set(rows);
  recordGrantedIdentityIfReady();
  logPermissionChanges(rows);
  isRefreshing_.set(false);
}

asio::awaitable<void> HostPermissionsViewModel::openSettings(PermissionKind kind) {
  std::optional<std::string> failure;
  try {
    if (kind == PermissionKind::screenRecording || kind == PermissionKind::accessibility) {
      // The state is reread here because the published rows may be old, or empty before the first
      // refresh.
      const auto state = co_await permissionService_->refreshState(kind);
      if (state.authorizationState != State::granted) {
        co_await permissionService_->requestPermission(kind);
        // Reached only when the request returned without throwing; a throw leaves the stored
        // identity as it was and also skips opening the settings.
        settings_->set(kLastPromptCodeIdentityKey, codeIdentity_());
      }
    }
    co_await permissionService_->openSettings(kind);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    lastErrorMessage_.set(failure);
    log(EventSeverity::error,
        std::string("Could not open settings for ") + kindName(kind) + ": " + *failure);
  } else {
    log(EventSeverity::info, std::string("Opened settings for ") + kindName(kind));
  }
}

std::vector<FriendlyPermissionStatus> HostPermissionsViewModel::blockers() const {
  std::vector<FriendlyPermissionStatus> result;
  for (auto& row : statuses_.get()) {
    if (row.isRequired && row.authorizationState == State::denied) result.push_back(row);
  }
  return result;
}

std::string HostPermissionsViewModel::dashboardSummary() const {
  // An empty list also has no blockers, so without this test it would read as "Ready".
  if (statuses_.get().empty()) return "Checking";
  const auto count = blockers().size();
  if (count == 0) return "Ready";
  return std::to_string(count) + (count == 1 ? " blocker" : " blockers");
}

bool HostPermissionsViewModel::permissionsResetByUpdate() const {
  if (blockers().empty()) return false;
  // The granted identity decides alone when there is one: with "A" stored and a denied required
  // row, build "B" gets true and build "A" false, whatever promptedForEarlierBuild_ says.
  if (auto granted = settings_->string(kLastGrantedCodeIdentityKey)) {
    return *granted != codeIdentity_();
  }
  return promptedForEarlierBuild_;
}

const char* HostPermissionsViewModel::kindName(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      return kDisplayAccessTitle;
    case PermissionKind::accessibility:
      return kXTestInputTitle;
    case PermissionKind::localNetwork:
      return "Local Network";
    case PermissionKind::microphone:
      return "Microphone";
  }
  return "Unknown";
}

void HostPermissionsViewModel::recordGrantedIdentityIfReady() {
  if (statuses_.get().empty() || !blockers().empty()) return;
  settings_->set(kLastGrantedCodeIdentityKey, codeIdentity_());
}

void HostPermissionsViewModel::logPermissionChanges(
    const std::vector<FriendlyPermissionStatus>& rows) {
  for (const auto& row : rows) {
    if (!row.isRequired) continue;
    const auto found = previousStates_.find(row.kind);
    // Copied before the map entry is overwritten below. A row seen as denied, denied, granted logs
    // a warning, nothing, then "recovered"; a row first seen as granted logs nothing, since it has
    // no previous state.
    const std::optional<State> previous =
        found == previousStates_.end() ? std::nullopt : std::optional<State>(found->second);
    const State current = row.authorizationState;
    previousStates_[row.kind] = current;
    if (current != State::granted && previous != current) {
      log(EventSeverity::warning, row.title + " is blocking host readiness");
    } else if (current == State::granted && previous && *previous != State::granted) {
      log(EventSeverity::info, row.title + " recovered");
    }
  }
}

void HostPermissionsViewModel::log(EventSeverity severity, std::string message) {
  eventLogStore_->append(EventLogItem::make(severity, kEventCategory, std::move(message)));
}

}  // namespace norvane
