import QtQuick

// Stands in for the trust prompt banner: its inputs and its two answers.
Rectangle {
    property var prompt
    property var deadline
    signal approve()
    signal reject()
    implicitHeight: 40
    color: "#fde"
}
