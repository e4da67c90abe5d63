import QtQuick

// Stands in for the dashboard: its inputs, and the clicks that reach it.
Item {
    property var environment
    property bool isCompact: true
    property int clicks: 0

    MouseArea {
        anchors.fill: parent
        onClicked: parent.clicks += 1
    }
}
