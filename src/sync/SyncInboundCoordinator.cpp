#include "SyncInboundCoordinator.h"

#include "sync_trace.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaObject>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace vorn::ui {

namespace {

// A stream of full frames (a first sync, a catch-up) is applied several
// frames at a time: each apply is one transaction with costs of its own
// (its reads of the batch's rows, its statements, a search-index segment,
// its commit). A frame this full, this soon after the last apply, is part
// of a stream.
constexpr int kStreamFramePages = 32;
constexpr qint64 kStreamGapMs = 250;
// How long a flush of a stream waits for more frames, and the records at
// which it goes at once: one apply stays short enough for the window.
constexpr int kGatherMs = 150;
constexpr int kGatherPages = 300;

bool profiling_enabled()
{
    return qEnvironmentVariableIsSet("VORN_DEBUG_SYNC") || qEnvironmentVariableIsSet("VORN_DEBUG_SYNC_UI")
        || qEnvironmentVariableIsSet("VORN_PROFILE_SYNC");
}

int queuedItemCount(const QList<QVariantList>& queue)
{
    int count = 0;
    for (const QVariantList& batch : queue)
        count += int(batch.size());
    return count;
}

bool isContentPatchPage(const QVariantMap& record)
{
    return record.contains(QStringLiteral("contentPatch"));
}

QString pageIdentity(const QVariantMap& record)
{
    const QString pageId = record.value(QStringLiteral("pageId")).toString();
    if (!pageId.isEmpty())
        return pageId;
    return record.value(QStringLiteral("id")).toString();
}

// A time a peer sent, in milliseconds; none when it cannot be read. Texts
// without a zone are UTC, as everywhere in the store.
std::optional<qint64> record_time_ms(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    for (const char* format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss"}) {
        QDateTime time = QDateTime::fromString(trimmed, QLatin1String(format));
        if (time.isValid()) {
            time.setTimeSpec(Qt::UTC);
            return time.toMSecsSinceEpoch();
        }
    }
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.toMSecsSinceEpoch();
}

// Whether `incoming` may take the place of the queued record of the same
// page: only a record with the page's whole text, never an older one, so a
// new page's text or a newer version is never displaced.
// "yyyy-MM-dd HH:mm:ss.zzz": within this form text order is time order.
bool is_canonical_time(const QString& text)
{
    static constexpr char shape[] = "0000-00-00 00:00:00.000";
    if (text.size() != qsizetype(sizeof shape - 1))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (shape[i] == '0' ? !c.isDigit() || c.unicode() > '9' : c != QLatin1Char(shape[i]))
            return false;
    }
    return true;
}

bool may_replace(const QVariantMap& incoming, const QVariantMap& queued)
{
    if (!incoming.contains(QStringLiteral("contentMarkdown")))
        return false;
    // The store tests each record against the version its sender last
    // agreed on, and a record made on the stored version against that one:
    // a record of another device, or one made on another version, is no
    // stand-in for the queued one.
    if (incoming.value(QStringLiteral("remoteDeviceId")).toString()
            != queued.value(QStringLiteral("remoteDeviceId")).toString()
        || incoming.value(QStringLiteral("baseUpdatedAt")).toString()
            != queued.value(QStringLiteral("baseUpdatedAt")).toString()
        || incoming.value(QStringLiteral("otherBaseUpdatedAt")).toString()
            != queued.value(QStringLiteral("otherBaseUpdatedAt")).toString())
        return false;
    const QString incomingAt = incoming.value(QStringLiteral("updatedAt")).toString();
    const QString queuedAt = queued.value(QStringLiteral("updatedAt")).toString();
    if (incomingAt == queuedAt)
        return true;
    // The store's own form compares as text; only other forms are parsed.
    if (is_canonical_time(incomingAt) && is_canonical_time(queuedAt))
        return incomingAt > queuedAt;
    const auto a = record_time_ms(incomingAt);
    const auto b = record_time_ms(queuedAt);
    return a && b && *a >= *b;
}

} // namespace

SyncInboundCoordinator::SyncInboundCoordinator(QObject* parent) : QObject(parent)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flush(kGatherPages); });
}

void SyncInboundCoordinator::setDataStore(QObject* store)
{
    m_dataStore = store;
}

void SyncInboundCoordinator::setFlushHeld(bool held)
{
    if (held == m_flushHeld)
        return;
    m_flushHeld = held;
    if (!held && queuedBatchCount() > 0)
        queueFlush();
}

int SyncInboundCoordinator::queuedPageRecordCount() const
{
    return queuedItemCount(m_pendingPageBatches);
}

int SyncInboundCoordinator::queuedBatchCount() const
{
    return int(m_pendingAttachmentBatches.size() + m_pendingPageBatches.size() + m_pendingDeletedPageBatches.size()
               + m_pendingNotebookBatches.size() + m_pendingDeletedNotebookBatches.size()
               + m_pendingBlockBatches.size() + m_pendingConfirmationBatches.size());
}

void SyncInboundCoordinator::enqueueSnapshot(const QVariantList& attachments, const QVariantList& pages,
                                             const QVariantList& deletedPages, const QVariantList& notebooks,
                                             const QVariantList& deletedNotebooks, const QVariantList& blocks,
                                             const QVariantList& confirmations)
{
    if (!m_dataStore)
        return;
    if (!attachments.isEmpty())
        m_pendingAttachmentBatches.append(attachments);

    int coalesced = 0;
    QVariantList remaining;
    remaining.reserve(pages.size());
    for (const QVariant& element : pages) {
        const QVariantMap record = element.toMap();
        const QString identity = pageIdentity(record);
        if (isContentPatchPage(record) || identity.isEmpty() || m_pendingPageBatches.isEmpty()) {
            remaining.append(element);
            continue;
        }
        const auto found = m_firstQueuedPage.constFind(identity);
        if (found == m_firstQueuedPage.cend()) {
            remaining.append(element);
            continue;
        }
        QVariant& queued = m_pendingPageBatches[found->batch][found->record];
        const QVariantMap queuedRecord = queued.toMap();
        // A queued patch must apply before any later record of its page.
        if (isContentPatchPage(queuedRecord) || !may_replace(record, queuedRecord)) {
            remaining.append(element);
            continue;
        }
        queued = element;
        ++coalesced;
    }
    if (!remaining.isEmpty()) {
        const int batchIndex = int(m_pendingPageBatches.size());
        for (int i = 0; i < remaining.size(); ++i) {
            const QString identity = pageIdentity(remaining.at(i).toMap());
            if (!identity.isEmpty() && !m_firstQueuedPage.contains(identity))
                m_firstQueuedPage.insert(identity, Position{batchIndex, i});
        }
        m_pendingPageBatches.append(remaining);
    }

    if (!deletedPages.isEmpty())
        m_pendingDeletedPageBatches.append(deletedPages);
    if (!notebooks.isEmpty())
        m_pendingNotebookBatches.append(notebooks);
    if (!deletedNotebooks.isEmpty())
        m_pendingDeletedNotebookBatches.append(deletedNotebooks);
    if (!blocks.isEmpty())
        m_pendingBlockBatches.append(blocks);
    if (!confirmations.isEmpty())
        m_pendingConfirmationBatches.append(confirmations);

    if (profiling_enabled())
        qInfo() << "[SYNC_PROFILE] SyncInboundCoordinator::enqueueSnapshot"
                << "attachments=" << attachments.size() << "pages=" << pages.size()
                << "deletedPages=" << deletedPages.size() << "notebooks=" << notebooks.size()
                << "deletedNotebooks=" << deletedNotebooks.size() << "blocks=" << blocks.size()
                << "coalescedPages=" << coalesced << "queuedPagesBatches=" << m_pendingPageBatches.size()
                << "queuedPageItems=" << queuedItemCount(m_pendingPageBatches) << "flushQueued=" << m_flushQueued;
    queueFlush();
}

void SyncInboundCoordinator::queueFlush()
{
    // Applying waits while held (the pairing dialog is open); nothing is lost.
    if (m_flushHeld)
        return;
    const bool full = queuedPageRecordCount() >= kGatherPages;
    if (m_flushQueued) {
        if (m_gathering && full) {
            m_gathering = false;
            m_flushTimer.start(0);
        }
        return;
    }
    const bool streaming =
        m_lastFlushPages >= kStreamFramePages && m_lastFlush.isValid() && m_lastFlush.elapsed() < kStreamGapMs;
    m_flushQueued = true;
    m_gathering = streaming && !full;
    m_flushTimer.start(m_gathering ? kGatherMs : 0);
}

void SyncInboundCoordinator::clearQueues()
{
    m_pendingPageBatches.clear();
    m_pendingDeletedPageBatches.clear();
    m_pendingNotebookBatches.clear();
    m_pendingDeletedNotebookBatches.clear();
    m_pendingAttachmentBatches.clear();
    m_pendingBlockBatches.clear();
    m_pendingConfirmationBatches.clear();
    m_firstQueuedPage.clear();
}

void SyncInboundCoordinator::flushPendingIncomingSnapshots()
{
    flush(-1);
}

void SyncInboundCoordinator::flush(int pageLimit)
{
    const bool profiling = profiling_enabled();
    QElapsedTimer clock;
    if (profiling)
        clock.start();
    m_flushTimer.stop();
    m_flushQueued = false;
    m_gathering = false;
    if (!m_dataStore)
        pageLimit = -1;
    // One apply is one transaction on the window's thread. Frames that
    // queued up while the last apply ran go about `pageLimit` records at a
    // time (whole frames), the rest on the next turn; the other lists wait
    // until the pages queued before them are in, as in a single flush.
    qsizetype framesTaken = 0;
    for (qsizetype records = 0;
         framesTaken < m_pendingPageBatches.size() && (pageLimit < 0 || records < pageLimit); ++framesTaken)
        records += m_pendingPageBatches.at(framesTaken).size();
    const bool pagesLeft = framesTaken < m_pendingPageBatches.size();
    const QList<QVariantList> attachmentBatches = std::exchange(m_pendingAttachmentBatches, {});
    const QList<QVariantList> pageBatches = m_pendingPageBatches.first(framesTaken);
    m_pendingPageBatches.remove(0, framesTaken);
    const QList<QVariantList> deletedPageBatches =
        pagesLeft ? QList<QVariantList>() : std::exchange(m_pendingDeletedPageBatches, {});
    const QList<QVariantList> notebookBatches =
        pagesLeft ? QList<QVariantList>() : std::exchange(m_pendingNotebookBatches, {});
    const QList<QVariantList> deletedNotebookBatches =
        pagesLeft ? QList<QVariantList>() : std::exchange(m_pendingDeletedNotebookBatches, {});
    const QList<QVariantList> blockBatches = pagesLeft ? QList<QVariantList>() : std::exchange(m_pendingBlockBatches, {});
    const QList<QVariantList> confirmationBatches =
        pagesLeft ? QList<QVariantList>() : std::exchange(m_pendingConfirmationBatches, {});
    m_firstQueuedPage.clear();
    for (int b = 0; b < m_pendingPageBatches.size(); ++b)
        for (int r = 0; r < m_pendingPageBatches.at(b).size(); ++r)
            if (const QString identity = pageIdentity(m_pendingPageBatches.at(b).at(r).toMap());
                !identity.isEmpty() && !m_firstQueuedPage.contains(identity))
                m_firstQueuedPage.insert(identity, Position{b, r});

    const qsizetype total = attachmentBatches.size() + pageBatches.size() + deletedPageBatches.size()
        + notebookBatches.size() + deletedNotebookBatches.size() + blockBatches.size();
    // Confirmations alone change no page: no apply is reported for them,
    // which would hold this device's own sends as an echo.
    if (total == 0 && m_dataStore)
        for (const QVariantList& batch : confirmationBatches)
            invokeApply("applyPageConfirmations", batch, true);
    if (total == 0 || !m_dataStore) {
        if (profiling)
            qInfo() << "[SYNC_PROFILE] SyncInboundCoordinator::flushPendingIncomingSnapshots empty"
                    << "totalBatches=" << total << "hasDataStore=" << !m_dataStore.isNull();
        return;
    }
    if (profiling)
        qInfo() << "[SYNC_PROFILE] SyncInboundCoordinator::flushPendingIncomingSnapshots begin"
                << "attachmentBatches=" << attachmentBatches.size()
                << "attachmentItems=" << queuedItemCount(attachmentBatches) << "pageBatches=" << pageBatches.size()
                << "pageItems=" << queuedItemCount(pageBatches) << "deletedPageBatches=" << deletedPageBatches.size()
                << "deletedPageItems=" << queuedItemCount(deletedPageBatches)
                << "notebookBatches=" << notebookBatches.size() << "notebookItems=" << queuedItemCount(notebookBatches)
                << "deletedNotebookBatches=" << deletedNotebookBatches.size()
                << "deletedNotebookItems=" << queuedItemCount(deletedNotebookBatches)
                << "blockBatches=" << blockBatches.size() << "blockItems=" << queuedItemCount(blockBatches);
    network::write_sync_trace(QStringLiteral("inbound_flush_start"),
                              QJsonObject{{QStringLiteral("pageBatches"), double(pageBatches.size())},
                                          {QStringLiteral("pageItems"), queuedItemCount(pageBatches)},
                                          {QStringLiteral("attachmentBatches"), double(attachmentBatches.size())},
                                          {QStringLiteral("attachmentItems"), queuedItemCount(attachmentBatches)}});

    m_applyingIncomingSnapshots = true;
    emit applyingIncomingSnapshotsChanged();

    for (const QVariantList& batch : attachmentBatches)
        invokeApply("applyAttachmentUpdates", batch, false);
    QVariantList allPages;
    allPages.reserve(queuedItemCount(pageBatches));
    for (const QVariantList& batch : pageBatches)
        allPages.append(batch);
    if (!allPages.isEmpty())
        invokeApply("applyPageUpdates", allPages, false);
    const int appliedPages = int(allPages.size());
    allPages.clear();
    for (const QVariantList& batch : deletedPageBatches)
        invokeApply("applyDeletedPageUpdates", batch, false);
    for (const QVariantList& batch : notebookBatches)
        invokeApply("applyNotebookUpdates", batch, true);
    for (const QVariantList& batch : deletedNotebookBatches)
        invokeApply("applyDeletedNotebookUpdates", batch, true);
    for (const QVariantList& batch : blockBatches)
        invokeApply("applyBlockUpdates", batch, false);
    for (const QVariantList& batch : confirmationBatches)
        invokeApply("applyPageConfirmations", batch, true);

    m_applyingIncomingSnapshots = false;
    m_lastFlushPages = appliedPages;
    m_lastFlush.start();
    if (pagesLeft && !m_flushHeld) {
        m_flushQueued = true;
        m_flushTimer.start(0);
    }
    emit applyingIncomingSnapshotsChanged();
    emit incomingSnapshotsApplied();

    const qint64 elapsed = profiling ? clock.elapsed() : -1;
    if (profiling)
        qInfo() << "[SYNC_PROFILE] SyncInboundCoordinator::flushPendingIncomingSnapshots end"
                << "totalBatches=" << total << "elapsed_ms=" << elapsed;
    network::write_sync_trace(QStringLiteral("inbound_flush_done"),
                              QJsonObject{{QStringLiteral("totalBatches"), double(total)},
                                          {QStringLiteral("elapsedMs"), double(elapsed)}});
}

bool SyncInboundCoordinator::invokeApply(const char* method, const QVariantList& records, bool optional)
{
    QObject* store = m_dataStore;
    if (!store)
        return false;
    const bool profiling = profiling_enabled();
    QElapsedTimer clock;
    if (profiling)
        clock.start();
    // Asking first keeps Qt's own "No such method" warning out of the log.
    const QByteArray signature = QByteArray(method) + "(QVariantList)";
    const bool exists = store->metaObject()->indexOfMethod(signature.constData()) >= 0;
    const bool invoked = exists
        && QMetaObject::invokeMethod(store, method, Qt::DirectConnection, Q_ARG(QVariantList, records));
    if (profiling)
        qInfo() << "[SYNC_PROFILE] SyncInboundCoordinator::invokeApply"
                << "method=" << QString::fromLatin1(method) << "count=" << records.size() << "invoked=" << invoked
                << "elapsed_ms=" << clock.elapsed();
    if (!invoked && !optional)
        qWarning().noquote() << "SYNC: missing inbound apply method" << method;
    return invoked;
}

void SyncInboundCoordinator::resetPendingIncomingSnapshots()
{
    m_flushTimer.stop();
    m_flushQueued = false;
    m_gathering = false;
    clearQueues();
}

} // namespace vorn::ui
