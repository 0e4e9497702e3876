// The window's controller and a second device over loopback TCP: a paired peer is approved without asking, a row without a key is asked about with the key's fingerprint, edits reach the peer, the last edit leaves at close, records wait while pairing, unsaved typing meets a peer's version as a conflict, and typing on different lines at once merges cleanly.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowSyncLoopback"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    property var peer: null

    function cleanup() {
        harness.close()
        DataStore.setEditorMode(0)
        if (peer)
            syncPeers.destroyPeer(peer)
        peer = null
        DataStore.clearPairedDevices()
        for (const conflict of DataStore.getPageConflicts())
            DataStore.resolvePageConflict(conflict.pageId, "local")
    }

    // The window and the peer in one workspace, pinned to each other, the
    // peer connected to the window.
    function connectedWindow(pageId) {
        const win = harness.open(900, 700)
        peer = harness.connectPeer()
        if (pageId)
            verify(win.navigateToPage(pageId, {}))
        return win
    }

    // A row that names the peer but holds no key: the peer is asked about
    // with its key's fingerprint, gets and gives nothing meanwhile, and the
    // key allowed becomes the pin.
    function test_aRowWithoutKeyIsAskedAboutWithTheFingerprint() {
        const page = harness.newPage("Keyless Row Page")
        const win = harness.open(900, 700)
        const controller = win.appSyncController
        controller.stopSync()
        verify(controller.configure("Loopback Team", "Vorn Device"))
        verify(controller.startSync())
        const own = syncPeers.identityOf(controller)
        peer = syncPeers.create("Peer Device", "Loopback Team")
        verify(peer.controller.startSync())
        DataStore.savePairedDevice(peer.deviceId(), "Old Name", "Loopback Team", "")
        peer.store.savePairedDevice(own.deviceId, "Vorn Device", "Loopback Team", own.publicKey)
        peer.controller.connectToPeer(own.deviceId, "127.0.0.1", own.port)

        const dialog = harness.child("incomingPairDialog")
        tryCompare(dialog, "opened", true, 10000)
        compare(dialog.deviceId, peer.deviceId())
        const fingerprint = controller.peerKeyFingerprint(peer.deviceId())
        verify(fingerprint.length > 0)
        compare(harness.child("incomingPairFingerprint").text, "Key fingerprint: " + fingerprint)
        wait(300)
        compare(controller.peerCount, 0)
        compare(pairedDevice(peer.deviceId()).publicKey, "", "no key learned before approval")
        compare(pairedDevice(peer.deviceId()).deviceName, "Old Name", "its Hello renamed nothing")
        verify(peer.store.getPage(page).pageId !== page, "nothing was sent")

        const allow = harness.child("incomingPairAllowButton")
        waitForRendering(allow)
        mouseClick(allow)
        tryVerify(() => controller.peerCount > 0, 10000)
        compare(pairedDevice(peer.deviceId()).publicKey, peer.publicKey())
        tryVerify(() => peer.store.getPage(page).pageId === page, 10000, "the page reached the peer")
    }

    function typeUnsaved(editor, text) {
        editor.blocksModel.setProperty(0, "content", text)
        editor.dirty = true
    }

    function lastSeenOf(deviceId) {
        for (const device of DataStore.getPairedDevices()) {
            if (device.deviceId === deviceId)
                return device.lastSeen
        }
        return ""
    }

    // The devices page says "Available" for a device heard in the last 15 s:
    // a connected one keeps being heard, announced or not.
    function test_aConnectedPeerStaysSeen() {
        const win = connectedWindow("")
        const seenAtConnect = lastSeenOf(peer.deviceId())
        verify(seenAtConnect.length > 0)
        win.connectedPeerSeenIntervalMs = 100
        tryVerify(() => lastSeenOf(peer.deviceId()) > seenAtConnect, 5000, "seen again while connected")
    }

    function test_editReachesThePeerAndTheLastEditLeavesAtClose() {
        const page = harness.newPage("Loopback Page")
        const win = connectedWindow(page)
        const editor = harness.child("blockEditor")
        tryCompare(editor, "pageId", page)
        typeUnsaved(editor, "first words for the peer")
        editor.flushIfDirty()
        tryVerify(() => peer.text(page).indexOf("first words for the peer") >= 0, 5000, "the saved edit arrived")
        // The window closes right after an edit: no debounce outlives it.
        typeUnsaved(editor, "last words before closing")
        harness.close()
        tryVerify(() => peer.text(page).indexOf("last words before closing") >= 0, 5000, "the last edit arrived")
    }

    // The source editor reports no saves of its own: its last edit leaves
    // at close all the same.
    function test_theSourceEditorsLastEditLeavesAtClose() {
        const page = harness.newPage("Loopback Source Page")
        const win = connectedWindow(page)
        tryVerify(() => peer.store.getPage(page).pageId === page, 5000,
                  "the page reached the peer")
        win.switchEditorMode()
        compare(win.editorMode, 1)
        const editor = harness.child("markdownEditor")
        tryCompare(editor, "pageId", page)
        harness.child("markdownEditorTextArea").text = "last source words before closing\n"
        verify(editor.dirty)
        harness.close()
        tryVerify(() => peer.text(page).indexOf("last source words before closing") >= 0, 5000,
                  "the last edit arrived")
        compare(DataStore.getPageContentMarkdown(page), "last source words before closing\n")
    }

    function pairedDevice(deviceId) {
        for (const device of DataStore.getPairedDevices()) {
            if (device.deviceId === deviceId)
                return device
        }
        return null
    }

    // A paired peer that moved to another workspace: "Use Peer Workspace"
    // puts this device into it, the reconnect finds the peer again and the
    // two sync.
    function test_usePeerWorkspaceJoinsThePeersWorkspaceAndSyncsAgain() {
        const page = harness.newPage("Adopted Workspace Page")
        const win = harness.open(900, 700)
        const controller = win.appSyncController
        controller.stopSync()
        verify(controller.configure("Home Team", "Vorn Device"))
        verify(controller.startSync())
        const own = syncPeers.identityOf(controller)
        peer = syncPeers.create("Peer Device", "Work Team")
        verify(peer.controller.startSync())
        DataStore.savePairedDevice(peer.deviceId(), "Peer Device", "Home Team", peer.publicKey())
        DataStore.updatePairedDeviceEndpoint(peer.deviceId(), "127.0.0.1", peer.port())
        peer.store.savePairedDevice(own.deviceId, "Vorn Device", "Work Team", own.publicKey)
        peer.controller.connectToPeer(own.deviceId, "127.0.0.1", own.port)

        const dialog = harness.child("repairRequiredDialog")
        tryCompare(dialog, "opened", true, 10000)
        compare(dialog.pairedDeviceId, peer.deviceId())
        compare(dialog.suggestedWorkspaceName, "Work Team")
        const use = harness.child("repairUsePeerWorkspaceButton")
        waitForRendering(use)
        mouseClick(use)
        tryCompare(dialog, "visible", false)

        compare(controller.workspaceId, "Work Team")
        compare(controller.syncing, true)
        compare(win.isRepairRejected(peer.deviceId()), false)
        compare(win.blockedReconnectUntilByDeviceId[peer.deviceId()], undefined)
        const device = pairedDevice(peer.deviceId())
        compare(device.workspaceName, "Work Team", "the device went along into the workspace")
        compare(device.deviceName, "Peer Device")
        compare(device.publicKey, peer.publicKey(), "its pin stays")

        // The window's reconnect tick (every 5 s) connects the peer.
        tryVerify(() => controller.peerCount > 0 && peer.controller.peerCount > 0, 15000,
                  "the devices connected in the adopted workspace")
        compare(harness.child("repairRequiredDialog").visible, false, "no second mismatch")
        DataStore.savePageContentMarkdown(page, "written in the adopted workspace\n")
        win.scheduleOutgoingSnapshot()
        tryVerify(() => peer.text(page).indexOf("written in the adopted workspace") >= 0, 5000,
                  "the edit reached the peer")
    }

    function test_recordsWaitWhileThePairingDialogIsOpen() {
        const page = harness.newPage("Pairing Hold Page")
        const win = connectedWindow(page)
        DataStore.savePageContentMarkdown(page, "shared start\n")
        win.scheduleOutgoingSnapshot()
        tryVerify(() => peer.text(page).indexOf("shared start") >= 0, 5000)
        const pairing = harness.child("pairingDialog")
        pairing.open()
        tryCompare(pairing, "opened", true)
        compare(win.appSyncController.applyIncomingEnabled, false)
        wait(1000) // the peer's echo hold after what it just applied
        peer.edit(page, "written on the peer while pairing\n")
        wait(1500)
        compare(DataStore.getPageContentMarkdown(page), "shared start\n", "nothing applied while pairing")
        pairing.close()
        // The dialog stopped the window's controller while it was open: the
        // edit comes with the window's reconnect (every 5 s), which the peer
        // approves as its own window would for a paired device.
        tryCompare(win.appSyncController, "syncing", true)
        const own = syncPeers.identityOf(win.appSyncController)
        tryVerify(() => {
            peer.controller.approvePeer(own.deviceId, true)
            return win.appSyncController.peerCount > 0 && peer.controller.peerCount > 0
        }, 15000, "the window reconnected to the peer")
        // Under xcb the reconnect's manifest exchange may meet the window's
        // copy as a conflict; the peer's text is then kept there.
        const arrived = () => {
            if (DataStore.getPageContentMarkdown(page).indexOf("written on the peer while pairing") >= 0)
                return true
            const conflict = DataStore.hasPageConflict(page) ? DataStore.getPageConflict(page) : null
            return conflict !== null
                   && String(conflict.remoteContentMarkdown).indexOf("written on the peer while pairing") >= 0
        }
        tryVerify(arrived, 10000, "the held records arrived once the dialog closed")
    }

    function test_unsavedTypingAndAPeerVersionAreBothKept() {
        const page = harness.newPage("Typing Meets Peer")
        const win = connectedWindow(page)
        DataStore.savePageContentMarkdown(page, "agreed line\n")
        win.scheduleOutgoingSnapshot()
        tryVerify(() => peer.text(page).indexOf("agreed line") >= 0, 5000)
        wait(1000) // past the echo holds on both sides
        const editor = harness.child("blockEditor")
        editor.loadPage(page)
        typeUnsaved(editor, "typed here and not yet saved")
        peer.edit(page, "agreed line\nwritten on the peer\n")
        // One conflict, on the side whose version is older, holding both.
        tryVerify(() => DataStore.hasPageConflict(page) || peer.store.hasPageConflict(page), 5000,
                  "the typing met the peer's version as a conflict")
        const conflict = DataStore.hasPageConflict(page) ? DataStore.getPageConflict(page)
                                                         : peer.store.getPageConflict(page)
        const both = conflict.localContentMarkdown + "|" + conflict.remoteContentMarkdown
        verify(both.indexOf("typed here and not yet saved") >= 0, both)
        verify(both.indexOf("written on the peer") >= 0, both)
        compare(DataStore.getPageContentMarkdown(page), "typed here and not yet saved\n")
    }

    // Line `index` of the stored text replaced: typing in an editor that
    // shows the store's current text.
    function withLine(text, index, line) {
        const lines = text.split("\n")
        lines[index] = line
        return lines.join("\n")
    }

    // Both sides type at once, the window at the end of line 1 and the peer
    // at the end of line 3, each save going out while the other's crosses
    // it; a "Try merge" of the conflict, where one is raised, is clean.
    function test_typingOnDifferentLinesAtOnceMerges() {
        const page = harness.newPage("Typing On Two Lines")
        const win = connectedWindow(page)
        const start = "alpha first line\nbravo second line\ncharlie third line\n"
        DataStore.savePageContentMarkdown(page, start)
        win.scheduleOutgoingSnapshot()
        tryVerify(() => peer.text(page) === start, 5000)
        wait(1000) // past the echo holds on both sides
        for (let i = 1; i <= 4; ++i) {
            DataStore.savePageContentMarkdown(
                page, withLine(DataStore.getPageContentMarkdown(page), 0, "alpha first line A" + i + "-edit"))
            win.scheduleOutgoingSnapshot()
            peer.edit(page, withLine(peer.text(page), 2, "charlie third line B" + i + "-edit"))
            wait(150)
        }
        const clean = "alpha first line A4-edit\nbravo second line\ncharlie third line B4-edit\n"
        const holderOf = () => DataStore.hasPageConflict(page) ? DataStore
                             : peer.store.hasPageConflict(page) ? peer.store : null
        // The dialog comes after the typing pause: its two sides hold the
        // last line each side typed, or no conflict was needed.
        const settled = () => {
            const holder = holderOf()
            if (!holder)
                return DataStore.getPageContentMarkdown(page) === clean && peer.text(page) === clean
            const conflict = holder.getPageConflict(page)
            const both = conflict.localContentMarkdown + conflict.remoteContentMarkdown
            return both.indexOf("A4-edit") >= 0 && both.indexOf("B4-edit") >= 0
        }
        tryVerify(settled, 10000, "the typing settled")
        const holder = holderOf()
        if (holder) {
            compare(holder.previewMergeForPageConflict(page).kind, "clean")
            holder.resolvePageConflict(page, "merge")
        }
        tryVerify(() => DataStore.getPageContentMarkdown(page) === clean && peer.text(page) === clean, 10000,
                  "the clean merge on both stores")
        verify(!DataStore.hasPageConflict(page))
        verify(!peer.store.hasPageConflict(page))
    }
}
