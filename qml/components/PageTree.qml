import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The sidebar tree of notebooks and pages: loads from the store and follows
// its signals, keeps folding per database, selection, keys and typeahead,
// creates, renames, moves, deletes and imports pages. Its functions use the
// full model's row indices; the list shows only the visible rows.
Item {
    id: root

    readonly property bool databaseActive: DataStore.schemaVersion >= 0
    property bool collapsed: false
    property bool showNewPageButton: true
    property bool showNewNotebookButton: true
    property bool showSortButton: true
    property bool showExpandArrowsAlways: false
    property bool actionsAlwaysVisible: false
    property bool activateOnSingleTap: true
    property int actionButtonSize: 20
    property bool deferStorageReloads: false
    property string selectedPageId: ""
    property var selectedNodeKeys: []
    // The selection as a set, so each row looks itself up at once.
    readonly property var selectedNodeKeySet: {
        const set = {}
        for (const key of selectedNodeKeys)
            set[key] = true
        return set
    }
    property string sortMode: "alphabetical"
    property bool enableContextMenu: true
    property var remoteCursors: []
    property int remoteCursorsRevision: 0
    // Pages whose merged conflict text awaits acceptance, as a set of ids.
    property var mergeAwaitingPages: ({})
    property string expansionStateScope: ""
    property string templatesNotebookName: "Templates"
    property string titleDisplayMode: GeneralPreferences.pageTreeTitleDisplayMode
    readonly property bool debugUi: Qt.application.arguments.indexOf("--debug-ui") >= 0
    readonly property bool debugSyncUi: Qt.application.arguments.indexOf("--debug-sync-ui") >= 0
                                        || (typeof debugSyncUiEnabled !== "undefined" && !!debugSyncUiEnabled)
    property bool typeaheadCaseSensitive: GeneralPreferences.pageTreeTypeaheadCaseSensitive
    property int typeaheadTimeoutMs: 700

    signal pageSelected(string pageId, string title)
    signal pagesChanged()
    signal pageActivatedByKeyboard(string pageId, string title)
    // After pageSelected for a page this tree has just made and selected.
    signal newPageOpened(string pageId)
    signal newNotebookRequested()

    enabled: databaseActive

    // ---- page list for the host -------------------------------------------

    function getAllPages() {
        // Read so that a host's binding follows every change of the rows.
        void _pageListRevision
        void pageModel.count
        return pageModel.pageListEntries()
    }

    // The ids of getAllPages' pages, in its order.
    function getAllPageIds() {
        void _pageListRevision
        void pageModel.count
        return pageModel.pageIds()
    }

    function selectPage(pageId) {
        if (!pageId)
            return false
        const row = indexOfPageId(pageId)
        if (row < 0)
            return false
        selectedPageId = pageId
        setSingleSelectionAtIndex(row)
        pageSelected(pageId, pageModel.get(row).title)
        return true
    }

    function ensureInitialPage(preferredPageId) {
        if (preferredPageId && selectPage(preferredPageId))
            return
        for (let i = 0; i < pageModel.count; ++i) {
            const row = pageModel.get(i)
            if (row.kind === "page") {
                selectedPageId = row.pageId
                setSingleSelectionAtIndex(i)
                pageSelected(row.pageId, row.title)
                return
            }
        }
    }

    function createDefaultPages() {
        DataStore.seedDefaultPages()
        loadPagesFromStorage()
    }

    function resetToDefaults() {
        createDefaultPages()
        if (pageModel.count > 0)
            ensureInitialPage("")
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

    // ---- loading ----------------------------------------------------------

    function _clearTreeState() {
        cancelInlineEdit()
        selectedPageId = ""
        selectedNodeKeys = []
        _selectionAnchorIndex = -1
    }

    function loadPagesFromStorage() {
        const loadStartedMs = debugSyncUi ? Date.now() : 0
        if (debugUi) uiDebugPageTree(databaseActive ? "loadPagesFromStorage:start" : "loadPagesFromStorage:inactiveDatabase", {})
        if (!databaseActive) {
            _clearTreeState()
            _lastTreeSnapshotKey = ""
            _pendingViewportContentY = -1
            clearPendingViewportRestore()
            pageModel.clear()
            _lastStableContentHeight = 0
            _pageListRevision += 1
            _setKeyboardIndex(-1)
            return false
        }
        try {
            const selected = selectedPageId
            const hadFocus = pageList.activeFocus
            // Another database (or scope) than the one the stored map was
            // read for: read its own map, which wins over the rows on screen.
            const scopeKey = expansionStateScopeKey()
            let persistedWins = false
            if (scopeKey !== _persistedScopeKey) {
                _flushPersistedExpandedState()
                persistedWins = pageModel.readStoredExpansionState(DataStore, scopeKey)
            }
            const withTimes = hadFocus && (sortMode === "updatedAt" || sortMode === "createdAt")
            const snapshot = snapshotPageListViewport()
            if (debugSyncUi) debugLogPageTreeViewport("load:start", {})
            const result = pageModel.loadFromStore(DataStore, persistedWins, sortMode || "alphabetical",
                                                   _lastTreeSnapshotKey, withTimes)
            if (!result.ok)
                throw new Error("the store cannot be read")
            if (result.rebuilt) {
                if (_pendingViewportContentY >= 0) {
                    snapshot.valid = true
                    snapshot.contentY = _pendingViewportContentY
                    _pendingViewportContentY = -1
                    if (debugSyncUi) debugLogPageTreeViewport("load:usePending", { "snapshotY": snapshot.contentY })
                }
                _keyboardIndex = -1
                refreshTreeDerivedState()
                _persistRowExpandedState()
                _pageListRevision += 1
                _lastStableContentHeight = 0
                restorePageListViewport(snapshot)
                _lastTreeSnapshotKey = result.key
                if (pageList._cacheFill < 1)
                    pageListCacheRefill.restart()
            } else {
                refreshTreeDerivedState()
            }
            if (selected !== "") {
                const row = indexOfPageId(selected)
                if (row >= 0)
                    _setKeyboardIndex(row)
            } else if (hadFocus) {
                syncCurrentIndexToSelection()
            }
            const hasAny = result.pageCount > 0 || result.notebookCount > 0
            if (debugSyncUi) _logLoadResult(result, snapshot, loadStartedMs)
            if (!hasAny) {
                _clearTreeState()
            } else {
                selectedNodeKeys = selectedNodeKeys.filter(key => {
                    const parts = String(key).split(":")
                    if (parts.length !== 2)
                        return false
                    return parts[0] === "page" ? indexOfPageId(parts[1]) >= 0
                         : parts[0] === "notebook" ? indexOfNotebookId(parts[1]) >= 0 : false
                })
            }
            if (debugUi) uiDebugPageTree("loadPagesFromStorage:end", { "hasAny": hasAny, "selectedIndex": indexOfPageId(selectedPageId) })
            return hasAny
        } catch (e) {
            console.warn("Error loading pages:", e)
            if (debugUi) uiDebugPageTree("loadPagesFromStorage:error", { "error": e })
            _clearTreeState()
            _pendingViewportContentY = -1
            clearPendingViewportRestore()
            pageModel.clear()
            _pageListRevision += 1
            return false
        }
    }

    function refreshTreeDerivedState() {
        pageModel.refreshDerivedState()
        _syncListCurrentIndex()
        if (debugSyncUi) _logVisibleRowsChange()
    }

    function shouldDeferStorageReload() {
        return deferStorageReloads || !visible || width <= 0 || height <= 0
    }

    function deferStorageReload(reason) {
        _storageReloadDeferred = true
        loadPagesDebounceTimer.stop()
        if (debugUi) uiDebugPageTree("storageReload:deferred", { "reason": reason })
    }

    // A burst folds into one reload 40 ms after its last signal, but never
    // later than 1 s after its first, so a steady stream still shows.
    function requestStorageReload(reason) {
        if (shouldDeferStorageReload()) {
            deferStorageReload(reason)
            return
        }
        const now = Date.now()
        if (!loadPagesDebounceTimer.running)
            _reloadBurstStartMs = now
        loadPagesDebounceTimer.interval = Math.max(0, Math.min(40, 1000 - (now - _reloadBurstStartMs)))
        loadPagesDebounceTimer.restart()
    }

    function maybeFlushDeferredStorageReload() {
        if (_storageReloadDeferred && !shouldDeferStorageReload()) {
            _storageReloadDeferred = false
            // The changes held back came while the tree waited: there is no
            // burst left to fold in, and at start-up the window's page
            // waits for this reload.
            _reloadBurstStartMs = Date.now()
            loadPagesDebounceTimer.interval = 0
            loadPagesDebounceTimer.restart()
        }
    }

    // ---- expansion --------------------------------------------------------

    function nodeKeyForParts(kind, pageId, notebookId) {
        return kind === "notebook" ? "notebook:" + (notebookId || "") : "page:" + (pageId || "")
    }
    function nodeKeyForRow(row) {
        if (!row || row.kind === undefined)
            return ""
        return nodeKeyForParts(row.kind || "page", row.pageId, row.notebookId)
    }
    function nodeKeyForIndex(rowIndex) {
        return _validIndex(rowIndex) ? nodeKeyForRow(pageModel.get(rowIndex)) : ""
    }
    function hasChildrenAtIndex(rowIndex) {
        return _validIndex(rowIndex) && pageModel.get(rowIndex).hasChildren
    }
    function rowVisible(rowIndex) {
        return _validIndex(rowIndex) && pageModel.get(rowIndex).rowVisible
    }
    function toggleExpandedAtIndex(rowIndex) {
        if (!hasChildrenAtIndex(rowIndex))
            return
        setExpandedAtIndex(rowIndex, !pageModel.get(rowIndex).expanded)
    }
    function setExpandedAtIndex(rowIndex, nextExpanded) {
        if (!hasChildrenAtIndex(rowIndex) || pageModel.get(rowIndex).expanded === !!nextExpanded)
            return
        snapshotPageListViewportForFold()
        // Sets the flag, re-derives the rows and records the flag in the stored map.
        pageModel.setExpandedAt(rowIndex, !!nextExpanded)
        refreshTreeDerivedState()
        _schedulePersistWrite()
    }
    function setExpandedForAllRows(nextExpanded) {
        snapshotPageListViewportForFold()
        if (pageModel.setExpandedForAll(!!nextExpanded) > 0) {
            refreshTreeDerivedState()
            _schedulePersistWrite()
        }
    }
    function collapseAll() { setExpandedForAllRows(false) }
    function expandAll() { setExpandedForAllRows(true) }
    function hasAnyExpandableRowsWithState(expandedValue) {
        return pageModel.hasExpandableRowWithState(!!expandedValue)
    }
    function snapshotExpandedState() {
        return pageModel.expansionState()
    }
    function expansionStateScopeKey() {
        if (expansionStateScope !== "")
            return expansionStateScope
        return DataStore.databasePath !== "" ? DataStore.databasePath : "default"
    }
    function _cleanExpansionMap(map) {
        const clean = {}
        for (const key in map) {
            if (key !== "")
                clean[key] = !!map[key]
        }
        return clean
    }
    function loadPersistedExpandedState() {
        const stored = DataStore.pageTreeExpansionState(expansionStateScopeKey())
        return stored ? _cleanExpansionMap(stored) : ({})
    }
    // The map belongs to the scope it was read for; it is written there by
    // a short timer (flushed on scope change and destruction), so one fold
    // of a large tree costs no settings write. The model holds it, so no
    // map of every row passes through here.
    function persistExpandedState(stateByNodeKey) {
        pageModel.keepExpansionState(stateByNodeKey || {})
        _schedulePersistWrite()
    }
    function _persistRowExpandedState() {
        pageModel.keepRowExpansionState()
        _schedulePersistWrite()
    }
    function _schedulePersistWrite() {
        if (_persistedScopeKey === "")
            _persistedScopeKey = expansionStateScopeKey()
        persistTimer.restart()
    }
    function _flushPersistedExpandedState() {
        persistTimer.stop()
        pageModel.writeStoredExpansionState(DataStore)
    }
    function restoreExpandedState(stateByNodeKey) {
        if (!stateByNodeKey)
            return
        if (debugSyncUi) _logRestoreExpandedState(stateByNodeKey)
        for (let i = 0; i < pageModel.count; ++i) {
            const key = nodeKeyForRow(pageModel.get(i))
            if (stateByNodeKey[key] !== undefined && pageModel.get(i).expanded !== !!stateByNodeKey[key])
                pageModel.setProperty(i, "expanded", !!stateByNodeKey[key])
        }
        refreshTreeDerivedState()
    }

    // ---- selection and keyboard -------------------------------------------

    function _rowAt(i) {
        return pageModel.get(i)
    }
    function _validIndex(i) {
        return i >= 0 && i < pageModel.count
    }
    function indexOfPageId(pageId) {
        return pageModel.indexOfPageId(pageId)
    }
    function indexOfNotebookId(notebookId) {
        return notebookId ? pageModel.indexOfNotebookId(notebookId) : -1
    }
    function indexOfFirstNotebookRow() {
        for (let i = 0; i < pageModel.count; ++i) {
            if (pageModel.get(i).kind === "notebook")
                return i
        }
        return -1
    }
    function selectedNodeCount() { return selectedNodeKeys.length }
    function isNodeKeySelected(key) { return selectedNodeKeys.indexOf(key) >= 0 }
    function isRowSelectedAtIndex(rowIndex) {
        return _validIndex(rowIndex) && isNodeKeySelected(nodeKeyForIndex(rowIndex))
    }
    function setSelectionKeys(keys) {
        const unique = []
        for (const key of keys || []) {
            if (key && unique.indexOf(key) < 0)
                unique.push(key)
        }
        selectedNodeKeys = unique
    }
    function setSingleSelectionAtIndex(rowIndex) {
        if (!_validIndex(rowIndex))
            return
        setSelectionKeys([nodeKeyForIndex(rowIndex)])
        _selectionAnchorIndex = rowIndex
    }
    function toggleSelectionAtIndex(rowIndex) {
        if (!_validIndex(rowIndex))
            return
        const key = nodeKeyForIndex(rowIndex)
        if (isNodeKeySelected(key))
            setSelectionKeys(selectedNodeKeys.filter(k => k !== key))
        else
            setSelectionKeys(selectedNodeKeys.concat([key]))
        _selectionAnchorIndex = rowIndex
    }
    function selectRangeToIndex(rowIndex) {
        if (!_validIndex(rowIndex))
            return
        let anchor = _selectionAnchorIndex
        if (!_validIndex(anchor) || !rowVisible(anchor))
            anchor = currentKeyboardIndex()
        if (!_validIndex(anchor) || !rowVisible(anchor)) {
            setSingleSelectionAtIndex(rowIndex)
            return
        }
        const keys = []
        for (let i = Math.min(anchor, rowIndex); i <= Math.max(anchor, rowIndex); ++i) {
            if (rowVisible(i))
                keys.push(nodeKeyForIndex(i))
        }
        setSelectionKeys(keys)
    }
    function ensureContextTargetSelected(kind, pageId, notebookId, rowIndex) {
        const key = nodeKeyForParts(kind, pageId, notebookId)
        if (!isNodeKeySelected(key)) {
            if (rowIndex >= 0)
                setSingleSelectionAtIndex(rowIndex)
            else
                setSelectionKeys([key])
        } else if (rowIndex >= 0 && _selectionAnchorIndex < 0) {
            _selectionAnchorIndex = rowIndex
        }
    }
    function nextVisibleIndex(fromIndex) {
        for (let i = Math.max(-1, fromIndex) + 1; i < pageModel.count; ++i) {
            if (rowVisible(i))
                return i
        }
        return -1
    }
    function previousVisibleIndex(fromIndex) {
        for (let i = Math.min(pageModel.count, fromIndex) - 1; i >= 0; --i) {
            if (rowVisible(i))
                return i
        }
        return -1
    }
    function _isVisiblePage(i) {
        if (!_validIndex(i))
            return false
        const row = pageModel.get(i)
        return row.kind === "page" && row.rowVisible
    }
    function nextVisiblePageIndex(fromIndex) {
        for (let i = Math.max(-1, fromIndex) + 1; i < pageModel.count; ++i) {
            if (_isVisiblePage(i))
                return i
        }
        return -1
    }
    function previousVisiblePageIndex(fromIndex) {
        for (let i = Math.min(pageModel.count, fromIndex) - 1; i >= 0; --i) {
            if (_isVisiblePage(i))
                return i
        }
        return -1
    }
    function currentKeyboardIndex() {
        if (_validIndex(_keyboardIndex))
            return _keyboardIndex
        return indexOfPageId(selectedPageId)
    }
    function _setKeyboardIndex(rowIndex) {
        _keyboardIndex = _validIndex(rowIndex) ? rowIndex : -1
        _syncListCurrentIndex()
    }
    // The list's current row is the keyboard row's view row, -1 while hidden.
    function _syncListCurrentIndex() {
        const viewIndex = visibleRows.viewIndexForTreeIndex(_keyboardIndex)
        if (viewIndex >= 0 && pageList.itemAtIndex(viewIndex) === null) {
            pageList._cacheFill = 0
            pageListCacheRefill.restart()
        }
        if (pageList.currentIndex !== viewIndex)
            pageList.currentIndex = viewIndex
        if (viewIndex >= 0)
            pageList.positionViewAtIndex(viewIndex, ListView.Contain)
    }
    function syncCurrentIndexToSelection() {
        const row = indexOfPageId(selectedPageId)
        if (row >= 0) {
            _setKeyboardIndex(row)
            if (selectedNodeKeys.length === 0)
                setSingleSelectionAtIndex(row)
            return
        }
        const first = nextVisibleIndex(-1)
        if (first >= 0) {
            _setKeyboardIndex(first)
            if (selectedNodeKeys.length === 0)
                setSingleSelectionAtIndex(first)
        }
    }
    function selectIndex(idx) {
        if (!rowVisible(idx))
            return false
        _setKeyboardIndex(idx)
        setSingleSelectionAtIndex(idx)
        const row = pageModel.get(idx)
        if (row.kind === "page")
            handleRowTap(row.kind, row.pageId, row.notebookId, row.title)
        return true
    }
    function firstChildIndex(rowIndex) {
        return hasChildrenAtIndex(rowIndex) ? rowIndex + 1 : -1
    }
    function parentIndexForRow(rowIndex) {
        if (!_validIndex(rowIndex))
            return -1
        const depth = pageModel.get(rowIndex).depth
        for (let i = rowIndex - 1; i >= 0; --i) {
            if (pageModel.get(i).depth < depth)
                return i
        }
        return -1
    }
    function handleNotebookTap(notebookId) {
        toggleExpandedAtIndex(indexOfNotebookId(notebookId))
    }
    function handleRowTap(kind, pageId, notebookId, title) {
        if (kind === "notebook") {
            handleNotebookTap(notebookId)
            return
        }
        if (activateOnSingleTap || pageId === selectedPageId) {
            selectedPageId = pageId
            pageSelected(pageId, title)
        } else {
            selectedPageId = pageId
        }
    }
    function activateRow(kind, pageId, notebookId, title) {
        if (kind === "notebook") {
            handleNotebookTap(notebookId)
            return
        }
        selectedPageId = pageId
        pageSelected(pageId, title)
    }
    function focusTree() {
        syncCurrentIndexToSelection()
        pageList.forceActiveFocus()
    }
    function estimatedVisibleRowStepCount() {
        const rowHeight = collapsed ? 32 : (_isMobile ? Math.max(44, actionButtonSize) : 28)
        return Math.max(1, Math.floor(Math.max(1, pageList.height) / Math.max(1, rowHeight + 2)))
    }
    function pageStepIndex(fromIndex, direction) {
        let reached = fromIndex
        for (let step = estimatedVisibleRowStepCount(); step > 0; --step) {
            const next = direction >= 0 ? nextVisiblePageIndex(reached) : previousVisiblePageIndex(reached)
            if (next < 0)
                break
            reached = next
        }
        return reached
    }
    function navigatePageByScreen(direction) {
        const from = currentKeyboardIndex()
        if (from < 0)
            return selectIndex(direction >= 0 ? nextVisiblePageIndex(-1) : previousVisiblePageIndex(pageModel.count))
        const target = pageStepIndex(from, direction)
        if (target < 0 || target === from)
            return false
        return selectIndex(target)
    }
    function navigateToBoundary(direction) {
        const target = direction < 0 ? nextVisiblePageIndex(-1) : previousVisiblePageIndex(pageModel.count)
        return target >= 0 && selectIndex(target)
    }
    function normalizeTypeaheadText(text) {
        const s = String(text)
        return typeaheadCaseSensitive ? s : s.toLowerCase()
    }
    function rowMatchesPrefix(rowIndex, query) {
        if (!_isVisiblePage(rowIndex))
            return false
        return normalizeTypeaheadText(pageModel.get(rowIndex).title || "").startsWith(query)
    }
    function findTypeaheadMatch(query, startExclusiveIndex) {
        return pageModel.findTypeaheadMatch(query, startExclusiveIndex, typeaheadCaseSensitive)
    }
    function handleTypeahead(event) {
        if (_inlineMode !== "")
            return false
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return false
        const text = event.text
        if (!text || text.length !== 1 || text.trim().length === 0)
            return false
        const c = normalizeTypeaheadText(text)
        const active = typeaheadTimer.running && _typeaheadBuffer !== ""
        const query = active ? _typeaheadBuffer + c : c
        const cycling = !active && _typeaheadLastSingleChar !== "" && _typeaheadLastSingleChar === c
        const start = cycling ? currentKeyboardIndex() : currentKeyboardIndex() - 1
        const match = findTypeaheadMatch(query, start)
        if (match >= 0)
            selectIndex(match)
        _typeaheadBuffer = query
        if (!active)
            _typeaheadLastSingleChar = query
        typeaheadTimer.restart()
        return true
    }
    function _handleListKey(event) {
        const pos = currentKeyboardIndex()
        switch (event.key) {
        case Qt.Key_Down:
            selectIndex(pos < 0 ? nextVisibleIndex(-1) : nextVisibleIndex(pos))
            break
        case Qt.Key_Up:
            selectIndex(pos < 0 ? previousVisibleIndex(pageModel.count) : previousVisibleIndex(pos))
            break
        case Qt.Key_Right:
            if (pos >= 0 && hasChildrenAtIndex(pos)) {
                if (!pageModel.get(pos).expanded)
                    setExpandedAtIndex(pos, true)
                else
                    selectIndex(firstChildIndex(pos))
            }
            break
        case Qt.Key_Left:
            if (pos >= 0) {
                if (hasChildrenAtIndex(pos) && pageModel.get(pos).expanded)
                    setExpandedAtIndex(pos, false)
                else
                    selectIndex(parentIndexForRow(pos))
            }
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (rowVisible(pos)) {
                const row = pageModel.get(pos)
                activateRow(row.kind, row.pageId, row.notebookId, row.title)
                if (row.kind === "page")
                    pageActivatedByKeyboard(row.pageId, row.title)
            }
            break
        case Qt.Key_PageDown:
            navigatePageByScreen(1)
            break
        case Qt.Key_PageUp:
            navigatePageByScreen(-1)
            break
        case Qt.Key_Home:
            navigateToBoundary(-1)
            break
        case Qt.Key_End:
            navigateToBoundary(1)
            break
        default:
            event.accepted = handleTypeahead(event)
            return
        }
        event.accepted = true
    }

    // ---- creation ---------------------------------------------------------

    function createPage(parentId, options) {
        return createPageWithNotebook(parentId, "", options)
    }

    function createPageWithNotebook(parentId, notebookId, options) {
        if (!databaseActive)
            return ""
        const opts = options || {}
        const title = opts.initialTitle !== undefined && String(opts.initialTitle).trim().length > 0
                    ? String(opts.initialTitle) : "Untitled"
        const selectAfterCreate = opts.selectAfterCreate !== undefined ? !!opts.selectAfterCreate
                                                                        : GeneralPreferences.jumpToNewPageOnCreate
        if (!selectAfterCreate) {
            const snapshot = snapshotPageListViewport()
            if (snapshot.valid)
                _pendingViewportContentY = snapshot.contentY
        }
        const sortOrder = pageModel.count
        const parent = parentId || ""
        let notebook = notebookId || ""
        let depth = 0
        if (parent !== "") {
            const parentRow = indexOfPageId(parent)
            if (parentRow >= 0) {
                const row = pageModel.get(parentRow)
                notebook = row.notebookId || ""
                depth = row.depth + 1
            } else {
                // No row to read the parent's place from: the store has it.
                const stored = DataStore.getPage(parent)
                notebook = stored.notebookId || ""
                depth = (stored.depth || 0) + 1
            }
        } else if (notebook !== "") {
            depth = 1
        }
        _suppressNextStoragePageReloads += 1
        const templateId = opts.templatePageId ? String(opts.templatePageId) : ""
        const id = templateId !== ""
                 ? DataStore.createPageFromTemplate(templateId, title, parent, notebook, depth, sortOrder)
                 : DataStore.createPage(title, parent, notebook, depth, sortOrder)
        if (!id) {
            _suppressNextStoragePageReloads = Math.max(0, _suppressNextStoragePageReloads - 1)
            return ""
        }
        const stored = DataStore.getPage(id)
        const storedTitle = stored.title ? stored.title : title
        if (stored.notebookId) {
            notebook = stored.notebookId
            if (parent === "")
                depth = 1
        }
        const fresh = {
            "kind": "page", "pageId": id, "notebookId": notebook, "title": storedTitle, "parentId": parent,
            "expanded": true, "depth": depth, "sortOrder": sortOrder,
            "createdAt": stored.createdAt || "", "updatedAt": stored.updatedAt || "",
            "hasChildren": false, "rowVisible": true
        }
        let row = indexOfPageId(id)
        if (row < 0) {
            row = pageModel.sortedInsertIndex(fresh, sortMode)
            pageModel.insert(row, fresh)
        } else {
            pageModel.setProperty(row, "title", storedTitle)
        }
        if (_keyboardIndex >= row)
            _keyboardIndex += 1
        refreshTreeDerivedState()
        _pageListRevision += 1
        emitPagesChangedSafe()
        if (selectAfterCreate) {
            selectedPageId = id
            const at = indexOfPageId(id)
            if (at >= 0) {
                setSingleSelectionAtIndex(at)
                _setKeyboardIndex(at)
            }
            pageSelected(id, storedTitle)
            newPageOpened(id)
        }
        return id
    }

    function findNotebookIdByName(name) {
        const needle = String(name || "").trim().toLowerCase()
        if (needle === "")
            return ""
        const notebooks = DataStore.getAllNotebooks()
        for (const nb of notebooks) {
            if (String(nb.name || "").trim().toLowerCase() === needle)
                return nb.notebookId
        }
        return ""
    }

    function ensureNotebookNamed(name) {
        const found = findNotebookIdByName(name)
        if (found !== "")
            return found
        const id = DataStore.createNotebook(name)
        if (id) {
            loadPagesFromStorage()
            emitPagesChangedSafe()
        }
        return id || ""
    }

    function templatePages() {
        const id = findNotebookIdByName(templatesNotebookName)
        return id !== "" ? DataStore.getPagesForNotebook(id) : []
    }

    function createPageFromTemplate(parentId, notebookId, templatePageId, options) {
        if (!templatePageId)
            return ""
        const opts = Object.assign({}, options || {})
        if (!opts.initialTitle || String(opts.initialTitle).trim().length === 0) {
            const template = DataStore.getPage(templatePageId)
            if (template && template.title)
                opts.initialTitle = template.title
        }
        opts.templatePageId = templatePageId
        return createPageWithNotebook(parentId, notebookId, opts)
    }

    function createTemplateFromPage(pageId) {
        if (!pageId || !databaseActive)
            return ""
        const notebookId = ensureNotebookNamed(templatesNotebookName)
        if (notebookId === "")
            return ""
        const source = DataStore.getPage(pageId)
        return createPageFromTemplate("", notebookId, pageId, {
            "initialTitle": source.title || "Untitled", "selectAfterCreate": false
        })
    }

    function beginCreateSubpageFromTemplate(parentPageId) {
        if (!parentPageId)
            return
        _pendingTemplateParentPageId = parentPageId
        templatePickerLoader.active = true
        const picker = templatePickerLoader.item
        if (picker) {
            picker.pages = templatePages()
            picker.open()
        }
    }

    function beginNewNotebook() {
        if (!databaseActive)
            return
        _inlineMode = "newNotebook"
        _inlineKind = "notebook"
        _inlinePageId = ""
        _inlineNotebookId = ""
        _inlineText = ""
        scheduleLater(() => newNotebookField.forceActiveFocus())
    }

    function cancelInlineEdit() {
        _inlineMode = ""
        _inlineKind = ""
        _inlinePageId = ""
        _inlineNotebookId = ""
        _inlineText = ""
        _activeRenameField = null
    }

    function commitInlineEdit() {
        if (!databaseActive) {
            cancelInlineEdit()
            return
        }
        const text = _inlineText.trim()
        const mode = _inlineMode
        const kind = _inlineKind
        const pageId = _inlinePageId
        const notebookId = _inlineNotebookId
        cancelInlineEdit()
        if (mode === "newNotebook") {
            if (text === "")
                return
            // A refused creation reloads too: the store has told its reason,
            // and the tree shows what it holds.
            DataStore.createNotebook(text)
            loadPagesFromStorage()
            emitPagesChangedSafe()
        } else if (mode === "rename") {
            if (kind === "page") {
                if (text !== "")
                    updatePageTitle(pageId, text)
            } else if (kind === "notebook" && notebookId !== "") {
                if (text !== "")
                    DataStore.renameNotebook(notebookId, text)
                // At once, not after the store's debounce: the row shows the
                // stored name, also the old one after a blank edit.
                loadPagesFromStorage()
                emitPagesChangedSafe()
            }
        }
    }

    // ---- renaming and deleting --------------------------------------------

    function beginRenamePage(pageId, title) {
        if (!pageId)
            return
        _inlineMode = "rename"
        _inlineKind = "page"
        _inlinePageId = pageId
        _inlineNotebookId = ""
        _inlineText = title || ""
        scheduleLater(_focusRenameField)
    }
    function beginRenameNotebook(notebookId, title) {
        if (!notebookId)
            return
        _inlineMode = "rename"
        _inlineKind = "notebook"
        _inlineNotebookId = notebookId
        _inlinePageId = ""
        _inlineText = title || ""
        scheduleLater(_focusRenameField)
    }
    function _focusRenameField() {
        if (_activeRenameField) {
            _activeRenameField.forceActiveFocus()
            _activeRenameField.selectAll()
        }
    }

    function updatePageTitle(pageId, newTitle) {
        const snapshot = snapshotPageListViewport()
        if (snapshot.valid) {
            _pendingViewportContentY = snapshot.contentY
            if (debugSyncUi) {
                debugLogPageTreeViewport("rename:capture", { "pageId": pageId, "snapshotY": snapshot.contentY,
                                                             "title": newTitle })
                debugLogPageTreeStructure("rename:target", { "row": debugRowSummaryByPageId(pageId),
                                                             "visibleRows": debugVisibleRowCount() })
            }
        }
        const row = indexOfPageId(pageId)
        if (row >= 0) {
            pageModel.setProperty(row, "title", newTitle)
            _pageListRevision += 1
        }
        DataStore.renamePage(pageId, newTitle)
        if (row >= 0)
            emitPagesChangedSafe()
    }

    function updatePageTitlePreview(pageId, newTitle) {
        const row = indexOfPageId(pageId)
        if (row < 0)
            return
        pageModel.setProperty(row, "title", newTitle)
        _pageListRevision += 1
    }

    function remoteTitlePreviewForPage(pageId) {
        if (!pageId || !remoteCursors || remoteCursors.length === 0)
            return ""
        for (const cursor of remoteCursors) {
            if (cursor && cursor.pageId === pageId && cursor.titlePreview) {
                const preview = String(cursor.titlePreview)
                if (debugSyncUi)
                    console.log("SYNCUI: PageTree remoteTitlePreview pageId=" + pageId + " deviceId="
                                + (cursor.deviceId || "") + " preview=" + preview)
                return preview
            }
        }
        return ""
    }
    function cursorTitleSuffixForPage(pageId) {
        if (!pageId || !remoteCursors || remoteCursors.length === 0)
            return ""
        let placed = 0
        for (const cursor of remoteCursors) {
            if (!cursor || cursor.pageId !== pageId)
                continue
            if ((cursor.blockIndex !== undefined && cursor.blockIndex >= 0)
                    || (cursor.cursorPos !== undefined && cursor.cursorPos >= 0))
                placed += 1
        }
        return placed === 0 ? "" : placed === 1 ? " (cursor)" : " (" + placed + " cursors)"
    }
    function titleWithCursorSuffix(pageId, title) {
        const preview = remoteTitlePreviewForPage(pageId)
        return (preview !== "" ? preview : (title || "")) + cursorTitleSuffixForPage(pageId)
    }

    function deletePage(pageId) {
        deletePageWithOptions(pageId, {})
    }

    // The titles of the pages that the tree's store call in progress acts
    // on (empty between calls): the window names them when the store fails.
    property var storeActionTitles: []

    function _titleOfPageId(pageId) {
        const at = indexOfPageId(pageId)
        const title = at >= 0 ? pageModel.get(at).title : ""
        return title ? title : "Untitled"
    }

    // Removes the rows of the page's subtree, then has the store delete the
    // page with everything stored below it, whatever this tree shows.
    function deletePageWithOptions(pageId, options) {
        _deletePagesWithOptions([pageId], options)
    }

    function _deletePagesWithOptions(pageIds, options) {
        const opts = options || {}
        const preserve = opts.preserveViewport === undefined || !!opts.preserveViewport
        let snapshot = null
        if (preserve) {
            snapshot = opts.viewportSnapshot && opts.viewportSnapshot.valid ? opts.viewportSnapshot
                                                                           : snapshotPageListViewport()
            if (snapshot.valid)
                _pendingViewportContentY = snapshot.contentY
        }
        // The rows go page by page, and the open page's replacement is
        // chosen as each page goes, next to where that page stood, so that
        // a combined delete opens the page one delete at a time would.
        let selectedDeleted = false
        let replacementId = selectedPageId
        const titles = pageIds.map(id => _titleOfPageId(id))
        for (const pageId of pageIds) {
            if (debugSyncUi && snapshot && snapshot.valid) {
                debugLogPageTreeViewport("delete:capture", { "pageId": pageId, "snapshotY": snapshot.contentY })
                debugLogPageTreeStructure("delete:target", { "row": debugRowSummaryByPageId(pageId),
                                                             "visibleRows": debugVisibleRowCount(),
                                                             "selectedMatchesTarget": selectedPageId === pageId })
            }
            const start = indexOfPageId(pageId)
            let removed = 0
            let replaced = replacementId !== "" && replacementId === pageId
            if (start >= 0) {
                const depth = pageModel.get(start).depth
                let end = start + 1
                while (end < pageModel.count && pageModel.get(end).depth > depth)
                    ++end
                for (let i = start; i < end; ++i) {
                    if (replacementId !== "" && pageModel.get(i).pageId === replacementId)
                        replaced = true
                }
                removed = end - start
                pageModel.remove(start, removed)
            }
            if (debugSyncUi) debugLogPageTreeViewport("delete:afterRemove", { "pageId": pageId, "removedCount": removed })
            if (replaced) {
                selectedDeleted = true
                // Removing a whole subtree leaves every other row's
                // visibility as it was, so the search needs no refresh.
                const next = nearestVisiblePageIndex(start)
                replacementId = next >= 0 ? pageModel.get(next).pageId : ""
            }
        }
        _keyboardIndex = -1
        refreshTreeDerivedState()
        _pageListRevision += 1
        if (selectedDeleted)
            selectReplacementPageAfterDelete(replacementId !== "" ? indexOfPageId(replacementId) : -1)
        // Rows and store now agree unless someone else changed the store:
        // the key of the rows lets the reload that follows skip a rebuild.
        let deleted = false
        storeActionTitles = titles
        try {
            deleted = databaseActive && DataStore.deletePageSubtrees(pageIds)
        } finally {
            storeActionTitles = []
        }
        if (deleted)
            _lastTreeSnapshotKey = pageModel.rowsSnapshotKey(pageList.activeFocus && (sortMode === "updatedAt" || sortMode === "createdAt"))
        else if (databaseActive) {
            // The store kept the pages, so the rows come back: its snapshot
            // is the one the rows matched before they went.
            _lastTreeSnapshotKey = ""
            loadPagesFromStorage()
        }
        if (debugSyncUi) {
            for (const pageId of pageIds)
                debugLogPageTreeViewport("delete:afterSave", { "pageId": pageId })
        }
        if (preserve)
            restorePageListViewport(snapshot)
        emitPagesChangedSafe()
    }

    // Whole-list save, kept for hosts; the tree's own deletes and moves save
    // by stored subtree instead.
    function savePagesToStorage(options) {
        if (!databaseActive)
            return
        const opts = options || {}
        const preserve = opts.preserveViewport === undefined || !!opts.preserveViewport
        let snapshot = opts.viewportSnapshot && opts.viewportSnapshot.valid ? opts.viewportSnapshot : null
        if (preserve && !snapshot)
            snapshot = snapshotPageListViewport()
        if (snapshot && snapshot.valid) {
            _pendingViewportContentY = snapshot.contentY
            if (debugSyncUi) debugLogPageTreeViewport("save:capture", { "snapshotY": snapshot.contentY })
        }
        DataStore.saveAllPages(getAllPages())
        if (preserve) {
            restorePageListViewport(snapshot)
            if (debugSyncUi) debugLogPageTreeViewport("save:restoreQueued", { "snapshotY": snapshot && snapshot.valid ? snapshot.contentY : -1 })
        }
    }

    function nearestVisiblePageIndex(preferredIndex) {
        if (pageModel.count === 0)
            return -1
        const start = Math.max(0, Math.min(pageModel.count - 1, preferredIndex))
        for (let i = start; i < pageModel.count; ++i) {
            if (_isVisiblePage(i))
                return i
        }
        for (let i = start - 1; i >= 0; --i) {
            if (_isVisiblePage(i))
                return i
        }
        return -1
    }

    function selectReplacementPageAfterDelete(preferredIndex) {
        const row = nearestVisiblePageIndex(preferredIndex)
        if (row < 0) {
            selectedPageId = ""
            setSelectionKeys([])
            _selectionAnchorIndex = -1
            _setKeyboardIndex(-1)
            return
        }
        const entry = pageModel.get(row)
        selectedPageId = entry.pageId
        setSingleSelectionAtIndex(row)
        _setKeyboardIndex(row)
        pageSelected(entry.pageId, entry.title)
    }

    function selectedRowsSnapshot() {
        const rows = []
        for (let i = 0; i < pageModel.count; ++i) {
            const row = pageModel.get(i)
            if (isNodeKeySelected(nodeKeyForRow(row)))
                rows.push(row)
        }
        return rows
    }
    function selectedNotebookIdsForDelete() {
        const ids = []
        for (const row of selectedRowsSnapshot()) {
            if (row.kind === "notebook" && row.notebookId && ids.indexOf(row.notebookId) < 0)
                ids.push(row.notebookId)
        }
        return ids
    }
    function selectedPageIdsForDelete() {
        const notebooks = selectedNotebookIdsForDelete()
        const rows = selectedRowsSnapshot().filter(r => r.kind === "page" && r.pageId
                                                        && notebooks.indexOf(r.notebookId) < 0)
        const selected = {}
        for (const r of rows)
            selected[r.pageId] = true
        const result = []
        for (const r of rows) {
            let parent = r.parentId
            let covered = false
            const seen = {}
            while (parent && !seen[parent]) {
                seen[parent] = true
                if (selected[parent]) {
                    covered = true
                    break
                }
                const at = indexOfPageId(parent)
                if (at < 0)
                    break
                parent = pageModel.get(at).parentId
            }
            if (!covered)
                result.push(r.pageId)
        }
        return result
    }
    function hasDeletableSelectedItems() {
        return selectedNotebookIdsForDelete().length > 0 || selectedPageIdsForDelete().length > 0
    }
    function deleteSelectedItems() {
        const notebooks = selectedNotebookIdsForDelete()
        const pages = selectedPageIdsForDelete()
        if (notebooks.length === 0 && pages.length === 0)
            return
        const snapshot = snapshotPageListViewport()
        if (snapshot.valid)
            _pendingViewportContentY = snapshot.contentY
        for (const id of notebooks)
            DataStore.deleteNotebook(id, true)
        if (notebooks.length > 0) {
            loadPagesFromStorage()
            emitPagesChangedSafe()
        }
        // One store call for all pages: one transaction, one reload.
        if (pages.length > 0)
            _deletePagesWithOptions(pages, { "preserveViewport": true, "viewportSnapshot": snapshot })
        setSelectionKeys([])
    }

    function requestDeleteNotebook(notebookId, title) {
        if (!notebookId)
            return
        _pendingDeleteNotebookId = notebookId
        _pendingDeleteNotebookTitle = title || ""
        deleteNotebookPagesCheck.checked = false
        deleteNotebookDialog.open()
    }

    // ---- moves and drops --------------------------------------------------

    // The store moves the page with its stored subtree, so pages this tree
    // has not loaded yet move along and no other row is written.
    function movePageTo(targetKind, targetPageId, targetNotebookId, draggedPageId) {
        if (!draggedPageId || indexOfPageId(draggedPageId) < 0)
            return
        let moved = false
        storeActionTitles = [_titleOfPageId(draggedPageId)]
        try {
            moved = _moveInStore(targetKind, targetPageId, targetNotebookId, draggedPageId)
        } finally {
            storeActionTitles = []
        }
        // The rows show the move at once; the reload that the store's
        // signal brings then finds them unchanged.
        if (moved)
            loadPagesFromStorage()
    }

    function _moveInStore(targetKind, targetPageId, targetNotebookId, draggedPageId) {
        let moved = false
        if (targetKind === "page") {
            if (!targetPageId || targetPageId === draggedPageId || indexOfPageId(targetPageId) < 0)
                return false
            let walk = targetPageId
            const seen = {}
            while (walk && !seen[walk]) {
                seen[walk] = true
                if (walk === draggedPageId)
                    return false
                const at = indexOfPageId(walk)
                walk = at >= 0 ? pageModel.get(at).parentId : ""
            }
            moved = DataStore.movePageSubtree(draggedPageId, targetPageId, "")
        } else if (targetKind === "notebook") {
            moved = DataStore.movePageSubtree(draggedPageId, "", targetNotebookId || "")
        } else {
            moved = DataStore.movePageSubtree(draggedPageId, "", "")
        }
        return moved
    }

    function importDroppedFiles(fileUrls, targetKind, targetPageId, targetNotebookId) {
        if (!fileUrls || fileUrls.length === 0)
            return
        const parent = targetKind === "page" ? (targetPageId || "") : ""
        const notebook = targetKind === "page" || targetKind === "notebook" ? (targetNotebookId || "") : ""
        const ids = DataStore.importPagesFromFiles(fileUrls, parent, notebook)
        if (!ids || ids.length === 0)
            return
        loadPagesFromStorage()
        emitPagesChangedSafe()
        const first = ids[0]
        if (!first)
            return
        selectedPageId = first
        const row = indexOfPageId(first)
        if (row >= 0) {
            setSingleSelectionAtIndex(row)
            _setKeyboardIndex(row)
        }
        const page = DataStore.getPage(first)
        pageSelected(first, page.title ? page.title : "Untitled")
    }

    // ---- viewport ---------------------------------------------------------

    // Rows removed above the view move the content's top (originY) instead
    // of the rows: offsets are bounded by the content's own top and bottom,
    // and snapshots keep the offset from that top.
    function minPageListContentY() {
        return pageList.originY
    }
    function maxPageListContentY() {
        return pageList.originY + Math.max(0, pageList.contentHeight - pageList.height)
    }
    function rememberStableViewportMetrics() {
        if (!hasTransientViewportGeometry()) {
            _lastStableContentHeight = pageList.contentHeight
            _lastStableContentY = pageList.contentY
        }
    }
    // A list whose content shrank far below what it was a moment ago is
    // between a reset and its relayout.
    function hasTransientViewportGeometry() {
        return pageList.height <= 0
            || (_lastStableContentHeight > 0 && pageList.contentHeight < _lastStableContentHeight * 0.5
                && pageModel.count > 0 && visibleRows.count > 0
                && pageList.contentHeight < visibleRows.count * 10)
    }
    // Leaves the offset alone while a restore waits, while the geometry is
    // transient, above the top inside the guard window, and for a small
    // overscroll under a resting pointer.
    function clampPageListViewport() {
        if (_pendingViewportSnapshot) {
            if (debugSyncUi) debugLogPageTreeViewport("clamp:skipPendingRestore", {})
            return
        }
        if (hasTransientViewportGeometry())
            return
        if (_viewportGuardActive && pageList.contentY < minPageListContentY() - 0.5)
            return
        const beyond = pageList.contentY - maxPageListContentY()
        if (!pageList.activeFocus && pageList.currentIndex < 0 && pageTreeHoverHandler.hovered
                && beyond > 0.5 && beyond <= 64) {
            if (debugSyncUi) debugLogPageTreeViewport("clamp:skipHoverOverscroll", { "beyond": beyond })
            return
        }
        if (pageList.contentY > maxPageListContentY())
            pageList.contentY = maxPageListContentY()
        else if (pageList.contentY < minPageListContentY())
            pageList.contentY = minPageListContentY()
    }
    function schedulePageListViewportClamp() {
        if (_pendingViewportSnapshot) {
            if (debugSyncUi) debugLogPageTreeViewport("scheduleClamp:skipPendingRestore", {})
            return
        }
        if (_viewportClampScheduled)
            return
        _viewportClampScheduled = true
        viewportClampTimer.restart()
    }
    function snapshotPageListViewport() {
        const y = Math.max(minPageListContentY(), Math.min(pageList.contentY, maxPageListContentY()))
                  - minPageListContentY()
        if (debugSyncUi) debugLogPageTreeViewport("snapshot", { "snapshotY": y })
        return { "valid": pageList.height > 0, "contentY": y }
    }
    // A fold changes the content height on purpose: the stable height starts
    // over, so neither the restore nor the clamp waits for the old height.
    function snapshotPageListViewportForFold() {
        _lastStableContentHeight = 0
    }
    function clearPendingViewportRestore() {
        viewportRestoreTimer.stop()
        _pendingViewportSnapshot = null
        _pendingViewportRestoreAttempt = 0
    }
    function armViewportGuard() {
        _viewportGuardActive = true
        viewportGuardTimer.restart()
    }
    function schedulePendingViewportRestore() {
        viewportRestoreTimer.restart()
    }
    // Tries again while the list relays out, but at most 40 times; the last
    // attempt settles for the clamped offset.
    function applyPendingViewportRestore() {
        const snapshot = _pendingViewportSnapshot
        if (!snapshot || !snapshot.valid) {
            clearPendingViewportRestore()
            return
        }
        _pendingViewportRestoreAttempt += 1
        pageList.forceLayout()
        const target = minPageListContentY()
                       + Math.max(0, Math.min(snapshot.contentY, maxPageListContentY() - minPageListContentY()))
        const lastAttempt = _pendingViewportRestoreAttempt >= 40
        if ((hasTransientViewportGeometry() || target - minPageListContentY() < snapshot.contentY) && !lastAttempt) {
            if (debugSyncUi) debugLogPageTreeViewport("restore:defer", { "attempt": _pendingViewportRestoreAttempt, "targetY": snapshot.contentY })
            pageList.contentY = target
            schedulePendingViewportRestore()
            return
        }
        if (debugSyncUi) debugLogPageTreeViewport("restore:apply", { "attempt": _pendingViewportRestoreAttempt, "targetY": target })
        pageList.contentY = target
        if (debugSyncUi) debugLogPageTreeViewport("restore:settled", { "attempt": _pendingViewportRestoreAttempt })
        clearPendingViewportRestore()
        rememberStableViewportMetrics()
        armViewportGuard()
    }
    function restorePageListViewport(snapshot) {
        if (!snapshot || !snapshot.valid) {
            clearPendingViewportRestore()
            return
        }
        _pendingViewportSnapshot = { "valid": true, "contentY": snapshot.contentY }
        _pendingViewportRestoreAttempt = 0
        if (debugSyncUi) debugLogPageTreeViewport("restore:start", { "targetY": snapshot.contentY })
        applyPendingViewportRestore()
    }

    // ---- diagnostics (only under --debug-ui / --debug-sync-ui) -------------

    function uiTreeName() {
        return objectName !== "" ? objectName : "<unnamed>"
    }
    function _debugExtraText(extra) {
        let text = ""
        for (const key in extra || {})
            text += " " + key + "=" + extra[key]
        return text
    }
    function uiDebugPageTree(label, extra) {
        if (!debugUi)
            return
        console.log("DEBUG_UI: PageTree " + label + " tree=" + uiTreeName() + " sortMode=" + sortMode
                    + " rootVisible=" + visible + " rootEnabled=" + enabled + " databaseActive=" + databaseActive
                    + " modelCount=" + (pageModel ? pageModel.count : -1) + " visibleRows=" + visibleRows.count
                    + " listVisible=" + pageList.visible + " listCount=" + pageList.count
                    + " contentHeight=" + pageList.contentHeight + " height=" + pageList.height
                    + " contentY=" + pageList.contentY + " currentIndex=" + pageList.currentIndex
                    + " selectedPageId=" + selectedPageId + _debugExtraText(extra))
    }
    function logUiSortState(label) {
        uiDebugPageTree(label, { "snapshotKeyLength": _lastTreeSnapshotKey.length,
                                 "pendingViewportY": _pendingViewportContentY })
    }
    // Repeats of an unchanged viewport line are left out.
    function debugLogPageTreeViewport(label, extra) {
        if (!debugSyncUi)
            return
        const extraText = _debugExtraText(extra)
        const key = [label, uiTreeName(), Math.round(pageList.contentY), Math.round(pageList.contentHeight),
                     Math.round(pageList.height), Math.round(maxPageListContentY()), pageList.currentIndex,
                     _pendingViewportContentY, _viewportGuardActive, extraText].join("|")
        if (key === _lastViewportLogKey)
            return
        _lastViewportLogKey = key
        console.log("SYNCUI: PageTreeViewport " + label + " tree=" + uiTreeName() + " visible=" + visible
                    + " collapsed=" + collapsed + " width=" + width + " height=" + height
                    + " contentY=" + pageList.contentY + " contentHeight=" + pageList.contentHeight
                    + " viewHeight=" + pageList.height + " maxContentY=" + maxPageListContentY()
                    + " pendingContentY=" + _pendingViewportContentY + " guard=" + _viewportGuardActive
                    + " currentIndex=" + pageList.currentIndex + " count=" + pageList.count + extraText)
    }
    function debugLogPageTreeStructure(label, extra) {
        if (!debugSyncUi)
            return
        console.log("SYNCUI: PageTreeStructure " + label + " tree=" + uiTreeName() + " visible=" + visible
                    + " sortMode=" + sortMode + " selectedPageId=" + selectedPageId
                    + " currentIndex=" + pageList.currentIndex + " count=" + pageList.count + _debugExtraText(extra))
    }
    function debugVisibleRowCount() {
        return visibleRows.count
    }
    function _debugTitle(title, length) {
        return String(title || "").substring(0, length)
    }
    function debugRowSummaryByIndex(rowIndex) {
        if (!_validIndex(rowIndex))
            return "missing"
        const row = pageModel.get(rowIndex)
        return rowIndex + ":" + row.kind + ":d" + row.depth + ":v" + row.rowVisible + ":e" + row.expanded
             + ":p" + row.parentId + ":" + _debugTitle(row.title, 24)
    }
    function debugRowSummaryByPageId(pageId) {
        return debugRowSummaryByIndex(indexOfPageId(pageId))
    }
    function debugVisibleRowsSample(limit) {
        const n = Math.min(pageModel.count, limit === undefined ? 12 : limit)
        const parts = []
        for (let i = 0; i < n; ++i) {
            const row = pageModel.get(i)
            parts.push(i + ":" + row.kind + ":d" + row.depth + ":v" + row.rowVisible + ":e" + row.expanded
                       + ":" + _debugTitle(row.title, 24))
        }
        return parts.join(" | ")
    }
    function debugExpansionSummary() {
        let expandable = 0
        let expanded = 0
        for (let i = 0; i < pageModel.count; ++i) {
            const row = pageModel.get(i)
            if (row.hasChildren) {
                expandable += 1
                if (row.expanded)
                    expanded += 1
            }
        }
        return { "expandableRows": expandable, "expandedRows": expanded }
    }
    function debugRealizedDelegateSample(limit) {
        const most = limit === undefined ? 8 : limit
        const content = pageList.contentItem
        const parts = []
        for (let i = 0; i < content.children.length && parts.length < most; ++i) {
            const item = content.children[i]
            if (!String(item.objectName).startsWith("pageTreeRow_"))
                continue
            parts.push(item.objectName + "@" + Math.round(item.y) + "+" + Math.round(item.height) + ":v" + item.visible
                       + ":r" + item.rowVisible + ":" + _debugTitle(item.title, 18))
        }
        return parts.join(" | ")
    }
    function _debugCreatedRowsHeight() {
        const content = pageList.contentItem
        let total = 0
        for (let i = 0; i < content.children.length; ++i) {
            if (String(content.children[i].objectName).startsWith("pageTreeRow_"))
                total += content.children[i].height
        }
        return total
    }
    // A jump of 400 px or more, or a content far below the stable height.
    function logSignificantContentHeightChange() {
        if (!debugSyncUi)
            return
        const h = pageList.contentHeight
        const previous = _lastLoggedContentHeight
        _lastLoggedContentHeight = h
        if (previous < 0)
            return
        const collapsedBelowHalf = _lastStableContentHeight > 0 && h < _lastStableContentHeight * 0.5
        if (Math.abs(h - previous) < 400 && !collapsedBelowHalf)
            return
        const extra = { "contentY": pageList.contentY, "contentHeight": h, "previousContentHeight": previous,
                        "stableContentHeight": _lastStableContentHeight,
                        "createdRowsHeight": _debugCreatedRowsHeight(), "modelCount": pageModel.count,
                        "visibleRows": visibleRows.count, "selectedRow": debugRowSummaryByPageId(selectedPageId),
                        "currentRow": debugRowSummaryByIndex(visibleRows.treeIndexForViewIndex(pageList.currentIndex)) }
        if (collapsedBelowHalf)
            extra.sample = debugRealizedDelegateSample(8)
        debugLogPageTreeStructure("contentHeightChanged", extra)
    }
    function logCurrentIndexChange() {
        if (!debugSyncUi)
            return
        debugLogPageTreeStructure("currentIndexChanged", {
            "contentY": pageList.contentY, "contentHeight": pageList.contentHeight,
            "currentRow": debugRowSummaryByIndex(visibleRows.treeIndexForViewIndex(pageList.currentIndex)),
            "selectedRow": debugRowSummaryByPageId(selectedPageId) })
    }
    // While the list reports transient geometry it lays its rows out at
    // once, and again on the next turn.
    function handleSuspectContentHeightCollapse() {
        if (_lastStableContentHeight <= 0 || !hasTransientViewportGeometry())
            return
        if (debugSyncUi)
            debugLogPageTreeStructure("forceLayoutOnTransientCollapse", {
                "contentY": pageList.contentY, "contentHeight": pageList.contentHeight,
                "stableContentHeight": _lastStableContentHeight, "createdRowsHeight": _debugCreatedRowsHeight(),
                "sample": debugRealizedDelegateSample(8) })
        pageList.forceLayout()
        scheduleLater(() => pageList.forceLayout())
    }
    function _logVisibleRowsChange() {
        const visibleCount = debugVisibleRowCount()
        if (visibleCount === _lastLoggedVisibleRowCount)
            return
        _lastLoggedVisibleRowCount = visibleCount
        const summary = debugExpansionSummary()
        debugLogPageTreeStructure("visibleRowsChanged", {
            "visibleRows": visibleCount, "hiddenRows": pageModel.count - visibleCount,
            "expandableRows": summary.expandableRows, "expandedRows": summary.expandedRows,
            "sample": debugVisibleRowsSample(10) })
    }
    function _logRestoreExpandedState(stateByNodeKey) {
        let changed = 0
        for (let i = 0; i < pageModel.count; ++i) {
            const key = nodeKeyForRow(pageModel.get(i))
            if (stateByNodeKey[key] !== undefined && pageModel.get(i).expanded !== !!stateByNodeKey[key])
                changed += 1
        }
        if (changed > 0)
            debugLogPageTreeStructure("restoreExpandedState", { "changedRows": changed,
                                                                 "sample": debugVisibleRowsSample(10) })
    }
    // The lines of one load: its rebuild or refresh, and what it cost.
    function _logLoadResult(result, snapshot, startedMs) {
        if (result.rebuilt) {
            debugLogPageTreeStructure("rebuild:start", { "pages": result.pageCount, "notebooks": result.notebookCount })
            debugLogPageTreeStructure("rebuild:done", { "modelCount": pageModel.count })
            if (debugSyncUi) debugLogPageTreeViewport("load:rebuildDone", { "snapshotY": snapshot.valid ? snapshot.contentY : -1 })
        } else {
            if (debugSyncUi) debugLogPageTreeViewport("load:refreshOnly", {})
        }
        console.log("SYNC_PROFILE: PageTree loadPagesFromStorage getAllPages+getAllNotebooks_ms="
                    + (result.readMs !== undefined ? result.readMs : 0))
        console.log("SYNC_PROFILE: PageTree loadPagesFromStorage " + (result.rebuilt ? "rebuild_ms=" : "refreshOnly_ms=")
                    + (Date.now() - startedMs))
    }

    // ---- context menu -----------------------------------------------------

    function openContextMenu(kind, pageId, notebookId, title) {
        if (!enableContextMenu || !pageContextMenuLoader.item)
            return
        const menu = pageContextMenuLoader.item
        menu.targetKind = kind || "page"
        menu.targetPageId = pageId || ""
        menu.targetNotebookId = notebookId || ""
        menu.targetTitle = title || ""
        menu.popup()
    }

    // ---- state ------------------------------------------------------------

    readonly property int _modelCount: pageModel.count
    // The platform's name, a property so that tests can stand in for a phone.
    property string _platformOs: Qt.platform.os
    readonly property bool _isMobile: _platformOs === "android" || _platformOs === "ios"
    readonly property int _inlineRowHeight: _isMobile ? 44 : 36
    readonly property int _rowHeight: collapsed ? 32 : (_isMobile ? Math.max(44, actionButtonSize) : 28)
    property bool _componentReady: false
    property string _lastTreeSnapshotKey: ""
    property bool _storageReloadDeferred: false
    property int _suppressNextStoragePageReloads: 0
    property bool _pagesChangedEmitting: false
    property bool _pagesChangedPending: false
    property var _cursorPageSet: ({})
    property int _cursorPageSetRevision: 0
    property string _inlineMode: ""
    property string _inlineKind: ""
    property string _inlinePageId: ""
    property string _inlineNotebookId: ""
    property string _inlineText: ""
    property Item _activeRenameField: null
    property string _pendingDeleteNotebookId: ""
    property string _pendingDeleteNotebookTitle: ""
    property string _pendingTemplateParentPageId: ""
    property string _typeaheadBuffer: ""
    property string _typeaheadLastSingleChar: ""
    property int _selectionAnchorIndex: -1
    property alias _persistedExpandedStateByNodeKey: pageModel.storedExpansionState
    property real _pendingViewportContentY: -1
    property var _pendingViewportSnapshot: null
    property int _pendingViewportRestoreAttempt: 0
    property real _lastStableContentHeight: 0
    property real _lastStableContentY: 0
    property bool _viewportClampScheduled: false
    property bool _viewportGuardActive: false
    // The scope key the in-memory stored map was read for and is written to.
    property alias _persistedScopeKey: pageModel.storedExpansionScope
    property int _keyboardIndex: -1
    property int _pageListRevision: 0
    property double _reloadBurstStartMs: 0
    property string _lastViewportLogKey: ""
    property real _lastLoggedContentHeight: -1
    property int _lastLoggedVisibleRowCount: -1

    onVisibleChanged: {
        if (debugUi) logUiSortState("rootVisibleChanged")
        maybeFlushDeferredStorageReload()
    }
    onEnabledChanged: if (debugUi) logUiSortState("rootEnabledChanged")
    onDatabaseActiveChanged: if (debugUi) logUiSortState("databaseActiveChanged")
    onSelectedPageIdChanged: {
        if (debugSyncUi)
            debugLogPageTreeStructure("selectedPageChanged", { "selectedPageId": selectedPageId,
                                                               "contentY": pageList.contentY,
                                                               "contentHeight": pageList.contentHeight })
    }
    onWidthChanged: maybeFlushDeferredStorageReload()
    onHeightChanged: maybeFlushDeferredStorageReload()
    onDeferStorageReloadsChanged: maybeFlushDeferredStorageReload()
    onSortModeChanged: {
        if (!_componentReady)
            return
        if (debugUi) logUiSortState("sortModeChanged:beforeLoad")
        _lastTreeSnapshotKey = ""
        loadPagesFromStorage()
        pagesChanged()
        if (debugUi) logUiSortState("sortModeChanged:afterEmit")
    }
    onExpansionStateScopeChanged: {
        if (!_componentReady)
            return
        _flushPersistedExpandedState()
        pageModel.readStoredExpansionState(DataStore, expansionStateScopeKey())
        _lastTreeSnapshotKey = ""
        loadPagesFromStorage()
        pagesChanged()
    }
    onRemoteCursorsChanged: {
        remoteCursorsRevision += 1
        const set = {}
        for (const cursor of remoteCursors || []) {
            if (cursor && cursor.pageId)
                set[cursor.pageId] = true
        }
        if (Object.keys(set).sort().join(",") !== Object.keys(_cursorPageSet).sort().join(",")) {
            _cursorPageSet = set
            _cursorPageSetRevision += 1
        }
    }

    // A fresh database is seeded by the store itself; an empty one means the
    // user deleted everything, so start-up never seeds.
    Component.onCompleted: {
        DataStore.initialize()
        // A tree told to hold its reloads reads the store once it is let go:
        // the window lets its tree go after its first frame.
        if (deferStorageReloads) {
            _storageReloadDeferred = true
            _componentReady = true
            return
        }
        pageModel.readStoredExpansionState(DataStore, expansionStateScopeKey())
        loadPagesFromStorage()
        emitPagesChangedSafe()
        _componentReady = true
    }
    Component.onDestruction: _flushPersistedExpandedState()

    // "Create" and "Cancel" of the new-notebook row; a phone commits and
    // leaves through its keyboard.
    component InlineRowButton: ToolButton {
        id: inlineButton
        flat: true
        Layout.fillHeight: true
        // Narrow sides leave the name field room in a narrow sidebar.
        leftPadding: ThemeManager.spacingTiny
        rightPadding: ThemeManager.spacingTiny
        contentItem: Text {
            text: inlineButton.text
            textFormat: Text.PlainText
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeSmall
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    PageTreeModel {
        id: pageModel
    }

    VisibleRowsModel {
        id: visibleRows
        treeModel: pageModel
    }

    Timer {
        id: typeaheadTimer
        interval: root.typeaheadTimeoutMs
        onTriggered: root._typeaheadBuffer = ""
    }
    Timer {
        id: viewportRestoreTimer
        interval: 16
        onTriggered: root.applyPendingViewportRestore()
    }
    Timer {
        id: viewportClampTimer
        interval: 16
        onTriggered: {
            root._viewportClampScheduled = false
            root.clampPageListViewport()
        }
    }
    Timer {
        id: viewportGuardTimer
        interval: 450
        onTriggered: root._viewportGuardActive = false
    }
    Timer {
        id: loadPagesDebounceTimer
        interval: 40
        onTriggered: {
            if (root.debugUi) root.uiDebugPageTree("loadPagesDebounceTimer:triggered", {})
            if (!root.databaseActive)
                return
            root.loadPagesFromStorage()
            root.emitPagesChangedSafe()
        }
    }
    Timer {
        id: persistTimer
        interval: 200
        onTriggered: root._flushPersistedExpandedState()
    }

    Connections {
        target: DataStore
        function onPagesChanged() {
            if (root.debugUi) root.uiDebugPageTree("DataStore.onPagesChanged", {})
            if (root._suppressNextStoragePageReloads > 0) {
                root._suppressNextStoragePageReloads -= 1
                root.refreshTreeDerivedState()
                root.emitPagesChangedSafe()
                return
            }
            if (!root.databaseActive) {
                root.loadPagesFromStorage()
                root.emitPagesChangedSafe()
                return
            }
            root.requestStorageReload("pagesChanged")
        }
        function onNotebooksChanged() {
            if (root.debugUi) root.uiDebugPageTree("DataStore.onNotebooksChanged", {})
            if (!root.databaseActive) {
                root.loadPagesFromStorage()
                root.emitPagesChangedSafe()
                return
            }
            root.requestStorageReload("notebooksChanged")
        }
    }

    HoverHandler {
        id: pageTreeHoverHandler
        acceptedDevices: PointerDevice.Mouse
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: ThemeManager.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            spacing: ThemeManager.spacingSmall
            visible: root.showNewPageButton || root.showNewNotebookButton || root.showSortButton

            PageTreeHeaderButton {
                objectName: root.objectName + "_newPageButton"
                visible: root.showNewPageButton
                Layout.fillWidth: true
                glyph: "🗎"
                glyphColor: ThemeManager.accent
                glyphBold: true
                glyphSize: ThemeManager.fontSizeLarge
                label: "New Page"
                onClicked: root.createPage("", {})
            }
            PageTreeHeaderButton {
                objectName: root.objectName + "_newNotebookButton"
                visible: root.showNewNotebookButton
                Layout.preferredWidth: 144
                glyph: "📁"
                label: "New Notebook"
                onClicked: root.beginNewNotebook()
            }
            Item {
                visible: !root.showNewPageButton
                Layout.fillWidth: true
            }
            PageTreeHeaderButton {
                id: sortButton
                objectName: root.objectName + "_sortButton"
                visible: root.showSortButton
                glyph: "⇅"
                label: "Sort"
                Layout.preferredWidth: implicitContentWidth + 20
                onClicked: sortMenu.popup()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: root._inlineMode === "newNotebook" ? root._inlineRowHeight : 0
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
                    Layout.preferredHeight: root._inlineRowHeight - 2 * ThemeManager.spacingSmall
                    placeholderText: "Notebook name"
                    text: root._inlineText
                    color: ThemeManager.text
                    placeholderTextColor: ThemeManager.textMuted
                    selectionColor: ThemeManager.accent
                    selectedTextColor: "white"
                    leftPadding: ThemeManager.spacingSmall
                    rightPadding: ThemeManager.spacingSmall
                    background: Rectangle {
                        radius: ThemeManager.radiusSmall
                        color: ThemeManager.surfaceHover
                        border.width: 1
                        border.color: ThemeManager.border
                    }
                    onTextEdited: root._inlineText = text
                    Keys.onReturnPressed: root.commitInlineEdit()
                    Keys.onEnterPressed: root.commitInlineEdit()
                    Keys.onEscapePressed: root.cancelInlineEdit()
                }
                InlineRowButton {
                    objectName: root.objectName + "_newNotebookCreate"
                    visible: !root._isMobile
                    text: "Create"
                    onClicked: root.commitInlineEdit()
                }
                InlineRowButton {
                    objectName: root.objectName + "_newNotebookCancel"
                    visible: !root._isMobile
                    text: "Cancel"
                    onClicked: root.cancelInlineEdit()
                }
            }
        }

        ListView {
            id: pageList
            objectName: root.objectName + "_list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: visibleRows
            spacing: 2
            // Rows on whole pixels: text stays sharp while the list moves.
            pixelAligned: true
            // A jump lets go of the cached rows and of the rows drawn beyond
            // the edges first, so the new place rebinds only the pooled rows it
            // shows; both fill again over the next frames. The first rows read
            // are shown alone too: the window's start-up page comes first.
            property real _cacheFill: 0
            displayMarginBeginning: Math.round(_cacheFill * 400)
            displayMarginEnd: Math.round(_cacheFill * 800)
            cacheBuffer: Math.round(_cacheFill * Math.max(4 * height, 2400))
            // A timer, not an animation: a running animation paces every
            // frame of the window to its own tick. The first step waits for a
            // pause, so the keys typed after a typeahead jump do not each pay
            // for rows made off screen.
            Timer {
                id: pageListCacheRefill
                interval: pageList._cacheFill > 0 ? 20 : 250
                repeat: true
                onTriggered: {
                    pageList._cacheFill = Math.min(1, pageList._cacheFill + 0.25)
                    if (pageList._cacheFill >= 1)
                        stop()
                }
            }
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false
            highlightFollowsCurrentItem: false
            // A jump (typeahead, a far selection) rebinds the pooled rows
            // instead of making every row of the new place anew.
            reuseItems: true
            ScrollBar.vertical: ScrollBar {
                policy: pageTreeHoverHandler.hovered || root._isMobile ? ScrollBar.AsNeeded : ScrollBar.AsNeeded
            }
            Keys.onPressed: event => root._handleListKey(event)
            // A mouse wheel moves the offset by its own steps at once; a
            // flick per notch piled up animations and delegates.
            WheelHandler {
                id: pageListWheelHandler
                target: null
                acceptedDevices: PointerDevice.Mouse
                function wheelPixels(event) {
                    if (event.pixelDelta.y !== 0)
                        return event.pixelDelta.y
                    return event.angleDelta.y
                }
                onWheel: event => {
                    const step = wheelPixels(event)
                    if (step === 0)
                        return
                    const next = Math.max(root.minPageListContentY(),
                                          Math.min(pageList.contentY - step, root.maxPageListContentY()))
                    if (next !== pageList.contentY)
                        pageList.contentY = next
                    event.accepted = true
                }
            }
            onContentHeightChanged: {
                root.logSignificantContentHeightChange()
                root.handleSuspectContentHeightCollapse()
                root.schedulePageListViewportClamp()
                if (root.debugUi) root.uiDebugPageTree("pageList.contentHeightChanged", {})
            }
            onHeightChanged: {
                root.schedulePageListViewportClamp()
                if (root.debugUi) root.uiDebugPageTree("pageList.heightChanged", {})
            }
            onVisibleChanged: if (root.debugUi) root.uiDebugPageTree("pageList.visibleChanged", {})
            onCountChanged: if (root.debugUi) root.uiDebugPageTree("pageList.countChanged", {})
            onCurrentIndexChanged: root.logCurrentIndexChange()
            onMovementEnded: root.rememberStableViewportMetrics()

            // Files land where no row is; a page dropped below the rows goes
            // to the top level outside notebooks.
            DropArea {
                // On the list itself, behind its content, so it also covers
                // the empty space below the last row.
                parent: pageList
                anchors.fill: parent
                z: -1
                keys: ["application/x-vorn-page", "text/uri-list"]
                onDropped: drop => {
                    if (drop.hasUrls && drop.urls.length > 0) {
                        root.importDroppedFiles(drop.urls, "root", "", "")
                        drop.accept()
                        return
                    }
                    const dragged = drop.source && drop.source.dragPageId ? drop.source.dragPageId : ""
                    if (dragged !== "" && pageList.indexAt(drop.x + pageList.contentX, drop.y + pageList.contentY) < 0) {
                        root.movePageTo("root", "", "", dragged)
                        drop.accept()
                    }
                }
            }

            delegate: PageTreeRow {
                tree: root
                listView: pageList
            }
        }

        Loader {
            id: pageContextMenuLoader
            active: root.enableContextMenu
            Layout.preferredHeight: 0
            sourceComponent: PageTreeContextMenu {
                tree: root
            }
        }
        Loader {
            id: templatePickerLoader
            objectName: "templatePickerLoader"
            active: false
            Layout.preferredHeight: 0
            sourceComponent: PagePickerDialog {
                id: templatePagePicker
                objectName: root.objectName + "_templatePicker"
                parent: Overlay.overlay
                dialogTitle: "Create a Subpage from Template"
                dialogIcon: "📄"
                searchPlaceholderText: "Search templates..."
                emptyText: "No templates found"
                onPageSelected: (pageId, pageTitle) => {
                    const parent = root._pendingTemplateParentPageId
                    root._pendingTemplateParentPageId = ""
                    if (parent !== "" && pageId !== "")
                        root.createPageFromTemplate(parent, "", pageId, { "initialTitle": pageTitle })
                }
                onClosed: root._pendingTemplateParentPageId = ""
            }
        }
    }

    // A ButtonGroup keeps the mark on a checked entry clicked again; the
    // entries' checks are bound to sortMode again after every click, which
    // writes them, so outside changes keep moving the mark.
    ButtonGroup {
        id: sortGroup
        exclusive: true
    }

    function _chooseSortMode(mode) {
        sortMode = mode
        sortAlphabetical.checked = Qt.binding(() => root.sortMode === "alphabetical")
        sortUpdated.checked = Qt.binding(() => root.sortMode === "updatedAt")
        sortCreated.checked = Qt.binding(() => root.sortMode === "createdAt")
    }

    Menu {
        id: sortMenu
        objectName: root.objectName + "_sortMenu"
        modal: true
        MenuItem {
            id: sortAlphabetical
            objectName: root.objectName + "_sort_alphabetical"
            text: "Alphabetical"
            checkable: true
            checked: root.sortMode === "alphabetical"
            ButtonGroup.group: sortGroup
            onTriggered: root._chooseSortMode("alphabetical")
        }
        MenuItem {
            id: sortUpdated
            objectName: root.objectName + "_sort_updatedAt"
            text: "Updated at"
            checkable: true
            checked: root.sortMode === "updatedAt"
            ButtonGroup.group: sortGroup
            onTriggered: root._chooseSortMode("updatedAt")
        }
        MenuItem {
            id: sortCreated
            objectName: root.objectName + "_sort_createdAt"
            text: "Created at"
            checkable: true
            checked: root.sortMode === "createdAt"
            ButtonGroup.group: sortGroup
            onTriggered: root._chooseSortMode("createdAt")
        }
    }

    Dialog {
        id: deleteNotebookDialog
        objectName: "deleteNotebookDialog"
        modal: true
        title: "Delete notebook?"
        header: DialogHeader { text: deleteNotebookDialog.title }
        padding: ThemeManager.spacingMedium
        anchors.centerIn: parent
        // Centred on the tree but as wide as its check box and buttons need,
        // which the sidebar's tree is not, and kept inside the window.
        margins: ThemeManager.spacingSmall
        width: Math.min(Math.max(Math.min(360, root.width - 40),
                                 Math.ceil(Math.max(deleteNotebookPagesCheck.implicitWidth,
                                                    deleteNotebookButtons.implicitWidth))
                                 + leftPadding + rightPadding),
                        root.Window.width - 2 * ThemeManager.spacingSmall)
        background: Rectangle {
            color: ThemeManager.surface
            border.width: 1
            border.color: ThemeManager.border
            radius: ThemeManager.radiusMedium
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: ThemeManager.spacingLarge
            Text {
                Layout.fillWidth: true
                text: root._pendingDeleteNotebookTitle !== ""
                      ? "Delete \"" + root._pendingDeleteNotebookTitle + "\"?" : "Delete this notebook?"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeNormal
            }
            SettingsCheckBox {
                id: deleteNotebookPagesCheck
                objectName: "deleteNotebookDeletePages"
                text: "Also delete pages in this notebook"
            }
            RowLayout {
                id: deleteNotebookButtons
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall
                // One size for both, the wider label's width, so they share the row.
                readonly property real buttonWidth: Math.ceil(Math.max(cancelDelete.implicitWidth,
                                                                       confirmDelete.implicitWidth))
                Button {
                    id: cancelDelete
                    objectName: "deleteNotebookCancelButton"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: deleteNotebookButtons.buttonWidth
                    text: "Cancel"
                    onClicked: deleteNotebookDialog.close()
                }
                Button {
                    id: confirmDelete
                    objectName: "deleteNotebookConfirmButton"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: deleteNotebookButtons.buttonWidth
                    background: Rectangle {
                        implicitHeight: 40
                        radius: ThemeManager.radiusSmall
                        color: confirmDelete.pressed ? "#7a2020" : ThemeManager.danger
                    }
                    contentItem: Text {
                        text: "Delete"
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: ThemeManager.fontSizeNormal
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        DataStore.deleteNotebook(root._pendingDeleteNotebookId, deleteNotebookPagesCheck.checked)
                        root.loadPagesFromStorage()
                        root.emitPagesChangedSafe()
                        deleteNotebookDialog.close()
                    }
                }
            }
        }
    }
}
