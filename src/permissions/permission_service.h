#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/timer_source.h"
#include "permissions/friendly_permission_status.h"
#include "permissions/permission_platform.h"
#include "permissions/runtime_policy.h"
#include "shared_models/session_models.h"

namespace norvane {

// How the rest of the host reads, requests and explains the privacy permissions.
class PermissionServiceProtocol {
 public:
  virtual ~PermissionServiceProtocol() = default;

  virtual asio::awaitable<std::vector<PermissionState>> currentStates() = 0;
  virtual asio::awaitable<PermissionState> refreshState(PermissionKind kind) = 0;
  virtual asio::awaitable<PermissionState> requestPermission(PermissionKind kind) = 0;
  // Default: one generic row per element of currentStates().
  virtual asio::awaitable<std::vector<FriendlyPermissionStatus>> friendlyStatuses();
  // Default: does nothing.
  virtual asio::awaitable<void> openSettings(PermissionKind kind);
};

// Turns the two Screen Recording signals into a state; none while nothing is decided yet.
struct ScreenRecordingPermissionResolver {
  enum class PreflightSignal { granted, denied };
  enum class ShareableContentSignal { granted, deniedEmptyDisplays, error };

  static std::optional<PermissionAuthorizationState> resolve(
      std::optional<PreflightSignal> preflight,
      std::optional<ShareableContentSignal> shareableContent, bool timedOut);
};

// The permission kinds whose system prompt has been shown; a kind is claimed once and never
// released. One registry serves the whole process; tests make their own.
class OsPromptRegistry {
 public:
  static OsPromptRegistry& shared();
  // true exactly once per kind.
  bool claim(PermissionKind kind);
  bool hasPrompted(PermissionKind kind) const;

 private:
  mutable std::mutex osPromptLock_;
  std::set<PermissionKind> osPromptedKinds_;
};

struct PermissionServiceContext {
  std::shared_ptr<PermissionPlatform> platform;
  TimerSource* timers = nullptr;             // the shareable-content time-out
  asio::any_io_executor mainExecutor;        // activation and URL opening
  asio::any_io_executor backgroundExecutor;  // display probes, which may block
  // Folder of the per-permission help pages that "Open Settings" shows.
  std::optional<std::filesystem::path> helpDirectory;
  OsPromptRegistry* prompts = &OsPromptRegistry::shared();
  std::function<Date()> now = &Date::now;
};

class TovrickPermissionService final : public PermissionServiceProtocol {
 public:
  static constexpr std::chrono::seconds kShareableContentTimeout{5};

  TovrickPermissionService(TovrickRuntimePolicy policy, PermissionServiceContext context);

  asio::awaitable<std::vector<PermissionState>> currentStates() override;
  asio::awaitable<PermissionState> refreshState(PermissionKind kind) override;
  asio::awaitable<PermissionState> requestPermission(PermissionKind kind) override;
  asio::awaitable<std::vector<FriendlyPermissionStatus>> friendlyStatuses() override;
  asio::awaitable<void> openSettings(PermissionKind kind) override;

  // A check without prompt or wait; Screen Recording here is the preflight alone and blocks the
  // caller.
  PermissionState refreshStateSync(PermissionKind kind);

  // The help page for a kind as a file URL; none when the page is not installed.
  std::optional<std::string> settingsURL(PermissionKind kind) const;
  static const char* helpFileName(PermissionKind kind);

  const TovrickRuntimePolicy& policy() const { return policy_; }

 private:
  asio::awaitable<PermissionState> screenRecordingState();
  asio::awaitable<bool> preflight();
  asio::awaitable<bool> accessibilityTrusted();
  // refreshStateSync on the background executor.
  asio::awaitable<PermissionState> refreshedInBackground(PermissionKind kind);
  PermissionState state(PermissionKind kind, PermissionAuthorizationState value) const {
    return PermissionState{kind, value, context_.now()};
  }

  TovrickRuntimePolicy policy_;
  PermissionServiceContext context_;
};

}  // namespace norvane
