import QtQuick

// Stands in for the permissions view model (PermissionsViewModelQt): the same properties, and
// the operations counted instead of done.
QtObject {
    // Rows: { kind, title, summary, helperText, authorizationState, isRequired, isGranted,
    // settingsButtonTitle }.
    property var statuses: []
    property bool isRefreshing: false
    property string lastErrorMessage: ""
    readonly property var blockers: statuses.filter(function(s) {
        return s.isRequired && s.authorizationState === "denied"
    })
    readonly property string dashboardSummary: statuses.length === 0 ? "Checking"
        : blockers.length === 0 ? "Ready"
        : blockers.length + " blocker" + (blockers.length === 1 ? "" : "s")
    property bool permissionsResetByUpdate: false

    property int refreshCount: 0
    property var openedSettings: []

    function refresh(requestOSPromptIfNeeded) { refreshCount += 1 }
    function openSettings(kind) { openedSettings = openedSettings.concat([kind]) }
}
