#include "SyncOutboundCoordinator.h"

#include "SnapshotBuilder.h"
#include "datastore_sync.h"
#include "sync_trace.h"
#include "transport.h"
#include "uuid.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>

namespace vorn::ui {

namespace {

// A manifest travels in at most this many parts; the receiver drops more.
constexpr int kMaxManifestParts = 64;

// Compact JSON reads the same wherever it stands, so what was written once
// (the whole manifest, a list of confirmations) is sized and cut into the
// objects sent from its own bytes: converting the list again for each part,
// or writing each item alone to learn its size, cost more than the rest of
// the send.

// Walks compact JSON as written by QJsonDocument, outside its strings.
class JsonWalk {
public:
    explicit JsonWalk(const QByteArray& json) : m_json(json) {}
    // Steps over the byte at i; false while inside a string.
    bool step(qsizetype i)
    {
        const char ch = m_json.at(i);
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (ch == '\\')
                m_escaped = true;
            else if (ch == '"')
                m_inString = false;
            return false;
        }
        if (ch == '"')
            m_inString = true;
        else if (ch == '[' || ch == '{')
            ++m_depth;
        else if (ch == ']' || ch == '}')
            --m_depth;
        return true;
    }
    int depth() const { return m_depth; }

private:
    const QByteArray& m_json;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
};

// Where the value of the object's own member `key` starts; -1 without it.
qsizetype member_value_at(const QByteArray& json, QLatin1StringView key)
{
    const QByteArray name = '"' + QByteArray(key.data(), key.size()) + "\":";
    JsonWalk walk(json);
    char before = 0;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char ch = json.at(i);
        if (ch == '"' && walk.depth() == 1 && (before == '{' || before == ',')
            && QByteArrayView(json).sliced(i).startsWith(name))
            return i + name.size();
        if (walk.step(i))
            before = ch;
    }
    return -1;
}

struct Span {
    qsizetype at = 0;
    qsizetype size = 0;
};

// The items of the array that opens at `at`, each without its comma.
QList<Span> element_spans(const QByteArray& json, qsizetype at)
{
    QList<Span> spans;
    JsonWalk walk(json);
    qsizetype start = at + 1;
    for (qsizetype i = at; i < json.size(); ++i) {
        const char ch = json.at(i);
        if (!walk.step(i))
            continue;
        if (ch == ',' && walk.depth() == 1) {
            spans.append({start, i - start});
            start = i + 1;
        } else if (ch == ']' && walk.depth() == 0) {
            if (i > start)
                spans.append({start, i - start});
            break;
        }
    }
    return spans;
}

// `skeleton` with its (empty) array member `key` holding items first..last
// of `json`.
QByteArray spliced(const QByteArray& skeleton, QLatin1StringView key, const QByteArray& json, const QList<Span>& items,
                   qsizetype first, qsizetype last)
{
    const qsizetype open = member_value_at(skeleton, key);
    Q_ASSERT(open >= 0 && skeleton.at(open) == '[');
    const qsizetype from = items.at(first).at;
    const qsizetype to = items.at(last).at + items.at(last).size;
    QByteArray out;
    out.reserve(skeleton.size() + to - from);
    out.append(QByteArrayView(skeleton).first(open + 1));
    out.append(QByteArrayView(json).sliced(from, to - from));
    out.append(QByteArrayView(skeleton).sliced(open + 1));
    return out;
}

bool is_manual(const QString& reason)
{
    return reason.contains(QStringLiteral("manual"));
}

// Built from arrays converted once: a conversion from variants costs more
// than the writing, and a manifest is written whole, sized and cut.
QJsonObject manifest_object(const QString& workspaceId, const QJsonArray& pageManifest,
                            const QJsonArray& attachmentManifest)
{
    return {{QStringLiteral("attachmentManifest"), attachmentManifest},
            {QStringLiteral("manifestOnly"), true},
            {QStringLiteral("pageManifest"), pageManifest},
            {QStringLiteral("pages"), QJsonArray()},
            {QStringLiteral("v"), 3},
            {QStringLiteral("workspaceId"), workspaceId}};
}

QByteArray compact_json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The manifest in parts of at most `limit` bytes each (as far as single
// entries allow), as the number of page manifest entries each holds; the
// attachment manifest goes in the last one.
QList<qsizetype> split_page_manifest(const QString& workspaceId, const QList<Span>& entries,
                                     qsizetype attachmentBytes, qsizetype limit, bool* attachmentsAlone)
{
    QJsonObject probe = manifest_object(workspaceId, {}, {});
    probe.insert(QStringLiteral("manifestId"), QString::fromStdString(Uuid().to_string()));
    // Two digits bound both numbers (at most 64 parts).
    probe.insert(QStringLiteral("manifestPart"), kMaxManifestParts);
    probe.insert(QStringLiteral("manifestParts"), kMaxManifestParts);
    const qsizetype baseBytes = compact_json(probe).size();

    QList<qsizetype> parts;
    qsizetype current = 0;
    qsizetype currentBytes = 0;
    for (const Span& entry : entries) {
        if (current > 0 && baseBytes + currentBytes + entry.size + current > limit) {
            parts.append(current);
            current = 1;
            currentBytes = entry.size;
        } else {
            ++current;
            currentBytes += entry.size;
        }
    }
    *attachmentsAlone = false;
    if (current > 0) {
        const qsizetype lastBytes = baseBytes + currentBytes + qMax<qsizetype>(0, current - 1);
        if (attachmentBytes > 0 && lastBytes + attachmentBytes > limit)
            *attachmentsAlone = true;
        parts.append(current);
    } else {
        *attachmentsAlone = true;
    }
    return parts;
}

} // namespace

SyncOutboundCoordinator::SyncOutboundCoordinator(QObject* parent) : QObject(parent)
{
    m_debounceTimer.setSingleShot(true);
    m_rateLimitTimer.setSingleShot(true);
    m_holdTimer.setSingleShot(true);
    connect(&m_debounceTimer, &QTimer::timeout, this, [this] { sendLocalSnapshotCoalesced(QStringLiteral("timer")); });
    connect(&m_rateLimitTimer, &QTimer::timeout, this, &SyncOutboundCoordinator::onRateLimitTimeout);
    connect(&m_holdTimer, &QTimer::timeout, this, &SyncOutboundCoordinator::onHoldTimeout);
    m_attachmentTimer.setSingleShot(true);
    connect(&m_attachmentTimer, &QTimer::timeout, this, &SyncOutboundCoordinator::continueAttachmentSend);
}

void SyncOutboundCoordinator::setDataStore(QObject* store)
{
    if (store == m_dataStore)
        return;
    disconnect(m_textsWanted);
    m_dataStore = store;
    if (store && store->metaObject()->indexOfSignal("pageTextsWanted(QStringList)") >= 0)
        m_textsWanted = connect(store, SIGNAL(pageTextsWanted(QStringList)), this, SLOT(requestPageTexts(QStringList)));
}

qint64 SyncOutboundCoordinator::currentTimeMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qsizetype SyncOutboundCoordinator::maxObjectBytes()
{
    // What a frame carries once its seal is added.
    return qsizetype(network::maxFramePayload) - qsizetype(network::frameTagBytes);
}

// ---- Scheduling ----

bool SyncOutboundCoordinator::canAttemptSend() const
{
    return m_dataStore && m_syncing && m_peerCount > 0 && !m_workspaceId.isEmpty();
}

bool SyncOutboundCoordinator::shouldScheduleLiveSnapshot() const
{
    return !m_pairingFlowActive && !m_applyingIncomingSnapshots && currentTimeMs() >= m_suppressUntilMs;
}

void SyncOutboundCoordinator::stopTimers()
{
    m_debounceTimer.stop();
    m_rateLimitTimer.stop();
    m_holdTimer.stop();
    m_pendingSend = false;
    m_pendingReason.clear();
    m_sendHeldByEcho = false;
}

void SyncOutboundCoordinator::holdDroppedSend()
{
    // The pairing deferral has its own memory; this one is for the echo hold.
    if (m_pairingFlowActive)
        return;
    m_sendHeldByEcho = true;
    armHoldTimer();
}

void SyncOutboundCoordinator::armHoldTimer()
{
    if (!m_sendHeldByEcho)
        return;
    // An apply in progress ends in noteIncomingSnapshotsApplied, which arms
    // the timer for the end of the hold it starts.
    if (m_applyingIncomingSnapshots)
        return;
    const qint64 rest = m_suppressUntilMs - currentTimeMs();
    m_holdTimer.start(int(std::clamp<qint64>(rest, 1, m_echoSuppressionMs)));
}

void SyncOutboundCoordinator::onHoldTimeout()
{
    if (!m_sendHeldByEcho)
        return;
    if (m_pairingFlowActive) {
        m_sendHeldByEcho = false;
        m_sendDeferredByPairing = true;
        return;
    }
    if (m_applyingIncomingSnapshots || currentTimeMs() < m_suppressUntilMs) {
        if (m_applyingIncomingSnapshots)
            m_holdTimer.start(m_echoSuppressionMs);
        else
            armHoldTimer();
        return;
    }
    m_sendHeldByEcho = false;
    notifyLocalContentChanged();
}

void SyncOutboundCoordinator::notifyLocalContentChanged()
{
    if (!m_localAutoSyncEnabled)
        return;
    network::write_sync_trace(QStringLiteral("outbound_schedule"),
                              QJsonObject{{QStringLiteral("reason"), QStringLiteral("local_content_changed")}});
    if (!shouldScheduleLiveSnapshot()) {
        holdDroppedSend();
        return;
    }
    m_debounceTimer.start(debounceIntervalMs());
}

void SyncOutboundCoordinator::requestManualSync()
{
    sendLocalSnapshotCoalesced(QStringLiteral("manual"));
}

void SyncOutboundCoordinator::sendLocalSnapshotCoalesced(const QString& givenReason)
{
    if (!canAttemptSend())
        return;
    const QString reason = givenReason.isEmpty() ? QStringLiteral("unspecified") : givenReason;
    if (!is_manual(reason) && !shouldScheduleLiveSnapshot()) {
        holdDroppedSend();
        return;
    }
    // A manifest answer still leaving goes first: its records were read
    // before anything the journal holds now.
    if (m_sendInProgress || m_answerTail.active()) {
        m_pendingSend = true;
        m_pendingReason = reason;
        return;
    }
    const qint64 now = currentTimeMs();
    const qint64 interval = minIntervalMs();
    if (m_lastSendStartedMs > 0 && now - m_lastSendStartedMs < interval) {
        m_pendingSend = true;
        m_pendingReason = reason;
        m_rateLimitTimer.start(int(std::max<qint64>(1, interval - (now - m_lastSendStartedMs))));
        return;
    }
    m_sendInProgress = true;
    m_lastSendStartedMs = now;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_sendInProgress};
    sendLocalSnapshot();
    m_sendInProgress = false;
    drainPendingSend();
}

void SyncOutboundCoordinator::onRateLimitTimeout()
{
    if (!m_pendingSend)
        return;
    const QString reason = std::exchange(m_pendingReason, QString());
    m_pendingSend = false;
    sendLocalSnapshotCoalesced(QStringLiteral("rate-limit:") + reason);
}

void SyncOutboundCoordinator::drainPendingSend()
{
    if (!m_pendingSend)
        return;
    const QString reason = std::exchange(m_pendingReason, QString());
    m_pendingSend = false;
    QMetaObject::invokeMethod(
        this, [this, reason] { sendLocalSnapshotCoalesced(QStringLiteral("drain:") + reason); }, Qt::QueuedConnection);
}

void SyncOutboundCoordinator::flushPendingSend()
{
    // The window calls this as it closes, and nothing outlives the close to
    // send later: whatever an automatic send still waits for (its debounce,
    // the rate limit, the echo hold) it goes now, like a manual one.
    const bool waiting = m_sendHeldByEcho || m_debounceTimer.isActive() || m_rateLimitTimer.isActive() || m_pendingSend;
    if (!waiting || m_sendInProgress || !canAttemptSend())
        return;
    m_sendHeldByEcho = false;
    m_holdTimer.stop();
    m_debounceTimer.stop();
    m_rateLimitTimer.stop();
    m_pendingSend = false;
    m_pendingReason.clear();
    m_sendInProgress = true;
    m_lastSendStartedMs = currentTimeMs();
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_sendInProgress};
    // The rest of an answer in progress leaves first, in order.
    while (m_answerTail.active())
        emitNextAnswerObject();
    sendLocalSnapshot();
    m_sendInProgress = false;
    drainPendingSend();
}

void SyncOutboundCoordinator::noteIncomingSnapshotsApplied(const QString& /*reason*/)
{
    sendPageConfirmations();
    m_suppressUntilMs = currentTimeMs() + m_echoSuppressionMs;
    bool dropped = m_debounceTimer.isActive();
    m_debounceTimer.stop();
    if (m_rateLimitTimer.isActive() && !is_manual(m_pendingReason))
        m_rateLimitTimer.stop();
    if (!is_manual(m_pendingReason)) {
        dropped = dropped || m_pendingSend;
        m_pendingSend = false;
        m_pendingReason.clear();
    }
    if (dropped)
        holdDroppedSend();
    else
        armHoldTimer();
}

void SyncOutboundCoordinator::noteIncomingSnapshotsApplied()
{
    noteIncomingSnapshotsApplied(QString());
}

void SyncOutboundCoordinator::setPairingFlowActive(bool active)
{
    if (active == m_pairingFlowActive)
        return;
    m_pairingFlowActive = active;
    if (active) {
        if (m_sendDeferredByPairing || m_debounceTimer.isActive() || m_rateLimitTimer.isActive() || m_pendingSend
            || m_sendHeldByEcho)
            m_sendDeferredByPairing = true;
        stopTimers();
        return;
    }
    if (m_sendDeferredByPairing && m_localAutoSyncEnabled) {
        m_sendDeferredByPairing = false;
        notifyLocalContentChanged();
    }
}

void SyncOutboundCoordinator::setLocalAutoSyncEnabled(bool enabled)
{
    if (enabled == m_localAutoSyncEnabled)
        return;
    m_localAutoSyncEnabled = enabled;
    if (enabled)
        notifyLocalContentChanged();
    else
        stopTimers();
}

void SyncOutboundCoordinator::setSyncing(bool on)
{
    m_syncing = on;
    if (!on) {
        stopTimers();
        cancelAttachmentSend();
    }
}

void SyncOutboundCoordinator::resetSessionState()
{
    stopTimers();
    cancelAttachmentSend();
    m_deletedPagesCursor.clear();
    m_notebooksCursor.clear();
    m_deletedNotebooksCursor.clear();
    m_attachmentsCursor.clear();
    m_localAttachmentManifest.clear();
    m_sendDeferredByPairing = false;
    m_suppressUntilMs = 0;
    m_lastSendStartedMs = 0;
}

// ---- Building and sending ----

QVariantMap SyncOutboundCoordinator::buildPayloadBase(bool full) const
{
    return SnapshotBuilder().buildPayloadBase(m_workspaceId, QVariantMap{{QStringLiteral("full"), full}});
}

QVariantMap SyncOutboundCoordinator::advanceCursor(const QVariantList& items, const CursorState& cursor,
                                                   const QString& timeField, const QString& idField) const
{
    return SnapshotBuilder().advanceCursorFrom(items, cursor.cursorAt, cursor.cursorId, timeField, idField);
}

void SyncOutboundCoordinator::storeCursor(CursorState& cursor, const QVariantList& items, const QString& timeField,
                                          const QString& idField)
{
    if (items.isEmpty())
        return;
    const QVariantMap next = advanceCursor(items, cursor, timeField, idField);
    cursor.cursorAt = next.value(QStringLiteral("cursorAt")).toString();
    cursor.cursorId = next.value(QStringLiteral("cursorId")).toString();
}

void SyncOutboundCoordinator::warnUnsendable(const QVariantMap& object, qsizetype bytes)
{
    QStringList ids;
    bool fresh = false;
    for (const char* category : {"pages", "deletedPages", "notebooks", "deletedNotebooks", "attachments"}) {
        for (const QVariant& element : object.value(QLatin1String(category)).toList()) {
            const QVariantMap record = element.toMap();
            QString id = record.value(QStringLiteral("pageId")).toString();
            if (id.isEmpty())
                id = record.value(QStringLiteral("notebookId")).toString();
            if (id.isEmpty())
                id = record.value(QStringLiteral("attachmentId")).toString();
            ids.append(id);
            const QString version = id + QLatin1Char(' ') + record.value(QStringLiteral("updatedAt")).toString()
                + record.value(QStringLiteral("deletedAt")).toString();
            if (!m_reportedUnsendable.contains(version)) {
                m_reportedUnsendable.insert(version);
                fresh = true;
            }
        }
    }
    if (fresh)
        qWarning() << "SYNC: snapshot too large to send; its pages stay pending ids=" << ids.join(QLatin1Char(','))
                   << "bytes=" << bytes << "limit=" << maxObjectBytes();
}

void SyncOutboundCoordinator::emitObjects(const std::vector<SnapshotBuilder::Chunk>& chunks, bool traced)
{
    for (const SnapshotBuilder::Chunk& chunk : chunks) {
        const QVariantMap& object = chunk.object;
        const QVariantList pages = object.value(QStringLiteral("pages")).toList();
        if (chunk.json.size() > maxObjectBytes()) {
            // The peer would drop the connection on such a frame and come
            // back for the same object: keep its pages pending instead.
            warnUnsendable(object, chunk.json.size());
            continue;
        }
        if (traced)
            network::write_sync_trace(
                QStringLiteral("snapshot_built"),
                QJsonObject{{QStringLiteral("full"), object.value(QStringLiteral("full")).toBool()},
                            {QStringLiteral("pages"), double(pages.size())},
                            {QStringLiteral("attachments"),
                             double(object.value(QStringLiteral("attachments")).toList().size())},
                            {QStringLiteral("bytes"), double(chunk.json.size())}});
        // Noted before the object leaves: a kill once it is on the wire
        // must not leave this device holding a later version as the first
        // one the peer took. A kill before it leaves is a lost send, which
        // the next connection's manifest exchange finds.
        if (!pages.isEmpty())
            invokeVoidList("markPendingPagesSynced", pages);
        emitJson(chunk.json);
    }
}

void SyncOutboundCoordinator::emitJson(const QByteArray& json)
{
    emit sendPageSnapshotBytesRequested(json);
    // Megabytes of attachments as UTF-16 cost a copy each way: made only
    // when someone reads the text.
    if (isSignalConnected(QMetaMethod::fromSignal(&SyncOutboundCoordinator::sendPageSnapshotRequested)))
        emit sendPageSnapshotRequested(QString::fromUtf8(json));
}

void SyncOutboundCoordinator::sendLocalSnapshot()
{
    if (!canAttemptSend())
        return;
    network::write_sync_trace(QStringLiteral("snapshot_build_start"), QJsonObject{{QStringLiteral("full"), false}});
    const QVariantList pages = invokeList("getPendingPagesForSync");
    const QVariantList deletedPages =
        invokeList("getDeletedPagesForSyncSince", m_deletedPagesCursor.cursorAt, m_deletedPagesCursor.cursorId);
    const QVariantList notebooks =
        invokeList("getNotebooksForSyncSince", m_notebooksCursor.cursorAt, m_notebooksCursor.cursorId);
    const QVariantList deletedNotebooks = invokeList("getDeletedNotebooksForSyncSince",
                                                     m_deletedNotebooksCursor.cursorAt, m_deletedNotebooksCursor.cursorId);
    // While earlier reads of the feed are still to come, they carry whatever
    // is after the cursor, new attachments included.
    const QVariantList attachments =
        m_feedTailPending
            ? QVariantList()
            : invokeList("getAttachmentsForSyncSince", m_attachmentsCursor.cursorAt, m_attachmentsCursor.cursorId);
    // Attachments that pages refer to come through the feed itself, which is
    // read until it is empty; reading them again by id would add nothing.
    if (pages.isEmpty() && deletedPages.isEmpty() && notebooks.isEmpty() && deletedNotebooks.isEmpty()
        && attachments.isEmpty())
        return;

    const SnapshotBuilder builder;
    const QVariantMap base = buildPayloadBase(false);
    emitObjects(builder.buildChunks(base,
                                    {{QStringLiteral("pages"), pages},
                                     {QStringLiteral("deletedPages"), deletedPages},
                                     {QStringLiteral("notebooks"), notebooks},
                                     {QStringLiteral("deletedNotebooks"), deletedNotebooks},
                                     {QStringLiteral("attachments"), attachments}},
                                    false, m_maxPayloadBytes),
                true);
    storeCursor(m_deletedPagesCursor, deletedPages, QStringLiteral("deletedAt"), QStringLiteral("pageId"));
    storeCursor(m_notebooksCursor, notebooks, QStringLiteral("updatedAt"), QStringLiteral("notebookId"));
    storeCursor(m_deletedNotebooksCursor, deletedNotebooks, QStringLiteral("deletedAt"), QStringLiteral("notebookId"));
    if (!attachments.isEmpty()) {
        // The feed stops at its size budget: the rest follows read by read,
        // each sent before the next, as the transport drains.
        storeCursor(m_attachmentsCursor, attachments, QStringLiteral("updatedAt"), QStringLiteral("attachmentId"));
        m_feedTailPending = true;
        scheduleTail();
    }
}

void SyncOutboundCoordinator::sendPageConfirmations()
{
    // Taken also when nothing can be sent: a confirmation is about now, and
    // a peer that connects later learns the versions from the manifests.
    const QVariantList confirmations = invokeList("takePageConfirmations");
    if (confirmations.isEmpty() || m_pairingFlowActive || !canAttemptSend())
        return;
    const QLatin1StringView key(sync_keys::pageConfirmations);
    QJsonObject base = QJsonObject::fromVariantMap(buildPayloadBase(false));
    const qsizetype baseBytes = compact_json(base).size() + key.size() + 8;
    base.insert(key, QJsonArray());
    const QByteArray skeleton = compact_json(base);
    const QByteArray all = QJsonDocument(QJsonArray::fromVariantList(confirmations)).toJson(QJsonDocument::Compact);
    const QList<Span> items = element_spans(all, 0);
    Q_ASSERT(items.size() == confirmations.size());
    qsizetype first = 0;
    qsizetype bytes = baseBytes;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const qsizetype size = items.at(i).size + 1;
        if (i > first && bytes + size > m_maxPayloadBytes) {
            emitJson(spliced(skeleton, key, all, items, first, i - 1));
            first = i;
            bytes = baseBytes;
        }
        bytes += size;
    }
    emitJson(spliced(skeleton, key, all, items, first, items.size() - 1));
}

void SyncOutboundCoordinator::cancelAttachmentSend()
{
    m_attachmentTimer.stop();
    m_feedTailPending = false;
    m_filteredTail = FilteredTail();
    // What the answer did not send stays unmarked: the next manifest
    // exchange finds it.
    m_answerTail = AnswerTail();
    m_queuedManifests.clear();
}

void SyncOutboundCoordinator::scheduleTail()
{
    if (m_answerTail.active() || attachmentSendPending())
        m_attachmentTimer.start(0);
}

void SyncOutboundCoordinator::emitAnswerPass()
{
    qsizetype bytes = 0;
    while (m_answerTail.active() && bytes < kAnswerBytesPerPass)
        bytes += emitNextAnswerObject();
}

qsizetype SyncOutboundCoordinator::emitNextAnswerObject()
{
    if (!m_answerTail.active())
        return 0;
    auto& [category, records] = m_answerTail.lists.first();
    std::vector<SnapshotBuilder::Chunk> one;
    one.push_back(SnapshotBuilder().buildChunkFrom(m_answerTail.base, category, records, &m_answerTail.next,
                                                   m_answerTail.first, m_maxPayloadBytes));
    m_answerTail.first = false;
    if (m_answerTail.next >= records.size()) {
        m_answerTail.lists.removeFirst();
        m_answerTail.next = 0;
    }
    const qsizetype bytes = one.front().json.size();
    emitObjects(one, false);
    if (m_answerTail.active())
        return bytes;
    // Done: a manifest that came meanwhile is answered next, or else the
    // sends that waited for this one go.
    while (!m_answerTail.active() && !m_queuedManifests.isEmpty()) {
        const auto [pages, attachments] = m_queuedManifests.takeFirst();
        sendLocalSnapshotFiltered(pages, attachments);
    }
    if (!m_answerTail.active())
        drainPendingSend();
    return bytes;
}

void SyncOutboundCoordinator::continueAttachmentSend()
{
    if (!canAttemptSend()) {
        cancelAttachmentSend();
        return;
    }
    if (m_transportBacklog && m_transportBacklog() > attachmentBacklogLimitBytes) {
        m_attachmentTimer.start(5);
        return;
    }
    if (m_answerTail.active()) {
        emitAnswerPass();
        scheduleTail();
        return;
    }
    const SnapshotBuilder builder;
    if (m_filteredTail.active) {
        const QVariantList attachments = invokeList("getAttachmentsForSyncFiltered", m_filteredTail.known);
        int added = 0;
        for (const QVariant& element : attachments) {
            const QVariantMap record = element.toMap();
            const QString id = record.value(QStringLiteral("attachmentId")).toString();
            if (id.isEmpty())
                continue;
            m_filteredTail.known.append(QVariantMap{{QStringLiteral("attachmentId"), id},
                                                    {QStringLiteral("updatedAt"), record.value(QStringLiteral("updatedAt"))}});
            ++added;
        }
        if (added > 0) {
            emitObjects(builder.buildChunks(buildPayloadBase(false), {{QStringLiteral("attachments"), attachments}},
                                            false, m_maxPayloadBytes),
                        false);
        } else {
            // Done: the cursor follows what the peer now has.
            if (m_localAttachmentManifest.isEmpty())
                storeCursor(m_attachmentsCursor, m_filteredTail.known, QStringLiteral("updatedAt"),
                            QStringLiteral("attachmentId"));
            m_filteredTail = FilteredTail();
        }
    } else if (m_feedTailPending) {
        const QVariantList attachments =
            invokeList("getAttachmentsForSyncSince", m_attachmentsCursor.cursorAt, m_attachmentsCursor.cursorId);
        const CursorState before = m_attachmentsCursor;
        storeCursor(m_attachmentsCursor, attachments, QStringLiteral("updatedAt"), QStringLiteral("attachmentId"));
        if (attachments.isEmpty()
            || (m_attachmentsCursor.cursorAt == before.cursorAt && m_attachmentsCursor.cursorId == before.cursorId)) {
            m_feedTailPending = false;
        } else {
            emitObjects(builder.buildChunks(buildPayloadBase(false), {{QStringLiteral("attachments"), attachments}},
                                            false, m_maxPayloadBytes),
                        true);
        }
    }
    scheduleTail();
}

void SyncOutboundCoordinator::handlePeerConnected(const QString& /*deviceId*/)
{
    if (m_pairingFlowActive)
        return;
    // Every connection gets the manifest exchange: pages marked sent on a
    // connection that then dropped, and a manifest lost with it, are found
    // again only this way.
    m_deletedPagesCursor.clear();
    m_notebooksCursor.clear();
    m_deletedNotebooksCursor.clear();
    m_attachmentsCursor.clear();
    // The exchange brings the peer whatever the feed still had to send.
    m_feedTailPending = false;
    sendManifest();
}

void SyncOutboundCoordinator::sendManifest()
{
    if (!canAttemptSend())
        return;
    const QJsonArray pageManifest = QJsonArray::fromVariantList(invokeList("getPageManifest"));
    m_localAttachmentManifest = invokeList("getAttachmentManifest");
    const QJsonArray attachmentManifest = QJsonArray::fromVariantList(m_localAttachmentManifest);
    const QByteArray wholeJson = compact_json(manifest_object(m_workspaceId, pageManifest, attachmentManifest));
    if (wholeJson.size() <= m_maxPayloadBytes) {
        emitJson(wholeJson);
        return;
    }

    // Too long for one object of the usual size: parts under one fresh id.
    const qsizetype attachmentBytes =
        attachmentManifest.isEmpty() ? 0 : QJsonDocument(attachmentManifest).toJson(QJsonDocument::Compact).size() - 2;
    const QLatin1StringView key("pageManifest");
    const QList<Span> entries = element_spans(wholeJson, member_value_at(wholeJson, key));
    Q_ASSERT(entries.size() == pageManifest.size());
    bool attachmentsAlone = false;
    QList<qsizetype> parts =
        split_page_manifest(m_workspaceId, entries, attachmentBytes, m_maxPayloadBytes, &attachmentsAlone);
    if (parts.size() + (attachmentsAlone ? 1 : 0) > kMaxManifestParts)
        parts = split_page_manifest(m_workspaceId, entries, attachmentBytes, maxObjectBytes(), &attachmentsAlone);
    if (attachmentsAlone)
        parts.append(0);
    const int count = int(parts.size());
    if (count > kMaxManifestParts)
        qWarning() << "SYNC: manifest needs more parts than a peer accepts parts=" << count
                   << "pages=" << pageManifest.size();
    const QString manifestId = QString::fromStdString(Uuid::generate().to_string());
    qsizetype first = 0;
    for (int i = 0; i < count; ++i) {
        QJsonObject part = manifest_object(m_workspaceId, {}, i == count - 1 ? attachmentManifest : QJsonArray());
        part.insert(QStringLiteral("manifestId"), manifestId);
        part.insert(QStringLiteral("manifestPart"), i);
        part.insert(QStringLiteral("manifestParts"), count);
        const QByteArray skeleton = compact_json(part);
        emitJson(parts.at(i) > 0 ? spliced(skeleton, key, wholeJson, entries, first, first + parts.at(i) - 1)
                                 : skeleton);
        first += parts.at(i);
    }
}

void SyncOutboundCoordinator::requestPageTexts(const QStringList& pageIds)
{
    // The manifest is the one request every peer version answers: its
    // answer holds these pages in full, as at a connection, so a skipped
    // patch never leaves the two versions silently apart.
    if (pageIds.isEmpty() || m_pairingFlowActive || !canAttemptSend())
        return;
    qInfo() << "SYNC: asking peers for whole texts pages=" << pageIds.join(QLatin1Char(','));
    sendManifest();
}

void SyncOutboundCoordinator::handlePeerManifestReceived(const QVariantMap& manifest)
{
    if (m_pairingFlowActive)
        return;
    sendLocalSnapshotFiltered(manifest.value(QStringLiteral("pageManifest")).toList(),
                              manifest.value(QStringLiteral("attachmentManifest")).toList());
}

void SyncOutboundCoordinator::sendLocalSnapshotFiltered(const QVariantList& peerPageManifest,
                                                        const QVariantList& peerAttachmentManifest)
{
    if (!canAttemptSend() || m_applyingIncomingSnapshots)
        return;
    if (m_answerTail.active()) {
        m_queuedManifests.append({peerPageManifest, peerAttachmentManifest});
        return;
    }
    const QVariantList pages = invokeList("getPagesForSyncFiltered", peerPageManifest);
    const QVariantList deletedPages = invokeList("getDeletedPagesForSync");
    const QVariantList notebooks = invokeList("getNotebooksForSync");
    const QVariantList deletedNotebooks = invokeList("getDeletedNotebooksForSync");
    const QVariantList attachments = invokeList("getAttachmentsForSyncFiltered", peerAttachmentManifest);

    storeCursor(m_deletedPagesCursor, deletedPages, QStringLiteral("deletedAt"), QStringLiteral("pageId"));
    storeCursor(m_notebooksCursor, notebooks, QStringLiteral("updatedAt"), QStringLiteral("notebookId"));
    storeCursor(m_deletedNotebooksCursor, deletedNotebooks, QStringLiteral("deletedAt"), QStringLiteral("notebookId"));
    if (!m_localAttachmentManifest.isEmpty())
        storeCursor(m_attachmentsCursor, m_localAttachmentManifest, QStringLiteral("updatedAt"),
                    QStringLiteral("attachmentId"));
    else
        storeCursor(m_attachmentsCursor, attachments, QStringLiteral("updatedAt"), QStringLiteral("attachmentId"));

    // The filtered read stops at its size budget: the next reads add what
    // was sent to the peer's manifest, until nothing is left, each sent as
    // the transport drains. A newer manifest starts its own.
    m_filteredTail = FilteredTail();
    if (!attachments.isEmpty()) {
        m_filteredTail.active = true;
        m_filteredTail.known = peerAttachmentManifest;
        for (const QVariant& element : attachments) {
            const QVariantMap record = element.toMap();
            m_filteredTail.known.append(
                QVariantMap{{QStringLiteral("attachmentId"), record.value(QStringLiteral("attachmentId"))},
                            {QStringLiteral("updatedAt"), record.value(QStringLiteral("updatedAt"))}});
        }
    }

    // The answer's pages are marked like any send as each object leaves:
    // pages the peer now holds get their synced state, and their journal
    // rows are done. The first objects leave now (all of a small answer),
    // the rest a few per pass of the event loop while the transport has
    // room, so the peer applies the first ones while the rest are made.
    m_answerTail = AnswerTail();
    m_answerTail.base = buildPayloadBase(true);
    for (const auto& [category, records] : {std::pair{QStringLiteral("pages"), &pages},
                                            std::pair{QStringLiteral("deletedPages"), &deletedPages},
                                            std::pair{QStringLiteral("notebooks"), &notebooks},
                                            std::pair{QStringLiteral("deletedNotebooks"), &deletedNotebooks},
                                            std::pair{QStringLiteral("attachments"), &attachments}})
        if (!records->isEmpty())
            m_answerTail.lists.append({category, *records});
    emitAnswerPass();
    scheduleTail();
}

// ---- Calls into the store by name ----

namespace {

bool has_method(const QObject* object, const char* method, const char* arguments)
{
    const QByteArray signature = QByteArray(method) + arguments;
    return object->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

} // namespace

QVariantList SyncOutboundCoordinator::invokeList(const char* method) const
{
    QVariantList result;
    QObject* store = m_dataStore;
    if (!store || !has_method(store, method, "()"))
        return result;
    QMetaObject::invokeMethod(store, method, Qt::DirectConnection, Q_RETURN_ARG(QVariantList, result));
    return result;
}

QVariantList SyncOutboundCoordinator::invokeList(const char* method, const QVariantList& argument) const
{
    QVariantList result;
    QObject* store = m_dataStore;
    if (!store || !has_method(store, method, "(QVariantList)"))
        return result;
    QMetaObject::invokeMethod(store, method, Qt::DirectConnection, Q_RETURN_ARG(QVariantList, result),
                              Q_ARG(QVariantList, argument));
    return result;
}

QVariantList SyncOutboundCoordinator::invokeList(const char* method, const QString& first, const QString& second) const
{
    QVariantList result;
    QObject* store = m_dataStore;
    if (!store || !has_method(store, method, "(QString,QString)"))
        return result;
    QMetaObject::invokeMethod(store, method, Qt::DirectConnection, Q_RETURN_ARG(QVariantList, result),
                              Q_ARG(QString, first), Q_ARG(QString, second));
    return result;
}

void SyncOutboundCoordinator::invokeVoidList(const char* method, const QVariantList& argument) const
{
    QObject* store = m_dataStore;
    if (!store || !has_method(store, method, "(QVariantList)"))
        return;
    QMetaObject::invokeMethod(store, method, Qt::DirectConnection, Q_ARG(QVariantList, argument));
}

} // namespace vorn::ui
