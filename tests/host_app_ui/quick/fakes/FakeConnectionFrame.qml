import QtQuick

// Stands in for the window frame: its inputs, and a mouse area that would swallow every click
// if the window let the frame take them.
Item {
    property string phase
    property bool hasPermissionBlockers: false
    property string advertiserStatus

    MouseArea {
        anchors.fill: parent
    }
}
