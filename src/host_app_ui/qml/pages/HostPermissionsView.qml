import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The permission readiness page: a header with the readiness dot and chip, a summary line, the
// warning after an update, the required and optional rows, and the help and refresh buttons.
// It keeps nothing: everything comes from the view model, and each control calls one of its
// operations. Showing the page refreshes the rows once.
Rectangle {
    id: root

    property var environment
    property var viewModel

    // The keyboard's, until Tab moves it to a control: PageUp, PageDown, Home and End scroll.
    focus: true
    Keys.onPressed: (event) => event.accepted = keyboardScroll.scroll(event.key)

    KeyboardScroll {
        id: keyboardScroll
        flickable: scroll.contentItem
    }

    readonly property var statuses: viewModel && viewModel.statuses ? viewModel.statuses : []
    readonly property int blockerCount: viewModel && viewModel.blockers ? viewModel.blockers.length
                                                                        : 0
    readonly property color readinessColor: blockerCount > 0 ? AppColor.orange : AppColor.green
    readonly property var requiredRows: statuses.filter(function(s) { return s.isRequired })
    readonly property var optionalRows: statuses.filter(function(s) { return !s.isRequired })

    function openFirstNotGranted() {
        var pending = statuses.filter(function(s) { return s.authorizationState !== "granted" })
        if (pending.length > 0)
            viewModel.openSettings(pending[0].kind)
    }

    // The popover's surface is the backdrop.
    color: "transparent"
    implicitWidth: 460
    implicitHeight: 540

    Component.onCompleted: if (viewModel) viewModel.refresh(false)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 20
            Layout.bottomMargin: 6
            spacing: 6

            Text {
                text: qsTr("Permissions")
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: 22
                font.weight: Font.DemiBold
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    objectName: "headerDot"
                    width: 7
                    height: 7
                    radius: 3.5
                    antialiasing: true
                    color: root.readinessColor
                }
                Text {
                    text: qsTr("Host access readiness")
                    textFormat: Text.PlainText
                    color: AppColor.textSecondary
                    font.pixelSize: 11
                }
                Item { Layout.fillWidth: true }
                HostStatusChip {
                    objectName: "readinessChip"
                    role: root.blockerCount > 0 ? "awaiting" : "ready"
                    label: root.blockerCount > 0 ? qsTr("Setup") : qsTr("Ready")
                }
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                width: scroll.availableWidth - 40
                x: 20
                spacing: 14

                Item { Layout.preferredHeight: 2 }

                PermissionGroupBox {
                    Layout.fillWidth: true
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 4
                        spacing: 8
                        Rectangle {
                            width: 8
                            height: 8
                            radius: 4
                            antialiasing: true
                            color: root.readinessColor
                        }
                        Text {
                            objectName: "summary"
                            text: PermissionRules.summary(root.blockerCount)
                            textFormat: Text.PlainText
                            color: AppColor.textPrimary
                            font.pixelSize: AppFont.callout
                        }
                        Item { Layout.fillWidth: true }
                    }
                }

                PermissionGroupBox {
                    objectName: "resetWarning"
                    visible: root.viewModel ? root.viewModel.permissionsResetByUpdate === true
                                            : false
                    Layout.fillWidth: true
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 4
                        spacing: 10
                        SymbolGlyph {
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                            name: "exclamationmark.triangle.fill"
                            color: AppColor.warning
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text {
                                Layout.fillWidth: true
                                text: PermissionRules.resetTitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: AppColor.textPrimary
                                font.pixelSize: AppFont.callout
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.fillWidth: true
                                text: PermissionRules.resetBody
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: AppColor.textSecondary
                                font.pixelSize: AppFont.caption
                            }
                        }
                    }
                }

                PermissionGroupBox {
                    objectName: "requiredGroup"
                    visible: root.requiredRows.length > 0
                    Layout.fillWidth: true
                    title: qsTr("Required")
                    PermissionRowList {
                        Layout.fillWidth: true
                        rows: root.requiredRows
                        onFixRequested: kind => root.viewModel.openSettings(kind)
                    }
                }

                PermissionGroupBox {
                    objectName: "optionalGroup"
                    visible: root.optionalRows.length > 0
                    Layout.fillWidth: true
                    title: qsTr("Optional")
                    PermissionRowList {
                        Layout.fillWidth: true
                        rows: root.optionalRows
                        onFixRequested: kind => root.viewModel.openSettings(kind)
                    }
                }

                RowLayout {
                    spacing: 8
                    HostActionButton {
                        objectName: "openSettingsButton"
                        title: PermissionRules.openSettingsTitle
                        // It opens the host's help pages (there is no settings pane to
                        // open): the help symbol, not the settings gear.
                        systemImage: "questionmark.circle"
                        role: "primary"
                        onClicked: root.openFirstNotGranted()
                    }
                    HostActionButton {
                        objectName: "refreshButton"
                        title: qsTr("Refresh")
                        systemImage: "arrow.clockwise"
                        role: "secondary"
                        onClicked: root.viewModel.refresh(false)
                    }
                }

                Text {
                    objectName: "errorLine"
                    visible: root.viewModel ? !!root.viewModel.lastErrorMessage : false
                    Layout.fillWidth: true
                    text: root.viewModel && root.viewModel.lastErrorMessage
                          ? String(root.viewModel.lastErrorMessage) : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: AppColor.red
                    font.pixelSize: AppFont.callout
                }

                Item { Layout.preferredHeight: 2 }
            }
        }
    }
}
