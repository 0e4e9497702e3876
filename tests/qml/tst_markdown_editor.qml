// The markdown source editor: stores only edits, follows changes of its page made elsewhere, list keys, slash commands, the gutter and caret placement.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "MarkdownEditor"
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
        MarkdownEditor {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: storeSpy
        target: DataStore
        signalName: "pageContentChanged"
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function openPage(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        return { id: id, editor: editor, area: findChild(editor, "markdownEditorTextArea") }
    }

    function typeAt(page, pos, text) {
        page.editor.focusContentAt(pos)
        support.typeText(text)
    }

    function test_loadDropsTheHeaderAndStoresThatOnce() {
        const page = openPage("\n<!-- vorn-blocks v1 -->\n\nText")
        compare(page.area.text, "\nText")
        tryCompare(page.editor, "dirty", false, 1500)
        compare(support.stored(page.id), "\nText")
    }

    function test_viewingWritesNothing() {
        const text = "# Head\n*  odd list\n\n\n"
        const first = openPage(text)
        const other = support.makePage("other\n")
        const before = support.updatedAt(first.id)
        storeSpy.clear()
        wait(900)
        first.editor.loadPage(other)
        first.editor.saveBlocks()
        compare(storeSpy.count, 0)
        compare(support.stored(first.id), text)
        compare(support.updatedAt(first.id), before)
    }

    function test_typedEditIsStoredAfterTheDebounce() {
        const page = openPage("abc\n")
        typeAt(page, 3, "d")
        verify(page.editor.dirty)
        wait(500)
        compare(support.stored(page.id), "abc\n")
        tryCompare(page.editor, "dirty", false, 1000)
        compare(support.stored(page.id), "abcd\n")
    }

    function test_leavingAnEditedPageStoresItFirst() {
        const page = openPage("one\n")
        const other = support.makePage("two\n")
        typeAt(page, 3, "!")
        page.editor.loadPage(other)
        compare(support.stored(page.id), "one!\n")
        compare(page.area.text, "two\n")
    }

    function test_staleTextIsNeverWrittenBack() {
        // Left open in markdown mode; then the block editor changed the page.
        const page = openPage("old\n")
        const other = support.makePage("two\n")
        DataStore.savePageContentMarkdown(page.id, "new from the block editor\n")
        compare(page.area.text, "new from the block editor\n")
        verify(!page.editor.dirty)
        page.editor.loadPage(other)
        page.editor.saveBlocks()
        compare(support.stored(page.id), "new from the block editor\n")
    }

    function test_remoteChangeWhileCleanKeepsTheCaret() {
        const page = openPage("first line\nsecond\n")
        page.editor.focusContentAt(3)
        DataStore.savePageContentMarkdown(page.id, "first line\nsecond changed\n")
        compare(page.area.text, "first line\nsecond changed\n")
        compare(page.area.cursorPosition, 3)
        verify(!page.editor.dirty)
    }

    function test_remoteChangeWhileDirtyKeepsBoth() {
        const page = openPage("alpha\n\nbeta\n\ngamma\n")
        typeAt(page, 5, " mine")
        DataStore.savePageContentMarkdown(page.id, "alpha\n\nbeta\n\ngamma theirs\n")
        compare(page.area.text, "alpha mine\n\nbeta\n\ngamma theirs\n")
        tryCompare(page.editor, "dirty", false, 1500)
        compare(support.stored(page.id), "alpha mine\n\nbeta\n\ngamma theirs\n")
    }

    function test_unsavedEditsSurvive_data() {
        return [{ tag: "destroyed" }, { tag: "same page loaded again" }]
    }

    function test_unsavedEditsSurvive(data) {
        const page = openPage("text\n")
        typeAt(page, 4, "?")
        wait(200)
        if (data.tag === "destroyed") {
            page.editor.destroy()
            wait(0)
        } else {
            page.editor.loadPage(page.id)
            compare(page.area.text, "text?\n")
        }
        compare(support.stored(page.id), "text?\n")
    }

    function test_clearPageStoresNothingAndADeletedPageIsNotRecreated() {
        const page = openPage("keep\n")
        typeAt(page, 4, "x")
        page.editor.clearPage()
        wait(900)
        compare(support.stored(page.id), "keep\n")

        const doomed = openPage("doomed\n")
        typeAt(doomed, 6, "x")
        DataStore.deletePage(doomed.id)
        wait(900)
        compare(Object.keys(DataStore.getPage(doomed.id)).length, 0)
        verify(doomed.editor.dirty)
    }

    function test_searchResultCaret_data() {
        return [
            { tag: "no index", index: -1, caret: 0 },
            { tag: "second block", index: 1, caret: 7 },
            { tag: "beyond the last", index: 9, caret: 13 }
        ]
    }

    function test_searchResultCaret(data) {
        const page = openPage("# Top\n\nPara\n\n- item\n")
        page.editor.focusSearchResult(data.index)
        tryCompare(page.area, "cursorPosition", data.caret, 1000)
        verify(page.area.activeFocus)
    }

    function test_listKeys_data() {
        return [
            { tag: "Return continues", text: "- item", caret: 6, key: Qt.Key_Return, result: "- item\n- ", after: 9 },
            { tag: "Shift+Return continues", text: "- item", caret: 6, key: Qt.Key_Return, modifiers: Qt.ShiftModifier,
              result: "- item\n- ", after: 9 },
            { tag: "Return ends an empty item", text: "- ", caret: 2, key: Qt.Key_Return, result: "\n", after: 1 },
            { tag: "Tab", text: "- a", caret: 3, key: Qt.Key_Tab, result: "  - a", after: 5 },
            { tag: "Shift+Tab", text: "  - a", caret: 5, key: Qt.Key_Backtab, result: "- a", after: 3 },
            { tag: "Return off a list", text: "plain", caret: 5, key: Qt.Key_Return, result: "plain\n", after: 6 }
        ]
    }

    function test_listKeys(data) {
        const page = openPage(data.text)
        page.editor.focusContentAt(data.caret)
        keyClick(data.key, data.modifiers || Qt.NoModifier)
        compare(page.area.text, data.result)
        compare(page.area.cursorPosition, data.after)
    }

    function openSlashMenu(page, text, caret) {
        page.editor.focusContentAt(caret)
        keyClick(Qt.Key_Slash)
        const menu = findChild(page.editor, "markdownSlashMenu")
        tryVerify(() => menu.opened, 1000)
        return menu
    }

    function chooseLabel(menu, label) {
        const index = menu.filteredCommands.findIndex(c => c.label === label)
        verify(index >= 0)
        menu._choose(index)
    }

    function test_slashCommands_data() {
        return [
            { tag: "heading on an empty line", text: "intro\n\n", caret: 7, label: "Heading 1", result: "intro\n\n# \n" },
            { tag: "code", text: "", caret: 0, label: "Code", result: "```\n\n```\n" },
            { tag: "toggle", text: "", caret: 0, label: "Toggle", result: "<details><summary>Toggle</summary></details>\n" },
            { tag: "quote", text: "", caret: 0, label: "Quote", result: "> \n" },
            { tag: "divider", text: "", caret: 0, label: "Divider", result: "---\n" },
            { tag: "heading under notes", text: "Notes\n", caret: 6, label: "Heading 1", result: "# Notes\n" },
            { tag: "kanban writes nothing", text: "", caret: 0, label: "Kanban", result: "/" }
        ]
    }

    function test_slashCommands(data) {
        const page = openPage(data.text)
        const menu = openSlashMenu(page, data.text, data.caret)
        chooseLabel(menu, data.label)
        compare(page.area.text, data.result)
    }

    function test_dateUnderNotesKeepsNotes() {
        const page = openPage("Notes\n")
        const menu = openSlashMenu(page, "Notes\n", 6)
        chooseLabel(menu, "Date")
        const picker = findChild(page.editor, "markdownDatePicker")
        tryVerify(() => picker.opened, 1000)
        picker.selectedDate = new Date(2025, 2, 5)
        picker.accept()
        compare(page.area.text, "Notes\n2025-03-05")
    }

    function test_slashAfterTextOpensNothing() {
        const page = openPage("ab")
        page.editor.focusContentAt(2)
        keyClick(Qt.Key_Slash)
        wait(50)
        verify(!findChild(page.editor, "markdownSlashMenu").opened)
    }

    function test_gutterTogglesATodo() {
        const page = openPage("- [ ] task\n\n- [x] done\n")
        page.editor.focusSearchResult(0)
        tryVerify(() => page.editor.blockSpans.length === 2, 1000)
        page.editor.toggleTodoAt(0)
        page.editor.toggleTodoAt(1)
        compare(page.area.text, "- [x] task\n\n- [ ] done\n")
        verify(page.editor.dirty)
    }

    // A to-do's box and a bullet stand left of the text they mark (the
    // gutter at its place or moved left), and the box still toggles.
    function test_gutterMarkersLeaveTheTextClear_data() {
        return [
            { tag: "default offset", offset: 0 },
            { tag: "moved left", offset: -20 }
        ]
    }

    function test_gutterMarkersLeaveTheTextClear(data) {
        const saved = EditorPreferences.gutterPositionPx
        EditorPreferences.gutterPositionPx = data.offset
        try {
            const page = openPage("- [ ] task\n\n- bullet\n\n    - [x] deep\n")
            page.editor.focusSearchResult(0)
            tryVerify(() => page.editor.blockSpans.length === 3, 1000)
            waitForRendering(page.editor)
            for (const [index, name] of [[0, "markdownGutterTodo_"], [1, "markdownGutterBullet_"],
                                         [2, "markdownGutterTodo_"]]) {
                const marker = findChild(page.editor, name + index)
                verify(marker && marker.visible, name + index)
                const text = page.area.positionToRectangle(page.editor.blockSpans[index].start)
                const firstChar = page.area.mapToItem(page.editor, text.x, text.y)
                const markerRight = marker.mapToItem(page.editor, marker.width, 0).x
                verify(markerRight <= firstChar.x - 4,
                       name + index + " ends at " + markerRight + ", the text starts at " + firstChar.x)
            }
            const box = findChild(page.editor, "markdownGutterTodo_0")
            mouseClick(box)
            compare(page.area.text.indexOf("- [x] task"), 0)
        } finally {
            EditorPreferences.gutterPositionPx = saved
        }
    }

    function test_gutterReorder() {
        const page = openPage("a\n\nb\n\nc\n\nd\n")
        page.editor.focusSearchResult(0)
        tryVerify(() => page.editor.blockSpans.length === 4, 1000)
        const handle = findChild(page.editor, "markdownGutterRow_0")
        const target = findChild(page.editor, "markdownGutterRow_2")
        verify(handle && target)
        const from = handle.mapToItem(page.editor, handle.width / 2, handle.height / 2)
        const to = target.mapToItem(page.editor, target.width / 2, target.height / 2)
        mousePress(page.editor, from.x, from.y)
        mouseMove(page.editor, from.x, (from.y + to.y) / 2)
        mouseMove(page.editor, to.x, to.y)
        mouseRelease(page.editor, to.x, to.y)
        compare(MarkdownBlocks.parse(page.area.text).map(b => b.content), ["b", "c", "a", "d"])
    }

    function test_titleEditsEndForTheirOwnPage() {
        const first = support.makePage("a\n", "First")
        const second = support.makePage("b\n", "Second")
        const editor = createTemporaryObject(editorComponent, testCase, { pageTitle: "First" })
        editor.loadPage(first)
        const finished = []
        editor.titleEditingFinished.connect((id, t) => finished.push([id, t]))
        const title = findChild(editor, "markdownTitleInput")
        title.forceActiveFocus()
        title.cursorPosition = title.length
        keyClick("Z")
        editor.pageTitle = "Second"
        editor.loadPage(second)
        compare(finished, [[first, "FirstZ"]])
        editor.focusContent()
        compare(finished.length, 1)
    }

    function test_titleRemoteCaret() {
        const page = openPage("x\n")
        page.editor.pageTitle = "Title"
        page.editor.showRemoteCursor = true
        page.editor.remoteCursors = [{ pageId: page.id, blockIndex: 0, cursorPos: 1 }]
        compare(page.editor.remoteTitleCursorPos(), -1)
        page.editor.remoteCursors = [{ pageId: page.id, blockIndex: -1, cursorPos: 3 }]
        compare(page.editor.remoteTitleCursorPos(), 3)
        verify(findChild(page.editor, "markdownTitleRemoteCursor").visible)
    }
}
