// The first start on a fresh store: the window seeds the example pages,
// opens one and puts the caret in it, and writes and queues nothing while
// the user does nothing. Alone in its file, so the store is really fresh.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowFirstStart"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    property int contentChanges: 0
    property int pageChanges: 0

    Connections {
        target: DataStore
        function onPageContentChanged() { testCase.contentChanges += 1 }
        function onPagesChanged() { testCase.pageChanges += 1 }
    }

    function cleanup() {
        harness.close()
    }

    function test_freshStoreOpenedForFiveSecondsWritesNothing() {
        const win = harness.open(1280, 800)
        tryVerify(() => win.currentPage !== null, 10000, "a seeded page opened")
        const seeded = ["default-getting-started", "default-projects", "default-work-project", "default-personal"]
        const before = {}
        for (const id of seeded) {
            const page = DataStore.getPage(id)
            compare(page.pageId, id)
            compare(page.updatedAt, "1900-01-01 00:00:00.000")
            before[id] = DataStore.getPageContentMarkdown(id)
            verify(before[id].indexOf("\r") < 0, id + " is seeded with line feeds")
        }
        contentChanges = 0
        pageChanges = 0
        wait(5000)
        win.flushEditors()
        for (const id of seeded) {
            compare(DataStore.getPageContentMarkdown(id), before[id], id)
            compare(DataStore.getPage(id).updatedAt, "1900-01-01 00:00:00.000", id)
        }
        compare(contentChanges, 0)
        compare(pageChanges, 0)
        compare(DataStore.getPendingPagesForSync().length, 0)
    }
}
