// Keys typed right after a key that moves the caret to another row (Return,
// Backspace in an empty row, arrows, Control+Home/End, indent and moves)
// reach that row in order, with no event loop turn between them: a fast
// typist's keys are already queued when the first one is handled.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorFastTyping"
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

    Component {
        id: markdownComponent
        MarkdownEditor {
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
        return { editor: editor, id: id }
    }

    // Sends the keys of one step; a string is typed character by character.
    function press(step) {
        if (typeof step === "string") {
            for (const ch of step)
                keyClick(ch)
        } else {
            keyClick(step.key, step.modifiers === undefined ? Qt.NoModifier : step.modifiers)
        }
    }

    // Each row: the page, where the caret starts, the keys (sent with no
    // wait at all), then the rows, types and stored text expected.
    function test_keysRightAfterAMoveLandInTheTarget_data() {
        const ret = { key: Qt.Key_Return }
        return [
            { tag: "Return at the end", text: "one\n", row: 0, caret: -1, keys: [ret, "two"],
              contents: ["one", "two"], stored: "one\n\ntwo\n" },
            { tag: "Return in the middle", text: "one\n", row: 0, caret: 1, keys: [ret, "two"],
              contents: ["one", "two"], stored: "one\n\ntwo\n" },
            { tag: "Return at the start", text: "one\n", row: 0, caret: 0, keys: [ret, "zero"],
              contents: ["zero", "one"], stored: "zero\n\none\n" },
            { tag: "three lines", text: "\n", row: 0, caret: -1, keys: ["a", ret, "bc", ret, "def"],
              contents: ["a", "bc", "def"], stored: "a\n\nbc\n\ndef\n" },
            { tag: "Return twice", text: "one\n", row: 0, caret: -1, keys: [ret, ret, "x"],
              contents: ["one", "", "x"], reloaded: ["one", "x"] },
            { tag: "bullet", text: "- milk\n", row: 0, caret: -1, keys: [ret, "eggs"],
              contents: ["- milk", "- eggs"], types: ["bulleted", "bulleted"] },
            { tag: "bullet ended", text: "- milk\n", row: 0, caret: -1, keys: [ret, ret, "done"],
              contents: ["- milk", "done"], types: ["bulleted", "paragraph"] },
            { tag: "to-do", text: "- [ ] call\n", row: 0, caret: -1, keys: [ret, "mail"],
              contents: ["call", "mail"], types: ["todo", "todo"] },
            { tag: "to-do ended", text: "- [ ] call\n", row: 0, caret: -1, keys: [ret, ret, "note"],
              contents: ["call", "note"], types: ["todo", "paragraph"] },
            { tag: "heading", text: "# Title\n", row: 0, caret: -1, keys: [ret, "body"],
              contents: ["Title", "body"], types: ["heading", "paragraph"] },
            { tag: "Backspace in an empty row", text: "one\n\ntwo\n", row: 1, caret: -1, empty: 1,
              keys: [{ key: Qt.Key_Backspace }, "!"], contents: ["one!", "two"] },
            { tag: "Down", text: "one\n\ntwo\n", row: 0, caret: 0, keys: [{ key: Qt.Key_Down }, "X"],
              contents: ["one", "Xtwo"] },
            { tag: "Up", text: "one\n\ntwo\n", row: 1, caret: 0, keys: [{ key: Qt.Key_Up }, "X"],
              contents: ["Xone", "two"] },
            { tag: "Control+End", text: "one\n\ntwo\n", row: 0, caret: 0,
              keys: [{ key: Qt.Key_End, modifiers: Qt.ControlModifier }, "X"], contents: ["one", "twoX"] },
            { tag: "Control+Home", text: "one\n\ntwo\n", row: 1, caret: -1,
              keys: [{ key: Qt.Key_Home, modifiers: Qt.ControlModifier }, "X"], contents: ["Xone", "two"] },
            { tag: "Tab", text: "one\n\ntwo\n", row: 1, caret: -1, keys: [{ key: Qt.Key_Tab }, "X"],
              contents: ["one", "twoX"], depths: [0, 1] },
            { tag: "Alt+Up", text: "one\n\ntwo\n", row: 1, caret: -1,
              keys: [{ key: Qt.Key_Up, modifiers: Qt.AltModifier }, "X"], contents: ["twoX", "one"] },
            { tag: "Down through a columns row", row: 0, caret: 0,
              text: "Above\n\n<!-- vorn-columns v1 {\"cols\":[\"l\",\"r\"]} -->\n\nBelow\n",
              keys: [{ key: Qt.Key_Down }, { key: Qt.Key_Down }, "X"],
              contents: ["Above", "{\"cols\":[\"l\",\"r\"]}", "XBelow"] },
            { tag: "Alt+Down", text: "one\n\ntwo\n", row: 0, caret: -1,
              keys: [{ key: Qt.Key_Down, modifiers: Qt.AltModifier }, "X"], contents: ["two", "oneX"] }
        ]
    }

    function test_keysRightAfterAMoveLandInTheTarget(data) {
        const page = openPage(data.text)
        const editor = page.editor
        if (data.empty !== undefined) {
            editor.blocksModel.insert(data.empty, { blockType: "paragraph", content: "" })
            editor.blocksModel.clearUndoStack()
        }
        support.focusRow(editor, data.row, data.caret)
        for (const step of data.keys)
            press(step)
        // Checked before any event loop turn where nothing is left to a
        // later one (the emptied row of Backspace goes after its key).
        if (data.empty === undefined)
            compare(support.contents(editor), data.contents)
        tryVerify(() => support.contents(editor).join("|") === data.contents.join("|"), 1000,
                  support.contents(editor).join("|"))
        if (data.types)
            compare(support.types(editor), data.types)
        if (data.depths) {
            const depths = []
            for (let i = 0; i < editor.blocksModel.count; ++i)
                depths.push(editor.blocksModel.get(i).depth)
            compare(depths, data.depths)
        }
        // What a reload sees.
        editor.flushIfDirty()
        verify(!editor.dirty)
        if (data.stored !== undefined)
            compare(support.stored(page.id), data.stored)
        const again = createTemporaryObject(editorComponent, testCase)
        again.loadPage(page.id)
        compare(support.contents(again), data.reloaded === undefined ? data.contents : data.reloaded)
        if (data.types)
            compare(support.types(again), data.types)
    }

    // The same through the delegate's text: what the user sees, and the
    // caret after the typed text.
    function test_typedLinesShowInTheirRows() {
        const page = openPage("\n")
        const editor = page.editor
        support.focusRow(editor, 0, 0)
        support.typeText("first line\nsecond\nthird one")
        compare(support.textOf(editor, 0), "first line")
        compare(support.textOf(editor, 1), "second")
        compare(support.textOf(editor, 2), "third one")
        compare(support.focusedRow(editor), 2)
        compare(support.caret(editor, 2), 9)
    }

    // Enter typed quickly after text still makes one undo step of the word
    // and the new row, and the caret goes back where typing began.
    function test_undoAfterFastTypingAndReturn() {
        const page = openPage("one\n")
        const editor = page.editor
        support.focusRow(editor, 0, -1)
        support.typeText(" two\nthree")
        compare(support.contents(editor), ["one two", "three"])
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        tryVerify(() => support.contents(editor).join("|") === "one two|", 1000, support.contents(editor).join("|"))
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        tryVerify(() => support.contents(editor).join("|") === "one", 1000, support.contents(editor).join("|"))
        tryVerify(() => support.focusedRow(editor) === 0, 1000)
        compare(support.caret(editor, 0), 3)
    }

    // Return, Enter or Tab in the title hands the caret to the page text in
    // both editors; the keys right behind it are page text, not title.
    function test_keysRightAfterLeavingTheTitle_data() {
        const rows = []
        for (const mode of ["blocks", "markdown"]) {
            for (const key of [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Tab])
                rows.push({ tag: mode + " " + key, mode: mode, key: key })
        }
        return rows
    }

    function test_keysRightAfterLeavingTheTitle(data) {
        const id = support.makePage("one\n", "Plan")
        const blocks = data.mode === "blocks"
        const editor = createTemporaryObject(blocks ? editorComponent : markdownComponent, testCase,
                                             { pageTitle: "Plan" })
        editor.loadPage(id)
        const finished = []
        editor.titleEditingFinished.connect((pageId, title) => finished.push(title))
        const title = findChild(editor, blocks ? "titleInput" : "markdownTitleInput")
        title.forceActiveFocus()
        title.cursorPosition = title.length
        keyClick("s")
        keyClick(data.key)
        for (const ch of "X2")
            keyClick(ch)
        compare(title.text, "Plans")
        compare(finished, ["Plans"])
        if (blocks) {
            compare(support.contents(editor), ["oneX2"])
        } else {
            const area = findChild(editor, "markdownEditorTextArea")
            verify(area.activeFocus)
            compare(area.text, "X2one\n")
        }
    }
}
