import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0

// The help popover about controlling the host from the desktop. No widget ships for this
// desktop: the steps name the tray panel and what a widget of the user's own reads and runs.
Item {
    id: root

    readonly property var texts: SettingsRules.texts

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12

        RowLayout {
            spacing: 6
            SymbolGlyph {
                Layout.preferredWidth: AppFont.body + 1
                Layout.preferredHeight: AppFont.body + 1
                name: "square.grid.2x2"
                color: AppColor.textPrimary
            }
            Text {
                text: "Desktop Widget"
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: AppFont.body
                font.weight: Font.DemiBold
            }
        }
        Text {
            objectName: "intro"
            Layout.fillWidth: true
            text: "Keep this host a click away \u2014 without leaving the window open."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColor.textSecondary
            font.pixelSize: AppFont.callout
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: [
                    [root.texts.widgetTrayStepTitle, root.texts.widgetTrayStepDetail],
                    [root.texts.widgetOwnStepTitle, root.texts.widgetOwnStepDetail],
                    [root.texts.widgetButtonsStepTitle, root.texts.widgetButtonsStepDetail]
                ]
                delegate: GuideStep {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    badgeSize: 16
                    spacing: 9
                    number: index + 1
                    title: modelData[0]
                    detail: modelData[1]
                }
            }
        }
        GuideNote {
            Layout.fillWidth: true
            text: "Widget buttons control this host directly, even when the window is closed."
        }
    }
}
