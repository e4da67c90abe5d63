import QtQuick

// Stands in for the paired-devices view model (PairedDevicesViewModelQt): the same properties,
// set by the test, and the operations recorded in `calls` ({ name, args }) instead of done.
// Peers: { id, displayName, fingerprint, trustedAt, lastSeenAt (undefined when never seen),
// isRevoked, isActive }.
QtObject {
    property var trustedPeers: []
    property var revokedPeers: []
    property bool isLoading: false
    property string errorMessage: ""
    property string activeClientID: ""

    property var calls: []
    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }])
    }
    function callCount(name) {
        return calls.filter(function(c) { return c.name === name }).length
    }

    function refresh() { record("refresh", []) }
    function revoke(peerID) { record("revoke", [peerID]) }
    function reTrust(peerID) { record("reTrust", [peerID]) }
    function remove(peerID) { record("remove", [peerID]) }
    function clearAllPaired() { record("clearAllPaired", []) }
    function isActive(peerID) {
        return activeClientID !== "" && activeClientID === String(peerID).toUpperCase()
    }
}
