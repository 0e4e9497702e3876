import QtQuick
import vorn

// Page texts that an editor could not store before it moved on to another
// page (a full disk, a read-only database), kept in memory per page until
// the store takes them: an editor that opens such a page again shows the
// kept text, and a timer stores the others as soon as the store can.
QtObject {
    id: root

    readonly property int count: root._count

    // A kept text reached the store; a try to store one failed, with the
    // store's message.
    signal stored(string pageId)
    signal failed(string pageId, string message)

    // Keeps `text`, the unsaved edit of the page made over the stored text
    // `base`, in place of any kept before. A text belongs to the database
    // open when it was kept: another one is never written with it.
    function park(pageId, text, base) {
        if (!pageId)
            return
        root._texts[pageId] = { "text": text === undefined || text === null ? "" : String(text),
                                "base": base === undefined || base === null ? "" : String(base),
                                "database": DataStore.databasePath }
        root._count = Object.keys(root._texts).length
    }

    // The kept edit of the page ({text, base}), now the caller's; null when
    // none is kept.
    function take(pageId) {
        const entry = root._texts[pageId]
        if (entry === undefined || entry.database !== DataStore.databasePath)
            return null
        delete root._texts[pageId]
        root._count = Object.keys(root._texts).length
        return entry
    }

    // Every kept text, as [{pageId, text}].
    function entries() {
        return Object.keys(root._texts).map(id => ({ "pageId": id, "text": root._texts[id].text }))
    }

    // Tries to store every kept text. A page changed elsewhere since the edit
    // gets both changes merged; a page that cannot be read (deleted, no
    // database) keeps its text here for the user.
    function retry() {
        for (const id of Object.keys(root._texts)) {
            const entry = root._texts[id]
            if (entry.database !== DataStore.databasePath)
                continue
            const match = DataStore.matchPageContent(id, [entry.base, entry.text])
            if (match === -2)
                continue
            if (match === -1) {
                const current = DataStore.getPageContentMarkdown(id) || ""
                entry.text = TextDiff.mergePageText(entry.base, entry.text, current).text
                entry.base = current
            }
            if (match !== 1) {
                root._lastError = ""
                root._storing = true
                try {
                    DataStore.savePageContentMarkdown(id, entry.text)
                } finally {
                    root._storing = false
                }
                if (DataStore.matchPageContent(id, [entry.text]) !== 0) {
                    root.failed(id, root._lastError)
                    continue
                }
            }
            delete root._texts[id]
            root._count = Object.keys(root._texts).length
            root.stored(id)
        }
    }

    property var _texts: ({})
    property int _count: 0
    property bool _storing: false
    property string _lastError: ""

    // As often as an editor's forced flush.
    property Timer _retryTimer: Timer {
        interval: 2000
        repeat: true
        running: root._count > 0
        onTriggered: root.retry()
    }

    property Connections _storeErrors: Connections {
        target: DataStore
        function onError(message) {
            if (root._storing)
                root._lastError = message
        }
    }
}
