// Locating, opening, seeding and closing the store's database file, and the ready rule of every method.

#include "DataStore.h"
#include "datastore_shared.h"
#include "store_test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

using vorn::ui::DataStore;
using namespace store_test;

// Runs DataStore against real SQLite files in temporary folders and checks both what it reports
// and what lands on disk. A test names the file through the VORN_DB_PATH environment variable or
// the settings, calls initialize, which reads that location at that moment, and listens through a
// SignalLog attached just before the step under test. The file is then read from outside the
// store, through a second connection opened by withFile or through the sqlite3 shell. The location
// is process-wide state, so it must be set before initialize and cleared between tests. The last
// part walks the store's meta-object to hold its public methods to the same rule while the
// database is closed.
class TestDataStoreLifecycle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_datastore_lifecycle"); }
    // Qt Test runs this pair around every test function and around every row of a data-driven one.
    // The tests set environment variables and settings without undoing them, so they rely on it:
    // the "settings alone" row, for one, runs after rows that set VORN_DB_PATH and does not unset
    // it itself.
    void init() { resetEnvironment(); }
    void cleanup() { resetEnvironment(); }

    void freshFileGetsCurrentSchemaAndSeeds();
    void seededPagesMatchTheirResources();
    void initializeTwiceDoesNothingMore();
    void pathPrecedence_data();
    void pathPrecedence();
    void defaultLocationIsAppDataFolder();
    void deletedPagesAreNotSeededAgain();
    void defaultNotebookStaysDeletedWithItsTombstone();
    void seedingIsAllOrNothing();
    void unopenablePathFails();
    void fileThatIsNoDatabaseIsRefused_data();
    void fileThatIsNoDatabaseIsRefused();
    void closeDatabaseSignals();
    void singletonIsSharedAndNativelyOwned();
    void twoStoresOnTwoFiles();
    void notReadyStoreTouchesNothing();
    void notReadyExceptions();
    void createTablesIsRepeatable();
    void tableDefaults();
};

void TestDataStoreLifecycle::freshFileGetsCurrentSchemaAndSeeds()
{
    QTemporaryDir dir;
    // None of the three parent folders exists, so initialize has to make them before SQLite can
    // create the file.
    const QString path = dir.filePath(QStringLiteral("not/yet/there/vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());

    DataStore store;
    // The log is attached before initialize, so the counts below cover the whole first opening.
    SignalLog log(&store);
    QVERIFY(store.initialize());
    QVERIFY(store.isReady());
    QCOMPARE(store.databasePath(), QFileInfo(path).absoluteFilePath());
    QCOMPARE(store.schemaVersion(), 29);
    QCOMPARE(log.count(QStringLiteral("databasePathChanged")), 1);
    // Only a lower bound: the number of times the version is announced on the way to 29 is left
    // open.
    QCOMPARE(log.count(QStringLiteral("schemaVersionChanged")) >= 1, true);
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 1); // by the seeding
    QVERIFY(log.errors().isEmpty());

    // The checks above need only the store. The rest reads the file with another program while the
    // store is still open, and the test is reported as skipped where that program is absent.
    if (!haveSqliteShell())
        QSKIP("sqlite3 shell not installed");
    const QStringList tables =
        shellLines(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
    // The list is exact and sorted by name, so a schema change that adds or drops a table must
    // change it too. An AUTOINCREMENT column would also show up here, as SQLite's own
    // sqlite_sequence table.
    QCOMPARE(tables, QStringList({"attachments", "blocks", "deleted_notebooks", "deleted_pages", "notebooks",
                                  "page_conflicts", "page_peer_sync", "pages", "pages_search",
                                  "pages_search_config", "pages_search_data", "pages_search_idx",
                                  "pages_search_slots", "pages_search_stale", "paired_devices",
                                  "pending_page_sync"}));
    // The name filter leaves out the sqlite_autoindex entries that SQLite makes by itself for
    // primary keys and unique columns.
    const QStringList indexes = shellLines(
        path, QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"));
    QCOMPARE(indexes, QStringList({"idx_attachments_updated_at", "idx_blocks_page_id",
                                   "idx_deleted_notebooks_deleted_at", "idx_deleted_pages_deleted_at",
                                   "idx_page_conflicts_created_at", "idx_pages_notebook_id", "idx_pages_parent_id",
                                   "idx_pages_tree", "idx_pages_updated_at_id", "idx_paired_devices_workspace_id",
                                   "idx_pending_page_sync_updated_at_id"}));
    QCOMPARE(shellLines(path, QStringLiteral("PRAGMA user_version")), QStringList({"29"}));
    QCOMPARE(shellLines(path, QStringLiteral("SELECT id || '|' || name || '|' || sort_order FROM notebooks")),
             QStringList({"00000000-0000-0000-0000-000000000001|My Notebook|0"}));
    // typeof tells an empty parent from a missing one. A root page gives "text:" with nothing
    // after the colon, while a NULL parent_id would turn the whole concatenated line into NULL.
    // sort_order counts through the whole tree and not per parent: Work Project is the first child
    // of Projects, yet has 2, and Personal follows with 3. Both times are a fixed date and not the
    // moment of seeding, so the rows can be compared literally.
    QCOMPARE(shellLines(path, QStringLiteral("SELECT id || '|' || title || '|' || typeof(parent_id) || ':' || "
                                             "parent_id || '|' || depth || '|' || sort_order || '|' || notebook_id "
                                             "|| '|' || created_at || '|' || updated_at FROM pages ORDER BY sort_order")),
             QStringList({
                 "default-getting-started|Getting Started|text:|0|0|00000000-0000-0000-0000-000000000001|"
                 "1900-01-01 00:00:00.000|1900-01-01 00:00:00.000",
                 "default-projects|Projects|text:|0|1|00000000-0000-0000-0000-000000000001|"
                 "1900-01-01 00:00:00.000|1900-01-01 00:00:00.000",
                 "default-work-project|Work Project|text:default-projects|1|2|00000000-0000-0000-0000-000000000001|"
                 "1900-01-01 00:00:00.000|1900-01-01 00:00:00.000",
                 "default-personal|Personal|text:|0|3|00000000-0000-0000-0000-000000000001|"
                 "1900-01-01 00:00:00.000|1900-01-01 00:00:00.000",
             }));
    // Seeded pages are not waiting to be sent.
    QCOMPARE(shellLines(path, QStringLiteral("SELECT COUNT(*) FROM pending_page_sync")), QStringList({"0"}));
}

void TestDataStoreLifecycle::seededPagesMatchTheirResources()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    QVERIFY(store.initialize());

    QHash<QString, QString> content;
    // Reads through a connection of its own, so the comparison sees what was committed to the file
    // and not what the store may hold in memory.
    withFile(path, [&](QSqlDatabase& db) {
        for (const QVariantList& row : rows(db, QStringLiteral("SELECT id, content_markdown FROM pages")))
            content.insert(row.value(0).toString(), row.value(1).toString());
    });
    const QHash<QString, QString> resources = {
        {"default-getting-started", "Getting_Started.md"},
        {"default-projects", "Projects.md"},
        {"default-work-project", "Work_Project.md"},
        {"default-personal", "Personal.md"},
    };
    // Walks the expected resources and not the rows found. A page that was never seeded then
    // yields an empty string, which differs from its resource, since that must at least end in a
    // line feed.
    for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
        QFile resource(QStringLiteral(":/vorn/default_pages/My_Notebook/") + it.value());
        QVERIFY2(resource.open(QIODevice::ReadOnly), qPrintable(resource.fileName()));
        const QByteArray bytes = resource.readAll();
        // These three bytes are the UTF-8 byte order mark, which is not part of the text a page
        // should show.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        // Line feeds only: a text control turns a carriage return into a
        // line of its own, and an editor would then rewrite the page.
        QVERIFY2(bytes.endsWith("\n") && !bytes.contains('\r'), qPrintable(it.value()));
        // Converting back to UTF-8 makes this a byte comparison, so trimming or any change of line
        // endings on the way into the database would fail here.
        QCOMPARE(content.value(it.key()).toUtf8(), bytes);
    }
    // The blank page holds one line feed and is not empty.
    QCOMPARE(content.value("default-work-project"), QStringLiteral("\n"));
    const QString welcome = content.value("default-getting-started");
    QVERIFY(welcome.startsWith(QStringLiteral("Welcome to Vorn Notes!")));
    // Most pieces carry the line feeds around them, so they match only as whole lines: "#
    // Headings" in the middle of a sentence would not count.
    for (const char* piece : {"***<u>style</u>***", "\"/\"", "\n# Headings\n", "\n## Sub Headings\n",
                              "\n### Todo Lists\n", "\n- [ ] Checkboxes\n", "\n- [x] Completed\n",
                              "\n* bullets\n", "\n```\n"})
        QVERIFY2(welcome.contains(QString::fromLatin1(piece)), piece);
    const QString personal = content.value("default-personal");
    QVERIFY(personal.startsWith(QStringLiteral("# Grocery List\n\n- [ ] Avocados\n\n- [ ] Natto\n\n"
                                               "- [ ] Curry\n\n# Family Chores\n\n* Laundry\n\n"
                                               "* Clean bathroom\n\n* Sweep\n\n# Finances\n\n"
                                               "## Budget\n\n## Investments\n\n## Accounts\n")));
    const QString projects = content.value("default-projects");
    // Together with the check above that the resource ends in a line feed, a count of one means
    // that the page is a single line.
    QCOMPARE(projects.count(QStringLiteral("\n")), 1);
    QVERIFY(projects.contains(QStringLiteral("wikipedia.org/wiki/Zettelkasten")));
}

void TestDataStoreLifecycle::initializeTwiceDoesNothingMore()
{
    QTemporaryDir dir;
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    // Attached after the first initialize, so anything it records comes from the second one.
    SignalLog log(&store);
    // A changed location does not switch files while open.
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("other.db")).toUtf8());
    // Calling it on an open store still counts as success. It must not announce anything, because
    // listeners would reload data that has not changed.
    QVERIFY(store.initialize());
    QVERIFY(log.fired().isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("other.db"))));
}

void TestDataStoreLifecycle::pathPrecedence_data()
{
    // Names are relative here and are placed under a fresh temporary folder for each row.
    // expectedName repeats whichever of the two sources should win.
    QTest::addColumn<bool>("envSet");
    QTest::addColumn<QString>("envValue");
    QTest::addColumn<QString>("settingsValue");
    QTest::addColumn<QString>("expectedName");

    QTest::newRow("environment wins") << true << "env/a.db" << "settings/b.db" << "env/a.db";
    QTest::newRow("empty environment counts as absent") << true << "" << "settings/b.db" << "settings/b.db";
    QTest::newRow("settings alone") << false << "" << "settings/b.db" << "settings/b.db";
}

void TestDataStoreLifecycle::pathPrecedence()
{
    QFETCH(bool, envSet);
    QFETCH(QString, envValue);
    QFETCH(QString, settingsValue);
    QFETCH(QString, expectedName);

    QTemporaryDir dir;
    // The empty case needs its own branch, because filePath would turn an empty name into the path
    // of the temporary folder. On Unix this leaves the variable set but empty; on Windows an empty
    // value removes it. The result must be the same.
    if (envSet)
        qputenv("VORN_DB_PATH", envValue.isEmpty() ? QByteArray() : dir.filePath(envValue).toUtf8());
    // Written in every row, so in the first one both sources name a file and the order between
    // them decides: env/a.db is expected, not settings/b.db.
    QSettings().setValue(QStringLiteral("storage/database_path"), dir.filePath(settingsValue));

    const QString expected = dir.filePath(expectedName);
    QCOMPARE(vorn::ui::resolve_database_path(), expected);
    // The folder is made on resolution, before anything is opened.
    QVERIFY(QFileInfo(QFileInfo(expected).absolutePath()).isDir());

    // Opening must arrive at the same file that the free function resolved.
    DataStore store;
    QVERIFY(store.initialize());
    QVERIFY(QFileInfo(expected).isFile());
}

void TestDataStoreLifecycle::defaultLocationIsAppDataFolder()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The folder is removed first, so its presence after resolving proves that resolving made it.
    // With neither the variable nor the setting present, the application data folder is the last
    // choice.
    QDir(appData).removeRecursively();
    QCOMPARE(vorn::ui::resolve_database_path(), appData + QStringLiteral("/vorn.db"));
    QVERIFY(QFileInfo(appData).isDir());

    // A relative settings value counts from the working folder.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process. It is put back before the comparison, since
    // a failing QCOMPARE leaves the function at once and would strand later tests in a folder that
    // is about to be deleted.
    QDir::setCurrent(dir.path());
    QSettings().setValue(QStringLiteral("storage/database_path"), QStringLiteral("rel/x.db"));
    const QString resolved = vorn::ui::resolve_database_path();
    QDir::setCurrent(previous);
    QCOMPARE(resolved, QDir(dir.path()).absoluteFilePath(QStringLiteral("rel/x.db")));
    QDir(appData).removeRecursively();
}

void TestDataStoreLifecycle::deletedPagesAreNotSeededAgain()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    {
        // The inner block ends the first store's life, so the rows are changed with no store on
        // the file and the next initialize is a real reopening.
        DataStore store;
        QVERIFY(store.initialize());
    }
    // QVERIFY inside a lambda returns only from the lambda. A failure here is still recorded, but
    // the test function goes on after withFile.
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // The tombstones are copied from the rows of pages, so this must come before the delete.
        // In the other order the SELECT would find nothing and no page would count as deleted by
        // the user.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO deleted_pages (page_id, deleted_at) SELECT id, "
                                      "'2024-01-01 00:00:00.000' FROM pages")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM notebooks")));
    });
    DataStore store;
    SignalLog log(&store);
    QVERIFY(store.initialize());
    // pagesChanged reports that seeding added something. All four pages have tombstones, so it
    // must stay silent.
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 0);
    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages")).toInt(), 0);
        // The default notebook comes back: it has no tombstone of its own.
        QCOMPARE(scalar(db, QStringLiteral("SELECT name FROM notebooks WHERE id = ?"),
                        {QStringLiteral("00000000-0000-0000-0000-000000000001")})
                     .toString(),
                 QStringLiteral("My Notebook"));
    });
}

void TestDataStoreLifecycle::defaultNotebookStaysDeletedWithItsTombstone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // The notebook gets a tombstone below, but the page default-personal does not. That
        // difference decides what may come back: the page does, the notebook does not.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM notebooks")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages WHERE id = 'default-personal'")));
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET title = 'Edited' WHERE id = 'default-projects'")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO deleted_notebooks VALUES "
                                      "('00000000-0000-0000-0000-000000000001', '2024-01-01 00:00:00.000')")));
    });
    // The fixed id is returned even though the notebook stays deleted, so a caller cannot take the
    // answer as proof that the row exists. The count of 0 further down confirms that none was
    // made.
    QCOMPARE(store.ensureDefaultNotebook(), QStringLiteral("00000000-0000-0000-0000-000000000001"));

    SignalLog log(&store);
    // One seeded page is missing: it comes back, the others keep their edits.
    QVERIFY(store.seedDefaultPages());
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 1);
    // The result says whether any page was added. Nothing is missing the second time, so it is
    // false and no further signal is sent.
    QVERIFY(!store.seedDefaultPages());
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 1);
    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM notebooks")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT title FROM pages WHERE id = 'default-projects'")).toString(),
                 QStringLiteral("Edited"));
        // The restored page still names the default notebook, although that notebook has no row
        // any more.
        QCOMPARE(scalar(db, QStringLiteral("SELECT notebook_id FROM pages WHERE id = 'default-personal'")).toString(),
                 QStringLiteral("00000000-0000-0000-0000-000000000001"));
    });
}

void TestDataStoreLifecycle::seedingIsAllOrNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Without tombstones all four pages are due for seeding again, so three inserts can
        // succeed before the fourth is stopped.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages")));
        // The last of the four rows cannot be written.
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER no_personal BEFORE INSERT ON pages "
                                      "WHEN NEW.id = 'default-personal' BEGIN SELECT RAISE(ABORT, 'disk says no'); END")));
    });
    SignalLog log(&store);
    // This must be set up before the call that warns. It also makes the warning compulsory: the
    // test fails if no such message arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: seedDefaultPages failed:")));
    // False stands for failure as well as for nothing to add. The error signal tells the two
    // apart.
    QVERIFY(!store.seedDefaultPages());
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 0);
    QCOMPARE(log.errors().size(), 1);
    QVERIFY(log.errors().first().contains(QStringLiteral("disk says no")));
    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages")).toInt(), 0);
    });
}

void TestDataStoreLifecycle::unopenablePathFails()
{
    QTemporaryDir dir;
    // A folder where the file should be.
    const QString path = dir.filePath(QStringLiteral("folder.db"));
    // The folder exists under the very name the database should have, so making parent folders
    // cannot help and the opening itself has to fail.
    QVERIFY(QDir().mkpath(path));
    qputenv("VORN_DB_PATH", path.toUtf8());

    DataStore store;
    SignalLog log(&store);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Failed to open database:")));
    QVERIFY(!store.initialize());
    QCOMPARE(log.errors().size(), 1);
    QVERIFY(log.errors().first().startsWith(QStringLiteral("Failed to open database: ")));
    // Some reason must follow the prefix. Its wording comes from below the store and is not pinned
    // down.
    QVERIFY(log.errors().first().size() > QStringLiteral("Failed to open database: ").size());
    QVERIFY(!store.isReady());
    // -1 stands for no open database, and so differs from any version a file could report after a
    // successful opening.
    QCOMPARE(store.schemaVersion(), -1);
    // A plain string must match the whole message, unlike the pattern used above. After a failed
    // initialize the store behaves like one that was never opened: it warns and returns an empty
    // list.
    QTest::ignoreMessage(QtWarningMsg, "DataStore: Not initialized");
    QVERIFY(store.getAllPages().isEmpty());
}

void TestDataStoreLifecycle::fileThatIsNoDatabaseIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("Shopping list\r\n- milk\r\n- bread\r\n");
    QTest::newRow("png") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                                                "0000000d49444154789c6360000000000500017a5eab3f0000000049454e44ae426082");
    // A real database starts with "SQLite format 3" and a null byte, so this differs in one
    // character of the header. The explicit length is needed because the text contains a null: 15
    // characters, the null, 11 more and the closing null make 28. Repeated 64 times that gives
    // 1792 bytes, so the file is not refused merely for being short.
    QTest::newRow("almost sqlite") << QByteArray("SQLite format 2\0 not really", 28).repeated(64);
}

void TestDataStoreLifecycle::fileThatIsNoDatabaseIsRefused()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The block closes the file, and so flushes it, before the store looks at it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    SignalLog log(&store);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Failed to open database:")));
    QVERIFY(!store.initialize());
    // The reason is compared in full here, so each kind of content must lead to the same message.
    QCOMPARE(log.errors(), QStringList({QStringLiteral("Failed to open database: file is not a database")}));
    QVERIFY(!store.isReady());
    QCOMPARE(store.schemaVersion(), -1);
    QCOMPARE(log.count(QStringLiteral("schemaVersionChanged")), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A wrongly chosen file belongs to the user. Refusing it must leave every byte as it was, with
    // no header or table written into it.
    QCOMPARE(file.readAll(), bytes);
}

void TestDataStoreLifecycle::closeDatabaseSignals()
{
    QTemporaryDir dir;
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    DataStore store;
    {
        QStringList order;
        // The caller owns the recorder. Deleting it inside the block keeps it from outliving the
        // list whose address it was given.
        QObject* recorder = recordOrder(&store, &order);
        store.closeDatabase();
        delete recorder;
        // Closing a store that was never opened still announces the version, but not the contents,
        // as there were none to lose.
        QCOMPARE(order, QStringList({"schemaVersionChanged"}));
    }
    QVERIFY(store.initialize());
    QStringList order;
    QObject* recorder = recordOrder(&store, &order);
    store.closeDatabase();
    // The order is part of the contract: the version goes first, so a listener reacting to the
    // three content signals has already been told that the database is gone.
    QCOMPARE(order, QStringList({"schemaVersionChanged", "notebooksChanged", "pagesChanged", "attachmentsChanged"}));
    delete recorder;
    QVERIFY(!store.isReady());
    QCOMPARE(store.schemaVersion(), -1);
    // Qt keeps connections in a process-wide registry by name. The entry must be gone after
    // closing, so that the next initialize can register the name afresh.
    QVERIFY(!QSqlDatabase::contains(store.connectionName()));
    // Closed, it opens again.
    QVERIFY(store.initialize());
    QCOMPARE(store.schemaVersion(), 29);
}

void TestDataStoreLifecycle::singletonIsSharedAndNativelyOwned()
{
    // Works without an engine, so C++ code can reach the same object that QML gets.
    DataStore* first = DataStore::create(nullptr, nullptr);
    DataStore* second = DataStore::create(nullptr, nullptr);
    QVERIFY(first);
    QCOMPARE(first, second);
    QCOMPARE(first->parent(), QCoreApplication::instance());
    QCOMPARE(first->connectionName(), QStringLiteral("vorn_datastore"));
    // With C++ ownership the JavaScript garbage collector leaves the object alone. The application
    // as parent deletes it at the end instead.
    QCOMPARE(QJSEngine::objectOwnership(first), QJSEngine::CppOwnership);
    {
        // The engine lives only inside this block, so its destruction is part of the test.
        QQmlEngine engine;
        DataStore* fromQml = DataStore::create(&engine, &engine);
        QCOMPARE(fromQml, first);
        QCOMPARE(fromQml->parent(), QCoreApplication::instance());
        QCOMPARE(QJSEngine::objectOwnership(fromQml), QJSEngine::CppOwnership);
    }
    // The engine is gone; the store lives on with its application parent.
    QCOMPARE(DataStore::create(nullptr, nullptr), first);

    DataStore privateStore;
    // A store made directly needs a connection name of its own. Two stores sharing one would
    // replace each other's entry in Qt's connection registry.
    QVERIFY(privateStore.connectionName() != first->connectionName());
}

void TestDataStoreLifecycle::twoStoresOnTwoFiles()
{
    QTemporaryDir dir;
    const QString pathA = dir.filePath(QStringLiteral("a.db"));
    const QString pathB = dir.filePath(QStringLiteral("b.db"));
    // Both stores exist before either path is set, which shows that the location is read by
    // initialize and not by the constructor. Changing the variable afterwards does not move the
    // store that is already open.
    DataStore a;
    DataStore b;
    qputenv("VORN_DB_PATH", pathA.toUtf8());
    QVERIFY(a.initialize());
    qputenv("VORN_DB_PATH", pathB.toUtf8());
    QVERIFY(b.initialize());
    QVERIFY(a.isReady() && b.isReady());

    // A write through one store must reach only its own file. Closing that store must then leave
    // the other one open.
    a.savePairedDevice(QStringLiteral("dev-a"), QStringLiteral("Laptop"), QStringLiteral("ws"));
    QCOMPARE(a.getPairedDevices().size(), 1);
    QCOMPARE(b.getPairedDevices().size(), 0);
    withFile(pathA, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM paired_devices")).toInt(), 1);
    });
    a.closeDatabase();
    QVERIFY(b.isReady());
    QCOMPARE(b.schemaVersion(), 29);
}

// Methods that work on the settings store or the file system alone, or
// whose not-ready behaviour is its own (checked below).
static const QSet<QByteArray> kWorksWithoutDatabase = {
    "initialize", "isReady", "closeDatabase", "databasePath", "databaseFolder", "schemaVersion",
    "resetDatabase", "moveDatabaseToFolder", "openDatabaseFile", "createNewDatabase", "parentFolder",
    "createFolder", "defaultNotebookId", "deletedPagesRetentionLimit", "setDeletedPagesRetentionLimit",
    "startupPageMode", "setStartupPageMode", "startupFixedPageId", "setStartupFixedPageId", "lastViewedPageId",
    "setLastViewedPageId", "resolveStartupPageId", "editorMode", "setEditorMode", "lastViewedCursor",
    "setLastViewedCursor", "resolveStartupCursorHint", "pageTreeExpansionState", "setPageTreeExpansionState",
    "exportLastFolder", "setExportLastFolder",
    // Import and export report a closed store through `error` (their own
    // tests check it); the two path conversions need no database.
    "importPagesFromFiles", "exportNotebooks", "importNotebooks", "localPathFromUrl", "urlFromLocalPath",
    // Answers -2, not 0 (which names the first candidate), on a closed
    // store; its own test checks that.
    "matchPageContent",
};

void TestDataStoreLifecycle::notReadyStoreTouchesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());

    // Argument values that would do something on an open store.
    auto sampleArgument = [](int typeId) -> QVariant {
        switch (typeId) {
        case QMetaType::QString: return QStringLiteral("default-projects");
        case QMetaType::Int: return 3;
        case QMetaType::Bool: return true;
        case QMetaType::QUrl: return QUrl::fromLocalFile(QDir::tempPath());
        case QMetaType::QVariantMap:
            return QVariantMap{{"pageId", "default-projects"}, {"title", "T"}, {"contentMarkdown", "x"}};
        case QMetaType::QVariantList:
            return QVariantList{QVariantMap{{"pageId", "p"}, {"title", "T"}, {"blockType", "paragraph"}}};
        // Any other type gets a default-built value, so a method with a new parameter type is
        // still called, though with an argument that may do little.
        default: return QVariant(QMetaType(typeId));
        }
    };

    DataStore store;
    SignalLog log(&store);
    const QMetaObject* meta = store.metaObject();
    int checked = 0;
    // Starting at methodOffset leaves out what QObject itself brings, such as deleteLater. A
    // method added to the store is covered without a change here, and one with default arguments
    // appears once for each number of arguments it accepts.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal || method.access() != QMetaMethod::Public)
            continue;
        // The match is by name alone, so an entry in the set exempts all overloads of that name.
        if (kWorksWithoutDatabase.contains(method.name()))
            continue;

        QList<QVariant> values;
        QList<QGenericArgument> args;
        for (int p = 0; p < method.parameterCount(); ++p)
            values.append(sampleArgument(method.parameterType(p)));
        // A QGenericArgument keeps only the address of its value. The list of values is therefore
        // completed first, since growing it later could move the values and leave the addresses
        // stale.
        for (int p = 0; p < values.size(); ++p)
            args.append(QGenericArgument(method.parameterTypes().at(p).constData(), values[p].constData()));
        // This form of invoke takes ten arguments. Empty ones mark the end of those actually
        // passed.
        while (args.size() < 10)
            args.append(QGenericArgument());

        const QMetaType returnType = method.returnMetaType();
        // The variant provides the storage that invoke writes the result into, so it has to hold a
        // value of the exact return type beforehand. For void it stays invalid and no return
        // argument is passed.
        QVariant result(returnType.id() == QMetaType::Void ? QMetaType() : returnType);
        QGenericReturnArgument returnArg;
        if (returnType.id() != QMetaType::Void)
            returnArg = QGenericReturnArgument(returnType.name(), result.data());

        // A direct call finishes before invoke returns, so result and signals can be checked at
        // once.
        const bool invoked = method.invoke(&store, Qt::DirectConnection, returnArg, args[0], args[1], args[2],
                                           args[3], args[4], args[5], args[6], args[7], args[8], args[9]);
        QVERIFY2(invoked, method.methodSignature().constData());
        // A closed store must answer with the default value of the return type: false, 0, an empty
        // string or an empty list. A method that answers otherwise belongs in the set of
        // exceptions with a test of its own.
        if (returnType.id() != QMetaType::Void)
            QVERIFY2(result == QVariant(returnType), method.methodSignature().constData());
        // This includes the error signal. The log is shared by the whole loop, but the check stops
        // at the first entry, so the method named is the one that emitted it.
        QVERIFY2(log.fired().isEmpty(), (method.methodSignature() + " emitted " + log.fired().join(',').toUtf8()).constData());
        ++checked;
    }
    // If the filters let nothing through, the loop would pass without testing anything.
    QVERIFY(checked > 0);
    // The sample arguments name a page and carry content, so a method that skipped the ready check
    // could have created the file or the attachments folder.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("attachments"))));
}

void TestDataStoreLifecycle::notReadyExceptions()
{
    QTemporaryDir dir;
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    DataStore store;
    QCOMPARE(store.schemaVersion(), -1);
    // The default notebook's id is a constant, so it can be given without a database and without
    // creating one.
    QCOMPARE(store.ensureDefaultNotebook(), QStringLiteral("00000000-0000-0000-0000-000000000001"));
    QCOMPARE(store.defaultNotebookId(), QStringLiteral("00000000-0000-0000-0000-000000000001"));
    QVERIFY(!store.seedDefaultPages());
    QTest::ignoreMessage(QtWarningMsg, "DataStore: Cannot run migrations - database not ready");
    QVERIFY(!store.runMigrations());
    // The folder is worked out from the configured location, although nothing has been opened and
    // the file does not exist.
    QCOMPARE(store.databaseFolder(), QUrl::fromLocalFile(dir.path()));

    // The location no longer comes from the environment when the move is tried, so the only error
    // expected is the one about the closed store.
    qunsetenv("VORN_DB_PATH");
    SignalLog log(&store);
    QVERIFY(!store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.path())));
    QCOMPARE(log.errors(), QStringList({QStringLiteral("Move database failed: database not initialized")}));
}

void TestDataStoreLifecycle::createTablesIsRepeatable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    QString before;
    withFile(path, [&](QSqlDatabase& db) {
        // Sorting by name gives both readings the same order, so the joined text differs only if a
        // definition changed. Entries without SQL text, such as automatic indexes, add nothing to
        // it.
        for (const auto& row : rows(db, QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name")))
            before += row.value(0).toString();
    });
    SignalLog log(&store);
    // Running it on a complete schema must change nothing and stay silent, without an error for
    // objects that already exist.
    store.createTables();
    QVERIFY(log.fired().isEmpty());
    QString after;
    withFile(path, [&](QSqlDatabase& db) {
        for (const auto& row : rows(db, QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name")))
            after += row.value(0).toString();
    });
    QCOMPARE(after, before);
}

void TestDataStoreLifecycle::tableDefaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Only the id is given, so every other column shows what the table itself fills in. The
        // insert bypasses the store, whose own code may supply other values.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO pages (id) VALUES ('bare')")));
        const auto page = rows(db, QStringLiteral("SELECT notebook_id, title, content_markdown, depth, sort_order, "
                                                  "created_by, last_updated_by, created_at, updated_at "
                                                  "FROM pages WHERE id = 'bare'"))
                              .value(0);
        // The first seven columns have fixed defaults. The two times depend on the clock, so only
        // their form is checked.
        QCOMPARE(page.mid(0, 7), QVariantList({"", "Untitled", "", 0, 0, "", ""}));
        // The default time has whole seconds: "2024-01-01 00:00:00" matches, while the form with
        // ".000" that the seeded pages carry does not. Code that compares times as text will meet
        // both forms.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(page.value(7).toString())
                    .hasMatch());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO blocks (id, page_id) VALUES ('b', 'bare')")));
        QCOMPARE(rows(db, QStringLiteral("SELECT block_type, content, depth, checked, collapsed, heading_level, "
                                         "sort_order FROM blocks WHERE id = 'b'"))
                     .value(0),
                 QVariantList({"paragraph", "", 0, 0, 0, 0, 0}));
        // updated_at has no default here and may not be left out. The next insert shows that its
        // format is not checked, since "x" is accepted.
        QVERIFY(!q.exec(QStringLiteral("INSERT INTO pending_page_sync (page_id) VALUES ('bare')")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO pending_page_sync (page_id, updated_at) VALUES ('bare', 'x')")));
        // An omitted text stays NULL in this table, whereas in pages it becomes an empty string,
        // so readers can tell no content from empty content.
        QVERIFY(scalar(db, QStringLiteral("SELECT content_markdown FROM pending_page_sync")).isNull());
        // The cascade is declared but not enforced.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages WHERE id = 'bare'")));
        // SQLite enforces foreign keys per connection and only when switched on. The block
        // outlives its page on this connection, so code that deletes pages in this way must remove
        // the blocks itself.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM blocks WHERE id = 'b'")).toInt(), 1);
    });
}

// Creates a QCoreApplication without any GUI, which is the parent the singleton test expects. The
// moc output has to be included below because the Q_OBJECT class is declared in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestDataStoreLifecycle)
#include "tst_datastore_lifecycle.moc"
