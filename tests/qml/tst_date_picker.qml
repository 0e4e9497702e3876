// The date picker and date links in the block editor: month paging, day presses, OK and Cancel, and OK writing only the clicked date back.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "DatePicker"
    when: windowShown
    visible: true
    width: 900
    height: 700

    EditorTestSupport {
        id: support
        testCase: testCase
    }

    Component {
        id: pickerComponent
        DatePickerPopup {}
    }

    Component {
        id: editorComponent
        BlockEditor {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: acceptedSpy
        signalName: "accepted"
    }

    SignalSpy {
        id: canceledSpy
        signalName: "canceled"
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function makePicker() {
        const picker = createTemporaryObject(pickerComponent, testCase)
        acceptedSpy.target = picker
        canceledSpy.target = picker
        acceptedSpy.clear()
        canceledSpy.clear()
        return picker
    }

    function test_monthPaging() {
        const picker = makePicker()
        picker.selectedDate = new Date(2025, 0, 15)
        compare(picker.viewDate.getMonth(), 0)
        picker.showPreviousMonth()
        compare(picker.viewDate.getFullYear(), 2024)
        compare(picker.viewDate.getMonth(), 11)
        picker.showNextMonth()
        picker.showNextMonth()
        compare(picker.viewDate.getMonth(), 1)
        // Another month of selectedDate brings the view along.
        picker.selectedDate = new Date(2023, 6, 1)
        compare(picker.viewDate.getFullYear(), 2023)
        compare(picker.viewDate.getMonth(), 6)
    }

    function test_pressingADayKeepsTheTimeAndResetsTheFields() {
        const picker = makePicker()
        picker.selectedDate = new Date(2025, 2, 5, 9, 7)
        picker.includeTime = true
        picker.open()
        tryVerify(() => picker.opened, 1000)
        const hour = findChild(picker.contentItem, "datePickerHour")
        compare(hour.value, 9)
        hour.value = 15
        picker.pressDay(new Date(2025, 2, 20))
        compare(picker.selectedDate.getDate(), 20)
        compare(picker.selectedDate.getHours(), 9)
        compare(hour.value, 9)
        hour.value = 15
        picker.accept()
        compare(acceptedSpy.count, 1)
        const chosen = acceptedSpy.signalArguments[0][0]
        compare(chosen.getDate(), 20)
        compare(chosen.getHours(), 15)
        compare(chosen.getMinutes(), 7)
        verify(!picker.opened)
    }

    // The day cells are made only when the picker first shows; a press on
    // one then picks its day.
    function test_pressingADayCell() {
        const picker = makePicker()
        picker.selectedDate = new Date(2025, 2, 5)
        picker.open()
        tryVerify(() => picker.opened, 1000)
        const grid = findChild(picker.contentItem, "datePickerMonthGrid")
        let cell = null
        tryVerify(() => {
            const cells = grid.contentItem.children
            for (let i = 0; i < cells.length; ++i) {
                if (cells[i].model && cells[i].model.month === 2 && cells[i].model.day === 20)
                    cell = cells[i]
            }
            // Placed by the grid: the 20th is no first cell.
            return cell !== null && cell.y > 0
        }, 1000)
        mouseClick(cell)
        compare(picker.selectedDate.getDate(), 20)
        compare(picker.selectedDate.getMonth(), 2)
    }

    function test_okWithoutTimeIsMidnight() {
        const picker = makePicker()
        picker.selectedDate = new Date(2025, 2, 5, 9, 7)
        picker.includeTime = false
        picker.accept()
        const chosen = acceptedSpy.signalArguments[0][0]
        compare(chosen.getHours(), 0)
        compare(chosen.getMinutes(), 0)
    }

    function test_cancelAndEscape() {
        const picker = makePicker()
        picker.open()
        tryVerify(() => picker.opened, 1000)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !picker.opened, 1000)
        compare(canceledSpy.count, 0)
        compare(acceptedSpy.count, 0)
        picker.open()
        tryVerify(() => picker.opened, 1000)
        picker.cancel()
        compare(canceledSpy.count, 1)
    }

    function test_placementInTheHost() {
        const picker = makePicker()
        picker.open()
        tryVerify(() => picker.opened, 1000)
        compare(picker.x, (testCase.width - picker.width) / 2)
        verify(picker.y >= ThemeManager.spacingMedium)
        verify(picker.y + picker.height <= testCase.height)
        picker.close()
    }

    function test_dateLinkClickEditsOnlyThatDate_data() {
        return [
            { tag: "in a sentence", content: "Due 2025-03-05 **soon** ok", value: "2025-03-05", time: false,
              expected: "Due 2025-03-10 **soon** ok" },
            { tag: "with time", content: "At 2025-03-05 09:07 then", value: "2025-03-05T09:07", time: true,
              expected: "At 2025-03-10 09:07 then" },
            { tag: "bold date", content: "**2025-03-05**", value: "2025-03-05", time: false,
              expected: "**2025-03-10**" },
            { tag: "only the date", content: "2025-03-05", value: "2025-03-05", time: false,
              expected: "2025-03-10" }
        ]
    }

    function test_dateLinkClickEditsOnlyThatDate(data) {
        const id = support.makePage("")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        editor.blocksModel.setProperty(0, "content", data.content)
        editor.openDateEditor(0, data.value)
        const picker = editor.datePicker
        tryVerify(() => picker.opened, 1000)
        compare(picker.includeTime, data.time)
        compare(picker.selectedDate.getDate(), 5)
        picker.pressDay(new Date(2025, 2, 10))
        picker.accept()
        compare(editor.blocksModel.get(0).content, data.expected)
        compare(editor.blocksModel.get(0).blockType, "paragraph")
    }

    function test_unreadableLinkValueOpensOnToday() {
        const id = support.makePage("text\n")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        editor.openDateEditor(0, "15.01.2024")
        const picker = editor.datePicker
        verify(!picker.includeTime)
        compare(picker.selectedDate.getFullYear(), new Date().getFullYear())
        picker.accept()
        compare(editor.blocksModel.get(0).content, "text")
    }

    function test_renderedDateLinkOpensThePicker() {
        const id = support.makePage("Meet on 2025-03-05 please\n\nother\n")
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        const row = support.delegate(editor, 0)
        const blockItem = row.blockControl
        verify(blockItem.showRendered)
        const rendered = findChild(blockItem, "renderedLayer")
        verify(rendered)
        // Find a point on the link.
        let found = null
        for (let x = 0; x < rendered.width && !found; x += 3) {
            const link = rendered.linkAt(x, rendered.height / 2)
            if (link.startsWith("vorn://date/"))
                found = Qt.point(x, rendered.height / 2)
        }
        verify(found, "a date link in the rendered row")
        mouseClick(rendered, found.x, found.y)
        tryVerify(() => editor.datePicker.opened, 1000)
        compare(editor.datePicker.selectedDate.getDate(), 5)
    }
}
