// The search dialog against the real store: debounced searches, Return and the keys, storage refreshes, literal peer text.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SearchDialog"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: dialogComponent
        SearchDialog {}
    }

    Item {
        id: narrowParent
        width: 300
        height: 200
    }

    SignalSpy {
        id: selectedSpy
        signalName: "resultSelected"
    }

    // Renames a page of its own at a fixed rate, as a peer typing in
    // real time makes storage signal.
    Timer {
        id: stormTimer
        property string pageId: ""
        property int ticks: 0
        interval: 50
        repeat: true
        onTriggered: {
            ++ticks
            DataStore.renamePage(pageId, "storm filler " + ticks)
        }
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function cleanup() {
        stormTimer.stop()
    }

    function makeDialog(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties || {})
        selectedSpy.target = dialog
        selectedSpy.clear()
        return dialog
    }

    function field(dialog) { return findChild(dialog.contentItem, "searchField") }
    function list(dialog) { return findChild(dialog.contentItem, "resultsList") }

    function openWithFocus(dialog) {
        dialog.open()
        tryVerify(() => dialog.opened && field(dialog).activeFocus, 2000)
    }

    function typeQuery(dialog, text) {
        field(dialog).selectAll()
        for (const ch of text)
            keyClick(ch)
    }

    function searchFor(dialog, text, expectedCount) {
        typeQuery(dialog, text)
        tryCompare(list(dialog), "count", expectedCount, 2000)
    }

    function test_returnRightAfterTypingChoosesTheNewQuerysFirstHit() {
        const oldId = DataStore.createPage("Zebrafirst notes", "", "", 0, 0)
        const newId = DataStore.createPage("Quokkasecond notes", "", "", 0, 0)
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "zebrafirst", 1)
        typeQuery(dialog, "quokkasecond")
        keyClick(Qt.Key_Return)
        compare(selectedSpy.count, 1)
        compare(Array.from(selectedSpy.signalArguments[0]), [newId, "", -1])
        verify(!dialog.opened)
        verify(oldId !== newId)
    }

    function test_returnWithAPendingSearchThatFindsNothingChoosesNothing() {
        DataStore.createPage("Ibexonly page", "", "", 0, 0)
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "ibexonly", 1)
        typeQuery(dialog, "nothingmatchesthis")
        keyClick(Qt.Key_Return)
        compare(selectedSpy.count, 0)
        verify(dialog.opened)
        compare(list(dialog).count, 0)
    }

    // A steady stream of store changes must not hold the refresh back until
    // it stops: the new hit shows while the stream still runs.
    function test_storageStreamStillRefreshes() {
        DataStore.createPage("Walrusstream one", "", "", 0, 0)
        stormTimer.pageId = DataStore.createPage("storm filler", "", "", 0, 0)
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "walrusstream", 1)
        stormTimer.ticks = 0
        stormTimer.start()
        DataStore.createPage("Walrusstream two", "", "", 0, 0)
        tryCompare(list(dialog), "count", 2, 10000)
        verify(stormTimer.running && stormTimer.ticks >= 10, "the stream was still going")
    }

    function test_storageChangeRefreshesOnlyWhileOpenWithAQuery() {
        DataStore.createPage("Okapirefresh one", "", "", 0, 0)
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "okapirefresh", 1)
        dialog.close()
        tryVerify(() => !dialog.visible, 2000)
        DataStore.createPage("Okapirefresh two", "", "", 0, 0)
        wait(400)
        compare(list(dialog).count, 1, "a closed dialog does not search")
        dialog.open()
        tryCompare(list(dialog), "count", 2, 2000)
    }

    function test_hostileTitleShowsLiterally() {
        const title = "<b>Hostilehit</b><img src='" + testSupport.httpServerUrl + "/hit.png'>"
        DataStore.createPage(title, "", "", 0, 0)
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "hostilehit", 1)
        const row = list(dialog).itemAtIndex(0)
        const titleText = findChild(row, "searchHitTitle")
        const snippetText = findChild(row, "searchHitSnippet")
        compare(titleText.text, title)
        compare(titleText.textFormat, Text.PlainText)
        compare(snippetText.textFormat, Text.PlainText)
        verify(snippetText.text.indexOf("<b>") >= 0, "the snippet keeps the markup as text")
        wait(200)
        compare(testSupport.httpRequestCount, 0)
    }

    function test_hitsAndKeys() {
        const ids = []
        for (let i = 0; i < 5; ++i)
            ids.push(DataStore.createPage("Tapirkeys " + i, "", "", 0, 0))
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "tapirkeys", 5)
        compare(list(dialog).currentIndex, -1, "after a search no row is current")
        keyClick(Qt.Key_Down)
        verify(list(dialog).activeFocus)
        compare(list(dialog).currentIndex, 0)
        keyClick(Qt.Key_Up)
        compare(list(dialog).currentIndex, 0)
        for (let i = 0; i < 7; ++i)
            keyClick(Qt.Key_Down)
        compare(list(dialog).currentIndex, 4)
        keyClick(Qt.Key_Enter)
        compare(selectedSpy.count, 0, "keypad Enter has no binding")
        const chosen = list(dialog).itemAtIndex(4)
        keyClick(Qt.Key_Return)
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0], DataStore.searchPages("tapirkeys", 50)[4].pageId)
        compare(selectedSpy.signalArguments[0][2], -1)
        verify(!dialog.opened)
        verify(chosen !== null)
    }

    function test_returnInTheFieldChoosesRowZeroWhateverIsCurrent() {
        const ids = []
        for (let i = 0; i < 4; ++i)
            ids.push(DataStore.createPage("Gnufirst " + i, "", "", 0, 0))
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "gnufirst", 4)
        const third = list(dialog).itemAtIndex(3)
        mouseMove(third, 20, 20)
        compare(list(dialog).currentIndex, 3)
        keyClick(Qt.Key_Return)
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0], DataStore.searchPages("gnufirst", 50)[0].pageId)
    }

    function test_blockHitCarriesItsIndexAndAClickChoosesIt() {
        const id = DataStore.createPage("Plain title", "", "", 0, 0)
        DataStore.savePageContentMarkdown(id, "First paragraph\n\nSecond has the Lemurblock word")
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "lemurblock", 1)
        mouseClick(list(dialog).itemAtIndex(0))
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0], id)
        compare(selectedSpy.signalArguments[0][2], 1)
        verify(!dialog.opened)
    }

    function test_emptyStates_data() {
        return [
            { tag: "empty field", query: "", text: "Type to search..." },
            { tag: "blanks only", query: "   ", text: "No results found" },
            { tag: "no hit", query: "nohitanywhere", text: "No results found" }
        ]
    }

    function test_emptyStates(data) {
        const dialog = makeDialog()
        openWithFocus(dialog)
        typeQuery(dialog, data.query)
        if (data.query === "")
            keyClick(Qt.Key_Delete)
        wait(300)
        compare(list(dialog).count, 0)
        compare(findChild(dialog.contentItem, "searchEmptyText").text, data.text)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(selectedSpy.count, 0)
        verify(dialog.opened)
    }

    function test_reopeningKeepsTheQuerySelectedAndTheHits() {
        DataStore.createPage("Yakreopen", "", "", 0, 0)
        const dialog = makeDialog()
        openWithFocus(dialog)
        searchFor(dialog, "yakreopen", 1)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible, 2000)
        compare(selectedSpy.count, 0)
        openWithFocus(dialog)
        compare(field(dialog).text, "yakreopen")
        compare(field(dialog).selectedText, "yakreopen")
        compare(list(dialog).count, 1)
        mouseClick(findChild(dialog.contentItem, "searchEscLabel"))
        tryVerify(() => !dialog.visible, 2000)
        compare(selectedSpy.count, 0)
    }

    function test_sizeFollowsANarrowParent() {
        const dialog = makeDialog({ parent: narrowParent })
        compare(dialog.width, 300 - 2 * ThemeManager.spacingMedium)
        compare(dialog.height, 200 - 2 * ThemeManager.spacingMedium)
        narrowParent.width = 10
        compare(dialog.width, 0)
        narrowParent.width = 300
    }
}
