// Opening the store: initialize on a 10,000-page database, and the migration
// of a version-5 file whose attachment bytes (200 MB) still live in the
// database, with the peak memory the migration adds.

#include "DataStore.h"
#include "bench_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Measures how long DataStore::initialize takes on a filled database and on an old file it must
// migrate. main points two environment variables at a temporary folder before it creates a store,
// so each phase sets them again for its own database. In the first phase a store creates the
// schema, fill_pages adds rows over a separate connection, and repeated opens are compared with
// the bare driver. In the second, make_version5_file writes the old layout by plain SQL, and one
// initialize migrates it. The result is checked by schema version and file count before its time
// and peak memory are reported.
constexpr int kPages = 10000;
// An odd count gives a true median: 5 / 2 is index 2, the third of five sorted times.
constexpr int kOpenRuns = 5;
constexpr int kAttachments = 200;
// Must stay a multiple of 4, because the bytes are filled as whole quint32 values and a remainder
// would stay uninitialized.
constexpr int kAttachmentBytes = 1024 * 1024;
// Opening a large database must not hold up the first window.
constexpr double kOpenBudgetMs = 500;
// The one-off migration may take a while, but not minutes.
constexpr double kMigrationBudgetMs = 20000;

// Kilobytes of one field of /proc/self/status ("VmRSS", "VmHWM"); 0 where
// the file does not exist.
qint64 status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Files under /proc report a size of 0, so the text is taken with readAll instead of a loop
    // that stops at atEnd().
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon ends the name, so a longer field that merely begins with the same letters does not
    // match.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // From "VmRSS:   5120 kB" the prefix is cut, the blanks are trimmed and the first word
        // gives 5120.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    // A field that is missing from the file also yields 0.
    return 0;
}

// Starts a new peak-memory window (Linux: VmHWM drops to the current RSS).
void reset_peak()
{
    // A failed open is ignored. VmHWM then keeps the highest value since the process started,
    // which includes the earlier open runs.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs the statements in order and stops at the first failure. It opens no transaction, so
// statements that ran before the failure stay in the file.
bool exec_all(QSqlDatabase& db, const QStringList& statements)
{
    QSqlQuery query(db);
    for (const QString& sql : statements) {
        if (!query.exec(sql)) {
            std::fprintf(stderr, "setup failed: %s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
            return false;
        }
    }
    return true;
}

// Adds kPages rows in a connection of its own. The pages table must exist already, so a DataStore
// has to initialize the file first. Returns false if the open, an insert or the commit fails.
bool fill_pages(const QString& path)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_pages"));
        db.setDatabaseName(path);
        // One transaction covers all the inserts; without it SQLite would commit each of the
        // 10,000 rows separately.
        if (db.open() && db.transaction()) {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral(
                "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
                "created_by, last_updated_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            ok = true;
            QString body;
            for (int line = 0; line < 20; ++line)
                body += QStringLiteral("- [ ] An item of a longer to-do list, number %1\n\n").arg(line);
            for (int i = 0; i < kPages && ok; ++i) {
                // Values are bound by position and must follow the column list above. After exec,
                // the next addBindValue starts again at the first placeholder.
                insert.addBindValue(QStringLiteral("page-%1").arg(i, 5, 10, QLatin1Char('0')));
                insert.addBindValue(QStringLiteral("00000000-0000-0000-0000-000000000001"));
                insert.addBindValue(QStringLiteral("Page %1").arg(i));
                // Each tenth page is a parent with a NULL parent_id, and the nine after it are its
                // children: for i = 37, 37 - 7 gives page-00030. A parent is therefore inserted
                // before its children.
                insert.addBindValue(i % 10 == 0 ? QString() : QStringLiteral("page-%1").arg(i - i % 10, 5, 10, QLatin1Char('0')));
                insert.addBindValue(body);
                insert.addBindValue(i % 10 == 0 ? 1 : 2);
                insert.addBindValue(i);
                insert.addBindValue(QStringLiteral("Bench"));
                insert.addBindValue(QStringLiteral("Bench"));
                insert.addBindValue(QStringLiteral("2024-01-01 00:00:00.000"));
                insert.addBindValue(QStringLiteral("2024-01-02 00:00:00.000"));
                ok = insert.exec();
            }
            // After a failed insert the commit is skipped, and closing the connection drops the
            // open transaction.
            ok = ok && db.commit();
        }
        db.close();
    }
    // Must come after the inner block: Qt warns that a connection is still in use if a
    // QSqlDatabase or QSqlQuery on it is alive when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("bench_pages"));
    return ok;
}

// Writes the old schema, one page and kAttachments blobs. The folder of path must exist
// beforehand.
bool make_version5_file(const QString& path)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_v5"));
        db.setDatabaseName(path);
        // The chain stops at the first failure. The transaction comes last, so the schema is
        // already committed and only the blobs belong to it.
        ok = db.open()
            && exec_all(db, {
                QStringLiteral("CREATE TABLE pages (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'Untitled', "
                               "parent_id TEXT, content_markdown TEXT NOT NULL DEFAULT '', depth INTEGER DEFAULT 0, "
                               "sort_order INTEGER DEFAULT 0, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                               "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)"),
                QStringLiteral("CREATE TABLE paired_devices (device_id TEXT PRIMARY KEY, device_name TEXT NOT NULL, "
                               "workspace_id TEXT NOT NULL, paired_at TEXT DEFAULT CURRENT_TIMESTAMP, host TEXT, "
                               "port INTEGER, last_seen TEXT)"),
                QStringLiteral("CREATE TABLE attachments (id TEXT PRIMARY KEY, mime_type TEXT NOT NULL, "
                               "data BLOB NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                               "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)"),
                QStringLiteral("INSERT INTO pages (id, title, content_markdown) VALUES ('p', 'Pictures', 'x\n')"),
                QStringLiteral("PRAGMA user_version = 5"),
            })
            && db.transaction();
        if (ok) {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO attachments (id, mime_type, data, created_at, updated_at) "
                                          "VALUES (?, 'image/png', ?, '2021-01-01 00:00:00', '2021-01-01 00:00:00')"));
            QByteArray bytes(kAttachmentBytes, Qt::Uninitialized);
            for (int i = 0; i < kAttachments && ok; ++i) {
                // Fills the whole buffer, 1,048,576 / 4 = 262,144 values, with new random content
                // for each attachment.
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                                      bytes.size() / int(sizeof(quint32)));
                insert.addBindValue(QStringLiteral("img-%1").arg(i));
                insert.addBindValue(bytes);
                ok = insert.exec();
            }
            ok = ok && db.commit();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_v5"));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Keeps the standard data and settings locations apart from those of a real user.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_storage_open"));
    QTemporaryDir dir;

    // 1. initialize on a database of 10,000 pages.
    const QString pagesPath = dir.filePath(QStringLiteral("pages/vorn.db"));
    qputenv("VORN_DB_PATH", pagesPath.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("pages/attachments")).toUtf8());
    // The version a new database gets is the one every migration must reach.
    int latestVersion = 0;
    {
        // This store leaves scope before fill_pages writes to the same file.
        vorn::ui::DataStore creator;
        if (!creator.initialize())
            return 1;
        latestVersion = creator.schemaVersion();
    }
    if (!fill_pages(pagesPath))
        return 1;
    std::vector<double> openMs;
    // Construction comes before the timer starts and destruction after it is read, so the figure
    // is initialize alone. Each run uses a new store.
    for (int run = 0; run < kOpenRuns; ++run) {
        vorn::ui::DataStore store;
        QElapsedTimer timer;
        timer.start();
        if (!store.initialize())
            return 1;
        openMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(openMs.begin(), openMs.end());
    // Reference: the same file opened by the driver alone, its pages counted.
    std::vector<double> rawMs;
    for (int run = 0; run < kOpenRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_raw"));
            db.setDatabaseName(pagesPath);
            QSqlQuery count(db);
            if (!db.open() || !count.exec(QStringLiteral("SELECT COUNT(*) FROM pages")) || !count.next())
                return 1;
            db.close();
        }
        // Removing the connection is inside the timed part, as is adding it.
        QSqlDatabase::removeDatabase(QStringLiteral("bench_raw"));
        rawMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(rawMs.begin(), rawMs.end());
    std::printf("initialize, %d pages: best %.2f ms, worst %.2f ms (%d runs)\n", kPages + 4, openMs.front(),
                openMs.back(), kOpenRuns);
    bool within = vorn::bench::report("initialize, median", openMs[openMs.size() / 2], "ms", kOpenBudgetMs,
                                      rawMs[rawMs.size() / 2], "driver open + count");

    // 2. The attachment migration of a version-5 file.
    const QString v5Path = dir.filePath(QStringLiteral("v5/vorn.db"));
    // SQLite creates a missing file but not a missing folder, and this file is written before a
    // DataStore sees the path.
    QDir().mkpath(dir.filePath(QStringLiteral("v5")));
    const QString attachments = dir.filePath(QStringLiteral("v5/attachments"));
    qputenv("VORN_DB_PATH", v5Path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", attachments.toUtf8());
    if (!make_version5_file(v5Path))
        return 1;

    // Read after the old file was built, so memory still held from that work counts as baseline
    // and not as the migration's.
    const qint64 baselineKb = status_kb("VmRSS");
    reset_peak();
    QElapsedTimer timer;
    timer.start();
    vorn::ui::DataStore store;
    const bool ok = store.initialize();
    const double migrateMs = timer.nsecsElapsed() / 1e6;
    const qint64 peakKb = status_kb("VmHWM");
    const int files = int(QDir(attachments).entryList(QDir::Files).size());
    // An unfinished migration would give a misleadingly short time, so the figures are reported
    // only when the version matches a new database's and there is one file per attachment.
    if (!ok || store.schemaVersion() != latestVersion || files != kAttachments) {
        std::fprintf(stderr, "migration did not complete: version %d (expected %d), %d files\n",
                     store.schemaVersion(), latestVersion, files);
        return 1;
    }
    // Reference: the same bytes written as files, without a database.
    QElapsedTimer copyTimer;
    copyTimer.start();
    {
        const QString plain = dir.filePath(QStringLiteral("plain"));
        QDir().mkpath(plain);
        QByteArray bytes(kAttachmentBytes, 'x');
        for (int i = 0; i < kAttachments; ++i) {
            QFile file(plain + QStringLiteral("/img-%1").arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return 1;
        }
    }
    const double copyMs = copyTimer.nsecsElapsed() / 1e6;
    std::printf("migration of a version-5 file to version %d, %d attachments x %d KiB:\n", latestVersion,
                kAttachments, kAttachmentBytes / 1024);
    // The &= still calls report when an earlier figure was over budget, so the line is printed in
    // any case.
    within &= vorn::bench::report("  migration time", migrateMs, "ms", kMigrationBudgetMs, copyMs,
                                  "the bytes written as files");
    std::printf("  memory baseline %.1f MB\n", baselineKb / 1024.0);
    // The budget of 100 MB is half of the 200 MB stored, so a migration that held all attachments
    // in memory at once would exceed it.
    const bool memoryWithin =
        vorn::bench::report("  peak memory above the baseline", (peakKb - baselineKb) / 1024.0, "MB", 100.0);
    std::printf("%s\n", within && memoryWithin ? "all figures within budget" : "SOME FIGURES OVER BUDGET");
    return memoryWithin ? 0 : 2;
}
