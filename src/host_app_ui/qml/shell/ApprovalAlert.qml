import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// A modal alert that answers one pending prompt ({ id, ... } or null) with Reject or the
// confirming button. It opens while a prompt is pending and answers exactly once per showing:
// a button gives its answer; closing it any other way (Escape, a click outside) rejects; a
// prompt cleared elsewhere closes it with no answer. Each answer names the prompt it showed,
// so a late answer can never settle a newer prompt. Titles and messages may hold client text:
// they are drawn as plain text, in a bounded number of lines. What the user must check (a
// fingerprint) goes in the field below them, never into client text, where no name can imitate
// it or push it and the buttons out of the alert. Reject is the default button: it has the
// keyboard when the alert opens, so Return, Enter or Space rejects, as Escape does. With a
// `deadline` the alert shows the time left before the request is rejected by itself.
Popup {
    id: alert

    property var prompt: null
    property string title
    property string message
    property string confirmTitle
    // The labelled, selectable fields; each is hidden while its value is empty.
    property string fieldLabel
    property string fieldValue
    property string secondFieldLabel
    property string secondFieldValue
    // Said while the prompt on screen follows one that was withdrawn unanswered; empty: never.
    property string withdrawnNotice
    // When the prompt is rejected by itself, in ms since the epoch; null shows no countdown.
    property var deadline: null
    readonly property bool hasDeadline: deadline !== null && deadline !== undefined
    property real now: Date.now()
    readonly property var countdown: hasDeadline ? TrustRules.countdown(Number(deadline), now)
                                                 : null

    signal answered(bool approved, var promptId)

    // The id of the prompt on screen, and whether this showing already has its answer (or
    // needs none).
    property var shownId: null
    property bool settled: true
    // A prompt that follows a withdrawn one takes no click for a moment: a click meant for the
    // earlier request must not answer this one. Escape and a click outside still reject.
    readonly property bool followsWithdrawn: !!(prompt && prompt.followsWithdrawn)
    property bool guarded: false
    property int guardMilliseconds: 1000

    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: 320
    padding: 20

    onPromptChanged: follow()
    Component.onCompleted: follow()
    // A popup opened before its item is in a window is placed and dimmed wrongly: it opens
    // once the window is there (the application loads the view before showing it).
    readonly property bool inWindow: parent !== null && parent.Window.window !== null
    onInWindowChanged: Qt.callLater(present)

    function follow() {
        if (prompt) {
            if (prompt.id !== shownId || settled) {
                guarded = !!prompt.followsWithdrawn
                if (guarded)
                    guardTimer.restart()
            }
            shownId = prompt.id
            settled = false
        } else {
            settled = true
        }
        present()
    }

    function present() {
        if (!settled && !visible && inWindow)
            open()
        else if (settled && visible)
            close()
    }

    function reply(approved) {
        if (settled)
            return
        settled = true
        answered(approved, shownId)
        close()
    }

    onClosed: reply(false)
    onOpened: rejectButton.forceActiveFocus(Qt.TabFocusReason)

    FocusReturn {
        popup: alert
    }

    Timer {
        interval: 1000
        repeat: true
        running: alert.visible && alert.hasDeadline
        triggeredOnStart: true
        onTriggered: alert.now = Date.now()
    }

    Timer {
        id: guardTimer
        interval: alert.guardMilliseconds
        onTriggered: alert.guarded = false
    }

    // The window behind a modal popup, dimmed in either appearance.
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, AppColor.dark ? 0.5 : 0.3)
    }

    // A label over a value the user can select and copy (a fingerprint to compare, a code to
    // hand to a script).
    component LabelledField: Rectangle {
        id: field
        property string label
        property string value
        property string valueName
        visible: value.length > 0
        Layout.fillWidth: true
        implicitHeight: fieldColumn.implicitHeight + 12
        radius: 6
        color: AppColor.windowBackground
        border.width: 1
        border.color: AppColor.borderSubtle

        ColumnLayout {
            id: fieldColumn
            x: 8
            y: 6
            width: parent.width - 16
            spacing: 2

            Text {
                objectName: field.valueName.replace("Value", "Label")
                text: field.label
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: field.valueName
                Layout.fillWidth: true
                text: field.value
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                // A fingerprint is one 64-character word.
                wrapMode: TextEdit.WrapAnywhere
                color: AppColor.textPrimary
                selectionColor: AppColor.primaryAccent
                font.pixelSize: AppFont.caption
                font.family: AppFont.monospaceFamily
            }
        }
    }

    background: Rectangle {
        radius: 12
        antialiasing: true
        color: AppColor.card
        border.width: 1
        border.color: AppColor.borderSubtle
    }

    contentItem: ColumnLayout {
        spacing: 10

        HostAppLogo {
            Layout.alignment: Qt.AlignHCenter
            size: 48
            cornerRadius: 11
        }

        Text {
            objectName: "title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: alert.title
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            clip: true
            color: AppColor.textPrimary
            font.pixelSize: AppFont.body
            font.bold: true
        }

        Text {
            objectName: "message"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 4
            elide: Text.ElideRight
            clip: true
            color: AppColor.textPrimary
            font.pixelSize: AppFont.caption
        }

        Text {
            objectName: "withdrawnNotice"
            Layout.fillWidth: true
            visible: alert.followsWithdrawn && alert.withdrawnNotice.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: alert.withdrawnNotice
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: AppColor.error
            font.pixelSize: AppFont.caption
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "alertCountdown"
            Layout.fillWidth: true
            visible: alert.hasDeadline
            horizontalAlignment: Text.AlignHCenter
            text: alert.countdown ? alert.countdown.text : ""
            textFormat: Text.PlainText
            color: alert.countdown && alert.countdown.urgent ? AppColor.red
                                                             : AppColor.textSecondary
            font.pixelSize: AppFont.caption
        }

        LabelledField {
            objectName: "field"
            label: alert.fieldLabel
            value: alert.fieldValue
            valueName: "fieldValue"
        }

        LabelledField {
            objectName: "secondField"
            label: alert.secondFieldLabel
            value: alert.secondFieldValue
            valueName: "secondFieldValue"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8

            HostActionButton {
                id: rejectButton
                objectName: alert.objectName + "Reject"
                Layout.fillWidth: true
                title: qsTr("Reject")
                role: "destructive"
                enabled: !alert.guarded
                opacity: enabled ? 1 : 0.5
                onClicked: alert.reply(false)
            }
            HostActionButton {
                // "trustAlertApprove", "fileAlertSave": the alert's name and the button's title.
                objectName: alert.objectName + alert.confirmTitle
                Layout.fillWidth: true
                title: alert.confirmTitle
                role: "primary"
                enabled: !alert.guarded
                opacity: enabled ? 1 : 0.5
                onClicked: alert.reply(true)
            }
        }
    }
}
