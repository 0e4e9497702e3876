// Text the store refuses (a full disk, a read-only database) stays on screen and in memory until stored, and the window says so without taking the keys.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowSaveFailures"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    function init() {
        DataStore.initialize()
        DataStore.setEditorMode(0)
    }

    function cleanup() {
        storeFaults.restore()
        if (harness.window) {
            // What a test left unsaved is stored now, so the close goes on.
            harness.window.flushEditors()
            harness.child("unsavedChangesDialog").close()
        }
        harness.close()
        DataStore.setEditorMode(0)
    }

    function pageWithText(title, text) {
        const id = harness.newPage(title)
        DataStore.savePageContentMarkdown(id, text)
        return id
    }

    function storedText(pageId) {
        return DataStore.getPageContentMarkdown(pageId)
    }

    function refuse(fault) {
        verify(fault === "full" ? storeFaults.fillDisk() : storeFaults.makeReadOnly())
    }

    function openOn(pageId, mode) {
        DataStore.setEditorMode(mode)
        const win = harness.open(900, 700)
        verify(win.navigateToPage(pageId, {}))
        harness.settle()
        return win
    }

    // Types into the editor of the mode as a user does; a full disk needs a
    // text that takes more room than the file has left, so that one comes
    // as a paste.
    function typeInto(mode, words, paste) {
        if (mode === 1) {
            const editor = harness.child("markdownEditor")
            editor.focusContentAt(0)
            for (const ch of words)
                keyClick(ch)
            if (paste)
                harness.child("markdownEditorTextArea").insert(0, paste)
            return harness.child("markdownEditorTextArea")
        }
        const editor = harness.child("blockEditor")
        editor.focusBlockAt(0, -1)
        const row = findChild(editor, "blockDelegate_0")
        tryVerify(() => row.textControl && row.textControl.activeFocus)
        for (const ch of words)
            keyClick(ch)
        if (paste) {
            editor.blocksModel.setProperty(0, "content", paste + editor.blocksModel.get(0).content)
            editor.scheduleAutosave()
        }
        return row.textControl
    }

    function shownText(mode) {
        return mode === 1 ? harness.child("markdownEditorTextArea").text
                          : harness.child("blockEditor").blocksModel.get(0).content
    }

    function activeEditor(mode) {
        return harness.child(mode === 1 ? "markdownEditor" : "blockEditor")
    }

    function test_refusedTextOutlivesAPageSwitch_data() {
        const bulk = "x".repeat(30000)
        return [
            { tag: "read-only, block editor", fault: "readOnly", mode: 0, paste: "", reason: "the database is read-only" },
            { tag: "read-only, source editor", fault: "readOnly", mode: 1, paste: "", reason: "the database is read-only" },
            { tag: "full disk, block editor", fault: "full", mode: 0, paste: bulk, reason: "the disk is full" },
            { tag: "full disk, source editor", fault: "full", mode: 1, paste: bulk, reason: "the disk is full" }
        ]
    }

    // Type, switch away while the store refuses, come back: the text is on
    // screen again, and once the store takes writes it is stored.
    function test_refusedTextOutlivesAPageSwitch(data) {
        const a = pageWithText("Refused " + data.tag, "first line\n")
        const b = pageWithText("Elsewhere " + data.tag, "other page\n")
        const win = openOn(a, data.mode)
        refuse(data.fault)
        const typingItem = typeInto(data.mode, "kept words ", data.paste)
        const notice = harness.child("storeFailureNotice")
        tryVerify(() => notice.visible, 4000, "the failure is shown")
        const noticeText = harness.child("storeFailureNoticeText").text
        verify(noticeText.indexOf("Refused " + data.tag) >= 0, noticeText)
        verify(noticeText.indexOf(data.reason) >= 0, noticeText)
        verify(typingItem.activeFocus, "the notice took no keys")
        verify(storedText(a).indexOf("kept words") < 0)

        verify(win.navigateToPage(b, {}))
        compare(activeEditor(data.mode).pageId, b)
        verify(shownText(data.mode).indexOf("other page") >= 0)
        verify(win.navigateToPage(a, {}))
        verify(shownText(data.mode).indexOf("kept words") >= 0, "the text came back with its page")
        verify(activeEditor(data.mode).hasUnsavedEdits)

        verify(storeFaults.restore())
        tryVerify(() => storedText(a).indexOf("kept words") >= 0, 5000, "stored once the store takes it")
        verify(storedText(a).indexOf("first line") >= 0)
        tryVerify(() => !notice.visible, 3000, "the notice goes with the save")
        compare(activeEditor(data.mode).hasUnsavedEdits, false)
    }

    // The text of a page left behind is stored without the page being
    // opened again, and only it: the page now shown is not written.
    function test_textOfAPageLeftIsStoredWhenTheStoreRecovers() {
        const a = pageWithText("Left Behind", "before\n")
        const b = pageWithText("Shown Now", "untouched\n")
        const win = openOn(a, 0)
        refuse("readOnly")
        typeInto(0, "written later ", "")
        tryVerify(() => harness.child("storeFailureNotice").visible, 4000)
        verify(win.navigateToPage(b, {}))
        const bBefore = DataStore.getPage(b).updatedAt
        verify(storeFaults.restore())
        tryVerify(() => storedText(a).indexOf("written later") >= 0, 5000)
        compare(DataStore.getPage(b).updatedAt, bBefore)
        verify(win.navigateToPage(a, {}))
        verify(shownText(0).indexOf("written later") >= 0)
        compare(harness.child("blockEditor").dirty, false)
    }

    // Switching the editor mode while the store refuses hands the text on.
    function test_refusedTextOutlivesAModeSwitch() {
        const a = pageWithText("Mode Switched", "base\n")
        const win = openOn(a, 0)
        refuse("readOnly")
        typeInto(0, "moved along ", "")
        tryVerify(() => harness.child("storeFailureNotice").visible, 4000)
        win.switchEditorMode()
        verify(harness.child("markdownEditorTextArea").text.indexOf("moved along") >= 0)
        win.switchEditorMode()
        verify(shownText(0).indexOf("moved along") >= 0)
        verify(storeFaults.restore())
        tryVerify(() => storedText(a).indexOf("moved along") >= 0, 5000)
    }

    function closeWhileRefused(title) {
        const a = pageWithText(title, "already stored\n")
        const win = openOn(a, 0)
        refuse("full")
        typeInto(0, "typed at the end ", "y".repeat(30000))
        tryVerify(() => harness.child("storeFailureNotice").visible, 4000)
        win.close()
        const dialog = harness.child("unsavedChangesDialog")
        tryVerify(() => dialog.opened)
        verify(win.visible, "the window stays while the text is not saved")
        const message = harness.child("unsavedChangesMessage").text
        verify(message.indexOf(title) >= 0, message)
        verify(message.indexOf("the disk is full") >= 0, message)
        return { "win": win, "page": a, "dialog": dialog }
    }

    // Keep the window open: the retries go on, and then the window closes.
    function test_closeWhileRefusedCanKeepTheWindowOpen() {
        const state = closeWhileRefused("Close Kept Open")
        mouseClick(harness.child("keepWindowOpenButton"))
        tryVerify(() => !state.dialog.visible)
        verify(state.win.visible)
        verify(storeFaults.restore())
        tryVerify(() => storedText(state.page).indexOf("typed at the end") >= 0, 5000)
        state.win.close()
        verify(!state.win.visible, "nothing unsaved is left: the window closes")
        compare(state.dialog.opened, false)
    }

    // Save the text as a markdown file: it is in the file, and the window closes.
    function test_closeWhileRefusedSavesTheTextToAFile() {
        const state = closeWhileRefused("Close To File")
        const file = storeFaults.fileUrl("unsaved-close.md")
        verify(state.dialog.saveToFile(file))
        tryVerify(() => !state.win.visible, 3000, "the window closes once the text is in the file")
        const written = storeFaults.readFile(file)
        verify(written.startsWith("# Close To File\n"), written.substring(0, 40))
        verify(written.indexOf("typed at the end") >= 0)
        verify(written.indexOf("already stored") >= 0)
    }

    // A file that cannot be written is said in the dialog, which stays.
    function test_closeWhileRefusedReportsAFileThatCannotBeWritten() {
        const state = closeWhileRefused("Close To Nowhere")
        verify(!state.dialog.saveToFile(storeFaults.fileUrl("no-such-folder/unsaved.md")))
        verify(state.dialog.opened)
        verify(state.win.visible)
        verify(harness.child("unsavedChangesFailure").visible)
    }

    // A move or a delete that the page tree asks of a refusing store names
    // the page in the notice, and the page stays where it was.
    function test_treeMoveOrDeleteRefusedNamesThePage_data() {
        return [{ tag: "move", action: "move" }, { tag: "delete", action: "delete" }]
    }

    function test_treeMoveOrDeleteRefusedNamesThePage(data) {
        const target = pageWithText("Tree Target " + data.tag, "target\n")
        const page = pageWithText("Tree Refused " + data.tag, "kept\n")
        openOn(target, 0)
        const typingItem = typeInto(0, "a", "")
        tryCompare(harness.child("blockEditor"), "dirty", false, 3000)
        const parentBefore = DataStore.getPage(page).parentId || ""
        refuse("readOnly")
        const tree = harness.child("pageTree")
        verify(tree.indexOfPageId(page) >= 0)
        if (data.action === "move")
            tree.movePageTo("page", target, "", page)
        else
            tree.deletePage(page)
        const notice = harness.child("storeFailureNotice")
        tryVerify(() => notice.visible, 2000)
        const text = harness.child("storeFailureNoticeText").text
        verify(text.indexOf("“Tree Refused " + data.tag + "”") >= 0, text)
        verify(text.indexOf("the database is read-only") >= 0, text)
        verify(typingItem.activeFocus)
        compare(DataStore.getPage(page).parentId || "", parentBefore)
        compare(storedText(page), "kept\n")
        tryVerify(() => tree.indexOfPageId(page) >= 0, 2000, "the tree still lists the page")
    }

    // A new page the store refuses is said, and the keys stay where they were.
    function test_newPageRefusedShowsANotice() {
        const a = pageWithText("Before New Page", "text\n")
        openOn(a, 0)
        const typingItem = typeInto(0, "a", "")
        tryCompare(harness.child("blockEditor"), "dirty", false, 3000)
        refuse("readOnly")
        compare(harness.child("pageTree").createPage(""), "")
        const notice = harness.child("storeFailureNotice")
        verify(notice.visible)
        const text = harness.child("storeFailureNoticeText").text
        verify(text.indexOf("create page") >= 0, text)
        verify(text.indexOf("the database is read-only") >= 0, text)
        verify(typingItem.activeFocus)
    }
}
