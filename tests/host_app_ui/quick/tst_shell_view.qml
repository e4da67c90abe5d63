import QtQuick
import QtTest
import Norvane.Design 1.0
import "qrc:/norvane/qml/shell"
import "fakes"

// The main window's root view with a fake environment and stand-ins for the pages it shows:
// the start-up task, the stored flags, the toolbar and its popovers, the setup-guide sheet and
// the two approval alerts. The views go on `stage`: a TestCase itself is never visible, and
// clicks reach only visible items.
Item {
    id: stage
    width: 800
    height: 640

TestCase {
    id: testCase
    name: "HostShellView"
    when: windowShown

    readonly property string fingerprint:
        "3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8"

    Component {
        id: environmentComponent
        FakeEnvironment {}
    }
    Component {
        id: shellComponent
        HostShellView {}
    }

    function makeView(settings, extra) {
        var env = createTemporaryObject(environmentComponent, stage, { settings: settings })
        var properties = {
            environment: env,
            width: stage.width,
            height: stage.height,
            dashboardSource: Qt.resolvedUrl("fakes/FakeDashboard.qml"),
            connectionFrameSource: Qt.resolvedUrl("fakes/FakeConnectionFrame.qml"),
            settingsSource: Qt.resolvedUrl("fakes/FakePage.qml"),
            widgetHelpSource: Qt.resolvedUrl("fakes/FakePage.qml"),
            onboardingSource: Qt.resolvedUrl("fakes/FakePage.qml")
        }
        for (var key in extra)
            properties[key] = extra[key]
        var view = createTemporaryObject(shellComponent, stage, properties)
        verify(view !== null)
        return { env: env, view: view }
    }

    function popup(view, name) {
        var item = findChild(view, name)
        verify(item !== null, "no " + name)
        return item
    }

    function calls(env, name) {
        return env.calls.filter(function(c) { return c.name === name })
    }

    function settingWrites(env, key) {
        return calls(env, "setBoolSetting").filter(function(c) { return c.args[0] === key })
    }

    function test_first_launch_starts_the_host_and_opens_the_guide() {
        var t = makeView({}, {})
        compare(t.env.callCount("startHost"), 1)
        compare(t.env.permissionsViewModel.refreshCount, 1)
        compare(t.view.onboardingCompleted, false)
        verify(t.view.showOnboarding)
        var sheet = popup(t.view, "onboardingSheet")
        tryVerify(function() { return sheet.opened })
        verify(sheet.page !== null)
        compare(sheet.page.environment, t.env)
        compare(t.view.showSettings, false)
        compare(t.view.showWidgetHelp, false)
        compare(t.view.compactSize, Qt.size(300, 240))
        // Nothing but the compact flag is stored by starting.
        compare(calls(t.env, "setBoolSetting").length, 1)
        compare(settingWrites(t.env, "host.dashboard.compact")[0].args[1], false)
    }

    // First launch asks for two sheets, the dashboard's permission explainer and the setup guide:
    // the explainer shows alone, and the guide opens once it is answered.
    function test_first_launch_shows_one_sheet_at_a_time() {
        var t = makeView({}, {
            dashboardSource: "qrc:/norvane/qml/dashboard/HostMinimalDashboard.qml" })
        var explainer = popup(t.view, "explainerSheet")
        var guide = popup(t.view, "onboardingSheet")
        tryVerify(function() { return explainer.opened })
        verify(t.view.showOnboarding)
        verify(!guide.visible, "the guide over the explainer")
        mouseClick(findChild(explainer.contentItem.item, "continueButton"))
        tryVerify(function() { return guide.opened })
        verify(!explainer.visible)
        // Dismissing the guide stores it as completed; the explainer stays answered.
        guide.page.dismiss()
        tryVerify(function() { return !guide.visible })
        compare(t.env.settings["host.onboarding.completed"], true)
        compare(t.env.settings["host.didShowPermissionExplainer"], true)
        // The real dashboard reads the environment to its end: it goes first.
        t.view.destroy()
        wait(0)
    }

    function test_appearance_button_data() {
        return [
            { tag: "absent: light", stored: undefined, dark: false, title: "Use dark appearance",
              symbol: "moon", help: "Switch to dark appearance" },
            { tag: "stored false", stored: false, dark: false, title: "Use dark appearance",
              symbol: "moon", help: "Switch to dark appearance" },
            { tag: "stored true", stored: true, dark: true, title: "Use light appearance",
              symbol: "sun.max", help: "Switch to light appearance" }
        ]
    }

    function test_appearance_button(data) {
        var settings = { "host.onboarding.completed": true }
        if (data.stored !== undefined)
            settings["host.appearance.dark"] = data.stored
        AppColor.dark = !data.dark
        var t = makeView(settings, {})
        compare(AppColor.dark, data.dark)
        var button = findChild(t.view, "appearanceButton")
        compare(findChild(button, "title").text, data.title)
        compare(findChild(button, "symbol").name, data.symbol)
        compare(button.helpText, data.help)

        mouseClick(button)
        compare(t.env.settings["host.appearance.dark"], !data.dark)
        compare(AppColor.dark, !data.dark)
        compare(button.helpText, data.dark ? "Switch to dark appearance"
                                           : "Switch to light appearance")
        mouseClick(button)
        compare(t.env.settings["host.appearance.dark"], data.dark)
        compare(AppColor.dark, data.dark)
    }

    function test_completed_guide_stays_closed_until_asked() {
        var t = makeView({ "host.onboarding.completed": true }, {})
        compare(t.env.callCount("startHost"), 1)
        compare(t.view.showOnboarding, false)
        var sheet = popup(t.view, "onboardingSheet")
        verify(!sheet.visible)

        mouseClick(findChild(t.view, "guideButton"))
        tryVerify(function() { return sheet.opened })
        sheet.page.dismiss()
        compare(t.env.settings["host.onboarding.completed"], true)
        compare(settingWrites(t.env, "host.onboarding.completed").length, 1)
        compare(t.view.showOnboarding, false)
        tryVerify(function() { return !sheet.visible })
    }

    function test_guide_dismiss_stores_completion_and_closes() {
        var t = makeView({}, {})
        var sheet = popup(t.view, "onboardingSheet")
        tryVerify(function() { return sheet.opened })
        sheet.page.dismiss()
        compare(t.view.onboardingCompleted, true)
        compare(t.view.showOnboarding, false)
        tryVerify(function() { return !sheet.visible })
    }

    function test_closing_the_guide_otherwise_stores_nothing() {
        var t = makeView({}, {})
        var sheet = popup(t.view, "onboardingSheet")
        tryVerify(function() { return sheet.opened })
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return !sheet.visible })
        compare(t.view.showOnboarding, false)
        compare(settingWrites(t.env, "host.onboarding.completed").length, 0)
        compare(t.view.onboardingCompleted, false)
        // The guide button opens it again.
        mouseClick(findChild(t.view, "guideButton"))
        tryVerify(function() { return sheet.opened })
    }

    function test_settings_popover_opens_the_guide() {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var popover = popup(t.view, "settingsPopover")
        mouseClick(findChild(t.view, "settingsButton"))
        compare(t.view.showSettings, true)
        tryVerify(function() { return popover.opened })
        compare(popover.page.width, 340)
        compare(popover.page.environment, t.env)

        popover.page.showOnboarding()
        compare(t.view.showSettings, false)
        compare(t.view.showOnboarding, true)
        tryVerify(function() { return !popover.visible })
        tryVerify(function() { return popup(t.view, "onboardingSheet").opened })
    }

    function test_popover_buttons_toggle_data() {
        return [
            { tag: "settings", button: "settingsButton", popover: "settingsPopover",
              flag: "showSettings", width: 340 },
            { tag: "widget", button: "widgetButton", popover: "widgetPopover",
              flag: "showWidgetHelp", width: 320 }
        ]
    }

    function test_popover_buttons_toggle(data) {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var button = findChild(t.view, data.button)
        var popover = popup(t.view, data.popover)
        mouseClick(button)
        tryVerify(function() { return popover.opened })
        compare(popover.page.width, data.width)
        // Under its button, inside the window.
        var card = popover.contentItem.parent
        var origin = card.mapToItem(t.view, 0, 0)
        var buttonCentre = button.mapToItem(t.view, button.width / 2, button.height)
        verify(origin.x <= buttonCentre.x && buttonCentre.x <= origin.x + card.width)
        verify(origin.y >= buttonCentre.y, "below the toolbar")
        verify(origin.x >= 0 && origin.x + card.width <= t.view.width)
        // A second press on the button closes it (and does not open it again).
        mouseClick(button)
        compare(t.view[data.flag], false)
        tryVerify(function() { return !popover.visible })
        wait(50)
        verify(!popover.visible)

        // A click elsewhere closes it and clears the flag.
        mouseClick(button)
        tryVerify(function() { return popover.opened })
        mouseClick(t.view, 20, t.view.height - 20)
        tryVerify(function() { return !popover.visible })
        compare(t.view[data.flag], false)
        // Opened afresh, the page is a new one.
        mouseClick(button)
        tryVerify(function() { return popover.opened })
        verify(popover.page !== null)
    }

    function test_widget_button_help_text() {
        var t = makeView({ "host.onboarding.completed": true }, {})
        compare(findChild(t.view, "widgetButton").helpText,
                "Control this host from a desktop widget")
        compare(findChild(t.view, "settingsButton").helpText, "")
        compare(findChild(t.view, "guideButton").helpText, "")
    }

    function test_stored_compact_is_reset() {
        var t = makeView({ "host.dashboard.compact": true, "host.onboarding.completed": true }, {})
        compare(t.env.settings["host.dashboard.compact"], false)
        compare(t.view.isCompact, false)
        var dashboard = findChild(t.view, "dashboard").item
        compare(dashboard.environment, t.env)
        compare(dashboard.isCompact, false)
        dashboard.isCompact = true
        compare(dashboard.isCompact, false)
    }

    function test_frame_follows_phase_and_blockers_and_lets_clicks_through() {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var frame = findChild(t.view, "connectionFrame")
        var dashboard = findChild(t.view, "dashboard")
        compare(frame.item.phase, "idle")
        compare(frame.item.hasPermissionBlockers, false)
        t.env.phase = "streaming"
        t.env.permissionsViewModel.statuses = [
            { kind: "screenRecording", isRequired: true, authorizationState: "denied" }
        ]
        compare(frame.item.phase, "streaming")
        compare(frame.item.hasPermissionBlockers, true)
        // Inset 4 on every side over the dashboard.
        compare(frame.x - dashboard.x, 4)
        compare(dashboard.width - frame.width, 8)
        compare(dashboard.height - frame.height, 8)

        mouseClick(dashboard, dashboard.width / 2, dashboard.height / 2)
        mouseClick(dashboard, 5, 5)
        compare(dashboard.item.clicks, 2)
    }

    function test_toolbar_follows_the_window() {
        var window = { toolbarVisible: true }
        var t = makeView({ "host.onboarding.completed": true }, { mainWindow: window })
        var toolbar = findChild(t.view, "toolbar")
        verify(toolbar.visible)
        t.view.mainWindow = { toolbarVisible: false }
        verify(!toolbar.visible)
        compare(findChild(t.view, "dashboard").y, 0)
    }

    // Both alerts: one prompt property, one answering operation, one confirming button.
    function alertCases() {
        return [
            { kind: "trust", alert: "trustAlert", confirm: "trustAlertApprove",
              prompt: "pendingTrustPrompt", resolve: "resolveTrustPrompt",
              first: { id: "A1B2C3D4-0000-4000-8000-000000000001", displayName: "Anna's iPhone",
                       fingerprint: testCase.fingerprint },
              second: { id: "A1B2C3D4-0000-4000-8000-000000000002", displayName: "Ben's Mac",
                        fingerprint: testCase.fingerprint },
              title: "Allow \u201CAnna's iPhone\u201D?",
              message: "Approve pairing for \u201CAnna's iPhone\u201D.", field: testCase.fingerprint },
            { kind: "file", alert: "fileAlert", confirm: "fileAlertSave",
              prompt: "pendingFilePrompt", resolve: "resolveFilePrompt",
              first: { id: "F0000000-0000-4000-8000-000000000001", fileName: "report.pdf",
                       fileSize: 2048, destinationDescription: "Downloads/Norvane Transfers" },
              second: { id: "F0000000-0000-4000-8000-000000000002", fileName: "notes.txt",
                        fileSize: 10, destinationDescription: "Downloads/Norvane Transfers" },
              title: "Save report.pdf?",
              message: "The connected client device wants to send a file to this computer. "
                       + "It will be saved in Downloads/Norvane Transfers.", field: "" }
        ]
    }

    function withAnswers(rows) {
        var out = []
        alertCases().forEach(function(c) {
            rows.forEach(function(r) {
                var row = Object.assign({}, c, r)
                row.tag = c.kind + ": " + r.how
                out.push(row)
            })
        })
        return out
    }

    function test_alert_answers_once_data() {
        return withAnswers([
            { how: "confirm", answer: true },
            { how: "reject", answer: false },
            { how: "escape", answer: false },
            { how: "click outside", answer: false }
        ])
    }

    function test_alert_answers_once(data) {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var alert = popup(t.view, data.alert)
        verify(!alert.visible)
        t.env[data.prompt] = data.first
        tryVerify(function() { return alert.opened })
        compare(findChild(alert.contentItem, "title").text, data.title)
        compare(findChild(alert.contentItem, "message").text, data.message)
        compare(findChild(alert.contentItem, "fieldValue").text, data.field)
        compare(findChild(alert.contentItem, "field").visible, data.field !== "")

        if (data.how === "confirm")
            mouseClick(findChild(alert.contentItem, data.confirm))
        else if (data.how === "reject")
            mouseClick(findChild(alert.contentItem, data.alert + "Reject"))
        else if (data.how === "escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(t.view, 10, t.view.height - 10)
        tryVerify(function() { return !alert.visible })
        compare(t.env.callCount(data.resolve), 1)
        compare(calls(t.env, data.resolve)[0].args, [data.answer, data.first.id])
        // The application clears the prompt once answered: no second answer.
        t.env[data.prompt] = null
        wait(20)
        compare(t.env.callCount(data.resolve), 1)
    }

    // With nothing pending (JavaScript null across to C++) the titles fall back.
    function test_alert_titles_without_a_prompt() {
        var t = makeView({ "host.onboarding.completed": true }, {})
        compare(popup(t.view, "trustAlert").title, "Allow Client?")
        compare(popup(t.view, "fileAlert").title, "Incoming File")
    }

    function test_alert_cleared_elsewhere_answers_nothing_data() {
        return withAnswers([{ how: "cleared" }])
    }

    function test_alert_cleared_elsewhere_answers_nothing(data) {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var alert = popup(t.view, data.alert)
        t.env[data.prompt] = data.first
        tryVerify(function() { return alert.opened })
        t.env[data.prompt] = null
        tryVerify(function() { return !alert.visible })
        compare(t.env.callCount(data.resolve), 0)
    }

    function test_alert_answers_the_prompt_it_shows_data() {
        return withAnswers([{ how: "newer prompt" }])
    }

    // A dismissal names the prompt on screen, and a prompt that follows an answered one is shown
    // and answered on its own.
    function test_alert_answers_the_prompt_it_shows(data) {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var alert = popup(t.view, data.alert)
        t.env[data.prompt] = data.first
        tryVerify(function() { return alert.opened })
        t.env[data.prompt] = null
        t.env[data.prompt] = data.second
        tryVerify(function() { return alert.opened })
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return !alert.visible })
        compare(calls(t.env, data.resolve).map(function(c) { return c.args }),
                [[false, data.second.id]])

        // Still pending here (the fake clears nothing); the next one replaces it.
        t.env[data.prompt] = data.first
        tryVerify(function() { return alert.opened })
        mouseClick(findChild(alert.contentItem, data.confirm))
        tryVerify(function() { return !alert.visible })
        compare(calls(t.env, data.resolve).map(function(c) { return c.args }),
                [[false, data.second.id], [true, data.first.id]])
    }

    // A request that follows a withdrawn one: the alert says so, and for about a second its
    // buttons take no click (a click meant for the withdrawn request answers nothing), while
    // Escape still rejects it; then the buttons answer it.
    function test_trust_alert_after_a_withdrawn_request_data() {
        return [
            { tag: "approve once the buttons work", how: "confirm", answer: true },
            { tag: "escape at once", how: "escape", answer: false }
        ]
    }

    function test_trust_alert_after_a_withdrawn_request(data) {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var alert = popup(t.view, "trustAlert")
        t.env.pendingTrustPrompt = { id: "W1", displayName: "Anna's iPhone",
                                     fingerprint: testCase.fingerprint }
        tryVerify(function() { return alert.opened })
        var notice = findChild(alert.contentItem, "withdrawnNotice")
        verify(!notice.visible)
        // Held until the test lets go, however slowly the machine gets to the first click.
        alert.guardMilliseconds = 600000
        // Withdrawn; the next request under the same name takes its place.
        t.env.pendingTrustPrompt = null
        t.env.pendingTrustPrompt = { id: "W2", displayName: "Anna's iPhone",
                                     fingerprint: testCase.fingerprint, followsWithdrawn: true }
        tryVerify(function() { return alert.opened })
        verify(notice.visible)
        compare(notice.text, "The previous request was withdrawn.")
        var approve = findChild(alert.contentItem, "trustAlertApprove")
        var reject = findChild(alert.contentItem, "trustAlertReject")
        mouseClick(approve)
        mouseClick(reject)
        verify(alert.opened)
        compare(t.env.callCount("resolveTrustPrompt"), 0)

        if (data.how === "escape") {
            keyClick(Qt.Key_Escape)
        } else {
            alert.guardMilliseconds = 50
            tryVerify(function() { return approve.enabled && reject.enabled }, 3000)
            mouseClick(approve)
        }
        tryVerify(function() { return !alert.visible })
        compare(calls(t.env, "resolveTrustPrompt").map(function(c) { return c.args }),
                [[data.answer, "W2"]])
    }

    // The one-time code a script approving by URL needs: under the fingerprint, selectable with
    // the mouse; no field when the prompt carries none, and none in the file alert.
    function test_trust_alert_shows_the_one_time_code() {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var alert = popup(t.view, "trustAlert")
        t.env.pendingTrustPrompt = { id: "C1", displayName: "Anna's iPhone",
                                     fingerprint: testCase.fingerprint, code: "Q7X2K9PD" }
        tryVerify(function() { return alert.opened })
        var field = findChild(alert.contentItem, "secondField")
        var code = findChild(alert.contentItem, "secondFieldValue")
        verify(field !== null && code !== null, "no field for the one-time code")
        verify(field.visible)
        compare(findChild(alert.contentItem, "secondFieldLabel").text, "One-time code")
        compare(code.text, "Q7X2K9PD")
        verify(code.readOnly)
        mouseDrag(code, 1, code.height / 2, code.contentWidth + 4, 0)
        compare(code.selectedText, "Q7X2K9PD")
        verify(alert.opened, "selecting the code leaves the alert open")

        t.env.pendingTrustPrompt = null
        tryVerify(function() { return !alert.visible })
        t.env.pendingTrustPrompt = { id: "C2", displayName: "Ben's Mac",
                                     fingerprint: testCase.fingerprint }
        tryVerify(function() { return alert.opened })
        verify(!field.visible)
        t.env.pendingTrustPrompt = null
        var files = popup(t.view, "fileAlert")
        t.env.pendingFilePrompt = { id: "F1", fileName: "a.txt", fileSize: 1,
                                    destinationDescription: "Downloads" }
        tryVerify(function() { return files.opened })
        verify(!findChild(files.contentItem, "secondField").visible)
    }

    function test_trust_alert_shows_client_text_as_typed() {
        var t = makeView({ "host.onboarding.completed": true }, {})
        var alert = popup(t.view, "trustAlert")
        t.env.pendingTrustPrompt = { id: "X", displayName: "<b>Eve</b> & co",
                                     fingerprint: testCase.fingerprint }
        tryVerify(function() { return alert.opened })
        var title = findChild(alert.contentItem, "title")
        var message = findChild(alert.contentItem, "message")
        var fingerprint = findChild(alert.contentItem, "fieldValue")
        compare(title.text, "Allow \u201C<b>Eve</b> & co\u201D?")
        compare(title.textFormat, Text.PlainText)
        compare(message.textFormat, Text.PlainText)
        compare(findChild(alert.contentItem, "fieldLabel").text, "Fingerprint")
        // The whole 64-character fingerprint, not a shortened one, selectable.
        compare(fingerprint.text, testCase.fingerprint)
        compare(fingerprint.textFormat, TextEdit.PlainText)
        verify(fingerprint.selectByMouse && fingerprint.readOnly)
        verify(fingerprint.lineCount >= 2, "the fingerprint wraps inside the alert")
        verify(fingerprint.contentWidth <= fingerprint.width + 0.5)
    }
}
}
