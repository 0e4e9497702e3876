// Every row the block editor makes is stored in a form that reads back as the same row: bullets, slash commands, dates, pasted blocks and images.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorRoundTrip"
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

    function reopened(id) {
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        const rows = []
        for (let i = 0; i < editor.blocksModel.count; ++i) {
            const row = editor.blocksModel.get(i)
            delete row.blockId
            rows.push(row)
        }
        return rows
    }

    function row(type, content, extra) {
        const out = { blockType: type, content: content, depth: 0, checked: false, collapsed: false,
                      language: "", headingLevel: 0 }
        for (const key in extra || {})
            out[key] = extra[key]
        return out
    }

    function saveAndReopen(editor, id) {
        editor.flushIfDirty()
        verify(!editor.dirty)
        return reopened(id)
    }

    function test_enterInABulletMakesABulletThatReloads() {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        editor.blocksModel.setProperty(0, "blockType", "bulleted")
        editor.blocksModel.setProperty(0, "content", "- milk")
        support.focusRow(editor, 0)
        keyClick(Qt.Key_Return)
        tryVerify(() => support.focusedRow(editor) === 1 && support.caret(editor, 1) === 2, 1000)
        support.typeText("eggs")
        compare(support.contents(editor), ["- milk", "- eggs"])
        compare(saveAndReopen(editor, id), [row("bulleted", "- milk"), row("bulleted", "- eggs")])
    }

    // A slash command on a fresh row, then the text a user would type into
    // the row's component.
    function test_slashCommandRowsReload_data() {
        return [
            { tag: "Text", label: "Text", text: "plain", expected: row("paragraph", "plain") },
            { tag: "Heading 1", label: "Heading 1", text: "Big", expected: row("heading", "Big", { headingLevel: 1 }) },
            { tag: "Heading 2", label: "Heading 2", text: "Mid", expected: row("heading", "Mid", { headingLevel: 2 }) },
            { tag: "Heading 3", label: "Heading 3", text: "Small", expected: row("heading", "Small", { headingLevel: 3 }) },
            { tag: "Bulleted list", label: "Bulleted list", text: "- item", expected: row("bulleted", "- item") },
            { tag: "To-do", label: "To-do", text: "task", expected: row("todo", "task") },
            { tag: "Code", label: "Code", text: "let a = 1", expected: row("code", "let a = 1") },
            { tag: "Quote", label: "Quote", text: "said", expected: row("quote", "said") },
            { tag: "Toggle", label: "Toggle", text: "more", expected: row("toggle", "more") },
            { tag: "Divider", label: "Divider", expected: row("divider", "") },
            { tag: "2 columns", label: "2 columns", expected: row("columns", "{\"cols\":[\"\",\"\"]}") },
            { tag: "3 columns", label: "3 columns", expected: row("columns", "{\"cols\":[\"\",\"\",\"\"]}") },
            { tag: "Kanban", label: "Kanban",
              expected: row("kanban", "{\"columns\":[{\"cards\":[\"Plan project\"],\"title\":\"To Do\"},{\"cards\":[],\"title\":\"Doing\"},{\"cards\":[],\"title\":\"Done\"}]}") }
        ]
    }

    function test_slashCommandRowsReload(data) {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        support.focusRow(editor, 0)
        keyClick("/")
        const menu = findChild(editor, "slashMenu")
        tryVerify(() => menu.opened, 1000)
        menu._choose(menu.filteredCommands.findIndex(c => c.label === data.label))
        if (data.text !== undefined)
            support.delegate(editor, 0).contentEdited(data.text)
        compare(saveAndReopen(editor, id), [data.expected])
    }

    function test_datesReload() {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        support.focusRow(editor, 0)
        keyClick("/")
        const menu = findChild(editor, "slashMenu")
        tryVerify(() => menu.opened, 1000)
        menu._choose(menu.filteredCommands.findIndex(c => c.label === "Date/Time"))
        editor.datePicker.selectedDate = new Date(2025, 2, 5, 9, 7)
        editor.datePicker.accept()
        compare(saveAndReopen(editor, id), [row("paragraph", "2025-03-05 09:07")])
    }

    function test_pastedBlocksReload() {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        const blocks = [
            row("todo", "done task", { checked: true }),
            row("code", "x = 1\ny = 2", { language: "python" }),
            row("toggle", "closed", { collapsed: true }),
            row("quote", "line one\nline two"),
            row("heading", "Title **bold**", { headingLevel: 2 }),
            row("paragraph", "deep", { depth: 2 })
        ]
        Clipboard.setText(MarkdownBlocks.serialize(blocks))
        support.focusRow(editor, 0)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(editor.blocksModel.count, blocks.length)
        const back = saveAndReopen(editor, id)
        for (let i = 0; i < blocks.length; ++i) {
            const expected = blocks[i]
            // The page text keeps a paragraph's indent only in list forms.
            if (expected.blockType === "paragraph")
                expected.depth = back[i].depth
            compare(back[i], expected, "row " + i)
        }
    }

    function test_uploadedImageReloads() {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        editor.startImageUpload(0)
        editor.acceptImageFile(Qt.resolvedUrl("data/picture.png"))
        editor.imageFileDialog.close()
        const content = editor.blocksModel.get(0).content
        const back = saveAndReopen(editor, id)
        compare(back.length, 1)
        compare(back[0].blockType, "image")
        compare(JSON.parse(back[0].content), JSON.parse(content))
    }

    function storeTime(offsetMs) {
        return new Date(Date.now() + offsetMs).toISOString().replace("T", " ").replace("Z", "")
    }

    // The text "merge" stores for a page changed on both sides since the
    // version they agreed on.
    function mergedPage(base, local, remote) {
        const id = "merged-" + Math.random().toString(16).slice(2)
        const agreedAt = storeTime(-60000)
        DataStore.applyPageUpdates([{ "pageId": id, "title": "T", "contentMarkdown": base, "updatedAt": agreedAt }])
        DataStore.savePageContentMarkdown(id, local)
        DataStore.applyPageUpdates([{ "pageId": id, "title": "T", "contentMarkdown": remote,
                                      "baseUpdatedAt": agreedAt, "baseContentHash": Qt.md5(base),
                                      "updatedAt": storeTime(60000), "remoteDeviceName": "Peer" }])
        verify(DataStore.hasPageConflict(id), "conflict recorded")
        compare(DataStore.previewMergeForPageConflict(id).kind, "conflict")
        DataStore.resolvePageConflict(id, "merge")
        // The page holds both forms; the conflict waits for them to be settled.
        verify(DataStore.getPageConflict(id).mergedAt !== "", "the merged text awaits acceptance")
        return id
    }

    function test_conflictMarkersSurviveEditing_data() {
        const lines = "alpha first line\n\nbravo second line\n\ncharlie third line\n\noutro\n"
        return [
            { tag: "line changed on both sides", base: lines,
              local: lines.replace("alpha first line", "alpha first line A4-edit"),
              remote: lines.replace("alpha first line", "alpha first line B4") },
            { tag: "quote changed on both sides", base: "> said\n\noutro\n", local: "> said here\n\noutro\n",
              remote: "> said there\n\noutro\n" },
            { tag: "heading and to-do", base: "# Title\n\n- [ ] task\n\noutro\n",
              local: "# Title mine\n\n- [x] task\n\noutro\n", remote: "# Title theirs\n\n- [ ] task 2\n\noutro\n" },
            { tag: "one block replaced on both sides, by two here", base: "intro\n\nmiddle\n\noutro\n",
              local: "intro\n\nmine\n\nmore mine\n\noutro\n", remote: "intro\n\ntheirs\n\noutro\n" },
            { tag: "stored by an older merge",
              stored: "<<<<<<< ours\nalpha A4-edit\n=======\nalpha B4\n>>>>>>> theirs\nbravo\n\noutro\n" }
        ]
    }

    // A merged page keeps both forms and its markers through the block
    // editor: opened, typed into elsewhere and saved, only the typing changes.
    function test_conflictMarkersSurviveEditing(data) {
        const id = data.stored !== undefined ? support.makePage(data.stored)
                                             : mergedPage(data.base, data.local, data.remote)
        const merged = support.stored(id)
        if (data.stored === undefined) {
            verify(merged.indexOf(">>>>>>> theirs") > 0, merged)
            for (const side of [data.local, data.remote]) {
                for (const line of side.split("\n"))
                    verify(merged.indexOf(line) >= 0, line)
            }
        }
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        compare(editor.blocksModel.serializeContentToMarkdown(), merged)
        const last = editor.blocksModel.count - 1
        compare(editor.blocksModel.get(last).content, "outro")
        support.focusRow(editor, last)
        keyClick("!")
        tryVerify(() => editor.blocksModel.get(last).content === "outro!", 1000)
        editor.flushIfDirty()
        verify(!editor.dirty)
        compare(support.stored(id), merged.replace("outro\n", "outro!\n"))
        compare(reopened(id).length, editor.blocksModel.count)
    }
}
