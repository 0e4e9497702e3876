import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.settings
import vorn
import Vorn 1.0

// The application's only top-level window. It always holds both layouts,
// the desktop split view and the narrow page stack, and shows one of them;
// it keeps the current page with its view history, hosts the editors,
// answers the store's signals and remembers its geometry.
ApplicationWindow {
    id: window

    width: 1200
    height: 800
    minimumWidth: 400
    minimumHeight: 600
    visible: true
    title: currentPage ? displayPageTitle(currentPage.id, currentPage.title) + " - Vorn" : "Vorn"
    color: ThemeManager.background
    // The style's own controls (menus, buttons, check boxes, spin boxes, combo
    // boxes, and the popups of them all) take the theme from the palette.
    palette.window: ThemeManager.surface
    palette.active.windowText: ThemeManager.text
    palette.inactive.windowText: ThemeManager.text
    palette.base: ThemeManager.background
    palette.alternateBase: ThemeManager.surface
    palette.active.text: ThemeManager.text
    palette.inactive.text: ThemeManager.text
    palette.button: ThemeManager.surfaceHover
    palette.active.buttonText: ThemeManager.text
    palette.inactive.buttonText: ThemeManager.text
    palette.brightText: ThemeManager.text
    palette.highlight: ThemeManager.accent
    palette.highlightedText: "#ffffff"
    palette.light: ThemeManager.surfaceActive
    palette.midlight: ThemeManager.surfaceHover
    palette.mid: ThemeManager.border
    palette.dark: ThemeManager.border
    palette.shadow: ThemeManager.isDark ? "#000000" : "#b0b0b0"
    palette.placeholderText: ThemeManager.textPlaceholder
    palette.toolTipBase: ThemeManager.surface
    palette.toolTipText: ThemeManager.text
    palette.link: ThemeManager.accent
    palette.linkVisited: ThemeManager.accentHover
    // Set per group: a role set for all groups would also cover the
    // disabled one, and disabled entries would look enabled.
    palette.disabled.text: ThemeManager.textMuted
    palette.disabled.windowText: ThemeManager.textMuted
    palette.disabled.buttonText: ThemeManager.textMuted

    // Window flags.
    readonly property bool isMobilePlatform: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property bool isMobile: isMobilePlatform || width < 600
    readonly property bool dududAdeSafeModeEnabled: typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode === true
    readonly property bool syncDisabled: _hasArgument("--no-sync") || dududAdeSafeModeEnabled
    readonly property bool databaseActive: DataStore !== null && DataStore.schemaVersion >= 0
    readonly property bool debugSearchUi: _hasArgument("--debug-search-ui")
    readonly property bool debugUi: _hasArgument("--debug-ui")
    readonly property bool debugSyncUi: _hasArgument("--debug-sync-ui")
                                        || (typeof debugSyncUiEnabled !== "undefined" && debugSyncUiEnabled === true)

    // The open page: {id, title}, or null.
    property var currentPage: null
    property bool sidebarCollapsed: false
    property bool sidebarActionsCollapsed: false
    property bool mobileSidebarActionsCollapsed: false
    readonly property bool mobileEditorIsOpen: isMobile && mobileStack.depth > 1
    property bool startupPageAppliedDesktop: false
    property bool startupPageAppliedMobile: false
    property var pendingStartupCursorHint: null
    property int pendingSearchBlockIndex: -1
    property string pendingSearchBlockId: ""
    property var pendingCursorPersist: null
    // 0 the block editor ("hybrid"), 1 the markdown source editor.
    property int editorMode: 0
    // Page ids, oldest first; always replaced as a whole, never changed in place.
    property var viewBackHistory: []
    property var viewForwardHistory: []

    // Window geometry.
    readonly property bool windowPositionPersistenceEnabled: Qt.application.name !== "vorn_qml_tests"
    readonly property bool debugWindowGeometry: _hasArgument("--debug-window-geometry")
    readonly property string windowPlatformPlugin: Qt.platform.pluginName ? Qt.platform.pluginName : ""
    property bool windowGeometryPersistenceStarted: false
    property bool windowGeometryRestoreInProgress: false
    property int windowGeometryPersistDebounceMs: 120

    // Sync. The window's own controller; every binding to it falls back to
    // "", -1 or [] while there is none.
    property QtObject appSyncController: syncControllerInstance
    readonly property bool pairingFlowActive: pairingDialog.visible
    readonly property bool bothAutoSyncEnabled: SyncPreferences.autoSyncEnabled && appSyncController !== null
                                                && appSyncController.remoteAutoSyncEnabled === true
    property var pendingPairByHostname: null
    property var pendingPostPairPromotion: null
    property var blockedReconnectUntilByDeviceId: ({})
    property var repairPromptedUntilByDeviceId: ({})
    property var repairRejectedByDeviceId: ({})
    property var pendingSyncConflicts: []
    // Pages whose conflict merge waits for the user to accept it: marked in
    // the trees and over the editor, and not offered again at each change.
    property var mergeAwaitingPageSet: ({})
    property var _loggedSyncErrors: ({})
    property int _peerCountAtLastError: 0
    property string localCursorPageId: ""
    property int localCursorBlockIndex: -1
    property int localCursorPos: -1
    property string localTitlePreviewPageId: ""
    property string localTitlePreviewValue: ""
    readonly property string syncDeviceName: "Vorn Device"

    // ---- Deferral ----

    // Runs the callback once on a later turn of the event loop; never in safe
    // mode. A function already waiting is not queued again.
    function scheduleLater(callback) {
        if (dududAdeSafeModeEnabled)
            return
        Qt.callLater(callback)
    }

    // ---- Saving before the window or the store goes away ----

    // Stores what the editors hold and the title being typed. Called on close
    // and before the database is closed, opened, created, moved or reset.
    function flushEditors() {
        _commitPendingTitleEdit()
        blockEditor.flushIfDirty()
        markdownEditor.flushIfDirty()
        if (_mobileBlockEditor)
            _mobileBlockEditor.flushIfDirty()
        unsavedPageTexts.retry()
    }

    // An editor about to drop its page keeps what the store refused in
    // unsavedPageTexts, where the editor that opens the page next finds it.
    function _flushOrSetAside(editor) {
        editor.flushIfDirty()
        editor.parkUnsaved()
    }

    // Every page text the store does not hold yet: [{pageId, title, text}].
    function unsavedEdits() {
        const found = []
        for (const editor of [blockEditor, markdownEditor, _mobileBlockEditor]) {
            const text = editor ? editor.unsavedText() : null
            if (text !== null)
                found.push({ "pageId": editor.pageId, "text": text })
        }
        for (const entry of unsavedPageTexts.entries())
            found.push(entry)
        return found.map(entry => {
            const page = DataStore.getPage(entry.pageId)
            return { "pageId": entry.pageId, "title": page && page.title ? page.title : "Untitled", "text": entry.text }
        })
    }

    function _onSaveFailed(pageId, message) {
        _lastSaveFailure = message
        const page = DataStore.getPage(pageId)
        storeFailureNotice.showSaveFailure(page && page.title ? page.title : "", message)
    }

    // ---- Navigation and view history ----

    function navigateToPage(pageId, options) {
        if (!pageId)
            return false
        const record = pageById(pageId)
        if (!record)
            return false
        const recordHistory = _option(options, "recordHistory")
        const syncSelection = _option(options, "syncSelection")
        const openMobileEditor = _option(options, "openMobileEditor")
        if (currentPage && currentPage.id !== pageId)
            _commitPendingTitleEdit()
        if (recordHistory) {
            pushCurrentPageToBackHistoryFor(pageId)
            viewForwardHistory = []
        }
        const title = record.title ? record.title : "Untitled"
        DataStore.setLastViewedPageId(pageId)
        currentPage = { "id": pageId, "title": title }
        if (syncSelection) {
            _showOpenPageInTree(pageTree, pageId)
            if (_mobilePageTree)
                _showOpenPageInTree(_mobilePageTree, pageId)
        }
        if (isMobile) {
            if (openMobileEditor && mobileStack.depth === 1)
                mobileStack.push(mobileEditorComponent)
            if (_mobileBlockEditor)
                _loadPageKeepingEdits(_mobileBlockEditor, pageId)
        } else {
            loadCurrentPageInActiveEditor(pageId)
        }
        return true
    }

    // A page opened from elsewhere (a search hit, a link) is the tree's
    // selection too: the rows selected before no longer stand for anything.
    function _showOpenPageInTree(tree, pageId) {
        tree.selectedPageId = pageId
        const row = tree.indexOfPageId(pageId)
        if (row >= 0)
            tree.setSingleSelectionAtIndex(row)
        else
            tree.setSelectionKeys(["page:" + pageId])
    }

    function navigateBackInHistory() {
        if (viewBackHistory.length === 0)
            return
        const target = viewBackHistory[viewBackHistory.length - 1]
        if (!target)
            return
        viewBackHistory = viewBackHistory.slice(0, viewBackHistory.length - 1)
        if (currentPage)
            viewForwardHistory = trimHistoryStack(_withAtEnd(viewForwardHistory, currentPage.id))
        if (!navigateToPage(target, { "recordHistory": false }))
            pruneViewHistoryStacks()
    }

    function navigateForwardInHistory() {
        if (viewForwardHistory.length === 0)
            return
        const target = viewForwardHistory[viewForwardHistory.length - 1]
        if (!target)
            return
        viewForwardHistory = viewForwardHistory.slice(0, viewForwardHistory.length - 1)
        if (currentPage)
            viewBackHistory = trimHistoryStack(_withAtEnd(viewBackHistory, currentPage.id))
        if (!navigateToPage(target, { "recordHistory": false }))
            pruneViewHistoryStacks()
    }

    function canNavigateBackInHistory() {
        return viewBackHistory.length > 0
    }

    function canNavigateForwardInHistory() {
        return viewForwardHistory.length > 0
    }

    // The store's record of the page, or null; an empty record counts as none.
    function pageById(pageId) {
        if (!pageId || !DataStore)
            return null
        const record = DataStore.getPage(pageId)
        return record && record.pageId ? record : null
    }

    function pageExists(pageId) {
        return pageById(pageId) !== null
    }

    function normalizedViewHistoryDepth() {
        const depth = parseInt(String(GeneralPreferences.viewHistoryDepth), 10)
        if (isNaN(depth) || depth === 0)
            return 50
        return Math.min(200, Math.max(1, depth))
    }

    function pushCurrentPageToBackHistoryFor(targetPageId) {
        if (!currentPage || currentPage.id === targetPageId)
            return
        viewBackHistory = trimHistoryStack(_withAtEnd(viewBackHistory, currentPage.id))
    }

    function trimHistoryStack(list) {
        const depth = normalizedViewHistoryDepth()
        return list.length > depth ? list.slice(list.length - depth) : list
    }

    function sanitizedHistoryStack(list) {
        const seen = {}
        const kept = []
        for (const id of list) {
            if (!id || seen[id])
                continue
            seen[id] = true
            if (pageExists(id))
                kept.push(id)
        }
        return trimHistoryStack(kept)
    }

    function pruneViewHistoryStacks() {
        viewBackHistory = sanitizedHistoryStack(viewBackHistory)
        viewForwardHistory = sanitizedHistoryStack(viewForwardHistory)
    }

    function resolveHistoryReplacementAfterRemoval(removedPageId) {
        pruneViewHistoryStacks()
        viewBackHistory = viewBackHistory.filter(id => id !== removedPageId)
        viewForwardHistory = viewForwardHistory.filter(id => id !== removedPageId)
        if (viewBackHistory.length === 0)
            return null
        const last = viewBackHistory[viewBackHistory.length - 1]
        viewBackHistory = viewBackHistory.slice(0, viewBackHistory.length - 1)
        return pageById(last)
    }

    function resolveExistingPageAfterRemoval() {
        if (!DataStore)
            return null
        const replacement = resolveHistoryReplacementAfterRemoval(currentPage ? currentPage.id : "")
        if (replacement && replacement.pageId)
            return { "id": replacement.pageId, "title": replacement.title ? replacement.title : "Untitled" }
        const pages = DataStore.getAllPages()
        if (pages.length === 0)
            return null
        let id = DataStore.resolveStartupPageId(pages)
        if (!id)
            id = pages[0].pageId
        if (!id)
            return null
        const record = pages.find(page => page.pageId === id)
        return { "id": id, "title": record && record.title ? record.title : "Untitled" }
    }

    // ---- Editor hosting ----

    function loadCurrentPageInActiveEditor(pageId) {
        if (!pageId)
            return
        if (debugSearchUi)
            console.log("SEARCHUI: loadCurrentPageInActiveEditor pageId=", pageId, "editorMode=", editorMode)
        if (editorMode === 1) {
            _loadPageKeepingEdits(markdownEditor, pageId)
            if (debugSearchUi)
                console.log("SEARCHUI: markdownEditor.loadPage done pageId=", pageId)
            scheduleLater(_focusMarkdownContent)
        } else {
            _loadPageKeepingEdits(blockEditor, pageId)
            if (debugSearchUi)
                console.log("SEARCHUI: blockEditor.loadPage done pageId=", pageId)
            _blockEditorFocusPageId = pageId
            scheduleLater(_applyStartupFocusToBlockEditor)
        }
    }

    function persistEditorMode(mode) {
        editorMode = mode === 1 ? 1 : 0
        DataStore.setEditorMode(editorMode)
    }

    function switchEditorMode() {
        const pageId = currentPage ? currentPage.id : ""
        if (editorMode !== 1) {
            _flushOrSetAside(blockEditor)
            persistEditorMode(1)
            if (pageId) {
                markdownEditor.clearPage()
                markdownEditor.loadPage(pageId)
                scheduleLater(_focusMarkdownContent)
            }
        } else {
            // Only unsaved edits are written, and the editor is emptied, so
            // that it cannot later write its text over newer edits.
            _flushOrSetAside(markdownEditor)
            markdownEditor.clearPage()
            persistEditorMode(0)
            if (pageId) {
                blockEditor.clearPage()
                blockEditor.loadPage(pageId)
                _blockEditorFocusPageId = pageId
                scheduleLater(_applyStartupFocusToBlockEditor)
            }
        }
    }

    function editorModeToggleLabel() {
        return editorMode === 1 ? "Hybrid" : "Markdown"
    }

    function applyStartupPageDesktop() {
        if (startupPageAppliedDesktop || isMobile || !_startSequenceRan || !_firstFrameShown)
            return
        // Called again once the tree has read the store. The store reads
        // only the ids: a record per page of a large tree would cost more
        // than the rest of the choice.
        const pageIds = pageTree.getAllPageIds()
        if (pageIds.length === 0)
            return
        startupPageAppliedDesktop = true
        _startupPageChosen = true
        const pageId = DataStore.resolveStartupPageId(pageIds)
        pendingStartupCursorHint = DataStore.resolveStartupCursorHint(pageId)
        pageTree.ensureInitialPage(pageId)
        // No page opened: no caret to wait for.
        if (!currentPage)
            scheduleLater(_offerStoredConflictsAfterStart)
    }

    function applyStartupPageMobile() {
        if (startupPageAppliedMobile || !isMobile || !_startSequenceRan || !_firstFrameShown || !DataStore)
            return
        const pages = DataStore.getAllPages()
        const pageId = pages.length > 0 ? DataStore.resolveStartupPageId(pages) : ""
        _startupPageChosen = true
        if (!pageId) {
            scheduleLater(_offerStoredConflictsAfterStart)
            return
        }
        pendingStartupCursorHint = DataStore.resolveStartupCursorHint(pageId)
        startupPageAppliedMobile = true
        if (!navigateToPage(pageId, { "recordHistory": false, "syncSelection": true, "openMobileEditor": true }))
            scheduleLater(_offerStoredConflictsAfterStart)
    }

    function applyPendingStartupFocusIfAny(editor, pageId) {
        const hint = pendingStartupCursorHint
        if (!hint || !hint.pageId || hint.pageId !== pageId)
            return
        pendingStartupCursorHint = null
        if (!editor)
            return
        const block = Math.max(0, hint.blockIndex ? hint.blockIndex : 0)
        const position = Math.max(0, hint.cursorPos ? hint.cursorPos : 0)
        if (typeof editor.focusBlockAtDeferred === "function")
            editor.focusBlockAtDeferred(block, position)
        else
            editor.focusBlockAt(block, position)
    }

    function scheduleCursorPersist(pageId, blockIndex, cursorPos) {
        if (!pageId)
            return
        pendingCursorPersist = { "pageId": pageId, "blockIndex": blockIndex, "cursorPos": cursorPos }
        cursorPersistTimer.restart()
    }

    function previewPageTitleInTrees(pageId, newTitle) {
        if (!pageId)
            return
        pageTree.updatePageTitlePreview(pageId, newTitle)
        if (_mobilePageTree)
            _mobilePageTree.updatePageTitlePreview(pageId, newTitle)
    }

    function commitPageTitleInTrees(pageId, newTitle) {
        if (!pageId)
            return
        const record = pageById(pageId)
        const normalized = newTitle.trim().length > 0 ? newTitle.trim() : "Untitled"
        if (record && record.title === normalized) {
            previewPageTitleInTrees(pageId, normalized) // nothing to store
            return
        }
        _storeActionTitle = record && record.title ? record.title : normalized
        if (pageTree.indexOfPageId(pageId) >= 0)
            pageTree.updatePageTitle(pageId, newTitle)
        else if (_mobilePageTree && _mobilePageTree.indexOfPageId(pageId) >= 0)
            _mobilePageTree.updatePageTitle(pageId, newTitle)
        else if (record)
            DataStore.renamePage(pageId, newTitle) // listed by no tree, as while a hidden tree defers its reload
        _storeActionTitle = ""
    }

    function remoteTitlePreviewForPage(pageId) {
        if (!pageId || !appSyncController)
            return ""
        const cursors = appSyncController.remoteCursors || []
        for (const cursor of cursors) {
            if (cursor && cursor.pageId === pageId && cursor.titlePreview)
                return cursor.titlePreview
        }
        return ""
    }

    // A peer's title preview, except over a title being typed here.
    function displayPageTitle(pageId, fallbackTitle) {
        const remote = localTitlePreviewPageId === pageId ? "" : remoteTitlePreviewForPage(pageId)
        if (remote)
            return remote
        return fallbackTitle ? fallbackTitle : ""
    }

    // ---- Sync ----

    function tryStartSync() {
        if (syncDisabled || !appSyncController || appSyncController.syncing)
            return
        if (pairingFlowActive) {
            if (debugSyncUi)
                console.log("SYNCUI: tryStartSync suppressed pairingFlowActive=true mode=", pairingDialog.mode,
                            "previousSyncingState=", pairingDialog.previousSyncingState)
            return
        }
        if (typeof appSyncController.tryAutoStart !== "function")
            return
        if (appSyncController.tryAutoStart(syncDeviceName)) {
            console.log("SYNC: auto-started from settings")
            return
        }
        const names = []
        for (const device of DataStore.getPairedDevices()) {
            const name = device && device.workspaceName ? String(device.workspaceName) : ""
            if (name.length > 0 && names.indexOf(name) < 0)
                names.push(name)
        }
        if (names.length === 1 && appSyncController.configure(names[0], syncDeviceName)) {
            if (appSyncController.startSync())
                console.log("SYNC: started from paired devices workspaceName", names[0])
        }
        if (appSyncController.startPairingListener(syncDeviceName))
            console.log("SYNC: started pairing listener")
    }

    function requestManualSync() {
        tryStartSync()
        if (!appSyncController)
            return
        if (debugSyncUi)
            console.log("SYNCUI: requestManualSync()")
        appSyncController.requestManualSync()
    }

    function scheduleOutgoingSnapshot() {
        if (appSyncController)
            appSyncController.notifyLocalContentChanged()
    }

    function resetSyncSessionState() {
        blockedReconnectUntilByDeviceId = {}
        repairPromptedUntilByDeviceId = {}
        repairRejectedByDeviceId = {}
        if (appSyncController)
            appSyncController.resetSyncSessionState()
    }

    function presenceTitlePreviewForPage(pageId) {
        if (!pageId)
            return ""
        if (localTitlePreviewPageId === pageId)
            return localTitlePreviewValue
        if (currentPage && currentPage.id === pageId)
            return currentPage.title
        return ""
    }

    function reconnectPairedDevices() {
        if (pairingFlowActive) {
            if (debugSyncUi)
                console.log("SYNCUI: syncReconnectTimer suppressed pairingFlowActive=true")
            return
        }
        tryStartSync()
        if (!DataStore || !appSyncController || !appSyncController.syncing)
            return
        const now = Date.now()
        for (const device of DataStore.getPairedDevices()) {
            const id = device && device.deviceId ? String(device.deviceId) : ""
            const host = device && device.host ? String(device.host) : ""
            const port = device ? Number(device.port) : 0
            if (!id || !host || !(port > 0))
                continue
            if (device.workspaceName && device.workspaceName !== appSyncController.workspaceId)
                continue
            if (appSyncController.isPeerConnected(id))
                continue
            const blockedUntil = blockedReconnectUntilByDeviceId[id]
            if (blockedUntil !== undefined) {
                if (blockedUntil > now)
                    continue
                _setInMap("blockedReconnectUntilByDeviceId", id, undefined)
            }
            appSyncController.connectToPeer(id, host, port)
        }
    }

    function markConnectedPeersSeen() {
        if (!DataStore || !appSyncController)
            return
        for (const device of DataStore.getPairedDevices()) {
            if (device && device.deviceId && appSyncController.isPeerConnected(device.deviceId))
                DataStore.markPairedDeviceSeen(device.deviceId)
        }
    }

    function sendPresenceNow() {
        if (!appSyncController || !SyncPreferences.autoSyncEnabled)
            return
        if (!appSyncController.syncing) {
            if (debugSyncUi)
                console.log("SYNCUI: sendPresence skip syncing=false")
            return
        }
        if (!(appSyncController.peerCount > 0)) {
            if (debugSyncUi)
                console.log("SYNCUI: sendPresence skip peerCount=0")
            return
        }
        const pageId = localTitlePreviewPageId ? localTitlePreviewPageId : localCursorPageId
        const preview = presenceTitlePreviewForPage(pageId)
        // Title previews are logged by length: they are page text.
        if (debugSyncUi)
            console.log("SYNCUI: sendPresence pageId=", pageId, "blockIndex=", localCursorBlockIndex, "cursorPos=",
                        localCursorPos, "titlePreviewLength=", preview.length, "bothAutoSyncEnabled=",
                        bothAutoSyncEnabled)
        appSyncController.sendPresence(pageId, localCursorBlockIndex, localCursorPos, true, preview)
    }

    // ---- Peer events: rejection, re-pair and approval ----

    function rejectRepairUntilManual(deviceId) {
        if (!deviceId)
            return
        _setInMap("repairRejectedByDeviceId", deviceId, true)
        _setInMap("blockedReconnectUntilByDeviceId", deviceId, Number.MAX_SAFE_INTEGER)
        _setInMap("repairPromptedUntilByDeviceId", deviceId, Number.MAX_SAFE_INTEGER)
        if (appSyncController)
            appSyncController.approvePeer(deviceId, false)
    }

    function clearRepairRejection(deviceId) {
        if (!deviceId)
            return
        _setInMap("repairRejectedByDeviceId", deviceId, undefined)
        _setInMap("blockedReconnectUntilByDeviceId", deviceId, undefined)
        _setInMap("repairPromptedUntilByDeviceId", deviceId, undefined)
    }

    function isRepairRejected(deviceId) {
        return !!deviceId && repairRejectedByDeviceId[deviceId] === true
    }

    function adoptPeerWorkspaceAndRepair(deviceId, workspaceName) {
        const name = workspaceName ? String(workspaceName).trim() : ""
        if (!name || !appSyncController)
            return
        if (deviceId)
            clearRepairRejection(deviceId)
        appSyncController.stopSync()
        appSyncController.setWorkspaceName(name)
        appSyncController.startSync()
        // The device goes with this one into the workspace, so that the
        // reconnect, which passes over devices of other workspaces, finds it
        // again; its name, endpoint and pin stay.
        for (const device of DataStore.getPairedDevices()) {
            if (device && deviceId && device.deviceId === deviceId && device.workspaceName !== name)
                DataStore.savePairedDevice(deviceId, device.deviceName, name, "")
        }
    }

    function pairedDeviceRecord(deviceId) {
        for (const device of DataStore.getPairedDevices()) {
            if (device && device.deviceId === deviceId)
                return device
        }
        return null
    }

    function isPairedDevice(deviceId) {
        return pairedDeviceRecord(deviceId) !== null
    }

    // Stores a peer with the key it proved on this connection, so the next
    // connection is checked against it. Without that key (the connection
    // went) nothing is stored: a row without a key would be anyone's who
    // knows the id.
    function savePairedPeer(deviceId, deviceName, workspaceName) {
        const key = appSyncController && typeof appSyncController.peerPublicKey === "function"
                  ? appSyncController.peerPublicKey(deviceId) : ""
        if (!key) {
            console.warn("SYNCUI: paired device not saved, its connection is gone", deviceId)
            return false
        }
        DataStore.savePairedDevice(deviceId, deviceName, workspaceName, key)
        return true
    }

    // Blocks the device's reconnect for 60 s; true when it may be asked about
    // now (at most once per 60 s).
    function _blockAndMayPrompt(deviceId) {
        const now = Date.now()
        _setInMap("blockedReconnectUntilByDeviceId", deviceId, now + 60000)
        const promptedUntil = repairPromptedUntilByDeviceId[deviceId]
        if (promptedUntil !== undefined && now < promptedUntil)
            return false
        _setInMap("repairPromptedUntilByDeviceId", deviceId, now + 60000)
        return true
    }

    function _endpointText(host, port) {
        return (host ? host : "unknown") + ":" + (port > 0 ? port : 0)
    }

    function _onPeerDiscovered(deviceId, deviceName, workspaceId, host, port) {
        if (!deviceId || !workspaceId)
            return
        // The devices page shows a paired device as available while it is
        // heard; its name and endpoint wait for its accepted Hello.
        DataStore.markPairedDeviceSeen(deviceId)
        const promotion = pendingPostPairPromotion
        if (promotion) {
            if (Date.now() > promotion.expiresAt) {
                pendingPostPairPromotion = null
            } else if (workspaceId === promotion.workspaceName && host && host === promotion.peerHost && port > 0) {
                // The pairing dialog stored the device with its key; a
                // datagram only tells where to reach it.
                pendingPostPairPromotion = null
                console.log("SYNCUI: promoted post-pair live peer", deviceId, deviceName, workspaceId, host, port)
                appSyncController.connectToPeer(deviceId, host, port)
                return
            }
        }
        // A paired device seen at an address it has not connected from: its
        // accepted Hello, not this datagram, updates what is stored.
        if (!appSyncController || !appSyncController.syncing || !host || !(port > 0))
            return
        if (workspaceId !== appSyncController.workspaceId || isRepairRejected(deviceId))
            return
        const blockedUntil = blockedReconnectUntilByDeviceId[deviceId]
        if (blockedUntil !== undefined && blockedUntil > Date.now())
            return
        if (isPairedDevice(deviceId) && !appSyncController.isPeerConnected(deviceId))
            appSyncController.connectToPeer(deviceId, host, port)
    }

    function _onPairingRequestReceived(deviceId, deviceName, host, port, workspaceId) {
        console.log("SYNCUI: pairingRequestReceived", deviceId, deviceName, host, port, workspaceId)
        if (pairingDialog.visible) {
            console.log("SYNCUI: pairingRequestReceived suppressed while pairing dialog is active")
            return
        }
        if (isRepairRejected(deviceId)) {
            if (deviceId && workspaceId)
                appSyncController.sendPairingResponse(deviceId, false, "Repair was rejected on this device",
                                                      workspaceId)
            return
        }
        incomingHostnamePairDialog.offer({ "deviceId": deviceId ? deviceId : "",
                                           "deviceName": deviceName ? deviceName : "Unknown device",
                                           "host": host ? host : "", "port": port > 0 ? port : 0,
                                           "workspaceId": workspaceId ? workspaceId : "" })
    }

    function _onPairingResponseReceived(deviceId, accepted, reason, workspaceId) {
        console.log("SYNCUI: pairingResponseReceived", deviceId, accepted, reason, workspaceId)
        const record = pendingPairByHostname
        if (!record || !deviceId)
            return
        if (!record.peerDeviceId || record.peerDeviceId !== deviceId)
            return
        pendingPairByHostname = null
        if (!accepted)
            return
        const ownWorkspace = appSyncController.workspaceId
        if (!ownWorkspace)
            return
        savePairedPeer(deviceId, record.peerDeviceName ? record.peerDeviceName : "Paired device", ownWorkspace)
        DataStore.setPairedDevicePreferredEndpoint(deviceId, record.host, record.port)
        appSyncController.approvePeer(deviceId, true)
    }

    function _onPeerHelloReceived(deviceId, deviceName, workspaceName, host, port) {
        console.log("SYNCUI: peerHelloReceived", deviceId, deviceName, workspaceName, host, port)
        // Only a peer let in (its pin checked) renames or moves its row; any
        // other Hello may come from anyone who knows the id.
        const trusted = !!deviceId && appSyncController && appSyncController.isPeerConnected(deviceId)
        if (trusted && deviceName)
            DataStore.setPairedDeviceName(deviceId, deviceName)
        if (trusted && host && port > 0)
            DataStore.updatePairedDeviceEndpoint(deviceId, host, port)
        const record = pendingPairByHostname
        if (record && !record.peerDeviceId) {
            pendingPairByHostname = { "host": record.host, "port": record.port, "startedAt": record.startedAt,
                                      "peerDeviceId": deviceId ? deviceId : "",
                                      "peerDeviceName": deviceName ? deviceName : "" }
        }
    }

    function _onPeerIdentityMismatch(expectedDeviceId, actualDeviceId, deviceName, host, port) {
        console.log("SYNCUI: peerIdentityMismatch expected=", expectedDeviceId, "actual=", actualDeviceId, deviceName,
                    host, port)
        if (!expectedDeviceId || isRepairRejected(expectedDeviceId) || !_blockAndMayPrompt(expectedDeviceId))
            return
        repairRequiredDialog.offer({ "pairedDeviceId": expectedDeviceId, "canRemovePairing": true,
                                     "suggestedWorkspaceName": "",
                                     "details": ["This paired device was reset/reinstalled.", "",
                                                 "Expected deviceId: " + expectedDeviceId,
                                                 "Actual deviceId: " + (actualDeviceId ? actualDeviceId : "unknown"),
                                                 "Endpoint: " + _endpointText(host, port), "",
                                                 "Remove the old pairing and pair again."].join("\n") })
    }

    // A paired device that answered with another key than the pinned one is
    // treated like a device that was reset.
    function _onPeerKeyMismatch(deviceId, deviceName, host, port) {
        if (!deviceId || isRepairRejected(deviceId) || !_blockAndMayPrompt(deviceId))
            return
        repairRequiredDialog.offer({ "pairedDeviceId": deviceId, "canRemovePairing": true,
                                     "suggestedWorkspaceName": "",
                                     "details": ["This paired device presented a different key.", "",
                                                 "Peer: " + deviceId + (deviceName ? " (" + deviceName + ")" : ""),
                                                 "Endpoint: " + _endpointText(host, port), "",
                                                 "Remove the old pairing and pair again."].join("\n") })
    }

    function _onPeerWorkspaceMismatch(deviceId, remoteWorkspaceId, localWorkspaceId, deviceName, host, port) {
        console.log("SYNCUI: peerWorkspaceMismatch", deviceId, remoteWorkspaceId, localWorkspaceId, deviceName, host,
                    port)
        if (pairingDialog.visible) {
            console.log("SYNCUI: peerWorkspaceMismatch suppressed while pairing dialog is active")
            return
        }
        if (!deviceId || isRepairRejected(deviceId) || !_blockAndMayPrompt(deviceId))
            return
        repairRequiredDialog.offer({ "pairedDeviceId": deviceId, "canRemovePairing": true,
                                     "suggestedWorkspaceName": remoteWorkspaceId ? remoteWorkspaceId : "",
                                     "details": ["This device is not in the same workspace as the peer.", "",
                                                 "Peer: " + deviceId + (deviceName ? " (" + deviceName + ")" : ""),
                                                 "Peer workspace: " + (remoteWorkspaceId ? remoteWorkspaceId : "unknown"),
                                                 "This workspace: " + (localWorkspaceId ? localWorkspaceId : "unknown"),
                                                 "Endpoint: " + _endpointText(host, port), "",
                                                 "Re-pair the devices to get back into the same workspace."].join("\n") })
    }

    function _onPeerApprovalRequired(deviceId, deviceName, host, port) {
        console.log("SYNCUI: peerApprovalRequired", deviceId, deviceName, host, port)
        if (pairingDialog.visible) {
            console.log("SYNCUI: peerApprovalRequired suppressed while pairing dialog is active")
            return
        }
        if (!deviceId)
            return
        if (isRepairRejected(deviceId)) {
            appSyncController.approvePeer(deviceId, false)
            return
        }
        // A paired device is let in only with the key it was paired with; a
        // row without a key is asked about like a stranger, key shown.
        const paired = pairedDeviceRecord(deviceId)
        if (paired && paired.publicKey) {
            const presented = appSyncController.peerPublicKey(deviceId)
            if (presented && presented === paired.publicKey) {
                if (host && port > 0)
                    DataStore.updatePairedDeviceEndpoint(deviceId, host, port)
                appSyncController.approvePeer(deviceId, true)
            } else {
                appSyncController.approvePeer(deviceId, false)
            }
            return
        }
        incomingPairDialog.offer({ "deviceId": deviceId, "deviceName": deviceName ? deviceName : "Unknown device",
                                   "host": host ? host : "", "port": port > 0 ? port : 0,
                                   "fingerprint": appSyncController.peerKeyFingerprint(deviceId) })
    }

    function _onPairingSucceededApplied(workspaceName, peerHost, peerPort, peerDeviceName) {
        pendingPostPairPromotion = { "workspaceName": workspaceName ? workspaceName : "",
                                     "peerHost": peerHost ? peerHost : "",
                                     "peerPort": peerPort > 0 ? peerPort : 0,
                                     "peerDeviceName": peerDeviceName ? peerDeviceName : "",
                                     "expiresAt": Date.now() + 15000 }
        console.log("SYNCUI: pendingPostPairPromotion", JSON.stringify(pendingPostPairPromotion))
    }

    function _openDevicesSettings() {
        ensureSettingsDialog().open()
        settingsDialog.openDevicesTab()
    }

    function _onAddViaHostnameRequested() {
        _openDevicesSettings()
        scheduleLater(settingsDialog.openManualAddDialog)
    }

    function _onManualDeviceAddRequested(host, port, deviceId, deviceName) {
        const trimmed = host ? String(host).trim() : ""
        const targetPort = port > 0 ? port : 47888
        if (trimmed.length === 0)
            return
        clearRepairRejection(deviceId)
        if (debugSyncUi)
            console.log("SYNCUI: manual add requested host=", trimmed, "port=", targetPort)
        pendingPairByHostname = { "host": trimmed, "port": targetPort, "startedAt": Date.now(),
                                  "peerDeviceId": deviceId ? deviceId : "", "peerDeviceName": deviceName ? deviceName : "" }
        if (appSyncController)
            appSyncController.pairToHostWithPort(trimmed, targetPort)
    }

    // Map properties are replaced, not changed in place, so bindings see it.
    function _setInMap(propertyName, key, value) {
        const copy = Object.assign({}, window[propertyName])
        if (value === undefined)
            delete copy[key]
        else
            copy[key] = value
        window[propertyName] = copy
    }

    // Typing not yet stored would be overwritten by a peer's version without
    // a conflict: it is stored before the batch is applied.
    function _onApplyingIncomingSnapshotsChanged() {
        if (appSyncController && appSyncController.applyingIncomingSnapshots)
            flushEditors()
    }

    // ---- Prompts the user did not ask for ----

    // A prompt that opens by itself takes the keyboard: opened in the middle
    // of a word it would swallow the rest of it. It is held until no editor
    // has been changed for unaskedPromptIdleMs, and opens once the editors
    // have stored what they hold.
    readonly property int unaskedPromptIdleMs: 2000
    property var _heldPrompts: []
    property double _titleEditedAtMs: 0

    function openWhenTypingPauses(popup) {
        if (!_heldPrompts.includes(popup))
            _heldPrompts = _heldPrompts.concat([popup])
        _openHeldPromptsIfIdle()
    }

    // Open, or held until the typing pauses: either way it is taken.
    function isPromptShown(popup) {
        return popup.visible || _heldPrompts.includes(popup)
    }

    // False when the prompt was not held.
    function _dropHeldPrompt(popup) {
        if (!_heldPrompts.includes(popup))
            return false
        _heldPrompts = _heldPrompts.filter(held => held !== popup)
        return true
    }

    function _openHeldPromptsIfIdle() {
        if (_heldPrompts.length === 0)
            return
        const lastEditMs = Math.max(_titleEditedAtMs, blockEditor.lastLocalEditMs, markdownEditor.lastLocalEditMs,
                                    _mobileBlockEditor ? _mobileBlockEditor.lastLocalEditMs : 0)
        // A clock set back counts as a pause rather than holding for hours.
        const sinceEditMs = Date.now() - lastEditMs
        if (sinceEditMs >= 0 && sinceEditMs < unaskedPromptIdleMs) {
            heldPromptTimer.interval = unaskedPromptIdleMs - sinceEditMs
            heldPromptTimer.restart()
            return
        }
        flushEditors()
        const held = _heldPrompts
        _heldPrompts = []
        for (const popup of held)
            popup.open()
    }

    Timer {
        id: heldPromptTimer
        onTriggered: window._openHeldPromptsIfIdle()
    }

    // ---- Conflict queue ----

    function hasPendingConflict(pageId) {
        if (!pageId)
            return false
        if (isPromptShown(syncConflictDialog) && syncConflictDialog.conflict
                && syncConflictDialog.conflict.pageId === pageId)
            return true
        return pendingSyncConflicts.some(entry => entry && entry.pageId === pageId)
    }

    // A merged text waiting for acceptance is offered at start and through
    // its mark; the user left it to edit the page, so no later change brings
    // the dialog back over that work.
    function enqueueOutstandingConflicts(includeMerged) {
        const conflicts = DataStore.getPageConflicts()
        if (!conflicts || conflicts.length === 0)
            return
        if (debugSyncUi)
            console.log("SYNCUI: enqueueOutstandingConflicts count=", conflicts.length)
        for (const conflict of conflicts) {
            if (!conflict || !conflict.pageId || hasPendingConflict(conflict.pageId))
                continue
            if (conflict.mergedAt && includeMerged !== true)
                continue
            if (debugSyncUi)
                console.log("SYNCUI: enqueue conflict pageId=", conflict.pageId)
            showSyncConflict(conflict)
        }
    }

    function showSyncConflict(conflict) {
        if (!conflict || !conflict.pageId || hasPendingConflict(conflict.pageId))
            return
        const stored = DataStore.getPageConflict(conflict.pageId)
        const record = stored && stored.pageId ? stored : conflict
        if (debugSyncUi)
            console.log("SYNCUI: showSyncConflict pageId=", record.pageId, "dialogVisible=", syncConflictDialog.visible)
        // While the next one waits for its turn the dialog counts as busy.
        if (isPromptShown(syncConflictDialog) || nextConflictTimer.running) {
            pendingSyncConflicts = pendingSyncConflicts.concat([record])
            return
        }
        syncConflictDialog.conflict = record
        openWhenTypingPauses(syncConflictDialog)
    }

    // The next queued conflict that storage still holds.
    function _showNextQueuedConflict() {
        while (pendingSyncConflicts.length > 0) {
            const next = pendingSyncConflicts[0]
            pendingSyncConflicts = pendingSyncConflicts.slice(1)
            if (next && next.pageId && DataStore.hasPageConflict(next.pageId)) {
                syncConflictDialog.conflict = DataStore.getPageConflict(next.pageId)
                openWhenTypingPauses(syncConflictDialog)
                return
            }
        }
    }

    // The conflicts stored before this start are offered once the start-up
    // page has its caret (the focus step that follows its opening): a dialog
    // opened before that loses the keyboard to the editor behind it, which
    // gets the keys typed at the dialog.
    property bool _startupPageChosen: false
    property bool _storedConflictsOffered: false

    function _offerStoredConflictsAfterStart() {
        if (_storedConflictsOffered || dududAdeSafeModeEnabled || !_startupPageChosen)
            return
        _storedConflictsOffered = true
        enqueueOutstandingConflicts(true)
    }

    function _refreshMergeAwaitingPages() {
        const set = {}
        for (const conflict of DataStore.getPageConflicts() || []) {
            if (conflict && conflict.pageId && conflict.mergedAt)
                set[conflict.pageId] = true
        }
        if (Object.keys(set).sort().join(",") !== Object.keys(mergeAwaitingPageSet).sort().join(","))
            mergeAwaitingPageSet = set
    }

    function reviewPageConflict(pageId) {
        const conflict = DataStore.getPageConflict(pageId)
        if (conflict && conflict.pageId)
            showSyncConflict(conflict)
    }

    function _onPageConflictsChanged() {
        if (isPromptShown(syncConflictDialog) && syncConflictDialog.pageId
                && !DataStore.hasPageConflict(syncConflictDialog.pageId)) {
            // A held conflict never opened, so no close brings the next one.
            if (_dropHeldPrompt(syncConflictDialog))
                _showNextQueuedConflict()
            else
                syncConflictDialog.close()
        }
        _refreshMergeAwaitingPages()
        enqueueOutstandingConflicts()
    }

    // ---- Window geometry ----

    function canPersistWindowGeometry() {
        const result = !isMobilePlatform && windowPositionPersistenceEnabled
                       && GeneralPreferences.rememberWindowPositionOnStartup
        if (debugWindowGeometry)
            console.log("WINDOW_GEOMETRY: canPersist=", result, "isMobile=", isMobile, "isMobilePlatform=",
                        isMobilePlatform, "plugin=", windowPlatformPlugin, "prefsEnabled=",
                        GeneralPreferences.rememberWindowPositionOnStartup, "testsEnabled=",
                        windowPositionPersistenceEnabled)
        return result
    }

    function canPersistWindowPosition() {
        return canPersistWindowGeometry() && windowPlatformPlugin.indexOf("wayland") < 0
    }

    function logWindowGeometryStartupState() {
        console.log("WINDOW_GEOMETRY: startup", "debug=", debugWindowGeometry, "isMobile=", isMobile,
                    "rememberPref=", GeneralPreferences.rememberWindowPositionOnStartup, "testsEnabled=",
                    windowPositionPersistenceEnabled, "args=", Qt.application.arguments.join(" "))
    }

    function restoreWindowGeometry() {
        windowGeometryPersistenceStarted = true
        if (!canPersistWindowGeometry()) {
            if (debugWindowGeometry)
                console.log("WINDOW_GEOMETRY: restore skipped")
            return
        }
        windowGeometryRestoreInProgress = true
        const rawX = windowPositionSettings.value("x", NaN)
        const rawY = windowPositionSettings.value("y", NaN)
        const rawW = windowPositionSettings.value("width", NaN)
        const rawH = windowPositionSettings.value("height", NaN)
        _restoredGeometry = { "x": Number(rawX), "y": Number(rawY), "w": Number(rawW), "h": Number(rawH) }
        if (debugWindowGeometry) {
            console.log("WINDOW_GEOMETRY: restore read rawX=", rawX, "type=", typeof rawX, "rawY=", rawY, "type=",
                        typeof rawY, "rawW=", rawW, "type=", typeof rawW, "rawH=", rawH, "type=", typeof rawH)
            console.log("WINDOW_GEOMETRY: restore numeric x=", _restoredGeometry.x, "y=", _restoredGeometry.y,
                        "w=", _restoredGeometry.w, "h=", _restoredGeometry.h)
        }
        scheduleLater(_applyRestoredGeometry)
    }

    function persistWindowGeometry() {
        if (!canPersistWindowGeometry()) {
            if (debugWindowGeometry)
                console.log("WINDOW_GEOMETRY: persist skipped (disabled)")
            return
        }
        if (!windowGeometryPersistenceStarted) {
            if (debugWindowGeometry)
                console.log("WINDOW_GEOMETRY: persist skipped (startup not initialized)")
            return
        }
        if (windowGeometryRestoreInProgress) {
            if (debugWindowGeometry)
                console.log("WINDOW_GEOMETRY: persist skipped (restore in progress)")
            return
        }
        if (!visible) {
            if (debugWindowGeometry)
                console.log("WINDOW_GEOMETRY: persist skipped (not visible)")
            return
        }
        if (debugWindowGeometry)
            console.log("WINDOW_GEOMETRY: persist write x=", x, "y=", y, "w=", width, "h=", height)
        if (canPersistWindowPosition()) {
            windowPositionSettings.setValue("x", x)
            windowPositionSettings.setValue("y", y)
        } else if (debugWindowGeometry) {
            console.log("WINDOW_GEOMETRY: persist position skipped for platform plugin=", windowPlatformPlugin)
        }
        windowPositionSettings.setValue("width", width)
        windowPositionSettings.setValue("height", height)
    }

    function scheduleWindowGeometryPersist() {
        if (!canPersistWindowGeometry() || !windowGeometryPersistenceStarted || windowGeometryRestoreInProgress
                || !visible)
            return
        windowGeometryPersistTimer.restart()
    }

    // ---- Private ----

    property Item _mobilePageTree: null
    property Item _mobileBlockEditor: null
    // Text an editor could not store when it left its page, shared by the
    // editors: whichever opens the page next shows it.
    property UnsavedPageTexts unsavedPageTexts: UnsavedPageTexts {
        onStored: pageId => window._onContentSaved("unsavedPageTexts", pageId)
        onFailed: (pageId, message) => window._onSaveFailed(pageId, message)
    }
    readonly property bool unsavedEditsWaiting: blockEditor.hasUnsavedEdits || markdownEditor.hasUnsavedEdits
                                                || (_mobileBlockEditor !== null && _mobileBlockEditor.hasUnsavedEdits)
    onUnsavedEditsWaitingChanged: if (!unsavedEditsWaiting) storeFailureNotice.clear()
    property string _lastSaveFailure: ""
    // The page a store operation of the window concerns, for its notice.
    property string _storeActionTitle: ""

    // The pages a tree's store call in progress acts on (a move, a delete).
    function _treeStoreActionTitles() {
        const titles = pageTree.storeActionTitles || []
        if (titles.length > 0 || !_mobilePageTree)
            return titles
        return _mobilePageTree.storeActionTitles || []
    }
    // The unsaved text was written where the user chose: closing goes on.
    property bool _unsavedTextCopied: false
    property bool _startSequenceRan: false
    // The tree reads the store and the start-up page opens once the window
    // has shown its first frame: both take long on a large database, and the
    // window should appear at once. A window that draws nothing yet opens
    // them after a second anyway.
    property bool _firstFrameShown: false
    property string _blockEditorFocusPageId: ""
    property var _restoredGeometry: null

    function _hasArgument(option) {
        return Qt.application.arguments.indexOf(option) >= 0
    }

    // A navigation option counts as true when absent.
    function _option(options, key) {
        if (!options || options[key] === undefined)
            return true
        return !!options[key]
    }

    function _withAtEnd(list, id) {
        const result = list.filter(entry => entry !== id)
        result.push(id)
        return result
    }

    // Picking the page an editor already shows reloads it: its unsaved edits
    // are stored first.
    function _loadPageKeepingEdits(editor, pageId) {
        if (editor.pageId === pageId)
            editor.flushIfDirty()
        editor.loadPage(pageId)
    }

    function _commitPendingTitleEdit() {
        if (!localTitlePreviewPageId)
            return
        const pageId = localTitlePreviewPageId
        const title = localTitlePreviewValue
        localTitlePreviewPageId = ""
        localTitlePreviewValue = ""
        commitPageTitleInTrees(pageId, title)
    }

    function _focusMarkdownContent() {
        markdownEditor.focusContent()
        _offerStoredConflictsAfterStart()
    }

    function _applyStartupFocusToBlockEditor() {
        applyPendingStartupFocusIfAny(blockEditor, _blockEditorFocusPageId)
        _offerStoredConflictsAfterStart()
    }

    function _focusPendingSearchHit() {
        if (editorMode === 1)
            markdownEditor.focusSearchResult(pendingSearchBlockIndex)
        else
            blockEditor.focusSearchResult(pendingSearchBlockId, pendingSearchBlockIndex)
        pendingSearchBlockIndex = -1
        pendingSearchBlockId = ""
    }

    // A page made by the user and opened: its title takes the keys, with
    // "Untitled" selected so typing replaces it; Return goes on to the text.
    // Deferred, after the tree and the editor have settled their own focus.
    function focusNewPageTitle(pageId) {
        scheduleLater(() => {
            if (!currentPage || currentPage.id !== pageId)
                return
            const editor = isMobile ? _mobileBlockEditor : (editorMode === 1 ? markdownEditor : blockEditor)
            if (editor && editor.pageId === pageId)
                editor.focusTitleSelectingAll()
        })
    }

    function _focusActiveEditorContent() {
        if (editorMode === 1)
            markdownEditor.focusContent()
        else
            blockEditor.focusContent()
    }

    function _focusShownEditorContent() {
        if (isMobile) {
            if (_mobileBlockEditor && currentPage && _mobileBlockEditor.pageId === currentPage.id)
                _mobileBlockEditor.focusContent()
        } else {
            _focusActiveEditorContent()
        }
    }

    function _holdsKeyboard(item) {
        for (let at = activeFocusItem; at; at = at.parent) {
            if (at === item)
                return true
        }
        return false
    }

    function _focusDocumentEnd() {
        if (editorMode !== 1 && typeof blockEditor.focusDocumentEnd === "function")
            blockEditor.focusDocumentEnd()
    }

    function _onTitleEdited(editorName, newTitle) {
        if (!currentPage)
            return
        const pageId = currentPage.id
        if (debugSyncUi)
            console.log("SYNCUI: titleEdited", editorName, "pageId=", pageId, "titlePreview=", newTitle)
        currentPage = { "id": pageId, "title": newTitle }
        _titleEditedAtMs = Date.now()
        previewPageTitleInTrees(pageId, newTitle)
        localTitlePreviewPageId = pageId
        localTitlePreviewValue = newTitle
        presenceTimer.restart()
    }

    function _onTitleEditingFinished(editorName, pageId, newTitle) {
        if (!pageId)
            return
        if (debugSyncUi)
            console.log("SYNCUI: titleEditingFinished", editorName, "pageId=", pageId, "committedTitle=", newTitle)
        // A title field that kept focus while its page was left reports for
        // the page it captured a title typed for the page now shown, if any.
        if (!(currentPage && currentPage.id === pageId) && localTitlePreviewPageId !== pageId) {
            _commitPendingTitleEdit()
            presenceTimer.restart()
            return
        }
        localTitlePreviewPageId = ""
        localTitlePreviewValue = ""
        commitPageTitleInTrees(pageId, newTitle)
        presenceTimer.restart()
    }

    function _onCursorMoved(pageId, blockIndex, cursorPos) {
        if (pageId === localCursorPageId && blockIndex === localCursorBlockIndex && cursorPos === localCursorPos)
            return
        localCursorPageId = pageId
        localCursorBlockIndex = blockIndex
        localCursorPos = cursorPos
        if (blockIndex >= 0)
            scheduleCursorPersist(pageId, blockIndex, cursorPos)
        presenceTimer.restart()
    }

    function _onContentSaved(editorLabel, pageId) {
        if (debugSyncUi)
            console.log("SYNCUI: " + editorLabel + " contentSaved -> scheduleOutgoingSnapshot pageId=", pageId)
        scheduleOutgoingSnapshot()
    }

    function _onExternalLinkRequested(url) {
        if (url)
            Qt.openUrlExternally(url)
    }

    function _onEditorLinkActivated(targetPageId) {
        if (targetPageId)
            navigateToPage(targetPageId, { "recordHistory": true, "syncSelection": true, "openMobileEditor": false })
    }

    function _createChildPageInline(tree, editor, title, blockIndex, replaceStart, replaceEnd) {
        if (!title || !tree || !editor)
            return
        const newId = tree.createPage(editor.pageId, { "selectAfterCreate": false, "initialTitle": title })
        if (!newId)
            return
        const stored = DataStore.getPage(newId)
        const linkTitle = stored && stored.title ? stored.title : title
        if (typeof editor.insertPageLinkAt === "function")
            editor.insertPageLinkAt(blockIndex, replaceStart, replaceEnd, newId, linkTitle)
        if (GeneralPreferences.jumpToNewPageOnCreate)
            tree.selectPage(newId)
    }

    // A child page the editor asks for by title gets its link at the block's
    // caret (its end when the block has no text control), as a picked page.
    function _createChildPageAtCaret(tree, editor, title, blockIndex) {
        if (!editor || blockIndex < 0)
            return
        const item = typeof editor.blockItemAt === "function" ? editor.blockItemAt(blockIndex) : null
        const caret = item && item.textControl ? item.textControl.cursorPosition : 2147483647
        _createChildPageInline(tree, editor, title, blockIndex, caret, caret)
    }

    // The page-link picker of a block editor: the link goes in at the
    // block's caret, or at its end when the block has no text control.
    function _showLinkPagePicker(editor, blockIndex) {
        if (!editor || blockIndex < 0)
            return
        const item = typeof editor.blockItemAt === "function" ? editor.blockItemAt(blockIndex) : null
        linkPagePicker.editor = editor
        linkPagePicker.blockIndex = blockIndex
        linkPagePicker.caret = item && item.textControl ? item.textControl.cursorPosition : 2147483647
        linkPagePicker.pages = typeof editor.pagesForPicker === "function" ? editor.pagesForPicker()
                                                                          : (editor.availablePages || [])
        linkPagePicker.open()
    }

    function _leaveMobileEditor() {
        if (mobileStack.depth <= 1)
            return
        _commitPendingTitleEdit()
        if (_mobileBlockEditor)
            _flushOrSetAside(_mobileBlockEditor)
        _mobileBlockEditor = null
        mobileStack.pop()
    }

    function _onMobileEditorCreated(editor) {
        _mobileBlockEditor = editor
        if (currentPage)
            editor.loadPage(currentPage.id)
        scheduleLater(_afterMobileEditorCreated)
    }

    function _afterMobileEditorCreated() {
        const editor = _mobileBlockEditor
        if (!editor)
            return
        if (pendingSearchBlockIndex >= 0 || pendingSearchBlockId !== "") {
            editor.focusSearchResult(pendingSearchBlockId, pendingSearchBlockIndex)
            pendingSearchBlockIndex = -1
            pendingSearchBlockId = ""
        }
        applyPendingStartupFocusIfAny(editor, currentPage ? currentPage.id : "")
        _offerStoredConflictsAfterStart()
    }

    // The editors of the layout now hidden are flushed; those of the layout
    // now shown are brought to the current page without saving what they
    // held, which may be older than the store's text.
    function _onLayoutSwitched() {
        if (isMobile) {
            _flushOrSetAside(blockEditor)
            _flushOrSetAside(markdownEditor)
            if (mobileStack.depth > 1) {
                if (!currentPage) {
                    _leaveMobileEditor()
                } else if (_mobileBlockEditor) {
                    _mobileBlockEditor.clearPage()
                    _mobileBlockEditor.loadPage(currentPage.id)
                }
            }
            scheduleLater(applyStartupPageMobile)
        } else {
            if (_mobileBlockEditor)
                _flushOrSetAside(_mobileBlockEditor)
            const editor = editorMode === 1 ? markdownEditor : blockEditor
            editor.clearPage()
            if (currentPage)
                editor.loadPage(currentPage.id)
            scheduleLater(applyStartupPageDesktop)
        }
    }

    function _resetView() {
        currentPage = null
        viewBackHistory = []
        viewForwardHistory = []
        pendingStartupCursorHint = null
        pendingSearchBlockIndex = -1
        pendingSearchBlockId = ""
        localTitlePreviewPageId = ""
        localTitlePreviewValue = ""
        pageTree.selectedPageId = ""
        if (_mobilePageTree)
            _mobilePageTree.selectedPageId = ""
        blockEditor.clearPage()
        markdownEditor.clearPage()
        if (mobileStack.depth > 1) {
            if (_mobileBlockEditor)
                _mobileBlockEditor.clearPage()
            _mobileBlockEditor = null
            mobileStack.pop(null)
        }
    }

    function _onStorePagesChanged() {
        const started = Date.now()
        pruneViewHistoryStacks()
        // Before anything is loaded: a load first saves the page it held,
        // and saving content for a missing page creates it anew.
        let keysInLeftEditor = false
        for (const editor of [blockEditor, markdownEditor, _mobileBlockEditor]) {
            if (editor && editor.pageId && !pageExists(editor.pageId)) {
                keysInLeftEditor = keysInLeftEditor || _holdsKeyboard(editor)
                editor.clearPage()
            }
        }
        if (currentPage) {
            const record = pageById(currentPage.id)
            if (record) {
                const storedTitle = record.title ? record.title : "Untitled"
                // A title being typed for this page is not replaced.
                if (storedTitle !== currentPage.title && localTitlePreviewPageId !== currentPage.id)
                    currentPage = { "id": currentPage.id, "title": storedTitle }
            } else {
                const replacement = resolveExistingPageAfterRemoval()
                if (replacement && replacement.id) {
                    navigateToPage(replacement.id, { "recordHistory": false, "syncSelection": true,
                                                     "openMobileEditor": false })
                    // The block that had the keys is gone with its page:
                    // what the user types next goes to the page now shown.
                    if (keysInLeftEditor)
                        scheduleLater(_focusShownEditorContent)
                } else {
                    currentPage = null
                    pageTree.selectedPageId = ""
                    if (_mobilePageTree)
                        _mobilePageTree.selectedPageId = ""
                    if (!isMobile) {
                        blockEditor.clearPage()
                        markdownEditor.clearPage()
                    }
                }
            }
        }
        if (debugSyncUi)
            console.log("SYNC_PROFILE: onPagesChanged total_ms=", Date.now() - started)
        scheduleOutgoingSnapshot()
    }

    function _applyRestoredGeometry() {
        const restored = _restoredGeometry
        if (canPersistWindowPosition()) {
            const targetX = isFinite(restored.x) ? restored.x : x
            const targetY = isFinite(restored.y) ? restored.y : y
            if (!isFinite(restored.x) && !isFinite(restored.y)) {
                // nothing stored
            } else if (_topLiesOnAScreen(targetX, targetY)) {
                if (isFinite(restored.x))
                    x = restored.x
                if (isFinite(restored.y))
                    y = restored.y
            } else if (debugWindowGeometry) {
                console.log("WINDOW_GEOMETRY: restore position skipped (off-screen) x=", targetX, "y=", targetY)
            }
        } else if (debugWindowGeometry) {
            console.log("WINDOW_GEOMETRY: restore position skipped for platform plugin=", windowPlatformPlugin)
        }
        if (isFinite(restored.w))
            width = Math.max(minimumWidth, restored.w)
        if (isFinite(restored.h))
            height = Math.max(minimumHeight, restored.h)
        if (debugWindowGeometry)
            console.log("WINDOW_GEOMETRY: restore applied x=", x, "y=", y, "w=", width, "h=", height)
        windowGeometryRestoreTimer.restart()
    }

    // A stored position is used only when the window's top strip (100 × 40
    // px) would lie on one of the screens, so that it can be dragged back.
    function _topLiesOnAScreen(left, top) {
        const screens = Qt.application.screens
        for (let i = 0; i < screens.length; ++i) {
            const screen = screens[i]
            if (left >= screen.virtualX && top >= screen.virtualY && left + 100 <= screen.virtualX + screen.width
                    && top + 40 <= screen.virtualY + screen.height)
                return true
        }
        return false
    }

    onXChanged: scheduleWindowGeometryPersist()
    onYChanged: scheduleWindowGeometryPersist()
    onWidthChanged: scheduleWindowGeometryPersist()
    onHeightChanged: scheduleWindowGeometryPersist()
    onIsMobileChanged: _onLayoutSwitched()
    onSidebarCollapsedChanged: sidebar.SplitView.preferredWidth = sidebarCollapsed ? ThemeManager.sidebarCollapsedWidth
                                                                                   : ThemeManager.sidebarWidth

    onClosing: close => {
        if (isMobile && mobileStack.depth > 1) {
            close.accepted = false
            _leaveMobileEditor()
            return
        }
        flushEditors()
        const unsaved = _unsavedTextCopied ? [] : unsavedEdits()
        if (unsaved.length > 0) {
            close.accepted = false
            unsavedChangesDialog.pages = unsaved
            unsavedChangesDialog.reason = _lastSaveFailure ? StoreFailure.reason(_lastSaveFailure) : ""
            unsavedChangesDialog.open()
            return
        }
        if (debugWindowGeometry)
            console.log("WINDOW_GEOMETRY: closing -> flush settings")
        persistWindowGeometry()
        windowPositionSettings.sync()
        // The last edit leaves now rather than after the send's debounce.
        // The source editor's saves report nothing of their own, so the
        // window passes them on here.
        if (appSyncController && typeof appSyncController.flushPendingSend === "function") {
            scheduleOutgoingSnapshot()
            appSyncController.flushPendingSend()
        }
    }

    Component.onCompleted: {
        if (debugUi)
            console.log("DEBUG_UI: Main startup", "isMobile=", isMobile, "syncDisabled=", syncDisabled, "args=",
                        Qt.application.arguments.join(" "))
        logWindowGeometryStartupState()
        restoreWindowGeometry()
        DataStore.initialize()
        _refreshMergeAwaitingPages()
        editorMode = DataStore.editorMode() === 1 ? 1 : 0
        if (!syncDisabled)
            tryStartSync()
        _startSequenceRan = true
        if (!isMobile)
            scheduleLater(applyStartupPageDesktop)
        else
            scheduleLater(applyStartupPageMobile)
    }

    function _markFirstFrameShown() {
        if (_firstFrameShown)
            return
        _firstFrameShown = true
        firstFrameFallbackTimer.stop()
        if (!isMobile)
            scheduleLater(applyStartupPageDesktop)
        else
            scheduleLater(applyStartupPageMobile)
    }

    // The first frame is under way once the window has synchronised its
    // scene (a signal of this thread; frameSwapped comes from the render
    // thread), and the next turn of the event loop comes after it.
    onAfterAnimating: {
        if (!_firstFrameShown && !firstFrameTimer.running)
            firstFrameTimer.start()
    }

    Timer {
        id: firstFrameTimer
        interval: 0
        onTriggered: window._markFirstFrameShown()
    }

    Timer {
        id: firstFrameFallbackTimer
        interval: 1000
        running: true
        onTriggered: window._markFirstFrameShown()
    }

    Settings {
        id: windowPositionSettings
        category: "WindowGeometry"
    }

    Timer {
        id: windowGeometryPersistTimer
        interval: window.windowGeometryPersistDebounceMs
        onTriggered: window.persistWindowGeometry()
    }

    Timer {
        id: windowGeometryRestoreTimer
        interval: 250
        onTriggered: {
            window.windowGeometryRestoreInProgress = false
            if (window.debugWindowGeometry)
                console.log("WINDOW_GEOMETRY: restore settled x=", window.x, "y=", window.y, "w=", window.width,
                            "h=", window.height)
            window.persistWindowGeometry()
        }
    }

    Timer {
        id: cursorPersistTimer
        interval: 250
        onTriggered: {
            const pending = window.pendingCursorPersist
            window.pendingCursorPersist = null
            if (pending && pending.pageId)
                DataStore.setLastViewedCursor(pending.pageId, pending.blockIndex, pending.cursorPos)
        }
    }

    // ---- Sync controller, timers and peer events ----

    SyncController {
        id: syncControllerInstance
        objectName: "appSyncController"
        dataStore: DataStore
        applyIncomingEnabled: !pairingDialog.visible
        localAutoSyncEnabled: SyncPreferences.autoSyncEnabled
        pairingFlowActive: window.pairingFlowActive
    }

    // Presence leaves 50 ms after the last of a burst of caret or title
    // changes.
    Timer {
        id: presenceTimer
        objectName: "presenceTimer"
        interval: 50
        onTriggered: window.sendPresenceNow()
    }

    Timer {
        id: syncReconnectTimer
        objectName: "syncReconnectTimer"
        interval: 5000
        repeat: true
        running: !window.syncDisabled
        onTriggered: window.reconnectPairedDevices()
    }

    // A connected device need not announce itself (discovery may be off):
    // while it stays connected, it stays seen.
    property int connectedPeerSeenIntervalMs: 5000
    Timer {
        id: connectedPeersSeenTimer
        objectName: "connectedPeersSeenTimer"
        interval: window.connectedPeerSeenIntervalMs
        repeat: true
        running: window.appSyncController !== null && window.appSyncController.syncing
                 && window.appSyncController.peerCount > 0
        onTriggered: window.markConnectedPeersSeen()
    }

    // The resolving button's own close comes after the store's signal has
    // closed the dialog: the next conflict opens a turn later, so that
    // close does not fall on it.
    Timer {
        id: nextConflictTimer
        interval: 0
        onTriggered: window._showNextQueuedConflict()
    }

    Connections {
        target: SyncPreferences
        function onAutoSyncEnabledChanged() {
            if (SyncPreferences.autoSyncEnabled) {
                window.scheduleOutgoingSnapshot()
                presenceTimer.restart()
            } else {
                presenceTimer.stop()
            }
        }
    }

    Connections {
        target: window.appSyncController
        ignoreUnknownSignals: true
        function onError(message) {
            // An unreachable peer fails the same way on every reconnect:
            // each message is logged once until a peer is reached again.
            if (window._loggedSyncErrors[message])
                return
            if (Object.keys(window._loggedSyncErrors).length >= 64)
                window._loggedSyncErrors = ({})
            window._setInMap("_loggedSyncErrors", message, true)
            console.log("SYNC: error", message)
        }
        function onSyncingChanged() {
            const controller = window.appSyncController
            console.log("SYNC: syncing=", controller.syncing, "peerCount=", controller.peerCount)
            if (window.debugSyncUi)
                console.log("SYNCUI: syncingChanged syncing=", controller.syncing)
            if (controller.syncing)
                presenceTimer.restart()
        }
        function onPeerCountChanged() {
            // Told on every change of the peers, not only of their number.
            if (window.appSyncController.peerCount > window._peerCountAtLastError)
                window._loggedSyncErrors = ({})
            window._peerCountAtLastError = window.appSyncController.peerCount
            if (window.debugSyncUi)
                console.log("SYNCUI: peerCountChanged peerCount=", window.appSyncController.peerCount)
            if (window.appSyncController.peerCount > 0)
                presenceTimer.restart()
        }
        function onRemotePresenceChanged() {
            if (!window.debugSyncUi)
                return
            // Title previews are page text: lengths only.
            const cursors = (window.appSyncController.remoteCursors || []).map(cursor => ({
                "deviceId": cursor.deviceId, "pageId": cursor.pageId, "blockIndex": cursor.blockIndex,
                "cursorPos": cursor.cursorPos, "autoSyncEnabled": cursor.autoSyncEnabled,
                "titlePreviewLength": cursor.titlePreview ? String(cursor.titlePreview).length : 0 }))
            console.log("SYNCUI: remotePresenceChanged remoteAuto=", window.appSyncController.remoteAutoSyncEnabled,
                        "pageId=", window.appSyncController.remoteCursorPageId, "cursors=", JSON.stringify(cursors))
        }
        function onApplyingIncomingSnapshotsChanged() {
            window._onApplyingIncomingSnapshotsChanged()
        }
        function onPeerDiscovered(deviceId, deviceName, workspaceId, host, port) {
            window._onPeerDiscovered(deviceId, deviceName, workspaceId, host, port)
        }
        function onPairingRequestReceived(deviceId, deviceName, host, port, workspaceId) {
            window._onPairingRequestReceived(deviceId, deviceName, host, port, workspaceId)
        }
        function onPairingResponseReceived(deviceId, accepted, reason, workspaceId) {
            window._onPairingResponseReceived(deviceId, accepted, reason, workspaceId)
        }
        function onPeerHelloReceived(deviceId, deviceName, workspaceName, host, port) {
            window._onPeerHelloReceived(deviceId, deviceName, workspaceName, host, port)
        }
        function onPeerIdentityMismatch(expectedDeviceId, actualDeviceId, deviceName, host, port) {
            window._onPeerIdentityMismatch(expectedDeviceId, actualDeviceId, deviceName, host, port)
        }
        function onPeerKeyMismatch(deviceId, deviceName, host, port) {
            window._onPeerKeyMismatch(deviceId, deviceName, host, port)
        }
        function onPeerWorkspaceMismatch(deviceId, remoteWorkspaceId, localWorkspaceId, deviceName, host, port) {
            window._onPeerWorkspaceMismatch(deviceId, remoteWorkspaceId, localWorkspaceId, deviceName, host, port)
        }
        function onPeerApprovalRequired(deviceId, deviceName, host, port) {
            window._onPeerApprovalRequired(deviceId, deviceName, host, port)
        }
    }

    Connections {
        target: DataStore
        function onError(message) {
            storeFailureNotice.showStoreError(message, window._storeActionTitle || window._treeStoreActionTitles())
        }
    }

    // Shown over both layouts; it takes no keys.
    StoreFailureNotice {
        id: storeFailureNotice
        parent: window.contentItem
        z: 100
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: ThemeManager.spacingSmall
    }

    UnsavedChangesDialog {
        id: unsavedChangesDialog
        parent: Overlay.overlay
        onSavedToFile: {
            window._unsavedTextCopied = true
            window.close()
        }
    }

    Connections {
        target: DataStore
        function onPageConflictDetected(conflict) {
            window.showSyncConflict(conflict)
        }
        function onPageConflictsChanged() {
            window._onPageConflictsChanged()
        }
    }

    Connections {
        target: DataStore
        function onDatabasePathChanged() {
            window.resetSyncSessionState()
            window._refreshMergeAwaitingPages()
        }
        function onSchemaVersionChanged() {
            window.resetSyncSessionState()
            window._refreshMergeAwaitingPages()
            if (DataStore.schemaVersion < 0)
                window._resetView()
        }
        function onPagesChanged() {
            window._onStorePagesChanged()
        }
        function onNotebooksChanged() {
            window.scheduleOutgoingSnapshot()
        }
        function onAttachmentsChanged() {
            window.scheduleOutgoingSnapshot()
        }
        function onPageRestored(pageId) {
            const page = window.pageById(pageId)
            storeNotice.show("\u201c" + (page && page.title ? page.title : "Untitled") + "\u201d was deleted by "
                             + "another program while it held text you had not saved yet. It is back, with your text.")
        }
    }

    Connections {
        target: GeneralPreferences
        function onViewHistoryDepthChanged() {
            window.viewBackHistory = window.trimHistoryStack(window.viewBackHistory)
            window.viewForwardHistory = window.trimHistoryStack(window.viewForwardHistory)
        }
        function onRememberWindowPositionOnStartupChanged() {
            if (window.debugWindowGeometry)
                console.log("WINDOW_GEOMETRY: preference changed rememberWindowPositionOnStartup=",
                            GeneralPreferences.rememberWindowPositionOnStartup)
            if (GeneralPreferences.rememberWindowPositionOnStartup)
                window.persistWindowGeometry()
        }
    }

    // ---- Window shortcuts (desktop layout only) ----

    // X reports a shifted symbol with Shift held, yet matches it only
    // without Shift: Ctrl+Shift+/ gives "Ctrl+?", never "Ctrl+Shift+?",
    // which other platforms do match. Both forms then; only one of them ever
    // matches a key press, so the pair is never ambiguous.
    function keySequencesFor(sequence) {
        const text = String(sequence || "")
        const unshifted = text.replace(/Shift\+([~!@#$%^&*()_+{}|:"<>?])(?=$|,)/g, "$1")
        return unshifted !== text ? [text, unshifted] : [text]
    }

    Shortcut {
        objectName: "newPageShortcut"
        sequences: window.keySequencesFor(ShortcutPreferences.newPageShortcut)
        enabled: !window.isMobile && window.databaseActive
        context: Qt.ApplicationShortcut
        onActivated: pageTree.createPage("")
    }
    Shortcut {
        objectName: "findShortcut"
        sequences: window.keySequencesFor(ShortcutPreferences.findShortcut)
        enabled: !window.isMobile
        context: Qt.ApplicationShortcut
        onActivated: searchDialog.open()
    }
    Shortcut {
        objectName: "toggleSidebarShortcut"
        sequences: window.keySequencesFor(ShortcutPreferences.toggleSidebarShortcut)
        enabled: !window.isMobile
        context: Qt.WindowShortcut
        onActivated: window.sidebarCollapsed = !window.sidebarCollapsed
    }
    Shortcut {
        objectName: "focusPageTreeShortcut"
        sequences: window.keySequencesFor(ShortcutPreferences.focusPageTreeShortcut)
        enabled: !window.isMobile
        context: Qt.ApplicationShortcut
        onActivated: {
            window.sidebarCollapsed = false
            pageTree.focusTree()
        }
    }
    Shortcut {
        objectName: "showShortcutHelpShortcut"
        sequences: window.keySequencesFor(ShortcutPreferences.showShortcutHelpShortcut)
        enabled: !window.isMobile
        context: Qt.ApplicationShortcut
        onActivated: shortcutsDialog.open()
    }
    Shortcut {
        objectName: "focusDocumentEndShortcut"
        sequences: window.keySequencesFor(ShortcutPreferences.focusDocumentEndShortcut)
        enabled: !window.isMobile
        context: Qt.ApplicationShortcut
        onActivated: window._focusDocumentEnd()
    }
    Shortcut {
        objectName: "openSettingsShortcut"
        sequences: window.keySequencesFor(ShortcutPreferences.openSettingsShortcut)
        enabled: !window.isMobile
        context: Qt.ApplicationShortcut
        onActivated: window.ensureSettingsDialog().open()
    }

    // ---- Desktop layout ----

    component HeaderButton: ToolButton {
        id: headerButton
        property string toolTipText: ""
        contentItem: Text {
            text: headerButton.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: ThemeManager.text
            opacity: headerButton.enabled ? 1.0 : 0.4
            font.pixelSize: ThemeManager.fontSizeNormal
        }
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: headerButton.pressed ? ThemeManager.surfaceActive
                 : headerButton.hovered ? ThemeManager.surfaceHover : "transparent"
        }
        // Shown while the pointer rests here, until a key is pressed.
        property int _keysAtHover: -1
        onHoveredChanged: if (hovered) _keysAtHover = KeyActivity.presses
        ToolTip.visible: toolTipText.length > 0 && hovered && _keysAtHover === KeyActivity.presses
        ToolTip.text: toolTipText
    }

    component SidebarToggle: ToolButton {
        id: toggle
        property int glyphSize: ThemeManager.fontSizeNormal
        property string toolTipText: ""
        Layout.preferredWidth: 24
        Layout.minimumWidth: 24
        Layout.preferredHeight: 24
        contentItem: Text {
            text: toggle.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: ThemeManager.textSecondary
            font.pixelSize: toggle.glyphSize
        }
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: toggle.hovered ? ThemeManager.surfaceHover : "transparent"
        }
        // Shown while the pointer rests here, until a key is pressed.
        property int _keysAtHover: -1
        onHoveredChanged: if (hovered) _keysAtHover = KeyActivity.presses
        ToolTip.visible: hovered && _keysAtHover === KeyActivity.presses
        ToolTip.text: toolTipText
        Accessible.name: toolTipText
    }

    SplitView {
        id: desktopLayout
        objectName: "desktopLayout"
        anchors.fill: parent
        visible: !window.isMobile
        orientation: Qt.Horizontal

        handle: Item {
            implicitWidth: 8
            Rectangle {
                width: 1
                height: parent.height
                anchors.horizontalCenter: parent.horizontalCenter
                color: ThemeManager.border
            }
        }

        Rectangle {
            id: sidebar
            objectName: "sidebar"
            SplitView.preferredWidth: ThemeManager.sidebarWidth
            SplitView.minimumWidth: 48
            SplitView.maximumWidth: 400
            color: ThemeManager.surface
            clip: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: ThemeManager.spacingSmall
                spacing: 8

                // The collapsed sidebar (48 px) cannot hold the logo and the
                // toggle side by side: the toggle goes below the logo.
                GridLayout {
                    Layout.fillWidth: true
                    columns: window.sidebarCollapsed ? 1 : 5
                    columnSpacing: 8
                    rowSpacing: 8

                    Rectangle {
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                        radius: ThemeManager.radiusSmall
                        color: ThemeManager.accent
                        Text {
                            anchors.centerIn: parent
                            text: "V"
                            textFormat: Text.PlainText
                            color: "white"
                            font.bold: true
                            font.pixelSize: ThemeManager.fontSizeLarge
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: !window.sidebarCollapsed
                        text: "My Notes"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.text
                        font.family: ThemeManager.resolvedFontFamily
                        font.pixelSize: ThemeManager.fontSizeNormal
                        font.weight: Font.Medium
                    }
                    SyncButtons {
                        visible: !window.sidebarCollapsed
                        compact: true
                        autoSyncEnabled: SyncPreferences.autoSyncEnabled
                        onManualSyncRequested: window.requestManualSync()
                        onSettingsRequested: window.ensureSettingsDialog().open()
                    }
                    SidebarToggle {
                        id: sidebarToggleButton
                        objectName: "sidebarToggleButton"
                        text: window.sidebarCollapsed ? "⟩" : "⟨"
                        toolTipText: window.sidebarCollapsed ? "Expand sidebar (Ctrl+\\)" : "Collapse sidebar (Ctrl+\\)"
                        Accessible.name: window.sidebarCollapsed ? "Expand sidebar" : "Collapse sidebar"
                        onClicked: window.sidebarCollapsed = !window.sidebarCollapsed
                    }
                    SidebarToggle {
                        id: sidebarActionsToggleButton
                        objectName: "sidebarActionsToggleButton"
                        visible: !window.sidebarCollapsed
                        glyphSize: ThemeManager.fontSizeSmall
                        text: window.sidebarActionsCollapsed ? "▾" : "▴"
                        toolTipText: window.sidebarActionsCollapsed ? "Expand actions" : "Collapse actions"
                        onClicked: window.sidebarActionsCollapsed = !window.sidebarActionsCollapsed
                    }
                }

                DesktopSidebarActions {
                    id: desktopSidebarActions
                    objectName: "desktopSidebarActions"
                    Layout.fillWidth: true
                    visible: !window.sidebarActionsCollapsed
                    Layout.preferredHeight: visible ? implicitHeight : 0
                    Layout.maximumHeight: Layout.preferredHeight
                    collapsed: window.sidebarActionsCollapsed
                    sortMode: pageTree.sortMode
                    canCreate: window.databaseActive
                    debugResizeLogging: false
                    onNewPageRequested: pageTree.createPage("")
                    onFindRequested: searchDialog.open()
                    onNewNotebookRequested: pageTree.beginNewNotebook()
                    onSortModeRequested: mode => pageTree.sortMode = mode
                }

                PageTree {
                    id: pageTree
                    objectName: "pageTree"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: !window.sidebarCollapsed
                    remoteCursors: window.appSyncController ? window.appSyncController.remoteCursors : []
                    mergeAwaitingPages: window.mergeAwaitingPageSet
                    showNewPageButton: false
                    showNewNotebookButton: false
                    showSortButton: false
                    deferStorageReloads: window.isMobile || !window._firstFrameShown
                    onPageSelected: pageId => window.navigateToPage(pageId, { "recordHistory": true,
                                                                             "syncSelection": false,
                                                                             "openMobileEditor": true })
                    onPageActivatedByKeyboard: window.scheduleLater(window._focusActiveEditorContent)
                    onNewPageOpened: pageId => window.focusNewPageTitle(pageId)
                    onPagesChanged: if (window) window.applyStartupPageDesktop() // also fires while the window is torn down
                }

                Item {
                    Layout.fillHeight: true
                    visible: window.sidebarCollapsed
                }
            }
        }

        Rectangle {
            id: editorArea
            SplitView.fillWidth: true
            color: ThemeManager.background

            StackLayout {
                id: editorStack
                objectName: "editorStack"
                anchors.fill: parent
                currentIndex: window.editorMode === 1 ? 1 : 0

                BlockEditor {
                    id: blockEditor
                    objectName: "blockEditor"
                    topLeftReservedWidth: ThemeManager.spacingMedium
                    topRightReservedWidth: editorHeaderActions.width + 3 * ThemeManager.spacingSmall
                    enabled: window.databaseActive
                    pageTitle: window.currentPage ? window.displayPageTitle(window.currentPage.id,
                                                                            window.currentPage.title) : ""
                    pageListProvider: () => pageTree.getAllPages()
                    realtimeSyncEnabled: window.bothAutoSyncEnabled
                    debugSyncUi: window.debugSyncUi
                    showRemoteCursor: window.bothAutoSyncEnabled
                    remoteCursorPageId: window.appSyncController ? window.appSyncController.remoteCursorPageId : ""
                    remoteCursorBlockIndex: window.appSyncController ? window.appSyncController.remoteCursorBlockIndex : -1
                    remoteCursorPos: window.appSyncController ? window.appSyncController.remoteCursorPos : -1
                    remoteCursors: window.appSyncController ? window.appSyncController.remoteCursors : []
                    onTitleEdited: newTitle => window._onTitleEdited("block", newTitle)
                    onTitleEditingFinished: (pageId, newTitle) => window._onTitleEditingFinished("block", pageId, newTitle)
                    onCursorMoved: (blockIndex, cursorPos) => window._onCursorMoved(blockEditor.pageId, blockIndex, cursorPos)
                    onNavigateToPage: targetPageId => window._onEditorLinkActivated(targetPageId)
                    onExternalLinkRequested: url => window._onExternalLinkRequested(url)
                    onCreateChildPageInlineRequested: (title, blockIndex, replaceStart, replaceEnd) =>
                        window._createChildPageInline(pageTree, blockEditor, title, blockIndex, replaceStart, replaceEnd)
                    onShowPagePicker: blockIndex => window._showLinkPagePicker(blockEditor, blockIndex)
                    onCreateChildPageRequested: (title, blockIndex) =>
                        window._createChildPageAtCaret(pageTree, blockEditor, title, blockIndex)
                    onContentSaved: pageId => window._onContentSaved("blockEditor", pageId)
                    unsavedPages: window.unsavedPageTexts
                    onSaveFailed: (pageId, message) => window._onSaveFailed(pageId, message)
                }

                MarkdownEditor {
                    id: markdownEditor
                    objectName: "markdownEditor"
                    enabled: window.databaseActive
                    pageTitle: window.currentPage ? window.displayPageTitle(window.currentPage.id,
                                                                            window.currentPage.title) : ""
                    showRemoteCursor: window.bothAutoSyncEnabled
                    remoteCursors: window.appSyncController ? window.appSyncController.remoteCursors : []
                    onTitleEdited: newTitle => window._onTitleEdited("markdown", newTitle)
                    onTitleEditingFinished: (pageId, newTitle) => window._onTitleEditingFinished("markdown", pageId, newTitle)
                    onCursorMoved: (blockIndex, cursorPos) => window._onCursorMoved(markdownEditor.pageId, blockIndex, cursorPos)
                    unsavedPages: window.unsavedPageTexts
                    onSaveFailed: (pageId, message) => window._onSaveFailed(pageId, message)
                }
            }

            MergeAwaitingNotice {
                objectName: "mergeAwaitingNotice"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: ThemeManager.spacingSmall
                pageId: window.currentPage ? window.currentPage.id : ""
                visible: pageId !== "" && window.mergeAwaitingPageSet[pageId] === true
                onReviewRequested: pageId => window.reviewPageConflict(pageId)
            }

            Flow {
                id: editorHeaderActions
                objectName: "editorHeaderActions"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: ThemeManager.spacingSmall
                spacing: 8

                HeaderButton {
                    id: viewHistoryBackButton
                    objectName: "viewHistoryBackButton"
                    text: "←"
                    toolTipText: "Back"
                    enabled: window.databaseActive && window.currentPage !== null && window.canNavigateBackInHistory()
                    onClicked: window.navigateBackInHistory()
                }
                HeaderButton {
                    id: viewHistoryForwardButton
                    objectName: "viewHistoryForwardButton"
                    text: "→"
                    toolTipText: "Forward"
                    enabled: window.databaseActive && window.currentPage !== null && window.canNavigateForwardInHistory()
                    onClicked: window.navigateForwardInHistory()
                }
                HeaderButton {
                    id: editorModeToggleButton
                    objectName: "editorModeToggleButton"
                    text: window.editorModeToggleLabel()
                    enabled: window.databaseActive && window.currentPage !== null
                    onClicked: window.switchEditorMode()
                }
            }
        }
    }

    // ---- Narrow layout ----

    StackView {
        id: mobileStack
        objectName: "mobileStack"
        anchors.fill: parent
        visible: window.isMobile
        // The page list, with its own tree of every page, is made when the
        // narrow layout is first shown: a desktop start never builds it.
        readonly property bool _wanted: window.isMobile
        on_WantedChanged: ensurePageList()
        Component.onCompleted: ensurePageList()
        function ensurePageList() {
            if (_wanted && depth === 0)
                push(mobileNotesListComponent, {}, StackView.Immediate)
        }
        Keys.onBackPressed: event => {
            if (depth > 1) {
                window._leaveMobileEditor()
                event.accepted = true
            } else {
                event.accepted = false
            }
        }
    }

    DatabaseUnavailableView {
        id: databaseUnavailableView
        objectName: "databaseUnavailableView"
        anchors.fill: parent
        isMobile: window.isMobile
        onQuitRequested: window.close()
    }

    Component {
        id: mobileNotesListComponent

        Page {
            background: Rectangle {
                color: ThemeManager.background
            }

            header: ToolBar {
                background: Rectangle {
                    implicitHeight: 48
                    color: ThemeManager.surface
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: ThemeManager.border
                    }
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: ThemeManager.spacingSmall
                    spacing: ThemeManager.spacingSmall
                    Rectangle {
                        Layout.preferredWidth: 32
                        Layout.preferredHeight: 32
                        Layout.alignment: Qt.AlignVCenter
                        radius: ThemeManager.radiusSmall
                        color: ThemeManager.accent
                        Text {
                            anchors.centerIn: parent
                            text: "V"
                            textFormat: Text.PlainText
                            color: "white"
                            font.bold: true
                            font.pixelSize: ThemeManager.fontSizeLarge
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: "My Notes"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.text
                        font.family: ThemeManager.resolvedFontFamily
                        font.pixelSize: ThemeManager.fontSizeXLarge
                        font.weight: Font.Medium
                    }
                    SyncButtons {
                        Layout.alignment: Qt.AlignVCenter
                        compact: false
                        autoSyncEnabled: SyncPreferences.autoSyncEnabled
                        onManualSyncRequested: window.requestManualSync()
                        onSettingsRequested: window.ensureSettingsDialog().open()
                    }
                }
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: ThemeManager.spacingSmall

                MobileSidebarActions {
                    objectName: "mobileSidebarActions"
                    Layout.fillWidth: true
                    Layout.margins: ThemeManager.spacingSmall
                    Layout.topMargin: 20
                    Layout.preferredHeight: implicitHeight
                    collapsed: window.mobileSidebarActionsCollapsed
                    sortMode: mobilePageTree.sortMode
                    canCreate: window.databaseActive
                    onNewPageRequested: mobilePageTree.createPage("")
                    onFindRequested: searchDialog.open()
                    onNewNotebookRequested: mobilePageTree.beginNewNotebook()
                    onSortModeRequested: mode => mobilePageTree.sortMode = mode
                    onCollapseRequested: window.mobileSidebarActionsCollapsed = !window.mobileSidebarActionsCollapsed
                }

                PageTree {
                    id: mobilePageTree
                    objectName: "mobilePageTree"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    remoteCursors: window.appSyncController ? window.appSyncController.remoteCursors : []
                    mergeAwaitingPages: window.mergeAwaitingPageSet
                    showNewPageButton: false
                    showNewNotebookButton: false
                    showSortButton: false
                    showExpandArrowsAlways: true
                    actionsAlwaysVisible: true
                    actionButtonSize: 44
                    activateOnSingleTap: false
                    deferStorageReloads: window.mobileEditorIsOpen
                    onPageSelected: pageId => window.navigateToPage(pageId, { "recordHistory": true,
                                                                             "syncSelection": false,
                                                                             "openMobileEditor": true })
                    // Deferred: the list is made inside the stack's own push.
                    onPagesChanged: if (window) window.scheduleLater(window.applyStartupPageMobile)
                    onNewPageOpened: pageId => window.focusNewPageTitle(pageId)
                    Component.onCompleted: window._mobilePageTree = mobilePageTree
                }
            }

            Rectangle {
                objectName: "mobileNewPageFab"
                width: 56
                height: 56
                radius: 28
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: ThemeManager.spacingLarge
                color: fabMouse.pressed ? ThemeManager.accentHover : ThemeManager.accent
                Text {
                    anchors.centerIn: parent
                    text: "+"
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 28
                    font.weight: Font.Light
                }
                MouseArea {
                    id: fabMouse
                    anchors.fill: parent
                    onClicked: mobilePageTree.createPage("")
                }
            }
        }
    }

    Component {
        id: mobileEditorComponent

        Page {
            background: Rectangle {
                color: ThemeManager.background
            }

            header: ToolBar {
                background: Rectangle {
                    color: ThemeManager.surface
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: ThemeManager.border
                    }
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: ThemeManager.spacingSmall
                    spacing: ThemeManager.spacingSmall
                    ToolButton {
                        id: mobileBackButton
                        objectName: "mobileBackButton"
                        contentItem: Text {
                            text: "←"
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: ThemeManager.text
                            font.pixelSize: 24
                        }
                        background: Rectangle {
                            radius: ThemeManager.radiusSmall
                            color: mobileBackButton.pressed ? ThemeManager.surfaceActive : "transparent"
                        }
                        onClicked: window._leaveMobileEditor()
                    }
                    Text {
                        objectName: "mobileEditorTitle"
                        Layout.fillWidth: true
                        text: window.currentPage ? window.displayPageTitle(window.currentPage.id, window.currentPage.title)
                                                 : "Note"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.text
                        font.family: ThemeManager.resolvedFontFamily
                        font.pixelSize: ThemeManager.fontSizeLarge
                        font.weight: Font.Medium
                    }
                }
            }

            BlockEditor {
                id: mobileBlockEditor
                objectName: "mobileBlockEditor"
                anchors.fill: parent
                enabled: window.databaseActive
                pageTitle: window.currentPage ? window.displayPageTitle(window.currentPage.id, window.currentPage.title)
                                              : ""
                pageListProvider: () => window._mobilePageTree ? window._mobilePageTree.getAllPages() : []
                realtimeSyncEnabled: window.bothAutoSyncEnabled
                debugSyncUi: window.debugSyncUi
                showRemoteCursor: window.bothAutoSyncEnabled
                remoteCursorPageId: window.appSyncController ? window.appSyncController.remoteCursorPageId : ""
                remoteCursorBlockIndex: window.appSyncController ? window.appSyncController.remoteCursorBlockIndex : -1
                remoteCursorPos: window.appSyncController ? window.appSyncController.remoteCursorPos : -1
                remoteCursors: window.appSyncController ? window.appSyncController.remoteCursors : []
                onTitleEdited: newTitle => window._onTitleEdited("mobile", newTitle)
                onTitleEditingFinished: (pageId, newTitle) => window._onTitleEditingFinished("mobile", pageId, newTitle)
                onCursorMoved: (blockIndex, cursorPos) => window._onCursorMoved(mobileBlockEditor.pageId, blockIndex, cursorPos)
                onNavigateToPage: targetPageId => window._onEditorLinkActivated(targetPageId)
                onExternalLinkRequested: url => window._onExternalLinkRequested(url)
                onCreateChildPageInlineRequested: (title, blockIndex, replaceStart, replaceEnd) =>
                    window._createChildPageInline(window._mobilePageTree, mobileBlockEditor, title, blockIndex,
                                                  replaceStart, replaceEnd)
                onShowPagePicker: blockIndex => window._showLinkPagePicker(mobileBlockEditor, blockIndex)
                onCreateChildPageRequested: (title, blockIndex) =>
                    window._createChildPageAtCaret(window._mobilePageTree, mobileBlockEditor, title, blockIndex)
                onContentSaved: pageId => window._onContentSaved("mobileBlockEditor", pageId)
                unsavedPages: window.unsavedPageTexts
                onSaveFailed: (pageId, message) => window._onSaveFailed(pageId, message)
                Component.onCompleted: window._onMobileEditorCreated(mobileBlockEditor)
            }
        }
    }

    // ---- Dialogs ----

    PagePickerDialog {
        id: linkPagePicker
        objectName: "linkPagePicker"
        property Item editor: null
        property int blockIndex: -1
        property int caret: -1
        onPageSelected: (pageId, pageTitle) => {
            if (editor && typeof editor.insertPageLinkAt === "function")
                editor.insertPageLinkAt(blockIndex, caret, caret, pageId, pageTitle)
        }
        onClosed: {
            editor = null
            blockIndex = -1
            caret = -1
        }
    }

    SearchDialog {
        id: searchDialog
        objectName: "searchDialog"
        onResultSelected: (pageId, blockId, blockIndex) => {
            if (window.debugSearchUi) {
                const record = window.pageById(pageId)
                console.log("SEARCHUI: onResultSelected pageId=", pageId, "blockId=", blockId, "blockIndex=",
                            blockIndex, "title=", record && record.title ? record.title : "Untitled", "isMobile=",
                            window.isMobile, "editorMode=", window.editorMode)
            }
            window.pendingSearchBlockIndex = blockIndex
            window.pendingSearchBlockId = blockId ? blockId : ""
            window.navigateToPage(pageId, { "recordHistory": true, "syncSelection": true, "openMobileEditor": true })
            if (window.isMobile) {
                if (mobileStack.depth === 1)
                    mobileStack.push(mobileEditorComponent)
            } else {
                window.scheduleLater(window._focusPendingSearchHit)
            }
        }
    }

    // The settings dialog is made the first time it is opened: its pages
    // list every notebook and device, and the window's first frame need not
    // wait for them.
    property var settingsDialog: null

    function ensureSettingsDialog() {
        if (!settingsDialog)
            settingsDialog = settingsDialogComponent.createObject(window.contentItem, { "parent": window.contentItem })
        return settingsDialog
    }

    Component {
        id: settingsDialogComponent

        SettingsDialog {
            objectName: "settingsDialog"
            syncController: window.appSyncController
            flushEditors: window.flushEditors
            // The pairing dialog, when it comes, answers pairDeviceRequested.
            onPairDeviceRequested: pairingDialog.open()
            onManualDeviceAddRequested: (host, port, deviceId, deviceName) => {
                window._onManualDeviceAddRequested(host, port, deviceId, deviceName)
            }
        }
    }

    ShortcutsDialog {
        id: shortcutsDialog
        objectName: "shortcutsDialog"
    }

    // ---- Sync dialogs ----

    // A peer prompt shows one device; an event for another device while it
    // is open waits its turn (one per device, at most 16) instead of
    // changing the device the buttons act on.
    function _offerPeerPrompt(dialog, fields) {
        const id = fields[dialog.keyField]
        const shown = isPromptShown(dialog)
        if (!shown || dialog[dialog.keyField] === id) {
            for (const key in fields)
                dialog[key] = fields[key]
            if (!shown)
                openWhenTypingPauses(dialog)
            return
        }
        const waiting = dialog.waiting.slice()
        const at = waiting.findIndex(entry => entry[dialog.keyField] === id)
        if (at >= 0)
            waiting[at] = fields
        else if (waiting.length < 16)
            waiting.push(fields)
        dialog.waiting = waiting
    }

    function _onPeerPromptClosed(dialog, emptyFields) {
        for (const key in emptyFields)
            dialog[key] = emptyFields[key]
        if (dialog.waiting.length > 0)
            dialog.nextTimer.restart()
    }

    function _showNextPeerPrompt(dialog) {
        if (isPromptShown(dialog) || dialog.waiting.length === 0)
            return
        const next = dialog.waiting[0]
        dialog.waiting = dialog.waiting.slice(1)
        _offerPeerPrompt(dialog, next)
    }

    component PromptText: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: ThemeManager.textSecondary
        font.pixelSize: ThemeManager.fontSizeNormal
    }

    component PromptBackground: Rectangle {
        color: ThemeManager.surface
        border.color: ThemeManager.border
        border.width: 1
        radius: ThemeManager.radiusLarge
    }

    Dialog {
        id: repairRequiredDialog
        objectName: "repairRequiredDialog"
        title: "Re-pair Required"
        header: DialogHeader { text: repairRequiredDialog.title }
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 460
        height: Math.min(window.height * 0.75, 380)
        padding: ThemeManager.spacingMedium
        background: PromptBackground {}

        readonly property string keyField: "pairedDeviceId"
        property var waiting: []
        readonly property Timer nextTimer: Timer {
            interval: 0
            onTriggered: window._showNextPeerPrompt(repairRequiredDialog)
        }
        property string pairedDeviceId: ""
        property string details: ""
        property bool canRemovePairing: false
        property string suggestedWorkspaceName: ""

        function offer(fields) {
            window._offerPeerPrompt(repairRequiredDialog, fields)
        }

        onClosed: window._onPeerPromptClosed(repairRequiredDialog, { "pairedDeviceId": "", "details": "",
                                                                      "canRemovePairing": false,
                                                                      "suggestedWorkspaceName": "" })

        ColumnLayout {
            anchors.fill: parent
            spacing: ThemeManager.spacingMedium

            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                Label {
                    objectName: "repairRequiredDetails"
                    width: repairRequiredDialog.availableWidth
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                    text: repairRequiredDialog.details
                          ? repairRequiredDialog.details
                          : "This device and the peer are not in the same workspace or the peer was reset. Re-pairing is required."
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall

                Button {
                    objectName: "repairOpenDevicesButton"
                    text: "Open Devices"
                    onClicked: {
                        window.clearRepairRejection(repairRequiredDialog.pairedDeviceId)
                        window._openDevicesSettings()
                        repairRequiredDialog.close()
                    }
                }
                Button {
                    objectName: "repairRemovePairingButton"
                    text: "Remove Pairing"
                    visible: repairRequiredDialog.canRemovePairing && repairRequiredDialog.pairedDeviceId !== ""
                    onClicked: {
                        const id = repairRequiredDialog.pairedDeviceId
                        window.clearRepairRejection(id)
                        DataStore.removePairedDevice(id)
                        repairRequiredDialog.close()
                    }
                }
                Button {
                    objectName: "repairUsePeerWorkspaceButton"
                    text: "Use Peer Workspace"
                    visible: repairRequiredDialog.suggestedWorkspaceName !== ""
                    onClicked: {
                        window.adoptPeerWorkspaceAndRepair(repairRequiredDialog.pairedDeviceId,
                                                           repairRequiredDialog.suggestedWorkspaceName)
                        repairRequiredDialog.close()
                    }
                }
                Button {
                    objectName: "repairCloseButton"
                    text: "Close"
                    onClicked: {
                        window.rejectRepairUntilManual(repairRequiredDialog.pairedDeviceId)
                        repairRequiredDialog.close()
                    }
                }
            }
        }
    }

    Dialog {
        id: incomingPairDialog
        objectName: "incomingPairDialog"
        title: "Allow Sync Connection?"
        header: DialogHeader { text: incomingPairDialog.title }
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360
        height: implicitHeight
        padding: ThemeManager.spacingMedium
        background: PromptBackground {}

        readonly property string keyField: "deviceId"
        property var waiting: []
        readonly property Timer nextTimer: Timer {
            interval: 0
            onTriggered: window._showNextPeerPrompt(incomingPairDialog)
        }
        property string deviceId: ""
        property string deviceName: ""
        property string host: ""
        property int port: 0
        property string fingerprint: ""

        function offer(fields) {
            window._offerPeerPrompt(incomingPairDialog, fields)
        }

        onClosed: window._onPeerPromptClosed(incomingPairDialog, { "deviceId": "", "deviceName": "", "host": "",
                                                                    "port": 0, "fingerprint": "" })

        ColumnLayout {
            width: parent.width
            spacing: ThemeManager.spacingMedium

            Label {
                objectName: "incomingPairDeviceName"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeLarge
                font.weight: Font.Medium
                text: incomingPairDialog.deviceName
            }
            PromptText {
                text: incomingPairDialog.host && incomingPairDialog.port > 0
                      ? "Endpoint: " + incomingPairDialog.host + ":" + incomingPairDialog.port : "Endpoint: unknown"
            }
            PromptText {
                objectName: "incomingPairFingerprint"
                text: "Key fingerprint: " + (incomingPairDialog.fingerprint ? incomingPairDialog.fingerprint : "unknown")
            }
            PromptText {
                text: "This device is requesting to sync with your workspace."
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall

                Button {
                    id: incomingRejectButton
                    objectName: "incomingPairRejectButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "Reject"
                    background: Rectangle {
                        color: incomingRejectButton.pressed ? ThemeManager.surfaceActive : ThemeManager.surface
                        border.color: ThemeManager.border
                        border.width: 1
                        radius: ThemeManager.radiusSmall
                    }
                    contentItem: Label {
                        text: incomingRejectButton.text
                        textFormat: Text.PlainText
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeNormal
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        if (incomingPairDialog.deviceId)
                            window.rejectRepairUntilManual(incomingPairDialog.deviceId)
                        incomingPairDialog.close()
                    }
                }
                Button {
                    id: incomingAllowButton
                    objectName: "incomingPairAllowButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "Allow"
                    background: Rectangle {
                        color: incomingAllowButton.pressed ? ThemeManager.accentHover : ThemeManager.accent
                        radius: ThemeManager.radiusSmall
                    }
                    contentItem: Label {
                        text: incomingAllowButton.text
                        textFormat: Text.PlainText
                        color: "#ffffff"
                        font.pixelSize: ThemeManager.fontSizeNormal
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        const id = incomingPairDialog.deviceId
                        // The key allowed is the one whose fingerprint was shown.
                        const shown = incomingPairDialog.fingerprint
                        if (id && shown && window.appSyncController.peerKeyFingerprint(id) === shown) {
                            const name = incomingPairDialog.deviceName ? incomingPairDialog.deviceName : "Paired device"
                            const workspace = window.appSyncController.workspaceId
                            if (workspace)
                                window.savePairedPeer(id, name, workspace)
                            if (incomingPairDialog.host && incomingPairDialog.port > 0)
                                DataStore.updatePairedDeviceEndpoint(id, incomingPairDialog.host, incomingPairDialog.port)
                            window.appSyncController.approvePeer(id, true)
                        }
                        incomingPairDialog.close()
                    }
                }
            }
        }
    }

    Dialog {
        id: incomingHostnamePairDialog
        objectName: "incomingHostnamePairDialog"
        title: "Allow Pairing?"
        header: DialogHeader { text: incomingHostnamePairDialog.title }
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 380
        height: implicitHeight
        padding: ThemeManager.spacingMedium
        background: PromptBackground {}

        readonly property string keyField: "deviceId"
        property var waiting: []
        readonly property Timer nextTimer: Timer {
            interval: 0
            onTriggered: window._showNextPeerPrompt(incomingHostnamePairDialog)
        }
        property string deviceId: ""
        property string deviceName: ""
        property string host: ""
        property int port: 0
        property string workspaceId: ""

        function offer(fields) {
            window._offerPeerPrompt(incomingHostnamePairDialog, fields)
        }

        onClosed: window._onPeerPromptClosed(incomingHostnamePairDialog, { "deviceId": "", "deviceName": "",
                                                                            "host": "", "port": 0,
                                                                            "workspaceId": "" })

        ColumnLayout {
            width: parent.width
            spacing: ThemeManager.spacingMedium

            Label {
                objectName: "incomingHostnamePairDeviceName"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeLarge
                font.weight: Font.Medium
                text: incomingHostnamePairDialog.deviceName
            }
            PromptText {
                text: incomingHostnamePairDialog.host && incomingHostnamePairDialog.port > 0
                      ? "Endpoint: " + incomingHostnamePairDialog.host + ":" + incomingHostnamePairDialog.port
                      : "Endpoint: unknown"
            }
            PromptText {
                objectName: "incomingHostnamePairWorkspace"
                color: ThemeManager.textMuted
                font.pixelSize: ThemeManager.fontSizeSmall
                text: "Workspace: " + (incomingHostnamePairDialog.workspaceId ? incomingHostnamePairDialog.workspaceId
                                                                                : "unknown")
            }
            PromptText {
                text: "This will pair this device into the requested workspace."
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall

                Button {
                    objectName: "incomingHostnamePairRejectButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "Reject"
                    onClicked: {
                        const id = incomingHostnamePairDialog.deviceId
                        const workspace = incomingHostnamePairDialog.workspaceId
                        if (id && workspace)
                            window.appSyncController.sendPairingResponse(id, false, "Rejected", workspace)
                        window.rejectRepairUntilManual(id)
                        incomingHostnamePairDialog.close()
                    }
                }
                Button {
                    objectName: "incomingHostnamePairAllowButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "Allow"
                    onClicked: {
                        const dialog = incomingHostnamePairDialog
                        const id = dialog.deviceId
                        const workspace = dialog.workspaceId
                        const controller = window.appSyncController
                        if (id && workspace) {
                            controller.sendPairingResponse(id, true, "", workspace)
                            window.savePairedPeer(id, dialog.deviceName ? dialog.deviceName : "Paired device", workspace)
                            if (dialog.host && dialog.port > 0)
                                DataStore.updatePairedDeviceEndpoint(id, dialog.host, dialog.port)
                        }
                        if (id)
                            controller.approvePeer(id, true)
                        if (workspace) {
                            controller.stopSync()
                            controller.configure(workspace, window.syncDeviceName)
                            controller.startSync()
                        }
                        dialog.close()
                    }
                }
            }
        }
    }

    PairingDialog {
        id: pairingDialog
        objectName: "pairingDialog"
        externalSyncController: window.appSyncController
        onPairingSucceededApplied: (workspaceName, peerHost, peerPort, peerDeviceName) => {
            window._onPairingSucceededApplied(workspaceName, peerHost, peerPort, peerDeviceName)
        }
        onAddViaHostnameRequested: window._onAddViaHostnameRequested()
    }

    WindowNotice {
        id: storeNotice
        objectName: "storeNotice"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 12 }
        z: 10
    }

    SyncConflictDialog {
        id: syncConflictDialog
        objectName: "syncConflictDialog"
        onClosed: {
            if (window.pendingSyncConflicts.length > 0)
                nextConflictTimer.restart()
        }
    }
}
