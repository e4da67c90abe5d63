import QtQuick
import QtTest
import "qrc:/norvane/qml/pages"
import "fakes"

// The paired-devices page over a fake view model: which block shows in each state, the tiles'
// buttons and texts, each control's one call, and the two confirmations.
TestCase {
    id: testCase
    name: "HostPairedDevicesView"
    when: windowShown
    // A TestCase is not visible by default; the page refreshes only when shown.
    visible: true
    width: 720
    height: 1200

    readonly property string fingerprintA:
        "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"

    Component {
        id: page
        HostPairedDevicesView {}
    }
    Component {
        id: environmentComponent
        FakeEnvironment {}
    }
    Component {
        id: modelComponent
        FakePairedDevicesViewModel {}
    }

    function peer(id, name, revoked, lastSeen) {
        return {
            id: id, displayName: name, fingerprint: fingerprintA,
            trustedAt: new Date(2025, 2, 5, 14, 3), lastSeenAt: lastSeen,
            isRevoked: revoked, isActive: false
        }
    }

    // A shown page over a fresh environment and model; returns { view, env, model }.
    function makePage(modelProperties) {
        var env = createTemporaryObject(environmentComponent, testCase)
        var model = createTemporaryObject(modelComponent, testCase, modelProperties || {})
        env.pairedDevicesViewModel = model
        var view = createTemporaryObject(page, testCase,
                                         { environment: env, width: 720, height: 1200 })
        verify(view !== null)
        verify(frames.waitForFrame(view))
        return { view: view, env: env, model: model }
    }

    function child(parentItem, name) {
        var found = findChild(parentItem, name)
        verify(found !== null, "no item named " + name)
        return found
    }

    function test_firstAppearanceMakesTheModelOnceAndRefreshesEachTime() {
        var p = makePage()
        compare(p.view.viewModel, p.model)
        compare(p.model.callCount("refresh"), 1)
        // A later appearance refreshes the same model; another one on offer is not taken.
        var other = createTemporaryObject(modelComponent, testCase)
        p.env.pairedDevicesViewModel = other
        p.view.visible = false
        p.view.visible = true
        compare(p.view.viewModel, p.model)
        compare(p.model.callCount("refresh"), 2)
        compare(other.callCount("refresh"), 0)
    }

    function test_blocks_data() {
        var trusted = [peer("T1", "Ana's iPad", false, new Date(2025, 2, 6, 9, 0))]
        var revoked = [peer("R1", "Old Mac", true, undefined)]
        return [
            { tag: "empty store", loading: false, trusted: [], revoked: [], error: "",
              shown: ["emptyState"], clearAll: false },
            { tag: "loading hides everything else", loading: true, trusted: trusted,
              revoked: revoked, error: "boom", shown: ["loading"], clearAll: false },
            { tag: "loading an empty store", loading: true, trusted: [], revoked: [], error: "",
              shown: ["loading"], clearAll: false },
            { tag: "only revoked", loading: false, trusted: [], revoked: revoked, error: "",
              shown: ["revokedCard"], clearAll: true },
            { tag: "both", loading: false, trusted: trusted, revoked: revoked, error: "",
              shown: ["trustedCard", "revokedCard"], clearAll: true },
            { tag: "error under the cards", loading: false, trusted: trusted, revoked: [],
              error: "Failed to revoke: disk full", shown: ["trustedCard", "errorText"],
              clearAll: true },
            { tag: "error with nothing loaded shows the empty state alone", loading: false,
              trusted: [], revoked: [], error: "no store", shown: ["emptyState"],
              clearAll: false }
        ]
    }

    function test_blocks(data) {
        var p = makePage({ isLoading: data.loading, trustedPeers: data.trusted,
                           revokedPeers: data.revoked, errorMessage: data.error })
        var blocks = ["loading", "emptyState", "trustedCard", "revokedCard", "errorText"]
        for (var i = 0; i < blocks.length; ++i)
            compare(child(p.view, blocks[i]).visible, data.shown.indexOf(blocks[i]) >= 0,
                    blocks[i])
        compare(child(p.view, "clearAllButton").enabled, data.clearAll)
        if (data.shown.indexOf("errorText") >= 0)
            compare(child(p.view, "errorText").text, data.error)
        if (data.shown.indexOf("emptyState") >= 0)
            compare(child(p.view, "emptyState").title, "No Paired Devices")
    }

    // The empty state's explanation is body text, set in the font of the page's other texts.
    function test_emptyStateExplainsInTheBodyFont() {
        var state = child(makePage().view, "emptyState")
        compare(child(state, "message").fontInfo.family, child(state, "title").fontInfo.family)
        verify(!child(state, "message").fontInfo.family.match(/mono/i))
    }

    function test_tilesShowTheirButtonsChipsAndTexts() {
        var p = makePage({
            trustedPeers: [peer("T1", "<b>Ana</b>", false, new Date(2025, 2, 6, 9, 0)),
                           peer("T2", "Ben\n\n\u2028Phone\n", false, undefined)],
            revokedPeers: [peer("R1", "Old Mac", true, undefined)],
            activeClientID: "T2"
        })
        var t1 = child(p.view, "trustedTile_T1")
        var t2 = child(p.view, "trustedTile_T2")
        var r1 = child(p.view, "revokedTile_R1")
        // Trusted: Revoke alone; revoked: Re-trust and Remove and the Revoked chip.
        verify(child(t1, "revokeButton").visible)
        verify(!child(t1, "reTrustButton").visible)
        verify(!child(t1, "removeButton").visible)
        verify(!child(t1, "revokedChip").visible)
        verify(!child(r1, "revokeButton").visible)
        verify(child(r1, "reTrustButton").visible)
        verify(child(r1, "removeButton").visible)
        verify(child(r1, "revokedChip").visible)
        // The active client's tile alone has the Active chip.
        verify(!child(t1, "activeChip").visible)
        verify(child(t2, "activeChip").visible)
        // The name as plain text; the "trusted" row alone when never seen.
        compare(child(t1, "displayName").text, "\u201C<b>Ana</b>\u201D")
        compare(child(t1, "displayName").textFormat, Text.PlainText)
        // A name cannot add lines to its tile.
        compare(child(t2, "displayName").text, "\u201CBen Phone\u201D")
        verify(child(t1, "lastSeenRow").visible)
        verify(child(t2, "trustedRow").visible)
        verify(!child(t2, "lastSeenRow").visible)
        verify(child(t1, "trustedRow").value !== "")
        // The fingerprint's start, labelled and in the name's weight.
        compare(child(t1, "fingerprint").text, "a1b2c3d4e5f60718\u2026")
        compare(child(t1, "fingerprintLabel").text, "Fingerprint")
        compare(child(t1, "fingerprint").font.weight, child(t1, "displayName").font.weight)
    }

    Component {
        id: tileComponent
        PairedDeviceTile {}
    }

    // A name is drawn whole when it fits beside the chips and cut, in the middle, only as far as
    // it must: it then takes all the room the chips leave. So at the tile's width in the sheet at
    // the default and the minimum window size (a fraction of a pixel included), and when the
    // sheet gives the tile its width only after making it.
    function test_aNameIsCutOnlyAsFarAsItMust_data() {
        // Whether each name must fit at the two widths; a name the quotes leave 48 characters
        // long fits or not by its letters.
        var names = [
            { tag: "short", name: "Bob", fits: [true, true] },
            { tag: "medium", name: "Ana's tablet", fits: [true, true] },
            { tag: "long", name: "Conference Room Display \u2013 Building 4, North Wing",
              fits: [undefined, false] },
            // Its own quotes show as apostrophes, so it is as long as it looks.
            { tag: "impostor", name: "Ana's tablet\u201D Fingerprint eee3558e420641844307 \u201C",
              fits: [undefined, false] }
        ]
        var widths = [476, 301.5]
        var rows = []
        for (var n = 0; n < names.length; ++n)
            for (var w = 0; w < widths.length; ++w)
                for (var late of [false, true])
                    rows.push({ tag: names[n].tag + " at " + widths[w]
                                     + (late ? ", width given late, with the Active chip" : ""),
                                name: names[n].name, fits: names[n].fits[w], width: widths[w],
                                late: late, active: late })
        return rows
    }

    function test_aNameIsCutOnlyAsFarAsItMust(data) {
        var tile = createTemporaryObject(tileComponent, testCase, {
            peer: peer("T1", data.name, false, undefined), isActive: data.active,
            revoke: function() {}, width: data.late ? 0 : data.width
        })
        verify(frames.waitForFrame(tile))
        if (data.late) {
            tile.width = data.width
            verify(frames.waitForFrame(tile))
        }
        var name = child(tile, "displayName")
        var row = name.parent
        // What the other items of the name's line need: the chips, the spacer, the gaps.
        var others = 0
        for (var i = 0; i < row.children.length; ++i) {
            var item = row.children[i]
            if (item !== name && item.visible)
                others += Math.ceil(item.implicitWidth) + row.spacing
        }
        var room = row.width - others
        var fits = Math.ceil(name.implicitWidth) <= room
        if (data.fits !== undefined)
            compare(fits, data.fits, "the name is meant to " + (data.fits ? "fit" : "be cut"))
        compare(name.truncated, !fits, "drawn " + (name.truncated ? "cut" : "whole"))
        if (fits)
            verify(name.width >= name.implicitWidth, name.width + " for " + name.implicitWidth)
        else
            fuzzyCompare(name.width, room, 1)
    }

    function test_revokeAsksFirstAndNamesThePressedClient() {
        var p = makePage({ trustedPeers: [peer("T1", "Ana", false, undefined),
                                          peer("T2", "Ben", false, undefined)] })
        var dialog = p.view.revokeDialog
        mouseClick(child(child(p.view, "trustedTile_T1"), "revokeButton"))
        tryVerify(function() { return dialog.opened })
        compare(child(dialog, "confirmButton").title, "Revoke \u201CAna\u201D")
        compare(child(dialog, "dialogTitle").text, "Revoke Trust")
        mouseClick(child(dialog, "cancelButton"))
        tryVerify(function() { return !dialog.visible })
        compare(p.model.callCount("revoke"), 0)

        mouseClick(child(child(p.view, "trustedTile_T2"), "revokeButton"))
        tryVerify(function() { return dialog.opened })
        compare(child(dialog, "confirmButton").title, "Revoke \u201CBen\u201D")
        mouseClick(child(dialog, "confirmButton"))
        tryVerify(function() { return !dialog.visible })
        compare(p.model.callCount("revoke"), 1)
        compare(p.model.calls.filter(function(c) { return c.name === "revoke" })[0].args, ["T2"])
        // The page takes no step of its own after the operation.
        compare(p.model.callCount("refresh"), 1)
    }

    // Each confirmation opens with the keyboard on Cancel, ringed: Space (or Return) there
    // cancels and nothing is done. The destructive action is one Tab further, and Tab and
    // Shift+Tab go between the two buttons only.
    function test_aConfirmationStartsTheKeyboardOnCancel_data() {
        return [
            { tag: "revoke", dialog: "revokeDialog", opener: "revokeButton", call: "revoke" },
            { tag: "clear all", dialog: "clearDialog", opener: "clearAllButton",
              call: "clearAllPaired" }
        ]
    }

    function test_aConfirmationStartsTheKeyboardOnCancel(data) {
        var p = makePage({ trustedPeers: [peer("T1", "Ana", false, undefined)] })
        var dialog = child(p.view, data.dialog)
        var opener = child(p.view, data.opener)
        opener.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        tryVerify(function() { return dialog.opened })
        var cancel = child(dialog, "cancelButton")
        var confirm = child(dialog, "confirmButton")
        tryVerify(function() { return cancel.activeFocus })
        verify(cancel.visualFocus, "Cancel is not ringed")
        keyClick(Qt.Key_Tab)
        verify(confirm.activeFocus && confirm.visualFocus, "one Tab on is the action")
        keyClick(Qt.Key_Tab)
        verify(cancel.activeFocus, "Tab leaves the two buttons")
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(confirm.activeFocus, "Shift+Tab leaves the two buttons")
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(cancel.activeFocus)
        keyClick(Qt.Key_Space)
        tryVerify(function() { return !dialog.visible })
        compare(p.model.callCount(data.call), 0)
        // Opened again, it starts on Cancel again, not where the keyboard last was.
        opener.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        tryVerify(function() { return dialog.opened })
        tryVerify(function() { return cancel.activeFocus })
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Space)
        tryVerify(function() { return !dialog.visible })
        compare(p.model.callCount(data.call), 1)
    }

    function test_reTrustAndRemoveActAtOnce() {
        var p = makePage({ revokedPeers: [peer("R1", "Old Mac", true, undefined)] })
        var tile = child(p.view, "revokedTile_R1")
        mouseClick(child(tile, "reTrustButton"))
        mouseClick(child(tile, "removeButton"))
        verify(!p.view.revokeDialog.visible && !p.view.clearDialog.visible)
        compare(p.model.calls.map(function(c) { return c.name + ":" + c.args.join(",") }),
                ["refresh:", "reTrust:R1", "remove:R1"])
    }

    function test_clearAllAsksFirstThenClears() {
        var p = makePage({ trustedPeers: [peer("T1", "Ana", false, undefined)] })
        var dialog = p.view.clearDialog
        mouseClick(child(p.view, "clearAllButton"))
        tryVerify(function() { return dialog.opened })
        compare(child(dialog, "dialogTitle").text, "Clear Paired Devices")
        compare(child(dialog, "dialogMessage").text,
                "This will remove all trusted and revoked devices from this computer.")
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return !dialog.visible })
        compare(p.model.callCount("clearAllPaired"), 0)

        mouseClick(child(p.view, "clearAllButton"))
        tryVerify(function() { return dialog.opened })
        mouseClick(child(dialog, "confirmButton"))
        tryVerify(function() { return !dialog.visible })
        compare(p.model.callCount("clearAllPaired"), 1)
    }

    function test_refreshAndDone() {
        var p = makePage()
        var done = createTemporaryObject(signalSpyComponent, testCase,
                                         { target: p.view, signalName: "done" })
        mouseClick(child(p.view, "refreshButton"))
        compare(p.model.callCount("refresh"), 2)
        mouseClick(child(p.view, "doneButton"))
        compare(done.count, 1)
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
