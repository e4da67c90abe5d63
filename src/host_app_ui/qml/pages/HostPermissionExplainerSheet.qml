import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// Shown once before the first permission check: what the host is about to check and why, in a
// variant for a host with remote input and one for a view-only host. It stores nothing and does
// not close itself: Continue (or Return) emits `continued` and the presenter closes it, which
// gives the keyboard to `defaultButton` as it opens.
Rectangle {
    id: root

    property bool supportsRemoteInput: true
    signal continued()

    readonly property var texts: PermissionRules.explainerTexts(supportsRemoteInput)
    readonly property Item defaultButton: continueButton

    // The sheet's surface is the backdrop.
    color: "transparent"
    implicitWidth: 460
    implicitHeight: column.implicitHeight + 56

    // The sheet's default action, wherever the keyboard is: Continue is its one control, and a
    // presenter need not hand the sheet the keyboard. Shift+Return and the like are other
    // sequences and do nothing.
    Shortcut {
        sequence: "Return"
        context: Qt.WindowShortcut
        onActivated: root.continued()
    }

    component ExplainerRow: RowLayout {
        property string icon
        property string title
        property string body
        Layout.fillWidth: true
        spacing: 14
        Item {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 24
            Layout.preferredHeight: 22
            SymbolGlyph {
                objectName: "rowSymbol"
                anchors.centerIn: parent
                width: 18
                height: 18
                name: icon
                color: AppColor.primaryAccent
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: title
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: AppFont.callout
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "rowBody"
                Layout.fillWidth: true
                text: body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColor.textSecondary
                font.pixelSize: 11
            }
        }
    }

    ColumnLayout {
        id: column
        x: 28
        y: 28
        width: root.width - 56
        spacing: 20

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "title"
                text: root.texts.title
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "intro"
                Layout.fillWidth: true
                text: root.texts.intro
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColor.textSecondary
                font.pixelSize: AppFont.callout
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12
            ExplainerRow {
                objectName: "firstRow"
                icon: root.texts.firstSymbol
                title: root.texts.firstTitle
                body: root.texts.firstBody
            }
            ExplainerRow {
                objectName: "secondRow"
                icon: root.texts.secondSymbol
                title: root.texts.secondTitle
                body: root.texts.secondBody
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "privacyHeading"
                text: root.texts.privacyHeading
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "privacyText"
                Layout.fillWidth: true
                text: root.texts.privacyText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                id: continueButton
                objectName: "continueButton"
                text: qsTr("Continue")
                onClicked: root.continued()
                contentItem: Text {
                    text: continueButton.text
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: AppFont.body
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 96
                    implicitHeight: 32
                    radius: 7
                    color: continueButton.down ? Qt.darker(AppColor.primaryAccent, 1.15)
                                               : AppColor.primaryAccent
                    FocusRing {
                        control: continueButton
                        controlRadius: 7
                    }
                }
            }
        }
    }
}
