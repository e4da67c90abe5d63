import QtQuick
import Norvane.Views 1.0

// A row of bars moving as a travelling wave, higher and faster while `active`. Each bar's height
// is a function of `time` (seconds) alone; by default a timer advances it 20 times a second; a
// test sets it. `reduceMotion` stops the wave at time 0.
Item {
    id: root

    property color color: "white"
    property bool active: false
    property int count: 5
    property real time: clockTime
    property real clockTime: 0
    property bool reduceMotion: false

    implicitWidth: Math.max(0, count * 2.5 + (count - 1) * 2.5)
    implicitHeight: 14
    width: implicitWidth
    height: implicitHeight

    Timer {
        interval: 50
        repeat: true
        running: root.visible && !root.reduceMotion
        property real startedAt: Date.now()
        onTriggered: root.clockTime = (Date.now() - startedAt) / 1000
    }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2.5
        Repeater {
            model: Math.max(0, root.count)
            Rectangle {
                objectName: "bar" + index
                anchors.verticalCenter: parent.verticalCenter
                width: 2.5
                height: CompactDashboardRules.activityBarHeight(
                            index, root.reduceMotion ? 0 : root.time, root.active)
                radius: 1
                antialiasing: true
                color: root.color
                opacity: root.active ? 0.9 : 0.5
            }
        }
    }
}
