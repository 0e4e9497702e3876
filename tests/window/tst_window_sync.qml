// The window's answers to peers and conflicts: approval prompts that wait their turn, names shown as typed, datagrams that store nothing, re-pair prompts, and the conflict queue, from the start on.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowSync"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    readonly property string idA: "11111111-1111-4111-8111-111111111111"
    readonly property string idB: "22222222-2222-4222-8222-222222222222"
    readonly property string idC: "33333333-3333-4333-8333-333333333333"

    function cleanup() {
        DataStore.setEditorMode(0)
        DataStore.clearPairedDevices()
        for (const conflict of DataStore.getPageConflicts())
            DataStore.resolvePageConflict(conflict.pageId, "local")
        harness.close()
    }

    function openWindow() {
        const win = harness.open(900, 700)
        win.resetSyncSessionState()
        return win
    }

    function pairedDevice(deviceId) {
        for (const device of DataStore.getPairedDevices()) {
            if (device.deviceId === deviceId)
                return device
        }
        return null
    }

    function test_approvalRequestsWaitTheirTurn() {
        const win = openWindow()
        verify(win.appSyncController.configure("Approval Team", "Vorn Device"))
        const dialog = harness.child("incomingPairDialog")
        win.appSyncController.peerApprovalRequired(idA, "First Laptop", "127.0.0.1", 41000)
        tryCompare(dialog, "opened", true)
        win.appSyncController.peerApprovalRequired(idB, "Second Laptop", "127.0.0.1", 42000)
        win.appSyncController.peerApprovalRequired(idA, "First Laptop", "127.0.0.1", 41001)
        compare(dialog.deviceId, idA, "the device shown stays")
        compare(dialog.waiting.length, 1, "one waiting entry per device")
        compare(harness.child("incomingPairFingerprint").text, "Key fingerprint: unknown")
        mouseClick(harness.child("incomingPairAllowButton"))
        // No connection holds a key for it: nothing a stranger could claim is stored.
        verify(pairedDevice(idA) === null)
        verify(pairedDevice(idB) === null)
        tryCompare(dialog, "opened", true)
        compare(dialog.deviceId, idB)
        compare(harness.child("incomingPairDeviceName").text, "Second Laptop")
        mouseClick(harness.child("incomingPairRejectButton"))
        tryCompare(dialog, "visible", false)
        verify(pairedDevice(idB) === null)
        verify(win.isRepairRejected(idB))
        compare(win.blockedReconnectUntilByDeviceId[idB], Number.MAX_SAFE_INTEGER)
    }

    function test_approvalOfAPairedOrRejectedDevice() {
        const win = openWindow()
        const pin = Qt.btoa("k".repeat(32))
        // A paired device that does not present its pinned key is refused unasked.
        DataStore.savePairedDevice(idA, "Desk", "Home", pin)
        const pinned = JSON.stringify(pairedDevice(idA))
        win.appSyncController.peerApprovalRequired(idA, "Impostor", "127.0.0.1", 43000)
        wait(20)
        compare(harness.child("incomingPairDialog").visible, false)
        compare(JSON.stringify(pairedDevice(idA)), pinned, "the row is unchanged")
        // A row without a key is asked about like a stranger.
        DataStore.savePairedDevice(idC, "Old Desk", "Home")
        const keyless = JSON.stringify(pairedDevice(idC))
        win.appSyncController.peerApprovalRequired(idC, "Old Desk", "127.0.0.1", 43002)
        tryCompare(harness.child("incomingPairDialog"), "opened", true)
        compare(harness.child("incomingPairDialog").deviceId, idC)
        compare(JSON.stringify(pairedDevice(idC)), keyless)
        harness.child("incomingPairDialog").close()
        tryCompare(harness.child("incomingPairDialog"), "visible", false)
        DataStore.removePairedDevice(idC)
        win.rejectRepairUntilManual(idB)
        win.appSyncController.peerApprovalRequired(idB, "Rejected", "127.0.0.1", 43001)
        wait(20)
        compare(harness.child("incomingPairDialog").visible, false)
        win.appSyncController.peerApprovalRequired(idC, "", "", 0)
        tryCompare(harness.child("incomingPairDialog"), "opened", true)
        compare(harness.child("incomingPairDeviceName").text, "Unknown device")
        harness.child("incomingPairDialog").close()
    }

    function test_peerTextsShowLiterally_data() {
        return [
            { tag: "approval", kind: "approval", label: "incomingPairDeviceName", dialog: "incomingPairDialog" },
            { tag: "pairing request", kind: "pairing", label: "incomingHostnamePairDeviceName",
              dialog: "incomingHostnamePairDialog" },
            { tag: "workspace mismatch", kind: "workspace", label: "repairRequiredDetails", dialog: "repairRequiredDialog" }
        ]
    }

    function test_peerTextsShowLiterally(data) {
        const win = openWindow()
        const name = "<b>x</b><img src=\"file:///etc/hosts\">"
        const controller = win.appSyncController
        if (data.kind === "approval")
            controller.peerApprovalRequired(idA, name, "127.0.0.1", 41000)
        else if (data.kind === "pairing")
            controller.pairingRequestReceived(idA, name, "127.0.0.1", 41000, name)
        else
            controller.peerWorkspaceMismatch(idA, name, "Home", name, "127.0.0.1", 41000)
        const label = harness.child(data.label)
        tryVerify(() => label.visible)
        compare(label.textFormat, Text.PlainText)
        verify(label.text.indexOf(name) >= 0, label.text)
        if (data.kind === "pairing")
            compare(harness.child("incomingHostnamePairWorkspace").textFormat, Text.PlainText)
        // As the user would before quitting: a window destroyed under an
        // open dialog crashes Qt 6.4's teardown on X.
        const dialog = harness.child(data.dialog)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    // The store's last-seen text: UTC, whole seconds.
    function utcSecond() {
        return new Date().toISOString().slice(0, 19).replace("T", " ")
    }

    function test_datagramForAPairedDeviceOnlyMarksItSeen() {
        const win = openWindow()
        DataStore.savePairedDevice(idA, "Desk", "Home")
        DataStore.updatePairedDeviceEndpoint(idA, "127.0.0.1", 41000)
        const before = pairedDevice(idA)
        tryVerify(() => utcSecond() > before.lastSeen, 3000, "a second has passed")
        // Nothing listens on port 9 here: a connection attempt, if any, fails.
        win.appSyncController.peerDiscovered(idA, "Impostor Name", "Home", "127.0.0.1", 9)
        win.appSyncController.peerDiscovered(idB, "Stranger", "Home", "127.0.0.1", 9)
        const after = pairedDevice(idA)
        verify(after.lastSeen > before.lastSeen, "heard again: " + before.lastSeen + " -> " + after.lastSeen)
        after.lastSeen = before.lastSeen
        compare(JSON.stringify(after), JSON.stringify(before), "name and endpoint stay")
        verify(pairedDevice(idB) === null)
    }

    function test_postPairPromotionOnlyWithinItsWindow() {
        const win = openWindow()
        win._onPairingSucceededApplied("Home", "127.0.0.1", 41000, "Laptop")
        verify(win.pendingPostPairPromotion !== null)
        win.appSyncController.peerDiscovered(idA, "Laptop", "Other", "127.0.0.1", 41000)
        verify(win.pendingPostPairPromotion !== null, "another workspace leaves it")
        win.appSyncController.peerDiscovered(idA, "Laptop", "Home", "127.0.0.1", 9)
        compare(win.pendingPostPairPromotion, null)
        verify(pairedDevice(idA) === null, "the datagram stores nothing")
        win._onPairingSucceededApplied("Home", "127.0.0.1", 41000, "Laptop")
        win.pendingPostPairPromotion = Object.assign({}, win.pendingPostPairPromotion,
                                                     { "expiresAt": Date.now() - 1 })
        win.appSyncController.peerDiscovered(idA, "Laptop", "Other", "127.0.0.1", 41000)
        compare(win.pendingPostPairPromotion, null, "an expired record is dropped")
    }

    function test_repairPromptOncePerMinute() {
        const win = openWindow()
        const dialog = harness.child("repairRequiredDialog")
        win.appSyncController.peerIdentityMismatch(idA, idB, "Desk", "127.0.0.1", 41000)
        tryCompare(dialog, "opened", true)
        verify(dialog.details.indexOf("Expected deviceId: " + idA) >= 0)
        verify(dialog.details.indexOf("Actual deviceId: " + idB) >= 0)
        const firstBlock = win.blockedReconnectUntilByDeviceId[idA]
        verify(firstBlock > Date.now() + 50000)
        dialog.close()
        tryCompare(dialog, "visible", false)
        wait(5)
        win.appSyncController.peerIdentityMismatch(idA, idB, "Desk", "127.0.0.1", 41000)
        wait(20)
        compare(dialog.visible, false, "asked less than 60 s ago")
        verify(win.blockedReconnectUntilByDeviceId[idA] > firstBlock, "the block runs from the latest event")
        // The prompt window has run out.
        win.repairPromptedUntilByDeviceId = ({ [idA]: Date.now() - 1 })
        win.appSyncController.peerKeyMismatch(idA, "Desk", "127.0.0.1", 41000)
        tryCompare(dialog, "opened", true)
        verify(dialog.details.indexOf("This paired device presented a different key.") === 0)
        mouseClick(harness.child("repairCloseButton"))
        tryCompare(dialog, "visible", false)
        verify(win.isRepairRejected(idA))
        win.repairPromptedUntilByDeviceId = ({})
        win.appSyncController.peerIdentityMismatch(idA, idB, "Desk", "127.0.0.1", 41000)
        wait(20)
        compare(dialog.visible, false, "a rejected device is not asked about again")
        win.clearRepairRejection(idA)
        compare(win.isRepairRejected(idA), false)
        compare(win.blockedReconnectUntilByDeviceId[idA], undefined)
    }

    function test_repairRemovePairing() {
        const win = openWindow()
        DataStore.savePairedDevice(idA, "Desk", "Home")
        const dialog = harness.child("repairRequiredDialog")
        win.appSyncController.peerWorkspaceMismatch(idA, "Work", "Home", "Desk", "127.0.0.1", 41000)
        tryCompare(dialog, "opened", true)
        compare(dialog.suggestedWorkspaceName, "Work")
        const use = harness.child("repairUsePeerWorkspaceButton")
        const remove = harness.child("repairRemovePairingButton")
        // The buttons' row places a button made visible at its next polish:
        // until then the click would land on its neighbour.
        tryVerify(() => use.visible && remove.visible
                  && (remove.x + remove.width <= use.x || remove.y + remove.height <= use.y))
        waitForRendering(remove)
        mouseClick(remove)
        tryCompare(dialog, "visible", false)
        verify(pairedDevice(idA) === null)
        compare(dialog.pairedDeviceId, "", "the dialog's fields are reset")
    }

    function test_pairingRequestFromARejectedDeviceOpensNothing() {
        const win = openWindow()
        win.rejectRepairUntilManual(idA)
        win.appSyncController.pairingRequestReceived(idA, "Desk", "127.0.0.1", 41000, "")
        win.appSyncController.pairingRequestReceived(idA, "Desk", "127.0.0.1", 41000, "Home")
        wait(20)
        compare(harness.child("incomingHostnamePairDialog").visible, false)
    }

    function test_manualPairingRecordFollowsItsPeer() {
        const win = openWindow()
        verify(win.appSyncController.configure("Manual Team", "Vorn Device"))
        win.ensureSettingsDialog().manualDeviceAddRequested(" 127.0.0.1 ", 0, "", "")
        compare(win.pendingPairByHostname.port, 47888)
        compare(win.pendingPairByHostname.host, "127.0.0.1")
        win.appSyncController.peerHelloReceived(idA, "Laptop", "Manual Team", "127.0.0.1", 47888)
        compare(win.pendingPairByHostname.peerDeviceId, idA)
        win.appSyncController.pairingResponseReceived(idB, true, "", "Manual Team")
        verify(win.pendingPairByHostname !== null, "another device's answer is ignored")
        win.appSyncController.pairingResponseReceived(idA, true, "", "Elsewhere")
        compare(win.pendingPairByHostname, null)
        // The answer came without a connection that holds the peer's key:
        // a row a later stranger could claim is not stored.
        verify(pairedDevice(idA) === null)
    }

    function test_conflictQueue() {
        const pages = [harness.newPage("Conflict One"), harness.newPage("Conflict Two"),
                       harness.newPage("Conflict Three")]
        const win = openWindow()
        const dialog = harness.child("syncConflictDialog")
        for (const page of pages)
            verify(syncConflicts.make(DataStore, page, ""))
        tryCompare(dialog, "opened", true)
        const first = dialog.pageId
        compare(win.pendingSyncConflicts.length, 2, "each page queued once")
        // A queued conflict that storage no longer holds is skipped.
        const skipped = win.pendingSyncConflicts[0].pageId
        const third = win.pendingSyncConflicts[1].pageId
        DataStore.resolvePageConflict(skipped, "local")
        compare(dialog.pageId, first)
        mouseClick(harness.child("keepLocalButton"))
        compare(DataStore.hasPageConflict(first), false)
        tryCompare(dialog, "opened", true)
        compare(dialog.pageId, third)
        wait(50)
        compare(dialog.visible, true, "the resolving button's close missed the next conflict")
        compare(win.pendingSyncConflicts.length, 0)
    }

    // Conflicts stored before the window opened (a restart) are offered
    // once the window has started, one after the other in the store's order
    // (newest first, ties by page id), each with the keyboard: the start-up
    // page's caret does not take the keys typed at the dialog.
    function test_storedConflictsOfferedAtStart_data() {
        return [ { tag: "block editor", mode: 0, editor: "blockEditor" },
                 { tag: "markdown editor", mode: 1, editor: "markdownEditor" } ]
    }

    function test_storedConflictsOfferedAtStart(data) {
        DataStore.setEditorMode(data.mode)
        const older = harness.newPage("Stored Older")
        const newer = [harness.newPage("Stored Newer A"), harness.newPage("Stored Newer B")]
        verify(syncConflicts.make(DataStore, older, "2024-05-02 08:00:00.000"))
        for (const page of newer)
            verify(syncConflicts.make(DataStore, page, "2024-05-03 08:00:00.000"))
        newer.sort()
        const win = harness.open(900, 700)
        const dialog = harness.child("syncConflictDialog")
        const editor = harness.child(data.editor)
        tryVerify(() => win.startupPageAppliedDesktop && win.currentPage && editor.pageId === win.currentPage.id,
                  5000, "the start-up page is open")
        const startPage = win.currentPage.id
        const startText = DataStore.getPageContentMarkdown(startPage)
        for (const expected of [newer[0], newer[1], older]) {
            tryCompare(dialog, "opened", true)
            compare(dialog.pageId, expected)
            harness.settle()
            if (xKeys.available()) {
                verify(xKeys.type("zqx"))
            } else {
                for (const key of "zqx")
                    keyClick(key)
            }
            compare(editor.dirty, false, "keys typed at the dialog went to the page behind it")
            compare(dialog.visible, true)
            mouseClick(harness.child("conflictCloseButton"))
            tryCompare(dialog, "visible", false)
        }
        compare(win.pendingSyncConflicts.length, 0)
        compare(DataStore.getPageConflicts().length, 3, "dismissed conflicts stay stored")
        compare(DataStore.getPageContentMarkdown(startPage), startText)
    }

    // A page agreed with a peer whose one line was then changed here and
    // there: its merge keeps both forms.
    function makeLineConflict(title) {
        const id = "merge-mark-" + Math.random().toString(16).slice(2)
        const agreedAt = new Date(Date.now() - 60000).toISOString().replace("T", " ").replace("Z", "")
        DataStore.applyPageUpdates([{ "pageId": id, "notebookId": DataStore.defaultNotebookId(), "title": title,
                                      "contentMarkdown": "one line\n", "updatedAt": agreedAt,
                                      "remoteDeviceName": "Peer" }])
        DataStore.savePageContentMarkdown(id, "one line, mine\n")
        DataStore.applyPageUpdates([{ "pageId": id, "notebookId": DataStore.defaultNotebookId(), "title": title,
                                      "contentMarkdown": "one line, theirs\n", "baseUpdatedAt": agreedAt,
                                      "baseContentHash": Qt.md5("one line\n"),
                                      "updatedAt": new Date(Date.now() + 60000).toISOString().replace("T", " ")
                                                   .replace("Z", ""),
                                      "remoteDeviceName": "Peer" }])
        verify(DataStore.hasPageConflict(id))
        return id
    }

    function treeMarkOf(pageId) {
        const tree = harness.child("pageTree")
        const title = DataStore.getPage(pageId).title
        for (let i = 0; i < 200; ++i) {
            const row = testCase.findChild(tree, "pageTreeTitle_" + i)
            if (row && row.text === title)
                return testCase.findChild(tree, "pageTreeMergeMark_" + i)
        }
        return null
    }

    // "Try merge" of a line both devices changed puts both forms into the
    // page and leaves the conflict open: the page is marked in the tree and
    // over its editor, the dialog does not come back by itself, and the
    // notice's button offers it again to accept the text as edited.
    function test_mergedTextIsMarkedUntilAccepted() {
        const win = openWindow()
        const dialog = harness.child("syncConflictDialog")
        const id = makeLineConflict("Merge Mark")
        tryCompare(dialog, "opened", true)
        compare(dialog.pageId, id)
        mouseClick(harness.child("tryMergeButton"))
        const confirm = harness.child("mergeConfirmDialog")
        tryCompare(confirm, "opened", true)
        mouseClick(harness.child("mergeAnywayButton"))
        tryCompare(dialog, "visible", false)
        verify(DataStore.hasPageConflict(id))
        tryVerify(() => win.mergeAwaitingPageSet[id] === true, 3000, "the window knows the page waits")
        tryVerify(() => treeMarkOf(id) !== null && treeMarkOf(id).visible, 3000, "the tree marks the page")
        wait(200)
        compare(dialog.visible, false, "the dialog came back over the merged page")

        win.navigateToPage(id, { "recordHistory": true })
        const notice = harness.child("mergeAwaitingNotice")
        tryCompare(notice, "visible", true)
        DataStore.savePageContentMarkdown(id, "one line, settled\n")
        mouseClick(harness.child("mergeAwaitingReviewButton"))
        tryCompare(dialog, "opened", true)
        compare(harness.child("tryMergeButton").text, "Accept merged text")
        mouseClick(harness.child("tryMergeButton"))
        tryCompare(dialog, "visible", false)
        verify(!DataStore.hasPageConflict(id))
        compare(DataStore.getPageContentMarkdown(id), "one line, settled\n")
        tryCompare(notice, "visible", false)
        verify(win.mergeAwaitingPageSet[id] !== true)
        tryVerify(() => treeMarkOf(id) === null || !treeMarkOf(id).visible, 3000, "the mark is gone")
    }

    function test_keepOnTheFirstOfThreeLeavesTheSecondOpen() {
        const pages = [harness.newPage("Keep One"), harness.newPage("Keep Two"), harness.newPage("Keep Three")]
        const win = openWindow()
        const dialog = harness.child("syncConflictDialog")
        for (const page of pages)
            verify(syncConflicts.make(DataStore, page, ""))
        tryCompare(dialog, "opened", true)
        const second = win.pendingSyncConflicts[0].pageId
        mouseClick(harness.child("keepRemoteButton"))
        tryCompare(dialog, "opened", true)
        compare(dialog.pageId, second)
        wait(50)
        compare(dialog.visible, true)
        compare(dialog.pageId, second)
        compare(win.pendingSyncConflicts.length, 1)
    }
}
