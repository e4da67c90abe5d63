import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The status card: a dot in the status colour, what the host is doing and where, and the Start
// (idle) or Stop (any other phase) button above Restart.
GlassSurface {
    id: root

    property var dashboard
    readonly property var environment: dashboard.environment
    readonly property string phase: dashboard.phase

    radius: 16
    isInteractive: false
    isFloating: true
    implicitHeight: row.implicitHeight + 32

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // Start and Stop take turns in one place: the one that shows takes the keyboard from the one
    // that went, for the same reason (its ring with it), so that Return acts again and Tab goes
    // on from there. A hidden control would keep it otherwise.
    function keepKeyboardInPlace() {
        const shown = start.visible ? start : stop
        const hidden = shown === start ? stop : start
        if (!hidden.visible && hidden.activeFocus && shown.visible)
            shown.forceActiveFocus(hidden.focusReason)
    }

    RowLayout {
        id: row
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12

        Item {
            objectName: "statusDot"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 34
            implicitHeight: 34
            Rectangle {
                anchors.fill: parent
                radius: 17
                antialiasing: true
                color: root.withAlpha(root.dashboard.statusColor, 0.16)
            }
            Rectangle {
                id: core
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 5
                antialiasing: true
                color: root.dashboard.statusColor
                layer.enabled: true
                layer.effect: DropShadow {
                    transparentBorder: true
                    radius: 5
                    samples: 11
                    color: root.withAlpha(root.dashboard.statusColor, 0.55)
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3

            Text {
                objectName: "heroPrimary"
                Layout.fillWidth: true
                text: DashboardRules.heroPrimaryText(root.phase, root.dashboard.hasBlockers,
                                                     root.environment.connectedClientName,
                                                     root.environment.advertiserStatus)
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: 15
                font.weight: Font.DemiBold
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "heroSecondary"
                Layout.fillWidth: true
                text: DashboardRules.heroSecondaryText(root.phase,
                                                       root.environment.advertiserStatus,
                                                       root.environment.hostName,
                                                       root.environment.errorMessage,
                                                       root.environment.advertiserFailureReason)
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: 11
                wrapMode: Text.WordWrap
                // Room for why the host cannot be found, also in the narrowest window.
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }

        Item {
            Layout.minimumWidth: 8
            Layout.preferredWidth: 8
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 7

            HostActionButton {
                id: start
                objectName: "startButton"
                Layout.alignment: Qt.AlignRight
                visible: root.phase === "idle"
                implicitWidth: 80
                title: qsTr("Start")
                systemImage: "play.fill"
                role: "primary"
                onClicked: root.dashboard.startHost()
                onVisibleChanged: root.keepKeyboardInPlace()
            }

            AbstractButton {
                id: stop
                objectName: "stopButton"
                Layout.alignment: Qt.AlignRight
                visible: root.phase !== "idle"
                Accessible.name: qsTr("Stop")
                padding: 0
                leftPadding: 10
                rightPadding: 10
                topPadding: 6
                bottomPadding: 6
                contentItem: Row {
                    spacing: 5
                    SymbolGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        width: AppFont.body
                        height: AppFont.body
                        name: "stop.fill"
                        color: AppColor.red
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Stop")
                        textFormat: Text.PlainText
                        color: AppColor.red
                        font.pixelSize: AppFont.body
                    }
                }
                background: Rectangle {
                    radius: 7
                    antialiasing: true
                    color: root.withAlpha(AppColor.red, stop.down ? 0.2 : 0.11)
                    border.width: 0.5
                    border.color: root.withAlpha(AppColor.red, 0.16)
                    FocusRing {
                        control: stop
                        controlRadius: 7
                    }
                }
                onClicked: root.dashboard.stopHost()
                onVisibleChanged: root.keepKeyboardInPlace()
            }

            AbstractButton {
                id: restart
                objectName: "restartButton"
                Layout.alignment: Qt.AlignRight
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Restart the host runtime")
                Accessible.name: qsTr("Restart")
                contentItem: Row {
                    spacing: 4
                    opacity: restart.down ? 0.6 : 1
                    SymbolGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        width: AppFont.caption
                        height: AppFont.caption
                        name: "arrow.clockwise"
                        color: AppColor.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Restart")
                        textFormat: Text.PlainText
                        color: AppColor.textSecondary
                        font.pixelSize: AppFont.caption
                    }
                }
                background: FocusRing {
                    control: restart
                    controlRadius: 4
                }
                onClicked: root.dashboard.restartHost()
            }
        }
    }
}
