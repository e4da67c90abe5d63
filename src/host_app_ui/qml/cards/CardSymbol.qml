import QtQuick
import Norvane.Design 1.0

// A card heading's symbol in the card's accent. The design system draws the common symbols; the
// sleep-and-power one only cards use is drawn here: a power sign, the ring open at the top
// (the opening is painted in the card colour, so the symbol belongs on a card).
Item {
    id: root

    property string name
    property color color: AppColor.primaryAccent

    implicitWidth: AppFont.body + 2
    implicitHeight: AppFont.body + 2

    SymbolGlyph {
        anchors.fill: parent
        visible: root.name !== "powersleep"
        name: root.name
        color: root.color
    }

    // Drawn with rectangles rather than a Canvas, so that it is there in the first frame.
    Item {
        anchors.fill: parent
        visible: root.name === "powersleep"
        readonly property real side: Math.min(width, height)
        readonly property real stroke: Math.max(1.5, Math.round(side / 7))

        Rectangle {
            id: ring
            anchors.centerIn: parent
            width: parent.side - 1
            height: width
            radius: width / 2
            antialiasing: true
            color: "transparent"
            border.width: parent.stroke
            border.color: root.color
        }
        // The ring's opening, in the surface colour under the bar.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: ring.y - 1
            width: parent.stroke * 3
            height: parent.stroke + 2
            color: AppColor.card
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: ring.y - 1
            width: parent.stroke
            height: ring.height / 2 + 1
            radius: width / 2
            antialiasing: true
            color: root.color
        }
    }
}
