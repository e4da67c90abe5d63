import QtQuick
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import "../design"

// A title-bar button: a text, a symbol, or both. `destructive` draws the text in the error
// colour. Dimmed while disabled.
AbstractButton {
    id: root

    property string title: ""
    property string systemImage: ""
    property bool destructive: false

    readonly property color tint: destructive ? AppColor.error : AppColor.textPrimary

    implicitWidth: content.implicitWidth + 16
    implicitHeight: 24
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4
    Accessible.name: title !== "" ? title : systemImage

    contentItem: Item {
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 4
            SymbolGlyph {
                visible: root.systemImage !== ""
                width: visible ? 14 : 0
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                name: root.systemImage
                color: root.tint
            }
            Text {
                visible: root.title !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textFormat: Text.PlainText
                color: root.tint
                font.pixelSize: AppFont.body
            }
        }
    }
    background: Rectangle {
        radius: 5
        color: root.down ? Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                   AppColor.textPrimary.b, 0.12)
               : root.hovered ? Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                        AppColor.textPrimary.b, 0.06)
               : "transparent"
        FocusRing {
            control: root
            controlRadius: 5
        }
    }
}
