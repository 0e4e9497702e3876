// Whole-tree saves: the page tree hands over its complete list of pages and
// the table is made to match it in one transaction. And the tree's own
// reads of every page and notebook.

#include "DataStore.h"

#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "page_store_support.h"

#include <QSet>

#include <algorithm>
#include <QSqlError>
#include <QSqlQuery>

namespace vorn::ui {

namespace {

// One page as the caller's list asks for it to be stored. saveTree fills these from the whole list
// before it touches a row of pages, then compares each one with the stored row.
struct TreeEntry {
    QString pageId;
    QString notebookId;
    QString title;
    QString parentId; // null for a top-level page
    int depth = 0;
    int sortOrder = 0;
};

} // namespace

// False means the list is empty and unusable, not that the store holds no pages: the list is
// cleared on entry and again when the read breaks off halfway. An empty list with true is a store
// without pages.
bool DataStore::readTreePages(QList<TreePage>* pages)
{
    pages->clear();
    if (!m_ready)
        return false;
    // Same order as getAllPages.
    const QString failure = read_rows(
        m_db,
        "SELECT id, notebook_id, title, parent_id, depth, sort_order, created_at, updated_at "
        "FROM pages ORDER BY sort_order, created_at",
        {}, [pages, notebookId = RepeatedText(), parentId = RepeatedText(), createdAt = RepeatedText()](
                sqlite3_stmt* s) mutable {
            // The numbers are positions in the SELECT above: id is 0, title 2 and updated_at 7,
            // while 1, 3 and 6 go through the RepeatedText readers and 4 and 5 are integers.
            // Adding or moving a column means changing all of them together. The readers live in
            // the lambda and carry over from row to row, hence the mutable.
            auto [id, title, updatedAt] = row_texts(s, std::array{0, 2, 7});
            pages->append(TreePage{std::move(id), notebookId.read(s, 1), std::move(title), parentId.read(s, 3),
                                   sqlite3_column_int(s, 4), sqlite3_column_int(s, 5), createdAt.read(s, 6),
                                   std::move(updatedAt)});
        });
    // Success is a null string, not merely an empty one, so the test must stay isNull.
    // takeKnownPages gets complete lists only; rows gathered before a failure are dropped below.
    if (failure.isNull()) {
        takeKnownPages(*pages);
        return true;
    }
    pages->clear();
    reportReadFailure("pages", failure);
    return false;
}

// Keeps the same contract as readTreePages: true with the full list, or false with an empty one,
// and a failed statement is reported as well.
bool DataStore::readTreeNotebooks(QList<TreeNotebook>* notebooks)
{
    notebooks->clear();
    if (!m_ready)
        return false;
    const QString failure = read_rows(
        m_db, "SELECT id, name, sort_order, created_at, updated_at FROM notebooks ORDER BY sort_order, created_at", {},
        [notebooks](sqlite3_stmt* s) {
            notebooks->append(TreeNotebook{column_text(s, 0), column_text(s, 1), sqlite3_column_int(s, 2),
                                           column_text(s, 3), column_text(s, 4)});
        });
    if (failure.isNull())
        return true;
    notebooks->clear();
    reportReadFailure("notebooks", failure);
    return false;
}

// The null scope makes this the save of the whole table: every stored page missing from the list
// is deleted, so an empty list empties the table.
void DataStore::saveAllPages(const QVariantList& pages)
{
    saveTree(pages, nullptr);
}

void DataStore::savePagesForNotebook(const QString& notebookId, const QVariantList& pages)
{
    // saveTree takes the scope by pointer, null meaning no scope, so an empty notebook id is still
    // a scope. It is also compared in SQL with =, where a NULL would match no row.
    const QString scope = text_or_empty(notebookId);
    saveTree(pages, &scope);
}

// Works in three steps inside one transaction: turn the list into entries, delete the stored pages
// it leaves out, then insert or update the entries one by one. Each written page also gets its
// journal row, and each deleted one its tombstone, so table and sync records change together or
// not at all.
void DataStore::saveTree(const QVariantList& pages, const QString* notebookScope)
{
    if (!m_ready)
        return;

    SqlTransaction tx(m_db);
    // Taken once, so pages inserted by one save share the same updated_at. Updates and deletions
    // derive their own time from it where the stored version is already later.
    const QString now = now_timestamp_utc();

    // Any failed statement undoes the whole call: the page tree either gets
    // exactly what it asked for or the table stays as it was.
    auto fail = [&](const char* what, const QString& err) {
        // The rollback must come before the signals: a directly connected slot runs inside the
        // emit and would otherwise read the half-made changes. This lambda returns nothing, so
        // each caller has to return by itself after calling it.
        tx.rollback();
        qCWarning(lcDataStore).noquote() << "DataStore:" << what << err;
        emit error(QStringLiteral("Failed to save pages: ") + err);
        // The tree that asked for the change reloads what is really stored.
        emit pagesChanged();
    };
    if (!tx.isActive()) {
        fail("Failed to save pages:", tx.error());
        return;
    }

    QString defaultNotebook;
    QList<TreeEntry> entries;
    entries.reserve(pages.size());
    QSet<QString> listed;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QVariantMap map = pages.at(i).toMap();
        TreeEntry entry;
        entry.pageId = map.value(page_keys::pageId).toString();
        // An item without an id is ignored altogether. It neither creates a page nor protects a
        // stored one from the removal below.
        if (entry.pageId.isEmpty())
            continue;
        if (notebookScope) {
            entry.notebookId = *notebookScope;
        } else if (map.contains(page_keys::notebookId)) {
            // A key that is present but empty keeps the page without a notebook. Only a missing
            // key leads to the default notebook below.
            entry.notebookId = text_or_empty(map.value(page_keys::notebookId).toString());
        } else {
            // Asked for only when some item names no notebook, and then remembered for the rest of
            // the list, because the call may have to create one.
            if (defaultNotebook.isEmpty())
                defaultNotebook = ensureDefaultNotebook();
            entry.notebookId = defaultNotebook;
        }
        entry.title = normalize_title(map.value(page_keys::title));
        entry.parentId = normalize_parent_id(map.value(page_keys::parentId));
        entry.depth = map.value(page_keys::depth).toInt();
        const QVariant sort = map.value(page_keys::sortOrder);
        // Without a sort value the item's position in the caller's list is used, counting skipped
        // items too: with an item without id at position 1, the one at position 2 still gets 2.
        // The check is needed because toInt on a missing value gives 0, which would put all such
        // pages at the same place.
        entry.sortOrder = sort.isValid() && !sort.isNull() ? sort.toInt() : static_cast<int>(i);
        listed.insert(entry.pageId);
        // An id listed twice gives two entries. The second is compared with the row the first has
        // just written, so the later values win.
        entries.append(entry);
    }

    // Removal: the stored pages (of the notebook, for a notebook save) that
    // the list does not name. The difference is taken here rather than with
    // one bound parameter per listed id, which large trees would exceed.
    {
        QStringList removed;
        // The stored updated_at of each page to be removed, kept because the row is gone by the
        // time its tombstone is written.
        QHash<QString, QString> versions;
        QSqlQuery stored(m_db);
        stored.setForwardOnly(true);
        if (notebookScope) {
            stored.prepare(QStringLiteral("SELECT id, updated_at FROM pages WHERE notebook_id = ?"));
            stored.addBindValue(*notebookScope);
        } else {
            stored.prepare(QStringLiteral("SELECT id, updated_at FROM pages"));
        }
        if (!stored.exec()) {
            fail("Failed to read pages:", stored.lastError().text());
            return;
        }
        while (stored.next()) {
            const QString id = text_or_empty(stored.value(0).toString());
            if (!listed.contains(id)) {
                removed.append(id);
                versions.insert(id, stored.value(1).toString());
            }
        }
        // The read is ended before the first delete. Deleting from a table while a SELECT still
        // steps through it leaves open which rows that SELECT returns.
        stored.finish();

        QSqlQuery remove(m_db);
        remove.prepare(QStringLiteral("DELETE FROM pages WHERE id = ?"));
        for (const QString& id : removed) {
            QString failure;
            if (!removeBlocksOfPage(id, &failure)) {
                fail("Failed to delete page:", failure);
                return;
            }
            // Each exec starts the positional binding over, which lets one prepared statement
            // serve the whole loop. This holds for the queries further down as well, and their
            // addBindValue calls must follow the order of the question marks.
            remove.addBindValue(id);
            if (!remove.exec()) {
                fail("Failed to delete page:", remove.lastError().text());
                return;
            }
            // Later than the version it removes (see deletePageSubtrees).
            if (!upsert_deleted_page(m_db, id, timestamp_after_at(now, versions.value(id)))) {
                fail("Failed to delete page:", QStringLiteral("could not record the deletion"));
                return;
            }
        }
    }
    // Part of the same transaction, so a later failure brings back the pruned tombstones along
    // with the deleted pages.
    prune_deleted_pages(m_db, deleted_pages_retention_limit());

    QSqlQuery lookup(m_db);
    lookup.prepare(QStringLiteral("SELECT notebook_id, title, parent_id, depth, sort_order, updated_at, "
                                  "content_markdown FROM pages WHERE id = ?"));
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, "
                                  "sort_order, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery fullUpdate(m_db);
    fullUpdate.prepare(QStringLiteral("UPDATE pages SET notebook_id = ?, title = ?, parent_id = ?, depth = ?, "
                                      "sort_order = ?, updated_at = ? WHERE id = ?"));
    QSqlQuery orderUpdate(m_db);
    orderUpdate.prepare(QStringLiteral("UPDATE pages SET notebook_id = ?, parent_id = ?, depth = ?, "
                                       "sort_order = ?, updated_at = ? WHERE id = ?"));

    for (const TreeEntry& entry : entries) {
        lookup.addBindValue(entry.pageId);
        if (!lookup.exec()) {
            fail("Failed to read page:", lookup.lastError().text());
            return;
        }
        // The row is copied out and the lookup finished before anything is written, since the
        // statements below change the same table and the lookup is used again for the next entry.
        const bool found = lookup.next();
        QString storedNotebook, storedTitle, storedParent, storedUpdatedAt, storedContent;
        int storedDepth = 0;
        int storedSort = 0;
        if (found) {
            storedNotebook = text_or_empty(lookup.value(0).toString());
            storedTitle = text_or_empty(lookup.value(1).toString());
            storedParent = text_or_empty(lookup.value(2).toString());
            storedDepth = lookup.value(3).toInt();
            storedSort = lookup.value(4).toInt();
            storedUpdatedAt = text_or_empty(lookup.value(5).toString());
            storedContent = text_or_empty(lookup.value(6).toString());
        }
        lookup.finish();

        if (!found) {
            insert.addBindValue(entry.pageId);
            insert.addBindValue(entry.notebookId);
            insert.addBindValue(entry.title);
            insert.addBindValue(entry.parentId);
            // An empty string rather than a null one: Qt binds a null QString as NULL, and a new
            // page should have empty text, not a missing one.
            insert.addBindValue(QStringLiteral(""));
            insert.addBindValue(entry.depth);
            insert.addBindValue(entry.sortOrder);
            insert.addBindValue(now);
            QString insertError;
            if (!exec_checked(insert, &insertError)) {
                fail("Failed to insert page:", insertError);
                return;
            }
            QString journalError;
            // The empty base time and base text say that there was no earlier version. The nullopt
            // says that the caller brings no new text, so a fresh journal row holds neither a
            // patch nor a full text.
            if (!mark_page_pending_for_sync(m_db, entry.pageId, QStringLiteral(""), QStringLiteral(""), now,
                                            std::nullopt, &journalError)) {
                fail("Failed to insert page:", QStringLiteral("could not journal the change: ") + journalError);
                return;
            }
            continue;
        }

        // Despite its name this covers the title too, so a rename takes the full update. A page
        // equal in all compared fields is skipped: it keeps its updated_at and gets no journal
        // row, so saving an unchanged tree sends nothing to the peers.
        const bool placeChanged = (!notebookScope && storedNotebook != entry.notebookId)
                                  || storedTitle != entry.title || storedParent != text_or_empty(entry.parentId)
                                  || storedDepth != entry.depth;
        const bool orderChanged = storedSort != entry.sortOrder;
        if (!placeChanged && !orderChanged)
            continue;

        // The new time has to be later than the stored one even if that came from a clock running
        // ahead. With 12:00:05 stored and 12:00:00 here, plain now would make the newer change
        // look older.
        const QString updatedAt = timestamp_after_at(now, storedUpdatedAt);
        if (placeChanged) {
            fullUpdate.addBindValue(entry.notebookId);
            fullUpdate.addBindValue(entry.title);
            fullUpdate.addBindValue(entry.parentId);
            fullUpdate.addBindValue(entry.depth);
            fullUpdate.addBindValue(entry.sortOrder);
            fullUpdate.addBindValue(updatedAt);
            fullUpdate.addBindValue(entry.pageId);
            QString updateError;
            if (!exec_checked(fullUpdate, &updateError)) {
                fail("Failed to update page:", updateError);
                return;
            }
        } else {
            // Reached only when the sort order alone differs, which is why this statement leaves
            // out the title.
            orderUpdate.addBindValue(entry.notebookId);
            orderUpdate.addBindValue(entry.parentId);
            orderUpdate.addBindValue(entry.depth);
            orderUpdate.addBindValue(entry.sortOrder);
            orderUpdate.addBindValue(updatedAt);
            orderUpdate.addBindValue(entry.pageId);
            if (!orderUpdate.exec()) {
                fail("Failed to update page order:", orderUpdate.lastError().text());
                return;
            }
        }
        QString journalError;
        // The stored time and text from before the update serve as the base only if the page has
        // no journal row yet; an existing row keeps its own. If that row carries an unsent text
        // edit, the journal reads the page's current text and describes it again, so a rename does
        // not lose the edit.
        if (!mark_page_pending_for_sync(m_db, entry.pageId, storedUpdatedAt, storedContent, updatedAt, std::nullopt,
                                        &journalError)) {
            fail("Failed to update page:", QStringLiteral("could not journal the change: ") + journalError);
            return;
        }
    }

    if (!tx.commit()) {
        fail("Failed to save pages:", tx.commitError());
        return;
    }
    // Sent after the commit, so that a listener reading the table sees the saved tree. It is sent
    // even if no row had to change.
    emit pagesChanged();
}

} // namespace vorn::ui

namespace vorn::ui {

namespace {

// Where a page sits in the tree. movePageSubtree uses it twice, for the place as stored and for
// the place after the move, and compares the two to find the rows to write. Here a top-level page
// has an empty parentId, not a null column.
struct StoredPlace {
    QString notebookId;
    QString parentId;
    int depth = 0;
    int sortOrder = 0;
    QString updatedAt;
};

// Every stored page's place, and its children by stored parent. The text is
// left out: reading every page's text made a delete in a large store cost
// a second; a move reads the text of the pages it journals only.
bool read_places(QSqlDatabase& db, QHash<QString, StoredPlace>* places, QHash<QString, QStringList>* children,
                 QString* failure)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The order carries over into the child lists, so siblings come out of subtree_of in their
    // sort order.
    if (!q.exec(QStringLiteral("SELECT id, notebook_id, parent_id, depth, sort_order, updated_at "
                               "FROM pages ORDER BY sort_order, created_at"))) {
        *failure = q.lastError().text();
        return false;
    }
    while (q.next()) {
        StoredPlace place;
        const QString id = text_or_empty(q.value(0).toString());
        place.notebookId = text_or_empty(q.value(1).toString());
        place.parentId = text_or_empty(q.value(2).toString());
        place.depth = q.value(3).toInt();
        place.sortOrder = q.value(4).toInt();
        place.updatedAt = text_or_empty(q.value(5).toString());
        places->insert(id, place);
        if (!place.parentId.isEmpty())
            (*children)[place.parentId].append(id);
    }
    return true;
}

// The page and everything stored below it, parents before children, each once.
QStringList subtree_of(const QString& root, const QHash<QString, QStringList>& children)
{
    QStringList order{root};
    QSet<QString> seen{root};
    // The list is also the work queue: it grows while the loop walks it, so the loop goes by index
    // and asks for the size each time. With B and C below A, and D below B, the result is A, B, C,
    // D.
    for (qsizetype i = 0; i < order.size(); ++i) {
        for (const QString& child : children.value(order.at(i))) {
            // Stored parents can form a ring, such as A below B and B below A. Without this check
            // the walk would never end.
            if (!seen.contains(child)) {
                seen.insert(child);
                order.append(child);
            }
        }
    }
    return order;
}

} // namespace

// Deletes the pages and everything stored below them, all or nothing. Ids that are empty or not
// stored are passed over, and true is also the answer when nothing was left to delete.
bool DataStore::deletePageSubtrees(const QStringList& pageIds)
{
    reopenIfWritableAgain();
    if (!m_ready)
        return false;
    SqlTransaction tx(m_db);
    const QString now = now_timestamp_utc();
    auto fail = [&](const QString& err) {
        tx.rollback();
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to delete page:" << err;
        emit error(QStringLiteral("Failed to delete page: ") + err);
        // The tree removed rows already: its reload shows them again.
        emit pagesChanged();
        return false;
    };
    if (!tx.isActive())
        return fail(tx.error());

    QHash<QString, StoredPlace> places;
    QHash<QString, QStringList> children;
    QString failure;
    if (!read_places(m_db, &places, &children, &failure))
        return fail(failure);

    QStringList doomed;
    QSet<QString> seen;
    for (const QString& id : pageIds) {
        // Overlapping requests are settled here. If a page and its child are both named, the child
        // goes with the page's subtree and its own id is then skipped; with the child named first,
        // the inner check keeps it from being added twice.
        if (id.isEmpty() || !places.contains(id) || seen.contains(id))
            continue;
        for (const QString& member : subtree_of(id, children)) {
            if (!seen.contains(member)) {
                seen.insert(member);
                doomed.append(member);
            }
        }
    }
    if (doomed.isEmpty()) {
        tx.rollback();
        // Nothing stored to delete; the tree that asked still reloads.
        emit pagesChanged();
        return true;
    }

    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("DELETE FROM pages WHERE id = ?"));
    QSqlQuery journal(m_db);
    // The journal row goes too, since an unsent change has no page left to apply to; the tombstone
    // is what the peers need now.
    journal.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
    for (const QString& id : doomed) {
        if (!removeBlocksOfPage(id, &failure))
            return fail(failure);
        remove.addBindValue(id);
        if (!remove.exec())
            return fail(remove.lastError().text());
        journal.addBindValue(id);
        if (!journal.exec())
            return fail(journal.lastError().text());
        // Without its tombstone a deleted page would come back from the peers.
        // Later than the version it removes, also when a peer's clock ran
        // ahead of this one: that version must not win against it.
        if (!upsert_deleted_page(m_db, id, timestamp_after_at(now, places.value(id).updatedAt)))
            return fail(QStringLiteral("could not record the deletion"));
    }
    prune_deleted_pages(m_db, deleted_pages_retention_limit());
    if (!tx.commit())
        return fail(tx.commitError());
    emit pagesChanged();
    return true;
}

// Puts the page last among the children of its new parent and takes its subtree along. A given
// parent decides the notebook, and newNotebookId counts only without one. False means that nothing
// was moved; true can also mean that the page was already in that place.
bool DataStore::movePageSubtree(const QString& pageId, const QString& newParentId, const QString& newNotebookId)
{
    reopenIfWritableAgain();
    if (!m_ready || pageId.isEmpty())
        return false;
    SqlTransaction tx(m_db);
    const QString now = now_timestamp_utc();
    auto fail = [&](const QString& err) {
        tx.rollback();
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to move page:" << err;
        emit error(QStringLiteral("Failed to move page: ") + err);
        emit pagesChanged();
        return false;
    };
    if (!tx.isActive())
        return fail(tx.error());

    QHash<QString, StoredPlace> places;
    QHash<QString, QStringList> children;
    QString failure;
    if (!read_places(m_db, &places, &children, &failure))
        return fail(failure);
    if (!places.contains(pageId)) {
        tx.rollback();
        emit pagesChanged();
        return false;
    }
    const QStringList subtree = subtree_of(pageId, children);
    const QString parent = text_or_empty(newParentId);
    QString notebook = text_or_empty(newNotebookId);
    int depth = 0;
    if (!parent.isEmpty()) {
        // A drop onto a page the tree still shows but the store lost, or onto
        // the page's own subtree, moves nothing.
        if (!places.contains(parent) || subtree.contains(parent)) {
            tx.rollback();
            emit pagesChanged();
            return false;
        }
        notebook = places.value(parent).notebookId;
        depth = places.value(parent).depth + 1;
    } else {
        // A top-level page of a notebook has depth 1, the notebook itself taking level 0; a page
        // without a notebook has depth 0.
        depth = notebook.isEmpty() ? 0 : 1;
    }

    int largest = 0;
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        // The page itself is left out, so a page that is already last stays where it is: with
        // siblings up to 3 and its own order 4, it gets 4 again and nothing is written. Without
        // siblings it gets 1.
        if (it.key() != pageId && it->notebookId == notebook && it->parentId == parent)
            largest = std::max(largest, it->sortOrder);
    }

    QHash<QString, StoredPlace> moved;
    StoredPlace top = places.value(pageId);
    top.notebookId = notebook;
    top.parentId = parent;
    top.depth = depth;
    top.sortOrder = largest + 1;
    moved.insert(pageId, top);
    // Descendants keep their parent and their order among siblings; only notebook and depth follow
    // the move. The depth is built from the parent's entry in moved, which is there already
    // because subtree lists parents before children. In another order the missing parent would
    // count as depth 0.
    for (qsizetype i = 1; i < subtree.size(); ++i) {
        StoredPlace place = places.value(subtree.at(i));
        place.notebookId = notebook;
        place.depth = moved.value(place.parentId).depth + 1;
        moved.insert(subtree.at(i), place);
    }

    QSqlQuery update(m_db);
    update.prepare(QStringLiteral("UPDATE pages SET notebook_id = ?, parent_id = ?, depth = ?, sort_order = ?, "
                                  "updated_at = ? WHERE id = ?"));
    QSqlQuery content(m_db);
    content.setForwardOnly(true);
    content.prepare(QStringLiteral("SELECT content_markdown FROM pages WHERE id = ?"));
    bool wrote = false;
    for (const QString& id : subtree) {
        // operator[] would add a blank entry for an unknown id, but each member of subtree has an
        // entry in both tables. Comparing them keeps the write small: reordering a page under the
        // same parent changes its own row only, however many pages lie below it.
        const StoredPlace& before = places[id];
        const StoredPlace& after = moved[id];
        if (before.notebookId == after.notebookId && before.parentId == after.parentId
            && before.depth == after.depth && before.sortOrder == after.sortOrder)
            continue;
        const QString updatedAt = timestamp_after_at(now, before.updatedAt);
        update.addBindValue(after.notebookId);
        // A top-level page is stored with NULL as its parent, so the empty text used in
        // StoredPlace is turned back here.
        update.addBindValue(after.parentId.isEmpty() ? QVariant() : QVariant(after.parentId));
        update.addBindValue(after.depth);
        update.addBindValue(after.sortOrder);
        update.addBindValue(updatedAt);
        update.addBindValue(id);
        if (!exec_checked(update, &failure))
            return fail(failure);
        // The journal's base text when the page has no unsent change yet.
        content.addBindValue(id);
        if (!exec_checked(content, &failure))
            return fail(failure);
        // Reading after the update is fine, as the update leaves content_markdown alone. The base
        // time passed on below must be the one from before it.
        const QString text = content.next() ? text_or_empty(content.value(0).toString()) : QString();
        content.finish();
        if (!mark_page_pending_for_sync(m_db, id, before.updatedAt, text, updatedAt, std::nullopt,
                                        &failure))
            return fail(QStringLiteral("could not journal the change: ") + failure);
        wrote = true;
    }
    // The page already had the requested place, so there is nothing to commit and the request
    // counts as fulfilled.
    if (!wrote) {
        tx.rollback();
        emit pagesChanged();
        return true;
    }
    if (!tx.commit())
        return fail(tx.commitError());
    emit pagesChanged();
    return true;
}

} // namespace vorn::ui
