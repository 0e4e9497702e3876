// The connect probe against real sync controllers on loopback: a silent listener times out, a refused connection fails with its error, a second controller answers with its hello, a snapshot resolves the probe, and a hello from another host leaves it pending.
#include "SyncController.h"
#include "noise_session.h"
#include "qml_types.h"
#include "settings_rig.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Drives the dialog's connect probe against real sockets and reads the outcome from its result
// dialog. Each test gets a fresh rig and a running controller from init(); it saves a paired
// device with pair(), starts the probe with connectFromDialog(), and then follows result() and
// pending() until the expected title appears. The peer is a listener that never answers, a port
// nobody listens on, or a second controller in the same process; in two tests a signal emitted on
// the controller stands for traffic. Log lines are collected by a message handler so that one test
// can count connection requests.
QMutex logMutex;
// Guarded by logMutex, because Qt calls a message handler on whichever thread logs.
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

// Keeps every line and hands it on to the test's own output.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock covers the append alone, so other threads do not wait while the line is
        // printed.
        QMutexLocker lock(&logMutex);
        logLines.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Counts over the whole life of the process, earlier tests included, so a caller has to compare a
// count before with one after.
int countLines(const QString& start)
{
    QMutexLocker lock(&logMutex);
    int count = 0;
    for (const QString& line : logLines)
        count += line.startsWith(start) ? 1 : 0;
    return count;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Accepts connections on loopback and never says a word.
class SilentListener : public QObject {
public:
    SilentListener()
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket stays open and unanswered as long as the listener lives, so the other
                // side sees neither an error nor a reply.
                socket->setParent(this);
                ++accepted;
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    int accepted = 0;

private:
    QTcpServer m_server;
};

} // namespace

// init() and cleanup() run around each test, while the folder, the database and the collected log
// last for the whole class.
class TestSettingsProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("VornSettingsProbeTest"));
        QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
        // The paths must be set before the first rig starts the store.
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        vorn::ui::registerQmlTypes();
        // Returns the handler in force until now, to which captureLog() passes each line and which
        // cleanupTestCase() puts back.
        previousHandler = qInstallMessageHandler(captureLog);
    }

    void cleanupTestCase()
    {
        if (previousHandler)
            qInstallMessageHandler(previousHandler);
    }

    void init()
    {
        m_rig = std::make_unique<SettingsRig>();
        QVERIFY(m_rig->ok());
        // The database outlives the rig, so devices paired by an earlier test are still in it.
        QMetaObject::invokeMethod(store(), "clearPairedDevices");
        // Keeps the id while passing it on, because the last test pairs this controller as well.
        m_here = controller(m_hereId = newId(), QStringLiteral("Desk"));
        QVERIFY(m_here);
        // The dialog works with this controller, so signals emitted on m_here reach the probe.
        m_rig->dialog()->setProperty("syncController", QVariant::fromValue<QObject*>(m_here.get()));
    }

    // Stops the controllers while they are still whole, then destroys them before the rig, whose
    // engine created them. m_peer is set by one test alone, hence the null checks.
    void cleanup()
    {
        if (m_peer)
            QMetaObject::invokeMethod(m_peer.get(), "stopSync");
        if (m_here)
            QMetaObject::invokeMethod(m_here.get(), "stopSync");
        m_peer.reset();
        m_here.reset();
        m_rig.reset();
    }

    void silentListenerTimesOut()
    {
        SilentListener listener;
        const QString silentId = newId();
        pair(silentId, QStringLiteral("Silent"));
        connectFromDialog(silentId, QStringLiteral("Silent"), listener.port());
        QCOMPARE(result("title"), QStringLiteral("Checking Device"));
        // An accepted connection proves that the port was reached, so the failure below comes from
        // the missing answer and not from a refusal.
        QTRY_VERIFY_WITH_TIMEOUT(listener.accepted > 0, 3000);
        QTest::qWait(7000);
        QVERIFY(m_rig->dialog()->property("connectProbePending").isValid());
        // Together with the 7000 ms above, the timeout has about 9.5 seconds from the accepted
        // connection to show its result.
        QTRY_COMPARE_WITH_TIMEOUT(result("title"), QStringLiteral("Device Unreachable"), 2500);
        QCOMPARE(result("resultText"),
                 QStringLiteral("Silent did not respond at 127.0.0.1:%1.").arg(listener.port()));
        QCOMPARE(result("detailText"), QStringLiteral("No response was received before timeout."));
    }

    void anotherHostsHelloLeavesTheProbePending()
    {
        SilentListener listener;
        const QString silentId = newId();
        pair(silentId, QStringLiteral("Silent"));
        connectFromDialog(silentId, QStringLiteral("Silent"), listener.port());
        // Emits the controller's signal by hand. Id, name and port match the probe and only the
        // host differs, so the host alone must keep it from resolving.
        QMetaObject::invokeMethod(m_here.get(), "peerHelloReceived", Q_ARG(QString, silentId),
                                  Q_ARG(QString, QStringLiteral("Silent")), Q_ARG(QString, QStringLiteral("Home")),
                                  Q_ARG(QString, QStringLiteral("10.9.9.9")), Q_ARG(int, listener.port()));
        QCOMPARE(result("title"), QStringLiteral("Checking Device"));
        QVERIFY(pending());
    }

    // The refusal comes after the connect call has returned; its error
    // fails the probe, not the timer.
    void refusedConnectionFailsWithItsError()
    {
        // Listening for a moment obtains a port from the system; the server closes at the end of
        // the block, leaving a port that refuses connections.
        quint16 closedPort = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost, 0));
            closedPort = server.serverPort();
        }
        const QString goneId = newId();
        pair(goneId, QStringLiteral("Gone"));
        // In place before the connect call, so an error raised during the call would be counted
        // and fail the zero check below.
        QSignalSpy errors(m_here.get(), SIGNAL(error(QString)));
        connectFromDialog(goneId, QStringLiteral("Gone"), closedPort);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(result("title"), QStringLiteral("Checking Device"));
        QTRY_COMPARE_WITH_TIMEOUT(result("title"), QStringLiteral("Device Unreachable"), 20000);
        QCOMPARE(result("resultText"), QStringLiteral("Gone did not respond at 127.0.0.1:%1.").arg(closedPort));
        QVERIFY(errors.count() >= 1);
        // Each spy entry is the argument list of one emission, so this is the text of the first
        // error, even if retries have added more.
        QCOMPARE(result("detailText"), errors.first().first().toString());
        QVERIFY(result("detailText").contains(QString::number(closedPort)));
        QVERIFY(!pending());
    }

    void anyPeersSnapshotResolvesTheProbe()
    {
        SilentListener listener;
        const QString silentId = newId();
        pair(silentId, QStringLiteral("Silent"));
        connectFromDialog(silentId, QStringLiteral("Silent"), listener.port());
        QVERIFY(pending());
        // The signal carries the snapshot text and no device id, so the probe cannot tell who sent
        // it. The listener stays silent, which leaves this as the sole cause of the result.
        QMetaObject::invokeMethod(m_here.get(), "pageSnapshotReceived", Q_ARG(QString, QStringLiteral("{\"pages\":[]}")));
        QCOMPARE(result("title"), QStringLiteral("Device Reachable"));
        QCOMPARE(result("detailText"), QStringLiteral("Sync traffic received from a connected peer."));
        QVERIFY(!pending());
    }

    void secondControllerAnswersAndAConnectedPeerResolvesAtOnce()
    {
        SilentListener listener;
        const QString silentId = newId();
        pair(silentId, QStringLiteral("Silent"));
        const QString peerId = newId();
        // Held in the member so that cleanup() stops it even if a check below fails.
        m_peer = controller(peerId, QStringLiteral("Laptop"));
        QVERIFY(m_peer);
        // Both devices are saved, as each side of a connection has to know the other.
        pair(peerId, QStringLiteral("Laptop"));
        pair(m_hereId, QStringLiteral("Desk"));
        int peerPort = 0;
        // The controller was started on port 0, so the real port has to be asked for.
        QMetaObject::invokeMethod(m_peer.get(), "listeningPort", Q_RETURN_ARG(int, peerPort));
        QVERIFY(peerPort > 0);

        // A first probe is replaced by the second, which the hello answers.
        connectFromDialog(silentId, QStringLiteral("Silent"), listener.port());
        connectFromDialog(peerId, QStringLiteral("Laptop"), peerPort);
        QTRY_COMPARE_WITH_TIMEOUT(result("title"), QStringLiteral("Device Reachable"), 7000);
        QCOMPARE(result("resultText"), QStringLiteral("Laptop responded at 127.0.0.1:%1.").arg(peerPort));
        QCOMPARE(result("detailText"), QStringLiteral("Handshake succeeded."));
        QVERIFY(!pending());

        bool connected = false;
        // The comma expression repeats the call on each retry and then tests what it returned.
        QTRY_VERIFY_WITH_TIMEOUT((QMetaObject::invokeMethod(m_here.get(), "isPeerConnected", Q_RETURN_ARG(bool, connected),
                                                            Q_ARG(QString, peerId)),
                                  connected),
                                 5000);
        // A baseline, as the connects above may have logged such lines already: with 2 before,
        // exactly 3 are expected after.
        const int asked = countLines(QStringLiteral("SYNC: connectToPeer deviceId="));
        connectFromDialog(peerId, QStringLiteral("Laptop"), peerPort);
        // Compared without waiting: for a connected peer the answer must be there when the call
        // returns.
        QCOMPARE(result("detailText"), QStringLiteral("Peer is already connected."));
        QVERIFY(!pending());
        // Even then the controller is asked once; the dialog does not skip the request.
        QCOMPARE(countLines(QStringLiteral("SYNC: connectToPeer deviceId=")), asked + 1);
    }

private:
    // DataStore is a QML singleton, so a small object is made to read it out. The holder dies on
    // return, but the singleton belongs to the engine and stays; null means the QML failed to
    // load.
    QObject* store() const
    {
        QQmlComponent component(m_rig->engine());
        component.setData("import QtQml\nimport vorn\nQtObject { property QtObject store: DataStore }\n",
                          QUrl(QStringLiteral("qrc:/probe_store.qml")));
        std::unique_ptr<QObject> holder(component.create());
        return holder ? holder->property("store").value<QObject*>() : nullptr;
    }

    // A running controller in the workspace Home under the given id: the
    // stored id is what a configure takes.
    // Each controller has its own identity file and device key, and listens
    // on a port the system chooses.
    std::unique_ptr<QObject> controller(const QString& deviceId, const QString& name)
    {
        QQmlComponent component(m_rig->engine());
        component.setData("import Vorn 1.0\nSyncController {}\n", QUrl(QStringLiteral("qrc:/probe_controller.qml")));
        std::unique_ptr<QObject> object(component.create());
        // The cast gives typed access to the setters below. It is also null when create() failed,
        // so one check covers both.
        auto* sync = qobject_cast<vorn::ui::SyncController*>(object.get());
        if (!sync)
            return nullptr;
        const QString settingsFile = m_dir.filePath(deviceId + QStringLiteral(".ini"));
        // The temporary QSettings is destroyed at the end of the statement, which writes the id to
        // the file before the controller is pointed at it.
        QSettings(settingsFile, QSettings::IniFormat).setValue(QStringLiteral("sync/device_id"), deviceId);
        sync->setIdentityStorage(settingsFile, m_dir.filePath(deviceId + QStringLiteral(".key")));
        sync->setListenPort(0);
        bool ok = false;
        // Configured first and started second; if either reports false, the object is destroyed
        // here and the caller gets null.
        QMetaObject::invokeMethod(object.get(), "configure", Q_RETURN_ARG(bool, ok),
                                  Q_ARG(QString, QStringLiteral("Home")), Q_ARG(QString, name));
        if (!ok)
            return nullptr;
        QMetaObject::invokeMethod(object.get(), "startSync", Q_RETURN_ARG(bool, ok));
        return ok ? std::move(object) : nullptr;
    }

    // Paired as pairing leaves it: with the key the device's controller uses.
    void pair(const QString& deviceId, const QString& name)
    {
        // Uses the same file name as controller(), so whichever runs first creates the key and the
        // other loads it. A silent device gets a key too, although no controller ever uses it.
        const auto key = vorn::crypto::load_or_create_key_pair(m_dir.filePath(deviceId + QStringLiteral(".key")));
        QVERIFY(key.is_ok());
        const auto& publicKey = key.unwrap().public_key;
        // The stored pin is the Base64 text of the raw public key bytes.
        const QString pin = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey.data()), qsizetype(publicKey.size())).toBase64());
        QMetaObject::invokeMethod(store(), "savePairedDevice", Q_ARG(QString, deviceId), Q_ARG(QString, name),
                                  Q_ARG(QString, QStringLiteral("Home")), Q_ARG(QString, pin));
    }

    void connectFromDialog(const QString& deviceId, const QString& name, int port)
    {
        // Untyped parameters of a QML function appear to the meta-object system as QVariant, and
        // invokeMethod() matches on exact types.
        QMetaObject::invokeMethod(m_rig->dialog(), "connectToPeer", Q_ARG(QVariant, deviceId), Q_ARG(QVariant, name),
                                  Q_ARG(QVariant, QStringLiteral("127.0.0.1")), Q_ARG(QVariant, port));
    }

    QString result(const char* property) const
    {
        // Looked up anew on each call. A missing dialog gives an empty string, which fails the
        // comparison with the expected text instead of crashing.
        QObject* dialog = m_rig->find(QStringLiteral("connectResultDialog"), m_rig->dialog());
        return dialog ? dialog->property(property).toString() : QString();
    }

    bool pending() const
    {
        const QVariant value = m_rig->dialog()->property("connectProbePending");
        // A null in a QML var can arrive as a null variant or as a QJSValue holding null, so both
        // forms are tested; anything else counts as a pending probe.
        return value.isValid() && !value.isNull() && !value.value<QJSValue>().isNull();
    }

    // Holds the database and each controller's identity and key files for the whole run.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsRig> m_rig;
    std::unique_ptr<QObject> m_here;
    std::unique_ptr<QObject> m_peer;
    QString m_hereId;
};

QTEST_MAIN(TestSettingsProbe)
#include "tst_settings_probe.moc"
