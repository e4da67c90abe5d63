import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// Where clients reach this computer: one copyable row per connect address.
GlassSurface {
    id: root

    property var dashboard

    radius: 12
    implicitHeight: column.implicitHeight + 28

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: root.width - 28
        spacing: 10

        Row {
            spacing: 5
            SymbolGlyph {
                anchors.verticalCenter: parent.verticalCenter
                width: AppFont.caption + 1
                height: AppFont.caption + 1
                name: "network"
                color: AppColor.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Connect from")
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption
                font.weight: Font.DemiBold
            }
        }

        Repeater {
            model: root.dashboard.connectAddresses
            delegate: HostConnectAddressRow {
                required property var modelData
                Layout.fillWidth: true
                entry: modelData
                copied: root.dashboard.copiedAddress === modelData.value
                valueColor: AppColor.textPrimary
                accent: AppColor.primaryAccent
                onClicked: root.dashboard.copyAddress(modelData)
            }
        }
    }
}
