import QtQuick
import Norvane.Design 1.0

// The three-line heading at the top of a page: a kicker in the accent, the title, and an
// explanation that wraps within 660 px.
Column {
    id: root

    property string eyebrow
    property string title
    property string subtitle

    spacing: 4

    Text {
        objectName: "eyebrow"
        text: root.eyebrow
        textFormat: Text.PlainText
        color: AppColor.primaryAccent
        font.pixelSize: 11
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "title"
        text: root.title
        textFormat: Text.PlainText
        color: AppColor.textPrimary
        font.pixelSize: 22
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "subtitle"
        width: Math.min(implicitWidth, 660, root.width > 0 ? root.width : 660)
        text: root.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        color: AppColor.textSecondary
        font.pixelSize: AppFont.callout
    }
}
