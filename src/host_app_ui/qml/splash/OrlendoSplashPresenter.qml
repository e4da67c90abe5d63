import QtQuick
import Norvane.Design 1.0

// The splash as an overlay inside a view; the host shows its own splash in a window instead.
// Applied to `content`: while `enabled` and `visible`, the splash lies over it (z 1000) and takes
// its clicks. `minimumDuration` seconds after the overlay appears, or as soon as the overlay is
// rebuilt for a new `config`, `visible` turns false for good and the splash fades out over 0.5 s,
// ease-out. Turning `enabled` off ends it at once, without a fade, and for good. Disabled, the
// content shows alone.
// A modifier rather than a wrapping item, so that `enabled` and `visible` keep their names here
// without disabling or hiding the content.
QtObject {
    id: root

    required property Item content
    // A splash view model: OrlendoSplashConfig.host(…), macClient(…) or iosClient().
    required property QtObject config
    property real minimumDuration: 0
    property bool enabled: true
    property bool visible: true
    property bool reduceMotion: AppColor.reduceMotion

    // Once: a shown overlay fades out; one that left with `enabled` is gone already.
    function hide() {
        if (!visible)
            return
        visible = false
        if (enabled)
            fade.start()
        else
            overlay.opacity = 0
    }

    readonly property NumberAnimation fade: NumberAnimation {
        target: root.overlay
        property: "opacity"
        to: 0
        duration: 500
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]  // ease-out
    }

    readonly property Item overlay: Item {
        objectName: "splashOverlay"
        parent: root.content
        anchors.fill: parent
        z: 1000
        visible: root.enabled && opacity > 0

        // One view per presence of the overlay: made when it appears or its config changes,
        // and its minimum-duration timer goes with it.
        Repeater {
            model: root.enabled && root.config ? [root.config] : []
            delegate: Item {
                id: shown
                required property QtObject modelData
                readonly property double startedAt: Date.now()
                width: root.overlay.width
                height: root.overlay.height

                SplashView {
                    id: view
                    anchors.fill: parent
                    splash: shown.modelData
                    reduceMotion: root.reduceMotion
                }
                FrameAnimation {
                    running: root.overlay.visible && !root.reduceMotion
                    onTriggered: view.elapsed = (Date.now() - shown.startedAt) / 1000
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: root.visible
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                    onWheel: wheel => wheel.accepted = true
                }
                Timer {
                    interval: Math.round(root.minimumDuration * 1000)
                    running: true
                    onTriggered: root.hide()
                }
                Component.onDestruction: root.hide()
            }
        }
    }
}
