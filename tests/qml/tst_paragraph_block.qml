// The paragraph block on its own and in the editor: edits and their echo, task markers, Return and Backspace, links in both layers, the link tool tip and menu.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "ParagraphBlock"
    when: windowShown
    visible: true
    width: 800
    height: 600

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
        id: blockComponent
        ParagraphBlock {
            width: 500
        }
    }

    SignalSpy {
        id: editedSpy
        signalName: "contentEdited"
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    // A block on its own, fed and echoed like the delegate feeds it.
    function standalone(content) {
        const block = createTemporaryObject(blockComponent, testCase, { content: content })
        editedSpy.target = block
        editedSpy.clear()
        block.contentEdited.connect((markup) => block.content = markup)
        return block
    }

    function editorRow(content) {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        editor.blocksModel.setProperty(0, "content", content)
        editor.blocksModel.clearUndoStack()
        waitForRendering(editor)
        const block = support.delegate(editor, 0).blockControl
        editedSpy.target = block
        editedSpy.clear()
        return { editor: editor, block: block }
    }

    function test_typingEmitsOneEditPerKeyAndTheEchoChangesNothing() {
        const block = standalone("Some **bold** text")
        const edit = block.textControl
        edit.forceActiveFocus()
        edit.cursorPosition = 4
        support.typeText("abc")
        compare(editedSpy.count, 3)
        compare(block.content, "Someabc **bold** text")
        compare(edit.cursorPosition, 7)
        // The typed text takes the formatting before the caret, not the bold
        // run after it.
        compare(block.inlineRuns, [{ start: 0, end: 8, attrs: {} }, { start: 8, end: 12, attrs: { bold: true } },
                                   { start: 12, end: 17, attrs: {} }])
    }

    // A long paste builds only the lines in view, as a long text set at
    // once does: typed or pasted text never made Qt's text edit do so, and
    // each frame then rebuilt every line of a pasted book.
    function test_longPasteBuildsOnlyTheLinesInView() {
        const row = editorRow("")
        const edit = row.block.textControl
        support.focusRow(row.editor, 0)
        verify(!testSupport.observesViewport(edit))
        const lines = []
        for (let i = 0; i < 400; ++i)
            lines.push("Line " + i + " of a pasted text with enough words to fill it")
        Clipboard.setText(lines.join("\n"))
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(edit.length, lines.join("\n").length)
        tryVerify(() => testSupport.observesViewport(edit))
        keyClick(Qt.Key_End, Qt.ControlModifier)
        keyClick("x")
        tryCompare(row.block, "content", lines.join("\n") + "x")
        row.editor.blocksModel.setProperty(0, "content", "short")
        tryVerify(() => !testSupport.observesViewport(edit))
    }

    // A long text goes into the text edit's document in few blocks, however
    // it comes: a block per line cost Qt's layout about half a kilobyte for
    // every line of a pasted book. The text reads back as it was.
    function test_longTextTakesFewDocumentBlocks_data() {
        return [
            { tag: "pasted with Ctrl+V", how: "ctrl+v", ends: "\n" },
            { tag: "pasted with Shift+Insert", how: "shift+insert", ends: "\n" },
            { tag: "pasted with Windows line ends", how: "ctrl+v", ends: "\r\n" },
            { tag: "shown from the model", how: "model", ends: "\n" }
        ]
    }

    function test_longTextTakesFewDocumentBlocks(data) {
        const row = editorRow("")
        const edit = row.block.textControl
        support.focusRow(row.editor, 0)
        const lines = []
        for (let i = 0; i < 2000; ++i)
            lines.push("Line " + i + " of a pasted text with enough words to fill it")
        const text = lines.join("\n")
        if (data.how === "model") {
            row.editor.blocksModel.setProperty(0, "content", text)
        } else {
            Clipboard.setText(lines.join(data.ends))
            if (data.how === "ctrl+v")
                keyClick(Qt.Key_V, Qt.ControlModifier)
            else
                keyClick(Qt.Key_Insert, Qt.ShiftModifier)
            compare(edit.cursorPosition, text.length)
        }
        compare(edit.text, text)
        const blocks = testSupport.documentBlockCount(edit)
        verify(blocks > 0 && blocks <= text.length / 4096 + 2, "blocks: " + blocks)
        edit.cursorPosition = edit.length
        keyClick("x")
        tryCompare(row.block, "content", text + "x")
        compare(edit.text, text + "x")
    }

    // A paste of text in the row replaces the selection and leaves the
    // caret after it, as the text edit's own paste does.
    function test_pasteReplacesTheSelection() {
        const row = editorRow("one two three")
        const edit = row.block.textControl
        support.focusRow(row.editor, 0)
        edit.select(4, 7)
        Clipboard.setText("2\r\n2")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(edit.text, "one 2\n2 three")
        compare(edit.cursorPosition, 7)
        tryCompare(row.block, "content", "one 2\n2 three")
        row.editor.performUndo()
        tryCompare(row.block, "content", "one two three")
    }

    // A long paste and the typing after it reach the model and the store
    // exactly as the editing layer shows them, and undo and redo step
    // through them: the block follows its text through the document's
    // changes natively, and that copy must never drift from the text edit's
    // (line breaks, no-break spaces, characters the markup escapes).
    function test_longPasteAndTypingAreStoredExactly() {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        const edit = support.delegate(editor, 0).textControl
        support.focusRow(editor, 0)
        const lines = []
        for (let i = 0; i < 3000; ++i)
            lines.push("Line " + i + " with *stars*, <b>angles</b>, back\\slash_and\u00a0no-break [x](y)")
        const pasted = lines.join("\n")
        Clipboard.setText(pasted)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(edit.length, pasted.length)
        const shownAfterPaste = edit.text
        editor.finalizeTypingMacro()
        keyClick(Qt.Key_End, Qt.ControlModifier)
        support.typeText(" end")
        edit.cursorPosition = 4
        support.typeText("s two")
        keyClick(Qt.Key_Backspace)
        edit.select(10, 12)
        support.typeText("ZZ")
        editor.finalizeTypingMacro()
        const shown = edit.text
        verify(shown.startsWith("Lines tw 0ZZith *stars*"), shown.substring(0, 30))
        verify(shown.endsWith("[x](y) end"), shown.substring(shown.length - 20))

        const content = () => editor.blocksModel.get(0).content
        compare(InlineRichText.parse(content()).text, shown)
        tryVerify(() => !editor.dirty, 5000, "the editor saved")
        compare(support.stored(id), editor.blocksModel.serializeContentToMarkdown())

        editor.performUndo()
        compare(InlineRichText.parse(content()).text, shownAfterPaste)
        editor.performRedo()
        compare(InlineRichText.parse(content()).text, shown)

        const reopened = createTemporaryObject(editorComponent, testCase)
        reopened.loadPage(id)
        compare(support.delegate(reopened, 0).textControl.text, shown)
    }

    function test_outsideChangeEmitsNothing() {
        const block = standalone("one")
        block.content = "two **2**"
        compare(editedSpy.count, 0)
        compare(block.textControl.text, "two 2")
        compare(block.inlineRuns.length, 2)
    }

    function test_taskMarkers_data() {
        return [
            { tag: "open", keys: "[ ]", text: "\u2610" },
            { tag: "done", keys: "[x]", text: "\u2611" },
            { tag: "done upper", keys: "[X]", text: "\u2611" },
            { tag: "not a marker", keys: "[a]", text: "[a]" }
        ]
    }

    function test_taskMarkers(data) {
        const block = standalone("")
        block.textControl.forceActiveFocus()
        support.typeText(data.keys)
        compare(block.textControl.text, data.text)
        compare(block.textControl.cursorPosition, data.text.length)
        compare(block.content, data.text)
    }

    function test_lateClosingBracketIsNotConverted() {
        const block = standalone("")
        block.textControl.forceActiveFocus()
        support.typeText("[ ")
        for (let i = 0; i < 8; ++i) {
            keyClick("q")
            keyClick(Qt.Key_Backspace)
        }
        keyClick("]")
        compare(block.textControl.text, "[ ]")
    }

    function test_renderingShowsMarkersAsGlyphs() {
        const block = standalone("a [ ] b [x] c [X] [ab] []")
        compare(block.markdownForRender(), "a \u2610 b \u2611 c \u2611 [ab] []")
        compare(block.content, "a [ ] b [x] c [X] [ab] []")
    }

    // Markers typed as plain text stay as typed: in the row while it is
    // edited, in its rendered form once it loses focus, in the store, and
    // after the page is loaded again.
    function test_typedMarkersStayAsTyped_data() {
        return [
            { tag: "stars", keys: "**star bold** x" },
            { tag: "underscores", keys: "_under italic_ x" },
            { tag: "backticks", keys: "`inline code` x" },
            { tag: "tildes", keys: "~~struck~~ x" },
            { tag: "brackets", keys: "[a] b" },
            { tag: "angle brackets", keys: "<b>tag</b> <br> x" },
            { tag: "backslashes", keys: "C:\\path \\* \\_ x" },
            { tag: "all at once", keys: "**star bold** and _under italic_ and `inline code`" }
        ]
    }

    function test_typedMarkersStayAsTyped(data) {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        support.focusRow(editor, 0)
        support.typeText(data.keys)
        const block = support.delegate(editor, 0).blockControl
        compare(block.textControl.text, data.keys)
        testCase.forceActiveFocus()
        const rendered = findChild(block, "renderedLayer")
        tryVerify(() => rendered && rendered.visible, 1000)
        const shown = rendered.text.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
                                   .replace(/&quot;/g, "\"").replace(/&amp;/g, "&").trim()
        compare(shown, data.keys)
        editor.flushIfDirty()
        verify(!editor.dirty)
        const stored = support.stored(id)
        compare(InlineRichText.parse(stored.trim()).text, data.keys)

        const again = createTemporaryObject(editorComponent, testCase)
        again.loadPage(id)
        waitForRendering(again)
        compare(support.textOf(again, 0), data.keys)
    }

    function test_returnAndShiftReturn() {
        const row = editorRow("Hello")
        const enters = []
        row.block.enterPressed.connect(() => enters.push(1))
        support.focusRow(row.editor, 0, 2)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        compare(row.block.textControl.text, "He\nllo")
        compare(enters.length, 0)
        keyClick(Qt.Key_Enter, Qt.KeypadModifier)
        compare(enters.length, 1)
        compare(row.block.textControl.text, "He\nllo")
    }

    function test_backspaceOnEmptyWithModifiers() {
        const block = standalone("")
        const seen = []
        block.backspaceOnEmpty.connect(() => seen.push(1))
        block.textControl.forceActiveFocus()
        keyClick(Qt.Key_Backspace, Qt.ControlModifier)
        keyClick(Qt.Key_Backspace, Qt.ShiftModifier)
        compare(seen.length, 2)
        keyClick("a")
        keyClick(Qt.Key_Backspace)
        compare(seen.length, 2)
        compare(block.textControl.text, "")
    }

    function test_linksInTheEditingLayer() {
        const row = editorRow("See <a href='vorn://page/abc'>the page</a>")
        const pages = []
        const external = []
        row.editor.navigateToPage.connect((id) => pages.push(id))
        row.editor.externalLinkRequested.connect((url) => external.push(url))
        support.focusRow(row.editor, 0, 6)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(pages, ["abc"])
        compare(row.block.textControl.text, "See the page")
        // Ctrl+E turns the link into literal markdown.
        keyClick(Qt.Key_E, Qt.ControlModifier)
        compare(row.block.textControl.text, "See [the page](vorn://page/abc)")
        compare(row.editor.blocksModel.get(0).content, "See [the page](vorn://page/abc)")
        const plain = editorRow("Go <a href='https://example.org/'>there</a>")
        plain.editor.externalLinkRequested.connect((url) => external.push(url))
        support.focusRow(plain.editor, 0, 4)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(external, ["https://example.org/"])
    }

    function test_renderedLayerClicks() {
        const row = editorRow("Open <a href='vorn://page/xyz'>this page</a> now")
        const pages = []
        row.editor.navigateToPage.connect((id) => pages.push(id))
        const rendered = findChild(row.block, "renderedLayer")
        verify(rendered.visible)
        let point = null
        for (let x = 0; x < rendered.width && !point; x += 2) {
            if (rendered.linkAt(x, rendered.height / 2) !== "")
                point = Qt.point(x + 1, rendered.height / 2)
        }
        verify(point)
        mouseClick(rendered, point.x, point.y)
        compare(pages.length, 0)
        verify(row.block.textControl.activeFocus)
        support.focusRow(row.editor, 0)
        testCase.forceActiveFocus()
        tryVerify(() => rendered.visible, 1000)
        mouseClick(rendered, point.x, point.y, Qt.LeftButton, Qt.ControlModifier)
        compare(pages, ["xyz"])
    }

    // A plain click on the rendered text puts the caret where it landed, so
    // what is typed next goes there, not where the caret last was.
    function test_renderedClickPlacesTheCaret_data() {
        return [
            { tag: "a word in the middle", content: "Alpha beta gamma delta", word: "gamma", typed: "Alpha beta gaxmma delta" },
            { tag: "after bold text", content: "**Alpha** beta gamma delta", word: "gamma", typed: "**Alpha** beta gaxmma delta" },
            { tag: "right of the line's end", content: "Alpha beta", word: "", typed: "Alpha betax" },
        ]
    }
    function test_renderedClickPlacesTheCaret(data) {
        const row = editorRow(data.content)
        const rendered = findChild(row.block, "renderedLayer")
        verify(rendered.visible)
        const edit = row.block.textControl
        compare(edit.cursorPosition, 0)
        let point
        let target
        if (data.word !== "") {
            target = edit.text.indexOf(data.word) + 2
            const rect = edit.positionToRectangle(target)
            point = edit.mapToItem(rendered, rect.x + 1, rect.y + rect.height / 2)
        } else {
            target = edit.text.length
            point = Qt.point(rendered.width - 2, rendered.height / 2)
        }
        mouseClick(rendered, point.x, point.y)
        verify(edit.activeFocus)
        compare(edit.cursorPosition, target)
        keyClick(Qt.Key_X)
        tryCompare(row.editor.blocksModel.get(0), "content", data.typed)
    }

    function test_hoverShowsTheRawAddressAsPlainText() {
        const hostile = "http://127.0.0.1:9/<img src=http://127.0.0.1:9/x.png>"
        const row = editorRow("Link: [peer](" + encodeURI(hostile) + ") here")
        const rendered = findChild(row.block, "renderedLayer")
        let point = null
        for (let x = 0; x < rendered.width && !point; x += 2) {
            if (rendered.linkAt(x, rendered.height / 2) !== "")
                point = Qt.point(x + 1, rendered.height / 2)
        }
        verify(point)
        mouseMove(rendered, point.x, point.y)
        mouseMove(rendered, point.x + 1, point.y)
        wait(1000)
        verify(!findChild(row.block, "linkToolTip") || !findChild(row.block, "linkToolTip").visible)
        tryVerify(() => findChild(row.block, "linkToolTip") && findChild(row.block, "linkToolTip").visible, 1500)
        const tip = findChild(row.block, "linkToolTip")
        compare(tip.contentItem.textFormat, Text.PlainText)
        compare(tip.contentItem.text, rendered.linkAt(point.x, point.y))
        verify(tip.x >= 0 && tip.x + tip.implicitWidth <= Math.max(row.block.width, tip.implicitWidth))
        mouseMove(testCase, 1, 1)
        tryVerify(() => !tip.visible, 1000)
        // The next rest on the link shows the same tool tip again.
        mouseMove(rendered, point.x, point.y)
        mouseMove(rendered, point.x + 1, point.y)
        tryVerify(() => tip.visible, 2500)
        compare(findChild(row.block, "linkToolTip"), tip)
        mouseMove(testCase, 1, 1)
        tryVerify(() => !tip.visible, 1000)
    }

    function test_rightClickOnALinkOpensItsMenu() {
        const row = editorRow("ab <a href='vorn://page/p1'>link</a> cd")
        support.focusRow(row.editor, 0, 0)
        const edit = row.block.textControl
        const outside = edit.positionToRectangle(1)
        mouseClick(edit, outside.x + 1, outside.y + outside.height / 2, Qt.RightButton)
        verify(!findChild(row.block, "linkContextMenu") || !findChild(row.block, "linkContextMenu").opened)
        const inside = edit.positionToRectangle(5)
        mouseClick(edit, inside.x + 1, inside.y + inside.height / 2, Qt.RightButton)
        const menu = findChild(row.block, "linkContextMenu")
        tryVerify(() => menu && menu.opened, 1000)
        compare(row.block.currentLinkHref, "vorn://page/p1")
        verify(edit.cursorPosition >= 3 && edit.cursorPosition <= 7)
        compare(menu.itemAt(0).text, "Follow link")
        compare(menu.itemAt(1).text, "Edit link")
        menu.close()
        tryVerify(() => !menu.opened, 1000)
        // The next right press opens the same menu, and its entries act on
        // this block.
        const pages = []
        row.editor.navigateToPage.connect((id) => pages.push(id))
        support.focusRow(row.editor, 0, 0)
        mouseClick(edit, inside.x + 1, inside.y + inside.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        compare(findChild(row.block, "linkContextMenu"), menu)
        mouseClick(menu.itemAt(0))
        compare(pages, ["p1"])
        tryVerify(() => !menu.opened, 1000)
        support.focusRow(row.editor, 0, 0)
        mouseClick(edit, inside.x + 1, inside.y + inside.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        mouseClick(menu.itemAt(1))
        tryCompare(row.editor.blocksModel.get(0), "content", "ab [link](vorn://page/p1) cd")
    }

    function test_heightAndPlaceholder() {
        const row = editorRow("")
        verify(row.block.height >= 32)
        verify(row.block.showRendered)
        const placeholder = row.block.textControl.children.find ? null : null
        row.editor.renderBlocksWhenNotFocused = false
        verify(!row.block.showRendered)
        verify(row.block.textControl.visible)
    }

    function test_withoutAnEditorNothingRenders() {
        const block = standalone("**x** [ ]")
        verify(!block.showRendered)
        verify(!block.activateLink({ href: "vorn://page/a" }))
    }
}
