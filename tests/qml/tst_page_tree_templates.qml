// Sub-pages from templates: the tree's picker is the page picker with the
// template wording, and the page made from a choice takes the template's
// title and text.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "PageTreeTemplates"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: treeComponent
        PageTree {
            objectName: "tree"
            width: 300
            height: 500
        }
    }

    property var ids: ({})

    function init() {
        DataStore.initialize()
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.saveAllPages([])
        const n = DataStore.createNotebook("N")
        const parent = DataStore.createPage("Parent", "", n, 1, 1)
        ids = { n: n, parent: parent }
    }

    function makeTree() {
        const tree = createTemporaryObject(treeComponent, testCase)
        verify(tree)
        tryCompare(tree, "_componentReady", true)
        return tree
    }

    function picker(tree) {
        const loader = findChild(tree, "templatePickerLoader")
        verify(loader)
        return loader.item
    }

    function test_pickerWithoutTemplatesSaysSo() {
        const tree = makeTree()
        tree.beginCreateSubpageFromTemplate(ids.parent)
        const dialog = picker(tree)
        verify(dialog)
        compare(dialog.objectName, "tree_templatePicker")
        compare(dialog.parent, Overlay.overlay)
        tryCompare(dialog, "opened", true)
        compare(findChild(dialog, "pagePickerTitle").text, "Create a Subpage from Template")
        compare(findChild(dialog, "pagePickerFilterHint").text, "Search templates...")
        const empty = findChild(dialog, "pagePickerEmpty")
        compare(empty.text, "No templates found")
        tryCompare(empty, "visible", true)
        const count = DataStore.getAllPages().length
        dialog.close()
        tryCompare(dialog, "visible", false)
        compare(DataStore.getAllPages().length, count)
        compare(tree._pendingTemplateParentPageId, "")
    }

    // The one template listed is chosen by a click on its row or by Return
    // in the search field.
    function test_choosingATemplateMakesASubPageLikeIt_data() {
        return [{ tag: "click", key: false }, { tag: "Return", key: true }]
    }

    function test_choosingATemplateMakesASubPageLikeIt(data) {
        const tree = makeTree()
        const source = DataStore.createPage("Weekly review", "", ids.n, 1, 2)
        DataStore.savePageContentMarkdown(source, "# Wins\n\n- [ ] plan\n")
        verify(tree.createTemplateFromPage(source) !== "")
        const selected = []
        tree.pageSelected.connect((pageId, title) => selected.push(title))
        tree.beginCreateSubpageFromTemplate(ids.parent)
        const dialog = picker(tree)
        tryCompare(dialog, "opened", true)
        const list = findChild(dialog, "pagePickerList")
        tryCompare(list, "count", 1)
        const row = list.itemAtIndex(0)
        verify(row)
        compare(findChild(row, "pagePickerRowTitle").text, "Weekly review")
        if (data.key) {
            tryVerify(() => findChild(dialog, "pagePickerFilterField").activeFocus, 1000)
            keyClick(Qt.Key_Return)
        } else {
            mouseClick(row)
        }
        tryCompare(dialog, "visible", false)
        const child = DataStore.getAllPages().find(p => p.parentId === ids.parent)
        verify(child)
        compare(child.title, "Weekly review")
        compare(DataStore.getPageContentMarkdown(child.pageId), "# Wins\n\n- [ ] plan\n")
        compare(selected, ["Weekly review"])
        compare(tree._pendingTemplateParentPageId, "")
    }
}
