import QtQuick
import Norvane.Design 1.0
import "../status"

// The full form: a column of cards (a pending approval, the status card, the connect card and the
// metrics while the host takes connections, the permission banner while a required permission
// is denied) with the light notification in the top trailing corner, in a band of its own above
// the column, so that it never covers the status card's title or its Stop button. A window too
// short for the band and the column (a pending approval at the smallest size) gives the band up:
// the column starts 16 points down and the notice floats over its corner, so that every card
// stands whole in the window rather than cut at its bottom, where nothing can scroll to it while
// the approval alert stands over the window.
Item {
    id: root

    property var dashboard
    // How long a card takes to come in and the others to make room (ms).
    property int easeDuration: 200
    readonly property var environment: dashboard.environment
    // The height the form is shown in; 0 (unknown) keeps the band.
    property real viewHeight: 0

    readonly property real bandHeight: 14 + notification.implicitHeight + 10
    readonly property bool keepsBand: viewHeight <= 0
                                      || bandHeight + column.implicitHeight + 16 <= viewHeight

    implicitWidth: 470
    implicitHeight: column.y + column.implicitHeight + 16

    // A card that appears fades in and the cards below it slide to their places, in the same
    // 0.2 s ease-in-out; one that goes leaves at once and the rest close up the same way.
    Column {
        id: column
        x: 16
        // Below the notification's band, kept whether it shows or not: the cards stay where
        // they are when a notice comes and goes, so a click aimed at Stop lands on Stop. Given up
        // or taken back only as the cards or the window's size change, never with a notice.
        y: root.keepsBand ? root.bandHeight : 16
        Behavior on y {
            NumberAnimation {
                duration: root.easeDuration
                easing.type: Easing.InOutQuad
            }
        }
        width: root.width - 32
        spacing: 10

        add: Transition {
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: root.easeDuration
                easing.type: Easing.InOutQuad
            }
        }
        // A move that starts while a card is still fading in stops its fade: the move finishes
        // it, or the card would stay at the opacity it had reached.
        move: Transition {
            NumberAnimation {
                property: "y"
                duration: root.easeDuration
                easing.type: Easing.InOutQuad
            }
            NumberAnimation {
                property: "opacity"
                to: 1
                duration: root.easeDuration
                easing.type: Easing.InOutQuad
            }
        }

        Loader {
            id: trustBanner
            objectName: "trustBanner"
            width: parent.width
            readonly property var prompt: root.environment ? root.environment.pendingTrustPrompt
                                                           : null
            active: prompt !== null && prompt !== undefined
            visible: active
            onActiveChanged: load()
            Component.onCompleted: load()
            function load() {
                if (active)
                    setSource(root.dashboard.pagesFolder + "TrustPromptBanner.qml",
                              { prompt: prompt,
                                deadline: root.environment.pendingTrustPromptDeadline })
            }
        }
        Binding {
            target: trustBanner.item
            when: trustBanner.item !== null
            property: "prompt"
            value: trustBanner.prompt
        }
        Binding {
            target: trustBanner.item
            when: trustBanner.item !== null
            property: "deadline"
            value: root.environment ? root.environment.pendingTrustPromptDeadline : null
        }
        Connections {
            target: trustBanner.item
            ignoreUnknownSignals: true
            function onApprove() {
                root.environment.resolveTrustPrompt(true, trustBanner.prompt.id)
            }
            function onReject() {
                root.environment.resolveTrustPrompt(false, trustBanner.prompt.id)
            }
        }

        HostStatusHeroCard {
            width: parent.width
            dashboard: root.dashboard
        }

        HostConnectSection {
            objectName: "connectSection"
            width: parent.width
            visible: root.dashboard.connectAddresses.length > 0
            dashboard: root.dashboard
        }

        HostMetricsRow {
            objectName: "metricsRow"
            width: parent.width
            visible: root.dashboard.takesConnections
            environment: root.environment
        }

        HostPermissionBanner {
            objectName: "permissionBanner"
            width: parent.width
            visible: root.dashboard.hasBlockers
            dashboard: root.dashboard
        }
    }

    HostLightNotification {
        id: notification
        objectName: "lightNotification"
        readonly property bool shown: root.dashboard.showLightNotification
        z: 3
        anchors.right: parent.right
        anchors.rightMargin: 14
        y: shown ? 14 : -height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        text: root.dashboard.lightNotificationText

        Behavior on y {
            NumberAnimation {
                duration: notification.shown ? 360 : 240
                easing.type: notification.shown ? Easing.OutBack : Easing.OutQuad
                easing.overshoot: 0.6
            }
        }
        Behavior on opacity {
            NumberAnimation {
                duration: notification.shown ? 360 : 240
                easing.type: notification.shown ? Easing.OutCubic : Easing.OutQuad
            }
        }
    }
}
