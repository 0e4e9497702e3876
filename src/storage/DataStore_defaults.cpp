// The default notebook and the example pages of a new database.

#include "DataStore.h"

#include "datastore_shared.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace vorn::ui {

namespace {

// Seeds a new database with a default notebook and a small tree of example pages whose text comes
// from Qt resources. seedDefaultPages opens a write transaction, calls ensureDefaultNotebook
// inside it, then inserts one row per table entry, so notebook and pages are committed or rolled
// back together. Rows that already exist are left alone, which makes a repeated call harmless to
// edited pages. Both methods need m_ready to be set and work on the shared connection m_db.
struct SeededPage {
    const char* id;
    const char* title;
    const char* parentId;
    int depth;
    int sortOrder;
    const char* resource;
};

// A parent stands before its child, so "default-projects" is written before "default-work-project"
// refers to it. The sort order runs through the whole list instead of restarting under each
// parent: the child has 2 and the next top-level page 3.
constexpr SeededPage kSeededPages[] = {
    {"default-getting-started", "Getting Started", "", 0, 0, ":/vorn/default_pages/My_Notebook/Getting_Started.md"},
    {"default-projects", "Projects", "", 0, 1, ":/vorn/default_pages/My_Notebook/Projects.md"},
    {"default-work-project", "Work Project", "default-projects", 1, 2, ":/vorn/default_pages/My_Notebook/Work_Project.md"},
    {"default-personal", "Personal", "", 0, 3, ":/vorn/default_pages/My_Notebook/Personal.md"},
};

// A fixed time instead of the current one, so the seeded rows carry the same created_at and
// updated_at in every database.
constexpr auto kSeededTimestamp = "1900-01-01 00:00:00.000";

QString read_seeded_text(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDataStore) << "DataStore: Failed to open default page resource:" << resource;
        return QString();
    }
    // A leading UTF-8 byte order mark is cut off so that it can't end up in the page text: the
    // bytes EF BB BF 23 become "#".
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

} // namespace

QString DataStore::defaultNotebookId() const
{
    return QString::fromLatin1(defaultNotebookIdValue);
}

// Returns the id on every path, also when the store isn't ready, the notebook was deleted or the
// insert failed. The result therefore doesn't prove that the row exists.
QString DataStore::ensureDefaultNotebook()
{
    const QString id = defaultNotebookId();
    if (!m_ready)
        return id;
    // A notebook listed in deleted_notebooks isn't created again; without this check a deleted
    // default notebook would come back at the next call.
    QSqlQuery tombstone(m_db);
    tombstone.prepare(QStringLiteral("SELECT 1 FROM deleted_notebooks WHERE notebook_id = ? LIMIT 1"));
    tombstone.addBindValue(id);
    if (tombstone.exec() && tombstone.next())
        return id;
    tombstone.finish();
    // Only a missing row is written: an insert that would change nothing
    // still takes the write lock, and this runs at every open.
    {
        QSqlQuery present(m_db);
        present.prepare(QStringLiteral("SELECT 1 FROM notebooks WHERE id = ? LIMIT 1"));
        present.addBindValue(id);
        if (present.exec() && present.next())
            return id;
    }

    const QString now = now_timestamp_utc();
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) "
                                  "VALUES (?, ?, 0, ?, ?) ON CONFLICT(id) DO NOTHING"));
    insert.addBindValue(id);
    insert.addBindValue(QString::fromLatin1(defaultNotebookName));
    insert.addBindValue(now);
    insert.addBindValue(now);
    if (!insert.exec())
        qCWarning(lcDataStore) << "DataStore: Failed to create default notebook:" << insert.lastError().text();
    return id;
}

// True means that at least one page was added. False covers both a failure and a run in which all
// the pages were already there; only the failures after the m_ready check emit error().
bool DataStore::seedDefaultPages()
{
    if (!m_ready)
        return false;
    WriteTransaction tx(m_db);
    if (!tx.isActive()) {
        qCWarning(lcDataStore) << "DataStore: seedDefaultPages failed:" << tx.error();
        emit error(QStringLiteral("Failed to create the example pages: ") + tx.error());
        return false;
    }

    const QString notebookId = ensureDefaultNotebook();
    QSqlQuery insert(m_db);
    // A failed prepare skips the loop through ok and ends in the same rollback branch as a failed
    // insert.
    bool ok = insert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING"));
    bool inserted = false;
    for (const SeededPage& page : kSeededPages) {
        if (!ok)
            break;
        // Values bind by position, so this order must match the column list. Each exec() resets
        // the position, which lets the next page reuse the prepared statement.
        insert.addBindValue(QString::fromLatin1(page.id));
        insert.addBindValue(notebookId);
        insert.addBindValue(QString::fromLatin1(page.title));
        // An empty text, not NULL, for a top-level page.
        insert.addBindValue(QString::fromUtf8(page.parentId));
        insert.addBindValue(read_seeded_text(QString::fromLatin1(page.resource)));
        insert.addBindValue(page.depth);
        insert.addBindValue(page.sortOrder);
        insert.addBindValue(QString::fromLatin1(kSeededTimestamp));
        insert.addBindValue(QString::fromLatin1(kSeededTimestamp));
        ok = insert.exec();
        // A page whose id already exists succeeds with 0 affected rows, so it doesn't count as
        // inserted.
        if (ok && insert.numRowsAffected() > 0)
            inserted = true;
    }

    // All four pages or none: a half-seeded database would not be seeded again.
    if (!ok) {
        // The message is copied before the rollback runs on the same connection.
        const QString text = insert.lastError().text();
        tx.rollback();
        qCWarning(lcDataStore) << "DataStore: seedDefaultPages failed:" << text;
        emit error(QStringLiteral("Failed to create the example pages: ") + text);
        return false;
    }
    if (!tx.commit()) {
        const QString text = tx.error();
        qCWarning(lcDataStore) << "DataStore: seedDefaultPages failed:" << text;
        emit error(QStringLiteral("Failed to create the example pages: ") + text);
        return false;
    }
    // Emitted only after the commit, so that listeners who reload find the new rows.
    if (inserted)
        emit pagesChanged();
    return inserted;
}

} // namespace vorn::ui
