import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Norvane.Design 1.0
import "../design"

// A page shown over the main window: a popover next to its toolbar button, or a sheet. The page
// is built from `source` each time the popup opens (with `pageProperties` as its initial
// values) and dropped when it closes, so it starts afresh every time, as a page shown anew does.
// `shown` is the owner's flag; when the popup closes by itself (Escape, a click outside) it
// reports `dismissed` and the owner clears the flag. While it is open the keyboard stays in it
// (Tab and Shift+Tab go round its controls); when it closes, the keyboard goes back to where it
// was.
Popup {
    id: popup

    property url source
    property var pageProperties: ({})
    property bool shown: false
    // The page's width; 0 lets the page choose.
    property real pageWidth: 0
    readonly property var page: loader.item

    signal dismissed()

    padding: 0
    margins: 8
    focus: true
    // While its page stands one of its own sheets over the window (the page's `sheetShown`), the
    // popover steps aside: the sheet stands alone over the dimmed window, as the window's other
    // sheets do, with no text of the popover showing round it.
    opacity: page && page.sheetShown === true ? 0 : 1

    onShownChanged: sync()
    Component.onCompleted: sync()
    // A popup opened before its item is in a window is placed and dimmed wrongly: it opens
    // once the window is there (the application loads the view before showing it).
    readonly property bool inWindow: parent !== null && parent.Window.window !== null
    onInWindowChanged: Qt.callLater(sync)

    function sync() {
        if (shown && !visible && inWindow) {
            loader.setSource(source, pageProperties)
            open()
        } else if (!shown && visible) {
            close()
        }
    }

    onClosed: {
        loader.source = ""
        if (shown)
            dismissed()
    }

    // The window behind a modal popup, dimmed in either appearance.
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, AppColor.dark ? 0.5 : 0.3)
    }

    // The fill behind the page: the card colour for a popover's page, the window background
    // for a sheet's.
    property color surfaceColor: AppColor.card

    background: PopupSurface {
        radius: 10
        color: popup.surfaceColor
    }

    // The page scrolls itself (one scroll area, never one inside another): the popup is only as
    // large as the page asks and as `maxWidth` and `maxHeight` allow, and the page takes that.
    property real maxHeight: Infinity
    property real maxWidth: Infinity
    width: Math.min(pageWidth > 0 ? pageWidth : implicitWidth, maxWidth)
    height: Math.min(implicitHeight, maxHeight)

    // The page takes the keyboard as the popup opens, so that its own keys (scrolling) work
    // before Tab reaches one of its controls.
    contentItem: Loader {
        id: loader
        focus: true
    }

    FocusReturn {
        popup: popup
    }
}
