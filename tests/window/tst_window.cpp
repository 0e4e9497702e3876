// The main window harness: each run gets a settings store and a database of its own, under an application name that keeps persistence on.
#include "AttachmentAsyncImageProvider.h"
#include "DataStore.h"
#include "SyncController.h"
#include "qml_types.h"
#include "sync_peer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest>

// Key presses that come from the X server itself, as a keyboard's do, for
// what a synthesised event cannot show (how X reports shifted symbols).
// Available only on an X server with xdotool installed.
class XKeys : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE bool available() const
    {
        return QGuiApplication::platformName() == QLatin1String("xcb")
            && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    }

    // xdotool key names, "ctrl+shift+slash" or "Return", to the focused window.
    Q_INVOKABLE bool key(const QString& keys) const
    {
        return run({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys});
    }

    Q_INVOKABLE bool type(const QString& text) const
    {
        return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }

    // Types on while the test goes on, so that events can arrive mid-word;
    // typing() tells when the last key is sent.
    Q_INVOKABLE bool startTyping(const QString& text, int delayMs)
    {
        if (m_typing.state() != QProcess::NotRunning)
            return false;
        m_typing.start(QStringLiteral("xdotool"),
                       {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text});
        return m_typing.waitForStarted();
    }

    Q_INVOKABLE bool typing() const { return m_typing.state() != QProcess::NotRunning; }

private:
    static bool run(const QStringList& arguments)
    {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }

    QProcess m_typing;
};

// Files beside the test's database, for windows over a store that cannot
// open: written and compared byte for byte.
class TestFiles : public QObject {
    Q_OBJECT

public:
    explicit TestFiles(const QTemporaryDir& dir) : m_dir(dir) {}

    Q_INVOKABLE QString path(const QString& name) const { return m_dir.filePath(name); }

    Q_INVOKABLE bool write(const QString& path, const QString& text) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
    }

    // Empty when the file cannot be read.
    Q_INVOKABLE QString digest(const QString& path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }

    // The user_version field of a database file's header (big-endian, at
    // offset 60), as a newer build leaves it.
    Q_INVOKABLE bool setSchemaVersion(const QString& path, int version) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || file.size() < 100 || !file.seek(60))
            return false;
        const char bytes[4] = {char(version >> 24), char(version >> 16), char(version >> 8), char(version)};
        return file.write(bytes, 4) == 4;
    }

    // The database the store opens from now on, as --db sets it.
    Q_INVOKABLE void pinDatabase(const QString& path) const { qputenv("VORN_DB_PATH", path.toUtf8()); }

private:
    const QTemporaryDir& m_dir;
};

// Makes the window's store refuse writes as a full disk or a read-only
// file does, on its own connection: SQLite then fails every write with its
// own error, as on the real machine.
class StoreFaults : public QObject {
    Q_OBJECT

public:
    explicit StoreFaults(const QString& folder) : m_folder(folder) {}

    // No room beyond the pages the file has now: a write that needs one
    // more fails with "database or disk is full".
    Q_INVOKABLE bool fillDisk()
    {
        QSqlQuery q(connection());
        if (!q.exec(QStringLiteral("VACUUM")) || !q.exec(QStringLiteral("PRAGMA page_count")) || !q.next())
            return false;
        const qint64 pages = q.value(0).toLongLong();
        return q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    }

    Q_INVOKABLE bool makeReadOnly()
    {
        return QSqlQuery(connection()).exec(QStringLiteral("PRAGMA query_only = 1"));
    }

    Q_INVOKABLE bool restore()
    {
        QSqlQuery q(connection());
        return q.exec(QStringLiteral("PRAGMA query_only = 0"))
            && q.exec(QStringLiteral("PRAGMA max_page_count = 1073741823"));
    }

    Q_INVOKABLE QUrl fileUrl(const QString& name) const
    {
        return QUrl::fromLocalFile(m_folder + QLatin1Char('/') + name);
    }

    Q_INVOKABLE QString readFile(const QUrl& url) const
    {
        QFile file(url.toLocalFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    static QSqlDatabase connection() { return QSqlDatabase::database(QString::fromLatin1(vorn::ui::DataStore::sharedConnectionName), false); }

    QString m_folder;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        // The sync identity and key live under the home folder's test
        // data: each run has its own.
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        vorn::ui::SyncController::setDefaultListenPort(0);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QCoreApplication::setOrganizationName(QStringLiteral("VornWindowTest"));
        // Not "vorn_qml_tests": the window stores its preferences and geometry.
        QCoreApplication::setApplicationName(QStringLiteral("vorn_window_tests"));
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        vorn::ui::registerQmlTypes();
        // Another program on the window's database: a connection of its own.
        m_otherProgram = new vorn::ui::DataStore(QCoreApplication::instance());
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("testDatabasePath"),
                                                  m_dir.filePath(QStringLiteral("vorn.db")));
        engine->rootContext()->setContextProperty(QStringLiteral("syncPeers"), &m_peers);
        engine->rootContext()->setContextProperty(QStringLiteral("syncConflicts"), &m_conflicts);
        engine->rootContext()->setContextProperty(QStringLiteral("xKeys"), &m_keys);
        engine->rootContext()->setContextProperty(QStringLiteral("otherProgram"), m_otherProgram);
        // As the program's window looks for writes by other programs; often,
        // so that the tests wait little.
        vorn::ui::DataStore::create(engine, nullptr)->setExternalChangePollInterval(100);
        engine->rootContext()->setContextProperty(QStringLiteral("testFiles"), &m_files);
        engine->rootContext()->setContextProperty(QStringLiteral("storeFaults"), &m_faults);
        engine->addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);
    }

private:
    QTemporaryDir m_dir;
    SyncPeers m_peers;
    SyncConflicts m_conflicts;
    XKeys m_keys;
    vorn::ui::DataStore* m_otherProgram = nullptr;
    TestFiles m_files{m_dir};
    StoreFaults m_faults{m_dir.path()};
};

QUICK_TEST_MAIN_WITH_SETUP(vorn_window, Setup)
#include "tst_window.moc"
