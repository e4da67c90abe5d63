import QtQuick
import Norvane.Design 1.0

// Where the keyboard is: a ring in the accent colour just outside `control`, drawn while the
// control has focus that came from the keyboard (Tab, Backtab), in either appearance. Place it in
// the control or in an item of the control's size (its background); `radius` follows the
// control's own corners.
Rectangle {
    property Item control: parent
    property real controlRadius: 6
    // The gap between the control and the ring, so that a ring round a control filled with the
    // accent stays apart from it.
    readonly property real offset: 3

    objectName: "focusRing"
    x: -offset
    y: -offset
    width: parent ? parent.width + 2 * offset : 0
    height: parent ? parent.height + 2 * offset : 0
    z: 100
    visible: control !== null && control.visualFocus === true
    radius: controlRadius + offset
    antialiasing: true
    color: "transparent"
    border.width: 2
    border.color: AppColor.accent
}
