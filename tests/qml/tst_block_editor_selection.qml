// Selection across blocks: drag, gutter and keyboard; copy, cut and delete of exactly what was selected; paste of blocks; the selection menu; reordering by the handle.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorSelection"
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
        // Rows are placed on the next frame.
        waitForRendering(editor)
        return editor
    }

    // The point of a text position of a row, in editor coordinates.
    function pointAt(editor, row, pos) {
        const tc = support.delegate(editor, row).textControl
        const r = tc.positionToRectangle(pos)
        return tc.mapToItem(editor, r.x + 1, r.y + r.height / 2)
    }

    function drag(editor, from, to) {
        mousePress(editor, from.x, from.y)
        const steps = 8
        for (let i = 1; i <= steps; ++i)
            mouseMove(editor, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps)
        mouseRelease(editor, to.x, to.y)
    }

    readonly property string page: "zero\n\nFirst **bold** line\n\nmiddle row\n\nlast line here\n\nafter\n"

    function selectMiddle(editor) {
        // Row 1 from its 6th character ("bold…") to row 3 after "last".
        drag(editor, pointAt(editor, 1, 6), pointAt(editor, 3, 4))
        verify(editor.hasCrossBlockSelection)
        compare(editor.selectionStartBlockIndex, 1)
        compare(editor.selectionEndBlockIndex, 3)
    }

    function test_dragSelectsAcrossBlocksAndCopiesTheSelectedPart() {
        const editor = openPage(page)
        selectMiddle(editor)
        verify(support.delegate(editor, 2).rangeSelected)
        verify(!support.delegate(editor, 4).rangeSelected)
        Clipboard.setText("")
        editor.copyCrossBlockSelectionToClipboard()
        compare(Clipboard.text(), "<!-- vorn-blocks v1 -->\n**bold** line\n\nmiddle row\n\nlast\n")
        compare(support.contents(editor), ["zero", "First **bold** line", "middle row", "last line here", "after"])
    }

    function test_singleRowDragIsNoCrossBlockSelection() {
        const editor = openPage(page)
        drag(editor, pointAt(editor, 2, 1), pointAt(editor, 2, 6))
        verify(!editor.hasCrossBlockSelection)
        verify(support.delegate(editor, 2).rangeSelected)
        compare(support.delegate(editor, 2).textControl.selectedText, "iddle")
    }

    function test_cutKeepsTheUnselectedEnds() {
        const editor = openPage(page)
        selectMiddle(editor)
        verify(editor.cutCrossBlockSelectionToClipboard())
        compare(support.contents(editor), ["zero", "First ", " line here", "after"])
        verify(!editor.hasCrossBlockSelection)
        editor.performUndo()
        compare(support.contents(editor), ["zero", "First **bold** line", "middle row", "last line here", "after"])
        // The cut part comes back as its blocks.
        support.focusRow(editor, 4)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(support.contents(editor), ["zero", "First **bold** line", "middle row", "last line here", "after",
                                           "**bold** line", "middle row", "last"])
        tryVerify(() => support.focusedRow(editor) === 7, 1000)
        editor.performUndo()
        compare(editor.blocksModel.count, 5)
    }

    function test_deleteKeyRemovesTheSelection() {
        const editor = openPage(page)
        support.focusRow(editor, 3, 0)
        selectMiddle(editor)
        compare(support.focusedRow(editor), 3)
        keyClick(Qt.Key_Delete)
        tryCompare(editor.blocksModel, "count", 4)
        compare(support.contents(editor), ["zero", "First ", " line here", "after"])
        tryVerify(() => support.focusedRow(editor) === 1 && support.caret(editor, 1) === 6, 1000)
        editor.performUndo()
        compare(editor.blocksModel.count, 5)
    }

    function test_gutterSelectsWholeRowsUpwards() {
        const editor = openPage("r0\n\nr1\n\nr2\n\nr3\n\nr4\n\nr5\n\nr6\n")
        editor.startBlockRangeSelection(5)
        editor.updateBlockRangeSelectionByEditorY(pointAt(editor, 2, 0).y)
        editor.endBlockRangeSelection()
        for (let i = 2; i <= 5; ++i)
            verify(support.delegate(editor, i).rangeSelected)
        verify(!support.delegate(editor, 6).rangeSelected)
        editor.copyCrossBlockSelectionToClipboard()
        compare(MarkdownBlocks.parse(Clipboard.text()).map(b => b.content), ["r2", "r3", "r4", "r5"])
    }

    function test_deletingEveryRowLeavesOneEmptyParagraph() {
        const editor = openPage("a\n\nb\n\nc\n")
        editor.startBlockRangeSelection(0)
        editor.updateBlockRangeSelectionByEditorY(pointAt(editor, 2, 0).y)
        editor.endBlockRangeSelection()
        verify(editor.deleteCrossBlockSelection())
        compare(support.contents(editor), [""])
    }

    function test_shiftPressInTheGutter() {
        const editor = openPage("a\n\nb\n\nc\n")
        editor.extendBlockRangeSelectionToIndex(1)
        compare(editor.selectionAnchorBlockIndex, 1)
        verify(!editor.hasCrossBlockSelection)
        editor.extendBlockRangeSelectionToIndex(2)
        compare(editor.selectionAnchorBlockIndex, 1)
        verify(editor.hasCrossBlockSelection)
    }

    function test_rightPressOpensTheMenuOnlyOnSelectedRows() {
        const editor = openPage(page)
        selectMiddle(editor)
        const menu = findChild(editor, "multiBlockContextMenu")
        const inside = pointAt(editor, 2, 2)
        mousePress(editor, inside.x, inside.y, Qt.RightButton)
        mouseRelease(editor, inside.x, inside.y, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        compare(menu.count, 4)
        compare(menu.itemAt(0).text, "Cut")
        compare(menu.itemAt(1).text, "Copy")
        compare(menu.itemAt(3).text, "Delete")
        menu.close()
        tryVerify(() => !menu.visible, 1000)
        const outside = pointAt(editor, 4, 1)
        mousePress(editor, outside.x, outside.y, Qt.RightButton)
        mouseRelease(editor, outside.x, outside.y, Qt.RightButton)
        wait(50)
        verify(!menu.opened)
    }

    function test_pageChangeClearsTheSelection() {
        const editor = openPage(page)
        selectMiddle(editor)
        editor.loadPage(support.makePage("one\n\ntwo\n\nthree\n\nfour\n"))
        verify(!editor.hasCrossBlockSelection)
        compare(editor.selectionAnchorBlockIndex, -1)
        verify(!support.delegate(editor, 2).rangeSelected)
        verify(!editor.selectionDragging)
    }

    function test_pasteBlocksIntoAnEmptyParagraphTakesItsPlace() {
        const editor = openPage("top\n")
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        Clipboard.setText(MarkdownBlocks.serialize([{ blockType: "todo", content: "task", checked: true },
                                                    { blockType: "code", content: "x = 1", language: "js" }]))
        support.focusRow(editor, 1)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(support.types(editor), ["paragraph", "todo", "code"])
        compare(editor.blocksModel.get(1).checked, true)
        compare(editor.blocksModel.get(2).language, "js")
        editor.performUndo()
        compare(support.types(editor), ["paragraph", "paragraph"])
    }

    function test_plainTextPastesIntoTheRow() {
        const editor = openPage("top\n")
        Clipboard.setText("<!-- vorn-blocks v1 -->\n")
        support.focusRow(editor, 0)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(editor.blocksModel.count, 1)
        // Stored escaped: the renderer would read it as a comment and hide it.
        compare(editor.blocksModel.get(0).content, "top\\<!-- vorn-blocks v1 -->\n")
    }

    function test_reorderByTheHandle() {
        const editor = openPage("r0\n\nr1\n\nr2\n\nr3\n\nr4\n")
        editor.startReorderBlock(1)
        for (const row of [2, 3, 4])
            editor.updateReorderBlockByEditorY(pointAt(editor, row, 0).y)
        editor.endReorderBlock()
        compare(support.contents(editor), ["r0", "r2", "r3", "r4", "r1"])
        verify(editor.dirty)
        editor.performUndo()
        compare(support.contents(editor), ["r0", "r2", "r3", "r1", "r4"])
        editor.performUndo()
        editor.performUndo()
        compare(support.contents(editor), ["r0", "r1", "r2", "r3", "r4"])
    }

    function test_gutterByMouse() {
        const editor = openPage("r0\n\nr1\n\nr2\n\nr3\n")
        const row = support.delegate(editor, 1)
        // Over the row, then left onto its handle and strip outside it.
        const inside = row.mapToItem(editor, 20, row.height / 2)
        mouseMove(editor, inside.x, inside.y)
        const handleX = row.mapToItem(editor, ThemeManager.spacingSmall - 38 + 14 + 12, 0).x
        const stripX = row.mapToItem(editor, ThemeManager.spacingSmall - 38 + 7, 0).x
        mouseMove(editor, row.mapToItem(editor, 4, 0).x, inside.y)
        mouseMove(editor, handleX, inside.y)
        mouseMove(editor, stripX, inside.y)
        mouseMove(editor, handleX, inside.y)
        // Dragging the handle to row 3 moves the row there.
        mousePress(editor, handleX, inside.y)
        for (const target of [2, 3])
            mouseMove(editor, handleX, pointAt(editor, target, 0).y)
        mouseRelease(editor, handleX, pointAt(editor, 3, 0).y)
        compare(support.contents(editor), ["r0", "r2", "r3", "r1"])
        // A press on the strip selects whole rows.
        const strip = support.delegate(editor, 0)
        const y0 = strip.mapToItem(editor, 0, strip.height / 2).y
        mouseMove(editor, row.mapToItem(editor, 20, 0).x, y0)
        mouseMove(editor, stripX, y0)
        mousePress(editor, stripX, y0)
        mouseMove(editor, stripX, pointAt(editor, 1, 0).y)
        mouseMove(editor, stripX, pointAt(editor, 2, 0).y)
        mouseRelease(editor, stripX, pointAt(editor, 2, 0).y)
        compare(editor.selectionStartBlockIndex, 0)
        compare(editor.selectionEndBlockIndex, 2)
    }
}
