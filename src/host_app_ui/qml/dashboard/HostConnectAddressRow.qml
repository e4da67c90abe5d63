import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// One connect address as a button that copies it: the kind in a small capsule, the address, and
// a copy symbol that turns into a green check while this address is the one copied last.
// `accent` is carried for callers that pass it; nothing drawn depends on it.
AbstractButton {
    id: root

    property var entry: ({ label: "", value: "" })
    property bool copied: false
    property color valueColor: AppColor.textPrimary
    property color accent: AppColor.primaryAccent

    objectName: "addressRow_" + entry.label
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.text: qsTr("Copy %1").arg(entry.value)
    Accessible.name: ToolTip.text
    leftPadding: 10
    rightPadding: 10
    topPadding: 7
    bottomPadding: 7

    contentItem: RowLayout {
        spacing: 8

        Rectangle {
            implicitWidth: kind.implicitWidth + 12
            implicitHeight: kind.implicitHeight + 4
            radius: height / 2
            antialiasing: true
            color: "transparent"
            border.width: 0.5
            border.color: AppColor.borderSubtle
            Text {
                id: kind
                objectName: "label"
                anchors.centerIn: parent
                text: root.entry.label.toUpperCase()
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption2
                font.weight: Font.DemiBold
            }
        }
        Text {
            objectName: "value"
            Layout.fillWidth: true
            text: root.entry.value
            textFormat: Text.PlainText
            color: root.valueColor
            font.family: AppFont.monospaceFamily
            font.pixelSize: AppFont.callout
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(AppFont.callout * 0.7)
            elide: Text.ElideRight
        }
        // The copy symbol and the checkmark cross-fade in 0.15 s.
        Item {
            id: mark
            objectName: "mark"
            readonly property string name: root.copied ? "checkmark" : "doc.on.doc"
            Layout.preferredWidth: AppFont.callout
            Layout.preferredHeight: AppFont.callout

            SymbolGlyph {
                anchors.fill: parent
                name: "doc.on.doc"
                color: AppColor.textSecondary
                opacity: root.copied ? 0 : 1
                Behavior on opacity {
                    NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
                }
            }
            SymbolGlyph {
                anchors.fill: parent
                name: "checkmark"
                color: AppColor.green
                opacity: root.copied ? 1 : 0
                Behavior on opacity {
                    NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
                }
            }
        }
    }

    background: Rectangle {
        radius: 7
        antialiasing: true
        color: root.down ? Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                   AppColor.textPrimary.b, 0.05) : "transparent"
        border.width: 1
        border.color: AppColor.borderSubtle
        FocusRing {
            control: root
            controlRadius: 7
        }
    }
}
