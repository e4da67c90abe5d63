import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// One metric: a coloured dot with a small title over the value, on a glass tile.
GlassSurface {
    id: root

    property string title
    property string value
    property color dotColor

    radius: 10
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        x: 10
        y: 8
        width: root.width - 20
        spacing: 3

        Row {
            spacing: 5
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                antialiasing: true
                color: root.dotColor
            }
            Text {
                text: root.title
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption2
            }
        }
        Text {
            objectName: "value"
            Layout.fillWidth: true
            text: root.value
            textFormat: Text.PlainText
            color: AppColor.textPrimary
            font.pixelSize: AppFont.callout
            font.weight: Font.Medium
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(AppFont.callout * 0.7)
            elide: Text.ElideRight
        }
    }
}
