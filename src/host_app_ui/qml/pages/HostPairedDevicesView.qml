import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"
import "../cards"
import "../chrome"

// The clients this computer has paired with, trusted and revoked, with revoke (confirmed),
// re-trust, remove and clear-all (confirmed). The page only shows its view model's lists and
// calls its operations; the view model reloads itself after each one, so the page takes no
// step afterwards. Shown in a sheet: "Done" emits `done`.
Item {
    id: root

    property var environment
    // PairedDevicesViewModelQt, made on the first appearance and kept for the page's life.
    property QtObject viewModel: null
    // The trusted client whose Revoke was pressed last; kept after the dialog closes.
    property var peerToRevoke: null

    // Where the sheet starts the keyboard: Done, which changes nothing.
    readonly property Item defaultButton: titleBar.doneButton

    signal done()

    // The keyboard's, until Tab moves it to a control: PageUp, PageDown, Home and End scroll.
    focus: true
    Keys.onPressed: (event) => event.accepted = keyboardScroll.scroll(event.key)

    KeyboardScroll {
        id: keyboardScroll
        flickable: scroller
    }

    readonly property var trustedPeers: viewModel ? viewModel.trustedPeers : []
    readonly property var revokedPeers: viewModel ? viewModel.revokedPeers : []
    readonly property bool isLoading: viewModel ? viewModel.isLoading : false
    readonly property bool hasPeers: trustedPeers.length > 0 || revokedPeers.length > 0
    readonly property alias revokeDialog: revokeDialog
    readonly property alias clearDialog: clearDialog

    function appear() {
        if (!environment) return
        if (!viewModel) viewModel = environment.createPairedDevicesViewModel()
        if (viewModel) viewModel.refresh()
    }

    onVisibleChanged: if (visible) appear()
    Component.onCompleted: if (visible) appear()

    HostSheetTitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Paired Devices"
        onDone: root.done()

        HostToolbarButton {
            objectName: "clearAllButton"
            title: "Clear All"
            destructive: true
            enabled: !root.isLoading && root.hasPeers
            onClicked: clearDialog.open()
        }
        HostToolbarButton {
            objectName: "refreshButton"
            systemImage: "arrow.clockwise"
            onClicked: if (root.viewModel) root.viewModel.refresh()
        }
    }

    Flickable {
        id: scroller
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 18 + 20
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
        }

        ColumnLayout {
            id: column
            x: 28
            y: 18
            width: scroller.width - 56
            spacing: 16

            HostPageHeader {
                Layout.fillWidth: true
                eyebrow: "Paired Devices"
                title: "Trusted Devices"
                subtitle: PageTexts.pairedDevicesSubtitle
            }

            ColumnLayout {
                objectName: "loading"
                visible: root.isLoading
                Layout.fillWidth: true
                Layout.topMargin: 48
                spacing: 6
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 28
                    implicitHeight: 28
                    running: parent.visible
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Loading\u2026"
                    textFormat: Text.PlainText
                    color: AppColor.textSecondary
                    font.pixelSize: AppFont.callout
                }
            }

            HostEmptyStateView {
                objectName: "emptyState"
                visible: !root.isLoading && !root.hasPeers
                Layout.fillWidth: true
                title: "No Paired Devices"
                systemImage: "person.crop.circle.badge.plus"
                message: "Trusted devices will appear here after pairing. When an unknown device "
                         + "connects, you'll be prompted to approve it."
            }

            HostSurfaceCard {
                objectName: "trustedCard"
                visible: !root.isLoading && root.trustedPeers.length > 0
                Layout.fillWidth: true
                title: "Trusted"
                subtitle: "Devices approved for connection."
                systemImage: "checkmark.shield"
                accent: AppColor.success
                waveIndex: 0
                waveStep: 0.06

                Repeater {
                    model: root.trustedPeers
                    PairedDeviceTile {
                        required property var modelData
                        objectName: "trustedTile_" + modelData.id
                        Layout.fillWidth: true
                        peer: modelData
                        isActive: root.viewModel ? root.viewModel.isActive(modelData.id) : false
                        revoke: function() {
                            root.peerToRevoke = modelData
                            revokeDialog.open()
                        }
                    }
                }
            }

            HostSurfaceCard {
                objectName: "revokedCard"
                visible: !root.isLoading && root.revokedPeers.length > 0
                Layout.fillWidth: true
                title: "Revoked"
                subtitle: "These devices no longer have access."
                systemImage: "xmark.shield"
                accent: AppColor.error
                waveIndex: 0
                waveStep: 0.06

                Repeater {
                    model: root.revokedPeers
                    PairedDeviceTile {
                        required property var modelData
                        objectName: "revokedTile_" + modelData.id
                        Layout.fillWidth: true
                        peer: modelData
                        isActive: false
                        reTrust: function() { root.viewModel.reTrust(modelData.id) }
                        remove: function() { root.viewModel.remove(modelData.id) }
                    }
                }
            }

            Text {
                objectName: "errorText"
                visible: !root.isLoading && root.hasPeers && text !== ""
                Layout.fillWidth: true
                text: root.viewModel ? root.viewModel.errorMessage : ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: AppColor.error
                font.pixelSize: AppFont.caption
            }
        }
    }

    HostConfirmationPopup {
        id: revokeDialog
        objectName: "revokeDialog"
        title: "Revoke Trust"
        message: PageTexts.revokeMessage
        confirmTitle: PageTexts.revokeButtonTitle(root.peerToRevoke ? root.peerToRevoke.displayName
                                                                     : "")
        onConfirmed: if (root.peerToRevoke) root.viewModel.revoke(root.peerToRevoke.id)
    }

    HostConfirmationPopup {
        id: clearDialog
        objectName: "clearDialog"
        title: "Clear Paired Devices"
        message: PageTexts.clearMessage
        confirmTitle: "Clear All"
        onConfirmed: root.viewModel.clearAllPaired()
    }
}
