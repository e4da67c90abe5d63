import QtQuick
import QtTest
import "qrc:/norvane/qml/cards"
import "qrc:/norvane/qml/chrome"

// The page chrome's layout rules: the card's optional subtitle row, the tab strip's order and
// selection, and the widths the header and the empty state wrap within.
Item {
    id: stage
    width: 900
    height: 700

    TestCase {
        name: "PageChrome"
        when: windowShown

        Component {
            id: card
            HostSurfaceCard {
                width: 400
                title: "Wake readiness"
                systemImage: "bolt"
                Text { text: "body" }
            }
        }
        Component {
            id: tabsComponent
            MetroPivotTabs {}
        }
        Component {
            id: header
            HostPageHeader { width: 900 }
        }
        Component {
            id: emptyState
            HostEmptyStateView { width: 800; height: 600 }
        }

        readonly property string longText: "A long explanation that runs on well past any of the "
            + "widths these pieces wrap within, so that it has to wrap onto several lines, and "
            + "then a little further still to be sure of it."

        function bottomOf(item, within) { return item.mapToItem(within, 0, item.height).y }
        function topOf(item, within) { return item.mapToItem(within, 0, 0).y }

        function test_card_subtitle_row_data() {
            return [
                { tag: "empty: divider right under the heading", subtitle: "", row: false },
                { tag: "spaces are a subtitle", subtitle: "   ", row: true },
                { tag: "text", subtitle: "Let a client wake this computer.", row: true }
            ]
        }

        function test_card_subtitle_row(data) {
            var item = createTemporaryObject(card, stage, { subtitle: data.subtitle })
            verify(frames.waitForFrame(item))
            var subtitle = findChild(item, "subtitle")
            var heading = findChild(item, "headingRow")
            var divider = findChild(item, "divider")
            compare(subtitle.visible, data.row)
            var above = data.row ? bottomOf(subtitle, item) + 10 : bottomOf(heading, item)
            fuzzyCompare(topOf(divider, item), above, 0.5)
        }

        function test_tabs_follow_the_array_and_write_the_selection() {
            var strip = createTemporaryObject(tabsComponent, stage, {
                tabs: ["pipeline", "events", "health"], selectedTab: "health",
                titleFor: function(t) { return t.toUpperCase() } })
            var labels = [0, 1, 2].map(function(i) {
                return findChild(findChild(strip, "segment_" + i), "label").text })
            compare(labels, ["PIPELINE", "EVENTS", "HEALTH"])
            verify(findChild(strip, "segment_2").selected)
            mouseClick(findChild(strip, "segment_1"))
            compare(strip.selectedTab, "events")
            verify(findChild(strip, "segment_1").selected)
            verify(!findChild(strip, "segment_2").selected)

            var small = createTemporaryObject(tabsComponent, stage, {
                tabs: ["events"], selectedTab: "events", compact: true })
            verify(small.implicitHeight < strip.implicitHeight)
        }

        function test_long_texts_wrap_within_their_widths() {
            var head = createTemporaryObject(header, stage, {
                eyebrow: "Observability", title: "Diagnostics", subtitle: longText })
            var subtitle = findChild(head, "subtitle")
            compare(subtitle.width, 660)
            verify(subtitle.lineCount > 1)

            var empty = createTemporaryObject(emptyState, stage, {
                title: "No Paired Devices", systemImage: "person", message: longText })
            var message = findChild(empty, "message")
            compare(message.width, 380)
            verify(message.lineCount > 1)
            compare(message.horizontalAlignment, Text.AlignHCenter)
            // The stack sits in the middle of the tall container.
            var stack = findChild(empty, "stack")
            fuzzyCompare(topOf(stack, empty) + stack.height / 2, empty.height / 2, 1)
            fuzzyCompare(stack.mapToItem(empty, 0, 0).x + stack.width / 2, empty.width / 2, 1)
        }
    }
}
