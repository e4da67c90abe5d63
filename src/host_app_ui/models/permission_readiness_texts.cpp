/*
 * Turns permission counts and states into display texts and style roles, and fills the explainer's
 * texts according to whether the host supports remote input.
 */
#include "host_app_ui/models/permission_readiness_texts.h"

namespace norvane {

namespace {

// Only 1 takes the singular: 2 with the tail "missing" gives "2 permissions missing".
std::string countedPermissions(int n, const char* tail) {
  return std::to_string(n) + (n == 1 ? " permission " : " permissions ") + tail;
}

}  // namespace

std::string PermissionReadinessTexts::summary(int blockers) {
  if (blockers <= 0) return "All required permissions granted";
  return countedPermissions(blockers, linux_wording::kPermissionsSummaryTail);
}

std::string PermissionReadinessTexts::requiredWarning(int blockers) {
  return countedPermissions(blockers, "required");
}

// Any state other than the three matched here, an empty string included, falls through to
// "disconnected".
const char* PermissionReadinessTexts::dotRole(const std::string& authorizationState) {
  if (authorizationState == "granted") return "success";
  if (authorizationState == "denied" || authorizationState == "restricted") return "warning";
  return "disconnected";
}

// The first entry is display access in both cases; the flag switches the title, the intro and the
// whole second entry, which without input describes view-only mode instead of a permission.
PermissionExplainerTexts PermissionExplainerTexts::forHost(bool supportsRemoteInput) {
  namespace w = linux_wording;
  PermissionExplainerTexts t;
  t.title = supportsRemoteInput ? "Two quick permissions" : "One quick permission";
  t.intro = supportsRemoteInput ? w::kExplainerIntroWithInput : w::kExplainerIntroViewOnly;
  t.firstSymbol = "rectangle.on.rectangle";
  t.firstTitle = w::kExplainerScreenTitle;
  t.firstBody = w::kExplainerScreenBody;
  t.secondSymbol = supportsRemoteInput ? "hand.tap" : "eye";
  t.secondTitle = supportsRemoteInput ? w::kExplainerInputTitle : "View Only mode";
  t.secondBody = supportsRemoteInput ? w::kExplainerInputBody : w::kExplainerViewOnlyBody;
  t.privacyHeading = "Your data stays on your devices";
  t.privacyText = w::kExplainerPrivacyText;
  return t;
}

}  // namespace norvane
