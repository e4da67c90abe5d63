import QtQuick

// A scrolling page for the keyboard: a control inside `flickable` that the keyboard moves to
// (it draws its ring) is scrolled into sight, and PageUp, PageDown, Home and End scroll the page.
// Keys reach the item that has the keyboard first, then its ancestors: the page's root hands
// them on with `Keys.onPressed: (event) => event.accepted = scroller.scroll(event.key)` and
// takes the keyboard itself (`focus: true`) while none of its controls has it.
Item {
    id: root

    property Flickable flickable
    // Kept clear above and below a control scrolled into sight, and of a page on each step.
    property real margin: 12

    readonly property real lastContentY: flickable ? Math.max(0, flickable.contentHeight
                                                                 - flickable.height) : 0

    visible: false

    function scrollTo(y) {
        flickable.contentY = Math.max(0, Math.min(lastContentY, y))
    }

    // Scrolls for `key`; false for a key that is not one of the four, or while the page is hidden.
    function scroll(key) {
        if (!flickable || !flickable.visible)
            return false
        const page = Math.max(flickable.height - 2 * margin, flickable.height / 2)
        switch (key) {
        case Qt.Key_PageDown:
            scrollTo(flickable.contentY + page)
            return true
        case Qt.Key_PageUp:
            scrollTo(flickable.contentY - page)
            return true
        case Qt.Key_Home:
            scrollTo(0)
            return true
        case Qt.Key_End:
            scrollTo(lastContentY)
            return true
        }
        return false
    }

    function revealFocused() {
        const item = root.Window.activeFocusItem
        if (!flickable || !item || item.visualFocus !== true)
            return
        let inside = item.parent
        while (inside && inside !== flickable.contentItem)
            inside = inside.parent
        if (!inside)
            return
        const box = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        if (box.y - margin < flickable.contentY)
            scrollTo(box.y - margin)
        else if (box.y + box.height + margin > flickable.contentY + flickable.height)
            scrollTo(Math.min(box.y - margin, box.y + box.height + margin - flickable.height))
    }

    Connections {
        target: root.Window
        // A turn later: the control says whether the keyboard brought it there once its focus
        // event is delivered.
        function onActiveFocusItemChanged() { Qt.callLater(root.revealFocused) }
    }
}
