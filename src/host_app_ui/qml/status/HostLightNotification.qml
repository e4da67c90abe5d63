import QtQuick
import Norvane.Design 1.0
import "../design"

// A short notice in a capsule: an info symbol and up to two lines of text. The dashboard decides
// when it shows and for how long.
GlassSurface {
    id: root

    property string text

    capsule: true
    isInteractive: false
    isFloating: false
    width: implicitWidth
    height: implicitHeight

    Row {
        id: row
        x: 12
        y: 8
        spacing: 8

        SymbolGlyph {
            anchors.verticalCenter: parent.verticalCenter
            width: AppFont.callout + 2
            height: AppFont.callout + 2
            name: "info.circle"
            color: AppColor.textSecondary
        }
        Text {
            objectName: "notificationText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 280)
            text: root.text
            textFormat: Text.PlainText
            color: AppColor.textPrimary
            font.pixelSize: AppFont.callout
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    implicitWidth: row.x + row.width + 12
    implicitHeight: row.y + row.height + 8
}
