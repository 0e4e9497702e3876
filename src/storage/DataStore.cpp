#include "DataStore.h"

#include "datastore_schema.h"
#include "datastore_shared.h"
#include "heap_tuning.h"
#include "import_support.h"
#include "page_search_index.h"
#include "page_store_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QLockFile>
#include <QPointer>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <optional>

namespace vorn::ui {

namespace {

// The text indexed between two events: about a frame's time. So is a
// step of the merge after a fill, in index pages.
constexpr qint64 kSearchIndexSliceBytes = 512 * 1024;
// How long after a peer's last batch the fill starts: longer than the
// turns between a stream's frames.
constexpr qint64 kPeerBatchQuietMs = 300;
constexpr int kSearchMergePages = 256;
// A store just opened holds back the pages left to index for this long: the
// window's start-up (its first frame, the tree, the last page) comes first,
// and search reads those pages itself until then.
constexpr int kSearchIndexDelayAtOpenMs = 2000;
// How long writes pause before the memory of long ones goes back: longer
// than the 2 s between the editor's saves while the user types, so steady
// typing keeps it.
constexpr int kReleaseMemoryAfterMs = 2500;

QString next_private_connection_name()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("vorn_datastore_%1").arg(++counter);
}

// SELECT COUNT(*) that counts as non-zero when it fails, so that a database
// we cannot read is never seeded over.
qint64 count_or_nonzero(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return 1;
    return query.value(0).toLongLong();
}

// Byte 18 of the header: 2 for a file in write-ahead-log mode.
bool file_uses_write_ahead_log(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && header.at(18) == 2;
}

// Whether the file's log holds commits not yet in the file itself.
bool log_has_commits(const QString& path)
{
    return QFileInfo(path + QStringLiteral("-wal")).size() > 0;
}

// A file this process cannot write, whose log holds no commits, is read
// without the log (read-only, no locks): the file holds every commit, and a
// shared open would have to create the log's shared memory, which it then
// leaves behind unwritable for the file's next writer.
bool wants_read_only_log_access(const QString& path)
{
    if (!file_uses_write_ahead_log(path) || log_has_commits(path))
        return false;
    const QFileInfo file(path);
    return !file.isWritable()
        || (!QFileInfo::exists(path + QStringLiteral("-shm")) && !QFileInfo(file.absolutePath()).isWritable());
}

QString newer_schema_text(int version)
{
    return QStringLiteral("This database was made by a newer version of Vorn (schema %1; this version reads up to %2).")
        .arg(version)
        .arg(schema::currentVersion);
}

} // namespace

DataStore::DataStore(QObject* parent)
    : QObject(parent), m_connectionName(next_private_connection_name()), m_busyTimeoutMs(default_busy_timeout_ms)
{
    // A page this store adds, moves or renames is read again at the next look
    // for changes made elsewhere, so that a delete there can still put it back.
    connect(this, &DataStore::pagesChanged, this, [this] { m_knownPagesStale = true; });
    // Pages written in bulk (a first sync, an import, another connection)
    // are indexed a slice at a time between events: the window stays
    // responsive, and search reads the pages not yet indexed themselves.
    m_searchIndexTimer = new QTimer(this);
    m_searchIndexTimer->setSingleShot(true);
    m_searchIndexTimer->setInterval(0);
    connect(m_searchIndexTimer, &QTimer::timeout, this, [this] {
        if (m_lastPeerBatch.isValid() && m_lastPeerBatch.elapsed() < kPeerBatchQuietMs) {
            m_searchIndexTimer->start(int(kPeerBatchQuietMs - m_lastPeerBatch.elapsed()));
            return;
        }
        if (m_peerSending && m_lastSearchSlice.isValid() && m_lastSearchSlice.elapsed() < kPeerBatchQuietMs
            && m_peerSending()) {
            m_searchIndexTimer->start(int(kPeerBatchQuietMs - m_lastSearchSlice.elapsed()));
            return;
        }
        // Timed from the slice's end: a slice may itself last that long.
        const auto sliceDone = qScopeGuard([this] { m_lastSearchSlice.start(); });
        m_searchIndexTimer->setInterval(0);
        if (!indexStalePages(kSearchIndexSliceBytes)) {
            ++m_searchIndexSlices;
            m_searchIndexTimer->start(0);
            return;
        }
        // A fill of several slices leaves the index in many segments, which
        // every query opens and every later save helps to merge: merged
        // now, a slice at a time, they cost neither.
        if (m_searchIndexSlices > 0) {
            m_searchIndexSlices = 0;
            m_searchMerge = SearchMerge::Wanted;
        }
        if (m_searchMerge == SearchMerge::None)
            return;
        if (mergeSearchIndex(m_searchMerge == SearchMerge::Wanted))
            m_searchMerge = SearchMerge::None;
        else {
            m_searchMerge = SearchMerge::Running;
            m_searchIndexTimer->start(0);
        }
    });
    connect(this, &DataStore::pagesChanged, this, &DataStore::scheduleSearchIndexing);
    connect(this, &DataStore::pageContentChanged, this, &DataStore::scheduleSearchIndexing);
    m_releaseTimer = new QTimer(this);
    m_releaseTimer->setSingleShot(true);
    m_releaseTimer->setInterval(kReleaseMemoryAfterMs);
    connect(m_releaseTimer, &QTimer::timeout, this, &DataStore::releaseMemory);
}

void DataStore::releaseMemoryWhenIdle()
{
    m_releaseTimer->start();
}

void DataStore::setPeerSendProbe(std::function<bool()> sending)
{
    m_peerSending = std::move(sending);
}

void DataStore::scheduleSearchIndexing()
{
    if (m_ready && m_searchIndex && !m_searchIndexTimer->isActive())
        m_searchIndexTimer->start(0);
}

bool DataStore::indexStalePages(qint64 maxBytes)
{
    if (!m_ready || !m_searchIndex)
        return true;
    WriteTransaction tx(m_db);
    if (!tx.isActive())
        return true;
    bool more = false;
    QString failure;
    if (!refresh_search_index(m_db, nullptr, maxBytes, &more, &failure)) {
        // Left stale: search reads those pages itself, so nothing is lost.
        tx.rollback();
        qCWarning(lcDataStore).noquote() << "DataStore: search index not brought up to date:" << failure;
        return true;
    }
    if (!tx.commit()) {
        qCWarning(lcDataStore).noquote() << "DataStore: search index not brought up to date:" << tx.error();
        return true;
    }
    return !more;
}

bool DataStore::mergeSearchIndex(bool first)
{
    sqlite3* handle = sqlite_handle(m_db);
    if (!m_ready || !m_searchIndex || !handle)
        return true;
    // The index's own incremental merge: the first step (negative) takes
    // every segment into one merge, the later ones carry it on; a step that
    // writes fewer than two pages found nothing left to merge.
    const int before = sqlite3_total_changes(handle);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT INTO pages_search(pages_search, rank) VALUES ('merge', ?)"));
    q.addBindValue(first ? -kSearchMergePages : kSearchMergePages);
    if (!q.exec()) {
        qCWarning(lcDataStore).noquote() << "DataStore: search index not merged:" << q.lastError().text();
        return true;
    }
    return sqlite3_total_changes(handle) - before < 2;
}

void DataStore::refreshSearchIndexOf(const QString& pageId)
{
    if (!m_searchIndex)
        return;
    // Its own savepoint: a failure leaves the page noted stale, and the
    // caller's write stands.
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SAVEPOINT search_index")))
        return;
    QList<qint64> rows;
    QSqlQuery row(m_db);
    row.prepare(QStringLiteral("SELECT rowid FROM pages WHERE id = ?"));
    row.addBindValue(pageId);
    bool ok = row.exec();
    while (ok && row.next())
        rows.append(row.value(0).toLongLong());
    row.finish();
    bool more = false;
    QString failure;
    ok = ok && refresh_search_index(m_db, &rows, -1, &more, &failure);
    if (!ok) {
        qCWarning(lcDataStore).noquote() << "DataStore: search index left for later:"
                                         << (failure.isEmpty() ? row.lastError().text() : failure);
        q.exec(QStringLiteral("ROLLBACK TO search_index"));
    }
    q.exec(QStringLiteral("RELEASE search_index"));
}

void DataStore::reindexSavedPage(qint64 pageRowid, const QString& title, const QString& textBefore,
                                 const QString& text)
{
    if (!m_searchIndex)
        return;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SAVEPOINT search_index")))
        return;
    QString failure;
    if (!reindex_written_page(m_db, saveStatements().index, pageRowid, title, textBefore, title, text, &failure)) {
        qCWarning(lcDataStore).noquote() << "DataStore: search index left for later:" << failure;
        q.exec(QStringLiteral("ROLLBACK TO search_index"));
    }
    q.exec(QStringLiteral("RELEASE search_index"));
}

DataStore::~DataStore()
{
    releaseConnection();
    waitForSettingsWrites();
}

DataStore* DataStore::create(QQmlEngine* engine, QJSEngine* /*scriptEngine*/)
{
    static QPointer<DataStore> instance;
    if (instance) {
        if (engine && !instance->parent())
            instance->setParent(engine);
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }
    QObject* parent = engine ? static_cast<QObject*>(engine) : QCoreApplication::instance();
    auto* store = new DataStore(parent);
    store->m_connectionName = QString::fromLatin1(sharedConnectionName);
    // The QML engine never owns the store, whoever asked for it first.
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    instance = store;
    return store;
}

DataStore::SaveStatements& DataStore::saveStatements()
{
    if (!m_saveStatements)
        m_saveStatements = std::make_unique<SaveStatements>(m_db);
    return *m_saveStatements;
}

void DataStore::releaseConnection()
{
    // Before the connection closes: its statements go with it.
    m_saveStatements.reset();
    m_pageApplyStatements.reset();
    forgetExternalChanges();
    m_windowLock.reset();
    m_windowLockPath.clear();
    if (m_db.isOpen())
        m_db.close();
    const QString name = m_db.connectionName();
    m_db = QSqlDatabase();
    if (QCoreApplication::instance() && !name.isEmpty() && QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
}

void DataStore::releaseMemory()
{
    if (sqlite3* handle = sqlite_handle(m_db); handle && m_db.isOpen())
        sqlite3_db_release_memory(handle);
    return_free_heap();
}

// SQLite opens a file it may not write read-only and never upgrades the
// connection: without a new one, text typed meanwhile would wait for a
// restart once the file may be written again. Not while a transaction or a
// statement of a caller is open on the connection: both would be cut off.
void DataStore::reopenIfWritableAgain()
{
    sqlite3* handle = sqlite_handle(m_db);
    if (!m_ready || !handle || sqlite3_db_readonly(handle, "main") != 1)
        return;
    const QFileInfo file(m_openPath);
    if (!file.isWritable() || !QFileInfo(file.absolutePath()).isWritable()
        || resolve_database_path() != m_openPath || !sqlite3_get_autocommit(handle))
        return;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement;
         statement = sqlite3_next_stmt(handle, statement)) {
        if (sqlite3_stmt_busy(statement))
            return;
    }
    // A window that could not take its lock in a read-only folder takes it
    // now, or stays read-only beside the window that has it. Held across the
    // reopening, so that no other window takes the file in between.
    if (!acquireWindowLock())
        return;
    qCInfo(lcDataStore) << "DataStore: the database may be written again; opening it for writing:" << m_openPath;
    std::unique_ptr<QLockFile> lock = std::move(m_windowLock);
    const QString lockPath = m_windowLockPath;
    releaseConnection();
    m_ready = false;
    m_windowLock = std::move(lock);
    m_windowLockPath = lockPath;
    // A failed open (reported by initialize) leaves the store closed: its
    // writes fail, and the editors keep what they hold.
    initialize();
}

bool DataStore::initialize()
{
    if (m_ready)
        return true;
    m_saveStatements.reset();
    m_pageApplyStatements.reset();

    const QString path = resolve_database_path();
    qCDebug(lcDataStore) << "DataStore: Opening database at" << path;
    if (!acquireWindowLock()) {
        qCWarning(lcDataStore) << "DataStore: the database is open in another window:" << path;
        emit error(QString::fromLatin1(databaseInUseMessage) + path);
        return false;
    }

    if (QSqlDatabase::contains(m_connectionName)) {
        m_db = QSqlDatabase::database(m_connectionName, false);
        if (m_db.isValid() && m_db.isOpen() && m_db.databaseName() != path)
            m_db.close();
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    }
    // A new database is made open to its owner only; SQLite gives its
    // journal, WAL and shared-memory files the database file's mode.
    create_private_file(path);

    LogAccess access = wants_read_only_log_access(path) ? LogAccess::ReadOnly : LogAccess::Shared;
    QString failure = openConnection(path, access);
    // The log's shared memory could not be made (a full disk, a folder
    // this process cannot write): with an empty log the file holds every
    // commit, and reads on as the rollback journal read it. Holding the file
    // alone needs no shared memory, and saves go through again once the disk
    // has room; read-only is the last way in.
    if (!failure.isNull() && access == LogAccess::Shared && file_uses_write_ahead_log(path)
        && !log_has_commits(path)) {
        for (const LogAccess fallback : {LogAccess::Exclusive, LogAccess::ReadOnly}) {
            if (openConnection(path, fallback).isNull()) {
                qCWarning(lcDataStore).noquote()
                    << "DataStore: the database's log cannot be shared (" + failure + "); opened"
                    << (fallback == LogAccess::Exclusive ? "for this process alone" : "read-only");
                access = fallback;
                failure.clear();
                break;
            }
        }
    }
    if (!failure.isNull()) {
        qCWarning(lcDataStore) << "DataStore: Failed to open database:" << failure;
        emit error(QStringLiteral("Failed to open database: ") + failure);
        m_windowLock.reset();
        return false;
    }
    // A newer build may have changed tables this one would recreate or
    // write the old way: nothing is written to such a file.
    {
        QSqlQuery probe(m_db);
        if (probe.exec(QStringLiteral("PRAGMA user_version")) && probe.next()
            && probe.value(0).toInt() > schema::currentVersion) {
            const int version = probe.value(0).toInt();
            probe.finish();
            m_db.close();
            const QString text = newer_schema_text(version);
            qCWarning(lcDataStore).noquote() << "DataStore:" << text;
            emit error(text);
            return false;
        }
    }

    // Only once the file is known to be ours to write: the switch writes
    // the header. The write-ahead log syncs the disk once per commit, where
    // the rollback journal syncs three times and creates and deletes a
    // file. FULL syncs the log at every commit, so a save that returned is
    // on the disk even through a power cut. A file that cannot be written
    // keeps its journal mode.
    if (access == LogAccess::Shared) {
        QSqlQuery mode(m_db);
        if (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !mode.next()
            || mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            qCDebug(lcDataStore) << "DataStore: the database keeps its rollback journal";
    }
    if (access != LogAccess::ReadOnly) {
        QSqlQuery sync(m_db);
        if (!sync.exec(QStringLiteral("PRAGMA synchronous = FULL")))
            qCWarning(lcDataStore) << "DataStore: Failed to set the disk syncs:" << sync.lastError().text();
    }

    createTables();
    m_ready = true;
    if (!runMigrations()) {
        // Nothing may read or write a schema that is half way between two
        // versions: the store stays closed (runMigrations reported why), and
        // the next open tries again from the last step that committed.
        m_ready = false;
        releaseConnection();
        return false;
    }

    // Connection-only tuning, nothing stored in the file: a larger page cache
    // and memory-mapped reads keep whole-list reads and searches off the disk
    // on databases of tens of megabytes. Each record of a peer's batch runs in
    // a savepoint whose undo copies of the pages it touches went to a
    // temporary file, several times the bytes of the pages written; in memory
    // they are dropped at each release. Set after the migrations, which stream
    // attachment bytes once and must not pull them all into memory.
    {
        QSqlQuery tune(m_db);
        if (!tune.exec(QStringLiteral("PRAGMA cache_size = -65536"))
            || !tune.exec(QStringLiteral("PRAGMA mmap_size = 268435456"))
            || !tune.exec(QStringLiteral("PRAGMA temp_store = MEMORY")))
            qCWarning(lcDataStore) << "DataStore: Failed to tune connection:" << tune.lastError().text();
    }
    remove_stale_import_staging([this](const QString& id) {
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("SELECT 1 FROM attachments WHERE id = ?"));
        query.addBindValue(id);
        // A row that cannot be read is taken for a stored one: its file stays.
        return !query.exec() || query.next();
    });
    m_searchIndex = count_or_nonzero(
                        m_db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'pages_search_stale'"))
        > 0;
    if (!register_search_functions(sqlite_handle(m_db)))
        qCWarning(lcDataStore) << "DataStore: page search falls back to LIKE on this connection";
    if (m_searchIndex)
        m_searchIndexTimer->start(kSearchIndexDelayAtOpenMs);

    // Whether any row is there, not how many: a count walks a large pages
    // table from end to end.
    if (count_or_nonzero(m_db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM pages)")) == 0
        && count_or_nonzero(m_db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM deleted_pages)")) == 0
        && count_or_nonzero(m_db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM deleted_notebooks)")) == 0) {
        seedDefaultPages();
    }
    ensureDefaultNotebook();

    if (m_externalPoll) {
        noteDataVersion();
        m_externalPoll->start();
    }

    qCDebug(lcDataStore) << "DataStore: Database initialized successfully";
    emit databasePathChanged();
    emit schemaVersionChanged();
    return true;
}

// Opens the connection on `path` and reads the schema once, so that a text
// file or an image is refused here instead of being taken for an empty
// database (SQLite opens any file lazily). Null on success, else the cause.
QString DataStore::openConnection(const QString& path, LogAccess access)
{
    m_openPath = path;
    const QString name = access == LogAccess::ReadOnly
        ? QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1")
        : path;
    if (m_db.isOpen() && m_db.databaseName() != name)
        m_db.close();
    if (!m_db.isOpen()) {
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs);
        if (access == LogAccess::ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY");
        m_db.setDatabaseName(name);
        m_db.setConnectOptions(options);
        if (!m_db.open())
            return m_db.lastError().text();
    }
    QSqlQuery probe(m_db);
    const bool read = (access != LogAccess::Exclusive || probe.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")))
        && probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
    if (read)
        return {};
    const QString text = probe.lastError().databaseText().isEmpty() ? probe.lastError().text()
                                                                      : probe.lastError().databaseText();
    probe.finish();
    m_db.close();
    return text.isNull() ? QStringLiteral("") : text;
}

void DataStore::setBusyTimeout(int milliseconds)
{
    m_busyTimeoutMs = qMax(0, milliseconds);
    if (sqlite3* handle = sqlite_handle(m_db); handle && m_db.isOpen())
        sqlite3_busy_timeout(handle, m_busyTimeoutMs);
}

bool DataStore::isReady() const
{
    return m_ready;
}

void DataStore::closeDatabase()
{
    if (!m_ready && !m_db.isValid()) {
        emit schemaVersionChanged();
        return;
    }
    releaseConnection();
    m_ready = false;
    emit schemaVersionChanged();
    emit notebooksChanged();
    emit pagesChanged();
    emit attachmentsChanged();
}

QString DataStore::databasePath() const
{
    return resolve_database_path();
}

QString DataStore::getDatabasePath() const
{
    return databasePath();
}

QUrl DataStore::databaseFolder() const
{
    const QFileInfo info(resolve_database_path());
    if (!info.exists() && info.path().isEmpty())
        return QUrl::fromLocalFile(QDir::homePath());
    return QUrl::fromLocalFile(info.absolutePath());
}

void DataStore::createTables()
{
    // A new file gets its schema in one commit, not one disk sync per
    // statement; an existing one is only checked and takes no write lock.
    bool empty = false;
    {
        QSqlQuery probe(m_db);
        empty = probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && probe.next()
            && probe.value(0).toLongLong() == 0;
    }
    std::optional<WriteTransaction> tx;
    if (empty)
        tx.emplace(m_db);
    {
        QSqlQuery query(m_db);
        for (const char* statement : schema::allStatements)
            query.exec(QString::fromLatin1(statement));
    }
    if (tx && tx->isActive())
        tx->commit();
}

int DataStore::schemaVersion() const
{
    if (!m_ready)
        return -1;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

} // namespace vorn::ui
