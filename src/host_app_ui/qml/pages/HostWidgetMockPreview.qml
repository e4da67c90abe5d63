import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// A drawn picture of a medium desktop widget, always in the same state: ready, a sample address,
// Stop and Restart. Nothing in it reacts to clicks.
GlassSurface {
    id: root

    radius: 12
    isInteractive: false
    isFloating: false
    width: 240
    implicitWidth: 240
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                objectName: "readyDot"
                implicitWidth: 7
                implicitHeight: 7
                radius: 3.5
                antialiasing: true
                color: AppColor.green
            }
            Text {
                text: "norvane host"
                textFormat: Text.PlainText
                color: AppColor.textPrimary
                font.pixelSize: AppFont.caption
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                implicitWidth: chip.implicitWidth + 12
                implicitHeight: chip.implicitHeight + 4
                radius: height / 2
                antialiasing: true
                color: AppColor.material
                Text {
                    id: chip
                    objectName: "readyChip"
                    anchors.centerIn: parent
                    text: "READY"
                    textFormat: Text.PlainText
                    color: AppColor.textSecondary
                    font.pixelSize: AppFont.caption2
                    font.weight: Font.DemiBold
                }
            }
        }
        Text {
            objectName: "sampleAddress"
            text: "192.168.1.42:51820"
            textFormat: Text.PlainText
            color: AppColor.textSecondary
            font.pixelSize: AppFont.caption2
            font.family: AppFont.monospaceFamily
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: [
                    { title: "Stop", symbol: "stop.fill", tint: AppColor.red,
                      ink: AppColor.red },
                    { title: "Restart", symbol: "arrow.clockwise", tint: AppColor.textSecondary,
                      ink: AppColor.textPrimary }
                ]
                delegate: Rectangle {
                    required property var modelData
                    objectName: "mock" + modelData.title
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: mockLabel.implicitHeight + 10
                    radius: height / 2
                    antialiasing: true
                    color: Qt.rgba(modelData.tint.r, modelData.tint.g, modelData.tint.b, 0.12)
                    border.width: 0.5
                    border.color: Qt.rgba(modelData.tint.r, modelData.tint.g, modelData.tint.b,
                                          0.3)
                    Row {
                        id: mockLabel
                        anchors.centerIn: parent
                        spacing: 4
                        SymbolGlyph {
                            anchors.verticalCenter: parent.verticalCenter
                            width: AppFont.caption
                            height: AppFont.caption
                            name: modelData.symbol
                            color: modelData.ink
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.title
                            textFormat: Text.PlainText
                            color: modelData.ink
                            font.pixelSize: AppFont.caption
                            font.weight: Font.Medium
                        }
                    }
                }
            }
        }
    }
}
