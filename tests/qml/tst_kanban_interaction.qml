// The kanban block under the user's hands: keys between cards and columns, the board's shortcuts, held Backspace, dragging cards and columns, and page links in cards.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "KanbanInteraction"
    when: windowShown
    visible: true
    width: 1000
    height: 800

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

    SignalSpy { id: spy0 }
    SignalSpy { id: spy1 }
    SignalSpy { id: spy2 }
    property int _spiesUsed: 0

    function init() {
        for (const s of [spy0, spy1, spy2]) {
            s.target = null
            s.signalName = ""
            s.clear()
        }
        testCase._spiesUsed = 0
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function kanbanLine(columns) {
        return "<!-- vorn-kanban v1 " + JSON.stringify({ name: "B", columns: columns, wrapColumns: true }) + " -->"
    }

    function open(text) {
        const pageId = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(pageId)
        waitForRendering(editor)
        // Rows out of view are made after the first frame: positions taken
        // before then move.
        tryVerify(() => !editor._rowsWaiting, 2000)
        return { id: pageId, editor: editor }
    }

    function panelOf(block, c) {
        return findChild(block, "columnRepeater").itemAt(c)
    }

    function blockOf(editor, row) {
        return support.delegate(editor, row).blockControl
    }

    function spyOn(target, signalName) {
        const s = [spy0, spy1, spy2][testCase._spiesUsed++]
        s.target = target
        s.signalName = signalName
        s.clear()
        return s
    }

    function cardsOf(block) {
        return block.boardColumns.map(c => c.cards.slice())
    }

    function focusedCard(block) {
        for (let c = 0; c < block.boardColumns.length; ++c)
            for (let i = 0; i < block.boardColumns[c].cards.length; ++i) {
                const e = block.cardEditorAt(c, i)
                if (e && e.activeFocus)
                    return c + ":" + i
            }
        return "none"
    }

    function clickCard(block, c, i) {
        const e = block.cardEditorAt(c, i)
        verify(e)
        mouseClick(e, Math.max(2, e.width - 4), 4)
        tryVerify(() => e.activeFocus, 1000)
        return e
    }

    // ---- Keys ----

    // Board: [A, B], [], [C, "one two"]; each row starts in a card with the
    // caret at a place, presses one key and names where the focus lands.
    function test_keys_data() {
        return [
            { tag: "Down at end of A", at: [0, 0], caret: -1, key: Qt.Key_Down, focus: "0:1" },
            { tag: "Down on last card wraps", at: [2, 1], caret: -1, key: Qt.Key_Down, focus: "0:0" },
            { tag: "Up on first card wraps", at: [0, 0], caret: 0, key: Qt.Key_Up, focus: "2:1" },
            { tag: "Shift+Up moves like Up", at: [0, 1], caret: 0, key: Qt.Key_Up, mod: Qt.ShiftModifier, focus: "0:0" },
            { tag: "Alt+Up stays", at: [0, 1], caret: 0, key: Qt.Key_Up, mod: Qt.AltModifier, focus: "0:1" },
            { tag: "Right at end skips empty column", at: [0, 1], caret: -1, key: Qt.Key_Right, focus: "2:1" },
            { tag: "Left at start skips empty column", at: [2, 0], caret: 0, key: Qt.Key_Left, focus: "0:0" },
            { tag: "Left at start of first column stays", at: [0, 0], caret: 0, key: Qt.Key_Left, focus: "0:0" },
            { tag: "Right inside text stays", at: [0, 0], caret: 0, key: Qt.Key_Right, focus: "0:0", caretAfter: 1 },
            { tag: "Tab on last wraps", at: [2, 1], caret: 0, key: Qt.Key_Tab, focus: "0:0" },
            { tag: "Backtab on first wraps", at: [0, 0], caret: 0, key: Qt.Key_Backtab, mod: Qt.ShiftModifier, focus: "2:1" },
            { tag: "Tab inserts nothing", at: [0, 0], caret: 0, key: Qt.Key_Tab, focus: "0:1", cards: [["A", "B"], [], ["C", "one two"]] },
            { tag: "Ctrl+Right moves the card", at: [0, 0], caret: 0, key: Qt.Key_Right, mod: Qt.ControlModifier,
              focus: "1:0", cards: [["B"], ["A"], ["C", "one two"]] },
            { tag: "Ctrl+Shift+Left in first column stays", at: [0, 1], caret: 0, key: Qt.Key_Left,
              mod: Qt.ControlModifier | Qt.ShiftModifier, focus: "0:1", cards: [["A", "B"], [], ["C", "one two"]] },
            { tag: "Ctrl+Return adds a card", at: [2, 0], caret: 0, key: Qt.Key_Return, mod: Qt.ControlModifier,
              focus: "2:2", cards: [["A", "B"], [], ["C", "one two", ""]] },
            { tag: "Ctrl+Enter adds a card", at: [0, 0], caret: 0, key: Qt.Key_Enter, mod: Qt.ControlModifier | Qt.KeypadModifier,
              focus: "0:2", cards: [["A", "B", ""], [], ["C", "one two"]] },
            { tag: "Shift+Return breaks the line", at: [0, 0], caret: -1, key: Qt.Key_Return, mod: Qt.ShiftModifier,
              focus: "0:0", cards: [["A\n", "B"], [], ["C", "one two"]] },
            { tag: "Ctrl+E outside a link selects nothing", at: [0, 0], caret: 0, key: Qt.Key_E, mod: Qt.ControlModifier,
              focus: "0:0", cards: [["A", "B"], [], ["C", "one two"]] }
        ]
    }

    function test_keys(data) {
        const page = open(kanbanLine([{ title: "1", cards: ["A", "B"] }, { title: "2", cards: [] },
                                      { title: "3", cards: ["C", "one two"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const e = clickCard(block, data.at[0], data.at[1])
        e.cursorPosition = data.caret < 0 ? e.length : data.caret
        keyClick(data.key, data.mod === undefined ? Qt.NoModifier : data.mod)
        tryVerify(() => focusedCard(block) === data.focus, 1000, "focus on " + data.focus + ", is " + focusedCard(block))
        if (data.cards !== undefined) {
            block.commitPendingEdits()
            compare(cardsOf(block), data.cards)
        }
        if (data.caretAfter !== undefined)
            compare(e.cursorPosition, data.caretAfter)
        if (data.focus !== "none") {
            const parts = data.focus.split(":").map(Number)
            verify(block.isCardSelected(parts[0], parts[1]))
            compare(block.selectedCardCount(), 1)
        }
    }

    function test_returnLeavesTheBoard() {
        const page = open(kanbanLine([{ title: "1", cards: ["A"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        clickCard(block, 0, 0)
        keyClick(Qt.Key_Return)
        tryCompare(page.editor.blocksModel, "count", 2, 1000)
        compare(support.types(page.editor), ["kanban", "paragraph"])
        tryVerify(() => support.focusedRow(page.editor) === 1, 1000)
        compare(cardsOf(block), [["A"]])
    }

    // A board below the fold: Return in a card leaves the board for an
    // empty paragraph right after it that takes the keys, and the view
    // stays where it is when the new row shows, and moves down (as every
    // caret reveal does) when the board ends at the view's bottom.
    function test_returnInAScrolledBoardKeepsTheView_data() {
        return [
            { tag: "board in the middle of the view", place: "middle" },
            { tag: "board at the bottom of the view", place: "bottom" }
        ]
    }

    function test_returnInAScrolledBoardKeepsTheView(data) {
        let text = ""
        for (let k = 0; k < 30; ++k)
            text += "Line " + k + "\n\n"
        const page = open(text + kanbanLine([{ title: "1", cards: ["A"] }]) + "\n\nAfter\n")
        const editor = page.editor
        const flick = findChild(editor, "blockEditorFlickable")
        const boardRow = findChild(editor, "blockDelegate_30")
        if (data.place === "middle")
            editor.scrollToBlockIndex(30)
        else
            flick.contentY = boardRow.mapToItem(flick.contentItem, 0, boardRow.height).y - flick.height
        waitForRendering(editor)
        const before = flick.contentY
        verify(before > 300, "the page is scrolled, contentY " + before)
        const block = blockOf(editor, 30)
        clickCard(block, 0, 0)
        keyClick("x")
        keyClick(Qt.Key_Return)
        tryCompare(editor.blocksModel, "count", 33, 1000)
        compare(editor.blocksModel.get(31).blockType, "paragraph")
        compare(editor.blocksModel.get(31).content, "")
        tryVerify(() => support.focusedRow(editor) === 31, 1000, "focus in the new row, is " + support.focusedRow(editor))
        waitForRendering(editor)
        wait(100)
        const newRow = support.delegate(editor, 31)
        const tc = newRow.textControl
        const caretTop = tc.mapToItem(flick, 0, tc.cursorRectangle.y).y
        verify(caretTop >= 0 && caretTop + tc.cursorRectangle.height <= flick.height, "the caret shows, at " + caretTop)
        if (data.place === "middle")
            fuzzyCompare(flick.contentY, before, 1)
        else
            verify(flick.contentY > before, "scrolled down from " + before + ", to " + flick.contentY)
        support.typeText("yz")
        editor.flushIfDirty()
        const stored = support.stored(page.id)
        verify(stored.endsWith(" -->\n\nyz\n\nAfter\n"), stored)
        verify(stored.indexOf("\"Ax\"") >= 0, stored)
    }

    // "+ Card" on a board below the fold: the new card takes the keys and
    // the view stays.
    function test_addCardInAScrolledBoardKeepsTheView() {
        let text = ""
        for (let k = 0; k < 30; ++k)
            text += "Line " + k + "\n\n"
        const page = open(text + kanbanLine([{ title: "1", cards: ["A"] }, { title: "2", cards: ["B"] }]) + "\n")
        const editor = page.editor
        const flick = findChild(editor, "blockEditorFlickable")
        editor.scrollToBlockIndex(30)
        waitForRendering(editor)
        const before = flick.contentY
        verify(before > 300, "the page is scrolled, contentY " + before)
        const block = blockOf(editor, 30)
        clickCard(block, 0, 0)
        mouseClick(findChild(panelOf(block, 1), "addCardButton"))
        tryVerify(() => focusedCard(block) === "1:1", 1000, "focus on the new card, is " + focusedCard(block))
        waitForRendering(editor)
        fuzzyCompare(flick.contentY, before, 1)
        support.typeText("new")
        block.commitPendingEdits()
        compare(cardsOf(block), [["A"], ["B", "new"]])
    }

    function test_entryFromAboveAndBelow() {
        const page = open("Above\n\n" + kanbanLine([{ title: "1", cards: ["A"] }, { title: "2", cards: ["B", "C"] }, { title: "3", cards: [] }]) + "\n\nBelow\n")
        const block = blockOf(page.editor, 1)
        support.focusRow(page.editor, 0)
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_Down)
        tryVerify(() => focusedCard(block) === "0:0", 1000)
        support.focusRow(page.editor, 2, 0)
        keyClick(Qt.Key_Up)
        tryVerify(() => focusedCard(block) === "1:1", 1000)
        verify(block.isCardSelected(1, 1))
        compare(block.activeCardColumnIndex, 1)
        compare(block.activeCardIndex, 1)
    }

    function test_entryIntoABoardWithoutCardsFocusesTheKeyCatcher() {
        const page = open("Above\n\n" + kanbanLine([{ title: "1", cards: [] }]) + "\n")
        const block = blockOf(page.editor, 1)
        page.editor.focusBlockAt(1, 0)
        tryVerify(() => findChild(block, "keyCatcher").activeFocus, 1000)
        keyClick("z")
        compare(findChild(block, "keyCatcher").text, "")
    }

    // "+ Card" clicked while typing in a card of any column, or from
    // outside the board: the keys typed next fill the new card and are stored.
    function test_addCardButtonTakesTheTyping_data() {
        return [
            { tag: "from a card of the same column", from: [0, 0], column: 0,
              cards: [["A", "xyz"], ["B"], []] },
            { tag: "from a card of another column", from: [0, 0], column: 1,
              cards: [["A"], ["B", "xyz"], []] },
            { tag: "from the paragraph above", from: null, column: 1, cards: [["A"], ["B", "xyz"], []] },
            { tag: "into an empty column", from: [0, 0], column: 2, cards: [["A"], ["B"], ["xyz"]] }
        ]
    }

    function test_addCardButtonTakesTheTyping(data) {
        const page = open("Above\n\n" + kanbanLine([{ title: "1", cards: ["A"] }, { title: "2", cards: ["B"] }, { title: "3", cards: [] }]) + "\n")
        const block = blockOf(page.editor, 1)
        if (data.from)
            clickCard(block, data.from[0], data.from[1])
        else
            support.focusRow(page.editor, 0)
        mouseClick(findChild(panelOf(block, data.column), "addCardButton"))
        const added = data.column + ":" + (data.cards[data.column].length - 1)
        tryVerify(() => focusedCard(block) === added, 1000, "focus on " + added + ", is " + focusedCard(block))
        support.typeText("xyz")
        block.commitPendingEdits()
        compare(cardsOf(block), data.cards)
        page.editor.flushIfDirty()
        verify(support.stored(page.id).indexOf("\"xyz\"") >= 0, support.stored(page.id))
    }

    function test_ctrlReturnOutsideTheBoardChangesNoBoard() {
        const page = open("Para\n\n" + kanbanLine([{ title: "1", cards: ["A"] }]) + "\n\n" + kanbanLine([{ title: "2", cards: ["X"] }]) + "\n")
        const first = blockOf(page.editor, 1)
        const second = blockOf(page.editor, 2)
        first.activeCardColumnIndex = 0
        first.activeCardIndex = 0
        support.focusRow(page.editor, 0)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        wait(50)
        compare(cardsOf(first), [["A"]])
        compare(cardsOf(second), [["X"]])
        clickCard(second, 0, 0)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        tryVerify(() => focusedCard(second) === "0:1", 1000)
        compare(cardsOf(first), [["A"]])
        compare(cardsOf(second), [["X", ""]])
    }

    // Holding Backspace: the first press removes the empty card, its
    // repeats neither remove the next empty card nor edit the one focused.
    function test_heldBackspaceRemovesOneCard() {
        const page = open(kanbanLine([{ title: "1", cards: ["ab", "", ""] }]) + "\n")
        const block = blockOf(page.editor, 0)
        clickCard(block, 0, 2)
        keyPress(Qt.Key_Backspace)
        compare(cardsOf(block), [["ab", ""]])
        tryVerify(() => focusedCard(block) === "0:1", 1000)
        for (let k = 0; k < 5; ++k)
            testSupport.autoRepeatKeyClick(block, Qt.Key_Backspace)
        keyRelease(Qt.Key_Backspace)
        compare(cardsOf(block), [["ab", ""]])
        keyPress(Qt.Key_Backspace)
        compare(cardsOf(block), [["ab"]])
        tryVerify(() => focusedCard(block) === "0:0", 1000)
        for (let k = 0; k < 5; ++k)
            testSupport.autoRepeatKeyClick(block, Qt.Key_Backspace)
        keyRelease(Qt.Key_Backspace)
        block.commitPendingEdits()
        compare(cardsOf(block), [["ab"]])
        compare(block.cardEditorAt(0, 0).text, "ab")
    }

    // A repeat that reaches an empty card without a press before it (the
    // press went to another block) removes nothing.
    function test_autoRepeatAloneRemovesNoCard() {
        const page = open(kanbanLine([{ title: "1", cards: ["a", ""] }]) + "\n")
        const block = blockOf(page.editor, 0)
        clickCard(block, 0, 1)
        testSupport.autoRepeatKeyClick(block, Qt.Key_Backspace)
        compare(cardsOf(block), [["a", ""]])
    }

    // ---- Drag ----

    function barOf(block, c, i) {
        return findChild(block.cardEditorAt(c, i).parent, "dragBar")
    }

    function dragTo(block, bar, target, ty, steps, onStep) {
        const start = bar.mapToItem(block, bar.width / 2, bar.height / 2)
        const end = target.mapToItem(block, target.width / 2, ty)
        mousePress(block, start.x, start.y)
        for (let k = 1; k <= steps; ++k) {
            mouseMove(block, start.x + (end.x - start.x) * k / steps, start.y + (end.y - start.y) * k / steps)
            wait(30)
            if (onStep)
                onStep(k)
        }
        mouseRelease(block, end.x, end.y)
    }

    function test_dragCardWithinAndAcrossColumns() {
        const page = open(kanbanLine([{ title: "1", cards: ["A", "B", "C", "D"] }, { title: "2", cards: ["E"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const edited = spyOn(block, "contentEdited")
        const saved = spyOn(DataStore, "pageContentChanged")
        const frameA = block.cardEditorAt(0, 0).parent
        const c = block.cardEditorAt(0, 2).parent
        let sawLive = false
        dragTo(block, barOf(block, 0, 0), c, c.height * 0.75, 10, function(k) {
            verify(block.cardEditorAt(0, 0) === null || frameA.cardIndex >= 0)
            if (k === 10) {
                compare(frameA.draggingCard, true, "one card view holds the drag")
                compare(edited.count, 0, "live moves do not write")
            }
        })
        compare(cardsOf(block)[0], ["B", "C", "A", "D"])
        compare(edited.count, 1)
        compare(block.selectedCardCount(), 0)
        compare(frameA.cardText, "A", "the dragged view survived")
        page.editor.flushIfDirty()
        compare(saved.count, 1)
        page.editor.performUndo()
        compare(JSON.parse(page.editor.blocksModel.get(0).content).columns[0].cards, ["A", "B", "C", "D"])
        page.editor.performRedo()
        // Into the other column, below E.
        const e = block.cardEditorAt(1, 0).parent
        dragTo(block, barOf(block, 0, 0), e, e.height * 0.9, 8)
        compare(cardsOf(block), [["C", "A", "D"], ["E", "B"]])
        compare(edited.count, 2)
    }

    function test_typingBeforeADragIsItsOwnUndoStep() {
        const page = open(kanbanLine([{ title: "1", cards: ["A", "B"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const e = clickCard(block, 0, 1)
        keyClick(Qt.Key_End)
        keyClick("x")
        const b = block.cardEditorAt(0, 1).parent
        dragTo(block, barOf(block, 0, 0), b, b.height * 0.9, 6)
        compare(cardsOf(block)[0], ["Bx", "A"])
        page.editor.performUndo()
        compare(JSON.parse(page.editor.blocksModel.get(0).content).columns[0].cards, ["A", "Bx"])
    }

    function test_dragSeveralSelectedCards() {
        const page = open(kanbanLine([{ title: "1", cards: ["A", "B", "C"] }, { title: "2", cards: ["X"] }, { title: "3", cards: ["T"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const edited = spyOn(block, "contentEdited")
        block.selectCard(0, 0, false)
        block.selectCard(0, 2, true)
        block.selectCard(1, 0, true)
        const t = block.cardEditorAt(2, 0).parent
        dragTo(block, barOf(block, 0, 0), t, 2, 6, function(k) { compare(edited.count, 0) })
        compare(cardsOf(block), [["B"], [], ["A", "C", "X", "T"]])
        compare(edited.count, 1)
        verify(block.isCardSelected(2, 0) && block.isCardSelected(2, 1) && block.isCardSelected(2, 2))
    }

    function test_dragColumn() {
        const page = open(kanbanLine([{ title: "A", cards: [] }, { title: "B", cards: [] }, { title: "C", cards: [] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const grip = findChild(panelOf(block, 0), "columnGrip")
        const third = panelOf(block, 2)
        const start = grip.mapToItem(block, grip.width / 2, grip.height / 2)
        const end = third.mapToItem(block, third.width / 2, 10)
        mousePress(block, start.x, start.y)
        for (let k = 1; k <= 8; ++k) {
            mouseMove(block, start.x + (end.x - start.x) * k / 8, start.y + (end.y - start.y) * k / 8)
            wait(20)
        }
        mouseRelease(block, end.x, end.y)
        compare(block.boardColumns.map(c => c.title), ["B", "A", "C"])
        tryCompare(panelOf(block, 0), "x", 0, 1000)
    }

    // A drop changes the two columns it touches: every other column keeps
    // its card views, and the stored board is the whole board, with text
    // typed just before the drag and a column's unknown keys.
    function test_dropAcrossColumnsLeavesOtherColumnsAlone() {
        const columns = [{ title: "1", cards: ["A", "B", "C"] }, { title: "2", cards: ["D", "E"], tag: { k: [1, 2] } },
                         { title: "3", cards: ["F", "G"] }, { title: "4", cards: ["H"] }]
        const page = open(kanbanLine(columns) + "\n")
        const block = blockOf(page.editor, 0)
        const edited = spyOn(block, "contentEdited")
        const views = []
        for (let c = 0; c < 4; ++c)
            views.push(block.boardColumns[c].cards.map((t, i) => block.cardEditorAt(c, i).parent))
        const h = clickCard(block, 3, 0)
        keyClick(Qt.Key_End)
        keyClick("x")
        const g = block.cardEditorAt(2, 1).parent
        dragTo(block, barOf(block, 0, 1), g, g.height * 0.25, 10)
        compare(cardsOf(block), [["A", "C"], ["D", "E"], ["F", "B", "G"], ["Hx"]])
        compare(edited.count, 2, "the typed text, then the drop")
        for (const [c, i, view] of [[0, 0, views[0][0]], [0, 1, views[0][2]], [1, 0, views[1][0]], [1, 1, views[1][1]],
                                    [2, 0, views[2][0]], [2, 2, views[2][1]], [3, 0, views[3][0]]])
            verify(block.cardEditorAt(c, i).parent === view, "view of " + c + ":" + i + " kept")
        verify(block.cardEditorAt(2, 1).parent !== views[0][1], "the dropped card is shown in its new column")
        verify(block.cardEditorAt(3, 0) === h, "the edited card keeps its editor")
        for (let c = 0; c < 4; ++c)
            for (let i = 0; i < block.boardColumns[c].cards.length; ++i)
                compare(block.cardEditorAt(c, i).text, block.boardColumns[c].cards[i])
        const expected = { name: "B", columns: [{ title: "1", cards: ["A", "C"] }, { title: "2", cards: ["D", "E"], tag: { k: [1, 2] } },
                                                { title: "3", cards: ["F", "B", "G"] }, { title: "4", cards: ["Hx"] }], wrapColumns: true }
        compare(page.editor.blocksModel.get(0).content, JSON.stringify(expected))
        page.editor.flushIfDirty()
        compare(JSON.stringify(JSON.parse(/<!-- vorn-kanban v1 (.*) -->/.exec(support.stored(page.id))[1])), JSON.stringify(expected))
    }

    // Text still waiting on the commit timer when a drag starts is kept:
    // in the dragged card, in the column it leaves or lands in, elsewhere.
    function test_typingThenADragKeepsTheTypedText_data() {
        return [
            { tag: "in the dragged card", at: [0, 0], cards: [["B"], ["D", "Ax"], ["E"]] },
            { tag: "in the column it leaves", at: [0, 1], cards: [["Bx"], ["D", "A"], ["E"]] },
            { tag: "in the column it lands in", at: [1, 0], cards: [["B"], ["Dx", "A"], ["E"]] },
            { tag: "in an untouched column", at: [2, 0], cards: [["B"], ["D", "A"], ["Ex"]] }
        ]
    }

    function test_typingThenADragKeepsTheTypedText(data) {
        const page = open(kanbanLine([{ title: "1", cards: ["A", "B"] }, { title: "2", cards: ["D"] }, { title: "3", cards: ["E"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        clickCard(block, data.at[0], data.at[1])
        keyClick(Qt.Key_End)
        keyClick("x")
        const d = block.cardEditorAt(1, 0).parent
        dragTo(block, barOf(block, 0, 0), d, d.height * 0.9, 8)
        compare(cardsOf(block), data.cards)
        for (let c = 0; c < 3; ++c)
            for (let i = 0; i < data.cards[c].length; ++i)
                compare(block.cardEditorAt(c, i).text, data.cards[c][i])
        page.editor.flushIfDirty()
        const again = open(support.stored(page.id))
        compare(cardsOf(blockOf(again.editor, 0)), data.cards)
    }

    // A right-button tap anywhere on a column's title row, the title
    // field and the grip included, opens the column menu for that column.
    function test_rightClickOnTheTitleRowOpensTheColumnMenu_data() {
        return [
            { tag: "title field", child: "columnTitleInput" },
            { tag: "grip", child: "columnGrip" },
            { tag: "+ Card", child: "addCardButton" },
        ]
    }

    function test_rightClickOnTheTitleRowOpensTheColumnMenu(data) {
        const page = open(kanbanLine([{ title: "1", cards: ["A"] }, { title: "2", cards: ["C"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const menu = findChild(block, "columnMenu")
        const target = findChild(panelOf(block, 1), data.child)
        verify(target)
        mouseClick(target, target.width / 2, target.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        compare(block.contextColumnIndex, 1)
        const at = target.mapToItem(block, target.width / 2, target.height / 2)
        verify(Math.abs(menu.x - at.x) < 2 && Math.abs(menu.y - at.y) < 2, menu.x + "," + menu.y + " vs " + at.x + "," + at.y)
        menu.close()
        tryVerify(() => !menu.visible, 1000)
    }

    // The column answers for its cards' pointer taps: a right-button tap
    // opens the menu of the card under it, a tap on a drag bar selects.
    function test_pointerTapsOnCards() {
        const page = open(kanbanLine([{ title: "1", cards: ["A", "B"] }, { title: "2", cards: ["C", "D", "E"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const menu = findChild(block, "cardMenu")
        block.selectCard(0, 0, false)
        const d = block.cardEditorAt(1, 1)
        mouseClick(d, 4, d.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        compare([block.contextCardColumnIndex, block.contextCardIndex], [1, 1])
        verify(block.isCardSelected(0, 0) && !block.isCardSelected(1, 1), "the selection stays")
        findChild(block, "deleteCardItem").triggered()
        menu.close()
        compare(cardsOf(block), [["A", "B"], ["C", "E"]])
        tryVerify(() => !menu.visible, 1000)
        // A right-button tap on a drag bar is the card's too.
        const barB = barOf(block, 0, 1)
        mouseClick(barB, barB.width / 2, barB.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        compare([block.contextCardColumnIndex, block.contextCardIndex], [0, 1])
        menu.close()
        tryVerify(() => !menu.visible, 1000)
        // A tap on a bar selects that card only and focuses its editor;
        // Ctrl adds a card to the selection and takes it out again.
        const barE = barOf(block, 1, 1)
        mouseClick(barE, barE.width / 2, barE.height / 2)
        tryVerify(() => block.cardEditorAt(1, 1).activeFocus, 1000)
        compare(block.selectedCardPositions().map(p => p.columnIndex + ":" + p.cardIndex), ["1:1"])
        compare([block.activeCardColumnIndex, block.activeCardIndex], [1, 1])
        const barA = barOf(block, 0, 0)
        mouseClick(barA, barA.width / 2, barA.height / 2, Qt.LeftButton, Qt.ControlModifier)
        tryVerify(() => block.cardEditorAt(0, 0).activeFocus, 1000)
        compare(block.selectedCardPositions().map(p => p.columnIndex + ":" + p.cardIndex), ["0:0", "1:1"])
        verify(block.cardEditorAt(0, 0).parent.selected && block.cardEditorAt(1, 1).parent.selected)
        verify(!block.cardEditorAt(0, 1).parent.selected)
        mouseClick(barA, barA.width / 2, barA.height / 2, Qt.LeftButton, Qt.ControlModifier)
        compare(block.selectedCardPositions().map(p => p.columnIndex + ":" + p.cardIndex), ["1:1"])
        verify(!block.cardEditorAt(0, 0).parent.selected)
        // The frame's margin below the text is nobody's: nothing changes.
        const frameC = block.cardEditorAt(1, 0).parent
        mouseClick(frameC, 1, frameC.height / 2)
        compare(block.selectedCardPositions().map(p => p.columnIndex + ":" + p.cardIndex), ["1:1"])
        compare(menu.visible, false)
    }

    // A card shows its to-do box only while it is a to-do card and its
    // rendered form only while its text holds a link, as the text changes;
    // a click on the box ticks it, strikes the text and leaves the focus.
    function test_todoBoxAndRenderedFormFollowTheText() {
        const page = open(kanbanLine([{ title: "1", cards: ["plain", "☐ task", "see [p](vorn://page/P)"] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const frame = i => block.cardEditorAt(0, i).parent
        const toggle = i => findChild(frame(i), "todoToggle")
        const rendered = i => findChild(frame(i), "cardRendered")
        compare(toggle(0), null)
        compare(rendered(0), null)
        verify(toggle(1) && toggle(1).visible)
        compare(rendered(1), null)
        verify(rendered(2) && rendered(2).visible)
        const plain = clickCard(block, 0, 0)
        mouseClick(toggle(1), 9, 9)
        compare(block.boardColumns[0].cards[1], "☑ task")
        verify(block.cardEditorAt(0, 1).font.strikeout)
        verify(plain.activeFocus, "the focus stays")
        mouseClick(toggle(1), 9, 9)
        compare(block.boardColumns[0].cards[1], "☐ task")
        verify(!block.cardEditorAt(0, 1).font.strikeout)
        // The plain card's text gains a box and a link, then loses both.
        plain.text = "☐ [q](vorn://page/Q)"
        tryVerify(() => toggle(0) !== null, 1000)
        verify(rendered(0) !== null)
        verify(!rendered(0).visible, "the focused editor shows the raw text")
        plain.text = "plain again"
        tryVerify(() => toggle(0) === null && rendered(0) === null, 1000)
        compare(block.boardColumns[0].cards[0], "plain again")
    }

    function test_peerSaveMidDragCancelsItAndIsKept() {
        const text = kanbanLine([{ title: "1", cards: ["A", "B", "C"] }]) + "\n"
        const page = open(text)
        const block = blockOf(page.editor, 0)
        const bar = barOf(block, 0, 0)
        const c = block.cardEditorAt(0, 2).parent
        const start = bar.mapToItem(block, bar.width / 2, bar.height / 2)
        const end = c.mapToItem(block, c.width / 2, c.height * 0.9)
        mousePress(block, start.x, start.y)
        for (let k = 1; k <= 6; ++k) {
            mouseMove(block, start.x, start.y + (end.y - start.y) * k / 6)
            wait(30)
        }
        const peer = kanbanLine([{ title: "1", cards: ["A", "B", "C", "P"] }]) + "\n"
        DataStore.savePageContentMarkdown(page.id, peer)
        tryVerify(() => block.boardColumns[0].cards.length === 4, 2000)
        mouseRelease(block, end.x, end.y)
        compare(cardsOf(block)[0], ["A", "B", "C", "P"])
        page.editor.flushIfDirty()
        verify(support.stored(page.id).indexOf("\"P\"") >= 0)
    }

    // ---- Links ----

    function test_pickedPageTitleStaysOneLink() {
        const page = open(kanbanLine([{ title: "1", cards: [""] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const navigated = spyOn(page.editor, "navigateToPage")
        const external = spyOn(page.editor, "externalLinkRequested")
        const title = "a](" + testSupport.httpServerUrl + "/x) [b"
        clickCard(block, 0, 0)
        keyClick("/")
        const menu = findChild(block, "cardSlashMenu")
        tryVerify(() => menu.opened, 1000)
        const pageCommand = menu.commands.find(c => c.type === "page")
        verify(!menu.commands.some(c => c.type === "kanban"))
        menu.commandSelected(pageCommand)
        menu.close()
        const picker = findChild(block, "cardPagePicker")
        tryVerify(() => picker.opened, 1000)
        picker.pageSelected("PID", title)
        const text = block.boardColumns[0].cards[0]
        const range = block.findMarkdownLinkRangeAt(text, 1)
        verify(range, text)
        compare(range.start, 0)
        compare(range.end, text.length)
        compare(range.href, "vorn://page/PID")
        const rendered = findChild(block.cardEditorAt(0, 0).parent, "cardRendered")
        tryVerify(() => rendered.visible, 1000)
        verify(rendered.text.indexOf("href=\"vorn://page/PID\"") >= 0, rendered.text)
        verify(rendered.text.indexOf("127.0.0.1") < 0 || rendered.text.indexOf("href=\"http") < 0, rendered.text)
        // Ctrl-click anywhere on the link opens only the page.
        for (const x of [4, 40, 120, 200]) {
            const link = rendered.linkAt(x, rendered.height / 2)
            if (link !== "")
                compare(link, "vorn://page/PID")
        }
        compare(rendered.linkAt(10, rendered.height / 2), "vorn://page/PID")
        mouseClick(rendered, 10, rendered.height / 2, Qt.LeftButton, Qt.ControlModifier)
        compare(navigated.count, 1)
        compare(navigated.signalArguments[0][0], "PID")
        compare(external.count, 0)
        compare(testSupport.httpRequestCount, 0)
    }

    // A command chosen in a card's slash menu replaces the token "/h".
    function test_slashCommandInACard_data() {
        return [
            { tag: "Heading 2", type: "heading", level: 2, text: "ab ", caret: 3 },
            { tag: "Divider", type: "divider", text: "ab ────────", caret: 11 },
            { tag: "Bulleted", type: "bulleted", text: "ab • ", caret: 5 },
            { tag: "To-do", type: "todo", text: "☐ ab ", caret: 5 },
            { tag: "Kanban", type: "kanban", text: "ab /h", caret: -1 }
        ]
    }

    function test_slashCommandInACard(data) {
        const page = open(kanbanLine([{ title: "1", cards: ["x", "ab "] }]) + "\n")
        const block = blockOf(page.editor, 0)
        const e = clickCard(block, 0, 1)
        e.cursorPosition = e.length
        keyClick("/")
        const menu = findChild(block, "cardSlashMenu")
        tryVerify(() => menu.opened, 1000)
        compare(menu.commands.length, 17)
        keyClick("h")
        compare(block.boardColumns[0].cards[1], "ab /")
        block.cardEditorAt(0, 1).text = "ab /h"
        block.updateCardText(0, 1, "ab /h")
        block.pendingSlashReplaceEnd = 5
        const command = data.type === "kanban" ? { type: "kanban" } : EditorText.defaultSlashCommands().find(
            c => c.type === data.type && (data.level === undefined || c.level === data.level))
        menu.commandSelected(command)
        menu.close()
        compare(block.boardColumns[0].cards[1], data.text)
        compare(block.pendingSlashCardColumn, -1)
        if (data.level !== undefined)
            compare(block.headingLevelForCard(0, 1), data.level)
        if (data.caret >= 0) {
            tryVerify(() => e.activeFocus, 1000)
            tryCompare(e, "cursorPosition", data.caret, 1000)
        }
    }
}
