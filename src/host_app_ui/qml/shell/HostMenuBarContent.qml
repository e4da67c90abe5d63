import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// The tray panel: the product and its state, the address with a copy button while the host
// runs, and the everyday controls. Everything comes from `menuBarContent` (a context property).
Rectangle {
    id: root
    readonly property color statusColor: AppColor[menuBarContent.statusColor]
    readonly property color lanGreen: AppColor.lanAccent

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    width: 280
    implicitWidth: 280
    height: column.implicitHeight + 24
    implicitHeight: height
    radius: 10
    color: AppColor.windowBackground
    border.width: 1
    border.color: AppColor.borderSubtle

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            HostAppLogo {
                size: 26
                cornerRadius: 6
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    text: "Norvane Host"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.bold: true
                    color: AppColor.textPrimary
                }
                Text {
                    objectName: "headerCaption"
                    Layout.fillWidth: true
                    text: menuBarContent.headerCaption
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: AppColor.textSecondary
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                }
            }
        }

        Rectangle {
            id: card
            Layout.fillWidth: true
            implicitHeight: cardColumn.implicitHeight + 16
            radius: 8
            color: root.withAlpha(AppColor.textPrimary, 0.04)

            ColumnLayout {
                id: cardColumn
                x: 10
                y: 8
                width: card.width - 20
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        objectName: "statusDot"
                        width: 8
                        height: 8
                        radius: 4
                        color: root.statusColor
                    }
                    // Wrapped, never cut: beside the badge the panel's width holds about 26
                    // characters, less than some statuses and a client's name need.
                    Text {
                        objectName: "menuStatusTitle"
                        Layout.fillWidth: true
                        text: menuBarContent.menuStatusTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: AppColor.textPrimary
                        wrapMode: Text.Wrap
                    }
                    Rectangle {
                        objectName: "stateBadge"
                        implicitWidth: badge.implicitWidth + 12
                        implicitHeight: badge.implicitHeight + 4
                        radius: height / 2
                        color: root.withAlpha(root.statusColor, 0.15)
                        Text {
                            id: badge
                            anchors.centerIn: parent
                            text: menuBarContent.badgeText
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            color: root.statusColor
                        }
                    }
                }

                Rectangle {
                    visible: menuBarContent.lanAddress.length > 0
                    Layout.fillWidth: true
                    height: 1
                    color: AppColor.borderSubtle
                }

                RowLayout {
                    objectName: "addressLine"
                    visible: menuBarContent.lanAddress.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        implicitWidth: lan.implicitWidth + 12
                        implicitHeight: lan.implicitHeight + 4
                        radius: height / 2
                        color: root.withAlpha(root.lanGreen, 0.15)
                        Text {
                            id: lan
                            anchors.centerIn: parent
                            text: "LAN"
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            color: root.lanGreen
                        }
                    }
                    Text {
                        objectName: "address"
                        Layout.fillWidth: true
                        text: menuBarContent.lanAddress
                        textFormat: Text.PlainText
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 10
                        color: AppColor.textPrimary
                        elide: Text.ElideMiddle
                    }
                    AbstractButton {
                        id: copyButton
                        objectName: "copyButton"
                        implicitWidth: 12
                        implicitHeight: 12
                        padding: 0
                        hoverEnabled: true
                        Accessible.name: "Copy address"
                        onClicked: menuBarContent.copyAddress(menuBarContent.lanAddress)
                        contentItem: SymbolGlyph {
                            name: menuBarContent.copied ? "checkmark" : "doc.on.doc"
                            color: menuBarContent.copied ? root.lanGreen : AppColor.textSecondary
                        }
                        background: FocusRing {
                            control: copyButton
                            controlRadius: 2
                        }
                        HoverHandler {
                            cursorShape: Qt.PointingHandCursor
                        }
                        ToolTipText {
                            shown: copyButton.hovered
                            text: "Copy address"
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: AppColor.borderSubtle
        }

        PanelButton {
            objectName: "openDashboard"
            Layout.fillWidth: true
            title: "Open Dashboard"
            symbol: "macwindow"
            style: "prominent"
            leading: true
            large: true
            onClicked: menuBarContent.openDashboard()
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PanelButton {
                objectName: "primaryButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: menuBarContent.primaryButtonTitle
                glyph: menuBarContent.isRunning ? "\u25A0" : "\u25B6"
                tint: menuBarContent.isRunning ? AppColor.error : AppColor.textPrimary
                onClicked: menuBarContent.primaryAction()
            }
            PanelButton {
                objectName: "restartButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: "Restart"
                glyph: "\u21BB"
                onClicked: menuBarContent.restart()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: AppColor.borderSubtle
        }

        RowLayout {
            Layout.fillWidth: true
            PanelButton {
                objectName: "hideButton"
                title: "Hide"
                style: "plain"
                tint: AppColor.textSecondary
                onClicked: menuBarContent.hide()
            }
            Item { Layout.fillWidth: true }
            PanelButton {
                objectName: "quitButton"
                title: "Quit"
                style: "plain"
                tint: AppColor.error
                onClicked: menuBarContent.quit()
            }
        }
    }
}
