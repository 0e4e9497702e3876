// A database that cannot be opened (not a database, or made by a newer Vorn): the window says so with the
// reason and the path, shows no page that could not be saved, leaves the file as it was, and opens another one.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowUnopenableStore"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    function cleanup() {
        harness.close()
    }

    function pathUrl(path) {
        return DataStore.urlFromLocalPath(path).toString()
    }

    function typeText(text) {
        for (const ch of text)
            keyClick(ch)
    }

    // The store starts closed on the file `path` holds.
    function openOn(path) {
        DataStore.closeDatabase()
        testFiles.pinDatabase(path)
        return harness.open(1200, 800)
    }

    function test_fileThatIsNoDatabase() {
        const broken = testFiles.path("garbage.db")
        verify(testFiles.write(broken, "Shopping list\n- milk\n- bread\n".repeat(50)))
        const before = testFiles.digest(broken)
        const win = openOn(broken)

        const view = harness.child("databaseUnavailableView")
        tryVerify(() => view.visible, 3000, "the window says the database did not open")
        compare(harness.child("databaseUnavailableTitle").text, "The database could not be opened")
        compare(harness.child("databaseUnavailableReason").text, "Failed to open database: file is not a database")
        compare(harness.child("databaseUnavailablePath").text, broken)
        compare(win.databaseActive, false)
        compare(win.currentPage, null)
        compare(harness.child("blockEditor").enabled, false)
        const choose = harness.child("databaseUnavailableChooseButton")
        verify(choose.activeFocus, "the choice is under the keyboard")

        // Clicks and keys reach nothing beneath: no page is made or typed into.
        mouseClick(win.contentItem, 600, 300)
        mouseDoubleClickSequence(win.contentItem, 120, 200)
        typeText("typed")
        keyClick(Qt.Key_N, Qt.ControlModifier)
        wait(100)
        verify(view.visible)
        compare(win.currentPage, null)
        compare(testFiles.digest(broken), before)

        // Another database, chosen with the picker, opens in its place.
        const other = testFiles.path("other.db")
        verify(testFiles.write(other, ""))
        mouseClick(choose)
        const picker = harness.child("databaseUnavailablePicker")
        tryCompare(picker, "opened", true)
        const field = findChild(picker.contentItem, "databaseUnavailablePathField")
        verify(field !== null)
        mouseClick(field)
        field.selectAll()
        typeText(other)
        keyClick(Qt.Key_Return)
        compare(picker.selectedUrl.toString(), pathUrl(other))
        mouseClick(findChild(picker.contentItem, "pickerAcceptButton"))
        tryVerify(() => win.databaseActive, 3000, "the chosen database opened")
        tryCompare(picker, "visible", false)
        tryCompare(view, "visible", false)
        compare(DataStore.databasePath, other)
        tryVerify(() => win.currentPage !== null, 5000, "a page of the chosen database opened")
        compare(testFiles.digest(broken), before)
    }

    function test_databaseOfANewerVersion() {
        const newer = testFiles.path("newer.db")
        verify(testFiles.write(newer, ""))
        DataStore.closeDatabase()
        testFiles.pinDatabase(newer)
        verify(DataStore.initialize())
        DataStore.createPage("Written by the newer build", "", DataStore.defaultNotebookId(), 1, 0)
        DataStore.closeDatabase()
        verify(testFiles.setSchemaVersion(newer, 99))
        const before = testFiles.digest(newer)

        const win = openOn(newer)
        const view = harness.child("databaseUnavailableView")
        tryVerify(() => view.visible, 3000, "the window says the database did not open")
        compare(harness.child("databaseUnavailableReason").text,
                "This database was made by a newer version of Vorn (schema 99; this version reads up to 29).")
        compare(harness.child("databaseUnavailablePath").text, newer)
        compare(win.databaseActive, false)
        compare(win.currentPage, null)
        wait(200)
        compare(testFiles.digest(newer), before)

        // Quit closes the window.
        mouseClick(harness.child("databaseUnavailableQuitButton"))
        tryCompare(win, "visible", false)
    }
}
