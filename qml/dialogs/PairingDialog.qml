import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn
import Vorn 1.0

// The pairing wizard: shows or takes a six-digit code or a passphrase, runs a
// temporary sync controller in the meeting workspace that the secret names,
// approves the device that proves the same secret, agrees with it on the
// name of the shared workspace and hands that name to the live controller.
// The peer is stored, with the key it proved, only when pairing succeeds.
Dialog {
    id: root

    property var externalSyncController: null
    // The store the pairing controller applies into and the peer is saved in.
    property var dataStore: DataStore

    readonly property PairingController pairingController: pairingControllerInstance
    readonly property SyncController internalSyncController: internalSyncInstance
    readonly property SyncController pairingSyncController: internalSyncInstance
    readonly property var liveSyncController: externalSyncController ? externalSyncController : internalSyncInstance

    property string mode: "select"
    property string statusOverride: ""
    readonly property string statusMessage: statusOverride !== "" ? statusOverride : pairingController.status
    readonly property string verificationCode: pairingController.verificationCode
    property string deviceName: "Vorn Device"
    property string pairingWorkspaceName: ""
    property string workspaceProposalName: ""
    property string peerWorkspaceProposalName: ""
    property string peerDeviceName: ""
    property string lastPairingPeerHost: ""
    property int lastPairingPeerPort: 0
    property string previousWorkspaceName: ""
    property string previousDeviceName: ""
    property bool previousSyncingState: false
    property bool awaitingWorkspaceChoice: false
    property bool pairingSucceeded: false
    property bool workspaceDecisionLocked: false
    property var pairingConnectAttempts: ({})

    // Send cursors of the incremental content sender.
    property string pagesCursorAt: ""
    property string pagesCursorId: ""
    property string deletedPagesCursorAt: ""
    property string deletedPagesCursorId: ""
    property string notebooksCursorAt: ""
    property string notebooksCursorId: ""
    property string deletedNotebooksCursorAt: ""
    property string deletedNotebooksCursorId: ""
    property string attachmentsCursorAt: ""
    property string attachmentsCursorId: ""
    readonly property int maxSnapshotPayloadBytes: 512 * 1024
    property bool suppressOutgoingSnapshots: false

    readonly property bool isMobile: (typeof AndroidUtils !== "undefined" && AndroidUtils && AndroidUtils.isAndroid())
                                     || (parent ? parent.width < 600 : false)

    // The proven peer of this pairing: its connection id on the pairing
    // controller, whether its latest state was locked.
    property string provenPeerId: ""
    property bool peerDecisionLocked: false
    // The code box shows only the code of the attempt started in this
    // opening, while it still waits.
    property bool codeSharingStarted: false
    readonly property bool hasCodeToShow: codeSharingStarted && pairingController.pairing && verificationCode !== ""

    readonly property string failedToSavePeerText: "Failed to save paired device"
    readonly property string proofFailedText: "The other device used a different code or passphrase."

    signal pairingSucceededApplied(string workspaceName, string peerHost, int peerPort, string peerDeviceName)
    signal addViaHostnameRequested()

    function trimText(value) {
        if (value === undefined || value === null)
            return ""
        return String(value).trim()
    }

    function isPairingModeActive() {
        return mode === "code_show" || mode === "code_enter" || mode === "passphrase"
    }

    function isLocalDecisionMaker() {
        return mode === "code_show" || mode === "passphrase"
    }

    function hasWorkspaceConflict() {
        const local = trimText(workspaceProposalName)
        const peer = trimText(peerWorkspaceProposalName)
        return local !== "" && peer !== "" && local !== peer
    }

    function suggestedWorkspaceName() {
        const live = liveSyncController ? trimText(liveSyncController.workspaceName) : ""
        return live !== "" ? live : "Shared Workspace"
    }

    function allowPairingBootstrap() {
        return visible && !pairingSucceeded && isPairingModeActive() && pairingWorkspaceName !== ""
               && pairingSyncController !== null && pairingSyncController.workspaceId === pairingWorkspaceName
    }

    // Each callback gets a closure of its own: Qt.callLater merges calls of
    // one function, which would drop or reorder steps.
    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode === true)
            return
        Qt.callLater(function () { callback() })
    }

    function logPairing(eventName, details) {
        console.log("PAIRUI:", eventName, details !== undefined ? JSON.stringify(details) : "")
    }

    function beginNumericCodeSharing() {
        statusOverride = ""
        logPairing("beginNumericCodeSharing:clicked", { "previousWorkspaceName": previousWorkspaceName,
                                                        "deviceName": deviceName })
        pairingController.configureLocalDevice(deviceName, "", 0)
        pairingController.startPairingAsInitiator("numeric")
        codeSharingStarted = true
        logPairing("beginNumericCodeSharing:started", { "pairingWorkspaceId": pairingController.workspaceId })
        beginPairingSync(pairingController.verificationCode)
    }

    function joinWithNumericCode() {
        const code = trimText(codeField.text)
        logPairing("joinWithNumericCode:clicked", { "codeLength": code.length,
                                                    "previousWorkspaceName": previousWorkspaceName })
        statusOverride = ""
        pairingController.submitCode(code)
        logPairing("joinWithNumericCode:submitted", { "pairingWorkspaceId": pairingController.workspaceId })
        beginPairingSync(code)
    }

    function joinWithPassphrase() {
        const passphrase = trimText(passphraseField.text)
        logPairing("joinWithPassphrase:clicked", { "passphraseLength": passphrase.length,
                                                   "previousWorkspaceName": previousWorkspaceName })
        statusOverride = ""
        codeSharingStarted = false
        pairingController.configureLocalDevice(deviceName, "", 0)
        pairingController.startPairingAsInitiator("passphrase")
        pairingController.submitCode(passphrase)
        logPairing("joinWithPassphrase:submitted", { "pairingWorkspaceId": pairingController.workspaceId })
        beginPairingSync(passphrase)
    }

    // `secret` is what every connection of this pairing must prove; it goes
    // to the controller and nowhere else.
    function beginPairingSync(secret) {
        pairingWorkspaceName = trimText(pairingController.workspaceId)
        const previous = trimText(previousWorkspaceName)
        workspaceProposalName = previous !== "" ? previous : trimText(suggestedWorkspaceName())
        peerWorkspaceProposalName = ""
        peerDeviceName = ""
        lastPairingPeerHost = ""
        lastPairingPeerPort = 0
        provenPeerId = ""
        peerDecisionLocked = false
        workspaceDecisionLocked = false
        awaitingWorkspaceChoice = false
        logPairing("beginPairingSync", { "pairingWorkspaceName": pairingWorkspaceName,
                                         "workspaceProposalName": workspaceProposalName,
                                         "previousWorkspaceName": previousWorkspaceName })
        statusOverride = "Waiting for peer discovery..."
        if (!startSyncForWorkspace(pairingWorkspaceName, secret)) {
            statusOverride = "Failed to start sync"
            logPairing("beginPairingSync:startSyncFailed", { "pairingWorkspaceName": pairingWorkspaceName })
            return false
        }
        return true
    }

    // Every start action restarts the pairing controller with its secret,
    // so a connection proven with an older code does not survive.
    function startSyncForWorkspace(wsName, secret) {
        const name = trimText(wsName)
        const controller = pairingSyncController
        logPairing("startSyncForWorkspace", { "requestedWorkspace": wsName, "resolvedWorkspaceName": name,
                                              "currentWorkspaceId": controller ? controller.workspaceId : "",
                                              "syncing": controller ? controller.syncing : false })
        if (name === "" || !controller)
            return false
        if (controller.syncing)
            controller.stopSync()
        const configured = externalSyncController ? controller.configureTransientEphemeral(name, deviceName)
                                                  : controller.configureTransient(name, deviceName)
        if (!configured)
            return false
        controller.setPairingSecret(secret !== undefined ? String(secret) : "")
        return controller.startSync()
    }

    function maybeConnectPairingPeer(deviceId, host, port, workspaceName, source) {
        if (!allowPairingBootstrap() || !deviceId || !host || !(port > 0))
            return
        const ws = trimText(workspaceName)
        if (ws === "" || ws !== pairingWorkspaceName || pairingConnectAttempts[deviceId] !== undefined)
            return
        const attempts = Object.assign({}, pairingConnectAttempts)
        attempts[deviceId] = true
        pairingConnectAttempts = attempts
        logPairing("maybeConnectPairingPeer", { "deviceId": deviceId, "host": host, "port": port,
                                                "workspaceName": workspaceName, "source": source })
        statusOverride = "Connecting to peer..."
        pairingSyncController.connectToPeer(deviceId, host, port)
    }

    function restartSendCursors() {
        pagesCursorAt = ""; pagesCursorId = ""
        deletedPagesCursorAt = ""; deletedPagesCursorId = ""
        notebooksCursorAt = ""; notebooksCursorId = ""
        deletedNotebooksCursorAt = ""; deletedNotebooksCursorId = ""
        attachmentsCursorAt = ""; attachmentsCursorId = ""
    }

    function sendPairingStateSnapshot() {
        const controller = pairingSyncController
        if (!controller || !controller.syncing || controller.peerCount <= 0) {
            logPairing("sendPairingStateSnapshot:skipped", { "syncing": controller ? controller.syncing : false,
                                                             "peerCount": controller ? controller.peerCount : 0 })
            return
        }
        const payload = SyncSnapshotBuilder.buildPayloadBase(controller.workspaceId, {
            "workspaceProposal": workspaceProposalName, "workspaceDecisionLocked": workspaceDecisionLocked,
            "deviceName": deviceName, "full": false, "pages": [], "deletedPages": [], "notebooks": [],
            "deletedNotebooks": [], "attachments": [] })
        const text = JSON.stringify(payload)
        logPairing("sendPairingStateSnapshot", { "workspaceProposal": workspaceProposalName,
                                                 "workspaceDecisionLocked": workspaceDecisionLocked,
                                                 "deviceName": deviceName, "bytes": text.length })
        controller.sendPageSnapshot(text)
    }

    function evaluateWorkspaceChoice() {
        if (!allowPairingBootstrap())
            return
        const local = trimText(workspaceProposalName)
        const peer = trimText(peerWorkspaceProposalName)
        logPairing("evaluateWorkspaceChoice", { "localWorkspaceProposal": local, "peerWorkspaceProposal": peer,
                                                "workspaceDecisionLocked": workspaceDecisionLocked,
                                                "peerCount": pairingSyncController ? pairingSyncController.peerCount : -1,
                                                "localDecisionMaker": isLocalDecisionMaker() })
        if (local === "" || peer === "")
            return
        if (local === peer) {
            finalizeWorkspaceSwitch()
            return
        }
        // A locked choice waits for the peer to adopt it.
        if (workspaceDecisionLocked)
            return
        awaitingWorkspaceChoice = true
        statusOverride = "Choose which workspace to keep."
        logPairing("workspaceChoiceRequired", { "localWorkspaceProposal": local, "peerWorkspaceProposal": peer,
                                                "mode": mode })
    }

    function openWorkspaceChooserIfNeeded() {
        if (awaitingWorkspaceChoice)
            logPairing("openWorkspaceChooserIfNeeded", { "awaitingWorkspaceChoice": awaitingWorkspaceChoice,
                                                         "workspaceProposalName": workspaceProposalName,
                                                         "peerWorkspaceProposalName": peerWorkspaceProposalName })
    }

    function chooseWorkspaceProposal(workspaceName) {
        const name = trimText(workspaceName)
        if (name === "")
            return
        workspaceProposalName = name
        workspaceDecisionLocked = true
        awaitingWorkspaceChoice = false
        statusOverride = "Sharing workspace choice..."
        logPairing("chooseWorkspaceProposal", { "chosenWorkspace": name,
                                                "peerWorkspaceProposalName": peerWorkspaceProposalName,
                                                "previousWorkspaceName": previousWorkspaceName })
        sendPairingStateSnapshot()
        scheduleLater(finalizeWorkspaceSwitch)
    }

    // The proven peer's installation as it named itself over the pairing
    // connection: {deviceId, deviceName, publicKey}, or null.
    function provenPeerIdentity() {
        const controller = pairingSyncController
        if (!controller || provenPeerId === "" || !controller.isPeerConnected(provenPeerId))
            return null
        const identity = controller.pairingIdentity(provenPeerId)
        if (!identity || !identity.deviceId || !identity.publicKey)
            return null
        return identity
    }

    function _storedPairedDevice(deviceId) {
        const devices = dataStore ? dataStore.getPairedDevices() : []
        for (let i = 0; i < devices.length; ++i) {
            if (devices[i].deviceId === deviceId)
                return devices[i]
        }
        return null
    }

    // Stores the peer under its long-term id with the key it proved.
    function _savePeer(identity, workspace) {
        const name = trimText(identity.deviceName) !== "" ? trimText(identity.deviceName)
                   : (trimText(peerDeviceName) !== "" ? trimText(peerDeviceName) : "Paired device")
        dataStore.savePairedDevice(identity.deviceId, name, workspace, identity.publicKey)
        if (lastPairingPeerHost !== "" && lastPairingPeerPort > 0)
            dataStore.updatePairedDeviceEndpoint(identity.deviceId, lastPairingPeerHost, lastPairingPeerPort)
        const stored = _storedPairedDevice(identity.deviceId)
        return stored !== null && stored.publicKey === identity.publicKey && stored.workspaceId === workspace
    }

    function finalizeWorkspaceSwitch() {
        const finalName = trimText(workspaceProposalName)
        logPairing("finalizeWorkspaceSwitch:start", { "finalWorkspaceName": finalName,
                                                      "pairingWorkspaceName": pairingWorkspaceName,
                                                      "peerCount": pairingSyncController ? pairingSyncController.peerCount : -1,
                                                      "mode": mode })
        if (pairingSucceeded || finalName === "" || finalName === pairingWorkspaceName)
            return
        // Both sides must hold the same name, and a lock on one side must be
        // seen on the other, before either applies it.
        if (trimText(peerWorkspaceProposalName) !== finalName || peerDecisionLocked !== workspaceDecisionLocked)
            return
        const identity = provenPeerIdentity()
        if (!identity)
            return
        const live = liveSyncController
        if (!live)
            return
        const peerName = peerDeviceName
        const hadRow = _storedPairedDevice(identity.deviceId) !== null
        if (!_savePeer(identity, finalName)) {
            statusOverride = failedToSavePeerText
            return
        }
        if (live.workspaceId === finalName && live.deviceName === deviceName) {
            awaitingWorkspaceChoice = false
            pairingSucceeded = true
            statusOverride = "Pairing complete!"
            pairingSucceededApplied(finalName, lastPairingPeerHost, lastPairingPeerPort, peerName)
            logPairing("finalizeWorkspaceSwitch:alreadyActive", { "workspace": finalName })
            closeAfterSuccess.start()
            return
        }
        if (!live.saveIdentity(finalName, deviceName)) {
            if (!hadRow)
                dataStore.removePairedDevice(identity.deviceId)
            statusOverride = "Failed to apply workspace name"
            logPairing("finalizeWorkspaceSwitch:saveIdentityFailed", { "workspace": finalName, "deviceName": deviceName })
            return
        }
        awaitingWorkspaceChoice = false
        pairingSucceeded = true
        pairingConnectAttempts = ({})
        pairingWorkspaceName = ""
        peerWorkspaceProposalName = ""
        peerDeviceName = ""
        workspaceDecisionLocked = false
        mode = "select"
        statusOverride = "Pairing complete!"
        pairingSucceededApplied(finalName, lastPairingPeerHost, lastPairingPeerPort, peerName)
        logPairing("finalizeWorkspaceSwitch:done", { "workspace": finalName, "deviceName": deviceName })
        closeAfterSuccess.start()
    }

    function advanceCursorFrom(items, cursorAtKey, cursorIdKey, cursorAtField, idField) {
        const next = SyncSnapshotBuilder.advanceCursorFrom(items, root[cursorAtKey], root[cursorIdKey], cursorAtField,
                                                           idField)
        root[cursorAtKey] = next.cursorAt !== undefined ? String(next.cursorAt) : ""
        root[cursorIdKey] = next.cursorId !== undefined ? String(next.cursorId) : ""
    }

    function scheduleOutgoingSnapshot() {
        if (allowPairingBootstrap()) {
            logPairing("scheduleOutgoingSnapshot:suppressedPairingBootstrap", {
                "workspaceProposalName": workspaceProposalName,
                "peerWorkspaceProposalName": peerWorkspaceProposalName })
            return
        }
        sendLocalPagesSnapshot(false)
    }

    function sendLocalPagesSnapshot(full) {
        const controller = pairingSyncController
        if (!controller || !controller.syncing || controller.peerCount <= 0 || !dataStore)
            return
        const pages = dataStore.getPagesForSyncSince(pagesCursorAt, pagesCursorId)
        const deletedPages = dataStore.getDeletedPagesForSyncSince(deletedPagesCursorAt, deletedPagesCursorId)
        const notebooks = dataStore.getNotebooksForSyncSince(notebooksCursorAt, notebooksCursorId)
        const deletedNotebooks = dataStore.getDeletedNotebooksForSyncSince(deletedNotebooksCursorAt,
                                                                           deletedNotebooksCursorId)
        let attachments = dataStore.getAttachmentsForSyncSince(attachmentsCursorAt, attachmentsCursorId)
        const referenced = SyncSnapshotBuilder.collectAttachmentIdsFromPages(pages)
        if (referenced.length > 0) {
            const shown = SyncSnapshotBuilder.filterAttachmentsNotYetSent(dataStore.getAttachmentsByIds(referenced),
                                                                           attachmentsCursorAt, attachmentsCursorId,
                                                                           "updatedAt", "attachmentId")
            attachments = SyncSnapshotBuilder.mergeAttachments(attachments, shown)
        }
        if (pages.length === 0 && deletedPages.length === 0 && notebooks.length === 0 && deletedNotebooks.length === 0
                && attachments.length === 0)
            return
        const base = SyncSnapshotBuilder.buildPayloadBase(controller.workspaceId, {
            "workspaceProposal": workspaceProposalName, "workspaceDecisionLocked": workspaceDecisionLocked,
            "deviceName": deviceName, "full": false })
        const payloads = SyncSnapshotBuilder.buildChunkedPayloads(base, {
            "pages": pages, "deletedPages": deletedPages, "notebooks": notebooks,
            "deletedNotebooks": deletedNotebooks, "attachments": attachments }, full === true, maxSnapshotPayloadBytes)
        for (let i = 0; i < payloads.length; ++i)
            controller.sendPageSnapshot(JSON.stringify(payloads[i]))
        advanceCursorFrom(pages, "pagesCursorAt", "pagesCursorId", "updatedAt", "pageId")
        advanceCursorFrom(deletedPages, "deletedPagesCursorAt", "deletedPagesCursorId", "deletedAt", "pageId")
        advanceCursorFrom(notebooks, "notebooksCursorAt", "notebooksCursorId", "updatedAt", "notebookId")
        advanceCursorFrom(deletedNotebooks, "deletedNotebooksCursorAt", "deletedNotebooksCursorId", "deletedAt",
                          "notebookId")
        advanceCursorFrom(attachments, "attachmentsCursorAt", "attachmentsCursorId", "updatedAt", "attachmentId")
    }

    // The pairing controller's own inbound apply stores received records;
    // the dialog only keeps what that apply signals from being sent back.
    function _holdOutgoingWhileApplying(list) {
        if (list === undefined || list === null)
            return
        suppressOutgoingSnapshots = true
        scheduleLater(function () { root.suppressOutgoingSnapshots = false })
    }

    function _onLocalChange() {
        const controller = pairingSyncController
        if (!controller || !controller.syncing || suppressOutgoingSnapshots || controller.applyingIncomingSnapshots)
            return
        scheduleOutgoingSnapshot()
    }

    function _handleSnapshot(jsonPayload) {
        if (!jsonPayload)
            return
        let payload = null
        try {
            payload = JSON.parse(jsonPayload)
        } catch (e) {
            return
        }
        if (!payload || typeof payload !== "object")
            return
        // A refusal echoes this device's own proposal: never the peer's.
        if (payload.pairingRejected === true)
            return
        const remoteProposal = trimText(payload.workspaceProposal)
        const remoteLocked = payload.workspaceDecisionLocked === true
        const remoteDeviceName = trimText(payload.deviceName)
        logPairing("pageSnapshotReceived", { "hasRemoteProposal": remoteProposal !== "",
                                             "remoteProposal": remoteProposal, "localProposal": workspaceProposalName,
                                             "pairingWorkspaceName": pairingWorkspaceName,
                                             "remoteDecisionLocked": remoteLocked,
                                             "remoteDeviceName": remoteDeviceName })
        // The manifest exchange's payloads carry no proposal and keep coming
        // after the peer's proposal: they must not turn a question to the
        // user (or a choice being applied) back into waiting.
        if (remoteProposal === "") {
            if (trimText(peerWorkspaceProposalName) === "")
                statusOverride = "Connected. Waiting for workspace proposal..."
            return
        }
        peerWorkspaceProposalName = remoteProposal
        peerDecisionLocked = remoteLocked
        if (remoteDeviceName !== "")
            peerDeviceName = remoteDeviceName
        if (remoteLocked) {
            const local = trimText(workspaceProposalName)
            // Both locked different names: both keep the first in code-point order.
            const adopted = workspaceDecisionLocked && local !== "" && local < remoteProposal ? local : remoteProposal
            const changed = !workspaceDecisionLocked || adopted !== local
            workspaceProposalName = adopted
            workspaceDecisionLocked = true
            awaitingWorkspaceChoice = false
            statusOverride = "Peer selected a workspace. Applying choice..."
            logPairing("peerWorkspaceChoiceLocked", { "remoteProposal": remoteProposal,
                                                      "remoteDeviceName": remoteDeviceName })
            if (changed || adopted !== remoteProposal)
                sendPairingStateSnapshot()
        }
        scheduleLater(evaluateWorkspaceChoice)
    }

    title: "Pair Device"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.NoAutoClose
    // The scroll bar and the busy indicator take the theme from the
    // window's palette; a palette of the dialog's own kept the old colours
    // in them when the theme changed while it was open.
    padding: 0
    width: parent ? (isMobile ? parent.width * 0.95 : Math.min(460, parent.width * 0.9)) : 460
    height: parent ? (isMobile ? parent.height * 0.88 : Math.min(620, parent.height * 0.92)) : 620

    onOpened: {
        mode = "select"
        statusOverride = ""
        pairingWorkspaceName = ""
        workspaceProposalName = ""
        peerWorkspaceProposalName = ""
        peerDeviceName = ""
        lastPairingPeerHost = ""
        lastPairingPeerPort = 0
        provenPeerId = ""
        peerDecisionLocked = false
        codeSharingStarted = false
        const live = liveSyncController
        previousWorkspaceName = live ? trimText(live.workspaceName) : ""
        previousDeviceName = live ? String(live.deviceName) : deviceName
        deviceName = previousDeviceName !== "" ? previousDeviceName : "Vorn Device"
        awaitingWorkspaceChoice = false
        previousSyncingState = live ? live.syncing : false
        pairingSucceeded = false
        workspaceDecisionLocked = false
        pairingConnectAttempts = ({})
        codeField.text = ""
        passphraseField.text = ""
        logPairing("dialogOpened", { "previousWorkspaceName": previousWorkspaceName,
                                     "previousDeviceName": previousDeviceName,
                                     "previousSyncingState": previousSyncingState })
        pairingController.cancel()
        if (live && live.syncing) {
            logPairing("dialogOpened:stopLiveSync", { "workspaceName": live.workspaceName,
                                                      "deviceName": live.deviceName })
            live.stopSync()
        }
    }

    onClosed: {
        statusOverride = ""
        pairingController.cancel()
        codeSharingStarted = false
        const pairing = pairingSyncController
        if (externalSyncController) {
            if (pairing.syncing) {
                logPairing("dialogClosed:stopPairingSync", { "pairingWorkspaceName": pairingWorkspaceName,
                                                             "pairingSucceeded": pairingSucceeded })
                pairing.stopSync()
            }
            pairing.setPairingSecret("")
            const live = externalSyncController
            if (previousSyncingState && !live.syncing) {
                if (pairingSucceeded)
                    logPairing("dialogClosed:startLiveSyncAfterPairing", { "workspaceName": live.workspaceName,
                                                                           "deviceName": live.deviceName })
                else
                    logPairing("dialogClosed:resumeLiveSync", { "previousWorkspaceName": previousWorkspaceName,
                                                                "previousDeviceName": previousDeviceName })
                // A controller that only listened for pairing has no workspace
                // to start: it listens again.
                if (live.configured || typeof live.startPairingListener !== "function")
                    live.startSync()
                else
                    live.startPairingListener(previousDeviceName !== "" ? previousDeviceName : deviceName)
            }
        } else {
            pairing.setPairingSecret("")
            if (!pairingSucceeded && previousSyncingState && previousWorkspaceName !== "") {
                logPairing("dialogClosed:restorePreviousWorkspace", { "previousWorkspaceName": previousWorkspaceName,
                                                                      "previousDeviceName": previousDeviceName })
                if (pairing.workspaceId !== previousWorkspaceName) {
                    if (pairing.syncing)
                        pairing.stopSync()
                    pairing.configureTransient(previousWorkspaceName,
                                               previousDeviceName !== "" ? previousDeviceName : deviceName)
                }
                pairing.startSync()
            } else if (pairing.syncing) {
                pairing.stopSync()
            }
        }
        provenPeerId = ""
    }

    PairingController {
        id: pairingControllerInstance
    }

    // The peer finalises on what this device sent last; the pairing
    // connection stays up a moment so that it arrives before the close
    // stops it.
    Timer {
        id: closeAfterSuccess
        interval: 1200
        onTriggered: {
            if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode === true)
                return
            if (root.visible && root.pairingSucceeded)
                root.close()
        }
    }

    SyncController {
        id: internalSyncInstance
        dataStore: root.dataStore
        pairingPayloadsAsSnapshots: true
        onError: (message) => { root.statusOverride = message }
    }

    Connections {
        id: pairingSyncEvents
        target: root.pairingSyncController
        enabled: root.visible

        // Every device discovery reported: device id -> what it announced.
        // Names and addresses here are claims, so nothing else uses them.
        property var discovered: ({})

        function onPeerDiscovered(deviceId, deviceName, workspaceId, host, port) {
            if (!deviceId)
                return
            root.logPairing("peerDiscovered", { "deviceId": deviceId, "deviceName": deviceName,
                                                "workspaceId": workspaceId, "host": host, "port": port,
                                                "pairingWorkspaceName": root.pairingWorkspaceName })
            const table = Object.assign({}, discovered)
            table[deviceId] = { "deviceId": deviceId, "deviceName": deviceName, "workspaceName": workspaceId,
                                "workspaceId": workspaceId, "host": host, "port": port }
            discovered = table
            root.maybeConnectPairingPeer(deviceId, host, port, workspaceId, "peerDiscovered")
        }

        // On this controller a Hello comes only after the pairing proof, so
        // its name and address are the proven peer's.
        function onPeerHelloReceived(deviceId, deviceName, workspaceName, host, port) {
            if (deviceName)
                root.peerDeviceName = deviceName
            if (host && port > 0) {
                root.lastPairingPeerHost = host
                root.lastPairingPeerPort = port
            }
            root.logPairing("peerHelloReceived", { "deviceId": deviceId, "deviceName": deviceName,
                                                   "workspaceName": workspaceName, "host": host, "port": port,
                                                   "pairingWorkspaceName": root.pairingWorkspaceName,
                                                   "workspaceProposalName": root.workspaceProposalName })
            root.maybeConnectPairingPeer(deviceId, host, port, workspaceName, "peerHelloReceived")
        }

        function onPeerApprovalRequired(deviceId, deviceName, host, port) {
            root.logPairing("peerApprovalRequired", { "deviceId": deviceId, "deviceName": deviceName, "host": host,
                                                      "port": port, "pairingWorkspaceName": root.pairingWorkspaceName,
                                                      "mode": root.mode })
            if (!root.allowPairingBootstrap())
                return
            root.pairingSyncController.approvePeer(deviceId, true)
            root.logPairing("peerApprovalAutoApproved", { "deviceId": deviceId })
        }

        function onPeerConnected(deviceId) {
            root.logPairing("peerConnected", { "deviceId": deviceId, "mode": root.mode,
                                               "awaitingWorkspaceChoice": root.awaitingWorkspaceChoice,
                                               "workspaceProposalName": root.workspaceProposalName })
            root.provenPeerId = deviceId
            if (root.isPairingModeActive())
                root.scheduleLater(root.evaluateWorkspaceChoice)
            root.statusOverride = "Connected. Syncing workspace proposals..."
            root.restartSendCursors()
            root.sendPairingStateSnapshot()
        }

        function onPeerDisconnected(deviceId) {
            if (deviceId !== root.provenPeerId || root.pairingSucceeded)
                return
            root.provenPeerId = ""
            root.peerDecisionLocked = false
            const attempts = Object.assign({}, root.pairingConnectAttempts)
            delete attempts[deviceId]
            root.pairingConnectAttempts = attempts
            if (root.allowPairingBootstrap())
                root.statusOverride = "Waiting for peer discovery..."
        }

        function onPairingIdentityReceived(peerId, deviceId, deviceName) {
            if (peerId === root.provenPeerId && root.isPairingModeActive())
                root.scheduleLater(root.evaluateWorkspaceChoice)
        }

        function onPairingProofFailed(deviceId) {
            if (root.allowPairingBootstrap())
                root.statusOverride = root.proofFailedText
        }

        function onPeerCountChanged() {
            if (root.pairingSyncController.peerCount > 0 && root.awaitingWorkspaceChoice)
                root.scheduleLater(root.openWorkspaceChooserIfNeeded)
        }

        function onPageSnapshotReceived(jsonPayload) {
            root._handleSnapshot(jsonPayload)
        }

        function onAttachmentSnapshotReceivedAttachments(attachments) { root._holdOutgoingWhileApplying(attachments) }
        function onPageSnapshotReceivedPages(pages) { root._holdOutgoingWhileApplying(pages) }
        function onBlockSnapshotReceivedBlocks(blocks) { root._holdOutgoingWhileApplying(blocks) }
        function onDeletedPageSnapshotReceivedPages(deletedPages) { root._holdOutgoingWhileApplying(deletedPages) }
    }

    Connections {
        target: root.dataStore
        enabled: root.visible
        ignoreUnknownSignals: true
        function onPagesChanged() { root._onLocalChange() }
        function onPageContentChanged(pageId) { root._onLocalChange() }
        function onAttachmentsChanged() { root._onLocalChange() }
    }

    component PlainButton: Button {
        id: plainButton
        implicitHeight: 36
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: plainButton.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
            border.width: plainButton.visualFocus ? 2 : 1
            border.color: plainButton.visualFocus ? ThemeManager.accent : ThemeManager.border
            opacity: plainButton.enabled ? 1 : 0.6
        }
        contentItem: Text {
            text: plainButton.text
            textFormat: Text.PlainText
            font: plainButton.font
            color: plainButton.enabled ? ThemeManager.text : ThemeManager.textMuted
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }
    }

    component PairingOption: Rectangle {
        id: option
        property string icon: ""
        property string label: ""
        property string description: ""
        signal clicked()

        implicitWidth: 180
        implicitHeight: 112
        height: 112
        radius: ThemeManager.radiusSmall
        border.width: 1
        border.color: ThemeManager.border
        color: optionMouse.containsMouse ? ThemeManager.surfaceHover : ThemeManager.background
        clip: true

        Column {
            x: ThemeManager.spacingMedium
            y: ThemeManager.spacingMedium
            width: option.width - 2 * ThemeManager.spacingMedium
            spacing: ThemeManager.spacingSmall
            Text {
                text: option.icon
                textFormat: Text.PlainText
                color: ThemeManager.accent
                font.pixelSize: ThemeManager.fontSizeSmall
                font.bold: true
            }
            Text {
                width: parent.width
                text: option.label
                textFormat: Text.PlainText
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeNormal
                font.weight: Font.Medium
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: option.description
                textFormat: Text.PlainText
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeSmall
                wrapMode: Text.Wrap
            }
        }
        MouseArea {
            id: optionMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: option.clicked()
        }
    }

    // One page of the wizard: a padded column whose children take its width.
    component PageColumn: Column {
        x: ThemeManager.spacingMedium
        width: (parent ? parent.width : 0) - 2 * ThemeManager.spacingMedium
        topPadding: ThemeManager.spacingMedium
        bottomPadding: ThemeManager.spacingMedium
        spacing: ThemeManager.spacingMedium
    }

    component ThemedField: TextField {
        id: themedField
        color: ThemeManager.text
        placeholderTextColor: ThemeManager.textMuted
        selectionColor: ThemeManager.accentLight
        selectedTextColor: ThemeManager.text
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: ThemeManager.background
            border.width: themedField.activeFocus ? 2 : 1
            border.color: themedField.activeFocus ? ThemeManager.accent : ThemeManager.border
        }
    }

    component IntroText: Text {
        width: parent ? parent.width : 0
        textFormat: Text.PlainText
        color: ThemeManager.textSecondary
        font.pixelSize: ThemeManager.fontSizeNormal
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        color: ThemeManager.surface
        radius: ThemeManager.radiusLarge
        border.width: root.isMobile ? 0 : 1
        border.color: ThemeManager.border
    }

    header: Item {
        implicitHeight: 52
        RowLayout {
            anchors.fill: parent
            anchors.margins: ThemeManager.spacingMedium
            ToolButton {
                id: headerButton
                objectName: "pairingHeaderButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                focusPolicy: Qt.NoFocus
                contentItem: Text {
                    text: root.mode === "select" ? "✕" : "<"
                    textFormat: Text.PlainText
                    color: ThemeManager.text
                    font.pixelSize: 20
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    color: headerButton.pressed ? ThemeManager.surfaceActive : "transparent"
                    radius: ThemeManager.radiusSmall
                }
                onClicked: {
                    if (root.mode === "select") {
                        root.close()
                        return
                    }
                    root.mode = "select"
                    root.statusOverride = ""
                    root.pairingController.cancel()
                }
            }
            Text {
                objectName: "pairingTitle"
                Layout.fillWidth: true
                text: root.mode === "code_show" ? "Share Pairing Code"
                    : root.mode === "code_enter" ? "Enter Pairing Code"
                    : root.mode === "passphrase" ? "Use Passphrase" : "Pair Device"
                textFormat: Text.PlainText
                horizontalAlignment: root.mode === "select" ? Text.AlignHCenter : Text.AlignLeft
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeLarge
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
            Item { Layout.preferredWidth: 32 }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: ThemeManager.border
        }
    }

    ScrollView {
        id: scroller
        objectName: "pairingScroll"
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        contentHeight: contentColumn.implicitHeight
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: contentColumn.implicitHeight > scroller.height ? ScrollBar.AsNeeded
                                                                                  : ScrollBar.AlwaysOff
        Component.onCompleted: {
            if (contentItem && contentItem.boundsBehavior !== undefined)
                contentItem.boundsBehavior = Flickable.StopAtBounds
        }

        Column {
            id: contentColumn
            objectName: "contentColumn"
            width: scroller.availableWidth
            spacing: ThemeManager.spacingMedium

            PageColumn {
                id: selectPage
                objectName: "selectPage"
                visible: root.mode === "select"
                IntroText {
                    text: "Choose how to pair the devices. Code and passphrase pairing will automatically keep one of the existing device workspaces."
                }
                Flow {
                    id: optionFlow
                    width: parent.width
                    spacing: ThemeManager.spacingMedium
                    PairingOption {
                        objectName: "optionShowCode"
                        width: Math.min(optionFlow.width, 360)
                        icon: "🔢"
                        label: "Show Pairing Code"
                        description: "Create a 6-digit code and pair using an existing device workspace."
                        onClicked: {
                            root.statusOverride = ""
                            root.logPairing("modeSelected", { "mode": "code_show" })
                            root.pairingController.cancel()
                            root.mode = "code_show"
                        }
                    }
                    PairingOption {
                        objectName: "optionEnterCode"
                        width: Math.min(optionFlow.width, 360)
                        icon: "⌨"
                        label: "Enter Pairing Code"
                        description: "Enter a 6-digit code and pair using an existing device workspace."
                        onClicked: {
                            root.statusOverride = ""
                            codeField.text = ""
                            root.logPairing("modeSelected", { "mode": "code_enter" })
                            root.codeSharingStarted = false
                            root.pairingController.configureLocalDevice(root.deviceName, "", 0)
                            root.pairingController.startPairingAsResponder()
                            root.mode = "code_enter"
                        }
                    }
                    PairingOption {
                        objectName: "optionPassphrase"
                        width: Math.min(optionFlow.width, 360)
                        icon: "🔐"
                        label: "Use Passphrase"
                        description: "Both devices enter the same passphrase and pair using an existing device workspace."
                        onClicked: {
                            root.statusOverride = ""
                            passphraseField.text = ""
                            root.logPairing("modeSelected", { "mode": "passphrase" })
                            root.pairingController.cancel()
                            root.mode = "passphrase"
                        }
                    }
                    PairingOption {
                        objectName: "optionHostname"
                        width: Math.min(optionFlow.width, 360)
                        icon: "🌐"
                        label: "Add via Hostname"
                        description: "Connect directly using a host name or a reachable IP."
                        onClicked: {
                            root.statusOverride = ""
                            root.pairingController.cancel()
                            root.close()
                            root.addViaHostnameRequested()
                        }
                    }
                }
            }

            PageColumn {
                objectName: "codeShowPage"
                visible: root.mode === "code_show"
                IntroText {
                    text: "Generate a 6-digit code and enter it on the other device."
                }
                Rectangle {
                    objectName: "codeBox"
                    width: parent.width
                    height: 84
                    visible: root.hasCodeToShow
                    color: ThemeManager.background
                    radius: ThemeManager.radiusSmall
                    border.width: 1
                    border.color: ThemeManager.border
                    Column {
                        x: ThemeManager.spacingMedium
                        y: ThemeManager.spacingMedium
                        width: parent.width - 2 * ThemeManager.spacingMedium
                        spacing: ThemeManager.spacingSmall
                        Text {
                            text: "Share this code"
                            textFormat: Text.PlainText
                            color: ThemeManager.textSecondary
                            font.pixelSize: ThemeManager.fontSizeSmall
                        }
                        Text {
                            objectName: "codeText"
                            width: parent.width
                            text: root.hasCodeToShow ? root.verificationCode : ""
                            textFormat: Text.PlainText
                            color: ThemeManager.text
                            font.pixelSize: ThemeManager.fontSizeH2
                            font.bold: true
                            font.family: ThemeManager.resolvedMonoFontFamily
                            font.letterSpacing: 4
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                }
                PlainButton {
                    objectName: "generateCodeButton"
                    width: parent.width
                    focusPolicy: Qt.NoFocus
                    text: root.hasCodeToShow ? "Regenerate Code" : "Generate Code"
                    onClicked: root.beginNumericCodeSharing()
                }
            }

            PageColumn {
                objectName: "codeEnterPage"
                visible: root.mode === "code_enter"
                IntroText {
                    text: "Enter the 6-digit code from the other device."
                }
                ThemedField {
                    id: codeField
                    objectName: "codeField"
                    width: parent.width
                    height: 56
                    horizontalAlignment: TextInput.AlignHCenter
                    font.pixelSize: ThemeManager.fontSizeH2
                    font.family: ThemeManager.resolvedMonoFontFamily
                    font.letterSpacing: 8
                    color: ThemeManager.text
                    placeholderText: "000000"
                    maximumLength: 6
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                    // Return submits nothing: the Pair button must be pressed.
                    Keys.onReturnPressed: (event) => { event.accepted = true }
                    Keys.onEnterPressed: (event) => { event.accepted = true }
                }
                PlainButton {
                    objectName: "codePairButton"
                    width: parent.width
                    focusPolicy: Qt.NoFocus
                    text: "Pair"
                    enabled: codeField.text.length === 6
                    onClicked: root.joinWithNumericCode()
                }
            }

            PageColumn {
                objectName: "passphrasePage"
                visible: root.mode === "passphrase"
                IntroText {
                    text: "Enter the same passphrase on both devices."
                }
                ThemedField {
                    id: passphraseField
                    objectName: "passphraseField"
                    width: parent.width
                    placeholderText: "Enter passphrase"
                    echoMode: showPassphrase.checked ? TextInput.Normal : TextInput.Password
                    Keys.onReturnPressed: (event) => { event.accepted = true }
                    Keys.onEnterPressed: (event) => { event.accepted = true }
                }
                SettingsCheckBox {
                    id: showPassphrase
                    objectName: "showPassphrase"
                    focusPolicy: Qt.NoFocus
                    text: "Show passphrase"
                    contentItem: Text {
                        leftPadding: showPassphrase.indicator.width + showPassphrase.spacing
                        text: showPassphrase.text
                        textFormat: Text.PlainText
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeNormal
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                PlainButton {
                    objectName: "passphrasePairButton"
                    width: parent.width
                    focusPolicy: Qt.NoFocus
                    text: "Pair"
                    enabled: passphraseField.text.trim().length >= 4
                    onClicked: root.joinWithPassphrase()
                }
            }

            Rectangle {
                id: workspaceChoiceCard
                objectName: "workspaceChoiceCard"
                x: ThemeManager.spacingMedium
                width: contentColumn.width - 2 * ThemeManager.spacingMedium
                height: workspaceChoiceContent.implicitHeight + 2 * ThemeManager.spacingMedium
                visible: root.isPairingModeActive()
                         && (root.awaitingWorkspaceChoice || root.trimText(root.peerWorkspaceProposalName) !== "")
                color: ThemeManager.background
                radius: ThemeManager.radiusSmall
                border.width: 1
                border.color: ThemeManager.border

                Column {
                    id: workspaceChoiceContent
                    objectName: "workspaceChoiceContent"
                    x: ThemeManager.spacingMedium
                    y: ThemeManager.spacingMedium
                    width: parent.width - 2 * ThemeManager.spacingMedium
                    spacing: ThemeManager.spacingSmall
                    Text {
                        objectName: "workspaceChoiceHeading"
                        width: parent.width
                        text: root.hasWorkspaceConflict() ? "Choose which workspace both devices should use."
                                                          : "Workspace proposals are syncing."
                        textFormat: Text.PlainText
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeNormal
                        font.weight: Font.Medium
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "localWorkspaceLine"
                        width: parent.width
                        text: "This device (" + (root.trimText(root.deviceName) !== "" ? root.deviceName : "Unnamed device")
                              + ") workspace: " + (root.trimText(root.previousWorkspaceName) !== ""
                                                   ? root.previousWorkspaceName : "Unnamed workspace")
                        textFormat: Text.PlainText
                        color: ThemeManager.textSecondary
                        font.pixelSize: ThemeManager.fontSizeSmall
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "peerWorkspaceLine"
                        width: parent.width
                        text: "Peer (" + (root.peerDeviceName !== "" ? root.peerDeviceName : "Unnamed device")
                              + ") workspace: " + root.peerWorkspaceProposalName
                        textFormat: Text.PlainText
                        color: ThemeManager.textSecondary
                        font.pixelSize: ThemeManager.fontSizeSmall
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "workspaceChoiceHint"
                        width: parent.width
                        visible: root.hasWorkspaceConflict() && !root.workspaceDecisionLocked
                        text: "Make the same choice on both devices."
                        textFormat: Text.PlainText
                        color: ThemeManager.textSecondary
                        font.pixelSize: ThemeManager.fontSizeSmall
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        id: choiceRow
                        width: parent.width
                        visible: root.hasWorkspaceConflict() && !root.workspaceDecisionLocked
                        spacing: ThemeManager.spacingSmall
                        PlainButton {
                            objectName: "useThisWorkspaceButton"
                            width: root.isMobile ? choiceRow.width : Math.min(choiceRow.width, 260)
                            focusPolicy: Qt.NoFocus
                            text: "Use This Device's Workspace"
                            enabled: root.trimText(root.previousWorkspaceName) !== ""
                            onClicked: root.chooseWorkspaceProposal(root.previousWorkspaceName)
                        }
                        PlainButton {
                            objectName: "usePeerWorkspaceButton"
                            width: root.isMobile ? choiceRow.width : Math.min(choiceRow.width, 260)
                            focusPolicy: Qt.NoFocus
                            text: "Use Peer's Workspace"
                            enabled: root.trimText(root.peerWorkspaceProposalName) !== ""
                            onClicked: root.chooseWorkspaceProposal(root.peerWorkspaceProposalName)
                        }
                    }
                }
            }

            Item {
                objectName: "statusRow"
                width: contentColumn.width
                height: statusRow.implicitHeight + 2 * ThemeManager.spacingMedium
                // Hidden exactly while the flow has nothing to say and the
                // controller is idle.
                visible: root.statusMessage !== "Ready"
                Row {
                    id: statusRow
                    anchors.centerIn: parent
                    spacing: ThemeManager.spacingSmall
                    BusyIndicator {
                        objectName: "statusBusy"
                        width: 24
                        height: 24
                        anchors.verticalCenter: parent.verticalCenter
                        running: root.pairingController.pairing
                    }
                    Text {
                        objectName: "statusText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, contentColumn.width - 24 - 3 * ThemeManager.spacingMedium)
                        elide: Text.ElideRight
                        text: root.statusMessage
                        textFormat: Text.PlainText
                        color: root.statusMessage === "Pairing complete!" ? ThemeManager.success
                                                                          : ThemeManager.textSecondary
                        font.pixelSize: ThemeManager.fontSizeNormal
                        wrapMode: Text.NoWrap
                    }
                }
            }
        }
    }
}
