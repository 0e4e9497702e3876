// Editor hosting in the main window: the editor mode, the start-up caret, caret persistence, titles, and edits that must reach the store.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowEditors"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    SignalSpy {
        id: storePagesSpy
        target: DataStore
        signalName: "pagesChanged"
    }

    SignalSpy {
        id: contentSavedSpy
        signalName: "contentSaved"
    }

    function init() {
        DataStore.initialize()
        DataStore.setEditorMode(0)
    }

    function cleanup() {
        harness.close()
        DataStore.setEditorMode(0)
        contentSavedSpy.target = null
    }

    function pageWithText(title, text) {
        const id = harness.newPage(title)
        DataStore.savePageContentMarkdown(id, text)
        return id
    }

    function editUnsaved(editor, text) {
        editor.blocksModel.setProperty(0, "content", text)
        editor.scheduleAutosave()
    }

    function storedText(pageId) {
        return DataStore.getPageContentMarkdown(pageId)
    }

    function test_modeToggleLabels() {
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage !== null)
        const toggle = harness.child("editorModeToggleButton")
        compare(toggle.text, "Markdown")
        mouseClick(toggle)
        compare(win.editorMode, 1)
        compare(toggle.text, "Hybrid")
        compare(harness.child("editorStack").currentIndex, 1)
    }

    function test_modePersistsAcrossARestart() {
        const page = pageWithText("Mode Page", "first line\n")
        DataStore.setLastViewedPageId(page)
        let win = harness.open(900, 700)
        tryVerify(() => win.currentPage && win.currentPage.id === page)
        win.switchEditorMode()
        compare(DataStore.editorMode(), 1)
        harness.close()

        win = harness.open(900, 700)
        compare(win.editorMode, 1)
        tryVerify(() => win.currentPage && win.currentPage.id === page)
        compare(harness.child("markdownEditor").pageId, page)
        compare(harness.child("blockEditor").pageId, "") // never loaded in this mode
        win.switchEditorMode()
        compare(DataStore.editorMode(), 0)
        compare(harness.child("blockEditor").pageId, page)
        compare(harness.child("markdownEditor").pageId, "")
    }

    function test_switchWithoutAPageOnlyStoresTheMode() {
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage !== null)
        win.currentPage = null
        harness.child("blockEditor").clearPage()
        win.switchEditorMode()
        compare(DataStore.editorMode(), 1)
        compare(harness.child("markdownEditor").pageId, "")
    }

    function test_startupCaretAppliesOnce() {
        const page = pageWithText("Caret Page", "zero\n\none\n\ntwo\n\nthree\n")
        const other = harness.newPage("Caret Other")
        DataStore.setLastViewedPageId(page)
        DataStore.setLastViewedCursor(page, 2, 1)
        const win = harness.open(900, 700)
        const editor = harness.child("blockEditor")
        tryCompare(editor, "currentBlockIndex", 2)
        compare(win.pendingStartupCursorHint, null)
        editor.currentBlockIndex = -1
        verify(win.navigateToPage(other, {}))
        verify(win.navigateToPage(page, {}))
        wait(50)
        compare(editor.currentBlockIndex, -1)
    }

    // A long page's rows out of view are made after the window shows it:
    // the caret and the scroll that a restart brings back hold meanwhile.
    function test_startupCaretOfALongPageStaysInView() {
        const rows = []
        for (let i = 0; i < 300; ++i)
            rows.push("Row " + i + " with words enough to wrap in the column of the editor, and a few words more")
        const text = rows.join("\n\n") + "\n"
        const page = pageWithText("Long Caret Page", text)
        DataStore.setLastViewedPageId(page)
        DataStore.setLastViewedCursor(page, 220, 4)
        harness.open(900, 700)
        const editor = harness.child("blockEditor")
        const flickable = harness.child("blockEditorFlickable")
        tryCompare(editor, "currentBlockIndex", 220)
        const row = findChild(editor, "blockDelegate_220")
        const inView = () => {
            const y = row.mapToItem(flickable, 0, 0).y
            return y >= 0 && y + row.height <= flickable.height
        }
        tryVerify(inView, 3000, "the caret's row is scrolled into view")
        tryVerify(() => !editor._rowsWaiting, 5000, "every row is made")
        verify(inView(), "the caret's row is still in view")
        verify(row.textControl.activeFocus)
        compare(row.textControl.cursorPosition, 4)
        verify(!editor.dirty)
        compare(storedText(page), text)
    }

    function test_startupCaretWaitsForTheBlockEditor() {
        const page = pageWithText("Caret Markdown", "zero\n\none\n\ntwo\n")
        DataStore.setLastViewedPageId(page)
        DataStore.setLastViewedCursor(page, 1, 2)
        DataStore.setEditorMode(1)
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage && win.currentPage.id === page)
        compare(harness.child("markdownEditor").pageId, page)
        verify(win.pendingStartupCursorHint !== null)
        win.switchEditorMode()
        tryCompare(harness.child("blockEditor"), "currentBlockIndex", 1)
        compare(win.pendingStartupCursorHint, null)
    }

    function test_caretBurstStoresTheLastCaret() {
        const page = pageWithText("Caret Burst", "a\n\nb\n\nc\n")
        const win = harness.open(900, 700)
        verify(win.navigateToPage(page, {}))
        DataStore.setLastViewedCursor("", -1, -1)
        const editor = harness.child("blockEditor")
        editor.cursorMoved(0, 1)
        editor.cursorMoved(1, 2)
        editor.cursorMoved(2, 3)
        editor.cursorMoved(-1, 4) // the title field: never stored
        compare(DataStore.lastViewedCursor().pageId, "")
        tryCompare(win, "pendingCursorPersist", null, 1000)
        const stored = DataStore.lastViewedCursor()
        compare(stored.pageId, page)
        compare(stored.blockIndex, 2)
        compare(stored.cursorPos, 3)
    }

    function test_typedTitleShowsAtOnceAndIsStoredOnce_data() {
        return [
            { tag: "block editor", mode: 0, field: "titleInput" },
            { tag: "markdown editor", mode: 1, field: "markdownTitleInput" }
        ]
    }

    function test_typedTitleShowsAtOnceAndIsStoredOnce(data) {
        // The window's echo of the typed title is no new title to the editor.
        failOnWarning(/Binding loop detected for property "pageTitle"/)
        DataStore.setEditorMode(data.mode)
        const page = harness.newPage("Typed")
        const win = harness.open(900, 700)
        compare(win.editorMode, data.mode)
        verify(win.navigateToPage(page, {}))
        harness.settle() // the editor's deferred focus on the opened page
        const title = harness.child(data.field)
        tryVerify(() => title.visible && title.width > 0)
        mouseClick(title, title.width - 2, title.height / 2)
        tryVerify(() => title.activeFocus)
        title.cursorPosition = title.text.length
        storePagesSpy.clear()
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_Exclam)
        compare(win.currentPage.title, "Typeds!")
        compare(win.title, "Typeds! - Vorn")
        const tree = harness.child("pageTree")
        compare(tree.getAllPages().find(entry => entry.pageId === page).title, "Typeds!")
        compare(harness.pageTitle(page), "Typed") // not stored while typing
        compare(storePagesSpy.count, 0)
        keyClick(Qt.Key_Tab) // the caret goes to the content: the title is left
        tryVerify(() => !title.activeFocus)
        compare(harness.pageTitle(page), "Typeds!")
        compare(storePagesSpy.count, 1)
        harness.close()
        compare(storePagesSpy.count, 1)
    }

    function test_titleOfAPageNoTreeListsIsStored() {
        const win = harness.open(900, 700)
        win.sidebarCollapsed = true // the hidden desktop tree defers its reloads
        const page = harness.newPage("Unlisted")
        harness.settle()
        compare(harness.child("pageTree").indexOfPageId(page), -1)
        verify(win.navigateToPage(page, {}))
        const editor = harness.child("blockEditor")
        editor.titleEdited("Unlisted Renamed")
        editor.titleEditingFinished(page, "Unlisted Renamed")
        compare(harness.pageTitle(page), "Unlisted Renamed")
    }

    function test_titleFieldThatKeptFocusCannotRenameThePageItLeft() {
        const first = harness.newPage("Kept Focus First")
        const second = harness.newPage("Kept Focus Second")
        const win = harness.open(900, 700)
        verify(win.navigateToPage(first, {}))
        const editor = harness.child("blockEditor")
        editor.titleEdited("Kept Focus First!")
        verify(win.navigateToPage(second, {})) // the field keeps focus and shows the second title
        compare(harness.pageTitle(first), "Kept Focus First!") // the pending edit was stored
        editor.titleEdited("Kept Focus Second!") // typed for the page now shown
        editor.titleEditingFinished(first, "Kept Focus Second!")
        compare(harness.pageTitle(first), "Kept Focus First!")
        compare(harness.pageTitle(second), "Kept Focus Second!")
    }

    function test_closeStoresUnsavedEdits() {
        const page = harness.newPage("Close Soon")
        const win = harness.open(900, 700)
        verify(win.navigateToPage(page, {}))
        editUnsaved(harness.child("blockEditor"), "typed just before closing")
        harness.child("blockEditor").titleEdited("Close Soon Retitled")
        win.close()
        verify(storedText(page).indexOf("typed just before closing") >= 0)
        compare(harness.pageTitle(page), "Close Soon Retitled")
    }

    function test_flushEditorsStoresEverything() {
        const page = harness.newPage("Flush Me")
        const win = harness.open(900, 700)
        verify(win.navigateToPage(page, {}))
        editUnsaved(harness.child("blockEditor"), "flushed before the store closes")
        win.flushEditors()
        DataStore.closeDatabase()
        verify(DataStore.initialize())
        verify(storedText(page).indexOf("flushed before the store closes") >= 0)
    }

    function test_pickingTheOpenPageKeepsItsEdits() {
        const page = harness.newPage("Picked Again")
        const win = harness.open(900, 700)
        const tree = harness.child("pageTree")
        tryVerify(() => tree.indexOfPageId(page) >= 0)
        verify(tree.selectPage(page))
        const editor = harness.child("blockEditor")
        compare(editor.pageId, page)
        editUnsaved(editor, "not lost on a second pick")
        verify(tree.selectPage(page))
        compare(editor.pageId, page)
        compare(editor.blocksModel.get(0).content, "not lost on a second pick")
        verify(storedText(page).indexOf("not lost on a second pick") >= 0)
        compare(editor.dirty, false)
    }

    function test_styleSwitchedOffWhileTypingEndsAtTheCaret_data() {
        return [
            { tag: "bold", key: Qt.Key_B, stored: "**BOLD** after", shown: "<strong>BOLD</strong> after" },
            { tag: "italic", key: Qt.Key_I, stored: "*BOLD* after", shown: "<em>BOLD</em> after" },
            { tag: "underline", key: Qt.Key_U, stored: "<u>BOLD</u> after", shown: "<u>BOLD</u> after" },
            { tag: "strike", button: "formatBarStrike", stored: "<s>BOLD</s> after", shown: "<s>BOLD</s> after" }
        ]
    }

    // Style on, "BOLD", style off, " after", typed into the window's editor;
    // the unfocused row shows what was stored.
    function test_styleSwitchedOffWhileTypingEndsAtTheCaret(data) {
        const page = harness.newPage("Styled " + data.tag)
        const win = harness.open(900, 700)
        verify(win.navigateToPage(page, {}))
        harness.settle()
        const editor = harness.child("blockEditor")
        editor.focusBlockAt(0, -1)
        const row = findChild(editor, "blockDelegate_0")
        tryVerify(() => row.textControl && row.textControl.activeFocus)
        const press = () => {
            if (data.key) {
                keyClick(data.key, Qt.ControlModifier)
            } else {
                mouseClick(findChild(editor, data.button))
                wait(0) // the editor's deferred caret restore, as before a user's next key
            }
        }
        press()
        for (const ch of "BOLD")
            keyClick(ch)
        press()
        for (const ch of " after")
            keyClick(ch)
        compare(editor.blocksModel.get(0).content, data.stored)
        tryCompare(editor, "dirty", false, 3000)
        compare(storedText(page), data.stored + "\n")
        const title = harness.child("titleInput")
        mouseClick(title, title.width - 2, title.height / 2)
        const rendered = findChild(row.blockControl, "renderedLayer")
        tryVerify(() => rendered && rendered.visible)
        verify(rendered.text.indexOf(data.shown) >= 0, rendered.text)
        verify(rendered.text.indexOf("*") < 0, rendered.text)
    }

    function test_blockEditsSurviveMarkdownRoundTrip() {
        const x = pageWithText("Round X", "original\n")
        const y = pageWithText("Round Y", "other\n")
        DataStore.setEditorMode(1)
        const win = harness.open(900, 700)
        verify(win.navigateToPage(x, {}))
        win.switchEditorMode()
        const editor = harness.child("blockEditor")
        compare(editor.pageId, x)
        editUnsaved(editor, "edited in block mode")
        verify(win.navigateToPage(y, {}))
        win.switchEditorMode()
        compare(storedText(x), "edited in block mode\n")
        compare(harness.child("markdownEditor").pageId, y)
    }

    function test_editorsShownAgainShowTheCurrentPageWithoutWriting_data() {
        return [
            { tag: "block mode", mode: 0, editor: "blockEditor" },
            { tag: "markdown mode", mode: 1, editor: "markdownEditor" },
        ]
    }

    function test_editorsShownAgainShowTheCurrentPageWithoutWriting(data) {
        const x = pageWithText("Layout X", "desktop text\n")
        const y = pageWithText("Layout Y", "y text\n")
        DataStore.setEditorMode(data.mode)
        DataStore.setLastViewedPageId(x)
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage && win.currentPage.id === x)
        const desktopEditor = harness.child(data.editor)
        compare(desktopEditor.pageId, x)
        contentSavedSpy.target = harness.child("blockEditor")
        contentSavedSpy.clear()

        harness.resize(500, 700)
        const stack = harness.child("mobileStack")
        tryCompare(stack, "depth", 2)
        const phone = findChild(win, "mobileBlockEditor")
        tryCompare(phone, "pageId", x)
        editUnsaved(phone, "edited on the narrow layout")
        phone.navigateToPage(y) // a link: the phone editor stores X first
        compare(win.currentPage.id, y)
        verify(storedText(x).indexOf("edited on the narrow layout") >= 0)

        contentSavedSpy.target = harness.child("blockEditor")
        contentSavedSpy.clear()
        harness.resize(900, 700)
        compare(desktopEditor.pageId, y)
        compare(contentSavedSpy.count, 0) // the old text of X was not written
        verify(storedText(x).indexOf("edited on the narrow layout") >= 0)
    }

    function test_searchHitOpensThePageAtTheBlock() {
        const page = pageWithText("Search Target", "first block\n\nsecond with zqxneedle\n")
        const win = harness.open(900, 700)
        const search = harness.child("searchDialog")
        keyClick(Qt.Key_F, Qt.ControlModifier)
        tryCompare(search, "opened", true)
        keyClick(Qt.Key_Z)
        keyClick(Qt.Key_Q)
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_N)
        const results = findChild(win, "resultsList")
        tryCompare(results, "count", 1)
        keyClick(Qt.Key_Return)
        tryCompare(search, "visible", false)
        compare(win.currentPage.id, page)
        tryCompare(harness.child("blockEditor"), "currentBlockIndex", 1)
        compare(win.pendingSearchBlockIndex, -1)
    }

    // The block editor's page-link picker: the window lists the linkable
    // pages (read as the picker opens, never held by the editor), and the
    // page chosen is linked at the block's caret; closing without a choice
    // changes nothing.
    function test_pageLinkPickerLinksTheChosenPageAtTheCaret() {
        const target = harness.newPage("Link Target")
        const page = pageWithText("Linking Page", "hello world\n")
        DataStore.setLastViewedPageId(page)
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage && win.currentPage.id === page)
        const editor = harness.child("blockEditor")
        tryVerify(() => editor.blockItemAt(0) !== null && editor.blockItemAt(0).textControl !== undefined)
        const picker = harness.child("linkPagePicker")
        compare(editor.availablePages.length, 0)

        editor.blockItemAt(0).textControl.cursorPosition = 5
        editor.showPagePicker(0)
        tryCompare(picker, "opened", true)
        compare(findChild(picker.header, "pagePickerTitle").text, "Link to Page")
        keyClick(Qt.Key_Escape)
        tryCompare(picker, "visible", false)
        compare(editor.blocksModel.get(0).content, "hello world")

        editor.blockItemAt(0).textControl.cursorPosition = 5
        editor.showPagePicker(0)
        tryCompare(picker, "opened", true)
        const list = findChild(picker, "pagePickerList")
        const row = picker.filteredPages.findIndex(p => p.pageId === target)
        verify(row >= 0, "the target is offered")
        list.positionViewAtIndex(row, ListView.Contain)
        tryVerify(() => list.itemAtIndex(row) !== null)
        mouseClick(list.itemAtIndex(row))
        tryCompare(picker, "visible", false)
        tryCompare(editor.blocksModel.get(0), "content", "hello<a href='vorn://page/" + target + "'>Link Target</a> world")
        editor.flushIfDirty()
        tryVerify(() => storedText(page).indexOf("vorn://page/" + target) >= 0)
    }

    // A child page the block editor asks for by title: created under the
    // open page, linked at the block's caret with its stored title, and
    // opened only when new pages are to be opened; an empty title does nothing.
    function test_childPageRequestedIsCreatedAndLinkedAtTheCaret_data() {
        return [
            { tag: "stays on the page", jump: false },
            { tag: "opens the new page", jump: true },
        ]
    }
    function test_childPageRequestedIsCreatedAndLinkedAtTheCaret(data) {
        const jumpBefore = GeneralPreferences.jumpToNewPageOnCreate
        GeneralPreferences.jumpToNewPageOnCreate = data.jump
        try {
            const page = pageWithText("Parent Page", "hello world\n")
            DataStore.setLastViewedPageId(page)
            const win = harness.open(900, 700)
            tryVerify(() => win.currentPage && win.currentPage.id === page)
            const editor = harness.child("blockEditor")
            tryVerify(() => editor.blockItemAt(0) !== null && editor.blockItemAt(0).textControl !== undefined)
            const before = DataStore.getAllPages().length

            editor.createChildPageRequested("", 0)
            compare(DataStore.getAllPages().length, before)

            editor.blockItemAt(0).textControl.cursorPosition = 5
            const title = "Child of " + data.tag
            editor.createChildPageRequested(title, 0)
            const child = DataStore.getAllPages().find(p => p.title === title)
            verify(child, "the child page is stored")
            compare(child.parentId, page)
            compare(DataStore.getAllPages().length, before + 1)
            const linked = "hello<a href='vorn://page/" + child.pageId + "'>" + title + "</a> world"
            if (data.jump) {
                tryVerify(() => win.currentPage && win.currentPage.id === child.pageId)
            } else {
                tryCompare(editor.blocksModel.get(0), "content", linked)
                wait(50)
                compare(win.currentPage.id, page)
                editor.flushIfDirty()
            }
            // The link reached the parent's stored text either way.
            tryVerify(() => storedText(page).indexOf("vorn://page/" + child.pageId) >= 0)
        } finally {
            GeneralPreferences.jumpToNewPageOnCreate = jumpBefore
        }
    }

    // Every text item that shows the given text, below an item.
    function textItemsShowing(item, needle, found) {
        if (!item)
            return found
        if (item.text !== undefined && typeof item.text === "string" && item.text.indexOf(needle) >= 0
                && item.textFormat !== undefined)
            found.push(item)
        for (let i = 0; i < item.children.length; ++i)
            textItemsShowing(item.children[i], needle, found)
        return found
    }

    function test_peerTitlesShowLiterally() {
        const markup = "<b>x</b><img src=\"file:///etc/hostname\">"
        const page = harness.newPage(markup)
        DataStore.savePageContentMarkdown(page, "zqxliteral body\n")
        const win = harness.open(900, 700)
        const tree = harness.child("pageTree")
        tryVerify(() => tree.indexOfPageId(page) >= 0)
        verify(win.navigateToPage(page, {}))
        compare(win.title, markup + " - Vorn")

        const shown = textItemsShowing(win.contentItem, "<b>x</b>", [])
        verify(shown.length >= 2, "title field and tree row")
        for (const item of shown)
            compare(item.textFormat, Text.PlainText, item.objectName + " " + item)

        const search = harness.child("searchDialog")
        search.open()
        tryCompare(search, "opened", true)
        keyClick(Qt.Key_Z)
        keyClick(Qt.Key_Q)
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_L)
        const results = findChild(win, "resultsList")
        tryCompare(results, "count", 1)
        tryVerify(() => textItemsShowing(results.contentItem, "<b>x</b>", []).length >= 1, 1000, "the hit's title")
        const hits = textItemsShowing(results.contentItem, "<b>x</b>", [])
        for (const item of hits)
            compare(item.textFormat, Text.PlainText)
        search.close()

        harness.resize(500, 700)
        tryCompare(harness.child("mobileStack"), "depth", 2)
        tryVerify(() => findChild(win, "mobileEditorTitle") !== null)
        const header = findChild(win, "mobileEditorTitle")
        compare(header.text, markup)
        compare(header.textFormat, Text.PlainText)
    }

    // A block without text of its own made by a slash command in the real
    // window: the keys typed next, Space and Tab among them, stay in the
    // page and are stored; none reaches the sidebar or opens a dialog.
    function test_typingGoesOnAfterAnInsertedBlock_data() {
        return [
            { tag: "2 columns", typed: "2 col", stored: "<!-- vorn-columns v1 {\"cols\":[\"x y\",\"\"]} -->" },
            { tag: "3 columns", typed: "3 col", stored: "<!-- vorn-columns v1 {\"cols\":[\"x y\",\"\",\"\"]} -->" },
            { tag: "divider", typed: "div", stored: "---\n\nx y" }
        ]
    }

    function settingsShown(win) {
        const settings = findChild(win, "settingsDialog")
        return settings !== null && settings.visible
    }

    function test_typingGoesOnAfterAnInsertedBlock(data) {
        const page = pageWithText("Insert Page", "first line\n")
        DataStore.setLastViewedPageId(page)
        const win = harness.open(900, 700)
        tryVerify(() => win.currentPage && win.currentPage.id === page)
        const editor = harness.child("blockEditor")
        tryVerify(() => editor.blockItemAt(0) !== null && editor.blockItemAt(0).textControl !== undefined)
        editor.focusBlockAt(0, -1)
        tryVerify(() => editor.blockItemAt(0).textControl.activeFocus)
        keyClick(Qt.Key_Return)
        tryCompare(editor.blocksModel, "count", 2)
        keyClick(Qt.Key_Slash)
        const menu = findChild(editor, "slashMenu")
        tryCompare(menu, "opened", true)
        for (const ch of data.typed)
            keyClick(ch)
        keyClick(Qt.Key_Return)
        tryCompare(menu, "visible", false)
        wait(100)
        keyClick("x")
        keyClick(Qt.Key_Space)
        keyClick("y")
        verify(!settingsShown(win))
        const focused = win.activeFocusItem
        verify(focused && focused.text !== undefined && !focused.readOnly, "a text takes the keys: " + focused)
        editor.flushIfDirty()
        tryVerify(() => storedText(page).indexOf(data.stored) >= 0, 2000, storedText(page))
        keyClick(Qt.Key_Tab)
        verify(!settingsShown(win))
        const afterTab = win.activeFocusItem
        verify(afterTab && editor.contains(afterTab.mapToItem(editor, 0, 0)), "Tab stays in the page: " + afterTab)
    }
}
