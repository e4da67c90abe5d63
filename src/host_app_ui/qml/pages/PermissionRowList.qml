import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The rows of one permission group: a dot in the state's colour, the title and summary, and a
// check mark when granted, or "Fix" when a settings button could change it (a row without one,
// such as XTest input missing from the display, says so in its summary). Clicking a row with a
// fix asks for its settings; a divider follows every row but the last.
ColumnLayout {
    id: root

    property var rows: []
    // Called with the row's kind.
    signal fixRequested(string kind)

    spacing: 0

    Repeater {
        model: root.rows
        ColumnLayout {
            id: entry
            required property var modelData
            required property int index
            readonly property bool granted: modelData.authorizationState === "granted"
            readonly property bool fixable: !granted && !!modelData.settingsButtonTitle
            Layout.fillWidth: true
            spacing: 0

            AbstractButton {
                id: rowButton
                objectName: "row_" + entry.modelData.kind
                Layout.fillWidth: true
                implicitHeight: line.implicitHeight + 14
                onClicked: if (entry.fixable) root.fixRequested(entry.modelData.kind)
                background: FocusRing {
                    control: rowButton
                    controlRadius: 4
                }

                contentItem: Item {
                    RowLayout {
                        id: line
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Rectangle {
                            objectName: "dot"
                            width: 7
                            height: 7
                            radius: 3.5
                            antialiasing: true
                            color: AppColor[PermissionRules.dotRole(
                                                String(entry.modelData.authorizationState))]
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "title"
                                Layout.fillWidth: true
                                text: String(entry.modelData.title)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: AppColor.textPrimary
                                font.pixelSize: AppFont.callout
                                font.weight: Font.Medium
                            }
                            Text {
                                objectName: "summary"
                                Layout.fillWidth: true
                                text: String(entry.modelData.summary)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: AppColor.textSecondary
                                font.pixelSize: AppFont.caption
                            }
                        }
                        SymbolGlyph {
                            objectName: "grantedMark"
                            visible: entry.granted
                            Layout.preferredWidth: 12
                            Layout.preferredHeight: 12
                            name: "checkmark"
                            color: AppColor.green
                        }
                        Text {
                            objectName: "fixMark"
                            visible: entry.fixable
                            text: qsTr("Fix")
                            textFormat: Text.PlainText
                            color: AppColor.orange
                            font.pixelSize: AppFont.caption
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }

            Rectangle {
                objectName: "divider"
                visible: entry.index < root.rows.length - 1
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: AppColor.borderSubtle
            }
        }
    }
}
