import QtQuick

// Stands in for the permissions page: what it is given.
Rectangle {
    property var environment
    property var viewModel
    color: "#def"
}
