// The window while another program writes its database: pages it makes appear, its edits reach the open page, and text typed into a page it (or a peer, through sync) deletes is kept.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowElsewhere"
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
        verify(otherProgram.initialize())
    }

    function cleanup() {
        harness.close()
        DataStore.setEditorMode(0)
    }

    function openOn(pageId) {
        const win = harness.open(900, 700)
        verify(win.navigateToPage(pageId, {}))
        harness.settle()
        return win
    }

    function typeAtEnd(editor, text) {
        editor.focusBlockAt(0, -1)
        const row = findChild(editor, "blockDelegate_0")
        tryVerify(() => row.textControl && row.textControl.activeFocus)
        row.textControl.cursorPosition = row.textControl.length
        for (const ch of text)
            keyClick(ch)
    }

    function holdsKeys(win, item) {
        for (let at = win.activeFocusItem; at; at = at.parent) {
            if (at === item)
                return true
        }
        return false
    }

    function test_pageMadeElsewhereAppearsInTheTree() {
        const win = openOn(harness.newPage("Window Page"))
        const tree = harness.child("pageTree")
        const made = otherProgram.createPage("Made Elsewhere", "", DataStore.defaultNotebookId(), 1, 0)
        verify(made !== "")
        tryVerify(() => tree.indexOfPageId(made) >= 0, 5000, "the new page is in the tree")
        otherProgram.deletePage(made)
        tryVerify(() => tree.indexOfPageId(made) < 0, 5000, "the deleted page left the tree")
        compare(win.currentPage.title, "Window Page")
    }

    // The other program's text reaches the open page while the user reads
    // it, and is merged with what the user types.
    function test_editElsewhereReachesTheOpenPage() {
        const page = harness.newPage("Edited Elsewhere")
        DataStore.savePageContentMarkdown(page, "first line\n\nlast line\n")
        openOn(page)
        const editor = harness.child("blockEditor")
        otherProgram.savePageContentMarkdown(page, "first line\n\nlast line\n\nfrom elsewhere\n")
        tryVerify(() => editor.blocksModel.count === 3, 5000, "the other program's paragraph arrived")
        compare(editor.blocksModel.get(2).content, "from elsewhere")

        typeAtEnd(editor, " typed")
        otherProgram.savePageContentMarkdown(page, "first line\n\nlast line changed\n\nfrom elsewhere\n")
        tryVerify(() => editor.blocksModel.get(1).content === "last line changed", 5000, "the second edit arrived")
        compare(editor.blocksModel.get(0).content, "first line typed")
        tryVerify(() => otherProgram.getPageContentMarkdown(page)
                  === "first line typed\n\nlast line changed\n\nfrom elsewhere\n", 5000, "both edits are stored")
    }

    function test_typingIntoAPageDeletedElsewhereIsKept_data() {
        return [{ tag: "block editor", mode: 0, by: "program" }, { tag: "markdown editor", mode: 1, by: "program" },
                { tag: "block editor, a peer's deletion", mode: 0, by: "peer" },
                { tag: "markdown editor, a peer's deletion", mode: 1, by: "peer" }]
    }

    function deleteAs(by, pageId) {
        if (by === "peer")
            DataStore.applyDeletedPageUpdates([{ pageId: pageId, deletedAt: new Date().toISOString() }])
        else
            otherProgram.deletePage(pageId)
    }

    function test_typingIntoAPageDeletedElsewhereIsKept(data) {
        const page = harness.newPage("Doomed " + data.tag)
        DataStore.savePageContentMarkdown(page, "stored\n")
        const placeBefore = DataStore.getPage(page)
        DataStore.setEditorMode(data.mode)
        const win = openOn(page)
        const tree = harness.child("pageTree")
        let editor = null
        let typedInto = null
        if (data.mode === 0) {
            editor = harness.child("blockEditor")
            typeAtEnd(editor, " kept")
            typedInto = findChild(editor, "blockDelegate_0").textControl
        } else {
            editor = harness.child("markdownEditor")
            typedInto = findChild(editor, "markdownEditorTextArea")
            editor.focusContentAt(6)
            tryVerify(() => typedInto.activeFocus)
            for (const ch of " kept")
                keyClick(ch)
        }
        verify(editor.dirty)
        deleteAs(data.by, page)

        tryVerify(() => otherProgram.getPageContentMarkdown(page) === "stored kept\n", 5000,
                  "the page is back with the typed text")
        compare(otherProgram.getPage(page).title, "Doomed " + data.tag)
        compare(otherProgram.getPage(page).notebookId, placeBefore.notebookId)
        compare(otherProgram.getPage(page).parentId || "", placeBefore.parentId || "")
        compare(win.currentPage.id, page)
        compare(editor.pageId, page)
        compare(editor.dirty, false)
        tryVerify(() => tree.indexOfPageId(page) >= 0, 5000, "the page is in the tree")
        const notice = harness.child("storeNotice")
        verify(notice.visible)
        verify(notice.text.indexOf("Doomed " + data.tag) >= 0, notice.text)
        verify(typedInto.activeFocus, "the keyboard stays where the user typed")
    }

    // Nothing unsaved: the deletion stands and the window moves on.
    function test_pageWithoutUnsavedTextStaysDeleted() {
        const other = harness.newPage("Stays")
        const page = harness.newPage("Deleted Clean")
        DataStore.savePageContentMarkdown(page, "saved\n")
        const win = openOn(other)
        verify(win.navigateToPage(page, {}))
        harness.settle()
        otherProgram.deletePage(page)
        tryVerify(() => win.currentPage && win.currentPage.id !== page, 5000, "the window left the page")
        compare(DataStore.getPage(page).pageId, undefined)
        compare(harness.child("storeNotice").visible, false)
    }

    // Typing goes on after the deletion: the page the window opens next
    // takes the keys, with the caret where the tree would put it.
    function test_keyboardMovesToTheNextPage_data() {
        return [{ tag: "block editor", mode: 0, by: "program", stored: "first typed\n\nsecond\n" },
                { tag: "markdown editor", mode: 1, by: "program", stored: " typedfirst\n\nsecond\n" },
                { tag: "block editor, a peer's deletion", mode: 0, by: "peer", stored: "first typed\n\nsecond\n" },
                { tag: "markdown editor, a peer's deletion", mode: 1, by: "peer",
                  stored: " typedfirst\n\nsecond\n" },
                { tag: "narrow layout", mode: 0, by: "program", width: 500, stored: "first typed\n\nsecond\n" }]
    }

    function test_keyboardMovesToTheNextPage(data) {
        const next = harness.newPage("Next " + data.tag)
        DataStore.savePageContentMarkdown(next, "first\n\nsecond\n")
        const page = harness.newPage("Gone " + data.tag)
        DataStore.savePageContentMarkdown(page, "saved\n")
        DataStore.setEditorMode(data.mode)
        const win = harness.open(data.width || 900, 700)
        verify(win.navigateToPage(next, {}))
        verify(win.navigateToPage(page, {}))
        harness.settle()
        const editor = harness.child(data.width ? "mobileBlockEditor" : data.mode === 0 ? "blockEditor"
                                                                                    : "markdownEditor")
        compare(editor.pageId, page)
        if (data.mode === 0) {
            typeAtEnd(editor, "!")
        } else {
            const area = findChild(editor, "markdownEditorTextArea")
            editor.focusContentAt(5)
            tryVerify(() => area.activeFocus)
            keyClick("!")
        }
        tryVerify(() => otherProgram.getPageContentMarkdown(page) === "saved!\n" && !editor.dirty, 5000,
                  "the typed text is stored")

        deleteAs(data.by, page)
        tryVerify(() => win.currentPage && win.currentPage.id === next, 5000, "the window opened the next page")
        tryVerify(() => editor.pageId === next)
        tryVerify(() => holdsKeys(win, editor) && win.activeFocusItem.cursorPosition !== undefined, 5000,
                  "a text field of the editor has the keyboard")
        harness.settle()
        for (const ch of " typed")
            keyClick(ch)
        tryVerify(() => otherProgram.getPageContentMarkdown(next) === data.stored, 5000,
                  "the text typed after the deletion is stored in the next page")
        compare(otherProgram.getPage(page).pageId, undefined)
        compare(harness.child("storeNotice").visible, false)
    }

    // Keys the user had given elsewhere stay there.
    function test_keyboardOutsideTheEditorStaysPut() {
        const next = harness.newPage("Next Kept")
        const page = harness.newPage("Gone Kept")
        DataStore.savePageContentMarkdown(page, "saved\n")
        const win = openOn(next)
        verify(win.navigateToPage(page, {}))
        harness.settle()
        const tree = harness.child("pageTree")
        tree.focusTree()
        tryVerify(() => holdsKeys(win, tree))
        otherProgram.deletePage(page)
        tryVerify(() => win.currentPage && win.currentPage.id === next, 5000, "the window opened the next page")
        harness.settle()
        verify(holdsKeys(win, tree), "the tree keeps the keyboard")
    }
}
