/*
 * Answers two questions about the running program: whether it is sandboxed, read from the
 * environment, and exactly which build it is. The identity prefers the build-id carried by the
 * executable and falls back to version values set at compile time, so a build without a build-id
 * still gets a name.
 */
#include "permissions/runtime_policy.h"

#include <cstdlib>

#include "json/base64.h"
#include "permissions/linux/gnu_build_id.h"

namespace norvane {

TovrickRuntimePolicy TovrickRuntimePolicy::current() {
  return TovrickRuntimePolicy{std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr};
}

std::string AppCodeIdentity::current() {
  if (auto identifier = codeDirectoryHash()) return signedForm(*identifier);
  return bundleVersionIdentity();
}

std::string AppCodeIdentity::signedForm(std::span<const std::uint8_t> identifier) {
  return hexEncode(identifier.data(), identifier.size());
}

std::string AppCodeIdentity::fallbackForm(const std::optional<std::string>& shortVersion,
                                          const std::optional<std::string>& buildNumber) {
  // A missing part becomes "0": short version "1.2" with no build number gives "bundle-1.2-0", and
  // neither gives "bundle-0-0".
  return "bundle-" + shortVersion.value_or("0") + "-" + buildNumber.value_or("0");
}

std::optional<Bytes> AppCodeIdentity::codeDirectoryHash() {
  return linux_platform::executableBuildId();
}

std::string AppCodeIdentity::bundleVersionIdentity() {
  std::optional<std::string> shortVersion;
  std::optional<std::string> buildNumber;
#ifdef NORVANE_SHORT_VERSION
  shortVersion = NORVANE_SHORT_VERSION;
#endif
#ifdef NORVANE_BUILD_NUMBER
  buildNumber = NORVANE_BUILD_NUMBER;
#endif
  return fallbackForm(shortVersion, buildNumber);
}

}  // namespace norvane
