import QtQuick
import QtTest
import Norvane.Design 1.0
import "qrc:/norvane/qml/status"

// The window frame's colour: the card's status, so by phase with blockers and a failed
// advertisement winning except in idle; a phase change eases to the new colour, a change of the
// blockers alone takes effect at once.
Item {
    id: stage
    width: 200
    height: 120

    TestCase {
        name: "HostConnectionFrame"
        when: windowShown

        Component {
            id: frame
            HostConnectionFrame {
                width: 200
                height: 120
            }
        }

        function test_colour_data() {
            return [
                { tag: "idle", phase: "idle", blockers: false, color: "transparent" },
                { tag: "idle with blockers", phase: "idle", blockers: true, color: "transparent" },
                { tag: "ready", phase: "advertising", blockers: false, color: AppColor.green },
                { tag: "connecting", phase: "trustPending", blockers: false,
                  color: AppColor.orange },
                { tag: "streaming", phase: "streaming", blockers: false, color: AppColor.green },
                { tag: "streaming with blockers", phase: "streaming", blockers: true,
                  color: AppColor.orange },
                { tag: "error", phase: "error", blockers: false, color: AppColor.red },
                // As the card: amber while nobody can find the host on the network.
                { tag: "ready, advertisement failed", phase: "awaitingClient", blockers: false,
                  advertiser: "failed", color: AppColor.orange },
                { tag: "streaming, advertisement failed", phase: "streaming", blockers: false,
                  advertiser: "failed", color: AppColor.green },
                { tag: "idle, advertisement failed", phase: "idle", blockers: false,
                  advertiser: "failed", color: "transparent" }
            ]
        }

        function test_colour(data) {
            var item = createTemporaryObject(frame, stage, { phase: data.phase,
                                                             hasPermissionBlockers: data.blockers,
                                                             advertiserStatus: data.advertiser
                                                                               || "advertised" })
            verify(Qt.colorEqual(item.frameColor, data.color), item.frameColor)
            verify(Qt.colorEqual(item.drawnColor, data.color), item.drawnColor)
            verify(!item.enabled, "takes no clicks")
        }

        function test_phase_change_eases_but_blockers_alone_do_not() {
            var item = createTemporaryObject(frame, stage, { phase: "streaming" })
            item.phase = "error"
            verify(Qt.colorEqual(item.frameColor, AppColor.red))
            verify(!Qt.colorEqual(item.drawnColor, AppColor.red), "a phase change eases")
            tryVerify(function() { return Qt.colorEqual(item.drawnColor, AppColor.red) })
            wait(0)  // the phase is taken as seen
            item.hasPermissionBlockers = true
            verify(Qt.colorEqual(item.drawnColor, AppColor.orange), item.drawnColor)
        }
    }
}
