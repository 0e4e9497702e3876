// Pages from a peer: each record of a batch is passed over, recorded as a
// conflict, found unchanged or written, all in one transaction, with the
// change signals after the commit.

#include "DataStore.h"

#include "PageSyncDelta.h"
#include "TextDiff.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "page_store_support.h"
#include "sync_trace.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <optional>

namespace vorn::ui {

namespace {

constexpr int kPreloadChunk = 500;

// A page text as read (UTF-8) or as received, converted only when the other
// form is needed: most records of a large batch only compare texts.
class PageText {
public:
    static PageText fromUtf8(const QByteArray& bytes)
    {
        PageText t;
        t.m_utf8 = bytes;
        t.m_hasUtf8 = true;
        t.m_hasText = false;
        return t;
    }
    static PageText fromText(const QString& text)
    {
        PageText t;
        t.m_text = text_or_empty(text);
        t.m_hasText = true;
        return t;
    }
    const QString& text() const
    {
        if (!m_hasText) {
            m_text = text_or_empty(QString::fromUtf8(m_utf8));
            m_hasText = true;
        }
        return m_text;
    }
    bool equals(const QString& other) const { return m_hasText ? m_text == other : m_utf8 == other.toUtf8(); }
    qsizetype utf8Size() const { return m_hasUtf8 ? m_utf8.size() : utf8_length(m_text); }

private:
    mutable QString m_text = QStringLiteral("");
    mutable bool m_hasText = true;
    QByteArray m_utf8;
    bool m_hasUtf8 = false;
};

// A stored page as the apply loop sees it.
struct PageRow {
    bool exists = false;
    QString updatedAt;
    QString title;
    PageText content;
    QString createdBy;
    QString lastUpdatedBy;
    QString lastSyncedAt;
    QString lastSyncedTitle;
    // Read when a conflict or a rebase needs it.
    std::optional<QString> lastSyncedContent;
    // The synced state is the current version. Its time, title and text are
    // always written together, so time and title tell it without reading
    // the second copy of the text.
    bool syncedIsCurrent = false;
    QString notebookId;
    QString parentId;
    int depth = 0;
    int sortOrder = 0;
};

struct ConflictRow {
    bool exists = false;
    QString localUpdatedAt;
    QString remoteUpdatedAt;
    QString localTitle;
    QString localContent;
    QString localDeviceName;
    QString remoteDeviceName;
};

// The base of a page's journal row: the version its pending change starts from.
struct JournalBase {
    QString updatedAt;
    QString content;
};

// One incoming record, read and normalised.
struct Incoming {
    QString pageId;
    QString notebookId;
    QString updatedAt;
    std::optional<qint64> time;
    QString title;
    QString createdBy;
    QString lastUpdatedBy;
    QString remoteDeviceName;
    QString parentId; // null for a top-level page
    QString baseUpdatedAt;
    int depth = 0;
    int sortOrder = 0;
    bool carries = false;
    QString text;
};

// What one handled record changed, applied to the call's state once its
// savepoint is released.
struct Effects {
    bool changed = false;
    bool contentChanged = false;
    bool conflictRecorded = false;
    bool conflictCleared = false;
    bool tombstoneRemoved = false;
    std::optional<PageRow> row;
    bool journalRemoved = false;
    std::optional<JournalBase> journal;
};

enum class Outcome { Skipped, Done, Failed };

bool preload(QSqlDatabase& db, const QStringList& ids, const QString& sql,
             const std::function<void(const QSqlQuery&)>& take, QString* error, const char* table)
{
    // Most batches meet no tombstone, conflict or journal row: an empty
    // table is not asked about every id.
    QSqlQuery any(db);
    if (!any.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(QLatin1String(table))) || !any.next()) {
        *error = any.lastError().text();
        return false;
    }
    if (any.value(0).toInt() == 0)
        return true;
    for (qsizetype start = 0; start < ids.size(); start += kPreloadChunk) {
        const qsizetype count = qMin<qsizetype>(kPreloadChunk, ids.size() - start);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(sql.arg(sql_placeholders(count)))) {
            *error = q.lastError().text();
            return false;
        }
        for (qsizetype i = 0; i < count; ++i)
            q.addBindValue(ids.at(start + i));
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        while (q.next())
            take(q);
        if (q.lastError().isValid()) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

QString text_at(const QSqlQuery& q, int column)
{
    return text_or_empty(q.value(column).toString());
}

QString first_non_empty(std::initializer_list<QString> candidates)
{
    for (const QString& text : candidates)
        if (!text.isEmpty())
            return text;
    return QStringLiteral("");
}

bool same_place(const PageRow& row, const Incoming& in)
{
    return row.notebookId == in.notebookId && row.parentId == text_or_empty(in.parentId) && row.depth == in.depth
        && row.sortOrder == in.sortOrder;
}

} // namespace

void DataStore::applyPageUpdates(const QVariantList& pages)
{
    if (!m_ready)
        return;

    QElapsedTimer timer;
    if (sync_profile_enabled()) {
        timer.start();
        qCDebug(lcDataStore) << "DataStore: applyPageUpdates incoming count=" << pages.size();
    }
    network::write_sync_trace(QStringLiteral("apply_page_updates_start"),
                              QJsonObject{{QStringLiteral("count"), static_cast<qint64>(pages.size())}});

    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to apply incoming pages"));
    if (!tx.isOpen())
        return;
    // A read that fails decides nothing: the batch is dropped whole rather
    // than taking an unreadable page for a missing one.

    QString defaultNotebook = QStringLiteral("");
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT 1 FROM notebooks WHERE id = ? LIMIT 1"));
        q.addBindValue(defaultNotebookId());
        if (!q.exec()) {
            tx.abort(q.lastError().text());
            return;
        }
        if (q.next())
            defaultNotebook = defaultNotebookId();
    }
    const QString device = current_device_name();

    QStringList ids;
    {
        QSet<QString> seen;
        for (const QVariant& element : pages) {
            const QString id = element.toMap().value(QLatin1String(sync_keys::pageId)).toString();
            if (!id.isEmpty() && !seen.contains(id)) {
                seen.insert(id);
                ids.append(id);
            }
        }
    }

    QHash<QString, PageRow> pageMap;
    QHash<QString, QString> tombstones;
    QHash<QString, ConflictRow> conflicts;
    QHash<QString, JournalBase> journal;
    pageMap.reserve(ids.size());
    QString failure;
    const bool loaded =
        preload(m_db, ids,
                QStringLiteral("SELECT id, updated_at, title, CAST(content_markdown AS BLOB), created_by, "
                               "last_updated_by, last_synced_at, last_synced_title, "
                               "(last_synced_at = updated_at AND last_synced_title = title), notebook_id, "
                               "parent_id, depth, sort_order FROM pages WHERE id IN (%1)"),
                [&](const QSqlQuery& q) {
                    PageRow row;
                    row.exists = true;
                    row.updatedAt = text_at(q, 1);
                    row.title = text_at(q, 2);
                    row.content = PageText::fromUtf8(q.value(3).toByteArray());
                    row.createdBy = text_at(q, 4);
                    row.lastUpdatedBy = text_at(q, 5);
                    row.lastSyncedAt = text_at(q, 6);
                    row.lastSyncedTitle = text_at(q, 7);
                    row.syncedIsCurrent = q.value(8).toInt() == 1;
                    row.notebookId = text_at(q, 9);
                    row.parentId = text_at(q, 10);
                    row.depth = q.value(11).toInt();
                    row.sortOrder = q.value(12).toInt();
                    pageMap.insert(text_at(q, 0), row);
                },
                &failure, "pages")
        && preload(m_db, ids, QStringLiteral("SELECT page_id, deleted_at FROM deleted_pages WHERE page_id IN (%1)"),
                   [&](const QSqlQuery& q) { tombstones.insert(text_at(q, 0), text_at(q, 1)); }, &failure,
                   "deleted_pages")
        && preload(m_db, ids,
                   QStringLiteral("SELECT page_id, local_updated_at, remote_updated_at, local_title, "
                                  "local_content_markdown, local_device_name, remote_device_name "
                                  "FROM page_conflicts WHERE page_id IN (%1)"),
                   [&](const QSqlQuery& q) {
                       ConflictRow row;
                       row.exists = true;
                       row.localUpdatedAt = text_at(q, 1);
                       row.remoteUpdatedAt = text_at(q, 2);
                       row.localTitle = text_at(q, 3);
                       row.localContent = text_at(q, 4);
                       row.localDeviceName = text_at(q, 5);
                       row.remoteDeviceName = text_at(q, 6);
                       conflicts.insert(text_at(q, 0), row);
                   },
                   &failure, "page_conflicts")
        && preload(m_db, ids,
                   QStringLiteral("SELECT page_id, base_updated_at, base_content_markdown FROM pending_page_sync "
                                  "WHERE page_id IN (%1)"),
                   [&](const QSqlQuery& q) { journal.insert(text_at(q, 0), JournalBase{text_at(q, 1), text_at(q, 2)}); },
                   &failure, "pending_page_sync");
    if (!loaded) {
        tx.abort(failure);
        return;
    }

    QSqlQuery deleteTombstone(m_db);
    deleteTombstone.prepare(QStringLiteral("DELETE FROM deleted_pages WHERE page_id = ?"));
    QSqlQuery upsertConflict(m_db);
    upsertConflict.prepare(QStringLiteral(
        "INSERT INTO page_conflicts (page_id, base_updated_at, local_updated_at, remote_updated_at, base_title, "
        "local_title, remote_title, local_device_name, remote_device_name, base_content_markdown, "
        "local_content_markdown, remote_content_markdown) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(page_id) DO UPDATE SET base_updated_at = excluded.base_updated_at, "
        "local_updated_at = excluded.local_updated_at, remote_updated_at = excluded.remote_updated_at, "
        "base_title = excluded.base_title, local_title = excluded.local_title, remote_title = excluded.remote_title, "
        "local_device_name = excluded.local_device_name, remote_device_name = excluded.remote_device_name, "
        "base_content_markdown = excluded.base_content_markdown, "
        "local_content_markdown = excluded.local_content_markdown, "
        "remote_content_markdown = excluded.remote_content_markdown, created_at = CURRENT_TIMESTAMP"));
    QSqlQuery deleteConflict(m_db);
    deleteConflict.prepare(QStringLiteral("DELETE FROM page_conflicts WHERE page_id = ?"));
    QSqlQuery deleteJournal(m_db);
    deleteJournal.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
    QSqlQuery upsertPage(m_db);
    upsertPage.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, created_by, "
        "last_updated_by, last_synced_at, last_synced_title, last_synced_content_markdown, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET notebook_id = excluded.notebook_id, title = excluded.title, "
        "parent_id = excluded.parent_id, content_markdown = excluded.content_markdown, depth = excluded.depth, "
        "sort_order = excluded.sort_order, created_by = excluded.created_by, "
        "last_updated_by = excluded.last_updated_by, last_synced_at = excluded.last_synced_at, "
        "last_synced_title = excluded.last_synced_title, "
        "last_synced_content_markdown = excluded.last_synced_content_markdown, updated_at = excluded.updated_at"));
    QSqlQuery markSynced(m_db);
    markSynced.prepare(QStringLiteral(
        "UPDATE pages SET last_synced_at = updated_at, last_synced_title = title, "
        "last_synced_content_markdown = content_markdown WHERE id = ? "
        "AND NOT EXISTS (SELECT 1 FROM page_conflicts WHERE page_id = ?)"));
    QSqlQuery syncedText(m_db);
    syncedText.prepare(QStringLiteral("SELECT last_synced_content_markdown FROM pages WHERE id = ?"));
    RecordSavepoint savepoint(m_db);
    if (const QString err = first_prepare_error({&deleteTombstone, &upsertConflict, &deleteConflict, &deleteJournal, &upsertPage, &markSynced, &syncedText}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    QSet<QString> contentChanged;
    QSet<QString> recorded;
    QStringList wanted;
    bool clearedAny = false;
    bool changed = false;
    const bool conflictDebug = sync_conflict_debug_enabled();

    // Runs a write of the current record, inside its savepoint.
    auto run = [&savepoint](QSqlQuery& query, const QVariantList& values, QString* error) {
        if (!savepoint.ensure()) {
            *error = savepoint.errorText();
            return false;
        }
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (query.exec())
            return true;
        *error = query.lastError().text();
        return false;
    };

    // The text both sides last agreed on, read when first needed.
    auto lastSynced = [&](const QString& pageId, const PageRow& row, QString* out, QString* error) {
        if (row.lastSyncedContent) {
            *out = *row.lastSyncedContent;
            return true;
        }
        syncedText.addBindValue(pageId);
        if (!syncedText.exec()) {
            *error = syncedText.lastError().text();
            return false;
        }
        *out = syncedText.next() ? text_or_empty(syncedText.value(0).toString()) : QStringLiteral("");
        syncedText.finish();
        return true;
    };

    // One record; its writes run inside its savepoint. Returns Failed with
    // `error` set when a statement failed; the caller undoes the record.
    auto handle = [&](const Incoming& in, Effects& fx, QString* error) -> Outcome {
        const PageRow row = pageMap.value(in.pageId);
        const ConflictRow conflict = conflicts.value(in.pageId);
        // A page that is not stored has no time (its update time text is empty).
        const std::optional<qint64> localTime = time_msecs(row.updatedAt);

        // The record was made on top of exactly the version stored here.
        const bool baseIsStored = row.exists && same_instant(in.baseUpdatedAt, row.updatedAt);

        // Tombstone: a later local deletion wins.
        bool dropTombstone = false;
        const auto tombstone = tombstones.constFind(in.pageId);
        if (tombstone != tombstones.cend()) {
            const std::optional<qint64> deletedAt = time_msecs(*tombstone);
            if (is_newer(deletedAt, in.time))
                return Outcome::Skipped;
            dropTombstone = deletedAt.has_value();
        }
        auto removeTombstone = [&]() {
            if (!dropTombstone)
                return true;
            fx.tombstoneRemoved = true;
            return run(deleteTombstone, {in.pageId}, error);
        };

        const QString localDevice = first_non_empty({row.lastUpdatedBy, row.createdBy, device});
        const QString remoteDevice = first_non_empty(
            {in.remoteDeviceName, in.lastUpdatedBy, in.createdBy, QStringLiteral("Other device")});

        // Auto-clear: the page is still the local side of its conflict and
        // the record is newer than both sides (the peer resolved it).
        bool cleared = false;
        if (conflict.exists && !conflict.localUpdatedAt.isEmpty() && !conflict.remoteUpdatedAt.isEmpty() && in.carries
            && row.exists && row.content.equals(conflict.localContent)
            && normalize_title(row.title) == normalize_title(conflict.localTitle)) {
            const std::optional<qint64> conflictLocal = time_msecs(conflict.localUpdatedAt);
            const std::optional<qint64> conflictRemote = time_msecs(conflict.remoteUpdatedAt);
            if (conflictLocal && conflictRemote) {
                const std::optional<qint64> later = std::max(*conflictLocal, *conflictRemote);
                if (is_newer(in.time, later)) {
                    if (!run(deleteConflict, {in.pageId}, error))
                        return Outcome::Failed;
                    cleared = true;
                    fx.conflictCleared = true;
                    if (conflictDebug)
                        qCInfo(lcDataStore) << "DataStore: conflict auto-cleared from incoming newer update"
                                            << "pageId=" << in.pageId
                                            << "conflictLocalUpdatedAt=" << conflict.localUpdatedAt
                                            << "conflictRemoteUpdatedAt=" << conflict.remoteUpdatedAt
                                            << "conflictLocalDeviceName=" << conflict.localDeviceName
                                            << "conflictRemoteDeviceName=" << conflict.remoteDeviceName
                                            << "incomingUpdatedAt=" << in.updatedAt
                                            << "localBytes=" << row.content.utf8Size()
                                            << "incomingBytes=" << utf8_length(in.text);
                }
            }
        }

        if (!cleared && is_newer(localTime, in.time)) {
            if (conflictDebug)
                qCInfo(lcDataStore) << "DataStore: skip incoming page (local newer than remote)"
                                    << "pageId=" << in.pageId << "localUpdatedAt=" << row.updatedAt
                                    << "remoteUpdatedAt=" << in.updatedAt << "localBytes=" << row.content.utf8Size()
                                    << "remoteBytes=" << (in.carries ? utf8_length(in.text) : qsizetype(-1));
            return Outcome::Skipped;
        }

        // A record made on top of the stored version continues it: nothing
        // of this device's version is lost, so there is no conflict to test.
        const bool continues = baseIsStored && !conflict.exists;
        if (!cleared && !continues && row.exists && !row.updatedAt.isEmpty() && !row.lastSyncedAt.isEmpty()) {
            const std::optional<qint64> base = time_msecs(row.lastSyncedAt);
            if (in.time && localTime && base) {
                const bool localChanged = is_newer(localTime, base);
                const bool remoteChanged = is_newer(in.time, base);
                if (localChanged != remoteChanged && in.carries && conflictDebug)
                    qCInfo(lcDataStore) << "DataStore: conflict skipped (one side unchanged since base)"
                                        << "pageId=" << in.pageId << "localChangedSinceBase=" << localChanged
                                        << "remoteChangedSinceBase=" << remoteChanged
                                        << "baseUpdatedAt=" << row.lastSyncedAt << "localUpdatedAt=" << row.updatedAt
                                        << "remoteUpdatedAt=" << in.updatedAt;
                if (localChanged && remoteChanged && in.carries) {
                    if (normalize_title(row.title) == in.title && row.content.equals(in.text)) {
                        if (conflictDebug)
                            qCInfo(lcDataStore) << "DataStore: conflict skipped (content converged)"
                                                << "pageId=" << in.pageId << "baseUpdatedAt=" << row.lastSyncedAt
                                                << "localUpdatedAt=" << row.updatedAt
                                                << "remoteUpdatedAt=" << in.updatedAt;
                    } else {
                        // Without its conflict row the local version would
                        // have no second copy: the record is passed over.
                        QString baseText;
                        if (!lastSynced(in.pageId, row, &baseText, error))
                            return Outcome::Failed;
                        if (!run(upsertConflict,
                                 {in.pageId, row.lastSyncedAt, row.updatedAt, in.updatedAt, row.lastSyncedTitle,
                                  row.title, in.title, localDevice, remoteDevice, baseText, row.content.text(),
                                  in.text},
                                 error)) {
                            *error = QStringLiteral("could not record the conflict: ") + *error;
                            return Outcome::Failed;
                        }
                        qCInfo(lcDataStore) << "DataStore: conflict detected"
                                            << "pageId=" << in.pageId << "baseUpdatedAt=" << row.lastSyncedAt
                                            << "localUpdatedAt=" << row.updatedAt << "remoteUpdatedAt=" << in.updatedAt
                                            << "localBytes=" << row.content.utf8Size()
                                            << "remoteBytes=" << utf8_length(in.text);
                        fx.conflictRecorded = true;
                        return Outcome::Done;
                    }
                }
            }
        }

        // Unchanged: same title, text and place. Only the synced state moves.
        if (row.exists && in.carries && normalize_title(row.title) == in.title && same_place(row, in)
            && row.content.equals(in.text)) {
            if (!removeTombstone())
                return Outcome::Failed;
            if (!row.syncedIsCurrent) {
                if (!run(markSynced, {in.pageId, in.pageId}, error))
                    return Outcome::Failed;
                if (!conflict.exists || cleared) {
                    PageRow updated = row;
                    updated.lastSyncedAt = row.updatedAt;
                    updated.lastSyncedTitle = row.title;
                    updated.lastSyncedContent = row.content.text();
                    updated.syncedIsCurrent = true;
                    fx.row = updated;
                }
            }
            if (journal.contains(in.pageId)) {
                if (!run(deleteJournal, {in.pageId}, error))
                    return Outcome::Failed;
                fx.journalRemoved = true;
            }
            return Outcome::Done;
        }

        PageRow written = row;
        written.exists = true;
        written.notebookId = in.notebookId;
        written.title = in.title;
        written.parentId = text_or_empty(in.parentId);
        written.depth = in.depth;
        written.sortOrder = in.sortOrder;
        written.createdBy = first_non_empty({in.createdBy, row.createdBy, device});
        written.lastUpdatedBy = first_non_empty({in.lastUpdatedBy, row.lastUpdatedBy, device});
        written.lastSyncedAt = in.updatedAt;
        written.lastSyncedTitle = in.title;
        written.updatedAt = in.updatedAt;
        written.syncedIsCurrent = true;

        // A title or place change arriving over a text this device has and
        // the sender may not: the sender's version (its time and title, the
        // text it was made on) becomes the synced state, and the local text
        // is journalled as a change after it, so it still goes out and
        // lands there as a direct successor.
        std::optional<JournalBase> rebased;
        bool patchAgainstBase = false;
        if (!in.carries && !continues && !conflict.exists) {
            JournalBase known;
            if (const auto pending = journal.constFind(in.pageId); pending != journal.cend()) {
                known = *pending;
            } else {
                known.updatedAt = row.lastSyncedAt;
                if (!lastSynced(in.pageId, row, &known.content, error))
                    return Outcome::Failed;
            }
            if (!row.content.equals(known.content)) {
                rebased = JournalBase{in.updatedAt, known.content};
                // A patch only when the sender's text is certainly the known one.
                patchAgainstBase = same_instant(in.baseUpdatedAt, known.updatedAt);
                written.lastSyncedContent = known.content;
                written.updatedAt = timestamp_after(in.updatedAt);
                written.lastUpdatedBy = device;
                written.syncedIsCurrent = false;
            }
        }
        if (in.carries) {
            written.content = PageText::fromText(in.text);
            written.lastSyncedContent = in.text;
        } else if (!rebased && !conflict.exists) {
            // The sender holds this text: it continued this version, or it is
            // the text both last agreed on.
            written.lastSyncedContent = row.content.text();
        } else if (!rebased) {
            QString kept;
            if (!lastSynced(in.pageId, row, &kept, error))
                return Outcome::Failed;
            written.lastSyncedContent = kept;
            written.syncedIsCurrent = false;
        }
        // A journal row goes when the stored text is replaced or known to
        // the sender; one holding an unsent text change stays.
        bool dropJournal = false;
        if (const auto pending = journal.constFind(in.pageId); pending != journal.cend())
            dropJournal = in.carries || continues || rebased || row.content.equals(pending->content);

        if (!removeTombstone())
            return Outcome::Failed;
        if (!run(upsertPage,
                 {in.pageId, written.notebookId, written.title, in.parentId, written.content.text(), written.depth,
                  written.sortOrder, written.createdBy, written.lastUpdatedBy, written.lastSyncedAt,
                  written.lastSyncedTitle,
                  written.lastSyncedContent && written.content.equals(*written.lastSyncedContent)
                      ? written.content.text()
                      : written.lastSyncedContent.value_or(QString()),
                  written.updatedAt},
                 error))
            return Outcome::Failed;
        if (dropJournal) {
            if (!run(deleteJournal, {in.pageId}, error))
                return Outcome::Failed;
            fx.journalRemoved = true;
        }
        if (rebased) {
            // An empty base text makes the journal carry the whole text.
            if (!savepoint.ensure()) {
                *error = savepoint.errorText();
                return Outcome::Failed;
            }
            if (!mark_page_pending_for_sync(m_db, in.pageId, rebased->updatedAt,
                                            patchAgainstBase ? rebased->content : QStringLiteral(""),
                                            written.updatedAt, written.content.text())) {
                *error = QStringLiteral("could not journal the local text");
                return Outcome::Failed;
            }
            fx.journalRemoved = false;
            fx.journal = JournalBase{rebased->updatedAt, patchAgainstBase ? rebased->content : QStringLiteral("")};
        }
        fx.changed = true;
        fx.contentChanged = in.carries;
        fx.row = written;
        return Outcome::Done;
    };

    for (const QVariant& element : pages) {
        const QVariantMap map = element.toMap();
        Incoming in;
        in.pageId = map.value(QLatin1String(sync_keys::pageId)).toString();
        if (in.pageId.isEmpty())
            continue;
        const QString rawTime = map.value(QLatin1String(sync_keys::updatedAt)).toString().trimmed();
        in.time = rawTime.isEmpty() ? std::nullopt : time_msecs(rawTime);
        if (!in.time) {
            // A missing or unreadable time must not win over a stored version.
            qCInfo(lcDataStore) << "DataStore: skip incoming page with missing or invalid timestamp"
                                << "pageId=" << in.pageId << "updatedAt=" << rawTime;
            continue;
        }
        // The store's own form is already normal.
        in.updatedAt = is_canonical_time_shape(rawTime) ? rawTime : normalize_timestamp(rawTime);
        in.notebookId = map.contains(QLatin1String(sync_keys::notebookId))
                            ? text_or_empty(map.value(QLatin1String(sync_keys::notebookId)).toString())
                            : defaultNotebook;
        in.title = normalize_title(map.value(QLatin1String(sync_keys::title)));
        in.createdBy = map.value(QLatin1String(sync_keys::createdBy)).toString().trimmed();
        in.lastUpdatedBy = map.value(QLatin1String(sync_keys::lastUpdatedBy)).toString().trimmed();
        in.remoteDeviceName = map.value(QLatin1String(sync_keys::remoteDeviceName)).toString().trimmed();
        in.parentId = normalize_parent_id(map.value(QLatin1String(sync_keys::parentId)));
        in.baseUpdatedAt = map.value(QLatin1String(sync_keys::baseUpdatedAt)).toString();
        in.depth = map.value(QLatin1String(sync_keys::depth)).toInt();
        in.sortOrder = map.value(QLatin1String(sync_keys::sortOrder)).toInt();

        const PageRow row = pageMap.value(in.pageId);
        if (map.contains(QLatin1String(sync_keys::contentMarkdown))) {
            in.carries = true;
            in.text = text_or_empty(map.value(QLatin1String(sync_keys::contentMarkdown)).toString());
        } else if (const QString patch = map.value(QLatin1String(sync_keys::contentPatch)).toString();
                   !patch.isEmpty()) {
            // A patch holds line numbers only: it is applied to the very text
            // it was made from, never to another version.
            // Either way the sender's version is not dropped: its whole
            // text is asked for and meets the conflict test then.
            if (!row.exists || !same_instant(in.baseUpdatedAt, row.updatedAt)) {
                qCDebug(lcDataStore) << "DataStore: skip incoming patch (base is not the stored version)"
                                     << "pageId=" << in.pageId << "baseUpdatedAt=" << in.baseUpdatedAt
                                     << "localUpdatedAt=" << row.updatedAt;
                wanted.append(in.pageId);
                continue;
            }
            // Two devices can hold different texts under one time; the
            // sender says which text it patched (older senders do not).
            if (const QString baseHash = map.value(QLatin1String(sync_keys::baseContentHash)).toString();
                !baseHash.isEmpty() && baseHash != page_text_hash_utf8(row.content.text().toUtf8())) {
                qCDebug(lcDataStore) << "DataStore: skip incoming patch (base text is not the stored text)"
                                     << "pageId=" << in.pageId << "baseUpdatedAt=" << in.baseUpdatedAt;
                wanted.append(in.pageId);
                continue;
            }
            const std::optional<QString> patched = TextDiff::tryApplyContentPatch(row.content.text(), patch);
            if (!patched) {
                qCDebug(lcDataStore) << "DataStore: skip incoming patch (does not fit)" << "pageId=" << in.pageId;
                wanted.append(in.pageId);
                continue;
            }
            in.carries = true;
            in.text = *patched;
        } else if (!row.exists) {
            // A title or place alone is no page: creating an empty one would
            // later travel back over the peer's real text.
            qCDebug(lcDataStore) << "DataStore: skip incoming page without content (not stored here)"
                                 << "pageId=" << in.pageId;
            wanted.append(in.pageId);
            continue;
        } else if (!same_instant(in.baseUpdatedAt, row.updatedAt)) {
            // A title or place made on a version this device may not have:
            // its text, whatever this record does, comes in full as well.
            wanted.append(in.pageId);
        }

        if (conflictDebug && in.carries)
            qCInfo(lcDataStore) << "DataStore: applyPageUpdates incoming page" << "pageId=" << in.pageId
                                << "remoteUpdatedAt=" << in.updatedAt << "remoteBytes=" << utf8_length(in.text);

        Effects fx;
        QString error;
        const Outcome outcome = handle(in, fx, &error);
        if (outcome == Outcome::Failed) {
            savepoint.rollback();
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page update:" << error;
            continue;
        }
        if (!savepoint.release()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page update:" << savepoint.errorText();
            continue;
        }
        if (fx.tombstoneRemoved)
            tombstones.remove(in.pageId);
        if (fx.conflictCleared)
            clearedAny = true;
        if (fx.conflictRecorded)
            recorded.insert(in.pageId);
        if (fx.row)
            pageMap.insert(in.pageId, *fx.row);
        if (fx.journalRemoved)
            journal.remove(in.pageId);
        if (fx.journal)
            journal.insert(in.pageId, *fx.journal);
        if (fx.contentChanged)
            contentChanged.insert(in.pageId);
        changed = changed || fx.changed;
    }

    const bool committed = tx.commit();

    const qint64 elapsed = timer.isValid() ? timer.elapsed() : -1;
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::applyPageUpdates count=" << pages.size()
                            << "changed=" << (committed && changed) << "contentChanged=" << contentChanged.size()
                            << "conflicts=" << recorded.size() << "elapsed_ms=" << qMax<qint64>(elapsed, 0);
    network::write_sync_trace(QStringLiteral("apply_page_updates_done"),
                              QJsonObject{{QStringLiteral("count"), static_cast<qint64>(pages.size())},
                                          {QStringLiteral("changed"), committed && changed},
                                          {QStringLiteral("contentChanged"), static_cast<qint64>(contentChanged.size())},
                                          {QStringLiteral("conflicts"), static_cast<qint64>(recorded.size())},
                                          {QStringLiteral("elapsedMs"), elapsed}});
    if (!wanted.isEmpty()) {
        wanted.removeDuplicates();
        emit pageTextsWanted(wanted);
    }
    if (!committed)
        return;

    if (changed) {
        if (sync_profile_enabled())
            qCDebug(lcDataStore) << "DataStore: applyPageUpdates changed";
        for (const QString& id : std::as_const(contentChanged)) {
            network::write_sync_trace(QStringLiteral("page_content_changed"),
                                      QJsonObject{{QStringLiteral("pageId"), id},
                                                  {QStringLiteral("source"), QStringLiteral("applyPageUpdates")}});
            emit pageContentChanged(id);
        }
        emit pagesChanged();
    }
    if (!recorded.isEmpty()) {
        emit pageConflictsChanged();
        for (const QString& id : std::as_const(recorded)) {
            const QVariantMap conflict = getPageConflict(id);
            if (!conflict.isEmpty())
                emit pageConflictDetected(conflict);
        }
    }
    if (clearedAny)
        emit pageConflictsChanged();
}

} // namespace vorn::ui
