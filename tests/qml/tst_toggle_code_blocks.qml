// The toggle and code blocks in the editor: a toggle summary never takes a line break and reloads intact; code keeps Return, keypad Enter and Tab, its language, and copies exactly its text.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "ToggleAndCodeBlocks"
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

    SignalSpy {
        id: spy
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function open(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        return { id: id, editor: editor }
    }

    function reopen(page) {
        page.editor.flushIfDirty()
        verify(!page.editor.dirty)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(page.id)
        const rows = []
        for (let i = 0; i < editor.blocksModel.count; ++i)
            rows.push(editor.blocksModel.get(i))
        return rows
    }

    function test_keypadEnterAndPastedBreaksLeaveTheToggleIntact() {
        const page = open("<details><summary>Sum</summary></details>\n")
        support.focusRow(page.editor, 0, 3)
        keyClick(Qt.Key_Enter, Qt.KeypadModifier)
        tryCompare(page.editor.blocksModel, "count", 2, 1000)
        compare(support.types(page.editor), ["toggle", "paragraph"])
        compare(page.editor.blocksModel.get(0).content, "Sum")
        support.focusRow(page.editor, 0, 3)
        Clipboard.setText(" a\nb\r\nc")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        const edit = support.delegate(page.editor, 0).textControl
        compare(edit.text, "Sum a b c")
        compare(edit.cursorPosition, 9)
        compare(page.editor.blocksModel.get(0).content, "Sum a b c")
        // The empty paragraph below is not stored.
        const rows = reopen(page)
        compare(rows.length, 1)
        compare(rows[0].blockType, "toggle")
        compare(rows[0].content, "Sum a b c")
    }

    function test_returnWithAnyModifierEndsTheToggle_data() {
        return [
            { tag: "Return", modifiers: Qt.NoModifier },
            { tag: "Shift+Return", modifiers: Qt.ShiftModifier },
            { tag: "Ctrl+Return", modifiers: Qt.ControlModifier }
        ]
    }

    function test_returnWithAnyModifierEndsTheToggle(data) {
        const page = open("<details><summary>ab</summary></details>\n")
        support.focusRow(page.editor, 0, 1)
        keyClick(Qt.Key_Return, data.modifiers)
        tryCompare(page.editor.blocksModel, "count", 2, 1000)
        compare(page.editor.blocksModel.get(0).content, "ab")
    }

    function test_arrowFlipsCollapsed() {
        const page = open("<details><summary>ab</summary></details>\n\nAfter\n")
        const block = support.delegate(page.editor, 0).blockControl
        const arrow = findChild(block, "toggleArrow")
        // Stored without "open": collapsed.
        compare(arrow.text, "\u25B6")
        // Within 4 px of the glyph counts.
        mouseClick(arrow, -3, arrow.height / 2)
        compare(page.editor.blocksModel.get(0).collapsed, false)
        compare(arrow.text, "\u25BC")
        mouseClick(arrow, arrow.width / 2, arrow.height / 2)
        compare(page.editor.blocksModel.get(0).collapsed, true)
        compare(arrow.text, "\u25B6")
        verify(support.delegate(page.editor, 1).visible)
    }

    function test_toggleKeepsBackspaceAndUpToItself() {
        const page = open("Above\n\n<details><summary></summary></details>\n")
        compare(support.types(page.editor), ["paragraph", "toggle"])
        const edit = support.delegate(page.editor, 1).textControl
        support.focusRow(page.editor, 1)
        keyClick(Qt.Key_Backspace)
        keyClick(Qt.Key_Up)
        wait(50)
        compare(support.types(page.editor), ["paragraph", "toggle"])
        compare(support.focusedRow(page.editor), 1)
    }

    function test_codeKeysInsertAtTheCaret_data() {
        return [
            { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier, inserted: "\n" },
            { tag: "Shift+Return", key: Qt.Key_Return, modifiers: Qt.ShiftModifier, inserted: "\n" },
            { tag: "Ctrl+Return", key: Qt.Key_Return, modifiers: Qt.ControlModifier, inserted: "\n" },
            { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier, inserted: "\n" },
            { tag: "Tab", key: Qt.Key_Tab, modifiers: Qt.NoModifier, inserted: "\t" }
        ]
    }

    function test_codeKeysInsertAtTheCaret(data) {
        const page = open("```\nab cd\n```\n")
        const block = support.delegate(page.editor, 0).blockControl
        const edit = block.textControl
        support.focusRow(page.editor, 0, 2)
        // A selection stays; the text goes in at the caret.
        edit.select(0, 2)
        keyClick(data.key, data.modifiers)
        compare(edit.text, "ab" + data.inserted + " cd")
        compare(edit.cursorPosition, 3)
        compare(edit.selectedText, "")
        compare(page.editor.blocksModel.count, 1)
        compare(page.editor.blocksModel.get(0).content, "ab" + data.inserted + " cd")
        verify(edit.activeFocus)
    }

    function test_codeGrowsAndKeepsAnEmptyBlock() {
        const page = open("Above\n\n```\n```\n")
        compare(support.types(page.editor), ["paragraph", "code"])
        const block = support.delegate(page.editor, 1).blockControl
        verify(block.height >= 80)
        support.focusRow(page.editor, 1)
        keyClick(Qt.Key_Backspace)
        wait(50)
        compare(support.types(page.editor), ["paragraph", "code"])
        const before = block.height
        for (let i = 0; i < 6; ++i)
            keyClick(Qt.Key_Return)
        verify(block.height > before)
    }

    function test_languageFieldEmitsEachCharacter() {
        const page = open("```\nx = 1\n```\n")
        const block = support.delegate(page.editor, 0).blockControl
        const field = findChild(block, "codeBlockLanguageField")
        const seen = []
        block.languageEdited.connect((language) => seen.push(language))
        mouseClick(field, 5, field.height / 2)
        support.typeText("py")
        compare(seen, ["p", "py"])
        compare(page.editor.blocksModel.get(0).language, "py")
        compare(field.text, "py")
        // An outside change of the language emits nothing.
        page.editor.blocksModel.setProperty(0, "language", "rust")
        compare(field.text, "rust")
        compare(seen.length, 2)
        const rows = reopen(page)
        compare(rows[0].language, "rust")
        compare(rows[0].content, "x = 1")
    }

    function test_copyButtonCopiesExactlyTheCode() {
        const code = "  let a = \"<b>\";\n\tb()\n"
        const page = open("")
        page.editor.blocksModel.setProperty(0, "blockType", "code")
        page.editor.blocksModel.setProperty(0, "language", "js")
        page.editor.blocksModel.setProperty(0, "content", code)
        waitForRendering(page.editor)
        const block = support.delegate(page.editor, 0).blockControl
        const button = findChild(block, "codeBlockCopyButton")
        const note = findChild(block, "codeBlockCopiedNote")
        Clipboard.setText("before")
        mouseClick(button)
        compare(Clipboard.text(), code)
        verify(note.visible)
        wait(1000)
        mouseClick(button)
        wait(700)
        // 1700 ms after the first click, 700 after the second.
        verify(note.visible)
        tryVerify(() => !note.visible, 1000)
        verify(!button.down)
    }

    function test_copyAfterTypingCopiesTheTypedCode() {
        const page = open("```\nx = 1\n```\n")
        const block = support.delegate(page.editor, 0).blockControl
        support.focusRow(page.editor, 0)
        keyClick(Qt.Key_Return)
        support.typeText("y")
        mouseClick(findChild(block, "codeBlockCopyButton"))
        compare(Clipboard.text(), "x = 1\ny")
    }

    function test_emptyCodeShowsThePlaceholderUntilFocused() {
        const page = open("")
        page.editor.blocksModel.setProperty(0, "blockType", "code")
        waitForRendering(page.editor)
        const edit = support.delegate(page.editor, 0).textControl
        let placeholder = null
        for (let i = 0; i < edit.children.length; ++i) {
            if (edit.children[i].text === "// Enter code here")
                placeholder = edit.children[i]
        }
        verify(placeholder)
        verify(placeholder.visible)
        support.focusRow(page.editor, 0)
        verify(!placeholder.visible)
    }
}
