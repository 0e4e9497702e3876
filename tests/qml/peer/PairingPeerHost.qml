// One device for the two-process pairing test: the real pairing dialog on
// the process's own store, a live controller as the window keeps it, and
// commands (JSON lines) that press the dialog's controls. Every answer and
// event goes out through `report` as one JSON line.
import QtQuick
import QtQuick.Controls
import vorn
import Vorn 1.0
import "../ItemSearch.js" as ItemSearch

ApplicationWindow {
    id: host
    width: 900
    height: 700
    visible: true

    signal report(string line)

    // How often each stored version of a page was written here: an id and
    // its "updatedAt" each time the store says its text changed.
    property var contentWrites: ({})

    function send(event, data) {
        report(JSON.stringify(Object.assign({ "ev": event }, data || {})))
    }

    function find(node, name) {
        return ItemSearch.findByObjectName(node, name)
    }

    // Presses a control the user sees; a hidden or disabled one is an error.
    function press(name) {
        const item = find(dialog, name)
        if (!item)
            throw new Error("no control " + name)
        if (!item.visible || (item.enabled !== undefined && !item.enabled))
            throw new Error("control " + name + " is not available")
        item.clicked()
    }

    function setField(name, text) {
        const field = find(dialog, name)
        if (!field)
            throw new Error("no field " + name)
        field.text = text
    }

    function pages() {
        return DataStore.getAllPages().map(page => ({ "pageId": page.pageId, "title": page.title,
                                                      "updatedAt": page.updatedAt,
                                                      "content": DataStore.getPageContentMarkdown(page.pageId) }))
    }

    function state() {
        return { "paired": DataStore.getPairedDevices(), "liveWorkspace": live.workspaceName,
                 "liveSyncing": live.syncing, "dialogVisible": dialog.visible,
                 "pairingSucceeded": dialog.pairingSucceeded, "status": dialog.statusMessage,
                 "awaitingChoice": dialog.awaitingWorkspaceChoice, "pairingPeers": dialog.pairingSyncController.peerCount,
                 "pages": pages(), "contentWrites": contentWrites,
                 "conflicts": DataStore.getPageConflicts().length, "identity": peerSupport.identity(live) }
    }

    function run(line) {
        let command = null
        try {
            command = JSON.parse(line)
        } catch (e) {
            send("error", { "message": "not JSON" })
            return
        }
        try {
            const answer = execute(command)
            if (answer !== undefined)
                send(command.cmd, answer)
        } catch (e) {
            send(command.cmd, { "ok": false, "error": String(e.message || e) })
        }
    }

    function execute(command) {
        switch (command.cmd) {
        case "setup": {
            if (command.workspace) {
                if (!live.saveIdentity(command.workspace, command.device) || !live.startSync())
                    return { "ok": false, "error": "live sync did not start" }
            }
            // A page of this device's own that the other one must receive once.
            const pageId = DataStore.createPage("Made on " + command.device, "", DataStore.defaultNotebookId(), 0, 0)
            DataStore.savePageContentMarkdown(pageId, "written on " + command.device + " before pairing\n")
            return Object.assign({ "ok": true, "pageId": pageId }, peerSupport.identity(live))
        }
        case "resume":
            // As the application starts: the stored workspace, if any.
            return { "ok": live.tryAutoStart(command.device) }
        case "open":
            dialog.open()
            return undefined // "opened" follows
        case "share-code":
            press("optionShowCode")
            press("generateCodeButton")
            return { "ok": dialog.verificationCode.length === 6, "code": dialog.verificationCode }
        case "join-code":
            press("optionEnterCode")
            setField("codeField", command.code)
            press("codePairButton")
            return { "ok": true }
        case "join-pass":
            press("optionPassphrase")
            setField("passphraseField", command.phrase)
            press("passphrasePairButton")
            return { "ok": true }
        case "choose": {
            // Both devices may be told to choose at one moment of the clock:
            // this one then waits without handling anything else, so that
            // neither hears the other's choice before making its own.
            if (command.at)
                peerSupport.sleepUntil(command.at)
            press(command.which === "peer" ? "usePeerWorkspaceButton" : "useThisWorkspaceButton")
            return { "ok": true, "proposal": dialog.workspaceProposalName }
        }
        case "close":
            // The header button goes back a page, then closes.
            for (let i = 0; i < 3 && dialog.visible; ++i)
                press("pairingHeaderButton")
            return { "ok": true }
        case "edit-page": {
            const pageId = DataStore.createPage(command.title, "", DataStore.defaultNotebookId(), 0, 0)
            DataStore.savePageContentMarkdown(pageId, command.content)
            live.notifyLocalContentChanged()
            return { "ok": true, "pageId": pageId }
        }
        case "dump":
            return state()
        case "quit":
            dialog.close()
            live.stopSync()
            Qt.callLater(Qt.quit)
            return { "ok": true }
        }
        throw new Error("unknown command " + command.cmd)
    }

    // The live controller as the window runs it: started from its stored
    // identity, it connects to paired devices it sees and approves them.
    SyncController {
        id: live
        dataStore: DataStore
        onPeerDiscovered: (deviceId, deviceName, workspaceId, peerHost, port) => {
            if (!syncing || dialog.visible || workspaceId !== workspaceName || isPeerConnected(deviceId))
                return
            if (DataStore.getPairedDevices().some(device => device.deviceId === deviceId))
                connectToPeer(deviceId, peerHost, port)
        }
        onPeerApprovalRequired: (deviceId, deviceName, peerHost, port) => {
            if (dialog.visible)
                return
            approvePeer(deviceId, DataStore.getPairedDevices().some(device => device.deviceId === deviceId))
        }
        onPeerConnected: (deviceId) => host.send("livePeer", { "deviceId": deviceId, "connected": true })
    }

    PairingDialog {
        id: dialog
        externalSyncController: live
        dataStore: DataStore
        onOpened: host.send("opened", {})
        onClosed: {
            // A device that had no workspace starts the one pairing chose.
            if (pairingSucceeded && !live.syncing)
                live.tryAutoStart(deviceName)
            host.send("closed", { "pairingSucceeded": pairingSucceeded, "liveSyncing": live.syncing })
        }
        onPairingSucceededApplied: (workspaceName, peerHost, peerPort, peerDeviceName) => {
            host.send("succeeded", { "workspace": workspaceName, "peerHost": peerHost, "peerPort": peerPort,
                                     "peerDeviceName": peerDeviceName })
        }
        onStatusMessageChanged: host.send("status", { "text": statusMessage })
        onAwaitingWorkspaceChoiceChanged: host.send("awaiting", { "value": awaitingWorkspaceChoice })
    }

    Connections {
        target: DataStore
        function onPageContentChanged(pageId) {
            const key = pageId + "@" + DataStore.getPage(pageId).updatedAt
            const writes = Object.assign({}, host.contentWrites)
            writes[key] = (writes[key] || 0) + 1
            host.contentWrites = writes
        }
    }
}
