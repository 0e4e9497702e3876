// Page storage figures on a database of 10,000 pages of about 5 KB: reading
// the page list, saving small edits (journal patch included) and searching.

#include "DataStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPages = 10000;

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

void searchFigures(vorn::ui::DataStore& store, const char* label, const QString& query)
{
    std::vector<double> ms;
    int hits = 0;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer t;
        t.start();
        hits = int(store.searchPages(query, 50).size());
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("searchPages %-28s hits %3d  p50 %7.2f ms  p95 %7.2f ms\n", label, hits, percentile(ms, 0.5),
                percentile(ms, 0.95));
}

void saveFigures(vorn::ui::DataStore& store, const char* label, const QString& pageId, const QString& base, int saves)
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
    for (int i = 0; i < saves; ++i) {
        // A small edit in the middle of the text, as typing makes it.
        QString text = base;
        text.insert(text.size() / 2, QStringLiteral(" edit %1").arg(i));
        store.savePageContentMarkdown(pageId, text);
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;

    QSqlQuery row(db);
    row.prepare(QStringLiteral("SELECT length(CAST(content_patch AS BLOB)), force_full FROM pending_page_sync "
                               "WHERE page_id = ?"));
    row.addBindValue(pageId);
    const bool found = row.exec() && row.next();
    std::printf("savePageContentMarkdown %-12s %6.0f saves/s  (%d saves, %.2f ms each; journal: %s)\n", label,
                saves / seconds, saves, seconds * 1000.0 / saves,
                !found                   ? "no row"
                : row.value(1).toInt()   ? "whole text"
                                         : qPrintable(QStringLiteral("patch of %1 bytes").arg(row.value(0).toInt())));
}

void run(vorn::ui::DataStore& store, QRandomGenerator& rng)
{
    {
        std::vector<double> ms;
        qsizetype rows = 0;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer t;
            t.start();
            rows = store.getAllPages().size();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("getAllPages (%lld rows)                p50 %7.2f ms  p95 %7.2f ms\n",
                    static_cast<long long>(rows), percentile(ms, 0.5), percentile(ms, 0.95));
    }
    saveFigures(store, "5 KB page", QStringLiteral("bench-00100"), pageText(rng, 5000), 2000);
    saveFigures(store, "200 KB page", QStringLiteral("bench-00200"), pageText(rng, 200000), 300);
    searchFigures(store, "rare ASCII (zyxwvrare)", QStringLiteral("zyxwvrare"));
    searchFigures(store, "common ASCII (project)", QStringLiteral("project"));
    searchFigures(store, "rare non-ASCII (übergröße)", QStringLiteral("übergröße"));
    searchFigures(store, "common non-ASCII (über)", QStringLiteral("über"));
    searchFigures(store, "absent Greek (ΣΊΣΥΦΟΙ)", QStringLiteral("ΣΊΣΥΦΟΙ"));
    searchFigures(store, "absent CJK (大阪)", QStringLiteral("大阪"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("VornBenchPages"));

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
        db.transaction();
        const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
            "created_by, last_updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'Bench', 'Bench', ?)"));
        for (int i = 0; i < kPages; ++i) {
            QString extra;
            if (i % 3333 == 1)
                extra = QStringLiteral("The zyxwvrare marker.");
            if (i % 3333 == 2)
                extra = QStringLiteral("Der Übergrößenträger kam.");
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
                return 1;
            }
        }
        db.commit();
        std::printf("database: %d pages of about 5 KB written in %.0f ms\n", kPages, double(t.elapsed()));
    }

    std::printf("-- the store as it opens its database\n");
    run(store, rng);

    // For comparison only: the same calls with a memory-mapped file and a
    // write-ahead log, settings the store itself does not make.
    if (app.arguments().contains(QStringLiteral("--with-pragmas"))) {
        QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA mmap_size = 268435456"));
        q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        std::printf("-- with mmap_size 256 MB, journal_mode WAL, synchronous NORMAL\n");
        run(store, rng);
    }
    std::printf("budgets: getAllPages < 50 ms; search p95 < 50 ms (ASCII), < 200 ms (non-ASCII); "
                ">= 1000 saves/s (5 KB page)\n");
    return 0;
}
