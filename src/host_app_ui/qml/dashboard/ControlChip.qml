import QtQuick
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import "../design"

// A compact control: a symbol and a lower-case label in a rounded rectangle coloured by `role`:
// "primary" (mint), "secondary" (faint white) or "destructive" (red).
AbstractButton {
    id: root

    property string label
    property string symbol
    property string role: "secondary"

    readonly property var colors: role === "primary"
        ? { fill: Qt.rgba(AppColor.mint.r, AppColor.mint.g, AppColor.mint.b, 0.18),
            border: Qt.rgba(AppColor.mint.r, AppColor.mint.g, AppColor.mint.b, 0.38),
            foreground: AppColor.mint }
        : role === "destructive"
        ? { fill: Qt.rgba(AppColor.error.r, AppColor.error.g, AppColor.error.b, 0.12),
            border: Qt.rgba(AppColor.error.r, AppColor.error.g, AppColor.error.b, 0.3),
            foreground: AppColor.error }
        : { fill: Qt.rgba(1, 1, 1, 0.05), border: Qt.rgba(1, 1, 1, 0.1),
            foreground: AppColor.textPrimary }

    Accessible.name: label
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8

    contentItem: Row {
        spacing: 6
        SymbolGlyph {
            anchors.verticalCenter: parent.verticalCenter
            width: 9
            height: 9
            name: root.symbol
            color: root.colors.foreground
        }
        Text {
            objectName: "chipLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textFormat: Text.PlainText
            color: root.colors.foreground
            font.family: AppFont.monospaceFamily
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }

    background: Rectangle {
        radius: 7
        antialiasing: true
        color: root.colors.fill
        border.width: 0.5
        border.color: root.colors.border
        FocusRing {
            control: root
            controlRadius: 7
        }
    }
}
