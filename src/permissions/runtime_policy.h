#pragma once

#include <optional>
#include <span>
#include <string>

#include "json/bytes.h"
#include "shared_models/session_feature_models.h"

namespace norvane {

// What this build may do, decided by whether it runs sandboxed.
struct TovrickRuntimePolicy {
  bool isSandboxedDistribution = false;

  // Sandboxed exactly when APP_SANDBOX_CONTAINER_ID is set, whatever its value; read at each call.
  static TovrickRuntimePolicy current();

  bool supportsRemoteInput() const { return !isSandboxedDistribution; }
  bool supportsRemoteUnlock() const { return !isSandboxedDistribution; }
  bool requiresAccessibilityPermission() const { return !isSandboxedDistribution; }
  bool canRequestAccessibilityPermission() const { return !isSandboxedDistribution; }
  std::optional<SessionControlMode> enforcedSessionMode() const {
    if (isSandboxedDistribution) return SessionControlMode::viewOnly;
    return std::nullopt;
  }
  std::string distributionTitle() const {
    return isSandboxedDistribution ? "Sandboxed Build" : "Direct Distribution Build";
  }

  bool operator==(const TovrickRuntimePolicy&) const = default;
};

// The string that names the exact running build: the executable's GNU build-id in lowercase hex,
// or "bundle-<short version>-<build number>" when the executable carries none.
class AppCodeIdentity {
 public:
  static std::string current();

  // The two forms, for callers that already hold the parts.
  static std::string signedForm(std::span<const std::uint8_t> identifier);
  static std::string fallbackForm(const std::optional<std::string>& shortVersion,
                                  const std::optional<std::string>& buildNumber);

 private:
  static std::optional<Bytes> codeDirectoryHash();
  static std::string bundleVersionIdentity();
};

}  // namespace norvane
