// Sync record figures: applying 10,000 peer pages of about 5 KB into an empty
// store and again unchanged, the page manifest and the manifest-filtered list
// against a fully matching manifest, the pending pages of 10,000 journal rows,
// and the memory that the attachment feed takes over 200 MB of attachments.

#include "bench_report.h"
#include "bench_store.h"
#include "DataStore.h"
#include "heap_tuning.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Every fiftieth page is a top page, so 10,000 pages make 200 parents with 49 children each.
constexpr int kPages = 10000;
constexpr int kAttachments = 200;
// Must stay a multiple of 4: the buffer is filled in whole 32-bit words, here 1,048,576 / 4 =
// 262,144 of them.
constexpr int kAttachmentBytes = 1024 * 1024;

// Characters of one, two and three UTF-8 bytes, so a page's text takes more bytes than it has
// QString characters.
const char* const kWords[] = {"the",   "project", "meeting", "notes", "plan",   "budget", "garden", "travel",
                              "über",  "Straße",  "café",    "naïve", "Ελλάδα", "москва", "東京",   "データ",
                              "today", "list",    "draft",   "team",  "call",   "review", "design", "launch"};

// Appends whole sections of 30 random words until the text is long enough, so the result can
// overshoot by up to one section. The limit is compared with QString::size(), which counts UTF-16
// units; in UTF-8 the same text is longer as soon as it holds one non-ASCII word.
QString pageText(QRandomGenerator& rng, int bytes)
{
    QString text;
    while (text.size() < bytes) {
        text += QStringLiteral("## ");
        for (int i = 0; i < 30; ++i)
            text += QString::fromUtf8(kWords[rng.bounded(int(std::size(kWords)))]) + QLatin1Char(' ');
        text += QStringLiteral("\n\n");
    }
    return text;
}

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Processor time of this process in ms: on a busy machine the wall clock
// also counts waiting for the disk and for other processes.
double cpuMs()
{
    // Sums the time of all threads, so work done in parallel can show more processor time than
    // wall time.
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

// Resident and peak resident memory of this process, in kB (Linux).
qint64 statusKb(const char* field)
{
    // The field is passed with its colon. From a line such as "VmRSS:   12345 kB" the name is cut,
    // the rest trimmed and split at the space, which leaves 12345. A missing file or field gives
    // -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the kernel's peak mark (VmHWM) back to the present resident size, so that the next reading
// covers just the work done since. Where the file can't be opened, the peak stays that of the
// whole process so far.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Sets the paths before the store is constructed, so that it works inside the temporary folder.
// Callers declare the folder before the store: the store is then destroyed first, while its files
// still exist.
bool open(QTemporaryDir& dir, std::unique_ptr<vorn::ui::DataStore>& store)
{
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("bench.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    store = std::make_unique<vorn::ui::DataStore>();
    if (!store->initialize())
        return false;
    // Without the seeded pages: the store holds exactly what the figures say.
    QSqlDatabase db = QSqlDatabase::database(store->connectionName(), false);
    QSqlQuery q(db);
    q.exec(QStringLiteral("DELETE FROM pages"));
    // The journal is emptied too, or rows left from start-up would be counted among the pending
    // pages later.
    q.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    return true;
}

// Writes files and rows directly, without the store's own import, then measures two ways of
// reading them: one call, and a walk by cursor. A non-zero result means that the setup failed; a
// missed budget is just printed.
int attachmentFigures()
{
    QTemporaryDir dir;
    std::unique_ptr<vorn::ui::DataStore> store;
    if (!open(dir, store))
        return 1;
    QDir().mkpath(dir.filePath(QStringLiteral("attachments")));
    QSqlDatabase db = QSqlDatabase::database(store->connectionName(), false);
    // One transaction around all inserts, so that the setup does not pay for a commit per row.
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO attachments (id, mime_type, file_name, updated_at) VALUES (?, 'image/png', ?, ?)"));
    QByteArray bytes(kAttachmentBytes, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, which keeps the figures comparable.
    QRandomGenerator rng(7);
    for (int i = 0; i < kAttachments; ++i) {
        rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        // Padded to four digits (7 becomes "attachment-0007"), so that comparing ids as text gives
        // their numeric order, which the cursor below relies on. The file carries the bare id as
        // its name.
        const QString id = QStringLiteral("attachment-%1").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(dir.filePath(QStringLiteral("attachments/") + id));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        insert.addBindValue(id);
        insert.addBindValue(id);
        // Times repeat on purpose: 200 attachments share 60 values, four each for seconds 0 to 19
        // and three for the others. A cursor made of the time alone could not tell such rows
        // apart.
        insert.addBindValue(QStringLiteral("2024-01-01 00:00:%1.000").arg(i % 60, 2, 10, QLatin1Char('0')));
        insert.exec();
    }
    db.commit();

    // Taken after the setup, so what the store and the fill buffer already occupy does not count
    // as cost of the feed.
    const qint64 idle = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer t;
    t.start();
    qsizetype records = 0;
    qint64 base64 = 0;
    {
        // The block frees the feed before the second measurement resets the peak; otherwise its
        // memory would count there as well. Summing the Base64 lengths shows how much data really
        // came back: one whole attachment of 1,048,576 bytes is 1,398,104 characters with padding.
        const QVariantList feed = store->getAttachmentsForSync();
        records = feed.size();
        for (const QVariant& r : feed)
            base64 += r.toMap().value(QStringLiteral("dataBase64")).toString().size();
    }
    const double oneCall = ms(t);
    const qint64 peak = statusKb("VmHWM:");
    std::printf("getAttachmentsForSync over %d MiB: %lld records, %.1f MiB Base64 in %.0f ms; "
                "peak %.1f MB above the idle store (budget < 150 MB) %s\n",
                kAttachments * kAttachmentBytes / 1048576, static_cast<long long>(records), base64 / 1048576.0, oneCall,
                (peak - idle) / 1000.0, vorn::bench::verdict((peak - idle) / 1000.0 < 150));

    // The coordinator's walk: every batch after the cursor of the last one.
    resetPeak();
    t.restart();
    qsizetype total = 0;
    int calls = 0;
    // Both parts start empty and afterwards hold the time and id of the last record seen.
    QString cursorTime, cursorId;
    // Ends at the first empty batch, so the call count includes that last call. The walk depends
    // on each batch starting strictly after the cursor; a record returned again would keep it
    // going.
    while (true) {
        const QVariantList feed = store->getAttachmentsForSyncSince(cursorTime, cursorId);
        ++calls;
        if (feed.isEmpty())
            break;
        total += feed.size();
        // The greatest pair is searched for rather than taken from the last entry, so the walk
        // does not depend on the order within a batch.
        QString maxTime, maxId;
        for (const QVariant& r : feed) {
            const QVariantMap m = r.toMap();
            const QString time = m.value(QStringLiteral("updatedAt")).toString();
            const QString id = m.value(QStringLiteral("attachmentId")).toString();
            // Time first, then id. Attachments 5 and 65 both carry second 05; "attachment-0065" is
            // the greater text, so it becomes the cursor and neither is skipped. Text comparison
            // is enough because the times have a fixed width.
            if (time > maxTime || (time == maxTime && id > maxId)) {
                maxTime = time;
                maxId = id;
            }
        }
        cursorTime = maxTime;
        cursorId = maxId;
    }
    std::printf("cursor walk of all attachments: %lld records in %d calls, %.0f ms; peak %.1f MB above idle\n",
                static_cast<long long>(total), calls, ms(t), (statusKb("VmHWM:") - idle) / 1000.0);
    return 0;
}

// The figures build on each other and their order matters: the first apply fills the store, the
// later ones find it unchanged, the manifest describes those pages, and the journal rows are
// copied from them at the end.
int pageFigures()
{
    QTemporaryDir dir;
    std::unique_ptr<vorn::ui::DataStore> store;
    if (!open(dir, store))
        return 1;

    QRandomGenerator rng(20240611);
    // UTC keeps the generated times independent of the machine's time zone.
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
    QVariantList records;
    records.reserve(kPages);
    for (int i = 0; i < kPages; ++i) {
        // Page 73 gets the parent 73 - 73 % 50 = 50, "bench-00050". A parent stands before its
        // children in the list. The update times rise by 37 seconds per page, so no two are equal.
        const bool top = i % 50 == 0;
        records.append(QVariantMap{
            {QStringLiteral("pageId"), QStringLiteral("bench-%1").arg(i, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("notebookId"), QStringLiteral("00000000-0000-0000-0000-000000000001")},
            {QStringLiteral("title"), QStringLiteral("Page %1").arg(i)},
            {QStringLiteral("parentId"), top ? QString() : QStringLiteral("bench-%1").arg(i - i % 50, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("contentMarkdown"), pageText(rng, 5000)},
            {QStringLiteral("depth"), top ? 0 : 1},
            {QStringLiteral("sortOrder"), i},
            {QStringLiteral("createdBy"), QStringLiteral("Peer")},
            {QStringLiteral("lastUpdatedBy"), QStringLiteral("Peer")},
            {QStringLiteral("updatedAt"), start.addSecs(qint64(i) * 37).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))},
            {QStringLiteral("remoteDeviceName"), QStringLiteral("Peer")},
        });
    }

    QElapsedTimer t;
    t.start();
    double cpu = cpuMs();
    store->applyPageUpdates(records);
    double took = ms(t);
    std::printf("applyPageUpdates of %d pages of about 5 KB into an empty store: %8.0f ms, processor %.0f ms "
                "(budget 1500 ms) %s\n",
                kPages, took, cpuMs() - cpu, vorn::bench::verdict(took <= 1500));
    // The pages are searchable at once (search reads the ones not yet
    // indexed); the window indexes them a slice at a time between its events.
    t.restart();
    store->indexStalePages();
    // The flag is true for the first call alone; the merge is then called again until it reports
    // that it is done. All the work is in the loop's condition.
    for (bool first = true; !store->mergeSearchIndex(first); first = false) {
    }
    std::printf("indexing those pages for search afterwards, between events:  %8.0f ms (no budget)\n", ms(t));
    {
        // Counted in UTF-8 bytes, to be comparable with the size of the database file.
        qint64 textBytes = 0;
        for (const QVariant& record : std::as_const(records))
            textBytes += record.toMap().value(QStringLiteral("contentMarkdown")).toString().toUtf8().size();
        std::printf("database file after it: %.1f MB, for %.1f MB of page text (no budget)\n",
                    double(vorn::bench::database_bytes(*store)) / (1024.0 * 1024.0),
                    double(textBytes) / (1024.0 * 1024.0));
    }
    t.restart();
    cpu = cpuMs();
    // The very same records, so texts and times match what the store has just taken in.
    store->applyPageUpdates(records);
    took = ms(t);
    std::printf("applyPageUpdates of the same pages again, unchanged:            %8.0f ms, processor %.0f ms "
                "(budget 500 ms) %s\n",
                took, cpuMs() - cpu, vorn::bench::verdict(took <= 500));

    // Right after the large write the database is read cold; a later
    // manifest exchange meets it warm.
    t.restart();
    store->applyPageUpdates(records);
    std::printf("applyPageUpdates unchanged, a third time:                       %8.0f ms\n", ms(t));

    std::vector<double> manifestMs, filteredMs;
    QVariantList manifest;
    qsizetype sent = -1;
    // Five rounds, so that index 2 of the sorted times is the median and one slow round does not
    // decide the verdict. The filter gets the manifest of its own round, read from the same store;
    // the printed count shows whether any page was sent nevertheless.
    for (int i = 0; i < 5; ++i) {
        t.restart();
        manifest = store->getPageManifest();
        manifestMs.push_back(ms(t));
        t.restart();
        sent = store->getPagesForSyncFiltered(manifest).size();
        filteredMs.push_back(ms(t));
    }
    std::sort(manifestMs.begin(), manifestMs.end());
    std::sort(filteredMs.begin(), filteredMs.end());
    std::printf("getPageManifest (%lld entries), median of 5:                     %8.0f ms (budget 300 ms) %s\n",
                static_cast<long long>(manifest.size()), manifestMs[2], vorn::bench::verdict(manifestMs[2] <= 300));
    std::printf("getPagesForSyncFiltered against a matching manifest (%lld sent): %8.0f ms (budget 300 ms) %s\n",
                static_cast<long long>(sent), filteredMs[2], vorn::bench::verdict(filteredMs[2] <= 300));

    // Every page edited here: journal rows of the whole text (the larger form).
    QSqlDatabase db = QSqlDatabase::database(store->connectionName(), false);
    QSqlQuery q(db);
    // Base text and current text are the same here, the patch is empty and force_full is set, so
    // each row carries its page's text twice. The base hash is not part of this statement; it
    // follows below, computed with Qt.
    if (!q.exec(QStringLiteral("INSERT INTO pending_page_sync (page_id, base_updated_at, base_content_markdown, "
                               "updated_at, content_patch, content_markdown, force_full) "
                               "SELECT id, updated_at, content_markdown, updated_at, '', content_markdown, 1 FROM pages"))) {
        std::fprintf(stderr, "journal rows failed: %s\n", qPrintable(q.lastError().text()));
        return 1;
    }
    {
        // The hash of each row's base text, as the journal writer stores it.
        QSqlQuery bases(db), hash(db);
        // Forward-only reading spares the query from keeping 10,000 page texts in memory.
        bases.setForwardOnly(true);
        hash.prepare(QStringLiteral("UPDATE pending_page_sync SET base_content_hash = ? WHERE page_id = ?"));
        db.transaction();
        bool hashed = bases.exec(QStringLiteral("SELECT page_id, base_content_markdown FROM pending_page_sync"));
        // Reads through one query and updates through another on the same connection; the update
        // touches neither of the two columns being read. The first failure ends the loop and
        // prevents the commit.
        while (hashed && bases.next()) {
            hash.addBindValue(QString::fromLatin1(
                QCryptographicHash::hash(bases.value(1).toString().toUtf8(), QCryptographicHash::Md5).toHex()));
            hash.addBindValue(bases.value(0));
            hashed = hash.exec();
        }
        if (!hashed || !db.commit()) {
            std::fprintf(stderr, "journal hashes failed: %s\n", qPrintable(hash.lastError().text()));
            return 1;
        }
    }
    std::vector<double> pendingMs;
    qsizetype pending = 0;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        pending = store->getPendingPagesForSync().size();
        pendingMs.push_back(ms(t));
    }
    std::sort(pendingMs.begin(), pendingMs.end());
    std::printf("getPendingPagesForSync (%lld journal rows, whole texts), median:  %8.0f ms (budget 300 ms) %s\n",
                static_cast<long long>(pending), pendingMs[2], vorn::bench::verdict(pendingMs[2] <= 300));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The program's own heap settings (qMain), under which it applies records.
    vorn::tune_heap_for_reloads();
    QCoreApplication app(argc, argv);
    // Before the store is created, so that standard paths lead to Qt's test locations instead of
    // the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("VornBenchSyncRecords"));
    QLoggingCategory::setFilterRules(QStringLiteral("vorn.storage.debug=false\nvorn.storage.info=false"));
    // "pages" or "attachments" runs one part. Memory first, while the
    // process is small.
    const QStringList args = app.arguments().mid(1);
    const bool all = args.isEmpty();
    // A part that was not asked for is skipped by the short circuit and can't fail. Exit status 1
    // means failed setup, not a missed budget.
    if ((all || args.contains(QStringLiteral("attachments"))) && attachmentFigures() != 0) {
        std::fprintf(stderr, "benchmark setup failed\n");
        return 1;
    }
    if ((all || args.contains(QStringLiteral("pages"))) && pageFigures() != 0) {
        std::fprintf(stderr, "benchmark setup failed\n");
        return 1;
    }
    return 0;
}
