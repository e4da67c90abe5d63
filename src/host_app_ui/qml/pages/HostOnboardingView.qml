import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The setup guide: what the host needs and how it is used, on one scrolling page, completed with
// Done once the user has accepted the agreement (a stored preference, so one acceptance lasts).
// Each time it is shown it has the permissions model refresh; the tiles and the permissions card
// follow the model's rows as they change.
Item {
    id: guide

    property var environment
    signal dismiss()

    readonly property string agreementKey: "host.onboarding.agreement.accepted"
    property bool agreementAccepted: false
    readonly property var permissions: environment ? environment.permissionsViewModel : null
    readonly property var statuses: permissions ? permissions.statuses : []
    readonly property int blockerCount: permissions ? permissions.blockers.length : 0
    readonly property var requiredStatuses: statuses.filter(function(s) { return s.isRequired })
    readonly property bool sandboxed: environment ? environment.isSandboxedDistribution : false
    readonly property var texts: SettingsRules.texts

    implicitWidth: 540
    implicitHeight: 640

    // The keyboard's, until Tab moves it to a control: PageUp, PageDown, Home and End scroll.
    focus: true
    Keys.onPressed: (event) => event.accepted = scroller.scroll(event.key)

    KeyboardScroll {
        id: scroller
        flickable: scroll.contentItem
    }

    function readAgreement() {
        if (environment) agreementAccepted = environment.boolSetting(agreementKey, false)
    }
    function shown() {
        if (permissions) permissions.refresh(false)
    }
    // Display access first; XTest input only where input can be injected. Both requests are
    // posted at once, in that order: the GUI does not wait for the first to finish.
    function openPermissionHelp() {
        permissions.openSettings("screenRecording")
        if (!sandboxed) permissions.openSettings("accessibility")
    }

    Component.onCompleted: {
        readAgreement()
        if (visible) shown()
    }
    onVisibleChanged: if (visible) shown()
    onEnvironmentChanged: readAgreement()

    Connections {
        target: guide.environment
        ignoreUnknownSignals: true
        function onSettingChanged(key) {
            if (key === guide.agreementKey) guide.readAgreement()
        }
    }

    // The title bar: the page's title and its one button.
    Item {
        id: titleBar
        width: parent.width
        height: 40

        Text {
            anchors.centerIn: parent
            text: "Guide"
            textFormat: Text.PlainText
            color: AppColor.textPrimary
            font.pixelSize: AppFont.body
            font.weight: Font.DemiBold
        }
        SettingsSmallButton {
            objectName: "doneButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            title: "Done"
            enabled: guide.agreementAccepted
            opacity: enabled ? 1 : 0.45
            onClicked: guide.dismiss()
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: AppColor.borderSubtle
        }
    }

    ScrollView {
        id: scroll
        objectName: "guideScroll"
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: availableWidth
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 20
                Layout.bottomMargin: 4
                spacing: 4

                Text {
                    text: "Setup Guide"
                    textFormat: Text.PlainText
                    color: AppColor.textPrimary
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: "Configure your host and approve trusted devices."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: AppColor.textSecondary
                    font.pixelSize: AppFont.callout
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 12

                GuideStatusTile {
                    objectName: "permissionsTile"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Permissions"
                    icon: guide.blockerCount === 0 ? "checkmark.circle.fill"
                                                   : "exclamationmark.circle.fill"
                    iconColor: guide.blockerCount === 0 ? AppColor.green : AppColor.orange
                    value: SettingsRules.permissionsTileValue(guide.blockerCount)
                }
                GuideStatusTile {
                    objectName: "controlTile"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Control"
                    icon: guide.sandboxed ? "eye" : "cursorarrow"
                    iconColor: guide.sandboxed ? AppColor.textSecondary : AppColor.accent
                    value: guide.sandboxed ? "Video Only" : "Full Control"
                }
            }

            GuideCard {
                objectName: "permissionsCard"
                Layout.fillWidth: true
                title: "Permissions"
                systemImage: "checkmark.shield"
                spacing: 10

                RowLayout {
                    objectName: "allApproved"
                    visible: guide.blockerCount === 0
                    spacing: 6
                    SymbolGlyph {
                        Layout.preferredWidth: AppFont.callout + 1
                        Layout.preferredHeight: AppFont.callout + 1
                        name: "checkmark.circle.fill"
                        color: AppColor.green
                    }
                    Text {
                        text: "All required permissions are approved."
                        textFormat: Text.PlainText
                        color: AppColor.green
                        font.pixelSize: AppFont.callout
                    }
                }
                Text {
                    visible: guide.blockerCount > 0
                    text: "Required permissions"
                    textFormat: Text.PlainText
                    color: AppColor.textSecondary
                    font.pixelSize: AppFont.callout
                }
                Repeater {
                    objectName: "requiredRows"
                    model: guide.blockerCount > 0 ? guide.requiredStatuses : []
                    delegate: RowLayout {
                        required property var modelData
                        readonly property bool granted: modelData.authorizationState === "granted"
                        objectName: "required_" + modelData.kind
                        spacing: 6
                        SymbolGlyph {
                            objectName: "rowIcon"
                            Layout.preferredWidth: AppFont.callout + 1
                            Layout.preferredHeight: AppFont.callout + 1
                            name: parent.granted ? "checkmark.circle.fill"
                                                 : "exclamationmark.circle.fill"
                            color: parent.granted ? AppColor.green : AppColor.orange
                        }
                        Text {
                            objectName: "rowTitle"
                            text: modelData.title
                            textFormat: Text.PlainText
                            color: AppColor.textPrimary
                            font.pixelSize: AppFont.callout
                        }
                    }
                }
                RowLayout {
                    visible: guide.blockerCount > 0
                    spacing: 8
                    HostActionButton {
                        objectName: "openPermissionHelpButton"
                        title: guide.texts.guideOpenPermissionHelp
                        // It opens the host's help pages (there is no settings pane to
                        // open): the help symbol, not the settings gear.
                        systemImage: "questionmark.circle"
                        role: "primary"
                        onClicked: guide.openPermissionHelp()
                    }
                    HostActionButton {
                        objectName: "refreshPermissionsButton"
                        title: "Refresh"
                        systemImage: "arrow.clockwise"
                        role: "secondary"
                        onClicked: guide.permissions.refresh(false)
                    }
                    Item { Layout.fillWidth: true }
                }
            }

            GuideCard {
                objectName: "howItWorksCard"
                Layout.fillWidth: true
                title: "How it works"
                systemImage: "sparkles"
                spacing: 12
                Repeater {
                    model: [
                        ["Approve permissions", guide.texts.guideApprovePermissionsDetail],
                        ["Keep host running", guide.texts.guideKeepRunningDetail],
                        ["Review new devices",
                         "Approve each new device that connects to establish trust."],
                        ["Share address",
                         "Copy the LAN or Tailscale address to give the client connection info."]
                    ]
                    delegate: GuideStep {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        number: index + 1
                        title: modelData[0]
                        detail: modelData[1]
                    }
                }
            }

            GuideCard {
                Layout.fillWidth: true
                title: "AI agent control"
                systemImage: "terminal"
                SettingsAgentCommands { style: "onboarding" }
            }

            GuideCard {
                objectName: "widgetCard"
                Layout.fillWidth: true
                title: "Add the desktop widget"
                systemImage: "square.grid.2x2"
                spacing: 12

                Text {
                    Layout.fillWidth: true
                    text: guide.texts.widgetCardIntro
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: AppColor.textSecondary
                    font.pixelSize: AppFont.callout
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: preview.implicitHeight + 4
                    HostWidgetMockPreview {
                        id: preview
                        objectName: "widgetPreview"
                        y: 2
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                }
                Repeater {
                    model: [
                        [guide.texts.widgetTrayStepTitle, guide.texts.widgetTrayStepDetail],
                        [guide.texts.widgetOwnStepTitle, guide.texts.widgetOwnStepDetail],
                        [guide.texts.widgetButtonsStepTitle, guide.texts.widgetButtonsStepDetail],
                        [guide.texts.widgetStatusStepTitle, guide.texts.widgetStatusStepDetail]
                    ]
                    delegate: GuideStep {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        number: index + 1
                        title: modelData[0]
                        detail: modelData[1]
                    }
                }
                GuideNote {
                    Layout.fillWidth: true
                    text: guide.texts.widgetCardNote
                }
            }

            GuideCard {
                objectName: "securityCard"
                Layout.fillWidth: true
                title: "Security"
                systemImage: "lock.shield"
                spacing: 10
                Repeater {
                    model: [
                        ["Approval is local", guide.texts.guideLocalApprovalDetail],
                        ["Fingerprint verified",
                         "Device fingerprints are cryptographically verified on every reconnection."],
                        ["Revoke anytime",
                         "Remove any device from Paired Devices to immediately cut off access."]
                    ]
                    delegate: GuidePoint {
                        required property var modelData
                        Layout.fillWidth: true
                        title: modelData[0]
                        detail: modelData[1]
                    }
                }
                Rectangle {
                    visible: guide.sandboxed
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: AppColor.borderSubtle
                }
                GuideNote {
                    objectName: "sandboxNote"
                    visible: guide.sandboxed
                    Layout.fillWidth: true
                    text: guide.texts.guideSandboxNote
                    iconColor: AppColor.orange
                }
            }

            GuideCard {
                objectName: "agreementCard"
                Layout.fillWidth: true
                title: "Agreement"
                systemImage: "doc.text"
                spacing: 10

                GuideHeading { text: "User Agreement" }
                Repeater {
                    model: [
                        ["Authorized use only", guide.texts.guideAuthorizedUseDetail],
                        ["You control access",
                         "You are responsible for approving trusted devices and revoking access when needed."],
                        ["Sensitive environments",
                         "Do not use this app where remote access is prohibited by law, policy, or contract."]
                    ]
                    delegate: GuidePoint {
                        required property var modelData
                        Layout.fillWidth: true
                        marker: "seal"
                        title: modelData[0]
                        detail: modelData[1]
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: AppColor.borderSubtle
                }
                GuideHeading { text: "User Disclaimer" }
                Repeater {
                    model: [
                        ["No liability for misuse",
                         "The publisher is not responsible for unauthorized use, data exposure, or service interruptions caused by network conditions, third-party tools, or user configuration."],
                        ["Permission dependent", guide.texts.guidePermissionDependentDetail]
                    ]
                    delegate: GuidePoint {
                        required property var modelData
                        Layout.fillWidth: true
                        marker: "seal"
                        title: modelData[0]
                        detail: modelData[1]
                    }
                }
                SettingsToggle {
                    objectName: "agreementToggle"
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    title: "I have read and accept the User Agreement and Disclaimer"
                    titleSize: AppFont.callout
                    value: guide.agreementAccepted
                    onToggledTo: (on) => guide.environment.setBoolSetting(guide.agreementKey, on)
                }
            }

            GuideCard {
                objectName: "tailscaleCard"
                Layout.fillWidth: true
                title: "Tailscale"
                systemImage: "globe"
                spacing: 12
                Text {
                    text: "For remote access:"
                    textFormat: Text.PlainText
                    color: AppColor.textSecondary
                    font.pixelSize: AppFont.callout
                }
                Repeater {
                    model: [
                        ["Install Tailscale", guide.texts.guideTailscaleInstallDetail],
                        ["Same account", "Sign in with the same Tailnet account on both devices."],
                        ["Share address", "Use Dashboard to copy the Tailscale Connect address."],
                        ["No direct exposure", "Avoid exposing the host to the internet directly."]
                    ]
                    delegate: GuideStep {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        number: index + 1
                        title: modelData[0]
                        detail: modelData[1]
                    }
                }
            }

            Item { Layout.preferredHeight: 24 - 16 }
        }
    }
}
