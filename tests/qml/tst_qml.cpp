// The QML test harness: the registered native types, the module "vorn" and a temporary database and settings.
#include "AttachmentAsyncImageProvider.h"
#include "DataStore.h"
#include "SyncController.h"
#include "noise_session.h"
#include "qml_types.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMutex>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQuickTest>

namespace {

QMutex capturedMutex;
QStringList capturedLines;
bool capturing = false;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&capturedMutex);
        if (capturing)
            capturedLines.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// What QML tests cannot make themselves: pictures of a given size (as data
// URLs or on the clipboard), an auto-repeated key press, and a loopback HTTP
// server that counts every connection made to it, so a test can show that a
// page fetched nothing.
class TestSupport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString httpServerUrl READ httpServerUrl CONSTANT)
    Q_PROPERTY(int httpRequestCount READ httpRequestCount NOTIFY httpRequestCountChanged)

public:
    explicit TestSupport(QObject* parent = nullptr) : QObject(parent)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_requests;
                emit httpRequestCountChanged();
                socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString httpServerUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int httpRequestCount() const { return m_requests; }

    // A PNG of one colour as a data URL.
    Q_INVOKABLE static QString pngDataUrl(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
    }

    Q_INVOKABLE void setClipboardImage(int width, int height) const
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        QGuiApplication::clipboard()->setImage(image);
    }

    // Runs one statement on a store's own connection, so a test can make
    // the store refuse writes (a trigger that fails as a full disk does).
    Q_INVOKABLE bool execOnStore(QObject* store, const QString& sql) const
    {
        auto* dataStore = qobject_cast<vorn::ui::DataStore*>(store);
        if (!dataStore)
            return false;
        QSqlQuery query(QSqlDatabase::database(dataStore->connectionName(), false));
        return query.exec(sql);
    }

    // Whether an item builds its scene nodes only for what is in view.
    Q_INVOKABLE static bool observesViewport(QQuickItem* item)
    {
        return item && item->flags().testFlag(QQuickItem::ItemObservesViewport);
    }

    // How many blocks a text item's document holds its text in.
    Q_INVOKABLE static int documentBlockCount(QQuickItem* item)
    {
        const auto* quick = item ? item->property("textDocument").value<QQuickTextDocument*>() : nullptr;
        return quick && quick->textDocument() ? quick->textDocument()->blockCount() : -1;
    }

    // Presses and releases a key as a held key repeats it.
    Q_INVOKABLE void autoRepeatKeyClick(QQuickItem* anyItem, int key) const
    {
        if (!anyItem || !anyItem->window())
            return;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
        QGuiApplication::sendEvent(anyItem->window(), &press);
        QGuiApplication::sendEvent(anyItem->window(), &release);
    }

    // A file of the given text in a temporary folder, as a file URL.
    Q_INVOKABLE QUrl writeTextFile(const QString& name, const QString& text)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(text.toUtf8());
        return QUrl::fromLocalFile(path);
    }

    // A file of `bytes` bytes of "x", as a file URL.
    Q_INVOKABLE QUrl writeSizedFile(const QString& name, qint64 bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        const QByteArray chunk(1024 * 1024, 'x');
        for (qint64 left = bytes; left > 0; left -= chunk.size())
            file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
        return QUrl::fromLocalFile(path);
    }

    // Drags files from outside onto the window at an item's point and drops them.
    Q_INVOKABLE void dropUrls(QQuickItem* item, qreal x, qreal y, const QList<QUrl>& urls) const
    {
        if (!item || !item->window())
            return;
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = item->mapToScene(QPointF(x, y)).toPoint();
        QQuickWindow* window = item->window();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &drop);
    }

    // A sync controller that listens on a port the system picks and keeps
    // its identity in files of its own, so a test can start it.
    Q_INVOKABLE void prepareSyncController(QObject* controller, const QString& name)
    {
        auto* sync = qobject_cast<vorn::ui::SyncController*>(controller);
        if (!sync)
            return;
        sync->setListenPort(0);
        sync->setIdentityStorage(m_identityDir.filePath(name + QStringLiteral(".ini")),
                                 m_identityDir.filePath(name + QStringLiteral(".key")));
    }

    // Another device's store: its own database in a temporary folder,
    // seeded as a new installation is. The process's store stays untouched.
    Q_INVOKABLE QObject* makeStore(const QString& name)
    {
        const QString folder = m_identityDir.filePath(name + QStringLiteral("-store"));
        QDir().mkpath(folder);
        const QByteArray database = qgetenv("VORN_DB_PATH");
        const QByteArray attachments = qgetenv("VORN_ATTACHMENTS_DIR");
        qputenv("VORN_DB_PATH", QDir(folder).filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", QDir(folder).filePath(QStringLiteral("attachments")).toUtf8());
        auto* store = new vorn::ui::DataStore(this);
        const bool ready = store->initialize();
        qputenv("VORN_DB_PATH", database);
        qputenv("VORN_ATTACHMENTS_DIR", attachments);
        if (!ready) {
            delete store;
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
        return store;
    }

    // The installation behind prepareSyncController(name): the device id its
    // controllers have stored and the public half of its device key.
    Q_INVOKABLE QVariantMap installationIdentity(const QString& name) const
    {
        const QSettings settings(m_identityDir.filePath(name + QStringLiteral(".ini")), QSettings::IniFormat);
        const auto pair = vorn::crypto::load_or_create_key_pair(m_identityDir.filePath(name + QStringLiteral(".key")));
        QString key;
        if (pair.is_ok()) {
            const auto& half = pair.unwrap().public_key;
            key = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(half.data()), qsizetype(half.size())).toBase64());
        }
        return {{QStringLiteral("deviceId"), settings.value(QStringLiteral("sync/device_id")).toString()},
                {QStringLiteral("publicKey"), key}};
    }

    // Sets a context property of the engine that runs the test, as start-up
    // sets its switches (debugSyncUiEnabled).
    Q_INVOKABLE void setContextFlag(QObject* anyObject, const QString& name, bool value) const
    {
        if (QQmlEngine* engine = qmlEngine(anyObject))
            engine->rootContext()->setContextProperty(name, value);
    }

    // Every log line from now on, for tests that show what is never logged.
    Q_INVOKABLE void startLogCapture()
    {
        QMutexLocker lock(&capturedMutex);
        capturedLines.clear();
        capturing = true;
        if (!previousHandler)
            previousHandler = qInstallMessageHandler(captureMessage);
    }
    Q_INVOKABLE QStringList stopLogCapture()
    {
        QMutexLocker lock(&capturedMutex);
        capturing = false;
        return capturedLines;
    }

signals:
    void httpRequestCountChanged();

private:
    QTemporaryDir m_identityDir;
    QTcpServer m_server;
    int m_requests = 0;
    QTemporaryDir m_files;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        // Preference singletons store nothing under this application name.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
        QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        vorn::ui::registerQmlTypes();
    }

    // Each test file gets an engine set up as start-up sets up its own.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("testWideImageDataUrl"), wideImageDataUrl());
        engine->addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), new TestSupport(engine));
    }

private:
    // A 1000 by 500 PNG, for tests that store and show an attachment.
    static QString wideImageDataUrl() { return TestSupport::pngDataUrl(1000, 500); }

    QTemporaryDir m_dir;
};

QUICK_TEST_MAIN_WITH_SETUP(vorn_qml, Setup)
#include "tst_qml.moc"
