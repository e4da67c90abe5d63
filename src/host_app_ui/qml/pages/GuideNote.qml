import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// An "info.circle" note in caption size that wraps; the symbol takes `iconColor`.
RowLayout {
    id: root

    property string text
    property color iconColor: AppColor.accent

    spacing: 6

    SymbolGlyph {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: AppFont.caption + 2
        Layout.preferredHeight: AppFont.caption + 2
        name: "info.circle"
        color: root.iconColor
    }
    Text {
        objectName: "noteText"
        Layout.fillWidth: true
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppColor.textSecondary
        font.pixelSize: AppFont.caption
    }
}
