import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The sidebar tree of notebooks and pages, in its first form: indented rows
// with expand arrows over a PageTreeModel, opened by click or Return, kept in
// step with the store, with the inline "Notebook name" row.
Item {
    id: root

    readonly property bool databaseActive: DataStore.schemaVersion >= 0
    property var remoteCursors: []
    property bool showNewPageButton: true
    property bool showNewNotebookButton: true
    property bool showSortButton: true
    property bool showExpandArrowsAlways: false
    property bool actionsAlwaysVisible: false
    property int actionButtonSize: 20
    property bool activateOnSingleTap: true
    property bool deferStorageReloads: false
    property string sortMode: "alphabetical"
    property string selectedPageId: ""

    signal pageSelected(string pageId, string title)
    signal pageActivatedByKeyboard(string pageId, string title)
    signal pagesChanged()

    enabled: databaseActive

    function createPage(parentId, options) {
        if (!databaseActive)
            return ""
        const opts = options || {}
        const requested = opts.initialTitle !== undefined && String(opts.initialTitle).trim().length > 0
                        ? String(opts.initialTitle) : "Untitled"
        const selectAfterCreate = opts.selectAfterCreate !== undefined ? !!opts.selectAfterCreate
                                                                        : GeneralPreferences.jumpToNewPageOnCreate
        let notebookId = ""
        let depth = 0
        const parent = parentId || ""
        if (parent !== "") {
            if (_pageIndexById[parent] !== undefined) {
                const entry = _pageList[_pageIndexById[parent]]
                notebookId = entry.notebookId
                depth = entry.depth + 1
            } else {
                // No row to read the parent's place from: the store has it.
                const stored = DataStore.getPage(parent)
                notebookId = stored.notebookId || ""
                depth = (stored.depth || 0) + 1
            }
        }
        _suppressNextStoragePageReloads += 1
        const id = DataStore.createPage(requested, parent, notebookId, depth, pageModel.count)
        if (!id) {
            _suppressNextStoragePageReloads = Math.max(0, _suppressNextStoragePageReloads - 1)
            return ""
        }
        const stored = DataStore.getPage(id)
        const title = stored.title ? stored.title : requested
        _reload()
        emitPagesChangedSafe()
        if (selectAfterCreate) {
            selectedPageId = id
            const row = indexOfPageId(id)
            if (row >= 0)
                pageList.currentIndex = row
            pageSelected(id, title)
        }
        return id
    }

    function beginNewNotebook() {
        if (!databaseActive)
            return
        _inlineText = ""
        _inlineMode = "newNotebook"
        scheduleLater(() => newNotebookField.forceActiveFocus())
    }

    function getAllPages() {
        return _pageList.slice()
    }

    function selectPage(pageId) {
        if (!pageId)
            return false
        const row = indexOfPageId(pageId)
        if (row < 0)
            return false
        selectedPageId = pageId
        pageSelected(pageId, _pageList[_pageIndexById[pageId]].title)
        return true
    }

    function ensureInitialPage(preferredPageId) {
        if (preferredPageId && selectPage(preferredPageId))
            return
        if (_pageList.length > 0) {
            selectedPageId = _pageList[0].pageId
            pageSelected(_pageList[0].pageId, _pageList[0].title)
        }
    }

    function focusTree() {
        let row = indexOfPageId(selectedPageId)
        for (let i = 0; row < 0 && i < pageModel.count; ++i) {
            if (pageModel.get(i).rowVisible)
                row = i
        }
        if (row >= 0)
            pageList.currentIndex = row
        pageList.forceActiveFocus()
    }

    function updatePageTitlePreview(pageId, newTitle) {
        const row = indexOfPageId(pageId)
        if (row < 0)
            return
        pageModel.setProperty(row, "title", newTitle)
        _pageList[_pageIndexById[pageId]].title = newTitle
    }

    function updatePageTitle(pageId, newTitle) {
        const row = indexOfPageId(pageId)
        if (row < 0)
            return
        updatePageTitlePreview(pageId, newTitle)
        DataStore.renamePage(pageId, newTitle)
        emitPagesChangedSafe()
    }

    function indexOfPageId(pageId) {
        return pageModel.indexOfPageId(pageId)
    }

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        Qt.callLater(callback)
    }

    // Folds an emission asked for during an emission into one on the next
    // turn of the event loop.
    function emitPagesChangedSafe() {
        if (_pagesChangedEmitting) {
            _pagesChangedPending = true
            return
        }
        _pagesChangedEmitting = true
        try {
            pagesChanged()
        } finally {
            _pagesChangedEmitting = false
        }
        if (_pagesChangedPending) {
            _pagesChangedPending = false
            scheduleLater(emitPagesChangedSafe)
        }
    }

    // The page rows in row order and where each page stands in that list,
    // taken once per rebuild rather than row by row.
    property var _pageList: []
    property var _pageIndexById: ({})
    property var _expandedByNodeKey: ({})
    property int _suppressNextStoragePageReloads: 0
    property bool _storageReloadDeferred: false
    property bool _pagesChangedEmitting: false
    property bool _pagesChangedPending: false
    property bool _componentReady: false
    property string _inlineMode: ""
    property string _inlineText: ""
    readonly property int _rowHeight: Qt.platform.os === "android" || Qt.platform.os === "ios"
                                      ? Math.max(44, actionButtonSize) : 28

    function _shouldDefer() {
        return deferStorageReloads || !visible || width <= 0 || height <= 0
    }

    function _requestStorageReload() {
        if (_shouldDefer()) {
            _storageReloadDeferred = true
            reloadTimer.stop()
            return
        }
        reloadTimer.restart()
    }

    function _maybeFlushDeferredReload() {
        if (_storageReloadDeferred && !_shouldDefer()) {
            _storageReloadDeferred = false
            _requestStorageReload()
        }
    }

    // Rebuilds the rows from the store, keeping each row's folding.
    function _reload() {
        if (!databaseActive) {
            _inlineMode = ""
            selectedPageId = ""
            pageModel.clear()
            _indexRows()
            return false
        }
        pageModel.rebuildFromStore(DataStore, _expandedByNodeKey, sortMode || "alphabetical")
        _indexRows()
        const selectedRow = indexOfPageId(selectedPageId)
        if (selectedRow >= 0)
            pageList.currentIndex = selectedRow
        return pageModel.count > 0
    }

    function _indexRows() {
        const list = pageModel.pageListEntries()
        const indexById = {}
        for (let i = 0; i < list.length; ++i)
            indexById[list[i].pageId] = i
        _pageIndexById = indexById
        _pageList = list
    }

    // Rows absent from the map come out of a rebuild expanded, so the map
    // needs only the rows the user folded or unfolded.
    function _setExpanded(row, expanded) {
        const entry = pageModel.get(row)
        pageModel.setProperty(row, "expanded", expanded)
        pageModel.refreshDerivedState()
        _expandedByNodeKey[entry.kind === "page" ? "page:" + entry.pageId : "notebook:" + entry.notebookId] = expanded
    }

    function _commitNewNotebook() {
        const name = _inlineText.trim()
        _inlineMode = ""
        _inlineText = ""
        if (!databaseActive || name.length === 0)
            return
        DataStore.createNotebook(name)
        _reload()
        emitPagesChangedSafe()
    }

    function _activateRow(row, byKeyboard) {
        if (row < 0 || row >= pageModel.count)
            return
        const entry = pageModel.get(row)
        pageList.currentIndex = row
        if (entry.kind !== "page") {
            _setExpanded(row, !entry.expanded)
            return
        }
        if (byKeyboard || activateOnSingleTap || entry.pageId === selectedPageId) {
            selectedPageId = entry.pageId
            pageSelected(entry.pageId, entry.title)
            if (byKeyboard)
                pageActivatedByKeyboard(entry.pageId, entry.title)
        } else {
            selectedPageId = entry.pageId
        }
    }

    onVisibleChanged: _maybeFlushDeferredReload()
    onWidthChanged: _maybeFlushDeferredReload()
    onHeightChanged: _maybeFlushDeferredReload()
    onDeferStorageReloadsChanged: _maybeFlushDeferredReload()
    onSortModeChanged: {
        if (!_componentReady)
            return
        _reload()
        pagesChanged()
    }

    Component.onCompleted: {
        DataStore.initialize()
        if (!visible) {
            // A tree of the layout not shown loads when it is first shown.
            _storageReloadDeferred = true
        } else if (!_reload()) {
            DataStore.seedDefaultPages()
            _reload()
        }
        emitPagesChangedSafe()
        _componentReady = true
    }

    PageTreeModel {
        id: pageModel
    }

    Timer {
        id: reloadTimer
        interval: 40
        onTriggered: {
            if (!root.databaseActive)
                return
            root._reload()
            root.emitPagesChangedSafe()
        }
    }

    Connections {
        target: DataStore
        function onPagesChanged() {
            if (root._suppressNextStoragePageReloads > 0) {
                root._suppressNextStoragePageReloads -= 1
                root.emitPagesChangedSafe()
                return
            }
            if (!root.databaseActive) {
                root._reload()
                root.emitPagesChangedSafe()
                return
            }
            root._requestStorageReload()
        }
        function onNotebooksChanged() {
            if (!root.databaseActive) {
                root._reload()
                root.emitPagesChangedSafe()
                return
            }
            root._requestStorageReload()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: ThemeManager.spacingTiny

        RowLayout {
            Layout.fillWidth: true
            visible: root.showNewPageButton || root.showNewNotebookButton || root.showSortButton
            ToolButton {
                text: "New Page"
                visible: root.showNewPageButton
                onClicked: root.createPage("", {})
            }
            ToolButton {
                text: "New Notebook"
                visible: root.showNewNotebookButton
                onClicked: root.beginNewNotebook()
            }
            ToolButton {
                text: "Sort"
                visible: root.showSortButton
                onClicked: sortMenu.open()
                Menu {
                    id: sortMenu
                    MenuItem { text: "Alphabetical"; onTriggered: root.sortMode = "alphabetical" }
                    MenuItem { text: "Updated at"; onTriggered: root.sortMode = "updatedAt" }
                    MenuItem { text: "Created at"; onTriggered: root.sortMode = "createdAt" }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: root._inlineMode === "newNotebook" ? 36 : 0
            visible: root._inlineMode === "newNotebook"
            radius: ThemeManager.radiusSmall
            color: ThemeManager.surface
            border.width: 1
            border.color: ThemeManager.border
            clip: true

            RowLayout {
                anchors.fill: parent
                anchors.margins: ThemeManager.spacingSmall
                spacing: ThemeManager.spacingSmall
                Text {
                    text: "📁"
                    textFormat: Text.PlainText
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                }
                TextField {
                    id: newNotebookField
                    objectName: root.objectName + "_newNotebookField"
                    Layout.fillWidth: true
                    placeholderText: "Notebook name"
                    text: root._inlineText
                    color: ThemeManager.text
                    placeholderTextColor: ThemeManager.textMuted
                    onTextEdited: root._inlineText = text
                    Keys.onReturnPressed: root._commitNewNotebook()
                    Keys.onEnterPressed: root._commitNewNotebook()
                    Keys.onEscapePressed: {
                        root._inlineMode = ""
                        root._inlineText = ""
                    }
                }
            }
        }

        ListView {
            id: pageList
            objectName: root.objectName + "_list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: pageModel
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}
            Keys.onReturnPressed: root._activateRow(currentIndex, true)
            Keys.onEnterPressed: root._activateRow(currentIndex, true)

            delegate: Rectangle {
                id: rowItem
                required property int index
                required property string kind
                required property string pageId
                required property string title
                required property int depth
                required property bool expanded
                required property bool hasChildren
                required property bool rowVisible

                width: ListView.view.width
                height: rowVisible ? root._rowHeight : 0
                visible: rowVisible
                radius: ThemeManager.radiusSmall
                color: kind === "page" && pageId === root.selectedPageId ? ThemeManager.surfaceActive
                     : rowMouse.containsMouse || ListView.isCurrentItem && pageList.activeFocus ? ThemeManager.surfaceHover
                     : "transparent"

                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root._activateRow(rowItem.index, false)
                }

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: ThemeManager.spacingSmall + rowItem.depth * 16
                    spacing: ThemeManager.spacingTiny

                    Text {
                        width: 14
                        text: rowItem.hasChildren || rowItem.kind === "notebook" ? (rowItem.expanded ? "▾" : "▸") : ""
                        textFormat: Text.PlainText
                        color: ThemeManager.textSecondary
                        font.pixelSize: ThemeManager.fontSizeSmall
                        MouseArea {
                            anchors.fill: parent
                            enabled: rowItem.hasChildren
                            onClicked: root._setExpanded(rowItem.index, !rowItem.expanded)
                        }
                    }
                    Text {
                        width: rowItem.width - x - 2 * ThemeManager.spacingSmall - rowItem.depth * 16 - 18
                        text: (rowItem.kind === "notebook" ? "📁 " : "") + rowItem.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.text
                        font.family: ThemeManager.resolvedFontFamily
                        font.pixelSize: ThemeManager.fontSizeNormal
                        font.weight: rowItem.kind === "notebook" ? Font.Medium : Font.Normal
                    }
                }
            }
        }
    }
}
