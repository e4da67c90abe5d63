import QtQuick
import Qt5Compat.GraphicalEffects
import Norvane.Design 1.0

// The surface of every popover, sheet and confirmation: a rounded fill with a 1 px border, on the
// floating shadow of the design system's surfaces (GlassSurface's), so it stands off the window
// in either appearance. The page shown on it draws no backdrop of its own: one would cover the
// border and square the corners.
Item {
    id: root

    property real radius: 10
    property color color: AppColor.card

    layer.enabled: true
    layer.effect: DropShadow {
        transparentBorder: true
        horizontalOffset: 0
        verticalOffset: 8
        radius: 18
        samples: 37
        color: Qt.rgba(0, 0, 0, AppColor.dark ? 0.24 : 0.10)
    }

    Rectangle {
        objectName: "surfaceFill"
        anchors.fill: parent
        radius: root.radius
        antialiasing: true
        color: root.color
        border.width: 1
        border.color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g, AppColor.textPrimary.b,
                              AppColor.dark ? 0.24 : 0.12)
    }
}
