// The settings dialog harness: each run gets a settings store and a database of its own, a loopback listener that must stay unvisited, and file helpers the QML cannot do itself.
#include "AttachmentAsyncImageProvider.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQuickTest>

// A TCP listener on loopback that counts who connects: an image or link in
// peer text that the interface fetched would show up here.
class LoopbackListener : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(int connectionCount READ connectionCount NOTIFY connectionCountChanged)

public:
    explicit LoopbackListener(QObject* parent = nullptr)
        : QObject(parent)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                ++m_connections;
                emit connectionCountChanged();
            }
        });
    }

    int port() const { return m_server.serverPort(); }
    int connectionCount() const { return m_connections; }

signals:
    void connectionCountChanged();

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// What a test needs of the file system around the store.
class TestFiles : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Puts an empty folder where the file was, so that removing it fails
    // even for root.
    Q_INVOKABLE bool replaceFileWithFolder(const QString& path)
    {
        QFile::remove(path);
        return QDir().mkpath(path);
    }

    Q_INVOKABLE bool removeFolder(const QString& path) { return QDir(path).removeRecursively(); }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QCoreApplication::setOrganizationName(QStringLiteral("VornSettingsTest"));
        // The preference singletons store nothing under this name; the
        // store's own keys go to the settings folder above.
        QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        vorn::ui::registerQmlTypes();
        // Sockets need the application's event dispatcher: made only now.
        m_listener = new LoopbackListener(this);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("dududAdeSafeMode"),
                                    qEnvironmentVariableIsSet("SETTINGS_TEST_SAFE_MODE"));
        context->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
        context->setContextProperty(QStringLiteral("testDatabasePath"), m_dir.filePath(QStringLiteral("vorn.db")));
        context->setContextProperty(QStringLiteral("testPlatformName"), QGuiApplication::platformName());
        context->setContextProperty(QStringLiteral("testScreenshotDir"),
                                    qEnvironmentVariable("SETTINGS_TEST_SCREENSHOT_DIR"));
        context->setContextProperty(QStringLiteral("testLoopbackListener"), m_listener);
        context->setContextProperty(QStringLiteral("testFiles"), &m_files);
        engine->addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);
    }

private:
    QTemporaryDir m_dir;
    LoopbackListener* m_listener = nullptr;
    TestFiles m_files;
};

QUICK_TEST_MAIN_WITH_SETUP(vorn_settings, Setup)
#include "tst_settings.moc"
