// A page made in the editor as a user makes it, with every block type, keeps each row's type, flags and content after autosave and reload.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockTypesRoundTrip"
    when: windowShown
    visible: true
    width: 900
    height: 1400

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

    function lastRow(editor) {
        return editor.blocksModel.count - 1
    }

    function block(editor, row) {
        return support.delegate(editor, row).blockControl
    }

    // Types "/" and a filter into the focused empty row and takes the first
    // command the menu offers.
    function slash(editor, filter) {
        const menu = findChild(editor, "slashMenu")
        keyClick("/")
        tryVerify(() => menu.opened, 1000)
        support.typeText(filter)
        keyClick(Qt.Key_Return)
        tryVerify(() => !menu.opened, 1000)
        waitForRendering(editor)
    }

    function newRowAtEnd(editor) {
        editor.addBlockAtEnd()
        tryVerify(() => support.focusedRow(editor) === lastRow(editor), 1000)
    }

    function returnToNewRow(editor) {
        const count = editor.blocksModel.count
        keyClick(Qt.Key_Return)
        tryVerify(() => editor.blocksModel.count === count + 1 && support.focusedRow(editor) === count, 1000)
    }

    function test_everyTypeMadeByTypingReloads() {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        support.focusRow(editor, 0)

        slash(editor, "Bulleted")
        support.typeText("milk")
        returnToNewRow(editor)
        support.typeText("eggs")
        returnToNewRow(editor)
        // Return on a bare bullet ends the list with an empty paragraph.
        keyClick(Qt.Key_Return)
        tryVerify(() => editor.blocksModel.get(2).blockType === "paragraph", 1000)
        compare(editor.blocksModel.get(2).content, "")
        tryVerify(() => support.focusedRow(editor) === 2, 1000)

        slash(editor, "Heading 2")
        support.typeText("Title")
        returnToNewRow(editor)

        slash(editor, "Quote")
        support.typeText("said")
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        support.typeText("more")
        returnToNewRow(editor)

        slash(editor, "To-do")
        support.typeText("task")
        mouseClick(findChild(block(editor, 4), "todoCheckbox"), 9, 9)
        support.focusRow(editor, 4)
        returnToNewRow(editor)
        // An empty to-do becomes a paragraph on Return.
        keyClick(Qt.Key_Return)
        tryVerify(() => editor.blocksModel.get(5).blockType === "paragraph", 1000)
        tryVerify(() => support.focusedRow(editor) === 5, 1000)

        slash(editor, "Toggle")
        support.typeText("summary")
        mouseClick(findChild(block(editor, 5), "toggleArrow"))
        support.focusRow(editor, 5)
        returnToNewRow(editor)

        slash(editor, "Code")
        support.typeText("x = 1\ny")
        const language = findChild(block(editor, 6), "codeBlockLanguageField")
        mouseClick(language, 5, language.height / 2)
        support.typeText("py")
        newRowAtEnd(editor)

        slash(editor, "Divider")
        // The caret goes on in the paragraph made after the divider.
        tryVerify(() => support.focusedRow(editor) === lastRow(editor) && lastRow(editor) === 8, 1000)

        slash(editor, "2 col")
        const columns = block(editor, 8)
        mouseClick(findChild(findChild(columns, "column_0"), "columnEdit"), 5, 5)
        support.typeText("left")
        mouseClick(findChild(findChild(columns, "column_1"), "columnEdit"), 5, 5)
        support.typeText("right")
        newRowAtEnd(editor)

        testSupport.setClipboardImage(300, 150)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(editor.blocksModel.get(9).blockType, "image")
        waitForRendering(editor)
        const image = block(editor, 9)
        const picture = findChild(image, "picture")
        tryCompare(picture, "status", Image.Ready, 3000)
        const frame = findChild(image, "imageFrame")
        compare(frame.height, 150)
        mouseClick(frame, 10, 10)
        const handle = findChild(image, "resizeHandle_se")
        const start = handle.mapToItem(testCase, 9, 9)
        mousePress(testCase, start.x, start.y)
        mouseMove(testCase, start.x - 20, start.y - 15, 5)
        mouseMove(testCase, start.x - 40, start.y - 30, 5)
        mouseRelease(testCase, start.x - 40, start.y - 30)
        const imageJson = JSON.parse(editor.blocksModel.get(9).content)
        compare(imageJson.w, Math.round(frame.width))
        compare(imageJson.h, 120)

        // Autosave, then a fresh editor on the stored page.
        tryVerify(() => !editor.dirty, 4000)
        const reloaded = createTemporaryObject(editorComponent, testCase)
        reloaded.loadPage(id)
        const rows = []
        for (let i = 0; i < reloaded.blocksModel.count; ++i) {
            const row = reloaded.blocksModel.get(i)
            delete row.blockId
            rows.push(row)
        }
        function row(type, content, extra) {
            const out = { blockType: type, content: content, depth: 0, checked: false, collapsed: false,
                          language: "", headingLevel: 0 }
            for (const key in extra || {})
                out[key] = extra[key]
            return out
        }
        const expected = [
            row("bulleted", "- milk"),
            row("bulleted", "- eggs"),
            row("heading", "Title", { headingLevel: 2 }),
            row("quote", "said\nmore"),
            row("todo", "task", { checked: true }),
            row("toggle", "summary", { collapsed: true }),
            row("code", "x = 1\ny", { language: "py" }),
            row("divider", ""),
            row("columns", "{\"cols\":[\"left\",\"right\"]}"),
            row("image", "")
        ]
        // The codec reads image content back with its keys in another order.
        compare(JSON.parse(rows[9].content), imageJson)
        rows[9].content = ""
        compare(rows.length, expected.length, JSON.stringify(rows.map(r => r.blockType)))
        for (let i = 0; i < expected.length; ++i) {
            for (const key in expected[i])
                compare(rows[i][key], expected[i][key], "row " + i + " " + key)
        }
    }
}
