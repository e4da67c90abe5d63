import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import "../design"

// A form row that opens something: the symbol and title, a spacer and a chevron.
AbstractButton {
    id: root

    property string title
    property string systemImage
    property bool chevron: true

    implicitHeight: row.implicitHeight
    Accessible.name: title
    background: FocusRing {
        control: root
        controlRadius: 4
    }
    contentItem: Item {}

    RowLayout {
        id: row
        width: root.width
        spacing: 7

        SymbolGlyph {
            Layout.preferredWidth: AppFont.body + 1
            Layout.preferredHeight: AppFont.body + 1
            name: root.systemImage
            color: AppColor.accent
        }
        Text {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            color: root.chevron ? AppColor.textPrimary : AppColor.accent
            font.pixelSize: AppFont.body
        }
        SymbolGlyph {
            visible: root.chevron
            Layout.preferredWidth: AppFont.caption
            Layout.preferredHeight: AppFont.caption
            name: "chevron.right"
            color: AppColor.textTertiary
        }
    }
}
