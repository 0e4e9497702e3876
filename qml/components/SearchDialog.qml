import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The page search: a query field over the hits of DataStore.searchPages.
// Choosing a hit reports it and closes the popup.
Popup {
    id: root

    readonly property bool debugSearchUi: Qt.application.arguments.indexOf("--debug-search-ui") >= 0

    signal resultSelected(string pageId, string blockId, int blockIndex)

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(560, Math.max(0, parent.width - 2 * ThemeManager.spacingMedium)) : 560
    height: parent ? Math.min(400, Math.max(0, parent.height - 2 * ThemeManager.spacingMedium)) : 400
    padding: 0

    function performSearch() {
        searchTimer.stop()
        storageBurstTimer.stop()
        hits.clear()
        const query = searchField.text.trim()
        if (query.length === 0)
            return
        const results = typeof DataStore !== "undefined" && DataStore ? DataStore.searchPages(query, 50) : []
        if (debugSearchUi) {
            console.log("SEARCHUI: performSearch query=", query, "count=", results.length)
            if (results.length > 0) {
                const first = results[0]
                console.log("SEARCHUI: first result pageId=", first.pageId || "", "blockId=", first.blockId || "",
                            "blockIndex=", root._blockIndexOf(first), "pageTitle=", first.pageTitle || "")
            }
        }
        for (const hit of results) {
            hits.append({ "pageId": String(hit.pageId || ""), "blockId": String(hit.blockId || ""),
                          "blockIndex": root._blockIndexOf(hit),
                          "pageTitle": String(hit.pageTitle || ""), "snippet": String(hit.snippet || ""),
                          "rank": Number(hit.rank || 0) })
        }
        // New hits are a new list: no row of the old one stays current.
        resultsList.currentIndex = -1
    }

    function _blockIndexOf(hit) {
        return hit.blockIndex === undefined || hit.blockIndex === null ? -1 : Number(hit.blockIndex)
    }

    function _choose(row) {
        if (row < 0 || row >= hits.count)
            return
        const hit = hits.get(row)
        resultSelected(hit.pageId, hit.blockId, hit.blockIndex)
        close()
    }

    // Return in the field means the query as typed: a search still waiting
    // for its debounce runs first, so the first hit is never a stale one.
    function _chooseFirstForQuery() {
        if (searchTimer.running)
            performSearch()
        if (hits.count === 0)
            return
        if (debugSearchUi) {
            const hit = hits.get(0)
            console.log("SEARCHUI: return-select first result pageId=", hit.pageId, "blockId=", hit.blockId,
                        "blockIndex=", hit.blockIndex)
        }
        _choose(0)
    }

    function _chooseClicked(row) {
        if (row < 0 || row >= hits.count)
            return
        if (debugSearchUi) {
            const hit = hits.get(row)
            console.log("SEARCHUI: click result index=", row, "pageId=", hit.pageId, "blockId=", hit.blockId,
                        "blockIndex=", hit.blockIndex)
        }
        _choose(row)
    }

    // Storage changes restart the debounce, but a steady stream of them (a
    // peer typing in real time) must not postpone the refresh forever: the
    // burst's first change starts a 1 s deadline that runs the search.
    function _storageChanged() {
        searchTimer.restart()
        if (!storageBurstTimer.running)
            storageBurstTimer.start()
    }

    onOpened: {
        searchField.forceActiveFocus()
        searchField.selectAll()
        searchTimer.restart()
    }

    background: Rectangle {
        color: ThemeManager.surface
        border.width: 1
        border.color: ThemeManager.border
        radius: ThemeManager.radiusLarge
    }

    ListModel {
        id: hits
    }

    Timer {
        id: searchTimer
        interval: 200
        onTriggered: root.performSearch()
    }

    Timer {
        id: storageBurstTimer
        interval: 1000
        onTriggered: if (searchTimer.running) root.performSearch()
    }

    Connections {
        target: typeof DataStore !== "undefined" ? DataStore : null
        enabled: root.opened && searchField.text.trim().length > 0
        function onPagesChanged() { root._storageChanged() }
        function onPageContentChanged(pageId) { root._storageChanged() }
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Layout.leftMargin: ThemeManager.spacingMedium
            Layout.rightMargin: ThemeManager.spacingMedium
            spacing: ThemeManager.spacingSmall

            Text {
                text: "🔍"
                textFormat: Text.PlainText
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeLarge
            }
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "Find..."
                color: ThemeManager.text
                placeholderTextColor: ThemeManager.textMuted
                font.pixelSize: ThemeManager.fontSizeNormal
                background: null
                onTextChanged: {
                    // Typing keeps the plain debounce; the deadline is for storage bursts.
                    storageBurstTimer.stop()
                    searchTimer.restart()
                }
                Keys.onReturnPressed: root._chooseFirstForQuery()
                Keys.onDownPressed: {
                    resultsList.forceActiveFocus()
                    resultsList.currentIndex = 0
                }
            }
            Text {
                objectName: "searchEscLabel"
                text: "ESC"
                textFormat: Text.PlainText
                color: ThemeManager.textMuted
                font.pixelSize: ThemeManager.fontSizeSmall
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.close()
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: ThemeManager.border
        }

        ListView {
            id: resultsList
            objectName: "resultsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: hits
            currentIndex: -1
            Keys.onReturnPressed: root._choose(currentIndex)

            delegate: Rectangle {
                id: hitRow
                objectName: "searchHit_" + index
                required property int index
                required property string pageTitle
                required property string snippet
                width: ListView.view.width
                height: 64
                color: ListView.isCurrentItem ? ThemeManager.surfaceHover : "transparent"

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: resultsList.currentIndex = hitRow.index
                    onPressed: resultsList.currentIndex = hitRow.index
                    onClicked: root._chooseClicked(hitRow.index)
                }

                Column {
                    anchors.fill: parent
                    anchors.margins: ThemeManager.spacingMedium
                    spacing: ThemeManager.spacingTiny
                    Text {
                        objectName: "searchHitTitle"
                        width: parent.width
                        text: hitRow.pageTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeNormal
                        font.weight: Font.Medium
                    }
                    Text {
                        objectName: "searchHitSnippet"
                        width: parent.width
                        text: hitRow.snippet
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: ThemeManager.textSecondary
                        font.pixelSize: ThemeManager.fontSizeSmall
                    }
                }
            }

            Text {
                objectName: "searchEmptyText"
                anchors.centerIn: parent
                visible: hits.count === 0
                text: searchField.text.length === 0 ? "Type to search..." : "No results found"
                textFormat: Text.PlainText
                color: ThemeManager.textMuted
                font.pixelSize: ThemeManager.fontSizeNormal
            }
        }
    }
}
