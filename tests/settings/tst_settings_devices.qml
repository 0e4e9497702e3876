// The device lists, the connect probe (which answer resolves it, which does not) and the rename, endpoint and host-name dialogs, against a stand-in sync controller.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsDevices"
    when: windowShown
    width: 200
    height: 200

    readonly property string laptopId: "11111111-1111-4111-8111-111111111111"
    readonly property string phoneId: "22222222-2222-4222-8222-222222222222"
    readonly property string tabletId: "33333333-3333-4333-8333-333333333333"

    SettingsHarness {
        id: harness
        testCase: testCase
    }

    SignalSpy {
        id: manualAddSpy
        signalName: "manualDeviceAddRequested"
    }

    SignalSpy {
        id: pairSpy
        signalName: "pairDeviceRequested"
    }

    function init() {
        DataStore.initialize()
        DataStore.clearPairedDevices()
    }

    function cleanup() {
        harness.close()
        manualAddSpy.clear()
        pairSpy.clear()
    }

    function peer(deviceId, name, workspace, host, port) {
        return { "deviceId": deviceId, "deviceName": name, "workspaceName": workspace, "workspaceId": workspace,
                 "host": host, "port": port, "lastSeen": "2030-01-01 00:00:00" }
    }

    // An open dialog on the Devices tab with Laptop paired, sync running
    // in the workspace Home, and Laptop and Phone on the network.
    function openOnDevices() {
        harness.pairDevice(laptopId, "Laptop", "Home")
        const dialog = harness.open(900, 700)
        const controller = harness.controller
        controller.workspaceName = "Home"
        controller.syncing = true
        controller.setDiscovered([peer(laptopId, "laptop-announced", "Home", "10.0.0.5", 47888),
                                  peer(phoneId, "Phone", "Home", "10.0.0.7", 47999)])
        dialog.openDevicesTab()
        manualAddSpy.target = dialog
        pairSpy.target = dialog
        return dialog
    }

    function resultDialog() {
        return harness.child("connectResultDialog")
    }

    function availableRow(deviceId) {
        return harness.childOf(harness.child("desktopDevicesSettingsPage"), "availableDeviceRow_" + deviceId)
    }

    function clickConnect(deviceId) {
        const button = harness.childOf(availableRow(deviceId), "connectButton")
        verify(button.enabled)
        harness.clickItem(button)
    }

    function compareResult(title, text, detail) {
        const result = resultDialog()
        verify(result.visible)
        compare(result.title, title)
        compare(result.resultText, text)
        compare(result.detailText, detail)
    }

    // ---- Lists ----

    function test_availableListFollowsTheWorkspace_data() {
        return [
            { tag: "workspace here", here: "Home", listed: [laptopId, tabletId, phoneId] },
            { tag: "no workspace here", here: "", listed: [laptopId, tabletId, phoneId, "44444444-4444-4444-8444-444444444444"] },
        ]
    }

    function test_availableListFollowsTheWorkspace(data) {
        harness.pairDevice(laptopId, "Laptop", "Home")
        const dialog = harness.open(900, 700)
        harness.controller.workspaceName = data.here
        harness.controller.setDiscovered([
            peer(laptopId, "laptop-announced", "Home", "10.0.0.5", 47888),
            peer(tabletId, "Tablet", "", "10.0.0.6", 47888),
            null,
            peer(phoneId, "Phone", "Home", "10.0.0.7", 47999),
            peer("44444444-4444-4444-8444-444444444444", "Office PC", "Office", "10.0.0.8", 47888),
        ])
        const model = dialog.availableDevicesModel
        compare(model.count, data.listed.length)
        for (let i = 0; i < data.listed.length; ++i)
            compare(model.get(i).deviceId, data.listed[i])
        compare(model.get(0).pairedDeviceName, "Laptop")
        compare(model.get(0).deviceName, "laptop-announced")
        compare(model.get(1).pairedDeviceName, "")
        compare(model.get(1).workspaceName, "")
        compare(model.get(2).workspaceId, "Home")
        compare(model.get(2).port, 47999)
    }

    function test_listsRebuildOnStoreAndControllerSignals() {
        const dialog = openOnDevices()
        compare(dialog.pairedDevicesModel.count, 1)
        compare(dialog.availableDevicesModel.get(1).pairedDeviceName, "")
        harness.pairDevice(phoneId, "My Phone", "Home")
        compare(dialog.pairedDevicesModel.count, 2)
        compare(dialog.availableDevicesModel.get(1).pairedDeviceName, "My Phone")
        harness.controller.setDiscovered([peer(tabletId, "Tablet", "Home", "10.0.0.6", 1),
                                          peer(phoneId, "Phone", "Office", "10.0.0.7", 1)])
        compare(dialog.availableDevicesModel.count, 1)
        compare(dialog.availableDevicesModel.get(0).deviceId, tabletId)
        harness.controller.workspaceName = "Office"
        compare(dialog.availableDevicesModel.get(0).deviceId, tabletId) // until the next configure
        harness.controller.configuredChanged()
        compare(dialog.availableDevicesModel.count, 1)
        compare(dialog.availableDevicesModel.get(0).deviceId, phoneId)
        harness.controller.workspaceName = "Home"
        harness.controller.configuredChanged()
        harness.controller.syncing = false
        verify(!harness.childOf(availableRow(tabletId), "connectButton").enabled)
    }

    function test_noControllerListsNothingAndConnectDoesNothing() {
        harness.pairDevice(laptopId, "Laptop", "Home")
        const dialog = harness.open(900, 700, true)
        compare(dialog.availableDevicesModel.count, 0)
        compare(dialog.pairedDevicesModel.count, 1)
        dialog.connectToPeer(laptopId, "Laptop", "10.0.0.5", 47888)
        compare(dialog.connectProbePending, null)
        verify(!resultDialog().visible)
    }

    function test_helloRecordsTheEndpointOfAPairedDevice() {
        const dialog = openOnDevices()
        // A Hello of a peer not let in (its pin not checked) moves nothing.
        harness.controller.peerHelloReceived(laptopId, "Laptop", "Home", "10.6.6.6", 41666)
        compare(dialog.pairedDevicesModel.get(0).lastSeenHost, "")
        harness.controller.connectedPeerIds = [laptopId]
        harness.controller.peerHelloReceived(laptopId, "Laptop", "Home", "10.0.0.9", 41000)
        compare(dialog.pairedDevicesModel.get(0).lastSeenHost, "10.0.0.9")
        compare(dialog.pairedDevicesModel.get(0).lastSeenPort, 41000)
        harness.controller.peerHelloReceived(phoneId, "Phone", "Home", "10.0.0.7", 47999)
        compare(dialog.pairedDevicesModel.count, 1) // not paired: nothing stored
    }

    function test_pairNewDeviceAsksTheWindowAndCloses() {
        const dialog = openOnDevices()
        harness.clickItem(harness.childOf(harness.child("desktopDevicesSettingsPage"), "pairNewDeviceButton"))
        compare(pairSpy.count, 1)
        tryCompare(dialog, "visible", false)
    }

    // ---- Connect probe ----

    function test_connectOnAPairedDeviceChecksItAndConnects() {
        const dialog = openOnDevices()
        clickConnect(laptopId)
        compare(harness.controller.connectCalls.length, 1)
        compare(harness.controller.connectCalls[0].deviceId, laptopId)
        compare(harness.controller.connectCalls[0].host, "10.0.0.5")
        compare(harness.controller.connectCalls[0].port, 47888)
        compare(manualAddSpy.count, 0)
        compareResult("Checking Device", "Trying Laptop at 10.0.0.5:47888\u2026", "")
        compare(resultDialog().standardButtons, 0)
        compare(dialog.connectProbePending.mode, "connect")
        verify(harness.child("connectProbeTimer").running)
        harness.controller.peerHelloReceived(laptopId, "Laptop", "Home", "10.0.0.5", 47888)
        compareResult("Device Reachable", "Laptop responded at 10.0.0.5:47888.", "Handshake succeeded.")
        compare(dialog.connectProbePending, null)
        verify(!harness.child("connectProbeTimer").running)
        verify(resultDialog().standardButtons !== 0)
    }

    function test_connectOnAnUnpairedDeviceAsksToPair() {
        const dialog = openOnDevices()
        clickConnect(phoneId)
        compare(harness.controller.connectCalls.length, 0)
        compare(manualAddSpy.count, 1)
        compare(manualAddSpy.signalArguments[0][0], "10.0.0.7")
        compare(manualAddSpy.signalArguments[0][1], 47999)
        compare(manualAddSpy.signalArguments[0][2], phoneId)
        compare(manualAddSpy.signalArguments[0][3], "Phone")
        compareResult("Checking Device", "Trying to pair with Phone at 10.0.0.7:47999\u2026", "")
        compare(dialog.connectProbePending.mode, "pair")
    }

    function test_alreadyConnectedPeerResolvesAtOnceAndIsStillAsked() {
        const dialog = openOnDevices()
        harness.controller.connectedPeerIds = [laptopId]
        clickConnect(laptopId)
        compareResult("Device Reachable", "Laptop responded at 10.0.0.5:47888.", "Peer is already connected.")
        compare(dialog.connectProbePending, null)
        compare(harness.controller.connectCalls.length, 1)
    }

    function test_whatResolvesAProbe_data() {
        const laptop = "11111111-1111-4111-8111-111111111111"
        const phone = "22222222-2222-4222-8222-222222222222"
        return [
            { tag: "approval required", device: laptop, emit: c => c.peerApprovalRequired(laptop, "Laptop", "10.0.0.5", 47888),
              title: "Device Reachable", detail: "The device responded and requires approval on the remote side." },
            { tag: "hello without address", device: laptop, emit: c => c.peerHelloReceived(laptop, "Laptop", "Home", "", 0),
              title: "Device Reachable", detail: "Handshake succeeded." },
            { tag: "identity mismatch", device: laptop,
              emit: c => c.peerIdentityMismatch(laptop, phone, "Laptop", "10.0.0.5", 47888),
              title: "Device Reachable", detail: "Device responded, but identity mismatch means re-pairing is required." },
            { tag: "workspace mismatch", device: laptop,
              emit: c => c.peerWorkspaceMismatch(laptop, "Office", "Home", "Laptop", "10.0.0.5", 47888),
              title: "Device Reachable", detail: "Device responded, but it belongs to a different workspace." },
            { tag: "connected", device: laptop, emit: c => c.peerConnected(laptop),
              title: "Device Reachable", detail: "Connection established." },
            { tag: "disconnected", device: laptop, emit: c => c.peerDisconnected(laptop),
              title: "Device Unreachable", detail: "Connection failed or was closed before handshake completed." },
            { tag: "pair: connected", device: phone, emit: c => c.peerConnected(phone),
              title: "Pairing In Progress", detail: "Pairing accepted and connection established." },
            { tag: "pair: accepted", device: phone, emit: c => c.pairingResponseReceived(phone, true, "", "Home"),
              title: "Pairing In Progress", detail: "Pairing accepted." },
            { tag: "pair: rejected with reason", device: phone,
              emit: c => c.pairingResponseReceived(phone, false, "<b>no</b> & never", "Home"),
              title: "Pairing Failed", detail: "<b>no</b> & never" },
            { tag: "pair: rejected without reason", device: phone,
              emit: c => c.pairingResponseReceived(phone, false, "", "Home"),
              title: "Pairing Failed", detail: "Pairing was rejected." },
            { tag: "pair: approval required", device: phone, emit: c => c.peerApprovalRequired(phone, "Phone", "10.0.0.7", 47999),
              title: "Pairing In Progress", detail: "The device responded and requires approval on the remote side." },
            { tag: "any peer's snapshot", device: laptop, emit: c => c.pageSnapshotReceived("{\"pages\":[]}"),
              title: "Device Reachable", detail: "Sync traffic received from a connected peer." },
            { tag: "pair: any peer's snapshot", device: phone, emit: c => c.pageSnapshotReceived("{\"pages\":[]}"),
              title: "Pairing In Progress", detail: "Sync traffic received from a connected peer." },
            { tag: "a sync error after the connect call", device: laptop,
              emit: c => c.error("The remote host closed the connection"),
              title: "Device Unreachable", detail: "The remote host closed the connection" },
            { tag: "pair: a sync error after the request", device: phone, emit: c => c.error("Connection refused"),
              title: "Pairing Failed", detail: "Connection refused" },
        ]
    }

    function test_whatResolvesAProbe(data) {
        const dialog = openOnDevices()
        clickConnect(data.device)
        verify(dialog.connectProbePending !== null)
        data.emit(harness.controller)
        compare(dialog.connectProbePending, null)
        compare(resultDialog().title, data.title)
        compare(resultDialog().detailText, data.detail)
        compare(harness.childOf(resultDialog(), "connectDetailText").textFormat, Text.PlainText)
    }

    function test_whatLeavesAProbePending_data() {
        const laptop = "11111111-1111-4111-8111-111111111111"
        const phone = "22222222-2222-4222-8222-222222222222"
        return [
            { tag: "hello from the probed id at another host", device: laptop,
              emit: c => c.peerHelloReceived(laptop, "Laptop", "Home", "10.0.0.99", 47888) },
            { tag: "hello from the probed id at another port", device: laptop,
              emit: c => c.peerHelloReceived(laptop, "Laptop", "Home", "10.0.0.5", 40000) },
            { tag: "hello from another device", device: laptop,
              emit: c => c.peerHelloReceived(phone, "Phone", "Home", "10.0.0.5", 47888) },
            { tag: "another peer connected", device: laptop, emit: c => c.peerConnected(phone) },
            { tag: "pair: disconnected", device: phone, emit: c => c.peerDisconnected(phone) },
            { tag: "pair: hello", device: phone, emit: c => c.peerHelloReceived(phone, "Phone", "Home", "10.0.0.7", 47999) },
            { tag: "pair: another device's answer", device: phone,
              emit: c => c.pairingResponseReceived(laptop, false, "", "Home") },
            { tag: "connect: a pairing answer", device: laptop,
              emit: c => c.pairingResponseReceived(laptop, true, "", "Home") },
        ]
    }

    function test_whatLeavesAProbePending(data) {
        const dialog = openOnDevices()
        clickConnect(data.device)
        const pending = dialog.connectProbePending
        verify(pending !== null)
        data.emit(harness.controller)
        compare(dialog.connectProbePending, pending)
        compare(resultDialog().title, "Checking Device")
        verify(harness.child("connectProbeTimer").running)
    }

    function test_errorDuringTheConnectCallFailsTheProbe() {
        const dialog = openOnDevices()
        harness.controller.nextConnectError = "Invalid peer host"
        clickConnect(laptopId)
        compareResult("Device Unreachable", "Laptop did not respond at 10.0.0.5:47888.", "Invalid peer host")
        compare(dialog.connectProbePending, null)
    }

    function test_secondConnectReplacesTheFirst() {
        const dialog = openOnDevices()
        harness.pairDevice(phoneId, "Phone", "Home")
        clickConnect(laptopId)
        resultDialog().close()
        tryCompare(resultDialog(), "visible", false)
        clickConnect(phoneId)
        compare(dialog.connectProbePending.deviceId, phoneId)
        harness.controller.peerHelloReceived(laptopId, "Laptop", "Home", "10.0.0.5", 47888)
        compare(dialog.connectProbePending.deviceId, phoneId)
        harness.controller.peerConnected(phoneId)
        compareResult("Device Reachable", "Phone responded at 10.0.0.7:47999.", "Connection established.")
    }

    function test_closedResultDialogShowsAgainWhenResolved() {
        const dialog = openOnDevices()
        clickConnect(laptopId)
        resultDialog().close()
        tryCompare(resultDialog(), "visible", false)
        dialog.close()
        tryCompare(dialog, "visible", false)
        // The handlers stay connected while the settings dialog is closed.
        harness.controller.peerConnected(laptopId)
        tryCompare(resultDialog(), "visible", true)
        compare(resultDialog().title, "Device Reachable")
    }

    function test_silentDeviceFailsAfterEightSeconds() {
        const dialog = openOnDevices()
        clickConnect(phoneId)
        wait(7500)
        compare(resultDialog().title, "Checking Device")
        tryCompare(resultDialog(), "title", "Pairing Failed", 1500)
        compare(resultDialog().resultText, "Could not pair with Phone at 10.0.0.7:47999.")
        compare(resultDialog().detailText, "No response was received before timeout.")
    }

    // ---- Rename ----

    function test_renameSavesTheTrimmedName() {
        const dialog = openOnDevices()
        const page = harness.child("desktopDevicesSettingsPage")
        harness.clickItem(harness.childOf(harness.childOf(page, "pairedDeviceRow_" + laptopId), "renameButton"))
        const rename = harness.child("deviceNameEditDialog")
        tryCompare(rename, "opened", true)
        compare(rename.currentName, "Laptop")
        const field = harness.childOf(rename, "deviceNameEditField")
        const save = harness.childOf(rename, "deviceNameEditSaveButton")
        compare(field.text, "Laptop")
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Space)
        compare(rename.nameText, "  ")
        verify(!save.enabled)
        for (const key of [Qt.Key_W, Qt.Key_O, Qt.Key_R, Qt.Key_K, Qt.Key_Space])
            keyClick(key)
        harness.clickItem(save)
        tryCompare(rename, "visible", false)
        compare(DataStore.getPairedDevices()[0].deviceName, "work")
        compare(dialog.pairedDevicesModel.get(0).deviceName, "work")
        compare(dialog.availableDevicesModel.get(0).pairedDeviceName, "work")
    }

    // ---- Manual endpoint ----

    function test_endpointPortText_data() {
        return [
            { tag: "empty", text: "", port: 47888 },
            { tag: "blanks around", text: " 8080 ", port: 8080 },
            { tag: "digits then letters", text: "80ab", port: 80 },
            { tag: "highest", text: "65535", port: 65535 },
            { tag: "letters", text: "abc", port: -1 },
            { tag: "zero", text: "0", port: -1 },
            { tag: "negative", text: "-1", port: -1 },
            { tag: "too large", text: "65536", port: -1 },
        ]
    }

    function test_endpointPortText(data) {
        const dialog = openOnDevices()
        dialog.openEndpointEditor(laptopId, "Laptop", "", "")
        const editor = harness.child("endpointEditDialog")
        tryCompare(editor, "opened", true)
        const host = harness.childOf(editor, "endpointHostField")
        host.forceActiveFocus()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_Q)
        const port = harness.childOf(editor, "endpointPortField")
        port.forceActiveFocus()
        for (const ch of data.text)
            keyClick(ch)
        compare(editor.portText, data.text)
        compare(dialog.parsedPortOrDefault(data.text), data.port)
        harness.clickItem(harness.childOf(editor, "endpointEditSaveButton"))
        const stored = DataStore.getPairedDevices()[0]
        if (data.port < 0) {
            compare(editor.statusText, "Invalid port")
            verify(editor.visible)
            compare(stored.host, "")
        } else {
            tryCompare(editor, "visible", false)
            compare(stored.host, "hq")
            compare(stored.port, data.port)
        }
    }

    function test_endpointForAnUnpairedDeviceStoresNothing() {
        const dialog = openOnDevices()
        harness.controller.syncing = true
        dialog.openEndpointEditor(phoneId, "Phone", "10.0.0.7", "47999")
        const editor = harness.child("endpointEditDialog")
        tryCompare(editor, "opened", true)
        compare(harness.childOf(editor, "endpointHostField").text, "10.0.0.7")
        compare(harness.childOf(editor, "endpointPortField").text, "47999")
        harness.clickItem(harness.childOf(editor, "endpointEditSaveButton"))
        compare(editor.statusText, "Device is not paired yet. Pair first, then set a manual endpoint.")
        harness.clickItem(harness.childOf(editor, "endpointEditSaveConnectButton"))
        compare(editor.statusText, "Device is not paired yet. Pair first, then connect.")
        compare(harness.controller.connectCalls.length, 0)
        compare(DataStore.getPairedDevices().length, 1)
        verify(editor.visible)

        // The next device shows its own fields and no old status.
        dialog.openEndpointEditor(laptopId, "Laptop", "", "")
        compare(editor.statusText, "")
        compare(harness.childOf(editor, "endpointHostField").text, "")
        compare(harness.childOf(editor, "endpointPortField").text, "")
        verify(!harness.childOf(editor, "endpointStatusText").visible)
    }

    function test_saveAndConnectNeedsRunningSync() {
        const dialog = openOnDevices()
        dialog.openEndpointEditor(laptopId, "Laptop", "10.0.0.5", "47888")
        const editor = harness.child("endpointEditDialog")
        const saveConnect = harness.childOf(editor, "endpointEditSaveConnectButton")
        compare(saveConnect.contentItem.text, "Save & Connect")
        verify(saveConnect.enabled)
        harness.controller.syncing = false
        verify(!saveConnect.enabled)
        harness.controller.syncing = true
        harness.clickItem(saveConnect)
        tryCompare(editor, "visible", false)
        compare(harness.controller.connectCalls.length, 1)
        compare(harness.controller.connectCalls[0].host, "10.0.0.5")
        compare(dialog.connectProbePending, null) // no probe for this connect
        compare(DataStore.getPairedDevices()[0].host, "10.0.0.5")
    }

    function test_syncSignalsWriteTheEndpointStatus() {
        const dialog = openOnDevices()
        dialog.openEndpointEditor(laptopId, "Laptop", "10.0.0.5", "47888")
        const editor = harness.child("endpointEditDialog")
        harness.controller.error("Connection refused")
        compare(editor.statusText, "Connection refused")
        harness.controller.peerIdentityMismatch(phoneId, tabletId, "Phone", "10.0.0.7", 1)
        compare(editor.statusText, "Device was reset/reinstalled. Re-pair is required.")
        harness.controller.peerWorkspaceMismatch(phoneId, "Office", "Home", "Phone", "10.0.0.7", 1)
        compare(editor.statusText, "Device is not in this workspace. Re-pair is required.")
    }

    // ---- Add via Hostname ----

    function openManualAdd(dialog, host, port) {
        dialog.openManualAddDialog()
        const add = harness.child("manualAddDialog")
        tryCompare(add, "opened", true)
        const hostField = harness.childOf(add, "manualAddHostField")
        hostField.forceActiveFocus()
        for (const ch of host)
            keyClick(ch)
        const portField = harness.childOf(add, "manualAddPortField")
        portField.forceActiveFocus()
        for (const ch of port)
            keyClick(ch)
        return add
    }

    function test_addDeviceWhileSyncIsStoppedExplains() {
        const dialog = openOnDevices()
        harness.controller.syncing = false
        const add = openManualAdd(dialog, "laptop", "")
        harness.clickItem(harness.childOf(add, "manualAddButton"))
        compare(add.statusText, "Sync is not running. Pair devices first, then try again.")
        compare(manualAddSpy.count, 0)
        compare(add.pending, null)
    }

    function test_refusedPortThenReopenShowsEmptyFields() {
        const dialog = openOnDevices()
        const add = openManualAdd(dialog, "laptop", "70000")
        harness.clickItem(harness.childOf(add, "manualAddButton"))
        compare(add.statusText, "Invalid port")
        compare(manualAddSpy.count, 0)
        dialog.openManualAddDialog()
        compare(harness.childOf(add, "manualAddHostField").text, "")
        compare(harness.childOf(add, "manualAddPortField").text, "")
        verify(!harness.childOf(add, "manualAddStatusText").visible)
        verify(!harness.childOf(add, "manualAddButton").enabled)
    }

    function test_pendingManualAddFollowsTheController() {
        const dialog = openOnDevices()
        const add = openManualAdd(dialog, "  laptop.lan ", "")
        harness.clickItem(harness.childOf(add, "manualAddButton"))
        compare(manualAddSpy.count, 1)
        compare(manualAddSpy.signalArguments[0][0], "laptop.lan")
        compare(manualAddSpy.signalArguments[0][1], 47888)
        compare(manualAddSpy.signalArguments[0][2], "")
        compare(manualAddSpy.signalArguments[0][3], "")
        compare(add.statusText, "Connecting\u2026")
        verify(add.pending !== null)

        harness.controller.peerApprovalRequired(phoneId, "Phone", "10.0.0.7", 47999)
        compare(add.statusText, "Awaiting confirmation on the other device\u2026")
        harness.controller.error("Connection refused")
        compare(add.statusText, "Connection refused")
        harness.controller.error("The remote host closed the connection")
        compare(add.statusText, "The remote host closed the connection\n\nTip: manual connections require both devices "
                + "to already be in the same workspace (paired).")
        harness.controller.peerIdentityMismatch(phoneId, tabletId, "Phone", "10.0.0.7", 47999)
        compare(add.statusText, "Device was reset/reinstalled. Re-pair is required.")
        harness.controller.peerWorkspaceMismatch(phoneId, "Office", "Home", "Phone", "10.0.0.7", 47999)
        compare(add.statusText, "Device is not in this workspace. Re-pair is required.")
        // Any peer's hello ends the attempt.
        harness.controller.peerHelloReceived(tabletId, "Tablet", "Home", "10.0.0.6", 47888)
        tryCompare(add, "visible", false)
        compare(add.pending, null)
    }

    function test_anyCloseForgetsThePendingAttempt() {
        const dialog = openOnDevices()
        const add = openManualAdd(dialog, "laptop", "")
        harness.clickItem(harness.childOf(add, "manualAddButton"))
        verify(add.pending !== null)
        keyClick(Qt.Key_Escape)
        tryCompare(add, "visible", false)
        compare(add.pending, null)
        dialog.openManualAddDialog()
        tryCompare(add, "opened", true)
        harness.controller.error("The remote host closed the connection")
        compare(add.statusText, "The remote host closed the connection") // no tip without an attempt
        harness.controller.peerHelloReceived(tabletId, "Tablet", "Home", "10.0.0.6", 47888)
        verify(add.visible)
    }
}
