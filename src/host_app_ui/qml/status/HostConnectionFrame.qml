import QtQuick
import Qt5Compat.GraphicalEffects
import Norvane.Design 1.0
import Norvane.Views 1.0

// The glowing outline around the window: its colour follows the status card, so a denied
// required permission or a failed advertisement turns it orange in every phase but idle, where
// nothing shows. The root view lays it over the dashboard; it takes no clicks.
Item {
    id: root

    property string phase: "idle"
    property bool hasPermissionBlockers: false
    // The Bonjour advertisement's state by its raw name; "" counts as starting.
    property string advertiserStatus: ""

    readonly property string colorRole: DashboardRules.frameColorRole(phase, hasPermissionBlockers,
                                                                      advertiserStatus)
    readonly property color frameColor: colorRole === "transparent" ? "transparent"
                                                                    : AppColor[colorRole]
    // What is drawn: follows frameColor, easing only when the phase changed.
    property color drawnColor: frameColor
    property string lastPhase: phase

    enabled: false

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, c.a * a) }

    onFrameColorChanged: {
        if (phase !== lastPhase) {
            fade.from = drawnColor
            fade.to = frameColor
            fade.restart()
        } else {
            fade.stop()
            drawnColor = frameColor
        }
        lastPhase = phase
    }
    // A phase change that keeps the colour still counts as seen; deferred so that a colour
    // change of the same update runs first and animates.
    onPhaseChanged: Qt.callLater(function() { root.lastPhase = root.phase })

    ColorAnimation {
        id: fade
        target: root
        property: "drawnColor"
        duration: 250
        easing.type: Easing.InOutQuad
    }

    Rectangle {
        id: outline
        objectName: "outline"
        anchors.fill: parent
        radius: 12
        antialiasing: true
        color: "transparent"
        border.width: 1
        border.color: root.withAlpha(root.drawnColor, 0.38)
        layer.enabled: root.drawnColor.a > 0
        layer.effect: DropShadow {
            transparentBorder: true
            horizontalOffset: 0
            verticalOffset: 0
            radius: 10
            samples: 21
            color: root.withAlpha(root.drawnColor, 0.12)
        }
    }
}
