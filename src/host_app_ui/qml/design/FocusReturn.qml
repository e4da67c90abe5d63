import QtQuick
import QtQuick.Templates as T

// Gives the keyboard back, when `popup` closes, to the item that had it when the popup opened
// (most often the button that opened it), for the same reason, so a control the keyboard had
// is ringed again. Qt hands it to the window's root instead: the start of the tab order. An item
// that has gone, or is hidden or disabled by then, gets nothing back.
QtObject {
    id: root

    property T.Popup popup
    property Item holder: null
    property int reason: Qt.OtherFocusReason

    readonly property Connections watch: Connections {
        target: root.popup
        // Before the popup takes the keyboard itself.
        function onAboutToShow() {
            const window = root.popup.parent ? root.popup.parent.Window : null
            root.holder = window ? window.activeFocusItem : null
            root.reason = root.holder && root.holder.focusReason !== undefined
                ? root.holder.focusReason : Qt.OtherFocusReason
        }
        function onClosed() {
            const holder = root.holder
            root.holder = null
            if (!holder || !holder.visible || !holder.enabled)
                return
            holder.forceActiveFocus(root.reason)
            // Qt may have handed it back already (to a popup under this one, whose own focus went
            // back to it), for another reason: the reason decides the ring.
            if (holder.focusReason !== undefined)
                holder.focusReason = root.reason
        }
    }
}
