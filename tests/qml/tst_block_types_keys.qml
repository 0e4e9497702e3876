// Every block component in the editor: one key table over all of them, typing and its echo, outside changes, task markers and links in the text blocks.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockTypesKeys"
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
        id: editedSpy
        signalName: "contentEdited"
    }

    property string imageSource: ""

    function initTestCase() {
        verify(DataStore.initialize())
        imageSource = "image://attachments/" + DataStore.saveAttachmentFromDataUrl(testSupport.pngDataUrl(40, 40))
    }

    readonly property var allTypes: ["paragraph", "heading", "quote", "todo", "toggle", "code", "columns", "image"]
    readonly property var textTypes: ["paragraph", "heading", "quote", "todo", "toggle", "code", "columns"]

    // The stored content of a row of this type that shows `text`.
    function contentFor(type, text) {
        if (type === "columns")
            return JSON.stringify({ cols: [text, ""] })
        if (type === "image")
            return JSON.stringify({ src: testCase.imageSource, w: 0, h: 0 })
        return text
    }

    // An editor on a page of rows ({type, content}) that hold exactly that
    // content; laid out and drawn once when `settle` is set.
    function open(rows, settle) {
        const placeholders = { columns: "{\"cols\":[\"p\"]}", image: "image://attachments/placeholder" }
        const blocks = rows.map(row => ({ blockType: row.type, content: placeholders[row.type] || "placeholder",
                                          headingLevel: row.type === "heading" ? 2 : 0 }))
        const id = support.makePage(MarkdownBlocks.serialize(blocks))
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        compare(support.types(editor), rows.map(row => row.type))
        for (let i = 0; i < rows.length; ++i)
            editor.blocksModel.setProperty(i, "content", rows[i].content)
        editor.blocksModel.clearUndoStack()
        if (settle)
            waitForRendering(editor)
        return { id: id, editor: editor }
    }

    // The control that takes the row's keys: a column's editor in a columns
    // row, else the row's text control.
    function keyControl(editor, row) {
        const item = support.delegate(editor, row)
        if (item.blockType === "columns")
            return findChild(findChild(item.blockControl, "column_0"), "columnEdit")
        return item.textControl
    }

    function focusedKeyRow(editor) {
        for (let i = 0; i < editor.blocksModel.count; ++i) {
            const control = keyControl(editor, i)
            if (control && control.activeFocus)
                return i
        }
        return -1
    }

    function focusControl(editor, row, caret) {
        const item = support.delegate(editor, row)
        if (item.blockType === "columns") {
            const edit = keyControl(editor, row)
            edit.forceActiveFocus()
            edit.cursorPosition = Math.min(caret, edit.length)
        } else {
            support.focusRow(editor, row, caret)
        }
        verify(keyControl(editor, row).activeFocus)
    }

    // Expected rows after a key on row 1 of [top, X, bottom]: "same", "below"
    // (the editor's new row after X) or "above" (a paragraph before X).
    function rowsAfter(type, where) {
        if (where === "below")
            return ["paragraph", type, type === "todo" ? "todo" : "paragraph", "paragraph"]
        if (where === "above")
            return ["paragraph", "paragraph", type, "paragraph"]
        return ["paragraph", type, "paragraph"]
    }

    function keyRow(tag, type, key, modifiers, expect) {
        const row = { tag: type + ": " + tag, type: type, key: key, modifiers: modifiers, text: "abc", caret: 1 }
        for (const name in expect)
            row[name] = expect[name]
        // The image's key control is always empty.
        if (type === "image" && row.after !== undefined)
            row.after = ""
        if (row.where !== undefined) {
            row.types = rowsAfter(type, row.where)
            row.xAfter = row.where === "above" ? 2 : 1
        }
        return row
    }

    function test_keyTable_data() {
        const rows = []
        const breakLine = { where: "same", after: "a\nbc" }
        const below = { where: "below", after: "abc" }
        const above = { where: "above", after: "abc" }
        const returns = {
            paragraph: below, heading: below, quote: below, todo: below, toggle: below,
            code: breakLine, columns: above, image: above
        }
        const shiftReturns = {
            paragraph: breakLine, heading: below, quote: breakLine, todo: below, toggle: below,
            code: breakLine, columns: breakLine, image: above
        }
        const ctrlReturns = { toggle: below, code: breakLine, columns: above, image: above }
        const keypadEnters = {
            paragraph: below, heading: below, quote: below, todo: below, toggle: below,
            code: breakLine, columns: above, image: above
        }
        for (const type of allTypes) {
            rows.push(keyRow("Return", type, Qt.Key_Return, Qt.NoModifier, returns[type]))
            rows.push(keyRow("Shift+Return", type, Qt.Key_Return, Qt.ShiftModifier, shiftReturns[type]))
            if (ctrlReturns[type])
                rows.push(keyRow("Ctrl+Return", type, Qt.Key_Return, Qt.ControlModifier, ctrlReturns[type]))
            rows.push(keyRow("keypad Enter", type, Qt.Key_Enter, Qt.KeypadModifier, keypadEnters[type]))
            rows.push(keyRow("Tab", type, Qt.Key_Tab, Qt.NoModifier,
                             type === "paragraph" ? { where: "same", after: "abc", depth: 1 }
                             : type === "image" ? { where: "same", depth: 0 }
                             : { where: "same", after: "a\tbc", depth: 0 }))
            rows.push(keyRow("Alt+Up", type, Qt.Key_Up, Qt.AltModifier, { xAt: type === "paragraph" ? 0 : 1 }))
            rows.push(keyRow("Alt+Down", type, Qt.Key_Down, Qt.AltModifier, { xAt: type === "paragraph" ? 2 : 1 }))
            rows.push(keyRow("Up on the first line", type, Qt.Key_Up, Qt.NoModifier,
                             { focused: type === "toggle" || type === "image" ? 1 : 0 }))
            rows.push(keyRow("one Shift+Down", type, Qt.Key_Down, Qt.ShiftModifier, { selectionFocus: 1 }))
            rows.push(keyRow("two Shift+Down", type, Qt.Key_Down, Qt.ShiftModifier, { presses: 2, selectionFocus: 2 }))
            rows.push(keyRow("Ctrl+V blocks", type, Qt.Key_V, Qt.ControlModifier, {
                clipboard: MarkdownBlocks.serialize([{ blockType: "divider", content: "" }]),
                types: ["paragraph", type, "divider", "paragraph"], xAfter: 1,
                after: type === "image" ? "" : "abc" }))
            rows.push(keyRow("Ctrl+V text", type, Qt.Key_V, Qt.ControlModifier, {
                clipboard: "zz", where: "same", after: type === "image" ? "" : "azzbc" }))
        }
        for (const type of ["paragraph", "heading", "quote", "todo", "toggle", "code"]) {
            const linked = type === "code" ? "abc" : "<a href='vorn://page/p1'>abc</a>"
            rows.push(keyRow("Ctrl+E on a link", type, Qt.Key_E, Qt.ControlModifier, {
                content: linked, where: "same",
                after: type === "toggle" || type === "code" ? "abc" : "[abc](vorn://page/p1)" }))
        }
        // Backspace in an empty block: nothing on the first row; on a later
        // row the text blocks, a lone column and the image go.
        for (const type of allTypes.concat(["one column"])) {
            const rowType = type === "one column" ? "columns" : type
            const content = type === "one column" ? "{\"cols\":[\"\"]}" : contentFor(type, "")
            rows.push({ tag: type + ": Backspace on an empty first row", type: rowType, key: Qt.Key_Backspace,
                        modifiers: Qt.NoModifier, page: [{ type: rowType, content: content },
                                                         { type: "paragraph", content: "bottom" }],
                        at: 0, caret: 0, types: [rowType, "paragraph"] })
            const stays = type === "toggle" || type === "code" || type === "columns"
            rows.push({ tag: type + ": Backspace on an empty third row", type: rowType, key: Qt.Key_Backspace,
                        modifiers: Qt.NoModifier, page: [{ type: "paragraph", content: "top" },
                                                         { type: "paragraph", content: "mid" },
                                                         { type: rowType, content: content }],
                        at: 2, caret: 0, types: stays ? ["paragraph", "paragraph", rowType] : ["paragraph", "paragraph"],
                        focused: stays ? 2 : 1 })
        }
        return rows
    }

    function test_keyTable(data) {
        const pageRows = data.page || [{ type: "paragraph", content: "top" },
                                       { type: data.type, content: data.content || contentFor(data.type, data.text) },
                                       { type: "paragraph", content: "bottom" }]
        const page = open(pageRows)
        const at = data.at === undefined ? 1 : data.at
        const xContent = page.editor.blocksModel.get(at).content
        focusControl(page.editor, at, data.caret)
        if (data.clipboard !== undefined)
            Clipboard.setText(data.clipboard)
        for (let i = 0; i < (data.presses || 1); ++i)
            keyClick(data.key, data.modifiers)
        if (data.types !== undefined) {
            tryVerify(() => JSON.stringify(support.types(page.editor)) === JSON.stringify(data.types), 1000,
                      JSON.stringify(support.types(page.editor)))
            // Deferred steps of the key have run by now.
            wait(60)
            compare(support.types(page.editor), data.types)
        }
        if (data.after !== undefined)
            compare(keyControl(page.editor, data.xAfter).text, data.after)
        if (data.depth !== undefined)
            compare(page.editor.blocksModel.get(data.xAfter).depth, data.depth)
        if (data.xAt !== undefined) {
            wait(60)
            compare(support.contents(page.editor).indexOf(xContent), data.xAt)
            compare(page.editor.blocksModel.count, 3)
        }
        if (data.focused !== undefined)
            tryVerify(() => focusedKeyRow(page.editor) === data.focused, 1000,
                      "focused row " + focusedKeyRow(page.editor))
        if (data.selectionFocus !== undefined)
            compare(page.editor.selectionFocusBlockIndex, data.selectionFocus)
    }

    // Typing into each text block emits one edit per key; the echo leaves
    // the caret and the runs where they were.
    function test_typingAndItsEcho_data() {
        return textTypes.map(type => ({ tag: type, type: type }))
    }

    function test_typingAndItsEcho(data) {
        const rich = data.type !== "code" && data.type !== "columns"
        const text = rich ? "x **b** y" : "x b y"
        const page = open([{ type: "paragraph", content: "top" }, { type: data.type, content: contentFor(data.type, text) }])
        const block = support.delegate(page.editor, 1).blockControl
        const control = keyControl(page.editor, 1)
        editedSpy.target = block
        editedSpy.clear()
        focusControl(page.editor, 1, 1)
        const runsBefore = rich ? block.inlineRuns : []
        support.typeText("abc")
        compare(editedSpy.count, 3)
        compare(control.text, "xabc b y")
        compare(control.cursorPosition, 4)
        const stored = page.editor.blocksModel.get(1).content
        compare(stored, contentFor(data.type, rich ? "xabc **b** y" : "xabc b y"))
        if (rich) {
            compare(block.inlineRuns, InlineRichText.parse(stored).runs)
            compare(block.inlineRuns.length, runsBefore.length)
        }
        // Undo comes from outside: the text goes back, nothing is emitted.
        page.editor.performUndo()
        tryCompare(control, "text", "x b y", 1000)
        compare(editedSpy.count, 3)
    }

    function test_mergedTextEmitsNothing_data() {
        return textTypes.map(type => ({ tag: type, type: type }))
    }

    function test_mergedTextEmitsNothing(data) {
        const id = support.makePage(MarkdownBlocks.serialize([{ blockType: "paragraph", content: "top" },
                                                              { blockType: data.type, content: contentFor(data.type, "one") }]))
        const page = { id: id, editor: createTemporaryObject(editorComponent, testCase) }
        page.editor.loadPage(id)
        compare(page.editor.blocksModel.get(1).content, contentFor(data.type, "one"))
        const block = support.delegate(page.editor, 1).blockControl
        editedSpy.target = block
        editedSpy.clear()
        const stored = support.stored(page.id)
        const changed = data.type === "columns" ? stored.replace("[\"one\"", "[\"two\"") : stored.replace("one", "two")
        verify(changed !== stored)
        DataStore.savePageContentMarkdown(page.id, changed)
        tryCompare(keyControl(page.editor, 1), "text", "two", 3000)
        compare(editedSpy.count, 0)
        compare(support.delegate(page.editor, 1).blockControl, block)
    }

    function test_taskMarkers_data() {
        return [
            { tag: "heading open", type: "heading", keys: "[ ]", text: "\u2610" },
            { tag: "quote done", type: "quote", keys: "[x]", text: "\u2611" },
            { tag: "to-do done", type: "todo", keys: "[X]", text: "\u2611" },
            { tag: "to-do not a marker", type: "todo", keys: "[a]", text: "[a]" },
            { tag: "toggle keeps brackets", type: "toggle", keys: "[ ]", text: "[ ]" },
            { tag: "code keeps brackets", type: "code", keys: "[ ]", text: "[ ]" }
        ]
    }

    function test_taskMarkers(data) {
        const page = open([{ type: data.type, content: contentFor(data.type, "") }])
        focusControl(page.editor, 0, 0)
        support.typeText(data.keys)
        compare(keyControl(page.editor, 0).text, data.text)
        compare(keyControl(page.editor, 0).cursorPosition, data.text.length)
        compare(page.editor.blocksModel.get(0).content, data.text)
    }

    function test_markdownForRender_data() {
        return [
            { tag: "heading 1", type: "heading", level: 1, content: "A [x]\nline", md: "# A \u2611\nline" },
            { tag: "heading 2", type: "heading", level: 2, content: "A", md: "## A" },
            { tag: "heading 4 as 3", type: "heading", level: 4, content: "A", md: "### A" },
            { tag: "heading 0 as 3", type: "heading", level: 0, content: "A", md: "### A" },
            { tag: "quote", type: "quote", content: "one [ ]\n\ntwo", md: "> one \u2610\n> \n> two" },
            { tag: "empty quote", type: "quote", content: "", md: "" },
            { tag: "to-do", type: "todo", content: "[ ] and [x]", md: "[ ] and [x]" }
        ]
    }

    function test_markdownForRender(data) {
        const page = open([{ type: data.type, content: data.content || "x" }])
        if (data.level !== undefined)
            page.editor.blocksModel.setProperty(0, "headingLevel", data.level)
        page.editor.blocksModel.setProperty(0, "content", data.content)
        const block = support.delegate(page.editor, 0).blockControl
        compare(block.markdownForRender(), data.md)
        compare(page.editor.blocksModel.get(0).content, data.content)
    }

    function test_headingLooks() {
        const page = open([{ type: "heading", content: "" }, { type: "paragraph", content: "x" }], true)
        const block = support.delegate(page.editor, 0).blockControl
        verify(block.height >= 40)
        compare(block.textControl.font.bold, true)
        compare(block.textControl.font.pixelSize, ThemeManager.fontSizeH2)
        page.editor.blocksModel.setProperty(0, "headingLevel", 1)
        compare(block.textControl.font.pixelSize, ThemeManager.fontSizeH1)
        page.editor.blocksModel.setProperty(0, "headingLevel", 5)
        compare(block.textControl.font.pixelSize, ThemeManager.fontSizeH3)
        compare(block.placeholderText, "Heading 5")
        compare(block.renderedLayer.font.family, Qt.application.font.family)
    }

    function test_todoCheckbox() {
        const page = open([{ type: "todo", content: "task" }], true)
        const block = support.delegate(page.editor, 0).blockControl
        const box = findChild(block, "todoCheckbox")
        const seen = []
        block.checkedToggled.connect(() => seen.push(1))
        compare(block.renderedLayer.color, ThemeManager.text)
        mouseClick(box, 9, 9)
        compare(seen.length, 1)
        compare(page.editor.blocksModel.get(0).checked, true)
        compare(box.color, ThemeManager.accent)
        compare(block.renderedLayer.color, ThemeManager.textSecondary)
        verify(!block.renderedLayer.font.strikeout)
        support.focusRow(page.editor, 0)
        verify(block.textControl.font.strikeout)
        // The box stays centred beside several lines.
        block.textControl.text = "one\ntwo\nthree"
        compare(Math.round(box.y + box.height / 2), Math.round(block.height / 2))
    }

    function test_quoteLooks() {
        const page = open([{ type: "quote", content: "said" }], true)
        const block = support.delegate(page.editor, 0).blockControl
        compare(block.renderedLayer.color, ThemeManager.textSecondary)
        compare(block.renderedLayer.mapToItem(block, 0, 0).x, ThemeManager.spacingMedium)
        support.focusRow(page.editor, 0)
        verify(block.textControl.font.italic)
        compare(block.textControl.color, ThemeManager.textSecondary)
    }

    // Links of the rendered layer, as the paragraph has them: a plain click
    // on a date opens the date editor, Ctrl+click follows a page link.
    function test_renderedLinks_data() {
        return ["heading", "quote", "todo"].map(type => ({ tag: type, type: type }))
    }

    function linkPoint(rendered) {
        for (let y = 2; y < rendered.height; y += 3) {
            for (let x = 0; x < rendered.width; x += 2) {
                if (rendered.linkAt(x, y) !== "")
                    return Qt.point(x + 1, y)
            }
        }
        return null
    }

    function test_renderedLinks(data) {
        const page = open([{ type: data.type, content: "On 2025-03-05" },
                           { type: data.type, content: "See <a href='vorn://page/abc'>it</a>" }], true)
        const pages = []
        page.editor.navigateToPage.connect((id) => pages.push(id))
        const first = support.delegate(page.editor, 0).blockControl.renderedLayer
        const datePoint = linkPoint(first)
        verify(datePoint)
        mouseClick(first, datePoint.x, datePoint.y)
        tryVerify(() => page.editor.datePicker.opened, 1000)
        compare(page.editor.pendingDateInsertBlockIndex, 0)
        compare(page.editor.datePicker.selectedDate.getDate(), 5)
        page.editor.datePicker.close()
        const second = support.delegate(page.editor, 1).blockControl.renderedLayer
        const pagePoint = linkPoint(second)
        verify(pagePoint)
        mouseClick(second, pagePoint.x, pagePoint.y)
        compare(pages, [])
        tryVerify(() => support.focusedRow(page.editor) === 1, 1000)
        testCase.forceActiveFocus()
        tryVerify(() => second.visible, 1000)
        mouseClick(second, pagePoint.x, pagePoint.y, Qt.LeftButton, Qt.ControlModifier)
        compare(pages, ["abc"])
    }

    function test_hoverShowsTheAddressAsPlainText() {
        const page = open([{ type: "todo", content: "See <a href='https://example.org/&lt;b&gt;x'>it</a>" }], true)
        const block = support.delegate(page.editor, 0).blockControl
        const point = linkPoint(block.renderedLayer)
        verify(point)
        mouseMove(block.renderedLayer, point.x, point.y)
        mouseMove(block.renderedLayer, point.x + 1, point.y)
        tryVerify(() => findChild(block, "linkToolTip") && findChild(block, "linkToolTip").visible, 2500)
        const tip = findChild(block, "linkToolTip")
        compare(tip.contentItem.textFormat, Text.PlainText)
        compare(tip.contentItem.text, block.renderedLayer.linkAt(point.x + 1, point.y))
        mouseMove(testCase, 1, 1)
        tryVerify(() => !tip.visible, 1000)
    }

    function test_dividerIsALine() {
        const page = open([{ type: "paragraph", content: "a" }, { type: "divider", content: "" },
                           { type: "paragraph", content: "b" }], true)
        const item = support.delegate(page.editor, 1)
        compare(item.height, 24)
        compare(item.textControl, null)
        const line = findChild(item.blockControl, "dividerLine")
        compare(line.height, 1)
        compare(line.width, item.blockControl.width)
        compare(line.color, ThemeManager.border)
    }
}
