import QtQuick
import Norvane.Design 1.0

// The placeholder where a page has nothing to list: a tinted badge with a symbol, a heading and
// a centred explanation (at most 380 px wide), kept in the middle of whatever space it is given,
// on the card surface.
Rectangle {
    id: root

    property string title
    property string systemImage
    property string message

    radius: 12
    antialiasing: true
    color: AppColor.card
    border.width: 1
    border.color: AppColor.borderSubtle
    implicitWidth: stack.implicitWidth + 36
    implicitHeight: stack.implicitHeight + 36

    Column {
        id: stack
        objectName: "stack"
        anchors.centerIn: parent
        width: Math.min(Math.max(heading.implicitWidth, 56, messageText.implicitWidth),
                        Math.max(0, root.width - 36))
        spacing: 14

        Rectangle {
            objectName: "badge"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            radius: 10
            antialiasing: true
            color: Qt.rgba(AppColor.primaryAccent.r, AppColor.primaryAccent.g,
                           AppColor.primaryAccent.b, 0.12)
            SymbolGlyph {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: root.systemImage
                color: AppColor.primaryAccent
            }
        }
        Text {
            id: heading
            objectName: "title"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, stack.width)
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: AppColor.textPrimary
            font.pixelSize: 24
            font.weight: Font.DemiBold
            font.letterSpacing: -0.3
        }
        Text {
            id: messageText
            objectName: "message"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 380, stack.width)
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: AppColor.textSecondary
            font.pixelSize: 12
        }
    }
}
