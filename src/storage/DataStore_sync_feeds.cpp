// What the store sends to peers: the change feeds of pages, page tombstones,
// notebooks, notebook tombstones and blocks (full or after a keyset cursor),
// the pending-page journal with its marking, and the page manifest with the
// pages a peer's manifest shows it lacks.

#include "DataStore.h"

#include "datastore_schema.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "page_store_support.h"
#include "sync_trace.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <vector>

namespace vorn::ui {

namespace {

using RecordBuilder = QVariantMap (*)(const QSqlQuery&);

// One feed: its statement parts and the record form of its rows.
struct FeedShape {
    const char* name;      // of the full feed's method; the since feed adds "Since"
    const char* select;    // "SELECT … FROM table"
    const char* fullOrder; // order of the full feed
    const char* timeColumn;
    const char* idColumn;
    RecordBuilder record;
};

QString text_at(const QSqlQuery& q, int column)
{
    return text_or_empty(q.value(column).toString());
}

// Keys are shared strings inserted in ascending order: feeds build one map
// per row of a table.
struct KeyCache {
    QString blockId = QString::fromLatin1(sync_keys::blockId);
    QString blockType = QString::fromLatin1(sync_keys::blockType);
    QString checked = QString::fromLatin1(sync_keys::checked);
    QString collapsed = QString::fromLatin1(sync_keys::collapsed);
    QString content = QString::fromLatin1(sync_keys::content);
    QString contentMarkdown = QString::fromLatin1(sync_keys::contentMarkdown);
    QString contentPatch = QString::fromLatin1(sync_keys::contentPatch);
    QString baseUpdatedAt = QString::fromLatin1(sync_keys::baseUpdatedAt);
    QString baseContentHash = QString::fromLatin1(sync_keys::baseContentHash);
    QString createdBy = QString::fromLatin1(sync_keys::createdBy);
    QString deletedAt = QString::fromLatin1(sync_keys::deletedAt);
    QString depth = QString::fromLatin1(sync_keys::depth);
    QString headingLevel = QString::fromLatin1(sync_keys::headingLevel);
    QString language = QString::fromLatin1(sync_keys::language);
    QString lastUpdatedBy = QString::fromLatin1(sync_keys::lastUpdatedBy);
    QString name = QString::fromLatin1(sync_keys::name);
    QString notebookId = QString::fromLatin1(sync_keys::notebookId);
    QString otherBaseContentHash = QString::fromLatin1(sync_keys::otherBaseContentHash);
    QString otherBaseUpdatedAt = QString::fromLatin1(sync_keys::otherBaseUpdatedAt);
    QString pageId = QString::fromLatin1(sync_keys::pageId);
    QString parentId = QString::fromLatin1(sync_keys::parentId);
    QString sortOrder = QString::fromLatin1(sync_keys::sortOrder);
    QString title = QString::fromLatin1(sync_keys::title);
    QString titleUpdatedAt = QString::fromLatin1(sync_keys::titleUpdatedAt);
    QString placeUpdatedAt = QString::fromLatin1(sync_keys::placeUpdatedAt);
    QString updatedAt = QString::fromLatin1(sync_keys::updatedAt);
    QString contentHash = QString::fromLatin1(sync_keys::contentHash);
};

const KeyCache& keys()
{
    static const KeyCache cache;
    return cache;
}

void put(QVariantMap& record, const QString& key, const QVariant& value)
{
    record.insert(record.cend(), key, value);
}

// Columns: id, notebook_id, title, parent_id, content_markdown, depth,
// sort_order, created_by, last_updated_by, updated_at, title_updated_at,
// place_updated_at.
// A page whose merged text awaits acceptance is left out.
constexpr auto kPageColumns = "SELECT id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
                              "created_by, last_updated_by, updated_at, title_updated_at, place_updated_at FROM "
                              "(SELECT * FROM pages p WHERE NOT " VORN_MERGE_AWAITS_ACCEPTANCE("p.id") ")";

// The times of the title and of the place go only when known, so a record
// without them reads as one of an older peer.
void put_field_time(QVariantMap& record, const QString& key, const QString& time)
{
    if (!time.isEmpty())
        put(record, key, time);
}

QVariantMap full_page_record(const QString& id, const QString& notebookId, const QString& title,
                             const QString& parentId, const QString& content, int depth, int sortOrder,
                             const QString& createdBy, const QString& lastUpdatedBy, const QString& updatedAt,
                             const QString& titleUpdatedAt, const QString& placeUpdatedAt)
{
    const KeyCache& k = keys();
    QVariantMap record;
    put(record, k.contentMarkdown, content);
    put(record, k.createdBy, createdBy);
    put(record, k.depth, depth);
    put(record, k.lastUpdatedBy, lastUpdatedBy);
    put(record, k.notebookId, notebookId);
    put(record, k.pageId, id);
    put(record, k.parentId, parentId);
    put_field_time(record, k.placeUpdatedAt, placeUpdatedAt);
    put(record, k.sortOrder, sortOrder);
    put(record, k.title, title);
    put_field_time(record, k.titleUpdatedAt, titleUpdatedAt);
    put(record, k.updatedAt, updatedAt);
    return record;
}

QVariantMap page_record(const QSqlQuery& q)
{
    return full_page_record(text_at(q, 0), text_at(q, 1), text_at(q, 2), text_at(q, 3), text_at(q, 4),
                            q.value(5).toInt(), q.value(6).toInt(), text_at(q, 7), text_at(q, 8), text_at(q, 9),
                            text_at(q, 10), text_at(q, 11));
}

QVariantMap deleted_page_record(const QSqlQuery& q)
{
    const KeyCache& k = keys();
    QVariantMap record;
    put(record, k.deletedAt, text_at(q, 1));
    put(record, k.pageId, text_at(q, 0));
    return record;
}

QVariantMap notebook_record(const QSqlQuery& q)
{
    const KeyCache& k = keys();
    QVariantMap record;
    put(record, k.name, text_at(q, 1));
    put(record, k.notebookId, text_at(q, 0));
    put(record, k.sortOrder, q.value(2).toInt());
    put(record, k.updatedAt, text_at(q, 3));
    return record;
}

QVariantMap deleted_notebook_record(const QSqlQuery& q)
{
    const KeyCache& k = keys();
    QVariantMap record;
    put(record, k.deletedAt, text_at(q, 1));
    put(record, k.notebookId, text_at(q, 0));
    return record;
}

QVariantMap block_record(const QSqlQuery& q)
{
    const KeyCache& k = keys();
    QVariantMap record;
    put(record, k.blockId, text_at(q, 0));
    put(record, k.blockType, text_at(q, 2));
    put(record, k.checked, q.value(5).toInt() != 0);
    put(record, k.collapsed, q.value(6).toInt() != 0);
    put(record, k.content, text_at(q, 3));
    put(record, k.depth, q.value(4).toInt());
    put(record, k.headingLevel, q.value(8).toInt());
    put(record, k.language, text_at(q, 7));
    put(record, k.pageId, text_at(q, 1));
    put(record, k.sortOrder, q.value(9).toInt());
    put(record, k.updatedAt, text_at(q, 10));
    return record;
}

const FeedShape kPagesFeed{"getPagesForSync", kPageColumns, "ORDER BY sort_order, created_at", "updated_at", "id", page_record};
const FeedShape kDeletedPagesFeed{"getDeletedPagesForSync", "SELECT page_id, deleted_at FROM deleted_pages", "ORDER BY deleted_at, page_id",
                                 "deleted_at", "page_id", deleted_page_record};
const FeedShape kNotebooksFeed{"getNotebooksForSync", "SELECT id, name, sort_order, updated_at FROM notebooks", "ORDER BY updated_at, id",
                              "updated_at", "id", notebook_record};
const FeedShape kDeletedNotebooksFeed{"getDeletedNotebooksForSync", "SELECT notebook_id, deleted_at FROM deleted_notebooks",
                                     "ORDER BY deleted_at, notebook_id", "deleted_at", "notebook_id",
                                     deleted_notebook_record};
const FeedShape kBlocksFeed{"getBlocksForSync", "SELECT id, page_id, block_type, content, depth, checked, collapsed, language, "
                           "heading_level, sort_order, updated_at FROM blocks",
                           "ORDER BY page_id, sort_order, created_at", "updated_at", "id", block_record};

struct FeedResult {
    QVariantList records;
    bool ok = true;
    QString error;
};

// The full feed when `cursorTime` is empty, else the rows after the cursor:
// a later time, or the same time with a greater id.
FeedResult run_feed(const QSqlDatabase& db, const FeedShape& shape, const QString& cursorTime, const QString& cursorId)
{
    FeedResult result;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = false;
    if (cursorTime.isEmpty()) {
        ok = q.exec(QString::fromLatin1(shape.select) + QLatin1Char(' ') + QString::fromLatin1(shape.fullOrder));
    } else {
        const QString time = QString::fromLatin1(shape.timeColumn);
        const QString id = QString::fromLatin1(shape.idColumn);
        ok = q.prepare(QString::fromLatin1(shape.select) + QStringLiteral(" WHERE %1 > ? OR (%1 = ? AND %2 > ?) "
                                                                         "ORDER BY %1, %2")
                                                              .arg(time, id));
        if (ok) {
            q.addBindValue(cursorTime);
            q.addBindValue(cursorTime);
            q.addBindValue(text_or_empty(cursorId));
            ok = q.exec();
        }
    }
    if (!ok) {
        result.ok = false;
        result.error = q.lastError().text();
        return result;
    }
    while (q.next())
        result.records.append(shape.record(q));
    if (q.lastError().isValid()) {
        // A step that failed part-way through is a failed read, not a shorter list.
        result.ok = false;
        result.error = q.lastError().text();
        result.records.clear();
    }
    return result;
}

// A feed whose failure is reported by the store and gives the empty list.
QVariantList reported_feed(const DataStore& store, const QSqlDatabase& db, const FeedShape& shape,
                           const QString& cursorTime, const QString& cursorId)
{
    FeedResult result = run_feed(db, shape, cursorTime, cursorId);
    if (!result.ok)
        report_sync_failure(store,
                            QString::fromLatin1(shape.name) + (cursorTime.isEmpty() ? QString() : QStringLiteral("Since"))
                                + QStringLiteral(" query failed"),
                            result.error);
    return result.records;
}

} // namespace

QVariantList DataStore::getPagesForSync()
{
    if (!m_ready) {
        qCWarning(lcDataStore) << "DataStore: Not initialized";
        return {};
    }
    QElapsedTimer timer;
    if (sync_profile_enabled())
        timer.start();
    const FeedResult result = run_feed(m_db, kPagesFeed, QString(), QString());
    if (!result.ok)
        report_sync_failure(*this, QStringLiteral("getPagesForSync query failed"), result.error);
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::getPagesForSync count=" << result.records.size()
                            << "elapsed_ms=" << (timer.isValid() ? timer.elapsed() : 0);
    qCDebug(lcDataStore) << "DataStore: getPagesForSync count=" << result.records.size();
    return result.records;
}

QVariantList DataStore::getPagesForSyncSince(const QString& updatedAtCursor, const QString& pageIdCursor)
{
    if (updatedAtCursor.isEmpty())
        return getPagesForSync();
    if (!m_ready) {
        qCWarning(lcDataStore) << "DataStore: Not initialized";
        return {};
    }
    QElapsedTimer timer;
    if (sync_profile_enabled())
        timer.start();
    const FeedResult result = run_feed(m_db, kPagesFeed, updatedAtCursor, pageIdCursor);
    if (!result.ok) {
        report_sync_failure(*this, QStringLiteral("getPagesForSyncSince query failed"), result.error);
        return {};
    }
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::getPagesForSyncSince count=" << result.records.size()
                            << "cursorAt=" << updatedAtCursor << "cursorId=" << pageIdCursor
                            << "elapsed_ms=" << (timer.isValid() ? timer.elapsed() : 0);
    qCDebug(lcDataStore) << "DataStore: getPagesForSyncSince count=" << result.records.size()
                         << "cursorAt=" << updatedAtCursor << "cursorId=" << pageIdCursor;
    return result.records;
}

QVariantList DataStore::getDeletedPagesForSync()
{
    return getDeletedPagesForSyncSince(QString(), QString());
}

QVariantList DataStore::getDeletedPagesForSyncSince(const QString& deletedAtCursor, const QString& pageIdCursor)
{
    if (!m_ready)
        return {};
    QVariantList records = reported_feed(*this, m_db, kDeletedPagesFeed, deletedAtCursor, pageIdCursor);
    if (deletedAtCursor.isEmpty() || m_tombstonesToPassOn.isEmpty()) {
        if (deletedAtCursor.isEmpty())
            m_tombstonesToPassOn.clear();
        return records;
    }
    // A tombstone written under a time at or before the cursor would
    // otherwise reach the peers only at their next manifest exchange, and
    // until then a peer keeps a page that went here with its parent.
    const QStringList ids(m_tombstonesToPassOn.cbegin(), m_tombstonesToPassOn.cend());
    m_tombstonesToPassOn.clear();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT page_id, deleted_at FROM deleted_pages WHERE page_id IN (%1) "
                                  "AND (deleted_at < ? OR (deleted_at = ? AND page_id <= ?)) ORDER BY deleted_at, page_id")
                       .arg(sql_placeholders(ids.size())))) {
        report_sync_failure(*this, QStringLiteral("getDeletedPagesForSyncSince query failed"), q.lastError().text());
        return records;
    }
    for (const QString& id : ids)
        q.addBindValue(id);
    q.addBindValue(deletedAtCursor);
    q.addBindValue(deletedAtCursor);
    q.addBindValue(text_or_empty(pageIdCursor));
    if (!q.exec()) {
        report_sync_failure(*this, QStringLiteral("getDeletedPagesForSyncSince query failed"), q.lastError().text());
        return records;
    }
    QVariantList behind;
    while (q.next())
        behind.append(deleted_page_record(q));
    return behind + records;
}

QVariantList DataStore::getNotebooksForSync()
{
    return getNotebooksForSyncSince(QString(), QString());
}

QVariantList DataStore::getNotebooksForSyncSince(const QString& updatedAtCursor, const QString& notebookIdCursor)
{
    if (!m_ready)
        return {};
    // The default notebook exists unless it was deleted (its tombstone holds).
    ensureDefaultNotebook();
    return reported_feed(*this, m_db, kNotebooksFeed, updatedAtCursor, notebookIdCursor);
}

QVariantList DataStore::getDeletedNotebooksForSync()
{
    return getDeletedNotebooksForSyncSince(QString(), QString());
}

QVariantList DataStore::getDeletedNotebooksForSyncSince(const QString& deletedAtCursor,
                                                        const QString& notebookIdCursor)
{
    if (!m_ready)
        return {};
    return reported_feed(*this, m_db, kDeletedNotebooksFeed, deletedAtCursor, notebookIdCursor);
}

QVariantList DataStore::getBlocksForSync()
{
    return getBlocksForSyncSince(QString(), QString());
}

QVariantList DataStore::getBlocksForSyncSince(const QString& updatedAtCursor, const QString& blockIdCursor)
{
    if (!m_ready)
        return {};
    return reported_feed(*this, m_db, kBlocksFeed, updatedAtCursor, blockIdCursor);
}

QVariantList DataStore::getPendingPagesForSync()
{
    if (!m_ready) {
        qCWarning(lcDataStore) << "DataStore: Not initialized";
        return {};
    }
    // Read through SQLite's own interface: only the text a record carries is
    // made a string (converted by SQLite, as Qt's driver has it), and the
    // base is named by the hash its row stored. A row journalled before the
    // hash was stored has none; its base text is read and hashed instead.
    // Column 13 is the page's own text for a row of a page the peers never
    // had (no base) that carries no text: a new page must arrive whole,
    // since a record without text never creates a page on the other side.
    constexpr auto sql =
        "SELECT p.id, p.notebook_id, p.title, p.parent_id, p.depth, p.sort_order, "
        "p.created_by, p.last_updated_by, p.updated_at, "
        "s.base_updated_at, s.content_patch, s.content_markdown, s.force_full, "
        "CASE WHEN s.base_updated_at = '' AND s.content_patch = '' AND s.content_markdown IS NULL "
        "AND s.force_full = 0 THEN p.content_markdown END, "
        "s.base_content_hash, CASE WHEN s.base_updated_at != '' AND s.base_content_hash = '' "
        "THEN CAST(s.base_content_markdown AS BLOB) END, s.other_base_updated_at, s.other_base_content_hash, "
        "CASE WHEN s.other_base_updated_at != '' THEN p.content_markdown END, "
        "p.title_updated_at, p.place_updated_at "
        "FROM pending_page_sync s "
        "JOIN pages p ON p.id = s.page_id "
        "WHERE NOT " VORN_MERGE_AWAITS_ACCEPTANCE("s.page_id") " "
        "ORDER BY s.updated_at, s.page_id";
    const KeyCache& k = keys();
    QVariantList records;
    RepeatedText notebookId, parentId, createdBy, lastUpdatedBy;
    const auto isNull = [](sqlite3_stmt* s, int column) { return sqlite3_column_type(s, column) == SQLITE_NULL; };
    const QString failure = read_rows(m_db, sql, {}, [&](sqlite3_stmt* s) {
        QVariantMap record;
        const bool forceFull = sqlite3_column_int(s, 12) != 0;
        // Ascending key order: baseContentHash, baseUpdatedAt, contentMarkdown | contentPatch, createdBy, …
        // Which text the change was made on: two devices can hold different
        // texts under one time, and a receiver whose version has the base
        // time but another text neither patches it nor takes the record for
        // one made on its version.
        const QString baseTime = column_text16(s, 9);
        if (!baseTime.isEmpty()) {
            QString hash = column_text16(s, 14);
            if (hash.isEmpty())
                hash = page_text_hash_utf8(column_bytes(s, 15));
            put(record, k.baseContentHash, hash);
        }
        put(record, k.baseUpdatedAt, baseTime);
        // A resolution goes whole: a patch fits only one of its two bases.
        if (!isNull(s, 18))
            put(record, k.contentMarkdown, column_text16(s, 18));
        else if (!forceFull && sqlite3_column_bytes(s, 10) > 0)
            put(record, k.contentPatch, column_text16(s, 10));
        else if (forceFull || !isNull(s, 11))
            put(record, k.contentMarkdown, column_text16(s, 11));
        else if (!isNull(s, 13))
            put(record, k.contentMarkdown, column_text16(s, 13));
        put(record, k.createdBy, createdBy.read16(s, 6));
        put(record, k.depth, sqlite3_column_int(s, 4));
        put(record, k.lastUpdatedBy, lastUpdatedBy.read16(s, 7));
        put(record, k.notebookId, notebookId.read16(s, 1));
        if (const QString otherTime = column_text16(s, 16); !otherTime.isEmpty()) {
            put(record, k.otherBaseContentHash, column_text16(s, 17));
            put(record, k.otherBaseUpdatedAt, otherTime);
        }
        put(record, k.pageId, column_text16(s, 0));
        put(record, k.parentId, parentId.read16(s, 3));
        put_field_time(record, k.placeUpdatedAt, column_text16(s, 20));
        put(record, k.sortOrder, sqlite3_column_int(s, 5));
        put(record, k.title, column_text16(s, 2));
        put_field_time(record, k.titleUpdatedAt, column_text16(s, 19));
        put(record, k.updatedAt, column_text16(s, 8));
        records.append(record);
    });
    if (!failure.isNull()) {
        report_sync_failure(*this, QStringLiteral("getPendingPagesForSync query failed"), failure);
        return {};
    }
    qCDebug(lcDataStore) << "DataStore: getPendingPagesForSync count=" << records.size();
    return records;
}

void DataStore::markPendingPagesSynced(const QVariantList& pages)
{
    if (!m_ready || pages.isEmpty())
        return;
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("mark pending page synced failed"));
    if (!tx.isOpen())
        return;
    // Compare-and-delete: a row goes only when it still describes the version
    // that was sent; a change journalled after the read keeps its row.
    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ? AND updated_at = ?"));
    // A page that never had a synced state takes the version its sent
    // change was made on when that version has a time (an example page as
    // seeded), else the version it was first sent in: a version sent is not
    // yet one the peer holds, and a peer's edit made without it must raise a
    // conflict here instead of silently replacing this device's version.
    QSqlQuery sentBase(m_db);
    sentBase.prepare(QStringLiteral(
        "SELECT base_updated_at, base_content_markdown FROM pending_page_sync WHERE page_id = ? AND updated_at = ?"));
    QSqlQuery firstSynced(m_db);
    firstSynced.prepare(QStringLiteral(
        "UPDATE pages SET last_synced_at = CASE WHEN ? = '' THEN updated_at ELSE ? END, last_synced_title = title, "
        "last_synced_content_markdown = CASE WHEN ? = '' THEN content_markdown ELSE ? END, %1 "
        "WHERE id = ? AND updated_at = ? AND (last_synced_at IS NULL OR last_synced_at = '') "
        "AND NOT EXISTS (SELECT 1 FROM page_conflicts WHERE page_id = ?)")
                            .arg(QLatin1String(syncedPlaceFromPage)));
    // The title and place of the version sent: a peer's change made on it
    // tells what that peer changed since.
    QSqlQuery sent(m_db);
    sent.prepare(QStringLiteral(
        "UPDATE pages SET last_sent_at = updated_at, last_sent_title = title, last_sent_notebook_id = notebook_id, "
        "last_sent_parent_id = IFNULL(parent_id, ''), last_sent_depth = depth, last_sent_sort_order = sort_order "
        "WHERE id = ? AND updated_at = ?"));
    RecordSavepoint savepoint(m_db);
    if (const QString err = first_prepare_error({&remove, &sentBase, &firstSynced, &sent}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    qint64 count = 0;
    for (const QVariant& element : pages) {
        const QVariantMap record = element.toMap();
        const QString pageId = record.value(QLatin1String(sync_keys::pageId)).toString();
        const QString updatedAt = record.value(QLatin1String(sync_keys::updatedAt)).toString();
        if (pageId.isEmpty() || updatedAt.isEmpty())
            continue;
        if (!savepoint.begin()) {
            qCWarning(lcDataStore).noquote() << "DataStore: mark pending page synced failed:" << savepoint.errorText();
            continue;
        }
        sentBase.addBindValue(pageId);
        sentBase.addBindValue(updatedAt);
        if (!sentBase.exec()) {
            qCWarning(lcDataStore).noquote() << "DataStore: mark pending page synced failed:" << sentBase.lastError().text();
            savepoint.rollback();
            continue;
        }
        QString baseAt = QStringLiteral("");
        QString baseText = QStringLiteral("");
        if (sentBase.next() && time_msecs(sentBase.value(0).toString())) {
            baseAt = sentBase.value(0).toString();
            baseText = text_or_empty(sentBase.value(1).toString());
        }
        sentBase.finish();
        remove.addBindValue(pageId);
        remove.addBindValue(updatedAt);
        if (!remove.exec()) {
            qCWarning(lcDataStore).noquote() << "DataStore: mark pending page synced failed:" << remove.lastError().text();
            savepoint.rollback();
            continue;
        }
        const int removed = remove.numRowsAffected();
        if (removed > 0) {
            firstSynced.addBindValue(baseAt);
            firstSynced.addBindValue(baseAt);
            firstSynced.addBindValue(baseAt);
            firstSynced.addBindValue(baseText);
            firstSynced.addBindValue(pageId);
            firstSynced.addBindValue(updatedAt);
            firstSynced.addBindValue(pageId);
            if (!firstSynced.exec()) {
                // Keep the row: the page goes out again rather than without a base.
                qCWarning(lcDataStore).noquote()
                    << "DataStore: mark pending page synced failed:" << firstSynced.lastError().text();
                savepoint.rollback();
                continue;
            }
            sent.addBindValue(pageId);
            sent.addBindValue(updatedAt);
            if (!sent.exec()) {
                qCWarning(lcDataStore).noquote()
                    << "DataStore: mark pending page synced failed:" << sent.lastError().text();
                savepoint.rollback();
                continue;
            }
        }
        if (!savepoint.release()) {
            qCWarning(lcDataStore).noquote() << "DataStore: mark pending page synced failed:" << savepoint.errorText();
            continue;
        }
        count += removed > 0 ? removed : 0;
    }
    if (!tx.commit())
        count = 0;
    network::write_sync_trace(QStringLiteral("pending_page_sync_mark_sent"), QJsonObject{{QStringLiteral("count"), count}});
}

QVariantList DataStore::takePageConfirmations()
{
    return std::exchange(m_pageConfirmations, {});
}

void DataStore::applyPageConfirmations(const QVariantList& confirmations)
{
    if (!m_ready || confirmations.isEmpty())
        return;
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("apply page confirmations failed"));
    if (!tx.isOpen())
        return;
    // The confirmed version as this device holds it: the page as it stands,
    // or, where a change was typed here since, the version that change was
    // made on when it is the one sent last (its title and place are kept).
    QSqlQuery held(m_db);
    // Read once, front to back: a scrollable result sets out a cache of
    // rows at every execution, most of a confirmation's cost.
    held.setForwardOnly(true);
    held.prepare(QStringLiteral(
        "SELECT p.updated_at, p.title, p.content_markdown, p.notebook_id, IFNULL(p.parent_id, ''), p.depth, "
        "p.sort_order, s.base_updated_at, s.base_content_markdown, p.last_sent_at, p.last_sent_title, "
        "p.last_sent_notebook_id, p.last_sent_parent_id, p.last_sent_depth, p.last_sent_sort_order, "
        "(SELECT a.synced_at FROM page_peer_sync a WHERE a.page_id = p.id AND a.peer_id = ?) "
        "FROM pages p LEFT JOIN pending_page_sync s ON s.page_id = p.id WHERE p.id = ?"));
    QSqlQuery agree(m_db);
    agree.setForwardOnly(true);
    agree.prepare(QLatin1String(upsert_peer_sync_sql));
    if (const QString err = first_prepare_error({&held, &agree}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }
    int count = 0;
    for (const QVariant& element : confirmations) {
        const QVariantMap confirmation = element.toMap();
        const QString pageId = confirmation.value(QLatin1String(sync_keys::pageId)).toString();
        const QString at = confirmation.value(QLatin1String(sync_keys::updatedAt)).toString();
        const QString hash = confirmation.value(QLatin1String(sync_keys::contentHash)).toString();
        const QString peer = confirmation.value(QLatin1String(sync_keys::remoteDeviceId)).toString();
        if (pageId.isEmpty() || hash.isEmpty() || peer.isEmpty() || !time_msecs(at))
            continue;
        held.addBindValue(peer);
        held.addBindValue(pageId);
        if (!held.exec()) {
            tx.abort(held.lastError().text());
            return;
        }
        if (!held.next()) {
            held.finish();
            continue;
        }
        // Only forward: a confirmation that crossed a newer record of the
        // peer tells nothing new.
        const QString agreedAt = text_or_empty(held.value(15).toString());
        QVariantList values;
        if (!agreedAt.isEmpty() && !is_newer(time_msecs(at), time_msecs(agreedAt))) {
        } else if (same_instant(held.value(0).toString(), at)
                   && page_content_hash(held.value(1).toString(), text_or_empty(held.value(2).toString()),
                                        held.value(3).toString(), held.value(4).toString(), held.value(5).toInt(),
                                        held.value(6).toInt())
                       == hash) {
            values = {pageId, peer, held.value(0), held.value(1), text_or_empty(held.value(2).toString()),
                      held.value(0), held.value(3), held.value(4), held.value(5), held.value(6)};
        } else if (same_instant(held.value(7).toString(), at) && same_instant(held.value(9).toString(), at)
                   && page_content_hash(held.value(10).toString(), text_or_empty(held.value(8).toString()),
                                        held.value(11).toString(), held.value(12).toString(), held.value(13).toInt(),
                                        held.value(14).toInt())
                       == hash) {
            values = {pageId, peer, held.value(7), held.value(10), text_or_empty(held.value(8).toString()),
                      held.value(7), held.value(11), held.value(12), held.value(13), held.value(14)};
        }
        held.finish();
        if (values.isEmpty())
            continue;
        for (const QVariant& value : values)
            agree.addBindValue(value);
        if (!agree.exec()) {
            tx.abort(agree.lastError().text());
            return;
        }
        ++count;
    }
    if (!tx.commit())
        return;
    network::write_sync_trace(QStringLiteral("page_confirmations_applied"),
                              QJsonObject{{QStringLiteral("received"), qint64(confirmations.size())},
                                          {QStringLiteral("agreed"), count}});
}

void DataStore::markPagesAsSynced(const QVariantList& pagesOrIds)
{
    if (!m_ready || pagesOrIds.isEmpty())
        return;
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("markPagesAsSynced failed"));
    if (!tx.isOpen())
        return;
    QSqlQuery update(m_db);
    update.prepare(QStringLiteral("UPDATE pages "
                                  "SET last_synced_at = updated_at, "
                                  "last_synced_title = title, "
                                  "last_synced_content_markdown = content_markdown, %1 "
                                  "WHERE id = ? "
                                  "AND NOT EXISTS (SELECT 1 FROM page_conflicts WHERE page_id = ?)")
                         .arg(QLatin1String(syncedPlaceFromPage)));
    if (const QString err = first_prepare_error({&update}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }
    for (const QVariant& element : pagesOrIds) {
        const QString pageId = element.canConvert<QVariantMap>()
                                   ? element.toMap().value(QLatin1String(sync_keys::pageId)).toString()
                                   : element.toString();
        if (pageId.isEmpty())
            continue;
        update.addBindValue(pageId);
        update.addBindValue(pageId);
        if (!update.exec())
            qCWarning(lcDataStore).noquote() << "DataStore: markPagesAsSynced failed:" << update.lastError().text();
    }
    tx.commit();
}

namespace {

// The place of a page in the page order "ORDER BY sort_order, created_at",
// kept beside a record: the pages are read unsorted (the database would sort
// every text along) and the small records are sorted here.
struct Ordered {
    int sortOrder;
    bool sortIsNull;
    QString createdAt;
    bool createdIsNull;
    QVariantMap record;
};

void sort_in_page_order(std::vector<Ordered>& rows)
{
    // SQLite's order: NULL first, then numbers, then texts by bytes.
    std::stable_sort(rows.begin(), rows.end(), [](const Ordered& a, const Ordered& b) {
        if (a.sortIsNull != b.sortIsNull)
            return a.sortIsNull;
        if (a.sortOrder != b.sortOrder)
            return a.sortOrder < b.sortOrder;
        if (a.createdIsNull != b.createdIsNull)
            return a.createdIsNull;
        return a.createdAt < b.createdAt;
    });
}

QVariantList records_of(std::vector<Ordered>& rows)
{
    sort_in_page_order(rows);
    QVariantList list;
    list.reserve(qsizetype(rows.size()));
    for (Ordered& row : rows)
        list.append(std::move(row.record));
    return list;
}

// Each page of an answer names the versions it was agreed on with a peer:
// versions this device held and went on from (but for a page back from a
// deletion, whose older agreed versions stay), none from before a text
// taken whole that did not go on from this device's own. The journal row
// that named the page's base is gone once its change went out; a device
// that was away then, holding the side a merge went on from, still learns
// from this that the merge was made on its version.
QString add_agreed_versions(const QSqlDatabase& db, std::vector<Ordered>& rows)
{
    QHash<QString, Ordered*> byId;
    QStringList ids;
    const QString pageIdKey = QString::fromLatin1(sync_keys::pageId);
    const QString updatedAtKey = QString::fromLatin1(sync_keys::updatedAt);
    for (Ordered& row : rows) {
        const QString id = row.record.value(pageIdKey).toString();
        byId.insert(id, &row);
        ids.append(id);
    }
    QSqlQuery any(db);
    if (!any.exec(QStringLiteral("SELECT 1 FROM page_peer_sync LIMIT 1")))
        return any.lastError().text();
    if (!any.next())
        return {};
    any.finish();
    constexpr qsizetype chunk = 500;
    for (qsizetype from = 0; from < ids.size(); from += chunk) {
        const QStringList part = ids.mid(from, chunk);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT s.page_id, s.synced_at, CAST(COALESCE(s.synced_content_markdown, "
                                 VORN_PAGE_SYNCED_TEXT("p") ", '') AS BLOB) FROM page_peer_sync s "
                                 "JOIN pages p ON p.id = s.page_id WHERE s.page_id IN (%1) AND s.synced_at != '' "
                                 "AND (p.went_on_from = '' OR s.synced_at >= p.went_on_from) "
                                 "ORDER BY s.page_id, s.peer_id")
                      .arg(sql_placeholders(part.size())));
        for (const QString& id : part)
            q.addBindValue(id);
        if (!q.exec())
            return q.lastError().text();
        while (q.next()) {
            Ordered* row = byId.value(text_at(q, 0));
            const QString at = text_at(q, 1);
            // The page's own version needs no naming: a holder of it has it.
            if (!row || same_instant(at, row->record.value(updatedAtKey).toString()))
                continue;
            QVariantList versions = row->record.value(QLatin1String(sync_keys::madeOnVersions)).toList();
            versions.append(QVariantMap{{updatedAtKey, at},
                                        {QString::fromLatin1(sync_keys::baseContentHash),
                                         page_text_hash_utf8(q.value(2).toByteArray())}});
            row->record.insert(QLatin1String(sync_keys::madeOnVersions), versions);
        }
        if (q.lastError().isValid())
            return q.lastError().text();
    }
    return {};
}

} // namespace

QVariantList DataStore::getPageManifest() const
{
    if (!m_ready)
        return {};
    QElapsedTimer timer;
    if (sync_profile_enabled())
        timer.start();
    // The text is hashed as the database holds it (UTF-8), never decoded.
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, updated_at, CAST(title AS BLOB), CAST(content_markdown AS BLOB), "
                               "CAST(notebook_id AS BLOB), CAST(IFNULL(parent_id, '') AS BLOB), depth, sort_order, "
                               "created_at FROM pages"))) {
        report_sync_failure(*this, QStringLiteral("getPageManifest query failed"), q.lastError().text());
        return {};
    }
    const KeyCache& k = keys();
    std::vector<Ordered> rows;
    while (q.next()) {
        QVariantMap entry;
        put(entry, k.contentHash,
            page_content_hash_utf8(q.value(2).toByteArray(), q.value(3).toByteArray(), q.value(4).toByteArray(),
                                   q.value(5).toByteArray(), q.value(6).toInt(), q.value(7).toInt()));
        put(entry, k.pageId, text_at(q, 0));
        put(entry, k.updatedAt, text_at(q, 1));
        rows.push_back({q.value(7).toInt(), q.isNull(7), q.value(8).toString(), q.isNull(8), std::move(entry)});
    }
    if (q.lastError().isValid()) {
        report_sync_failure(*this, QStringLiteral("getPageManifest query failed"), q.lastError().text());
        return {};
    }
    const QVariantList entries = records_of(rows);
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::getPageManifest count=" << entries.size()
                            << "elapsed_ms=" << (timer.isValid() ? timer.elapsed() : 0);
    qCDebug(lcDataStore) << "DataStore: getPageManifest count=" << entries.size();
    return entries;
}

QVariantList DataStore::getPagesForSyncFiltered(const QVariantList& peerManifest) const
{
    if (!m_ready)
        return {};
    struct PeerEntry {
        QString hash;
        std::optional<qint64> time;
    };
    QHash<QString, PeerEntry> peer;
    peer.reserve(peerManifest.size());
    for (const QVariant& element : peerManifest) {
        const QVariantMap entry = element.toMap();
        const QString pageId = entry.value(QLatin1String(sync_keys::pageId)).toString();
        if (!pageId.isEmpty())
            peer.insert(pageId, {entry.value(QLatin1String(sync_keys::contentHash)).toString(),
                                 time_msecs(entry.value(QLatin1String(sync_keys::updatedAt)).toString())});
    }

    QElapsedTimer timer;
    if (sync_profile_enabled())
        timer.start();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // A page with an unsent change names what the change was made on, as
    // its journal record would: the receiver judges the whole text against
    // that version, not against what it last agreed with this device.
    if (!q.exec(QStringLiteral("SELECT p.id, p.notebook_id, CAST(p.title AS BLOB), p.parent_id, "
                               "CAST(p.content_markdown AS BLOB), p.depth, p.sort_order, p.created_by, "
                               "p.last_updated_by, p.updated_at, p.created_at, p.title_updated_at, p.place_updated_at, "
                               "s.base_updated_at, CASE WHEN s.base_updated_at != '' AND s.base_content_hash = '' "
                               "THEN CAST(s.base_content_markdown AS BLOB) END, s.other_base_updated_at, "
                               "s.other_base_content_hash, s.base_content_hash "
                               "FROM pages p LEFT JOIN pending_page_sync s ON s.page_id = p.id "
                               "WHERE NOT " VORN_MERGE_AWAITS_ACCEPTANCE("p.id")))) {
        report_sync_failure(*this, QStringLiteral("getPagesForSyncFiltered query failed"), q.lastError().text());
        return {};
    }
    std::vector<Ordered> rows;
    qsizetype filteredOut = 0;
    while (q.next()) {
        const QString id = text_at(q, 0);
        const QString notebookId = text_at(q, 1);
        const QByteArray title = q.value(2).toByteArray();
        const QString parentId = text_at(q, 3);
        const QByteArray content = q.value(4).toByteArray();
        const int depth = q.value(5).toInt();
        const int sortOrder = q.value(6).toInt();
        if (!peer.isEmpty()) {
            // The same content under an older time there still goes: the
            // peer takes the time, or its next change, made on the older
            // one, would meet this version as a conflict.
            const auto found = peer.constFind(id);
            if (found != peer.cend()
                && found->hash == page_content_hash_utf8(title, content, notebookId.toUtf8(), parentId.toUtf8(),
                                                         depth, sortOrder)
                && !is_newer(time_msecs(text_at(q, 9)), found->time)) {
                ++filteredOut;
                continue;
            }
        }
        QVariantMap record = full_page_record(id, notebookId, QString::fromUtf8(title), parentId,
                                              QString::fromUtf8(content), depth, sortOrder, text_at(q, 7),
                                              text_at(q, 8), text_at(q, 9), text_at(q, 11), text_at(q, 12));
        if (const QString baseTime = text_at(q, 13); !baseTime.isEmpty()) {
            const KeyCache& k = keys();
            // Rows journalled before their base's hash was stored name none.
            QString hash = text_at(q, 17);
            if (hash.isEmpty())
                hash = page_text_hash_utf8(q.value(14).toByteArray());
            record.insert(k.baseContentHash, hash);
            record.insert(k.baseUpdatedAt, baseTime);
            if (const QString otherTime = text_at(q, 15); !otherTime.isEmpty()) {
                record.insert(k.otherBaseContentHash, text_at(q, 16));
                record.insert(k.otherBaseUpdatedAt, otherTime);
            }
        }
        rows.push_back({sortOrder, q.isNull(6), q.value(10).toString(), q.isNull(10), std::move(record)});
    }
    if (q.lastError().isValid()) {
        report_sync_failure(*this, QStringLiteral("getPagesForSyncFiltered query failed"), q.lastError().text());
        return {};
    }
    q.finish();
    if (const QString failure = add_agreed_versions(m_db, rows); !failure.isEmpty()) {
        report_sync_failure(*this, QStringLiteral("getPagesForSyncFiltered query failed"), failure);
        return {};
    }
    const QVariantList records = records_of(rows);
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::getPagesForSyncFiltered"
                            << "peer_manifest=" << peerManifest.size() << "filtered_out=" << filteredOut
                            << "sending=" << records.size() << "elapsed_ms=" << (timer.isValid() ? timer.elapsed() : 0);
    qCDebug(lcDataStore) << "DataStore: getPagesForSyncFiltered peer_manifest=" << peerManifest.size()
                         << "sending=" << records.size();
    return records;
}

} // namespace vorn::ui
