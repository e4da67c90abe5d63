import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The in-window card asking whether a client that is not trusted yet may pair and control this
// computer: who asks, the end of its fingerprint, the countdown to the automatic rejection, and
// Reject and Approve. It decides nothing: each press emits its signal once.
GlassSurface {
    id: root

    // { id, displayName, fingerprint, code }; the one-time code may be absent.
    property var prompt: ({ id: "", displayName: "", fingerprint: "" })
    readonly property string code: prompt && prompt.code ? String(prompt.code) : ""
    // When the request is rejected automatically, in ms since the epoch; null shows no countdown.
    property var deadline: null
    // The clock, in ms since the epoch: a timer moves it once a second; a test sets it.
    property real now: clockNow
    property real clockNow: Date.now()

    signal approve()
    signal reject()

    // A request that follows a withdrawn one says so and takes no click for a moment, so that a
    // click meant for the earlier request does not answer this one.
    readonly property bool followsWithdrawn: !!(prompt && prompt.followsWithdrawn)
    property bool guarded: false
    property int guardMilliseconds: 1000
    property string guardedId: ""
    onPromptChanged: guard()
    Component.onCompleted: guard()
    function guard() {
        if (!prompt || String(prompt.id) === guardedId)
            return
        guardedId = String(prompt.id)
        guarded = !!prompt.followsWithdrawn
        if (guarded)
            guardTimer.restart()
    }
    Timer {
        id: guardTimer
        interval: root.guardMilliseconds
        onTriggered: root.guarded = false
    }

    readonly property bool hasDeadline: deadline !== null && deadline !== undefined
    readonly property var countdown: hasDeadline ? TrustRules.countdown(Number(deadline), now)
                                                 : null

    radius: 12
    isInteractive: true
    isFloating: false
    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 28

    Timer {
        interval: 1000
        repeat: true
        running: root.hasDeadline
        triggeredOnStart: true
        onTriggered: root.clockNow = Date.now()
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: root.width - 28
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolGlyph {
                objectName: "headingSymbol"
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: "person.crop.circle.badge.questionmark"
                color: AppColor.primaryAccent
            }
            Text {
                text: qsTr("Pairing request")
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "countdown"
                visible: root.hasDeadline
                text: root.countdown ? root.countdown.text : ""
                textFormat: Text.PlainText
                color: root.countdown && root.countdown.urgent ? AppColor.red
                                                               : AppColor.textSecondary
                font.pixelSize: AppFont.caption
            }
        }

        Text {
            objectName: "withdrawnNotice"
            Layout.fillWidth: true
            visible: root.followsWithdrawn
            text: qsTr("The previous request was withdrawn.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColor.red
            font.pixelSize: AppFont.caption
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "requestLine"
            Layout.fillWidth: true
            text: TrustRules.requestLine(root.prompt ? String(root.prompt.displayName) : "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColor.textPrimary
            font.pixelSize: AppFont.callout
            font.weight: Font.Medium
        }

        Text {
            objectName: "fingerprintLine"
            Layout.fillWidth: true
            text: TrustRules.fingerprintLine(root.prompt ? String(root.prompt.fingerprint) : "")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: AppColor.textSecondary
            font.pixelSize: AppFont.caption
            font.family: AppFont.monospaceFamily
        }

        // The code a script approving by URL needs, selectable so it can be copied.
        RowLayout {
            objectName: "codeRow"
            Layout.fillWidth: true
            visible: root.code.length > 0
            spacing: 6
            Text {
                text: qsTr("One-time code")
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption
            }
            TextEdit {
                objectName: "codeValue"
                Layout.fillWidth: true
                text: root.code
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                color: AppColor.textPrimary
                selectionColor: AppColor.primaryAccent
                font.pixelSize: AppFont.caption
                font.family: AppFont.monospaceFamily
                font.weight: Font.DemiBold
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Button {
                id: rejectButton
                objectName: "rejectButton"
                text: qsTr("Reject")
                enabled: !root.guarded
                opacity: enabled ? 1 : 0.5
                onClicked: root.reject()
                contentItem: Text {
                    text: rejectButton.text
                    textFormat: Text.PlainText
                    color: AppColor.red
                    font.pixelSize: AppFont.body
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 72
                    implicitHeight: 26
                    radius: 6
                    color: rejectButton.down ? Qt.darker(AppColor.card, 1.08) : AppColor.card
                    border.width: 1
                    border.color: AppColor.borderSubtle
                    FocusRing {
                        control: rejectButton
                        controlRadius: 6
                    }
                }
            }
            Button {
                id: approveButton
                objectName: "approveButton"
                text: qsTr("Approve")
                enabled: !root.guarded
                opacity: enabled ? 1 : 0.5
                onClicked: root.approve()
                contentItem: Text {
                    text: approveButton.text
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: AppFont.body
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 72
                    implicitHeight: 26
                    radius: 6
                    color: approveButton.down ? Qt.darker(AppColor.primaryAccent, 1.15)
                                              : AppColor.primaryAccent
                    FocusRing {
                        control: approveButton
                        controlRadius: 6
                    }
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
}
