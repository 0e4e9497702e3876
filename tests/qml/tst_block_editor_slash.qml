// Slash commands in the block editor: the menu and its filter, whole-block and inline commands, page links, dates and the targets that popups report back to.
import QtCore
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorSlash"
    when: windowShown
    visible: true
    width: 900
    height: 700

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

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function openPage(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        return editor
    }

    function menuOf(editor) {
        return findChild(editor, "slashMenu")
    }

    // Types up to the "/" into the row; once the menu is open the rest goes
    // into its filter field.
    function typeSlash(editor, row, text) {
        support.focusRow(editor, row)
        const slash = text.indexOf("/")
        support.typeText(text.substring(0, slash + 1))
        tryVerify(() => menuOf(editor).opened, 1000)
        support.typeText(text.substring(slash + 1))
        compare(menuOf(editor).filterText, text.substring(slash + 1))
    }

    // A row whose text comes from outside, with the slash check run as after
    // an edit that left the caret at `caret`.
    function slashAt(editor, row, content, caret) {
        editor.blocksModel.setProperty(row, "content", content)
        support.focusRow(editor, row, caret)
        editor.handleBlockContentEdited(row, content)
        tryVerify(() => menuOf(editor).opened, 1000)
    }

    function choose(editor, label) {
        const menu = menuOf(editor)
        const index = menu.filteredCommands.findIndex(command => command.label === label)
        verify(index >= 0, label + " is listed")
        menu._choose(index)
    }

    function test_slashInAnEmptyParagraphOpensTheWholeMenu() {
        const editor = openPage("")
        typeSlash(editor, 0, "/")
        const menu = menuOf(editor)
        compare(menu.filteredCommands.length, 18)
        compare(menu.height, 340)
        verify(findChild(menu.contentItem, "slashMenuFilterInput").activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => !menu.opened, 1000)
        compare(editor.blocksModel.get(0).blockType, "paragraph")
        compare(editor.blocksModel.get(0).content, "")
        tryVerify(() => support.focusedRow(editor) === 0, 1000)
    }

    function test_filterTyping_data() {
        return [
            { tag: "h", typed: "h", labels: ["Text", "Heading 1", "Heading 2", "Heading 3"], height: 230 },
            { tag: "col", typed: "col", labels: ["2 columns", "3 columns"], height: 142 },
            { tag: "time", typed: "time", labels: ["Date/Time"], height: 98 },
            { tag: "ne", typed: "ne", labels: [], height: 54 }
        ]
    }

    function test_filterTyping(data) {
        const editor = openPage("")
        typeSlash(editor, 0, "/")
        support.typeText(data.typed)
        const menu = menuOf(editor)
        compare(menu.filterText, data.typed)
        compare(menu.filteredCommands.map(c => c.label), data.labels)
        compare(menu.height, data.height)
        if (data.labels.length === 0) {
            keyClick(Qt.Key_Return)
            verify(menu.opened)
        }
    }

    function test_menuKeys() {
        const editor = openPage("")
        typeSlash(editor, 0, "/")
        const menu = menuOf(editor)
        const list = findChild(menu.contentItem, "slashMenuCommandList")
        keyClick(Qt.Key_Up)
        compare(list.currentIndex, 0)
        for (let i = 0; i < 20; ++i)
            keyClick(Qt.Key_Down)
        compare(list.currentIndex, 17)
        keyClick(Qt.Key_Enter)
        verify(menu.opened)
        compare(editor.blocksModel.get(0).content, "/")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.opened, 1000)
        compare(editor.blocksModel.get(0).content, "/")
    }

    function test_slashInsideAWordOpensNothing() {
        const editor = openPage("a\n")
        support.focusRow(editor, 0)
        support.typeText("/b")
        wait(50)
        verify(!menuOf(editor).opened)
        compare(editor.pendingSlashBlockIndex, -1)
    }

    function test_wholeBlockCommands_data() {
        return [
            { tag: "Heading 2", typed: "  /h", label: "Heading 2", type: "heading", content: "", level: 2 },
            { tag: "Bulleted list", typed: "/bul", label: "Bulleted list", type: "bulleted", content: "- " },
            { tag: "To-do", typed: "/to", label: "To-do", type: "todo", content: "" },
            { tag: "Quote", typed: "/quo", label: "Quote", type: "quote", content: "" },
            { tag: "Code", typed: "/co", label: "Code", type: "code", content: "" },
            { tag: "Divider", typed: "/div", label: "Divider", type: "divider", content: "" },
            { tag: "Toggle", typed: "/tog", label: "Toggle", type: "toggle", content: "" },
            { tag: "3 columns", typed: "/3", label: "3 columns", type: "columns", content: "{\"cols\":[\"\",\"\",\"\"]}" },
            { tag: "Kanban", typed: "/kan", label: "Kanban", type: "kanban",
              content: "{\"columns\":[{\"title\":\"To Do\",\"cards\":[\"Plan project\"]},{\"title\":\"Doing\",\"cards\":[]},{\"title\":\"Done\",\"cards\":[]}]}" }
        ]
    }

    function test_wholeBlockCommands(data) {
        const editor = openPage("above\n")
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        typeSlash(editor, 1, data.typed)
        choose(editor, data.label)
        const row = editor.blocksModel.get(1)
        compare(row.blockType, data.type)
        compare(row.content, data.content)
        if (data.level)
            compare(row.headingLevel, data.level)
        verify(editor.dirty)
        // One undo restores the type and the text together; the command
        // came within the typing of the row's text, so all of it goes.
        editor.performUndo()
        compare(editor.blocksModel.get(1).blockType, "paragraph")
        compare(editor.blocksModel.get(1).content, "")
    }

    // A command that leaves the row without text of its own: the keys typed
    // next land where typing goes on, in the new block's first text or in
    // the paragraph after it, and are stored.
    function test_typingAfterTheCommand_data() {
        return [
            { tag: "Divider as the last row", after: [], typed: "/div",
              types: ["paragraph", "divider", "paragraph"], contents: ["above", "", "xyz"] },
            { tag: "Divider before a paragraph", after: [{ blockType: "paragraph", content: "below" }], typed: "/div",
              types: ["paragraph", "divider", "paragraph"], contents: ["above", "", "xyzbelow"] },
            { tag: "Divider before a heading", after: [{ blockType: "heading", content: "Head", headingLevel: 2 }],
              typed: "/div", types: ["paragraph", "divider", "paragraph", "heading"],
              contents: ["above", "", "xyz", "Head"] },
            { tag: "2 columns", after: [], typed: "/2 col", types: ["paragraph", "columns"],
              contents: ["above", "{\"cols\":[\"xyz\",\"\"]}"] },
            { tag: "3 columns", after: [{ blockType: "paragraph", content: "below" }], typed: "/3 col",
              types: ["paragraph", "columns", "paragraph"], contents: ["above", "{\"cols\":[\"xyz\",\"\",\"\"]}", "below"] },
            { tag: "Kanban", after: [], typed: "/kan", types: ["paragraph", "kanban"],
              contents: ["above", "{\"name\":\"Kanban\",\"columns\":[{\"title\":\"To Do\",\"cards\":[\"Plan projectxyz\"]},{\"title\":\"Doing\",\"cards\":[]},{\"title\":\"Done\",\"cards\":[]}],\"wrapColumns\":true}"] },
            { tag: "Heading 1", after: [], typed: "/heading 1", types: ["paragraph", "heading"], contents: ["above", "xyz"] }
        ]
    }

    function test_typingAfterTheCommand(data) {
        const id = support.makePage("above\n")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        for (const row of data.after)
            editor.blocksModel.append(row)
        typeSlash(editor, 1, data.typed)
        const menu = menuOf(editor)
        keyClick(Qt.Key_Return)
        tryVerify(() => !menu.opened, 1000)
        wait(100) // a typist's pause after Return
        support.typeText("xyz")
        compare(support.types(editor), data.types)
        const control = editor.blockItemAt(1).blockControl
        if (typeof control.commitPendingEdits === "function")
            control.commitPendingEdits()
        tryVerify(() => JSON.stringify(support.contents(editor)) === JSON.stringify(data.contents), 2000,
                  "contents " + JSON.stringify(support.contents(editor)))
        editor.flushIfDirty()
        verify(support.stored(id).indexOf("xyz") >= 0, support.stored(id))
    }

    function test_dividerAndItsNewParagraphUndoAsOneStep() {
        const editor = openPage("above\n")
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        typeSlash(editor, 1, "/div")
        keyClick(Qt.Key_Return)
        tryCompare(editor.blocksModel, "count", 3, 1000)
        tryVerify(() => support.focusedRow(editor) === 2, 1000)
        editor.performUndo()
        compare(support.types(editor), ["paragraph", "paragraph"])
        compare(support.contents(editor), ["above", ""])
    }

    function test_wholeBlockNowIsAParagraphWithTheTime() {
        const editor = openPage("")
        typeSlash(editor, 0, "/now")
        const before = EditorText.formatLocalDateTime(new Date())
        choose(editor, "Now")
        const content = editor.blocksModel.get(0).content
        verify(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/.test(content), content)
        verify(content >= before)
    }

    function test_inlineNowKeepsTheFormatting() {
        const editor = openPage("x\n")
        slashAt(editor, 0, "Meeting **today** /now", -1)
        verify(editor.pendingSlashInline)
        compare(editor.pendingSlashReplaceStart, 14)
        compare(editor.pendingSlashReplaceEnd, 18)
        choose(editor, "Now")
        const content = editor.blocksModel.get(0).content
        verify(/^Meeting \*\*today\*\* \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/.test(content), content)
        editor.performUndo()
        compare(editor.blocksModel.get(0).content, "Meeting **today** /now")
    }

    function test_inlineConversionChangesNothing() {
        const editor = openPage("Hello\n")
        typeSlash(editor, 0, " /h")
        choose(editor, "Heading 1")
        compare(editor.blocksModel.get(0).blockType, "paragraph")
        compare(editor.blocksModel.get(0).content, "Hello /")
        verify(!menuOf(editor).opened)
    }

    function test_slashWordGoneMeanwhileDoesNothing() {
        const editor = openPage("")
        typeSlash(editor, 0, "/quo")
        // The row's text changes under the open menu (a peer, an undo).
        editor.blocksModel.setProperty(0, "content", "other text")
        choose(editor, "Quote")
        compare(editor.blocksModel.get(0).blockType, "paragraph")
        compare(editor.blocksModel.get(0).content, "other text")
    }

    function test_pageLinkFromThePicker() {
        const target = support.makePage("", "Target page")
        const editor = openPage("")
        editor.availablePages = [{ pageId: target, title: "Target page" }, { pageId: "no-title", title: "" }]
        typeSlash(editor, 0, "See /pa")
        choose(editor, "Page")
        const picker = findChild(editor, "inlinePagePicker")
        tryVerify(() => picker.opened, 1000)
        picker.queryText = "target"
        picker.updateMatches()
        picker.acceptCurrent()
        compare(editor.blocksModel.get(0).content, "See <a href='vorn://page/" + target + "'>Target page</a>")
        compare(editor.blocksModel.get(0).blockType, "paragraph")
    }

    function test_childPageRequestedFromThePicker() {
        const editor = openPage("")
        editor.availablePages = []
        const requests = []
        editor.createChildPageInlineRequested.connect((title, row, start, end) => requests.push([title, row, start, end]))
        typeSlash(editor, 0, "See /p")
        choose(editor, "Page")
        const picker = findChild(editor, "inlinePagePicker")
        tryVerify(() => picker.opened, 1000)
        picker.queryText = "  Fresh page "
        picker.updateMatches()
        picker.acceptCurrent()
        compare(requests, [["Fresh page", 0, 4, 5]])
        // The host made the page and answers.
        editor.insertPageLinkAt(0, 4, 5, "new-id", "Fresh page")
        compare(editor.blocksModel.get(0).content, "See <a href='vorn://page/new-id'>Fresh page</a>")
    }

    function test_inlineDateReplacesOnlyTheSlashWord() {
        const editor = openPage("")
        // The caret inside the word: "te" after it keeps the command inline.
        slashAt(editor, 0, "/date", 3)
        compare(menuOf(editor).filterText, "da")
        verify(editor.pendingSlashInline)
        choose(editor, "Date")
        const picker = editor.datePicker
        tryVerify(() => picker.opened, 1000)
        picker.selectedDate = new Date(2025, 2, 5, 9, 7)
        picker.accept()
        compare(editor.blocksModel.get(0).content, "2025-03-05te")
    }

    function test_blockDateOnATodoKeepsUndoSteps() {
        const editor = openPage("")
        typeSlash(editor, 0, "/dat")
        choose(editor, "Date/Time")
        const picker = editor.datePicker
        tryVerify(() => picker.opened, 1000)
        verify(picker.includeTime)
        picker.selectedDate = new Date(2025, 2, 5, 9, 7)
        picker.includeTime = false
        // The typing of the "/" is its own step by the time a date is picked.
        wait(700)
        picker.accept()
        compare(editor.blocksModel.get(0).content, "2025-03-05")
        editor.performUndo()
        compare(editor.blocksModel.get(0).content, "/")
        compare(editor.blocksModel.get(0).blockType, "paragraph")
    }

    function test_cancelledDateLeavesTheSlashWord() {
        const editor = openPage("")
        typeSlash(editor, 0, "/da")
        choose(editor, "Date")
        const picker = editor.datePicker
        tryVerify(() => picker.opened, 1000)
        picker.cancel()
        compare(editor.blocksModel.get(0).content, "/")
        // A later opening for another reason is not aimed at the old target.
        picker.selectedDate = new Date(2025, 0, 1)
        picker.accept()
        compare(editor.blocksModel.get(0).content, "/")
    }

    function test_structuralChangeWhileThePickerIsOpenChangesNoOtherRow() {
        const id = support.makePage("first\n\nsecond\n")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        typeSlash(editor, 2, "/da")
        choose(editor, "Date")
        tryVerify(() => editor.datePicker.opened, 1000)
        tryCompare(editor, "dirty", false, 2500)
        wait(1600)
        DataStore.savePageContentMarkdown(id, "new top\n\nfirst\n\nsecond\n\n/\n")
        compare(editor.blocksModel.count, 4)
        editor.datePicker.selectedDate = new Date(2025, 0, 1)
        editor.datePicker.accept()
        compare(support.contents(editor), ["new top", "first", "second", "/"])
    }

    function test_imageDialogTargetThatChangedStays() {
        const editor = openPage("keep\n")
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        typeSlash(editor, 1, "/ima")
        choose(editor, "Image")
        compare(editor.pendingImageUploadBlockIndex, 1)
        verify(editor.imageFileDialog !== null)
        // In the user's pictures (home without them), never in the working
        // directory the program was started from.
        const folder = String(editor.imageFileDialog.currentFolder).replace(/\/$/, "")
        const home = String(StandardPaths.writableLocation(StandardPaths.HomeLocation)).replace(/\/$/, "")
        const pictures = String(StandardPaths.writableLocation(StandardPaths.PicturesLocation)).replace(/\/$/, "")
        verify(folder === home || folder === pictures, folder)
        editor.blocksModel.remove(1, 1)
        editor.acceptImageFile(Qt.resolvedUrl("data/picture.png"))
        editor.imageFileDialog.close()
        compare(support.contents(editor), ["keep"])
        compare(editor.pendingImageUploadBlockIndex, -1)
    }

    // The row becomes an image while it still holds the slash word: that
    // passing text is no picture to refuse, so nothing is logged.
    function test_imageDialogTurnsTheRowIntoAnImage() {
        failOnWarning(/ImageBlock: load error/)
        const editor = openPage("keep\n")
        editor.blocksModel.append({ blockType: "paragraph", content: "" })
        typeSlash(editor, 1, "/ima")
        choose(editor, "Image")
        editor.acceptImageFile(Qt.resolvedUrl("data/picture.png"))
        editor.imageFileDialog.close()
        compare(editor.blocksModel.get(1).blockType, "image")
        const picture = findChild(support.delegate(editor, 1).blockControl, "picture")
        tryVerify(() => picture && picture.status === Image.Ready, 3000, "the picture is loaded")
        const content = JSON.parse(editor.blocksModel.get(1).content)
        verify(content.src.startsWith("image://attachments/"))
        compare(content.w, 0)
        compare(content.h, 0)
        verify(editor.dirty)
    }

    function test_unreadableImageFileLeavesTheRow() {
        const editor = openPage("")
        typeSlash(editor, 0, "/ima")
        choose(editor, "Image")
        ignoreWarning(/Clipboard:.*/)
        ignoreWarning(/Clipboard:.*/)
        ignoreWarning(/BlockEditor: Failed to import image:.*/)
        editor.acceptImageFile(Qt.resolvedUrl("tst_block_editor_slash.qml"))
        editor.imageFileDialog.close()
        compare(editor.blocksModel.get(0).blockType, "paragraph")
        compare(editor.blocksModel.get(0).content, "/")
    }

    function test_slashInCodeOpensNothing() {
        const editor = openPage("```\nx\n```\n")
        compare(editor.blocksModel.get(0).blockType, "code")
        const row = support.delegate(editor, 0)
        support.focusRow(editor, 0, 0)
        if (!row.textControl.readOnly)
            support.typeText("/")
        else
            editor.handleBlockContentEdited(0, "/x")
        wait(50)
        verify(!menuOf(editor).opened)
    }

    function test_menuStaysInsideTheEditor() {
        const editor = openPage("")
        editor.width = 400
        const menu = menuOf(editor)
        menu.desiredX = 390
        menu.desiredY = 20
        menu.open()
        tryVerify(() => menu.opened, 1000)
        compare(menu.x, 400 - 280 - ThemeManager.spacingSmall)
        menu.close()
    }
}
