import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Norvane.Design 1.0
import "../design"

// A page shown as a sheet of the settings page: a dimmed modal Popup centred in the window,
// holding the page `source` built with the environment. The page is built on the first opening
// and kept, so the view model it creates lives as long as the settings page; its own Done
// button (signal done) closes the sheet, as does Escape. While it is open the keyboard stays in
// it, starting on the page's `defaultButton` (its Done) when the page names one, ringed: Return
// then only closes the sheet. When it closes, the keyboard goes back to where it was.
Popup {
    id: sheet

    property var environment
    property url source
    readonly property Item page: loader.item

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 40, 560) : 560
    height: parent ? Math.min(parent.height - 40, 600) : 600
    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    focus: true

    onAboutToShow: {
        if (loader.status === Loader.Null)
            loader.setSource(sheet.source, { environment: sheet.environment })
        // Within the sheet only, so that the keyboard lands there as the sheet takes it, not on
        // the control it had when the sheet last closed.
        if (page && page.defaultButton)
            page.defaultButton.focus = true
    }
    // Once open, with the reason that draws its ring (it has the keyboard already, so it is set).
    onOpened: {
        if (!page || !page.defaultButton)
            return
        page.defaultButton.forceActiveFocus(Qt.TabFocusReason)
        page.defaultButton.focusReason = Qt.TabFocusReason
    }

    background: PopupSurface {
        radius: 12
        color: AppColor.windowBackground
    }

    contentItem: Loader {
        id: loader
        focus: true
    }

    FocusReturn {
        popup: sheet
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onDone() { sheet.close() }
    }
}
