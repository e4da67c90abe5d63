import QtQuick
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import "../status"

// A compact header button: a symbol on a faint 22 px rounded square that shrinks while pressed,
// with `help` as its hover text.
HostPressableButton {
    id: root

    property string symbol
    property string help

    Accessible.name: help
    ToolTip.visible: hovered && help !== ""
    ToolTip.text: help

    Rectangle {
        width: 22
        height: 22
        radius: 6
        antialiasing: true
        color: Qt.rgba(1, 1, 1, 0.05)
        SymbolGlyph {
            anchors.centerIn: parent
            width: 10
            height: 10
            name: root.symbol
            color: AppColor.textTertiary
        }
    }
}
