// The page tree's diagnostic console lines under the sync UI switch: their
// fields, the viewport line's repeat rule, and silence with the switch off.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "PageTreeDiagnostics"
    when: windowShown
    visible: true
    width: 600
    height: 500

    Component {
        id: treeComponent
        PageTree {
            objectName: "diagTree"
            width: 300
            height: 400
        }
    }

    property var ids: ({})

    function buildFixture() {
        DataStore.initialize()
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.saveAllPages([])
        const n = DataStore.createNotebook("N")
        const a = DataStore.createPage("A", "", n, 1, 1)
        const b = DataStore.createPage("B", "", n, 1, 2)
        const c = DataStore.createPage("C", a, n, 2, 1)
        ids = { n: n, a: a, b: b, c: c }
    }

    function init() {
        buildFixture()
    }

    function cleanup() {
        testSupport.stopLogCapture()
        testSupport.setContextFlag(testCase, "debugSyncUiEnabled", false)
    }

    function makeTree() {
        const tree = createTemporaryObject(treeComponent, testCase)
        verify(tree)
        tryCompare(tree, "_componentReady", true)
        return tree
    }

    function linesWith(lines, prefix) {
        return lines.filter(line => line.indexOf(prefix) >= 0)
    }

    // Everything the tree does on a load, a rebuild, a selection, a delete
    // and a cursor's title preview.
    function exercise(tree) {
        tree._lastTreeSnapshotKey = ""
        tree.loadPagesFromStorage()
        tree.loadPagesFromStorage()
        tree.selectPage(ids.b)
        tree.remoteCursors = [{ "pageId": ids.a, "deviceId": "peer-1", "titlePreview": "A typed", "blockIndex": 0 }]
        tree.remoteTitlePreviewForPage(ids.a)
        tree.deletePage(ids.c)
        tree.collapseAll()
        tree.expandAll()
    }

    function test_syncUiSwitchOnWritesTheLines() {
        testSupport.setContextFlag(testCase, "debugSyncUiEnabled", true)
        const tree = makeTree()
        verify(tree.debugSyncUi)
        testSupport.startLogCapture()
        exercise(tree)
        const lines = testSupport.stopLogCapture()

        const start = linesWith(lines, "SYNCUI: PageTreeViewport load:start")
        verify(start.length >= 1, lines.join("\n"))
        verify(/^SYNCUI: PageTreeViewport load:start tree=diagTree visible=true collapsed=false width=300 height=400 contentY=\S+ contentHeight=\S+ viewHeight=\S+ maxContentY=\S+ pendingContentY=\S+ guard=\S+ currentIndex=-?\d+ count=\d+$/
               .test(start[0]), start[0])

        const rebuild = linesWith(lines, "SYNCUI: PageTreeStructure rebuild:start")
        verify(rebuild.length >= 1, lines.join("\n"))
        verify(/ tree=diagTree visible=true sortMode=alphabetical selectedPageId=\S* currentIndex=-?\d+ count=\d+ pages=3 notebooks=1$/
               .test(rebuild[0]), rebuild[0])
        verify(/ rebuild:done .* modelCount=4$/.test(linesWith(lines, "PageTreeStructure rebuild:done")[0]))
        verify(linesWith(lines, "SYNCUI: PageTreeViewport load:rebuildDone").length >= 1)
        verify(linesWith(lines, "SYNCUI: PageTreeViewport load:refreshOnly").length >= 1)

        const reads = linesWith(lines, "SYNC_PROFILE: PageTree loadPagesFromStorage getAllPages+getAllNotebooks_ms=")
        verify(reads.length >= 2)
        verify(/_ms=\d+$/.test(reads[0]), reads[0])
        verify(linesWith(lines, "SYNC_PROFILE: PageTree loadPagesFromStorage rebuild_ms=").length >= 1)
        verify(linesWith(lines, "SYNC_PROFILE: PageTree loadPagesFromStorage refreshOnly_ms=").length >= 1)

        const selected = linesWith(lines, "SYNCUI: PageTreeStructure selectedPageChanged")
        verify(selected.length >= 1, lines.join("\n"))
        verify(selected[0].indexOf(" selectedPageId=" + ids.b + " contentY=") > 0, selected[0])

        verify(lines.indexOf("SYNCUI: PageTree remoteTitlePreview pageId=" + ids.a + " deviceId=peer-1 preview=A typed") >= 0,
               lines.join("\n"))

        verify(linesWith(lines, "SYNCUI: PageTreeViewport delete:capture").length === 1)
        verify(linesWith(lines, "SYNCUI: PageTreeViewport delete:afterRemove").length === 1)
        verify(linesWith(lines, "SYNCUI: PageTreeViewport delete:afterSave").length === 1)

        const visibleRows = linesWith(lines, "SYNCUI: PageTreeStructure visibleRowsChanged")
        verify(visibleRows.length >= 2, lines.join("\n"))
        verify(/ visibleRows=\d+ hiddenRows=\d+ expandableRows=\d+ expandedRows=\d+ sample=/.test(visibleRows[0]),
               visibleRows[0])
    }

    // Renaming, deleting and saving name what they act on: the page, its
    // row as it was, and the offset they will restore.
    function test_renameDeleteAndSaveLinesCarryTheirValues() {
        testSupport.setContextFlag(testCase, "debugSyncUiEnabled", true)
        const tree = makeTree()
        tree.selectPage(ids.c)
        testSupport.startLogCapture()
        tree.updatePageTitle(ids.a, "A renamed")
        tree.deletePage(ids.c)
        tree.savePagesToStorage({})
        tree.savePagesToStorage({ "preserveViewport": false })
        const lines = testSupport.stopLogCapture()
        const all = lines.join("\n")
        const one = (prefix, tail) => {
            const found = linesWith(lines, prefix + " tree=diagTree ")
            compare(found.length, 1, prefix + "\n" + all)
            verify(tail.test(found[0]), found[0])
        }
        one("SYNCUI: PageTreeViewport rename:capture", new RegExp(" pageId=" + ids.a + " snapshotY=0 title=A renamed$"))
        one("SYNCUI: PageTreeStructure rename:target", / row=1:page:d1:vtrue:etrue:p:A visibleRows=4$/)
        one("SYNCUI: PageTreeViewport delete:capture", new RegExp(" pageId=" + ids.c + " snapshotY=0$"))
        one("SYNCUI: PageTreeStructure delete:target",
            new RegExp(" row=2:page:d2:vtrue:e\\w+:p" + ids.a + ":C visibleRows=4 selectedMatchesTarget=true$"))
        one("SYNCUI: PageTreeViewport delete:afterRemove", new RegExp(" pageId=" + ids.c + " removedCount=1$"))
        one("SYNCUI: PageTreeViewport delete:afterSave", new RegExp(" pageId=" + ids.c + "$"))
        // The save without a kept offset writes neither line.
        one("SYNCUI: PageTreeViewport save:capture", / snapshotY=0$/)
        one("SYNCUI: PageTreeViewport save:restoreQueued", / snapshotY=0$/)
    }

    // Deleting several pages at once writes the delete lines of each.
    function test_severalDeletesWriteLinesForEach() {
        testSupport.setContextFlag(testCase, "debugSyncUiEnabled", true)
        const tree = makeTree()
        tree.setSelectionKeys(["page:" + ids.a, "page:" + ids.b])
        testSupport.startLogCapture()
        tree.deleteSelectedItems()
        const lines = testSupport.stopLogCapture()
        const removed = linesWith(lines, "SYNCUI: PageTreeViewport delete:afterRemove")
        compare(removed.length, 2, lines.join("\n"))
        verify(new RegExp(" pageId=" + ids.a + " removedCount=2$").test(removed[0]), removed[0])
        verify(new RegExp(" pageId=" + ids.b + " removedCount=1$").test(removed[1]), removed[1])
        compare(linesWith(lines, "SYNCUI: PageTreeStructure delete:target").length, 2)
        compare(linesWith(lines, "SYNCUI: PageTreeViewport delete:afterSave").length, 2)
    }

    // A viewport line equal to the last one printed is left out; another
    // label or another offset prints again.
    function test_viewportLineRepeatsAreLeftOut() {
        testSupport.setContextFlag(testCase, "debugSyncUiEnabled", true)
        const tree = makeTree()
        testSupport.startLogCapture()
        tree.snapshotPageListViewport()
        tree.snapshotPageListViewport()
        tree.snapshotPageListViewport()
        tree.debugLogPageTreeViewport("restore:start", { "targetY": 0 })
        tree.snapshotPageListViewport()
        tree.snapshotPageListViewport()
        const lines = linesWith(testSupport.stopLogCapture(), "SYNCUI: PageTreeViewport")
        compare(lines.length, 3, lines.join("\n"))
        verify(lines[0].indexOf("SYNCUI: PageTreeViewport snapshot ") === 0)
        verify(lines[1].indexOf("SYNCUI: PageTreeViewport restore:start ") === 0)
        verify(lines[2].indexOf("SYNCUI: PageTreeViewport snapshot ") === 0)
    }

    function test_switchOffWritesNothing() {
        const tree = makeTree()
        verify(!tree.debugSyncUi)
        verify(!tree.debugUi)
        testSupport.startLogCapture()
        exercise(tree)
        tree.debugLogPageTreeViewport("snapshot", {})
        tree.debugLogPageTreeStructure("currentIndexChanged", {})
        tree.uiDebugPageTree("loadPagesFromStorage:start", {})
        const lines = testSupport.stopLogCapture()
        const found = lines.filter(line => line.indexOf("SYNCUI: PageTree") >= 0 || line.indexOf("SYNC_PROFILE: PageTree") >= 0
                                           || line.indexOf("DEBUG_UI: PageTree") >= 0)
        compare(found.length, 0, found.join("\n"))
    }
}
