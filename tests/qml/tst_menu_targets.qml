// Menus act on what they showed when a peer's save moves, changes or removes it while they are open: kanban card and column menus, the page tree's menu, the block selection menu.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "MenuTargets"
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

    Component {
        id: treeComponent
        PageTree {
            width: 300
            height: 400
        }
    }

    SignalSpy {
        id: selectedSpy
        signalName: "pageSelected"
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function openEditor(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        return { id: id, editor: editor }
    }

    // Clicks a menu's entry as the user does, and waits for the menu to go.
    function choose(menu, text) {
        let item = null
        for (let i = 0; i < menu.count; ++i) {
            const candidate = menu.itemAt(i)
            if (candidate && candidate.text === text)
                item = candidate
        }
        verify(item, "entry " + text)
        verify(item.enabled, text + " is enabled")
        mouseClick(item)
        tryVerify(() => !menu.visible, 1000)
    }

    // ---- kanban ----

    function kanbanLine(columns) {
        return "<!-- vorn-kanban v1 " + JSON.stringify({ name: "B", columns: columns, wrapColumns: true }) + " -->\n"
    }

    function boardOf(editor) {
        return support.delegate(editor, 0).blockControl
    }

    function cardsOf(block) {
        return block.boardColumns.map(c => c.title + ":" + c.cards.join(","))
    }

    function storedBoard(page) {
        page.editor.flushIfDirty()
        const blocks = MarkdownBlocks.parse(support.stored(page.id))
        return JSON.parse(blocks[0].content).columns.map(c => c.title + ":" + (c.cards || []).join(","))
    }

    function peerSavesBoard(page, block, columns) {
        DataStore.savePageContentMarkdown(page.id, kanbanLine(columns))
        const shown = columns.map(c => c.title + ":" + c.cards.join(","))
        tryVerify(() => String(cardsOf(block)) === String(shown), 1000)
    }

    // Card "B" of column "2" is right-clicked; the peer's board arrives
    // while its menu is open.
    function test_cardMenu_data() {
        const shown = [{ title: "1", cards: ["A"] }, { title: "2", cards: ["C", "B", "E"] }]
        return [
            { tag: "a card arrives above it", shown: shown,
              peer: [{ title: "1", cards: ["A"] }, { title: "2", cards: ["P", "C", "B", "E"] }],
              expect: ["1:A", "2:P,C,E"] },
            { tag: "a column arrives before it", shown: shown,
              peer: [{ title: "0", cards: ["Z"] }, { title: "1", cards: ["A"] }, { title: "2", cards: ["C", "B", "E"] }],
              expect: ["0:Z", "1:A", "2:C,E"] },
            { tag: "it is gone", shown: shown,
              peer: [{ title: "1", cards: ["A"] }, { title: "2", cards: ["C", "E"] }],
              expect: ["1:A", "2:C,E"] },
            { tag: "its text changed", shown: shown,
              peer: [{ title: "1", cards: ["A"] }, { title: "2", cards: ["C", "B from peer", "E"] }],
              expect: ["1:A", "2:C,B from peer,E"] },
            { tag: "it moved to another column", shown: shown,
              peer: [{ title: "1", cards: ["A", "B"] }, { title: "2", cards: ["C", "E"] }],
              expect: ["1:A,B", "2:C,E"] },
        ]
    }

    function test_cardMenu(data) {
        const page = openEditor(kanbanLine(data.shown))
        const block = boardOf(page.editor)
        const menu = findChild(block, "cardMenu")
        const card = block.cardEditorAt(1, 1)
        compare(card.text, "B")
        mouseClick(card, 4, card.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)

        peerSavesBoard(page, block, data.peer)
        verify(menu.opened, "the load leaves the menu open")

        choose(menu, "Delete Card")
        compare(cardsOf(block), data.expect)
        compare(storedBoard(page), data.expect)
    }

    // Column "2" is right-clicked; the peer's board arrives while its menu
    // is open.
    function test_columnMenu_data() {
        const shown = [{ title: "1", cards: ["A"] }, { title: "2", cards: ["C"] }, { title: "3", cards: ["D"] }]
        return [
            { tag: "a column arrives before it", shown: shown,
              peer: [{ title: "0", cards: [] }].concat(shown),
              expect: ["0:", "1:A", "3:D"] },
            { tag: "it is gone", shown: shown,
              peer: [{ title: "1", cards: ["A"] }, { title: "3", cards: ["D"] }],
              expect: ["1:A", "3:D"] },
            { tag: "a card arrived in it", shown: shown,
              peer: [{ title: "1", cards: ["A"] }, { title: "2", cards: ["C", "new"] }, { title: "3", cards: ["D"] }],
              expect: ["1:A", "2:C,new", "3:D"] },
            { tag: "it was renamed", shown: shown,
              peer: [{ title: "1", cards: ["A"] }, { title: "Two", cards: ["C"] }, { title: "3", cards: ["D"] }],
              expect: ["1:A", "Two:C", "3:D"] },
        ]
    }

    function test_columnMenu(data) {
        const page = openEditor(kanbanLine(data.shown))
        const block = boardOf(page.editor)
        const menu = findChild(block, "columnMenu")
        const title = findChild(findChild(block, "columnRepeater").itemAt(1), "columnTitleInput")
        mouseClick(title, title.width / 2, title.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)

        peerSavesBoard(page, block, data.peer)
        verify(menu.opened, "the load leaves the menu open")

        choose(menu, "Delete Group")
        compare(cardsOf(block), data.expect)
        compare(storedBoard(page), data.expect)
    }

    // ---- block selection menu ----

    function paragraphs(list) {
        return list.join("\n\n") + "\n"
    }

    // Rows "one" and "two" are selected from the gutter and the menu is
    // opened on them; the peer's save arrives while it is open.
    function test_selectionMenu_data() {
        const shown = ["zero", "one", "two", "three", "four"]
        return [
            { tag: "Delete after a block arrives above", peer: ["zero", "new", "one", "two", "three", "four"],
              entry: "Delete", expect: ["zero", "new", "three", "four"], clipboard: null },
            { tag: "Copy after a block arrives above", peer: ["zero", "new", "one", "two", "three", "four"],
              entry: "Copy", expect: ["zero", "new", "one", "two", "three", "four"], clipboard: ["one", "two"] },
            { tag: "Cut after a block above goes", peer: ["one", "two", "three", "four"],
              entry: "Cut", expect: ["three", "four"], clipboard: ["one", "two"] },
            { tag: "Delete after a selected block changed", peer: ["zero", "one", "two from peer", "three", "four"],
              entry: "Delete", expect: ["zero", "one", "two from peer", "three", "four"], clipboard: null },
            { tag: "Cut after a selected block went", peer: ["zero", "two", "three", "four"],
              entry: "Cut", expect: ["zero", "two", "three", "four"], clipboard: null },
        ]
    }

    function test_selectionMenu(data) {
        const page = openEditor(paragraphs(["zero", "one", "two", "three", "four"]))
        const editor = page.editor
        const menu = findChild(editor, "multiBlockContextMenu")
        const first = support.delegate(editor, 1)
        const last = support.delegate(editor, 2)
        editor.startBlockRangeSelection(1)
        editor.updateBlockRangeSelectionByEditorY(last.mapToItem(editor, 0, last.height / 2).y)
        editor.endBlockRangeSelection()
        compare([editor.selectionStartBlockIndex, editor.selectionEndBlockIndex], [1, 2])
        const p = first.mapToItem(editor, first.width / 2, first.height / 2)
        mouseClick(editor, p.x, p.y, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        Clipboard.setText("before")

        DataStore.savePageContentMarkdown(page.id, paragraphs(data.peer))
        compare(support.contents(editor), data.peer)
        verify(menu.opened, "the merge leaves the menu open")

        choose(menu, data.entry)
        compare(support.contents(editor), data.expect)
        if (data.clipboard)
            compare(MarkdownBlocks.parse(Clipboard.text()).map(b => b.content), data.clipboard)
        else
            compare(Clipboard.text(), "before")
        editor.flushIfDirty()
        compare(support.stored(page.id), paragraphs(data.expect))
    }

    // ---- page tree ----

    function storeTime(offsetMs) {
        return new Date(Date.now() + offsetMs).toISOString().replace("T", " ").replace("Z", "")
    }

    // What a peer's save brings: a page record newer than ours.
    function peerPage(fields) {
        const page = Object.assign({ "contentMarkdown": "", "parentId": "", "depth": 1,
                                     "createdAt": storeTime(0), "updatedAt": storeTime(60000),
                                     "remoteDeviceName": "Peer" }, fields)
        DataStore.applyPageUpdates([page])
    }

    // Notebook "N" with A > A1, and B; the tree opened on B.
    function buildTree() {
        DataStore.initialize()
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.saveAllPages([])
        const n = DataStore.createNotebook("N")
        const a = DataStore.createPage("A", "", n, 1, 1)
        const a1 = DataStore.createPage("A1", a, n, 2, 1)
        // B came from the peer, so the peer's later change of it is no conflict.
        const b = "peer-b-" + Math.random().toString(16).slice(2)
        peerPage({ "pageId": b, "notebookId": n, "title": "B", "sortOrder": 2, "updatedAt": storeTime(-60000) })
        const tree = createTemporaryObject(treeComponent, testCase, { objectName: "menuTargetTree" })
        tree.selectedPageId = b
        selectedSpy.target = tree
        selectedSpy.clear()
        return { tree: tree, n: n, a: a, a1: a1, b: b }
    }

    function openTreeMenu(tree, pageId) {
        const row = findChild(tree, "pageTreeRow_" + tree.indexOfPageId(pageId))
        verify(row)
        mouseClick(row, row.width / 2, row.height / 2, Qt.RightButton)
        const menu = findChild(tree, "pageContextMenu")
        tryVerify(() => menu.opened, 1000)
        return menu
    }

    function test_treeMenu_data() {
        return [
            { tag: "Delete after a page arrives above", peer: "insert", entry: "Delete" },
            { tag: "Delete after the page went", peer: "delete", entry: "Delete" },
            { tag: "Add sub-page after the page went", peer: "delete", entry: "Add sub-page" },
            { tag: "Create Template from Page after the page went", peer: "delete", entry: "Create Template from Page" },
            { tag: "Rename after a peer renamed the page", peer: "rename", entry: "Rename" },
        ]
    }

    function test_treeMenu(data) {
        const t = buildTree()
        const tree = t.tree
        const menu = openTreeMenu(tree, t.b)
        const arrived = "peer-page-" + Math.random().toString(16).slice(2)
        if (data.peer === "insert")
            peerPage({ "pageId": arrived, "notebookId": t.n, "title": "AA", "sortOrder": 1 })
        else if (data.peer === "rename")
            peerPage({ "pageId": t.b, "notebookId": t.n, "title": "B from peer", "sortOrder": 2 })
        else
            DataStore.applyDeletedPageUpdates([{ "pageId": t.b, "deletedAt": storeTime(60000) }])
        tryVerify(() => data.peer === "delete" ? tree.indexOfPageId(t.b) < 0
                                               : data.peer === "insert" ? tree.indexOfPageId(arrived) >= 0
                                                                        : tree._rowAt(tree.indexOfPageId(t.b)).title === "B from peer",
                  1000)
        const before = DataStore.getAllPages().map(p => p.title).sort()
        const notebooks = DataStore.getAllNotebooks().map(nb => nb.name).sort()
        selectedSpy.clear()
        choose(menu, data.entry)

        const stored = DataStore.getAllPages().map(p => p.title).sort()
        if (data.peer === "insert") {
            compare(stored, ["A", "A1", "AA"], "B went, the page that arrived stayed")
        } else if (data.peer === "delete") {
            compare(stored, before, "nothing is made or deleted for a page that is gone")
            compare(DataStore.getAllNotebooks().map(nb => nb.name).sort(), notebooks)
            compare(selectedSpy.count, 0, "no other page is opened")
        } else {
            compare(tree._inlineText, "B from peer", "the rename starts with the title the page has now")
            tree.commitInlineEdit()
            compare(DataStore.getPage(t.b).title, "B from peer")
        }
    }
}
