import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// A confirmation alert inside the window: a title, a message, the destructive action and
// "Cancel". Closing it any way (a button, Escape, a click outside) only closes it; the action
// runs only from its own button. It opens with the keyboard on Cancel, ringed, so that Return
// or Space cancels; the action is one Tab further.
Popup {
    id: root

    property string title
    property string message
    property string confirmTitle

    signal confirmed()

    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Centred over the page that declares it (the page fills the window).
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: 300
    padding: 18

    FocusReturn {
        popup: root
    }

    // Within the popup as it opens, so that no key reaches the action while it fades in; once
    // open, with the reason that draws the ring (it has the keyboard already, so it is set).
    onAboutToShow: cancelButton.focus = true
    onOpened: {
        cancelButton.forceActiveFocus(Qt.TabFocusReason)
        cancelButton.focusReason = Qt.TabFocusReason
    }

    background: PopupSurface {
        radius: 12
    }

    contentItem: ColumnLayout {
        spacing: 10

        Text {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: AppColor.textPrimary
            font.pixelSize: AppFont.body
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "dialogMessage"
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: AppColor.textSecondary
            font.pixelSize: AppFont.callout
        }
        HostActionButton {
            objectName: "confirmButton"
            Layout.fillWidth: true
            Layout.topMargin: 4
            title: root.confirmTitle
            role: "destructive"
            onClicked: {
                root.close()
                root.confirmed()
            }
        }
        HostActionButton {
            id: cancelButton
            objectName: "cancelButton"
            Layout.fillWidth: true
            title: "Cancel"
            role: "secondary"
            onClicked: root.close()
        }
    }
}
