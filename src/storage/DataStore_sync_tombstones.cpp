// Page tombstones, notebooks, notebook tombstones and blocks from a peer:
// the later writer wins, a record without a readable time never does. A
// page changed after its deletion stays, with the pages above it and the
// pages below it that the deleting device never held; every device decides
// that alike from the same records, so deletes converge.

#include "DataStore.h"

#include "datastore_schema.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "PageSyncDelta.h"
#include "page_store_support.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace vorn::ui {

namespace {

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

// A peer's deletion of a page with its subtree, as it applies here.
struct IncomingDeletion {
    QString pageId;
    qint64 time = 0;
    QString deletedAt;
};

// A page that an incoming deletion reaches: the deleted page itself (stored
// here or not) or a stored page below it.
struct ReachedPage {
    QString id;
    QString parentId;
    QString updatedAt;
    qsizetype deletion = 0; // the latest deletion that covers it
    bool stored = false;
    bool kept = false;
    bool changedAfter = false;
    // Kept below a page that stays, which the deleting device did not name:
    // it never held the page there, so its deletion does not take it.
    bool unseen = false;
};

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
    QSqlQuery stored(m_db);
    stored.prepare(QStringLiteral("SELECT parent_id, updated_at FROM pages WHERE id = ?"));
    QSqlQuery children(m_db);
    children.setForwardOnly(true);
    children.prepare(QStringLiteral("SELECT id, updated_at FROM pages WHERE parent_id = ?"));
    QSqlQuery conflicts(m_db);
    conflicts.setForwardOnly(true);
    conflicts.prepare(QStringLiteral("SELECT page_id FROM page_conflicts"));
    QSqlQuery removePage(m_db);
    removePage.prepare(QStringLiteral("DELETE FROM pages WHERE id = ?"));
    QSqlQuery journalBase(m_db);
    journalBase.prepare(QStringLiteral("SELECT base_updated_at FROM pending_page_sync WHERE page_id = ?"));
    QSqlQuery removeJournal(m_db);
    removeJournal.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
    // The synced state moves with the new time only when it was the stored
    // version: a local change not yet agreed on stays a change.
    QSqlQuery restamp(m_db);
    restamp.prepare(QStringLiteral(
        "UPDATE pages SET last_synced_at = CASE WHEN last_synced_at = updated_at AND last_synced_title = title "
        "AND " VORN_PAGE_SYNCED_TEXT("pages") " = content_markdown THEN ? ELSE last_synced_at END, updated_at = ? "
        "WHERE id = ?"));
    QSqlQuery content(m_db);
    content.prepare(QStringLiteral("SELECT content_markdown FROM pages WHERE id = ?"));
    QSqlQuery place(m_db);
    place.prepare(QStringLiteral("SELECT notebook_id, parent_id, title, depth, sort_order, updated_at FROM pages WHERE id = ?"));
    // A page a conflict keeps remembers the latest deletion that reached it:
    // the user's choice, which brings it back, is stamped after it.
    QSqlQuery keptFrom(m_db);
    keptFrom.prepare(QStringLiteral(
        "UPDATE page_conflicts SET deleted_at = ? WHERE page_id = ? AND deleted_at < ?"));
    RecordSavepoint savepoint(m_db);
    if (const QString err = first_prepare_error({&tombstone, &stored, &children, &conflicts, &removePage, &journalBase,
                                                 &removeJournal, &restamp, &content, &place, &keptFrom});
        !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    // The deletions that still apply here, the latest one per page.
    QList<IncomingDeletion> deletions;
    QHash<QString, qsizetype> deletionOf;
    // Every page the deleting device names: it deleted each page it held
    // below a deleted page with a tombstone of its own.
    QSet<QString> named;
    for (const QVariant& element : deletedPages) {
        const QVariantMap record = element.toMap();
        const QString pageId = record.value(QLatin1String(sync_keys::pageId)).toString();
        if (pageId.isEmpty())
            continue;
        named.insert(pageId);
        const QVariant rawTime = record.value(QLatin1String(sync_keys::deletedAt));
        const QDateTime deletedTime = readable_peer_time(rawTime);
        if (!deletedTime.isValid()) {
            qCInfo(lcDataStore) << "DataStore: skip incoming delete with invalid timestamp"
                                << "pageId=" << pageId << "deletedAt=" << rawTime.toString();
            continue;
        }
        QString error;
        QString local;
        const Lookup known = lookup_text(tombstone, pageId, &local, &error);
        if (known == Lookup::Failed) {
            tx.abort(error);
            return;
        }
        if (known == Lookup::Found && is_newer(parse_timestamp(local), deletedTime))
            continue;
        const IncomingDeletion deletion{pageId, deletedTime.toMSecsSinceEpoch(), normalize_timestamp(rawTime)};
        if (const auto seen = deletionOf.constFind(pageId); seen != deletionOf.cend()) {
            if (deletion.time > deletions.at(*seen).time)
                deletions[*seen] = deletion;
            continue;
        }
        deletionOf.insert(pageId, deletions.size());
        deletions.append(deletion);
    }
    // The latest deletion walks first, so the first deletion to reach a page
    // is the latest of those that cover it, and every page is walked once.
    std::stable_sort(deletions.begin(), deletions.end(), [](const IncomingDeletion& a, const IncomingDeletion& b) {
        return a.time != b.time ? a.time > b.time : a.pageId < b.pageId;
    });

    QSet<QString> conflicted;
    if (!conflicts.exec()) {
        tx.abort(conflicts.lastError().text());
        return;
    }
    while (conflicts.next())
        conflicted.insert(text_or_empty(conflicts.value(0).toString()));

    // Each deletion's pages, breadth first, as one contiguous run of `reached`.
    QList<ReachedPage> reached;
    QHash<QString, qsizetype> reachedAt;
    QList<std::pair<qsizetype, qsizetype>> runs(deletions.size(), {0, 0});
    for (qsizetype d = 0; d < deletions.size(); ++d) {
        const QString& rootId = deletions.at(d).pageId;
        if (reachedAt.contains(rootId))
            continue;
        ReachedPage root;
        root.id = rootId;
        root.deletion = d;
        stored.addBindValue(rootId);
        if (!stored.exec()) {
            tx.abort(stored.lastError().text());
            return;
        }
        if (stored.next()) {
            root.stored = true;
            root.parentId = text_or_empty(stored.value(0).toString());
            root.updatedAt = text_or_empty(stored.value(1).toString());
        } else if (stored.lastError().isValid()) {
            tx.abort(stored.lastError().text());
            return;
        }
        stored.finish();
        const qsizetype start = reached.size();
        reachedAt.insert(rootId, start);
        reached.append(root);
        for (qsizetype i = start; i < reached.size(); ++i) {
            const QString parent = reached.at(i).id;
            children.addBindValue(parent);
            if (!children.exec()) {
                tx.abort(children.lastError().text());
                return;
            }
            while (children.next()) {
                const QString child = text_or_empty(children.value(0).toString());
                if (child.isEmpty() || reachedAt.contains(child))
                    continue;
                reachedAt.insert(child, reached.size());
                reached.append(ReachedPage{child, parent, text_or_empty(children.value(1).toString()), d, true});
            }
            if (children.lastError().isValid()) {
                tx.abort(children.lastError().text());
                return;
            }
        }
        runs[d] = {start, reached.size()};
    }

    // A page changed after the deletion that reached it stays, and so does
    // every page above it, so that it never loses its parent; a page with an
    // unresolved conflict stays too, until the user decides it. Everything
    // else goes. Each page is decided once.
    for (ReachedPage& page : reached) {
        if (!page.stored)
            continue;
        const IncomingDeletion& deletion = deletions.at(page.deletion);
        if (conflicted.contains(page.id)) {
            qCInfo(lcDataStore) << "DataStore: skip incoming delete because page has unresolved conflict"
                                << "rootPageId=" << deletion.pageId << "conflictPageId=" << page.id
                                << "deletedAt=" << deletion.deletedAt;
        } else if (!page.updatedAt.isEmpty()) {
            const std::optional<qint64> local = time_msecs(page.updatedAt);
            if (local && *local <= deletion.time)
                continue;
            qCInfo(lcDataStore) << "DataStore: skip incoming delete because local page is newer"
                                << "rootPageId=" << deletion.pageId << "pageId=" << page.id
                                << "localUpdatedAt=" << page.updatedAt << "deletedAt=" << deletion.deletedAt;
        } else {
            continue;
        }
        page.changedAfter = true;
        page.kept = true;
        for (QString up = page.parentId; !up.isEmpty();) {
            const qsizetype at = reachedAt.value(up, -1);
            if (at < 0 || reached.at(at).kept)
                break;
            reached[at].kept = true;
            up = reached.at(at).parentId;
        }
    }

    // A page that stays keeps the pages below it that the deleting device
    // never held there: their text was never part of what its user deleted.
    // Parents come before their children in `reached`.
    for (ReachedPage& page : reached) {
        if (!page.stored || page.kept || page.parentId.isEmpty() || named.contains(page.id))
            continue;
        const qsizetype above = reachedAt.value(page.parentId, -1);
        if (above < 0 || !reached.at(above).kept)
            continue;
        page.kept = true;
        page.unseen = true;
    }

    bool changed = false;
    QList<std::pair<QString, KnownPage>> gone;
    QSet<QString> passOn;
    for (qsizetype d = 0; d < deletions.size(); ++d) {
        const auto [start, end] = runs.at(d);
        if (start == end)
            continue;
        const IncomingDeletion& deletion = deletions.at(d);
        if (!savepoint.begin()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page delete:" << savepoint.errorText();
            continue;
        }
        QString error;
        QSet<QString> passOnHere;
        auto run = [&error](QSqlQuery& query, std::initializer_list<QVariant> values) {
            for (const QVariant& value : values)
                query.addBindValue(value);
            if (query.exec())
                return true;
            error = query.lastError().text();
            return false;
        };
        bool ok = true;
        QList<std::pair<QString, KnownPage>> goneHere;
        for (qsizetype i = start; ok && i < end; ++i) {
            const ReachedPage& page = reached.at(i);
            if (page.changedAfter) {
                if (conflicted.contains(page.id))
                    ok = run(keptFrom, {deletion.deletedAt, page.id, deletion.deletedAt});
                continue;
            }
            if (!page.kept || !page.stored) {
                // Where the page stood, so that an editor holding unsaved
                // text of it can bring it back there.
                if (page.stored) {
                    place.addBindValue(page.id);
                    if (!place.exec()) {
                        error = place.lastError().text();
                        ok = false;
                        continue;
                    }
                    if (place.next()) {
                        KnownPage known;
                        known.notebookId = text_or_empty(place.value(0).toString());
                        known.parentId = text_or_empty(place.value(1).toString());
                        known.title = place.value(2).toString();
                        known.depth = place.value(3).toInt();
                        known.sortOrder = place.value(4).toInt();
                        known.updatedAt = text_or_empty(place.value(5).toString());
                        goneHere.append({page.id, known});
                    }
                    place.finish();
                }
                // A stale journal row would go out as a patch against a text
                // that no longer exists.
                ok = (!page.stored
                      || (removeBlocksOfPage(page.id, &error) && run(removePage, {page.id})
                          && run(removeJournal, {page.id})));
                QString before;
                const Lookup known = ok ? lookup_text(tombstone, page.id, &before, &error) : Lookup::Failed;
                ok = known != Lookup::Failed;
                if (ok && !upsert_deleted_page(m_db, page.id, deletion.deletedAt)) {
                    error = QStringLiteral("could not record the deletion of page ") + page.id;
                    ok = false;
                }
                // Only a tombstone this deletion wrote or moved goes on: one
                // that stood as it is already went, and two devices would
                // otherwise send it back and forth.
                if (ok && (known == Lookup::Missing || before != deletion.deletedAt))
                    passOnHere.insert(page.id);
                continue;
            }
            // Kept for a page below it, or as a page the deleting device never
            // held: it comes back as a version made just after the deletion,
            // sent whole, so that a device that deleted it (or dropped it as
            // gone with its parent) takes it back in whatever order the
            // records arrive.
            const QString restored = time_after_deletion(deletion.time);
            QString base = page.updatedAt;
            const Lookup pending = lookup_text(journalBase, page.id, &base, &error);
            QString text;
            ok = pending != Lookup::Failed && run(removeJournal, {page.id})
                && run(restamp, {restored, restored, page.id})
                && lookup_text(content, page.id, &text, &error) == Lookup::Found
                && mark_page_pending_for_sync(m_db, page.id, base, QStringLiteral(""), restored, text, &error);
            if (ok && page.unseen)
                qCInfo(lcDataStore) << "DataStore: keep page the deleting device never held below a page that stays"
                                    << "pageId=" << page.id << "parentId=" << page.parentId
                                    << "deletedAt=" << deletion.deletedAt << "updatedAt=" << restored;
            else if (ok)
                qCInfo(lcDataStore) << "DataStore: keep deleted page as the parent of a page changed after the deletion"
                                    << "pageId=" << page.id << "deletedAt=" << deletion.deletedAt
                                    << "updatedAt=" << restored;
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
        gone.append(goneHere);
        passOn.unite(passOnHere);
        changed = true;
    }

    prune_deleted_pages(m_db, deleted_pages_retention_limit());
    if (!tx.commit())
        return;
    m_tombstonesToPassOn.unite(passOn);
    // Each page first, as for a deletion by another program: an editor
    // holding unsaved text of a page that went keeps it (restoreDeletedPage)
    // before the window lets go of the page.
    for (const auto& [id, known] : std::as_const(gone)) {
        m_knownPages.remove(id);
        m_deletedElsewhere.insert(id, known);
    }
    for (const auto& entry : std::as_const(gone))
        emit pageContentChanged(entry.first);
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
