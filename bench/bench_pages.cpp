// Page storage figures on a database of 10,000 pages of about 5 KB (or
// --pages N), the page list and the tree at 50,000 pages too: reading the
// page list and the tree, saving small edits
// (journal patch included) and searching, each beside its budget and a
// reference measured in the same run (an FTS5 word index, the list's and
// the tree's SQL read raw through SQLite, the old road of search).

#include "DataStore.h"
#include "bench_report.h"
#include "heap_tuning.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kDefaultPages = 10000;
// The page list and the tree are timed at this size too.
constexpr int kLargePages = 50000;
// getAllPages' budget for 10,000 pages; more pages, more time in proportion.
constexpr double kListBudgetMsPer10k = 50.0;

const char* const kWords[] = {"the",     "project", "meeting", "notes",  "plan",   "budget", "garden",  "travel",
                              "kitchen", "idea",    "review",  "design", "launch", "report", "weekly",  "summary",
                              "über",    "Straße",  "café",    "naïve",  "résumé", "Ελλάδα", "σίσυφος", "москва",
                              "привет",  "東京",    "データ",  "today",  "list",   "draft",  "team",    "call"};

QString sentence(QRandomGenerator& rng, int words)
{
    QString s;
    for (int i = 0; i < words; ++i) {
        if (i)
            s += QLatin1Char(' ');
        s += QString::fromUtf8(kWords[rng.bounded(int(std::size(kWords)))]);
    }
    return s;
}

// About `bytes` of block markdown: headings, paragraphs, to-dos, bullets
// and a code block.
QString pageText(QRandomGenerator& rng, int bytes, const QString& extra = QString())
{
    QString text;
    while (text.size() < bytes) {
        switch (rng.bounded(6)) {
        case 0:
            text += QStringLiteral("## ") + sentence(rng, 4);
            break;
        case 1:
            text += QStringLiteral("- [ ] ") + sentence(rng, 6);
            break;
        case 2:
            text += QStringLiteral("* ") + sentence(rng, 7);
            break;
        case 3:
            text += QStringLiteral("```\nlet x = 1; // ") + sentence(rng, 3) + QStringLiteral("\n```");
            break;
        default:
            text += sentence(rng, 25);
        }
        text += QStringLiteral("\n\n");
    }
    if (!extra.isEmpty())
        text += extra + QStringLiteral("\n");
    return text;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
    return values[index];
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QStringLiteral("unknown\n");
}

// Pages the process has faulted in so far: memory the heap took from the
// system, or took back after handing it over.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double ms_since(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The same pages in a second file: an FTS5 word index over title and text,
// and a table with the page list's columns but no page text. What the store
// is measured against, in the same run.
class Reference {
public:
    explicit Reference(const QString& path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_reference"));
        m_db.setDatabaseName(path);
        m_db.open();
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("PRAGMA mmap_size = 268435456"));
        q.exec(QStringLiteral("PRAGMA cache_size = -65536"));
        q.exec(QStringLiteral("CREATE VIRTUAL TABLE words USING fts5(title, content)"));
        q.exec(QStringLiteral("CREATE TABLE lite (id TEXT PRIMARY KEY, notebook_id TEXT, title TEXT, parent_id TEXT, "
                              "depth INTEGER, sort_order INTEGER, created_by TEXT, last_updated_by TEXT, "
                              "created_at TEXT, updated_at TEXT)"));
    }
    ~Reference()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench_reference"));
    }

    // Copies the store's pages as they stand; the word index only when asked.
    void fill(QSqlDatabase& store, bool words = true)
    {
        m_db.transaction();
        QSqlQuery clear(m_db);
        clear.exec(QStringLiteral("DELETE FROM lite"));
        QSqlQuery read(store);
        read.setForwardOnly(true);
        read.exec(QStringLiteral("SELECT id, notebook_id, title, parent_id, depth, sort_order, created_by, "
                                 "last_updated_by, created_at, updated_at, content_markdown FROM pages"));
        QSqlQuery wordIndex(m_db), lite(m_db);
        wordIndex.prepare(QStringLiteral("INSERT INTO words (title, content) VALUES (?, ?)"));
        lite.prepare(QStringLiteral("INSERT INTO lite VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        while (read.next()) {
            if (words) {
                wordIndex.addBindValue(read.value(2));
                wordIndex.addBindValue(read.value(10));
                wordIndex.exec();
            }
            for (int i = 0; i < 10; ++i)
                lite.addBindValue(read.value(i));
            lite.exec();
        }
        m_db.commit();
    }

    // The first `limit` pages the word index matches, their texts read.
    int search(const QString& match, int limit)
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT rowid, title, content FROM words WHERE words MATCH ? LIMIT ?"));
        q.addBindValue(match);
        q.addBindValue(limit);
        q.exec();
        int rows = 0;
        while (q.next()) {
            q.value(2).toString();
            ++rows;
        }
        return rows;
    }

    // getAllPages' SQL on the table that holds only its columns, each row's
    // columns read by index through SQLite's own interface as the text Qt's
    // driver reads (UTF-16) and nothing built of them: what the list costs
    // to read at all.
    qsizetype pageList()
    {
        return readRaw(m_db,
                       "SELECT id, notebook_id, title, parent_id, depth, sort_order, created_by, last_updated_by, "
                       "created_at, updated_at FROM lite ORDER BY sort_order, created_at",
                       {4, 5});
    }

    // The tree's SQL run the same way on the store's own pages table.
    static qsizetype treeRows(const QSqlDatabase& store)
    {
        return readRaw(store,
                       "SELECT id, notebook_id, title, parent_id, depth, sort_order, created_at, updated_at "
                       "FROM pages ORDER BY sort_order, created_at",
                       {4, 5});
    }

private:
    // Rows read, every column touched: the integer columns as integers, the
    // others as text with its length.
    static qsizetype readRaw(const QSqlDatabase& db, const char* sql, std::initializer_list<int> integers)
    {
        sqlite3* handle = *static_cast<sqlite3* const*>(db.driver()->handle().constData());
        sqlite3_stmt* statement = nullptr;
        qsizetype rows = 0;
        qint64 touched = 0;
        if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK) {
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                for (int c = 0; c < columns; ++c) {
                    if (std::find(integers.begin(), integers.end(), c) != integers.end()) {
                        touched += sqlite3_column_int(statement, c);
                    } else {
                        touched += sqlite3_column_text16(statement, c) != nullptr;
                        touched += sqlite3_column_bytes16(statement, c);
                    }
                }
                ++rows;
            }
        }
        sqlite3_finalize(statement);
        return touched >= 0 ? rows : -1;
    }

    QSqlDatabase m_db;
};

// The store as a file of the previous schema opens: the upgrade makes the
// index anew. Meanwhile no index, no triggers.
bool dropSearchIndex(QSqlDatabase& db)
{
    QSqlQuery q(db);
    for (const char* sql : {"DROP TRIGGER pages_search_insert", "DROP TRIGGER pages_search_update",
                            "DROP TRIGGER pages_search_delete", "DROP TABLE pages_search",
                            "DROP TABLE pages_search_slots", "DROP TABLE pages_search_stale",
                            "PRAGMA user_version = 24"}) {
        if (!q.exec(QLatin1String(sql)))
            return false;
    }
    return true;
}

// How many segments a query of the index opens (each costs a lookup per trigram).
void reportIndexSegments(vorn::ui::DataStore& store, const char* when)
{
    QSqlQuery q(QSqlDatabase::database(store.connectionName(), false));
    const int segments = q.exec(QStringLiteral("SELECT COUNT(DISTINCT segid) FROM pages_search_idx")) && q.next()
        ? q.value(0).toInt()
        : -1;
    std::printf("  search index segments %s: %d\n", when, segments);
}

struct Timing {
    double p50 = 0;
    double p95 = 0;
};

template <typename F>
Timing timed(int runs, F&& f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(ms_since(t));
    }
    return {percentile(ms, 0.5), percentile(ms, 0.95)};
}

// Two roads timed in turns, so a change of the machine's load falls on both.
template <typename F, typename G>
std::pair<Timing, Timing> timedInTurns(int runs, F&& f, G&& g)
{
    std::vector<double> first, second;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        first.push_back(ms_since(t));
        t.restart();
        g();
        second.push_back(ms_since(t));
    }
    return {{percentile(first, 0.5), percentile(first, 0.95)}, {percentile(second, 0.5), percentile(second, 0.95)}};
}

bool saveFigures(vorn::ui::DataStore& store, const char* label, const QString& pageId, const QString& base, int saves,
                 double budgetPerSecond)
{
    store.savePageContentMarkdown(pageId, base);
    // As after a send: the edits below are journalled against this text.
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QSqlQuery clear(db);
    clear.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
    clear.addBindValue(pageId);
    clear.exec();

    QElapsedTimer t;
    t.start();
    const std::clock_t cpuStart = std::clock();
    for (int i = 0; i < saves; ++i) {
        // A small edit in the middle of the text, as typing makes it.
        QString text = base;
        text.insert(text.size() / 2, QStringLiteral(" edit %1").arg(i));
        store.savePageContentMarkdown(pageId, text);
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    // Beside the wall clock: a save also waits for the disk to sync its commit.
    const double cpuMsPerSave = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC / saves;

    QSqlQuery row(db);
    row.prepare(QStringLiteral("SELECT length(CAST(content_patch AS BLOB)), force_full FROM pending_page_sync "
                               "WHERE page_id = ?"));
    row.addBindValue(pageId);
    const bool found = row.exec() && row.next();
    std::printf("  processor time per save of the %s: %.3f ms, wall %.3f ms\n", label, cpuMsPerSave,
                seconds * 1000.0 / saves);
    std::printf("  journal after the saves of the %s: %s\n", label,
                !found                 ? "no row"
                : row.value(1).toInt() ? "whole text"
                                       : qPrintable(QStringLiteral("patch of %1 bytes").arg(row.value(0).toInt())));
    const QByteArray what = QByteArray("savePageContentMarkdown, ") + label + " (saves/s)";
    if (budgetPerSecond > 0)
        return vorn::bench::report_at_least(what.constData(), saves / seconds, "/s", budgetPerSecond);
    vorn::bench::note(what.constData(), saves / seconds, "/s");
    return true;
}

// What the disk allows a save that syncs once: a 4 KB append to a file
// in the database's folder and its sync, as the log's commit is.
void diskSyncReference(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/sync-reference"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    const QByteArray block(4096, 'x');
    constexpr int kSyncs = 300;
    QElapsedTimer t;
    t.start();
    bool ok = true;
    for (int i = 0; i < kSyncs && ok; ++i)
        ok = ::write(fd, block.constData(), size_t(block.size())) == block.size() && ::fdatasync(fd) == 0;
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    ::close(fd);
    ::unlink(path.constData());
    if (ok)
        vorn::bench::note("  reference: a 4 KB append and its disk sync (at most one save a sync)", kSyncs / seconds,
                          "/s");
}

struct Query {
    const char* label;
    QString text;
    // The word index's query for the same words; empty: no reference.
    QString reference;
    // The budget: a multiple of the reference's p95, else of today's road
    // (every page, newest first) at p50, else an absolute p95 in ms.
    double timesReference = 0;
    double timesScan = 0;
    double absoluteMs = 0;
};

// A query no page holds and no query below contains: searching it first
// leaves nothing for the next search to narrow from. It is searched through
// the index, as a keystroke before would be: a scan of every page would
// also push the store's pages out of memory, which typing does not.
const QString kColdQuery = QStringLiteral("qj@vx");

void forgetNarrowing(vorn::ui::DataStore& store)
{
    store.searchPagesWith(kColdQuery, 50, true, 0);
}

bool searchFigures(vorn::ui::DataStore& store, Reference& reference, const Query& query, int runs)
{
    int hits = 0;
    // Cold: the search before left nothing to narrow from. Repeated: the
    // same query again, narrowed by the search before. Each road is timed in
    // a run of its own after one search that is not timed, so what one road
    // leaves behind (a scan's freed memory, pages out of the cache) is not
    // counted against another.
    std::vector<double> coldMs, repeatMs, scanMs, indexOnlyMs;
    QElapsedTimer t;
    forgetNarrowing(store);
    store.searchPages(query.text, 50);
    for (int i = 0; i < runs; ++i) {
        forgetNarrowing(store);
        t.start();
        hits = int(store.searchPages(query.text, 50).size());
        coldMs.push_back(ms_since(t));
        t.restart();
        store.searchPages(query.text, 50);
        repeatMs.push_back(ms_since(t));
    }
    forgetNarrowing(store);
    store.searchPagesWith(query.text, 50, false, 0);
    for (int i = 0; i < runs; ++i) {
        forgetNarrowing(store);
        t.restart();
        store.searchPagesWith(query.text, 50, false, 0);
        scanMs.push_back(ms_since(t));
    }
    forgetNarrowing(store);
    store.searchPagesWith(query.text, 50, true, 0);
    for (int i = 0; i < runs; ++i) {
        forgetNarrowing(store);
        t.restart();
        store.searchPagesWith(query.text, 50, true, 0);
        indexOnlyMs.push_back(ms_since(t));
    }
    const double coldP50 = percentile(coldMs, 0.5), coldP95 = percentile(coldMs, 0.95);
    const double scanP50 = percentile(scanMs, 0.5);
    std::printf("searchPages %s: %d hits; cold p50 %.2f ms, p95 %.2f ms; repeated (narrowed) p50 %.2f ms; "
                "index alone p50 %.2f ms; every page newest first (the old road) p50 %.2f ms\n",
                query.label, hits, coldP50, coldP95, percentile(repeatMs, 0.5), percentile(indexOnlyMs, 0.5),
                scanP50);
    if (query.timesReference > 0 && !query.reference.isEmpty()) {
        int refRows = 0;
        const Timing ref = timed(runs, [&] { refRows = reference.search(query.reference, 50); });
        const QByteArray what = QByteArray("  cold p95 vs FTS5 word index p95 (") + QByteArray::number(refRows)
            + " rows)";
        return vorn::bench::report(what.constData(), coldP95, "ms", query.timesReference * ref.p95, ref.p95,
                                   "FTS5 words");
    }
    if (query.timesScan > 0)
        return vorn::bench::report("  cold p50 vs the old road (+10% for noise)", coldP50, "ms",
                                   query.timesScan * scanP50, scanP50, "old road");
    return vorn::bench::report("  cold p95", coldP95, "ms", query.absoluteMs);
}

// The page list and the tree, each beside its SQL run raw through SQLite's
// own interface: the list's on a table that holds only its columns, the
// tree's on the pages table. The list also has a budget of its own, linear
// in the number of pages.
bool listFigures(vorn::ui::DataStore& store, Reference& reference, int runs, int pageCount)
{
    bool ok = true;
    qsizetype rows = 0, refRows = 0;
    const auto [all, ref] = timedInTurns(
        runs, [&] { rows = store.getAllPages().size(); }, [&] { refRows = reference.pageList(); });
    const long faultsBefore = minorFaults();
    store.getAllPages();
    std::printf("getAllPages: %lld rows (reference %lld), %ld pages faulted in by one more read\n",
                static_cast<long long>(rows), static_cast<long long>(refRows), minorFaults() - faultsBefore);
    ok &= vorn::bench::report("  getAllPages p50", all.p50, "ms", kListBudgetMsPer10k * pageCount / 10000.0);
    ok &= vorn::bench::report("  getAllPages p50 vs its columns read raw", all.p50, "ms", 1.5 * ref.p50, ref.p50,
                              "C API, columns only");
    QList<vorn::ui::DataStore::TreePage> pages;
    const QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    const auto [tree, treeRef] = timedInTurns(
        runs, [&] { store.readTreePages(&pages); }, [&] { Reference::treeRows(db); });
    ok &= vorn::bench::report("  tree load p50 vs its SQL read raw", tree.p50, "ms", 1.5 * treeRef.p50,
                              treeRef.p50, "C API, pages table");
    return ok;
}

bool run(vorn::ui::DataStore& store, Reference& reference, QRandomGenerator& rng, int runs, int pageCount)
{
    bool ok = listFigures(store, reference, runs, pageCount);
    ok &= saveFigures(store, "5 KB page", QStringLiteral("bench-00100"), pageText(rng, 5000), 1000, 1000);
    {
        // Reference: the same saves without the search index's triggers,
        // on another page; the triggers are put back at once.
        QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
        QSqlQuery q(db);
        QStringList triggers;
        q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'pages_search%'"));
        while (q.next())
            triggers << q.value(0).toString();
        const QString text = pageText(rng, 5000);
        store.savePageContentMarkdown(QStringLiteral("bench-00101"), text);
        q.exec(QStringLiteral("DROP TRIGGER pages_search_insert"));
        q.exec(QStringLiteral("DROP TRIGGER pages_search_update"));
        q.exec(QStringLiteral("DROP TRIGGER pages_search_delete"));
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 300; ++i) {
            QString edited = text;
            edited.insert(edited.size() / 2, QStringLiteral(" edit %1").arg(i));
            store.savePageContentMarkdown(QStringLiteral("bench-00101"), edited);
        }
        vorn::bench::note("  reference: the same saves without the index triggers", 300 / (t.nsecsElapsed() / 1e9),
                          "/s");
        for (const QString& sql : std::as_const(triggers))
            q.exec(sql);
        // The index still holds the page as first saved: noted so, it is
        // brought up to the page's text.
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO pages_search_stale (page_rowid, indexed, title, "
                                 "content_markdown) SELECT rowid, 1, title, ? FROM pages WHERE id = 'bench-00101'"));
        q.addBindValue(text);
        q.exec();
        store.indexStalePages();
    }
    diskSyncReference(QFileInfo(store.databasePath()).absolutePath());
    ok &= saveFigures(store, "200 KB page", QStringLiteral("bench-00200"), pageText(rng, 200000), 100, 0);
    const Query queries[] = {
        {"rare ASCII (zyxwvrare)", QStringLiteral("zyxwvrare"), QStringLiteral("zyxwvrare"), 5, 0, 0},
        {"rare non-ASCII (\u00fcberm\u00e4\u00dfigkeit)", QStringLiteral("\u00fcberm\u00e4\u00dfigkeit"),
         QStringLiteral("\u00fcberm\u00e4\u00dfigkeit"), 5, 0, 0},
        {"rare non-ASCII, upper case (\u00dcBERM\u00c4\u00dfIGKEIT)", QStringLiteral("\u00dcBERM\u00c4\u00dfIGKEIT"),
         QStringLiteral("\u00fcberm\u00e4\u00dfigkeit"), 5, 0, 0},
        {"two words (kitchen budget)", QStringLiteral("kitchen budget"), QStringLiteral("\"kitchen budget\""), 0, 1.1,
         0},
        {"common ASCII (project)", QStringLiteral("project"), QString(), 0, 1.1, 0},
        {"common non-ASCII (\u00fcber)", QStringLiteral("\u00fcber"), QString(), 0, 1.1, 0},
        {"absent Greek (\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u0399)",
         QStringLiteral("\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u0399"), QString(), 0, 0, 200},
        {"absent CJK, two characters (\u5927\u962a)", QStringLiteral("\u5927\u962a"), QString(), 0, 0, 200},
    };
    reportIndexSegments(store, "after the saves");
    for (const Query& query : queries)
        ok &= searchFigures(store, reference, query, runs);
    return ok;
}

// Pages `from` to `to` - 1 of the benchmark's tree, in one transaction: 49
// children under every 50th page, each of about 5 KB.
bool addPages(QSqlDatabase& db, QRandomGenerator& rng, int from, int to)
{
    db.transaction();
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
        "created_by, last_updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'Bench', 'Bench', ?)"));
    for (int i = from; i < to; ++i) {
        QString extra;
        if (i % 3333 == 1)
            extra = QStringLiteral("The zyxwvrare marker.");
        if (i % 3333 == 2)
            extra = QStringLiteral("Der \u00dcberm\u00e4\u00dfigkeit kam es nicht an.");
        const bool top = i % 50 == 0;
        insert.addBindValue(QStringLiteral("bench-%1").arg(i, 5, 10, QLatin1Char('0')));
        insert.addBindValue(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        insert.addBindValue(QStringLiteral("Page %1 ").arg(i) + sentence(rng, 2));
        const QString parent = QStringLiteral("bench-%1").arg(i - i % 50, 5, 10, QLatin1Char('0'));
        insert.addBindValue(top ? QVariant() : QVariant(parent));
        insert.addBindValue(pageText(rng, 5000, extra));
        insert.addBindValue(top ? 1 : 2);
        insert.addBindValue(i);
        insert.addBindValue(start.addSecs(qint64(i) * 37).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        if (!insert.exec()) {
            std::fprintf(stderr, "insert failed: %s\n", qPrintable(insert.lastError().text()));
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

} // namespace

int main(int argc, char** argv)
{
    // The program's own heap settings (qMain), under which its lists are read.
    vorn::tune_heap_for_reloads();
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("VornBenchPages"));

    // --pages N: the size of the database (10,000 unless given).
    int pageCount = kDefaultPages;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--pages")); at >= 0 && at + 1 < args.size())
        pageCount = qMax(100, args.at(at + 1).toInt());
    const int runs = 21;

    QTemporaryDir dir;
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("bench.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());

    vorn::ui::DataStore store;
    if (!store.initialize()) {
        std::fprintf(stderr, "cannot open the benchmark database\n");
        return 1;
    }

    QRandomGenerator rng(20240611);
    {
        QElapsedTimer t;
        t.start();
        QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
        // The pages are written as into a file from before the search index,
        // which the upgrade then fills, as it does for a user's pages.
        if (!dropSearchIndex(db)) {
            std::fprintf(stderr, "cannot drop the search index\n");
            return 1;
        }
        if (!addPages(db, rng, 0, pageCount))
            return 1;
        std::printf("database: %d pages of about 5 KB written in %.0f ms\n", pageCount, double(t.elapsed()));
    }
    {
        QElapsedTimer t;
        t.start();
        store.closeDatabase();
        if (!store.initialize()) {
            std::fprintf(stderr, "cannot reopen the benchmark database\n");
            return 1;
        }
        vorn::bench::note("upgrade of the file", double(t.elapsed()), "ms");
        t.restart();
        // The window does this a slice at a time between its events.
        store.indexStalePages();
        for (bool first = true; !store.mergeSearchIndex(first); first = false) {
        }
        vorn::bench::note("filling the search index after the upgrade", double(t.elapsed()), "ms");
        reportIndexSegments(store, "after the fill");
    }

    Reference reference(dir.filePath(QStringLiteral("reference.db")));
    {
        QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
        reference.fill(db);
    }
    std::printf("load: %s", qPrintable(loadAverage()));
    std::printf("-- the store as it opens its database (%d runs of each figure)\n", runs);
    bool ok = run(store, reference, rng, runs, pageCount);
    if (pageCount < kLargePages) {
        // The list and the tree again at the larger size. The search index's
        // triggers go first (those reads do not touch it), so the pages go in
        // quickly; the word index of the reference is not refilled.
        QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
        QSqlQuery q(db);
        for (const char* sql : {"DROP TRIGGER pages_search_insert", "DROP TRIGGER pages_search_update",
                                "DROP TRIGGER pages_search_delete"})
            q.exec(QLatin1String(sql));
        if (!addPages(db, rng, pageCount, kLargePages))
            return 1;
        reference.fill(db, false);
        std::printf("load: %s", qPrintable(loadAverage()));
        std::printf("-- %d pages (%d runs of each figure)\n", kLargePages, runs);
        ok &= listFigures(store, reference, runs, kLargePages);
    }
    std::printf("%s\n", ok ? "all figures within budget" : "SOME FIGURES OVER BUDGET");
    return 0;
}
