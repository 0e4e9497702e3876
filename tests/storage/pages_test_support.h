#pragma once
#include <QDateTime>
// A store on a fresh database in a temporary folder, with direct SQL access
// to the same connection, for the page, notebook, tree and search tests.

#include "DataStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace pages_test {

inline void prepareEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestPages"));
    // One settings file per executable: CTest runs the suites side by side.
    QCoreApplication::setApplicationName(QFileInfo(QCoreApplication::applicationFilePath()).baseName());
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    qunsetenv("VORN_SYNC_TRACE_STDOUT");
    qunsetenv("VORN_SYNC_TRACE_PATH");
    QSettings().clear();
}

class TestStore {
public:
    TestStore()
    {
        QSettings().clear();
        path = dir.filePath(QStringLiteral("vorn.db"));
        qputenv("VORN_DB_PATH", path.toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
        store = std::make_unique<vorn::ui::DataStore>();
        ready = store->initialize();
    }
    ~TestStore()
    {
        store.reset();
        qunsetenv("VORN_DB_PATH");
        qunsetenv("VORN_ATTACHMENTS_DIR");
    }

    vorn::ui::DataStore* operator->() { return store.get(); }
    vorn::ui::DataStore& operator*() { return *store; }

    QSqlDatabase db() { return QSqlDatabase::database(store->connectionName(), false); }

    // Runs one statement on the store's own connection; fails the test when
    // it does not run.
    QSqlQuery exec(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q(db());
        if (!q.prepare(sql))
            qWarning() << "prepare failed:" << sql << q.lastError().text();
        for (const QVariant& v : binds)
            q.addBindValue(v);
        if (!q.exec())
            qWarning() << "exec failed:" << sql << q.lastError().text();
        return q;
    }

    QVariant scalar(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q = exec(sql, binds);
        return q.next() ? q.value(0) : QVariant();
    }

    int count(const QString& table, const QString& where = QString(), const QVariantList& binds = {})
    {
        QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + table;
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        return scalar(sql, binds).toInt();
    }

    // The journal row of a page as a map of its columns; empty when none.
    QVariantMap journalRow(const QString& pageId)
    {
        QSqlQuery q = exec(QStringLiteral("SELECT base_updated_at, base_content_markdown, updated_at, content_patch, "
                                          "content_markdown, force_full FROM pending_page_sync WHERE page_id = ?"),
                           {pageId});
        if (!q.next())
            return {};
        return {{QStringLiteral("base_updated_at"), q.value(0)}, {QStringLiteral("base_content_markdown"), q.value(1)},
                {QStringLiteral("updated_at"), q.value(2)},      {QStringLiteral("content_patch"), q.value(3)},
                {QStringLiteral("content_markdown"), q.value(4)}, {QStringLiteral("force_full"), q.value(5)}};
    }

    QString pageColumn(const QString& pageId, const QString& column)
    {
        return scalar(QStringLiteral("SELECT %1 FROM pages WHERE id = ?").arg(column), {pageId}).toString();
    }

    // Removes the seeded pages and the default notebook's pages so a test
    // starts from an empty table (without tombstones).
    void clearPages()
    {
        exec(QStringLiteral("DELETE FROM pages"));
        exec(QStringLiteral("DELETE FROM blocks"));
        exec(QStringLiteral("DELETE FROM pending_page_sync"));
        exec(QStringLiteral("DELETE FROM deleted_pages"));
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<vorn::ui::DataStore> store;
    bool ready = false;
};

inline void setDeviceName(const QString& name)
{
    QSettings().setValue(QStringLiteral("sync/device_name"), name);
}

// A stored time an hour ahead of the clock (the store follows such a time
// with its own), and a time `ms` milliseconds after a stored time.
inline QString hourAhead()
{
    return QDateTime::currentDateTimeUtc().addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
inline QString msAfter(const QString& time, int ms)
{
    QDateTime t = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    t.setTimeSpec(Qt::UTC);
    return t.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace pages_test
