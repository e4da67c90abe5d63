import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane.Design 1.0

// One line of a label and a value: the label in a fixed 126 px column, so stacked rows align
// their values; the value selectable, optionally monospaced, optionally with a copy button. A
// hairline at the bottom separates stacked rows.
Item {
    id: root

    property string label
    property string value
    property bool isMonospaced: false
    property bool isCopyable: false

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 12

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        y: 6
        spacing: 10

        Text {
            Layout.preferredWidth: 126
            Layout.maximumWidth: 126
            Layout.alignment: Qt.AlignBaseline
            text: root.label
            textFormat: Text.PlainText
            color: AppColor.textSecondary
            font.pixelSize: AppFont.callout
            elide: Text.ElideRight
        }

        TextEdit {
            objectName: "value"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignBaseline
            text: root.value
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: AppColor.textPrimary
            selectionColor: AppColor.primaryAccent
            font.pixelSize: AppFont.callout
            font.family: root.isMonospaced ? AppFont.monospaceFamily : Qt.application.font.family
        }

        AbstractButton {
            objectName: "copyButton"
            visible: root.isCopyable
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: AppFont.callout + 2
            implicitHeight: AppFont.callout + 2
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Copy")
            contentItem: SymbolGlyph {
                name: "doc.on.doc"
                color: AppColor.textSecondary
            }
            background: FocusRing {
                controlRadius: 3
            }
            onClicked: UiClipboard.setText(root.value)
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: AppColor.borderSubtle
    }
}
