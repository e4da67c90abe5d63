import QtQuick
import QtTest
import Norvane.Splash
import "qrc:/norvane/qml/splash"

// The splash as an overlay inside a view: over the content and taking its clicks while shown,
// fading out (not cut) after its minimum duration or when its overlay is rebuilt, cut when it is
// disabled early, and absent when disabled.
Item {
    id: root
    width: 520
    height: 600

    Component {
        id: page
        Rectangle {
            property int clicks: 0
            width: 520
            height: 600
            color: "gray"
            MouseArea {
                anchors.fill: parent
                onClicked: parent.clicks += 1
            }
        }
    }
    Component {
        id: presenter
        OrlendoSplashPresenter {}
    }

    TestCase {
        name: "OrlendoSplashPresenter"
        when: windowShown

        // The content with the presenter applied; `opacities` records the overlay's opacity
        // changes with the milliseconds since it was applied.
        function applied(props) {
            var content = createTemporaryObject(page, root)
            props.content = content
            props.config = props.config || OrlendoSplashConfig.host("Version 1", "Ready")
            var splash = createTemporaryObject(presenter, root, props)
            var record = { content: content, splash: splash, overlay: splash.overlay,
                           opacities: [], start: Date.now(), hiddenAt: -1 }
            splash.visibleChanged.connect(function() {
                if (!splash.visible)
                    record.hiddenAt = Date.now() - record.start
            })
            record.overlay.opacityChanged.connect(function() {
                record.opacities.push({ at: Date.now() - record.start,
                                        value: record.overlay.opacity })
            })
            return record
        }

        function clickContent(record) {
            var before = record.content.clicks
            mouseClick(record.content, 260, 300)
            return record.content.clicks - before
        }

        // The splash's dark background, not the gray content, at the bottom left corner.
        function showsSplash(record) {
            var image = grabImage(record.content)
            var pixel = image.pixel(2, record.content.height - 3)
            return pixel.r < 0.16 && pixel.g < 0.16 && pixel.b < 0.16
        }

        // A fade, not a cut: never rising and ending at 0, with values on the way; a busy machine
        // may draw no frame until the fade is over, and then its end came well after the hiding
        // (a cut ends it at once).
        function verifyFaded(record) {
            var values = record.opacities.map(function(o) { return o.value })
            var trace = JSON.stringify(record.opacities) + " hidden at " + record.hiddenAt
            verify(values.length >= 1, trace)
            for (var i = 1; i < values.length; ++i)
                verify(values[i] <= values[i - 1], trace)
            compare(values[values.length - 1], 0)
            verify(record.hiddenAt >= 0, trace)
            var end = record.opacities[record.opacities.length - 1].at
            verify(values.some(function(v) { return v > 0 && v < 1 })
                   || end - record.hiddenAt >= 100, trace)
        }

        function test_disabled_shows_the_content_alone() {
            var r = applied({ enabled: false, minimumDuration: 60 })
            verify(!r.overlay.visible)
            verify(!showsSplash(r))
            compare(clickContent(r), 1)
        }

        function test_covers_the_content_then_fades_after_the_minimum() {
            var r = applied({ minimumDuration: 0.3 })
            verify(r.overlay.visible)
            compare(r.overlay.z, 1000)
            compare(r.overlay.opacity, 1)
            tryVerify(function() { return showsSplash(r) }, 10000)
            grabImage(r.content).save(screenshotDir + "/splash-presenter-over-content.png")
            compare(clickContent(r), 0)
            tryVerify(function() { return !r.overlay.visible }, 20000)
            verify(!r.splash.visible)
            verifyFaded(r)
            // Only a lower bound holds on a busy machine (a coarse timer may fire 5 % early).
            verify(r.opacities[0].at >= 270, r.opacities[0].at)
            verify(!showsSplash(r))
            grabImage(r.content).save(screenshotDir + "/splash-presenter-gone.png")
            compare(clickContent(r), 1)
        }

        function test_a_rebuilt_overlay_fades_out_at_once() {
            var r = applied({ minimumDuration: 600 })
            tryVerify(function() { return showsSplash(r) }, 10000)
            r.splash.config = OrlendoSplashConfig.iosClient()
            // Ten minutes of minimum: only the cancelled timer can have started the fade.
            tryVerify(function() { return !r.overlay.visible }, 20000)
            verifyFaded(r)
            compare(clickContent(r), 1)
        }

        // A cut: the overlay goes from whole to nothing in one step.
        function test_leaving_early_hides_it_at_once_and_for_good() {
            var r = applied({ minimumDuration: 600 })
            tryVerify(function() { return showsSplash(r) }, 10000)
            r.splash.enabled = false
            verify(!r.overlay.visible)
            compare(r.overlay.opacity, 0)
            compare(JSON.stringify(r.opacities.map(function(o) { return o.value })), "[0]")
            tryVerify(function() { return !r.splash.visible }, 20000)
            r.splash.enabled = true
            verify(!r.overlay.visible)
            verify(!showsSplash(r))
            compare(clickContent(r), 1)
        }
    }
}
