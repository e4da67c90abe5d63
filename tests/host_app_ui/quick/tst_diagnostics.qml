import QtQuick
import QtTest
import Norvane.Design 1.0
import "qrc:/norvane/qml/pages"
import "fakes"

// The diagnostics page over the fake environment: what it asks for when shown, the cards of
// each tab, the rows the pipeline map gives, the event list and its cut, and the toolbar.
TestCase {
    id: testCase
    name: "HostDiagnosticsView"
    when: windowShown
    // A TestCase is not visible by default; the page loads only when shown.
    visible: true
    width: 720
    height: 1400

    Component {
        id: page
        HostDiagnosticsView {}
    }
    Component {
        id: environmentComponent
        FakeEnvironment {}
    }
    Component {
        id: modelComponent
        FakeDiagnosticsViewModel {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    Component {
        id: pasteTarget
        TextEdit {}
    }

    readonly property var idlePipeline: ({
        captureState: "stopped",
        capturedFrames: 0, droppedFrames: 0, streamRestarts: 0, currentDisplayID: null,
        encoderState: "idle",
        encodedFrames: 0, keyframes: 0, encodeErrors: 0, configuredCodec: null,
        configuredBitrate: null,
        connectionState: "idle", peerConnectionState: "new", dataChannelState: "closed",
        streamingPhase: "idle", framesSent: 0, bytesSent: 0
    })

    function event(i, severity) {
        return { id: "E" + i, timestamp: new Date(2025, 2, 5, 14, 3, i % 60),
                 severity: severity, category: "Cat" + i, message: "message " + i,
                 metadata: {} }
    }

    // A shown page; returns { view, env, model }.
    function makePage(envProperties, modelProperties) {
        var env = createTemporaryObject(environmentComponent, testCase, envProperties || {})
        var model = createTemporaryObject(modelComponent, testCase, modelProperties || {})
        env.diagnosticsViewModel = model
        var view = createTemporaryObject(page, testCase,
                                         { environment: env, width: 720, height: 1400 })
        verify(view !== null)
        verify(frames.waitForFrame(view))
        return { view: view, env: env, model: model }
    }

    function child(parentItem, name) {
        var found = findChild(parentItem, name)
        verify(found !== null, "no item named " + name)
        return found
    }

    function test_appearingLoadsOnceAndReloadRepeatsIt() {
        var p = makePage()
        compare(p.view.viewModel, p.model)
        compare(p.env.callCount("refreshPipeline"), 1)
        compare(p.env.permissionsViewModel.refreshCount, 1)
        compare(p.model.loadCount, 1)
        mouseClick(child(p.view, "reloadButton"))
        compare(p.env.permissionsViewModel.refreshCount, 2)
        compare(p.model.loadCount, 2)
        compare(p.env.callCount("refreshPipeline"), 2)
        compare(p.model.clearCount, 0)
        // Shown again: the same model, loaded again.
        p.env.diagnosticsViewModel = createTemporaryObject(modelComponent, testCase)
        p.view.visible = false
        p.view.visible = true
        compare(p.view.viewModel, p.model)
        compare(p.model.loadCount, 3)
    }

    function test_tabs_data() {
        return [
            { tag: "health", segment: 0, cards: ["permissionsCard", "captureCard"] },
            { tag: "pipeline", segment: 1, cards: ["captureCard", "encoderCard", "transportCard"] },
            { tag: "events", segment: 2, cards: ["eventsCard"] }
        ]
    }

    function test_tabs(data) {
        var p = makePage()
        compare(p.view.pivotTab, "health")
        var tabs = child(p.view, "pivotTabs")
        compare(child(child(tabs, "segment_" + data.segment), "label").text,
                data.tag.charAt(0).toUpperCase() + data.tag.slice(1))
        mouseClick(child(tabs, "segment_" + data.segment))
        compare(p.view.pivotTab, data.tag)
        var all = ["permissionsCard", "captureCard", "encoderCard", "transportCard", "eventsCard"]
        for (var i = 0; i < all.length; ++i)
            compare(child(p.view, all[i]).visible, data.cards.indexOf(all[i]) >= 0, all[i])
    }

    function test_pipelineRows_data() {
        return [
            { tag: "idle: optional rows absent", pipeline: {},
              rows: { "captureCard": { "State": "Stopped", "Frames": "0 captured, 0 dropped",
                                       "Restarts": "0", "Display": null },
                      "encoderCard": { "State": "Idle", "Frames": "0 encoded, 0 KF, 0 errors",
                                       "Codec": null, "Bitrate": null },
                      "transportCard": { "Connection": "Idle", "Peer": "New",
                                         "Data Channel": "Closed", "Bridge": "Idle",
                                         "Sent": null } } },
            { tag: "streaming", pipeline: {
                  captureState: "permissionBlocked", capturedFrames: 300, droppedFrames: 4,
                  streamRestarts: 1, currentDisplayID: 69734208, encoderState: "encoding",
                  encodedFrames: 120, keyframes: 2, encodeErrors: 0, configuredCodec: "hevc",
                  configuredBitrate: 2500000, streamingPhase: "awaitingConnection",
                  framesSent: 30, bytesSent: 1048576 },
              rows: { "captureCard": { "State": "Permissionblocked",
                                       "Frames": "300 captured, 4 dropped", "Display": "69734208" },
                      "encoderCard": { "Frames": "120 encoded, 2 KF, 0 errors", "Codec": "HEVC",
                                       "Bitrate": "2500 kbps" },
                      "transportCard": { "Bridge": "Awaitingconnection",
                                         "Sent": "30 frames, 1024 KB" } } },
            { tag: "small figures truncate", pipeline: {
                  configuredBitrate: 999, framesSent: 30, bytesSent: 1023 },
              rows: { "encoderCard": { "Bitrate": "0 kbps", "Codec": null },
                      "transportCard": { "Sent": "30 frames, 0 KB" } } }
        ]
    }

    function test_pipelineRows(data) {
        var p = makePage({ pipeline: Object.assign({}, idlePipeline, data.pipeline) })
        mouseClick(child(child(p.view, "pivotTabs"), "segment_1"))
        for (var card in data.rows) {
            for (var label in data.rows[card]) {
                var row = findChild(child(p.view, card), "row_" + label)
                var expected = data.rows[card][label]
                if (expected === null) {
                    verify(row === null, card + " has " + label)
                } else {
                    verify(row !== null, card + " lacks " + label)
                    compare(row.value, expected, card + " " + label)
                    compare(row.isCopyable, false)
                }
            }
        }
        // A new map (the application's refresh while streaming) redraws the rows.
        p.env.pipeline = Object.assign({}, idlePipeline, { encodedFrames: 7 })
        compare(child(child(p.view, "encoderCard"), "row_Frames").value,
                "7 encoded, 0 KF, 0 errors")
    }

    function test_permissionsCard_data() {
        function status(kind, state, required) {
            return { kind: kind, title: kind + " title", summary: kind + " summary",
                     authorizationState: state, isRequired: required }
        }
        return [
            { tag: "no statuses yet", statuses: [], summary: "Checking", accent: "success" },
            { tag: "all granted", statuses: [status("screenRecording", "granted", true)],
              summary: "Ready", accent: "success" },
            { tag: "one blocker", statuses: [status("screenRecording", "denied", true),
                                             status("accessibility", "granted", true),
                                             status("microphone", "denied", false)],
              summary: "1 blocker", accent: "warning" }
        ]
    }

    function test_permissionsCard(data) {
        var p = makePage()
        p.env.permissionsViewModel.statuses = data.statuses
        var card = child(p.view, "permissionsCard")
        compare(card.accent, AppColor[data.accent])
        compare(child(card, "permissionsSummary").text, data.summary)
        for (var i = 0; i < data.statuses.length; ++i) {
            var s = data.statuses[i]
            var summary = child(child(card, "permissionRow_" + s.kind), "summary")
            compare(summary.text, s.summary)
            compare(summary.color, s.authorizationState === "granted" ? AppColor.success
                                                                      : AppColor.warning)
        }
    }

    function test_eventsListTheTwentyNewestWithTheirSeverityColours() {
        var severities = ["debug", "info", "warning", "error"]
        var items = []
        for (var i = 0; i < 100; ++i) items.push(event(i, severities[i % 4]))
        var p = makePage({}, { items: [] })
        mouseClick(child(child(p.view, "pivotTabs"), "segment_2"))
        verify(child(p.view, "noEvents").visible)
        compare(child(p.view, "noEvents").text, "No events recorded yet.")

        p.model.items = items
        verify(!child(p.view, "noEvents").visible)
        var repeater = child(p.view, "eventRepeater")
        compare(repeater.count, 20)
        var roles = [AppColor.disconnected, AppColor.primaryAccent, AppColor.warning,
                     AppColor.error]
        for (var k = 0; k < 20; ++k) {
            var row = repeater.itemAt(k)
            compare(child(row, "message").text, "message " + k)
            compare(child(row, "category").text, "Cat" + k)
            compare(child(row, "severityDot").color, roles[k % 4])
            verify(child(row, "time").text !== "")
        }
        // Client-supplied text is never markup.
        p.model.items = [{ id: "X", timestamp: new Date(), severity: "info",
                           category: "<i>c</i>", message: "<b>m</b>", metadata: {} }]
        compare(repeater.count, 1)
        compare(child(repeater.itemAt(0), "message").textFormat, Text.PlainText)
        compare(child(repeater.itemAt(0), "category").textFormat, Text.PlainText)
    }

    // Clear acts at once, without a confirmation: the click itself clears.
    function test_clearActsAtOnce() {
        var p = makePage()
        mouseClick(child(p.view, "clearButton"))
        compare(p.model.clearCount, 1)
        compare(p.env.callCount("exportEventLog"), 0)
    }

    // Tab goes along the title bar's row as it is drawn, left to right, and on into the page;
    // from Done, where the sheet starts the keyboard, Shift+Tab reaches reload first and Clear
    // last. Space on Clear clears at once.
    function test_theTitleBarsTabOrderFollowsItsRow() {
        var p = makePage()
        var row = ["clearButton", "exportButton", "reloadButton", "doneButton"]
        var at = child(p.view, row[0])
        at.forceActiveFocus(Qt.TabFocusReason)
        var lastX = -1
        for (var i = 0; i < row.length; ++i) {
            var focused = p.view.Window.activeFocusItem
            compare(focused.objectName, row[i], "stop " + i)
            var x = focused.mapToItem(p.view, 0, 0).x
            verify(x > lastX, row[i] + " at " + x + " is not right of the stop before")
            lastX = x
            keyClick(Qt.Key_Tab)
        }
        // From Done on into the page, not round to Clear.
        var next = p.view.Window.activeFocusItem
        verify(next !== null && row.indexOf(next.objectName) < 0,
               "Tab from Done went to " + (next ? next.objectName : "nothing"))

        child(p.view, "doneButton").forceActiveFocus(Qt.TabFocusReason)
        var back = []
        for (var k = 0; k < 3; ++k) {
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            back.push(p.view.Window.activeFocusItem.objectName)
        }
        compare(back, ["reloadButton", "exportButton", "clearButton"])
        keyClick(Qt.Key_Space)
        compare(p.model.clearCount, 1)
    }

    function test_exportBecomesTheShareControlOnlyAfterASuccess() {
        var p = makePage()
        var exportButton = child(p.view, "exportButton")
        var shareButton = child(p.view, "shareButton")
        // An answer nobody asked for is not taken.
        p.env.eventLogExported("/tmp/other/host-event-log.json")
        verify(exportButton.visible && !shareButton.visible)

        mouseClick(exportButton)
        compare(p.env.callCount("exportEventLog"), 1)
        p.env.eventLogExported("")
        verify(exportButton.visible && !shareButton.visible)

        mouseClick(exportButton)
        compare(p.env.callCount("exportEventLog"), 2)
        var path = "/tmp/norvane-export-x/host-event-log-1.json"
        p.env.eventLogExported(path)
        verify(!exportButton.visible && shareButton.visible)
        compare(p.view.exportPath, path)

        var menu = child(p.view, "shareMenu")
        mouseClick(shareButton)
        tryVerify(function() { return menu.opened })
        mouseClick(child(menu, "revealButton"))
        compare(p.env.calls.filter(function(c) { return c.name === "revealFile" })
                .map(function(c) { return c.args[0] }), [path])
        tryVerify(function() { return !menu.visible })

        mouseClick(shareButton)
        tryVerify(function() { return menu.opened })
        mouseClick(child(menu, "copyPathButton"))
        var target = createTemporaryObject(pasteTarget, testCase)
        target.paste()
        compare(target.text, path)
        // The share control stays; no second export.
        verify(shareButton.visible)
        compare(p.env.callCount("exportEventLog"), 2)
    }

    function test_doneEmitsDone() {
        var p = makePage()
        var done = createTemporaryObject(spyComponent, testCase,
                                         { target: p.view, signalName: "done" })
        mouseClick(child(p.view, "doneButton"))
        compare(done.count, 1)
    }
}
