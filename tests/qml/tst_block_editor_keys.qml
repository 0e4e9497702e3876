// Keys of the block editor: Enter and Backspace rules, structure keys, moving between blocks, undo and redo with the caret put back, deferred focus and search jumps.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorKeys"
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

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function openPage(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        return editor
    }

    function waitForFocus(editor, row) {
        tryVerify(() => support.focusedRow(editor) === row, 1500, "focus in row " + row)
    }

    function test_enter_data() {
        return [
            { tag: "end of text", text: "Hello\n", row: 0, caret: -1, types: ["paragraph", "paragraph"],
              contents: ["Hello", ""], focus: 1, focusCaret: 0 },
            { tag: "middle of text", text: "Hello\n", row: 0, caret: 2, types: ["paragraph", "paragraph"],
              contents: ["Hello", ""], focus: 1, focusCaret: 0 },
            { tag: "start of text", text: "Hello\n", row: 0, caret: 0, types: ["paragraph", "paragraph"],
              contents: ["", "Hello"], focus: 0, focusCaret: 0 },
            { tag: "bullet end", text: "- milk\n", row: 0, caret: -1, types: ["bulleted", "bulleted"],
              contents: ["- milk", "- "], focus: 1, focusCaret: 2 },
            { tag: "bullet start", text: "- milk\n", row: 0, caret: 0, types: ["bulleted", "bulleted"],
              contents: ["- ", "- milk"], focus: 0, focusCaret: 2 },
            { tag: "bare bullet", text: "- milk\n", row: 0, caret: -1, types: ["bulleted", "paragraph"],
              contents: ["- milk", ""], focus: 1, focusCaret: 0, twice: true }
        ]
    }

    function test_enter(data) {
        const editor = openPage(data.text)
        support.focusRow(editor, data.row, data.caret)
        keyClick(Qt.Key_Return)
        if (data.twice) {
            waitForFocus(editor, 1)
            keyClick(Qt.Key_Return)
        }
        tryCompare(editor.blocksModel, "count", data.types.length)
        tryVerify(() => support.types(editor).join() === data.types.join(), 1000, support.types(editor).join())
        compare(support.contents(editor), data.contents)
        waitForFocus(editor, data.focus)
        compare(support.caret(editor, data.focus), data.focusCaret)
    }

    function test_enterInAnEmptyParagraphAddsBelow() {
        const editor = openPage("a\n")
        editor.blocksModel.insert(1, { blockType: "paragraph", content: "", depth: 2 })
        support.focusRow(editor, 1, 0)
        keyClick(Qt.Key_Return)
        tryCompare(editor.blocksModel, "count", 3)
        compare(editor.blocksModel.get(2).depth, 2)
        waitForFocus(editor, 2)
    }

    function test_enterInAnEmptyTodoMakesAParagraphThatTakesTheNextKey() {
        const editor = openPage("- [ ] \n")
        compare(editor.blocksModel.get(0).blockType, "todo")
        editor.blocksModel.setProperty(0, "checked", true)
        support.focusRow(editor, 0, 0)
        keyClick(Qt.Key_Return)
        tryCompare(editor.blocksModel.get(0), "blockType", "paragraph")
        compare(editor.blocksModel.count, 1)
        compare(editor.blocksModel.get(0).checked, false)
        // The row got a new component after the key; the caret went with it.
        waitForFocus(editor, 0)
        keyClick("x")
        compare(editor.blocksModel.get(0).content, "x")
    }

    function test_backspaceOnEmptyRows() {
        const editor = openPage("one\n\ntwo\n")
        editor.blocksModel.insert(0, { blockType: "paragraph", content: "" })
        editor.blocksModel.insert(3, { blockType: "paragraph", content: "" })
        editor.blocksModel.clearUndoStack()
        // Row 0: nothing happens.
        support.focusRow(editor, 0)
        keyClick(Qt.Key_Backspace)
        wait(50)
        compare(editor.blocksModel.count, 4)
        // Row 3: the caret goes to the end of row 2, then the row goes.
        support.focusRow(editor, 3)
        keyClick(Qt.Key_Backspace)
        compare(support.focusedRow(editor), 2)
        compare(support.caret(editor, 2), 3)
        tryCompare(editor.blocksModel, "count", 3)
        compare(support.contents(editor), ["", "one", "two"])
        editor.performUndo()
        compare(support.contents(editor), ["", "one", "two", ""])
    }

    function test_backspaceTargetThatGotTextMeanwhileStays() {
        const editor = openPage("one\n")
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        support.focusRow(editor, 1)
        support.delegate(editor, 1).blockBackspaceOnEmpty()
        // A peer's text reaches the row before the deferred removal runs.
        editor.blocksModel.setProperty(1, "content", "arrived")
        wait(50)
        compare(support.contents(editor), ["one", "arrived"])
    }

    function test_deleteTheOnlyRowIsOneStep() {
        const editor = openPage("Only\n")
        editor.deleteBlockAt(0)
        compare(support.contents(editor), [""])
        waitForFocus(editor, 0)
        editor.performUndo()
        compare(support.contents(editor), ["Only"])
        compare(editor.blocksModel.count, 1)
        editor.performRedo()
        compare(support.contents(editor), [""])
    }

    function test_deleteBlockAtMovesTheCaret() {
        const editor = openPage("a\n\nbb\n\nccc\n")
        support.focusRow(editor, 2, 1)
        editor.deleteBlockAt(1, false)
        compare(support.contents(editor), ["a", "ccc"])
        wait(100)
        compare(support.focusedRow(editor), 1)
        compare(support.caret(editor, 1), 1)
        editor.deleteBlockAt(0)
        tryVerify(() => support.focusedRow(editor) === 0 && support.caret(editor, 0) === 3, 1000)
    }

    function test_structureKeys_data() {
        return [
            { tag: "Tab", key: Qt.Key_Tab, row: 1, depth: [0, 3, 0], order: ["a", "b", "c"], startDepth: 2 },
            { tag: "Tab at 5", key: Qt.Key_Tab, row: 1, depth: [0, 5, 0], order: ["a", "b", "c"], startDepth: 5 },
            { tag: "Shift+Tab", key: Qt.Key_Backtab, row: 1, depth: [0, 1, 0], order: ["a", "b", "c"], startDepth: 2 },
            { tag: "Shift+Tab at 0", key: Qt.Key_Backtab, row: 1, depth: [0, 0, 0], order: ["a", "b", "c"], startDepth: 0 },
            { tag: "Alt+Down on row 0", key: Qt.Key_Down, modifiers: Qt.AltModifier, row: 0, depth: [0, 0, 0],
              order: ["b", "a", "c"], startDepth: 0 },
            { tag: "Alt+Up on row 0", key: Qt.Key_Up, modifiers: Qt.AltModifier, row: 0, depth: [0, 0, 0],
              order: ["a", "b", "c"], startDepth: 0 },
            { tag: "Alt+Down on the last row", key: Qt.Key_Down, modifiers: Qt.AltModifier, row: 2, depth: [0, 0, 0],
              order: ["a", "b", "c"], startDepth: 0 }
        ]
    }

    function test_structureKeys(data) {
        const editor = openPage("a\n\nb\n\nc\n")
        editor.blocksModel.setProperty(1, "depth", data.startDepth)
        editor.blocksModel.clearUndoStack()
        support.focusRow(editor, data.row)
        keyClick(data.key, data.modifiers || Qt.NoModifier)
        compare(support.contents(editor), data.order)
        compare([0, 1, 2].map(i => editor.blocksModel.get(i).depth), data.depth)
        const changed = data.order.join() !== "a,b,c" || data.depth[1] !== data.startDepth
        compare(editor.dirty, changed)
    }

    function test_indentMovesTheContent() {
        const editor = openPage("a\n\nb\n")
        const row = support.delegate(editor, 1)
        const before = row.textControl.mapToItem(editor, 0, 0).x
        support.focusRow(editor, 1)
        keyClick(Qt.Key_Tab)
        compare(row.textControl.mapToItem(editor, 0, 0).x - before, ThemeManager.blockIndent)
    }

    function test_upAndDownBetweenBlocks() {
        const editor = openPage("first\n\nsecond row\n\nthird\n")
        support.focusRow(editor, 2, 3)
        keyClick(Qt.Key_Up)
        compare(support.focusedRow(editor), 1)
        const caretAtOne = support.caret(editor, 1)
        verify(caretAtOne >= 2 && caretAtOne <= 4, "caret under the same x: " + caretAtOne)
        keyClick(Qt.Key_Down)
        compare(support.focusedRow(editor), 2)
        // Up in row 0 and Down in the last row stay in the row.
        support.focusRow(editor, 0, 2)
        keyClick(Qt.Key_Up)
        compare(support.focusedRow(editor), 0)
        support.focusRow(editor, 2, 2)
        keyClick(Qt.Key_Down)
        compare(support.focusedRow(editor), 2)
    }

    function test_upInsideAWrappedParagraph() {
        const editor = openPage("short\n\n" + "word ".repeat(60) + "\n")
        const wrapped = support.delegate(editor, 1)
        verify(wrapped.textControl.lineCount > 2)
        support.focusRow(editor, 1, -1)
        keyClick(Qt.Key_Up)
        compare(support.focusedRow(editor), 1)
        verify(support.caret(editor, 1) < wrapped.textControl.length)
    }

    function test_focusBlockAtClampsTheCaret() {
        const editor = openPage("x\n\ny\n\nabc\n")
        editor.focusBlockAt(2, 100)
        compare(support.caret(editor, 2), 3)
        editor.focusBlockAt(2, 1)
        editor.focusBlockAt(2)
        compare(support.caret(editor, 2), 3)
        editor.focusBlockAt(7, 0)
        compare(support.focusedRow(editor), 2)
    }

    function test_deferredFocusWaitsForTheRow() {
        const editor = openPage("a\n\nb\n\nc\n")
        editor.focusBlockAtDeferred(7, 0)
        wait(300)
        for (let i = 0; i < 5; ++i)
            editor.blocksModel.append({ blockType: "paragraph", content: "row " + i })
        waitForFocus(editor, 7)
        // The requested offset holds on a retry.
        compare(support.caret(editor, 7), 0)
    }

    function test_deferredFocusGivesUp() {
        const editor = openPage("a\n\nb\n\nc\n")
        support.focusRow(editor, 0)
        editor.focusBlockAtDeferred(7, 0)
        // Its retries run out on the timer's own count, however late a
        // loaded machine fires it.
        const retries = findChild(editor, "focusRetryTimer")
        verify(retries)
        tryVerify(() => !retries.running, 10000)
        for (let i = 0; i < 5; ++i)
            editor.blocksModel.append({ blockType: "paragraph", content: "late " + i })
        wait(150)
        compare(support.focusedRow(editor), 0)
    }

    function test_searchJump() {
        const editor = openPage("zero\n\none\n\ntwo\n\nthree\n\nfour\n\nfive\n")
        editor.focusSearchResult("", 5)
        compare(editor.searchHighlightBlockIndex, 5)
        verify(support.delegate(editor, 5).searchHighlighted)
        waitForFocus(editor, 5)
        compare(support.caret(editor, 5), 0)
        tryCompare(editor, "searchHighlightBlockIndex", -1, 2000)
        editor.focusSearchResult("no such id")
        waitForFocus(editor, 0)
        compare(support.caret(editor, 0), 4)
    }

    function test_caretIndicatorFollowsArrowKeys() {
        const editor = openPage("abc\n")
        support.focusRow(editor, 0, 1)
        keyClick(Qt.Key_Right)
        verify(editor.cursorMotionIndicatorActive)
        const bar = findChild(support.delegate(editor, 0), "localCursorIndicator")
        verify(bar.visible)
        tryCompare(editor, "cursorMotionIndicatorActive", false, 500)
        verify(!bar.visible)
        keyClick(Qt.Key_Left, Qt.ControlModifier)
        verify(!editor.cursorMotionIndicatorActive)
    }

    function test_undoRedoPutTheCaretBack() {
        const editor = openPage("zero\n\none\n\nHello world\n")
        support.focusRow(editor, 2, 5)
        support.typeText("abc")
        compare(editor.blocksModel.get(2).content, "Helloabc world")
        wait(700)
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        tryCompare(editor.blocksModel.get(2), "content", "Hello world")
        waitForFocus(editor, 2)
        tryVerify(() => support.caret(editor, 2) === 5, 1000)
        keyClick(Qt.Key_Z, Qt.ControlModifier | Qt.ShiftModifier)
        tryCompare(editor.blocksModel.get(2), "content", "Helloabc world")
        tryVerify(() => support.caret(editor, 2) === 8, 1000)
        keyClick(Qt.Key_Z, Qt.ControlModifier | Qt.AltModifier)
        tryCompare(editor.blocksModel.get(2), "content", "Hello world")
        keyClick(Qt.Key_Y, Qt.ControlModifier)
        tryCompare(editor.blocksModel.get(2), "content", "Helloabc world")
    }

    function test_typingInTwoRowsIsTwoSteps() {
        const editor = openPage("one\n\ntwo\n")
        support.focusRow(editor, 0)
        support.typeText("1")
        support.focusRow(editor, 1, 0)
        support.typeText("2")
        editor.performUndo()
        compare(support.contents(editor), ["one1", "two"])
        tryVerify(() => support.focusedRow(editor) === 1 && support.caret(editor, 1) === 0, 1000)
        editor.performUndo()
        compare(support.contents(editor), ["one", "two"])
    }

    function test_wordAndEnterUndoTogether() {
        const editor = openPage("start\n")
        support.focusRow(editor, 0)
        support.typeText(" word")
        keyClick(Qt.Key_Return)
        tryCompare(editor.blocksModel, "count", 2)
        editor.performUndo()
        compare(support.contents(editor), ["start"])
        tryVerify(() => support.focusedRow(editor) === 0 && support.caret(editor, 0) === 5, 1000)
    }

    function test_toggleAfterTypingUndoesSeparately() {
        const editor = openPage("text\n")
        support.focusRow(editor, 0)
        support.typeText("s")
        editor.finalizeTypingMacro()
        keyClick(Qt.Key_Tab)
        compare(editor.blocksModel.get(0).depth, 1)
        editor.performUndo()
        compare(editor.blocksModel.get(0).depth, 0)
        compare(editor.blocksModel.get(0).content, "texts")
        editor.performUndo()
        compare(editor.blocksModel.get(0).content, "text")
    }

    function test_newEditDropsRedo() {
        const editor = openPage("a\n")
        support.focusRow(editor, 0)
        support.typeText("b")
        editor.performUndo()
        tryVerify(() => support.focusedRow(editor) === 0 && support.caret(editor, 0) === 1, 1000)
        support.typeText("c")
        editor.finalizeTypingMacro()
        editor.performRedo()
        compare(editor.blocksModel.get(0).content, "ac")
        compare(editor.cursorRedoStack.length, 0)
    }

    function test_nothingOfTheLastPageAfterLoadPage() {
        const first = support.makePage("First page text\n")
        const second = support.makePage("Second\n\nrows\n")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(first)
        support.focusRow(editor, 0, 5)
        support.typeText("xyz")
        keyClick(Qt.Key_Return)
        tryCompare(editor.blocksModel, "count", 2)
        editor.loadPage(second)
        compare(editor.typingMacroActive, false)
        compare(editor.cursorUndoStack.length, 0)
        compare(editor.cursorRedoStack.length, 0)
        editor.performUndo()
        compare(support.contents(editor), ["Second", "rows"])
        // A step on this page gets its own caret back, not one of the last page.
        support.focusRow(editor, 1, 2)
        support.typeText("!")
        editor.performUndo()
        compare(support.contents(editor), ["Second", "rows"])
        tryVerify(() => support.focusedRow(editor) === 1 && support.caret(editor, 1) === 2, 1000)
    }

    function test_shiftDownSelectsOneStepPerPress() {
        const editor = openPage("one\n\ntwo three\n\nfour\n\nfive\n\nsix\n")
        support.focusRow(editor, 1, 3)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(editor.selectionAnchorBlockIndex, 1)
        compare(editor.selectionFocusBlockIndex, 1)
        compare(editor.selectionFocusPos, "two three".length)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(editor.selectionFocusBlockIndex, 2)
        verify(editor.hasCrossBlockSelection)
        tryVerify(() => support.focusedRow(editor) === 2, 1000)
        compare(support.caret(editor, 2), 4)
        keyClick(Qt.Key_Up, Qt.ShiftModifier)
        compare(editor.selectionFocusBlockIndex, 1)
        compare(editor.selectionFocusPos, 0)
    }

    function test_pageDownInAShortDocument() {
        const editor = openPage("one\n\ntwo\n\nthree\n")
        waitForRendering(editor)
        support.focusRow(editor, 1, 1)
        const flickable = findChild(editor, "blockEditorFlickable")
        keyClick(Qt.Key_PageDown)
        compare(flickable.contentY, 0)
        compare(support.focusedRow(editor), 1)
        compare(support.caret(editor, 1), 1)
    }

    function test_caretRevealFollowsTheCaret() {
        const rows = []
        for (let i = 0; i < 80; ++i)
            rows.push("row " + i)
        const editor = openPage(rows.join("\n\n") + "\n")
        waitForRendering(editor)
        const flickable = findChild(editor, "blockEditorFlickable")
        editor.focusDocumentEnd()
        tryVerify(() => support.focusedRow(editor) === 79, 2000)
        tryVerify(() => flickable.contentY > 0, 1000)
        const tc = support.delegate(editor, 79).textControl
        const caretY = tc.mapToItem(flickable, 0, tc.cursorRectangle.y).y
        verify(caretY >= 0 && caretY + tc.cursorRectangle.height <= flickable.height, "caret at " + caretY)
        // Back to the top: the first row is shown again.
        editor.focusDocumentStart()
        tryCompare(flickable, "contentY", 0, 1000)
    }

    function test_keyboardInsetFromTheOverride() {
        const editor = openPage("x\n")
        const windowHeight = editor.windowHeight()
        compare(editor.keyboardInset, 0)
        editor.keyboardTopYOverride = windowHeight - 300
        compare(editor.keyboardInset, 300)
        editor.keyboardTopYOverride = windowHeight + 50
        compare(editor.keyboardInset, 0)
        editor.keyboardTopYOverride = -10
        compare(editor.keyboardInset, windowHeight)
        editor.keyboardTopYOverride = NaN
        compare(editor.keyboardInset, 0)
    }
}
