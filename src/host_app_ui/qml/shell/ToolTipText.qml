import QtQuick
import Norvane.Design 1.0

// The hover help of a small control, drawn above it.
Rectangle {
    property bool shown: false
    property alias text: label.text

    visible: shown
    z: 10
    anchors.bottom: parent.top
    anchors.right: parent.right
    anchors.bottomMargin: 4
    width: label.implicitWidth + 10
    height: label.implicitHeight + 6
    radius: 4
    color: AppColor.card
    border.width: 1
    border.color: AppColor.borderSubtle
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: AppColor.textPrimary
    }
}
