import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A titled card of the setup guide: the symbol and title above a framed block holding the
// content, stacked `spacing` apart. The card carries its own 20 px side insets, so the page adds
// none around it.
Item {
    id: root

    property string title
    property string systemImage
    property real spacing: 10
    default property alias content: body.data

    implicitHeight: frame.height

    Rectangle {
        id: frame
        x: 20
        width: root.width - 40
        height: column.implicitHeight + 24
        radius: 8
        antialiasing: true
        color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g, AppColor.textPrimary.b,
                       0.04)
        border.width: 1
        border.color: AppColor.borderSubtle

        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: frame.width - 24
            spacing: 0

            RowLayout {
                spacing: 6
                SymbolGlyph {
                    Layout.preferredWidth: AppFont.body + 1
                    Layout.preferredHeight: AppFont.body + 1
                    name: root.systemImage
                    color: AppColor.textPrimary
                }
                Text {
                    objectName: "cardTitle"
                    text: root.title
                    textFormat: Text.PlainText
                    color: AppColor.textPrimary
                    font.pixelSize: AppFont.body
                    font.weight: Font.DemiBold
                }
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                Layout.topMargin: 4 + 6
                spacing: root.spacing
            }
        }
    }
}
