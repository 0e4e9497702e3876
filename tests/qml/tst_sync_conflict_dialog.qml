// The sync conflict dialog on a real store: each way out writes what it says and nothing else, a changed or replaced conflict is never resolved blindly, the two sides always read apart and peer strings show as typed.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SyncConflictDialog"
    when: windowShown
    visible: true
    width: 900
    height: 760

    Component {
        id: dialogComponent
        SyncConflictDialog {}
    }

    // What the main window does: close when the shown conflict left the store,
    // then show the next waiting one.
    Component {
        id: hostComponent
        Item {
            id: host
            anchors.fill: parent
            property var queue: []
            property alias dialog: hostedDialog
            function showNext() {
                if (hostedDialog.visible || queue.length === 0)
                    return
                const next = queue.shift()
                hostedDialog.conflict = DataStore.getPageConflict(next)
                hostedDialog.open()
            }
            SyncConflictDialog {
                id: hostedDialog
                onClosed: host.showNext()
            }
            Connections {
                target: DataStore
                function onPageConflictsChanged() {
                    if (hostedDialog.visible && !DataStore.hasPageConflict(hostedDialog.pageId))
                        hostedDialog.close()
                }
            }
        }
    }

    // Depth first through visual and object children, popups' items included.
    function find(node, name) {
        const seen = new Set()
        const visit = item => {
            if (!item || typeof item !== "object" || seen.has(item))
                return null
            seen.add(item)
            if (item.objectName === name)
                return item
            for (const key of ["contentItem", "header", "footer", "background", "popup"]) {
                let value = null
                try { value = item[key] } catch (e) { value = null }
                if (value && typeof value === "object" && value.objectName !== undefined) {
                    const found = visit(value)
                    if (found)
                        return found
                }
            }
            for (const key of ["children", "contentChildren", "data", "resources"]) {
                let list = null
                try { list = item[key] } catch (e) { list = null }
                if (!list || list.length === undefined)
                    continue
                for (let i = 0; i < list.length; ++i) {
                    const found = visit(list[i])
                    if (found)
                        return found
                }
            }
            return null
        }
        return visit(node)
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function storeTime(offsetMs) {
        return new Date(Date.now() + offsetMs).toISOString().replace("T", " ").replace("Z", "")
    }

    // A page agreed with a peer, edited here, then changed there on the
    // agreed text: a stored conflict.
    function makeConflict(base, local, remote, remoteName) {
        const id = "conflict-" + Math.random().toString(16).slice(2)
        const agreedAt = storeTime(-60000)
        DataStore.applyPageUpdates([{ "pageId": id, "title": "Base title", "contentMarkdown": base,
                                      "updatedAt": agreedAt, "remoteDeviceName": "Peer" }])
        compare(DataStore.getPageContentMarkdown(id), base)
        DataStore.renamePage(id, "Local title")
        DataStore.savePageContentMarkdown(id, local)
        DataStore.applyPageUpdates([{ "pageId": id, "title": "Remote title", "contentMarkdown": remote,
                                      "baseUpdatedAt": agreedAt, "baseContentHash": Qt.md5(base),
                                      "updatedAt": storeTime(60000),
                                      "remoteDeviceName": remoteName === undefined ? "Laptop" : remoteName }])
        verify(DataStore.hasPageConflict(id), "conflict recorded")
        return id
    }

    function openDialog(pageId) {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.conflict = DataStore.getPageConflict(pageId)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function pendingFor(pageId) {
        const pending = DataStore.getPendingPagesForSync()
        for (let i = 0; i < pending.length; ++i) {
            if (pending[i].pageId === pageId)
                return pending[i]
        }
        return null
    }

    function click(dialog, name) {
        const button = find(dialog.footer, name)
        verify(button, name)
        mouseClick(button)
    }

    function test_resolution_data() {
        // Both sides renamed, the remote one later: keeping a side's text
        // keeps the newest rename; a merge shows and takes the merged title.
        return [
            { tag: "keep local", button: "keepLocalButton", base: "a\nb\n", local: "a\nb\nlocal\n",
              remote: "remote\na\nb\n", text: "a\nb\nlocal\n", title: "Remote title", confirm: "" },
            { tag: "keep remote", button: "keepRemoteButton", base: "a\nb\n", local: "a\nb\nlocal\n",
              remote: "remote\na\nb\n", text: "remote\na\nb\n", title: "Remote title", confirm: "" },
            { tag: "merge clean", button: "tryMergeButton", base: "a\nb\n", local: "a\nb\nlocal\n",
              remote: "remote\na\nb\n", text: "remote\na\nb\nlocal\n", title: "Local title | Remote title",
              confirm: "" },
            { tag: "merge with conflicts", button: "tryMergeButton", base: "a\n", local: "mine\n",
              remote: "theirs\n", text: "", title: "Local title | Remote title", confirm: "mergeAnywayButton" },
            { tag: "merge cancelled", button: "tryMergeButton", base: "a\n", local: "mine\n",
              remote: "theirs\n", text: null, title: null, confirm: "mergeCancelButton" }
        ]
    }

    function test_resolution(data) {
        const id = makeConflict(data.base, data.local, data.remote)
        const dialog = openDialog(id)
        const expectedVerdict = data.confirm === "" ? "Automatic merge looks clean." : "Automatic merge has conflicts."
        verify(dialog.verdictText.indexOf(expectedVerdict) >= 0, dialog.verdictText)
        const merged = dialog.mergePreview.mergedMarkdown
        const journalBefore = JSON.stringify(pendingFor(id))
        click(dialog, data.button)
        if (data.confirm !== "") {
            const confirm = find(dialog, "mergeConfirmDialog")
            tryCompare(confirm, "opened", true)
            verify(DataStore.hasPageConflict(id), "nothing written before the answer")
            // The user reads what the page would hold before accepting it.
            const shown = find(confirm, "mergeConfirmText")
            verify(shown && shown.visible, "merged text shown")
            compare(shown.text, merged)
            compare(shown.textArea.textFormat, TextEdit.PlainText)
            verify(shown.textArea.readOnly)
            mouseClick(find(confirm.footer, data.confirm))
        }
        if (data.text === null) {
            // Cancel: the page keeps this device's text and the conflict stays.
            verify(DataStore.hasPageConflict(id))
            compare(DataStore.getPageContentMarkdown(id), data.local)
            compare(JSON.stringify(pendingFor(id)), journalBefore)
            verify(dialog.visible)
            return
        }
        tryCompare(dialog, "visible", false)
        // A merge of both forms waits, in the page, for the user to accept it.
        compare(DataStore.hasPageConflict(id), data.text === "")
        const text = data.text === "" ? merged : data.text
        if (data.text === "")
            verify(text.indexOf("mine") >= 0 && text.indexOf("theirs") >= 0, text)
        compare(DataStore.getPageContentMarkdown(id), text)
        // The block editor opens and saves the stored text unchanged.
        compare(MarkdownBlocks.serializeContent(MarkdownBlocks.parse(text)), text)
        compare(DataStore.getPage(id).title, data.title)
        const journal = pendingFor(id)
        if (data.text === "") {
            // Its conflict lines are this user's question: no peer is sent
            // them before they are accepted.
            compare(journal, null)
            return
        }
        verify(journal !== null, "the choice goes to the peers")
        compare(journal.contentMarkdown !== undefined ? journal.contentMarkdown : text, text)
    }

    // Offered again, a merged text that waits is accepted as the page holds
    // it (edited since), or a side is kept after all; no confirmation asks
    // again, and what is kept goes to the peers.
    function test_mergedTextAwaitingAcceptance_data() {
        return [
            { tag: "accept", button: "tryMergeButton", text: "settled line\n" },
            // What was typed into the merged text is this side's now.
            { tag: "keep local", button: "keepLocalButton", text: "settled line\n" },
            { tag: "keep remote", button: "keepRemoteButton", text: "theirs\n" }
        ]
    }

    function test_mergedTextAwaitingAcceptance(data) {
        const id = makeConflict("a\n", "mine\n", "theirs\n")
        let dialog = openDialog(id)
        compare(dialog.mergeAwaitsAcceptance, false)
        compare(find(dialog.footer, "tryMergeButton").text, "Try merge")
        click(dialog, "tryMergeButton")
        const confirm = find(dialog, "mergeConfirmDialog")
        tryCompare(confirm, "opened", true)
        mouseClick(find(confirm.footer, "mergeAnywayButton"))
        tryCompare(dialog, "visible", false)
        verify(DataStore.hasPageConflict(id))
        const merged = DataStore.getPageContentMarkdown(id)
        verify(merged.indexOf("mine") >= 0 && merged.indexOf("theirs") >= 0, merged)
        verify(DataStore.getPageConflicts().some(c => c.pageId === id && c.mergedAt !== ""))

        DataStore.savePageContentMarkdown(id, "settled line\n")
        dialog = openDialog(id)
        compare(dialog.mergeAwaitsAcceptance, true)
        compare(find(dialog.footer, "tryMergeButton").text, "Accept merged text")
        verify(find(dialog, "conflictExplanation").text.indexOf("accept the merged text") >= 0)
        compare(dialog.localText, "settled line\n")
        compare(dialog.remoteText, "theirs\n")
        mouseClick(find(dialog, "mergeTab"))
        tryCompare(find(dialog, "mergedTextView"), "text", "settled line\n")
        click(dialog, data.button)
        tryCompare(dialog, "visible", false)
        compare(find(dialog, "mergeConfirmDialog").opened, false)
        verify(!DataStore.hasPageConflict(id))
        compare(DataStore.getPageContentMarkdown(id), data.text)
        const journal = pendingFor(id)
        verify(journal !== null, "the choice goes to the peers")
        compare(journal.contentMarkdown !== undefined ? journal.contentMarkdown : data.text, data.text)
    }

    function test_secondQueuedConflictStaysShown() {
        const first = makeConflict("a\n", "a\nfirst local\n", "first remote\na\n")
        const second = makeConflict("b\n", "b\nsecond local\n", "second remote\nb\n")
        const host = createTemporaryObject(hostComponent, testCase)
        host.queue = [first, second]
        host.showNext()
        tryCompare(host.dialog, "opened", true)
        compare(host.dialog.pageId, first)
        click(host.dialog, "keepRemoteButton")
        verify(!DataStore.hasPageConflict(first))
        tryCompare(host.dialog, "opened", true)
        compare(host.dialog.pageId, second)
        wait(50)
        verify(host.dialog.visible, "the next conflict is not dismissed by the first one's click")
        verify(DataStore.hasPageConflict(second))
    }

    function test_changedWhileOpenIsNotResolvedBlindly_data() {
        return [
            { tag: "keep local", button: "keepLocalButton", text: "a\nlocal\nlater\n" },
            { tag: "keep remote", button: "keepRemoteButton", text: "remote\na\n" }
        ]
    }

    // Typing saved here while the dialog is open changes the local side.
    function test_changedWhileOpenIsNotResolvedBlindly(data) {
        const id = makeConflict("a\n", "a\nlocal\n", "remote\na\n")
        const dialog = openDialog(id)
        DataStore.savePageContentMarkdown(id, "a\nlocal\nlater\n")
        const stored = DataStore.getPageConflict(id)
        verify(stored.pageId === id, "still a conflict")
        click(dialog, data.button)
        verify(dialog.visible)
        verify(DataStore.hasPageConflict(id), "nothing resolved")
        compare(find(dialog, "conflictChangedNotice").visible, true)
        compare(find(dialog, "conflictChangedNotice").text, "This conflict changed while it was open.")
        compare(dialog.localText, stored.localContentMarkdown)
        compare(dialog.remoteText, stored.remoteContentMarkdown)
        // The second click acts on what is now shown.
        click(dialog, data.button)
        tryCompare(dialog, "visible", false)
        compare(DataStore.getPageContentMarkdown(id), data.text)
    }

    // A newer version from the peer settles the conflict in the store; the
    // open dialog then writes nothing over it.
    function test_newerRemoteVersionWhileOpen() {
        const id = makeConflict("a\n", "a\nlocal\n", "remote\na\n")
        const dialog = openDialog(id)
        DataStore.applyPageUpdates([{ "pageId": id, "title": "Remote title", "contentMarkdown": "remote 2\na\n",
                                      "updatedAt": storeTime(120000), "remoteDeviceName": "Laptop" }])
        const after = DataStore.getPageContentMarkdown(id)
        const stillStored = DataStore.hasPageConflict(id)
        click(dialog, "keepLocalButton")
        if (stillStored) {
            verify(dialog.visible, "a changed conflict is shown again, not resolved")
            compare(dialog.remoteText, "remote 2\na\n")
            verify(DataStore.hasPageConflict(id))
        } else {
            tryCompare(dialog, "visible", false)
        }
        compare(DataStore.getPageContentMarkdown(id), after)
    }

    function test_goneConflictCloses() {
        const id = makeConflict("a\n", "a\nlocal\n", "remote\na\n")
        const dialog = openDialog(id)
        DataStore.resolvePageConflict(id, "local")
        const before = DataStore.getPageContentMarkdown(id)
        click(dialog, "keepRemoteButton")
        tryCompare(dialog, "visible", false)
        compare(DataStore.getPageContentMarkdown(id), before)
    }

    function test_dismissKeepsTheConflict_data() {
        return [{ tag: "close button" }, { tag: "Escape" }]
    }

    function test_dismissKeepsTheConflict(data) {
        const id = makeConflict("a\n", "a\nlocal\n", "remote\na\n")
        const dialog = openDialog(id)
        if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(find(dialog.header, "conflictCloseButton"))
        tryCompare(dialog, "visible", false)
        verify(DataStore.hasPageConflict(id))
        compare(DataStore.getPageContentMarkdown(id), "a\nlocal\n")
    }

    function test_labels_data() {
        return [
            { tag: "distinct", local: "Desk", remote: "Laptop", localLabel: "Desk", remoteLabel: "Laptop" },
            { tag: "equal", local: "Vorn Device", remote: "vorn device ",
              localLabel: "Vorn Device (this device)", remoteLabel: "vorn device  (other device)" },
            { tag: "absent", local: "", remote: "", localLabel: "This device", remoteLabel: "Other device" },
            { tag: "markup", local: "Desk", remote: "<b>x</b><img src=\"http://127.0.0.1:1/a.png\">",
              localLabel: "Desk", remoteLabel: "<b>x</b><img src=\"http://127.0.0.1:1/a.png\">" }
        ]
    }

    function test_labels(data) {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.conflict = { "pageId": "", "localDeviceName": data.local, "remoteDeviceName": data.remote }
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(find(dialog, "localTab").contentItem.text, data.localLabel)
        compare(find(dialog, "remoteTab").contentItem.text, data.remoteLabel)
        compare(find(dialog, "remoteTab").contentItem.textFormat, Text.PlainText)
        const keepRemote = find(dialog.footer, "keepRemoteButton")
        compare(keepRemote.contentItem.text, "Keep " + data.remoteLabel)
        compare(keepRemote.contentItem.textFormat, Text.PlainText)
        compare(find(dialog.footer, "keepLocalButton").contentItem.text, "Keep " + data.localLabel)
        const explanation = find(dialog, "conflictExplanation")
        compare(explanation.textFormat, Text.PlainText)
        verify(explanation.text.indexOf("The other device is " + data.remoteLabel + ".") >= 0)
        compare(dialog.verdictText, "Merge preview unavailable.")
        // An empty record: a button only closes.
        click(dialog, "keepLocalButton")
        tryCompare(dialog, "visible", false)
    }

    function test_diffViewHtml() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        const html = dialog.mergePreviewDiffHtml("x\ny<&>", "x\nz")
        const neutral = dialog.cssColor(ThemeManager.text)
        compare(dialog.cssColor(ThemeManager.success), "rgba(46, 160, 67, 1.000)")
        compare(html, "<pre style=\"margin: 0; white-space: pre-wrap; font-family: monospace; color: " + neutral
                + ";\"><span style=\"color: " + neutral + ";\">  x</span><br/><span style=\"color: rgba(218, 54, 51, 1.000);\">- y&lt;&amp;&gt;</span><br/><span style=\"color: rgba(46, 160, 67, 1.000);\">+ z</span></pre>")
        compare(dialog.mergePreviewDiffHtml("", undefined), "")
        compare(dialog.lineDiffOps("x", "x\nx").map(op => op.kind), ["add", "same"])
        compare(dialog.escapeHtml("<a href='x'>&</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;")
    }

    Component {
        id: frameComponent
        Item {}
    }

    function test_layout_data() {
        return [
            { tag: "narrow", width: 500, height: 700, dialogWidth: 475, dialogHeight: 588, footer: 88, border: 0 },
            { tag: "wide", width: 900, height: 760, dialogWidth: 720, dialogHeight: 640, footer: 72, border: 1 }
        ]
    }

    // Long names wrap to two lines at most; a narrow window gets the narrow layout.
    function test_layout(data) {
        const frame = createTemporaryObject(frameComponent, testCase, { "width": data.width, "height": data.height })
        const dialog = dialogComponent.createObject(frame)
        const longName = "A very long device name that keeps going well past what one footer button can hold on a line"
        dialog.conflict = { "pageId": "", "localDeviceName": "Desk", "remoteDeviceName": longName }
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.isMobile, data.width < 600)
        compare(dialog.width, data.dialogWidth)
        compare(dialog.height, data.dialogHeight)
        compare(dialog.footer.height, data.footer)
        compare(dialog.background.border.width, data.border)
        const label = find(dialog.footer, "keepRemoteButton").contentItem
        tryVerify(() => label.lineCount === 2, 2000, "two lines, got " + label.lineCount)
        verify(label.truncated)
        dialog.close()
        tryCompare(dialog, "visible", false)
        dialog.destroy()
    }

    function test_mergeTabShowsTheMergedText() {
        const id = makeConflict("a\n", "mine\n", "theirs\n")
        const dialog = openDialog(id)
        mouseClick(find(dialog, "mergeTab"))
        const merged = find(dialog, "mergedTextView")
        tryCompare(merged, "visible", true)
        compare(merged.text, dialog.mergePreview.mergedMarkdown)
        verify(merged.textArea.readOnly)
        compare(find(dialog, "mergedTitleText").text, "Merged title: Local title | Remote title")
        verify(find(dialog, "mergeDiffView").text.indexOf("- mine") >= 0)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }
}
