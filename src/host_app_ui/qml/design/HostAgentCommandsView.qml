import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane.Design 1.0

// The panel that teaches the terminal commands: an intro, seven rows that copy their command
// when clicked (the copied row shows a green check for 1.5 s), and a link to the documentation.
// It never runs a command. "onboarding" uses larger type and more room than "settings".
ColumnLayout {
    id: root

    property string style: "settings"
    readonly property bool onboarding: style === "onboarding"

    spacing: onboarding ? 12 : 8

    AgentCommandsModel {
        id: panel
        style: root.style
    }

    Text {
        Layout.fillWidth: true
        text: panel.introText
        // Our own fixed text with code spans (styled text has no <code>); nothing a client supplies.
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        color: AppColor.textSecondary
        font.pixelSize: root.onboarding ? AppFont.callout : AppFont.caption
    }

    Repeater {
        model: panel.commands

        delegate: AbstractButton {
            id: commandRow
            required property var modelData
            readonly property bool copied: panel.copiedCommand === modelData.command
            readonly property int padding_: root.onboarding ? 10 : 8

            objectName: "row_" + modelData.id
            Layout.fillWidth: true
            implicitHeight: rowContent.implicitHeight + 2 * padding_
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Copy command")
            onClicked: panel.copy(modelData.command)

            background: Rectangle {
                radius: 8
                antialiasing: true
                color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                               AppColor.textPrimary.b, 0.04)
                border.width: 0.5
                border.color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                      AppColor.textPrimary.b, 0.08)
                FocusRing {
                    control: commandRow
                    controlRadius: 8
                }
            }

            contentItem: Item {
                RowLayout {
                    id: rowContent
                    x: commandRow.padding_
                    y: commandRow.padding_
                    width: commandRow.width - 2 * commandRow.padding_
                    spacing: 10

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 3

                        TextEdit {
                            objectName: "command"
                            Layout.fillWidth: true
                            text: commandRow.modelData.command
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            // Between words and after the separators of a path or URL ("/",
                            // "-", "?"), never inside a word unless one fills a line alone.
                            wrapMode: TextEdit.Wrap
                            color: AppColor.textPrimary
                            selectionColor: AppColor.primaryAccent
                            font.family: AppFont.monospaceFamily
                            font.pixelSize: root.onboarding ? AppFont.callout : AppFont.caption
                        }

                        Text {
                            Layout.fillWidth: true
                            text: commandRow.modelData.hint
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: AppColor.textSecondary
                            font.pixelSize: AppFont.caption
                        }
                    }

                    Item {
                        Layout.minimumWidth: 8
                        Layout.preferredWidth: 8
                    }

                    SymbolGlyph {
                        objectName: "state"
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: AppFont.callout
                        Layout.preferredHeight: AppFont.callout
                        name: commandRow.copied ? "checkmark" : "doc.on.doc"
                        color: commandRow.copied ? AppColor.green : AppColor.textSecondary
                    }
                }
            }
        }
    }

    AbstractButton {
        objectName: "docsLink"
        Layout.fillWidth: true
        implicitHeight: linkContent.implicitHeight
        onClicked: Qt.openUrlExternally(panel.websiteURL)

        contentItem: Item {
            RowLayout {
                id: linkContent
                width: parent.width
                spacing: 8

                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true

                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Full agent docs")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: AppColor.textPrimary
                        font.pixelSize: root.onboarding ? AppFont.callout : AppFont.caption
                        font.weight: root.onboarding ? Font.Normal : Font.Medium
                    }

                    Text {
                        Layout.fillWidth: true
                        text: panel.websiteAddress
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: AppColor.textSecondary
                        font.pixelSize: AppFont.caption2
                    }
                }

                SymbolGlyph {
                    Layout.preferredWidth: AppFont.callout + 2
                    Layout.preferredHeight: AppFont.callout + 2
                    name: "arrow.up.right.square"
                    color: AppColor.accent
                }
            }
        }
        background: FocusRing {
            controlRadius: 4
        }
    }
}
