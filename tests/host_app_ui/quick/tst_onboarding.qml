import QtQuick
import QtTest
import "qrc:/norvane/qml/pages"
import "fakes"

// The setup guide over a fake environment: Done and the stored agreement, the tiles and the
// permissions card for the states of the permission rows, the fix buttons, the refresh when
// shown and the sandboxed build's texts.
TestCase {
    id: testCase
    name: "HostOnboardingView"
    when: windowShown
    visible: true
    width: 600
    height: 700

    Component {
        id: guideComponent
        HostOnboardingView {
            width: 560
            height: 700
        }
    }
    Component {
        id: environmentComponent
        FakeEnvironment {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    function row(kind, title, state) {
        return { kind: kind, title: title, summary: "", helperText: "", authorizationState: state,
                 isRequired: kind === "screenRecording" || kind === "accessibility",
                 isGranted: state === "granted", settingsButtonTitle: "" }
    }

    function makeGuide(envProperties, statuses) {
        var env = createTemporaryObject(environmentComponent, testCase, envProperties || {})
        env.permissionsViewModel.statuses = statuses || []
        var guide = createTemporaryObject(guideComponent, testCase, { environment: env })
        verify(guide !== null)
        var dismissed = createTemporaryObject(spyComponent, testCase,
                                              { target: guide, signalName: "dismiss" })
        return { env: env, guide: guide, dismissed: dismissed }
    }

    function child(parentItem, name) {
        var item = findChild(parentItem, name)
        verify(item !== null, "no item named " + name)
        return item
    }

    // Scrolls the guide until `item` is in view, then clicks it (the page's height settles over
    // the first frames).
    function click(guide, item) {
        var flick = child(guide, "guideScroll").contentItem
        for (var attempt = 0; attempt < 5; ++attempt) {
            var top = item.mapToItem(flick, 0, 0).y + flick.contentY
            flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height, top - 40))
            verify(frames.waitForFrame(guide))
            var inView = item.mapToItem(flick, 0, 0).y
            if (inView >= 0 && inView + item.height <= flick.height) break
        }
        mouseClick(item)
    }

    function test_done_waits_for_the_agreement() {
        var made = makeGuide()
        var done = child(made.guide, "doneButton")
        var toggle = child(made.guide, "agreementToggle")
        compare(toggle.checked, false)
        compare(done.enabled, false)
        mouseClick(done)
        compare(made.dismissed.count, 0)

        click(made.guide, toggle)
        compare(made.env.settings["host.onboarding.agreement.accepted"], true)
        compare(done.enabled, true)
        mouseClick(done)
        compare(made.dismissed.count, 1)
        // Done stores nothing itself: the one write is the switch's.
        compare(made.env.callCount("setBoolSetting"), 1)

        click(made.guide, toggle)
        compare(made.env.settings["host.onboarding.agreement.accepted"], false)
        compare(done.enabled, false)
    }

    function test_an_earlier_acceptance_enables_done_at_once() {
        var made = makeGuide({ settings: { "host.onboarding.agreement.accepted": true } })
        compare(child(made.guide, "doneButton").enabled, true)
        compare(child(made.guide, "agreementToggle").checked, true)
    }

    function test_shown_refreshes_the_permissions_once_each_time() {
        var made = makeGuide()
        compare(made.env.permissionsViewModel.refreshCount, 1)
        made.guide.visible = false
        made.guide.visible = true
        compare(made.env.permissionsViewModel.refreshCount, 2)
    }

    function test_tiles_and_permissions_card_data() {
        return [
            { tag: "no rows yet", statuses: [], sandboxed: false,
              tile: "All set", tileIcon: "checkmark.circle.fill", approved: true, rows: [] },
            { tag: "one denied", statuses: [row("screenRecording", "Screen Recording", "denied"),
                                            row("accessibility", "Accessibility", "granted"),
                                            row("localNetwork", "Local Network", "denied")],
              sandboxed: false, tile: "1 action needed", tileIcon: "exclamationmark.circle.fill",
              approved: false,
              rows: [["screenRecording", "Screen Recording", "exclamationmark.circle.fill"],
                     ["accessibility", "Accessibility", "checkmark.circle.fill"]] },
            { tag: "not determined is no blocker",
              statuses: [row("screenRecording", "Screen Recording", "notDetermined"),
                         row("accessibility", "Accessibility", "granted")],
              sandboxed: false, tile: "All set", tileIcon: "checkmark.circle.fill",
              approved: true, rows: [] },
            { tag: "sandboxed, still shows its rows",
              statuses: [row("screenRecording", "Screen Recording", "denied")],
              sandboxed: true, tile: "1 action needed",
              tileIcon: "exclamationmark.circle.fill", approved: false,
              rows: [["screenRecording", "Screen Recording", "exclamationmark.circle.fill"]] }
        ]
    }

    function test_tiles_and_permissions_card(data) {
        var made = makeGuide({ isSandboxedDistribution: data.sandboxed }, data.statuses)
        var tile = child(made.guide, "permissionsTile")
        compare(tile.value, data.tile)
        compare(tile.icon, data.tileIcon)
        compare(child(made.guide, "allApproved").visible, data.approved)
        compare(child(made.guide, "openPermissionHelpButton").visible, !data.approved)
        compare(child(made.guide, "refreshPermissionsButton").visible, !data.approved)
        for (var i = 0; i < data.rows.length; ++i) {
            var shown = child(made.guide, "required_" + data.rows[i][0])
            compare(child(shown, "rowTitle").text, data.rows[i][1])
            compare(child(shown, "rowIcon").name, data.rows[i][2])
        }
        compare(findChild(made.guide, "required_localNetwork"), null)
    }

    // The count follows the model as it changes, in one wording for every count.
    function test_blocker_count_follows_the_model() {
        var made = makeGuide({}, [row("screenRecording", "Screen Recording", "denied")])
        var tile = child(made.guide, "permissionsTile")
        compare(tile.value, "1 action needed")
        var three = [row("screenRecording", "Screen Recording", "denied"),
                     row("accessibility", "Accessibility", "denied"),
                     row("screenRecording", "Screen Recording (second display)", "denied")]
        made.env.permissionsViewModel.statuses = three
        compare(tile.value, "3 action needed")
        made.env.permissionsViewModel.statuses = []
        compare(tile.value, "All set")
    }

    function test_fix_buttons_data() {
        return [
            { tag: "direct build", sandboxed: false, opened: ["screenRecording", "accessibility"],
              control: "Full Control", controlIcon: "cursorarrow", sandboxNote: false },
            { tag: "sandboxed build", sandboxed: true, opened: ["screenRecording"],
              control: "Video Only", controlIcon: "eye", sandboxNote: true }
        ]
    }

    function test_fix_buttons(data) {
        var made = makeGuide({ isSandboxedDistribution: data.sandboxed },
                             [row("screenRecording", "Screen Recording", "denied")])
        var model = made.env.permissionsViewModel
        // It opens the host's help pages: labelled so, with the help symbol, not the gear.
        var help = child(made.guide, "openPermissionHelpButton")
        compare([help.title, help.systemImage], ["Open Help", "questionmark.circle"])
        click(made.guide, help)
        compare(model.openedSettings, data.opened)
        compare(model.refreshCount, 1)
        click(made.guide, child(made.guide, "refreshPermissionsButton"))
        compare(model.refreshCount, 2)
        compare(model.openedSettings.length, data.opened.length)

        var control = child(made.guide, "controlTile")
        compare(control.value, data.control)
        compare(control.icon, data.controlIcon)
        compare(child(made.guide, "sandboxNote").visible, data.sandboxNote)
    }

    // Each list of steps is numbered from 1 to 4.
    function test_step_lists_run_from_one_to_four_data() {
        return [
            { tag: "How it works", card: "howItWorksCard" },
            { tag: "Desktop widget", card: "widgetCard" },
            { tag: "Tailscale", card: "tailscaleCard" }
        ]
    }

    function test_step_lists_run_from_one_to_four(data) {
        var made = makeGuide()
        var card = child(made.guide, data.card)
        var numbers = []
        function collect(item) {
            for (var i = 0; i < item.children.length; ++i) {
                var c = item.children[i]
                if (c.objectName === "stepNumber") numbers.push(c.text)
                collect(c)
            }
        }
        collect(card)
        compare(numbers, ["1", "2", "3", "4"])
    }
}
