import QtQuick
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import "../design"

// A segmented strip switching between a page's sections: one segment per element of `tabs`, in
// that order, labelled by `titleFor`. Choosing a segment writes its element into `selectedTab`
// (bind a page's state to it with an alias) and emits `activated`. No margins of its own.
Rectangle {
    id: root

    property var tabs: []
    property var selectedTab
    property bool compact: false
    property var titleFor: function(tab) { return String(tab) }

    signal activated(var tab)

    // Small and regular control sizes.
    readonly property int segmentHeight: compact ? 20 : 26
    readonly property int labelSize: compact ? 11 : AppFont.body

    implicitWidth: row.implicitWidth + 4
    implicitHeight: segmentHeight + 4
    radius: 7
    color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g, AppColor.textPrimary.b, 0.06)
    border.width: 1
    border.color: AppColor.borderSubtle

    Row {
        id: row
        x: 2
        y: 2
        spacing: 0

        Repeater {
            model: root.tabs

            AbstractSegment {}
        }
    }

    component AbstractSegment: AbstractButton {
        id: segment
        required property var modelData
        required property int index
        readonly property bool selected: root.selectedTab === modelData

        objectName: "segment_" + index
        width: Math.max(64, label.implicitWidth + (root.compact ? 16 : 24))
        height: root.segmentHeight
        padding: 0
        Accessible.role: Accessible.PageTab
        Accessible.name: label.text

        background: Rectangle {
            radius: 5
            antialiasing: true
            color: segment.selected ? AppColor.card : "transparent"
            border.width: segment.selected ? 1 : 0
            border.color: AppColor.borderSubtle
            FocusRing {
                control: segment
                controlRadius: 5
            }
        }
        contentItem: Text {
            id: label
            objectName: "label"
            text: root.titleFor(segment.modelData)
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: AppColor.textPrimary
            font.pixelSize: root.labelSize
            font.weight: segment.selected ? Font.DemiBold : Font.Normal
        }
        onClicked: {
            root.selectedTab = segment.modelData
            root.activated(segment.modelData)
        }
    }
}
