// Numbered schema migrations: each step runs in its own write transaction,
// reads the version again inside it (another process may have migrated the
// file meanwhile) and advances user_version only when all of its statements
// succeeded.

#include "DataStore.h"

#include "MarkdownBlocks.h"
#include "datastore_schema.h"
#include "datastore_shared.h"
#include "datastore_sync.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <utility>
#include <vector>

namespace vorn::ui {

namespace {

constexpr int kCurrentSchemaVersion = schema::currentVersion;
// The deepest indentation the editor's block model keeps: an old row with a
// larger depth would make the writer produce gigabytes of indentation.
constexpr int kMaxBlockDepth = 64;

QSet<QString> table_columns(QSqlDatabase& db, const QString& table)
{
    QSet<QString> columns;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        return columns;
    while (query.next())
        columns.insert(query.value(1).toString());
    return columns;
}

// Runs the statements of one step and keeps the first failure.
class StepStatements {
public:
    explicit StepStatements(QSqlDatabase& db) : m_db(db) {}

    bool exec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(m_db);
        bool ok;
        if (values.isEmpty()) {
            ok = query.exec(sql);
        } else {
            ok = query.prepare(sql);
            for (const QVariant& value : values)
                query.addBindValue(value);
            ok = ok && query.exec();
        }
        if (!ok)
            fail(query.lastError().text() + QStringLiteral(" sql=") + sql);
        return ok;
    }
    bool exec(const char* sql, const QVariantList& values = {}) { return exec(QString::fromLatin1(sql), values); }

    bool addMissingColumns(const QString& table, const std::vector<std::pair<QString, QString>>& columns)
    {
        const QSet<QString> present = table_columns(m_db, table);
        for (const auto& [name, declaration] : columns) {
            if (present.contains(name))
                continue;
            if (!exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, name, declaration)))
                return false;
        }
        return true;
    }

    void fail(const QString& text)
    {
        if (m_failure.isEmpty())
            m_failure = text;
    }
    const QString& failure() const { return m_failure; }
    QSqlDatabase& db() { return m_db; }

private:
    QSqlDatabase& m_db;
    QString m_failure;
};

// The place of the version each peer and this device last agreed on, and of
// the page's own synced version, beside their titles, and the title and place
// of the version last sent: a move and a rename made on two devices both
// stand. A place counts only while its stamp is the synced time; a synced
// version that is still the page takes its place now.
bool add_synced_places(StepStatements& step)
{
    return step.addMissingColumns(QStringLiteral("pages"),
                                  {{QStringLiteral("last_sent_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("last_sent_title"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("last_sent_notebook_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("last_sent_parent_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("last_sent_depth"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
                                   {QStringLiteral("last_sent_sort_order"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
                                   {QStringLiteral("last_synced_place_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("last_synced_notebook_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("last_synced_parent_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("last_synced_depth"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
                                   {QStringLiteral("last_synced_sort_order"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")}})
        && step.exec(QStringLiteral("UPDATE pages SET %1 WHERE last_synced_at = updated_at AND last_synced_title = title "
                                    "AND last_synced_content_markdown = content_markdown")
                         .arg(QLatin1String(syncedPlaceFromPage)))
        && step.addMissingColumns(QStringLiteral("page_peer_sync"),
                                  {{QStringLiteral("synced_place_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("synced_notebook_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("synced_parent_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("synced_depth"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
                                   {QStringLiteral("synced_sort_order"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")}})
        && step.exec("UPDATE page_peer_sync SET synced_place_at = synced_at, synced_notebook_id = p.notebook_id, "
                     "synced_parent_id = IFNULL(p.parent_id, ''), synced_depth = p.depth, "
                     "synced_sort_order = p.sort_order FROM pages p "
                     "WHERE p.id = page_peer_sync.page_id AND p.updated_at = page_peer_sync.synced_at "
                     "AND p.title = page_peer_sync.synced_title "
                     "AND p.content_markdown = page_peer_sync.synced_content_markdown");
}

// When each page's title and place last changed, and the time of a
// conflict's remote title. A stored page knows no more than its version's
// time, the rule its peers judged it by until now.
bool add_field_times(StepStatements& step)
{
    return step.addMissingColumns(QStringLiteral("pages"),
                                  {{QStringLiteral("title_updated_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                   {QStringLiteral("place_updated_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}})
        && step.exec("UPDATE pages SET title_updated_at = IFNULL(updated_at, ''), "
                     "place_updated_at = IFNULL(updated_at, '')")
        && step.addMissingColumns(QStringLiteral("page_conflicts"),
                                  {{QStringLiteral("remote_title_updated_at"),
                                    QStringLiteral("TEXT NOT NULL DEFAULT ''")}})
        && step.exec(schema::triggerPagesFieldTimesInsert) && step.exec(schema::triggerPagesTitleTime)
        && step.exec(schema::triggerPagesPlaceTime);
}

// Rebuilds `table` with the column declaration `from` written as `to`
// (SQLite cannot drop a NOT NULL in place), keeping its rows under their
// rowids (the search index knows the pages by theirs), the columns other
// steps added, its indexes and the triggers on it or naming it.
bool rebuild_with_column(StepStatements& step, const QString& table, const char* from, const char* to)
{
    QSqlDatabase& db = step.db();
    QSqlQuery q(db);
    auto failed = [&] {
        step.fail(q.lastError().text());
        return false;
    };
    q.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(table);
    if (!q.exec())
        return failed();
    QString create = q.next() ? q.value(0).toString() : QString();
    q.finish();
    const QString declared = QString::fromLatin1(from);
    if (!create.contains(declared))
        return true;
    QStringList columns;
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        return failed();
    while (q.next())
        columns << q.value(1).toString();
    q.finish();
    QStringList triggers;
    QStringList dependents;
    q.prepare(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                             "((type = 'index' AND tbl_name = ?) OR (type = 'trigger' AND (tbl_name = ? OR "
                             "instr(sql, ?) > 0)))"));
    q.addBindValue(table);
    q.addBindValue(table);
    q.addBindValue(table);
    if (!q.exec())
        return failed();
    while (q.next()) {
        if (q.value(0).toString() == QLatin1String("trigger"))
            triggers << q.value(1).toString();
        dependents << q.value(2).toString();
    }
    q.finish();
    const QString rebuilt = table + QStringLiteral("_rebuilt");
    const qsizetype open = create.indexOf(QLatin1Char('('));
    if (open < 0) {
        step.fail(QStringLiteral("unreadable definition of %1").arg(table));
        return false;
    }
    create = QStringLiteral("CREATE TABLE %1 ").arg(rebuilt) + create.mid(open);
    create.replace(declared, QString::fromLatin1(to));
    const QString list = columns.join(QStringLiteral(", "));
    // A trigger that names the table would stop the rename below.
    for (const QString& trigger : std::as_const(triggers))
        if (!step.exec(QStringLiteral("DROP TRIGGER IF EXISTS \"%1\"").arg(trigger)))
            return false;
    if (!step.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(rebuilt)) || !step.exec(create)
        || !step.exec(QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT rowid, %2 FROM %3").arg(rebuilt, list, table))
        || !step.exec(QStringLiteral("DROP TABLE %1").arg(table))
        || !step.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(rebuilt, table)))
        return false;
    for (const QString& sql : std::as_const(dependents))
        if (!step.exec(sql))
            return false;
    return true;
}

// A synced text that equals the page's own, and a peer's that equals the
// page's synced text, are stored once (NULL) from here on: the columns take
// NULL, the rows stored so far share theirs, and triggers keep every later
// write that way.
bool store_synced_texts_once(StepStatements& step)
{
    if (!rebuild_with_column(step, QStringLiteral("pages"), schema::pageSyncedTextNotNull,
                             schema::pageSyncedTextNullable)
        || !rebuild_with_column(step, QStringLiteral("page_peer_sync"), schema::peerSyncedTextNotNull,
                                schema::peerSyncedTextNullable))
        return false;
    if (!step.exec("UPDATE page_peer_sync SET synced_content_markdown = NULL WHERE synced_content_markdown = "
                   "(SELECT " VORN_PAGE_SYNCED_TEXT("p") " FROM pages p WHERE p.id = page_peer_sync.page_id)")
        || !step.exec("UPDATE pages SET last_synced_content_markdown = NULL "
                      "WHERE last_synced_content_markdown = content_markdown"))
        return false;
    for (const char* trigger : schema::sharedTextTriggers)
        if (!step.exec(trigger))
            return false;
    return true;
}

// Gives pages whose text is still empty the text of their old block rows.
bool convert_blocks_to_markdown(StepStatements& step)
{
    QSqlDatabase& db = step.db();
    {
        QSqlQuery tables(db);
        if (!tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'")))
            return true;
        bool hasBlocks = false;
        while (tables.next())
            hasBlocks = hasBlocks || tables.value(0).toString() == QLatin1String("blocks");
        if (!hasBlocks)
            return true;
    }

    // Old block tables may lack some of the later columns; those read as
    // their defaults instead of failing the step.
    const QSet<QString> columns = table_columns(db, QStringLiteral("blocks"));
    auto column = [&](const char* name, const char* fallback) {
        return columns.contains(QLatin1String(name)) ? QString::fromLatin1(name) : QString::fromLatin1(fallback);
    };
    const QString blockSql =
        QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7 FROM blocks WHERE page_id = ? ORDER BY %8")
            .arg(column("block_type", "'paragraph'"), column("content", "''"), column("depth", "0"),
                 column("checked", "0"), column("collapsed", "0"), column("language", "''"),
                 column("heading_level", "0"), column("sort_order", "rowid"));

    QStringList pageIds;
    {
        QSqlQuery pages(db);
        pages.setForwardOnly(true);
        if (!pages.exec(QStringLiteral("SELECT id FROM pages"))) {
            step.fail(pages.lastError().text());
            return false;
        }
        while (pages.next())
            pageIds.append(pages.value(0).toString());
    }

    QSqlQuery blocks(db);
    blocks.setForwardOnly(true);
    QSqlQuery update(db);
    if (!blocks.prepare(blockSql)
        || !update.prepare(
            QStringLiteral("UPDATE pages SET content_markdown = ? WHERE id = ? AND content_markdown = ''"))) {
        step.fail(blocks.lastError().isValid() ? blocks.lastError().text() : update.lastError().text());
        return false;
    }
    for (const QString& pageId : std::as_const(pageIds)) {
        if (pageId.isEmpty())
            continue;
        blocks.addBindValue(pageId);
        if (!blocks.exec()) {
            step.fail(blocks.lastError().text());
            return false;
        }
        QVariantList records;
        while (blocks.next()) {
            QVariantMap record;
            record.insert(QString::fromLatin1(block_keys::blockType), blocks.value(0).toString());
            record.insert(QString::fromLatin1(block_keys::content), blocks.value(1).toString());
            record.insert(QString::fromLatin1(block_keys::depth), std::clamp(blocks.value(2).toInt(), 0, kMaxBlockDepth));
            record.insert(QString::fromLatin1(block_keys::checked), blocks.value(3).toBool());
            record.insert(QString::fromLatin1(block_keys::collapsed), blocks.value(4).toBool());
            record.insert(QString::fromLatin1(block_keys::language), blocks.value(5).toString());
            record.insert(QString::fromLatin1(block_keys::headingLevel), blocks.value(6).toInt());
            records.append(record);
        }
        blocks.finish();
        if (records.isEmpty())
            continue;
        update.addBindValue(markdown_blocks::serializeContent(records));
        update.addBindValue(pageId);
        QString failure;
        if (!exec_checked(update, &failure)) {
            step.fail(failure);
            return false;
        }
    }
    return true;
}

// Rewrites every stored time into the canonical UTC text.
bool normalize_stored_times(StepStatements& step)
{
    struct TimeColumns {
        const char* table;
        const char* key;
        std::vector<const char*> times;
    };
    static const std::vector<TimeColumns> tables = {
        {"pages", "id", {"created_at", "updated_at", "last_synced_at"}},
        {"deleted_pages", "page_id", {"deleted_at"}},
        {"page_conflicts", "page_id", {"base_updated_at", "local_updated_at", "remote_updated_at", "created_at"}},
        {"notebooks", "id", {"created_at", "updated_at"}},
        {"deleted_notebooks", "notebook_id", {"deleted_at"}},
        {"attachments", "id", {"created_at", "updated_at"}},
        {"blocks", "id", {"created_at", "updated_at"}},
        {"paired_devices", "device_id", {"last_seen", "paired_at"}},
    };
    QSqlDatabase& db = step.db();
    for (const TimeColumns& entry : tables) {
        const QString table = QString::fromLatin1(entry.table);
        const QString key = QString::fromLatin1(entry.key);
        const QSet<QString> columns = table_columns(db, table);
        for (const char* timeName : entry.times) {
            const QString time = QString::fromLatin1(timeName);
            if (!columns.contains(key) || !columns.contains(time))
                continue;
            // Collect first: the rows are rewritten on the same connection.
            std::vector<std::pair<QVariant, QString>> changes;
            {
                QSqlQuery select(db);
                select.setForwardOnly(true);
                if (!select.exec(QStringLiteral("SELECT %1, %2 FROM %3 WHERE COALESCE(%2, '') != ''")
                                     .arg(key, time, table))) {
                    qCWarning(lcDataStore).noquote() << "DataStore: Migration 10 select failed table=" + table
                            + " col=" + time + ":" << select.lastError().text();
                    step.fail(select.lastError().text());
                    return false;
                }
                while (select.next()) {
                    const QString stored = select.value(1).toString();
                    const QString normalized = normalize_timestamp(stored);
                    if (normalized != stored)
                        changes.emplace_back(select.value(0), normalized);
                }
            }
            QSqlQuery update(db);
            update.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?").arg(table, time, key));
            for (const auto& [rowKey, value] : changes) {
                update.addBindValue(value);
                update.addBindValue(rowKey);
                if (!update.exec()) {
                    qCWarning(lcDataStore).noquote() << "DataStore: Migration 10 update failed table=" + table
                            + " col=" + time + ":" << update.lastError().text();
                    step.fail(update.lastError().text());
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

bool DataStore::runMigrations()
{
    if (!m_ready) {
        qCWarning(lcDataStore) << "DataStore: Cannot run migrations - database not ready";
        return false;
    }

    int version = 0;
    {
        QString failure;
        if (!readSchemaVersion(&version, &failure)) {
            // Taking an unreadable version for 0 would run every step again
            // over a current file (renaming the default notebook back,
            // marking unsent pages as synced): run none.
            qCWarning(lcDataStore).noquote() << "DataStore: Cannot run migrations - schema version unreadable:"
                                             << failure;
            emit error(QStringLiteral("Failed to read the database schema version: ") + failure);
            return false;
        }
    }
    qCDebug(lcDataStore) << "DataStore: Current schema version:" << version;

    const int first = version <= 0 ? 1 : version + 1;
    for (int step = first; step <= kCurrentSchemaVersion; ++step) {
        if (step == 13)
            qCDebug(lcDataStore).noquote() << "DataStore: Running migration to version 13 (idx_pages_updated_at_id)";
        else
            qCDebug(lcDataStore).noquote() << "DataStore: Running migration to version" << step;
        QString failure;
        if (!runMigrationStep(step, &failure)) {
            // The file stays at the last committed step; the next open retries.
            qCWarning(lcDataStore).noquote()
                << QStringLiteral("DataStore: Migration to version %1 failed:").arg(step) << failure;
            emit error(QStringLiteral("Database migration to version %1 failed: %2").arg(step).arg(failure));
            return false;
        }
    }

    qCDebug(lcDataStore) << "DataStore: Migrations complete. Schema version:"
                         << (first <= kCurrentSchemaVersion ? kCurrentSchemaVersion : version);
    emit schemaVersionChanged();
    return true;
}

bool DataStore::readSchemaVersion(int* version, QString* failure)
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("PRAGMA user_version"))) {
        *failure = sql_error_text(query.lastError());
        return false;
    }
    if (!query.next()) {
        *failure = query.lastError().isValid() ? sql_error_text(query.lastError()) : QStringLiteral("no version row");
        return false;
    }
    *version = query.value(0).toInt();
    return true;
}

bool DataStore::runMigrationStep(int step, QString* failure)
{
    if (step == 6)
        return migrateAttachmentsToFiles(failure);

    WriteTransaction tx(m_db);
    if (!tx.isActive()) {
        *failure = tx.error();
        return false;
    }
    int version = 0;
    if (!readSchemaVersion(&version, failure))
        return false;
    if (version >= step) {
        qCDebug(lcDataStore).noquote() << QStringLiteral("DataStore: Migration to version %1 already done").arg(step);
        return true;
    }
    StepStatements s(m_db);
    bool ok = true;
    switch (step) {
    case 1:
        // Index statements for columns an old table still lacks fail here by
        // design; later steps issue them again.
        createTables();
        break;
    case 2:
        ok = s.exec(schema::createPairedDevices) && s.exec(schema::indexPairedDevicesWorkspaceId);
        break;
    case 3:
        ok = s.addMissingColumns(QStringLiteral("paired_devices"), {{QStringLiteral("host"), QStringLiteral("TEXT")},
                                                                    {QStringLiteral("port"), QStringLiteral("INTEGER")},
                                                                    {QStringLiteral("last_seen"), QStringLiteral("TEXT")}});
        break;
    case 4:
        ok = s.addMissingColumns(QStringLiteral("pages"),
                                 {{QStringLiteral("content_markdown"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}})
            && convert_blocks_to_markdown(s);
        break;
    case 5:
        ok = s.exec(schema::createAttachmentsV5) && s.exec(schema::indexAttachmentsUpdatedAt);
        break;
    case 7:
        ok = s.addMissingColumns(QStringLiteral("pages"),
                                 {{QStringLiteral("last_synced_at"), QStringLiteral("TEXT DEFAULT ''")},
                                  {QStringLiteral("last_synced_title"), QStringLiteral("TEXT DEFAULT ''")},
                                  {QStringLiteral("last_synced_content_markdown"),
                                   QStringLiteral("TEXT NOT NULL DEFAULT ''")}})
            && s.exec("UPDATE pages SET last_synced_at = updated_at, last_synced_title = title, "
                      "last_synced_content_markdown = COALESCE(content_markdown, '') "
                      "WHERE last_synced_at IS NULL OR last_synced_at = ''")
            && s.exec(schema::createPageConflicts) && s.exec(schema::indexPageConflictsCreatedAt);
        break;
    case 8: {
        const QString now = now_timestamp_utc();
        const QString id = QString::fromLatin1(defaultNotebookIdValue);
        ok = s.exec(schema::createNotebooks)
            && s.addMissingColumns(QStringLiteral("pages"),
                                   {{QStringLiteral("notebook_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}})
            && s.exec("INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) VALUES (?, ?, 0, ?, ?) "
                      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, updated_at = excluded.updated_at",
                      {id, QString::fromLatin1(defaultNotebookName), now, now})
            && s.exec("UPDATE pages SET notebook_id = ? WHERE notebook_id IS NULL OR notebook_id = ''", {id})
            && s.exec(schema::indexPagesNotebookId);
        break;
    }
    case 9:
        ok = s.exec(schema::createDeletedNotebooks) && s.exec(schema::indexDeletedNotebooksDeletedAt);
        break;
    case 10:
        ok = normalize_stored_times(s);
        break;
    case 11:
        ok = s.addMissingColumns(QStringLiteral("paired_devices"),
                                 {{QStringLiteral("preferred_host"), QStringLiteral("TEXT")},
                                  {QStringLiteral("preferred_port"), QStringLiteral("INTEGER")}});
        break;
    case 12: {
        const QString name = current_device_name();
        ok = s.addMissingColumns(QStringLiteral("pages"),
                                 {{QStringLiteral("created_by"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                  {QStringLiteral("last_updated_by"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}})
            // Both assignments see the row as it was, so last_updated_by falls
            // back to the creator the row already named.
            && s.exec("UPDATE pages SET "
                      "created_by = CASE WHEN COALESCE(created_by, '') = '' THEN ? ELSE created_by END, "
                      "last_updated_by = CASE WHEN COALESCE(last_updated_by, '') = '' THEN "
                      "CASE WHEN COALESCE(created_by, '') != '' THEN created_by ELSE ? END "
                      "ELSE last_updated_by END "
                      "WHERE COALESCE(created_by, '') = '' OR COALESCE(last_updated_by, '') = ''",
                      {name, name});
        break;
    }
    case 13:
        ok = s.exec(schema::indexPagesUpdatedAtId);
        break;
    case 14:
        ok = s.addMissingColumns(QStringLiteral("page_conflicts"),
                                 {{QStringLiteral("local_device_name"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                  {QStringLiteral("remote_device_name"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}})
            && s.exec("UPDATE page_conflicts SET "
                      "local_device_name = CASE WHEN COALESCE(local_device_name, '') = '' THEN ? "
                      "ELSE local_device_name END, "
                      "remote_device_name = CASE WHEN COALESCE(remote_device_name, '') = '' THEN 'Other device' "
                      "ELSE remote_device_name END",
                      {current_device_name()});
        break;
    case 15:
        ok = s.exec(schema::createPendingPageSync) && s.exec(schema::indexPendingPageSyncUpdatedAtId);
        break;
    case 16:
        // The static key a paired device proved (Base64, '' for none): the
        // pin goes with the device's row.
        ok = s.addMissingColumns(QStringLiteral("paired_devices"),
                                 {{QStringLiteral("public_key"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}});
        break;
    case 17:
        // The version each peer and this device last agreed on, per page and
        // peer, and which peer a conflict's remote side came from.
        ok = s.exec(schema::createPagePeerSync) && s.exec(schema::triggerPagePeerSyncPageDeleted)
            && s.addMissingColumns(QStringLiteral("page_conflicts"),
                                   {{QStringLiteral("remote_device_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}});
        break;
    case 18:
        // The tree's covering index. The search index this step once made
        // whole is made anew, in pieces, by step 25.
        ok = s.exec(schema::indexPagesTree);
        break;
    case 19:
        // A resolved conflict's version was made on both of its sides: the
        // side that is not the row's base, so that a device holding it takes
        // the resolution as made on its version.
        ok = s.addMissingColumns(QStringLiteral("pending_page_sync"),
                                 {{QStringLiteral("other_base_updated_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                                  {QStringLiteral("other_base_content_hash"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}});
        break;
    case 20:
        // Conflict bases: whether the remote side is known to be made on the
        // row's base. Rows recorded before know nothing, so their merge
        // keeps every line of both sides.
        ok = s.addMissingColumns(QStringLiteral("page_conflicts"),
                                 {{QStringLiteral("base_proven"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")}});
        break;
    case 21:
        ok = add_synced_places(s);
        break;
    case 22:
        // The latest deletion that reached a page its conflict kept ('' for
        // none): the resolution is stamped after it.
        ok = s.addMissingColumns(QStringLiteral("page_conflicts"),
                                 {{QStringLiteral("deleted_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}});
        break;
    case 23:
        ok = add_field_times(s);
        break;
    case 24:
        // A peer's synced text that is the page's own is not stored a
        // second time.
        ok = store_synced_texts_once(s);
        break;
    case 25:
        // When "merge" wrote a text that keeps both forms of a line ('' for
        // none): the conflict stays open until that text is accepted.
        ok = s.addMissingColumns(QStringLiteral("page_conflicts"),
                                 {{QStringLiteral("merged_at"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}});
        break;
    case 26:
        // The search index by pieces of the pages, so a save re-indexes the
        // pieces it changed. Every page is noted as not indexed: search
        // reads those pages themselves until the store has indexed them,
        // soon after the open.
        ok = s.exec("DROP TRIGGER IF EXISTS pages_search_insert") && s.exec("DROP TRIGGER IF EXISTS pages_search_delete")
            && s.exec("DROP TRIGGER IF EXISTS pages_search_update") && s.exec("DROP TABLE IF EXISTS pages_search")
            && s.exec("DROP TABLE IF EXISTS pages_search_slots") && s.exec("DROP TABLE IF EXISTS pages_search_stale")
            && s.exec(schema::createPagesSearch) && s.exec(schema::createPagesSearchSlots)
            && s.exec(schema::createPagesSearchStale) && s.exec(schema::triggerPagesSearchInsert)
            && s.exec(schema::triggerPagesSearchDelete) && s.exec(schema::triggerPagesSearchUpdate)
            && s.exec("INSERT INTO pages_search_stale (page_rowid, indexed) SELECT rowid, 0 FROM pages");
        break;
    case 27:
        // The hash of a journal row's base text, written with the row, so
        // the pending feed names the base without reading its text. Rows
        // journalled before have none ('') and are hashed when read.
        ok = s.addMissingColumns(QStringLiteral("pending_page_sync"),
                                 {{QStringLiteral("base_content_hash"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}});
        break;
    case 28:
        // A peer's row written without a text of its own no longer reads the
        // page's text: the two triggers that share a peer's text are made
        // anew. They keep every stored text as it is.
        ok = s.exec("DROP TRIGGER IF EXISTS page_peer_sync_share_insert")
            && s.exec("DROP TRIGGER IF EXISTS page_peer_sync_share_update")
            && s.exec(schema::triggerPagePeerSyncShareInsert) && s.exec(schema::triggerPagePeerSyncShareUpdate);
        break;
    case 29:
        // The time of the version a page took whole from a peer that was not
        // shown to go on from this device's text ('' for none): the versions
        // agreed before it are no longer ones the page went on from.
        ok = s.addMissingColumns(QStringLiteral("pages"),
                                 {{QStringLiteral("went_on_from"), QStringLiteral("TEXT NOT NULL DEFAULT ''")}});
        break;
    default:
        break;
    }

    ok = ok && s.exec(QStringLiteral("PRAGMA user_version = %1").arg(step));
    if (ok && !tx.commit()) {
        s.fail(tx.error());
        ok = false;
    }
    if (!ok) {
        tx.rollback();
        *failure = s.failure();
    }
    return ok;
}

bool DataStore::migrateAttachmentsToFiles(QString* failure)
{
    StepStatements s(m_db);
    auto guarded = [&](const QString& sql) {
        QSqlQuery query(m_db);
        if (query.exec(sql))
            return true;
        qCWarning(lcDataStore).noquote() << "DataStore: Migration 6 SQL failed:" << query.lastError().text()
                                         << "sql=" + sql;
        s.fail(query.lastError().text() + QStringLiteral(" sql=") + sql);
        return false;
    };
    auto giveUp = [&](WriteTransaction& tx) {
        qCWarning(lcDataStore) << "DataStore: Migration 6 failed; rolling back";
        tx.rollback();
        *failure = s.failure();
        return false;
    };
    // Another connection may have finished this step since the version was
    // read: then there is nothing left to do.
    auto alreadyDone = [&](bool* done) {
        int version = 0;
        if (!readSchemaVersion(&version, failure))
            return false;
        *done = version >= 6;
        if (*done)
            qCDebug(lcDataStore) << "DataStore: Migration to version 6 already done";
        return true;
    };

    {
        WriteTransaction tx(m_db);
        if (!tx.isActive()) {
            *failure = tx.error();
            return false;
        }
        bool done = false;
        if (!alreadyDone(&done))
            return false;
        if (done)
            return true;

        bool ok = guarded(QStringLiteral("DROP TABLE IF EXISTS attachments_v6"))
            && guarded(QString::fromLatin1(schema::createAttachmentsStaging));

        const QSet<QString> columns = table_columns(m_db, QStringLiteral("attachments"));
        if (ok && !columns.isEmpty()) {
            enum class Shape { Data, NameAndTimes, NameOnly, Bare };
            Shape shape = Shape::Bare;
            QString selectSql;
            if (columns.contains(QStringLiteral("data"))) {
                shape = Shape::Data;
                selectSql = QStringLiteral("SELECT id, mime_type, data, created_at, updated_at FROM attachments");
            } else if (columns.contains(QStringLiteral("file_name")) && columns.contains(QStringLiteral("created_at"))
                       && columns.contains(QStringLiteral("updated_at"))) {
                shape = Shape::NameAndTimes;
                selectSql =
                    QStringLiteral("SELECT id, mime_type, file_name, created_at, updated_at FROM attachments");
            } else if (columns.contains(QStringLiteral("file_name"))) {
                shape = Shape::NameOnly;
                selectSql = QStringLiteral("SELECT id, mime_type, file_name FROM attachments");
            } else {
                selectSql = QStringLiteral("SELECT id, mime_type FROM attachments");
            }

            // One row at a time: a version-5 file may hold hundreds of
            // megabytes of bytes in this table.
            QSqlQuery select(m_db);
            select.setForwardOnly(true);
            if (!select.exec(selectSql)) {
                qCWarning(lcDataStore) << "DataStore: Migration 6 select failed:" << select.lastError().text();
                s.fail(select.lastError().text());
                ok = false;
            }

            QSqlQuery upsert(m_db);
            if (ok
                && !upsert.prepare(QStringLiteral(
                    "INSERT INTO attachments_v6 (id, mime_type, file_name, created_at, updated_at) "
                    "VALUES (?, ?, ?, COALESCE(NULLIF(?, ''), CURRENT_TIMESTAMP), "
                    "COALESCE(NULLIF(?, ''), CURRENT_TIMESTAMP)) "
                    "ON CONFLICT(id) DO UPDATE SET mime_type = excluded.mime_type, file_name = excluded.file_name, "
                    "created_at = excluded.created_at, updated_at = excluded.updated_at"))) {
                s.fail(upsert.lastError().text());
                ok = false;
            }

            // Ids already carried over, by the file they name on a file
            // system that ignores letter case: a second row for the same
            // file is skipped rather than allowed to overwrite the first.
            QSet<QString> carried;

            // The old table is dropped at the end of the step: a row that is
            // not carried over keeps its bytes in a file of a derived name,
            // which the warning names, or the step fails.
            auto skip = [&](const QString& rawId, const char* reason) {
                const QByteArray bytes = shape == Shape::Data ? select.value(2).toByteArray() : QByteArray();
                if (bytes.isEmpty()) {
                    qCWarning(lcDataStore).noquote()
                        << "DataStore: Migration 6 skipped attachment" << QLatin1String(reason) << rawId;
                    return true;
                }
                const QString folder = resolve_attachments_dir();
                const QString base = derived_attachment_file_name(rawId);
                for (int n = 0;; ++n) {
                    const QString name = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
                    if (carried.contains(attachment_file_key(name)))
                        continue;
                    const QString path = folder + QLatin1Char('/') + name;
                    if (QFileInfo::exists(path)) {
                        // Kept by an earlier run that did not complete.
                        QFile existing(path);
                        if (!existing.open(QIODevice::ReadOnly) || existing.readAll() != bytes)
                            continue;
                    } else if (!write_bytes_atomic(path, bytes)) {
                        s.fail(QStringLiteral("could not keep the bytes of attachment %1 in %2").arg(rawId, path));
                        return false;
                    }
                    carried.insert(attachment_file_key(name));
                    qCWarning(lcDataStore).noquote() << "DataStore: Migration 6 skipped attachment"
                                                     << QLatin1String(reason) << rawId + QStringLiteral(";")
                                                     << "its bytes are kept in" << path;
                    return true;
                }
            };

            while (ok && select.next()) {
                const QString rawId = select.value(0).toString();
                const QString id = normalize_attachment_id(rawId);
                const QString mimeType = select.value(1).toString();
                if (id.isEmpty()) {
                    ok = skip(rawId, "with an empty id:");
                    continue;
                }
                if (mimeType.isEmpty()) {
                    ok = skip(rawId, "without a type:");
                    continue;
                }
                if (!is_safe_attachment_id(id)) {
                    ok = skip(rawId, "with unsafe id:");
                    continue;
                }
                const QString fileKey = attachment_file_key(id);
                if (carried.contains(fileKey)) {
                    ok = skip(rawId, "whose id collides with another:");
                    continue;
                }

                QString fileName = id;
                QString createdAt;
                QString updatedAt;
                switch (shape) {
                case Shape::Data: {
                    const QByteArray bytes = select.value(2).toByteArray();
                    const QString path = attachment_file_path_for_id(id);
                    if (!bytes.isEmpty() && !QFileInfo::exists(path) && !write_bytes_atomic(path, bytes)) {
                        s.fail(QStringLiteral("could not write attachment file ") + path);
                        ok = false;
                    }
                    createdAt = select.value(3).toString();
                    updatedAt = select.value(4).toString();
                    break;
                }
                case Shape::NameAndTimes:
                    if (!select.value(2).toString().isEmpty())
                        fileName = select.value(2).toString();
                    createdAt = select.value(3).toString();
                    updatedAt = select.value(4).toString();
                    break;
                case Shape::NameOnly:
                    if (!select.value(2).toString().isEmpty())
                        fileName = select.value(2).toString();
                    break;
                case Shape::Bare:
                    break;
                }
                if (!ok)
                    break;

                upsert.addBindValue(id);
                upsert.addBindValue(mimeType);
                upsert.addBindValue(fileName);
                upsert.addBindValue(createdAt);
                upsert.addBindValue(updatedAt);
                if (!upsert.exec()) {
                    qCWarning(lcDataStore) << "DataStore: Migration 6 insert failed:" << upsert.lastError().text();
                    s.fail(upsert.lastError().text());
                    ok = false;
                    break;
                }
                carried.insert(fileKey);
            }
            select.finish();
        }

        if (!ok)
            return giveUp(tx);
        if (!tx.commit()) {
            s.fail(tx.error());
            return giveUp(tx);
        }
    }

    WriteTransaction tx(m_db);
    if (!tx.isActive()) {
        *failure = tx.error();
        return false;
    }
    bool done = false;
    if (!alreadyDone(&done))
        return false;
    if (done)
        return true;
    const bool ok = guarded(QStringLiteral("DROP TABLE IF EXISTS attachments"))
        && guarded(QStringLiteral("ALTER TABLE attachments_v6 RENAME TO attachments"))
        && guarded(QString::fromLatin1(schema::indexAttachmentsUpdatedAt))
        && guarded(QStringLiteral("PRAGMA user_version = 6"));
    if (!ok)
        return giveUp(tx);
    if (!tx.commit()) {
        s.fail(tx.error());
        return giveUp(tx);
    }
    return true;
}

} // namespace vorn::ui
