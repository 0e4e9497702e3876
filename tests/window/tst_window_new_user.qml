// The window as a new user meets it, with keys from the X server where one
// runs: a new page takes its title from the keyboard at once, the help
// shortcut opens on the keys a keyboard sends, a changed shortcut survives
// resizing, and placing the caret in a page with CR LF line ends writes
// nothing.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowNewUser"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    SignalSpy {
        id: contentSpy
        target: DataStore
        signalName: "pageContentChanged"
    }

    property string savedFind: ""

    function init() {
        DataStore.initialize()
        DataStore.setEditorMode(0)
        savedFind = ShortcutPreferences.findShortcut
        GeneralPreferences.jumpToNewPageOnCreate = true
    }

    function cleanup() {
        harness.close()
        DataStore.setEditorMode(0)
        ShortcutPreferences.findShortcut = savedFind
    }

    // Real key presses on an X server, synthesised ones elsewhere.
    function press(xName, key, modifiers) {
        if (xKeys.available())
            verify(xKeys.key(xName))
        else
            keyClick(key, modifiers === undefined ? Qt.NoModifier : modifiers)
    }

    function typeText(text) {
        if (xKeys.available()) {
            verify(xKeys.type(text))
            return
        }
        for (let i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function titleFieldOf(win) {
        return win.editorMode === 1 ? findChild(harness.child("markdownEditor"), "markdownTitleInput")
                                               : findChild(harness.child("blockEditor"), "titleInput")
    }

    function test_newPageTakesItsTitleAndTextFromTheKeyboard_data() {
        return [
            { tag: "block editor", mode: 0 },
            { tag: "markdown editor", mode: 1 },
        ]
    }

    function test_newPageTakesItsTitleAndTextFromTheKeyboard(data) {
        DataStore.setEditorMode(data.mode)
        const win = harness.open(1100, 760)
        tryVerify(() => win.currentPage !== null)
        const before = win.currentPage.id
        press("ctrl+n", Qt.Key_N, Qt.ControlModifier)
        tryVerify(() => win.currentPage && win.currentPage.id !== before)
        const pageId = win.currentPage.id
        const title = titleFieldOf(win)
        tryVerify(() => title.activeFocus, 3000, "the new page's title has the keys")
        compare(title.selectedText, title.text)
        verify(title.text.indexOf("Untitled") === 0)
        wait(100)
        typeText("Groceries")
        press("Return", Qt.Key_Return)
        typeText("milk and bread")
        tryVerify(() => DataStore.getPage(pageId).title === "Groceries", 5000)
        win.flushEditors()
        tryVerify(() => DataStore.getPageContentMarkdown(pageId).indexOf("milk and bread") >= 0, 5000)
        verify(DataStore.getPageContentMarkdown(pageId).indexOf("Groceries") < 0)
    }

    // Every way the tree makes and opens a page: the title takes the keys.
    function test_everyNewPageFocusesItsTitle_data() {
        return [
            { tag: "New Page", how: "top" },
            { tag: "Add sub-page", how: "child" },
            { tag: "from a template", how: "template" },
        ]
    }

    function test_everyNewPageFocusesItsTitle(data) {
        const parent = harness.newPage("Parent " + data.how)
        const win = harness.open(1100, 760)
        const tree = harness.child("pageTree")
        harness.settle()
        let pageId = ""
        if (data.how === "top") {
            pageId = tree.createPage("", {})
        } else if (data.how === "child") {
            pageId = tree.createPage(parent, undefined)
        } else {
            const template = tree.createTemplateFromPage(parent)
            verify(template !== "")
            pageId = tree.createPageFromTemplate(parent, "", template, {})
        }
        verify(pageId !== "")
        tryVerify(() => win.currentPage && win.currentPage.id === pageId)
        const title = findChild(harness.child("blockEditor"), "titleInput")
        tryVerify(() => title.activeFocus, 3000, "the new page's title has the keys")
        compare(title.selectedText, title.text)
        keyClick(Qt.Key_Z)
        compare(title.text, "z")
        keyClick(Qt.Key_Return)
        tryVerify(() => !title.activeFocus)
        tryVerify(() => harness.pageTitle(pageId) === "z")
    }

    function test_pageOpenedByAClickKeepsItsTitleUnfocused() {
        const page = harness.newPage("Just opened")
        const win = harness.open(1100, 760)
        verify(win.navigateToPage(page, {}))
        wait(200)
        verify(!findChild(harness.child("blockEditor"), "titleInput").activeFocus)
    }

    function test_helpShortcutOpensFromTheKeyboard() {
        harness.open(1100, 760)
        const help = harness.child("shortcutsDialog")
        compare(ShortcutPreferences.showShortcutHelpShortcut, "Ctrl+Shift+?")
        press("ctrl+shift+slash", Qt.Key_Question, Qt.ControlModifier | Qt.ShiftModifier)
        tryCompare(help, "opened", true)
        help.close()
        tryCompare(help, "visible", false)
    }

    function test_changedShortcutThenResize() {
        const win = harness.open(1500, 800)
        for (const sequence of ["Ctrl+J", "Ctrl+F", "Ctrl+J"]) {
            ShortcutPreferences.findShortcut = sequence
            harness.resize(500, 800)
            harness.resize(1500, 800)
        }
        press("ctrl+j", Qt.Key_J, Qt.ControlModifier)
        tryCompare(harness.child("searchDialog"), "opened", true)
    }

    function test_caretInACrLfPageWritesNothing_data() {
        return [
            { tag: "block editor", mode: 0 },
            { tag: "markdown editor", mode: 1 },
        ]
    }

    // A page stored with CR LF (an older start, an import) is only read:
    // opening it and placing the caret in it stores nothing.
    function test_caretInACrLfPageWritesNothing(data) {
        const text = "Welcome to the page.\r\nA second line.\r\n\r\n# Heading\r\n\r\n- [ ] todo\r\n\r\nlast\rline\r\n"
        const page = harness.newPage("CR LF " + data.tag)
        DataStore.savePageContentMarkdown(page, text)
        const stamp = DataStore.getPage(page).updatedAt
        DataStore.setEditorMode(data.mode)
        const win = harness.open(1100, 760)
        wait(1100) // a later write would carry another time stamp
        contentSpy.clear()
        verify(win.navigateToPage(page, {}))
        if (data.mode === 0) {
            const editor = harness.child("blockEditor")
            tryCompare(editor, "pageId", page)
            for (const at of [[0, 5], [0, -1], [3, 2], [0, 0]]) {
                editor.focusBlockAt(at[0], at[1])
                wait(100)
            }
            editor.flushIfDirty()
        } else {
            const editor = harness.child("markdownEditor")
            tryCompare(editor, "pageId", page)
            editor.focusContentAt(20)
            wait(100)
            editor.focusContentAt(0)
            editor.saveBlocks()
        }
        wait(2500) // past both autosave timers
        win.flushEditors()
        compare(DataStore.getPageContentMarkdown(page), text)
        compare(DataStore.getPage(page).updatedAt, stamp)
        compare(contentSpy.count, 0)
    }
}
