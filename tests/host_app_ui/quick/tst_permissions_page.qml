import QtQuick
import QtTest
import Norvane.Design 1.0
import "qrc:/norvane/qml/pages"
import "fakes"

// The permissions page: what it says for each set of rows, and which operation each control
// calls.
Item {
    id: root
    width: 460
    height: 540

    TestCase {
        name: "HostPermissionsView"
        when: windowShown

        Component {
            id: page
            HostPermissionsView { width: 460; height: 540 }
        }
        Component {
            id: environment
            FakeEnvironment {}
        }

        // `button`: the row's settings button title, "Open" unless given ("" for none).
        function row(kind, state, required, button) {
            return { kind: kind, title: kind + " title", summary: kind + " summary", helperText: "",
                     authorizationState: state, isRequired: required,
                     isGranted: state === "granted",
                     settingsButtonTitle: button === undefined ? "Open" : button }
        }

        function make(statuses, extra) {
            var env = createTemporaryObject(environment, root)
            var vm = env.permissionsViewModel
            vm.statuses = statuses
            if (extra)
                for (var key in extra)
                    vm[key] = extra[key]
            var item = createTemporaryObject(page, root, { environment: env, viewModel: vm })
            verify(item !== null)
            return { item: item, vm: vm }
        }

        function visibleChild(item, name) {
            var child = findChild(item, name)
            return child !== null && child.visible
        }

        function test_texts_per_state_data() {
            return [
                { tag: "before the first refresh", statuses: [], chip: "Ready",
                  summary: "All required permissions granted", required: false, optional: false },
                { tag: "all granted", statuses: [row("screenRecording", "granted", true),
                                                 row("accessibility", "granted", true)],
                  chip: "Ready", summary: "All required permissions granted", required: true,
                  optional: false },
                { tag: "required but undecided is no blocker",
                  statuses: [row("screenRecording", "notDetermined", true),
                             row("accessibility", "restricted", true),
                             row("localNetwork", "unknown", true)],
                  chip: "Ready", summary: "All required permissions granted", required: true,
                  optional: false },
                { tag: "one blocker", statuses: [row("screenRecording", "denied", true),
                                                 row("accessibility", "granted", true)],
                  chip: "Setup", summary: "1 permission missing", required: true,
                  optional: false },
                { tag: "two blockers", statuses: [row("screenRecording", "denied", true),
                                                  row("accessibility", "denied", true),
                                                  row("microphone", "denied", false)],
                  chip: "Setup", summary: "2 permissions missing", required: true,
                  optional: true },
                { tag: "only optional rows", statuses: [row("microphone", "denied", false)],
                  chip: "Ready", summary: "All required permissions granted", required: false,
                  optional: true }
            ]
        }

        function test_texts_per_state(data) {
            var made = make(data.statuses)
            compare(findChild(made.item, "readinessChip").shownText, data.chip)
            compare(findChild(made.item, "summary").text, data.summary)
            compare(visibleChild(made.item, "requiredGroup"), data.required)
            compare(visibleChild(made.item, "optionalGroup"), data.optional)
            var blocked = data.chip === "Setup"
            verify(Qt.colorEqual(findChild(made.item, "headerDot").color,
                                 blocked ? AppColor.orange : AppColor.green))
        }

        function test_row_marks_and_dots_data() {
            return [
                { tag: "granted", state: "granted", fix: false, dot: "success" },
                { tag: "denied", state: "denied", fix: true, dot: "warning" },
                { tag: "restricted", state: "restricted", fix: true, dot: "warning" },
                { tag: "notDetermined", state: "notDetermined", fix: true, dot: "disconnected" },
                { tag: "unknown", state: "unknown", fix: true, dot: "disconnected" },
                // XTest input missing from the display: nothing could fix it, so no "Fix".
                { tag: "denied with nothing to open", state: "denied", button: "", fix: false,
                  dot: "warning" }
            ]
        }

        function test_row_marks_and_dots(data) {
            var made = make([row("screenRecording", data.state, true, data.button)])
            var r = findChild(made.item, "row_screenRecording")
            compare(findChild(r, "fixMark").visible, data.fix)
            compare(findChild(r, "grantedMark").visible, data.state === "granted")
            verify(Qt.colorEqual(findChild(r, "dot").color, AppColor[data.dot]))
        }

        function test_clicking_a_row_opens_its_settings_unless_granted_data() {
            return [
                { tag: "denied", state: "denied", opened: ["accessibility"] },
                { tag: "restricted", state: "restricted", opened: ["accessibility"] },
                { tag: "unknown", state: "unknown", opened: ["accessibility"] },
                { tag: "granted", state: "granted", opened: [] },
                { tag: "denied with nothing to open", state: "denied", button: "", opened: [] }
            ]
        }

        function test_clicking_a_row_opens_its_settings_unless_granted(data) {
            var made = make([row("screenRecording", "granted", true),
                             row("accessibility", data.state, true, data.button)])
            mouseClick(findChild(made.item, "row_accessibility"))
            compare(made.vm.openedSettings, data.opened)
        }

        function test_open_settings_takes_the_first_row_not_granted_data() {
            return [
                { tag: "no rows", statuses: [], opened: [] },
                { tag: "all granted", statuses: [row("screenRecording", "granted", true)], opened: [] },
                { tag: "first in order, whatever its group",
                  statuses: [row("screenRecording", "granted", true),
                             row("microphone", "notDetermined", false),
                             row("accessibility", "denied", true)],
                  opened: ["microphone"] },
                { tag: "only optional rows missing",
                  statuses: [row("screenRecording", "granted", true),
                             row("localNetwork", "denied", false)],
                  opened: ["localNetwork"] }
            ]
        }

        function test_open_settings_takes_the_first_row_not_granted(data) {
            var made = make(data.statuses)
            // It opens the host's help pages: labelled so, with the help symbol, not the gear.
            var button = findChild(made.item, "openSettingsButton")
            compare([button.title, button.systemImage], ["Open Help", "questionmark.circle"])
            mouseClick(button)
            compare(made.vm.openedSettings, data.opened)
        }

        function test_appearing_and_refresh_each_refresh_once() {
            var made = make([row("screenRecording", "denied", true)])
            compare(made.vm.refreshCount, 1)
            mouseClick(findChild(made.item, "refreshButton"))
            compare(made.vm.refreshCount, 2)
            compare(made.vm.openedSettings, [])
        }

        function test_reset_warning_and_error_line_follow_the_view_model() {
            var made = make([row("screenRecording", "denied", true)])
            verify(!visibleChild(made.item, "resetWarning"))
            verify(!visibleChild(made.item, "errorLine"))
            made.vm.permissionsResetByUpdate = true
            made.vm.lastErrorMessage = "<i>xdg-open</i> failed"
            verify(visibleChild(made.item, "resetWarning"))
            verify(visibleChild(made.item, "errorLine"))
            compare(findChild(made.item, "errorLine").text, "<i>xdg-open</i> failed")
            made.vm.lastErrorMessage = ""
            verify(!visibleChild(made.item, "errorLine"))
        }

        function test_no_divider_under_the_last_row_of_a_group() {
            var made = make([row("screenRecording", "denied", true), row("accessibility", "granted", true)])
            compare(findChild(findChild(made.item, "row_screenRecording").parent, "divider").visible,
                    true)
            compare(findChild(findChild(made.item, "row_accessibility").parent, "divider").visible,
                    false)
        }
    }
}
