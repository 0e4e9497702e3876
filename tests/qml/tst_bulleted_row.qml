// A bulleted row shows each item's "-" as "•" while it is edited, and what is typed there is stored with the "-" the page codec reads as a list.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BulletedRow"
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

    function openPage(text) {
        const id = support.makePage(text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        return { id: id, editor: editor }
    }

    function shown(editor, row) {
        return support.textOf(editor, row)
    }

    function test_newRowShowsTheBullet_data() {
        return [
            { tag: "slash command", page: "above\n", slash: true },
            { tag: "Return after an item", page: "- milk\n", row: 0 },
        ]
    }

    // The empty row a user makes shows "• " with the caret after it; the
    // store holds "- ", and what is typed follows the bullet.
    function test_newRowShowsTheBullet(data) {
        const page = openPage(data.page)
        const editor = page.editor
        if (data.slash) {
            editor.blocksModel.append({ blockType: "paragraph", content: "" })
            support.focusRow(editor, 1)
            support.typeText("/")
            const menu = findChild(editor, "slashMenu")
            tryVerify(() => menu.opened, 1000)
            support.typeText("bul")
            menu._choose(menu.filteredCommands.findIndex(command => command.label === "Bulleted list"))
        } else {
            support.focusRow(editor, data.row)
            keyClick(Qt.Key_Return)
        }
        tryCompare(editor.blocksModel, "count", 2)
        tryVerify(() => support.focusedRow(editor) === 1, 1500)
        compare(editor.blocksModel.get(1).blockType, "bulleted")
        compare(editor.blocksModel.get(1).content, "- ")
        compare(shown(editor, 1), "\u2022 ")
        compare(support.caret(editor, 1), 2)

        support.typeText("eggs")
        compare(editor.blocksModel.get(1).content, "- eggs")
        compare(shown(editor, 1), "\u2022 eggs")
        editor.flushIfDirty()
        verify(support.stored(page.id).indexOf("- eggs") >= 0, support.stored(page.id))
        verify(support.stored(page.id).indexOf("\u2022") < 0, support.stored(page.id))
    }

    function test_itemsShowBulletsAndKeepDashes_data() {
        return [
            { tag: "one item", content: "- milk", shown: "\u2022 milk", caret: -1, typed: "s", stored: "- milks" },
            { tag: "nested items", content: "- milk\n  - oat", shown: "\u2022 milk\n  \u2022 oat",
              caret: -1, typed: "s", stored: "- milk\n  - oats" },
            { tag: "typed before the text", content: "- milk", shown: "\u2022 milk", caret: 2, typed: "soy ",
              stored: "- soy milk" },
            // A dash inside the text, or one not followed by a blank, is text.
            { tag: "dash in the text", content: "- a - b\n- -c", shown: "\u2022 a - b\n\u2022 -c", caret: -1, typed: "",
              stored: "- a - b\n- -c" },
            { tag: "bare marker", content: "-", shown: "\u2022", caret: -1, typed: " x", stored: "- x" },
        ]
    }

    function test_itemsShowBulletsAndKeepDashes(data) {
        const editor = openPage("- placeholder\n").editor
        compare(editor.blocksModel.get(0).blockType, "bulleted")
        editor.blocksModel.setProperty(0, "content", data.content)
        support.focusRow(editor, 0, data.caret)
        compare(shown(editor, 0), data.shown)
        support.typeText(data.typed)
        compare(editor.blocksModel.get(0).content, data.stored)
    }

    // Backspace over the bullet's blank and Return: the bare marker ends
    // the list, as "- " would.
    function test_bareBulletEndsTheList() {
        const editor = openPage("- milk\n").editor
        support.focusRow(editor, 0)
        keyClick(Qt.Key_Return)
        tryVerify(() => support.focusedRow(editor) === 1, 1500)
        keyClick(Qt.Key_Backspace)
        compare(editor.blocksModel.get(1).content, "-")
        compare(shown(editor, 1), "\u2022")
        keyClick(Qt.Key_Return)
        tryVerify(() => editor.blocksModel.get(1).blockType === "paragraph", 1000)
        compare(editor.blocksModel.get(1).content, "")
    }

    // A paragraph shows a leading dash as it is.
    function test_paragraphKeepsItsDash() {
        const editor = openPage("plain\n").editor
        editor.blocksModel.setProperty(0, "content", "- plain")
        compare(editor.blocksModel.get(0).blockType, "paragraph")
        support.focusRow(editor, 0)
        compare(shown(editor, 0), "- plain")
        support.typeText("s")
        compare(editor.blocksModel.get(0).content, "- plains")
    }
}
