import QtQuick
import QtTest
import Norvane.Design 1.0
import "qrc:/norvane/qml/dashboard"
import "fakes"

// The dashboard over a fake environment: its buttons' operations, which cards each state shows,
// the status texts, the trust banner's answers, the notifications and the copyable addresses.
Item {
    id: stage
    width: 470
    height: 760

TestCase {
    id: testCase
    name: "HostMinimalDashboard"
    when: windowShown

    Component {
        id: environmentComponent
        FakeEnvironment {
            // Past the first-run explainer unless a test says otherwise.
            settings: ({ "host.didShowPermissionExplainer": true })
        }
    }
    Component {
        id: dashboardComponent
        HostMinimalDashboard {
            width: 470
            pagesFolder: Qt.resolvedUrl("fakes/pages/")
        }
    }

    property var env
    property var view

    // The view goes before its environment, as in the application.
    function cleanup() {
        if (view)
            view.environment = null
        view = null
    }

    // Reads the clipboard as any application would, by pasting it.
    TextEdit {
        id: pasteTarget
        visible: false
    }
    function clipboardText() {
        pasteTarget.text = ""
        pasteTarget.paste()
        return pasteTarget.text
    }

    function makeDashboard(envProperties) {
        env = createTemporaryObject(environmentComponent, testCase, envProperties || {})
        view = createTemporaryObject(dashboardComponent, stage, { environment: env })
        verify(view !== null)
        return view
    }

    function denied(kind) {
        return { kind: kind, title: kind, summary: "Denied", helperText: "",
                 authorizationState: "denied", isRequired: true, isGranted: false,
                 settingsButtonTitle: "Open" }
    }

    function shown(view, name) {
        var item = findChild(view, name)
        return item !== null && item.visible
    }

    function test_start_or_stop_and_restart_call_the_environment_once_data() {
        return [
            { tag: "idle: Start", phase: "idle", button: "startButton", hidden: "stopButton",
              call: "startHost" },
            { tag: "streaming: Stop", phase: "streaming", button: "stopButton",
              hidden: "startButton", call: "stopHost" },
            { tag: "error: Stop", phase: "error", button: "stopButton", hidden: "startButton",
              call: "stopHost" },
            { tag: "restart in idle", phase: "idle", button: "restartButton", hidden: "stopButton",
              call: "restartHost" },
            { tag: "restart while ready", phase: "awaitingClient", button: "restartButton",
              hidden: "startButton", call: "restartHost" }
        ]
    }

    function test_start_or_stop_and_restart_call_the_environment_once(data) {
        var view = makeDashboard({ phase: data.phase })
        verify(!shown(view, data.hidden))
        var button = findChild(view, data.button)
        verify(button.visible)
        mouseClick(button)
        compare(env.callCount(data.call), 1)
        var others = ["startHost", "stopHost", "restartHost"].filter(function(n) {
            return n !== data.call
        })
        others.forEach(function(n) { compare(env.callCount(n), 0, n) })
    }

    function test_cards_per_state_data() {
        return [
            { tag: "idle: no metrics, no address", props: { phase: "idle" }, blockers: 0,
              metrics: false, connect: false, banner: false },
            { tag: "failed to start: no metrics, no address",
              props: { phase: "error", errorMessage: "Port 9471 is in use" }, blockers: 0,
              metrics: false, connect: false, banner: false },
            { tag: "reachable by address only: metrics and the address",
              props: { phase: "awaitingClient", advertiserStatus: "failed" }, blockers: 0,
              metrics: true, connect: true, banner: false },
            { tag: "ready: metrics", props: { phase: "awaitingClient" }, blockers: 0,
              metrics: true, connect: true, banner: false },
            { tag: "no address: no connect card", props: { phase: "streaming", lanAddress: "" },
              blockers: 0, metrics: true, connect: false, banner: false },
            { tag: "blockers: banner", props: { phase: "advertising" }, blockers: 2,
              metrics: true, connect: true, banner: true }
        ]
    }

    function test_cards_per_state(data) {
        var view = makeDashboard(data.props)
        var rows = []
        for (var i = 0; i < data.blockers; ++i)
            rows.push(denied("kind" + i))
        env.permissionsViewModel.statuses = rows
        compare(shown(view, "metricsRow"), data.metrics)
        compare(shown(view, "connectSection"), data.connect)
        compare(shown(view, "permissionBanner"), data.banner)
        verify(shown(view, "heroPrimary"))
    }

    function test_status_texts_data() {
        var dot = " \u00B7 "
        return [
            { tag: "idle", props: { phase: "idle" }, blockers: 0,
              primary: "Stopped", secondary: "workstation" + dot + "runtime not started" },
            { tag: "awaiting, advertisement failed",
              props: { phase: "awaitingClient", advertiserStatus: "failed" }, blockers: 0,
              primary: "Reachable by address only",
              secondary: "workstation" + dot + "Not discoverable on the local network" },
            { tag: "advertisement failed with the advertiser's reason",
              props: { phase: "awaitingClient", advertiserStatus: "failed",
                       advertiserErrorMessage: "Bonjour publish failed to start (code -26)",
                       advertiserFailureReason: "avahi-daemon is not running" },
              blockers: 0, primary: "Reachable by address only",
              secondary: "workstation" + dot
                         + "Not discoverable on the local network: avahi-daemon is not running",
              connect: true },
            { tag: "an earlier reason is not shown once advertised",
              props: { phase: "awaitingClient", advertiserStatus: "advertised",
                       advertiserErrorMessage: "Bonjour publish failed (code -26)" },
              blockers: 0, primary: "Ready for connections",
              secondary: "workstation" + dot + "Advertised" },
            { tag: "connecting", props: { phase: "negotiating", advertiserStatus: "advertised" },
              blockers: 0, primary: "Connecting\u2026",
              secondary: "workstation" + dot + "establishing secure session" },
            { tag: "streaming to a client",
              props: { phase: "streaming", connectedClientName: "Ana's <b>iPad</b>" }, blockers: 0,
              primary: "Streaming to \u201CAna's <b>iPad</b>\u201D",
              secondary: "workstation" + dot + "session active" },
            { tag: "error message replaces the line",
              props: { phase: "error", errorMessage: "Port 9471 is in use" }, blockers: 0,
              primary: "Connection error", secondary: "Port 9471 is in use" },
            { tag: "blockers win the first line only", props: { phase: "streaming" },
              blockers: 1, primary: "Setup required",
              secondary: "workstation" + dot + "session active", banner: "1 permission required" },
            { tag: "two blockers", props: { phase: "idle" }, blockers: 2,
              primary: "Setup required", secondary: "workstation" + dot + "runtime not started",
              banner: "2 permissions required" },
            { tag: "thermal fair, bitrate", props: { phase: "streaming", thermalState: "fair",
              maxBitrateKbps: 1500, targetFrameRate: 30 }, blockers: 0,
              primary: "Streaming", secondary: "workstation" + dot + "session active",
              thermal: "Fair", thermalDot: AppColor.green, bitrate: "1.5 Mbps", fps: "30" },
            { tag: "thermal serious", props: { phase: "streaming", thermalState: "serious",
              maxBitrateKbps: 999 }, blockers: 0,
              primary: "Streaming", secondary: "workstation" + dot + "session active",
              thermal: "Serious", thermalDot: AppColor.orange, bitrate: "999 kbps", fps: "60" }
        ]
    }

    function test_status_texts(data) {
        var view = makeDashboard(data.props)
        var rows = []
        for (var i = 0; i < data.blockers; ++i)
            rows.push(denied("kind" + i))
        env.permissionsViewModel.statuses = rows
        compare(findChild(view, "heroPrimary").text, data.primary)
        compare(findChild(view, "heroPrimary").textFormat, Text.PlainText)
        compare(findChild(view, "heroSecondary").text, data.secondary)
        // Clients can still connect by address while Bonjour fails.
        if (data.connect !== undefined)
            compare(shown(view, "connectSection"), data.connect)
        if (data.banner !== undefined)
            compare(findChild(view, "bannerText").text, data.banner)
        if (data.thermal !== undefined) {
            var thermal = findChild(view, "thermalTile")
            compare(findChild(thermal, "value").text, data.thermal)
            compare(thermal.dotColor, data.thermalDot)
            compare(findChild(findChild(view, "bitrateTile"), "value").text, data.bitrate)
            compare(findChild(findChild(view, "fpsTile"), "value").text, data.fps)
        }
    }

    function test_status_colour_follows_phase_and_blockers_data() {
        return [
            { tag: "idle", phase: "idle", blockers: 0, color: AppColor.disconnected },
            { tag: "ready", phase: "advertising", blockers: 0, color: AppColor.success },
            { tag: "ready by address only", phase: "awaitingClient", advertiser: "failed",
              blockers: 0, color: AppColor.warning },
            { tag: "streaming", phase: "streaming", blockers: 0, color: AppColor.primaryAccent },
            { tag: "error", phase: "error", blockers: 0, color: AppColor.error },
            { tag: "streaming with a blocker", phase: "streaming", blockers: 1,
              color: AppColor.warning },
            { tag: "error with a blocker", phase: "error", blockers: 1, color: AppColor.warning }
        ]
    }

    function test_status_colour_follows_phase_and_blockers(data) {
        var view = makeDashboard({ phase: data.phase,
                                   advertiserStatus: data.advertiser || "advertised" })
        if (data.blockers > 0)
            env.permissionsViewModel.statuses = [denied("screenRecording")]
        compare(view.statusColor, data.color)
    }

    // Leaving idle brings the metrics in: they fade in while the cards below them slide down
    // (the ease is stretched here so that the test sees it under any load).
    function test_a_card_that_appears_fades_in_and_the_cards_below_slide() {
        var view = makeDashboard({ phase: "idle" })
        env.permissionsViewModel.statuses = [denied("screenRecording")]
        var banner = findChild(view, "permissionBanner")
        var metrics = findChild(view, "metricsRow")
        tryVerify(function() { return banner.y > 0 && banner.opacity === 1 })
        wait(300)  // nothing left moving
        var bannerBefore = banner.y
        findChild(view, "fullDashboard").easeDuration = 60000
        env.phase = "awaitingClient"
        tryVerify(function() { return metrics.visible && metrics.opacity < 0.5 })
        verify(banner.y < bannerBefore + metrics.height + 10)
    }

    // A card that fades back in while the others make room for a request must end whole: a move
    // that cut its fade short left it at the opacity it had reached (the metrics stayed
    // invisible through the session that followed).
    function test_cards_end_whole_when_a_request_moves_them_while_they_fade_in() {
        var view = makeDashboard({ phase: "awaitingClient" })
        var metrics = findChild(view, "metricsRow")
        tryVerify(function() { return metrics.visible && metrics.opacity === 1 })
        var full = findChild(view, "fullDashboard")
        var tall = full.implicitHeight
        full.easeDuration = 60000
        env.phase = "idle"
        tryVerify(function() { return full.implicitHeight < tall })
        env.phase = "trustPending"
        tryVerify(function() { return metrics.visible && metrics.opacity < 0.5 })
        full.easeDuration = 200
        env.pendingTrustPrompt = { id: "7C1E8A2B-0000-4000-8000-000000000001",
                                   displayName: "Ana's iPad", fingerprint: "ab".repeat(32) }
        env.pendingTrustPromptDeadline = 1700000060000
        // The banner laid out above: the cards below it have begun to move.
        tryVerify(function() { return full.implicitHeight > tall })
        env.pendingTrustPrompt = null
        env.phase = "streaming"
        tryCompare(metrics, "opacity", 1)
        verify(metrics.visible)
    }

    function test_fix_opens_the_permissions_popover_with_the_view_model() {
        var view = makeDashboard({ phase: "advertising" })
        env.permissionsViewModel.statuses = [denied("screenRecording")]
        var popover = findChild(view, "permissionsPopover")
        verify(!popover.visible)
        mouseClick(findChild(view, "fixButton"))
        verify(view.showPermissions)
        tryVerify(function() { return popover.opened })
        var loaded = popover.contentItem.item
        verify(loaded !== null)
        compare(loaded.viewModel, env.permissionsViewModel)
        compare(loaded.environment, env)
        // The last blocker granted: banner and popover go.
        env.permissionsViewModel.statuses = []
        verify(!shown(view, "permissionBanner"))
        tryVerify(function() { return !popover.visible })
    }

    // A blocker that no settings button could fix (XTest missing from the display) is no "Fix":
    // the banner's button offers the details, in the same popover.
    function test_the_banner_offers_a_fix_only_when_one_could_help_data() {
        var unfixable = denied("accessibility")
        unfixable.settingsButtonTitle = ""
        return [
            { tag: "one with a settings button", statuses: [denied("screenRecording")],
              title: "Fix" },
            { tag: "only one without", statuses: [unfixable], title: "Details" },
            { tag: "one of each", statuses: [unfixable, denied("screenRecording")], title: "Fix" }
        ]
    }

    function test_the_banner_offers_a_fix_only_when_one_could_help(data) {
        var view = makeDashboard({ phase: "awaitingClient" })
        env.permissionsViewModel.statuses = data.statuses
        var button = findChild(view, "fixButton")
        compare(button.title, data.title)
        mouseClick(button)
        verify(view.showPermissions)
    }

    function test_trust_banner_shows_while_pending_and_answers_once_with_the_prompt_id_data() {
        return [
            { tag: "approve", signalName: "approve", approved: true },
            { tag: "reject", signalName: "reject", approved: false }
        ]
    }

    function test_trust_banner_shows_while_pending_and_answers_once_with_the_prompt_id(data) {
        var view = makeDashboard({ phase: "trustPending" })
        var loader = findChild(view, "trustBanner")
        verify(!loader.visible)
        compare(loader.item, null)
        env.pendingTrustPrompt = { id: "7C1E8A2B-0000-4000-8000-000000000001",
                                   displayName: "Ana's iPad", fingerprint: "ab".repeat(32) }
        env.pendingTrustPromptDeadline = 1700000060000
        verify(loader.visible)
        verify(loader.item !== null)
        compare(loader.item.prompt.displayName, "Ana's iPad")
        compare(loader.item.deadline, 1700000060000)
        // Above the status card.
        verify(loader.y < findChild(view, "heroPrimary").mapToItem(loader.parent, 0, 0).y)
        loader.item[data.signalName]()
        compare(env.callCount("resolveTrustPrompt"), 1)
        compare(env.calls[env.calls.length - 1].args,
                [data.approved, "7C1E8A2B-0000-4000-8000-000000000001"])
        env.pendingTrustPrompt = null
        verify(!loader.visible)
    }

    function test_phase_change_shows_its_notification_data() {
        return [
            { tag: "stopped", from: "streaming", to: "idle", text: "Host session stopped" },
            { tag: "ready", from: "idle", to: "advertising", text: "Host is ready for connection" },
            { tag: "same row again", from: "advertising", to: "awaitingClient",
              text: "Host is ready for connection" },
            { tag: "negotiating", from: "awaitingClient", to: "trustPending",
              text: "Negotiating secure session" },
            { tag: "live", from: "pipelineStarting", to: "streaming", text: "Live session started" },
            { tag: "error", from: "streaming", to: "error", text: "Connection issue detected" }
        ]
    }

    function test_phase_change_shows_its_notification(data) {
        var view = makeDashboard({ phase: data.from })
        verify(!view.showLightNotification, "the phase at appearance is no change")
        env.phase = data.to
        verify(view.showLightNotification)
        compare(view.lightNotificationText, data.text)
        var notice = findChild(view, "lightNotification")
        compare(findChild(notice, "notificationText").text, data.text)
        tryVerify(function() { return notice.visible && notice.opacity === 1 })
    }

    // The notice says what the card says: when the advertisement fails after the host became
    // ready, or a permission is denied, the card's status changes without a phase change and the
    // notice follows it. What the card says at appearance is no change.
    function test_the_notice_follows_the_card_without_a_phase_change() {
        var view = makeDashboard({ phase: "idle", advertiserStatus: "failed" })
        verify(!view.showLightNotification)
        env.advertiserStatus = "starting"
        env.phase = "awaitingClient"
        compare(view.lightNotificationText, "Host is ready for connection")
        env.advertiserStatus = "failed"
        verify(view.showLightNotification)
        compare(view.lightNotificationText, "Host is reachable by address only")
        env.permissionsViewModel.statuses = [denied("accessibility")]
        compare(view.lightNotificationText, "Setup required before streaming")
        compare(view.pendingNotificationHides.length, 3)
    }

    function test_a_later_notice_replaces_the_text_and_goes_with_the_earliest_hide() {
        var view = makeDashboard({ phase: "idle" })
        env.phase = "advertising"
        env.phase = "trustPending"
        compare(view.lightNotificationText, "Negotiating secure session")
        compare(view.pendingNotificationHides.length, 2)
        view.runPendingStep("pendingNotificationHides")  // the first call's 2.1 s are up
        verify(!view.showLightNotification)
        compare(view.pendingNotificationHides.length, 1)
        view.runPendingStep("pendingNotificationHides")
        verify(!view.showLightNotification)
    }

    function test_notice_hides_by_itself() {
        var view = makeDashboard({ phase: "idle" })
        view.showTransientNotification("lan address copied")
        verify(view.showLightNotification)
        tryVerify(function() { return !view.showLightNotification }, 5000)
        compare(view.pendingNotificationHides.length, 0)
    }

    function test_connect_rows_list_the_addresses_data() {
        return [
            { tag: "lan, name and address", lan: "192.168.1.20",
              info: { ipAddress: "100.101.102.103", dnsName: "studio.tail.ts.net" },
              rows: [["LAN", "192.168.1.20:9471"], ["TAILSCALE", "studio.tail.ts.net:9471"],
                     ["TS IP", "100.101.102.103:9471"]] },
            { tag: "address without a name", lan: "192.168.1.20",
              info: { ipAddress: "100.101.102.103", dnsName: null },
              rows: [["LAN", "192.168.1.20:9471"], ["TAILSCALE", "100.101.102.103:9471"]] },
            { tag: "no tailscale", lan: "192.168.1.20", info: null,
              rows: [["LAN", "192.168.1.20:9471"]] }
        ]
    }

    function test_connect_rows_list_the_addresses(data) {
        var view = makeDashboard({ phase: "awaitingClient", lanAddress: data.lan })
        compare(env.callCount("lookupTailscale"), 1)
        env.tailscaleLookedUp(data.info)
        var section = findChild(view, "connectSection")
        var shownRows = []
        for (var i = 0; i < view.connectAddresses.length; ++i) {
            var entry = view.connectAddresses[i]
            var row = findChild(section, "addressRow_" + entry.label)
            verify(row !== null, entry.label)
            shownRows.push([findChild(row, "label").text, findChild(row, "value").text])
            compare(findChild(row, "value").textFormat, Text.PlainText)
        }
        compare(shownRows, data.rows)
    }

    function test_copying_puts_exactly_the_value_and_moves_the_mark() {
        var view = makeDashboard({ phase: "awaitingClient", lanAddress: "192.168.1.20" })
        env.tailscaleLookedUp({ ipAddress: "100.101.102.103", dnsName: null })
        var section = findChild(view, "connectSection")
        var lan = findChild(section, "addressRow_lan")
        var ts = findChild(section, "addressRow_tailscale")
        verify(frames.waitForFrame(section))

        mouseClick(lan)
        compare(clipboardText(), "192.168.1.20:9471")
        compare(findChild(lan, "mark").name, "checkmark")
        compare(findChild(ts, "mark").name, "doc.on.doc")
        compare(view.lightNotificationText, "lan address copied")

        mouseClick(ts)
        compare(clipboardText(), "100.101.102.103:9471")
        compare(findChild(lan, "mark").name, "doc.on.doc")
        compare(findChild(ts, "mark").name, "checkmark")
        compare(view.lightNotificationText, "tailscale address copied")

        // The first copy's 1.5 s end: the newer mark stays; then its own end clears it.
        view.runPendingStep("pendingCopyResets")
        compare(view.copiedAddress, "100.101.102.103:9471")
        view.runPendingStep("pendingCopyResets")
        compare(view.copiedAddress, "")
        compare(findChild(ts, "mark").name, "doc.on.doc")
    }

    function test_appearance_refreshes_or_opens_the_explainer_once_data() {
        return [
            { tag: "first use", settings: {}, explainer: true, refreshes: 0 },
            { tag: "explained before", settings: { "host.didShowPermissionExplainer": true },
              explainer: false, refreshes: 1 }
        ]
    }

    function test_appearance_refreshes_or_opens_the_explainer_once(data) {
        var view = makeDashboard({ settings: data.settings })
        compare(view.showPermissionExplainer, data.explainer)
        compare(env.permissionsViewModel.refreshCount, data.refreshes)
        compare(env.callCount("refreshStartAtLoginState"), 1)
        compare(env.callCount("lookupTailscale"), 1)
        if (!data.explainer)
            return
        var sheet = findChild(view, "explainerSheet")
        tryVerify(function() { return sheet.opened })
        var page = sheet.contentItem.item
        compare(page.supportsRemoteInput, true)
        page.continued()
        compare(env.boolSetting("host.didShowPermissionExplainer", false), true)
        verify(!view.showPermissionExplainer)
        compare(env.permissionsViewModel.refreshCount, 1)
    }

    function test_blocker_loop_refreshes_unless_a_refresh_runs() {
        var view = makeDashboard({ phase: "advertising" })
        var loop = findChild(view, "blockerLoop")
        verify(!loop.running)
        env.permissionsViewModel.statuses = [denied("screenRecording"), denied("accessibility")]
        verify(loop.running)
        var before = env.permissionsViewModel.refreshCount
        loop.triggered()
        compare(env.permissionsViewModel.refreshCount, before + 1)
        env.permissionsViewModel.isRefreshing = true
        loop.triggered()
        compare(env.permissionsViewModel.refreshCount, before + 1)
        env.permissionsViewModel.statuses = []
        verify(!loop.running)
    }
}
}
