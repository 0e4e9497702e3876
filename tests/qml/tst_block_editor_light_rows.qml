// Rows of the block editor make their gutter, tint, caret bars and selection press area only while these show, and still show them on hover, selection, focus and a peer's caret. Paragraph rows nothing has reached show a one-item preview until the pointer, the caret, a selection or a peer's caret reaches them.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockEditorLightRows"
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

    readonly property string rows: "r0\n\nr1\n\nr2\n\nr3\n\nr4\n\nr5\n"

    function openPage(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        return { editor: editor, id: id }
    }

    // The rows (by index) that hold an item of this name among their
    // direct children; rows that show a preview keep it.
    function rowsWith(editor, name) {
        const out = []
        for (let i = 0; i < editor.blocksModel.count; ++i) {
            const row = findChild(editor, "blockDelegate_" + i)
            for (let k = 0; k < row.children.length; ++k) {
                if (row.children[k].objectName === name) {
                    out.push(i)
                    break
                }
            }
        }
        return out
    }

    function hoverRow(editor, row) {
        const item = support.delegate(editor, row)
        const p = item.mapToItem(editor, 40, item.height / 2)
        mouseMove(editor, p.x, p.y)
        mouseMove(editor, p.x + 1, p.y)
    }

    // A row's height comes from its preview or block without a loop.
    function init() {
        failOnWarning(/Binding loop/)
    }

    function cleanup() {
        // Away from every row, so the next test starts unhovered.
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
    }

    function test_gutterFollowsTheHoveredRow() {
        const editor = openPage(rows).editor
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        compare(rowsWith(editor, "gutterLayer"), [])
        hoverRow(editor, 2)
        compare(rowsWith(editor, "gutterLayer"), [2])
        hoverRow(editor, 4)
        tryVerify(() => String(rowsWith(editor, "gutterLayer")) === "4", 2000)
        // Off the rows: the gutter goes.
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        tryVerify(() => rowsWith(editor, "gutterLayer").length === 0, 2000)
    }

    function test_gutterStaysWhileThePointerIsOnIt() {
        const editor = openPage(rows).editor
        hoverRow(editor, 1)
        const row = support.delegate(editor, 1)
        // The handle lies left of the row, outside the hover of the rows.
        const handle = row.mapToItem(editor, ThemeManager.spacingSmall - 38 + 14 + 12, row.height / 2)
        mouseMove(editor, handle.x, handle.y)
        mouseMove(editor, handle.x + 1, handle.y)
        wait(50)
        compare(rowsWith(editor, "gutterLayer"), [1])
        // Dragging the handle down two rows moves the row there.
        mousePress(editor, handle.x, handle.y)
        for (const target of [2, 3]) {
            const t = support.delegate(editor, target)
            mouseMove(editor, handle.x, t.mapToItem(editor, 0, t.height / 2).y)
        }
        const last = support.delegate(editor, 3)
        mouseRelease(editor, handle.x, last.mapToItem(editor, 0, last.height / 2).y)
        compare(support.contents(editor), ["r0", "r2", "r3", "r1", "r4", "r5"])
    }

    function test_tintAndSelectionAreaOnlyOnSelectedRows() {
        const editor = openPage(rows).editor
        compare(rowsWith(editor, "multiSelectContextMenuMouse"), [])
        editor.startBlockRangeSelection(1)
        const row3 = support.delegate(editor, 3)
        editor.updateBlockRangeSelectionByEditorY(row3.mapToItem(editor, 0, row3.height / 2).y)
        editor.endBlockRangeSelection()
        compare(editor.selectionStartBlockIndex, 1)
        compare(editor.selectionEndBlockIndex, 3)
        compare(rowsWith(editor, "multiSelectContextMenuMouse"), [1, 2, 3])
        for (let i = 0; i < editor.blocksModel.count; ++i)
            compare(support.delegate(editor, i).rangeSelected, i >= 1 && i <= 3, "row " + i)
        editor.clearCrossBlockSelection()
        tryVerify(() => rowsWith(editor, "multiSelectContextMenuMouse").length === 0, 2000)
    }

    function test_remoteCaretLayerOnlyOnItsRow() {
        const page = openPage(rows)
        const editor = page.editor
        compare(rowsWith(editor, "remoteCursorLayer"), [])
        editor.showRemoteCursor = true
        editor.remoteCursors = [{ pageId: page.id, blockIndex: 4, cursorPos: 1 }]
        compare(rowsWith(editor, "remoteCursorLayer"), [4])
        compare(support.delegate(editor, 4).activeRemoteCursors.length, 1)
        editor.remoteCursors = [{ pageId: page.id, blockIndex: 0, cursorPos: 0 }]
        tryVerify(() => String(rowsWith(editor, "remoteCursorLayer")) === "0", 2000)
        editor.remoteCursors = []
        tryVerify(() => rowsWith(editor, "remoteCursorLayer").length === 0, 2000)
    }

    function test_caretBarOnlyOnTheFocusedRow() {
        const editor = openPage(rows).editor
        compare(rowsWith(editor, "localCursorIndicator"), [])
        support.focusRow(editor, 2, 1)
        keyClick(Qt.Key_Right)
        compare(rowsWith(editor, "localCursorIndicator"), [2])
        verify(findChild(support.delegate(editor, 2), "localCursorIndicator").visible)
        // Typing still reaches the row.
        keyClick("x")
        compare(editor.blocksModel.get(2).content, "r2x")
    }

    // The parts come from components all rows share: each still acts for
    // its own row. The strip selects from its row, and a right press on a
    // selected row opens the selection's menu.
    function test_sharedPartsActForTheirRow() {
        const editor = openPage(rows).editor
        hoverRow(editor, 1)
        const first = support.delegate(editor, 1)
        const strip = first.mapToItem(editor, ThemeManager.spacingSmall - 38 + 7, first.height / 2)
        mouseMove(editor, strip.x, strip.y)
        mouseMove(editor, strip.x + 1, strip.y)
        compare(rowsWith(editor, "gutterLayer"), [1])
        mousePress(editor, strip.x, strip.y)
        const last = support.delegate(editor, 3)
        mouseMove(editor, strip.x, last.mapToItem(editor, 0, last.height / 2).y)
        mouseRelease(editor, strip.x, last.mapToItem(editor, 0, last.height / 2).y)
        compare(editor.selectionStartBlockIndex, 1)
        compare(editor.selectionEndBlockIndex, 3)
        compare(rowsWith(editor, "multiSelectContextMenuMouse"), [1, 2, 3])

        const menu = findChild(editor, "multiBlockContextMenu")
        verify(!menu.opened)
        const middle = support.delegate(editor, 2)
        const p = middle.mapToItem(editor, middle.width / 2, middle.height / 2)
        mouseClick(editor, p.x, p.y, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        menu.close()
        tryVerify(() => !menu.opened, 1000)
    }

    // A row made while a peer's caret is on it (a page opened under a
    // peer's caret, a row that arrives with one) shows the caret; the layer
    // is made once the row stands.
    function test_rowsMadeUnderARemoteCaretShowIt() {
        const id = support.makePage(rows)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.showRemoteCursor = true
        editor.remoteCursors = [{ pageId: id, blockIndex: 3, cursorPos: 1 }, { pageId: id, blockIndex: 6, cursorPos: 0 }]
        editor.loadPage(id)
        tryVerify(() => String(rowsWith(editor, "remoteCursorLayer")) === "3", 2000)
        compare(support.delegate(editor, 3).activeRemoteCursors.length, 1)

        editor.blocksModel.append({ blockType: "paragraph", content: "r6" })
        tryVerify(() => String(rowsWith(editor, "remoteCursorLayer")) === "3,6", 2000)
        const layer = findChild(support.delegate(editor, 6), "remoteCursorLayer")
        tryVerify(() => {
            for (let k = 0; k < layer.children.length; ++k) {
                if (layer.children[k].visible && layer.children[k].height > 0)
                    return true
            }
            return false
        }, 2000)
    }

    // A stand-in editor on a platform that waits before a drag selects.
    Component {
        id: delayedDragHost
        Item {
            id: host
            width: 300
            height: 60
            property alias drag: hostDrag
            readonly property Item editor: Item {
                readonly property bool _android: true
                property int blockSelectDelayMs: 500
                property int starts: 0
                property int ends: 0
                function startCrossBlockSelection(point) { starts += 1 }
                function updateCrossBlockSelection(point) {}
                function endCrossBlockSelection() { ends += 1 }
            }
            BlockSelectionDrag {
                id: hostDrag
                editor: host.editor
            }
        }
    }

    // The rows share the delay timer's component: each delayed drag still
    // gets its own timer, and it starts the selection only once it fires.
    function test_delayedDragSelectsAfterItsOwnTimer() {
        const a = createTemporaryObject(delayedDragHost, testCase)
        const b = createTemporaryObject(delayedDragHost, testCase, { y: 100 })
        verify(a.drag.selectionDelayTimer !== null)
        verify(b.drag.selectionDelayTimer !== null)
        verify(a.drag.selectionDelayTimer !== b.drag.selectionDelayTimer)
        compare(a.drag.selectionDelayTimer.interval, 500)

        mousePress(a, 20, 20)
        mouseMove(a, 40, 22)
        mouseMove(a, 60, 24)
        mouseMove(a, 80, 26)
        tryVerify(() => a.drag.active, 2000)
        compare(a.editor.starts, 0)
        tryVerify(() => a.editor.starts === 1, 2000)
        compare(b.editor.starts, 0)
        mouseRelease(a, 80, 26)
        tryVerify(() => a.editor.ends === 1, 2000)
    }

    // The row as it is, without making its block.
    function rawRow(editor, row) {
        return findChild(editor, "blockDelegate_" + row)
    }

    function previewOf(editor, row) {
        return findChild(rawRow(editor, row), "paragraphPreview")
    }

    function test_previewLooksAsTheBlockUnfocused_data() {
        const wrapping = "A paragraph long enough to wrap over more than one line of the editor, with words "
                     + "and more words, and still more words so that the line breaks twice or more."
        return [
            { tag: "plain", content: "Plain words", plainLook: true },
            { tag: "formatted", content: "Some **bold** and *italic* and `code`" },
            { tag: "task markers", content: "[ ] open and [x] done" },
            { tag: "link", content: "See [the site](https://example.com) now" },
            { tag: "wrapping", content: wrapping, plainLook: true },
            { tag: "plain, not rendered yet", content: "Plain words", unreached: true },
            { tag: "formatted, not rendered yet", content: "Some **bold** words", unreached: true },
            { tag: "wrapping, not rendered yet", content: wrapping, unreached: true },
            { tag: "heading 1", content: "# Big **title**", text: "Big title" },
            { tag: "heading 2", content: "## Middle", text: "Middle" },
            { tag: "heading 3", content: "### Small", text: "Small" },
            { tag: "heading 2, not rendered yet", content: "## Middle", text: "Middle", unreached: true }
        ]
    }

    // Until used, a paragraph or heading row holds only its preview; made whole, it
    // has the height and text the preview showed, and nothing was written.
    function test_previewLooksAsTheBlockUnfocused(data) {
        const page = openPage("first\n\n" + data.content + "\n\nlast\n")
        const editor = page.editor
        if (data.unreached)
            editor.renderedRowLimit = 1
        const before = support.stored(page.id)
        const preview = previewOf(editor, 1)
        verify(preview, "row 1 shows a preview")
        compare(rawRow(editor, 1).blockControl, null)
        // Not rendered yet, or rendered as one plain run: no rich text.
        compare(preview.textFormat, data.unreached || data.plainLook ? Text.PlainText : Text.RichText)
        const height = rawRow(editor, 1).height
        const shown = preview.text

        // Compared before the event loop runs: the staged rendering would
        // reach the row.
        const row = editor.blockItemAt(1)
        verify(row.blockControl, "the block is made")
        compare(row.height, height)
        if (data.unreached || data.plainLook)
            compare(row.textControl.text, shown)
        else
            compare(row.blockControl.renderedLayer.text, shown)
        compare(row.textControl.text, data.text !== undefined ? data.text : InlineRichText.parse(data.content).text)
        tryVerify(() => !previewOf(editor, 1), 2000)
        // Rows nobody reached stay previews.
        verify(previewOf(editor, 0))
        verify(previewOf(editor, 2))
        compare(support.stored(page.id), before)
    }

    // A narrower editor wraps a preview row over more lines, and the row
    // grows with it; wide again, it shrinks back.
    function test_previewRowFollowsTheWidth() {
        const text = "Welcome to Vorn Notes! This is your space for notes, projects and ideas, all kept on your own devices."
        const editor = openPage("first\n\n" + text + "\n\nlast\n").editor
        const row = rawRow(editor, 1)
        verify(previewOf(editor, 1))
        const wide = row.height
        editor.width = 300
        tryVerify(() => row.height > wide, 2000)
        verify(previewOf(editor, 1))
        editor.width = testCase.width
        tryCompare(row, "height", wide, 2000)
    }

    // The editor may want a row's block in the same turn as the page's
    // load (its first row takes the caret).
    function test_rowMadeWholeAsThePageLoads() {
        const id = support.makePage("first words\n\nsecond\n")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        const row = editor.blockItemAt(0)
        verify(row.blockControl)
        waitForRendering(editor)
        compare(row.textControl.text, "first words")
        verify(previewOf(editor, 1))
    }

    // The pointer reaching a row makes its block, so the click lands in it
    // and typing goes there.
    function test_clickOnAPreviewRowTypesThere() {
        const editor = openPage(rows).editor
        verify(previewOf(editor, 3))
        const raw = rawRow(editor, 3)
        const p = raw.mapToItem(editor, raw.width - 20, raw.height / 2)
        mouseMove(editor, p.x, p.y)
        tryVerify(() => !previewOf(editor, 3), 2000)
        mouseClick(editor, p.x, p.y)
        tryVerify(() => raw.textControl && raw.textControl.activeFocus, 2000)
        keyClick("x")
        compare(editor.blocksModel.get(3).content, "r3x")
        verify(previewOf(editor, 4))
    }

    function test_tapOnAPreviewRowTypesThere_data() {
        return [{ tag: "touch", touch: true }, { tag: "mouse that did not move there", touch: false }]
    }

    // A touch has no hover, nor has a pointer that did not move: the tap
    // makes the block and puts the caret where it landed.
    function test_tapOnAPreviewRowTypesThere(data) {
        const editor = openPage("one two three\n\nfour five six\n").editor
        const raw = rawRow(editor, 1)
        verify(previewOf(editor, 1))
        const p = raw.mapToItem(editor, raw.width - 20, raw.height / 2)
        if (data.touch) {
            const touch = touchEvent(editor)
            touch.press(0, editor, p.x, p.y).commit()
            touch.release(0, editor, p.x, p.y).commit()
        } else {
            mouseClick(editor, p.x, p.y)
        }
        tryVerify(() => raw.textControl && raw.textControl.activeFocus, 2000)
        compare(raw.textControl.cursorPosition, "four five six".length)
        keyClick("x")
        compare(editor.blocksModel.get(1).content, "four five sixx")
    }

    // The caret moving down from the row above lands in a preview row.
    function test_arrowKeyIntoAPreviewRow() {
        const editor = openPage(rows).editor
        support.focusRow(editor, 0, 2)
        verify(previewOf(editor, 1))
        keyClick(Qt.Key_Down)
        tryVerify(() => rawRow(editor, 1).textControl && rawRow(editor, 1).textControl.activeFocus, 2000)
        keyClick("y")
        compare(editor.blocksModel.get(1).content, "r1y")
    }

    // A peer's caret on a preview row shows: the row makes its block.
    function test_peerCaretOnAPreviewRow() {
        const page = openPage(rows)
        const editor = page.editor
        verify(previewOf(editor, 4))
        editor.showRemoteCursor = true
        editor.remoteCursors = [{ pageId: page.id, blockIndex: 4, cursorPos: 1 }]
        tryVerify(() => !previewOf(editor, 4), 2000)
        verify(findChild(rawRow(editor, 4), "remoteCursorLayer"))
        compare(rawRow(editor, 4).activeRemoteCursors.length, 1)
        verify(previewOf(editor, 3))
    }

    // A selection from the first row to the last: the rows between keep
    // their previews under the tint, and one made whole later has its whole
    // text selected.
    function test_selectionAcrossPreviewRows() {
        const editor = openPage(rows).editor
        const first = rawRow(editor, 0)
        const last = rawRow(editor, 5)
        editor.startCrossBlockSelection(first.mapToItem(editor, 10, first.height / 2))
        editor.updateCrossBlockSelection(last.mapToItem(editor, last.width - 5, last.height / 2))
        editor.endCrossBlockSelection()
        compare(rowsWith(editor, "multiSelectContextMenuMouse"), [0, 1, 2, 3, 4, 5])
        for (let i = 1; i <= 4; ++i)
            verify(previewOf(editor, i), "row " + i)
        hoverRow(editor, 3)
        tryVerify(() => !previewOf(editor, 3), 2000)
        compare(rawRow(editor, 3).textControl.selectedText, "r3")
        verify(previewOf(editor, 2))
    }

    // A change that arrives for a preview row shows in it.
    function test_previewFollowsTheRowsContent() {
        const editor = openPage(rows).editor
        verify(previewOf(editor, 2))
        editor.blocksModel.setProperty(2, "content", "changed **here**")
        tryVerify(() => previewOf(editor, 2).text.indexOf("<b>here</b>") >= 0
                        || previewOf(editor, 2).text.indexOf("<strong>here</strong>") >= 0, 2000)
        compare(editor.blockItemAt(2).textControl.text, "changed here")
    }

    // Without the rendered look every row shows its editing layer, which a
    // preview has not.
    function test_noPreviewsWithoutTheRenderedLook() {
        const editor = openPage(rows).editor
        verify(previewOf(editor, 2))
        editor.renderBlocksWhenNotFocused = false
        for (let i = 0; i < editor.blocksModel.count; ++i)
            tryVerify(() => !previewOf(editor, i), 2000, "row " + i)
    }

    // A page with a row of every type that has a preview, between two
    // paragraphs.
    readonly property string picture: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACgAAAAUCAIAAABwJOjsAAAAJElEQVR4nGNQaDgwIIhh1OJRi0ctHrV41OJRi0ctHrV45FgMAH4GTD2ar+cvAAAAAElFTkSuQmCC"

    function typedRows_data() {
        return [
            { tag: "to-do", line: "- [ ] call the bank", type: "todo", text: "call the bank" },
            { tag: "done to-do", line: "- [x] paid **twice**", type: "todo", text: "paid twice" },
            { tag: "quote", line: "> said *once* and\n> twice", type: "quote", text: "said once and\ntwice" },
            { tag: "code", line: "```js\nconst x = 1;\nconsole.log(x);\n```", type: "code", text: "const x = 1;\nconsole.log(x);" },
            { tag: "empty code", line: "```\n```", type: "code", text: "" },
            { tag: "toggle", line: "<details><summary>more words here</summary></details>", type: "toggle", text: "more words here" },
            { tag: "columns", line: "<!-- vorn-columns v1 {\"cols\":[\"left words\",\"right words that wrap over more than one line of a narrow column\"]} -->",
              type: "columns" },
            { tag: "image", line: "![](" + testCase.picture + " \"vorn-w=200\")", type: "image" }
        ]
    }

    function test_typedPreviewLooksAsTheBlock_data() {
        const out = []
        for (const row of typedRows_data()) {
            out.push(Object.assign({}, row))
            out.push(Object.assign({}, row, { tag: row.tag + ", not rendered yet", unreached: true }))
        }
        return out
    }

    // Every type's row shows its preview until used; made whole, the block
    // stands where the preview stood, as high, with the same text, and
    // nothing was written.
    function test_typedPreviewLooksAsTheBlock(data) {
        const page = openPage("first\n\n" + data.line + "\n\nlast\n")
        const editor = page.editor
        if (data.unreached)
            editor.renderedRowLimit = 1
        compare(editor.blocksModel.get(1).blockType, data.type)
        const before = support.stored(page.id)
        const raw = rawRow(editor, 1)
        verify(raw._light, "row 1 shows a preview")
        compare(raw.blockControl, null)
        if (data.type === "image")
            tryVerify(() => raw._item.pictureShown, 2000)
        const height = raw.height
        verify(height > 0)

        const row = editor.blockItemAt(1)
        verify(row.blockControl, "the block is made")
        compare(row.height, height)
        if (data.text !== undefined)
            compare(row.textControl.text, data.text)
        if (data.type === "image")
            verify(findChild(row.blockControl, "picture").status === Image.Ready)
        waitForRendering(editor)
        // Rendered, the block keeps its height (not yet rendered, it grows
        // or shrinks with its rendered layer as the preview would).
        if (!data.unreached)
            compare(row.height, height)
        verify(rawRow(editor, 0)._light)
        verify(rawRow(editor, 2)._light)
        compare(support.stored(page.id), before)
    }

    function test_clickOnATypedPreviewLandsThere_data() {
        return [
            { tag: "to-do", line: "- [ ] call the bank", text: "call the bank" },
            { tag: "quote", line: "> said once", text: "said once" },
            { tag: "code", line: "```\nlet y = 2\n```", text: "let y = 2" },
            { tag: "toggle", line: "<details><summary>more words</summary></details>", text: "more words" },
            { tag: "columns", line: "<!-- vorn-columns v1 {\"cols\":[\"left\",\"right side\"]} -->", text: "right side", column: 1 }
        ]
    }

    // A click on a preview row by a pointer that came without moving makes
    // the block and puts the caret where the click landed: right of the
    // text, its end; in a column, that column.
    function test_clickOnATypedPreviewLandsThere(data) {
        const editor = openPage("first\n\n" + data.line + "\n\nlast\n").editor
        const raw = rawRow(editor, 1)
        verify(raw._light)
        // Right of the text's last line (a code block's last line is its
        // lowest; a column's text stands at the top of its column).
        const p = raw.mapToItem(editor, raw.width - 20, data.column !== undefined ? 20 : raw.height - 24)
        mouseClick(editor, p.x, p.y)
        let field = null
        tryVerify(() => {
            field = raw.Window.activeFocusItem
            return !raw._light && field && field.text === data.text
        }, 2000)
        compare(field.cursorPosition, data.text.length)
        keyClick("x")
        if (data.column !== undefined)
            compare(BlockContent.readColumns(editor.blocksModel.get(1).content).cols[data.column], data.text + "x")
        else
            compare(InlineRichText.parse(editor.blocksModel.get(1).content).text, data.text + "x")
    }

    // A tap on a to-do preview's box flips the item without making the
    // block, and the page stores it; the preview shows the new state.
    function test_todoBoxTapOnThePreview() {
        const page = openPage("first\n\n- [ ] call the bank\n\nlast\n")
        const editor = page.editor
        const raw = rawRow(editor, 1)
        verify(raw._light)
        const p = raw.mapToItem(editor, ThemeManager.spacingSmall + 9, raw.height / 2)
        mouseClick(editor, p.x, p.y)
        tryCompare(editor.blocksModel.get(1), "checked", true, 2000)
        verify(raw._light, "the row still shows its preview")
        verify(Qt.colorEqual(raw._item.textColor, ThemeManager.textSecondary))
        editor.flushIfDirty()
        compare(support.stored(page.id), "first\n\n- [x] call the bank\n\nlast\n")
        // And back.
        mouseClick(editor, p.x, p.y)
        tryCompare(editor.blocksModel.get(1), "checked", false, 2000)
        editor.flushIfDirty()
        compare(support.stored(page.id), "first\n\n- [ ] call the bank\n\nlast\n")
    }

    // Selecting a long page of every type makes only the selection's end
    // rows whole: the rows between keep their previews under the tint, code
    // and toggles show their text selected, copy takes every row, and a row
    // made whole later has its text selected.
    function test_selectingAllKeepsThePreviews() {
        const lines = []
        for (let i = 0; i < 6; ++i)
            for (const row of typedRows_data())
                lines.push(row.line)
        const text = "first\n\n" + lines.join("\n\n") + "\n\nlast\n"
        const editor = openPage(text).editor
        const count = editor.blocksModel.count
        const last = count - 1
        editor.startBlockRangeSelection(0)
        editor.extendBlockRangeSelectionToIndex(last)
        editor.endBlockRangeSelection()
        compare(editor.selectionStartBlockIndex, 0)
        compare(editor.selectionEndBlockIndex, last)
        let whole = 0
        for (let i = 1; i < last; ++i) {
            const raw = rawRow(editor, i)
            verify(raw.rangeSelected, "row " + i)
            if (raw.blockControl !== null)
                ++whole
        }
        compare(whole, 0)
        tryCompare(rowsWith(editor, "multiSelectContextMenuMouse"), "length", count, 2000)
        const code = findChild(rawRow(editor, 4), "codePreview")
        verify(code)
        verify(findChild(rawRow(editor, 6), "togglePreview"))
        for (const row of [4, 6]) {
            const look = rawRow(editor, row)._item
            let found = false
            for (let k = 0; k < look.children.length; ++k)
                found = found || look.children[k].textFormat === Text.RichText
            verify(found, "row " + row + " shows its text selected")
        }

        editor.copyCrossBlockSelectionToClipboard()
        const all = []
        for (let i = 0; i < count; ++i)
            all.push(editor.blocksModel.get(i))
        compare(Clipboard.text(), MarkdownBlocks.serialize(all))

        hoverRow(editor, 2)
        tryVerify(() => !rawRow(editor, 2)._light, 2000)
        compare(rawRow(editor, 2).textControl.selectedText, "paid twice")
        editor.clearCrossBlockSelection()
        tryVerify(() => rowsWith(editor, "multiSelectContextMenuMouse").length === 0, 2000)
    }

    function test_replacedPreviewLetsGoOfTheRow_data() {
        return [
            { tag: "paragraph", line: "some words" },
            { tag: "code", line: "```\nlet y = 2\n```" },
            { tag: "to-do", line: "- [ ] call the bank" }
        ]
    }

    // A preview replaced by the row's block lets go of the row at once:
    // until it is freed it would follow, and lay out, every edit of the row.
    function test_replacedPreviewLetsGoOfTheRow(data) {
        const editor = openPage("first\n\n" + data.line + "\n\nlast\n").editor
        const raw = rawRow(editor, 1)
        verify(raw._light)
        const preview = raw._item
        editor.blockItemAt(1)
        verify(!raw._light)
        // In the same turn: the preview is not freed yet.
        editor.blocksModel.setProperty(1, "content", "changed words")
        compare(preview.row, null)
        const texts = []
        const walk = (item) => {
            if (item.text !== undefined)
                texts.push(String(item.text))
            for (let k = 0; k < item.children.length; ++k)
                walk(item.children[k])
        }
        walk(preview)
        verify(texts.every(t => t.indexOf("changed") < 0), texts.join("|"))
    }

    // Lines enough for a text longer than a text edit lays out whole.
    function longLines() {
        const lines = []
        for (let i = 0; i < 300; ++i)
            lines.push("Line " + i + " of a long pasted text, with **some** words in it")
        return lines
    }

    function test_longRowShowsItsEditingLayer_data() {
        const lines = longLines()
        return [
            { tag: "paragraph", line: lines.join("\n"), type: "paragraph" },
            { tag: "heading", line: "## " + lines.join(" "), type: "heading" },
            { tag: "quote", line: lines.map(l => "> " + l).join("\n"), type: "quote" },
            { tag: "to-do", line: "- [ ] " + lines.join(" "), type: "todo" },
            { tag: "code", line: "```\n" + lines.join("\n") + "\n```", type: "code" }
        ]
    }

    // A row of a long text shows it unfocused as it does focused, in its
    // editing layer, which lays out only the lines in view: a preview or a
    // rendered layer of the whole text took seconds and gigabytes to lay out
    // on each opening of the page. Rows of ordinary length keep their look.
    function test_longRowShowsItsEditingLayer(data) {
        const page = openPage("first\n\n" + data.line + "\n\nlast\n")
        const editor = page.editor
        compare(editor.blocksModel.get(1).blockType, data.type)
        const before = support.stored(page.id)
        tryVerify(() => editor.renderedRowLimit >= editor.blocksModel.count, 2000)
        waitForRendering(editor)
        const raw = rawRow(editor, 1)
        verify(!raw._light, "the long row shows no preview")
        verify(raw.blockControl)
        verify(raw.textControl.length > LargeTextView.LargeLength)
        verify(raw.textControl.visible)
        compare(findChild(raw.blockControl, "renderedLayer"), null)
        verify(rawRow(editor, 0)._light)
        verify(rawRow(editor, 2)._light)

        // Focused and left again: still no rendered layer.
        editor.focusBlockAt(1, 0)
        tryVerify(() => raw.textControl.activeFocus, 2000)
        editor.focusBlockAt(2, 0)
        tryVerify(() => !raw.textControl.activeFocus, 2000)
        waitForRendering(editor)
        compare(findChild(raw.blockControl, "renderedLayer"), null)
        verify(raw.textControl.visible)
        compare(support.stored(page.id), before)
    }

    // A preview row whose text grows long (a peer's paste) takes its block.
    function test_previewRowTakesItsBlockWhenItsTextGrowsLong() {
        const editor = openPage(rows).editor
        verify(previewOf(editor, 2))
        const longText = longLines().join("\n")
        editor.blocksModel.setProperty(2, "content", longText)
        const raw = rawRow(editor, 2)
        tryVerify(() => !raw._light, 2000)
        waitForRendering(editor)
        compare(findChild(raw.blockControl, "renderedLayer"), null)
        compare(raw.textControl.text, InlineRichText.parse(longText).text)
        verify(previewOf(editor, 1))
    }
}
