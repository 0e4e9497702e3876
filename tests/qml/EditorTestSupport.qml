import QtQuick
import QtTest
import vorn

// Helpers the editor tests share: pages in the test database, typing as a
// user does, and reading rows back.
QtObject {
    id: support

    property TestCase testCase: null

    function makePage(text, title) {
        const id = DataStore.createPage(title === undefined ? "Test page" : title, "", "", 0, 0)
        if (text !== undefined && text !== null)
            DataStore.savePageContentMarkdown(id, text)
        return id
    }

    function stored(id) {
        return DataStore.getPageContentMarkdown(id)
    }

    function updatedAt(id) {
        return DataStore.getPage(id).updatedAt
    }

    function typeText(text) {
        for (const ch of text) {
            if (ch === "\n")
                support.testCase.keyClick(Qt.Key_Return)
            else
                support.testCase.keyClick(ch)
        }
    }

    // The row with its whole block, as the editor hands it out (a row not
    // made yet is made, a row that shows its preview makes its block).
    function delegate(editor, row) {
        return editor.blockItemAt(row)
    }

    function textOf(editor, row) {
        const item = support.delegate(editor, row)
        return item && item.textControl ? item.textControl.text : undefined
    }

    function contents(editor) {
        const out = []
        for (let i = 0; i < editor.blocksModel.count; ++i)
            out.push(editor.blocksModel.get(i).content)
        return out
    }

    function types(editor) {
        const out = []
        for (let i = 0; i < editor.blocksModel.count; ++i)
            out.push(editor.blocksModel.get(i).blockType)
        return out
    }

    // Puts the caret into a row and waits until the row has it.
    function focusRow(editor, row, pos) {
        editor.focusBlockAt(row, pos === undefined ? -1 : pos)
        support.testCase.tryVerify(() => {
            const item = support.delegate(editor, row)
            return item && item.textControl && item.textControl.activeFocus
        }, 1000)
    }

    function caret(editor, row) {
        const item = support.delegate(editor, row)
        return item && item.textControl ? item.textControl.cursorPosition : -2
    }

    function focusedRow(editor) {
        for (let i = 0; i < editor.blocksModel.count; ++i) {
            const item = support.delegate(editor, i)
            if (item && item.textControl && item.textControl.activeFocus)
                return i
        }
        return -1
    }
}
