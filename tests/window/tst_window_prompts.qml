// Prompts that open by themselves (a sync conflict, an approval, a pairing request, a re-pair) wait until the user has stopped typing and the page is stored, so no key goes to them; on an X server the keys come from the X server itself.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowPrompts"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    readonly property string idA: "44444444-4444-4444-8444-444444444444"
    property var peer: null
    // Letters and blanks only: nothing the editors turn into markup.
    readonly property string typed: "the peer wrote while this line was typed without any pause at all"

    function init() {
        DataStore.initialize()
        DataStore.setEditorMode(0)
    }

    function cleanup() {
        // A failed check leaves the X keys running: they end before the next test.
        tryVerify(() => !xKeys.typing(), 15000)
        DataStore.clearPairedDevices()
        for (const conflict of DataStore.getPageConflicts())
            DataStore.resolvePageConflict(conflict.pageId, "local")
        harness.close()
        DataStore.setEditorMode(0)
        if (peer)
            syncPeers.destroyPeer(peer)
        peer = null
    }

    // Opens the window on a page with the keys in its text, or in its title.
    function openTypingInto(pageId, where) {
        DataStore.setEditorMode(where === "markdown" ? 1 : 0)
        const win = harness.open(1100, 760)
        win.resetSyncSessionState()
        verify(win.navigateToPage(pageId, {}))
        const editor = harness.child(where === "markdown" ? "markdownEditor" : "blockEditor")
        tryCompare(editor, "pageId", pageId)
        if (where === "title") {
            editor.focusTitleSelectingAll()
            tryVerify(() => findChild(editor, "titleInput").activeFocus)
        } else {
            editor.focusContent()
            tryVerify(() => /TextEdit|TextArea/.test(String(win.activeFocusItem)), 3000, "the page text has the keys")
        }
        // The editor places its caret a turn after it takes the focus.
        harness.settle()
        return win
    }

    // Types `typed` without a pause longer than a key's delay; `raise` runs
    // once some of it is in. No dialog may be open at any time meanwhile.
    function typeWithoutPause(dialogs, raise) {
        const visibleDialog = () => dialogs.some(dialog => dialog.visible)
        if (xKeys.available()) {
            verify(xKeys.startTyping(typed, 50))
            wait(900)
            raise()
            while (xKeys.typing()) {
                verify(!visibleDialog(), "a dialog opened while keys were typed")
                wait(20)
            }
        } else {
            for (let i = 0; i < typed.length; ++i) {
                if (i === 12)
                    raise()
                keyClick(typed.charAt(i))
                wait(40)
                verify(!visibleDialog(), "a dialog opened while keys were typed")
            }
        }
    }

    function raiseEvent(win, kind, conflictPage) {
        const controller = win.appSyncController
        if (kind === "conflict")
            verify(syncConflicts.make(DataStore, conflictPage, ""))
        else if (kind === "approval")
            controller.peerApprovalRequired(idA, "Desk", "127.0.0.1", 41000)
        else if (kind === "pairing")
            controller.pairingRequestReceived(idA, "Desk", "127.0.0.1", 41000, "Team")
        else
            controller.peerWorkspaceMismatch(idA, "Other Team", "Home", "Desk", "127.0.0.1", 41000)
    }

    function test_promptOpensOnlyAfterTheTypingPaused_data() {
        return [
            { tag: "conflict, block editor", kind: "conflict", where: "blocks", dialog: "syncConflictDialog" },
            { tag: "conflict, markdown editor", kind: "conflict", where: "markdown", dialog: "syncConflictDialog" },
            { tag: "conflict, page title", kind: "conflict", where: "title", dialog: "syncConflictDialog" },
            { tag: "approval", kind: "approval", where: "blocks", dialog: "incomingPairDialog" },
            { tag: "pairing request", kind: "pairing", where: "blocks", dialog: "incomingHostnamePairDialog" },
            { tag: "re-pair", kind: "repair", where: "markdown", dialog: "repairRequiredDialog" },
        ]
    }

    function test_promptOpensOnlyAfterTheTypingPaused(data) {
        const page = harness.newPage("Typing Here")
        const other = harness.newPage("Changed Elsewhere")
        const win = openTypingInto(page, data.where)
        const dialog = harness.child(data.dialog)
        typeWithoutPause([dialog], () => raiseEvent(win, data.kind, other))
        tryCompare(dialog, "opened", true, 10000)
        // Stored before the dialog took the keyboard, every key in order.
        if (data.where === "title")
            compare(harness.pageTitle(page), typed)
        else
            verify(DataStore.getPageContentMarkdown(page).indexOf(typed) >= 0, DataStore.getPageContentMarkdown(page))
        if (data.kind === "conflict")
            compare(dialog.pageId, other)
        else
            compare(dialog[dialog.keyField], idA)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    // Conflicts that arrive while the first one waits queue behind it, and
    // one that storage lets go of meanwhile never opens.
    function test_conflictsWaitingForThePauseKeepTheirQueue() {
        const page = harness.newPage("Typing Here")
        const gone = harness.newPage("Cleared Meanwhile")
        const second = harness.newPage("Second Conflict")
        const third = harness.newPage("Third Conflict")
        const win = openTypingInto(page, "blocks")
        const dialog = harness.child("syncConflictDialog")
        typeWithoutPause([dialog], () => {
            verify(syncConflicts.make(DataStore, gone, ""))
            verify(syncConflicts.make(DataStore, second, ""))
            verify(syncConflicts.make(DataStore, third, ""))
            verify(win.hasPendingConflict(gone))
            verify(win.hasPendingConflict(second))
            DataStore.resolvePageConflict(gone, "local")
        })
        tryCompare(dialog, "opened", true, 10000)
        compare(dialog.pageId, second)
        compare(win.pendingSyncConflicts.length, 1)
        compare(win.pendingSyncConflicts[0].pageId, third)
        verify(DataStore.getPageContentMarkdown(page).indexOf(typed) >= 0)
        dialog.close()
        tryCompare(dialog, "opened", true)
        compare(dialog.pageId, third)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    // Both devices write on one page at once, over loopback: the peer's line
    // meets the keys typed here as a conflict, on the side whose version is
    // older; every key is kept and one merge leaves both devices with the
    // same text.
    function test_peerWritingWhileTypingEndsInOneMergedText() {
        const page = harness.newPage("Written On Both")
        DataStore.savePageContentMarkdown(page, "top line \n\nbottom line\n")
        const win = openTypingInto(page, "blocks")
        peer = harness.connectPeer()
        win.scheduleOutgoingSnapshot()
        tryVerify(() => peer.store.getPage(page).pageId === page, 5000, "the peer holds the page")
        wait(1000) // past the echo holds on both sides
        const dialog = harness.child("syncConflictDialog")
        typeWithoutPause([dialog], () => peer.edit(page, "top line \n\nbottom line written on the peer\n"))
        tryVerify(() => DataStore.hasPageConflict(page) || peer.store.hasPageConflict(page), 10000,
                  "the peer's line met the typing as a conflict")
        if (DataStore.hasPageConflict(page)) {
            tryCompare(dialog, "opened", true, 10000)
            verify(DataStore.getPageContentMarkdown(page).indexOf(typed) >= 0)
            mouseClick(harness.child("tryMergeButton"))
            tryCompare(dialog, "visible", false)
        } else {
            // The peer's own window would ask there once this side's last
            // version is in; its store merges as that dialog does.
            tryVerify(() => peer.store.getPageConflict(page).remoteContentMarkdown.indexOf(typed) >= 0, 10000)
            peer.store.resolvePageConflict(page, "merge")
            peer.controller.notifyLocalContentChanged()
        }
        tryVerify(() => peer.text(page) === DataStore.getPageContentMarkdown(page), 10000, "both devices agree")
        const merged = DataStore.getPageContentMarkdown(page)
        verify(merged.indexOf(typed) >= 0, merged)
        verify(merged.indexOf("written on the peer") >= 0, merged)
        compare(DataStore.hasPageConflict(page), false)
        compare(peer.store.hasPageConflict(page), false)
    }
}
