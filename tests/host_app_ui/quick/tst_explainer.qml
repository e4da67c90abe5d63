import QtQuick
import QtQuick.Controls.Basic
import QtTest
import "qrc:/norvane/qml/pages"

// The permission explainer: its two variants and its one action.
Item {
    id: root
    width: 460
    height: 480

    TestCase {
        name: "HostPermissionExplainerSheet"
        when: windowShown

        Component {
            id: sheet
            HostPermissionExplainerSheet { width: 460 }
        }
        Component {
            id: spy
            SignalSpy { signalName: "continued" }
        }

        function test_variant_data() {
            return [
                { tag: "remote input", input: true, title: "Two quick permissions", symbol: "hand.tap",
                  second: "XTest input" },
                { tag: "view only", input: false, title: "One quick permission", symbol: "eye",
                  second: "View Only mode" }
            ]
        }

        function test_variant(data) {
            var item = createTemporaryObject(sheet, root, { supportsRemoteInput: data.input })
            compare(findChild(item, "title").text, data.title)
            var second = findChild(item, "secondRow")
            compare(findChild(second, "rowSymbol").name, data.symbol)
            compare(findChild(second, "rowTitle").text, data.second)
            // The display row is the same in both variants.
            var first = findChild(item, "firstRow")
            compare(findChild(first, "rowSymbol").name, "rectangle.on.rectangle")
            compare(findChild(first, "rowTitle").text, "Display access (X server)")
        }

        function test_view_only_changes_only_what_the_host_asks_for() {
            var input = createTemporaryObject(sheet, root, { supportsRemoteInput: true })
            var viewOnly = createTemporaryObject(sheet, root, { supportsRemoteInput: false })
            verify(findChild(input, "intro").text !== findChild(viewOnly, "intro").text)
            compare(findChild(input, "privacyText").text, findChild(viewOnly, "privacyText").text)
            compare(findChild(input, "privacyHeading").text, "Your data stays on your devices")
        }

        function test_continue_data() {
            return [
                { tag: "button", key: false, modifiers: Qt.NoModifier, count: 1 },
                { tag: "Return", key: true, modifiers: Qt.NoModifier, count: 1 },
                { tag: "Shift+Return does nothing", key: true, modifiers: Qt.ShiftModifier, count: 0 }
            ]
        }

        function test_continue(data) {
            var item = createTemporaryObject(sheet, root)
            var continued = createTemporaryObject(spy, root, { target: item })
            if (data.key) {
                item.forceActiveFocus()
                keyClick(Qt.Key_Return, data.modifiers)
            } else {
                mouseClick(findChild(item, "continueButton"))
            }
            compare(continued.count, data.count)
            // The sheet does not close itself.
            verify(item.visible)
        }

        // As the dashboard shows it: a modal popup that takes no focus and nothing that hands
        // the sheet focus, so Return must reach Continue without it.
        Component {
            id: presented
            Popup {
                modal: true
                width: 460
                property alias sheet: sheetInPopup
                contentItem: HostPermissionExplainerSheet { id: sheetInPopup }
            }
        }

        function test_return_continues_when_shown_in_a_popup() {
            var popup = createTemporaryObject(presented, root)
            var continued = createTemporaryObject(spy, root, { target: popup.sheet })
            popup.open()
            tryVerify(function() { return popup.opened })
            verify(!popup.sheet.activeFocus)
            keyClick(Qt.Key_Return)
            compare(continued.count, 1)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(continued.count, 1)
        }
    }
}
