import QtQuick
import QtQuick.Controls
import vorn

// The small page picker that a slash command opens at the caret: it lists
// the pages whose titles contain the query and ends by naming one
// (pageSelected) or by asking the host for a new child page
// (createPageRequested). It chooses only; the host does the rest.
Popup {
    id: picker

    property var availablePages: []
    property string parentPageId: ""
    property string queryText: ""
    property var matches: []
    property int currentIndex: 0

    signal pageSelected(string pageId, string pageTitle)
    signal createPageRequested(string title)

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        Qt.callLater(function() { callback() })
    }

    function updateMatches() {
        const pages = picker.availablePages || []
        const query = (picker.queryText || "").trim().toLowerCase()
        const found = []
        for (let i = 0; i < pages.length && found.length < 20; ++i) {
            const page = pages[i]
            if (!page)
                continue
            if (query === "" || String(page.title || "").toLowerCase().includes(query))
                found.push(page)
        }
        picker.matches = found
        picker.currentIndex = 0
    }

    function openAt(x, y, initialQuery) {
        picker.queryText = initialQuery === undefined || initialQuery === null ? "" : String(initialQuery)
        if (queryField.text !== picker.queryText)
            queryField.text = picker.queryText
        picker.updateMatches()
        const w = picker.parent ? picker.parent.width : 10000
        const h = picker.parent ? picker.parent.height : 10000
        picker.x = Math.max(0, Math.min(w - picker.width, x))
        picker.y = Math.max(0, Math.min(h - picker.height, y))
        picker.open()
        picker.scheduleLater(function() { queryField.forceActiveFocus() })
    }

    function titleOf(page) {
        const title = page && page.title !== undefined && page.title !== null ? String(page.title) : ""
        return title === "" ? "Untitled" : title
    }

    function acceptCurrent() {
        const query = (picker.queryText || "").trim()
        const match = picker.currentIndex >= 0 && picker.currentIndex < picker.matches.length
                      ? picker.matches[picker.currentIndex] : null
        // A query that names the highlighted page picks it: the user typed
        // its title, so a new page of the same name is not what was meant.
        if (match && match.pageId) {
            picker.pageSelected(String(match.pageId), picker.titleOf(match))
            picker.close()
            return
        }
        if (query !== "") {
            picker.createPageRequested(query)
            picker.close()
        }
    }

    function _select(index) {
        const match = picker.matches[index]
        if (!match)
            return
        picker.pageSelected(String(match.pageId || ""), picker.titleOf(match))
        picker.close()
    }

    function _handleKey(event) {
        if (event.key === Qt.Key_Up) {
            event.accepted = true
            picker.currentIndex = Math.max(0, picker.currentIndex - 1)
        } else if (event.key === Qt.Key_Down) {
            event.accepted = true
            picker.currentIndex = Math.min(picker.matches.length - 1, picker.currentIndex + 1)
        } else if (event.key === Qt.Key_Return) {
            event.accepted = true
            picker.acceptCurrent()
        } else if (event.key === Qt.Key_Escape) {
            event.accepted = true
            picker.close()
        }
    }

    width: picker.parent ? Math.min(420, picker.parent.width) : 420
    height: Math.min(260, 60 + 34 * picker.matches.length)
    padding: ThemeManager.spacingSmall
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: ThemeManager.surface
        border.width: 1
        border.color: ThemeManager.border
        radius: ThemeManager.radiusMedium
    }

    contentItem: Column {
        spacing: ThemeManager.spacingSmall

        TextField {
            id: queryField
            objectName: "inlinePagePickerQuery"
            width: parent.width
            placeholderText: "Page\u2026"
            placeholderTextColor: ThemeManager.textMuted
            color: ThemeManager.text
            selectByMouse: true
            background: Rectangle {
                radius: ThemeManager.radiusSmall
                color: ThemeManager.surfaceHover
                border.width: 1
                border.color: ThemeManager.border
            }
            Keys.onPressed: (event) => picker._handleKey(event)
            onTextEdited: {
                picker.queryText = queryField.text
                picker.updateMatches()
            }
        }

        ListView {
            id: matchList
            objectName: "inlinePagePickerList"
            width: parent.width
            height: Math.max(0, parent.height - queryField.height - parent.spacing
                                - (createButton.visible ? createButton.height + parent.spacing : 0))
            clip: true
            model: picker.matches
            currentIndex: picker.currentIndex
            boundsBehavior: Flickable.StopAtBounds
            Keys.onPressed: (event) => picker._handleKey(event)
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)

            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : 0
                height: 34
                radius: ThemeManager.radiusSmall
                color: row.index === picker.currentIndex ? ThemeManager.surfaceHover : "transparent"

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: ThemeManager.spacingSmall
                    width: parent.width - 2 * ThemeManager.spacingSmall
                    text: picker.titleOf(row.modelData)
                    textFormat: Text.PlainText
                    color: ThemeManager.text
                    elide: Text.ElideRight
                }

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: picker.currentIndex = row.index
                    onClicked: picker._select(row.index)
                }
            }
        }

        Button {
            id: createButton
            objectName: "inlinePagePickerCreate"
            width: parent.width
            visible: picker.queryText.trim() !== ""
            onClicked: {
                const query = picker.queryText.trim()
                if (query === "")
                    return
                picker.createPageRequested(query)
                picker.close()
            }
            contentItem: Text {
                text: "Create \"" + picker.queryText.trim() + "\" as child page"
                textFormat: Text.PlainText
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeSmall
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: ThemeManager.radiusSmall
                color: createButton.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
                border.width: 1
                border.color: ThemeManager.border
            }
        }
    }
}
