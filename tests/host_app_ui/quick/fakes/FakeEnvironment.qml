import QtQuick

// Stands in for the environment object the views are given (HostEnvironmentObject in the
// application): every property it publishes, with a settable value, and every operation
// recorded in `calls` (one entry per call: { name, args }) instead of done. Views read only
// these names.
QtObject {
    id: env

    // --- session and dashboard ---
    // The coordinator's phase: "idle", "advertising", "awaitingClient", "signalingConnected",
    // "trustPending", "negotiating", "pipelineStarting", "streaming", "error".
    property string phase: "idle"
    property var connectedClientName: null      // string or null
    property var errorMessage: null             // string or null
    // The advertisement: "starting", "advertised", "failed", "stopped".
    property string advertiserStatus: "stopped"
    property var advertiserErrorMessage: null   // string or null
    // While failed: why, for the user ("avahi-daemon is not running"); "" otherwise.
    property string advertiserFailureReason: ""
    property string hostName: "workstation"     // the computer's name; "" when unknown
    property string appVersion: "0.1"
    property var appBuild: null                 // the build number as text, or null
    property string lanAddress: "192.168.1.20"  // what localIPv4Address() answers; "" for none
    // --- performance ---
    property string thermalState: "nominal"     // "nominal", "fair", "serious", "critical"
    property int targetFrameRate: 60
    property int maxBitrateKbps: 12000
    // --- settings ---
    property string sessionMode: "fullControl"  // "fullControl" or "viewOnly"
    property bool isSandboxedDistribution: false
    property bool startAtLoginEnabled: false
    property bool manualLowPowerModeEnabled: false
    property bool keepAwakeEnabled: false
    property bool terminalModeEnabled: false
    property bool fileTransferEnabled: true
    property bool fileTransferRequireConfirmation: true
    property int fileTransferMaxFileSizeMB: 512
    property string saveLocationDisplayName: "Downloads/Norvane Transfers"
    // --- prompts ---
    // { id, displayName, fingerprint } or null; the deadline in ms since the epoch or null.
    property var pendingTrustPrompt: null
    property var pendingTrustPromptDeadline: null
    // { id, fileName, fileSize, destinationDescription } or null.
    property var pendingFilePrompt: null
    // --- diagnostics snapshot (refreshed by the application while a stream runs) ---
    property var pipeline: ({
        captureState: "stopped",
        capturedFrames: 0, droppedFrames: 0, streamRestarts: 0, currentDisplayID: null,
        encoderState: "idle",
        encodedFrames: 0, keyframes: 0, encodeErrors: 0, configuredCodec: null,
        configuredBitrate: null,
        connectionState: "idle", peerConnectionState: "new", dataChannelState: "closed",
        streamingPhase: "idle", framesSent: 0, bytesSent: 0
    })
    // --- view models ---
    property QtObject permissionsViewModel: FakePermissionsViewModel {}
    // Made by createPairedDevicesViewModel() / createDiagnosticsViewModel(); tests set them.
    property var pairedDevicesViewModel: null
    property var diagnosticsViewModel: null
    // --- stored preferences of the window (user defaults) ---
    property var settings: ({})

    signal settingChanged(string key)
    // The answer of lookupTailscale(): null or { ipAddress, dnsName (string or null) }.
    signal tailscaleLookedUp(var info)
    // The answer of exportEventLog(): the written file's path, "" when the export failed.
    signal eventLogExported(string path)

    property var calls: []
    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }])
    }
    function callCount(name) {
        return calls.filter(function(c) { return c.name === name }).length
    }

    function localIPv4Address() { return lanAddress }
    function startHost() { record("startHost", []) }
    function stopHost() { record("stopHost", []) }
    function restartHost() { record("restartHost", []) }
    function hideWindow() { record("hideWindow", []) }  // orders the main window out
    function lookupTailscale() { record("lookupTailscale", []) }
    function resolveTrustPrompt(approved, promptId) {
        record("resolveTrustPrompt", [approved, promptId])
    }
    function resolveFilePrompt(approved, promptId) {
        record("resolveFilePrompt", [approved, promptId])
    }
    function setSessionMode(mode) { record("setSessionMode", [mode]) }
    function setStartAtLogin(enabled) { record("setStartAtLogin", [enabled]) }
    function setManualLowPowerModeEnabled(enabled) {
        record("setManualLowPowerModeEnabled", [enabled])
    }
    function setKeepAwakeEnabled(enabled) { record("setKeepAwakeEnabled", [enabled]) }
    function setTerminalModeEnabled(enabled) { record("setTerminalModeEnabled", [enabled]) }
    function refreshStartAtLoginState() { record("refreshStartAtLoginState", []) }
    function refreshThermalState() { record("refreshThermalState", []) }
    function refreshSystemLowPowerMode() { record("refreshSystemLowPowerMode", []) }
    function setFileTransferEnabled(enabled) { record("setFileTransferEnabled", [enabled]) }
    function setFileTransferRequireConfirmation(enabled) {
        record("setFileTransferRequireConfirmation", [enabled])
    }
    function setFileTransferMaxFileSizeMB(mb) {
        record("setFileTransferMaxFileSizeMB", [mb])
        fileTransferMaxFileSizeMB = mb
    }
    function chooseSaveLocation() { record("chooseSaveLocation", []) }
    function refreshPipeline() { record("refreshPipeline", []) }
    function exportEventLog() { record("exportEventLog", []) }
    function revealFile(path) { record("revealFile", [path]) }
    function createPairedDevicesViewModel() { return pairedDevicesViewModel }
    function createDiagnosticsViewModel() { return diagnosticsViewModel }
    function boolSetting(key, defaultValue) {
        return settings[key] === undefined ? defaultValue : settings[key]
    }
    function setBoolSetting(key, value) {
        var next = Object.assign({}, settings)
        next[key] = value
        settings = next
        record("setBoolSetting", [key, value])
        settingChanged(key)
    }
}
