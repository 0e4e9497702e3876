// Bringing database files of older versions up to the current schema without losing pages, times or attachment bytes.

#include "DataStore.h"
#include "datastore_shared.h"
#include "page_search_index.h"
#include "store_test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

using vorn::ui::DataStore;
using namespace store_test;

namespace {

// VORN_TEST_DATA_DIR has to be a string literal supplied by the build, because it is joined to the
// slash at compile time. The name is read as Latin-1, which is enough for plain ASCII file names.
QString fixture(const char* name)
{
    return QStringLiteral(VORN_TEST_DATA_DIR "/") + QLatin1String(name);
}

// Opened without text translation, so the bytes come back exactly as stored. A file that cannot be
// opened reads the same as an empty one, so a test that cares whether a file exists has to ask
// QFileInfo::exists, as is done for "empty-bytes".
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the column names in table order, so callers can compare the whole layout as a list.
// SQLite gives no rows for a table that does not exist, so the list is then empty, and a check
// that a column is absent also passes when the table is absent.
QStringList tableColumns(QSqlDatabase& db, const QString& table)
{
    QStringList names;
    for (const auto& row : rows(db, QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        names.append(row.value(1).toString());
    return names;
}

// Takes back what the newest step gave a file made at the current version:
// the triggers that store a synced text once.
bool dropSharedTextTriggers(QSqlDatabase& db)
{
    // The drops have no IF EXISTS, so a trigger that is not there makes the helper fail and shows
    // that the file was not in the expected form. Call this before dropping pages or
    // page_peer_sync: SQLite removes a table's triggers along with the table, and the drops by
    // name would then fail.
    QSqlQuery q(db);
    for (const char* trigger : {"pages_synced_text_update", "pages_synced_text_insert",
                                "page_peer_sync_share_insert", "page_peer_sync_share_update"})
        if (!q.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger))))
            return false;
    return true;
}

// Takes the page search index back to its form before version 25: one row
// per page over the pages table itself, kept by triggers, filled from the
// pages the file holds.
bool takeSearchIndexBack(QSqlDatabase& db)
{
    QSqlQuery q(db);
    // The order matters. The old triggers and tables go first, since the new ones reuse their
    // names, and 'rebuild' comes last so that it reads the pages already in the file. IF EXISTS is
    // needed because a caller may have dropped and remade pages, which took its triggers along.
    // The index stores no text of its own (content='pages'), so its delete and update triggers
    // must hand FTS5 the old title and text to take the right entries out.
    for (const char* sql :
         {"DROP TRIGGER IF EXISTS pages_search_insert", "DROP TRIGGER IF EXISTS pages_search_delete",
          "DROP TRIGGER IF EXISTS pages_search_update", "DROP TABLE pages_search", "DROP TABLE pages_search_slots",
          "DROP TABLE pages_search_stale",
          "CREATE VIRTUAL TABLE pages_search USING fts5(title, content_markdown, content='pages', "
          "content_rowid='rowid', tokenize='trigram case_sensitive 0', detail='none', columnsize=0)",
          "CREATE TRIGGER pages_search_insert AFTER INSERT ON pages BEGIN INSERT INTO pages_search(rowid, title, "
          "content_markdown) VALUES (new.rowid, new.title, new.content_markdown); END",
          "CREATE TRIGGER pages_search_delete AFTER DELETE ON pages BEGIN INSERT INTO pages_search(pages_search, "
          "rowid, title, content_markdown) VALUES ('delete', old.rowid, old.title, old.content_markdown); END",
          "CREATE TRIGGER pages_search_update AFTER UPDATE OF title, content_markdown ON pages "
          "WHEN old.title IS NOT new.title OR old.content_markdown IS NOT new.content_markdown BEGIN "
          "INSERT INTO pages_search(pages_search, rowid, title, content_markdown) VALUES ('delete', old.rowid, "
          "old.title, old.content_markdown); INSERT INTO pages_search(rowid, title, content_markdown) "
          "VALUES (new.rowid, new.title, new.content_markdown); END",
          "INSERT INTO pages_search(pages_search) VALUES ('rebuild')"})
        if (!q.exec(QLatin1String(sql))) {
            // The caller's QVERIFY would report just that the helper returned false, so the
            // failing statement and SQLite's reason are printed here.
            qWarning() << sql << q.lastError().text();
            return false;
        }
    return true;
}

// A file at the current version, which a test then takes back to an older
// one; the store that the test opens next uses the same path.
bool createCurrentFile(const QString& path)
{
    qputenv("VORN_DB_PATH", path.toUtf8());
    // The store is local, so it is destroyed before the caller opens the file to edit it. The
    // environment value set above stays in place after the return.
    DataStore first;
    return first.initialize();
}

// A Qt message handler is a plain function pointer and can capture nothing, so what it collects
// has to live outside the tests. The lists are shared by the tests, which is why each test clears
// the one it reads before installing the handler.
QStringList migrationLog;
QStringList keptWarnings;
// Holds what qInstallMessageHandler returned, both for passing messages on and for putting the old
// handler back. It is still null while the first installation is under way, hence the check in the
// handler.
QtMessageHandler previousHandler = nullptr;

// Sorts messages by their wording and not by their type: step announcements go to one list,
// warnings about attachment bytes left out of the table to the other. A change to either wording
// in the store empties the list and fails the tests that read it.
void collectMigrationLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("DataStore: Running migration")))
        migrationLog.append(message);
    if (message.contains(QLatin1String("its bytes are kept in")))
        keptWarnings.append(message);
    // Messages other than debug ones still reach the test library's handler, so warnings stay
    // visible in the test output. The debug lines, one for each migration step in a fresh file,
    // are kept out of it.
    if (previousHandler && type != QtDebugMsg)
        previousHandler(type, context, message);
}

} // namespace

// Many tests here follow one pattern: make a file at the current version, undo what one step
// added, set user_version back, insert rows of that time, then open the file with a DataStore.
// Other tests load a prepared SQL dump instead. With the first pattern the file keeps the
// additions of other steps, so the steps after the one under test must also cope with columns and
// tables that are already there. Raising the schema version means updating the expected 29
// throughout.
class TestDataStoreMigrations : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. A QSKIP here skips the whole class, including the tests that
    // load no dump.
    void initTestCase()
    {
        prepareEnvironment("tst_datastore_migrations");
        if (!haveSqliteShell())
            QSKIP("the fixtures are loaded with the sqlite3 shell");
    }
    // Runs before every test function and before each row of a data-driven one, so no test sees
    // the environment of the one before.
    void init()
    {
        resetEnvironment();
        // The expected author columns rest on this name: pages p-a and t3 are checked for "Desk"
        // after the upgrade, while t1 must read "Laptop", which this setting cannot have supplied.
        QSettings().setValue(QStringLiteral("sync/device_name"), QStringLiteral("Desk"));
    }
    void cleanup() { resetEnvironment(); }

    void freshFileRunsEveryStep();
    void currentVersionRunsNothing();
    void newerVersionIsRefusedUntouched_data();
    void newerVersionIsRefusedUntouched();
    void oldestLayoutGetsPageTextFromBlocks();
    void absurdBlockDepthIsClampedBeforeWriting_data();
    void absurdBlockDepthIsClampedBeforeWriting();
    void attachmentBytesMoveToFiles();
    void failedAttachmentWriteKeepsVersionAndRetries();
    void mixedTimeFormsAreNormalised();
    void failingStepDoesNotAdvanceAndRetries();
    void pairedDevicesOfVersion15GetAnEmptyPin();
    void conflictsOfVersion16KeepTheirSides();
    void conflictsOfVersion19MergeKeepingBothSides();
    void syncedVersionsOfVersion20GetTheirPlace();
    void pagesOfVersion21GetFieldTimes();
    void syncedTextsOfVersion21AreStoredOnce();
    void conflictsOfVersion24AwaitNoMergedText();
    void searchIndexOfVersion25IsMadeAnew();
    void journalOfVersion26StillNamesItsBases();
    void peerTextsOfVersion27StayShared();
};

void TestDataStoreMigrations::freshFileRunsEveryStep()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    // Other tests use the same handler and list, so lines from an earlier test would otherwise be
    // counted here.
    migrationLog.clear();
    previousHandler = qInstallMessageHandler(collectMigrationLines);
    DataStore store;
    // The result is kept in a variable and checked after the handler has been put back. QVERIFY
    // returns from the function when it fails, so checking here directly would leave the
    // collecting handler installed for the tests that follow.
    const bool ok = store.initialize();
    qInstallMessageHandler(previousHandler);
    QVERIFY(ok);
    // One line per step, from 0 to 29. The list counts from 0, so the step to version 13 stands at
    // index 12. A new schema step raises this number and changes the last line checked below.
    QCOMPARE(migrationLog.size(), 29);
    QCOMPARE(migrationLog.first(), QStringLiteral("DataStore: Running migration to version 1"));
    QCOMPARE(migrationLog.at(12), QStringLiteral("DataStore: Running migration to version 13 (idx_pages_updated_at_id)"));
    QCOMPARE(migrationLog.last(), QStringLiteral("DataStore: Running migration to version 29"));
    // QCOMPARE and QVERIFY contain a bare return, so a lambda that uses them must return void. A
    // failure in it is recorded and ends the lambda, but the test function goes on with the code
    // after withFile.
    withFile(path, [](QSqlDatabase& db) {
        // The list is compared whole: a fresh file must end without the data column that version 5
        // files have, because attachment bytes live in files.
        QCOMPARE(tableColumns(db, QStringLiteral("attachments")),
                 QStringList({"id", "mime_type", "file_name", "created_at", "updated_at"}));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM notebooks")).toInt(), 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'attachments_v6'")).toInt(),
                 0);
    });

    // Again on an open store: nothing is due, one signal, true.
    QSignalSpy spy(&store, &DataStore::schemaVersionChanged);
    QVERIFY(store.runMigrations());
    QCOMPARE(spy.count(), 1);
}

void TestDataStoreMigrations::currentVersionRunsNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    DataStore store;
    QVERIFY(store.initialize());
    // Cleared after the first open, and the spy is made after it too, so that both the log and the
    // signal count cover just the runMigrations() call below.
    migrationLog.clear();
    previousHandler = qInstallMessageHandler(collectMigrationLines);
    QSignalSpy spy(&store, &DataStore::schemaVersionChanged);
    const bool ok = store.runMigrations();
    qInstallMessageHandler(previousHandler);
    QVERIFY(ok);
    // The signal is expected once even though no step ran; a listener cannot take it as proof that
    // the schema changed.
    QCOMPARE(spy.count(), 1);
    QVERIFY(migrationLog.isEmpty());
    QCOMPARE(store.schemaVersion(), 29);
}

void TestDataStoreMigrations::newerVersionIsRefusedUntouched_data()
{
    QTest::addColumn<int>("version");
    // A newer build may have dropped or renamed tables this one would make
    // again and seed.
    QTest::addColumn<QStringList>("dropped");
    // A file of an older build keeps the rollback journal: taking it to the
    // write-ahead log would write its header.
    QTest::addColumn<QString>("journal");
    // 30 is one above the highest version this build reads, so this row tests the edge of the
    // refusal. The row with 99 adds a file that lacks tables, where any "create if missing" work
    // done before the version check would show as a change.
    QTest::newRow("30") << 30 << QStringList() << "wal";
    QTest::newRow("30, rollback journal") << 30 << QStringList() << "delete";
    QTest::newRow("99 without the tables this build knows")
        << 99 << QStringList({"pages", "notebooks", "deleted_pages", "deleted_notebooks"}) << "wal";
}

void TestDataStoreMigrations::newerVersionIsRefusedUntouched()
{
    QFETCH(int, version);
    QFETCH(QStringList, dropped);
    QFETCH(QString, journal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Has to come before the byte snapshot, like the version and journal changes below, so
        // that the later comparison covers what the open does and nothing else.
        for (const QString& table : dropped)
            QVERIFY(q.exec(QStringLiteral("DROP TABLE %1").arg(table)));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode = %1").arg(journal)) && q.next());
        QCOMPARE(q.value(0).toString(), journal);
    });
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole database file is kept in memory, so that even a change to its header, such as a
    // new journal mode, is found afterwards.
    const QByteArray before = file.readAll();
    file.close();

    DataStore store;
    QSignalSpy errors(&store, &DataStore::error);
    // Has to be registered before the call that logs the message. It hides the warning from the
    // output, and the test fails if no such message arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("newer version of Vorn")));
    QVERIFY(!store.initialize());
    QCOMPARE(errors.size(), 1);
    // The user reads this text, so it is compared word for word. It names both the file's version
    // and the highest one readable, and the 29 must follow the schema version.
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("This database was made by a newer version of Vorn (schema %1; this version reads up to 29).")
                 .arg(version));
    QVERIFY(!store.isReady());
    // After a refused open the store reports -1, not the version found in the file, so a caller
    // cannot mistake it for an open store.
    QCOMPARE(store.schemaVersion(), -1);
    QTest::ignoreMessage(QtWarningMsg, "DataStore: Not initialized");
    // A call on a store that did not open returns an empty list and logs the warning announced
    // just above; it must not open the file by itself.
    QVERIFY(store.getAllPages().isEmpty());
    store.closeDatabase();

    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll() == before, "the file was changed");
}

void TestDataStoreMigrations::oldestLayoutGetsPageTextFromBlocks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(loadFixture(fixture("v0_oldest.sql"), path));
    qputenv("VORN_DB_PATH", path.toUtf8());
    // Points the attachments folder into the temporary directory, so that the step that moves
    // attachment bytes cannot write outside the test's own files.
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());

    DataStore store;
    // Connected before initialize(), since the signals and errors of interest are sent while the
    // file is being opened.
    SignalLog log(&store);
    QVERIFY(store.initialize());
    QVERIFY(log.errors().isEmpty());
    QCOMPARE(store.schemaVersion(), 29);
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 0); // pages exist: no seeding
    // The upgrade leaves the pages to be indexed later. The full-text query further down reads the
    // index table directly, so the index has to be filled while the store is still open.
    QVERIFY(store.indexStalePages());
    store.closeDatabase();

    withFile(path, [](QSqlDatabase& db) {
        // A NULL synced text means "the same as the page's text", so COALESCE reads the text that
        // was agreed. The parent is wrapped to tell NULL from an empty string: p-a is expected as
        // <null>, p-c as an empty string.
        const auto pages = rows(db, QStringLiteral(
            "SELECT id, content_markdown, notebook_id, created_by, last_updated_by, created_at, updated_at, "
            "last_synced_at, last_synced_title, COALESCE(last_synced_content_markdown, content_markdown), COALESCE(parent_id, '<null>') "
            "FROM pages ORDER BY id"));
        QCOMPARE(pages.size(), 3);
        const QString nb = QStringLiteral("00000000-0000-0000-0000-000000000001");
        // The text is built from block rows, with two spaces of indentation per level of depth
        // before a to-do. An old page without sync data counts as synced as it stands: the synced
        // time, title and text equal its own. Times gain milliseconds, while p-c keeps the .678 it
        // had.
        QCOMPARE(pages[0], QVariantList({"p-a", "## Title\n\nSecond\n\n  - [x] Task\n", nb, "Desk", "Desk",
                                         "2020-01-02 03:04:05.000", "2020-01-02 03:04:05.000",
                                         "2020-01-02 03:04:05.000", "Alpha", "## Title\n\nSecond\n\n  - [x] Task\n",
                                         "<null>"}));
        QCOMPARE(pages[1], QVariantList({"p-b", "Beta body\n", nb, "Desk", "Desk", "2020-01-02 03:04:05.000",
                                         "2020-01-03 03:05:06.000", "2020-01-03 03:05:06.000", "Beta",
                                         "Beta body\n", "p-a"}));
        QCOMPARE(pages[2], QVariantList({"p-c", "", nb, "Desk", "Desk", "2020-01-02 03:04:05.678",
                                         "2020-01-02 03:04:05.678", "2020-01-02 03:04:05.678", "Gamma", "", ""}));
        // The block rows stay where they were.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM blocks")).toInt(), 4);
        QCOMPARE(scalar(db, QStringLiteral("SELECT name FROM notebooks")).toString(), QStringLiteral("My Notebook"));
        // The pattern leaves out the search index, whose virtual table brings several helper
        // tables named after it. A new ordinary table raises the 10, and a new index named idx_
        // raises the 11 below; SQLite's automatic indexes have other names and are not counted.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                                           "AND name NOT LIKE 'pages_search%'"))
                     .toInt(),
                 10);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                                           "AND name LIKE 'idx_%'"))
                     .toInt(),
                 11);
        // The search row's number carries the page in the bits above the lowest 24, so shifting
        // them away and counting distinct values counts pages, not rows: 5·2^24 and 5·2^24 + 1
        // both give 5. The query "eta" is found inside "Beta", and three characters are the
        // shortest text a trigram index can look up.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(DISTINCT rowid >> 24) FROM pages_search "
                                           "WHERE pages_search MATCH '\"eta\"'"))
                     .toInt(),
                 1);
        QVERIFY(tableColumns(db, QStringLiteral("paired_devices")).contains(QStringLiteral("preferred_port")));
    });
}

void TestDataStoreMigrations::absurdBlockDepthIsClampedBeforeWriting_data()
{
    // The column is 64 bits wide and bound as such, so the stored depth is exactly the value
    // given. The expected indent is twice the clamped depth: 64 gives 128 spaces and a negative
    // depth gives 0.
    QTest::addColumn<qint64>("depth");
    QTest::addColumn<int>("indent"); // spaces before the to-do marker
    // Without the clamp this row would ask for 2 × 2147483647 = 4294967294 spaces, which does not
    // fit an int.
    QTest::newRow("largest int") << qint64(2147483647) << 128;
    QTest::newRow("beyond the model") << qint64(100000) << 128;
    // The limit itself. Together with the two rows above it shows that larger values fall back to
    // 64 and are not dropped.
    QTest::newRow("deepest kept") << qint64(64) << 128;
    QTest::newRow("negative") << qint64(-3) << 0;
}

// An old block row with an absurd depth becomes a to-do at the model's
// deepest level, not gigabytes of indentation (or a text cut short).
void TestDataStoreMigrations::absurdBlockDepthIsClampedBeforeWriting()
{
    QFETCH(qint64, depth);
    QFETCH(int, indent);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(loadFixture(fixture("v0_oldest.sql"), path));
    withFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Block b3 is the to-do of page p-a. In the unchanged dump it comes out with two spaces
        // before it, so the changed depth is the one thing that can move the expected text.
        q.prepare(QStringLiteral("UPDATE blocks SET depth = ? WHERE id = 'b3'"));
        q.addBindValue(depth);
        QVERIFY(q.exec());
    });
    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.getPageContentMarkdown(QStringLiteral("p-a")),
             QStringLiteral("## Title\n\nSecond\n\n") + QString(indent, QLatin1Char(' ')) + QStringLiteral("- [x] Task\n"));
}

void TestDataStoreMigrations::attachmentBytesMoveToFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(loadFixture(fixture("v5_attachments.sql"), path));
    // This test sets just the database path, so it also checks the default place: a folder named
    // attachments beside the database file.
    const QString folder = dir.filePath(QStringLiteral("attachments"));
    qputenv("VORN_DB_PATH", path.toUtf8());

    // The reference bytes are read from the database before the upgrade, because the data column
    // is gone afterwards.
    QHash<QString, QByteArray> original;
    withFile(path, [&](QSqlDatabase& db) {
        for (const auto& row : rows(db, QStringLiteral("SELECT id, data FROM attachments")))
            original.insert(row.value(0).toString(), row.value(1).toByteArray());
    });
    // Confirms that the dump loaded a large value whole. Without it, a comparison of two empty
    // arrays further down would pass and prove nothing.
    QCOMPARE(original.value(QStringLiteral("big")).size(), 300000);
    // A file already there is not overwritten.
    QVERIFY(QDir().mkpath(folder));
    // A row with the id "existing" is in the dump as well, so the upgrade meets a file under the
    // very name it wants to use and must leave its content alone.
    QVERIFY(vorn::ui::write_bytes_atomic(folder + QStringLiteral("/existing"), "kept"));

    DataStore store;
    keptWarnings.clear();
    // Collects the warnings about bytes kept under derived names. As in the other tests, the
    // handler is put back before the first check that could leave the function.
    previousHandler = qInstallMessageHandler(collectMigrationLines);
    const bool opened = store.initialize();
    qInstallMessageHandler(previousHandler);
    QVERIFY(opened);
    QCOMPARE(store.schemaVersion(), 29);
    store.closeDatabase();

    QCOMPARE(readFile(folder + QStringLiteral("/img-1")), original.value(QStringLiteral("img-1")));
    // An id may be stored as a path with a query part. The leading slash and everything from the
    // question mark are cut, so "/img-2?w=10" becomes "img-2" both as file name and as row id.
    QCOMPARE(readFile(folder + QStringLiteral("/img-2")), original.value(QStringLiteral("/img-2?w=10")));
    QCOMPARE(readFile(folder + QStringLiteral("/big")), original.value(QStringLiteral("big")));
    QCOMPARE(readFile(folder + QStringLiteral("/Shot")), original.value(QStringLiteral("Shot")));
    QCOMPARE(readFile(folder + QStringLiteral("/existing")), QByteArray("kept"));
    // An attachment without bytes gets no file, but its row is still carried over, as the list of
    // ids below shows.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/empty-bytes")));
    // Nothing escaped the folder or landed under a name some platform refuses.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("escape"))));
    // The rows that are not carried over keep their bytes under derived
    // names, each named in a warning.
    QStringList expectedFiles = {"Shot", "big", "existing", "img-1", "img-2"};
    // Ids that cannot become file names as they are. "../escape" would leave the folder, "CON" and
    // "a:b" are refused on Windows, "shot" would share a file with "Shot" where case is ignored,
    // and "/img-1" turns into the "img-1" that another row already has.
    for (const char* raw : {"../escape", "CON", "a:b", "nomime", "shot", "/img-1"}) {
        const QString rawId = QString::fromLatin1(raw);
        const QString name = vorn::ui::derived_attachment_file_name(rawId);
        // The derived name must itself pass the rule for attachment ids, otherwise the rescued
        // file could not be addressed like any other.
        QVERIFY(vorn::ui::is_safe_attachment_id(name));
        expectedFiles.append(name);
        QCOMPARE(readFile(folder + QLatin1Char('/') + name), original.value(rawId));
        // The space before and the semicolon after the id keep a short id from matching inside a
        // longer one, and the match respects case, so "shot" does not find "Shot". Without a
        // matching warning, value(0) is an empty string and the check below fails with all the
        // collected warnings printed.
        const QString line = keptWarnings.filter(QLatin1Char(' ') + rawId + QLatin1Char(';')).value(0);
        QVERIFY2(line.endsWith(QStringLiteral("its bytes are kept in ") + folder + QLatin1Char('/') + name),
                 qPrintable(rawId + QStringLiteral(": ") + keptWarnings.join(QLatin1Char('\n'))));
    }
    // Hidden files are listed too, so a temporary file left by an unfinished write under a dotted
    // name would be noticed. Both lists are sorted the same way and compared whole, so one file
    // too many fails the test just like one too few.
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    expectedFiles.sort();
    QCOMPARE(files, expectedFiles);

    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(tableColumns(db, QStringLiteral("attachments")),
                 QStringList({"id", "mime_type", "file_name", "created_at", "updated_at"}));
        const auto attachments =
            rows(db, QStringLiteral("SELECT id, mime_type, file_name, created_at, updated_at FROM attachments "
                                    "ORDER BY id"));
        QStringList ids;
        for (const auto& row : attachments) {
            ids.append(row.value(0).toString());
            QCOMPARE(row.value(2), row.value(0));
            QVERIFY2(vorn::ui::parse_timestamp(row.value(3).toString()).isValid(), qPrintable(row.value(0).toString()));
            // The normal time form has 23 characters: ten for the date, one space and twelve for
            // the time with milliseconds.
            QCOMPARE(row.value(4).toString().size(), 23);
        }
        // The dump holds twelve rows. These six stay as attachments; the six ids in the loop above
        // lose their row and keep their bytes. SQLite sorts by byte value by default, so the
        // capital S comes first.
        QCOMPARE(ids, QStringList({"Shot", "big", "empty-bytes", "existing", "img-1", "img-2"}));
        QCOMPARE(scalar(db, QStringLiteral("SELECT mime_type || '|' || created_at || '|' || updated_at "
                                           "FROM attachments WHERE id = 'img-1'"))
                     .toString(),
                 QStringLiteral("image/png|2021-01-01 00:00:00.000|2021-01-02 00:00:00.000"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'attachments_v6'")).toInt(),
                 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT last_seen || '|' || paired_at FROM paired_devices")).toString(),
                 QStringLiteral("2021-01-05 08:00:00.000|2021-01-01 08:00:00.000"));
    });
}

void TestDataStoreMigrations::failedAttachmentWriteKeepsVersionAndRetries()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(loadFixture(fixture("v5_attachments.sql"), path));
    qputenv("VORN_DB_PATH", path.toUtf8());
    // The attachments folder cannot be made: a file stands in its way.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QVERIFY(vorn::ui::write_bytes_atomic(blocker, "x"));
    // A folder cannot be made below a regular file, whatever rights the user has, so the step
    // fails the same way for every user and on every platform.
    qputenv("VORN_ATTACHMENTS_DIR", (blocker + QStringLiteral("/attachments")).toUtf8());

    {
        // A half-migrated file is neither read nor written: the open fails
        // with the step's message and the connection is let go.
        DataStore store;
        SignalLog log(&store);
        QVERIFY(!store.initialize());
        QVERIFY(!store.isReady());
        QCOMPARE(store.schemaVersion(), -1);
        // The named connection must be removed from Qt's list too, not just closed, so that no
        // handle to the half-migrated file is left behind.
        QVERIFY(!QSqlDatabase::contains(store.connectionName()));
        QCOMPARE(log.errors().size(), 1);
        QVERIFY2(log.errors().first().startsWith(QStringLiteral("Database migration to version 6 failed")),
                 qPrintable(log.errors().first()));
        QCOMPARE(log.count(QStringLiteral("databasePathChanged")), 0);
        QCOMPARE(log.count(QStringLiteral("schemaVersionChanged")), 0);
        // Cleared so that the last check in this block covers only the calls that follow. On a
        // store that did not open they must do nothing and send no signal.
        log.clear();
        QVERIFY(!store.runMigrations());
        QVERIFY(store.getAllPages().isEmpty());
        store.saveAllPages({});
        QVERIFY(store.createPage(QStringLiteral("T"), QString(), QString(), 0, 0).isEmpty());
        QVERIFY(log.fired().isEmpty());
    }
    withFile(path, [](QSqlDatabase& db) {
        // The failed step must leave its input complete: the data column and all twelve rows are
        // still there for the next try. The missing last_synced_at column shows that the step to
        // version 7 did not run after the step to version 6 had failed.
        QVERIFY(tableColumns(db, QStringLiteral("attachments")).contains(QStringLiteral("data")));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM attachments")).toInt(), 12);
        QVERIFY(!tableColumns(db, QStringLiteral("pages")).contains(QStringLiteral("last_synced_at")));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages")).toInt(), 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM deleted_pages")).toInt(), 0);
    });

    // The cause is gone: the next open completes the migration.
    const QString folder = dir.filePath(QStringLiteral("attachments"));
    qputenv("VORN_ATTACHMENTS_DIR", folder.toUtf8());
    DataStore store;
    SignalLog log(&store);
    QVERIFY(store.initialize());
    QVERIFY(log.errors().isEmpty());
    QCOMPARE(store.schemaVersion(), 29);
    // The expected bytes hold a zero byte and carriage return and line feed pairs, so a write that
    // stops at a zero or translates line endings would not match.
    QCOMPARE(readFile(folder + QStringLiteral("/img-1")), QByteArray::fromHex("89504E470D0A1A0A00FF000D0A"));
}

void TestDataStoreMigrations::mixedTimeFormsAreNormalised()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(loadFixture(fixture("v9_mixed_times.sql"), path));
    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    store.closeDatabase();

    withFile(path, [](QSqlDatabase& db) {
        // Gives the first result row, or an empty list when there is none, so a lost row fails the
        // comparison and does not crash the test.
        auto row = [&](const QString& sql) { return rows(db, sql).value(0); };
        QCOMPARE(row(QStringLiteral("SELECT created_at, updated_at, last_synced_at, created_by, last_updated_by "
                                    "FROM pages WHERE id = 't1'")),
                 QVariantList({"2022-06-01 10:00:00.000", "2022-06-01 10:00:00.000", "2022-06-01 10:00:00.000",
                               "Laptop", "Laptop"}));
        // A time that cannot be read is not replaced by an invented one: created_at keeps its
        // text, and the other two times are empty. The author still becomes this device's name.
        QCOMPARE(row(QStringLiteral("SELECT created_at, updated_at, last_synced_at, created_by, last_updated_by "
                                    "FROM pages WHERE id = 't3'")),
                 QVariantList({"not a time", "", "", "Desk", "Desk"}));
        QCOMPARE(row(QStringLiteral("SELECT created_at, updated_at, last_synced_at FROM pages WHERE id = 't4'")),
                 QVariantList({"2022-06-01 10:00:00.000", "2022-06-01 10:00:00.123", ""}));
        // In time zones that follow the European rule, 02:30 on this date does not exist, because
        // the clocks go from 02:00 to 03:00. A conversion that passed through local time could
        // shift the value by an hour; the digits must come out as they are here.
        QCOMPARE(row(QStringLiteral("SELECT created_at, updated_at FROM pages WHERE id = 't5'")),
                 QVariantList({"2024-03-31 02:30:00.000", "2024-03-31 02:30:00.000"}));
        QCOMPARE(row(QStringLiteral("SELECT deleted_at FROM deleted_pages")), QVariantList({"2022-06-02 05:00:00.000"}));
        QCOMPARE(row(QStringLiteral("SELECT deleted_at FROM deleted_notebooks")),
                 QVariantList({"2022-06-05 01:02:03.000"}));
        // An unknown remote time stays empty, and the device names get readable defaults: this
        // device's own name for the local side and a general one for the remote side.
        QCOMPARE(row(QStringLiteral("SELECT base_updated_at, local_updated_at, remote_updated_at, created_at, "
                                    "local_device_name, remote_device_name FROM page_conflicts")),
                 QVariantList({"2022-06-01 09:00:00.000", "2022-06-01 10:00:00.000", "", "2022-06-03 00:00:00.000",
                               "Desk", "Other device"}));
        QCOMPARE(row(QStringLiteral("SELECT name, created_at, updated_at FROM notebooks")),
                 QVariantList({"Old Name", "2022-01-01 00:00:00.000", "2022-01-01 00:00:00.000"}));
        // The host column is tested inside SQL, so that NULL and an empty string are told apart;
        // the 1 is SQLite's true.
        QCOMPARE(row(QStringLiteral("SELECT last_seen, paired_at, preferred_host IS NULL FROM paired_devices")),
                 QVariantList({"2022-06-06 06:06:06.000", "2022-06-06 06:06:06.789", 1}));
        QCOMPARE(row(QStringLiteral("SELECT created_at, updated_at FROM attachments")),
                 QVariantList({"2022-06-07 00:00:00.000", "2022-06-07 00:00:00.000"}));
        QCOMPARE(row(QStringLiteral("SELECT created_at, updated_at FROM blocks")),
                 QVariantList({"2022-06-08 00:00:00.000", "2022-06-08 00:00:00.000"}));
        QVERIFY(tableColumns(db, QStringLiteral("pending_page_sync")).contains(QStringLiteral("force_full")));
    });
}

void TestDataStoreMigrations::failingStepDoesNotAdvanceAndRetries()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    // In this dump a trigger named pages_frozen makes changes to pages fail with "pages are
    // frozen". That stops the step to version 7 after it has already added columns.
    QVERIFY(loadFixture(fixture("v6_frozen_pages.sql"), path));
    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    {
        DataStore store;
        SignalLog log(&store);
        QVERIFY(!store.initialize());
        QVERIFY(!store.isReady());
        QCOMPARE(log.errors().size(), 1);
        QVERIFY2(log.errors().first().startsWith(QStringLiteral("Database migration to version 7 failed: ")),
                 qPrintable(log.errors().first()));
        // The error must carry SQLite's own reason after the step's number; without it a user
        // could report just that some step failed.
        QVERIFY(log.errors().first().contains(QStringLiteral("pages are frozen")));
    }
    withFile(path, [](QSqlDatabase& db) {
        // The version number and the changes of a step belong together: with the step undone the
        // file must still say 6, so the next open starts again with version 7.
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")).toInt(), 6);
        // The step's own column additions went back with it.
        QVERIFY(!tableColumns(db, QStringLiteral("pages")).contains(QStringLiteral("last_synced_at")));
        QSqlQuery q(db);
        // Removes the cause through a plain connection. The store below then has to finish the
        // upgrade from the same file with no other help.
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER pages_frozen")));
    });

    DataStore store;
    SignalLog log(&store);
    QVERIFY(store.initialize());
    QVERIFY(log.errors().isEmpty());
    QCOMPARE(store.schemaVersion(), 29);
    store.closeDatabase();
    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(rows(db, QStringLiteral("SELECT last_synced_at, last_synced_title, COALESCE(last_synced_content_markdown, content_markdown), "
                                         "notebook_id, created_by FROM pages"))
                     .value(0),
                 QVariantList({"2023-01-01 00:00:00.000", "Frozen", "body\n", "00000000-0000-0000-0000-000000000001",
                               "Desk"}));
    });
}

// A version-15 file knows no pins: its paired devices keep their rows and
// read with an empty key, which the sync layer then learns at first contact.
void TestDataStoreMigrations::pairedDevicesOfVersion15GetAnEmptyPin()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE paired_devices DROP COLUMN public_key")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO paired_devices (device_id, device_name, workspace_id, host, port) "
                                      "VALUES ('dev-1', 'Phone', 'ws', '10.0.0.5', 47888)")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 15")));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    const QVariantList devices = store.getPairedDevices();
    QCOMPARE(devices.size(), 1);
    const QVariantMap device = devices.first().toMap();
    QCOMPARE(device.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Phone"));
    QCOMPARE(device.value(QStringLiteral("port")).toInt(), 47888);
    // Looking up a key that is not in the map also gives an empty string. Asking for the key first
    // shows that the field is really delivered and just has no value.
    QVERIFY(device.contains(QStringLiteral("publicKey")));
    QCOMPARE(device.value(QStringLiteral("publicKey")).toString(), QString());
}

// A version-16 file: its conflict keeps both sides and names no peer; the
// table of versions agreed per peer is new and follows page deletions.
void TestDataStoreMigrations::conflictsOfVersion16KeepTheirSides()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        // Comes before the table is dropped below, since two of the named triggers hang on
        // page_peer_sync and would vanish with it.
        QVERIFY(dropSharedTextTriggers(db));
        QSqlQuery q(db);
        // This trigger hangs on pages, not on page_peer_sync, so dropping that table would leave
        // it behind with a body that names a table no longer there.
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER page_peer_sync_page_deleted")));
        QVERIFY(q.exec(QStringLiteral("DROP TABLE page_peer_sync")));
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE page_conflicts DROP COLUMN remote_device_id")));
        // No page "p" is inserted for this conflict. The test needs just the stored sides, which
        // the store must return from the conflict row.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO page_conflicts (page_id, local_content_markdown, "
                                      "remote_content_markdown) VALUES ('p', 'mine', 'theirs')")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 16")));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    const QVariantMap conflict = store.getPageConflict(QStringLiteral("p"));
    QCOMPARE(conflict.value(QStringLiteral("localContentMarkdown")).toString(), QStringLiteral("mine"));
    QCOMPARE(conflict.value(QStringLiteral("remoteContentMarkdown")).toString(), QStringLiteral("theirs"));
    store.closeDatabase();
    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT remote_device_id FROM page_conflicts")).toString(), QString());
        // The whole layout is compared, so the place columns added by a later step must be there
        // as well, even though the table is made anew on the way up from version 16.
        QCOMPARE(tableColumns(db, QStringLiteral("page_peer_sync")),
                 QStringList({"page_id", "peer_id", "synced_at", "synced_title", "synced_content_markdown",
                              "synced_place_at", "synced_notebook_id", "synced_parent_id", "synced_depth",
                              "synced_sort_order"}));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO pages (id) VALUES ('gone')")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO page_peer_sync (page_id, peer_id) VALUES ('gone', 'peer')")));
        // The deletion is done through a plain connection: the trigger in the file has to remove
        // the peer's row, without help from the store.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages WHERE id = 'gone'")));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM page_peer_sync")).toInt(), 0);
    });
}

// A version-19 conflict does not say whether its remote side was made on its
// base: its merge takes no line for removed, so the base's line stays, and
// the local side, which holds every line of the remote one, is the merge.
void TestDataStoreMigrations::conflictsOfVersion19MergeKeepingBothSides()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE page_conflicts DROP COLUMN base_proven")));
        // The base has the lines a and b, the local side adds "mine", and the remote side lacks b.
        // If the base were proven, the missing b would read as a removal by the remote side; since
        // it is not, b has to stay.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO page_conflicts (page_id, base_content_markdown, "
                                      "local_content_markdown, remote_content_markdown) "
                                      "VALUES ('p', 'a\nb\n', 'a\nb\nmine\n', 'a\n')")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 19")));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    const QVariantMap preview = store.previewMergeForPageConflict(QStringLiteral("p"));
    QCOMPARE(preview.value(QStringLiteral("mergedMarkdown")).toString(), QStringLiteral("a\nb\nmine\n"));
    QCOMPARE(preview.value(QStringLiteral("kind")).toString(), QStringLiteral("clean"));
}

// A version-20 file kept no place with its synced versions. A synced version
// that is still the page takes the page's place; any other stays without
// one, so that records compared with it take their place as before.
void TestDataStoreMigrations::syncedVersionsOfVersion20GetTheirPlace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        // The triggers that share synced texts go before the tables they belong to are changed,
        // because SQLite checks the triggers when it drops a column.
        QVERIFY(dropSharedTextTriggers(db));
        QSqlQuery q(db);
        for (const char* column : {"last_synced_place_at", "last_synced_notebook_id", "last_synced_parent_id",
                                   "last_synced_depth", "last_synced_sort_order", "last_sent_at", "last_sent_title",
                                   "last_sent_notebook_id", "last_sent_parent_id", "last_sent_depth",
                                   "last_sent_sort_order"})
            QVERIFY(q.exec(QStringLiteral("ALTER TABLE pages DROP COLUMN %1").arg(QLatin1String(column))));
        for (const char* column : {"synced_place_at", "synced_notebook_id", "synced_parent_id", "synced_depth",
                                   "synced_sort_order"})
            QVERIFY(q.exec(QStringLiteral("ALTER TABLE page_peer_sync DROP COLUMN %1").arg(QLatin1String(column))));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages")));
        // "kept": synced as it stands, under "top"; "moved": changed since.
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, updated_at, "
            "last_synced_at, last_synced_title, last_synced_content_markdown) VALUES "
            "('top', 'nb', 'Top', NULL, 't', 0, 0, '2024-01-01 10:00:00.000', '2024-01-01 10:00:00.000', 'Top', 't'), "
            "('kept', 'nb', 'Kept', 'top', 'k', 1, 3, '2024-01-02 10:00:00.000', '2024-01-02 10:00:00.000', "
            "'Kept', 'k'), "
            "('moved', 'nb', 'Moved', 'top', 'm', 1, 4, '2024-01-03 10:00:00.000', '2024-01-02 10:00:00.000', "
            "'Moved', 'm')")));
        // The row for "older" has the page's title and text but an earlier time than the page. It
        // shows that the time decides whether a synced version is still the page; equal content is
        // not enough.
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO page_peer_sync (page_id, peer_id, synced_at, synced_title, synced_content_markdown) VALUES "
            "('kept', 'peer', '2024-01-02 10:00:00.000', 'Kept', 'k'), "
            "('kept', 'older', '2024-01-01 09:00:00.000', 'Kept', 'k'), "
            "('moved', 'peer', '2024-01-02 10:00:00.000', 'Moved', 'm')")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 20")));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    store.closeDatabase();
    withFile(path, [](QSqlDatabase& db) {
        auto pagePlace = [&](const char* id) {
            return rows(db,
                        QStringLiteral("SELECT last_synced_place_at, last_synced_notebook_id, last_synced_parent_id, "
                                       "last_synced_depth, last_synced_sort_order FROM pages WHERE id = ?"),
                        {QLatin1String(id)})
                .value(0);
        };
        auto peerPlace = [&](const char* id, const char* peer) {
            return rows(db,
                        QStringLiteral("SELECT synced_place_at, synced_notebook_id, synced_parent_id, synced_depth, "
                                       "synced_sort_order FROM page_peer_sync WHERE page_id = ? AND peer_id = ?"),
                        {QLatin1String(id), QLatin1String(peer)})
                .value(0);
        };
        const QVariantList kept{QStringLiteral("2024-01-02 10:00:00.000"), QStringLiteral("nb"), QStringLiteral("top"),
                                1, 3};
        QCOMPARE(pagePlace("kept"), kept);
        QCOMPARE(peerPlace("kept", "peer"), kept);
        // A page at the top level has a NULL parent, but in the synced place this is written as an
        // empty string.
        QCOMPARE(pagePlace("top"), QVariantList({QStringLiteral("2024-01-01 10:00:00.000"), QStringLiteral("nb"),
                                                 QString(), 0, 0}));
        // An empty place time is the sign for "no place known". The other place columns say
        // nothing in that case, so just the time is checked.
        QCOMPARE(pagePlace("moved").value(0).toString(), QString());
        QCOMPARE(peerPlace("moved", "peer").value(0).toString(), QString());
        QCOMPARE(peerPlace("kept", "older").value(0).toString(), QString());
    });
}

// A file of the schema before field times: each page's title and place take
// its version's time (what its peers judged them by until then), a stored
// conflict keeps its sides, and from then on a rename stamps the title only
// and a move the place only.
void TestDataStoreMigrations::pagesOfVersion21GetFieldTimes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // The triggers are dropped before the columns, because SQLite refuses to drop a column
        // that a trigger still uses.
        for (const char* trigger : {"pages_field_times_insert", "pages_title_time", "pages_place_time"})
            QVERIFY(q.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger))));
        for (const char* column : {"title_updated_at", "place_updated_at"})
            QVERIFY(q.exec(QStringLiteral("ALTER TABLE pages DROP COLUMN %1").arg(QLatin1String(column))));
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE page_conflicts DROP COLUMN remote_title_updated_at")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages")));
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, updated_at) "
            "VALUES ('top', '00000000-0000-0000-0000-000000000001', 'Top', NULL, 't', 0, 0, "
            "'2024-01-01 10:00:00.000'), "
            "('p', '00000000-0000-0000-0000-000000000001', 'P', NULL, 'p', 0, 1, '2024-01-02 10:00:00.000')")));
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO page_conflicts (page_id, base_updated_at, local_updated_at, remote_updated_at, base_title, "
            "local_title, remote_title, base_content_markdown, local_content_markdown, remote_content_markdown) "
            "VALUES ('p', '2024-01-01 09:00:00.000', '2024-01-02 10:00:00.000', '2024-01-02 11:00:00.000', 'P', "
            "'P', 'Q', 'b', 'p', 'r')")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 21")));
    });
    {
        DataStore store;
        QVERIFY(store.initialize());
        QCOMPARE(store.schemaVersion(), 29);
        QCOMPARE(store.getPageConflict(QStringLiteral("p")).value(QStringLiteral("remoteTitle")).toString(),
                 QStringLiteral("Q"));
        // One change per page, so the stamps can be told apart: "top" gets a new title and keeps
        // its place, while "p" gets a new place and keeps its title.
        store.renamePage(QStringLiteral("top"), QStringLiteral("Renamed"));
        QVERIFY(store.movePageSubtree(QStringLiteral("p"), QStringLiteral("top"), QString()));
    }
    withFile(path, [](QSqlDatabase& db) {
        auto times = [&](const char* id) {
            return rows(db,
                        QStringLiteral("SELECT title_updated_at, place_updated_at, updated_at FROM pages WHERE id = ?"),
                        {QLatin1String(id)})
                .value(0);
        };
        const QVariantList top = times("top");
        const QVariantList p = times("p");
        QCOMPARE(top.value(1).toString(), QStringLiteral("2024-01-01 10:00:00.000"));
        // Compares the title time with the page's own time and not with the clock, since both must
        // come from the same change.
        QCOMPARE(top.value(0).toString(), top.value(2).toString());
        // Times in this form sort as text in the order of time, so a plain string comparison is
        // enough. The present is later than any time in the inserted rows.
        QVERIFY(top.value(0).toString() > QStringLiteral("2024-01-02"));
        QCOMPARE(p.value(0).toString(), QStringLiteral("2024-01-02 10:00:00.000"));
        QCOMPARE(p.value(1).toString(), p.value(2).toString());
        QVERIFY(p.value(1).toString() > QStringLiteral("2024-01-02 10:00:00.000"));
        // The old conflict did not record when the remote title was set, and the upgrade leaves
        // that open with an empty value.
        QCOMPARE(scalar(db, QStringLiteral("SELECT remote_title_updated_at FROM page_conflicts")).toString(),
                 QString());
    });
}

// A version-21 file kept every synced text whole: the page's beside its
// text, each peer's beside that. A synced text equal to the page's text, and
// a peer's equal to the page's synced text, are stored once from then on
// (NULL), the others stay; the pages keep their rows (search still finds
// them), the tables their indexes, and a later change of the page's text or
// synced text leaves every agreed text as it was.
void TestDataStoreMigrations::syncedTextsOfVersion21AreStoredOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        // First in the sequence, because dropping the two tables below also removes their triggers
        // and the drops by name would then fail.
        QVERIFY(dropSharedTextTriggers(db));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("DROP TABLE page_peer_sync")));
        QVERIFY(q.exec(QStringLiteral("DROP TABLE pages")));
        // The table is written out in full because its synced text was NOT NULL then, and SQLite's
        // DROP COLUMN cannot bring such a rule back. It means the upgrade has to rebuild the table
        // to allow NULL, which is what puts rowids, indexes and triggers at risk here.
        QVERIFY(q.exec(QStringLiteral(
            "CREATE TABLE pages (id TEXT PRIMARY KEY, notebook_id TEXT NOT NULL DEFAULT '', "
            "title TEXT NOT NULL DEFAULT 'Untitled', parent_id TEXT, content_markdown TEXT NOT NULL DEFAULT '', "
            "depth INTEGER DEFAULT 0, sort_order INTEGER DEFAULT 0, last_synced_at TEXT DEFAULT '', "
            "last_synced_title TEXT DEFAULT '', last_synced_content_markdown TEXT NOT NULL DEFAULT '', "
            "created_by TEXT NOT NULL DEFAULT '', last_updated_by TEXT NOT NULL DEFAULT '', "
            "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
            "last_sent_at TEXT NOT NULL DEFAULT '', last_sent_title TEXT NOT NULL DEFAULT '', "
            "last_sent_notebook_id TEXT NOT NULL DEFAULT '', last_sent_parent_id TEXT NOT NULL DEFAULT '', "
            "last_sent_depth INTEGER NOT NULL DEFAULT 0, last_sent_sort_order INTEGER NOT NULL DEFAULT 0, "
            "last_synced_place_at TEXT NOT NULL DEFAULT '', last_synced_notebook_id TEXT NOT NULL DEFAULT '', "
            "last_synced_parent_id TEXT NOT NULL DEFAULT '', last_synced_depth INTEGER NOT NULL DEFAULT 0, "
            "last_synced_sort_order INTEGER NOT NULL DEFAULT 0)")));
        QVERIFY(q.exec(QStringLiteral("CREATE INDEX idx_pages_parent_id ON pages(parent_id)")));
        QVERIFY(q.exec(QStringLiteral(
            "CREATE TABLE page_peer_sync (page_id TEXT NOT NULL, peer_id TEXT NOT NULL, "
            "synced_at TEXT NOT NULL DEFAULT '', synced_title TEXT NOT NULL DEFAULT '', "
            "synced_content_markdown TEXT NOT NULL DEFAULT '', "
            "synced_place_at TEXT NOT NULL DEFAULT '', synced_notebook_id TEXT NOT NULL DEFAULT '', "
            "synced_parent_id TEXT NOT NULL DEFAULT '', synced_depth INTEGER NOT NULL DEFAULT 0, "
            "synced_sort_order INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (page_id, peer_id))")));
        // An index under a name the schema does not use, so it can survive the rebuild of the
        // table just by being read from the file and made again.
        QVERIFY(q.exec(QStringLiteral("CREATE INDEX idx_kept_by_the_file ON page_peer_sync(peer_id)")));
        // A gap in the rowids: the index knows the pages by theirs.
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO pages (rowid, id, notebook_id, title, content_markdown, updated_at, last_synced_at, "
            "last_synced_title, last_synced_content_markdown) VALUES "
            "(3, 'kept', 'nb', 'Kept', 'k qwkept\n', '2024-01-02 10:00:00.000', '2024-01-02 10:00:00.000', 'Kept', "
            "'k qwkept\n'), "
            "(7, 'edited', 'nb', 'Edited', 'new\n', '2024-01-03 10:00:00.000', '2024-01-02 10:00:00.000', 'Edited', "
            "'old\n')")));
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO page_peer_sync (page_id, peer_id, synced_at, synced_title, synced_content_markdown, "
            "synced_sort_order) VALUES "
            "('kept', 'peer', '2024-01-02 10:00:00.000', 'Kept', 'k qwkept\n', 3), "
            "('kept', 'older', '2024-01-01 09:00:00.000', 'Kept', 'before\n', 0), "
            "('edited', 'peer', '2024-01-02 10:00:00.000', 'Edited', 'old\n', 0)")));
        // Comes after pages is remade and filled: the helper puts its triggers on the new table,
        // and its rebuild indexes the two pages inserted above.
        QVERIFY(takeSearchIndexBack(db));
        // Dropping pages took the cleanup trigger along, so it is made again by hand. The version
        // number is set last, when the file has the form it claims.
        for (const char* statement :
             {"CREATE TRIGGER page_peer_sync_page_deleted AFTER DELETE ON pages BEGIN DELETE FROM page_peer_sync "
              "WHERE page_id = OLD.id; END",
              "PRAGMA user_version = 21"})
            QVERIFY2(q.exec(QString::fromLatin1(statement)), qPrintable(q.lastError().text()));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    QCOMPARE(store.getAllPages().size(), 2);
    QCOMPARE(store.getPageContentMarkdown(QStringLiteral("edited")), QStringLiteral("new\n"));
    // The made-up word "qwkept" appears in one page. Finding it after the upgrade shows that index
    // and page still go together once the table has been rebuilt.
    QCOMPARE(store.searchPagesWith(QStringLiteral("qwkept"), 50, true, 0).size(), 1);
    store.closeDatabase();
    withFile(path, [](QSqlDatabase& db) {
        auto stored = [&](const char* sql, const char* page, const char* peer = "") {
            return scalar(db, QString::fromLatin1(sql), {QLatin1String(page), QLatin1String(peer)});
        };
        // The helper binds two values to every query. A query on pages has no peer, so its second
        // placeholder is compared with an empty string, which is the default peer and makes the
        // condition true.
        const char* pageText = "SELECT last_synced_content_markdown FROM pages WHERE id = ? AND ? = ''";
        const char* peerText = "SELECT synced_content_markdown FROM page_peer_sync WHERE page_id = ? AND peer_id = ?";
        const char* agreedByPage =
            "SELECT COALESCE(last_synced_content_markdown, content_markdown) FROM pages WHERE id = ? AND ? = ''";
        // The order in which a peer's agreed text is read: its own copy, else the page's synced
        // text, else the page's text. For "edited" and "peer" the first is NULL and the second is
        // "old", so the page's present "new" is not reached.
        const char* agreedByPeer =
            "SELECT COALESCE(s.synced_content_markdown, p.last_synced_content_markdown, p.content_markdown) "
            "FROM page_peer_sync s JOIN pages p ON p.id = s.page_id WHERE s.page_id = ? AND s.peer_id = ?";
        // Checked with isNull(), since an empty agreed text is a real value and must not be taken
        // for "stored elsewhere".
        QVERIFY(stored(pageText, "kept").isNull());
        QCOMPARE(stored(pageText, "edited").toString(), QStringLiteral("old\n"));
        QVERIFY(stored(peerText, "kept", "peer").isNull());
        QVERIFY(stored(peerText, "edited", "peer").isNull());
        QCOMPARE(stored(peerText, "kept", "older").toString(), QStringLiteral("before\n"));
        QCOMPARE(stored(agreedByPeer, "kept", "peer").toString(), QStringLiteral("k qwkept\n"));
        QCOMPARE(stored(agreedByPeer, "edited", "peer").toString(), QStringLiteral("old\n"));
        // SQLite would number copied rows 1 and 2 if the rebuild did not carry the rowid over. The
        // gap between 3 and 7 makes such a renumbering visible.
        QCOMPARE(scalar(db, QStringLiteral("SELECT rowid FROM pages WHERE id = 'edited'")).toInt(), 7);
        QCOMPARE(scalar(db, QStringLiteral("SELECT synced_sort_order FROM page_peer_sync "
                                           "WHERE page_id = 'kept' AND peer_id = 'peer'"))
                     .toInt(),
                 3);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                           "('idx_kept_by_the_file', 'idx_pages_parent_id')"))
                     .toInt(),
                 2);

        // A local edit of the shared page keeps what both sides agreed on.
        QSqlQuery q(db);
        // From here on a plain connection writes, so the triggers in the file do all the work.
        // Before this edit, "kept" and its peer both read their agreed text through the page's
        // text, so that text must be copied out before it is replaced.
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET content_markdown = 'mine\n' WHERE id = 'kept'")));
        QCOMPARE(stored(agreedByPage, "kept").toString(), QStringLiteral("k qwkept\n"));
        QCOMPARE(stored(agreedByPeer, "kept", "peer").toString(), QStringLiteral("k qwkept\n"));
        // A new synced text of the page leaves the peers' agreed texts.
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET last_synced_content_markdown = 'newer\n' WHERE id = 'edited'")));
        // The peer's row was NULL and pointed to the page's synced "old". It must receive its own
        // copy when that becomes "newer", or the peer would seem to have agreed to a text it has
        // not seen.
        QCOMPARE(stored(agreedByPeer, "edited", "peer").toString(), QStringLiteral("old\n"));
        // Texts written whole are shared again when they are equal.
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET last_synced_content_markdown = content_markdown "
                                      "WHERE id = 'kept'")));
        QVERIFY(stored(pageText, "kept").isNull());
        // "newer" is now the synced text of "edited", so this row can be shared. The comparison is
        // with the synced text; the page's own text is still "new".
        QVERIFY(q.exec(QStringLiteral("INSERT INTO page_peer_sync (page_id, peer_id, synced_content_markdown) "
                                      "VALUES ('edited', 'third', 'newer\n')")));
        QVERIFY(stored(peerText, "edited", "third").isNull());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages WHERE id = 'edited'")));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM page_peer_sync WHERE page_id = 'edited'")).toInt(), 0);
    });
}

// A version-24 conflict was never merged into its page: it stays an open
// conflict with both sides, its merge is offered as before, and one that
// keeps both forms of a line then waits for the user to accept it.
void TestDataStoreMigrations::conflictsOfVersion24AwaitNoMergedText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE page_conflicts DROP COLUMN merged_at")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages")));
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, updated_at, "
            "last_synced_at, last_synced_title, last_synced_content_markdown) "
            "VALUES ('p', '00000000-0000-0000-0000-000000000001', 'P', NULL, 'one mine\n', 0, 0, "
            "'2024-01-02 10:00:00.000', '2024-01-01 09:00:00.000', 'P', 'one\n')")));
        // Both sides changed the one line of the base, so the merge has to keep "one mine" and
        // "one theirs". The base is marked as proven, so that is not the reason for the doubt.
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO page_conflicts (page_id, base_updated_at, local_updated_at, remote_updated_at, base_title, "
            "local_title, remote_title, base_content_markdown, local_content_markdown, remote_content_markdown, "
            "base_proven) VALUES ('p', '2024-01-01 09:00:00.000', '2024-01-02 10:00:00.000', "
            "'2024-01-02 11:00:00.000', 'P', 'P', 'P', 'one\n', 'one mine\n', 'one theirs\n', 1)")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 24")));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    const QVariantMap conflict = store.getPageConflict(QStringLiteral("p"));
    QCOMPARE(conflict.value(QStringLiteral("mergedAt")).toString(), QString());
    QCOMPARE(conflict.value(QStringLiteral("localContentMarkdown")).toString(), QStringLiteral("one mine\n"));
    QCOMPARE(conflict.value(QStringLiteral("remoteContentMarkdown")).toString(), QStringLiteral("one theirs\n"));
    // Choosing the merge does not close this conflict. The merged text goes into the page, and the
    // conflict stays open until the user accepts it; mergedAt holds the time of the page version
    // that received the merge.
    store.resolvePageConflict(QStringLiteral("p"), QStringLiteral("merge"));
    QVERIFY(store.hasPageConflict(QStringLiteral("p")));
    QCOMPARE(store.getPageConflict(QStringLiteral("p")).value(QStringLiteral("mergedAt")).toString(),
             store.getPage(QStringLiteral("p")).value(QStringLiteral("updatedAt")).toString());
}

// A version-25 file indexed each page whole. The upgrade replaces that index
// and its triggers: every page is found at once (read itself until indexed),
// then through the new index, and writes by any connection keep it exact.
void TestDataStoreMigrations::searchIndexOfVersion25IsMadeAnew()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        // Done before the pages are deleted and inserted, so that the old triggers fill the old
        // index with exactly the pages of this test.
        QVERIFY(takeSearchIndexBack(db));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages")));
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO pages (id, notebook_id, title, content_markdown, updated_at) VALUES "
            "('a', 'nb', 'Alpha qwtitle', 'first line\nsecond qwalpha line\n', '2024-01-02 10:00:00.000'), "
            "('b', 'nb', 'Beta', 'b qwbeta\n', '2024-01-03 10:00:00.000')")));
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 25")));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    // Returns the page ids in the order of the hits. Comparing the whole list also shows that a
    // page is not reported twice, for example once from the index and once from reading the page
    // itself.
    auto found = [&](const char* query) {
        QStringList ids;
        for (const QVariant& hit : store.searchPagesWith(QLatin1String(query), 50, true, 0))
            ids << hit.toMap().value(QStringLiteral("pageId")).toString();
        return ids;
    };
    // The first round searches before anything is indexed, the second after indexStalePages().
    // Both must give the same answers. The query in capitals also checks that case is ignored.
    for (int indexed = 0; indexed < 2; ++indexed) {
        QCOMPARE(found("QWALPHA"), QStringList({"a"}));
        QCOMPARE(found("qwtitle"), QStringList({"a"}));
        QCOMPARE(found("qwbeta"), QStringList({"b"}));
        QVERIFY(store.indexStalePages());
    }
    store.closeDatabase();
    withFile(path, [](QSqlDatabase& db) {
        QString why;
        // Compares the index with the pages themselves; on a mismatch the reason is printed in
        // place of a bare failure.
        QVERIFY2(vorn::ui::search_index_matches_pages(db, &why), qPrintable(why));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages_search_stale")).toInt(), 0);
        QSqlQuery q(db);
        // Written without the store, so the trigger in the file has to note the page as out of
        // date. The new index entries are made later, by indexStalePages().
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET content_markdown = 'now qwother\n' WHERE id = 'b'")));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages_search_stale")).toInt(), 1);
    });
    QVERIFY(store.initialize());
    // The old entry for "qwbeta" is still waiting to be replaced at this point, but a page marked
    // as out of date must be judged by its present text. The same two searches are repeated after
    // indexing.
    QCOMPARE(found("qwbeta"), QStringList());
    QCOMPARE(found("qwother"), QStringList({"b"}));
    QVERIFY(store.indexStalePages());
    QCOMPARE(found("qwbeta"), QStringList());
    QCOMPARE(found("qwother"), QStringList({"b"}));
}

// Version-26 journal rows hold their base text but no hash of it. After the
// upgrade they still name their base by its hash, and go out; rows written
// since store the hash with the row.
void TestDataStoreMigrations::journalOfVersion26StillNamesItsBases()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    // Differs on purpose from the page's synced text "one", so the hash shows whether the base
    // came from the journal row or from the page. The non-ASCII letter also ties the result to the
    // UTF-8 bytes.
    const QString base = QStringLiteral("\u00fcber one\n");
    withFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE pending_page_sync DROP COLUMN base_content_hash")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pending_page_sync")));
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO pages (id, notebook_id, title, content_markdown, updated_at, last_synced_at, "
            "last_synced_title, last_synced_content_markdown) VALUES "
            "('p', '00000000-0000-0000-0000-000000000001', 'P', 'one\ntwo\n', '2024-01-02 10:00:00.000', "
            "'2024-01-01 09:00:00.000', 'P', 'one\n'), "
            "('q', '00000000-0000-0000-0000-000000000001', 'Q', 'q\n', '2024-01-01 09:00:00.000', "
            "'2024-01-01 09:00:00.000', 'Q', 'q\n')")));
        QVERIFY(q.prepare(QStringLiteral(
            "INSERT INTO pending_page_sync (page_id, base_updated_at, base_content_markdown, updated_at, "
            "content_markdown, force_full) VALUES ('p', '2024-01-01 09:00:00.000', ?, '2024-01-02 10:00:00.000', "
            "'one\ntwo\n', 1)")));
        q.addBindValue(base);
        QVERIFY(q.exec());
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 26")));
    });
    DataStore store;
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
    QCOMPARE(store.getAllPages().size(), 2);
    QCOMPARE(store.getPageContentMarkdown(QStringLiteral("p")), QStringLiteral("one\ntwo\n"));
    // The hash as the records carry it: MD5 over the UTF-8 bytes, written as hexadecimal digits in
    // lower case.
    auto md5 = [](const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
    };
    const QVariantList pending = store.getPendingPagesForSync();
    // Page q has equal update and sync times and no journal row, so p is the one record that has
    // to go out.
    QCOMPARE(pending.size(), 1);
    const QVariantMap record = pending.first().toMap();
    QCOMPARE(record.value(QStringLiteral("baseContentHash")).toString(), md5(base));
    QCOMPARE(record.value(QStringLiteral("baseUpdatedAt")).toString(), QStringLiteral("2024-01-01 09:00:00.000"));
    QCOMPARE(record.value(QStringLiteral("contentMarkdown")).toString(), QStringLiteral("one\ntwo\n"));

    // Page q is edited after the list of pending pages was taken. Marking that list as synced must
    // clear p alone and leave the newer edit of q waiting.
    store.savePageContentMarkdown(QStringLiteral("q"), QStringLiteral("q\nmore\n"));
    store.markPendingPagesSynced(pending);
    const QVariantList after = store.getPendingPagesForSync();
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().toMap().value(QStringLiteral("pageId")).toString(), QStringLiteral("q"));
    // The base is the text q had when it was last synced, not the text just saved. The same hash
    // is then looked for in the journal row itself.
    QCOMPARE(after.first().toMap().value(QStringLiteral("baseContentHash")).toString(), md5(QStringLiteral("q\n")));
    store.closeDatabase();
    withFile(path, [&](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT base_content_hash FROM pending_page_sync WHERE page_id = 'q'"))
                     .toString(),
                 md5(QStringLiteral("q\n")));
    });
}

// Version-27 files compare every peer row's text with the page's, also a
// NULL one. After the upgrade the rows stored keep their texts, a peer's text
// equal to the page's synced text is still stored once, and a record from a
// peer applies over them.
void TestDataStoreMigrations::peerTextsOfVersion27StayShared()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QVERIFY(createCurrentFile(path));
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // The text that a peer's row is compared with: the page's synced text or, when that is
        // NULL, the page's own text. It is put into both triggers below.
        const QString pageText = QStringLiteral("(SELECT COALESCE(p.last_synced_content_markdown, p.content_markdown) "
                                                "FROM pages p WHERE p.id = new.page_id)");
        // Runs in order: the old triggers must be in place before the peer rows are inserted,
        // because they are what turns the first row's text into NULL. The page has no synced text
        // of its own, so "same" is found through its content.
        for (const QString& sql :
             {QStringLiteral("DROP TRIGGER page_peer_sync_share_insert"),
              QStringLiteral("DROP TRIGGER page_peer_sync_share_update"),
              QStringLiteral("CREATE TRIGGER page_peer_sync_share_insert AFTER INSERT ON page_peer_sync "
                             "WHEN new.synced_content_markdown = %1 BEGIN UPDATE page_peer_sync SET "
                             "synced_content_markdown = NULL WHERE page_id = new.page_id AND peer_id = new.peer_id; END")
                  .arg(pageText),
              QStringLiteral("CREATE TRIGGER page_peer_sync_share_update AFTER UPDATE OF synced_content_markdown ON "
                             "page_peer_sync WHEN new.synced_content_markdown = %1 BEGIN UPDATE page_peer_sync SET "
                             "synced_content_markdown = NULL WHERE page_id = new.page_id AND peer_id = new.peer_id; END")
                  .arg(pageText),
              QStringLiteral("DELETE FROM pages"),
              QStringLiteral("INSERT INTO pages (id, notebook_id, title, content_markdown, updated_at, last_synced_at, "
                             "last_synced_title, last_synced_content_markdown) VALUES "
                             "('p', '00000000-0000-0000-0000-000000000001', 'P', 'same\n', "
                             "'2024-01-02 10:00:00.000', '2024-01-02 10:00:00.000', 'P', NULL)"),
              QStringLiteral("INSERT INTO page_peer_sync (page_id, peer_id, synced_at, synced_title, "
                             "synced_content_markdown) VALUES "
                             "('p', 'peer', '2024-01-02 10:00:00.000', 'P', 'same\n'), "
                             "('p', 'older', '2024-01-01 09:00:00.000', 'P', 'before\n')"),
              QStringLiteral("PRAGMA user_version = 27")})
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + QStringLiteral(" ") + sql));
        // The version-27 trigger shared the first row's text.
        QVERIFY(scalar(db, QStringLiteral("SELECT synced_content_markdown FROM page_peer_sync WHERE peer_id = 'peer'"))
                    .isNull());
    });
    {
        DataStore store;
        QVERIFY(store.initialize());
        QCOMPARE(store.schemaVersion(), 29);
        QCOMPARE(store.getPageContentMarkdown(QStringLiteral("p")), QStringLiteral("same\n"));
        store.closeDatabase();
    }
    withFile(path, [](QSqlDatabase& db) {
        auto peerText = [&](const char* peer) {
            return scalar(db, QStringLiteral("SELECT synced_content_markdown FROM page_peer_sync WHERE peer_id = ?"),
                          {QLatin1String(peer)});
        };
        QVERIFY(peerText("peer").isNull());
        QCOMPARE(peerText("older").toString(), QStringLiteral("before\n"));
        QSqlQuery q(db);
        // Covers the cases of the new triggers: an equal text becomes NULL, a NULL stays NULL, a
        // different text stays, and an update that makes a text equal shares it as well.
        for (const char* sql :
             {"INSERT INTO page_peer_sync (page_id, peer_id, synced_content_markdown) VALUES ('p', 'equal', 'same\n')",
              "INSERT INTO page_peer_sync (page_id, peer_id, synced_content_markdown) VALUES ('p', 'none', NULL)",
              "INSERT INTO page_peer_sync (page_id, peer_id, synced_content_markdown) VALUES ('p', 'other', 'x\n')",
              "UPDATE page_peer_sync SET synced_content_markdown = 'same\n' WHERE peer_id = 'older'"})
            QVERIFY2(q.exec(QLatin1String(sql)), qPrintable(q.lastError().text()));
        QVERIFY(peerText("equal").isNull());
        QVERIFY(peerText("none").isNull());
        QCOMPARE(peerText("other").toString(), QStringLiteral("x\n"));
        QVERIFY(peerText("older").isNull());
        // A page text that changes gives the peers that shared it their copy.
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET content_markdown = 'mine\n', last_synced_content_markdown = "
                                      "'same\n' WHERE id = 'p'")));
        // The peer inserted with NULL has to read "same" still, although the page's text is now
        // "mine". Reading through the whole chain leaves open whether it got its own copy or
        // follows the page's synced text.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COALESCE(s.synced_content_markdown, p.last_synced_content_markdown, "
                                           "p.content_markdown) FROM page_peer_sync s JOIN pages p ON p.id = s.page_id "
                                           "WHERE s.peer_id = 'none'"))
                     .toString(),
                 QStringLiteral("same\n"));
    });

    DataStore store;
    QVERIFY(store.initialize());
    // The record names as its base the time of the page's last sync, 2024-01-02 10:00, which the
    // plain UPDATE above did not set anew, and is itself dated a day later. So it is expected to
    // replace the text without opening a conflict.
    store.applyPageUpdates({QVariantMap{{QStringLiteral("pageId"), QStringLiteral("p")},
                                        {QStringLiteral("notebookId"),
                                         QStringLiteral("00000000-0000-0000-0000-000000000001")},
                                        {QStringLiteral("title"), QStringLiteral("P")},
                                        {QStringLiteral("contentMarkdown"), QStringLiteral("mine\ntheirs\n")},
                                        {QStringLiteral("updatedAt"), QStringLiteral("2024-01-03 10:00:00.000")},
                                        {QStringLiteral("baseUpdatedAt"), QStringLiteral("2024-01-02 10:00:00.000")},
                                        {QStringLiteral("remoteDeviceId"), QStringLiteral("peer")}}});
    QCOMPARE(store.getPageContentMarkdown(QStringLiteral("p")), QStringLiteral("mine\ntheirs\n"));
    QVERIFY(!store.hasPageConflict(QStringLiteral("p")));
}

// Supplies a main() with a QCoreApplication, so the tests need no display. The include after it is
// required because the class with Q_OBJECT is declared in a .cpp file and its generated code has
// to be compiled here.
QTEST_GUILESS_MAIN(TestDataStoreMigrations)
#include "tst_datastore_migrations.moc"
