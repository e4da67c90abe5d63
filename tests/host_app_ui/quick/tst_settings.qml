import QtQuick
import QtTest
import "qrc:/norvane/qml/pages"
import "fakes"

// The settings page over a fake environment: each control calls its own operation once, the
// Max Size field and Apply, what appearing does, the sandboxed build, the stored remote-unlock
// preference, the runtime texts and the sheets.
TestCase {
    id: testCase
    name: "HostSettingsView"
    when: windowShown
    visible: true
    width: 400
    height: 700

    Component {
        id: settingsComponent
        HostSettingsView {
            width: 340
            height: 700
        }
    }
    Component {
        id: environmentComponent
        FakeEnvironment {}
    }

    function makePage(envProperties) {
        var env = createTemporaryObject(environmentComponent, testCase, envProperties || {})
        var page = createTemporaryObject(settingsComponent, testCase, { environment: env })
        verify(page !== null)
        return { env: env, page: page }
    }

    function child(page, name) {
        var item = findChild(page, name)
        verify(item !== null, "no item named " + name)
        return item
    }

    // Brings a control of the scrolled form into view and clicks it. The form's height settles
    // over the first frames (the agent-commands rows), so the scroll is redone until it holds.
    function click(page, name) {
        var item = child(page, name)
        var flick = child(page, "settingsScroll").contentItem
        for (var attempt = 0; attempt < 5; ++attempt) {
            var top = item.mapToItem(flick, 0, 0).y + flick.contentY
            flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height, top - 40))
            verify(frames.waitForFrame(page))
            var inView = item.mapToItem(flick, 0, 0).y
            if (inView >= 0 && inView + item.height <= flick.height) break
        }
        mouseClick(item)
        return item
    }

    function test_each_control_calls_its_operation_once_data() {
        return [
            { tag: "Start at Login", control: "startAtLoginToggle",
              call: "setStartAtLogin", args: [true] },
            { tag: "Low Power Mode", control: "lowPowerModeToggle",
              call: "setManualLowPowerModeEnabled", args: [true] },
            { tag: "Keep awake", control: "keepAwakeToggle",
              call: "setKeepAwakeEnabled", args: [true] },
            { tag: "File transfer off", control: "fileTransferEnabledToggle",
              call: "setFileTransferEnabled", args: [false] },
            { tag: "Confirmation off", control: "confirmEveryFileToggle",
              call: "setFileTransferRequireConfirmation", args: [false] },
            { tag: "Terminal Mode", control: "terminalModeToggle",
              call: "setTerminalModeEnabled", args: [true] },
            { tag: "Remote Unlock off", control: "remoteUnlockToggle",
              call: "setBoolSetting", args: ["host.remoteUnlock.enabled", false] },
            { tag: "View Only", control: "modeViewOnly",
              call: "setSessionMode", args: ["viewOnly"] },
            { tag: "Choose Folder", control: "chooseFolderButton",
              call: "chooseSaveLocation", args: [] }
        ]
    }

    function test_each_control_calls_its_operation_once(data) {
        var made = makePage()
        var before = made.env.calls.length
        click(made.page, data.control)
        var calls = made.env.calls.slice(before)
        compare(calls.length, 1, JSON.stringify(calls))
        compare(calls[0].name, data.call)
        compare(calls[0].args, data.args)
    }

    // The page shows the environment's state, not the click: until the environment changes, the
    // switch stays as it was; when it changes, the switch follows.
    function test_toggle_shows_the_environment_state() {
        var made = makePage()
        var toggle = click(made.page, "keepAwakeToggle")
        compare(toggle.checked, false)
        made.env.keepAwakeEnabled = true
        compare(toggle.checked, true)
    }

    function test_choosing_the_mode_in_force_calls_nothing() {
        var made = makePage({ sessionMode: "viewOnly" })
        click(made.page, "modeViewOnly")
        compare(made.env.callCount("setSessionMode"), 0)
    }

    function test_appearing_refreshes_each_time_data() {
        return [
            { tag: "built with its environment" },
            // The compact dashboard's popover loads the page, then hands it the environment.
            { tag: "environment given after loading", late: true }
        ]
    }

    function test_appearing_refreshes_each_time(data) {
        var made
        if (data.late) {
            var env = createTemporaryObject(environmentComponent, testCase,
                                            { fileTransferMaxFileSizeMB: 200 })
            made = { env: env, page: createTemporaryObject(settingsComponent, testCase) }
            made.page.pendingMaxFileSize = "7"
            made.page.environment = env
        } else {
            made = makePage({ fileTransferMaxFileSizeMB: 200 })
        }
        var names = ["refreshStartAtLoginState", "refreshThermalState",
                     "refreshSystemLowPowerMode"]
        for (var i = 0; i < names.length; ++i)
            compare(made.env.callCount(names[i]), 1, names[i])
        compare(made.page.pendingMaxFileSize, "200")
        made.page.visible = false
        made.page.visible = true
        for (i = 0; i < names.length; ++i)
            compare(made.env.callCount(names[i]), 2, names[i])
    }

    // Types over the whole field. An emptied field shows the limit again at once, so the text is
    // typed over a selection rather than after erasing it; "" erases.
    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        if (text === "") keyClick(Qt.Key_Backspace)
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i] === " " ? Qt.Key_Space : text[i])
    }

    function test_max_size_apply_data() {
        return [
            { tag: "0", text: "0", stored: 512, applied: 1 },
            { tag: "-5", text: "-5", stored: 512, applied: 1 },
            { tag: "+0", text: "+0", stored: 512, applied: 1 },
            { tag: "5000", text: "5000", stored: 512, applied: 1024 },
            { tag: "+25", text: "+25", stored: 512, applied: 25 },
            { tag: "leading space", text: " 25", stored: 512, applied: 512 },
            { tag: "unit", text: "25 MB", stored: 512, applied: 512 },
            { tag: "letters", text: "abc", stored: 512, applied: 512 },
            { tag: "empty", text: "", stored: 512, applied: 512 },
            { tag: "beyond 64 bits", text: "99999999999999999999", stored: 512, applied: 512 },
            { tag: "letters, stored above the range", text: "abc", stored: 2000, applied: 1024 }
        ]
    }

    function test_max_size_apply(data) {
        var made = makePage({ fileTransferMaxFileSizeMB: data.stored })
        var field = child(made.page, "maxSizeField")
        compare(field.text, String(data.stored))
        typeInto(field, data.text)
        compare(made.env.callCount("setFileTransferMaxFileSizeMB"), 0)
        click(made.page, "applyMaxSizeButton")
        compare(made.env.callCount("setFileTransferMaxFileSizeMB"), 1)
        var call = made.env.calls.filter(function(c) {
            return c.name === "setFileTransferMaxFileSizeMB" })[0]
        compare(call.args[0], data.applied)
        compare(field.text, String(data.applied))
    }

    function test_max_size_return_and_typing_change_nothing() {
        var made = makePage()
        var field = child(made.page, "maxSizeField")
        typeInto(field, "25")
        keyClick(Qt.Key_Return)
        compare(made.env.callCount("setFileTransferMaxFileSizeMB"), 0)
        compare(made.env.fileTransferMaxFileSizeMB, 512)
        compare(field.text, "25")
        // Closing and reopening drops the unapplied text.
        made.page.visible = false
        made.page.visible = true
        compare(field.text, "512")
    }

    function test_clearing_the_field_shows_the_limit() {
        var made = makePage({ fileTransferMaxFileSizeMB: 300 })
        var field = child(made.page, "maxSizeField")
        typeInto(field, "7")
        compare(field.text, "7")
        keyClick(Qt.Key_Backspace)
        compare(field.text, "300")
        compare(made.page.pendingMaxFileSize, "")
    }

    function test_sandboxed_build_locks_only_the_mode() {
        var made = makePage({ isSandboxedDistribution: true, sessionMode: "viewOnly" })
        compare(child(made.page, "modePicker").enabled, false)
        click(made.page, "modeFullControl")
        compare(made.env.callCount("setSessionMode"), 0)
        click(made.page, "remoteUnlockToggle")
        click(made.page, "terminalModeToggle")
        compare(made.env.callCount("setBoolSetting"), 1)
        compare(made.env.callCount("setTerminalModeEnabled"), 1)
    }

    function test_remote_unlock_reads_the_stored_preference_data() {
        return [
            { tag: "absent", settings: {}, shown: true },
            { tag: "stored off", settings: { "host.remoteUnlock.enabled": false }, shown: false },
            { tag: "stored on", settings: { "host.remoteUnlock.enabled": true }, shown: true }
        ]
    }

    function test_remote_unlock_reads_the_stored_preference(data) {
        var made = makePage({ settings: data.settings })
        var toggle = child(made.page, "remoteUnlockToggle")
        compare(toggle.checked, data.shown)
        // Written elsewhere (or by the switch): the page reads it again.
        made.env.setBoolSetting("host.remoteUnlock.enabled", !data.shown)
        compare(toggle.checked, !data.shown)
    }

    function test_runtime_texts_data() {
        return [
            { tag: "serious, 30 fps, 999 kbps", thermal: "serious", fps: 30, kbps: 999,
              texts: ["Serious", "30 fps", "999 kbps"] },
            { tag: "nominal, 60 fps, 1000 kbps", thermal: "nominal", fps: 60, kbps: 1000,
              texts: ["Nominal", "60 fps", "1 Mbps"] },
            { tag: "critical, 2500 kbps", thermal: "critical", fps: 15, kbps: 2500,
              texts: ["Critical", "15 fps", "2 Mbps"] },
            { tag: "0 kbps", thermal: "fair", fps: 24, kbps: 0,
              texts: ["Fair", "24 fps", "0 kbps"] }
        ]
    }

    function test_runtime_texts(data) {
        var made = makePage({ thermalState: data.thermal, targetFrameRate: data.fps,
                              maxBitrateKbps: data.kbps })
        compare(child(made.page, "thermalValue").text, data.texts[0])
        compare(child(made.page, "fpsCapValue").text, data.texts[1])
        compare(child(made.page, "bitrateValue").text, data.texts[2])
    }

    // The agent-commands panel's rows follow its intro: laid out by the form's column at width 0
    // first, the panel once kept a gap of the rows' unwrapped heights above them.
    function test_agent_commands_rows_follow_the_intro() {
        var made = makePage()
        verify(frames.waitForFrame(made.page))
        var first = child(made.page, "row_ensure")
        var panel = first.parent
        verify(first.y < 60, "first row at " + first.y + " in a panel " + panel.height + " high")
    }

    function test_open_setup_guide_runs_the_action_once() {
        var made = makePage()
        var spy = createTemporaryObject(spyComponent, testCase,
                                        { target: made.page, signalName: "showOnboarding" })
        click(made.page, "openSetupGuideButton")
        compare(spy.count, 1)
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function test_sheet_opens_and_its_done_closes_it_data() {
        return [
            { tag: "Paired Devices", button: "pairedDevicesButton",
              sheet: "pairedDevicesSheet", flag: "showPairedDevices" },
            { tag: "Connection Log", button: "connectionLogButton",
              sheet: "diagnosticsSheet", flag: "showDiagnostics" }
        ]
    }

    function test_sheet_opens_and_its_done_closes_it(data) {
        var made = makePage()
        var sheet = child(made.page, data.sheet)
        click(made.page, data.button)
        verify(made.page[data.flag])
        tryVerify(function() { return sheet.opened })
        verify(sheet.page !== null, "the sheet's page did not load")
        compare(sheet.page.environment, made.env)
        var done = findChild(sheet.page, "doneButton")
        verify(done !== null)
        mouseClick(done)
        tryVerify(function() { return !sheet.visible })
        compare(made.page[data.flag], false)
    }
}
