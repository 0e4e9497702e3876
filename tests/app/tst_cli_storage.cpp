// The verbs on a database the store cannot serve: they exit 1 with the store's message, and reading never waits on or writes to the file.
#include "../storage/lock_holder.h"

#include "DataStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace vorn::ui;

namespace {

// What one run of the program left behind. Check finished first: run() also fills the other fields
// after a timeout, when the exit code says nothing about the verb.
struct Run {
    QString out;
    QString err;
    int exitCode = -1;
    bool finished = false;
};

// Runs statements on a connection of the test's own.
bool execAll(const QString& path, const QStringList& statements, QString* failure = nullptr)
{
    // The inner scope destroys the query and the database handle before removeDatabase(), since Qt
    // warns and leaves queries unusable when a connection is removed while handles to it still
    // exist. scalarOf() has the same shape for the same reason.
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        // After a failed open or a failed statement the rest are skipped, so failure holds the
        // first statement error. A failed open leaves failure untouched and shows only in the
        // return value.
        for (const QString& sql : statements) {
            if (ok && !q.exec(sql)) {
                ok = false;
                if (failure)
                    *failure = q.lastError().text() + QStringLiteral(": ") + sql;
            }
        }
        // Ends the last statement, so that it does not hold the connection when close() is called.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    return ok;
}

// Gives the first column of the first row. If the file does not open, the statement fails or there
// is no row, the result is an invalid QVariant, which toInt() turns into 0; callers therefore
// compare with values other than 0.
QVariant scalarOf(const QString& path, const QString& sql)
{
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                value = q.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return value;
}

} // namespace

// Each test prepares a database file in m_dir, runs the real program on it as a child process
// through run(), and compares exit code, standard output and standard error. The files have
// different names, so the damage done by one test does not reach another.
class TestCliStorage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void failedMigrationFailsEveryVerb();
    void unreadablePagesFailTheReadingVerbs_data();
    void unreadablePagesFailTheReadingVerbs();
    void listBesideAnotherWriterIsQuiet();
    void listOfAReadOnlyFileIsQuiet();

private:
    Run run(const QStringList& arguments, const QProcessEnvironment& environment) const;
    QString seededDatabase(const QString& name) const;

    QTemporaryDir m_dir;
    // The base environment from initTestCase(). Tests copy it and add their own
    // VORN_ATTACHMENTS_DIR, so it stays the same from test to test.
    QProcessEnvironment m_env;
};

void TestCliStorage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Test mode and the two names steer the paths and settings of this process, where
    // seededDatabase() runs a DataStore. The child processes are kept apart by HOME instead.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_cli_storage"));

    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = home + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    // Qt warns about a runtime directory that other users can access, and several tests compare
    // standard error with an empty string.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from m_env inside the loop does not
    // disturb the iteration.
    for (const QString& name : m_env.keys()) {
        // Inherited XDG_ paths would take precedence over HOME, and QT_ variables can switch on
        // extra logging that would end up in the compared standard error.
        if (name.startsWith(QLatin1String("VORN_")) || name.startsWith(QLatin1String("XDG_"))
            || name.startsWith(QLatin1String("QT_")))
            m_env.remove(name);
    }
    m_env.remove(QStringLiteral("DISPLAY"));
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The insertions must follow the loop above, which would remove XDG_RUNTIME_DIR and the VORN_
    // name again.
    m_env.insert(QStringLiteral("HOME"), home);
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_env.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
}

Run TestCliStorage::run(const QStringList& arguments, const QProcessEnvironment& environment) const
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORN_EXECUTABLE), arguments);
    Run result;
    // False after 30 seconds, and also when the program could not be started. The kill and the
    // second wait make sure that no child is still running when the QProcess is destroyed.
    result.finished = process.waitForFinished(30000);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    result.exitCode = process.exitCode();
    return result;
}

// A new database as the application leaves it: seeded, at the current version.
QString TestCliStorage::seededDatabase(const QString& name) const
{
    // The store runs inside the test process and gets its paths from two environment variables.
    // They are unset again after success; run() hands its children an explicit environment, so
    // they do not depend on these variables. An empty result means that initialize() failed, which
    // callers check first.
    const QString path = m_dir.filePath(name);
    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(name + QStringLiteral("-attachments")).toUtf8());
    {
        // The block ends the store's life before the path is handed out, so the tests damage, lock
        // or protect a file that this process no longer has open through the store.
        DataStore store;
        if (!store.initialize())
            return {};
    }
    qunsetenv("VORN_DB_PATH");
    qunsetenv("VORN_ATTACHMENTS_DIR");
    return path;
}

// A version-5 file whose attachment bytes cannot be moved out (the
// attachments path is a file): no verb reads or writes it half migrated.
void TestCliStorage::failedMigrationFailsEveryVerb()
{
    // Opening a path that does not exist creates the file, so execAll() builds the old schema from
    // nothing. The version number is set last, once tables and rows are there.
    const QString path = m_dir.filePath(QStringLiteral("v5.db"));
    QString failure;
    QVERIFY2(execAll(path,
                     {QStringLiteral("CREATE TABLE pages (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'Untitled', "
                                     "parent_id TEXT, content_markdown TEXT NOT NULL DEFAULT '', depth INTEGER "
                                     "DEFAULT 0, sort_order INTEGER DEFAULT 0, created_at TEXT DEFAULT "
                                     "CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)"),
                      QStringLiteral("CREATE TABLE attachments (id TEXT PRIMARY KEY, mime_type TEXT NOT NULL, data "
                                     "BLOB NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT "
                                     "DEFAULT CURRENT_TIMESTAMP)"),
                      QStringLiteral("INSERT INTO pages (id, title, content_markdown) VALUES ('p1', 'Pictures', 'x')"),
                      QStringLiteral("INSERT INTO attachments (id, mime_type, data) VALUES ('img-1', 'image/png', "
                                     "X'0102')"),
                      QStringLiteral("PRAGMA user_version = 5")},
                     &failure),
             qPrintable(failure));
    // A path below a plain file can never be created as a folder, so blocker/attachments fails
    // whatever the user's rights are, even for the superuser.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a folder");
    file.close();
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), blocker + QStringLiteral("/attachments"));

    // Reading and writing verbs alike must stop at the migration. The loop reuses one file, so a
    // verb that changed it would also spoil the runs after it.
    for (const QStringList& verb : {QStringList{"list"}, QStringList{"list", "--json"},
                                    QStringList{"page-create", "--title", "T"}, QStringList{"page-delete", "--id", "p1"},
                                    QStringList{"notebook-create", "--name", "N"}}) {
        const Run result = run(verb + QStringList{"--db", path}, env);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QString());
        QVERIFY2(result.err.contains(QStringLiteral("Database migration to version 6 failed")), qPrintable(result.err));
    }
    // The version must still be 5 and the one page still there: a page-create that got through
    // alone would give 2 pages, a page-delete alone 0.
    QCOMPARE(scalarOf(path, QStringLiteral("PRAGMA user_version")).toInt(), 5);
    QCOMPARE(scalarOf(path, QStringLiteral("SELECT COUNT(*) FROM pages")).toInt(), 1);

    // The cause gone, the next run completes the migration.
    env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), m_dir.filePath(QStringLiteral("v5-attachments")));
    // The same file and verb with a usable attachments path. The old schema has no notebooks, and
    // the expected text shows the page listed below "My Notebook" after the migration.
    const Run result = run({"list", "--db", path}, env);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QStringLiteral("My Notebook\n  - Pictures\n"));
    QCOMPARE(result.err, QString());
}

void TestCliStorage::unreadablePagesFailTheReadingVerbs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("list --json") << QStringList{"list", "--json"};
    // Both forms of note must report the damage as well, rather than say that there is no such
    // note.
    QTest::newRow("note --name") << QStringList{"note", "--name", "Projects"};
    QTest::newRow("note --id") << QStringList{"note", "--id", "default-projects"};
}

// A damaged pages table (and the index of its list) is an error, not an empty tree.
void TestCliStorage::unreadablePagesFailTheReadingVerbs()
{
    QFETCH(QStringList, arguments);
    // The damage is permanent, so each data row gets its own file named after its tag: "list
    // --json" gives damaged-list_--json.db.
    const QString path = seededDatabase(QStringLiteral("damaged-%1.db").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(!path.isEmpty());
    // The table and the index the page list is read from.
    const int pageSize = scalarOf(path, QStringLiteral("PRAGMA page_size")).toInt();
    // The second lookup runs when the pages root is already overwritten. It still works because
    // sqlite_master lives on page 1, which stays intact.
    for (const char* name : {"pages", "idx_pages_tree"}) {
        const int root =
            scalarOf(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(QLatin1String(name)))
                .toInt();
        // 0 would mean that the name was not found, and page 1 holds the file header and the
        // schema; overwriting that would test a different failure.
        QVERIFY(root > 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // SQLite numbers pages from 1, so root page 3 with a page size of 4096 starts at byte
        // 8192.
        QVERIFY(file.seek(qint64(root - 1) * pageSize));
        // 0xff is no valid type byte for a b-tree page, so SQLite reports corruption as soon as it
        // reads this one. The file is closed at the end of each pass, which puts the bytes on disk
        // before the next query and before the program runs.
        QCOMPARE(file.write(QByteArray(pageSize, '\xff')), qint64(pageSize));
    }

    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), m_dir.filePath(QStringLiteral("damaged-attachments")));
    const Run result = run(arguments + QStringList{"--db", path}, env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QStringLiteral("database disk image is malformed")), qPrintable(result.err));
}

// Another process is in the middle of a write: listing neither waits for its
// lock nor says anything but the tree.
void TestCliStorage::listBesideAnotherWriterIsQuiet()
{
    const QString path = seededDatabase(QStringLiteral("busy.db"));
    QVERIFY(!path.isEmpty());
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), m_dir.filePath(QStringLiteral("busy-attachments")));
    // The tree as listed with no lock held, to compare with the listing made beside the writer.
    const Run before = run({"list", "--db", path}, env);
    QCOMPARE(before.exitCode, 0);

    // Held longer than the busy timeout: a verb that tried to write would
    // fail with a warning.
    store_test::LockHolder other(path, "BEGIN IMMEDIATE", 15000,
                                 "UPDATE pages SET title = 'being edited' WHERE id = 'default-personal'");
    // Without the lock actually held, the listing below would prove nothing.
    QVERIFY(other.held());
    const Run result = run({"list", "--db", path}, env);
    QVERIFY(other.release());
    QVERIFY(result.finished);
    // Standard error is compared before the exit code, so a failure shows the program's message
    // and not just a number.
    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 0);
    // Equal to the earlier output, so the uncommitted title "being edited" must not appear.
    QCOMPARE(result.out, before.out);
}

void TestCliStorage::listOfAReadOnlyFileIsQuiet()
{
    // Permission bits do not stop the superuser, so the file would remain writable and the test
    // would pass without testing anything.
    if (geteuid() == 0)
        QSKIP("the superuser writes to read-only files");
    const QString path = seededDatabase(QStringLiteral("readonly.db"));
    QVERIFY(!path.isEmpty());
    // Just the file loses its write permission; the folder around it remains writable.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), m_dir.filePath(QStringLiteral("readonly-attachments")));
    const Run result = run({"list", "--db", path}, env);
    QVERIFY(result.finished);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("My Notebook\n")), qPrintable(result.out));
}

// QProcess and the SQL drivers need a QCoreApplication, which this main provides without a window
// system.
QTEST_GUILESS_MAIN(TestCliStorage)
#include "tst_cli_storage.moc"
