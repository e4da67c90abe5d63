import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A point of the guide's security or agreement card: a small accent dot ("dot") or a seal
// ("seal") beside the title over its detail, the marker level with the title's first line.
RowLayout {
    id: root

    property string marker: "dot"
    property string title
    property string detail

    spacing: 8

    Item {
        Layout.alignment: Qt.AlignTop
        implicitWidth: root.marker === "seal" ? AppFont.callout + 1 : 5
        implicitHeight: root.marker === "seal" ? AppFont.callout + 2 : 11

        Rectangle {
            visible: root.marker !== "seal"
            y: 6
            width: 5
            height: 5
            radius: 2.5
            antialiasing: true
            color: AppColor.accent
        }
        SymbolGlyph {
            visible: root.marker === "seal"
            y: 1
            width: AppFont.callout + 1
            height: AppFont.callout + 1
            name: "checkmark.seal"
            color: AppColor.accent
        }
    }
    GuideTitleDetail {
        Layout.fillWidth: true
        title: root.title
        detail: root.detail
    }
}
