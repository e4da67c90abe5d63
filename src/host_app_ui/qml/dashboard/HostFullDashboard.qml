import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import "../status"

// The full form: a column of cards (a pending approval, the status card, the connect card, the
// metrics while the host runs, the permission banner while a required permission is denied)
// with the light notification floating in the top trailing corner.
Item {
    id: root

    property var dashboard
    readonly property var environment: dashboard.environment

    implicitWidth: 470
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 10

        Loader {
            id: trustBanner
            objectName: "trustBanner"
            Layout.fillWidth: true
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
            Layout.fillWidth: true
            dashboard: root.dashboard
        }

        HostConnectSection {
            objectName: "connectSection"
            Layout.fillWidth: true
            visible: root.dashboard.connectAddresses.length > 0
            dashboard: root.dashboard
        }

        HostMetricsRow {
            objectName: "metricsRow"
            Layout.fillWidth: true
            visible: root.dashboard.phase !== "idle"
            environment: root.environment
        }

        HostPermissionBanner {
            objectName: "permissionBanner"
            Layout.fillWidth: true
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
