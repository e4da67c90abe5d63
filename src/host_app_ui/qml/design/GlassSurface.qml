import QtQuick
import Qt5Compat.GraphicalEffects
import Norvane.Design 1.0

// The surface behind cards, chips and banners: a translucent fill of the theme (Qt has no glass
// material), or the opaque card colour when transparency is reduced, with a 1 px inside border
// and a shadow under the whole composite. Children are the content, laid over the fill; the
// surface takes no clicks itself, so controls on it receive theirs.
Item {
    id: root

    // Shape: a rounded rectangle of `radius`, or a capsule (radius half the shorter side).
    property real radius: 12
    property bool capsule: false
    // Kept for callers that mark the one interactive surface; the fill has no pointer reaction.
    property bool isInteractive: false
    property bool isFloating: false
    property bool reduceTransparency: AppColor.reduceTransparency

    default property alias content: contentItem.data

    readonly property real cornerRadius: capsule ? Math.min(width, height) / 2 : radius
    readonly property real borderOpacity: AppColor.dark ? 0.24 : 0.12
    readonly property real shadowOpacity: isFloating ? (AppColor.dark ? 0.24 : 0.10) : 0.04
    readonly property real shadowRadius: isFloating ? 18 : 8
    readonly property real shadowOffset: isFloating ? 8 : 3

    implicitWidth: contentItem.childrenRect.width
    implicitHeight: contentItem.childrenRect.height

    Item {
        id: composite
        anchors.fill: parent

        layer.enabled: true
        layer.effect: DropShadow {
            transparentBorder: true
            horizontalOffset: 0
            verticalOffset: root.shadowOffset
            radius: root.shadowRadius
            samples: 2 * Math.ceil(root.shadowRadius) + 1
            color: Qt.rgba(0, 0, 0, root.shadowOpacity)
        }

        Rectangle {
            anchors.fill: parent
            radius: root.cornerRadius
            antialiasing: true
            color: root.reduceTransparency ? AppColor.card : AppColor.glassFill
        }

        Item {
            id: contentItem
            anchors.fill: parent
        }

        Rectangle {
            anchors.fill: parent
            radius: root.cornerRadius
            antialiasing: true
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                  AppColor.textPrimary.b, root.borderOpacity)
        }
    }
}
