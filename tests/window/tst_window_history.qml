// View history of the main window: the back and forward stacks under visits, Back and Forward, depth limits and vanished pages.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowHistory"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    // Letter to page id, made afresh for every row (a row may delete pages).
    property var ids: ({})

    function init() {
        const made = {}
        for (const letter of ["A", "B", "C", "D", "E"])
            made[letter] = harness.newPage("History " + letter)
        ids = made
    }

    function cleanup() {
        harness.close()
        GeneralPreferences.viewHistoryDepth = 50
    }

    function letters(list) {
        return list.map(id => Object.keys(ids).find(letter => ids[letter] === id) || "?").join("")
    }

    // Steps: a letter is a recorded visit, "<" Back, ">" Forward, "-X" deletes
    // page X through the store, a number sets the depth preference.
    function run(win, steps) {
        for (const step of steps) {
            if (step === "<")
                win.navigateBackInHistory()
            else if (step === ">")
                win.navigateForwardInHistory()
            else if (step.startsWith("-"))
                DataStore.deletePage(ids[step.substring(1)])
            else if (/^-?\d+$/.test(step))
                GeneralPreferences.viewHistoryDepth = parseInt(step, 10)
            else
                verify(win.navigateToPage(ids[step], { "recordHistory": true, "syncSelection": false,
                                                       "openMobileEditor": true }), step)
        }
    }

    function test_stacks_data() {
        return [
            { tag: "depth 3 keeps the last three", steps: ["3", "A", "B", "C", "D", "E"],
              back: "BCD", forward: "", shown: "E" },
            { tag: "a revisit moves the page to the end", steps: ["A", "B", "A"],
              back: "AB", forward: "", shown: "A" },
            { tag: "two Backs after a revisit", steps: ["A", "B", "A", "<", "<"],
              back: "", forward: "AB", shown: "A" },
            { tag: "Forward after Back", steps: ["A", "B", "C", "<", "<", ">"],
              back: "A", forward: "C", shown: "B" },
            { tag: "the shown page again keeps back, empties forward", steps: ["A", "B", "C", "<", "B"],
              back: "A", forward: "", shown: "B" },
            { tag: "a visit after Back empties forward", steps: ["A", "B", "C", "<", "D"],
              back: "AB", forward: "", shown: "D" },
            { tag: "lowering the depth trims at once", steps: ["A", "B", "C", "D", "2"],
              back: "BC", forward: "", shown: "D" },
            { tag: "deleted pages leave both stacks", steps: ["A", "B", "C", "D", "E", "<", "<", "-B", "-E"],
              back: "A", forward: "D", shown: "C" },
            { tag: "Back after a deletion skips the page", steps: ["A", "B", "C", "-B", "<", "<"],
              back: "", forward: "C", shown: "A" },
        ]
    }

    function test_stacks(data) {
        const win = harness.open(900, 700)
        win.currentPage = null // the start-up page stays out of the stacks
        win.viewBackHistory = []
        win.viewForwardHistory = []
        run(win, data.steps)
        compare(letters(win.viewBackHistory), data.back, "back")
        compare(letters(win.viewForwardHistory), data.forward, "forward")
        compare(win.currentPage.id, ids[data.shown], "shown")
        compare(win.canNavigateBackInHistory(), data.back.length > 0)
        compare(harness.child("viewHistoryBackButton").enabled, data.back.length > 0)
        compare(harness.child("viewHistoryForwardButton").enabled, data.forward.length > 0)
    }

    function test_vanishedBackTargetIsDropped() {
        const win = harness.open(900, 700)
        win.currentPage = null
        win.viewBackHistory = []
        win.viewForwardHistory = []
        run(win, ["A", "B", "C"])
        // Removed behind the window's back: no store signal reaches it.
        win.viewBackHistory = [ids.A, "00000000-0000-0000-0000-00000000dead"]
        win.navigateBackInHistory()
        compare(win.currentPage.id, ids.C)
        compare(letters(win.viewBackHistory), "A")
        compare(letters(win.viewForwardHistory), "C")
    }

    function test_depthPreference_data() {
        return [
            { tag: "0 counts as 50", value: 0, depth: 50 },
            { tag: "500 is held to 200", value: 500, depth: 200 },
            { tag: "-3 is raised to 1", value: -3, depth: 1 },
            { tag: "12 stays", value: 12, depth: 12 },
        ]
    }

    function test_depthPreference(data) {
        const win = harness.open(900, 700)
        GeneralPreferences.viewHistoryDepth = data.value
        compare(win.normalizedViewHistoryDepth(), data.depth)
    }

    function test_unknownPageChangesNothing() {
        const win = harness.open(900, 700)
        run(win, ["A", "B"])
        const back = win.viewBackHistory
        compare(DataStore.lastViewedPageId(), ids.B)
        verify(!win.navigateToPage("00000000-0000-0000-0000-00000000beef", {}))
        verify(!win.navigateToPage("", {}))
        compare(win.currentPage.id, ids.B)
        compare(win.viewBackHistory, back)
        compare(DataStore.lastViewedPageId(), ids.B)
    }

    function test_backButtonGoesBack() {
        const win = harness.open(900, 700)
        run(win, ["A", "B"])
        mouseClick(harness.child("viewHistoryBackButton"))
        compare(win.currentPage.id, ids.A)
        compare(harness.child("blockEditor").pageId, ids.A)
        compare(harness.child("pageTree").selectedPageId, ids.A)
        mouseClick(harness.child("viewHistoryForwardButton"))
        compare(win.currentPage.id, ids.B)
    }
}
