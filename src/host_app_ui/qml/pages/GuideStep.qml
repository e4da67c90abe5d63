import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A numbered step: the number in white on an accent disc beside a title over a wrapping detail.
// The guide draws an 18 px disc 10 px from the text; the widget help a 16 px disc 9 px away.
RowLayout {
    id: root

    property int number
    property string title
    property string detail
    property real badgeSize: 18

    spacing: 10

    Rectangle {
        Layout.alignment: Qt.AlignTop
        implicitWidth: root.badgeSize
        implicitHeight: root.badgeSize
        radius: root.badgeSize / 2
        antialiasing: true
        color: AppColor.accent

        Text {
            objectName: "stepNumber"
            anchors.centerIn: parent
            text: String(root.number)
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: AppFont.caption
            font.weight: Font.DemiBold
        }
    }
    GuideTitleDetail {
        Layout.fillWidth: true
        title: root.title
        detail: root.detail
    }
}
