// The main window harness: each run gets a settings store and a database of its own, under an application name that keeps persistence on.
#include "AttachmentAsyncImageProvider.h"
#include "DataStore.h"
#include "SyncController.h"
#include "qml_types.h"
#include "sync_peer.h"

#include <QCoreApplication>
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
        engine->rootContext()->setContextProperty(QStringLiteral("storeFaults"), &m_faults);
        engine->addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);
    }

private:
    QTemporaryDir m_dir;
    SyncPeers m_peers;
    SyncConflicts m_conflicts;
    XKeys m_keys;
    StoreFaults m_faults{m_dir.path()};
};

QUICK_TEST_MAIN_WITH_SETUP(vorn_window, Setup)
#include "tst_window.moc"
