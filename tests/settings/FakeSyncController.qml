import QtQuick

// Stands in for the application's SyncController with the members the
// settings dialog and the sync page use; it records the calls it gets and
// lets a test emit the controller's signals.
QtObject {
    id: controller

    property bool syncing: false
    property string workspaceName: ""
    readonly property string workspaceId: workspaceName
    property string deviceName: "This Device"
    property var discoveredPeers: []
    // Ids that count as connected and approved.
    property var connectedPeerIds: []
    // What the next connectToPeer call reports through error, if anything.
    property string nextConnectError: ""

    property var connectCalls: []
    property var saveIdentityCalls: []
    property int startSyncCalls: 0
    property int stopSyncCalls: 0

    signal configuredChanged()
    signal error(string message)
    signal peerApprovalRequired(string deviceId, string deviceName, string host, int port)
    signal peerHelloReceived(string deviceId, string deviceName, string workspaceName, string host, int port)
    signal peerIdentityMismatch(string expectedDeviceId, string actualDeviceId, string deviceName, string host, int port)
    signal peerWorkspaceMismatch(string deviceId, string remoteWorkspaceId, string localWorkspaceId,
                                 string deviceName, string host, int port)
    signal peerConnected(string deviceName)
    signal peerDisconnected(string deviceName)
    signal pageSnapshotReceived(string jsonPayload)
    signal pairingResponseReceived(string deviceId, bool accepted, string reason, string workspaceId)

    // As the controller: trims both, refuses an empty workspace, restarts
    // a running sync around the change.
    function saveIdentity(workspace, device) {
        saveIdentityCalls = saveIdentityCalls.concat([{ "workspace": workspace, "device": device }])
        const name = String(workspace).trim()
        if (name.length === 0) {
            error("Workspace name is required")
            return false
        }
        const wasSyncing = syncing
        workspaceName = name
        const trimmedDevice = String(device).trim()
        deviceName = trimmedDevice.length > 0 ? trimmedDevice : "This Device"
        discoveredPeers = []
        configuredChanged()
        workspaceNameChanged()
        deviceNameChanged()
        return wasSyncing ? startSync() : true
    }

    function connectToPeer(deviceId, host, port) {
        connectCalls = connectCalls.concat([{ "deviceId": deviceId, "host": host, "port": port }])
        if (nextConnectError.length > 0) {
            const message = nextConnectError
            nextConnectError = ""
            error(message)
        }
    }

    function isPeerConnected(deviceId) {
        return connectedPeerIds.indexOf(deviceId) >= 0
    }

    function startSync() {
        ++startSyncCalls
        syncing = true
        return true
    }

    function stopSync() {
        ++stopSyncCalls
        syncing = false
    }

    function setDiscovered(peers) {
        discoveredPeers = peers
        discoveredPeersChanged()
    }
}
