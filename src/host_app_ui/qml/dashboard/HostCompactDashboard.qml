import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"
import "../status"
import "../pages"

// The dashboard's compact form: one card 300 px wide in small monospaced type with the status
// dot, wordmark, version and state tag, three glyph buttons (settings, expand, hide), the status
// line with the activity bars, the first connect address, Start or Stop and Restart, and, while
// a permission is missing, a warning line that opens the permissions page. It owns no state: it
// reads and writes the dashboard's (`dashboard`).
Item {
    id: root

    // The dashboard item: environment, statusColor, connectAddresses, copiedAddress,
    // copyAddress(entry), startHost(), stopHost(), restartHost(), isCompact, showPermissions,
    // showCompactSettings, compactGlow, compactAppear.
    property var dashboard
    // Seconds since the card was shown: the surface and the border are functions of it. A timer
    // advances it; a test sets it.
    property real elapsed: clockElapsed
    property real clockElapsed: 0
    property bool reduceMotion: AppColor.reduceMotion
    // The entrance grows and fades the card in; off, the card appears at once (reduced motion,
    // and pictures that must not catch it half way).
    property bool animatesEntrance: !reduceMotion

    // The card's measured size (300 wide; the content plus 32 of padding high), reported to the
    // parent through `compactSizeReported` whenever it changes and is not 0 by 0.
    readonly property size compactSize: Qt.size(300, content.implicitHeight + 32)
    signal compactSizeReported(size size)
    onCompactSizeChanged: if (compactSize.width !== 0 || compactSize.height !== 0)
                              compactSizeReported(compactSize)

    readonly property var env: dashboard ? dashboard.environment : null
    readonly property string phase: env ? String(env.phase) : "idle"
    readonly property int blockerCount: env && env.permissionsViewModel
                                        && env.permissionsViewModel.blockers
                                        ? env.permissionsViewModel.blockers.length : 0
    readonly property var addresses: dashboard && dashboard.connectAddresses
                                     ? dashboard.connectAddresses : []
    readonly property color statusColor: dashboard ? dashboard.statusColor : AppColor.disconnected
    readonly property real surfaceTime: reduceMotion ? 0 : elapsed

    implicitWidth: 300
    implicitHeight: compactSize.height

    // Each appearance replays the entrance and restarts the breathing of the border.
    function appear() {
        if (!dashboard)
            return
        entrance.enabled = false
        dashboard.compactAppear = false
        entrance.enabled = animatesEntrance
        dashboard.compactAppear = true
        dashboard.compactGlow = false
        glowStart = elapsed
        dashboard.compactGlow = true
    }
    property real glowStart: 0
    Component.onCompleted: appear()
    onVisibleChanged: if (visible) appear()

    Timer {
        interval: 16
        repeat: true
        running: root.visible && !root.reduceMotion
        property real startedAt: Date.now()
        onTriggered: root.clockElapsed = (Date.now() - startedAt) / 1000
    }

    Item {
        id: card
        anchors.fill: parent
        scale: root.dashboard && root.dashboard.compactAppear ? 1 : 0.96
        opacity: root.dashboard && root.dashboard.compactAppear ? 1 : 0
        Behavior on scale {
            id: entrance
            SpringAnimation { spring: 5; damping: 0.5; epsilon: 0.002 }
        }
        Behavior on opacity {
            enabled: entrance.enabled
            NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
        }

        CompactCardBackground {
            objectName: "cardBackground"
            anchors.fill: parent
            t: root.surfaceTime
        }

        // The 1 px border inside the card: a diagonal gradient from the top-left, brighter
        // while the glow is up, seen through a ring.
        LinearGradient {
            id: cardBorder
            objectName: "cardBorder"
            anchors.fill: parent
            readonly property real startOpacity: CompactDashboardRules.borderStartOpacity(
                root.dashboard ? root.dashboard.compactGlow === true : false,
                root.elapsed - root.glowStart, !root.reduceMotion)
            start: Qt.point(0, 0)
            end: Qt.point(width, height)
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, cardBorder.startOpacity) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.06) }
            }
            source: Rectangle {
                width: cardBorder.width
                height: cardBorder.height
                radius: 16
                color: "transparent"
                border.width: 1
                border.color: "white"
            }
        }

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: 300 - 32
            spacing: 10

            // Header: dot, wordmark, version, state tag, settings / expand / hide.
            RowLayout {
                Layout.fillWidth: true
                spacing: 7
                HostPulseDot {
                    objectName: "pulseDot"
                    color: root.statusColor
                }
                Text {
                    text: qsTr("norvane host")
                    textFormat: Text.PlainText
                    color: AppColor.textPrimary
                    font.family: AppFont.monospaceFamily
                    font.pixelSize: 12
                    font.bold: true
                    font.letterSpacing: 0.4
                }
                // The version gives way first when the header is too narrow for everything.
                Text {
                    objectName: "versionLabel"
                    Layout.leftMargin: 1
                    Layout.rightMargin: 6
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: CompactDashboardRules.versionLabel(root.env ? root.env.appVersion : null,
                                                             root.env ? root.env.appBuild : null)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Qt.rgba(AppColor.textSecondary.r, AppColor.textSecondary.g,
                                   AppColor.textSecondary.b, 0.7)
                    font.family: AppFont.monospaceFamily
                    font.pixelSize: 8
                    font.weight: Font.Medium
                }
                Rectangle {
                    implicitWidth: stateTag.implicitWidth + 14
                    implicitHeight: stateTag.implicitHeight + 6
                    radius: height / 2
                    antialiasing: true
                    color: Qt.rgba(1, 1, 1, 0.06)
                    border.width: 0.5
                    border.color: Qt.rgba(1, 1, 1, 0.12)
                    Text {
                        id: stateTag
                        objectName: "stateTag"
                        anchors.centerIn: parent
                        text: CompactDashboardRules.stateTag(root.phase, root.blockerCount)
                        textFormat: Text.PlainText
                        color: AppColor.textSecondary
                        font.family: AppFont.monospaceFamily
                        font.pixelSize: 9
                        font.weight: Font.DemiBold
                        font.letterSpacing: 0.7
                    }
                }
                GlyphButton {
                    id: settingsButton
                    objectName: "settingsButton"
                    symbol: "gearshape"
                    help: "Settings"
                    onClicked: root.dashboard.showCompactSettings = !root.dashboard.showCompactSettings
                }
                GlyphButton {
                    objectName: "expandButton"
                    symbol: "arrow.up.left.and.arrow.down.right"
                    help: "Expand to full dashboard"
                    onClicked: root.dashboard.isCompact = false
                }
                GlyphButton {
                    objectName: "hideButton"
                    symbol: "xmark"
                    help: "Hide window"
                    onClicked: if (root.env) root.env.hideWindow()
                }
            }

            // Status: dot, the state in lower case, activity bars.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    width: 6
                    height: 6
                    radius: 3
                    antialiasing: true
                    color: Qt.rgba(root.statusColor.r, root.statusColor.g, root.statusColor.b, 0.9)
                }
                Text {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    text: CompactDashboardRules.statusLine(root.phase, root.blockerCount,
                                                           root.env ? root.env.connectedClientName
                                                                    : null)
                    textFormat: Text.PlainText
                    color: AppColor.textSecondary
                    font.family: AppFont.monospaceFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                    elide: Text.ElideRight
                }
                Item { Layout.minimumWidth: 4 }
                LiveActivityBars {
                    objectName: "activityBars"
                    color: Qt.rgba(1, 1, 1, 0.5)
                    active: root.phase === "streaming"
                    count: 5
                    reduceMotion: root.reduceMotion
                }
            }

            // The first connect address.
            AbstractButton {
                id: addressRow
                objectName: "addressRow"
                readonly property var entry: root.addresses.length > 0 ? root.addresses[0] : null
                readonly property bool copied: entry !== null && root.dashboard
                                               && root.dashboard.copiedAddress === entry.value
                visible: entry !== null
                Layout.fillWidth: true
                implicitHeight: addressLine.implicitHeight + 14
                onClicked: root.dashboard.copyAddress(entry)
                ToolTip.visible: hovered && entry !== null
                ToolTip.text: entry ? "Copy " + entry.value : ""

                background: Rectangle {
                    radius: 7
                    antialiasing: true
                    color: "transparent"
                    border.width: 1
                    border.color: AppColor.borderSubtle
                    FocusRing {
                        control: addressRow
                        controlRadius: 7
                    }
                }
                contentItem: Item {
                    RowLayout {
                        id: addressLine
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8
                        Rectangle {
                            implicitWidth: addressLabel.implicitWidth + 12
                            implicitHeight: addressLabel.implicitHeight + 4
                            radius: height / 2
                            color: "transparent"
                            border.width: 0.5
                            border.color: AppColor.borderSubtle
                            Text {
                                id: addressLabel
                                anchors.centerIn: parent
                                text: addressRow.entry ? String(addressRow.entry.label).toUpperCase()
                                                       : ""
                                textFormat: Text.PlainText
                                color: AppColor.textSecondary
                                font.pixelSize: AppFont.caption2
                                font.weight: Font.DemiBold
                            }
                        }
                        Text {
                            objectName: "addressValue"
                            Layout.fillWidth: true
                            text: addressRow.entry ? String(addressRow.entry.value) : ""
                            textFormat: Text.PlainText
                            color: AppColor.textPrimary
                            font.family: AppFont.monospaceFamily
                            font.pixelSize: AppFont.callout
                            maximumLineCount: 1
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: Math.floor(AppFont.callout * 0.7)
                            elide: Text.ElideRight
                        }
                        SymbolGlyph {
                            objectName: "copyMark"
                            Layout.preferredWidth: AppFont.callout
                            Layout.preferredHeight: AppFont.callout
                            name: addressRow.copied ? "checkmark" : "doc.on.doc"
                            color: addressRow.copied ? AppColor.green : AppColor.textSecondary
                        }
                    }
                }
            }

            // Start or Stop, and Restart.
            RowLayout {
                Layout.fillWidth: true
                spacing: 7
                ControlChip {
                    objectName: CompactDashboardRules.offersStart(root.phase) ? "startChip"
                                                                              : "stopChip"
                    readonly property bool offersStart: CompactDashboardRules.offersStart(root.phase)
                    label: offersStart ? "start" : "stop"
                    symbol: offersStart ? "play.fill" : "stop.fill"
                    role: offersStart ? "secondary" : "destructive"
                    onClicked: offersStart ? root.dashboard.startHost() : root.dashboard.stopHost()
                }
                ControlChip {
                    objectName: "restartChip"
                    label: "restart"
                    symbol: "arrow.clockwise"
                    role: "secondary"
                    onClicked: root.dashboard.restartHost()
                }
                Item { Layout.fillWidth: true }
            }

            // While a required permission is missing: opens the permissions page.
            AbstractButton {
                id: warning
                objectName: "permissionsWarning"
                visible: root.blockerCount > 0
                Layout.fillWidth: true
                implicitHeight: warningLine.implicitHeight + 14
                onClicked: root.dashboard.showPermissions = true
                background: Rectangle {
                    radius: 8
                    antialiasing: true
                    color: Qt.rgba(1, 1, 1, 0.05)
                    border.width: 0.5
                    border.color: Qt.rgba(1, 1, 1, 0.12)
                    FocusRing {
                        control: warning
                        controlRadius: 8
                    }
                }
                contentItem: Item {
                    RowLayout {
                        id: warningLine
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 6
                        SymbolGlyph {
                            Layout.preferredWidth: 10
                            Layout.preferredHeight: 10
                            name: "exclamationmark.triangle.fill"
                            color: AppColor.textSecondary
                        }
                        Text {
                            objectName: "warningText"
                            text: PermissionRules.requiredWarning(root.blockerCount)
                            textFormat: Text.PlainText
                            color: AppColor.textPrimary
                            font.family: AppFont.monospaceFamily
                            font.pixelSize: 11
                            font.weight: Font.Medium
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            text: qsTr("fix \u2192")
                            textFormat: Text.PlainText
                            color: AppColor.textSecondary
                            font.family: AppFont.monospaceFamily
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
        }
    }

    // The settings page below the settings glyph, while the dashboard's flag is set; closing it
    // by a click outside writes the flag back.
    Popup {
        id: settingsPopover
        objectName: "settingsPopover"
        parent: settingsButton
        x: settingsButton.width - width
        y: settingsButton.height + 6
        width: 340
        // Under the glyph, no taller than the room below it: the page scrolls itself.
        height: Math.min(implicitHeight, settingsButton.Window.height
                         - settingsButton.mapToItem(null, 0, settingsButton.height).y - 6)
        margins: 0
        padding: 0
        // A press on the glyph itself toggles the flag; only presses elsewhere close it here.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: if (root.dashboard) root.dashboard.showCompactSettings = false
        // Steps aside while the page stands one of its sheets over the window.
        opacity: settingsPage.item && settingsPage.item.sheetShown === true ? 0 : 1
        background: PopupSurface {}
        contentItem: Loader {
            id: settingsPage
            active: settingsPopover.visible
            source: "../pages/HostSettingsView.qml"
            onLoaded: {
                if (item.environment !== undefined)
                    item.environment = root.env
            }
        }
    }

    Popup {
        id: permissionsPopover
        objectName: "permissionsPopover"
        parent: warning
        y: -height - 6
        width: 460
        height: 540
        margins: 0
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (root.dashboard) root.dashboard.showPermissions = false
        background: PopupSurface {
            color: AppColor.windowBackground
        }
        contentItem: Loader {
            active: permissionsPopover.visible
            sourceComponent: HostPermissionsView {
                environment: root.env
                viewModel: root.env ? root.env.permissionsViewModel : null
            }
        }
    }

    Connections {
        target: root.dashboard
        ignoreUnknownSignals: true
        function onShowCompactSettingsChanged() {
            root.dashboard.showCompactSettings ? settingsPopover.open() : settingsPopover.close()
        }
        function onShowPermissionsChanged() {
            root.dashboard.showPermissions ? permissionsPopover.open() : permissionsPopover.close()
        }
    }
}
