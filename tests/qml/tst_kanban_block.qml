// The kanban block in the editor: what it stores and never loses, its structure operations, and content it cannot read.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "KanbanBlock"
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

    function kanbanLine(json) {
        return "<!-- vorn-kanban v1 " + json + " -->"
    }

    function board(columns, extra) {
        const o = { name: "B", columns: columns, wrapColumns: true }
        return JSON.stringify(o)
    }

    function open(text, id) {
        const pageId = id === undefined ? support.makePage(text) : id
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(pageId)
        waitForRendering(editor)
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

    function cardEditor(block, c, i) {
        const e = block.cardEditorAt(c, i)
        verify(e, "card " + c + ":" + i)
        return e
    }

    function clickCard(block, c, i) {
        const e = cardEditor(block, c, i)
        mouseClick(e, Math.max(2, e.width - 4), 4)
        tryVerify(() => e.activeFocus, 1000)
        return e
    }

    function storedBoard(pageId) {
        const text = support.stored(pageId)
        const m = /<!-- vorn-kanban v1 (.*) -->/.exec(text)
        verify(m, text)
        return JSON.parse(m[1])
    }

    function cardsOf(block) {
        return block.boardColumns.map(c => c.cards.slice())
    }

    // ---- Reading ----

    function test_reading_data() {
        return [
            { tag: "empty", content: "", name: "Kanban", titles: ["To Do", "Doing", "Done"], wrap: true, readOnly: false },
            { tag: "no wrap key", content: "{\"columns\":[{\"cards\":[\"a\"],\"title\":\"T\"}],\"name\":\"N\"}",
              name: "N", titles: ["T"], wrap: true, readOnly: false },
            { tag: "wrap false", content: "{\"columns\":[{\"cards\":[],\"title\":\"T\"}],\"wrapColumns\":false}",
              name: "Kanban", titles: ["T"], wrap: false, readOnly: false },
            { tag: "blank name", content: "{\"name\":\"   \",\"columns\":[]}", name: "Kanban",
              titles: ["To Do", "Doing", "Done"], wrap: true, readOnly: false },
            { tag: "trimmed name, empty columns", content: "{\"name\":\" X \",\"columns\":[]}", name: "X",
              titles: ["To Do", "Doing", "Done"], wrap: true, readOnly: false },
            { tag: "not json", content: "not json", name: "Kanban", titles: ["To Do", "Doing", "Done"], wrap: true, readOnly: true }
        ]
    }

    function test_reading(data) {
        const id = support.makePage("")
        const page = open("", id)
        page.editor.blocksModel.setProperty(0, "blockType", "kanban")
        page.editor.blocksModel.setProperty(0, "content", data.content)
        tryVerify(() => blockOf(page.editor, 0) && blockOf(page.editor, 0).columnCount > 0, 1000)
        const block = blockOf(page.editor, 0)
        compare(block.boardName, data.name)
        compare(block.boardColumns.map(c => c.title), data.titles)
        compare(block.wrapColumns, data.wrap)
        compare(block.readOnlyBoard, data.readOnly)
        compare(page.editor.blocksModel.get(0).content, data.content, "a load never writes")
    }

    // ---- Structure by the controls, stored and reopened ----

    function test_structureByControlsIsStored() {
        const page = open("Intro\n\n" + kanbanLine(board([{ title: "A", cards: ["one", "two"] }, { title: "B", cards: [] }])) + "\n")
        const block = blockOf(page.editor, 1)
        const edited = spyOn(block, "contentEdited")
        mouseClick(findChild(block, "addColumnButton"))
        compare(edited.count, 1)
        compare(block.boardColumns.map(c => c.title), ["A", "B", "New"])
        waitForRendering(block)
        compare(block.boardColumns[2].cards, [""])
        const addCard = findChild(panelOf(block, 1), "addCardButton")
        mouseClick(addCard)
        compare(edited.count, 2)
        compare(JSON.stringify(block.boardColumns.map(c => c.cards)), JSON.stringify([["one", "two"], [""], [""]]))
        // Rename a column by typing into its title field.
        const title = findChild(panelOf(block, 0), "columnTitleInput")
        mouseClick(title)
        keyClick(Qt.Key_End)
        keyClick("x")
        tryCompare(edited, "count", 3, 1000)
        compare(block.boardColumns[0].title, "Ax")
        // Delete a card from its menu, a column from its menu.
        block.openCardContextMenu(0, 0, 10, 10)
        findChild(block, "deleteCardItem").triggered()
        compare(edited.count, 4)
        compare(block.boardColumns[0].cards, ["two"])
        const third = findChild(panelOf(block, 2), "columnTitleInput")
        mouseClick(third, third.width / 2, third.height / 2, Qt.RightButton)
        tryVerify(() => findChild(block, "columnMenu").opened, 1000)
        findChild(block, "deleteGroupItem").triggered()
        compare(edited.count, 5)
        // Backspace in an empty card removes it.
        clickCard(block, 1, 0)
        keyClick(Qt.Key_Backspace)
        compare(edited.count, 6)
        compare(block.boardColumns[1].cards, [])
        page.editor.flushIfDirty()
        const stored = storedBoard(page.id)
        compare(stored.columns.map(c => c.title), ["Ax", "B"])
        compare(stored.columns.map(c => c.cards), [["two"], []])
        const again = open(undefined, page.id)
        const reopened = blockOf(again.editor, 1)
        compare(reopened.boardColumns.map(c => c.title), ["Ax", "B"])
        compare(cardEditor(reopened, 0, 0).text, "two")
    }

    function test_deleteGroupDisabledOnOneColumn() {
        const page = open(kanbanLine(board([{ title: "Only", cards: [] }])) + "\n")
        const block = blockOf(page.editor, 0)
        block.contextColumnIndex = 0
        verify(!findChild(block, "deleteGroupItem").enabled)
        block.removeColumn(0)
        compare(block.columnCount, 1)
    }

    function test_threeKeystrokesGiveOneEmit() {
        const page = open(kanbanLine(board([{ title: "A", cards: ["x"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        const edited = spyOn(block, "contentEdited")
        const e = clickCard(block, 0, 0)
        keyClick("a")
        wait(50)
        keyClick("b")
        wait(50)
        keyClick("c")
        wait(60)
        compare(edited.count, 0)
        tryCompare(edited, "count", 1, 1000)
        compare(JSON.parse(edited.signalArguments[0][0]).columns[0].cards, ["xabc"])
        wait(200)
        compare(edited.count, 1)
        compare(e.text, "xabc")
    }

    // ---- Moves ----

    function test_moveCard_data() {
        return [
            { tag: "A to 4", from: [0, 0], to: [0, 4], cards: [["B", "C", "D", "A"], ["E"]] },
            { tag: "A to 2", from: [0, 0], to: [0, 2], cards: [["B", "A", "C", "D"], ["E"]] },
            { tag: "D to 0", from: [0, 3], to: [0, 0], cards: [["D", "A", "B", "C"], ["E"]] },
            { tag: "B to 1", from: [0, 1], to: [0, 1], cards: [["A", "B", "C", "D"], ["E"]] },
            { tag: "B to 2", from: [0, 1], to: [0, 2], cards: [["A", "B", "C", "D"], ["E"]] },
            { tag: "A below E", from: [0, 0], to: [1, -1], cards: [["B", "C", "D"], ["E", "A"]] },
            { tag: "C above E", from: [0, 2], to: [1, 0], cards: [["A", "B", "D"], ["C", "E"]] },
            { tag: "outside", from: [0, 9], to: [1, 0], cards: [["A", "B", "C", "D"], ["E"]] }
        ]
    }

    function test_moveCard(data) {
        const page = open(kanbanLine(board([{ title: "1", cards: ["A", "B", "C", "D"] }, { title: "2", cards: ["E"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        block.moveCard(data.from[0], data.from[1], data.to[0], data.to[1])
        compare(cardsOf(block), data.cards)
        for (let c = 0; c < data.cards.length; ++c)
            for (let i = 0; i < data.cards[c].length; ++i)
                compare(cardEditor(block, c, i).text, data.cards[c][i])
    }

    function test_moveSelectedCards_data() {
        return [
            { tag: "to 4", to: 4, cards: ["C", "D", "A", "B"] },
            { tag: "to 3", to: 3, cards: ["C", "A", "B", "D"] },
            { tag: "to 0", to: 0, cards: ["A", "B", "C", "D"] },
            { tag: "to 1", to: 1, cards: ["A", "B", "C", "D"] },
            { tag: "to 2", to: 2, cards: ["A", "B", "C", "D"] },
            { tag: "to -1", to: -1, cards: ["C", "D", "A", "B"] }
        ]
    }

    function test_moveSelectedCards(data) {
        const page = open(kanbanLine(board([{ title: "1", cards: ["A", "B", "C", "D"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        block.selectCard(0, 0, false)
        block.selectCard(0, 1, true)
        block.moveSelectedCards(0, data.to)
        compare(cardsOf(block)[0], data.cards)
        const at = data.cards.indexOf("A")
        verify(block.isCardSelected(0, at) && block.isCardSelected(0, at + 1))
        compare(block.selectedCardCount(), 2)
    }

    function test_moveSelectionToAdjacentColumn() {
        const page = open(kanbanLine(board([{ title: "1", cards: ["A"] }, { title: "2", cards: ["B", "C", "D"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        block.selectCard(0, 0, false)
        block.selectCard(1, 0, true)
        const next = block.moveCardToAdjacentColumn(0, 0, 1)
        compare(cardsOf(block), [[], ["C", "D", "A", "B"]])
        compare(next, { columnIndex: 1, cardIndex: 2 })
        verify(block.isCardSelected(1, 2) && block.isCardSelected(1, 3))
    }

    function test_moveColumn_data() {
        return [
            { tag: "A to 2", from: 0, to: 2, titles: ["B", "A", "C"] },
            { tag: "A to 1", from: 0, to: 1, titles: ["A", "B", "C"] },
            { tag: "C to 0", from: 2, to: 0, titles: ["C", "A", "B"] },
            { tag: "same", from: 1, to: 1, titles: ["A", "B", "C"] },
            { tag: "outside", from: 0, to: 5, titles: ["A", "B", "C"] }
        ]
    }

    function test_moveColumn(data) {
        const page = open(kanbanLine(board([{ title: "A", cards: ["a"] }, { title: "B", cards: [] }, { title: "C", cards: ["c"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        block.moveColumn(data.from, data.to)
        compare(block.boardColumns.map(c => c.title), data.titles)
        for (let c = 0; c < 3; ++c)
            compare(findChild(panelOf(block, c), "columnTitleInput").text, data.titles[c])
    }

    // ---- Typing never lost ----

    function test_pendingTypingIsStored_data() {
        return [
            { tag: "click in a paragraph" }, { tag: "another page" }, { tag: "editor destroyed" },
            { tag: "clear page" }, { tag: "peer edits another block" }
        ]
    }

    function test_pendingTypingIsStored(data) {
        const text = "Para\n\n" + kanbanLine(board([{ title: "A", cards: ["x"] }])) + "\n\nTail\n"
        const id = support.makePage(text)
        const editor = editorComponent.createObject(testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        const block = blockOf(editor, 1)
        clickCard(block, 0, 0)
        keyClick(Qt.Key_End)
        support.typeText("abc")
        if (data.tag === "click in a paragraph") {
            const para = support.delegate(editor, 0).textControl
            mouseClick(para, 5, 5)
            compare(editor.currentBlockIndex, 0, "the board does not take the current row")
            editor.flushIfDirty()
        } else if (data.tag === "another page") {
            editor.loadPage(support.makePage("Other\n"))
        } else if (data.tag === "editor destroyed") {
            editor.destroy()
            wait(0)
        } else if (data.tag === "clear page") {
            editor.clearPage()
        } else {
            DataStore.savePageContentMarkdown(id, text.replace("Tail", "Peer tail"))
            wait(0)
            editor.flushIfDirty()
        }
        const stored = storedBoard(id)
        compare(stored.columns[0].cards, ["xabc"])
        if (data.tag === "peer edits another block")
            verify(support.stored(id).indexOf("Peer tail") >= 0, support.stored(id))
        if (data.tag !== "editor destroyed")
            editor.destroy()
    }

    // ---- What a peer wrote survives ----

    function test_unknownKeysSurviveAnEdit() {
        const json = "{\"columns\":[{\"cards\":[\"a\"],\"due\":\"2030-01-01\",\"meta\":{\"k\":[1,2]},\"title\":\"T\"}],\"name\":\"N\",\"owner\":{\"id\":\"p\"},\"v\":3,\"wrapColumns\":true}"
        const page = open(kanbanLine(json) + "\n")
        const block = blockOf(page.editor, 0)
        const e = clickCard(block, 0, 0)
        keyClick(Qt.Key_End)
        keyClick("b")
        tryVerify(() => page.editor.blocksModel.get(0).content.indexOf("\"ab\"") >= 0, 1000)
        block.addColumn()
        block.moveColumn(1, 0)
        const written = page.editor.blocksModel.get(0).content
        verify(written.indexOf(",\"owner\":{\"id\":\"p\"},\"v\":3}") >= 0, written)
        verify(written.indexOf(",\"due\":\"2030-01-01\",\"meta\":{\"k\":[1,2]}}") >= 0, written)
        page.editor.flushIfDirty()
        const stored = storedBoard(page.id)
        compare(stored.owner, { id: "p" })
        compare(stored.columns[1].meta, { k: [1, 2] })
        compare(stored.columns[1].cards, ["ab"])
    }

    function test_unreadableContentStaysByteIdentical_data() {
        return [
            { tag: "cards a string", json: "{\"columns\":[{\"cards\":\"x\",\"title\":\"T\"}]}" },
            { tag: "a string column", json: "{\"columns\":[\"x\",{\"cards\":[\"a\"],\"title\":\"T\"}]}" },
            { tag: "an object card", json: "{\"columns\":[{\"cards\":[{\"t\":1},\"a\"],\"title\":\"T\"}]}" },
            { tag: "an object title", json: "{\"columns\":[{\"cards\":[\"a\"],\"title\":{\"x\":1}}]}" }
        ]
    }

    function test_unreadableContentStaysByteIdentical(data) {
        const page = open("Before\n\n" + kanbanLine(data.json) + "\n\nAfter\n")
        const block = blockOf(page.editor, 1)
        const content = page.editor.blocksModel.get(1).content
        verify(block.readOnlyBoard)
        const edited = spyOn(block, "contentEdited")
        mouseClick(findChild(block, "addColumnButton"))
        mouseClick(findChild(block, "layoutButton"))
        block.addColumn()
        block.addCard(0)
        block.moveColumn(0, 1)
        block.setWrapColumns(false)
        block.updateBoardName("Z")
        block.updateCardText(0, 0, "q")
        const e = block.cardEditorAt(block.boardColumns.length - 1, 0)
        if (e) {
            mouseClick(e, 4, 4)
            support.typeText("typed")
            keyClick(Qt.Key_Backspace)
        }
        wait(200)
        compare(edited.count, 0)
        compare(page.editor.blocksModel.get(1).content, content)
        support.focusRow(page.editor, 2)
        support.typeText(" more")
        page.editor.flushIfDirty()
        const stored = support.stored(page.id)
        verify(stored.indexOf("After more") >= 0, stored)
        verify(stored.indexOf(kanbanLine(data.json)) >= 0, stored)
    }

    function test_notJsonSetInTheRowIsNeverOverwritten() {
        const page = open("Top\n")
        page.editor.blocksModel.setProperty(0, "blockType", "kanban")
        page.editor.blocksModel.setProperty(0, "content", "garbage {")
        tryVerify(() => blockOf(page.editor, 0) && blockOf(page.editor, 0).readOnlyBoard, 1000)
        const block = blockOf(page.editor, 0)
        block.addCard(0)
        block.removeCard(0, 0)
        block.moveCard(0, 0, 1, 0)
        wait(200)
        compare(page.editor.blocksModel.get(0).content, "garbage {")
    }

    // ---- The page text ----

    function test_cardEndingTheCommentStaysInside() {
        const page = open("Intro\n\n" + kanbanLine(board([{ title: "A", cards: ["x"] }])) + "\n\nEnd\n")
        const block = blockOf(page.editor, 1)
        block.updateCardText(0, 0, "x --> <b>y</b>")
        block.commitPendingEdits()
        page.editor.flushIfDirty()
        const stored = support.stored(page.id)
        const line = stored.split("\n").find(l => l.startsWith("<!-- vorn-kanban"))
        compare(line.indexOf("-->"), line.length - 3, line)
        const html = Cmark.toHtml(stored).replace(/<!--[\s\S]*?-->/g, "")
        verify(html.indexOf("y") < 0 && html.indexOf("<b>") < 0 && html.indexOf("x ") < 0, html)
        verify(html.indexOf("End") >= 0, html)
        const again = open(undefined, page.id)
        compare(blockOf(again.editor, 1).boardColumns[0].cards, ["x --> <b>y</b>"])
    }

    // A card's editor shows the card's level and tick in its font, in the
    // theme's family, and goes back to the body font when both are gone.
    function test_cardFontFollowsLevelAndTick_data() {
        return [
            { tag: "plain", text: "plain", level: 0, size: ThemeManager.fontSizeNormal, bold: false, struck: false },
            { tag: "level 1", text: "title", level: 1, size: ThemeManager.fontSizeH2, bold: true, struck: false },
            { tag: "level 2", text: "title", level: 2, size: ThemeManager.fontSizeH3, bold: true, struck: false },
            { tag: "ticked", text: "☑ done", level: 0, size: ThemeManager.fontSizeNormal, bold: false, struck: true },
            { tag: "open to-do", text: "☐ open", level: 0, size: ThemeManager.fontSizeNormal, bold: false, struck: false },
            { tag: "ticked at level 2", text: "☑ done", level: 2, size: ThemeManager.fontSizeH3, bold: true, struck: true }
        ]
    }

    function test_cardFontFollowsLevelAndTick(data) {
        const page = open(kanbanLine(board([{ title: "A", cards: [data.text, "other"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        if (data.level > 0)
            block.setHeadingLevelForCard(0, 0, data.level)
        const editor = block.cardEditorAt(0, 0)
        compare(editor.font.pixelSize, data.size)
        compare(editor.font.bold, data.bold)
        compare(editor.font.strikeout, data.struck)
        compare(editor.font.family, ThemeManager.resolvedFontFamily)
        const other = block.cardEditorAt(0, 1).font
        compare(other.pixelSize, ThemeManager.fontSizeNormal)
        verify(!other.bold && !other.strikeout)
        block.setHeadingLevelForCard(0, 0, 0)
        block.updateCardText(0, 0, "plain now")
        tryCompare(block.cardEditorAt(0, 0), "text", "plain now")
        const back = block.cardEditorAt(0, 0).font
        compare(back.pixelSize, ThemeManager.fontSizeNormal)
        verify(!back.bold && !back.strikeout)
    }

    function test_levelFollowsItsCardAndTickIsStored() {
        const page = open(kanbanLine(board([{ title: "A", cards: ["first", "second"] }, { title: "B", cards: ["- [ ] Buy"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        block.setHeadingLevelForCard(0, 1, 2)
        block.moveCard(0, 0, 0, 2)
        compare(cardsOf(block)[0], ["second", "first"])
        compare(block.headingLevelForCard(0, 0), 2)
        compare(block.headingLevelForCard(0, 1), 0)
        verify(block.isTodoCard(1, 0, "- [ ] Buy"))
        const toggle = findChild(block.cardEditorAt(1, 0).parent, "todoToggle")
        verify(toggle.visible)
        mouseClick(toggle)
        compare(block.boardColumns[1].cards[0], "☑ Buy")
        compare(block.cardEditorAt(1, 0).text, "☑ Buy")
        block.commitPendingEdits()
        page.editor.flushIfDirty()
        const again = open(undefined, page.id)
        const reopened = blockOf(again.editor, 0)
        compare(reopened.boardColumns[1].cards[0], "☑ Buy")
        verify(reopened.isTodoCheckedCard(1, 0, "☑ Buy"))
    }

    // Whatever a load changes in a column, its card views end up showing the
    // cards in order, and a card that stays (by its text) keeps its view.
    function test_cardViewsFollowALoad_data() {
        return [
            { tag: "first removed", from: ["a", "b", "c", "d"], to: ["b", "c", "d"] },
            { tag: "last removed", from: ["a", "b", "c"], to: ["a", "b"] },
            { tag: "one inserted", from: ["a", "b", "c"], to: ["a", "x", "b", "c"] },
            { tag: "several inserted", from: ["a", "b"], to: ["x", "a", "y", "z", "b"] },
            { tag: "moved down", from: ["a", "b", "c", "d"], to: ["b", "c", "a", "d"] },
            { tag: "moved up", from: ["a", "b", "c", "d"], to: ["a", "d", "b", "c"] },
            { tag: "one edited", from: ["a", "b", "c"], to: ["a", "B", "c"] },
            { tag: "reversed", from: ["a", "b", "c", "d"], to: ["d", "c", "b", "a"] },
            { tag: "edited and moved", from: ["a", "b", "c", "d"], to: ["c", "a", "B", "d"] },
            { tag: "repeated texts", from: ["", "x", "", "", "y"], to: ["", "", "y", "x", "", ""] },
            { tag: "all replaced", from: ["a", "b"], to: ["p", "q", "r"] },
            { tag: "emptied", from: ["a", "b"], to: [] },
            { tag: "from empty", from: [], to: ["a", "b"] }
        ]
    }

    function test_cardViewsFollowALoad(data) {
        const page = open(kanbanLine(board([{ title: "A", cards: data.from }, { title: "B", cards: ["other"] }])) + "\n")
        const block = blockOf(page.editor, 0)
        const views = {}
        for (let i = 0; i < data.from.length; ++i)
            if (data.from.indexOf(data.from[i]) === data.from.lastIndexOf(data.from[i]))
                views[data.from[i]] = block.cardEditorAt(0, i)
        const other = block.cardEditorAt(1, 0)
        page.editor.blocksModel.setProperty(0, "content", board([{ title: "A", cards: data.to }, { title: "B", cards: ["other"] }]))
        compare(block.boardColumns[0].cards, data.to)
        compare(panelOf(block, 0).cardRepeaterRef.count, data.to.length)
        for (let i = 0; i < data.to.length; ++i) {
            compare(block.cardEditorAt(0, i).text, data.to[i])
            compare(block.cardEditorAt(0, i).parent.cardIndex, i)
            const kept = views[data.to[i]]
            if (kept && data.to.indexOf(data.to[i]) === data.to.lastIndexOf(data.to[i]))
                verify(block.cardEditorAt(0, i) === kept, "the view of \"" + data.to[i] + "\" is kept")
        }
        verify(block.cardEditorAt(1, 0) === other, "the other column is untouched")
    }

    // A peer's change to another card keeps the card being edited: the same
    // editor, its focus and its caret; levels keyed by place are dropped.
    function test_outsideLoadKeepsTheFocusedEditor() {
        const text = kanbanLine(board([{ title: "A", cards: ["mine", "theirs"] }])) + "\n"
        const page = open(text)
        const block = blockOf(page.editor, 0)
        block.setHeadingLevelForCard(0, 1, 1)
        const e = clickCard(block, 0, 0)
        e.cursorPosition = 2
        page.editor.blocksModel.setProperty(0, "content",
            JSON.stringify({ name: "B", columns: [{ title: "A", cards: ["mine", "theirs, edited"] }], wrapColumns: true }))
        compare(block.boardColumns[0].cards, ["mine", "theirs, edited"])
        verify(block.cardEditorAt(0, 0) === e)
        verify(e.activeFocus)
        compare(e.cursorPosition, 2)
        compare(block.cardEditorAt(0, 1).text, "theirs, edited")
        compare(block.headingLevelForCard(0, 1), 0)
    }

    // After the board's own edit the row's text still reaches it, whatever
    // it is: the text the page was loaded with, an undo, the board's own
    // text again after a change from elsewhere.
    function test_rowTextReachesTheBoardAfterItsOwnEdit_data() {
        return [{ tag: "the loaded text" }, { tag: "undo" }, { tag: "its own text after another" }]
    }

    function test_rowTextReachesTheBoardAfterItsOwnEdit(data) {
        const loaded = board([{ title: "A", cards: ["one", "two"] }])
        const page = open(kanbanLine(loaded) + "\n")
        const block = blockOf(page.editor, 0)
        const model = page.editor.blocksModel
        const before = model.get(0).content
        block.updateCardText(0, 1, "two edited")
        verify(block.commitPendingEdits())
        const own = model.get(0).content
        compare(JSON.parse(own).columns[0].cards, ["one", "two edited"])
        let expected = ["one", "two"]
        if (data.tag === "the loaded text") {
            model.setProperty(0, "content", loaded)
        } else if (data.tag === "undo") {
            page.editor.finalizeTypingMacro()
            model.undo()
            compare(model.get(0).content, before)
        } else {
            model.setProperty(0, "content", board([{ title: "A", cards: ["three"] }]))
            compare(block.boardColumns[0].cards, ["three"])
            model.setProperty(0, "content", own)
            expected = ["one", "two edited"]
        }
        compare(block.boardColumns[0].cards, expected)
        for (let i = 0; i < expected.length; ++i)
            compare(block.cardEditorAt(0, i).text, expected[i])
        // And the board's next edit starts from what it now shows.
        block.updateCardText(0, 0, "first")
        verify(block.commitPendingEdits())
        compare(JSON.parse(model.get(0).content).columns[0].cards, ["first"].concat(expected.slice(1)))
    }

    // ---- The written text ----

    // The text a board writes is compact JSON in its own key order, byte for
    // byte what the script serialiser wrote: after a typing commit and after
    // a card move it is the model's content, the board's last written text
    // and what contentEdited carried, and the page stores that board.
    function test_writtenTextIsTheCompactBoard_data() {
        return [
            { tag: "quotes and backslashes", name: "say \"hi\"", columns: [
                  { title: "a \\ b", cards: ["\"quoted\"", "back\\slash", "x"] }, { title: "B", cards: [] }] },
            { tag: "unicode", name: "Tâches ✓", columns: [
                  { title: "日本語", cards: ["emoji 🎉 card", "Ünïcødé", "\u00a0nbsp"] }, { title: "Ω", cards: ["z"] }] },
            { tag: "newlines, tabs and a comment end", name: "N", columns: [
                  { title: "line\nbreak", cards: ["two\nlines", "tab\there", "ends -->"] }, { title: "", cards: ["y"] }] },
            { tag: "one row, empty titles", name: "R", wrap: false, columns: [
                  { title: "", cards: ["", "b"] }, { title: "", cards: ["c"] }] }
        ]
    }

    function test_writtenTextIsTheCompactBoard(data) {
        const wrap = data.wrap === undefined ? true : data.wrap
        const loaded = JSON.stringify({ name: data.name, columns: data.columns, wrapColumns: wrap })
        const page = open(kanbanLine(loaded) + "\n")
        const block = blockOf(page.editor, 0)
        const model = page.editor.blocksModel
        const edits = spyOn(block, "contentEdited")
        const expect = function(columns, what) {
            const text = JSON.stringify({ name: data.name, columns: columns, wrapColumns: wrap })
            compare(model.get(0).content, text, what + ": the model's content")
            compare(block.lastSerializedContent, text, what + ": the last written text")
            compare(block.serializeBoard(), text, what + ": serializeBoard")
            compare(edits.signalArguments[edits.count - 1][0], text, what + ": contentEdited")
        }
        const columns = JSON.parse(JSON.stringify(data.columns))
        const typed = columns[0].cards[1] + " \"é\"\n🎉"
        block.updateCardText(0, 1, typed)
        verify(block.commitPendingEdits())
        columns[0].cards[1] = typed
        compare(edits.count, 1)
        expect(columns, "typing")
        block.moveCard(0, 0, 1, 0)
        columns[1].cards.unshift(columns[0].cards.shift())
        compare(edits.count, 2)
        expect(columns, "move")
        page.editor.flushIfDirty()
        const stored = storedBoard(page.id)
        compare(stored.name, data.name)
        compare(stored.wrapColumns, wrap)
        compare(stored.columns, columns)
    }

    // A row's text reaches its view whichever way its type goes: a
    // paragraph made a board shows the board, and undo and redo bring the
    // paragraph's text and the board back.
    function test_rowTurnedIntoABoardAndBack() {
        const page = open("hello\n")
        const model = page.editor.blocksModel
        const json = board([{ title: "A", cards: ["one", "two"] }])
        model.beginUndoMacro("Turn")
        model.setProperty(0, "blockType", "kanban")
        model.setProperty(0, "content", json)
        model.endUndoMacro()
        let block = blockOf(page.editor, 0)
        tryVerify(() => block && block.boardColumns !== undefined, 1000)
        compare(cardsOf(block), [["one", "two"]])
        compare(block.cardEditorAt(0, 1).text, "two")
        model.undo()
        compare(model.get(0).blockType, "paragraph")
        tryVerify(() => support.textOf(page.editor, 0) === "hello", 1000, support.textOf(page.editor, 0))
        model.redo()
        block = blockOf(page.editor, 0)
        tryVerify(() => block && block.boardColumns !== undefined, 1000)
        compare(cardsOf(block), [["one", "two"]])
        // The board writes from what it shows.
        block.updateCardText(0, 0, "first")
        verify(block.commitPendingEdits())
        compare(JSON.parse(model.get(0).content).columns[0].cards, ["first", "two"])
    }
}
