import QtQuick
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import "../design"

// A toolbar item of the main window: a symbol and a title, with its help text shown on hover
// unless the window has a popover or sheet open (`helpAllowed` false), which the help would cover.
AbstractButton {
    id: root

    property string title
    property string symbol
    // The empty string means no help text.
    property string helpText: ""
    property bool helpAllowed: true

    implicitWidth: label.implicitWidth + 16
    implicitHeight: 28
    hoverEnabled: true
    Accessible.name: title
    Accessible.description: helpText
    ToolTip.visible: hovered && helpText !== "" && helpAllowed
    ToolTip.text: helpText
    ToolTip.delay: 600

    contentItem: Item {
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 5

            SymbolGlyph {
                objectName: "symbol"
                width: AppFont.body
                height: AppFont.body
                anchors.verticalCenter: parent.verticalCenter
                name: root.symbol
                color: AppColor.textPrimary
            }

            Text {
                objectName: "title"
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: AppFont.callout
            }
        }
    }

    background: Rectangle {
        radius: 6
        antialiasing: true
        color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g, AppColor.textPrimary.b,
                       root.down || root.checked ? 0.14 : root.hovered ? 0.07 : 0)
        FocusRing {
            control: root
            controlRadius: 6
        }
    }
}
