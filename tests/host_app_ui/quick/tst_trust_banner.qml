import QtQuick
import QtTest
import Norvane.Design 1.0
import "qrc:/norvane/qml/pages"

// The pairing banner: its countdown by time left, its two buttons, and what it shows of the
// client.
Item {
    id: root
    width: 480
    height: 200

    TestCase {
        name: "TrustPromptBanner"
        when: windowShown

        readonly property real now: 1765000000000
        readonly property var prompt: ({
            id: "6F1C1A36-0B52-4E8B-9B1D-3C1E2A4D5F60",
            displayName: "Studio iPad",
            fingerprint: "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
        })

        Component {
            id: banner
            TrustPromptBanner { width: 460 }
        }

        function make(props) {
            var item = createTemporaryObject(banner, root, Object.assign({ prompt: prompt, now: now },
                                                                         props))
            verify(item !== null)
            return item
        }

        function test_countdown_data() {
            return [
                { tag: "60 s", left: 60000, text: "Auto-rejects in 60s", red: false },
                { tag: "6 s", left: 6000, text: "Auto-rejects in 6s", red: false },
                { tag: "5.2 s rounds up", left: 5200, text: "Auto-rejects in 6s", red: false },
                { tag: "5 s is red", left: 5000, text: "Auto-rejects in 5s", red: true },
                { tag: "4.01 s", left: 4010, text: "Auto-rejects in 5s", red: true },
                { tag: "0 s", left: 0, text: "Auto-rejects in 0s", red: true },
                { tag: "past the deadline", left: -12000, text: "Auto-rejects in 0s", red: true }
            ]
        }

        function test_countdown(data) {
            var item = make({ deadline: now + data.left })
            var countdown = findChild(item, "countdown")
            verify(countdown.visible)
            compare(countdown.text, data.text)
            verify(Qt.colorEqual(countdown.color, data.red ? AppColor.red : AppColor.textSecondary),
                   "colour " + countdown.color)
        }

        function test_countdown_follows_the_clock() {
            var item = make({ deadline: now + 7000 })
            var countdown = findChild(item, "countdown")
            compare(countdown.text, "Auto-rejects in 7s")
            item.now = now + 2500
            compare(countdown.text, "Auto-rejects in 5s")
            verify(Qt.colorEqual(countdown.color, AppColor.red))
        }

        function test_no_deadline_shows_no_countdown() {
            var item = make({ deadline: null })
            verify(!findChild(item, "countdown").visible)
        }

        function test_each_button_emits_its_own_signal_once_data() {
            return [
                { tag: "approve", button: "approveButton", approvals: 1, rejections: 0 },
                { tag: "reject", button: "rejectButton", approvals: 0, rejections: 1 }
            ]
        }

        function test_each_button_emits_its_own_signal_once(data) {
            var item = make({ deadline: now + 30000 })
            var approvals = createTemporaryObject(spy, root, { target: item, signalName: "approve" })
            var rejections = createTemporaryObject(spy, root, { target: item, signalName: "reject" })
            mouseClick(findChild(item, data.button))
            compare(approvals.count, data.approvals)
            compare(rejections.count, data.rejections)
            // The banner stays as it was: it decides nothing.
            verify(findChild(item, data.button).enabled)
        }

        Component {
            id: spy
            SignalSpy {}
        }

        // A request that follows a withdrawn one says so and holds both buttons for about a
        // second, so that a click meant for the withdrawn request answers nothing; then they work.
        function test_a_request_after_a_withdrawn_one_holds_its_buttons_data() {
            return [
                { tag: "approve", button: "approveButton", signalName: "approve" },
                { tag: "reject", button: "rejectButton", signalName: "reject" }
            ]
        }

        function test_a_request_after_a_withdrawn_one_holds_its_buttons(data) {
            // Held until the test lets go, however slowly the machine gets to the first click.
            var item = make({ prompt: Object.assign({}, prompt, { followsWithdrawn: true }),
                              deadline: now + 30000, guardMilliseconds: 600000 })
            var answers = createTemporaryObject(spy, root, { target: item,
                                                             signalName: data.signalName })
            var notice = findChild(item, "withdrawnNotice")
            verify(notice.visible)
            compare(notice.text, "The previous request was withdrawn.")
            mouseClick(findChild(item, data.button))
            compare(answers.count, 0)
            verify(!findChild(item, data.button).enabled)
            item.guardMilliseconds = 50
            tryVerify(function() { return findChild(item, data.button).enabled }, 3000)
            mouseClick(findChild(item, data.button))
            compare(answers.count, 1)
            verify(notice.visible, "the notice stays while the request is shown")

            var plain = make({ deadline: now + 30000 })
            verify(!findChild(plain, "withdrawnNotice").visible)
            verify(findChild(plain, data.button).enabled)
        }

        function test_fingerprint_line_data() {
            return [
                { tag: "64 characters: the last 12", fingerprint: prompt.fingerprint,
                  line: "Fingerprint ends \u2026456789abcdef" },
                { tag: "8 characters: whole", fingerprint: "deadbeef",
                  line: "Fingerprint ends \u2026deadbeef" }
            ]
        }

        function test_fingerprint_line(data) {
            var item = make({ prompt: { id: "x", displayName: "A", fingerprint: data.fingerprint } })
            compare(findChild(item, "fingerprintLine").text, data.line)
        }

        // A script approving by URL needs the code: the user selects it with the mouse to copy.
        function test_one_time_code_data() {
            return [
                { tag: "with a code", code: "Q7X2K9PD", shown: true },
                { tag: "without one", code: undefined, shown: false }
            ]
        }

        function test_one_time_code(data) {
            var item = make({ prompt: { id: "x", displayName: "A", fingerprint: "ab",
                                        code: data.code } })
            var row = findChild(item, "codeRow")
            var code = findChild(item, "codeValue")
            verify(row !== null && code !== null, "no field for the one-time code")
            compare(row.visible, data.shown)
            if (!data.shown)
                return
            compare(code.text, data.code)
            compare(code.textFormat, TextEdit.PlainText)
            verify(code.readOnly)
            mouseDrag(code, 1, code.height / 2, code.contentWidth + 4, 0)
            compare(code.selectedText, data.code)
        }

        function test_client_name_is_shown_as_plain_text() {
            var name = "<b>Eve</b> &amp; <img src=\"x\">"
            var item = make({ prompt: { id: "x", displayName: name, fingerprint: "ab" } })
            var line = findChild(item, "requestLine")
            // Its own quotation marks show as apostrophes: the closing quote is the window's.
            compare(line.text, "\u201C<b>Eve</b> &amp; <img src='x'>\u201D wants to control this "
                               + "computer")
            compare(line.textFormat, Text.PlainText)
        }
    }
}
