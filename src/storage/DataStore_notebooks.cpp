// Notebooks of the store: list, read, create, rename and delete, with or
// without their pages.

#include "DataStore.h"

#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "page_store_support.h"
#include "uuid.h"

#include <QSqlError>
#include <QSqlQuery>

namespace vorn::ui {

// Rows come back by sort_order, then by created_at. Notebooks made by createNotebook all start
// with sort_order 0, so among those the older one comes first. An empty list can mean no
// notebooks, a store that is not ready, or a failed read; only the failed read is reported.
QVariantList DataStore::getAllNotebooks()
{
    // A read only: the default notebook is made by initialize and by the
    // writers that need it, never here, so listing works on a read-only file
    // and beside another process's write lock without waiting for it.
    if (!m_ready)
        return {};
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    QVariantList notebooks;
    if (!q.exec(QStringLiteral("SELECT id, name, sort_order, created_at, updated_at FROM notebooks "
                               "ORDER BY sort_order, created_at"))) {
        reportReadFailure("notebooks", sql_error_text(q.lastError()));
        return {};
    }
    while (q.next()) {
        notebooks.append(QVariantMap{
            {notebook_keys::notebookId, text_or_empty(q.value(0).toString())},
            {notebook_keys::name, text_or_empty(q.value(1).toString())},
            {notebook_keys::sortOrder, q.value(2).toInt()},
            {notebook_keys::createdAt, text_or_empty(q.value(3).toString())},
            {notebook_keys::updatedAt, text_or_empty(q.value(4).toString())},
        });
    }
    // next() returns false both at the end of the rows and on an error, so only lastError tells
    // them apart. After an error the rows gathered so far are dropped, so a caller never takes a
    // partial list for the full one.
    if (q.lastError().isValid()) {
        reportReadFailure("notebooks", sql_error_text(q.lastError()));
        return {};
    }
    return notebooks;
}

// An unknown id gives an empty map with no report, since a missing row is not a read failure. The
// map holds no timestamps, unlike the entries of getAllNotebooks.
QVariantMap DataStore::getNotebook(const QString& notebookId)
{
    if (!m_ready || notebookId.isEmpty())
        return {};
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT id, name, sort_order FROM notebooks WHERE id = ?"));
    q.addBindValue(notebookId);
    if (!q.exec()) {
        reportReadFailure("notebook", sql_error_text(q.lastError()));
        return {};
    }
    if (!q.next()) {
        if (q.lastError().isValid())
            reportReadFailure("notebook", sql_error_text(q.lastError()));
        return {};
    }
    return {
        {notebook_keys::notebookId, text_or_empty(q.value(0).toString())},
        {notebook_keys::name, text_or_empty(q.value(1).toString())},
        {notebook_keys::sortOrder, q.value(2).toInt()},
    };
}

// Returns the new id, or an empty string when the store is not ready or the insert fails. A failed
// insert also emits error with the database's text.
QString DataStore::createNotebook(const QString& name)
{
    if (!m_ready)
        return {};
    const QString id = QString::fromStdString(Uuid::generate().to_string());
    // Taken once and bound twice, so created_at and updated_at of a new notebook are equal.
    const QString now = now_timestamp_utc();
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) "
                             "VALUES (?, ?, 0, ?, ?) ON CONFLICT(id) DO NOTHING"));
    q.addBindValue(id);
    q.addBindValue(normalize_notebook_name(name));
    q.addBindValue(now);
    q.addBindValue(now);
    QString err;
    if (!exec_checked(q, &err)) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to create notebook:" << err;
        emit error(QStringLiteral("Failed to create notebook: ") + err);
        return {};
    }
    emit notebooksChanged();
    return id;
}

// An id that matches no row is not an error: the UPDATE changes nothing and notebooksChanged is
// still emitted. A failed UPDATE is logged and emits no signal.
void DataStore::renameNotebook(const QString& notebookId, const QString& name)
{
    if (!m_ready || notebookId.isEmpty())
        return;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE notebooks SET name = ?, updated_at = ? WHERE id = ?"));
    q.addBindValue(normalize_notebook_name(name));
    q.addBindValue(now_timestamp_utc());
    q.addBindValue(notebookId);
    QString err;
    if (!exec_checked(q, &err)) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to rename notebook:" << err;
        return;
    }
    emit notebooksChanged();
}

// The short form keeps the pages and only detaches them from the notebook.
void DataStore::deleteNotebook(const QString& notebookId)
{
    deleteNotebook(notebookId, false);
}

// Runs in one transaction: first the pages are removed or detached, then the notebook's tombstone
// is written and its row deleted. Any failure before the commit undoes all of it and emits no
// signal.
void DataStore::deleteNotebook(const QString& notebookId, bool deletePages)
{
    if (!m_ready || notebookId.isEmpty())
        return;
    const QString now = now_timestamp_utc();

    // All or nothing: a tombstone never outlives a failure that left its
    // page or notebook row in place.
    SqlTransaction tx(m_db);
    // Only rolls back and logs; it can't leave the method, so each call must be followed by a
    // return.
    auto fail = [&](const QString& err) {
        tx.rollback();
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to delete notebook:" << err;
    };
    if (!tx.isActive()) {
        fail(tx.error());
        return;
    }

    if (deletePages) {
        // Ids and versions are read before the DELETE, because the tombstones written after it
        // need both and the rows are gone by then.
        QStringList ids;
        // A deletion is later than every version it removes, also when a
        // peer's clock ran ahead of this one; else that version would win
        // against it and come back.
        QHash<QString, QString> versions;
        {
            QSqlQuery select(m_db);
            select.setForwardOnly(true);
            select.prepare(QStringLiteral("SELECT id, updated_at FROM pages WHERE notebook_id = ?"));
            select.addBindValue(notebookId);
            if (!select.exec()) {
                fail(select.lastError().text());
                return;
            }
            while (select.next()) {
                const QString id = select.value(0).toString();
                if (!id.isEmpty()) {
                    ids.append(id);
                    versions.insert(id, select.value(1).toString());
                }
            }
        }
        // Blocks are removed page by page while the page rows still exist. If the third page
        // fails, the rollback also restores the blocks of the first two.
        for (const QString& id : ids) {
            QString failure;
            if (!removeBlocksOfPage(id, &failure)) {
                fail(failure);
                return;
            }
        }
        QSqlQuery remove(m_db);
        remove.prepare(QStringLiteral("DELETE FROM pages WHERE notebook_id = ?"));
        remove.addBindValue(notebookId);
        if (!remove.exec()) {
            fail(remove.lastError().text());
            return;
        }
        for (const QString& id : ids) {
            // With now at 12:00 and a page last updated at 12:05, the tombstone needs a time after
            // 12:05; now alone would be too early.
            if (!upsert_deleted_page(m_db, id, timestamp_after_at(now, versions.value(id)))) {
                fail(QStringLiteral("could not record the deletion of page ") + id);
                return;
            }
        }
        // Pruning comes after the new tombstones are in, so they count towards the limit, and a
        // later rollback undoes it as well.
        prune_deleted_pages(m_db, deleted_pages_retention_limit());
    } else {
        // The pages stay as loose notes. That is a change of each page, so
        // it gets a new update time and a journal row and reaches the peers.
        struct Loose {
            // The page as it was before the change; the journal call needs the old time after the
            // row already holds the new one.
            QString id, updatedAt, content;
        };
        // All rows are read before the first UPDATE, which changes notebook_id, the very column
        // this SELECT filters on.
        QList<Loose> loose;
        {
            QSqlQuery select(m_db);
            select.setForwardOnly(true);
            select.prepare(QStringLiteral("SELECT id, updated_at, content_markdown FROM pages WHERE notebook_id = ?"));
            select.addBindValue(notebookId);
            if (!select.exec()) {
                fail(select.lastError().text());
                return;
            }
            while (select.next())
                loose.append({text_or_empty(select.value(0).toString()), text_or_empty(select.value(1).toString()),
                              text_or_empty(select.value(2).toString())});
        }
        const QString device = current_device_name();
        QSqlQuery update(m_db);
        // Prepared once and run for each page. After exec, addBindValue starts again at the first
        // placeholder, so the order must stay device, time, id.
        update.prepare(QStringLiteral(
            "UPDATE pages SET notebook_id = '', last_updated_by = ?, updated_at = ? WHERE id = ?"));
        for (const Loose& page : loose) {
            const QString updatedAt = timestamp_after_at(now, page.updatedAt);
            update.addBindValue(device);
            update.addBindValue(updatedAt);
            update.addBindValue(page.id);
            if (!update.exec()) {
                fail(update.lastError().text());
                return;
            }
            if (!mark_page_pending_for_sync(m_db, page.id, page.updatedAt, page.content, updatedAt)) {
                fail(QStringLiteral("could not journal the change of page ") + page.id);
                return;
            }
        }
    }

    // Deleting the same id again keeps a single row and moves deleted_at to the newer time.
    QSqlQuery tombstone(m_db);
    tombstone.prepare(QStringLiteral("INSERT INTO deleted_notebooks (notebook_id, deleted_at) VALUES (?, ?) "
                                     "ON CONFLICT(notebook_id) DO UPDATE SET deleted_at = excluded.deleted_at"));
    tombstone.addBindValue(notebookId);
    tombstone.addBindValue(now);
    if (!tombstone.exec()) {
        fail(tombstone.lastError().text());
        return;
    }
    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("DELETE FROM notebooks WHERE id = ?"));
    remove.addBindValue(notebookId);
    if (!remove.exec()) {
        fail(remove.lastError().text());
        return;
    }
    if (!tx.commit()) {
        fail(tx.commitError());
        return;
    }
    // Sent only after the commit, so a listener that reads the store at once sees the final state.
    // Both modes change pages, hence both signals.
    emit notebooksChanged();
    emit pagesChanged();
}

} // namespace vorn::ui
