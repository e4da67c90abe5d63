import QtQuick
import QtTest
import "qrc:/norvane/qml/status"

// The compact dashboard's small parts: the activity bars' row and the pressable button's
// feedback.
Item {
    id: root
    width: 200
    height: 100

    TestCase {
        name: "StatusComponents"
        when: windowShown

        Component {
            id: bars
            LiveActivityBars { reduceMotion: true }
        }
        Component {
            id: pressable
            HostPressableButton {
                Rectangle { objectName: "face"; width: 40; height: 20; color: "gray" }
            }
        }
        Component {
            id: clickSpy
            SignalSpy { signalName: "clicked" }
        }

        function test_bars_row_data() {
            return [
                { tag: "no bars", count: 0, width: 0 },
                { tag: "one bar", count: 1, width: 2.5 },
                { tag: "five bars", count: 5, width: 22.5 }
            ]
        }

        function test_bars_row(data) {
            var item = createTemporaryObject(bars, root, { count: data.count })
            compare(item.width, data.width)
            compare(item.height, 14)
        }

        function test_bars_stay_within_their_heights_data() {
            return [
                { tag: "at rest", active: false, highest: 6.2, opacity: 0.5 },
                { tag: "active", active: true, highest: 13.5, opacity: 0.9 }
            ]
        }

        function test_bars_stay_within_their_heights(data) {
            var item = createTemporaryObject(bars, root, { active: data.active,
                                                           reduceMotion: false })
            var tallest = 0
            for (var t = 0; t < 4; t += 0.1) {
                item.time = t
                for (var i = 0; i < 5; ++i) {
                    var bar = findChild(item, "bar" + i)
                    verify(bar.height >= 3 - 1e-9 && bar.height <= data.highest + 1e-9,
                           "bar " + i + " at " + t + ": " + bar.height)
                    tallest = Math.max(tallest, bar.height)
                    compare(bar.opacity, data.opacity)
                }
            }
            // The wave really moves: some bar comes close to the top of its range.
            verify(tallest > data.highest - 0.5, tallest)
        }

        function test_pressed_button_shrinks_and_dims_then_returns() {
            var button = createTemporaryObject(pressable, root)
            var clicks = createTemporaryObject(clickSpy, root, { target: button })
            mousePress(button)
            tryVerify(function() { return Math.abs(button.contentItem.scale - 0.86) < 0.01 })
            tryVerify(function() { return Math.abs(button.contentItem.opacity - 0.7) < 0.01 })
            mouseRelease(button)
            tryVerify(function() { return Math.abs(button.contentItem.scale - 1) < 0.01 })
            tryVerify(function() { return Math.abs(button.contentItem.opacity - 1) < 0.01 })
            compare(clicks.count, 1)
        }
    }
}
