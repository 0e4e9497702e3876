// The inline format bar in the block editor: styles, colour, family, size and the literal link on the current block, rows it never touches, its shortcuts and its placement.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "InlineFormatBar"
    when: windowShown
    visible: true
    width: 1000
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

    function cleanup() {
        ThemeManager.setFontScale(ThemeManager.Medium)
    }

    function openPage(text, properties) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase, properties || {})
        editor.loadPage(id)
        waitForRendering(editor)
        return editor
    }

    function bar(editor) {
        return findChild(editor, "blockEditorInlineFormatBar")
    }

    function select(editor, row, start, end) {
        support.focusRow(editor, row)
        support.delegate(editor, row).textControl.select(start, end)
    }

    function test_nothingBeforeABlockIsCurrent() {
        const editor = openPage("plain text\n")
        bar(editor).bold()
        bar(editor).link()
        bar(editor).textColor("#dc2626")
        compare(editor.blocksModel.get(0).content, "plain text")
        verify(!editor.dirty)
    }

    // Before the user picks a family or a size, the boxes show the theme's
    // font, not the first family installed and the smallest size.
    function test_boxesStartWithTheThemeFont() {
        const editor = openPage("plain text\n")
        const family = findChild(editor, "formatBarFontFamily")
        const size = findChild(editor, "formatBarFontSize")
        verify(family && size)
        verify(FontUtils.systemFontFamilies().indexOf(bar(editor).themeFontFamily) >= 0)
        compare(family.currentText, bar(editor).themeFontFamily)
        compare(size.currentText, String(ThemeManager.fontSizeNormal))
    }

    // The size box shows the size the text has: the theme's at every font
    // scale, when the scale changes under it, and after a choice of its own
    // until the scale changes again. 13 px (Small) is no entry: shown as is.
    function test_sizeBoxFollowsTheThemeSize_data() {
        return [
            { tag: "large from the start", first: ThemeManager.Large, then: ThemeManager.Medium },
            { tag: "medium, then large", first: ThemeManager.Medium, then: ThemeManager.Large },
            { tag: "small is no entry", first: ThemeManager.Small, then: ThemeManager.Large },
            { tag: "large, then small", first: ThemeManager.Large, then: ThemeManager.Small },
        ]
    }
    function test_sizeBoxFollowsTheThemeSize(data) {
        ThemeManager.setFontScale(data.first)
        const editor = openPage("plain text\n")
        const size = findChild(editor, "formatBarFontSize")
        verify(size)
        compare(size.displayText, String(ThemeManager.fontSizeNormal))
        ThemeManager.setFontScale(data.then)
        compare(size.displayText, String(ThemeManager.fontSizeNormal))

        select(editor, 0, 0, 5)
        mouseClick(size)
        tryCompare(size.popup, "opened", true)
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_Return)
        tryCompare(size.popup, "visible", false)
        compare(size.displayText, "32")
        compare(InlineRichText.parse(editor.blocksModel.get(0).content).runs[0].attrs.fontPointSize, 24)
        ThemeManager.setFontScale(data.first)
        compare(size.displayText, String(ThemeManager.fontSizeNormal))
    }

    function test_boldTogglesOverTheSelection() {
        const editor = openPage("*x*ab\n")
        editor.blocksModel.setProperty(0, "content", "**a**b")
        editor.blocksModel.clearUndoStack()
        select(editor, 0, 0, 2)
        keyClick(Qt.Key_B, Qt.ControlModifier)
        compare(editor.blocksModel.get(0).content, "**ab**")
        tryVerify(() => support.delegate(editor, 0).textControl.selectedText === "ab", 1000)
        keyClick(Qt.Key_B, Qt.ControlModifier)
        compare(editor.blocksModel.get(0).content, "ab")
        tryVerify(() => support.delegate(editor, 0).textControl.selectedText === "ab", 1000)
        editor.performUndo()
        compare(editor.blocksModel.get(0).content, "**ab**")
    }

    function test_withoutSelectionOnlyTheTypingAttributesChange() {
        const editor = openPage("plain\n")
        support.focusRow(editor, 0, 3)
        bar(editor).bold()
        compare(editor.blocksModel.get(0).content, "plain")
        compare(support.delegate(editor, 0).typingAttrs.bold, true)
        tryVerify(() => support.caret(editor, 0) === 3, 1000)
        bar(editor).bold()
        verify(!support.delegate(editor, 0).typingAttrs.bold)
    }

    // A style as the user reaches it: its shortcut, or the bar's button for
    // strike-through, which has none.
    function pressStyle(editor, data) {
        if (data.key) {
            keyClick(data.key, Qt.ControlModifier)
        } else {
            mouseClick(findChild(editor, data.button))
            // Between a click and the next key the event loop runs, and with
            // it the editor's deferred caret restore.
            wait(0)
        }
        tryVerify(() => support.delegate(editor, 0).textControl.activeFocus, 1000)
    }

    // The row's rendered layer once the caret has left it.
    function renderedAfterLeaving(editor) {
        testCase.forceActiveFocus()
        const rendered = findChild(support.delegate(editor, 0).blockControl, "renderedLayer")
        tryVerify(() => rendered && rendered.visible, 1000)
        return rendered.text
    }

    function test_styleSwitchedOffWhileTypingEndsAtTheCaret_data() {
        return [
            { tag: "bold", key: Qt.Key_B, stored: "**BOLD** after", shown: "<strong>BOLD</strong> after" },
            { tag: "italic", key: Qt.Key_I, stored: "*BOLD* after", shown: "<em>BOLD</em> after" },
            { tag: "underline", key: Qt.Key_U, stored: "<u>BOLD</u> after", shown: "<u>BOLD</u> after" },
            { tag: "strike", button: "formatBarStrike", stored: "<s>BOLD</s> after", shown: "<s>BOLD</s> after" }
        ]
    }

    function test_styleSwitchedOffWhileTypingEndsAtTheCaret(data) {
        const editor = openPage("")
        support.focusRow(editor, 0)
        pressStyle(editor, data)
        support.typeText("BOLD")
        pressStyle(editor, data)
        support.typeText(" after")
        compare(editor.blocksModel.get(0).content, data.stored)
        tryCompare(editor, "dirty", false, 3000)
        compare(support.stored(editor.pageId), data.stored + "\n")
        const shown = renderedAfterLeaving(editor)
        verify(shown.indexOf(data.shown) >= 0, shown)
        verify(shown.indexOf("*") < 0, shown)
    }

    function test_selectionWithItsBlankIsStoredAsShown_data() {
        return [
            { tag: "bold", key: Qt.Key_B, stored: "Hello **bold** world", shown: "Hello <strong>bold</strong> world" },
            { tag: "italic", key: Qt.Key_I, stored: "Hello *bold* world", shown: "Hello <em>bold</em> world" },
            { tag: "underline", key: Qt.Key_U, stored: "Hello <u>bold </u>world", shown: "Hello <u>bold </u>world" },
            { tag: "strike", button: "formatBarStrike", stored: "Hello <s>bold </s>world",
              shown: "Hello <s>bold </s>world" }
        ]
    }

    function test_selectionWithItsBlankIsStoredAsShown(data) {
        const editor = openPage("Hello bold world\n")
        select(editor, 0, 6, 11)
        pressStyle(editor, data)
        compare(editor.blocksModel.get(0).content, data.stored)
        tryCompare(editor, "dirty", false, 3000)
        compare(support.stored(editor.pageId), data.stored + "\n")
        const shown = renderedAfterLeaving(editor)
        verify(shown.indexOf(data.shown) >= 0, shown)
        verify(shown.indexOf("*") < 0, shown)
    }

    function test_literalLink() {
        const editor = openPage("Hello world!\n")
        select(editor, 0, 6, 11)
        keyClick(Qt.Key_L, Qt.ControlModifier)
        compare(editor.blocksModel.get(0).content, "Hello [world](world)!")
        const tc = support.delegate(editor, 0).textControl
        tryVerify(() => tc.selectionStart === 14 && tc.selectionEnd === 19, 1000)
    }

    function test_colourAndSize() {
        const editor = openPage("text\n")
        editor.blocksModel.setProperty(0, "content", "<span style='color: #2563eb;'>text</span>")
        select(editor, 0, 0, 4)
        bar(editor).textColor("#dc2626")
        compare(editor.blocksModel.get(0).content, "<span style='color: #dc2626;'>text</span>")
        select(editor, 0, 0, 4)
        bar(editor).fontSize("32")
        const runs = InlineRichText.parse(editor.blocksModel.get(0).content).runs
        compare(runs[0].attrs.fontPointSize, 24)
        compare(runs[0].attrs.color, "#dc2626")
    }

    function test_rowsWithoutTheirOwnTextAreNeverWritten_data() {
        return [
            { tag: "code", text: "```\nlet a = 1\n```\n" },
            { tag: "image", text: "![](image://attachments/abc)\n" },
            { tag: "columns", text: "<!-- vorn-columns v1 {\"cols\":[\"a\",\"b\"]} -->\n" },
            { tag: "divider", text: "---\n" }
        ]
    }

    function test_rowsWithoutTheirOwnTextAreNeverWritten(data) {
        const editor = openPage(data.text)
        const before = editor.blocksModel.get(0).content
        // A divider has no text control: the row itself takes the focus.
        editor.focusBlockAt(0, 0)
        editor.currentBlockIndex = 0
        for (const action of ["bold", "italic", "underline", "strike", "link"])
            bar(editor)[action]()
        bar(editor).textColor("#dc2626")
        bar(editor).fontFamily("Serif")
        bar(editor).fontSize("20")
        keyClick(Qt.Key_B, Qt.ControlModifier)
        compare(editor.blocksModel.get(0).content, before)
        verify(!editor.dirty)
    }

    function test_formatJoinsTheOpenTypingGroup() {
        const editor = openPage("ab\n")
        support.focusRow(editor, 0)
        support.typeText("cd")
        support.delegate(editor, 0).textControl.select(0, 4)
        bar(editor).italic()
        compare(editor.blocksModel.get(0).content, "*abcd*")
        editor.performUndo()
        compare(editor.blocksModel.get(0).content, "ab")
    }

    function test_toggleShortcutCollapsesTheBar() {
        const editor = openPage("x\n")
        support.focusRow(editor, 0)
        keyClick(Qt.Key_M, Qt.ControlModifier | Qt.ShiftModifier)
        verify(bar(editor).collapsed)
        verify(findChild(bar(editor), "formatBarExpand"))
        keyClick(Qt.Key_M, Qt.ControlModifier | Qt.ShiftModifier)
        verify(!bar(editor).collapsed)
    }

    function test_shortcutsFollowThePreferences() {
        const editor = openPage("ab\n")
        const saved = ShortcutPreferences.boldShortcut
        ShortcutPreferences.boldShortcut = "Ctrl+K"
        select(editor, 0, 0, 2)
        keyClick(Qt.Key_B, Qt.ControlModifier)
        compare(editor.blocksModel.get(0).content, "ab")
        keyClick(Qt.Key_K, Qt.ControlModifier)
        compare(editor.blocksModel.get(0).content, "**ab**")
        ShortcutPreferences.boldShortcut = saved
    }

    function test_onlyTheVisibleEditorTakesShortcuts() {
        const shown = openPage("shown text\n")
        const hidden = openPage("hidden text\n")
        const hiddenId = hidden.pageId
        hidden.currentBlockIndex = 0
        support.delegate(hidden, 0).textControl.select(0, 6)
        hidden.visible = false
        select(shown, 0, 0, 5)
        keyClick(Qt.Key_B, Qt.ControlModifier)
        compare(shown.blocksModel.get(0).content, "**shown** text")
        compare(hidden.blocksModel.get(0).content, "hidden text")
        wait(1200)
        compare(support.stored(hiddenId), "hidden text\n")
    }

    function test_placement_data() {
        return [
            { tag: "wide expanded", width: 1000, left: 12, right: 100, collapsed: false, w: 720, x: 96 },
            { tag: "wide collapsed", width: 1000, left: 12, right: 100, collapsed: true, w: 320, x: 296 },
            { tag: "narrow", width: 300, left: 12, right: 12, collapsed: false, w: 236, x: 32 },
            { tag: "too narrow", width: 200, left: 12, right: 12, collapsed: false, w: 220, x: 12 }
        ]
    }

    function test_placement(data) {
        const editor = openPage("x\n", { topLeftReservedWidth: data.left, topRightReservedWidth: data.right })
        editor.width = data.width
        bar(editor).collapsed = data.collapsed
        const container = findChild(editor, "formatBarContainer")
        tryCompare(container, "width", data.w)
        compare(container.x, data.x)
        compare(container.y, ThemeManager.spacingMedium)
        const flickable = findChild(editor, "blockEditorFlickable")
        compare(flickable.y, container.height + ThemeManager.spacingSmall)
    }
}
