// The two layouts of the main window: which one a width shows, the window title, the sidebar toggles and the narrow layout's page stack.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowLayout"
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

    function test_widthSelectsTheLayout_data() {
        return [
            { tag: "599 is narrow", width: 599, mobile: true },
            { tag: "600 is desktop", width: 600, mobile: false },
        ]
    }

    function test_widthSelectsTheLayout(data) {
        const win = harness.open(data.width, 700)
        compare(win.isMobile, data.mobile)
        compare(harness.child("mobileStack").visible, data.mobile)
        compare(harness.child("desktopLayout").visible, !data.mobile)
        // The window's shortcuts are off in the narrow layout.
        for (const name of ["newPageShortcut", "findShortcut", "toggleSidebarShortcut", "focusPageTreeShortcut",
                            "showShortcutHelpShortcut", "focusDocumentEndShortcut", "openSettingsShortcut"])
            compare(harness.child(name).enabled, !data.mobile, name)
        const search = harness.child("searchDialog")
        keyClick(Qt.Key_F, Qt.ControlModifier)
        compare(search.opened || search.visible, !data.mobile)
        search.close()
    }

    function test_crossingTheWidthSwitchesAtOnce() {
        const win = harness.open(900, 700)
        harness.resize(599, 700)
        compare(win.isMobile, true)
        compare(harness.child("findShortcut").enabled, false)
        harness.resize(600, 700)
        compare(win.isMobile, false)
        compare(harness.child("findShortcut").enabled, true)
    }

    function test_windowTitleFollowsTheOpenPage() {
        const first = harness.newPage("Title One")
        const second = harness.newPage("Title Two")
        const win = harness.open(900, 700)
        verify(win.navigateToPage(first, {}))
        compare(win.title, "Title One - Vorn")
        verify(win.navigateToPage(second, {}))
        compare(win.title, "Title Two - Vorn")
        DataStore.closeDatabase()
        compare(win.currentPage, null)
        compare(win.title, "Vorn")
        verify(DataStore.initialize())
    }

    function test_sidebarToggles() {
        const win = harness.open(900, 700)
        const toggle = harness.child("sidebarToggleButton")
        const actionsToggle = harness.child("sidebarActionsToggleButton")
        const tree = harness.child("pageTree")
        compare(toggle.text, "⟨")
        compare(toggle.toolTipText, "Collapse sidebar (Ctrl+\\)")
        mouseClick(toggle)
        compare(win.sidebarCollapsed, true)
        compare(toggle.text, "⟩")
        compare(toggle.toolTipText, "Expand sidebar (Ctrl+\\)")
        tryCompare(harness.child("sidebar"), "width", ThemeManager.sidebarCollapsedWidth)
        compare(tree.visible, false)
        compare(actionsToggle.visible, false)
        mouseClick(toggle)
        compare(win.sidebarCollapsed, false)
        tryCompare(harness.child("sidebar"), "width", ThemeManager.sidebarWidth)

        const actions = harness.child("desktopSidebarActions")
        compare(actionsToggle.text, "▴")
        const treeTop = tree.y
        mouseClick(actionsToggle)
        compare(win.sidebarActionsCollapsed, true)
        compare(actionsToggle.text, "▾")
        compare(actions.visible, false)
        tryCompare(tree, "y", treeTop - 72 - 8) // the hidden bar takes no room
    }

    // The tip under a resting pointer goes at the first key, so typing
    // after a click on "New Page" is not read under it.
    function test_tooltipHidesWhileTheUserTypes() {
        harness.open(900, 700)
        const button = harness.child("desktopNewPageButton")
        mouseMove(button, button.width / 2, button.height / 2)
        tryCompare(button.ToolTip, "visible", true)
        mouseClick(button, button.width / 2, button.height / 2)
        tryCompare(button.ToolTip, "visible", true)
        keyClick(Qt.Key_P)
        tryCompare(button.ToolTip, "visible", false)
        keyClick(Qt.Key_L)
        compare(button.ToolTip.visible, false)
    }

    function test_noDatabaseDisablesTheEditorsAndButtons() {
        const win = harness.open(900, 700)
        DataStore.closeDatabase()
        compare(win.databaseActive, false)
        compare(harness.child("blockEditor").enabled, false)
        compare(harness.child("markdownEditor").enabled, false)
        compare(harness.child("viewHistoryBackButton").enabled, false)
        compare(harness.child("editorModeToggleButton").enabled, false)
        compare(harness.child("newPageShortcut").enabled, false)
        compare(harness.child("findShortcut").enabled, true)
        verify(DataStore.initialize())
        compare(win.databaseActive, true)
    }

    function rowOf(tree, pageId) {
        const list = findChild(tree, "mobilePageTree_list")
        const row = tree.indexOfPageId(pageId)
        verify(row >= 0, "the tree lists the page")
        list.positionViewAtIndex(row, ListView.Beginning)
        list.currentIndex = row
        return list.itemAtIndex(row)
    }

    function test_narrowFirstTapSelectsSecondOpens() {
        const pageId = harness.newPage("Narrow Tap")
        const win = harness.open(500, 700)
        const stack = harness.child("mobileStack")
        // The start-up page opens on the editor page; back to the list.
        tryCompare(stack, "depth", 2)
        harness.stackIdle()
        mouseClick(harness.child("mobileBackButton"))
        compare(stack.depth, 1)
        harness.stackIdle()
        const tree = harness.child("mobilePageTree")
        tryVerify(() => tree.indexOfPageId(pageId) >= 0)
        const before = win.currentPage.id
        let row = rowOf(tree, pageId)
        mouseClick(row)
        compare(tree.selectedPageId, pageId)
        compare(stack.depth, 1)
        compare(win.currentPage.id, before)
        row = rowOf(tree, pageId)
        mouseClick(row)
        compare(stack.depth, 2)
        harness.stackIdle()
        compare(win.currentPage.id, pageId)
        tryVerify(() => findChild(win, "mobileEditorTitle") !== null)
        compare(findChild(win, "mobileEditorTitle").text, "Narrow Tap")
        compare(findChild(win, "mobileBlockEditor").pageId, pageId)
    }

    function test_narrowBackRightAfterAnEditStoresIt() {
        const pageId = harness.newPage("Narrow Back")
        const win = harness.open(500, 700)
        verify(win.navigateToPage(pageId, {}))
        const stack = harness.child("mobileStack")
        compare(stack.depth, 2)
        const editor = findChild(win, "mobileBlockEditor")
        compare(editor.pageId, pageId)
        editor.blocksModel.setProperty(0, "content", "typed on the phone")
        editor.scheduleAutosave()
        harness.stackIdle()
        mouseClick(harness.child("mobileBackButton"))
        compare(stack.depth, 1)
        verify(DataStore.getPageContentMarkdown(pageId).indexOf("typed on the phone") >= 0)
    }

    function test_narrowCloseFirstPopsThenCloses() {
        const pageId = harness.newPage("Narrow Close")
        const win = harness.open(500, 700)
        verify(win.navigateToPage(pageId, {}))
        const stack = harness.child("mobileStack")
        compare(stack.depth, 2)
        const editor = findChild(win, "mobileBlockEditor")
        editor.blocksModel.setProperty(0, "content", "kept at close")
        editor.scheduleAutosave()
        win.close()
        compare(win.visible, true)
        compare(stack.depth, 1)
        verify(DataStore.getPageContentMarkdown(pageId).indexOf("kept at close") >= 0)
        win.close()
        compare(win.visible, false)
    }

    function test_narrowLinkKeepsOneEditorPage() {
        const first = harness.newPage("Link From")
        const second = harness.newPage("Link To")
        const win = harness.open(500, 700)
        verify(win.navigateToPage(first, {}))
        const stack = harness.child("mobileStack")
        const editor = findChild(win, "mobileBlockEditor")
        editor.navigateToPage(second)
        compare(stack.depth, 2)
        compare(editor.pageId, second)
        compare(findChild(win, "mobileEditorTitle").text, "Link To")
        harness.stackIdle()
        mouseClick(harness.child("mobileBackButton"))
        compare(stack.depth, 1)
    }

    function test_closingTheDatabasePopsTheEditorPage() {
        const win = harness.open(500, 700)
        const stack = harness.child("mobileStack")
        tryCompare(stack, "depth", 2)
        DataStore.closeDatabase()
        compare(stack.depth, 1)
        compare(win.currentPage, null)
        verify(DataStore.initialize())
    }
}
