import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A status tile of the setup guide: a small symbol and label over the value, on a translucent
// rounded block with a hairline border.
Rectangle {
    id: root

    property string icon
    property color iconColor
    property string label
    property string value

    implicitHeight: column.implicitHeight + 24
    radius: 10
    antialiasing: true
    color: AppColor.glassFill
    border.width: 1
    border.color: AppColor.borderSubtle

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 4

        RowLayout {
            spacing: 4
            SymbolGlyph {
                objectName: "tileIcon"
                Layout.preferredWidth: AppFont.caption + 1
                Layout.preferredHeight: AppFont.caption + 1
                name: root.icon
                color: root.iconColor
            }
            Text {
                text: root.label
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption
            }
        }
        Text {
            objectName: "tileValue"
            Layout.fillWidth: true
            text: root.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: AppColor.textPrimary
            font.pixelSize: AppFont.callout
            font.weight: Font.Medium
        }
    }
}
