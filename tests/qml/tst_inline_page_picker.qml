// The inline page picker: matching, Return, the create button, keys, placement and the reports it gives.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "InlinePagePicker"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: pickerComponent
        InlinePagePickerPopup {}
    }

    SignalSpy {
        id: selectedSpy
        signalName: "pageSelected"
    }

    SignalSpy {
        id: createSpy
        signalName: "createPageRequested"
    }

    function pages(count, prefix) {
        const out = []
        for (let i = 0; i < count; ++i)
            out.push({ pageId: "id" + i, title: (prefix === undefined ? "Page " : prefix) + i })
        return out
    }

    function makePicker(list) {
        const picker = createTemporaryObject(pickerComponent, testCase, { availablePages: list })
        selectedSpy.target = picker
        createSpy.target = picker
        selectedSpy.clear()
        createSpy.clear()
        return picker
    }

    function test_matching_data() {
        return [
            { tag: "empty query lists the first 20", list: pages(30), query: "", count: 20, first: "Page 0" },
            { tag: "case and blanks", list: pages(5), query: "  page 3 ", count: 1, first: "Page 3" },
            { tag: "no match", list: pages(5), query: "zzz", count: 0 },
            { tag: "untitled only without query", list: [{ pageId: "u", title: "" }], query: "untitled", count: 0 },
            { tag: "thirty matches", list: pages(30, "Match "), query: "match", count: 20, first: "Match 0" }
        ]
    }

    function test_matching(data) {
        const picker = makePicker(data.list)
        picker.openAt(0, 0, data.query)
        compare(picker.matches.length, data.count)
        if (data.first)
            compare(picker.matches[0].title, data.first)
        compare(picker.currentIndex, 0)
        compare(picker.height, Math.min(260, 60 + 34 * data.count))
        picker.close()
    }

    function test_returnReportsTheHighlightedPage() {
        const picker = makePicker([{ pageId: "a", title: "Alpha" }, { pageId: "b", title: "" }])
        picker.openAt(10, 10, "")
        tryVerify(() => picker.opened, 1000)
        tryVerify(() => findChild(picker.contentItem, "inlinePagePickerQuery").activeFocus, 1000)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(picker.currentIndex, 1)
        keyClick(Qt.Key_Return)
        compare(selectedSpy.count, 1)
        compare(Array.from(selectedSpy.signalArguments[0]), ["b", "Untitled"])
        verify(!picker.opened)
    }

    function test_noPagesAndNoQueryDoesNothing() {
        const picker = makePicker([])
        picker.openAt(0, 0, "")
        tryVerify(() => picker.opened, 1000)
        picker.acceptCurrent()
        compare(selectedSpy.count + createSpy.count, 0)
        verify(picker.opened)
        verify(!findChild(picker.contentItem, "inlinePagePickerCreate").visible)
    }

    function test_unmatchedQueryRequestsAChildPage() {
        const picker = makePicker(pages(3))
        picker.openAt(0, 0, "")
        tryVerify(() => findChild(picker.contentItem, "inlinePagePickerQuery").activeFocus, 1000)
        for (const ch of " New idea ")
            keyClick(ch)
        compare(picker.matches.length, 0)
        const create = findChild(picker.contentItem, "inlinePagePickerCreate")
        verify(create.visible)
        compare(create.contentItem.text, "Create \"New idea\" as child page")
        keyClick(Qt.Key_Return)
        compare(Array.from(createSpy.signalArguments[0]), ["New idea"])
    }

    function test_createButtonWinsOverAPartialMatch() {
        const picker = makePicker(pages(3))
        picker.openAt(0, 0, "Page")
        tryVerify(() => picker.opened, 1000)
        mouseClick(findChild(picker.contentItem, "inlinePagePickerCreate"))
        compare(Array.from(createSpy.signalArguments[0]), ["Page"])
        compare(selectedSpy.count, 0)
    }

    function test_placementStaysInsideTheParent_data() {
        return [
            { tag: "past the right and bottom", x: 2000, y: 2000, ex: 800 - 420, ey: 600 - 260 },
            { tag: "inside", x: 30, y: 40, ex: 30, ey: 40 },
            { tag: "negative", x: -5, y: -5, ex: 0, ey: 0 }
        ]
    }

    function test_placementStaysInsideTheParent(data) {
        const picker = makePicker(pages(10))
        picker.openAt(data.x, data.y, "")
        compare(picker.x, data.ex)
        compare(picker.y, data.ey)
        picker.close()
    }

    function test_listChangeShowsAtTheNextEdit() {
        const picker = makePicker(pages(2))
        picker.openAt(0, 0, "")
        picker.availablePages = pages(4)
        compare(picker.matches.length, 2)
        picker.queryText = "Page"
        picker.updateMatches()
        compare(picker.matches.length, 4)
    }

    function test_returnOnAnExactTitleNamesThatPage_data() {
        return [
            { tag: "same case", query: "Alpha", id: "a" },
            { tag: "other case and blanks", query: "  ALPHA ", id: "a" },
            { tag: "title of the second match", query: "alpha two", id: "b" }
        ]
    }

    function test_returnOnAnExactTitleNamesThatPage(data) {
        const picker = makePicker([{ pageId: "a", title: "Alpha" }, { pageId: "b", title: "Alpha two" }])
        picker.openAt(0, 0, data.query)
        tryVerify(() => findChild(picker.contentItem, "inlinePagePickerQuery").activeFocus, 1000)
        keyClick(Qt.Key_Return)
        compare(createSpy.count, 0)
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0], data.id)
        verify(!picker.opened)
    }

    function test_hostileTitleShowsLiterally() {
        const title = "<b>x</b><img src='" + testSupport.httpServerUrl + "/inline.png'>"
        const picker = makePicker([{ pageId: "h", title: title }])
        picker.openAt(0, 0, "")
        tryVerify(() => picker.opened, 1000)
        const list = findChild(picker.contentItem, "inlinePagePickerList")
        waitForRendering(list)
        const row = list.itemAtIndex(0)
        const text = row.children[0]
        compare(text.text, title)
        compare(text.textFormat, Text.PlainText)
        picker.queryText = "<b>"
        const create = findChild(picker.contentItem, "inlinePagePickerCreate")
        compare(create.contentItem.textFormat, Text.PlainText)
        wait(200)
        compare(testSupport.httpRequestCount, 0)
        picker.close()
    }
}
