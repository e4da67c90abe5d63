import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// One group of the settings form: an optional header above a rounded block whose rows are
// stacked with a hairline between them.
ColumnLayout {
    id: root

    property string title: ""
    default property alias rows: block.data

    spacing: 5

    Text {
        visible: root.title !== ""
        Layout.leftMargin: 4
        text: root.title
        textFormat: Text.PlainText
        color: AppColor.textSecondary
        font.pixelSize: AppFont.caption
        font.weight: Font.DemiBold
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: block.implicitHeight + 20
        radius: 8
        antialiasing: true
        color: AppColor.card
        border.width: 1
        border.color: AppColor.borderSubtle

        ColumnLayout {
            id: block
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 10
        }
    }
}
