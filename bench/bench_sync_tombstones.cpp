// Page tombstone figures: a peer's deletion of a long chain of pages, one
// tombstone per page, with the last page changed after the deletion (every
// page stays) and without (every page goes), beside the same number of
// tombstones over as many separate pages, measured in the same run, and the
// chain at twice the length to show how the cost grows.

#include "bench_report.h"
#include "DataStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr auto kNotebook = "00000000-0000-0000-0000-000000000001";
constexpr double kBudgetMs = 1000.0;

QString stamp(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

enum class Shape { Chain, Separate };

// A store of `count` pages in the given shape and the tombstones a peer
// sends for all of them, newest page first; the last page is changed after
// the deletion when `lastChanged` is set. The time of the apply, in ms, or
// a negative value when the setup failed.
double run(Shape shape, int count, bool lastChanged)
{
    QTemporaryDir dir;
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("bench.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    auto store = std::make_unique<vorn::ui::DataStore>();
    if (!store->initialize())
        return -1;
    QSqlDatabase db = QSqlDatabase::database(store->connectionName(), false);
    QSqlQuery q(db);
    q.exec(QStringLiteral("DELETE FROM pages"));
    q.exec(QStringLiteral("DELETE FROM pending_page_sync"));

    const QDateTime deleted = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QString deletedAt = stamp(deleted);
    const QString before = stamp(deleted.addSecs(-3600));
    const QString after = stamp(deleted.addSecs(1));
    auto id = [](int i) { return QStringLiteral("page-%1").arg(i, 5, 10, QLatin1Char('0')); };

    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, "
                                  "updated_at, last_synced_at, last_synced_title, last_synced_content_markdown) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QVariantList tombstones;
    for (int i = 0; i < count; ++i) {
        const QString time = lastChanged && i == count - 1 ? after : before;
        const QString title = QStringLiteral("Page %1").arg(i);
        const QString text = QStringLiteral("Some text of page %1.\n").arg(i);
        insert.addBindValue(id(i));
        insert.addBindValue(QString::fromLatin1(kNotebook));
        insert.addBindValue(title);
        insert.addBindValue(shape == Shape::Chain && i > 0 ? QVariant(id(i - 1)) : QVariant(QMetaType::fromType<QString>()));
        insert.addBindValue(text);
        insert.addBindValue(shape == Shape::Chain ? i : 0);
        insert.addBindValue(time);
        insert.addBindValue(before);
        insert.addBindValue(title);
        insert.addBindValue(text);
        if (!insert.exec()) {
            std::fprintf(stderr, "setup failed: %s\n", qPrintable(insert.lastError().text()));
            return -1;
        }
        tombstones.prepend(QVariantMap{{QStringLiteral("pageId"), id(i)}, {QStringLiteral("deletedAt"), deletedAt}});
    }
    db.commit();

    QElapsedTimer t;
    t.start();
    store->applyDeletedPageUpdates(tombstones);
    const double elapsed = double(t.nsecsElapsed()) / 1e6;

    QSqlQuery left(db);
    left.exec(QStringLiteral("SELECT COUNT(*) FROM pages"));
    const int expected = lastChanged ? (shape == Shape::Chain ? count : 1) : 0;
    if (!left.next() || left.value(0).toInt() != expected) {
        std::fprintf(stderr, "unexpected outcome: %d pages left, %d expected\n", left.value(0).toInt(), expected);
        return -1;
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("VornBenchSyncTombstones"));
    QLoggingCategory::setFilterRules(QStringLiteral("vorn.storage.debug=false\nvorn.storage.info=false"));

    const double reference = run(Shape::Separate, 2000, true);
    const double kept = run(Shape::Chain, 2000, true);
    const double gone = run(Shape::Chain, 2000, false);
    const double keptDouble = run(Shape::Chain, 4000, true);
    if (reference < 0 || kept < 0 || gone < 0 || keptDouble < 0) {
        std::fprintf(stderr, "benchmark setup failed\n");
        return 1;
    }
    std::printf("reference: 2,000 tombstones over 2,000 separate pages:                 %8.0f ms\n", reference);
    std::printf("2,000 tombstones over a 2,000-page chain, last page changed (all stay): %8.0f ms "
                "(budget %.0f ms) %s\n",
                kept, kBudgetMs, vorn::bench::verdict(kept <= kBudgetMs));
    std::printf("2,000 tombstones over a 2,000-page chain, nothing changed (all go):     %8.0f ms "
                "(budget %.0f ms) %s\n",
                gone, kBudgetMs, vorn::bench::verdict(gone <= kBudgetMs));
    std::printf("4,000 tombstones over a 4,000-page chain, last page changed:           %8.0f ms "
                "(%.1f times the 2,000 chain; linear is about 2)\n",
                keptDouble, keptDouble / kept);
    return 0;
}
