import QtQuick
import QtTest
import Norvane.Design 1.0
import "qrc:/norvane/qml/dashboard"
import "fakes"

// The compact dashboard: what it says for each host state, and which dashboard member each of
// its controls calls.
Item {
    id: root
    width: 600
    height: 700

    TestCase {
        name: "HostCompactDashboard"
        when: windowShown

        Component {
            id: environment
            FakeEnvironment {}
        }

        // The dashboard members the compact form uses, with its calls counted.
        Component {
            id: dashboardState
            QtObject {
                property var environment
                property color statusColor: "#ff8800"
                property var connectAddresses: []
                property var copiedAddress: ""
                property bool isCompact: true
                property bool showPermissions: false
                property bool showCompactSettings: false
                property bool compactGlow: false
                property bool compactAppear: false
                property var calls: []
                function record(name, args) { calls = calls.concat([{ name: name, args: args }]) }
                function count(name) { return calls.filter(function(c) { return c.name === name }).length }
                function copyAddress(entry) { record("copyAddress", [entry]) }
                function startHost() { record("startHost", []) }
                function stopHost() { record("stopHost", []) }
                function restartHost() { record("restartHost", []) }
            }
        }

        Component {
            id: compact
            HostCompactDashboard { reduceMotion: true }
        }

        function denied(kind) {
            return { kind: kind, title: kind, summary: "", helperText: "", authorizationState: "denied",
                     isRequired: true, isGranted: false, settingsButtonTitle: "" }
        }

        function make(setup) {
            var env = createTemporaryObject(environment, root)
            var dash = createTemporaryObject(dashboardState, root, { environment: env })
            if (setup)
                setup(env, dash)
            var item = createTemporaryObject(compact, root, { dashboard: dash })
            verify(item !== null)
            return { item: item, env: env, dash: dash }
        }

        function test_texts_per_state_data() {
            return [
                { tag: "idle", phase: "idle", blockers: 0, client: null, tagText: "IDLE",
                  line: "stopped", chip: "startChip", bars: false },
                { tag: "advertising", phase: "advertising", blockers: 0, client: null,
                  tagText: "READY", line: "ready", chip: "stopChip", bars: false },
                { tag: "awaiting", phase: "awaitingClient", blockers: 0, client: null,
                  tagText: "READY", line: "ready", chip: "stopChip", bars: false },
                { tag: "trust pending", phase: "trustPending", blockers: 0, client: null,
                  tagText: "CONNECTING", line: "connecting", chip: "stopChip", bars: false },
                { tag: "streaming to a client", phase: "streaming", blockers: 0,
                  client: "Studio iPad", tagText: "LIVE", line: "connected to \u201Cstudio ipad\u201D",
                  chip: "stopChip", bars: true },
                { tag: "streaming, no name", phase: "streaming", blockers: 0, client: null,
                  tagText: "LIVE", line: "streaming", chip: "stopChip", bars: true },
                { tag: "error offers stop", phase: "error", blockers: 0, client: null,
                  tagText: "ERROR", line: "error", chip: "stopChip", bars: false },
                { tag: "one blocker", phase: "awaitingClient", blockers: 1, client: null,
                  tagText: "SETUP", line: "setup required", chip: "stopChip", bars: false,
                  warning: "1 permission required" },
                { tag: "three blockers", phase: "idle", blockers: 3, client: null,
                  tagText: "SETUP", line: "setup required", chip: "startChip", bars: false,
                  warning: "3 permissions required" }
            ]
        }

        function test_texts_per_state(data) {
            var made = make(function(env) {
                env.phase = data.phase
                env.connectedClientName = data.client
                var rows = []
                for (var i = 0; i < data.blockers; ++i)
                    rows.push(denied("kind" + i))
                env.permissionsViewModel.statuses = rows
            })
            compare(findChild(made.item, "stateTag").text, data.tagText)
            compare(findChild(made.item, "statusLine").text, data.line)
            var chip = findChild(made.item, data.chip)
            verify(chip !== null && chip.visible, data.chip)
            compare(findChild(made.item, "activityBars").active, data.bars)
            var warning = findChild(made.item, "permissionsWarning")
            compare(warning.visible, data.blockers > 0)
            if (data.warning)
                compare(findChild(made.item, "warningText").text, data.warning)
        }

        function test_controls_call_their_dashboard_member_once_data() {
            return [
                { tag: "start", phase: "idle", button: "startChip", call: "startHost" },
                { tag: "stop", phase: "awaitingClient", button: "stopChip", call: "stopHost" },
                { tag: "stop in error", phase: "error", button: "stopChip", call: "stopHost" },
                { tag: "restart", phase: "streaming", button: "restartChip", call: "restartHost" }
            ]
        }

        function test_controls_call_their_dashboard_member_once(data) {
            var made = make(function(env) { env.phase = data.phase })
            mouseClick(findChild(made.item, data.button))
            compare(made.dash.count(data.call), 1)
            compare(made.dash.calls.length, 1)
            // Start, Stop and Restart go through the dashboard, never straight to the environment.
            compare(made.env.calls.length, 0)
        }

        function test_glyph_buttons() {
            var made = make()
            mouseClick(findChild(made.item, "settingsButton"))
            verify(made.dash.showCompactSettings)
            verify(findChild(made.item, "settingsPopover").opened)
            mouseClick(findChild(made.item, "settingsButton"))
            verify(!made.dash.showCompactSettings)
            verify(!findChild(made.item, "settingsPopover").visible)
            mouseClick(findChild(made.item, "hideButton"))
            compare(made.env.callCount("hideWindow"), 1)
            mouseClick(findChild(made.item, "expandButton"))
            compare(made.dash.isCompact, false)
        }

        function test_warning_line_opens_the_permissions_page() {
            var made = make(function(env) {
                env.permissionsViewModel.statuses = [denied("screenRecording")]
            })
            mouseClick(findChild(made.item, "permissionsWarning"))
            verify(made.dash.showPermissions)
            tryVerify(function() { return findChild(made.item, "permissionsPopover").opened })
            // The page refreshed the rows once when it appeared.
            compare(made.env.permissionsViewModel.refreshCount, 1)
        }

        function test_first_address_row_copies_its_entry() {
            var made = make()
            verify(!findChild(made.item, "addressRow").visible)
            var lan = { label: "lan", value: "192.168.1.20:9471" }
            made.dash.connectAddresses = [lan, { label: "tailscale", value: "host.ts.net:9471" }]
            var row = findChild(made.item, "addressRow")
            verify(row.visible)
            verify(frames.waitForFrame(made.item))
            compare(findChild(row, "addressValue").text, "192.168.1.20:9471")
            compare(findChild(row, "copyMark").name, "doc.on.doc")
            mouseClick(row)
            compare(made.dash.count("copyAddress"), 1)
            compare(made.dash.calls[0].args[0].value, lan.value)
            made.dash.copiedAddress = lan.value
            compare(findChild(row, "copyMark").name, "checkmark")
        }

        function test_appearance_runs_the_entrance_and_the_glow() {
            var made = make()
            verify(made.dash.compactAppear)
            verify(made.dash.compactGlow)
            made.dash.compactAppear = false
            made.item.visible = false
            made.item.visible = true
            verify(made.dash.compactAppear)
        }

        function test_reports_its_size() {
            var made = make()
            compare(made.item.compactSize.width, 300)
            var height = made.item.compactSize.height
            var reports = createTemporaryObject(sizeSpy, root, { target: made.item })
            made.env.permissionsViewModel.statuses = [denied("screenRecording")]
            tryVerify(function() { return made.item.compactSize.height > height })
            compare(reports.count, 1)
            compare(reports.signalArguments[0][0].height, made.item.compactSize.height)
        }

        Component {
            id: sizeSpy
            SignalSpy { signalName: "compactSizeReported" }
        }

        function test_client_name_is_plain_text() {
            var made = make(function(env) {
                env.phase = "streaming"
                env.connectedClientName = "<b>Eve</b>"
            })
            var line = findChild(made.item, "statusLine")
            compare(line.text, "connected to \u201C<b>eve</b>\u201D")
            compare(line.textFormat, Text.PlainText)
        }
    }
}
