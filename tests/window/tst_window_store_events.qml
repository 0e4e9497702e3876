// The main window's answers to the store: a removed page, a rename made elsewhere and a closed database.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowStoreEvents"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    function cleanup() {
        harness.close()
    }

    // Stands in for the application's sync controller: what the window
    // reads of it and what it tells it.
    Component {
        id: fakeControllerComponent
        QtObject {
            property var remoteCursors: []
            property bool remoteAutoSyncEnabled: false
            property bool syncing: false
            property string remoteCursorPageId: ""
            property int remoteCursorBlockIndex: -1
            property int remoteCursorPos: -1
            property int notified: 0
            property int resets: 0
            function notifyLocalContentChanged() { notified += 1 }
            function resetSyncSessionState() { resets += 1 }
            function requestManualSync() {}
        }
    }

    function openOn(pageIds) {
        const win = harness.open(900, 700)
        win.currentPage = null
        win.viewBackHistory = []
        win.viewForwardHistory = []
        for (const id of pageIds)
            verify(win.navigateToPage(id, {}))
        return win
    }

    function editUnsaved(editor, text) {
        editor.blocksModel.setProperty(0, "content", text)
        editor.scheduleAutosave()
        verify(editor.dirty)
    }

    function test_removedPageGivesWayToTheBackPage() {
        const a = harness.newPage("Removal Back A")
        const b = harness.newPage("Removal Back B")
        const win = openOn([a, b])
        const editor = harness.child("blockEditor")
        editUnsaved(editor, "unsaved text of the removed page")
        DataStore.deletePage(b)
        compare(win.currentPage.id, a)
        compare(win.currentPage.title, "Removal Back A")
        compare(editor.pageId, a)
        compare(win.viewBackHistory.indexOf(b), -1)
        compare(win.viewBackHistory.indexOf(a), -1) // it left the stack to be shown
        compare(harness.child("pageTree").selectedPageId, a)
        win.flushEditors()
        win.switchEditorMode()
        win.switchEditorMode()
        compare(DataStore.getPage(b).pageId, undefined) // not written back
    }

    function test_removedPageWithoutHistoryGivesWayToTheStartupPage() {
        const b = harness.newPage("Removal Startup B")
        const win = openOn([b])
        DataStore.deletePage(b)
        const expected = DataStore.resolveStartupPageId(DataStore.getAllPages())
        verify(expected !== "")
        compare(win.currentPage.id, expected)
        compare(harness.child("blockEditor").pageId, expected)
        compare(DataStore.getPage(b).pageId, undefined)
    }

    function test_noPageLeftShowsNothing() {
        const win = openOn([harness.newPage("The Last Page")])
        const editor = harness.child("blockEditor")
        editUnsaved(editor, "must not come back")
        DataStore.saveAllPages([])
        compare(win.currentPage, null)
        compare(win.title, "Vorn")
        compare(editor.pageId, "")
        compare(editor.blocksModel.count, 0)
        compare(harness.child("markdownEditor").pageId, "")
        compare(harness.child("pageTree").selectedPageId, "")
        win.flushEditors()
        compare(DataStore.getAllPages().length, 0)
        harness.newPage("Pages for the next tests")
    }

    function test_renameElsewhereUpdatesTheTitles() {
        const a = harness.newPage("Before Rename A")
        const b = harness.newPage("Before Rename B")
        const win = openOn([a, b])
        const back = win.viewBackHistory
        DataStore.renamePage(b, "Renamed Elsewhere")
        compare(win.currentPage.title, "Renamed Elsewhere")
        compare(win.title, "Renamed Elsewhere - Vorn")
        compare(harness.child("blockEditor").pageTitle, "Renamed Elsewhere")
        compare(win.viewBackHistory, back)
    }

    function test_typedTitleIsNotReplacedByAStoreChange() {
        const a = harness.newPage("Typed Over")
        const win = openOn([a])
        const editor = harness.child("blockEditor")
        editor.titleEdited("Typed Over and more")
        compare(win.currentPage.title, "Typed Over and more")
        // Another page changes while the title edit is pending.
        DataStore.renamePage(harness.newPage("Elsewhere"), "Elsewhere Renamed")
        compare(win.currentPage.title, "Typed Over and more")
        compare(editor.pageTitle, "Typed Over and more")
        editor.titleEditingFinished(a, "Typed Over and more")
        compare(harness.pageTitle(a), "Typed Over and more")
    }

    function test_closingTheDatabaseResetsTheView() {
        const a = harness.newPage("Reset A")
        const b = harness.newPage("Reset B")
        const win = openOn([a, b])
        win.navigateBackInHistory()
        win.pendingSearchBlockIndex = 3
        win.pendingSearchBlockId = "block"
        DataStore.closeDatabase()
        compare(win.currentPage, null)
        compare(win.viewBackHistory, [])
        compare(win.viewForwardHistory, [])
        compare(win.pendingStartupCursorHint, null)
        compare(win.pendingSearchBlockIndex, -1)
        compare(win.pendingSearchBlockId, "")
        compare(harness.child("pageTree").selectedPageId, "")
        compare(harness.child("blockEditor").pageId, "")
        compare(harness.child("markdownEditor").pageId, "")
        verify(DataStore.initialize())
        compare(win.canNavigateBackInHistory(), false)
        compare(win.currentPage, null) // a database opened later gets no start-up page
    }

    function test_storeChangesReachTheSyncController() {
        const page = harness.newPage("Sync Hooks")
        const win = openOn([page])
        const controller = createTemporaryObject(fakeControllerComponent, testCase)
        win.appSyncController = controller
        const notebook = DataStore.createNotebook("Hook Notebook")
        compare(controller.notified, 1)
        DataStore.renameNotebook(notebook, "Hook Notebook Renamed")
        compare(controller.notified, 2)
        DataStore.renamePage(page, "Sync Hooks Renamed")
        compare(controller.notified, 3)
        const editor = harness.child("blockEditor")
        editor.blocksModel.setProperty(0, "content", "saved for a peer")
        editor.scheduleAutosave()
        editor.flushIfDirty()
        verify(controller.notified >= 4) // the save, and the store's own signals
        DataStore.closeDatabase()
        verify(controller.resets >= 1)
        verify(DataStore.initialize())
        win.appSyncController = null
    }

    function test_peerTitlePreviewGivesWayToLocalTyping() {
        const page = harness.newPage("Local Title")
        const win = openOn([page])
        const controller = createTemporaryObject(fakeControllerComponent, testCase)
        win.appSyncController = controller
        controller.remoteCursors = [{ "deviceId": "peer", "pageId": page, "blockIndex": -1, "cursorPos": 3,
                                      "autoSyncEnabled": true, "titlePreview": "Peer Typing" }]
        compare(win.title, "Peer Typing - Vorn")
        compare(harness.child("blockEditor").pageTitle, "Peer Typing")
        harness.child("blockEditor").titleEdited("Local Title typed")
        compare(win.title, "Local Title typed - Vorn")
        compare(harness.child("blockEditor").pageTitle, "Local Title typed")
        harness.child("blockEditor").titleEditingFinished(page, "Local Title typed")
        compare(harness.pageTitle(page), "Local Title typed")
        controller.remoteCursors = []
        compare(win.title, "Local Title typed - Vorn")
        win.appSyncController = null
    }
}
