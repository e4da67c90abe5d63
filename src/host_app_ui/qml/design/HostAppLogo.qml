import QtQuick

// The product's mark: a white bold "n" on a black rounded square, exactly size × size.
Item {
    id: root
    property real size: 40
    property real cornerRadius: 9

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: "black"
        antialiasing: true
    }

    Text {
        anchors.fill: parent
        anchors.topMargin: 0.01 * root.size
        anchors.bottomMargin: -0.01 * root.size
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: "n"
        textFormat: Text.PlainText
        color: "white"
        font.bold: true
        font.pixelSize: Math.max(1, Math.round(0.55 * root.size))
    }
}
