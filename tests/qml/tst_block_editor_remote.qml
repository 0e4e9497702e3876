// Changes that reach the open page from elsewhere: merged with unsaved edits, reloaded when the structure changes, never written over, with the peers' carets drawn.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorRemote"
    when: windowShown
    visible: true
    width: 900
    height: 700

    EditorTestSupport {
        id: support
        testCase: testCase
    }

    // Real-time windows (save 1 ms, edit grace 350 ms) keep these tests
    // short; the normal timings are the lifecycle tests' subject.
    Component {
        id: editorComponent
        BlockEditor {
            width: testCase.width
            height: testCase.height
            realtimeSyncEnabled: true
        }
    }

    SignalSpy {
        id: savedSpy
        signalName: "contentSaved"
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function paragraphs(list) {
        return list.join("\n\n") + "\n"
    }

    function openPage(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        savedSpy.target = editor
        savedSpy.clear()
        return { id: id, editor: editor }
    }

    function test_peerEditAndUnsavedTypingAreBothKept() {
        const rows = ["zero", "one", "two", "three", "four", "five"]
        const page = openPage(paragraphs(rows))
        support.focusRow(page.editor, 1)
        support.typeText(" typed")
        const peer = rows.slice()
        peer[5] = "five from peer"
        DataStore.savePageContentMarkdown(page.id, paragraphs(peer))
        // Nothing is merged over the unsaved typing; the save merges both.
        compare(page.editor.blocksModel.get(5).content, "five")
        tryCompare(page.editor, "dirty", false, 1000)
        compare(support.stored(page.id), paragraphs(["zero", "one typed", "two", "three", "four", "five from peer"]))
        compare(page.editor.blocksModel.get(5).content, "five from peer")
        // Undo takes back the typing only, never the peer's text.
        support.focusRow(page.editor, 1)
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        tryCompare(page.editor.blocksModel.get(1), "content", "one")
        compare(page.editor.blocksModel.get(5).content, "five from peer")
        tryCompare(page.editor, "dirty", false, 1000)
        compare(support.stored(page.id), paragraphs(["zero", "one", "two", "three", "four", "five from peer"]))
    }

    function test_bothEditingOneLineKeepsBoth() {
        const page = openPage(paragraphs(["intro", "shared", "outro"]))
        support.focusRow(page.editor, 1)
        support.typeText(" mine")
        DataStore.savePageContentMarkdown(page.id, paragraphs(["intro", "shared theirs", "outro"]))
        tryCompare(page.editor, "dirty", false, 1000)
        const stored = support.stored(page.id)
        verify(stored.indexOf("shared mine") >= 0, stored)
        verify(stored.indexOf("shared theirs") >= 0, stored)
        verify(stored.indexOf("intro") >= 0 && stored.indexOf("outro") >= 0, stored)
    }

    function test_ownEchoKeepsDelegateAndCaret() {
        const page = openPage(paragraphs(["alpha", "beta"]))
        support.focusRow(page.editor, 0, 2)
        const before = support.delegate(page.editor, 0)
        support.typeText("X")
        tryCompare(savedSpy, "count", 1, 2000)
        compare(support.delegate(page.editor, 0), before)
        compare(support.focusedRow(page.editor), 0)
        compare(support.caret(page.editor, 0), 3)
        compare(page.editor.blocksModel.get(0).content, "alXpha")
        verify(!page.editor.pendingRemoteRefresh)
    }

    function test_contentChangeMergesInPlace() {
        const page = openPage(paragraphs(["alpha", "beta", "gamma"]))
        support.focusRow(page.editor, 0, 3)
        const ids = [0, 1, 2].map(i => page.editor.blocksModel.get(i).blockId)
        const row0 = support.delegate(page.editor, 0)
        DataStore.savePageContentMarkdown(page.id, paragraphs(["alpha", "beta changed", "gamma"]))
        compare(page.editor.blocksModel.get(1).content, "beta changed")
        compare([0, 1, 2].map(i => page.editor.blocksModel.get(i).blockId), ids)
        compare(support.delegate(page.editor, 0), row0)
        compare(support.focusedRow(page.editor), 0)
        compare(support.caret(page.editor, 0), 3)
        verify(!page.editor.dirty)
    }

    function test_structureChangeReloadsAndPutsTheCaretBack() {
        const page = openPage(paragraphs(["alpha", "beta", "gamma"]))
        support.focusRow(page.editor, 2, 3)
        DataStore.savePageContentMarkdown(page.id, paragraphs(["alpha", "beta", "gamma", "delta"]))
        compare(page.editor.blocksModel.count, 4)
        tryVerify(() => support.focusedRow(page.editor) === 2 && support.caret(page.editor, 2) === 3, 1000)
        verify(!page.editor.dirty)
        wait(100)
        compare(savedSpy.count, 0)
    }

    // A stored text that reads the row being typed as another type (the
    // typed "- d" comes back as a bulleted row) reloads the rows: the keys
    // already queued behind that moment land in the new row, where the
    // caret was, and the page ends as if no reload had come between them.
    function test_keysRightAfterAReloadThatRetypesTheRow_data() {
        return [
            { tag: "bulleted", typed: "- d", type: "bulleted", content: "- dash row" },
            { tag: "heading", typed: "# d", type: "heading", content: "dash row" },
            { tag: "quote", typed: "> d", type: "quote", content: "dash row" },
            { tag: "to-do", typed: "- [ ] d", type: "todo", content: "dash row" },
        ]
    }

    function test_keysRightAfterAReloadThatRetypesTheRow(data) {
        const page = openPage("\n")
        support.focusRow(page.editor, 0, 0)
        support.typeText(data.typed)
        tryCompare(page.editor, "dirty", false, 1000)
        compare(page.editor.blocksModel.get(0).blockType, "paragraph")
        // Past the edit grace, so the change is taken at once.
        wait(400)
        DataStore.savePageContentMarkdown(page.id, paragraphs([data.typed, "from elsewhere"]))
        compare(page.editor.blocksModel.get(0).blockType, data.type)
        for (const ch of "ash row")
            keyClick(ch)
        compare(support.contents(page.editor), [data.content, "from elsewhere"])
        tryCompare(page.editor, "dirty", false, 1000)
        compare(support.stored(page.id), paragraphs([data.typed + "ash row", "from elsewhere"]))
    }

    // The same when the change meets unsaved typing: the save merges it in
    // and reloads the rows, and the keys behind the save land.
    function test_keysRightAfterASaveThatMergesAndRetypesTheRow() {
        const page = openPage(paragraphs(["top", "middle"]))
        page.editor.blocksModel.append({ blockType: "paragraph", content: "" })
        support.focusRow(page.editor, 2, 0)
        support.typeText("- d")
        verify(page.editor.dirty)
        DataStore.savePageContentMarkdown(page.id, paragraphs(["top from elsewhere", "middle"]))
        page.editor.flushIfDirty()
        compare(page.editor.blocksModel.get(2).blockType, "bulleted")
        for (const ch of "ash row")
            keyClick(ch)
        compare(support.contents(page.editor), ["top from elsewhere", "middle", "- dash row"])
        tryCompare(page.editor, "dirty", false, 1000)
        compare(support.stored(page.id), paragraphs(["top from elsewhere", "middle", "- dash row"]))
    }

    function test_emptiedPageShowsOneEmptyParagraph() {
        const page = openPage(paragraphs(["old", "text"]))
        DataStore.savePageContentMarkdown(page.id, "")
        compare(page.editor.blocksModel.count, 1)
        compare(page.editor.blocksModel.get(0).content, "")
        verify(!page.editor.dirty)
        support.focusRow(page.editor, 0)
        support.typeText("new")
        tryCompare(page.editor, "dirty", false, 1000)
        compare(support.stored(page.id), "new\n")
    }

    function test_peerTextIsNotTakenBackByUndo() {
        const page = openPage(paragraphs(["row"]))
        support.focusRow(page.editor, 0)
        support.typeText("1")
        tryCompare(page.editor, "dirty", false, 1000)
        wait(1600)
        DataStore.savePageContentMarkdown(page.id, paragraphs(["row1 and the peer"]))
        compare(page.editor.blocksModel.get(0).content, "row1 and the peer")
        page.editor.performUndo()
        page.editor.performUndo()
        compare(page.editor.blocksModel.get(0).content, "row1 and the peer")
    }

    function test_changeDuringTheEditGraceWaits() {
        const page = openPage(paragraphs(["a", "b"]))
        support.focusRow(page.editor, 0)
        support.typeText("x")
        tryCompare(page.editor, "dirty", false, 1500)
        DataStore.savePageContentMarkdown(page.id, paragraphs(["ax", "b peer"]))
        verify(page.editor.pendingRemoteRefresh)
        compare(page.editor.blocksModel.get(1).content, "b")
        tryCompare(page.editor, "pendingRemoteRefresh", false, 1000)
        compare(page.editor.blocksModel.get(1).content, "b peer")
    }

    function test_pageSwitchDropsAPendingRefresh() {
        const page = openPage(paragraphs(["a"]))
        const other = support.makePage("other\n")
        support.focusRow(page.editor, 0)
        support.typeText("x")
        tryCompare(page.editor, "dirty", false, 1500)
        DataStore.savePageContentMarkdown(page.id, paragraphs(["ax peer"]))
        verify(page.editor.pendingRemoteRefresh)
        page.editor.loadPage(other)
        verify(!page.editor.pendingRemoteRefresh)
        wait(450)
        compare(support.contents(page.editor), ["other"])
    }

    function test_focusLossMergesAPendingRefreshAtOnce() {
        const page = openPage(paragraphs(["a", "b"]))
        support.focusRow(page.editor, 0)
        support.typeText("x")
        tryCompare(page.editor, "dirty", false, 1500)
        DataStore.savePageContentMarkdown(page.id, paragraphs(["ax", "b peer"]))
        verify(page.editor.pendingRemoteRefresh)
        testCase.forceActiveFocus()
        verify(!page.editor.pendingRemoteRefresh)
        compare(page.editor.blocksModel.get(1).content, "b peer")
        wait(100)
        compare(support.focusedRow(page.editor), -1)
    }

    function test_remoteCarets() {
        const page = openPage(paragraphs(["first", "second row"]))
        const row = support.delegate(page.editor, 1)
        page.editor.showRemoteCursor = true
        page.editor.remoteCursors = [
            { pageId: page.id, blockIndex: 1, cursorPos: 3, deviceId: "a" },
            { pageId: page.id, blockIndex: 1, cursorPos: 3, deviceId: "b" },
            { pageId: page.id, blockIndex: 0, cursorPos: 1, deviceId: "c" },
            { pageId: "another page", blockIndex: 1, cursorPos: 1, deviceId: "d" }
        ]
        compare(row.activeRemoteCursors.length, 2)
        compare(row.activeRemoteCursors[1].x - row.activeRemoteCursors[0].x, 3)
        verify(row.activeRemoteCursors[0].height > 0)
        page.editor.remoteCursors = [{ pageId: page.id, blockIndex: 1, cursorPos: 500 }]
        const end = row.textControl.positionToRectangle(row.textControl.length)
        compare(row.activeRemoteCursors[0].x, row.textControl.mapToItem(row, end.x, 0).x)
        page.editor.showRemoteCursor = false
        compare(row.activeRemoteCursors.length, 0)
        // Without a list, the newest caret alone.
        page.editor.showRemoteCursor = true
        page.editor.remoteCursors = []
        page.editor.remoteCursorPageId = page.id
        page.editor.remoteCursorBlockIndex = 1
        page.editor.remoteCursorPos = 2
        compare(row.activeRemoteCursors.length, 1)
        compare(support.delegate(page.editor, 0).activeRemoteCursors.length, 0)
    }

    function test_titleRemoteCaret() {
        const page = openPage(paragraphs(["x"]))
        page.editor.pageTitle = "Title"
        const bar = findChild(page.editor, "titleRemoteCursor")
        page.editor.showRemoteCursor = true
        page.editor.remoteCursors = [{ pageId: page.id, blockIndex: 0, cursorPos: 1 },
                                     { pageId: page.id, blockIndex: -1, cursorPos: 3 }]
        compare(page.editor.remoteTitleCursorPos(), 3)
        verify(bar.visible)
        verify(bar.height >= 20)
        findChild(page.editor, "titleInput").forceActiveFocus()
        verify(!bar.visible)
    }
}
