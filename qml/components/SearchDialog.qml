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
        hits.clear()
        const query = searchField.text.trim()
        if (query.length === 0)
            return
        const results = typeof DataStore !== "undefined" && DataStore ? DataStore.searchPages(query, 50) : []
        if (debugSearchUi)
            console.log("SEARCHUI: performSearch query=", query, "count=", results.length)
        for (const hit of results) {
            hits.append({ "pageId": hit.pageId || "", "blockId": hit.blockId || "",
                          "blockIndex": hit.blockIndex === undefined ? -1 : hit.blockIndex,
                          "pageTitle": hit.pageTitle || "", "snippet": hit.snippet || "" })
        }
    }

    function _choose(row) {
        if (row < 0 || row >= hits.count)
            return
        const hit = hits.get(row)
        resultSelected(hit.pageId, hit.blockId, hit.blockIndex)
        close()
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

    Connections {
        target: DataStore
        enabled: root.opened && searchField.text.trim().length > 0
        function onPagesChanged() { searchTimer.restart() }
        function onPageContentChanged() { searchTimer.restart() }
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
                onTextChanged: searchTimer.restart()
                Keys.onReturnPressed: root._choose(0)
                Keys.onDownPressed: {
                    resultsList.forceActiveFocus()
                    resultsList.currentIndex = 0
                }
            }
            Text {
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
                    onClicked: root._choose(hitRow.index)
                }

                Column {
                    anchors.fill: parent
                    anchors.margins: ThemeManager.spacingMedium
                    spacing: ThemeManager.spacingTiny
                    Text {
                        width: parent.width
                        text: hitRow.pageTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeNormal
                        font.weight: Font.Medium
                    }
                    Text {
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
