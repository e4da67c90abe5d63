import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Norvane.Design 1.0
import "../design"

// A page shown as a sheet of the settings page: a dimmed modal Popup centred in the window,
// holding the page `source` built with the environment. The page is built on the first opening
// and kept, so the view model it creates lives as long as the settings page; its own Done
// button (signal done) closes the sheet, as does Escape. While it is open the keyboard stays in
// it; when it closes, the keyboard goes back to where it was.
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
    }

    background: Rectangle {
        radius: 12
        antialiasing: true
        color: AppColor.windowBackground
        border.width: 1
        border.color: AppColor.borderSubtle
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
