import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A semibold title over a secondary detail that wraps onto as many lines as it needs.
ColumnLayout {
    id: root

    property string title
    property string detail

    spacing: 2

    Text {
        objectName: "title"
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppColor.textPrimary
        font.pixelSize: AppFont.callout
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "detail"
        Layout.fillWidth: true
        text: root.detail
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppColor.textSecondary
        font.pixelSize: AppFont.callout
    }
}
