import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"
import "../cards"
import "../chrome"

// Permission readiness, the capture, encoder and transport readings, and the newest event-log
// entries, on three tabs; the log can be reloaded, cleared and exported. The readings are the
// environment's `pipeline` map, which the application refreshes while a stream runs; the page
// asks for a fresh one when it appears, on a tab switch and on reload. Clear acts at once, without
// a confirmation: the title bar keeps it the farthest from where the keyboard starts. Shown in a
// sheet: "Done" emits `done`.
Item {
    id: root

    property var environment
    // DiagnosticsViewModelQt, made on the first appearance and kept for the page's life.
    property QtObject viewModel: null
    // The file of the last successful export; "" until one succeeds.
    property string exportPath: ""
    property alias pivotTab: tabs.selectedTab

    // Where the sheet starts the keyboard: Done, which changes nothing.
    readonly property Item defaultButton: titleBar.doneButton

    signal done()

    // The keyboard's, until Tab moves it to a control: PageUp, PageDown, Home and End scroll.
    focus: true
    Keys.onPressed: (event) => event.accepted = keyboardScroll.scroll(event.key)

    KeyboardScroll {
        id: keyboardScroll
        flickable: scroller
    }

    readonly property var permissions: environment ? environment.permissionsViewModel : null
    readonly property var pipeline: environment ? environment.pipeline : ({})
    readonly property var items: viewModel ? viewModel.items : []
    readonly property bool hasBlockers: permissions !== null && permissions.blockers.length > 0
    // Only an answer to this page's own request is taken.
    property bool exportRequested: false

    function appear() {
        if (!environment) return
        if (!viewModel) viewModel = environment.createDiagnosticsViewModel()
        environment.refreshPipeline()
        reload()
    }
    function reload() {
        if (permissions) permissions.refresh(false)
        if (viewModel) viewModel.load()
    }

    onVisibleChanged: if (visible) appear()
    Component.onCompleted: if (visible) appear()

    Connections {
        target: root.environment
        ignoreUnknownSignals: true
        function onEventLogExported(path) {
            if (!root.exportRequested) return
            root.exportRequested = false
            // A failed export leaves the Export button.
            if (path !== "") root.exportPath = path
        }
    }

    HostSheetTitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Diagnostics"
        onDone: root.done()

        HostToolbarButton {
            objectName: "clearButton"
            title: "Clear"
            onClicked: if (root.viewModel) root.viewModel.clear()
        }
        HostToolbarButton {
            objectName: "exportButton"
            visible: root.exportPath === ""
            title: "Export"
            onClicked: {
                root.exportRequested = true
                root.environment.exportEventLog()
            }
        }
        HostToolbarButton {
            id: shareButton
            objectName: "shareButton"
            visible: root.exportPath !== ""
            title: "Export"
            systemImage: "square.and.arrow.up"
            onClicked: shareMenu.open()

            Popup {
                id: shareMenu
                objectName: "shareMenu"
                y: shareButton.height + 4
                x: shareButton.width - width
                padding: 4
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                focus: true
                FocusReturn {
                    popup: shareMenu
                }
                background: PopupSurface {
                    radius: 8
                }
                contentItem: Column {
                    spacing: 2
                    HostToolbarButton {
                        objectName: "revealButton"
                        title: PageTexts.revealExportTitle
                        onClicked: {
                            shareMenu.close()
                            root.environment.revealFile(root.exportPath)
                        }
                    }
                    HostToolbarButton {
                        objectName: "copyPathButton"
                        title: PageTexts.copyExportPathTitle
                        onClicked: {
                            shareMenu.close()
                            UiClipboard.setText(root.exportPath)
                        }
                    }
                }
            }
        }
        HostToolbarButton {
            objectName: "reloadButton"
            systemImage: "arrow.clockwise"
            onClicked: {
                root.environment.refreshPipeline()
                root.reload()
            }
        }
    }

    Flickable {
        id: scroller
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 18 + 20
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
        }

        ColumnLayout {
            id: column
            x: 28
            y: 18
            width: scroller.width - 56
            spacing: 16

            HostPageHeader {
                Layout.fillWidth: true
                eyebrow: "Observability"
                title: "Diagnostics"
                subtitle: "Inspect permission readiness, transport health, capture throughput, "
                          + "and recent event history."
            }

            MetroPivotTabs {
                id: tabs
                objectName: "pivotTabs"
                tabs: ["health", "pipeline", "events"]
                selectedTab: "health"
                compact: false
                titleFor: function(tab) { return PageTexts.tabTitle(tab) }
                onActivated: if (root.environment) root.environment.refreshPipeline()
            }

            HostSurfaceCard {
                objectName: "permissionsCard"
                visible: root.pivotTab === "health"
                Layout.fillWidth: true
                title: "Permissions"
                subtitle: "Required host access for streaming and control."
                systemImage: "checkmark.shield"
                accent: AppColor[PageTexts.permissionsAccentRole(root.hasBlockers)]

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Repeater {
                        model: root.permissions ? root.permissions.statuses : []
                        Item {
                            required property var modelData
                            objectName: "permissionRow_" + modelData.kind
                            Layout.fillWidth: true
                            implicitHeight: permissionLine.implicitHeight + 10
                            RowLayout {
                                id: permissionLine
                                anchors.left: parent.left
                                anchors.right: parent.right
                                y: 5
                                spacing: 10
                                Text {
                                    Layout.preferredWidth: 170
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: AppColor.textSecondary
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                }
                                Text {
                                    objectName: "summary"
                                    Layout.fillWidth: true
                                    text: modelData.summary
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: AppColor[PageTexts.permissionSummaryRole(
                                                        modelData.authorizationState)]
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                }
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 1
                                color: AppColor.borderSubtle
                                opacity: 0.4
                            }
                        }
                    }
                    Text {
                        objectName: "permissionsSummary"
                        Layout.topMargin: 6
                        text: root.permissions ? root.permissions.dashboardSummary : ""
                        textFormat: Text.PlainText
                        color: AppColor.textSecondary
                        font.pixelSize: 11
                    }
                }
            }

            DiagnosticsRowsCard {
                objectName: "captureCard"
                visible: root.pivotTab === "health" || root.pivotTab === "pipeline"
                title: "Capture"
                subtitle: "Live display capture pipeline state and frame counters."
                systemImage: "rectangle.dashed"
                accent: AppColor.primaryAccent
                rows: PageTexts.captureRows(root.pipeline)
            }
            DiagnosticsRowsCard {
                objectName: "encoderCard"
                visible: root.pivotTab === "pipeline"
                title: "Encoder"
                subtitle: PageTexts.encoderSubtitle
                systemImage: "cpu"
                accent: AppColor.relayAccent
                rows: PageTexts.encoderRows(root.pipeline)
            }
            DiagnosticsRowsCard {
                objectName: "transportCard"
                visible: root.pivotTab === "pipeline"
                title: "Transport"
                subtitle: PageTexts.transportSubtitle
                systemImage: "network"
                accent: AppColor.lanAccent
                rows: PageTexts.transportRows(root.pipeline)
            }

            HostSurfaceCard {
                objectName: "eventsCard"
                visible: root.pivotTab === "events"
                Layout.fillWidth: true
                title: "Recent Events"
                subtitle: "Up to 20 most recent runtime log entries."
                systemImage: "list.bullet.rectangle"
                accent: AppColor.relayAccent

                Text {
                    objectName: "noEvents"
                    visible: root.items.length === 0
                    text: "No events recorded yet."
                    textFormat: Text.PlainText
                    color: AppColor.textSecondary
                    font.pixelSize: 12
                }
                ColumnLayout {
                    objectName: "eventRows"
                    visible: root.items.length > 0
                    Layout.fillWidth: true
                    spacing: 0
                    Repeater {
                        objectName: "eventRepeater"
                        model: PageTexts.recentEvents(root.items)
                        DiagnosticsEventRow {
                            required property var modelData
                            Layout.fillWidth: true
                            entry: modelData
                        }
                    }
                }
            }
        }
    }

    // One pipeline card: its rows as PageTexts writes them, never copyable.
    component DiagnosticsRowsCard: HostSurfaceCard {
        id: card
        property var rows: []
        Layout.fillWidth: true
        waveIndex: 0
        waveStep: 0.06

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: card.rows
                HostInfoRow {
                    required property var modelData
                    objectName: "row_" + modelData.label
                    Layout.fillWidth: true
                    label: modelData.label
                    value: modelData.value
                    isMonospaced: modelData.monospaced
                    isCopyable: false
                }
            }
        }
    }

    // One event: the severity dot, the category and time of day, then the message. The
    // metadata is not shown.
    component DiagnosticsEventRow: Item {
        id: eventRow
        property var entry: ({})
        implicitHeight: eventColumn.implicitHeight + 8

        Rectangle {
            objectName: "severityDot"
            x: 0
            y: 4 + 5
            width: 7
            height: 7
            radius: 3.5
            antialiasing: true
            color: AppColor[PageTexts.severityRole(eventRow.entry.severity)]
        }
        ColumnLayout {
            id: eventColumn
            x: 7 + 8
            y: 4
            width: eventRow.width - x
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                Text {
                    objectName: "category"
                    text: eventRow.entry.category || ""
                    textFormat: Text.PlainText
                    color: AppColor.textPrimary
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "time"
                    text: eventRow.entry.timestamp ? PageTexts.eventTime(eventRow.entry.timestamp)
                                                   : ""
                    textFormat: Text.PlainText
                    color: AppColor.textTertiary
                    font.pixelSize: 10
                }
            }
            Text {
                objectName: "message"
                Layout.fillWidth: true
                text: eventRow.entry.message || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColor.textSecondary
                font.pixelSize: 11
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: AppColor.borderSubtle
            opacity: 0.35
        }
    }
}
