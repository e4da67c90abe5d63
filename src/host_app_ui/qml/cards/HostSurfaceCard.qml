import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A titled card framing one block of page content: the heading row (symbol in the accent, title,
// optional subtitle), a divider, then the content stacked 10 px apart, on the card surface.
// waveIndex and waveStep are carried for the pages that pass them; nothing drawn depends on them.
Rectangle {
    id: root

    property string title
    // The empty string means no subtitle line.
    property string subtitle: ""
    property string systemImage: ""
    property color accent: AppColor.primaryAccent
    property int waveIndex: 0
    property real waveStep: 0.06

    default property alias content: body.data

    radius: 12
    antialiasing: true
    color: AppColor.card
    border.width: 1
    border.color: AppColor.borderSubtle
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 0

        RowLayout {
            objectName: "headingRow"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 12
            spacing: 8

            CardSymbol {
                objectName: "headingSymbol"
                Layout.alignment: Qt.AlignVCenter
                name: root.systemImage
                color: root.accent
            }
            Text {
                Layout.alignment: Qt.AlignVCenter
                text: root.title
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: AppFont.body
                font.weight: Font.DemiBold
            }
            Item {
                Layout.fillWidth: true
            }
        }

        Text {
            objectName: "subtitle"
            visible: root.subtitle !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 2
            Layout.bottomMargin: 10
            text: root.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: AppColor.textSecondary
            font.pixelSize: AppFont.caption
        }

        Rectangle {
            objectName: "divider"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: AppColor.borderSubtle
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 10
        }
    }
}
