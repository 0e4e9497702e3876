// The window's sync driving: which paired devices the reconnect tick connects, and presence that leaves once per burst and names the page whose title is typed.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowSyncDriving"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    // What the window reads of a running controller and what it asks of it.
    Component {
        id: fakeControllerComponent
        QtObject {
            property var remoteCursors: []
            property bool remoteAutoSyncEnabled: false
            property bool syncing: true
            property int peerCount: 1
            property string remoteCursorPageId: ""
            property int remoteCursorBlockIndex: -1
            property int remoteCursorPos: -1
            property string workspaceId: "Home"
            property var connects: []
            property var presences: []
            property int notified: 0
            function notifyLocalContentChanged() { notified += 1 }
            function resetSyncSessionState() {}
            function requestManualSync() {}
            function tryAutoStart(name) { return true }
            function isPeerConnected(deviceId) { return deviceId === "44444444-4444-4444-8444-444444444444" }
            function connectToPeer(deviceId, host, port) { connects = connects.concat([deviceId]) }
            function approvePeer(deviceId, approved) {}
            function sendPresence(pageId, blockIndex, cursorPos, autoSync, titlePreview) {
                presences = presences.concat([{ "pageId": pageId, "blockIndex": blockIndex, "cursorPos": cursorPos,
                                                "titlePreview": titlePreview }])
            }
        }
    }

    function cleanup() {
        DataStore.clearPairedDevices()
        SyncPreferences.autoSyncEnabled = true
        if (harness.window)
            harness.window.appSyncController = null
        harness.close()
    }

    function pair(id, workspace, host, port) {
        DataStore.savePairedDevice(id, "Device " + id.substring(0, 1), workspace)
        if (host)
            DataStore.updatePairedDeviceEndpoint(id, host, port)
    }

    function test_reconnectTickConnectsOnlyReachableDevices() {
        const win = harness.open(900, 700)
        const fake = createTemporaryObject(fakeControllerComponent, testCase)
        win.appSyncController = fake
        const good = "11111111-1111-4111-8111-111111111111"
        const otherWorkspace = "22222222-2222-4222-8222-222222222222"
        const noEndpoint = "33333333-3333-4333-8333-333333333333"
        const connected = "44444444-4444-4444-8444-444444444444"
        const blockedAhead = "55555555-5555-4555-8555-555555555555"
        const blockOver = "66666666-6666-4666-8666-666666666666"
        pair(good, "Home", "127.0.0.1", 41001)
        pair(otherWorkspace, "Work", "127.0.0.1", 41002)
        pair(noEndpoint, "Home", "", 0)
        pair(connected, "Home", "127.0.0.1", 41004)
        pair(blockedAhead, "Home", "127.0.0.1", 41005)
        pair(blockOver, "Home", "127.0.0.1", 41006)
        win.blockedReconnectUntilByDeviceId = ({ [blockedAhead]: Date.now() + 60000, [blockOver]: Date.now() - 1 })
        win.reconnectPairedDevices()
        compare(fake.connects.sort(), [good, blockOver].sort())
        compare(win.blockedReconnectUntilByDeviceId[blockOver], undefined, "a block whose time came is removed")
        verify(win.blockedReconnectUntilByDeviceId[blockedAhead] > Date.now())
        fake.connects = []
        win.rejectRepairUntilManual(good)
        win.reconnectPairedDevices()
        compare(fake.connects, [blockOver], "a device rejected until manual is never reconnected")
    }

    function test_presenceLeavesOncePerBurst() {
        const page = harness.newPage("Presence Page")
        const win = harness.open(900, 700)
        verify(win.navigateToPage(page, {}))
        const fake = createTemporaryObject(fakeControllerComponent, testCase)
        win.appSyncController = fake
        win._onCursorMoved(page, 0, 1)
        win._onCursorMoved(page, 0, 2)
        win._onCursorMoved(page, 0, 3)
        tryVerify(() => fake.presences.length === 1)
        wait(100)
        compare(fake.presences.length, 1)
        compare(fake.presences[0].pageId, page)
        compare(fake.presences[0].cursorPos, 3)
        compare(fake.presences[0].titlePreview, "Presence Page")
        harness.child("blockEditor").titleEdited("Presence typed")
        tryVerify(() => fake.presences.length === 2)
        compare(fake.presences[1].titlePreview, "Presence typed")
        SyncPreferences.autoSyncEnabled = false
        win._onCursorMoved(page, 0, 4)
        wait(100)
        compare(fake.presences.length, 2, "no presence while automatic sync is off")
        const notifiedBefore = fake.notified
        SyncPreferences.autoSyncEnabled = true
        verify(fake.notified > notifiedBefore, "turning it on notifies the outbound side")
        tryVerify(() => fake.presences.length === 3)
        fake.peerCount = 0
        win._onCursorMoved(page, 0, 5)
        wait(100)
        compare(fake.presences.length, 3, "no presence without a peer")
    }
}
