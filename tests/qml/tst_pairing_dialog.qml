// The pairing dialog: its pages and input rules, and two devices (each its own store, live and pairing controller) pairing over loopback TCP by code or passphrase into one workspace with pinned keys, or failing and leaving nothing behind.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn
import Vorn 1.0
import "ItemSearch.js" as ItemSearch

TestCase {
    id: testCase
    name: "PairingDialog"
    when: windowShown
    visible: true
    width: 1320
    height: 760

    Component {
        id: dialogComponent
        PairingDialog {}
    }

    Component {
        id: controllerComponent
        SyncController {}
    }

    Item {
        id: narrowHost
        width: 599
        height: 400
    }

    // Two devices side by side; each dialog modeless so both take clicks.
    Item {
        id: leftHost
        width: 660
        height: 760
    }

    Item {
        id: rightHost
        x: 660
        width: 660
        height: 760
    }

    Item {
        id: wideHost
        width: 600
        height: 700
    }

    property int serial: 0

    function find(node, name) {
        return ItemSearch.findByObjectName(node, name)
    }

    function child(dialog, name) {
        const found = find(dialog, name)
        verify(found, "no item " + name)
        return found
    }

    function click(dialog, name) {
        const item = child(dialog, name)
        tryVerify(() => item.visible && item.width > 0, 2000, name + " not shown")
        // Positioners lay out on the next polish; click where it is drawn.
        waitForItemPolished(item.parent)
        wait(30)
        mouseClick(item)
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // A dialog on its own store, with a live controller that may already
    // run a workspace; every controller keeps its identity in test files.
    function makeSide(label, workspace, deviceName, host) {
        serial += 1
        const name = label + "-" + serial + "-" + Date.now()
        const store = testSupport.makeStore(name)
        verify(store, "store for " + label)
        const live = createTemporaryObject(controllerComponent, testCase, { "dataStore": store })
        testSupport.prepareSyncController(live, name)
        if (workspace)
            verify(live.saveIdentity(workspace, deviceName))
        verify(live.configured ? live.startSync() : true)
        const dialog = createTemporaryObject(dialogComponent, testCase, { "externalSyncController": live,
                                                                          "dataStore": store, "modal": false,
                                                                          "parent": host })
        testSupport.prepareSyncController(dialog.internalSyncController, name)
        const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"pairingSucceededApplied\" }",
                                             testCase)
        spy.target = dialog
        return { "name": name, "store": store, "live": live, "dialog": dialog, "spy": spy }
    }

    function openSide(side) {
        side.dialog.open()
        tryCompare(side.dialog, "opened", true)
    }

    function connectSides(from, to) {
        from.dialog.internalSyncController.connectToHostWithPort("127.0.0.1",
                                                                 to.dialog.internalSyncController.listeningPort())
    }

    function startCode(a, b, codeForB) {
        openSide(a)
        openSide(b)
        click(a.dialog, "optionShowCode")
        click(a.dialog, "generateCodeButton")
        const code = a.dialog.verificationCode
        compare(code.length, 6)
        click(b.dialog, "optionEnterCode")
        const field = child(b.dialog, "codeField")
        mouseClick(field)
        typeText(codeForB !== undefined ? codeForB(code) : code)
        click(b.dialog, "codePairButton")
        return code
    }

    function startPassphrase(a, b, phrase) {
        for (const side of [a, b]) {
            openSide(side)
            click(side.dialog, "optionPassphrase")
            mouseClick(child(side.dialog, "passphraseField"))
            typeText(phrase)
            click(side.dialog, "passphrasePairButton")
        }
    }

    function pairedRows(side) {
        return side.store.getPairedDevices()
    }

    // ---- Pages ----

    function test_codeFieldTakesSixDigitsOnly() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        testSupport.prepareSyncController(dialog.internalSyncController, "pages-" + Date.now())
        dialog.open()
        tryCompare(dialog, "opened", true)
        click(dialog, "optionEnterCode")
        compare(dialog.mode, "code_enter")
        // The responder waits at once, before a code is typed.
        compare(child(dialog, "statusRow").visible, true)
        compare(dialog.statusMessage, "Waiting for peer...")
        compare(child(dialog, "statusBusy").running, true)
        const field = child(dialog, "codeField")
        const pair = child(dialog, "codePairButton")
        mouseClick(field)
        typeText("12a 34")
        compare(field.text, "1234")
        typeText("5")
        compare(pair.enabled, false)
        typeText("67")
        compare(field.text, "123456")
        compare(pair.enabled, true)
        keyClick(Qt.Key_Return)
        compare(dialog.pairingWorkspaceName, "", "Return submits nothing")
        field.text = ""
        typeText("000000")
        compare(pair.enabled, true)
        // Back keeps the text; choosing the card again clears it.
        click(dialog, "pairingHeaderButton")
        compare(dialog.mode, "select")
        compare(child(dialog, "statusRow").visible, false)
        compare(field.text, "000000")
        click(dialog, "optionEnterCode")
        compare(field.text, "")
        dialog.close()
    }

    function test_passphraseNeedsFourCharactersWithoutBlanks() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        testSupport.prepareSyncController(dialog.internalSyncController, "phrase-" + Date.now())
        dialog.open()
        tryCompare(dialog, "opened", true)
        click(dialog, "optionPassphrase")
        compare(child(dialog, "statusRow").visible, false, "no status before Pair")
        const field = child(dialog, "passphraseField")
        const pair = child(dialog, "passphrasePairButton")
        compare(field.echoMode, TextInput.Password)
        mouseClick(field)
        typeText("  abc  ")
        compare(pair.enabled, false)
        field.text = "  abcd  "
        compare(pair.enabled, true)
        mouseClick(child(dialog, "showPassphrase"))
        compare(field.echoMode, TextInput.Normal)
        mouseClick(child(dialog, "showPassphrase"))
        click(dialog, "passphrasePairButton")
        compare(dialog.pairingController.verificationCode, "abcd")
        compare(dialog.statusMessage, "Waiting for peer discovery...")
        compare(dialog.internalSyncController.workspaceId, dialog.pairingWorkspaceName)
        // The passphrase is never shown as a code, now or after reopening.
        click(dialog, "pairingHeaderButton")
        click(dialog, "optionShowCode")
        compare(child(dialog, "codeBox").visible, false)
        compare(child(dialog, "generateCodeButton").text, "Generate Code")
        dialog.close()
        tryCompare(dialog, "visible", false)
        compare(dialog.internalSyncController.syncing, false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(child(dialog, "passphraseField").text, "")
        click(dialog, "optionShowCode")
        compare(child(dialog, "codeBox").visible, false)
        compare(child(dialog, "codeText").text, "")
        dialog.close()
    }

    function test_codeShowsOnlyWhileItsAttemptWaits() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        testSupport.prepareSyncController(dialog.internalSyncController, "code-" + Date.now())
        dialog.open()
        tryCompare(dialog, "opened", true)
        click(dialog, "optionShowCode")
        compare(child(dialog, "codeBox").visible, false)
        compare(child(dialog, "statusRow").visible, false)
        click(dialog, "generateCodeButton")
        const code = dialog.verificationCode
        verify(/^[0-9]{6}$/.test(code))
        compare(child(dialog, "codeBox").visible, true)
        compare(child(dialog, "codeText").text, code)
        compare(child(dialog, "generateCodeButton").text, "Regenerate Code")
        click(dialog, "generateCodeButton")
        const workspaceBefore = dialog.pairingWorkspaceName
        verify(dialog.pairingWorkspaceName.length === 36)
        // Back cancels the attempt: its code is stale.
        click(dialog, "pairingHeaderButton")
        click(dialog, "optionShowCode")
        compare(child(dialog, "codeBox").visible, false)
        compare(child(dialog, "generateCodeButton").text, "Generate Code")
        dialog.close()
        tryCompare(dialog, "visible", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        click(dialog, "optionShowCode")
        compare(child(dialog, "codeBox").visible, false)
        verify(workspaceBefore !== "")
        dialog.close()
    }

    function test_headerTitlesAndEscape() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        const title = child(dialog, "pairingTitle")
        compare(title.text, "Pair Device")
        compare(title.horizontalAlignment, Text.AlignHCenter)
        keyClick(Qt.Key_Escape)
        wait(50)
        compare(dialog.visible, true, "Escape leaves the dialog open")
        mouseClick(testCase, 5, 5)
        compare(dialog.visible, true, "a click outside leaves it open")
        click(dialog, "optionPassphrase")
        compare(title.text, "Use Passphrase")
        compare(title.horizontalAlignment, Text.AlignLeft)
        click(dialog, "pairingHeaderButton")
        click(dialog, "pairingHeaderButton")
        tryCompare(dialog, "visible", false)
    }

    function test_hostnameCardClosesThenAsks() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"addViaHostnameRequested\" }",
                                             testCase)
        spy.target = dialog
        let visibleAtSignal = true
        dialog.addViaHostnameRequested.connect(() => { visibleAtSignal = dialog.visible })
        dialog.open()
        tryCompare(dialog, "opened", true)
        click(dialog, "optionHostname")
        compare(spy.count, 1)
        compare(visibleAtSignal, false)
        tryCompare(dialog, "visible", false)
    }

    function test_layoutFollowsParentWidth_data() {
        return [
            { tag: "599 wide is narrow", host: narrowHost, mobile: true, width: 599 * 0.95, height: 400 * 0.88 },
            { tag: "600 wide", host: wideHost, mobile: false, width: 460, height: 620 },
        ]
    }

    function test_layoutFollowsParentWidth(data) {
        const dialog = createTemporaryObject(dialogComponent, testCase, { "parent": data.host })
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.isMobile, data.mobile)
        fuzzyCompare(dialog.width, data.width, 0.5)
        fuzzyCompare(dialog.height, data.height, 0.5)
        compare(dialog.background.border.width, data.mobile ? 0 : 1)
        dialog.close()
    }

    // Peer strings arrive from the network: they show as typed.
    function test_workspaceChoiceCard() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        const card = child(dialog, "workspaceChoiceCard")
        dialog.peerWorkspaceProposalName = "<b>Beta</b>"
        dialog.workspaceProposalName = "Alpha"
        dialog.previousWorkspaceName = "Alpha"
        dialog.peerDeviceName = "<b>x</b><img src=\"http://127.0.0.1:1/y.png\">"
        compare(card.visible, false, "never on the select page")
        dialog.mode = "code_show"
        compare(card.visible, true)
        compare(child(dialog, "workspaceChoiceHeading").text, "Choose which workspace both devices should use.")
        const peerLine = child(dialog, "peerWorkspaceLine")
        compare(peerLine.textFormat, Text.PlainText)
        compare(peerLine.text, "Peer (<b>x</b><img src=\"http://127.0.0.1:1/y.png\">) workspace: <b>Beta</b>")
        compare(child(dialog, "workspaceChoiceHint").visible, true)
        const usePeer = child(dialog, "usePeerWorkspaceButton")
        compare(usePeer.contentItem.textFormat, Text.PlainText)
        compare(child(dialog, "useThisWorkspaceButton").enabled, true)
        dialog.previousWorkspaceName = ""
        dialog.deviceName = "  "
        compare(child(dialog, "useThisWorkspaceButton").enabled, false)
        compare(child(dialog, "localWorkspaceLine").text, "This device (Unnamed device) workspace: Unnamed workspace")
        dialog.workspaceDecisionLocked = true
        compare(child(dialog, "workspaceChoiceHint").visible, false)
        dialog.workspaceProposalName = "<b>Beta</b>"
        compare(child(dialog, "workspaceChoiceHeading").text, "Workspace proposals are syncing.")
        dialog.statusOverride = "Pairing complete!"
        compare(child(dialog, "statusText").color, ThemeManager.success)
        dialog.statusOverride = "Connecting to peer..."
        compare(child(dialog, "statusText").color, ThemeManager.textSecondary)
        dialog.mode = "select"
        dialog.close()
    }

    // ---- Two devices over loopback ----

    function test_pairTwoDevices_data() {
        return [
            { tag: "code, no workspaces", method: "code", wsA: "", wsB: "", expected: "Shared Workspace" },
            { tag: "code, equal workspaces", method: "code", wsA: "Team", wsB: "Team", expected: "Team" },
            { tag: "passphrase, already in that workspace", method: "passphrase", wsA: "Home", wsB: "Home",
              expected: "Home" },
            { tag: "choice on one side", method: "code", wsA: "Alpha", wsB: "Beta", expected: "Alpha",
              choose: "b-peer" },
            { tag: "different choices at once", method: "code", wsA: "Alpha", wsB: "Beta", expected: "Alpha",
              choose: "both-own" },
        ]
    }

    function test_pairTwoDevices(data) {
        testSupport.startLogCapture()
        const a = makeSide("a", data.wsA, "Desk", leftHost)
        const b = makeSide("b", data.wsB, "Laptop", rightHost)
        let secret = ""
        if (data.method === "code") {
            secret = startCode(a, b)
        } else {
            secret = "open sesame"
            startPassphrase(a, b, "  " + secret + "  ")
        }
        compare(a.dialog.pairingWorkspaceName, b.dialog.pairingWorkspaceName)
        connectSides(b, a)
        if (data.choose) {
            tryCompare(a.dialog, "awaitingWorkspaceChoice", true, 10000)
            tryCompare(b.dialog, "awaitingWorkspaceChoice", true, 10000)
            compare(a.dialog.statusMessage, "Choose which workspace to keep.")
            compare(child(b.dialog, "workspaceChoiceHint").visible, true)
            if (data.choose === "b-peer") {
                click(b.dialog, "usePeerWorkspaceButton")
            } else {
                // Both lock their own name before either hears the other.
                a.dialog.chooseWorkspaceProposal("Alpha")
                b.dialog.chooseWorkspaceProposal("Beta")
            }
        }
        const expected = data.expected
        tryCompare(a.spy, "count", 1, 15000)
        tryCompare(b.spy, "count", 1, 15000)
        tryCompare(a.dialog, "visible", false)
        tryCompare(b.dialog, "visible", false)
        compare(a.live.workspaceName, expected)
        compare(b.live.workspaceName, expected)
        compare(a.spy.signalArguments[0][0], expected)
        compare(a.spy.signalArguments[0][3], b.dialog.deviceName)
        compare(b.spy.signalArguments[0][3], a.dialog.deviceName)
        compare(b.dialog.deviceName, data.wsB !== "" ? "Laptop" : "Vorn Device")
        compare(a.spy.signalArguments[0][1], "127.0.0.1")
        verify(a.spy.signalArguments[0][2] > 0, "port " + a.spy.signalArguments[0][2])

        // Each store holds exactly the other installation, its key pinned.
        const idA = testSupport.installationIdentity(a.name)
        const idB = testSupport.installationIdentity(b.name)
        const rowsA = pairedRows(a)
        const rowsB = pairedRows(b)
        compare(rowsA.length, 1)
        compare(rowsB.length, 1)
        compare(rowsA[0].deviceId, idB.deviceId)
        compare(rowsA[0].publicKey, idB.publicKey)
        compare(rowsA[0].workspaceId, expected)
        compare(rowsA[0].deviceName, b.dialog.deviceName)
        compare(rowsB[0].deviceId, idA.deviceId)
        compare(rowsB[0].publicKey, idA.publicKey)
        compare(rowsB[0].workspaceId, expected)

        // The pairing controllers stopped; the live ones run again.
        compare(a.dialog.internalSyncController.syncing, false)
        compare(b.dialog.internalSyncController.syncing, false)
        compare(a.live.syncing, data.wsA !== "")
        if (!a.live.syncing)
            verify(a.live.startSync())
        if (!b.live.syncing)
            verify(b.live.startSync())
        // As the window does for a paired device.
        a.live.peerApprovalRequired.connect(id => a.live.approvePeer(id, true))

        // Afterwards the live controllers trust each other: an edit on A reaches B.
        const pageId = a.store.createPage("After pairing", "", a.store.defaultNotebookId(), 0, 0)
        a.store.savePageContentMarkdown(pageId, "typed on A after pairing\n")
        b.live.connectToPeer(idA.deviceId, "127.0.0.1", a.live.listeningPort())
        tryVerify(() => a.live.isPeerConnected(idB.deviceId) && b.live.isPeerConnected(idA.deviceId), 10000)
        a.live.notifyLocalContentChanged()
        tryVerify(() => b.store.getPageContentMarkdown(pageId) === "typed on A after pairing\n", 10000)

        const lines = testSupport.stopLogCapture()
        verify(lines.some(line => /PAIRUI: finalizeWorkspaceSwitch:(done|alreadyActive)/.test(line)))
        for (const line of lines)
            verify(line.indexOf(secret) < 0, "a log line holds the secret: " + line)
    }

    function test_wrongCodeSavesNothing() {
        const a = makeSide("wa", "Alpha", "Desk", leftHost)
        const b = makeSide("wb", "Beta", "Laptop", rightHost)
        startCode(a, b, code => (code[0] === "9" ? "0" : "9") + code.substring(1))
        // Both meet in the method's workspace: only the proof tells the codes apart.
        compare(a.dialog.pairingWorkspaceName, b.dialog.pairingWorkspaceName)
        connectSides(b, a)
        tryVerify(() => a.dialog.statusMessage === a.dialog.proofFailedText
                        || b.dialog.statusMessage === b.dialog.proofFailedText, 10000)
        wait(500)
        compare(a.dialog.internalSyncController.peerCount, 0)
        compare(b.dialog.internalSyncController.peerCount, 0)
        compare(a.spy.count, 0)
        compare(b.spy.count, 0)
        compare(a.dialog.visible, true)
        compare(pairedRows(a).length, 0)
        compare(pairedRows(b).length, 0)
        a.dialog.close()
        b.dialog.close()
        tryCompare(a.live, "syncing", true)
        compare(a.live.workspaceName, "Alpha")
        compare(b.live.workspaceName, "Beta")
    }

    // The window's controller may only listen for pairing, without a
    // workspace: closing the dialog listens again instead of failing.
    function test_pairingListenerResumesAfterClose() {
        const name = "listener-" + Date.now()
        const live = createTemporaryObject(controllerComponent, testCase)
        testSupport.prepareSyncController(live, name)
        verify(live.startPairingListener("Desk"))
        const errors = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"error\" }", testCase)
        errors.target = live
        const dialog = createTemporaryObject(dialogComponent, testCase, { "externalSyncController": live })
        testSupport.prepareSyncController(dialog.internalSyncController, name)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(live.syncing, false)
        compare(dialog.previousSyncingState, true)
        click(dialog, "pairingHeaderButton")
        tryCompare(dialog, "visible", false)
        tryCompare(live, "syncing", true)
        compare(errors.count, 0)
        live.stopSync()
    }

    // A peer that leaves before the choice: no success on either side and
    // no paired rows, whatever was connected meanwhile.
    function test_closeMidwayLeavesNothing() {
        const a = makeSide("ca", "Alpha", "Desk", leftHost)
        const b = makeSide("cb", "Beta", "Laptop", rightHost)
        startCode(a, b)
        connectSides(b, a)
        tryCompare(a.dialog, "awaitingWorkspaceChoice", true, 10000)
        tryCompare(b.dialog, "awaitingWorkspaceChoice", true, 10000)
        click(b.dialog, "pairingHeaderButton")
        click(b.dialog, "pairingHeaderButton")
        tryCompare(b.dialog, "visible", false)
        tryCompare(a.dialog.internalSyncController, "peerCount", 0, 5000)
        // A's user now picks: without the peer nothing is applied.
        click(a.dialog, "usePeerWorkspaceButton")
        wait(300)
        compare(a.spy.count, 0)
        compare(b.spy.count, 0)
        compare(a.dialog.pairingSucceeded, false)
        compare(pairedRows(a).length, 0)
        compare(pairedRows(b).length, 0)
        compare(a.live.workspaceName, "Alpha")
        compare(b.live.workspaceName, "Beta")
        a.dialog.close()
    }

    // State payloads of a proven peer reach the dialog even though they have
    // the shape of a pairing request for another workspace.
    function test_refusalIsNeverThePeersProposal() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        dialog.mode = "code_show"
        dialog.workspaceProposalName = "Alpha"
        dialog._handleSnapshot(JSON.stringify({ "pages": [], "pairingRejected": true, "workspaceProposal": "Alpha",
                                                "workspaceDecisionLocked": false, "deviceName": "Peer" }))
        compare(dialog.peerWorkspaceProposalName, "")
        dialog._handleSnapshot("not json")
        compare(dialog.peerWorkspaceProposalName, "")
        dialog._handleSnapshot(JSON.stringify({ "pages": [] }))
        compare(dialog.statusMessage, "Connected. Waiting for workspace proposal...")
        // Once the peer's proposal is in, content payloads without one leave the question standing.
        dialog._handleSnapshot(JSON.stringify({ "pages": [], "workspaceProposal": "Beta",
                                                "workspaceDecisionLocked": false, "deviceName": "Peer" }))
        compare(dialog.peerWorkspaceProposalName, "Beta")
        dialog.statusOverride = "Choose which workspace to keep."
        dialog._handleSnapshot(JSON.stringify({ "pages": [{ "pageId": "p1" }] }))
        compare(dialog.statusMessage, "Choose which workspace to keep.")
        dialog.mode = "select"
        dialog.close()
    }
}
