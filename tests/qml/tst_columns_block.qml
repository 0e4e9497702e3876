// The columns block in the editor: content it cannot read is never overwritten, other keys survive an edit, and the keys of a column.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "ColumnsBlock"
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

    function columnsLine(json) {
        return "<!-- vorn-columns v1 " + json + " -->"
    }

    function open(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        return { id: id, editor: editor }
    }

    function columnEdit(editor, row, column) {
        const block = support.delegate(editor, row).blockControl
        return findChild(findChild(block, "column_" + column), "columnEdit")
    }

    function clickInto(edit) {
        mouseClick(edit, 5, 5)
        verify(edit.activeFocus)
    }

    // Stored by a peer in a form this block cannot read: typing changes
    // nothing, and an edit elsewhere saves the line as it was.
    function test_unreadableContentStaysByteIdentical_data() {
        return [
            { tag: "cols a string", json: "{\"cols\":\"x\"}" },
            { tag: "cols of objects", json: "{\"cols\":[{\"a\":1}]}" },
            { tag: "nested arrays", json: "{\"cols\":[[\"a\"],\"b\"]}" }
        ]
    }

    function test_unreadableContentStaysByteIdentical(data) {
        const page = open("Before\n\n" + columnsLine(data.json) + "\n\nAfter\n")
        compare(page.editor.blocksModel.get(1).content, data.json)
        const edit = columnEdit(page.editor, 1, 0)
        verify(edit.readOnly)
        clickInto(edit)
        support.typeText("typed")
        keyClick(Qt.Key_Backspace)
        compare(edit.text, "")
        compare(page.editor.blocksModel.get(1).content, data.json)
        support.focusRow(page.editor, 2)
        support.typeText(" more")
        page.editor.flushIfDirty()
        const stored = support.stored(page.id)
        verify(stored.indexOf("After more") >= 0, stored)
        verify(stored.indexOf(columnsLine(data.json)) >= 0, stored)
    }

    function test_otherKeysSurviveAnEdit() {
        const json = "{\"cols\":[\"a\",\"b\"],\"meta\":{\"by\":\"peer\"},\"ratio\":[1,2]}"
        const page = open(columnsLine(json) + "\n")
        const edit = columnEdit(page.editor, 0, 1)
        clickInto(edit)
        edit.cursorPosition = 1
        keyClick("x")
        const written = JSON.parse(page.editor.blocksModel.get(0).content)
        compare(written.cols, ["a", "bx"])
        compare(written.meta, { by: "peer" })
        compare(written.ratio, [1, 2])
        compare(edit.cursorPosition, 2)
    }

    function test_readableForms_data() {
        return [
            { tag: "two empty", json: "{\"cols\":[\"\",\"\"]}", shown: ["", ""], typed: "{\"cols\":[\"a\",\"\"]}" },
            { tag: "three", json: "{\"cols\":[\"p\",\"q\",\"r\"]}", shown: ["p", "q", "r"],
              typed: "{\"cols\":[\"ap\",\"q\",\"r\"]}" },
            { tag: "one", json: "{\"cols\":[\"solo\"]}", shown: ["solo"], typed: "{\"cols\":[\"asolo\"]}" },
            { tag: "scalars", json: "{\"cols\":[5,null]}", shown: ["5", ""], typed: "{\"cols\":[\"a5\",\"\"]}" },
            { tag: "no cols", json: "{\"note\":1}", shown: ["", ""], typed: "{\"cols\":[\"a\",\"\"],\"note\":1}" }
        ]
    }

    function test_readableForms(data) {
        const page = open(columnsLine(data.json) + "\n")
        const block = support.delegate(page.editor, 0).blockControl
        const widths = []
        for (let i = 0; i < data.shown.length; ++i) {
            const edit = columnEdit(page.editor, 0, i)
            compare(edit.text, data.shown[i])
            verify(!edit.readOnly)
            widths.push(findChild(block, "column_" + i).width)
        }
        verify(!findChild(block, "column_" + data.shown.length))
        for (const width of widths)
            compare(width, widths[0])
        const inner = block.width - 2 * ThemeManager.spacingSmall
        compare(widths[0] * widths.length + ThemeManager.spacingMedium * (widths.length - 1), inner)
        const edit = columnEdit(page.editor, 0, 0)
        clickInto(edit)
        edit.cursorPosition = 0
        keyClick("a")
        compare(page.editor.blocksModel.get(0).content, data.typed)
    }

    function test_returnShiftReturnAndKeypadEnter() {
        const page = open("Above\n\n" + columnsLine("{\"cols\":[\"ab\",\"\"]}") + "\n")
        const block = support.delegate(page.editor, 1).blockControl
        const edit = columnEdit(page.editor, 1, 0)
        clickInto(edit)
        edit.cursorPosition = 1
        const before = block.height
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        compare(edit.text, "a\n\n\nb")
        verify(block.height > before)
        compare(JSON.parse(page.editor.blocksModel.get(1).content).cols[0], "a\n\n\nb")
        keyClick(Qt.Key_Return)
        tryCompare(page.editor.blocksModel, "count", 3, 1000)
        compare(support.types(page.editor), ["paragraph", "paragraph", "columns"])
        compare(page.editor.blocksModel.get(1).content, "")
        tryVerify(() => support.focusedRow(page.editor) === 1, 1000)
        clickInto(columnEdit(page.editor, 2, 1))
        keyClick(Qt.Key_Enter, Qt.KeypadModifier)
        tryCompare(page.editor.blocksModel, "count", 4, 1000)
        compare(support.types(page.editor), ["paragraph", "paragraph", "paragraph", "columns"])
    }

    function test_upAndDownLeaveOnlyFromTheEdgeLines() {
        const page = open("Above\n\n" + columnsLine("{\"cols\":[\"one\\ntwo\\nthree\",\"\"]}") + "\n\nBelow\n")
        const edit = columnEdit(page.editor, 1, 0)
        clickInto(edit)
        edit.cursorPosition = edit.text.length
        keyClick(Qt.Key_Up)
        verify(edit.activeFocus)
        keyClick(Qt.Key_Up)
        verify(edit.activeFocus)
        compare(edit.positionToRectangle(edit.cursorPosition).y, 0)
        keyClick(Qt.Key_Up)
        tryVerify(() => support.focusedRow(page.editor) === 0, 1000)
        clickInto(edit)
        edit.cursorPosition = edit.text.length
        keyClick(Qt.Key_Down)
        tryVerify(() => support.focusedRow(page.editor) === 2, 1000)
    }

    function test_backspaceInAnEmptyColumn_data() {
        return [
            { tag: "two columns", json: "{\"cols\":[\"\",\"\"]}", after: ["paragraph", "columns"] },
            { tag: "one column", json: "{\"cols\":[\"\"]}", after: ["paragraph"] }
        ]
    }

    function test_backspaceInAnEmptyColumn(data) {
        const page = open("Above\n\n" + columnsLine(data.json) + "\n")
        clickInto(columnEdit(page.editor, 1, 0))
        keyClick(Qt.Key_Backspace)
        wait(50)
        compare(support.types(page.editor), data.after)
        if (data.after.length === 1)
            tryVerify(() => support.focusedRow(page.editor) === 0 && support.caret(page.editor, 0) === 5, 1000)
    }

    function test_slashInAColumnOpensNoMenu() {
        const page = open(columnsLine("{\"cols\":[\"\",\"\"]}") + "\n")
        clickInto(columnEdit(page.editor, 0, 0))
        keyClick("/")
        wait(50)
        verify(!findChild(page.editor, "slashMenu").opened)
        compare(page.editor.blocksModel.get(0).content, "{\"cols\":[\"/\",\"\"]}")
    }

    function test_crossBlockCopyCarriesTheWholeBlock() {
        const json = "{\"cols\":[\"left\",\"right\"]}"
        const page = open("Above\n\n" + columnsLine(json) + "\n\nBelow\n")
        support.focusRow(page.editor, 0, 0)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        verify(page.editor.hasCrossBlockSelection)
        page.editor.copyCrossBlockSelectionToClipboard()
        const copied = MarkdownBlocks.parse(Clipboard.text())
        compare(copied.map(b => b.blockType), ["paragraph", "columns", "paragraph"])
        compare(copied[1].content, json)
    }
}
