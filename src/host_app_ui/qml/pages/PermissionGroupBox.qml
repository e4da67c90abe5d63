import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A bordered box of the permissions page, with an optional title above its content.
Rectangle {
    id: root

    property string title: ""
    default property alias content: body.data

    radius: 8
    antialiasing: true
    color: AppColor.card
    border.width: 1
    border.color: AppColor.borderSubtle
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: root.width - 16
        spacing: 6

        Text {
            visible: root.title !== ""
            text: root.title
            textFormat: Text.PlainText
            color: AppColor.textSecondary
            font.pixelSize: 11
            font.weight: Font.DemiBold
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
