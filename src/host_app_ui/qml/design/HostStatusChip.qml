import QtQuick
import Norvane.Design 1.0

// A capsule naming a state: a coloured dot and a short word. `label`, when set, replaces the
// role's word; the dot keeps the role's colour. The chip is as wide as its text.
GlassSurface {
    id: root

    // "ready", "active", "streaming", "advertised", "awaiting", "stopped" or "error".
    property string role: "ready"
    property var label: undefined

    readonly property var roles: ({
        "ready": { text: "Ready", color: AppColor.green },
        "active": { text: "Active", color: AppColor.accent },
        "streaming": { text: "Streaming", color: AppColor.accent },
        "advertised": { text: "Advertised", color: AppColor.green },
        "awaiting": { text: "Awaiting", color: AppColor.orange },
        "stopped": { text: "Stopped", color: AppColor.textSecondary },
        "error": { text: "Error", color: AppColor.red }
    })
    readonly property var entry: roles[role] !== undefined ? roles[role] : roles["stopped"]
    readonly property color dotColor: entry.color
    readonly property string shownText: label !== undefined && label !== null ? String(label)
                                                                               : entry.text

    capsule: true
    isInteractive: false
    isFloating: false
    width: implicitWidth
    height: implicitHeight

    Row {
        id: row
        x: 8
        y: 3
        spacing: 5
        Rectangle {
            objectName: "dot"
            width: 6
            height: 6
            radius: 3
            antialiasing: true
            color: root.dotColor
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            text: root.shownText
            textFormat: Text.PlainText
            color: AppColor.textPrimary
            font.pixelSize: AppFont.caption
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    // The childrenRect of the content starts at the row: add the trailing and bottom padding.
    implicitWidth: row.x + row.width + 8
    implicitHeight: row.y + row.height + 3
}
