import QtQuick

// Stands in for the permission explainer: its input and its continue signal.
Rectangle {
    property bool supportsRemoteInput
    signal continued()
    implicitHeight: 200
    color: "#efd"
}
