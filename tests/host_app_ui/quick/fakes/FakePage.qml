import QtQuick

// Stands in for a page the main window shows in a popover or sheet (settings, widget help,
// setup guide): the inputs and callbacks they share, and a size of its own.
Item {
    property var environment
    signal showOnboarding()
    signal dismiss()

    implicitWidth: 200
    implicitHeight: 120
}
