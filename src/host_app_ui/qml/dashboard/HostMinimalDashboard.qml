import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The main window's content: the host's state in the full form, or the compact form when
// `isCompact`. Holds only view state; every action is a call on the environment, whose effects
// come back as property changes. The compact form (HostCompactDashboard.qml) reads the members
// below by these names.
Item {
    id: root

    property var environment
    property bool isCompact: false
    // Where the pages this view shows (trust banner, permissions page, explainer) are loaded
    // from; the tests point it at stand-ins.
    property url pagesFolder: Qt.resolvedUrl("../pages/")

    // --- view state ---
    property var tailscaleInfo: null            // null or { ipAddress, dnsName }
    property string copiedAddress: ""           // the value copied last while its mark shows
    property bool showPermissions: false
    property bool showLightNotification: false
    property string lightNotificationText: ""
    property bool showPermissionExplainer: false
    property bool compactGlow: false
    property bool compactAppear: false
    property bool showCompactSettings: false

    // The hide steps of notifications and the resets of copy marks still pending, oldest first.
    property var pendingNotificationHides: []
    property var pendingCopyResets: []
    // Counts the window's activations, so that the address list is read again after each.
    property int activations: 0

    readonly property var permissionsViewModel: environment ? environment.permissionsViewModel
                                                            : null
    readonly property int blockerCount: permissionsViewModel ? permissionsViewModel.blockers.length
                                                             : 0
    readonly property bool hasBlockers: blockerCount > 0
    readonly property string phase: environment ? environment.phase : "idle"
    readonly property string advertiserStatus: environment ? environment.advertiserStatus : ""
    readonly property color statusColor: AppColor[DashboardRules.statusColorRole(
        phase, hasBlockers, advertiserStatus)]
    // The phase and what the card says of it, in one binding so that one change of the
    // environment changes it once: each change is announced.
    readonly property string announcedStatus: phase + " " + DashboardRules.hostStatus(
        phase, hasBlockers, advertiserStatus)
    // The last of them announced, or seen when the environment came: that one is no change.
    property string lastAnnounced: ""
    // The host listens at its addresses: stopped or failed to start, it offers none and shows
    // no figures of a stream.
    readonly property bool takesConnections: DashboardRules.takesConnections(phase)
    // The interface list is asked again whenever the phase, the window's activation or the
    // Tailscale info changes (a binding cannot see the network change by itself).
    readonly property var connectAddresses: (phase, activations, takesConnections
        ? DashboardRules.connectAddresses(environment ? environment.localIPv4Address() : null,
                                          tailscaleInfo)
        : [])

    implicitWidth: isCompact ? compactLoader.implicitWidth : 470
    implicitHeight: isCompact ? compactLoader.implicitHeight : full.implicitHeight

    // --- host actions: fire and forget ---
    function startHost() { environment.startHost() }
    function stopHost() { environment.stopHost() }
    function restartHost() { environment.restartHost() }

    function refreshPermissions() {
        if (permissionsViewModel)
            permissionsViewModel.refresh(true)
    }

    // Shows `text` for 2.1 s. A call never postpones an earlier call's hide step, so a notice
    // that replaces a visible one goes away with the earliest pending hide.
    function showTransientNotification(text) {
        lightNotificationText = text
        showLightNotification = true
        pendingNotificationHides = pendingNotificationHides.concat(
            [oneShot.createObject(root, { interval: 2100, listName: "pendingNotificationHides",
                                          action: function() {
                root.showLightNotification = false
            } })])
    }

    function copyAddress(entry) {
        UiClipboard.setText(entry.value)
        copiedAddress = entry.value
        showTransientNotification(DashboardRules.addressCopiedText(entry.label))
        pendingCopyResets = pendingCopyResets.concat(
            [oneShot.createObject(root, { interval: 1500, listName: "pendingCopyResets",
                                          action: function() {
                if (root.copiedAddress === entry.value)
                    root.copiedAddress = ""
            } })])
    }

    // Runs the first pending step of `list` now, as its timer would; the tests use it instead
    // of waiting.
    function runPendingStep(listName) {
        var list = root[listName]
        if (list.length > 0)
            list[0].fire()
    }

    // The notice says what the card now says: on a phase change, and when the card's status
    // changes without one (the advertisement failing after the host became ready, a permission
    // denied).
    onAnnouncedStatusChanged: {
        const seen = lastAnnounced
        lastAnnounced = environment ? announcedStatus : ""
        if (seen !== "" && lastAnnounced !== "" && lastAnnounced !== seen)
            showTransientNotification(DashboardRules.phaseNotificationText(phase, hasBlockers,
                                                                           advertiserStatus))
    }
    onEnvironmentChanged: lastAnnounced = environment ? announcedStatus : ""

    function continueFromExplainer() {
        environment.setBoolSetting("host.didShowPermissionExplainer", true)
        showPermissionExplainer = false
        refreshPermissions()
    }

    // The work of each appearance: the explainer on first use, else a permissions refresh; the
    // start-at-login state; a Tailscale lookup (answered by tailscaleLookedUp).
    function appear() {
        if (!environment)
            return
        if (!environment.boolSetting("host.didShowPermissionExplainer", false))
            showPermissionExplainer = true
        else
            refreshPermissions()
        environment.refreshStartAtLoginState()
        environment.lookupTailscale()
    }

    Component.onCompleted: {
        lastAnnounced = environment ? announcedStatus : ""
        appear()
    }

    // The window coming to the front: the statuses and the Tailscale address may have changed
    // while it was elsewhere. Being placed in an active window is no activation.
    Connections {
        target: root.Window.window
        function onActiveChanged() {
            if (!root.Window.window.active || !root.environment)
                return
            root.activations += 1
            root.refreshPermissions()
            root.environment.lookupTailscale()
        }
    }

    Connections {
        target: root.environment
        ignoreUnknownSignals: true
        function onTailscaleLookedUp(info) {
            root.tailscaleInfo = info && info.ipAddress !== undefined ? info : null
        }
    }

    // While a required permission is denied the statuses are re-read every 3 s, skipping a
    // pass while a refresh is already running; a change of the count starts the wait afresh.
    Timer {
        id: blockerLoop
        objectName: "blockerLoop"
        interval: 3000
        repeat: true
        running: root.visible && root.hasBlockers
        onTriggered: {
            if (!root.permissionsViewModel.isRefreshing)
                root.refreshPermissions()
        }
    }
    onBlockerCountChanged: if (blockerLoop.running) blockerLoop.restart()

    Component {
        id: oneShot
        Timer {
            id: step
            property var action
            property string listName
            running: true
            function fire() {
                stop()
                root[listName] = root[listName].filter(function(t) { return t !== step })
                action()
                step.destroy()
            }
            onTriggered: fire()
        }
    }

    AppBackground {
        anchors.fill: parent
        visible: !root.isCompact
    }

    // The full form is 470 wide in the middle of a wider window and as wide as the window when
    // that is narrower (the window may be 420 wide); it scrolls when the window is shorter.
    Flickable {
        id: fullScroll
        objectName: "dashboardScroll"
        visible: full.active
        anchors.fill: parent
        contentWidth: width
        contentHeight: full.height
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: fullScroll.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Loader {
            id: full
            active: !root.isCompact && !!root.environment
            x: Math.round((fullScroll.width - width) / 2)
            width: Math.min(470, fullScroll.width)
            sourceComponent: HostFullDashboard {
                objectName: "fullDashboard"
                width: full.width
                viewHeight: fullScroll.height
                dashboard: root
            }
        }
    }

    Loader {
        id: compactLoader
        active: root.isCompact
        source: "HostCompactDashboard.qml"
        onLoaded: {
            if (item.hasOwnProperty("dashboard"))
                item.dashboard = root
        }
    }

    Popup {
        id: explainer
        objectName: "explainerSheet"
        parent: T.Overlay.overlay
        modal: true
        dim: true
        // 460 wide, narrower in a narrower window.
        width: parent ? Math.min(460, parent.width - 40) : 460
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.max(0, Math.round((parent.height - height) / 2)) : 0
        closePolicy: Popup.CloseOnEscape
        // Opened once the dashboard sits in a window: a popup has nothing to open in before.
        readonly property bool wanted: root.showPermissionExplainer && root.Window.window !== null
        // A turn later: the overlay it opens in follows the window only after this change.
        onWantedChanged: wanted ? Qt.callLater(openIfWanted) : close()
        Component.onCompleted: if (wanted) open()
        function openIfWanted() {
            if (wanted && !opened) open()
        }
        onClosed: root.showPermissionExplainer = false
        padding: 0
        // The keyboard stays in the sheet while it is open, and starts on its default button,
        // ringed, so that what Return does is what the ring shows.
        focus: true
        onOpened: {
            if (explainerLoader.item && explainerLoader.item.defaultButton)
                explainerLoader.item.defaultButton.forceActiveFocus(Qt.TabFocusReason)
        }

        FocusReturn {
            popup: explainer
        }

        background: PopupSurface {
            radius: 12
            color: AppColor.windowBackground
        }

        contentItem: Loader {
            id: explainerLoader
            focus: true
            active: explainer.visible
            Component.onCompleted: setSource(root.pagesFolder + "HostPermissionExplainerSheet.qml",
                                             { supportsRemoteInput: root.environment
                                                   ? !root.environment.isSandboxedDistribution
                                                   : true })
        }
        Connections {
            target: explainerLoader.item
            ignoreUnknownSignals: true
            function onContinued() { root.continueFromExplainer() }
        }
    }
}
