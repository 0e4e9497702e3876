// The page tree's own deletes and moves against the reload that the store's
// signal brings: it rebuilds only when the store holds something the rows
// do not show.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "PageTreeEdits"
    when: windowShown
    visible: true
    width: 600
    height: 500

    Component {
        id: treeComponent
        PageTree {
            width: 300
            height: 400
        }
    }

    property var ids: ({})

    function init() {
        DataStore.initialize()
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.saveAllPages([])
        const n = DataStore.createNotebook("N")
        const a = DataStore.createPage("A", "", n, 1, 1)
        const a1 = DataStore.createPage("A1", a, n, 2, 1)
        const b = DataStore.createPage("B", "", n, 1, 2)
        const c = DataStore.createPage("C", "", n, 1, 3)
        ids = { n: n, a: a, a1: a1, b: b, c: c }
    }

    function makeTree() {
        const tree = createTemporaryObject(treeComponent, testCase)
        verify(tree)
        tryCompare(tree, "_componentReady", true)
        return tree
    }

    function titles(tree) {
        return tree.getAllPages().map(p => p.title)
    }

    // A rebuild counts one more list revision; a refresh does not.
    function test_reloadAfterOwnDeleteRefreshes_data() {
        return [
            { tag: "alone", peerPage: false, rebuilds: false, shown: ["A", "A1", "C"] },
            { tag: "a peer's page meanwhile", peerPage: true, rebuilds: true, shown: ["A", "A1", "C", "P"] },
        ]
    }
    function test_reloadAfterOwnDeleteRefreshes(data) {
        const tree = makeTree()
        tree.deferStorageReloads = true
        if (data.peerPage)
            DataStore.createPage("P", "", ids.n, 1, 9)
        tree.deletePage(ids.b)
        const revision = tree._pageListRevision
        verify(tree.loadPagesFromStorage())
        compare(tree._pageListRevision !== revision, data.rebuilds)
        compare(titles(tree), data.shown)
        compare(DataStore.getPage(ids.b).pageId === undefined || !DataStore.getPage(ids.b).pageId, true)
    }

    function findNamed(item, name) {
        if (!item)
            return null
        if (item.objectName === name && item.visible)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    // The row's title field shows only while that row is renamed: it
    // comes focused, Return stores the title, and it is gone afterwards.
    function test_inlineRenameFieldTypesAndCommits() {
        const tree = makeTree()
        tree.objectName = "editsTree"
        compare(findNamed(tree, "editsTree_renameField"), null)
        tree.beginRenamePage(ids.b, "B")
        let field = null
        tryVerify(() => (field = findNamed(tree, "editsTree_renameField")) !== null)
        tryVerify(() => field.activeFocus)
        compare(tree._activeRenameField, field)
        field.selectAll()
        keyClick(Qt.Key_Z)
        keyClick(Qt.Key_Return)
        compare(DataStore.getPage(ids.b).title, "z")
        tryVerify(() => findNamed(tree, "editsTree_renameField") === null)
        compare(tree._activeRenameField, null)
    }

    // A move shows in the rows at once, and the reload after it has
    // nothing left to rebuild.
    function test_moveShowsAtOnceAndTheReloadRefreshes() {
        const tree = makeTree()
        tree.movePageTo("page", ids.a1, ids.n, ids.c)
        const row = tree.indexOfPageId(ids.c)
        verify(row >= 0)
        compare(tree._rowAt(row).parentId, ids.a1)
        compare(tree._rowAt(row).depth, 3)
        const revision = tree._pageListRevision
        verify(tree.loadPagesFromStorage())
        compare(tree._pageListRevision, revision)
        compare(DataStore.getPage(ids.c).parentId, ids.a1)
    }

    // The list reuses its rows as it scrolls: every row shown after a jump
    // carries its own page's title and depth, never a former row's.
    function test_reusedRowsShowTheirOwnPage() {
        for (let i = 0; i < 120; ++i)
            DataStore.createPage("Page " + String(i).padStart(3, "0"), i % 3 === 0 ? "" : ids.c, ids.n,
                                 i % 3 === 0 ? 1 : 2, 10 + i)
        const tree = makeTree()
        tree.objectName = "reuseTree"
        const list = findChild(tree, "reuseTree_list")
        verify(list)
        tryVerify(() => list.count > 100)
        // The rows drawn inside the view, each checked against its page.
        const shownRows = () => {
            const shown = []
            const rows = list.contentItem.children
            for (let i = 0; i < rows.length; ++i) {
                const row = rows[i]
                if (row.visible && row.treeIndex !== undefined && row.y + row.height > list.contentY
                        && row.y < list.contentY + list.height)
                    shown.push(row)
            }
            return shown
        }
        const check = () => {
            tryVerify(() => shownRows().length > 5, 2000,
                      "rows shown at " + list.contentY + " of " + list.contentHeight)
            for (const row of shownRows()) {
                const entry = tree._rowAt(row.treeIndex)
                compare(row.title, entry.title)
                compare(row.depth, entry.depth)
                compare(findChild(row, "pageTreeTitle_" + row.treeIndex).text.indexOf(entry.title), 0)
                compare(row.objectName, "pageTreeRow_" + row.treeIndex)
                verify(findChild(row, "pageTreeExpandGlyph_" + row.treeIndex))
                verify(findChild(row, "pageTreeNodeIcon_" + row.treeIndex))
            }
        }
        list.positionViewAtEnd()
        waitForRendering(list)
        check()
        list.positionViewAtBeginning()
        waitForRendering(list)
        check()
    }

    // Folding rows above a scrolled view moves the content's top, not the
    // rows: the view stays inside the content and shows rows, never a blank
    // list.
    function test_foldAboveTheViewKeepsRowsShown_data() {
        return [
            { tag: "fold one page", all: false },
            { tag: "collapse all", all: true },
        ]
    }
    function test_foldAboveTheViewKeepsRowsShown(data) {
        for (let i = 0; i < 120; ++i)
            DataStore.createPage("Page " + String(i).padStart(3, "0"), i % 3 === 0 ? "" : ids.c, ids.n,
                                 i % 3 === 0 ? 1 : 2, 10 + i)
        const tree = makeTree()
        tree.objectName = "foldTree"
        const list = findChild(tree, "foldTree_list")
        tryVerify(() => list.count > 100)
        list.positionViewAtEnd()
        waitForRendering(list)
        if (data.all)
            tree.collapseAll()
        else
            tree.setExpandedAtIndex(tree.indexOfPageId(ids.c), false)
        // Past the clamp that follows the new content height.
        wait(200)
        // The row at the top of the view is one the tree shows, with its title.
        const shown = () => {
            const item = list.itemAt(10, list.contentY + 5)
            if (item === null || item.treeIndex === undefined)
                return false
            const row = tree._rowAt(item.treeIndex)
            return row.rowVisible && item.title === row.title
        }
        tryVerify(shown, 2000, "a shown row at the top of the view, offset " + list.contentY + ", content from "
                  + list.originY + " for " + list.contentHeight)
        verify(list.contentY >= list.originY - 0.5)
        verify(list.contentY <= list.originY + Math.max(0, list.contentHeight - list.height) + 0.5)
    }

    // A typeahead jump far down lets the cache go and fills it again: the
    // target row is shown and marked as the only selected one, the rows
    // around it carry their own names, and the list returns to its full
    // margins and cache.
    function test_typeaheadJumpRefillsTheCache() {
        for (let i = 0; i < 300; ++i)
            DataStore.createPage((i === 250 ? "Zebra " : "Page ") + String(i).padStart(3, "0"), "", ids.n, 1, 10 + i)
        const tree = makeTree()
        tree.objectName = "jumpTree"
        const list = findChild(tree, "jumpTree_list")
        tryVerify(() => list.count > 300)
        // The first rows read fill their margins and cache after they show.
        tryCompare(list, "displayMarginBeginning", 400)
        compare(list.displayMarginEnd, 800)
        const fullCache = Math.max(4 * list.height, 2400)
        compare(list.cacheBuffer, fullCache)
        tree.focusTree()
        keyClick("z")
        const target = tree.indexOfPageId(DataStore.getAllPages().filter(p => p.title === "Zebra 250")[0].pageId)
        compare(tree.currentKeyboardIndex(), target)
        // The new place binds only the rows it shows: no rows drawn beyond
        // the edges either.
        compare(list.displayMarginBeginning, 0)
        compare(list.displayMarginEnd, 0)
        tryCompare(list, "cacheBuffer", fullCache, 2000)
        compare(list.displayMarginBeginning, 400)
        compare(list.displayMarginEnd, 800)
        waitForRendering(list)
        const current = list.itemAtIndex(list.currentIndex)
        verify(current)
        compare(current.treeIndex, target)
        verify(current.y >= list.contentY - 0.5 && current.y + current.height <= list.contentY + list.height + 0.5,
               "row at " + current.y + " in a view from " + list.contentY)
        // Rows of the cache exist again, far beyond the view.
        verify(list.itemAtIndex(Math.max(0, list.currentIndex - 60)))
        const rows = list.contentItem.children
        let marked = 0
        for (let i = 0; i < rows.length; ++i) {
            const row = rows[i]
            if (!row.visible || row.treeIndex === undefined)
                continue
            compare(row.objectName, "pageTreeRow_" + row.treeIndex)
            compare(row.title, tree._rowAt(row.treeIndex).title)
            if (row.selected)
                marked += 1
        }
        compare(marked, 1)
        verify(current.selected)
    }
}
