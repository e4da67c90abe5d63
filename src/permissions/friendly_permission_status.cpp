/*
 * Builds the rows of the permissions page from authorization states and fixed texts. The generic
 * builder turns each state it is given into a row; the host builder makes a display row and, when
 * there is an answer about input, an input row. Both take the summary word for a state from one
 * helper and hand it their own word for a denied one.
 */
#include "permissions/friendly_permission_status.h"

namespace norvane {

namespace {

using State = PermissionAuthorizationState;

// `deniedWord` is used for the denied state alone: the generic rows pass "Blocked", the host rows
// "Needs approval".
std::string stateWord(State state, const char* deniedWord) {
  switch (state) {
    case State::unknown:
      return "Needs checking";
    case State::notDetermined:
      return "Not requested";
    case State::denied:
      return deniedWord;
    case State::granted:
      return "Ready";
    case State::restricted:
      return "Restricted";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a state added later.
  return "";
}

// Both pointers lead to string constants, so the struct can be copied freely and owns nothing.
struct KindTexts {
  const char* title;
  const char* helperText;
};

// The display and input titles are the constants the host rows use, so both builders name these
// permissions alike.
KindTexts defaultTexts(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      return {kDisplayAccessTitle, "Allows the host to capture the display for streaming."};
    case PermissionKind::accessibility:
      return {kXTestInputTitle, "Allows the host to inject keyboard and pointer input."};
    case PermissionKind::localNetwork:
      return {"Local Network", "Allows clients to discover this computer on the LAN."};
    case PermissionKind::microphone:
      return {"Microphone", "Reserved for future audio features."};
  }
  return {"", ""};
}

}  // namespace

std::size_t hashValue(const FriendlyPermissionStatus& v) noexcept {
  // These are the seven fields the defaulted equality compares, so equal rows have equal hashes. A
  // field that equality ignored must not be added here.
  return hashFields(v.kind, v.title, v.summary, v.helperText, v.authorizationState, v.isRequired,
                    v.settingsButtonTitle);
}

std::vector<FriendlyPermissionStatus> defaultFriendlyStatuses(
    const std::vector<PermissionState>& states) {
  std::vector<FriendlyPermissionStatus> rows;
  rows.reserve(states.size());
  for (const auto& state : states) {
    const KindTexts texts = defaultTexts(state.kind);
    // The values follow the order of the struct's fields. Title, summary and helper text are all
    // strings, so swapping two would still compile. A denied microphone gives "Microphone",
    // "Blocked" and its helper text.
    rows.push_back({state.kind, texts.title, stateWord(state.authorizationState, "Blocked"),
                    texts.helperText, state.authorizationState, true, "Open Settings"});
  }
  return rows;
}

std::vector<FriendlyPermissionStatus> hostFriendlyStatuses(State screenRecording,
                                                           std::optional<bool> accessibilityTrusted,
                                                           bool inputExtensionMissing) {
  std::vector<FriendlyPermissionStatus> rows;
  // The button opens the host's help page for the permission: the X server has no settings pane
  // and keeps no per-build approvals.
  rows.push_back({PermissionKind::screenRecording, kDisplayAccessTitle,
                  stateWord(screenRecording, "Needs approval"),
                  "Needed so the host can reach your X display and grab it with MIT-SHM for the "
                  "remote stream. If it is blocked, quit Norvane Host and start it again from "
                  "inside your desktop session, where DISPLAY and XAUTHORITY lead to the display.",
                  screenRecording, true, "Open Help"});
  // This must come before the plain check below, which would take the same case. The missing
  // extension counts only together with a false answer: a true answer gives "Ready" whatever the
  // flag says, and no answer gives no input row at all.
  if (accessibilityTrusted && !*accessibilityTrusted && inputExtensionMissing) {
    // The state is still denied, so `isGranted()` is false just as for an ordinary refusal; only
    // the texts and the empty button title differ.
    rows.push_back({PermissionKind::accessibility, kXTestInputTitle,
                    "Not available on this display",
                    "This X server runs without the XTEST extension, which passes a client's "
                    "pointer and keyboard on, so sessions are refused. The host cannot add it: "
                    "start the X server with XTEST (it is on unless disabled).",
                    State::denied, true, ""});
  } else if (accessibilityTrusted) {
    // The answer is a plain yes or no, so this row is either granted or denied and has no use for
    // the other state words.
    const bool trusted = *accessibilityTrusted;
    rows.push_back(
        {PermissionKind::accessibility, kXTestInputTitle, trusted ? "Ready" : "Needs approval",
         "Needed so trusted clients can control the pointer, keyboard, and shortcuts through the "
         "X server's XTEST extension. If it is blocked, the X server runs without XTEST: enable "
         "the extension and restart the server.",
         trusted ? State::granted : State::denied, true, "Open Help"});
  }
  return rows;
}

}  // namespace norvane
