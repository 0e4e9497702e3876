// The store under failures it does not cause: other connections' locks, unreadable tables, failing journal writes, a second writer during a move.

#include "DataStore.h"
#include "datastore_shared.h"
#include "lock_holder.h"
#include "pages_test_support.h"
#include "store_failure.h"
#include "store_test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

using pages_test::TestStore;
using store_test::LockHolder;
using store_test::SignalLog;
using vorn::ui::DataStore;

namespace {

const QString kDefaultNotebook = QStringLiteral("00000000-0000-0000-0000-000000000001");

QStringList migrationSteps;
QStringList storeWarnings;
QtMessageHandler previousHandler = nullptr;

void collectLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("DataStore: Running migration")))
        migrationSteps.append(message);
    if (type == QtWarningMsg && message.startsWith(QLatin1String("DataStore:")))
        storeWarnings.append(message);
    if (previousHandler && type != QtDebugMsg)
        previousHandler(type, context, message);
}

class CollectLines {
public:
    CollectLines()
    {
        migrationSteps.clear();
        storeWarnings.clear();
        previousHandler = qInstallMessageHandler(collectLines);
    }
    ~CollectLines() { qInstallMessageHandler(previousHandler); }
};

// Overwrites the root page of a table in the file with bytes no b-tree page
// starts with: every read of the table fails as a damaged file does.
bool corruptTable(const QString& path, const QString& table)
{
    int root = 0;
    int pageSize = 0;
    store_test::withFile(path, [&](QSqlDatabase& db) {
        root = store_test::scalar(db, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"), {table})
                   .toInt();
        pageSize = store_test::scalar(db, QStringLiteral("PRAGMA page_size")).toInt();
    });
    if (root < 2 || pageSize <= 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(qint64(root - 1) * pageSize))
        return false;
    return file.write(QByteArray(pageSize, '\xff')) == pageSize;
}

sqlite3* handleOf(TestStore& s)
{
    return vorn::ui::sqlite_handle(s.db());
}

// A page with a known text and time, loose or in the default notebook.
QString addPage(TestStore& s, const QString& id, const QString& title, const QString& notebook,
                const QString& content = QStringLiteral("text\n"))
{
    s.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, updated_at) "
                          "VALUES (?, ?, ?, '', ?, '2024-01-01 00:00:00.000')"),
           {id, notebook, title, content});
    return id;
}

} // namespace

class TestStorageFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }
    void init() { QSettings().clear(); }

    void unreadableVersionRunsNoStep();
    void stepAlreadyReachedElsewhereIsSkipped();

    void failedReadsAreReported_data();
    void failedReadsAreReported();

    void readsBeforeAWriteHappenUnderItsLock_data();
    void readsBeforeAWriteHappenUnderItsLock();

    void journalFailureUndoesTheEdit_data();
    void journalFailureUndoesTheEdit();

    void writesWaitForAnotherWriter_data();
    void writesWaitForAnotherWriter();

    void readingNeverWrites();

    void moveKeepsEveryWriteOfAnotherConnection();
    void moveBesideALockHeldTooLongChangesNothing();

    void oversizedTextIsRefusedNotCut();

    void refusedWritesNameTheirCause_data();
    void refusedWritesNameTheirCause();
    void otherCausesAreShownAsTheStoreGaveThem();
    void textFileIsWrittenWholeOrNotAtAll();
    void fullDatabaseIsNamedInImportMessages_data();
    void fullDatabaseIsNamedInImportMessages();
    void attachmentRowNotStoredIsReported();
};

// Another process holds the file past the busy timeout while the version is
// read: no step may run, or a current file would be migrated from 0 again.
void TestStorageFaults::unreadableVersionRunsNoStep()
{
    TestStore s;
    QVERIFY(s.ready);
    s->renameNotebook(kDefaultNotebook, QStringLiteral("Work"));
    const QString loose = s->createPage(QStringLiteral("Loose"), QString(), QStringLiteral(""), 0, 0);
    s.exec(QStringLiteral("UPDATE pages SET notebook_id = '' WHERE id = ?"), {loose});
    QCOMPARE(s.pageColumn(loose, QStringLiteral("last_synced_at")), QString());
    s->setBusyTimeout(100);
    // Only under the rollback journal does a writer keep readers out (the
    // journal of a file this build could not take to its write-ahead log).
    QCOMPARE(s.scalar(QStringLiteral("PRAGMA journal_mode = DELETE")).toString(), QStringLiteral("delete"));

    SignalLog log(s.store.get());
    bool ran = true;
    {
        CollectLines lines;
        LockHolder other(s.path, "BEGIN EXCLUSIVE", 400);
        QVERIFY(other.held());
        ran = s->runMigrations();
        QVERIFY(other.release());
        QVERIFY2(migrationSteps.isEmpty(), qPrintable(migrationSteps.join(QLatin1Char('\n'))));
    }
    QVERIFY(!ran);
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().startsWith(QStringLiteral("Failed to read the database schema version: ")),
             qPrintable(log.errors().first()));
    QVERIFY(log.errors().first().contains(QStringLiteral("locked")));
    QCOMPARE(log.count(QStringLiteral("schemaVersionChanged")), 0);

    QCOMPARE(s.scalar(QStringLiteral("SELECT name FROM notebooks WHERE id = ?"), {kDefaultNotebook}).toString(),
             QStringLiteral("Work"));
    QCOMPARE(s.pageColumn(loose, QStringLiteral("notebook_id")), QString());
    QCOMPARE(s.pageColumn(loose, QStringLiteral("last_synced_at")), QString());
    QCOMPARE(s->schemaVersion(), 29);
}

// Two processes open one old file: the other finishes the migration between
// this one's version read and its first step, which must then do nothing.
void TestStorageFaults::stepAlreadyReachedElsewhereIsSkipped()
{
    TestStore s;
    QVERIFY(s.ready);
    s->renameNotebook(kDefaultNotebook, QStringLiteral("Work"));
    const QString loose = addPage(s, QStringLiteral("loose-1"), QStringLiteral("Loose"), QStringLiteral(""));
    s.exec(QStringLiteral("PRAGMA user_version = 7"));

    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(s.path.toUtf8().constData(), &other), SQLITE_OK);
    // The other process runs the moment this one begins its first step.
    struct Interleave {
        sqlite3* other;
        bool done = false;
    } interleave{other};
    auto authorizer = [](void* data, int action, const char*, const char*, const char*, const char*) {
        auto* state = static_cast<Interleave*>(data);
        if (action == SQLITE_TRANSACTION && !state->done) {
            state->done = true;
            sqlite3_exec(state->other, "PRAGMA user_version = 18", nullptr, nullptr, nullptr);
        }
        return SQLITE_OK;
    };
    sqlite3_set_authorizer(handleOf(s), authorizer, &interleave);
    const bool ok = s->runMigrations();
    sqlite3_set_authorizer(handleOf(s), nullptr, nullptr);
    sqlite3_close(other);

    QVERIFY(interleave.done);
    QVERIFY(ok);
    QCOMPARE(s->schemaVersion(), 29);
    // Step 8 did not run again: the name and the loose note stay.
    QCOMPARE(s.scalar(QStringLiteral("SELECT name FROM notebooks WHERE id = ?"), {kDefaultNotebook}).toString(),
             QStringLiteral("Work"));
    QCOMPARE(s.pageColumn(loose, QStringLiteral("notebook_id")), QString());
}

void TestStorageFaults::failedReadsAreReported_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("read");
    // The page list and the tree read their columns from the index that
    // holds them.
    QTest::newRow("getAllPages") << "idx_pages_tree" << "getAllPages";
    QTest::newRow("readTreePages") << "idx_pages_tree" << "readTreePages";
    QTest::newRow("getPagesForNotebook") << "pages" << "getPagesForNotebook";
    QTest::newRow("getPage") << "pages" << "getPage";
    QTest::newRow("getPageContentMarkdown") << "pages" << "getPageContentMarkdown";
    QTest::newRow("getAllNotebooks") << "notebooks" << "getAllNotebooks";
    QTest::newRow("getNotebook") << "notebooks" << "getNotebook";
}

// A damaged table gives an error with the database's text, never a result
// that looks like an empty table; an empty table gives no error.
void TestStorageFaults::failedReadsAreReported()
{
    QFETCH(QString, table);
    QFETCH(QString, read);

    auto call = [&](DataStore& store) -> bool {
        if (read == QLatin1String("getAllPages"))
            return store.getAllPages().isEmpty();
        if (read == QLatin1String("readTreePages")) {
            QList<DataStore::TreePage> pages;
            store.readTreePages(&pages);
            return pages.isEmpty();
        }
        if (read == QLatin1String("getPagesForNotebook"))
            return store.getPagesForNotebook(kDefaultNotebook).isEmpty();
        if (read == QLatin1String("getPage"))
            return store.getPage(QStringLiteral("default-projects")).isEmpty();
        if (read == QLatin1String("getPageContentMarkdown"))
            return store.getPageContentMarkdown(QStringLiteral("default-projects")).isEmpty();
        if (read == QLatin1String("getAllNotebooks"))
            return store.getAllNotebooks().isEmpty();
        return store.getNotebook(kDefaultNotebook).isEmpty();
    };

    TestStore s;
    QVERIFY(s.ready);
    {
        SignalLog log(s.store.get());
        QVERIFY(!call(*s));
        QVERIFY(log.errors().isEmpty());
    }
    s->closeDatabase();
    QVERIFY(corruptTable(s.path, table));

    DataStore store;
    QVERIFY(store.initialize());
    SignalLog log(&store);
    QVERIFY(call(store));
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().startsWith(QStringLiteral("Failed to read ")), qPrintable(log.errors().first()));
    QVERIFY2(log.errors().first().contains(QStringLiteral("malformed")), qPrintable(log.errors().first()));

    // A healthy empty table reads as empty, without an error.
    TestStore empty;
    QVERIFY(empty.ready);
    empty.clearPages();
    empty.exec(QStringLiteral("DELETE FROM notebooks"));
    SignalLog emptyLog(empty.store.get());
    QVERIFY(call(*empty));
    QVERIFY(emptyLog.errors().isEmpty());
}

void TestStorageFaults::readsBeforeAWriteHappenUnderItsLock_data()
{
    QTest::addColumn<QString>("operation");
    // Long enough for the reads to time out (100 ms each), short enough to
    // be over before the write would time out.
    QTest::addColumn<int>("holdMs");
    QTest::newRow("savePageContentMarkdown of a deleted page") << "saveDeleted" << 250;
    QTest::newRow("renamePage") << "rename" << 150;
    QTest::newRow("savePage") << "savePage" << 150;
}

// Another process holds the file past the busy timeout and lets go while
// the edit is still under way: what the edit read must be what it writes on
// top of, so it either fails whole or journals against the true base.
void TestStorageFaults::readsBeforeAWriteHappenUnderItsLock()
{
    QFETCH(QString, operation);
    QFETCH(int, holdMs);
    TestStore s;
    QVERIFY(s.ready);
    const QString page = addPage(s, QStringLiteral("page-1"), QStringLiteral("Before"), kDefaultNotebook);
    const QString before = s.pageColumn(page, QStringLiteral("updated_at"));
    if (operation == QLatin1String("saveDeleted")) {
        s->deletePage(page);
        QCOMPARE(s.count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {page}), 1);
    }
    s->setBusyTimeout(100);

    SignalLog log(s.store.get());
    {
        LockHolder other(s.path, "BEGIN EXCLUSIVE", holdMs);
        QVERIFY(other.held());
        if (operation == QLatin1String("saveDeleted"))
            s->savePageContentMarkdown(page, QStringLiteral("typed into a stale editor\n"));
        else if (operation == QLatin1String("rename"))
            s->renamePage(page, QStringLiteral("After"));
        else
            s->savePage({{"pageId", page},
                         {"notebookId", kDefaultNotebook},
                         {"title", "After"},
                         {"contentMarkdown", "new text\n"}});
        QVERIFY(other.release());
    }

    if (operation == QLatin1String("saveDeleted")) {
        QCOMPARE(s.count(QStringLiteral("pages"), QStringLiteral("id = ?"), {page}), 0);
        QCOMPARE(log.errors().size(), 1);
        QVERIFY2(log.errors().first().startsWith(QStringLiteral("Failed to save page content: ")),
                 qPrintable(log.errors().first()));
        return;
    }
    const QVariantMap journal = s.journalRow(page);
    if (!log.errors().isEmpty()) {
        // Failed whole: nothing of the edit was stored.
        QCOMPARE(s.pageColumn(page, QStringLiteral("title")), QStringLiteral("Before"));
        QCOMPARE(s.pageColumn(page, QStringLiteral("updated_at")), before);
        QVERIFY(journal.isEmpty());
        return;
    }
    QCOMPARE(s.pageColumn(page, QStringLiteral("title")), QStringLiteral("After"));
    QCOMPARE(journal.value(QStringLiteral("base_updated_at")).toString(), before);
    QCOMPARE(journal.value(QStringLiteral("base_content_markdown")).toString(), QStringLiteral("text\n"));
}

void TestStorageFaults::journalFailureUndoesTheEdit_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("journalRowExists");
    QTest::newRow("createPage") << "create" << "Failed to create page: " << false;
    QTest::newRow("renamePage") << "rename" << "Failed to rename page: " << false;
    QTest::newRow("renamePage over an unsent change") << "rename" << "Failed to rename page: " << true;
    QTest::newRow("savePage") << "savePage" << "Failed to save page: " << false;
    QTest::newRow("savePageContentMarkdown") << "saveContent" << "Failed to save page content: " << false;
    QTest::newRow("savePageContentMarkdown over an unsent change")
        << "saveContent" << "Failed to save page content: " << true;
}

// An edit whose journal row cannot be written would never reach the peers:
// it is undone and reported, not reported done.
void TestStorageFaults::journalFailureUndoesTheEdit()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QFETCH(bool, journalRowExists);

    TestStore s;
    QVERIFY(s.ready);
    const QString page = addPage(s, QStringLiteral("page-1"), QStringLiteral("Before"), kDefaultNotebook);
    if (journalRowExists)
        s->savePageContentMarkdown(page, QStringLiteral("unsent\n"));
    const QVariantMap journalBefore = s.journalRow(page);
    const QString updatedBefore = s.pageColumn(page, QStringLiteral("updated_at"));
    const QString textBefore = s.pageColumn(page, QStringLiteral("content_markdown"));
    const int pagesBefore = s.count(QStringLiteral("pages"));
    s.exec(QStringLiteral("CREATE TRIGGER journal_full_insert BEFORE INSERT ON pending_page_sync "
                          "BEGIN SELECT RAISE(ABORT, 'journal is full'); END"));
    s.exec(QStringLiteral("CREATE TRIGGER journal_full_update BEFORE UPDATE ON pending_page_sync "
                          "BEGIN SELECT RAISE(ABORT, 'journal is full'); END"));

    SignalLog log(s.store.get());
    if (operation == QLatin1String("create"))
        QVERIFY(s->createPage(QStringLiteral("New"), QString(), QString(), 1, 0).isEmpty());
    else if (operation == QLatin1String("rename"))
        s->renamePage(page, QStringLiteral("After"));
    else if (operation == QLatin1String("savePage"))
        s->savePage({{"pageId", page}, {"notebookId", kDefaultNotebook}, {"title", "After"}, {"contentMarkdown", "x\n"}});
    else
        s->savePageContentMarkdown(page, QStringLiteral("after\n"));

    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().startsWith(message), qPrintable(log.errors().first()));
    QVERIFY2(log.errors().first().contains(QStringLiteral("journal is full")), qPrintable(log.errors().first()));
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 0);
    QCOMPARE(log.count(QStringLiteral("pageContentChanged")), 0);
    QCOMPARE(s.count(QStringLiteral("pages")), pagesBefore);
    QCOMPARE(s.pageColumn(page, QStringLiteral("title")), QStringLiteral("Before"));
    QCOMPARE(s.pageColumn(page, QStringLiteral("content_markdown")), textBefore);
    QCOMPARE(s.pageColumn(page, QStringLiteral("updated_at")), updatedBefore);
    QCOMPARE(s.journalRow(page), journalBefore);
}

void TestStorageFaults::writesWaitForAnotherWriter_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("saveAllPages") << "saveAllPages";
    QTest::newRow("savePagesForNotebook") << "savePagesForNotebook";
    QTest::newRow("deleteNotebook with its pages") << "deleteNotebook";
}

// Beside another process's short write, a write that reads first must wait
// for the lock like any other instead of failing at once on the upgrade.
void TestStorageFaults::writesWaitForAnotherWriter()
{
    QFETCH(QString, operation);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString notebook = s->createNotebook(QStringLiteral("Work"));
    addPage(s, QStringLiteral("keep"), QStringLiteral("Keep"), notebook);
    addPage(s, QStringLiteral("drop"), QStringLiteral("Drop"), notebook);
    const QVariantList keepOnly = {QVariantMap{{"pageId", "keep"},
                                               {"notebookId", notebook},
                                               {"title", "Keep"},
                                               {"parentId", ""},
                                               {"depth", 0},
                                               {"sortOrder", 0}}};
    s->setBusyTimeout(5000);

    SignalLog log(s.store.get());
    {
        LockHolder other(s.path, "BEGIN IMMEDIATE", 300,
                         "INSERT INTO deleted_notebooks (notebook_id, deleted_at) VALUES ('elsewhere', 'x')");
        QVERIFY(other.held());
        if (operation == QLatin1String("saveAllPages"))
            s->saveAllPages(keepOnly);
        else if (operation == QLatin1String("savePagesForNotebook"))
            s->savePagesForNotebook(notebook, keepOnly);
        else
            s->deleteNotebook(notebook, true);
        QVERIFY(other.release());
    }
    QVERIFY2(log.errors().isEmpty(), qPrintable(log.errors().join(QLatin1Char('\n'))));
    QCOMPARE(s.count(QStringLiteral("pages"), QStringLiteral("id = 'drop'")), 0);
    QCOMPARE(s.count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = 'drop'")), 1);
    QCOMPARE(s.count(QStringLiteral("deleted_notebooks"), QStringLiteral("notebook_id = 'elsewhere'")), 1);
}

// Opening and listing beside another process's write lock neither waits for
// it nor fails: nothing of them writes.
void TestStorageFaults::readingNeverWrites()
{
    TestStore s;
    QVERIFY(s.ready);
    DataStore store; // opens the same file, named by VORN_DB_PATH
    store.setBusyTimeout(200);
    SignalLog log(&store);
    CollectLines lines;
    {
        LockHolder other(s.path, "BEGIN IMMEDIATE", 500);
        QVERIFY(other.held());
        QVERIFY(store.initialize());
        QVERIFY(!store.getAllPages().isEmpty());
        QCOMPARE(store.getAllNotebooks().size(), 1);
        QVERIFY(!store.getPage(QStringLiteral("default-projects")).isEmpty());
        QVERIFY(!store.searchPages(QStringLiteral("Grocery")).isEmpty());
        QVERIFY(other.release());
    }
    // With the default notebook gone, listing does not make it again.
    s.exec(QStringLiteral("DELETE FROM notebooks"));
    {
        LockHolder other(s.path, "BEGIN IMMEDIATE", 500);
        QVERIFY(other.held());
        QVERIFY(store.getAllNotebooks().isEmpty());
        QVERIFY(other.release());
    }
    QVERIFY2(storeWarnings.isEmpty(), qPrintable(storeWarnings.join(QLatin1Char('\n'))));
    QVERIFY2(log.errors().isEmpty(), qPrintable(log.errors().join(QLatin1Char('\n'))));
}

// Another connection keeps writing while the file moves: every write it was
// told succeeded is in the moved file; the old file takes none after it.
void TestStorageFaults::moveKeepsEveryWriteOfAnotherConnection()
{
    QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("old/mine.db"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("old"))));
    vorn::ui::set_database_path_override_in_settings(oldPath);
    DataStore store;
    QVERIFY(store.initialize());

    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    QStringList written;
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open(oldPath.toUtf8().constData(), &db);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO pages (id, title) VALUES (?, 'written elsewhere')", -1, &insert, nullptr);
        for (int i = 0; !stop; ++i) {
            const QByteArray id = "w-" + QByteArray::number(i);
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) == SQLITE_DONE) {
                written.append(QString::fromLatin1(id));
                ++done;
            }
            sqlite3_reset(insert);
            // A steady writer, as an editor's autosave is, not one that
            // never lets go of the file.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    });
    QTRY_VERIFY(done > 20);
    const bool moved = store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("new"))));
    QTest::qWait(200); // the writer goes on after the move
    stop = true;
    writer.join();

    QVERIFY(moved);
    QVERIFY(!QFileInfo::exists(oldPath));
    QCOMPARE(store.databasePath(), dir.filePath(QStringLiteral("new/vorn.db")));
    QSet<QString> stored;
    for (const QVariant& page : store.getAllPages())
        stored.insert(page.toMap().value(QStringLiteral("pageId")).toString());
    QStringList lost;
    for (const QString& id : std::as_const(written))
        if (!stored.contains(id))
            lost.append(id);
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 lost: ").arg(lost.size()).arg(written.size())
                                        + lost.join(QLatin1Char(' '))));
}

// Another process holds the file past the busy timeout: the move is refused
// and the store stays on the old file with the other process's change.
void TestStorageFaults::moveBesideALockHeldTooLongChangesNothing()
{
    QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("vorn.db"));
    vorn::ui::set_database_path_override_in_settings(oldPath);
    DataStore store;
    QVERIFY(store.initialize());
    store.setBusyTimeout(100);
    SignalLog log(&store);

    bool moved = true;
    bool committed = false;
    {
        LockHolder other(oldPath, "BEGIN EXCLUSIVE", 400,
                         "INSERT INTO pages (id, title) VALUES ('late', 'Saved elsewhere')");
        QVERIFY(other.held());
        moved = store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("new"))));
        committed = other.release();
    }
    QVERIFY(!moved);
    QVERIFY(committed);
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().startsWith(QStringLiteral("Move database failed: ")),
             qPrintable(log.errors().first()));
    QVERIFY(store.isReady());
    QCOMPARE(store.databasePath(), oldPath);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new/vorn.db"))));
    QVERIFY(!store.getPage(QStringLiteral("late")).isEmpty());
}

// A text whose UTF-16 size does not fit the int length the driver hands to
// SQLite would be stored as whatever the wrapped length leaves of it (here:
// nothing): it is refused and the page keeps its text. The text is a view of
// zero pages the system maps lazily, so it costs no memory.
void TestStorageFaults::oversizedTextIsRefusedNotCut()
{
#ifdef Q_OS_UNIX
    const qsizetype units = qsizetype(1) << 30; // 2 GiB of UTF-16
    void* zeros = mmap(nullptr, size_t(units) * sizeof(QChar), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (zeros == MAP_FAILED)
        QSKIP("cannot map 2 GiB of address space");
    const auto unmap = qScopeGuard([&] { munmap(zeros, size_t(units) * sizeof(QChar)); });
    const QString huge = QString::fromRawData(static_cast<const QChar*>(zeros), units);

    TestStore s;
    QVERIFY(s.ready);
    const QString page = addPage(s, QStringLiteral("page-1"), QStringLiteral("Big"), kDefaultNotebook);
    SignalLog log(s.store.get());
    s->savePageContentMarkdown(page, huge);
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().startsWith(QStringLiteral("Failed to save page content: ")),
             qPrintable(log.errors().first()));
    QVERIFY(log.errors().first().contains(QStringLiteral("too large")));
    QCOMPARE(s.pageColumn(page, QStringLiteral("content_markdown")), QStringLiteral("text\n"));
    QVERIFY(s.journalRow(page).isEmpty());
#else
    QSKIP("needs a lazily mapped region");
#endif
}

void TestStorageFaults::refusedWritesNameTheirCause_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reason");
    // A full file refuses what needs one more page: a long text.
    QTest::newRow("full disk, page text") << "full" << "saveContent" << "the disk is full";
    QTest::newRow("read-only, page text") << "readOnly" << "saveContent" << "the database is read-only";
    QTest::newRow("read-only, new page") << "readOnly" << "create" << "the database is read-only";
    QTest::newRow("read-only, rename") << "readOnly" << "rename" << "the database is read-only";
}

// The machine's own failures reach the user in plain words, and the write
// changes nothing.
void TestStorageFaults::refusedWritesNameTheirCause()
{
    QFETCH(QString, fault);
    QFETCH(QString, operation);
    QFETCH(QString, reason);
    TestStore s;
    QVERIFY(s.ready);
    const QString page = addPage(s, QStringLiteral("page-1"), QStringLiteral("Kept"), kDefaultNotebook);
    if (fault == QLatin1String("full")) {
        s.exec(QStringLiteral("VACUUM"));
        const qint64 pages = s.scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
        s.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    } else {
        s.exec(QStringLiteral("PRAGMA query_only = 1"));
    }
    const qint64 pagesBefore = s.scalar(QStringLiteral("SELECT COUNT(*) FROM pages")).toLongLong();

    SignalLog log(s.store.get());
    if (operation == QLatin1String("saveContent"))
        s->savePageContentMarkdown(page, QString(30000, QLatin1Char('x')));
    else if (operation == QLatin1String("create"))
        QCOMPARE(s->createPage(QStringLiteral("New"), QString(), kDefaultNotebook, 1, 0), QString());
    else
        s->renamePage(page, QStringLiteral("Renamed"));

    QCOMPARE(log.errors().size(), 1);
    QCOMPARE(vorn::ui::store_failure_reason(log.errors().first()), reason);
    QCOMPARE(s.pageColumn(page, QStringLiteral("content_markdown")), QStringLiteral("text\n"));
    QCOMPARE(s.pageColumn(page, QStringLiteral("title")), QStringLiteral("Kept"));
    QCOMPARE(s.scalar(QStringLiteral("SELECT COUNT(*) FROM pages")).toLongLong(), pagesBefore);
}

void TestStorageFaults::otherCausesAreShownAsTheStoreGaveThem()
{
    using vorn::ui::store_failure_reason;
    QCOMPARE(store_failure_reason(QStringLiteral("Failed to save page content: the page was deleted")),
             QStringLiteral("the page was deleted"));
    QCOMPARE(store_failure_reason(QStringLiteral("database is locked")), QStringLiteral("database is locked"));
}

// A copy of unsaved text lands whole where the user chose, or the cause is told.
void TestStorageFaults::textFileIsWrittenWholeOrNotAtAll()
{
    QTemporaryDir dir;
    const QString text = QStringLiteral("# Page\n\nsome text – with ünïcode\n");
    const QUrl file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("kept.md")));
    QCOMPARE(vorn::ui::write_text_file(file, text), QString());
    QFile written(file.toLocalFile());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), text);

    const QString missing = dir.filePath(QStringLiteral("missing/kept.md"));
    QVERIFY(!vorn::ui::write_text_file(QUrl::fromLocalFile(missing), text).isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void TestStorageFaults::fullDatabaseIsNamedInImportMessages_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("what");
    QTest::newRow("export folder") << "export" << "Import failed: could not save imported page";
    QTest::newRow("older notebook folder") << "legacy" << "Import failed: could not save imported page";
    QTest::newRow("dropped files") << "files" << "Import failed: could not save imported page";
}

// An import that meets a full disk says so: "could not create notebook"
// alone sends the user looking for a fault in the folder.
void TestStorageFaults::fullDatabaseIsNamedInImportMessages()
{
    QFETCH(QString, source);
    QFETCH(QString, what);

    TestStore s;
    QVERIFY(s.ready);
    // Text that needs pages of its own: a full file has none to give.
    const QString big = QString(QStringLiteral("word ")).repeated(40000) + u'\n';
    QTemporaryDir folder;
    QString path;
    if (source == QLatin1String("export")) {
        addPage(s, QStringLiteral("page-1"), QStringLiteral("Big"), kDefaultNotebook, big);
        QVERIFY(s->exportNotebooks({}, QUrl::fromLocalFile(folder.path()), QStringLiteral("markdown"), false));
        s.exec(QStringLiteral("DELETE FROM pages WHERE id = 'page-1'"));
        path = folder.path();
    } else {
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Notes")));
        path = folder.filePath(QStringLiteral("Notes/Big.md"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(big.toUtf8());
        file.close();
        if (source == QLatin1String("legacy"))
            path = folder.path();
    }
    s.exec(QStringLiteral("VACUUM"));
    const int full = s.scalar(QStringLiteral("PRAGMA page_count")).toInt();
    s.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(full));
    const int pagesBefore = s.count(QStringLiteral("pages"));
    const int notebooksBefore = s.count(QStringLiteral("notebooks"));

    SignalLog log(s.store.get());
    if (source == QLatin1String("files"))
        QVERIFY(s->importPagesFromFiles({QUrl::fromLocalFile(path)}, QString(), kDefaultNotebook).isEmpty());
    else
        QVERIFY(!s->importNotebooks(QUrl::fromLocalFile(path), QStringLiteral("markdown"), false));

    QCOMPARE(log.errors().size(), 1);
    const QString message = log.errors().first();
    QVERIFY2(message.startsWith(what), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("database or disk is full")), qPrintable(message));
    QCOMPARE(s.count(QStringLiteral("pages")), pagesBefore);
    QCOMPARE(s.count(QStringLiteral("notebooks")), notebooksBefore);
}

// A picture whose row the full store refuses is reported through error, so
// the window can say it was not pasted; its file does not stay behind.
void TestStorageFaults::attachmentRowNotStoredIsReported()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString attachments = s.dir.filePath(QStringLiteral("attachments"));
    s.exec(QStringLiteral("CREATE TRIGGER attachments_full BEFORE INSERT ON attachments "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));

    SignalLog log(s.store.get());
    const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("png").toBase64());
    QCOMPARE(s->saveAttachmentFromDataUrl(dataUrl), QString());
    QCOMPARE(log.errors(), QStringList{QStringLiteral("Could not store attachment: database or disk is full")});
    QCOMPARE(log.count(QStringLiteral("attachmentsChanged")), 0);
    QCOMPARE(s.count(QStringLiteral("attachments")), 0);
    QCOMPARE(QDir(attachments).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestStorageFaults)
#include "tst_storage_faults.moc"
