#pragma once
// Isolation for the store core tests: test-mode standard paths, a settings
// store of their own, no VORN_ variables from outside, and small SQL helpers
// that read a database file through a separate connection.

#include "DataStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <functional>

namespace store_test {

inline void prepareEnvironment(const char* suite)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestStore"));
    // The same suite also runs under another TZ at the same time; each run
    // needs a settings file of its own.
    QString name = QString::fromLatin1(suite);
    const QString zone = qEnvironmentVariable("TZ");
    if (!zone.isEmpty())
        name += QLatin1Char('-') + QString(zone).replace(QLatin1Char('/'), QLatin1Char('_'));
    QCoreApplication::setApplicationName(name);
}

// Every test starts without the store's environment switches and settings.
inline void resetEnvironment()
{
    qunsetenv("VORN_DB_PATH");
    qunsetenv("VORN_ATTACHMENTS_DIR");
    QSettings().clear();
}

// Runs `body` with a connection of its own to the file at `path`.
inline void withFile(const QString& path, const std::function<void(QSqlDatabase&)>& body)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("store_test_%1").arg(++counter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        body(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The rows of one query as lists of values, or an empty list on failure.
inline QList<QVariantList> rows(QSqlDatabase& db, const QString& sql, const QVariantList& binds = {})
{
    QList<QVariantList> result;
    QSqlQuery query(db);
    query.prepare(sql);
    for (const QVariant& value : binds)
        query.addBindValue(value);
    if (!query.exec()) {
        qWarning() << "query failed:" << sql << query.lastError().text();
        return result;
    }
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.value(i));
        result.append(row);
    }
    return result;
}

inline QVariant scalar(QSqlDatabase& db, const QString& sql, const QVariantList& binds = {})
{
    const auto result = rows(db, sql, binds);
    return result.isEmpty() || result.first().isEmpty() ? QVariant() : result.first().first();
}

// Executes a script of SQL statements (a fixture) into a new file with the
// sqlite3 shell, the way an older build would have left it.
inline bool loadFixture(const QString& fixture, const QString& databasePath)
{
    QFile script(fixture);
    if (!script.open(QIODevice::ReadOnly))
        return false;
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), databasePath});
    if (!shell.waitForStarted())
        return false;
    shell.write(script.readAll());
    shell.closeWriteChannel();
    shell.waitForFinished();
    if (shell.exitCode() != 0)
        qWarning() << "sqlite3:" << shell.readAllStandardError();
    return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

// Output of the sqlite3 shell for one statement, one line per row.
inline QStringList shellLines(const QString& databasePath, const QString& sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), databasePath, sql});
    shell.waitForFinished();
    return QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline bool haveSqliteShell()
{
    return !QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty();
}

// Counts every signal of the store, through the meta-object.
class SignalLog {
public:
    explicit SignalLog(QObject* object)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.append({QString::fromLatin1(method.name()), new QSignalSpy(object, method)});
        }
    }
    ~SignalLog()
    {
        for (auto& entry : m_spies)
            delete entry.second;
    }
    int count(const QString& name) const
    {
        for (const auto& entry : m_spies)
            if (entry.first == name)
                return int(entry.second->count());
        return -1;
    }
    QStringList fired() const
    {
        QStringList names;
        for (const auto& entry : m_spies)
            for (int i = 0; i < entry.second->count(); ++i)
                names.append(entry.first);
        return names;
    }
    QStringList errors() const
    {
        QStringList messages;
        for (const auto& entry : m_spies)
            if (entry.first == QLatin1String("error"))
                for (const QVariantList& args : *entry.second)
                    messages.append(args.value(0).toString());
        return messages;
    }
    void clear()
    {
        for (auto& entry : m_spies)
            entry.second->clear();
    }

private:
    QList<QPair<QString, QSignalSpy*>> m_spies;
};

// The parameterless change signals of the store, in the order they fired.
inline QObject* recordOrder(vorn::ui::DataStore* store, QStringList* order)
{
    auto* context = new QObject(store);
    using S = vorn::ui::DataStore;
    const QList<QPair<void (S::*)(), const char*>> signals_ = {
        {&S::databasePathChanged, "databasePathChanged"}, {&S::schemaVersionChanged, "schemaVersionChanged"},
        {&S::pagesChanged, "pagesChanged"},               {&S::attachmentsChanged, "attachmentsChanged"},
        {&S::pairedDevicesChanged, "pairedDevicesChanged"}, {&S::pageConflictsChanged, "pageConflictsChanged"},
        {&S::notebooksChanged, "notebooksChanged"},
    };
    for (const auto& [signal, name] : signals_)
        QObject::connect(store, signal, context, [order, name = QString::fromLatin1(name)] { order->append(name); });
    return context;
}

} // namespace store_test
