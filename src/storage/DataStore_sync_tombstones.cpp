// Page tombstones, notebooks, notebook tombstones and blocks from a peer:
// the later writer wins, a record without a readable time never does.

#include "DataStore.h"

#include "datastore_shared.h"
#include "datastore_sync.h"
#include "page_store_support.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace vorn::ui {

namespace {

constexpr qint64 kDeleteGraceMs = 1000;

enum class Lookup { Found, Missing, Failed };

// One text column of the first row of a prepared one-value query.
Lookup lookup_text(QSqlQuery& q, const QString& value, QString* out, QString* error)
{
    q.addBindValue(value);
    if (!q.exec()) {
        *error = q.lastError().text();
        return Lookup::Failed;
    }
    if (!q.next()) {
        if (q.lastError().isValid()) {
            *error = q.lastError().text();
            return Lookup::Failed;
        }
        return Lookup::Missing;
    }
    if (out)
        *out = text_or_empty(q.value(0).toString());
    q.finish();
    return Lookup::Found;
}

} // namespace

void DataStore::applyDeletedPageUpdates(const QVariantList& deletedPages)
{
    if (!m_ready)
        return;
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to apply incoming page deletions"));
    if (!tx.isOpen())
        return;

    QSqlQuery tombstone(m_db);
    tombstone.prepare(QStringLiteral("SELECT deleted_at FROM deleted_pages WHERE page_id = ?"));
    QSqlQuery updatedAt(m_db);
    updatedAt.prepare(QStringLiteral("SELECT updated_at FROM pages WHERE id = ?"));
    QSqlQuery conflict(m_db);
    conflict.prepare(QStringLiteral("SELECT 1 FROM page_conflicts WHERE page_id = ? LIMIT 1"));
    QSqlQuery children(m_db);
    children.setForwardOnly(true);
    children.prepare(QStringLiteral("SELECT id FROM pages WHERE parent_id = ?"));
    QSqlQuery removePage(m_db);
    removePage.prepare(QStringLiteral("DELETE FROM pages WHERE id = ?"));
    QSqlQuery removeJournal(m_db);
    removeJournal.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
    RecordSavepoint savepoint(m_db);
    if (const QString err = first_prepare_error({&tombstone, &updatedAt, &conflict, &children, &removePage, &removeJournal}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    bool changed = false;
    for (const QVariant& element : deletedPages) {
        const QVariantMap record = element.toMap();
        const QString pageId = record.value(QLatin1String(sync_keys::pageId)).toString();
        if (pageId.isEmpty())
            continue;
        const QVariant rawTime = record.value(QLatin1String(sync_keys::deletedAt));
        const QDateTime deletedTime = readable_peer_time(rawTime);
        if (!deletedTime.isValid()) {
            qCInfo(lcDataStore) << "DataStore: skip incoming delete with invalid timestamp"
                                << "pageId=" << pageId << "deletedAt=" << rawTime.toString();
            continue;
        }
        const QString deletedAt = normalize_timestamp(rawTime);

        QString error;
        QString local;
        const Lookup known = lookup_text(tombstone, pageId, &local, &error);
        if (known == Lookup::Failed) {
            tx.abort(error);
            return;
        }
        if (known == Lookup::Found && is_newer(parse_timestamp(local), deletedTime))
            continue;

        // The subtree, breadth first; each page once.
        QStringList subtree{pageId};
        QSet<QString> seen{pageId};
        for (qsizetype i = 0; i < subtree.size(); ++i) {
            children.addBindValue(subtree.at(i));
            if (!children.exec()) {
                tx.abort(children.lastError().text());
                return;
            }
            while (children.next()) {
                const QString child = text_or_empty(children.value(0).toString());
                if (!child.isEmpty() && !seen.contains(child)) {
                    seen.insert(child);
                    subtree.append(child);
                }
            }
            if (children.lastError().isValid()) {
                tx.abort(children.lastError().text());
                return;
            }
        }

        // A conflict or a later local edit anywhere keeps the whole subtree.
        bool keep = false;
        for (const QString& id : std::as_const(subtree)) {
            const Lookup hasConflict = lookup_text(conflict, id, nullptr, &error);
            if (hasConflict == Lookup::Failed) {
                tx.abort(error);
                return;
            }
            if (hasConflict == Lookup::Found) {
                qCInfo(lcDataStore) << "DataStore: skip incoming delete because page has unresolved conflict"
                                    << "rootPageId=" << pageId << "conflictPageId=" << id << "deletedAt=" << deletedAt;
                keep = true;
                break;
            }
            QString stored;
            const Lookup page = lookup_text(updatedAt, id, &stored, &error);
            if (page == Lookup::Failed) {
                tx.abort(error);
                return;
            }
            if (page == Lookup::Found && !stored.isEmpty()) {
                const QDateTime storedTime = parse_timestamp(stored);
                if (!storedTime.isValid() || storedTime > deletedTime.addMSecs(kDeleteGraceMs)) {
                    qCInfo(lcDataStore) << "DataStore: skip incoming delete because local page is newer"
                                        << "rootPageId=" << pageId << "pageId=" << id << "localUpdatedAt=" << stored
                                        << "deletedAt=" << deletedAt;
                    keep = true;
                    break;
                }
            }
        }
        if (keep)
            continue;

        if (!savepoint.begin()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page delete:" << savepoint.errorText();
            continue;
        }
        bool ok = true;
        for (const QString& id : std::as_const(subtree)) {
            if (!removeBlocksOfPage(id, &error))
                ok = false;
            if (ok) {
                removePage.addBindValue(id);
                if (!removePage.exec()) {
                    error = removePage.lastError().text();
                    ok = false;
                }
            }
            // A stale journal row would go out as a patch against a text
            // that no longer exists.
            if (ok) {
                removeJournal.addBindValue(id);
                if (!removeJournal.exec()) {
                    error = removeJournal.lastError().text();
                    ok = false;
                }
            }
            if (ok && !upsert_deleted_page(m_db, id, deletedAt)) {
                error = QStringLiteral("could not record the deletion of page ") + id;
                ok = false;
            }
            if (!ok)
                break;
        }
        if (!ok) {
            savepoint.rollback();
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page delete:" << error;
            continue;
        }
        if (!savepoint.release()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page delete:" << savepoint.errorText();
            continue;
        }
        changed = true;
    }

    prune_deleted_pages(m_db, deleted_pages_retention_limit());
    if (!tx.commit())
        return;
    if (changed)
        emit pagesChanged();
}

void DataStore::applyNotebookUpdates(const QVariantList& notebooks)
{
    if (!m_ready || notebooks.isEmpty())
        return;
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to apply incoming notebooks"));
    if (!tx.isOpen())
        return;

    QSqlQuery local(m_db);
    local.prepare(QStringLiteral("SELECT updated_at FROM notebooks WHERE id = ?"));
    QSqlQuery tombstone(m_db);
    tombstone.prepare(QStringLiteral("SELECT deleted_at FROM deleted_notebooks WHERE notebook_id = ?"));
    QSqlQuery removeTombstone(m_db);
    removeTombstone.prepare(QStringLiteral("DELETE FROM deleted_notebooks WHERE notebook_id = ?"));
    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral("INSERT INTO notebooks (id, name, sort_order, updated_at) VALUES (?, ?, ?, ?) "
                                  "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                                  "sort_order = excluded.sort_order, updated_at = excluded.updated_at"));
    RecordSavepoint savepoint(m_db);
    if (const QString err = first_prepare_error({&local, &tombstone, &removeTombstone, &upsert}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    bool changed = false;
    for (const QVariant& element : notebooks) {
        const QVariantMap record = element.toMap();
        const QString notebookId = record.value(QLatin1String(sync_keys::notebookId)).toString();
        if (notebookId.isEmpty())
            continue;
        const QVariant rawTime = record.value(QLatin1String(sync_keys::updatedAt));
        const QDateTime time = readable_peer_time(rawTime);
        if (!time.isValid()) {
            qCInfo(lcDataStore) << "DataStore: skip incoming notebook with missing or invalid timestamp"
                                << "notebookId=" << notebookId << "updatedAt=" << rawTime.toString();
            continue;
        }
        const QString updatedAt = normalize_timestamp(rawTime);

        QString error;
        QString deletedAt;
        const Lookup deleted = lookup_text(tombstone, notebookId, &deletedAt, &error);
        if (deleted == Lookup::Failed) {
            tx.abort(error);
            return;
        }
        // A peer that still has a notebook deleted here sends it back; only a
        // change made after the deletion brings it back.
        if (deleted == Lookup::Found) {
            const QDateTime deletedTime = parse_timestamp(deletedAt);
            if (!deletedTime.isValid() || deletedTime >= time) {
                qCDebug(lcDataStore) << "DataStore: skip incoming notebook (deleted here)"
                                     << "notebookId=" << notebookId << "deletedAt=" << deletedAt
                                     << "updatedAt=" << updatedAt;
                continue;
            }
        }
        QString stored;
        const Lookup existing = lookup_text(local, notebookId, &stored, &error);
        if (existing == Lookup::Failed) {
            tx.abort(error);
            return;
        }
        if (existing == Lookup::Found && is_newer(parse_timestamp(stored), time))
            continue;

        if (!savepoint.begin()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply notebook update:" << savepoint.errorText();
            continue;
        }
        upsert.addBindValue(notebookId);
        upsert.addBindValue(normalize_notebook_name(record.value(QLatin1String(sync_keys::name))));
        upsert.addBindValue(record.value(QLatin1String(sync_keys::sortOrder)).toInt());
        upsert.addBindValue(updatedAt);
        bool ok = upsert.exec();
        if (!ok)
            error = upsert.lastError().text();
        if (ok && deleted == Lookup::Found) {
            removeTombstone.addBindValue(notebookId);
            ok = removeTombstone.exec();
            if (!ok)
                error = removeTombstone.lastError().text();
        }
        if (!ok) {
            savepoint.rollback();
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply notebook update:" << error;
            continue;
        }
        if (!savepoint.release()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply notebook update:" << savepoint.errorText();
            continue;
        }
        changed = true;
    }
    if (!tx.commit())
        return;
    if (changed)
        emit notebooksChanged();
}

void DataStore::applyDeletedNotebookUpdates(const QVariantList& deletedNotebooks)
{
    if (!m_ready || deletedNotebooks.isEmpty())
        return;
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to apply incoming notebook deletions"));
    if (!tx.isOpen())
        return;

    QSqlQuery local(m_db);
    local.prepare(QStringLiteral("SELECT updated_at FROM notebooks WHERE id = ?"));
    QSqlQuery detach(m_db);
    detach.prepare(QStringLiteral("UPDATE pages SET notebook_id = '' WHERE notebook_id = ?"));
    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("DELETE FROM notebooks WHERE id = ?"));
    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral("INSERT INTO deleted_notebooks (notebook_id, deleted_at) VALUES (?, ?) "
                                  "ON CONFLICT(notebook_id) DO UPDATE SET deleted_at = excluded.deleted_at"));
    RecordSavepoint savepoint(m_db);
    if (const QString err = first_prepare_error({&local, &detach, &remove, &upsert}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    bool notebooksRemoved = false;
    bool pagesDetached = false;
    for (const QVariant& element : deletedNotebooks) {
        const QVariantMap record = element.toMap();
        const QString notebookId = record.value(QLatin1String(sync_keys::notebookId)).toString();
        if (notebookId.isEmpty() || notebookId == defaultNotebookId())
            continue;
        const QVariant rawTime = record.value(QLatin1String(sync_keys::deletedAt));
        const QDateTime deletedTime = readable_peer_time(rawTime);
        if (!deletedTime.isValid()) {
            qCInfo(lcDataStore) << "DataStore: skip incoming notebook delete with invalid timestamp"
                                << "notebookId=" << notebookId << "deletedAt=" << rawTime.toString();
            continue;
        }
        const QString deletedAt = normalize_timestamp(rawTime);

        QString error;
        QString stored;
        const Lookup existing = lookup_text(local, notebookId, &stored, &error);
        if (existing == Lookup::Failed) {
            tx.abort(error);
            return;
        }
        if (existing == Lookup::Found && is_newer(parse_timestamp(stored), deletedTime))
            continue;

        if (!savepoint.begin()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply notebook delete:" << savepoint.errorText();
            continue;
        }
        // The pages stay, as loose notes, with their own times.
        detach.addBindValue(notebookId);
        bool ok = detach.exec();
        QSqlQuery* failed = ok ? nullptr : &detach;
        if (ok) {
            remove.addBindValue(notebookId);
            ok = remove.exec();
            failed = ok ? nullptr : &remove;
        }
        if (ok) {
            upsert.addBindValue(notebookId);
            upsert.addBindValue(deletedAt);
            ok = upsert.exec();
            failed = ok ? nullptr : &upsert;
        }
        if (!ok) {
            const QString text = failed->lastError().text();
            savepoint.rollback();
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply notebook delete:" << text;
            continue;
        }
        if (!savepoint.release()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply notebook delete:" << savepoint.errorText();
            continue;
        }
        notebooksRemoved = true;
        pagesDetached = true;
    }
    if (!tx.commit())
        return;
    if (notebooksRemoved)
        emit notebooksChanged();
    if (pagesDetached)
        emit pagesChanged();
}

void DataStore::applyBlockUpdates(const QVariantList& blocks)
{
    if (!m_ready)
        return;
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to apply incoming blocks"));
    if (!tx.isOpen())
        return;

    QSqlQuery local(m_db);
    local.prepare(QStringLiteral("SELECT updated_at FROM blocks WHERE id = ?"));
    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral(
        "INSERT INTO blocks (id, page_id, block_type, content, depth, checked, collapsed, language, heading_level, "
        "sort_order, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET page_id = excluded.page_id, block_type = excluded.block_type, "
        "content = excluded.content, depth = excluded.depth, checked = excluded.checked, "
        "collapsed = excluded.collapsed, language = excluded.language, heading_level = excluded.heading_level, "
        "sort_order = excluded.sort_order, updated_at = excluded.updated_at"));
    if (const QString err = first_prepare_error({&local, &upsert}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    QSet<QString> touched;
    for (const QVariant& element : blocks) {
        const QVariantMap record = element.toMap();
        const QString blockId = record.value(QLatin1String(sync_keys::blockId)).toString();
        const QString pageId = record.value(QLatin1String(sync_keys::pageId)).toString();
        if (blockId.isEmpty() || pageId.isEmpty())
            continue;
        const QVariant rawTime = record.value(QLatin1String(sync_keys::updatedAt));
        const QDateTime time = readable_peer_time(rawTime);
        if (!time.isValid()) {
            qCWarning(lcDataStore) << "DataStore: skip incoming block with missing or invalid timestamp"
                                   << "blockId=" << blockId << "updatedAt=" << rawTime.toString();
            continue;
        }
        QString error;
        QString stored;
        const Lookup existing = lookup_text(local, blockId, &stored, &error);
        if (existing == Lookup::Failed) {
            tx.abort(error);
            return;
        }
        if (existing == Lookup::Found && is_newer(parse_timestamp(stored), time))
            continue;

        upsert.addBindValue(blockId);
        upsert.addBindValue(pageId);
        upsert.addBindValue(text_or_empty(record.value(QLatin1String(sync_keys::blockType)).toString()));
        upsert.addBindValue(text_or_empty(record.value(QLatin1String(sync_keys::content)).toString()));
        upsert.addBindValue(record.value(QLatin1String(sync_keys::depth)).toInt());
        upsert.addBindValue(record.value(QLatin1String(sync_keys::checked)).toBool() ? 1 : 0);
        upsert.addBindValue(record.value(QLatin1String(sync_keys::collapsed)).toBool() ? 1 : 0);
        upsert.addBindValue(text_or_empty(record.value(QLatin1String(sync_keys::language)).toString()));
        upsert.addBindValue(record.value(QLatin1String(sync_keys::headingLevel)).toInt());
        upsert.addBindValue(record.value(QLatin1String(sync_keys::sortOrder)).toInt());
        upsert.addBindValue(normalize_timestamp(rawTime));
        if (!upsert.exec()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply block update:" << upsert.lastError().text();
            continue;
        }
        touched.insert(pageId);
    }
    if (!tx.commit())
        return;
    for (const QString& pageId : std::as_const(touched))
        emit pageContentChanged(pageId);
}

} // namespace vorn::ui
