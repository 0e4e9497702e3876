// The page tree against a real store: stale-safe deletes and moves, no start-up seeding, folding per database, reloads, keys, creation, the new-notebook row, what rows show, and the delete-notebook dialog fitting its content.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "PageTree"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: treeComponent
        PageTree {
            width: 300
            height: 400
        }
    }

    Component {
        id: pagesHolder
        QtObject {
            property Item tree
            property var pages: tree ? tree.getAllPages() : []
        }
    }

    SignalSpy {
        id: treeChanged
        signalName: "pagesChanged"
    }

    SignalSpy {
        id: selectedSpy
        signalName: "pageSelected"
    }

    property var ids: ({})

    // Empties the store (tombstones stay) and builds notebook "N":
    // A > A1 > A11, A > A2, B; and notebook "M" with C.
    function buildFixture() {
        DataStore.initialize()
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.saveAllPages([])
        const n = DataStore.createNotebook("N")
        const m = DataStore.createNotebook("M")
        const a = DataStore.createPage("A", "", n, 1, 1)
        const a1 = DataStore.createPage("A1", a, n, 2, 1)
        const a11 = DataStore.createPage("A11", a1, n, 3, 1)
        const a2 = DataStore.createPage("A2", a, n, 2, 2)
        const b = DataStore.createPage("B", "", n, 1, 2)
        const c = DataStore.createPage("C", "", m, 1, 1)
        ids = { n: n, m: m, a: a, a1: a1, a11: a11, a2: a2, b: b, c: c }
        return ids
    }

    function makeTree(props) {
        const tree = createTemporaryObject(treeComponent, testCase, props || {})
        verify(tree)
        treeChanged.target = tree
        selectedSpy.target = tree
        treeChanged.clear()
        selectedSpy.clear()
        return tree
    }

    function titles(tree) {
        return tree.getAllPages().map(p => p.title)
    }

    function storedTitles() {
        return DataStore.getAllPages().map(p => p.title).sort()
    }

    function list(tree) {
        return findChild(tree, tree.objectName + "_list")
    }

    function rowIndex(tree, title) {
        for (let i = 0; i < tree._modelCount; ++i) {
            if (tree._rowAt(i).title === title)
                return i
        }
        return -1
    }

    function cleanup() {
        // Some tests close or switch the database; the next one starts open.
        DataStore.initialize()
        testSupport.execOnStore(DataStore, "DROP TRIGGER IF EXISTS refuse_notebook_insert")
        ThemeManager.setFontScale(ThemeManager.Medium)
    }

    // ---- stale tree --------------------------------------------------------

    function test_staleTreeDeletesAndMovesOnlyWhatIsStored() {
        buildFixture()
        const tree = makeTree({ objectName: "staleTree" })
        tree.deferStorageReloads = true
        // As sync would: a peer's new page, a page deleted elsewhere, and a
        // notebook this tree has no row for.
        const fresh = DataStore.createPage("Fresh", "", ids.n, 1, 9)
        DataStore.deletePage(ids.b)
        const other = DataStore.createNotebook("Unseen")
        const unseen = DataStore.createPage("Unseen page", "", other, 1, 1)
        tree.updatePageTitlePreview(ids.a2, "Previewed")
        const beforeC = DataStore.getPage(ids.c).updatedAt
        const beforeA2 = DataStore.getPage(ids.a2).updatedAt

        tree.deletePage(ids.a1)
        compare(DataStore.getPage(ids.a1).pageId, undefined)
        compare(DataStore.getPage(ids.a11).pageId, undefined)
        compare(DataStore.getPage(fresh).title, "Fresh")
        compare(DataStore.getPage(unseen).title, "Unseen page")
        compare(DataStore.getPage(ids.b).pageId, undefined, "a deleted page stays deleted")
        compare(DataStore.getPage(ids.a2).title, "A2", "a previewed title is not stored")

        wait(5)
        tree.movePageTo("page", ids.c, ids.m, ids.a)
        const a = DataStore.getPage(ids.a)
        compare(a.parentId, ids.c)
        compare(a.notebookId, ids.m)
        compare(DataStore.getPage(ids.a2).notebookId, ids.m)
        compare(DataStore.getPage(ids.a2).depth, 3)
        compare(DataStore.getPage(ids.a2).title, "A2")
        verify(DataStore.getPage(ids.a2).updatedAt > beforeA2)
        compare(DataStore.getPage(ids.c).updatedAt, beforeC, "only the moved subtree is written")
        compare(DataStore.getPage(fresh).notebookId, ids.n)
        compare(DataStore.getPage(unseen).title, "Unseen page")
        compare(DataStore.getPage(ids.b).pageId, undefined)
    }

    function test_subtreeDeleteAndReplacement_data() {
        return [
            { tag: "below", remove: ["a"], open: "a11", expect: "B" },
            { tag: "above", remove: ["b"], open: "b", expect: "A2" },
            { tag: "none", remove: ["a", "b", "c"], open: "a2", expect: "" },
            // One page after another: the open page's neighbour, not the
            // first removed row's.
            { tag: "several: next to the open page", remove: ["c", "a2"], open: "a2", expect: "B" },
            { tag: "several: the replacement goes too", remove: ["a2", "b"], open: "a2", expect: "A1" }
        ]
    }

    function test_subtreeDeleteAndReplacement(data) {
        buildFixture()
        const tree = makeTree({ objectName: "deleteTree" })
        // A1 folded: A11 is hidden but still goes with its ancestors.
        tree.setExpandedAtIndex(tree.indexOfPageId(ids.a1), false)
        verify(!tree.rowVisible(tree.indexOfPageId(ids.a11)))
        tree.selectedPageId = ids[data.open]
        const keys = data.remove.map(k => "page:" + ids[k])
        tree.setSelectionKeys(keys)
        const removedIds = data.remove.map(k => ids[k])
        if (data.remove.length === 1)
            tree.deletePage(removedIds[0])
        else
            tree.deleteSelectedItems()
        compare(tree.selectedPageId, data.expect === "" ? "" : ids[data.expect.toLowerCase()])
        if (data.expect !== "") {
            compare(selectedSpy.count, 1)
            compare(selectedSpy.signalArguments[0][1], data.expect)
        } else {
            compare(tree.selectedNodeKeys.length, 0)
        }
        const tombstones = DataStore.getDeletedPagesForSync().map(d => d.pageId)
        const gone = removedIds.slice()
        if (data.remove.indexOf("a") >= 0)
            gone.push(ids.a1, ids.a11, ids.a2)
        for (const id of gone) {
            compare(DataStore.getPage(id).pageId, undefined)
            verify(tombstones.indexOf(id) >= 0, "tombstone for " + id)
        }
    }

    function test_emptiedDatabaseIsNotSeededAgain() {
        buildFixture()
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.deleteNotebook(DataStore.defaultNotebookId(), true)
        DataStore.saveAllPages([])
        const tree = makeTree({ objectName: "emptyTree" })
        compare(tree.getAllPages().length, 0)
        compare(DataStore.getAllPages().length, 0)
        compare(tree._modelCount, 0)
        // Asked for, the built-in pages come back.
        tree.resetToDefaults()
        verify(DataStore.getAllPages().length > 0)
    }

    // ---- reloads -----------------------------------------------------------

    function test_reloads_data() {
        return [
            { tag: "burst 10 ms apart gives one load", hidden: false, signals: 3, gap: 10, expect: 1 },
            { tag: "hidden: ten give one after showing", hidden: true, signals: 10, gap: 1, expect: 1 }
        ]
    }

    function test_reloads(data) {
        buildFixture()
        const tree = makeTree({ objectName: "reloadTree" })
        if (data.hidden)
            tree.visible = false
        for (let i = 0; i < data.signals; ++i) {
            DataStore.renamePage(ids.b, "B " + i)
            wait(data.gap)
        }
        if (data.hidden) {
            wait(100)
            compare(treeChanged.count, 0)
            tree.visible = true
        }
        tryCompare(treeChanged, "count", data.expect)
        wait(100)
        compare(treeChanged.count, data.expect)
        verify(titles(tree).indexOf("B " + (data.signals - 1)) >= 0)
    }

    function test_ownCreationIsNotReloaded() {
        buildFixture()
        const tree = makeTree({ objectName: "createTree" })
        const id = tree.createPage(ids.b, { selectAfterCreate: false })
        verify(id !== "")
        // The absorbed store signal and the tree's own creation each report.
        compare(treeChanged.count, 2)
        compare(tree._suppressNextStoragePageReloads, 0)
        wait(100)
        compare(treeChanged.count, 2, "no reload follows")
        DataStore.renamePage(ids.b, "B again")
        tryCompare(treeChanged, "count", 3)
    }

    // Only the row being renamed has a field; typing and Return store the title.
    function test_renameInTheRow() {
        buildFixture()
        const tree = makeTree({ objectName: "renameTree" })
        verify(!findChild(tree, "renameTree_renameField"))
        tree.beginRenamePage(ids.b, "B")
        tryVerify(() => findChild(tree, "renameTree_renameField") !== null
                        && findChild(tree, "renameTree_renameField").activeFocus)
        const field = findChild(tree, "renameTree_renameField")
        compare(field.text, "B")
        // The title is selected, so typing replaces it.
        tryCompare(field, "selectedText", "B")
        keyClick("Z")
        keyClick(Qt.Key_Return)
        compare(DataStore.getPage(ids.b).title, "Z")
        tryVerify(() => findChild(tree, "renameTree_renameField") === null)
        compare(tree._activeRenameField, null)
    }

    // A notebook name edit reloads at once, not after the store's debounce
    // (longer while the tree is hidden); blank, it stores nothing and
    // reloads all the same.
    function test_notebookRenameShowsAtOnce_data() {
        return [
            { tag: "new name", text: "  Work ", shown: "Work", hidden: false },
            { tag: "new name, hidden tree", text: "Work", shown: "Work", hidden: true },
            { tag: "blank", text: "   ", shown: "N", hidden: false }
        ]
    }
    function test_notebookRenameShowsAtOnce(data) {
        buildFixture()
        const tree = makeTree({ objectName: "notebookRenameTree" })
        if (data.hidden)
            tree.visible = false
        tree.beginRenameNotebook(ids.n, "N")
        tree._inlineText = data.text
        treeChanged.clear()
        tree.commitInlineEdit()
        compare(tree._inlineMode, "")
        compare(treeChanged.count, 1)
        compare(tree._rowAt(tree.indexOfNotebookId(ids.n)).title, data.shown)
        compare(DataStore.getAllNotebooks().filter(nb => nb.notebookId === ids.n)[0].name, data.shown)
    }

    function test_closingEmptiesAHiddenTree() {
        buildFixture()
        const tree = makeTree({ objectName: "closeTree" })
        tree.visible = false
        tree.selectedPageId = ids.b
        tree.setSelectionKeys(["page:" + ids.b])
        tree.beginRenamePage(ids.b, "B")
        DataStore.closeDatabase()
        compare(tree._modelCount, 0)
        compare(tree.selectedPageId, "")
        compare(tree.selectedNodeKeys.length, 0)
        compare(tree._inlineMode, "")
        verify(!tree.enabled)
        DataStore.initialize()
        compare(DataStore.getPage(ids.b).title, "B", "the rename was not committed")
    }

    function test_steadyStreamStillReloadsWithinASecond() {
        buildFixture()
        const tree = makeTree({ objectName: "streamTree" })
        const start = Date.now()
        let firstReloadMs = -1
        let i = 0
        while (Date.now() - start < 3000) {
            DataStore.renamePage(ids.b, "Typing " + (i++))
            wait(20)
            if (firstReloadMs < 0 && treeChanged.count > 0)
                firstReloadMs = Date.now() - start
        }
        // The reload is due 1 s after the first signal; the margin absorbs a
        // loaded machine's late timers, while a starved debounce gives none.
        verify(firstReloadMs >= 0 && firstReloadMs <= 1500, "first reload after " + firstReloadMs + " ms")
        verify(treeChanged.count >= 2)
    }

    function test_linkablePagesFollowRenames() {
        buildFixture()
        const tree = makeTree({ objectName: "bindingTree" })
        const holder = createTemporaryObject(pagesHolder, testCase, { tree: tree })
        tree.updatePageTitle(ids.b, "Renamed B")
        verify(holder.pages.map(p => p.title).indexOf("Renamed B") >= 0)
        tree.movePageTo("page", ids.c, ids.m, ids.b)
        tryVerify(() => holder.pages.some(p => p.pageId === ids.b && p.parentId === ids.c))
    }

    // ---- folding -----------------------------------------------------------

    function test_foldingSurvivesRecreation() {
        buildFixture()
        let tree = makeTree({ objectName: "foldTree" })
        tree.setExpandedAtIndex(tree.indexOfPageId(ids.a), false)
        tree.destroy()
        wait(0)
        tree = makeTree({ objectName: "foldTree2" })
        const row = tree.indexOfPageId(ids.a)
        verify(row >= 0)
        compare(tree.nodeKeyForIndex(row), "page:" + ids.a)
        verify(!tree.rowVisible(tree.indexOfPageId(ids.a1)))
    }

    // The store switches databases only without VORN_DB_PATH, which the
    // harness sets; a tree whose stored map was read for another database
    // stands in for the switch.
    function test_anotherDatabaseShowsItsOwnFolding() {
        buildFixture()
        const tree = makeTree({ objectName: "switchTree" })
        tree._flushPersistedExpandedState()
        const path = DataStore.databasePath
        DataStore.setPageTreeExpansionState(path, { ["page:" + ids.a]: false, ["page:" + ids.a1]: true })
        tree._persistedScopeKey = "previous-database"
        tree._persistedExpandedStateByNodeKey = { ["page:" + ids.a]: true }
        verify(tree.rowVisible(tree.indexOfPageId(ids.a1)))

        DataStore.renamePage(ids.b, "B switched")
        tryVerify(() => titles(tree).indexOf("B switched") >= 0)
        compare(tree._rowAt(tree.indexOfPageId(ids.a)).expanded, false)
        verify(!tree.rowVisible(tree.indexOfPageId(ids.a1)))
        tree._flushPersistedExpandedState()
        compare(DataStore.pageTreeExpansionState(path)["page:" + ids.a], false)
        compare(Object.keys(DataStore.pageTreeExpansionState("previous-database")).length, 0)
    }

    function test_noStoredMapKeepsTheFlags() {
        buildFixture()
        const tree = makeTree({ objectName: "keepTree" })
        tree.setExpandedAtIndex(tree.indexOfPageId(ids.a), false)
        tree._flushPersistedExpandedState()
        DataStore.setPageTreeExpansionState(DataStore.databasePath, {})
        tree._persistedScopeKey = "previous-database"
        DataStore.renamePage(ids.b, "B kept")
        tryVerify(() => titles(tree).indexOf("B kept") >= 0)
        compare(tree._rowAt(tree.indexOfPageId(ids.a)).expanded, false)
    }

    // ---- keys, selection and typeahead ---------------------------------------

    function test_keys_data() {
        return [
            { tag: "down from nothing selects the first row", keys: [Qt.Key_Down], current: "M", emitted: 0 },
            { tag: "up from nothing selects the last row", keys: [Qt.Key_Up], current: "B", emitted: 1 },
            { tag: "down twice opens a page", keys: [Qt.Key_Down, Qt.Key_Down], current: "C", emitted: 1 },
            { tag: "home skips notebook rows", keys: [Qt.Key_Home], current: "C", emitted: 1 },
            { tag: "end", keys: [Qt.Key_End], current: "B", emitted: 1 },
            { tag: "left from a top page goes to its notebook", keys: [Qt.Key_End, Qt.Key_Left], current: "N", emitted: 1 },
            { tag: "left folds, right unfolds", keys: [Qt.Key_End, Qt.Key_Up, Qt.Key_Up, Qt.Key_Up, Qt.Key_Up,
                                                    Qt.Key_Left, Qt.Key_Right, Qt.Key_Right], current: "A1", emitted: 6 },
            { tag: "typeahead", text: "a", current: "A", emitted: 1 },
            { tag: "typeahead extends", text: "a1", current: "A1", emitted: 2 },
            { tag: "typeahead no match", text: "z", current: "", emitted: 0 }
        ]
    }

    function test_keys(data) {
        buildFixture()
        const tree = makeTree({ objectName: "keyTree" })
        tree.focusTree()
        tree._setKeyboardIndex(-1)
        tree.setSelectionKeys([])
        verify(list(tree).activeFocus)
        for (const key of data.keys || [])
            keyClick(key)
        for (const ch of data.text || "")
            keyClick(ch)
        const current = tree.currentKeyboardIndex()
        compare(current >= 0 ? tree._rowAt(current).title : "", data.current)
        compare(selectedSpy.count, data.emitted)
    }

    function test_typeaheadCyclesAfterTimeout() {
        buildFixture()
        DataStore.createPage("Apple", "", ids.m, 1, 5)
        const tree = makeTree({ objectName: "typeTree", typeaheadTimeoutMs: 50 })
        tree.focusTree()
        keyClick("a")
        const first = tree._rowAt(tree.currentKeyboardIndex()).title
        wait(120)
        keyClick("a")
        const second = tree._rowAt(tree.currentKeyboardIndex()).title
        verify(first !== second, first + " then " + second)
        // A space is never consumed by typeahead.
        const spaceEvent = { key: Qt.Key_Space, text: " ", modifiers: Qt.NoModifier }
        verify(!tree.handleTypeahead(spaceEvent))
    }

    function test_rangeSelectionSkipsHiddenRows() {
        buildFixture()
        const tree = makeTree({ objectName: "rangeTree" })
        tree.setExpandedAtIndex(tree.indexOfPageId(ids.a1), false)
        tree.toggleSelectionAtIndex(tree.indexOfPageId(ids.a))
        tree.selectRangeToIndex(tree.indexOfPageId(ids.b))
        compare(tree.selectedNodeKeys, ["page:" + ids.a, "page:" + ids.a1, "page:" + ids.a2, "page:" + ids.b])
    }

    // ---- creation ------------------------------------------------------------

    function test_creation_data() {
        return [
            { tag: "alphabetical among siblings", parent: "", notebook: "n", title: "Aa", mode: "alphabetical" },
            { tag: "after a sibling's subtree", parent: "", notebook: "n", title: "Ab", mode: "alphabetical" },
            { tag: "sub-page", parent: "a", notebook: "", title: "A15", mode: "alphabetical" },
            { tag: "updatedAt puts it first", parent: "", notebook: "n", title: "Zed", mode: "updatedAt" },
            { tag: "numbered title", parent: "a", notebook: "", title: "A1", mode: "alphabetical", stored: "A1 (1)" }
        ]
    }

    function test_creation(data) {
        buildFixture()
        const tree = makeTree({ objectName: "creationTree", sortMode: data.mode })
        tree.sortMode = data.mode
        const id = tree.createPageWithNotebook(data.parent ? ids[data.parent] : "",
                                               data.notebook ? ids[data.notebook] : "",
                                               { initialTitle: data.title, selectAfterCreate: true })
        verify(id !== "")
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][1], data.stored || data.title)
        const inserted = tree.getAllPages().map(p => p.pageId + ":" + p.depth)
        // The inserted row stands where a rebuild from storage puts it.
        tree._lastTreeSnapshotKey = ""
        tree.loadPagesFromStorage()
        compare(inserted, tree.getAllPages().map(p => p.pageId + ":" + p.depth))
    }

    function test_failedCreationRestoresTheCounter() {
        buildFixture()
        const tree = makeTree({ objectName: "failTree" })
        DataStore.closeDatabase()
        compare(tree.createPage("", {}), "")
        compare(tree._suppressNextStoragePageReloads, 0)
    }

    // ---- rows, header, menu --------------------------------------------------

    function test_markupTitleShowsLiterally() {
        buildFixture()
        const hostile = "<b>x</b><img src='" + testSupport.httpServerUrl + "/x.png'>"
        DataStore.renamePage(ids.b, hostile)
        const tree = makeTree({ objectName: "markupTree" })
        const row = tree.indexOfPageId(ids.b)
        const title = findChild(tree, "pageTreeTitle_" + row)
        verify(title)
        compare(title.text, hostile)
        compare(title.textFormat, Text.PlainText)
        wait(50)
        compare(testSupport.httpRequestCount, 0)
    }

    function test_sortMenuKeepsItsMark() {
        buildFixture()
        const tree = makeTree({ objectName: "sortTree" })
        const menu = findChild(tree, "sortTree_sortMenu")
        const alpha = findChild(tree, "sortTree_sort_alphabetical")
        const updated = findChild(tree, "sortTree_sort_updatedAt")
        const created = findChild(tree, "sortTree_sort_createdAt")
        menu.open()
        tryVerify(() => menu.opened)
        mouseClick(alpha)
        tryVerify(() => !menu.visible)
        verify(alpha.checked, "a click on the checked entry keeps its mark")
        compare(tree.sortMode, "alphabetical")
        menu.open()
        tryVerify(() => menu.opened)
        mouseClick(updated)
        tryVerify(() => !menu.visible)
        compare(tree.sortMode, "updatedAt")
        verify(updated.checked && !alpha.checked)
        tree.sortMode = "createdAt"
        verify(created.checked && !updated.checked && !alpha.checked)
    }

    function test_contextMenuDeletesSelection() {
        buildFixture()
        const tree = makeTree({ objectName: "menuTree" })
        tree.setSelectionKeys(["page:" + ids.b, "page:" + ids.c])
        tree.ensureContextTargetSelected("page", ids.b, ids.n, tree.indexOfPageId(ids.b))
        tree.openContextMenu("page", ids.b, ids.n, "B")
        const del = findChild(tree, "pageContextMenuDelete")
        tryVerify(() => del && del.visible)
        compare(del.text, "Delete selected items")
        del.triggered()
        compare(DataStore.getPage(ids.b).pageId, undefined)
        compare(DataStore.getPage(ids.c).pageId, undefined)
    }

    function test_contextMenuShowsEveryEntryWhole() {
        buildFixture()
        const tree = makeTree({ objectName: "wholeMenuTree" })
        tree.openContextMenu("page", ids.b, ids.n, "B")
        const menu = findChild(tree, "pageContextMenu")
        tryVerify(() => menu && menu.opened)
        let sawTemplateEntry = false
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (!item || !item.visible || item.text === undefined)
                continue
            sawTemplateEntry = sawTemplateEntry || item.text === "Create a Subpage from Template"
            verify(item.implicitWidth <= item.width, item.text + " fits")
        }
        verify(sawTemplateEntry)
        menu.close()
    }

    // ---- drags and drops -----------------------------------------------------

    function dragRow(tree, fromItem, toItem, toY, fromX) {
        const start = Qt.point(fromX === undefined ? 20 : fromX, fromItem.height / 2)
        const end = toItem.mapToItem(fromItem, 20, toY === undefined ? toItem.height / 2 : toY)
        mousePress(fromItem, start.x, start.y)
        for (let i = 1; i <= 12; ++i)
            mouseMove(fromItem, start.x + (end.x - start.x) * i / 12, start.y + (end.y - start.y) * i / 12)
        mouseRelease(fromItem, end.x, end.y)
    }

    function test_mouseDrags_data() {
        return [
            { tag: "onto a page of another notebook", drag: "a", onto: "c", parent: "c", notebook: "m" },
            { tag: "onto a notebook row", drag: "a1", onto: "notebook:m", parent: "", notebook: "m" },
            { tag: "onto itself", drag: "b", onto: "b", parent: "", notebook: "n", unchanged: true },
            { tag: "onto empty space", drag: "b", onto: "space", parent: "", notebook: "" }
        ]
    }

    function test_mouseDrags(data) {
        buildFixture()
        const tree = makeTree({ objectName: "dragTree" })
        const before = DataStore.getPage(ids[data.drag]).updatedAt
        const source = findChild(tree, "pageTreeRow_" + tree.indexOfPageId(ids[data.drag]))
        verify(source)
        let target
        if (data.onto === "space")
            target = list(tree)
        else if (data.onto.startsWith("notebook:"))
            target = findChild(tree, "pageTreeRow_" + tree.indexOfNotebookId(ids[data.onto.split(":")[1]]))
        else
            target = findChild(tree, "pageTreeRow_" + tree.indexOfPageId(ids[data.onto]))
        verify(target)
        dragRow(tree, source, target, data.onto === "space" ? list(tree).height - 10 : undefined)
        if (data.unchanged) {
            wait(100)
            compare(DataStore.getPage(ids[data.drag]).updatedAt, before)
            return
        }
        const expectParent = data.parent ? ids[data.parent] : ""
        tryVerify(() => (DataStore.getPage(ids[data.drag]).parentId || "") === expectParent)
        compare(DataStore.getPage(ids[data.drag]).notebookId || "", data.notebook ? ids[data.notebook] : "")
        if (data.drag === "a")
            compare(DataStore.getPage(ids.a11).notebookId, ids.m, "the subtree follows")
    }

    // On a phone a swipe on the row scrolls: only the "≡" handle of a page
    // row drags it.
    function test_phoneDragsOnlyByTheHandle() {
        buildFixture()
        const tree = makeTree({ objectName: "phoneTree", _platformOs: "android" })
        const source = findChild(tree, "pageTreeRow_" + tree.indexOfPageId(ids.a))
        const target = findChild(tree, "pageTreeRow_" + tree.indexOfPageId(ids.c))
        const handle = findChild(source, "pageTreeDragHandle_" + tree.indexOfPageId(ids.a))
        verify(handle.visible)
        compare(handle.width, 18)
        compare(handle.children[0].text, "≡")
        const notebookRow = findChild(tree, "pageTreeRow_" + tree.indexOfNotebookId(ids.n))
        verify(!findChild(notebookRow, "pageTreeDragHandle_" + tree.indexOfNotebookId(ids.n)).visible)

        dragRow(tree, source, target, undefined, 20)
        wait(100)
        compare(DataStore.getPage(ids.a).parentId || "", "", "a drag on the row body moves nothing")

        const handleX = handle.mapToItem(source, handle.width / 2, 0).x
        dragRow(tree, source, target, undefined, handleX)
        tryVerify(() => (DataStore.getPage(ids.a).parentId || "") === ids.c)
        compare(DataStore.getPage(ids.a).notebookId, ids.m)
    }

    function test_fileDrops() {
        buildFixture()
        const tree = makeTree({ objectName: "fileTree" })
        const note = testSupport.writeTextFile("Note one.md", "# hello\n")
        const html = testSupport.writeTextFile("Exported.html", "<!doctype html>\n<html><head><title>x</title></head>"
            + "<body>\n<textarea id=\"vorn-markdown\">Embedded text</textarea>\n<p>rendered body</p></body></html>\n")
        const big = testSupport.writeSizedFile("Big.md", 17 * 1024 * 1024)
        const row = findChild(tree, "pageTreeRow_" + tree.indexOfPageId(ids.b))
        testSupport.dropUrls(row, 30, row.height / 2, [note, html, big])
        tryCompare(selectedSpy, "count", 1)
        compare(selectedSpy.signalArguments[0][1], "Note one")
        const children = DataStore.getAllPages().filter(p => p.parentId === ids.b)
        compare(children.map(p => p.title).sort(), ["Exported", "Note one"])
        const exported = children.filter(p => p.title === "Exported")[0]
        verify(DataStore.getPageContentMarkdown(exported.pageId).indexOf("Embedded text") >= 0)
        compare(tree.selectedPageId, selectedSpy.signalArguments[0][0])
        verify(tree.indexOfPageId(exported.pageId) >= 0, "the tree shows the imported pages at once")
        const pending = DataStore.getPendingPagesForSync().map(p => p.pageId)
        for (const child of children)
            verify(pending.indexOf(child.pageId) >= 0, "journalled " + child.title)
    }

    // ---- viewport ------------------------------------------------------------

    function test_renameFarDownKeepsTheOffset() {
        buildFixture()
        for (let i = 0; i < 80; ++i)
            DataStore.createPage("P" + String(i).padStart(3, "0"), "", ids.n, 1, 10 + i)
        const tree = makeTree({ objectName: "scrollTree" })
        const view = list(tree)
        view.contentY = 1200
        tree.rememberStableViewportMetrics()
        tree.updatePageTitle(DataStore.getAllPages().filter(p => p.title === "P070")[0].pageId, "P070 renamed")
        tryCompare(treeChanged, "count", 2)
        tryVerify(() => !tree._pendingViewportSnapshot)
        compare(view.contentY, 1200)

        tree.collapseAll()
        tryVerify(() => !tree._pendingViewportSnapshot && !tree._viewportClampScheduled)
        verify(view.contentY >= 0 && view.contentY <= Math.max(0, view.contentHeight - view.height),
               "offset " + view.contentY + " of " + view.contentHeight)
    }

    Component {
        id: sidebarTreeComponent
        PageTree {
            x: 8
            width: 240
            height: 500
        }
    }

    function test_deleteNotebookDialogFitsItsContent_data() {
        return [
            { tag: "medium", scale: ThemeManager.Medium },
            { tag: "large", scale: ThemeManager.Large },
        ]
    }

    // In the sidebar's 240 px the dialog is wider than the tree: as wide as
    // its check box and buttons, and still inside the window.
    function test_deleteNotebookDialogFitsItsContent(data) {
        ThemeManager.setFontScale(data.scale)
        const fixture = buildFixture()
        const tree = createTemporaryObject(sidebarTreeComponent, testCase)
        const dialog = findChild(tree, "deleteNotebookDialog")
        tree.requestDeleteNotebook(fixture.n, "A notebook with a long name")
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        const content = dialog.contentItem
        for (const name of ["deleteNotebookDeletePages", "deleteNotebookCancelButton", "deleteNotebookConfirmButton"]) {
            const item = findChild(dialog.contentItem, name)
            verify(item, name)
            const place = item.mapToItem(content, 0, 0)
            verify(place.x >= 0 && place.x + item.width <= content.width + 0.5,
                   name + " spans " + place.x + " to " + (place.x + item.width) + " of " + content.width)
            verify(item.implicitWidth <= item.width + 0.5, name + " is cut: needs " + item.implicitWidth
                   + " px, has " + item.width)
        }
        // "Cancel" and "Delete" share their row alike.
        const cancel = findChild(content, "deleteNotebookCancelButton")
        const confirm = findChild(content, "deleteNotebookConfirmButton")
        verify(Math.abs(cancel.width - confirm.width) <= 1, cancel.width + " and " + confirm.width)
        compare(cancel.height, confirm.height)
        compare(cancel.mapToItem(content, 0, 0).y, confirm.mapToItem(content, 0, 0).y)
        verify(cancel.mapToItem(content, 0, 0).x < confirm.mapToItem(content, 0, 0).x)
        const box = dialog.background.mapToItem(testCase, 0, 0)
        verify(box.x >= 0 && box.x + dialog.width <= testCase.width, "the dialog lies inside the window: "
               + box.x + " to " + (box.x + dialog.width))
        dialog.close()
        ThemeManager.setFontScale(ThemeManager.Medium)
    }

    // ---- new-notebook row ------------------------------------------------------

    function newNotebookItem(tree, suffix) {
        return findChild(tree, tree.objectName + suffix)
    }

    function openNewNotebookRow(tree) {
        tree.beginNewNotebook()
        const field = newNotebookItem(tree, "_newNotebookField")
        tryVerify(() => field.activeFocus)
        return field
    }

    function storedNotebookNames() {
        return DataStore.getAllNotebooks().map(nb => nb.name).sort()
    }

    // Keys and buttons both end the row: a name stores trimmed, a blank one
    // and a cancel store nothing; a click elsewhere leaves the row open.
    function test_newNotebookRowEnds_data() {
        return [
            { tag: "Create", typed: "  Projects ", end: "create", stored: "Projects" },
            { tag: "Return", typed: "Projects", end: "return", stored: "Projects" },
            { tag: "Create, blank", typed: "   ", end: "create", stored: "" },
            { tag: "Cancel", typed: "Projects", end: "cancel", stored: "" },
            { tag: "Escape", typed: "Projects", end: "escape", stored: "" },
        ]
    }
    function test_newNotebookRowEnds(data) {
        buildFixture()
        const tree = makeTree({ objectName: "nbTree" })
        const before = storedNotebookNames()
        const field = openNewNotebookRow(tree)
        for (const ch of data.typed)
            keyClick(ch)
        compare(tree._inlineText, data.typed)
        mouseClick(list(tree), 10, list(tree).height - 10)
        compare(tree._inlineMode, "newNotebook")
        if (data.end === "create")
            mouseClick(newNotebookItem(tree, "_newNotebookCreate"))
        else if (data.end === "cancel")
            mouseClick(newNotebookItem(tree, "_newNotebookCancel"))
        else if (data.end === "return")
            keyClick(Qt.Key_Return)
        else if (data.end === "escape")
            keyClick(Qt.Key_Escape)
        compare(tree._inlineMode, "")
        const expected = data.stored ? before.concat([data.stored]).sort() : before
        compare(storedNotebookNames(), expected)
        // Shown at once, without waiting for the store's debounce.
        if (data.stored) {
            const made = DataStore.getAllNotebooks().filter(nb => nb.name === data.stored)[0]
            verify(tree.indexOfNotebookId(made.notebookId) >= 0)
        }
    }

    // The row's face on the desktop and on a phone.
    function test_newNotebookRowLook_data() {
        return [
            { tag: "desktop, medium", os: "linux", scale: ThemeManager.Medium, height: 36, buttons: true },
            { tag: "desktop, large", os: "linux", scale: ThemeManager.Large, height: 36, buttons: true },
            { tag: "android", os: "android", scale: ThemeManager.Medium, height: 44, buttons: false },
            { tag: "ios", os: "ios", scale: ThemeManager.Medium, height: 44, buttons: false },
        ]
    }
    function test_newNotebookRowLook(data) {
        ThemeManager.setFontScale(data.scale)
        buildFixture()
        const tree = createTemporaryObject(sidebarTreeComponent, testCase,
                                           { objectName: "lookTree", _platformOs: data.os })
        const field = openNewNotebookRow(tree)
        tryCompare(field.parent.parent, "height", data.height)
        compare(field.height, data.height - 2 * ThemeManager.spacingSmall)
        compare(field.leftPadding, ThemeManager.spacingSmall)
        compare(field.rightPadding, ThemeManager.spacingSmall)
        compare(field.selectionColor, ThemeManager.accent)
        compare(field.selectedTextColor, Qt.color("white"))
        compare(field.background.color, ThemeManager.surfaceHover)
        compare(field.background.border.color, ThemeManager.border)
        compare(field.background.border.width, 1)
        compare(field.background.radius, ThemeManager.radiusSmall)
        for (const suffix of ["_newNotebookCreate", "_newNotebookCancel"]) {
            const button = newNotebookItem(tree, suffix)
            verify(button, suffix)
            compare(button.visible, data.buttons, suffix)
            if (!data.buttons)
                continue
            compare(button.contentItem.font.pixelSize, ThemeManager.fontSizeSmall)
            verify(button.contentItem.implicitWidth <= button.contentItem.width + 0.5,
                   suffix + " needs " + button.contentItem.implicitWidth + " px, has " + button.contentItem.width)
            const place = button.mapToItem(tree, 0, 0)
            verify(place.x + button.width <= tree.width, suffix + " ends at " + (place.x + button.width))
        }
        verify(field.width >= 60, "the field keeps room to type: " + field.width)
        keyClick(Qt.Key_Escape)
    }

    // A notebook the store refuses: the row closes, the tree reloads what
    // the store holds, and the store tells why.
    function test_refusedNotebookClosesReloadsAndTellsWhy() {
        buildFixture()
        const tree = makeTree({ objectName: "refusedTree" })
        tryCompare(tree, "_componentReady", true)
        const before = storedNotebookNames()
        // A page the tree has not reloaded yet: the reload brings it.
        tree.deferStorageReloads = true
        DataStore.createPage("Meanwhile", "", ids.n, 1, 9)
        verify(rowIndex(tree, "Meanwhile") < 0)
        verify(testSupport.execOnStore(DataStore, "CREATE TRIGGER refuse_notebook_insert BEFORE INSERT ON notebooks "
                                                  + "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"))
        storeErrors.clear()
        const field = openNewNotebookRow(tree)
        for (const ch of "Refused")
            keyClick(ch)
        keyClick(Qt.Key_Return)
        verify(testSupport.execOnStore(DataStore, "DROP TRIGGER refuse_notebook_insert"))
        compare(tree._inlineMode, "")
        compare(storedNotebookNames(), before)
        verify(rowIndex(tree, "Meanwhile") >= 0)
        compare(storeErrors.count, 1)
        verify(String(storeErrors.signalArguments[0][0]).startsWith("Failed to create notebook: "),
               storeErrors.signalArguments[0][0])
    }

    SignalSpy {
        id: storeErrors
        target: DataStore
        signalName: "error"
    }
}
