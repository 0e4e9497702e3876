// The window's keyboard shortcuts: what each does, when it is off, changed and duplicate sequences.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowShortcuts"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    function cleanup() {
        harness.close()
        GeneralPreferences.jumpToNewPageOnCreate = true
        ShortcutPreferences.findShortcut = "Ctrl+F"
        ShortcutPreferences.toggleSidebarShortcut = "Ctrl+\\"
    }

    function pageCount() {
        return DataStore.getAllPages().length
    }

    function test_newPageOpensItWhenThePreferenceIsOn_data() {
        return [
            { tag: "jump on", jump: true },
            { tag: "jump off", jump: false },
        ]
    }

    function test_newPageOpensItWhenThePreferenceIsOn(data) {
        GeneralPreferences.jumpToNewPageOnCreate = data.jump
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage !== null)
        const before = win.currentPage.id
        const count = pageCount()
        keyClick(Qt.Key_N, Qt.ControlModifier)
        compare(pageCount(), count + 1)
        const tree = harness.child("pageTree")
        if (data.jump) {
            verify(win.currentPage.id !== before)
            compare(harness.pageTitle(win.currentPage.id).indexOf("Untitled"), 0)
            compare(harness.child("blockEditor").pageId, win.currentPage.id)
            compare(tree.selectedPageId, win.currentPage.id)
        } else {
            compare(win.currentPage.id, before)
            tryCompare(tree.getAllPages(), "length", count + 1) // listed, not opened
        }
    }

    function test_newPageNeedsAnOpenDatabase() {
        const win = harness.open(900, 700)
        const count = pageCount()
        DataStore.closeDatabase()
        compare(harness.child("newPageShortcut").enabled, false)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        verify(DataStore.initialize())
        compare(pageCount(), count)
        compare(win.currentPage, null)
    }

    function test_focusTreeExpandsACollapsedSidebar() {
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage !== null)
        const open = win.currentPage.id
        win.sidebarCollapsed = true
        keyClick(Qt.Key_E, Qt.ControlModifier)
        compare(win.sidebarCollapsed, false)
        const list = harness.child("pageTree_list")
        tryVerify(() => list.activeFocus)
        compare(win.currentPage.id, open)
    }

    function test_toggleSidebarIsBlockedByTheSearchPopup() {
        const win = harness.open(900, 700)
        keyClick(Qt.Key_Backslash, Qt.ControlModifier)
        compare(win.sidebarCollapsed, true)
        keyClick(Qt.Key_Backslash, Qt.ControlModifier)
        compare(win.sidebarCollapsed, false)
        const search = harness.child("searchDialog")
        keyClick(Qt.Key_F, Qt.ControlModifier)
        tryCompare(search, "opened", true)
        keyClick(Qt.Key_Backslash, Qt.ControlModifier)
        compare(win.sidebarCollapsed, false)
        keyClick(Qt.Key_Escape)
        tryCompare(search, "visible", false)
    }

    function test_findOpensOverTheSettingsDialog() {
        harness.open(900, 700)
        keyClick(Qt.Key_S, Qt.ControlModifier | Qt.AltModifier)
        const settings = harness.child("settingsDialog")
        tryCompare(settings, "opened", true)
        keyClick(Qt.Key_F, Qt.ControlModifier)
        tryCompare(harness.child("searchDialog"), "opened", true)
    }

    function test_changedFindSequenceWorksAtOnce() {
        harness.open(900, 700)
        const search = harness.child("searchDialog")
        ShortcutPreferences.findShortcut = "Ctrl+K"
        keyClick(Qt.Key_F, Qt.ControlModifier)
        wait(50)
        compare(search.visible, false)
        keyClick(Qt.Key_K, Qt.ControlModifier)
        tryCompare(search, "opened", true)
    }

    function test_duplicateSequencesDoNothing() {
        const win = harness.open(900, 700)
        ShortcutPreferences.toggleSidebarShortcut = "Ctrl+F"
        keyClick(Qt.Key_F, Qt.ControlModifier)
        wait(50)
        compare(harness.child("searchDialog").visible, false)
        compare(win.sidebarCollapsed, false)
    }

    function test_helpDialogListsTheSequencesInForce() {
        harness.open(900, 700)
        const help = harness.child("shortcutsDialog")
        keyClick(Qt.Key_Question, Qt.ControlModifier | Qt.ShiftModifier)
        tryCompare(help, "opened", true)
        compare(help.shortcuts.length, 13)
        compare(help.shortcuts[1].key, "Ctrl+F")
        ShortcutPreferences.findShortcut = "Ctrl+K"
        compare(help.shortcuts[1].key, "Ctrl+K")
    }
}
