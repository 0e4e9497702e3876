import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The one modal dialog that reaches every setting. Seven pages behind one
// tab model, each made twice: a sidebar of tabs beside the page on a wide
// window, a menu leading to one page at a time on a narrow one. It keeps the
// two device lists of the devices pages, the connect probe and its small
// dialogs; its handlers of the store and the sync controller stay connected
// whether it is open or not.
Dialog {
    id: root

    property var syncController: null
    readonly property bool isMobile: Qt.platform.os === "android" || (parent ? parent.width < 600 : false)
    property bool focusDebugLogging: true
    property bool connectProbeDebugLogging: true
    // The window's flushEditors: stores what the editors hold before the
    // database is reset (and, through the data pages, moved or replaced).
    property var flushEditors: null
    // The one index both layouts follow; -1 shows the narrow menu.
    property int currentIndex: 0

    readonly property ListModel tabModel: ListModel {
        ListElement { label: "General"; icon: "⚙️" }
        ListElement { label: "Editor"; icon: "✍️" }
        ListElement { label: "Shortcuts"; icon: "⌨️" }
        ListElement { label: "Sync"; icon: "🔄" }
        ListElement { label: "Devices"; icon: "📱" }
        ListElement { label: "Data"; icon: "💾" }
        ListElement { label: "About"; icon: "ℹ️" }
    }
    // Rows: PairedDeviceRecord, as the store lists them.
    readonly property ListModel pairedDevicesModel: ListModel {}
    // Rows: AvailableDeviceRow.
    readonly property ListModel availableDevicesModel: ListModel {}
    // null, or {deviceId, deviceName, host, port, mode}.
    property var connectProbePending: null

    signal pairDeviceRequested()
    signal manualDeviceAddRequested(string host, int port, string deviceId, string deviceName)

    // ---- Opening and navigation ----

    function openDevicesTab() {
        currentIndex = 4
    }

    function openManualAddDialog() {
        manualAddDialog.hostText = ""
        manualAddDialog.portText = ""
        manualAddDialog.statusText = ""
        manualAddDialog.open()
    }

    // Runs the callback once on the next turn of the event loop; nothing at
    // all in safe mode. Each call is queued on its own.
    function scheduleLater(callback) {
        if (_safeMode)
            return
        Qt.callLater(() => callback())
    }

    function focusFirstSettingControl() {
        const page = settingsPageAt(currentIndex)
        if (!page) {
            _logFocus("SettingsDialog focus: no current page for index=", currentIndex, "children=",
                      settingsTabs.children.length)
            return
        }
        _logFocus("SettingsDialog focus: current page=", page, "objectName=", page.objectName)
        if (typeof page.focusFirstControl === "function") {
            const handled = page.focusFirstControl() === true
            _logFocus("SettingsDialog focus: page.focusFirstControl handled=", handled, "activeFocusItem=",
                      currentWindowFocusItem())
            if (handled)
                return
        }
        const target = _firstTabFocusable(page, [])
        if (target) {
            _logFocus("SettingsDialog focus: fallback target=", target)
            target.forceActiveFocus(Qt.TabFocusReason)
            _logFocus("SettingsDialog focus: fallback focused activeFocusItem=", currentWindowFocusItem())
            return
        }
        _logFocus("SettingsDialog focus: focusing page directly")
        page.forceActiveFocus()
        if (page.activeFocus) {
            _logFocus("SettingsDialog focus: page focused activeFocusItem=", currentWindowFocusItem())
            return
        }
        _logFocus("SettingsDialog focus: no focusable target found")
    }

    // ---- Focus queries ----

    function currentWindowFocusItem() {
        const shown = root.contentItem ? root.contentItem.Window.window : null
        if (shown)
            return shown.activeFocusItem
        return null
    }

    function hasActiveFocusWithin(node) {
        return _hasActiveFocusWithin(node, [])
    }

    function isDescendantOf(node, ancestor) {
        for (let item = node; item; item = item.parent) {
            if (item === ancestor)
                return true
        }
        return false
    }

    function settingsPageAt(index) {
        if (index < 0)
            return null
        const pages = []
        const children = settingsTabs.children
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (typeof child.focusFirstControl === "function" || child.focusPolicy !== undefined)
                pages.push(child)
        }
        return index < pages.length ? pages[index] : null
    }

    function activeFocusInDesktopTabList() {
        return isDescendantOf(currentWindowFocusItem(), desktopTabList) || hasActiveFocusWithin(desktopTabList)
    }

    function activeFocusInSettingsContent() {
        return isDescendantOf(currentWindowFocusItem(), settingsTabs) || hasActiveFocusWithin(settingsTabs)
    }

    // ---- Device lists ----

    function refreshPairedDevices() {
        pairedDevicesModel.clear()
        const devices = DataStore ? DataStore.getPairedDevices() : []
        for (const device of devices)
            pairedDevicesModel.append(device)
    }

    function refreshAvailableDevices() {
        availableDevicesModel.clear()
        if (!syncController || !syncController.discoveredPeers)
            return
        const pairedNames = {}
        const paired = DataStore ? DataStore.getPairedDevices() : []
        for (const device of paired) {
            if (device && device.deviceId && device.deviceName)
                pairedNames[device.deviceId] = device.deviceName
        }
        const localWorkspace = syncController.workspaceId ? String(syncController.workspaceId) : ""
        for (const peer of syncController.discoveredPeers) {
            if (!peer)
                continue
            const peerWorkspace = peer.workspaceName ? String(peer.workspaceName) : ""
            if (localWorkspace.length > 0 && peerWorkspace.length > 0 && peerWorkspace !== localWorkspace)
                continue
            const deviceId = peer.deviceId ? String(peer.deviceId) : ""
            const workspace = peerWorkspace.length > 0 ? peerWorkspace : (peer.workspaceId ? String(peer.workspaceId) : "")
            availableDevicesModel.append({
                "deviceId": deviceId,
                "deviceName": peer.deviceName ? String(peer.deviceName) : "",
                "pairedDeviceName": pairedNames[deviceId] ? String(pairedNames[deviceId]) : "",
                "workspaceName": workspace,
                "workspaceId": workspace,
                "host": peer.host ? String(peer.host) : "",
                "port": Number(peer.port) > 0 ? Number(peer.port) : 0,
                "lastSeen": peer.lastSeen ? String(peer.lastSeen) : ""
            })
        }
    }

    // ---- Connect probe ----

    function connectToPeer(deviceId, deviceName, host, port) {
        if (!syncController)
            return
        const paired = _isPaired(deviceId)
        startConnectProbe(deviceId, deviceName, host, port, paired ? "connect" : "pair")
        if (paired)
            syncController.connectToPeer(deviceId, host, port)
        else
            manualDeviceAddRequested(host, port, deviceId, deviceName)
    }

    function startConnectProbe(deviceId, deviceName, host, port, mode) {
        const probe = {
            "deviceId": deviceId ? String(deviceId) : "",
            "deviceName": deviceName ? String(deviceName) : "",
            "host": host ? String(host) : "",
            "port": Number(port) > 0 ? Number(port) : 0,
            "mode": mode === "pair" ? "pair" : "connect"
        }
        if (syncController && typeof syncController.isPeerConnected === "function"
                && syncController.isPeerConnected(probe.deviceId)) {
            connectProbePending = probe
            resolveConnectProbe(true, "Peer is already connected.")
            return
        }
        connectProbePending = probe
        logConnectProbe("start", probe)
        const label = _probeLabel(probe)
        connectResultDialog.title = "Checking Device"
        connectResultDialog.resultText = (probe.mode === "pair" ? "Trying to pair with " : "Trying ") + label + " at "
                + probe.host + ":" + probe.port + "\u2026"
        connectResultDialog.detailText = ""
        connectResultDialog.checking = true
        connectResultDialog.open()
        connectProbeTimer.restart()
    }

    function resolveConnectProbe(reachable, detail) {
        const probe = connectProbePending
        if (!probe)
            return
        logConnectProbe("resolve", { "reachable": reachable, "detail": detail, "pending": probe })
        connectProbeTimer.stop()
        connectProbePending = null
        const label = _probeLabel(probe)
        const address = probe.host + ":" + probe.port
        if (probe.mode === "pair") {
            connectResultDialog.title = reachable ? "Pairing In Progress" : "Pairing Failed"
            connectResultDialog.resultText = reachable ? label + " is pairing at " + address + "."
                                                       : "Could not pair with " + label + " at " + address + "."
        } else {
            connectResultDialog.title = reachable ? "Device Reachable" : "Device Unreachable"
            connectResultDialog.resultText = reachable ? label + " responded at " + address + "."
                                                       : label + " did not respond at " + address + "."
        }
        connectResultDialog.detailText = detail ? String(detail) : ""
        connectResultDialog.checking = false
        connectResultDialog.open()
    }

    function isCurrentConnectProbe(deviceId, host, port) {
        const probe = connectProbePending
        if (!probe)
            return false
        const signalId = deviceId ? String(deviceId) : ""
        if (signalId.length === 0 || signalId !== probe.deviceId) {
            logConnectProbe("match-miss-device", { "probeDeviceId": probe.deviceId, "signalDeviceId": signalId })
            return false
        }
        const signalHost = host ? String(host) : ""
        if (signalHost.length > 0 && probe.host.length > 0 && signalHost !== probe.host) {
            logConnectProbe("match-miss-host", { "probeHost": probe.host, "signalHost": signalHost })
            return false
        }
        const signalPort = Number(port) > 0 ? Number(port) : 0
        if (signalPort > 0 && probe.port > 0 && signalPort !== probe.port) {
            logConnectProbe("match-miss-port", { "probePort": probe.port, "signalPort": signalPort })
            return false
        }
        logConnectProbe("match-hit", { "deviceId": signalId, "host": signalHost, "port": signalPort })
        return true
    }

    function logConnectProbe(eventName, details) {
        if (!connectProbeDebugLogging)
            return
        if (details === undefined)
            console.log("SettingsDialog connect probe:", eventName)
        else
            console.log("SettingsDialog connect probe:", eventName, JSON.stringify(details))
    }

    // ---- Device dialogs ----

    function openRenameDeviceDialog(deviceId, deviceName) {
        deviceNameEditDialog.deviceId = deviceId ? String(deviceId) : ""
        deviceNameEditDialog.currentName = deviceName ? String(deviceName) : ""
        deviceNameEditDialog.nameText = deviceNameEditDialog.currentName
        deviceNameEditDialog.open()
    }

    function openEndpointEditor(deviceId, deviceName, host, portText) {
        endpointEditDialog.deviceId = deviceId ? String(deviceId) : ""
        endpointEditDialog.deviceName = deviceName ? String(deviceName) : ""
        endpointEditDialog.hostText = host ? String(host) : ""
        endpointEditDialog.portText = portText ? String(portText) : ""
        endpointEditDialog.statusText = ""
        endpointEditDialog.open()
    }

    // The port of an address dialog: empty gives 47888; otherwise the
    // integer at the start of the trimmed text; -1 when refused.
    function parsedPortOrDefault(text) {
        const trimmed = String(text === undefined || text === null ? "" : text).trim()
        if (trimmed.length === 0)
            return 47888
        const match = /^[+-]?\d+/.exec(trimmed)
        if (!match)
            return -1
        const port = parseInt(match[0], 10)
        if (isNaN(port) || port <= 0 || port > 65535)
            return -1
        return port
    }

    // ---- Private ----

    readonly property bool _safeMode: typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode === true
    // Set while the store resets, to keep the message of a failed reset.
    property bool _resetInProgress: false
    property string _resetError: ""
    readonly property Item _windowFocusItem: contentRoot.Window.activeFocusItem
    readonly property bool _focusInTabList: _windowFocusItem !== null && isDescendantOf(_windowFocusItem, desktopTabList)
    readonly property bool _focusInPageStack: _windowFocusItem !== null && isDescendantOf(_windowFocusItem, settingsTabs)
    readonly property bool _wideShortcutsEnabled: visible && !isMobile

    function _logFocus() {
        if (focusDebugLogging)
            console.log.apply(console, Array.prototype.slice.call(arguments))
    }

    function _hasActiveFocusWithin(node, seen) {
        if (!node || seen.indexOf(node) >= 0)
            return false
        seen.push(node)
        if (node.activeFocus === true)
            return true
        for (const list of [node.children, node.contentChildren, node.data]) {
            if (!list)
                continue
            for (let i = 0; i < list.length; ++i) {
                if (_hasActiveFocusWithin(list[i], seen))
                    return true
            }
        }
        return false
    }

    // Depth first, the node itself first: the first visible, enabled item
    // that takes focus by Tab.
    function _firstTabFocusable(node, seen) {
        if (!node || seen.indexOf(node) >= 0)
            return null
        seen.push(node)
        if (node.visible === false || node.enabled === false)
            return null
        if (node.activeFocusOnTab === true && typeof node.forceActiveFocus === "function")
            return node
        for (const list of [node.children, node.contentChildren, node.data]) {
            if (!list)
                continue
            for (let i = 0; i < list.length; ++i) {
                const found = _firstTabFocusable(list[i], seen)
                if (found)
                    return found
            }
        }
        return null
    }

    function _isPaired(deviceId) {
        for (let i = 0; i < pairedDevicesModel.count; ++i) {
            if (pairedDevicesModel.get(i).deviceId === deviceId)
                return true
        }
        return false
    }

    function _probeLabel(probe) {
        return probe.deviceName.length > 0 ? probe.deviceName : probe.deviceId
    }

    function _transferFocusToPage(key) {
        _logFocus("SettingsDialog keys: transfer requested key=", key, "activeFocusItem=", currentWindowFocusItem())
        focusFirstSettingControl()
    }

    function _reverseTransferFromPage() {
        _logFocus("SettingsDialog keys: reverse transfer requested key=", Qt.Key_Backtab)
        _focusTabList()
    }

    function _focusTabList() {
        desktopTabList.forceActiveFocus(Qt.BacktabFocusReason)
    }

    function _dataPages() {
        return [desktopDataPage, mobileDataPage]
    }

    function _confirmReset() {
        if (typeof flushEditors === "function")
            flushEditors()
        _resetError = ""
        _resetInProgress = true
        let ok = false
        try {
            ok = DataStore ? DataStore.resetDatabase() : false
        } finally {
            _resetInProgress = false
        }
        resetConfirmDialog.close()
        if (ok) {
            close()
            return
        }
        // Nothing is open now: the dialog stays on Data, which says why.
        const message = _resetError.length > 0 ? _resetError : "Database reset failed."
        for (const page of _dataPages()) {
            page.databaseStatus = message
            page.databaseSucceeded = false
        }
        currentIndex = 5
    }

    function _saveDeviceName() {
        const name = deviceNameEditDialog.nameText.trim()
        if (name.length === 0)
            return
        DataStore.setPairedDeviceName(deviceNameEditDialog.deviceId, name)
        deviceNameEditDialog.close()
    }

    function _saveEndpoint(connect) {
        const dialog = endpointEditDialog
        const host = dialog.hostText.trim()
        const port = parsedPortOrDefault(dialog.portText)
        if (port < 0) {
            dialog.statusText = "Invalid port"
            return
        }
        if (!_isPaired(dialog.deviceId)) {
            dialog.statusText = connect ? "Device is not paired yet. Pair first, then connect."
                                        : "Device is not paired yet. Pair first, then set a manual endpoint."
            return
        }
        DataStore.setPairedDevicePreferredEndpoint(dialog.deviceId, host, port)
        if (connect && syncController)
            syncController.connectToPeer(dialog.deviceId, host, port)
        dialog.close()
    }

    function _addManualDevice() {
        const dialog = manualAddDialog
        if (!syncController || syncController.syncing !== true) {
            dialog.statusText = "Sync is not running. Pair devices first, then try again."
            return
        }
        const port = parsedPortOrDefault(dialog.portText)
        if (port < 0) {
            dialog.statusText = "Invalid port"
            return
        }
        const host = dialog.hostText.trim()
        console.log("SettingsDialog: manualDeviceAddRequested host=", host, "port=", port)
        dialog.pending = { "host": host, "port": port }
        dialog.statusText = "Connecting\u2026"
        manualDeviceAddRequested(host, port, "", "")
    }

    title: "Settings"
    modal: true
    focus: true
    anchors.centerIn: parent
    standardButtons: Dialog.Close
    padding: 0
    enter: null
    exit: null
    // On a wide window at least 550 x 500, and as large as the preference
    // pages need to show whole (rows on one line, no scrolling), within the
    // window. The lists of shortcuts and devices grow with what they hold:
    // they scroll instead.
    width: parent ? (isMobile ? parent.width * 0.95
                              : Math.min(parent.width - 2 * ThemeManager.spacingLarge, Math.max(550, _neededWidth)))
                  : 550
    height: parent ? (isMobile ? parent.height * 0.9
                               : Math.min(parent.height - 2 * ThemeManager.spacingLarge, Math.max(500, _neededHeight)))
                   : 500

    readonly property var _sizingPages: [desktopGeneralPage, desktopEditorPage, desktopSyncPage, desktopDataPage,
                                         desktopAboutPage]
    readonly property real _neededWidth: desktopSidebar.Layout.preferredWidth + 1 + leftPadding + rightPadding
                                         + Math.max(..._sizingPages.map(page => page.neededWidth))
    readonly property real _pagesNeededHeight: Math.max(..._sizingPages.map(page => page.neededHeight))
    // Taken a turn after the pages' heights change, since they come out of
    // a pass of the pages' layouts; and only ever raised while the dialog
    // is open, since a hidden page measures less than it shows: the dialog
    // keeps its height from tab to tab.
    property real _neededHeight: 0

    function _takeNeededHeight(fresh) {
        const needed = topPadding + bottomPadding
                + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0)
                + _pagesNeededHeight
        _neededHeight = fresh === true ? needed : Math.max(_neededHeight, needed)
    }

    on_PagesNeededHeightChanged: Qt.callLater(_takeNeededHeight)
    Component.onCompleted: _takeNeededHeight(true)

    // The library's own controls (spin boxes, text fields, the Close
    // button) take the theme from the window's palette; a palette of the
    // dialog's own kept the old colours in them when the theme changed.

    // Drawn in the theme's colours itself: the style's box kept the colours
    // it had when the theme changed while the dialog was open.
    footer: DialogButtonBox {
        objectName: "settingsFooter"
        padding: ThemeManager.spacingSmall
        background: Rectangle {
            color: ThemeManager.surface
            radius: ThemeManager.radiusLarge
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: ThemeManager.border
            }
        }
        delegate: SettingsButton {
            implicitWidth: 88
        }
    }

    background: Rectangle {
        color: ThemeManager.surface
        radius: ThemeManager.radiusLarge
        border.width: root.isMobile ? 0 : 1
        border.color: root.activeFocus ? ThemeManager.accent : ThemeManager.border
    }

    header: Item {
        objectName: "settingsHeader"
        implicitHeight: 52

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: ThemeManager.spacingMedium
            anchors.rightMargin: ThemeManager.spacingMedium
            spacing: ThemeManager.spacingSmall

            ToolButton {
                id: backButton
                objectName: "settingsBackButton"
                visible: root.isMobile && root.currentIndex >= 0
                contentItem: Text {
                    text: "←"
                    textFormat: Text.PlainText
                    color: ThemeManager.text
                    font.pixelSize: 20
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: ThemeManager.radiusSmall
                    color: backButton.pressed ? ThemeManager.surfaceActive
                         : backButton.hovered ? ThemeManager.surfaceHover : "transparent"
                }
                onClicked: root.currentIndex = -1
            }
            Text {
                objectName: "settingsTitle"
                Layout.fillWidth: true
                text: root.isMobile && root.currentIndex >= 0 && root.currentIndex < root.tabModel.count
                      ? root.tabModel.get(root.currentIndex).label : "Settings"
                textFormat: Text.PlainText
                horizontalAlignment: root.isMobile ? Text.AlignLeft : Text.AlignHCenter
                elide: Text.ElideRight
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeLarge
                font.weight: Font.Medium
            }
            Item {
                visible: root.isMobile
                Layout.preferredWidth: 32
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: ThemeManager.border
        }
    }

    onAboutToShow: {
        _takeNeededHeight(true)
        refreshPairedDevices()
        refreshAvailableDevices()
        if (isMobile) {
            currentIndex = -1
            scheduleLater(() => settingsMenuList.forceActiveFocus())
        } else {
            currentIndex = 0
            scheduleLater(() => desktopTabList.forceActiveFocus())
        }
    }

    Item {
        id: contentRoot
        objectName: "settingsContent"
        anchors.fill: parent

        // ---- Wide layout ----

        RowLayout {
            id: desktopLayout
            objectName: "settingsDesktopLayout"
            anchors.fill: parent
            visible: !root.isMobile
            spacing: 0

            Rectangle {
                id: desktopSidebar
                Layout.preferredWidth: 130
                Layout.fillHeight: true
                color: ThemeManager.background

                FocusScope {
                    id: desktopTabList
                    objectName: "desktopTabList"
                    anchors.fill: parent
                    focus: !root.isMobile
                    activeFocusOnTab: !root.isMobile

                    Keys.onPressed: event => {
                        root._logFocus("SettingsDialog tablist keys: key=", event.key, "currentIndex=",
                                       root.currentIndex, "activeFocusItem=", root.currentWindowFocusItem())
                        switch (event.key) {
                        case Qt.Key_Down:
                            root.currentIndex = Math.min(root.tabModel.count - 1, root.currentIndex + 1)
                            break
                        case Qt.Key_Up:
                            root.currentIndex = Math.max(0, root.currentIndex - 1)
                            break
                        case Qt.Key_Tab:
                        case Qt.Key_Return:
                        case Qt.Key_Enter:
                        case Qt.Key_Right:
                            root.focusFirstSettingControl()
                            break
                        default:
                            return
                        }
                        event.accepted = true
                    }

                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.width: desktopTabList.activeFocus ? 1 : 0
                        border.color: ThemeManager.accent
                    }

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: ThemeManager.spacingSmall
                        spacing: 2

                        Repeater {
                            model: root.tabModel
                            delegate: Rectangle {
                                id: tabRow
                                required property int index
                                required property string label
                                required property string icon
                                objectName: "desktopTab_" + index
                                Layout.fillWidth: true
                                Layout.preferredHeight: 32
                                radius: ThemeManager.radiusSmall
                                color: root.currentIndex === index || tabMouse.containsMouse ? ThemeManager.surfaceHover
                                                                                             : "transparent"
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: ThemeManager.spacingSmall
                                    anchors.rightMargin: ThemeManager.spacingSmall
                                    spacing: 6
                                    // One width for every icon, so the labels line
                                    // up; in the text colour where a glyph has none.
                                    Text {
                                        objectName: "tabIcon"
                                        Layout.preferredWidth: 18
                                        horizontalAlignment: Text.AlignHCenter
                                        text: tabRow.icon
                                        textFormat: Text.PlainText
                                        color: ThemeManager.text
                                        font.pixelSize: 12
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: tabRow.label
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: ThemeManager.text
                                        font.pixelSize: ThemeManager.fontSizeSmall
                                    }
                                }
                                MouseArea {
                                    id: tabMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        root.currentIndex = tabRow.index
                                        desktopTabList.forceActiveFocus(Qt.MouseFocusReason)
                                    }
                                }
                            }
                        }
                        Item {
                            Layout.fillHeight: true
                        }
                    }
                }
            }

            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: ThemeManager.border
            }

            StackLayout {
                id: settingsTabs
                objectName: "settingsTabs"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: root.currentIndex

                GeneralSettingsPage {
                    id: desktopGeneralPage
                    objectName: "desktopGeneralSettingsPage"
                }
                EditorSettingsPage {
                    id: desktopEditorPage
                    objectName: "desktopEditorSettingsPage"
                }
                KeyboardShortcutsSettingsPage {
                    objectName: "desktopKeyboardShortcutsSettingsPage"
                }
                SyncSettingsPage {
                    id: desktopSyncPage
                    objectName: "desktopSyncSettingsPage"
                    syncController: root.syncController
                }
                DevicesSettingsPage {
                    objectName: "desktopDevicesSettingsPage"
                    syncController: root.syncController
                    pairedDevicesModel: root.pairedDevicesModel
                    availableDevicesModel: root.availableDevicesModel
                    refreshPairedDevices: root.refreshPairedDevices
                    refreshAvailableDevices: root.refreshAvailableDevices
                    connectToPeer: root.connectToPeer
                    openEndpointEditor: root.openEndpointEditor
                    openRenameDeviceDialog: root.openRenameDeviceDialog
                    onPairDevice: {
                        root.pairDeviceRequested()
                        root.close()
                    }
                }
                DataSettingsPage {
                    id: desktopDataPage
                    objectName: "desktopDataSettingsPage"
                    isMobile: root.isMobile
                    flushEditors: root.flushEditors
                    onResetAllDataRequested: resetConfirmDialog.open()
                }
                AboutSettingsPage {
                    id: desktopAboutPage
                    objectName: "desktopAboutSettingsPage"
                }
            }
        }

        // ---- Narrow layout ----

        Item {
            id: mobileLayout
            objectName: "settingsMobileLayout"
            anchors.fill: parent
            visible: root.isMobile

            ListView {
                id: settingsMenuList
                objectName: "settingsMenuList"
                anchors.fill: parent
                visible: root.currentIndex < 0
                clip: true
                activeFocusOnTab: root.isMobile
                model: root.tabModel
                delegate: Rectangle {
                    id: menuRow
                    required property int index
                    required property string label
                    required property string icon
                    objectName: "settingsMenuRow_" + index
                    width: ListView.view.width
                    height: 56
                    color: menuMouse.pressed ? ThemeManager.surfaceHover : "transparent"
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: ThemeManager.spacingLarge
                        anchors.rightMargin: ThemeManager.spacingLarge
                        spacing: ThemeManager.spacingMedium
                        Text {
                            text: menuRow.icon
                            textFormat: Text.PlainText
                            font.pixelSize: 20
                        }
                        Text {
                            Layout.fillWidth: true
                            text: menuRow.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: ThemeManager.text
                            font.pixelSize: ThemeManager.fontSizeNormal
                        }
                        Text {
                            text: "→"
                            textFormat: Text.PlainText
                            color: ThemeManager.textMuted
                            font.pixelSize: ThemeManager.fontSizeNormal
                        }
                    }
                    Rectangle {
                        x: 56
                        width: parent.width - 56
                        anchors.bottom: parent.bottom
                        height: 1
                        color: ThemeManager.border
                    }
                    MouseArea {
                        id: menuMouse
                        anchors.fill: parent
                        onClicked: root.currentIndex = menuRow.index
                    }
                }
            }

            StackLayout {
                id: mobileSettingsTabs
                objectName: "mobileSettingsTabs"
                anchors.fill: parent
                visible: root.currentIndex >= 0
                currentIndex: Math.max(0, root.currentIndex)

                GeneralSettingsPage {
                    objectName: "mobileGeneralSettingsPage"
                }
                EditorSettingsPage {
                    objectName: "mobileEditorSettingsPage"
                }
                KeyboardShortcutsSettingsPage {
                    objectName: "mobileKeyboardShortcutsSettingsPage"
                }
                SyncSettingsPage {
                    objectName: "mobileSyncSettingsPage"
                    syncController: root.syncController
                }
                DevicesSettingsPage {
                    objectName: "mobileDevicesSettingsPage"
                    syncController: root.syncController
                    pairedDevicesModel: root.pairedDevicesModel
                    availableDevicesModel: root.availableDevicesModel
                    refreshPairedDevices: root.refreshPairedDevices
                    refreshAvailableDevices: root.refreshAvailableDevices
                    connectToPeer: root.connectToPeer
                    openEndpointEditor: root.openEndpointEditor
                    openRenameDeviceDialog: root.openRenameDeviceDialog
                    onPairDevice: {
                        root.pairDeviceRequested()
                        root.close()
                    }
                }
                DataSettingsPage {
                    id: mobileDataPage
                    objectName: "mobileDataSettingsPage"
                    isMobile: root.isMobile
                    flushEditors: root.flushEditors
                    onResetAllDataRequested: resetConfirmDialog.open()
                }
                AboutSettingsPage {
                    objectName: "mobileAboutSettingsPage"
                }
            }
        }

        // ---- Window shortcuts of the wide layout ----
        // In force only while the dialog is the topmost modal popup (a popup
        // over it blocks them) and only where the focus sits as listed; a
        // Shortcut in a hidden item still fires, hence the explicit enabled.

        Shortcut {
            sequence: "Tab"
            context: Qt.WindowShortcut
            enabled: root._wideShortcutsEnabled && root._focusInTabList
            onActivated: root._transferFocusToPage(Qt.Key_Tab)
        }
        Shortcut {
            sequence: "Return"
            context: Qt.WindowShortcut
            enabled: root._wideShortcutsEnabled && root._focusInTabList
            onActivated: root._transferFocusToPage(Qt.Key_Return)
        }
        Shortcut {
            sequence: "Enter"
            context: Qt.WindowShortcut
            enabled: root._wideShortcutsEnabled && root._focusInTabList
            onActivated: root._transferFocusToPage(Qt.Key_Enter)
        }
        // A keyboard's Shift+Tab arrives as Backtab with Shift held, which
        // on X11 matches "Backtab" and "Shift+Tab" both: the key then comes
        // as an ambiguous activation, which acts the same.
        Shortcut {
            sequences: ["Backtab", "Shift+Backtab"]
            context: Qt.WindowShortcut
            enabled: root._wideShortcutsEnabled && root._focusInPageStack
            onActivated: root._reverseTransferFromPage()
            onActivatedAmbiguously: root._reverseTransferFromPage()
        }
        Shortcut {
            sequence: "Shift+Tab"
            context: Qt.WindowShortcut
            enabled: root._wideShortcutsEnabled && root._focusInPageStack
            onActivated: {
                root._logFocus("SettingsDialog shortcut: Shift+Tab -> sidebar")
                root._focusTabList()
            }
            onActivatedAmbiguously: root._reverseTransferFromPage()
        }

        // ---- Small dialogs ----

        SettingsSubDialog {
            id: connectResultDialog
            objectName: "connectResultDialog"

            property string resultText: ""
            property string detailText: ""
            property bool checking: false

            dialogWidth: 420
            standardButtons: checking ? Dialog.NoButton : Dialog.Ok

            ColumnLayout {
                anchors.fill: parent
                spacing: ThemeManager.spacingSmall
                Text {
                    objectName: "connectResultText"
                    Layout.fillWidth: true
                    text: connectResultDialog.resultText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                }
                Text {
                    objectName: "connectDetailText"
                    Layout.fillWidth: true
                    visible: connectResultDialog.detailText.length > 0
                    text: connectResultDialog.detailText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeManager.textMuted
                    font.pixelSize: ThemeManager.fontSizeSmall
                }
            }
        }

        SettingsSubDialog {
            id: resetConfirmDialog
            objectName: "resetConfirmDialog"
            dialogWidth: 300

            ColumnLayout {
                anchors.fill: parent
                spacing: ThemeManager.spacingMedium
                Text {
                    Layout.fillWidth: true
                    text: "Are you sure you want to reset?\n\nThis will delete all your notes."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: ThemeManager.spacingSmall
                    SettingsButton {
                        id: resetCancelButton
                        objectName: "resetCancelButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Cancel"
                        background: Rectangle {
                            implicitHeight: 40
                            radius: ThemeManager.radiusSmall
                            color: resetCancelButton.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
                            border.width: 1
                            border.color: resetCancelButton.visualFocus ? ThemeManager.accent : ThemeManager.border
                        }
                        onClicked: resetConfirmDialog.close()
                    }
                    SettingsButton {
                        id: resetConfirmButton
                        objectName: "resetConfirmButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Reset"
                        textColor: "white"
                        background: Rectangle {
                            implicitHeight: 40
                            radius: ThemeManager.radiusSmall
                            color: resetConfirmButton.pressed ? "#7a2020" : ThemeManager.danger
                        }
                        onClicked: root._confirmReset()
                    }
                }
            }
        }

        SettingsSubDialog {
            id: deviceNameEditDialog
            objectName: "deviceNameEditDialog"

            property string deviceId: ""
            property string currentName: ""
            property string nameText: ""

            dialogWidth: 420

            ColumnLayout {
                anchors.fill: parent
                spacing: ThemeManager.spacingMedium
                Text {
                    objectName: "deviceNameEditCurrentName"
                    Layout.fillWidth: true
                    text: deviceNameEditDialog.currentName
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                    font.weight: Font.Medium
                }
                TextField {
                    objectName: "deviceNameEditField"
                    Layout.fillWidth: true
                    placeholderText: "Device name"
                    text: deviceNameEditDialog.nameText
                    onTextEdited: deviceNameEditDialog.nameText = text
                }
                Flow {
                    id: renameButtons
                    Layout.fillWidth: true
                    spacing: ThemeManager.spacingMedium
                    readonly property real buttonWidth: Math.max(
                        120, (deviceNameEditDialog.width - 3 * ThemeManager.spacingMedium) / 2)
                    SettingsButton {
                        objectName: "deviceNameEditCancelButton"
                        width: renameButtons.buttonWidth
                        text: "Cancel"
                        onClicked: deviceNameEditDialog.close()
                    }
                    SettingsButton {
                        objectName: "deviceNameEditSaveButton"
                        width: renameButtons.buttonWidth
                        text: "Save"
                        enabled: deviceNameEditDialog.nameText.trim().length > 0
                        onClicked: root._saveDeviceName()
                    }
                }
            }
        }

        SettingsSubDialog {
            id: endpointEditDialog
            objectName: "endpointEditDialog"

            property string deviceId: ""
            property string deviceName: ""
            property string hostText: ""
            property string portText: ""
            property string statusText: ""

            dialogWidth: 420

            ColumnLayout {
                anchors.fill: parent
                spacing: ThemeManager.spacingMedium
                Text {
                    objectName: "endpointEditDeviceName"
                    Layout.fillWidth: true
                    text: endpointEditDialog.deviceName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                    font.weight: Font.Medium
                }
                TextField {
                    objectName: "endpointHostField"
                    Layout.fillWidth: true
                    placeholderText: "Host (DNS name or IP)"
                    text: endpointEditDialog.hostText
                    onTextEdited: endpointEditDialog.hostText = text
                }
                TextField {
                    objectName: "endpointPortField"
                    Layout.fillWidth: true
                    placeholderText: "Port (optional)"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: endpointEditDialog.portText
                    onTextEdited: endpointEditDialog.portText = text
                }
                StatusLine {
                    objectName: "endpointStatusText"
                    text: endpointEditDialog.statusText
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: ThemeManager.spacingSmall
                    SettingsButton {
                        objectName: "endpointEditCancelButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Cancel"
                        onClicked: endpointEditDialog.close()
                    }
                    SettingsButton {
                        objectName: "endpointEditSaveButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Save"
                        enabled: endpointEditDialog.hostText.trim().length > 0
                        onClicked: root._saveEndpoint(false)
                    }
                    SettingsButton {
                        objectName: "endpointEditSaveConnectButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Save & Connect"
                        enabled: root.syncController !== null && root.syncController.syncing === true
                                 && endpointEditDialog.hostText.trim().length > 0
                        onClicked: root._saveEndpoint(true)
                    }
                }
            }
        }

        SettingsSubDialog {
            id: manualAddDialog
            objectName: "manualAddDialog"

            property string hostText: ""
            property string portText: ""
            property string statusText: ""
            // {host, port} while an attempt started here is in flight.
            property var pending: null

            dialogWidth: 420
            // Any close forgets the attempt, so a later hello closes nothing.
            onClosed: pending = null

            ColumnLayout {
                id: manualAddColumn
                anchors.fill: parent
                spacing: ThemeManager.spacingMedium
                Text {
                    Layout.fillWidth: true
                    text: "Enter a DNS name resolvable on this device. If port is empty, 47888 is used."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeManager.textSecondary
                    font.pixelSize: ThemeManager.fontSizeSmall
                }
                TextField {
                    objectName: "manualAddHostField"
                    Layout.fillWidth: true
                    placeholderText: "Device name (e.g. laptop or laptop.lan)"
                    text: manualAddDialog.hostText
                    onTextEdited: manualAddDialog.hostText = text
                }
                TextField {
                    objectName: "manualAddPortField"
                    Layout.fillWidth: true
                    placeholderText: "Port (optional)"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: manualAddDialog.portText
                    onTextEdited: manualAddDialog.portText = text
                }
                StatusLine {
                    objectName: "manualAddStatusText"
                    text: manualAddDialog.statusText
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: ThemeManager.spacingSmall
                    SettingsButton {
                        objectName: "manualAddCancelButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Cancel"
                        onClicked: {
                            manualAddDialog.pending = null
                            manualAddDialog.close()
                        }
                    }
                    SettingsButton {
                        objectName: "manualAddButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: "Add Device"
                        enabled: manualAddDialog.hostText.trim().length > 0
                        onClicked: root._addManualDevice()
                    }
                }
            }
        }
    }

    component StatusLine: Text {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ThemeManager.textMuted
        font.pixelSize: ThemeManager.fontSizeSmall
    }

    // A modal dialog centred over the settings dialog, with the settings
    // look; it brings its own buttons unless it sets standard ones.
    component SettingsSubDialog: Dialog {
        id: subDialog
        property int dialogWidth: 420
        // In the settings dialog's own parent, so that a result can show
        // while the settings dialog is closed; both are centred there.
        parent: root.parent
        palette: root.palette
        anchors.centerIn: parent
        modal: true
        focus: true
        padding: ThemeManager.spacingMedium
        width: Math.min(dialogWidth, root.width - 40)
        header: DialogHeader { text: subDialog.title }
        background: Rectangle {
            color: ThemeManager.surface
            radius: ThemeManager.radiusMedium
            border.width: 1
            border.color: subDialog.activeFocus ? ThemeManager.accent : ThemeManager.border
        }
    }

    Timer {
        id: connectProbeTimer
        objectName: "connectProbeTimer"
        interval: 8000
        repeat: false
        onTriggered: {
            root.logConnectProbe("timeout", root.connectProbePending)
            root.resolveConnectProbe(false, "No response was received before timeout.")
        }
    }

    Connections {
        target: DataStore
        function onPairedDevicesChanged() {
            root.refreshPairedDevices()
            root.refreshAvailableDevices()
        }
        function onError(message) {
            if (root._resetInProgress)
                root._resetError = String(message)
        }
    }

    Connections {
        target: root.syncController
        ignoreUnknownSignals: true

        function onDiscoveredPeersChanged() {
            root.logConnectProbe("signal-discoveredPeersChanged")
            root.refreshAvailableDevices()
        }
        function onConfiguredChanged() {
            root.logConnectProbe("signal-configuredChanged")
            root.refreshAvailableDevices()
        }
        function onError(message) {
            console.log("SettingsDialog: sync error:", message)
            root.logConnectProbe("signal-error", { "message": message })
            if (manualAddDialog.visible) {
                const text = String(message)
                manualAddDialog.statusText = manualAddDialog.pending && text.indexOf("closed the connection") >= 0
                        ? text + "\n\nTip: manual connections require both devices to already be in the same workspace (paired)."
                        : text
            }
            if (endpointEditDialog.visible)
                endpointEditDialog.statusText = String(message)
            // Most failures of an attempt come after the connect call (a
            // refused or dropped connection): any error fails the probe.
            if (root.connectProbePending)
                root.resolveConnectProbe(false, String(message))
        }
        function onPeerApprovalRequired(deviceId, deviceName, host, port) {
            console.log("SettingsDialog: peerApprovalRequired", deviceId, deviceName, host, port)
            root.logConnectProbe("signal-peerApprovalRequired",
                                 { "deviceId": deviceId, "deviceName": deviceName, "host": host, "port": port })
            if (manualAddDialog.visible && manualAddDialog.pending)
                manualAddDialog.statusText = "Awaiting confirmation on the other device\u2026"
            if (root.isCurrentConnectProbe(deviceId, host, port))
                root.resolveConnectProbe(true, "The device responded and requires approval on the remote side.")
        }
        function onPeerHelloReceived(deviceId, deviceName, workspaceName, host, port) {
            console.log("SettingsDialog: peerHelloReceived", deviceId, deviceName, workspaceName, host, port)
            root.logConnectProbe("signal-peerHelloReceived", { "deviceId": deviceId, "deviceName": deviceName,
                                     "workspaceName": workspaceName, "host": host, "port": port })
            // Only a peer let in (its pin checked) moves its row.
            if (deviceId && host && Number(port) > 0 && DataStore && root.syncController
                    && root.syncController.isPeerConnected(deviceId))
                DataStore.updatePairedDeviceEndpoint(deviceId, host, port)
            if (manualAddDialog.visible && manualAddDialog.pending) {
                manualAddDialog.pending = null
                manualAddDialog.close()
            }
            if (root.connectProbePending && root.connectProbePending.mode === "connect"
                    && root.isCurrentConnectProbe(deviceId, host, port))
                root.resolveConnectProbe(true, "Handshake succeeded.")
        }
        function onPeerIdentityMismatch(expectedDeviceId, actualDeviceId, deviceName, host, port) {
            console.log("SettingsDialog: peerIdentityMismatch expected=", expectedDeviceId, "actual=",
                        actualDeviceId, deviceName, host, port)
            root.logConnectProbe("signal-peerIdentityMismatch", { "expectedDeviceId": expectedDeviceId,
                                     "actualDeviceId": actualDeviceId, "deviceName": deviceName, "host": host,
                                     "port": port })
            const text = "Device was reset/reinstalled. Re-pair is required."
            if (manualAddDialog.visible && manualAddDialog.pending)
                manualAddDialog.statusText = text
            if (endpointEditDialog.visible)
                endpointEditDialog.statusText = text
            if (root.isCurrentConnectProbe(expectedDeviceId, host, port))
                root.resolveConnectProbe(true, "Device responded, but identity mismatch means re-pairing is required.")
        }
        function onPeerWorkspaceMismatch(deviceId, remoteWorkspaceId, localWorkspaceId, deviceName, host, port) {
            console.log("SettingsDialog: peerWorkspaceMismatch", deviceId, remoteWorkspaceId, localWorkspaceId,
                        deviceName, host, port)
            root.logConnectProbe("signal-peerWorkspaceMismatch", { "deviceId": deviceId,
                                     "remoteWorkspaceId": remoteWorkspaceId, "localWorkspaceId": localWorkspaceId,
                                     "deviceName": deviceName, "host": host, "port": port })
            const text = "Device is not in this workspace. Re-pair is required."
            if (manualAddDialog.visible && manualAddDialog.pending)
                manualAddDialog.statusText = text
            if (endpointEditDialog.visible)
                endpointEditDialog.statusText = text
            if (root.isCurrentConnectProbe(deviceId, host, port))
                root.resolveConnectProbe(true, "Device responded, but it belongs to a different workspace.")
        }
        function onPeerConnected(deviceName) {
            root.logConnectProbe("signal-peerConnected", { "deviceId": deviceName })
            const probe = root.connectProbePending
            if (probe && root.isCurrentConnectProbe(deviceName, "", 0))
                root.resolveConnectProbe(true, probe.mode === "pair" ? "Pairing accepted and connection established."
                                                                     : "Connection established.")
        }
        function onPeerDisconnected(deviceName) {
            root.logConnectProbe("signal-peerDisconnected", { "deviceId": deviceName })
            const probe = root.connectProbePending
            if (probe && probe.mode === "connect" && root.isCurrentConnectProbe(deviceName, "", 0))
                root.resolveConnectProbe(false, "Connection failed or was closed before handshake completed.")
        }
        // A snapshot names no sender: sync traffic of any peer counts as an
        // answer.
        function onPageSnapshotReceived(jsonPayload) {
            if (!root.connectProbePending)
                return
            root.logConnectProbe("signal-pageSnapshotReceived", { "bytes": String(jsonPayload).length })
            root.resolveConnectProbe(true, "Sync traffic received from a connected peer.")
        }
        function onPairingResponseReceived(deviceId, accepted, reason, workspaceId) {
            const probe = root.connectProbePending
            if (!probe || probe.mode !== "pair")
                return
            root.logConnectProbe("signal-pairingResponseReceived", { "deviceId": deviceId, "accepted": accepted,
                                     "reason": reason, "workspaceId": workspaceId })
            if (!root.isCurrentConnectProbe(deviceId, "", 0))
                return
            if (accepted)
                root.resolveConnectProbe(true, "Pairing accepted.")
            else
                root.resolveConnectProbe(false, reason ? String(reason) : "Pairing was rejected.")
        }
    }
}
