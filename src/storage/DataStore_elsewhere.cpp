#include "DataStore.h"

#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "page_store_support.h"

#include <QLockFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <sqlite3.h>

namespace vorn::ui {

namespace {

// Changes only when another connection commits to the file.
bool read_data_version(QSqlDatabase& db, qint64* version)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return false;
    *version = query.value(0).toLongLong();
    return true;
}

bool row_exists(QSqlDatabase& db, const QString& sql, const QString& id, bool* exists, QString* error)
{
    QSqlQuery query(db);
    query.prepare(sql);
    query.addBindValue(id);
    if (!query.exec()) {
        *error = sql_error_text(query.lastError());
        return false;
    }
    *exists = query.next();
    return true;
}

} // namespace

void DataStore::setExternalChangePollInterval(int milliseconds)
{
    if (milliseconds <= 0) {
        delete m_externalPoll;
        m_externalPoll = nullptr;
        return;
    }
    if (!m_externalPoll) {
        m_externalPoll = new QTimer(this);
        connect(m_externalPoll, &QTimer::timeout, this, [this] { checkExternalChanges(); });
    }
    m_externalPoll->setInterval(milliseconds);
    if (m_ready) {
        checkExternalChanges();
        m_externalPoll->start();
    }
}

bool DataStore::readKnownPages(QHash<QString, KnownPage>* pages)
{
    pages->clear();
    // Read after this store's own changes, unless the tree read the pages
    // first: through the connection's own handle, as the page list is, not a
    // variant per column, into a table made at its full size once rather
    // than grown row by row.
    QString failure = read_rows(m_db, "SELECT COUNT(*) FROM pages", {},
                                [pages](sqlite3_stmt* s) { pages->reserve(sqlite3_column_int64(s, 0)); });
    if (failure.isNull()) {
        failure = read_rows(
            m_db, "SELECT id, updated_at, notebook_id, parent_id, title, depth, sort_order FROM pages", {},
            [pages, notebookId = RepeatedText(), parentId = RepeatedText()](sqlite3_stmt* s) mutable {
                auto [id, updatedAt, title] = row_texts(s, std::array{0, 1, 4});
                pages->emplace(std::move(id), KnownPage{std::move(updatedAt), notebookId.read(s, 2),
                                                        parentId.read(s, 3), std::move(title),
                                                        sqlite3_column_int(s, 5), sqlite3_column_int(s, 6)});
            });
    }
    if (failure.isNull())
        return true;
    pages->clear();
    qCWarning(lcDataStore) << "DataStore: Failed to read pages for changes made elsewhere:" << failure;
    return false;
}

void DataStore::forgetExternalChanges()
{
    if (m_externalPoll)
        m_externalPoll->stop();
    m_dataVersion = -1;
    m_knownPagesStale = true;
    m_knownPages.clear();
    m_deletedElsewhere.clear();
}

// A large store's pages took the open a good part of its time, just before
// the tree read them all again: the open takes only the version, and the
// known pages come from the tree's read or the next look for changes.
void DataStore::noteDataVersion()
{
    qint64 version = 0;
    if (read_data_version(m_db, &version))
        m_dataVersion = version;
}

void DataStore::takeKnownPages(const QList<TreePage>& pages)
{
    if (!m_ready || !m_externalPoll || !m_knownPagesStale || m_dataVersion < 0)
        return;
    // Inside a transaction the rows may be ones that are never committed;
    // after a commit elsewhere they hold changes the next look must report.
    qint64 version = 0;
    if (sqlite3* handle = sqlite_handle(m_db); !handle || !sqlite3_get_autocommit(handle))
        return;
    if (!read_data_version(m_db, &version) || version != m_dataVersion)
        return;
    QHash<QString, KnownPage> known;
    known.reserve(pages.size());
    for (const TreePage& page : pages)
        known.emplace(page.pageId, KnownPage{page.updatedAt, page.notebookId, page.parentId, page.title, page.depth,
                                             page.sortOrder});
    m_knownPages = std::move(known);
    m_knownPagesStale = false;
}

bool DataStore::checkExternalChanges()
{
    if (!m_ready)
        return false;
    // Inside a caller's transaction the pragma would answer for its
    // snapshot; the next look sees what came meanwhile.
    if (sqlite3* handle = sqlite_handle(m_db); handle && !sqlite3_get_autocommit(handle))
        return false;
    qint64 version = 0;
    if (!read_data_version(m_db, &version))
        return false;
    const bool elsewhere = m_dataVersion >= 0 && version != m_dataVersion;
    m_dataVersion = version;
    if (!elsewhere && !m_knownPagesStale)
        return false;

    QHash<QString, KnownPage> current;
    const bool read = readKnownPages(&current);
    if (read)
        m_knownPagesStale = false;
    if (!elsewhere) {
        if (read)
            m_knownPages = std::move(current);
        return false;
    }

    QStringList changed;
    if (read) {
        for (auto it = current.cbegin(); it != current.cend(); ++it) {
            const auto known = m_knownPages.constFind(it.key());
            if (known == m_knownPages.cend() || known->updatedAt != it->updatedAt)
                changed.append(it.key());
            m_deletedElsewhere.remove(it.key());
        }
        for (auto it = m_knownPages.cbegin(); it != m_knownPages.cend(); ++it) {
            if (!current.contains(it.key())) {
                m_deletedElsewhere.insert(it.key(), it.value());
                changed.append(it.key());
            }
        }
        m_knownPages = std::move(current);
    }
    qCInfo(lcDataStore) << "DataStore: the database was changed elsewhere; pages changed:" << changed.size();

    // Each page first: an editor holding unsaved text of a page that went
    // keeps it before the window lets go of the page.
    for (const QString& id : std::as_const(changed))
        emit pageContentChanged(id);
    emit notebooksChanged();
    emit pagesChanged();
    emit attachmentsChanged();
    // Our own signal above is no change of ours.
    m_knownPagesStale = !read;
    return true;
}

bool DataStore::restoreDeletedPage(const QString& pageId, const QString& title, const QString& markdown)
{
    if (!m_ready || pageId.isEmpty())
        return false;
    const auto fail = [this](const QString& text) {
        qCWarning(lcDataStore) << "DataStore: Failed to restore page:" << text;
        emit error(QStringLiteral("Failed to restore page: ") + text);
        return false;
    };

    WriteTransaction tx(m_db);
    if (!tx.isActive())
        return fail(tx.error());
    QString error;
    bool exists = false;
    if (!row_exists(m_db, QStringLiteral("SELECT 1 FROM pages WHERE id = ?"), pageId, &exists, &error))
        return fail(error);
    if (exists)
        return false;

    KnownPage page = m_deletedElsewhere.value(pageId);
    if (!m_deletedElsewhere.contains(pageId)) {
        page.notebookId = ensureDefaultNotebook();
        page.depth = 1;
    }
    page.title = normalize_title(title.trimmed().isEmpty() ? page.title : title);
    // Whatever went with the page stays gone: without its notebook it is a
    // loose note, without its parent a top-level page.
    bool present = false;
    if (!page.notebookId.isEmpty()) {
        if (!row_exists(m_db, QStringLiteral("SELECT 1 FROM notebooks WHERE id = ?"), page.notebookId, &present,
                        &error))
            return fail(error);
        if (!present) {
            page.notebookId.clear();
            page.parentId.clear();
        }
    }
    if (!page.parentId.isEmpty()) {
        if (!row_exists(m_db, QStringLiteral("SELECT 1 FROM pages WHERE id = ?"), page.parentId, &present, &error))
            return fail(error);
        if (!present)
            page.parentId.clear();
    }
    if (page.parentId.isEmpty())
        page.depth = page.notebookId.isEmpty() ? 0 : 1;

    // Newer than the deletion, so that a device that took the deletion
    // takes the page back.
    QString deletedAt;
    {
        QSqlQuery tombstone(m_db);
        tombstone.prepare(QStringLiteral("SELECT deleted_at FROM deleted_pages WHERE page_id = ?"));
        tombstone.addBindValue(pageId);
        if (!tombstone.exec())
            return fail(sql_error_text(tombstone.lastError()));
        if (tombstone.next())
            deletedAt = tombstone.value(0).toString();
    }
    const QString now = timestamp_after(deletedAt);
    const QString device = current_device_name();

    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, created_by, "
        "last_updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The column refuses NULL: a loose note has empty text.
    const QString notebookId = page.notebookId.isEmpty() ? QStringLiteral("") : page.notebookId;
    for (const QVariant& value : {QVariant(pageId), QVariant(notebookId), QVariant(page.title),
                                  QVariant(normalize_parent_id(page.parentId)), QVariant(markdown.isNull() ? QStringLiteral("") : markdown),
                                  QVariant(page.depth), QVariant(page.sortOrder), QVariant(device), QVariant(device),
                                  QVariant(now)})
        insert.addBindValue(value);
    if (!exec_checked(insert, &error))
        return fail(error);
    QSqlQuery removeTombstone(m_db);
    removeTombstone.prepare(QStringLiteral("DELETE FROM deleted_pages WHERE page_id = ?"));
    removeTombstone.addBindValue(pageId);
    if (!removeTombstone.exec())
        return fail(sql_error_text(removeTombstone.lastError()));
    if (!mark_page_pending_for_sync(m_db, pageId, QString(), QString(), now, markdown, &error))
        return fail(error);
    if (!tx.commit())
        return fail(tx.error());

    m_deletedElsewhere.remove(pageId);
    page.updatedAt = now;
    m_knownPages.insert(pageId, page);
    qCInfo(lcDataStore) << "DataStore: restored page deleted elsewhere with the text typed into it"
                        << "pageId=" << pageId;
    emit pagesChanged();
    emit pageContentChanged(pageId);
    emit pageRestored(pageId);
    return true;
}

void DataStore::setHoldsWindowLock(bool on)
{
    m_holdsWindowLock = on;
    if (!on) {
        m_windowLock.reset();
        m_windowLockPath.clear();
    }
}

bool DataStore::acquireWindowLock()
{
    if (!m_holdsWindowLock)
        return true;
    const QString path = resolve_database_path() + QStringLiteral(".lock");
    if (m_windowLock && m_windowLockPath == path)
        return true;
    m_windowLock.reset();
    auto lock = std::make_unique<QLockFile>(path);
    // Never stale by age: a window stays open for days. The lock of a window
    // that died (its process is gone) is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock()) {
        if (lock->error() == QLockFile::LockFailedError)
            return false;
        // A lock that cannot be written (a read-only folder) cannot keep a
        // second window out either; the store's own open reports the folder.
        qCWarning(lcDataStore) << "DataStore: cannot create the window lock" << path;
        return true;
    }
    m_windowLock = std::move(lock);
    m_windowLockPath = path;
    return true;
}

} // namespace vorn::ui
