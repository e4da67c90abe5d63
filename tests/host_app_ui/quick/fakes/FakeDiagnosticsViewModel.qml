import QtQuick

// Stands in for the diagnostics view model (DiagnosticsViewModelQt): `items` set by the test
// (entries { id, timestamp, severity, category, message, metadata }, newest first), and the
// operations counted instead of done.
QtObject {
    property var items: []
    property int loadCount: 0
    property int clearCount: 0

    function load() { loadCount += 1 }
    function clear() { clearCount += 1 }
}
