// The page picker dialog: filtering by title, choosing by click, closing without a choice, literal titles.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "PagePickerDialog"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: dialogComponent
        PagePickerDialog {}
    }

    SignalSpy { id: selectedSpy; signalName: "pageSelected" }
    SignalSpy { id: closedSpy; signalName: "closed" }

    readonly property var samplePages: [
        { pageId: "a", title: "Alpha notes", depth: 0 },
        { pageId: "b", title: "Beta", depth: 1 },
        { pageId: "c", title: "gamma alpha", depth: 2 },
        { pageId: "d", title: "", depth: 0 },
        { pageId: "e", depth: 0 },
        { pageId: "f", title: "Big Alphabet", depth: 0 }
    ]

    function makeDialog(pages) {
        const dialog = createTemporaryObject(dialogComponent, testCase, { pages: pages })
        selectedSpy.target = dialog
        closedSpy.target = dialog
        selectedSpy.clear()
        closedSpy.clear()
        return dialog
    }

    function field(dialog) { return findChild(dialog.header, "pagePickerFilterField") }
    function list(dialog) { return dialog.contentItem }

    function openWithFocus(dialog) {
        dialog.open()
        tryVerify(() => dialog.opened && field(dialog).activeFocus, 2000)
    }

    function ids(pages) { return pages.map(p => p.pageId) }

    function test_filter_data() {
        return [
            { tag: "empty filter shows all", filter: "", ids: ["a", "b", "c", "d", "e", "f"] },
            { tag: "capitals find any case", filter: "ALPHA", ids: ["a", "c", "f"] },
            { tag: "a leading blank is kept", filter: " alpha", ids: ["c", "f"] },
            { tag: "one title contains it", filter: "beta", ids: ["b"] },
            { tag: "no title contains it", filter: "zeta", ids: [] },
            { tag: "untitled passes only the empty filter", filter: "untitled", ids: [] }
        ]
    }

    function test_filter(data) {
        const dialog = makeDialog(samplePages)
        openWithFocus(dialog)
        for (const ch of data.filter)
            keyClick(ch)
        compare(ids(dialog.filteredPages), data.ids)
        compare(list(dialog).count, data.ids.length)
        compare(findChild(list(dialog), "pagePickerEmpty").visible, data.ids.length === 0)
        // Return chooses the page only when it is the one listed.
        keyClick(Qt.Key_Return)
        if (data.ids.length === 1) {
            compare(selectedSpy.count, 1)
            compare(selectedSpy.signalArguments[0][0], data.ids[0])
            compare(selectedSpy.signalArguments[0][1], "Beta")
            tryCompare(dialog, "visible", false)
        } else {
            compare(selectedSpy.count, 0, "Return chooses nothing")
            verify(dialog.opened)
        }
    }

    function test_emptyListShowsTheEmptyTextAtOnce() {
        const dialog = makeDialog([])
        dialog.emptyText = "Nothing to link"
        openWithFocus(dialog)
        const empty = findChild(list(dialog), "pagePickerEmpty")
        verify(empty.visible)
        compare(empty.text, "Nothing to link")
    }

    function test_rowsIndentByDepth() {
        const dialog = makeDialog(samplePages)
        openWithFocus(dialog)
        waitForRendering(list(dialog))
        const top = list(dialog).itemAtIndex(0)
        const deep = list(dialog).itemAtIndex(2)
        const topIcon = findChild(top, "pagePickerRowIcon")
        const deepIcon = findChild(deep, "pagePickerRowIcon")
        compare(topIcon.text, "📄")
        compare(deepIcon.text, "📑")
        compare(topIcon.mapToItem(top, 0, 0).x, ThemeManager.spacingMedium)
        compare(deepIcon.mapToItem(deep, 0, 0).x - topIcon.mapToItem(top, 0, 0).x, 32)
        compare(top.height, 48)
    }

    function test_clickChoosesThenCloses() {
        const dialog = makeDialog(samplePages)
        openWithFocus(dialog)
        for (const ch of "beta")
            keyClick(ch)
        compare(list(dialog).count, 1)
        mouseClick(list(dialog).itemAtIndex(0))
        compare(selectedSpy.count, 1)
        compare(Array.from(selectedSpy.signalArguments[0]), ["b", "Beta"])
        tryCompare(closedSpy, "count", 1)

        openWithFocus(dialog)
        compare(field(dialog).text, "", "every opening starts unfiltered")
        compare(list(dialog).count, samplePages.length)
        verify(!findChild(dialog.header, "pagePickerFilterHint").visible, "the hint hides while the field has focus")
    }

    function test_closingWithoutAChoice_data() {
        return [{ tag: "Escape", how: "escape" }, { tag: "Cancel", how: "cancel" },
                { tag: "press outside", how: "outside" }]
    }

    function test_closingWithoutAChoice(data) {
        const dialog = makeDialog(samplePages)
        openWithFocus(dialog)
        if (data.how === "escape")
            keyClick(Qt.Key_Escape)
        else if (data.how === "cancel")
            mouseClick(dialog.standardButton(Dialog.Cancel))
        else
            mouseClick(testCase, 5, 5)
        tryCompare(closedSpy, "count", 1)
        compare(selectedSpy.count, 0)
    }

    function test_hostileTitleShowsLiterally() {
        const title = "<b>x</b><img src='" + testSupport.httpServerUrl + "/picker.png'>"
        const dialog = makeDialog([{ pageId: "h", title: title, depth: 0 }])
        openWithFocus(dialog)
        waitForRendering(list(dialog))
        const text = findChild(list(dialog).itemAtIndex(0), "pagePickerRowTitle")
        compare(text.text, title)
        compare(text.textFormat, Text.PlainText)
        dialog.dialogTitle = "<i>Pick</i>"
        compare(findChild(dialog.header, "pagePickerTitle").textFormat, Text.PlainText)
        wait(200)
        compare(testSupport.httpRequestCount, 0)
    }
}
