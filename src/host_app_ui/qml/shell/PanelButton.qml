import QtQuick
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// A button of the tray panel: "prominent" (filled with the accent), "bordered" or "plain". Its
// symbol is drawn (SymbolGlyph) or, without one, a character of DejaVu Sans stands in for it.
AbstractButton {
    id: root
    property string title
    property string symbol
    property string glyph
    property string style: "bordered"
    property color tint: AppColor.textPrimary
    property bool leading: false
    property bool large: false

    implicitHeight: style === "plain" ? label.implicitHeight : (large ? 28 : 22)
    implicitWidth: label.implicitWidth + (style === "plain" ? 0 : 16)
    padding: 0
    Accessible.name: title
    opacity: style === "prominent" && down ? 0.8 : 1

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: 6
        antialiasing: true
        color: root.style === "prominent" ? AppColor.primaryAccent
             : root.style === "bordered" ? Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                                   AppColor.textPrimary.b, root.down ? 0.16 : 0.08)
             : "transparent"
        border.width: root.style === "bordered" ? 1 : 0
        border.color: AppColor.borderSubtle
        FocusRing {
            control: root
            controlRadius: 6
        }
    }

    contentItem: Item {
        Row {
            id: label
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            x: root.leading || root.style === "plain" ? (root.style === "plain" ? 0 : 8)
                                                      : (parent.width - width) / 2
            SymbolGlyph {
                objectName: "symbol"
                visible: root.symbol.length > 0
                width: visible ? 12 : 0
                height: 12
                name: root.symbol
                color: caption.color
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: root.symbol.length === 0 && root.glyph.length > 0
                text: root.glyph
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: caption.color
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: caption
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: root.large ? 13 : 12
                color: root.style === "prominent" ? "white" : root.tint
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
