import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The card of one paired client: its name (quoted) with the Active and Revoked chips, when it was
// trusted and last seen, the start of its fingerprint, labelled and in the name's weight, and the
// buttons for the actions it was given (a null action hides its button). The tile only runs those
// actions.
Item {
    id: root

    // { id, displayName, fingerprint, trustedAt, lastSeenAt (undefined when never seen),
    // isRevoked }.
    property var peer: ({})
    property bool isActive: false
    property var revoke: null
    property var reTrust: null
    property var remove: null

    readonly property bool hasLastSeen: peer.lastSeenAt !== undefined && peer.lastSeenAt !== null

    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 28

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 12
        antialiasing: true
        color: AppColor.card
        border.width: 1
        border.color: AppColor.borderSubtle
        layer.enabled: true
        layer.effect: DropShadow {
            horizontalOffset: 0
            verticalOffset: 4
            radius: 10
            samples: 21
            color: Qt.rgba(0, 0, 0, 0.2)
            transparentBorder: true
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "displayName"
                text: PageTexts.deviceName(root.peer.displayName || "")
                textFormat: Text.PlainText
                // Both quotes stay in view: the name reads as a name however long.
                elide: Text.ElideMiddle
                // As wide as the name up to what the chips leave: a maximum worked out from the
                // tile's width is not applied again when that width arrives late (the name then
                // overflowed or was not drawn at all). The layout hands out whole pixels, rounding
                // down: a name's own width in whole pixels, or it is cut by a fraction of one,
                // which the middle elision makes a whole word ("Bob" drawn as its quotes alone).
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                color: AppColor.textPrimary
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            HostStatusChip {
                objectName: "activeChip"
                visible: root.isActive
                role: "active"
                label: "Active"
            }
            HostStatusChip {
                objectName: "revokedChip"
                visible: root.peer.isRevoked === true
                role: "error"
                label: "Revoked"
            }
            Item {
                Layout.fillWidth: true
            }
        }

        // Side by side when both dates fit on one line each; otherwise one above the other, so
        // that a date never wraps in a narrow sheet.
        GridLayout {
            Layout.fillWidth: true
            columns: !root.hasLastSeen || root.width - 28 >= trustedRow.implicitWidth
                     + lastSeenRow.implicitWidth + columnSpacing ? 2 : 1
            columnSpacing: 12
            rowSpacing: 0
            HostInfoRow {
                id: trustedRow
                objectName: "trustedRow"
                Layout.fillWidth: true
                label: "trusted"
                value: root.peer.trustedAt ? PageTexts.deviceDate(root.peer.trustedAt) : ""
                isMonospaced: true
            }
            HostInfoRow {
                id: lastSeenRow
                objectName: "lastSeenRow"
                visible: root.hasLastSeen
                Layout.fillWidth: true
                label: "last seen"
                value: root.hasLastSeen ? PageTexts.deviceDate(root.peer.lastSeenAt) : ""
                isMonospaced: true
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "fingerprintLabel"
                text: "Fingerprint"
                textFormat: Text.PlainText
                color: AppColor.textSecondary
                font.pixelSize: AppFont.callout
            }
            Text {
                objectName: "fingerprint"
                Layout.fillWidth: true
                text: PageTexts.fingerprintPrefix(root.peer.fingerprint || "")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: AppColor.textPrimary
                font.pixelSize: 13
                font.weight: Font.DemiBold
                font.family: AppFont.monospaceFamily
            }
        }

        RowLayout {
            spacing: 8
            HostActionButton {
                objectName: "revokeButton"
                visible: root.revoke !== null
                title: "Revoke"
                systemImage: "xmark.circle"
                role: "destructive"
                onClicked: root.revoke()
            }
            HostActionButton {
                objectName: "reTrustButton"
                visible: root.reTrust !== null
                title: "Re-trust"
                systemImage: "checkmark.circle"
                role: "primary"
                onClicked: root.reTrust()
            }
            HostActionButton {
                objectName: "removeButton"
                visible: root.remove !== null
                title: "Remove"
                systemImage: "trash"
                role: "secondary"
                onClicked: root.remove()
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }
}
