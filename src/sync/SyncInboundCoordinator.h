#pragma once
// Batches the record lists of received PagesSnapshot messages and applies
// them on the next pass of the event loop (a stream of full frames: several
// frames at a time), in a fixed order of categories, through the store's
// apply methods called by name.

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

namespace vorn::ui {

class SyncInboundCoordinator : public QObject {
    Q_OBJECT
public:
    explicit SyncInboundCoordinator(QObject* parent = nullptr);

    QObject* dataStore() const { return m_dataStore; }
    // Queued batches stay when the store changes.
    void setDataStore(QObject* store);
    bool applyingIncomingSnapshots() const { return m_applyingIncomingSnapshots; }

    // While held, snapshots are queued (and folded) but no flush is
    // scheduled; releasing the hold schedules one for what waits.
    void setFlushHeld(bool held);
    bool flushHeld() const { return m_flushHeld; }

    // Queues the lists of one snapshot and schedules a flush. A peer's
    // confirmations of versions it holds are applied after the records
    // queued before them.
    void enqueueSnapshot(const QVariantList& attachments, const QVariantList& pages, const QVariantList& deletedPages,
                         const QVariantList& notebooks, const QVariantList& deletedNotebooks,
                         const QVariantList& blocks, const QVariantList& confirmations = {});

    // Records waiting in the queues, for diagnostics and tests.
    int queuedPageRecordCount() const;
    int queuedBatchCount() const;

    Q_INVOKABLE void flushPendingIncomingSnapshots();
    Q_INVOKABLE void resetPendingIncomingSnapshots();

signals:
    void applyingIncomingSnapshotsChanged();
    void incomingSnapshotsApplied();

private:
    // Where the first queued record of a page stands.
    struct Position {
        int batch = 0;
        int record = 0;
    };

    void queueFlush();
    // Applies what is queued: every page record, or whole frames up to
    // about `pageLimit` of them (the rest on the next turn).
    void flush(int pageLimit);
    bool invokeApply(const char* method, const QVariantList& records, bool optional);
    void clearQueues();

    QPointer<QObject> m_dataStore;
    QList<QVariantList> m_pendingPageBatches;
    QList<QVariantList> m_pendingDeletedPageBatches;
    QList<QVariantList> m_pendingNotebookBatches;
    QList<QVariantList> m_pendingDeletedNotebookBatches;
    QList<QVariantList> m_pendingAttachmentBatches;
    QList<QVariantList> m_pendingBlockBatches;
    QList<QVariantList> m_pendingConfirmationBatches;
    // The first queued record of each page identity, so folding does not
    // scan the queue for every record.
    QHash<QString, Position> m_firstQueuedPage;
    bool m_flushQueued = false;
    // The queued flush waits for more frames of a stream.
    bool m_gathering = false;
    // The page records of the last flush, and when it ended.
    int m_lastFlushPages = 0;
    QElapsedTimer m_lastFlush;
    bool m_applyingIncomingSnapshots = false;
    bool m_flushHeld = false;
    QTimer m_flushTimer;
};

} // namespace vorn::ui
