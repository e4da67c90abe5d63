import QtQuick
import Qt5Compat.GraphicalEffects as Effects
import Norvane.Design 1.0
import Norvane.Views 1.0

// The compact card's living surface: three blurred lights drifting under a frosted fill, two
// brighter lights over it, a highlight on the upper half and a diagonal sheen, all clipped to
// the card's rounded shape. A function of `t` (seconds) alone; the same in every host state.
// Blurred circles are radial gradients that fade out over the blur radius; the additive blend
// is drawn as plain alpha blending, the closest Qt Quick has.
Item {
    id: root

    property real t: 0
    readonly property var effects: CompactDashboardRules.effects(t)
    readonly property real cornerRadius: 16

    component Light: Effects.RadialGradient {
        id: light
        // Diameter and blur radius in points; offset from the card's centre.
        property real diameter
        property real blur
        property var place: ({ x: 0, y: 0, opacity: 0 })
        property color tint
        readonly property real reach: diameter / 2 + blur
        readonly property color solid: Qt.rgba(tint.r, tint.g, tint.b, place.opacity)
        width: 2 * reach
        height: 2 * reach
        x: root.width / 2 + place.x - reach
        y: root.height / 2 + place.y - reach
        // The gradient's 1.0 at the item's edge (its default radius is the whole width).
        horizontalRadius: reach
        verticalRadius: reach
        gradient: Gradient {
            GradientStop { position: 0; color: light.solid }
            GradientStop {
                position: Math.max(0, (light.diameter / 2 - light.blur) / light.reach)
                color: light.solid
            }
            GradientStop {
                position: 1
                color: Qt.rgba(light.tint.r, light.tint.g, light.tint.b, 0)
            }
        }
    }

    Item {
        id: surface
        anchors.fill: parent
        layer.enabled: true
        layer.effect: Effects.OpacityMask {
            maskSource: Rectangle {
                width: surface.width
                height: surface.height
                radius: root.cornerRadius
            }
        }

        Light {
            objectName: "glow0"
            diameter: 200; blur: 46; tint: Qt.rgba(0.40, 0.66, 1.0, 1)
            place: root.effects.glow[0]
        }
        Light {
            objectName: "glow1"
            diameter: 165; blur: 46; tint: Qt.rgba(0.58, 0.80, 1.0, 1)
            place: root.effects.glow[1]
        }
        Light {
            objectName: "glow2"
            diameter: 130; blur: 42; tint: "white"
            place: root.effects.glow[2]
        }
        Rectangle {
            anchors.fill: parent
            color: AppColor.material
        }
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0.05, 0.07, 0.14, 0.16)
        }
        Light {
            objectName: "bloom0"
            diameter: 150; blur: 38; tint: Qt.rgba(0.45, 0.70, 1.0, 1)
            place: root.effects.bloom[0]
        }
        Light {
            objectName: "bloom1"
            diameter: 90; blur: 26; tint: Qt.rgba(0.60, 0.85, 1.0, 1)
            place: root.effects.bloom[1]
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.66, 0.82, 1.0, 0.14) }
                GradientStop { position: 0.5; color: Qt.rgba(0.66, 0.82, 1.0, 0) }
            }
        }
        Effects.LinearGradient {
            objectName: "sheen"
            anchors.fill: parent
            start: Qt.point(root.effects.sheenStart.x * width, root.effects.sheenStart.y * height)
            end: Qt.point(root.effects.sheenEnd.x * width, root.effects.sheenEnd.y * height)
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.12) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
    }
}
