// A device of its own for the two-process pairing test: the store, settings,
// device key and log file of this process's home, the real pairing dialog,
// and commands read as JSON lines on standard input. Answers and events go
// to standard output, one JSON line each; every log message goes to the log
// file, as in the application, and to standard error.
#include "DataStore.h"
#include "SyncController.h"
#include "logging.h"
#include "noise_session.h"
#include "qml_types.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSettings>
#include <QSocketNotifier>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

namespace {

QtMessageHandler fileHandler = nullptr;

void logEverywhere(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
    if (fileHandler)
        fileHandler(type, context, message);
}

} // namespace

// What QML cannot read itself: the installation's long-term identity.
class PeerSupport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QVariantMap identity(QObject* controller) const
    {
        auto* sync = qobject_cast<vorn::ui::SyncController*>(controller);
        QString key;
        if (sync) {
            const auto pair = vorn::crypto::load_or_create_key_pair(sync->keyFilePath());
            if (pair.is_ok()) {
                const auto& half = pair.unwrap().public_key;
                key = QString::fromLatin1(
                    QByteArray(reinterpret_cast<const char*>(half.data()), qsizetype(half.size())).toBase64());
            }
        }
        return {{QStringLiteral("deviceId"), QSettings().value(QStringLiteral("sync/device_id")).toString()},
                {QStringLiteral("publicKey"), key},
                {QStringLiteral("logFile"), vorn::ui::default_log_file_path()}};
    }

    // Blocks the event loop until the given time (ms since the epoch).
    Q_INVOKABLE void sleepUntil(double epochMs) const
    {
        const qint64 left = qint64(epochMs) - QDateTime::currentMSecsSinceEpoch();
        if (left > 0)
            QThread::msleep(quint64(left));
    }

public slots:
    void print(const QString& line)
    {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stdout, "%s\n", bytes.constData());
        std::fflush(stdout);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Vorn"));
    QGuiApplication::setOrganizationName(QStringLiteral("Vorn"));
    vorn::ui::install_file_logging();
    fileHandler = qInstallMessageHandler(logEverywhere);
    vorn::ui::registerQmlTypes();

    auto* store = vorn::ui::DataStore::create(nullptr, nullptr);
    if (!store->initialize()) {
        std::fprintf(stderr, "pairing_peer: the store did not open\n");
        return 1;
    }

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
    engine.rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
    PeerSupport support;
    engine.rootContext()->setContextProperty(QStringLiteral("peerSupport"), &support);
    engine.load(QUrl::fromLocalFile(QStringLiteral(PAIRING_PEER_HOST_QML)));
    if (engine.rootObjects().isEmpty())
        return 1;
    QObject* host = engine.rootObjects().constFirst();

    QObject::connect(host, SIGNAL(report(QString)), &support, SLOT(print(QString)));

    // Commands, one a line; the end of input ends the device.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, host, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty())
                QMetaObject::invokeMethod(host, "run", Q_ARG(QVariant, line));
        }
    });
    support.print(QStringLiteral("{\"ev\":\"ready\"}"));
    return QGuiApplication::exec();
}

#include "pairing_peer.moc"
