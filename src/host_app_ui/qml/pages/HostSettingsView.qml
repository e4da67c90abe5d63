import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// The settings page: nine groups of controls, each calling its own operation of the
// environment, and the read-only runtime figures. It keeps only the Max Size text being edited,
// the two sheet flags and, through the environment's stored preferences, the remote-unlock
// switch. Each time it appears it has the environment re-read the login item, the thermal state
// and the system low-power flag, and drops unapplied Max Size text.
Item {
    id: page

    property var environment
    signal showOnboarding()

    // The keyboard's, until Tab moves it to a control: PageUp, PageDown, Home and End scroll.
    focus: true
    Keys.onPressed: (event) => event.accepted = keyboardScroll.scroll(event.key)

    KeyboardScroll {
        id: keyboardScroll
        flickable: scroll.contentItem
    }

    readonly property string remoteUnlockKey: "host.remoteUnlock.enabled"
    property string pendingMaxFileSize: ""
    property bool remoteUnlockEnabled: true
    property bool showPairedDevices: false
    property bool showDiagnostics: false
    // One of the page's sheets stands over the window: the popover holding the page steps aside.
    readonly property bool sheetShown: pairedDevicesSheet.visible || diagnosticsSheet.visible
    readonly property bool sandboxed: environment ? environment.isSandboxedDistribution : false

    implicitWidth: 340
    // As tall as the form: whoever shows the page gives it less when there is no room, and the
    // page's own scroll area takes the rest.
    implicitHeight: form.implicitHeight

    function readRemoteUnlock() {
        if (environment) remoteUnlockEnabled = environment.boolSetting(remoteUnlockKey, true)
    }

    function appeared() {
        if (!environment) return
        environment.refreshStartAtLoginState()
        environment.refreshThermalState()
        environment.refreshSystemLowPowerMode()
        pendingMaxFileSize = String(environment.fileTransferMaxFileSizeMB)
    }

    function applyMaxFileSize() {
        const applied = SettingsRules.appliedMaxFileSizeMB(pendingMaxFileSize,
                                                           environment.fileTransferMaxFileSizeMB)
        environment.setFileTransferMaxFileSizeMB(applied)
        pendingMaxFileSize = String(applied)
    }

    // Whether the appearance task ran for the current showing. A presenter may hand the page
    // its environment only after loading it, and the task needs it.
    property bool appearanceHandled: false
    function syncAppearance() {
        if (!visible)
            appearanceHandled = false
        else if (environment && !appearanceHandled) {
            appearanceHandled = true
            appeared()
        }
    }

    Component.onCompleted: {
        readRemoteUnlock()
        syncAppearance()
    }
    onVisibleChanged: syncAppearance()
    onEnvironmentChanged: {
        readRemoteUnlock()
        syncAppearance()
    }
    onShowPairedDevicesChanged: showPairedDevices ? pairedDevicesSheet.open()
                                                  : pairedDevicesSheet.close()
    onShowDiagnosticsChanged: showDiagnostics ? diagnosticsSheet.open() : diagnosticsSheet.close()

    Connections {
        target: page.environment ? page.environment : null
        ignoreUnknownSignals: true
        function onSettingChanged(key) {
            if (key === page.remoteUnlockKey) page.readRemoteUnlock()
        }
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: form
            width: scroll.availableWidth - 28
            x: 14
            spacing: 14

            Item { Layout.preferredHeight: 0 }

            SettingsSection {
                Layout.fillWidth: true
                title: "Remote Access"

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    Text {
                        Layout.fillWidth: true
                        text: "Mode"
                        textFormat: Text.PlainText
                        color: AppColor.textPrimary
                        font.pixelSize: AppFont.body
                    }
                    // A segmented picker over the two session modes.
                    Rectangle {
                        id: modePicker
                        objectName: "modePicker"
                        enabled: !page.sandboxed
                        opacity: enabled ? 1 : 0.5
                        implicitWidth: modeRow.implicitWidth + 4
                        implicitHeight: modeRow.implicitHeight + 4
                        radius: 7
                        color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                       AppColor.textPrimary.b, 0.08)

                        Row {
                            id: modeRow
                            x: 2
                            y: 2
                            spacing: 2

                            Repeater {
                                model: [
                                    { mode: "fullControl", title: "Full Control",
                                      name: "modeFullControl" },
                                    { mode: "viewOnly", title: "View Only", name: "modeViewOnly" }
                                ]
                                delegate: AbstractButton {
                                    id: option
                                    required property var modelData
                                    readonly property bool selected: !!page.environment
                                        && page.environment.sessionMode === modelData.mode
                                    objectName: modelData.name
                                    implicitWidth: optionText.implicitWidth + 20
                                    implicitHeight: optionText.implicitHeight + 8
                                    Accessible.name: modelData.title
                                    onClicked: if (!selected)
                                        page.environment.setSessionMode(modelData.mode)
                                    background: Rectangle {
                                        radius: 5
                                        antialiasing: true
                                        color: option.selected ? AppColor.card : "transparent"
                                        border.width: option.selected ? 1 : 0
                                        border.color: AppColor.borderSubtle
                                        FocusRing {
                                            control: option
                                            controlRadius: 5
                                        }
                                    }
                                    contentItem: Text {
                                        id: optionText
                                        text: option.modelData.title
                                        textFormat: Text.PlainText
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                        color: AppColor.textPrimary
                                        font.pixelSize: AppFont.callout
                                        font.weight: option.selected ? Font.DemiBold : Font.Normal
                                    }
                                }
                            }
                        }
                    }
                }

                SettingsToggle {
                    objectName: "startAtLoginToggle"
                    Layout.fillWidth: true
                    title: "Start at Login"
                    value: page.environment ? page.environment.startAtLoginEnabled : false
                    onToggledTo: (on) => page.environment.setStartAtLogin(on)
                }
                SettingsToggle {
                    objectName: "lowPowerModeToggle"
                    Layout.fillWidth: true
                    title: "Low Power Mode"
                    value: page.environment ? page.environment.manualLowPowerModeEnabled : false
                    onToggledTo: (on) => page.environment.setManualLowPowerModeEnabled(on)
                }
                SettingsToggle {
                    objectName: "keepAwakeToggle"
                    Layout.fillWidth: true
                    title: SettingsRules.texts.keepAwakeTitle
                    caption: SettingsRules.texts.keepAwakeCaption
                    value: page.environment ? page.environment.keepAwakeEnabled : false
                    onToggledTo: (on) => page.environment.setKeepAwakeEnabled(on)
                }
            }

            SettingsSection {
                Layout.fillWidth: true
                title: "Security"
                SettingsLinkRow {
                    objectName: "pairedDevicesButton"
                    Layout.fillWidth: true
                    title: "Paired Devices"
                    systemImage: "checkmark.shield"
                    onClicked: page.showPairedDevices = true
                }
            }

            SettingsSection {
                Layout.fillWidth: true
                title: "Diagnostics"
                SettingsLinkRow {
                    objectName: "connectionLogButton"
                    Layout.fillWidth: true
                    title: "Connection Log"
                    systemImage: "ladybug"
                    onClicked: page.showDiagnostics = true
                }
            }

            SettingsSection {
                Layout.fillWidth: true
                title: "AI Agents"
                SettingsAgentCommands { style: "settings" }
            }

            SettingsSection {
                Layout.fillWidth: true
                title: "File Transfer"

                SettingsToggle {
                    objectName: "fileTransferEnabledToggle"
                    Layout.fillWidth: true
                    title: "Enabled"
                    value: page.environment ? page.environment.fileTransferEnabled : false
                    onToggledTo: (on) => page.environment.setFileTransferEnabled(on)
                }
                SettingsToggle {
                    objectName: "confirmEveryFileToggle"
                    Layout.fillWidth: true
                    title: "Confirm Every File"
                    value: page.environment ? page.environment.fileTransferRequireConfirmation
                                            : false
                    onToggledTo: (on) => page.environment.setFileTransferRequireConfirmation(on)
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    Text {
                        text: "Max Size"
                        textFormat: Text.PlainText
                        color: AppColor.textPrimary
                        font.pixelSize: AppFont.body
                    }
                    Item { Layout.fillWidth: true }
                    TextField {
                        id: maxSizeField
                        objectName: "maxSizeField"
                        Layout.preferredWidth: 60
                        horizontalAlignment: TextInput.AlignRight
                        // Return only edits: Apply alone changes the limit.
                        text: SettingsRules.maxSizeFieldText(
                            page.pendingMaxFileSize,
                            page.environment ? page.environment.fileTransferMaxFileSizeMB : 0)
                        onTextEdited: page.pendingMaxFileSize = text
                        color: AppColor.textPrimary
                        font.pixelSize: AppFont.callout
                        topPadding: 3
                        bottomPadding: 3
                        leftPadding: 6
                        rightPadding: 6
                        background: Rectangle {
                            radius: 5
                            color: AppColor.windowBackground
                            border.width: 1
                            border.color: maxSizeField.activeFocus ? AppColor.accent
                                                                   : AppColor.borderSubtle
                        }
                    }
                    Text {
                        text: "MB"
                        textFormat: Text.PlainText
                        color: AppColor.textSecondary
                        font.pixelSize: AppFont.body
                    }
                    SettingsSmallButton {
                        objectName: "applyMaxSizeButton"
                        title: "Apply"
                        onClicked: page.applyMaxFileSize()
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    Text {
                        text: "Save Location"
                        textFormat: Text.PlainText
                        color: AppColor.textPrimary
                        font.pixelSize: AppFont.body
                    }
                    Text {
                        objectName: "saveLocationText"
                        Layout.fillWidth: true
                        text: page.environment ? page.environment.saveLocationDisplayName : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        color: AppColor.textSecondary
                        font.pixelSize: AppFont.caption
                    }
                    SettingsSmallButton {
                        objectName: "chooseFolderButton"
                        title: "Choose Folder\u2026"
                        onClicked: page.environment.chooseSaveLocation()
                    }
                }
            }

            SettingsSection {
                Layout.fillWidth: true
                title: "Terminal Mode"
                SettingsToggle {
                    objectName: "terminalModeToggle"
                    Layout.fillWidth: true
                    title: "Enabled"
                    value: page.environment ? page.environment.terminalModeEnabled : false
                    onToggledTo: (on) => page.environment.setTerminalModeEnabled(on)
                }
                SettingsCaption { text: SettingsRules.texts.terminalModeCaption }
            }

            SettingsSection {
                Layout.fillWidth: true
                title: "Remote Unlock"
                SettingsToggle {
                    objectName: "remoteUnlockToggle"
                    Layout.fillWidth: true
                    title: "Enabled"
                    value: page.remoteUnlockEnabled
                    onToggledTo: (on) => page.environment.setBoolSetting(page.remoteUnlockKey, on)
                }
                SettingsCaption { text: SettingsRules.texts.remoteUnlockCaption }
            }

            SettingsSection {
                Layout.fillWidth: true
                title: "Runtime"
                Repeater {
                    model: [
                        { label: "Thermal", name: "thermalValue",
                          value: SettingsRules.thermalStateTitle(
                              page.environment ? page.environment.thermalState : "") },
                        { label: "FPS Cap", name: "fpsCapValue",
                          value: SettingsRules.frameRateCapText(
                              page.environment ? page.environment.targetFrameRate : 0) },
                        { label: "Bitrate", name: "bitrateValue",
                          value: SettingsRules.bitrateText(
                              page.environment ? page.environment.maxBitrateKbps : 0) }
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: modelData.label
                            textFormat: Text.PlainText
                            color: AppColor.textPrimary
                            font.pixelSize: AppFont.body
                        }
                        Text {
                            objectName: modelData.name
                            text: modelData.value
                            textFormat: Text.PlainText
                            color: AppColor.textSecondary
                            font.pixelSize: AppFont.body
                        }
                    }
                }
            }

            SettingsSection {
                Layout.fillWidth: true
                SettingsLinkRow {
                    objectName: "openSetupGuideButton"
                    Layout.fillWidth: true
                    title: "Open Setup Guide"
                    systemImage: "questionmark.circle"
                    chevron: false
                    onClicked: page.showOnboarding()
                }
            }

            Item { Layout.preferredHeight: 4 }
        }
    }

    SettingsSheet {
        id: pairedDevicesSheet
        objectName: "pairedDevicesSheet"
        environment: page.environment
        source: Qt.resolvedUrl("HostPairedDevicesView.qml")
        onClosed: page.showPairedDevices = false
    }
    SettingsSheet {
        id: diagnosticsSheet
        objectName: "diagnosticsSheet"
        environment: page.environment
        source: Qt.resolvedUrl("HostDiagnosticsView.qml")
        onClosed: page.showDiagnostics = false
    }
}
