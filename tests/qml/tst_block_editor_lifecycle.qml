// The block editor's page lifecycle: loading (a long page makes the rows around its view first, and the rows not made yet take the caret, keys, selection and drags as if they were), autosave timing, saving only unsaved edits, failed and impossible saves, destruction, the title field and the layout.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorLifecycle"
    when: windowShown
    visible: true
    width: 900
    height: 700

    EditorTestSupport {
        id: support
        testCase: testCase
    }

    Component {
        id: editorComponent
        BlockEditor {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: savedSpy
        signalName: "contentSaved"
    }

    SignalSpy {
        id: storeSpy
        target: DataStore
        signalName: "pageContentChanged"
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function makeEditor(properties) {
        const editor = createTemporaryObject(editorComponent, testCase, properties || {})
        verify(editor)
        savedSpy.target = editor
        savedSpy.clear()
        return editor
    }

    function openPage(text) {
        const id = support.makePage(text)
        const editor = makeEditor()
        editor.loadPage(id)
        return { id: id, editor: editor }
    }

    function test_blankPageOpensWithOneEmptyParagraph_data() {
        return [
            { tag: "no text", text: null },
            { tag: "empty text", text: "" },
            { tag: "blank lines", text: "\n  \n\t\n" }
        ]
    }

    function test_blankPageOpensWithOneEmptyParagraph(data) {
        const page = openPage(data.text)
        compare(page.editor.blocksModel.count, 1)
        compare(page.editor.blocksModel.get(0).blockType, "paragraph")
        compare(page.editor.blocksModel.get(0).content, "")
        verify(!page.editor.dirty)
        page.editor.performUndo()
        compare(page.editor.blocksModel.count, 1)
        // Clean: neither autosave timer has anything to store.
        verify(!page.editor.dirty)
        wait(50)
        compare(savedSpy.count, 0)
    }

    // A long page of short rows, "Row 0" … "Row <n-1>".
    function longPage(rows) {
        const lines = []
        for (let i = 0; i < rows; ++i)
            lines.push("Row " + i)
        return lines.join("\n\n") + "\n"
    }

    function rowInView(editor, item) {
        const flickable = findChild(editor, "blockEditorFlickable")
        const top = item.mapToItem(flickable, 0, 0).y
        return top >= 0 && top + item.height <= flickable.height
    }

    // Waits until the view has been scrolled to a row far down the page
    // and a frame has shown it.
    function waitUntilShown(editor, index) {
        const flickable = findChild(editor, "blockEditorFlickable")
        tryVerify(() => flickable.contentY > 0, 1000, "the view is scrolled to row " + index)
        waitForRendering(editor)
        verify(rowInView(editor, findChild(editor, "blockDelegate_" + index)), "row " + index + " is in view")
    }

    // A long page opened with its caret restored far down shows that row at
    // once with the caret where it was, without making the rows away from
    // the view first; the others are made after the first frame, the row
    // at the top of the view staying where it is meanwhile.
    function test_longPageOpensOnTheRestoredRowFirst() {
        const text = longPage(1200)
        const page = openPage(text)
        const editor = page.editor
        const row = index => findChild(editor, "blockDelegate_" + index)
        // As the window restores the caret after opening the page.
        editor.focusBlockAtDeferred(800, 5)
        verify(row(800) && row(800).textControl && row(800).textControl.activeFocus, "the restored row has the caret")
        compare(row(800).textControl.cursorPosition, 5)
        verify(row(0) === null, "the page's first row is not made before the first frame")
        verify(row(1199) === null, "nor its last")
        verify(findChild(editor, "blockRowWindow").count < 120, "only the rows around the view are made")

        const flickable = findChild(editor, "blockEditorFlickable")
        waitUntilShown(editor, 800)
        // The made rows cover the view, and those in it show.
        const window = findChild(editor, "blockRowWindow")
        const firstMade = row(window.first)
        const lastMade = row(window.first + window.count - 1)
        verify(firstMade.mapToItem(flickable, 0, 0).y <= 0)
        verify(lastMade.mapToItem(flickable, 0, 0).y + lastMade.height >= flickable.height)
        for (let i = window.first; i < window.first + window.count; ++i) {
            const item = row(i)
            const y = item.mapToItem(flickable, 0, 0).y
            if (y + item.height > 0 && y < flickable.height)
                verify(item._waiting === false, "row " + i + " in view is made")
        }
        const top = row(800).mapToItem(flickable, 0, 0).y
        tryVerify(() => !editor._rowsWaiting, 10000, "every row is made after the first frame")
        verify(row(0) !== null && row(1199) !== null)
        fuzzyCompare(row(800).mapToItem(flickable, 0, 0).y, top, 1)
        verify(row(800).textControl.activeFocus)
        compare(row(800).textControl.cursorPosition, 5)
        compare(editor.blocksModel.serializeContentToMarkdown(), text)
        verify(!editor.dirty)
    }

    function test_rowsNotMadeYetTakeTheCaret_data() {
        return [
            { tag: "down past the made rows", go: "down", row: 850, pos: -1 },
            { tag: "a search hit far above", go: "search", row: 20, pos: 0 },
            { tag: "the page's end", go: "end", row: 1199, pos: 8 },
            { tag: "a click on a row scrolled into view", go: "click", row: -1, pos: -1 }
        ]
    }

    // Rows that are not made yet are reached as if they were: by the keys,
    // a search hit, the page's end and the pointer; typed text lands in the
    // row, Undo takes it out again, and no other row changes.
    function test_rowsNotMadeYetTakeTheCaret(data) {
        const text = longPage(1200)
        const page = openPage(text)
        const editor = page.editor
        const row = index => findChild(editor, "blockDelegate_" + index)
        editor.focusBlockAtDeferred(800, 3)
        verify(row(800).textControl.activeFocus)
        const window = findChild(editor, "blockRowWindow")
        verify(!window.whole)
        let target = data.row
        if (data.go === "down") {
            verify(row(850) === null)
            for (let i = 800; i < 850; ++i)
                keyClick(Qt.Key_Down)
        } else if (data.go === "search") {
            verify(row(20) === null)
            editor.focusSearchResult(editor.blocksModel.blockId(20), -1)
        } else if (data.go === "end") {
            editor.focusDocumentEnd()
        } else {
            // A point of the view below the made rows, once the view shows
            // it: the run is made down to it first.
            const flickable = findChild(editor, "blockEditorFlickable")
            waitUntilShown(editor, 800)
            const below = window.first + window.count
            flickable.contentY += flickable.height
            waitForRendering(editor)
            target = -1
            for (let i = below; i < below + 40; ++i) {
                const item = row(i)
                if (item && rowInView(editor, item)) {
                    target = i
                    break
                }
            }
            verify(target >= below, "the rows scrolled into view are made")
            mouseClick(row(target), row(target).width - 4, row(target).height / 2)
        }
        tryVerify(() => row(target) && row(target).textControl && row(target).textControl.activeFocus, 2000,
                  "row " + target + " takes the caret")
        if (data.pos >= 0)
            tryCompare(row(target).textControl, "cursorPosition", data.pos)
        const before = editor.blocksModel.get(target).content
        const caret = row(target).textControl.cursorPosition
        keyClick("Z")
        compare(editor.blocksModel.get(target).content, before.slice(0, caret) + "Z" + before.slice(caret))
        editor.performUndo()
        compare(editor.blocksModel.get(target).content, before)
        tryVerify(() => !editor._rowsWaiting, 10000)
        compare(editor.blocksModel.serializeContentToMarkdown(), text)
    }

    // A row dragged by its handle below the made rows lands where the
    // pointer is, and Undo puts it back; a selection made with the keys
    // runs on into rows not made when it started and copies every row it
    // holds.
    function test_dragAndSelectionReachRowsNotMadeYet() {
        const text = longPage(1200)
        const page = openPage(text)
        const editor = page.editor
        const row = index => findChild(editor, "blockDelegate_" + index)
        editor.focusBlockAtDeferred(800, 3)
        verify(row(800).textControl.activeFocus)
        waitUntilShown(editor, 800)

        const window = findChild(editor, "blockRowWindow")
        verify(!window.whole)
        const end = window.first + window.count
        const last = row(end - 1)
        const below = last.mapToItem(editor, 0, last.height).y + 10 * window.guessedHeight(end) + 5
        editor.startReorderBlock(800)
        editor.updateReorderBlockByEditorY(below)
        editor.endReorderBlock()
        const to = support.contents(editor).indexOf("Row 800")
        verify(to >= end + 9 && to <= end + 11, "the row lands under the pointer, at " + to)
        compare(editor.blocksModel.get(to - 1).content, "Row " + to)
        editor.performUndo()
        compare(editor.blocksModel.serializeContentToMarkdown(), text)

        editor.loadPage(page.id)
        editor.focusBlockAtDeferred(800, 3)
        verify(row(849) === null)
        for (let i = 0; i < 50; ++i)
            keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(editor.selectionStartBlockIndex, 800)
        compare(editor.selectionEndBlockIndex, 849)
        Clipboard.setText("")
        editor.copyCrossBlockSelectionToClipboard()
        const copied = MarkdownBlocks.parse(Clipboard.text()).map(b => b.content)
        compare(copied.length, 50)
        verify(copied[0].endsWith("800") && !copied[0].startsWith("Row"), "the first row from the caret on")
        compare(copied[49], "Row 849")
        tryVerify(() => !editor._rowsWaiting, 10000)
        compare(editor.blocksModel.serializeContentToMarkdown(), text)
    }

    // Keys typed while a long page is still making its rows are not held up
    // by the batches: the rows below wait while the typing goes on, and are
    // made once it pauses; every key lands in its row.
    function test_typingHoldsBackTheRowsStillWaiting() {
        const rows = []
        for (let i = 0; i < 400; ++i)
            rows.push("Row " + i + " " + "word ".repeat(i % 40))
        const page = openPage(rows.join("\n\n") + "\n")
        const editor = page.editor
        const row = index => findChild(editor, "blockDelegate_" + index)
        const first = editor.blocksModel.get(0).content
        const last = editor.blocksModel.get(399).content
        // Not made yet, or made but waiting for its preview.
        const waits = index => row(index) === null || row(index)._waiting === true
        support.focusRow(editor, 0)
        verify(waits(399))
        for (let i = 0; i < 15; ++i) {
            support.typeText("k")
            wait(20)
        }
        verify(waits(399), "the rows below wait while keys come")
        compare(editor.blocksModel.get(0).content, first + "k".repeat(15))
        tryVerify(() => !editor._rowsWaiting, 5000, "every row is made once the typing pauses")
        compare(editor.blocksModel.get(0).content, first + "k".repeat(15))
        compare(editor.blocksModel.get(399).content, last)
    }

    function test_oneEditIsStoredOnceAfterASecond() {
        const page = openPage("Start\n")
        support.focusRow(page.editor, 0)
        support.typeText("abc")
        verify(page.editor.dirty)
        wait(700)
        compare(support.stored(page.id), "Start\n")
        compare(savedSpy.count, 0)
        tryCompare(savedSpy, "count", 1, 1000)
        compare(support.stored(page.id), "Startabc\n")
        verify(!page.editor.dirty)
        wait(1100)
        compare(savedSpy.count, 1)

        const reopened = makeEditor()
        reopened.loadPage(page.id)
        compare(reopened.blocksModel.get(0).content, "Startabc")
    }

    function test_continuousTypingIsSavedEveryTwoSeconds() {
        const page = openPage("x\n")
        support.focusRow(page.editor, 0)
        const started = Date.now()
        const saves = []
        page.editor.contentSaved.connect(() => saves.push(Date.now() - started))
        let lastKeyAt = 0
        for (let i = 0; i < 15; ++i) {
            lastKeyAt = Date.now() - started
            keyClick("a")
            wait(300)
        }
        // Keys at 0 .. 4200 ms: forced saves near 2000 and 4000, the last
        // key saved 1000 ms after it (measured from when it was typed, so a
        // slow machine does not move the mark).
        tryVerify(() => saves.length >= 3, 2000)
        compare(saves.length, 3)
        // Never early; a loaded machine may fire a timer late.
        verify(saves[0] > 1750 && saves[0] < 2800, "first save at " + saves[0])
        verify(saves[1] > 3750 && saves[1] < 4800, "second save at " + saves[1])
        verify(saves[2] > lastKeyAt + 700 && saves[2] < lastKeyAt + 2000,
               "last save at " + saves[2] + ", last key at " + lastKeyAt)
        compare(support.stored(page.id), "x" + "a".repeat(15) + "\n")
    }

    function test_realtimeModeSavesAtOnce() {
        const page = openPage("x\n")
        page.editor.realtimeSyncEnabled = true
        support.focusRow(page.editor, 0)
        keyClick("b")
        tryCompare(savedSpy, "count", 1, 150)
        compare(support.stored(page.id), "xb\n")
        // Continuous keys still reach the store within the 50 ms flush.
        for (let i = 0; i < 5; ++i) {
            keyClick("c")
            wait(20)
        }
        tryCompare(page.editor, "dirty", false, 150)
        compare(support.stored(page.id), "xbccccc\n")
    }

    function test_leavingAViewedPageWritesNothing() {
        // Not in the editor's own form: a rewrite would change the stored text.
        const text = "# Title\nSecond line\n\n\n\n* star item\n- [X] done\n"
        const first = support.makePage(text)
        const second = support.makePage("Other\n")
        const before = support.updatedAt(first)
        const editor = makeEditor()
        editor.loadPage(first)
        verify(editor.blocksModel.count > 1)
        storeSpy.clear()
        editor.loadPage(second)
        editor.clearPage()
        wait(50)
        compare(storeSpy.count, 0)
        compare(savedSpy.count, 0)
        compare(support.stored(first), text)
        compare(support.updatedAt(first), before)
    }

    function test_leavingAnEditedPageStoresItUnderItsOwnId() {
        const first = support.makePage("One\n")
        const second = support.makePage("Two\n")
        const editor = makeEditor()
        editor.loadPage(first)
        support.focusRow(editor, 0)
        support.typeText("!")
        editor.loadPage(second)
        compare(support.stored(first), "One!\n")
        compare(support.stored(second), "Two\n")
        verify(!editor.dirty)
        compare(savedSpy.count, 1)
        compare(savedSpy.signalArguments[0][0], first)
    }

    function test_reloadingTheOpenPageReadsItWithoutSaving() {
        const page = openPage("Old\n")
        // The markdown editor stored a new text while this editor was clean.
        DataStore.savePageContentMarkdown(page.id, "New\n\nLines\n")
        page.editor.loadPage(page.id)
        compare(support.contents(page.editor), ["New", "Lines"])
        compare(savedSpy.count, 0)
        verify(!page.editor.dirty)
    }

    function test_clearPageWhileDirtyStoresNothing() {
        const page = openPage("Keep\n")
        support.focusRow(page.editor, 0)
        support.typeText("zz")
        page.editor.clearPage()
        compare(page.editor.blocksModel.count, 0)
        compare(page.editor.pageId, "")
        verify(!page.editor.dirty)
        wait(50)
        compare(support.stored(page.id), "Keep\n")
        compare(savedSpy.count, 0)
    }

    function test_deletedPageIsNotRecreated() {
        const page = openPage("Doomed\n")
        support.focusRow(page.editor, 0)
        support.typeText("x")
        DataStore.deletePage(page.id)
        wait(2300)
        compare(Object.keys(DataStore.getPage(page.id)).length, 0)
        verify(page.editor.dirty)
        compare(savedSpy.count, 0)
    }

    function test_failedStoreKeepsTheEditsAndRetries() {
        const page = openPage("Base\n")
        support.focusRow(page.editor, 0)
        support.typeText("1")
        DataStore.closeDatabase()
        wait(1150)
        verify(page.editor.dirty)
        compare(savedSpy.count, 0)
        verify(DataStore.initialize())
        // The forced flush tries again while the edits are unsaved.
        tryCompare(page.editor, "dirty", false, 2500)
        compare(support.stored(page.id), "Base1\n")
        compare(savedSpy.count, 1)
    }

    function test_unsavedEditsSurvive_data() {
        return [{ tag: "editor destroyed" }, { tag: "page reloaded" }]
    }

    function test_unsavedEditsSurvive(data) {
        const page = openPage("Text\n")
        support.focusRow(page.editor, 0)
        support.typeText("!")
        wait(200)
        if (data.tag === "editor destroyed") {
            page.editor.destroy()
            wait(0)
        } else {
            page.editor.loadPage(page.id)
            compare(page.editor.blocksModel.get(0).content, "Text!")
        }
        compare(support.stored(page.id), "Text!\n")
    }

    function test_titleFieldReportsEditsForItsOwnPage() {
        const first = support.makePage("a\n", "First")
        const second = support.makePage("b\n", "Second")
        const editor = makeEditor({ pageTitle: "First" })
        editor.loadPage(first)
        const title = findChild(editor, "titleInput")
        const edited = []
        const finished = []
        const moves = []
        editor.titleEdited.connect((t) => edited.push(t))
        editor.titleEditingFinished.connect((id, t) => finished.push([id, t]))
        editor.cursorMoved.connect((b, p) => moves.push([b, p]))

        title.forceActiveFocus()
        title.cursorPosition = title.length
        keyClick("X")
        compare(edited, ["FirstX"])
        keyClick(Qt.Key_Backspace)
        // Back to the text it had at focus-in: nothing to commit.
        support.focusRow(editor, 0)
        compare(finished.length, 0)
        verify(moves.some(move => move[0] === -1 && move[1] === -1), JSON.stringify(moves))

        // A page change while the user types commits the typed title for the
        // page it was typed on, never the next page's title.
        title.forceActiveFocus()
        keyClick("Y")
        editor.loadPage(second)
        editor.pageTitle = "Second"
        compare(finished, [[first, "FirstY"]])
        compare(title.text, "Second")
        support.focusRow(editor, 0)
        compare(finished.length, 1)
    }

    function test_titleKeysMoveToTheContent_data() {
        return [{ tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Tab", key: Qt.Key_Tab }, { tag: "Shift+Return", key: Qt.Key_Return, modifiers: Qt.ShiftModifier }]
    }

    function test_titleKeysMoveToTheContent(data) {
        const page = openPage("First row\n\nSecond\n")
        page.editor.pageTitle = "Name"
        const title = findChild(page.editor, "titleInput")
        title.forceActiveFocus()
        keyClick(data.key, data.modifiers || Qt.NoModifier)
        compare(title.text, "Name")
        tryVerify(() => support.focusedRow(page.editor) === 0, 1000)
        compare(support.caret(page.editor, 0), "First row".length)
    }

    function test_titlePlaceholderOnlyWhenEmptyAndUnfocused() {
        const page = openPage("x\n")
        const title = findChild(page.editor, "titleInput")
        const placeholder = findChild(title, "titlePlaceholder")
        compare(placeholder.text, "Untitled")
        verify(placeholder.visible)
        page.editor.pageTitle = "Named"
        verify(!placeholder.visible)
        page.editor.pageTitle = ""
        title.forceActiveFocus()
        verify(!placeholder.visible)
    }

    function test_columnWidth_data() {
        return [{ tag: "wide", width: 1200, column: 720 }, { tag: "narrow", width: 500, column: 436 }]
    }

    function test_columnWidth(data) {
        const page = openPage("x\n")
        page.editor.width = data.width
        const row = support.delegate(page.editor, 0)
        tryCompare(row, "width", data.column)
        const left = row.mapToItem(page.editor, 0, 0).x
        verify(left >= ThemeManager.spacingXXLarge)
    }

    function test_addBlockAppendsAParagraphWithTheCaret() {
        const page = openPage("### Head\n")
        page.editor.blocksModel.setProperty(0, "depth", 3)
        const add = findChild(page.editor, "addBlockRow")
        mouseClick(add, 30, add.height - 20)
        compare(page.editor.blocksModel.count, 2)
        compare(page.editor.blocksModel.get(1).blockType, "paragraph")
        compare(page.editor.blocksModel.get(1).depth, 0)
        tryVerify(() => support.focusedRow(page.editor) === 1, 1000)
        page.editor.performUndo()
        compare(page.editor.blocksModel.count, 1)
    }
}
