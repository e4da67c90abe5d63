import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// The title bar of a page shown in a sheet: the page's title in the middle, the page's own
// toolbar items (the children) at the trailing side, then "Done", which emits `done`. Tab goes
// along the row as it is drawn. The sheet starts the keyboard on "Done" (its page's
// `defaultButton`): the items are Shift+Tab away, the nearest first, so the page puts an item
// that empties something (the connection log's Clear) first in the row, the farthest away.
Rectangle {
    id: root

    property string title
    default property alias items: toolbar.data
    // The control that changes nothing, where the sheet starts the keyboard.
    readonly property alias doneButton: doneButton

    signal done()

    implicitHeight: 44
    color: "transparent"

    // In the middle, or as far left as the trailing items need in a narrow sheet; cut short
    // rather than drawn under them.
    Text {
        objectName: "navigationTitle"
        width: Math.min(implicitWidth, buttons.x - 24)
        x: Math.max(12, Math.min((root.width - width) / 2, buttons.x - 12 - width))
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: root.title
        textFormat: Text.PlainText
        color: AppColor.textPrimary
        font.pixelSize: AppFont.body
        font.weight: Font.DemiBold
    }

    // In the order of the tab chain, left to right.
    RowLayout {
        id: buttons
        objectName: "titleBarButtons"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        RowLayout {
            id: toolbar
            spacing: 4
        }
        HostToolbarButton {
            id: doneButton
            objectName: "doneButton"
            title: "Done"
            onClicked: root.done()
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: AppColor.borderSubtle
    }
}
