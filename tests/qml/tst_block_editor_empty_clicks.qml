// A click on the editor's room that no row takes (below or between the rows' texts, beside them) puts the caret where typing continues, and the typed keys are stored.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorEmptyClicks"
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

    function open(text) {
        const id = support.makePage(text)
        // The window gives the editor its page's title.
        const editor = createTemporaryObject(editorComponent, testCase, { pageTitle: "Test page" })
        editor.loadPage(id)
        waitForRendering(editor)
        return { id: id, editor: editor }
    }

    // The row as it stands, without making its block.
    function rowItem(editor, row) {
        const item = findChild(editor, "blockDelegate_" + row)
        verify(item, "row " + row)
        return item
    }

    // Where each case clicks, in the coordinates of the row it names:
    // "below" 17 px under the last row's text (9 px under the row), "under"
    // 5 px under a row's text (inside the row), "above" 2 px over its text,
    // "left" and "right" beside the content column (and the row's gutter)
    // on the text's middle, "far below" in the room under "Add a block".
    function clickPoint(editor, place, row) {
        const item = rowItem(editor, row)
        const column = item.parent
        switch (place) {
        case "below": return { item: item, x: item.width / 2, y: item.height + 9 }
        case "under": return { item: item, x: item.width / 2, y: item.height - 3 }
        case "above": return { item: item, x: item.width / 2, y: ThemeManager.spacingSmall - 2 }
        case "left": return { item: column, x: -column.x / 2, y: item.y + item.height / 2 }
        case "right": return { item: column, x: column.width + 12, y: item.y + item.height / 2 }
        case "far below": return { item: column, x: column.width / 2,
                                   y: findChild(editor, "addBlockRow").y + findChild(editor, "addBlockRow").height + 60 }
        }
        fail("unknown place " + place)
    }

    // Each page is clicked once on a fresh editor (no row has the keys),
    // with the pointer arriving first (the row makes its block) or not (the
    // row still shows its preview); "xy" typed next lands as stored.
    function test_clickTakesTheTyping_data() {
        const rows = [
            { tag: "below a paragraph", text: "Hello\n", place: "below", row: 0, stored: "Helloxy\n", focus: 0 },
            { tag: "below the last of two", text: "One\n\nTwo\n", place: "below", row: 1, stored: "One\n\nTwoxy\n", focus: 1 },
            { tag: "between two paragraphs, under the first", text: "One\n\nTwo\n", place: "under", row: 0,
              stored: "Onexy\n\nTwo\n", focus: 0 },
            { tag: "between two paragraphs, over the second", text: "One\n\nTwo\n", place: "above", row: 1,
              stored: "Onexy\n\nTwo\n", focus: 0 },
            { tag: "over the first row's text", text: "Hello\n", place: "above", row: 0, stored: "Hello\n", focus: -1 },
            { tag: "right of a line", text: "One\n\nTwo\n", place: "right", row: 0, stored: "Onexy\n\nTwo\n", focus: 0 },
            { tag: "left of a line", text: "One\n\nTwo\n", place: "left", row: 1, stored: "One\n\nxyTwo\n", focus: 1 },
            { tag: "under Add a block", text: "One\n\nTwo\n", place: "far below", row: 1, stored: "One\n\nTwoxy\n", focus: 1 },
            { tag: "below a divider", text: "Text\n\n---\n", place: "below", row: 1, stored: "Textxy\n\n---\n", focus: 0 },
            { tag: "below a heading", text: "# Title\n", place: "below", row: 0, stored: "# Titlexy\n", focus: 0 },
            { tag: "below a to-do", text: "- [ ] task\n", place: "below", row: 0, stored: "- [ ] taskxy\n", focus: 0 }
        ]
        const out = []
        for (const r of rows) {
            out.push(Object.assign({}, r, { tag: r.tag + ", pointer arrived", hover: true }))
            out.push(Object.assign({}, r, { tag: r.tag + ", preview", hover: false }))
        }
        return out
    }

    function test_clickTakesTheTyping(data) {
        const page = open(data.text)
        const editor = page.editor
        compare(support.focusedRow(editor), -1)
        const p = clickPoint(editor, data.place, data.row)
        if (data.hover) {
            mouseMove(p.item, p.x, p.y)
            // The row the pointer crossed on its way makes its block.
            const crossed = rowItem(editor, data.row)
            mouseMove(crossed, crossed.width / 2, crossed.height / 2)
            mouseMove(p.item, p.x, p.y)
        }
        mouseClick(p.item, p.x, p.y)
        if (data.focus >= 0) {
            tryVerify(() => support.focusedRow(editor) === data.focus, 1000,
                      "focus in row " + data.focus + ", is " + support.focusedRow(editor))
        } else {
            // Nothing takes text above the first row but the title.
            const title = findChild(editor, "titleInput")
            tryVerify(() => title.activeFocus, 1000, "the title has the keys")
            support.typeText("xy")
            compare(title.text, "Test pagexy")
        }
        if (data.focus >= 0)
            support.typeText("xy")
        editor.flushIfDirty()
        compare(support.stored(page.id), data.stored)
    }

    // A board's own room is the board's: a click on it leaves the keys where
    // they were. Below a board with cards, the keys go to its last card.
    function test_aroundABoard() {
        const board = "<!-- vorn-kanban v1 " + JSON.stringify({ name: "B", columns: [{ title: "1", cards: ["A", "Z"] }],
                                                                 wrapColumns: true }) + " -->"
        const page = open("Above\n\n" + board + "\n")
        const editor = page.editor
        support.focusRow(editor, 0)
        const boardRow = rowItem(editor, 1)
        mouseClick(boardRow, boardRow.width - 6, boardRow.height - 4)
        wait(50)
        compare(support.focusedRow(editor), 0)
        mouseClick(boardRow, boardRow.width / 2, boardRow.height + 9)
        const block = boardRow.blockControl
        tryVerify(() => block.cardEditorAt(0, 1) && block.cardEditorAt(0, 1).activeFocus, 1000, "the last card has the keys")
        support.typeText("q")
        block.commitPendingEdits()
        compare(block.boardColumns[0].cards, ["A", "Zq"])
    }
}
