// The settings widgets: focus borders however focus came, muted disabled labels, eliding combo boxes, the switch in its slot, the page frame, and labels that show text as it is.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsWidgets"
    when: windowShown
    width: 500
    height: 400

    // The test case itself is not visible: widgets go on the window's root.
    property Item focusSink: null

    Component {
        id: sinkComponent
        Item {
            x: 400
            width: 10
            height: 10
        }
    }

    Component {
        id: pageComponent
        SettingsPage {
            width: 300
            height: 380
            SettingsSection {
                objectName: "emptySection"
                SettingsRow {
                    objectName: "longRow"
                    label: "A label far too long to stand on one line beside the control slot of the row"
                    SettingsSwitch {
                        objectName: "rowSwitch"
                    }
                }
                SettingsRow {
                    label: "Button"
                    SettingsButton {
                        objectName: "rowButton"
                        text: "Go"
                    }
                }
                SettingsRow {
                    label: "Combo"
                    SettingsComboBox {
                        objectName: "rowCombo"
                        width: parent.width
                        model: ["An entry much longer than the box that shows it", "Short"]
                    }
                }
                Rectangle {
                    objectName: "wideChild"
                    Layout.fillWidth: true
                    implicitWidth: 2000
                    implicitHeight: 600
                    color: "transparent"
                }
            }
        }
    }

    function findIn(node, name) {
        return findChild(node, name)
    }

    function createPage() {
        focusSink = createTemporaryObject(sinkComponent, testCase.parent)
        const page = createTemporaryObject(pageComponent, testCase.parent)
        verify(page !== null)
        waitForRendering(page)
        return page
    }

    function borderOf(control) {
        return control.indicator && control.indicator.objectName === "switchPill" ? control.indicator
                                                                                   : control.background
    }

    function test_focusDrawsTheAccentBorder_data() {
        return [
            { tag: "button by click", name: "rowButton", how: "click" },
            { tag: "button by call", name: "rowButton", how: "call" },
            { tag: "combo by click", name: "rowCombo", how: "click" },
            { tag: "combo by call", name: "rowCombo", how: "call" },
            { tag: "switch by click", name: "rowSwitch", how: "click" },
            { tag: "switch by call", name: "rowSwitch", how: "call" },
        ]
    }

    function test_focusDrawsTheAccentBorder(data) {
        const page = createPage()
        const control = findIn(page, data.name)
        const border = borderOf(control)
        compare(control.focusVisible, false)
        compare(border.border.width, 1)
        compare(border.border.color, ThemeManager.border)
        if (data.how === "click")
            mouseClick(control, 5, control.height / 2)
        else
            control.forceActiveFocus()
        tryCompare(control, "focusVisible", true)
        compare(border.border.width, 2)
        compare(border.border.color, ThemeManager.accent)
        if (control.popup)
            control.popup.close()
        focusSink.forceActiveFocus()
        verify(focusSink.activeFocus)
        compare(control.focusVisible, false)
        compare(border.border.width, 1)
        compare(border.border.color, ThemeManager.border)
    }

    function test_disabledButtonIsMuted() {
        const button = createTemporaryQmlObject(
            "import vorn; SettingsButton { text: 'Red'; textColor: 'red' }", testCase)
        compare(button.contentItem.color, Qt.color("red"))
        button.enabled = false
        compare(button.contentItem.color, ThemeManager.textMuted)
        ThemeManager.setMode(ThemeManager.Light)
        compare(button.contentItem.color, ThemeManager.textMuted)
        compare(ThemeManager.textMuted, Qt.color("#999999"))
        ThemeManager.setMode(ThemeManager.Dark)
    }

    function test_longComboEntryElidesBeforeTheArrow() {
        const page = createPage()
        const combo = findIn(page, "rowCombo")
        const text = combo.contentItem
        verify(text.truncated)
        compare(text.elide, Text.ElideRight)
        verify(text.x + text.width <= combo.indicator.x, "the text ends before the arrow")
        compare(text.x, 8)
        compare(combo.width - (text.x + text.width), 18)
        compare(combo.indicator.text, "▼")
        compare(combo.width - (combo.indicator.x + combo.indicator.width), 6)
        combo.currentIndex = 1
        verify(!text.truncated)
    }

    function test_switchSitsAtTheLeftOfItsSlot() {
        const page = createPage()
        const sw = findIn(page, "rowSwitch")
        const slot = sw.parent
        compare(slot.objectName, "rowControl")
        compare(slot.width, 110)
        const pill = sw.indicator.mapToItem(slot, 0, 0)
        compare(pill.x, 0)
        compare(sw.indicator.width, 40)
        compare(sw.indicator.height, 22)
        const knob = findIn(sw.indicator, "switchKnob")
        compare(knob.x, 3)
        compare(sw.indicator.color, ThemeManager.surfaceHover)
        mouseClick(sw, 10, sw.height / 2)
        compare(sw.checked, true)
        compare(knob.x, 21)
        compare(sw.indicator.color, ThemeManager.accent)
    }

    function test_longRowLabelWrapsAndTheSlotKeepsItsWidth() {
        const page = createPage()
        const row = findIn(page, "longRow")
        const label = findIn(row, "rowLabel")
        verify(label.lineCount > 1)
        compare(findIn(row, "rowControl").width, 110)
    }

    function test_emptySectionTitleKeepsItsLine() {
        const page = createPage()
        const title = findIn(findIn(page, "emptySection"), "sectionTitle")
        compare(title.text, "")
        verify(title.height > 0)
    }

    function test_pageNeverScrollsSideways() {
        const page = createPage()
        const column = findIn(page, "pageColumn")
        compare(column.width, page.availableWidth - 16)
        verify(findIn(page, "wideChild").width <= column.width)
        compare(page.ScrollBar.horizontal.policy, ScrollBar.AlwaysOff)
        verify(page.contentItem.contentHeight > page.height, "tall content scrolls vertically")
    }

    function test_labelsShowMarkupAndAmpersandsAsText() {
        const button = createTemporaryQmlObject("import vorn; SettingsButton { text: 'Save & <b>Connect</b>' }", testCase)
        compare(button.contentItem.textFormat, Text.PlainText)
        compare(button.contentItem.text, "Save & <b>Connect</b>")
        const sw = createTemporaryQmlObject("import vorn; SettingsSwitch { text: '<i>x</i>' }", testCase)
        compare(sw.contentItem.textFormat, Text.PlainText)
        const combo = createTemporaryQmlObject("import vorn; SettingsComboBox { model: ['<b>x</b>'] }", testCase)
        compare(combo.contentItem.textFormat, Text.PlainText)
        combo.popup.open()
        tryVerify(() => combo.popup.opened)
        const row = combo.popup.contentItem.itemAtIndex(0)
        verify(row !== null)
        compare(row.contentItem.textFormat, Text.PlainText)
        compare(row.contentItem.text, "<b>x</b>")
        combo.popup.close()
    }
}
