// The sync controller on its own: identity and configuration in its
// settings file and key file, the commands' checks, the pairing window of a
// host-name target, devices seen on the network, the dispatch of received
// snapshots (manifests in parts included), the pairing identity, and the
// log lines that must not show text.

#include "SyncController.h"
#include "SyncInboundCoordinator.h"
#include "discovery_datagram.h"
#include "noise_session.h"
#include "sync_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vorn;
using vorn::ui::SyncController;

// Takes what the inbound coordinator applies.
class ApplyStore : public QObject {
    Q_OBJECT
public:
    // One entry for each call, not for each page. A snapshot with two pages adds one list of two,
    // so size() counts how often the store was called.
    QList<QVariantList> pages;
    // Invokable, so that a caller holding a plain QObject can reach it by name through the
    // meta-object.
    Q_INVOKABLE void applyPageUpdates(const QVariantList& list) { pages.append(list); }
    // This and the next two take their lists and drop them, so a snapshot with attachments,
    // deletions or blocks finds a slot to call and leaves the pages list alone.
    Q_INVOKABLE void applyAttachmentUpdates(const QVariantList&) {}
    Q_INVOKABLE void applyDeletedPageUpdates(const QVariantList&) {}
    Q_INVOKABLE void applyBlockUpdates(const QVariantList&) {}
    Q_INVOKABLE QVariantList getPairedDevices() { return {}; }
};

namespace {

// The list is built on first use and lives until the process ends. Callers hold captureMutex for
// as long as they use the reference.
QStringList& captured()
{
    static QStringList lines;
    return lines;
}
// What qInstallMessageHandler gave back when capture was installed. capture passes warnings on to
// it, and the log tests put it back when they are done.
QtMessageHandler previousHandler = nullptr;
// Qt calls a message handler on whichever thread logs, and frames are parsed off the GUI thread,
// so the captured lines need a lock.
QMutex captureMutex;

// Message handler that keeps each line for the log tests. It runs inside the logging call, so a
// thread that logs while it holds captureMutex would wait for itself.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The inner block frees the lock before the older handler runs. If that handler logged in
        // turn under this non-recursive mutex, the thread would block.
        QMutexLocker lock(&captureMutex);
        captured().append(message);
    }
    // Info and debug lines are kept but not printed. Warnings and worse still reach the handler
    // that was there before, so the test output shows them.
    if (previousHandler && type != QtInfoMsg && type != QtDebugMsg)
        previousHandler(type, context, message);
}

// One controller with its own settings file, key file and clock. Tests drive it by emitting the
// sync manager's signals directly, so most of them need no network peer.
struct Fixture {
    // Declared before the controller, so it is destroyed after it: the settings and key files
    // still exist while the controller shuts down.
    QTemporaryDir dir;
    std::unique_ptr<SyncController> controller;
    // Milliseconds. Time stands still unless a test changes this value, which makes limits such as
    // 29,999 against 30,000 ms exact.
    qint64 now = 1'700'000'000'000;

    Fixture()
    {
        controller = std::make_unique<SyncController>();
        // Done before any configure call, so that the identity is read from and written to the
        // temporary directory and not the user's own settings.
        controller->setIdentityStorage(settingsPath(), keyPath());
        // Port 0 lets the system choose a free port, so several controllers can listen at once and
        // no test depends on a fixed port.
        controller->setListenPort(0);
        // The clock reads the member through this pointer, so a change to now counts at the next
        // reading. The fixture must therefore stay where it was built.
        controller->setClock([this] { return now; });
    }
    QString settingsPath() const { return dir.filePath("settings.ini"); }
    QString keyPath() const { return dir.filePath("device_key"); }
    // A key that is not there gives an invalid QVariant. The isValid() checks use that to tell
    // "not stored" from "stored as empty text".
    QVariant setting(const QString& key) const { return QSettings(settingsPath(), QSettings::IniFormat).value(key); }
    void setSetting(const QString& key, const QVariant& value) const
    {
        QSettings s(settingsPath(), QSettings::IniFormat);
        s.setValue(key, value);
        // Writes the value out at once, so the file holds it before the controller is asked to
        // read it.
        s.sync();
    }
    network::SyncManager* manager() const { return controller->syncManager(); }
    // Plays a frame from a peer by emitting the manager's signal with both the text and its parsed
    // object. Without a sender each call uses a new random id, so tests about one peer must pass
    // the same id each time.
    void receive(const QByteArray& payload, const Uuid& from = Uuid::generate(), const QString& name = "Peer")
    {
        // Text that is no JSON object gives an empty object here, which is also how the manager's
        // signal says "not parsed yet".
        const QJsonObject parsed = QJsonDocument::fromJson(payload).object();
        emit manager()->pageSnapshotReceived(payload, parsed, from, name);
    }
};

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The parameterless signals `object` emits while `action` runs, by name.
QStringList signal_names(QObject* object, const std::function<void()>& action)
{
    // A QSignalSpy cannot be copied or moved, so the vector holds pointers. All spies exist before
    // the action runs, so nothing it emits is missed.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    QStringList names;
    const QMetaObject* meta = object->metaObject();
    // Starting at methodOffset() leaves out what QObject itself declares, such as destroyed.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0) {
            spies.push_back(std::make_unique<QSignalSpy>(object, method));
            // Added in step with the spy above, so names.at(i) belongs to spies[i].
            names.append(QString::fromLatin1(method.name()));
        }
    }
    action();
    QStringList fired;
    // The result is grouped by signal in declaration order, not by time, and holds a name once for
    // each emission: a signal fired twice appears twice. Tests can ask what fired, but not what
    // came first.
    for (std::size_t i = 0; i < spies.size(); ++i)
        for (int k = 0; k < spies[i]->count(); ++k)
            fired.append(names.at(qsizetype(i)));
    return fired;
}

} // namespace

// Each private slot is a test that builds its own Fixture, and a slot ending in _data gives the
// rows for the test of the same name. What tests share is process-wide: the environment variables,
// the message handler and the captured lines.
class TestSyncController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void blankWorkspaceIsRefused();
    void deviceNames();
    void storedDeviceIdAndKey();
    void persistentAndTransientConfigure();
    void configureAnnouncesAndForgets();
    void damagedKeyFileFailsConfigure();
    void tryAutoStart();
    void stopAndStartAgain();
    void commandChecks_data();
    void commandChecks();
    void ownIdIsIgnoredEvenWithBadPort();
    void pairingWindow_data();
    void pairingWindow();
    void pairingTargetByHostName();
    void discoveredPeers();
    void discoveredPeersAreBounded();
    void manifestRouting();
    void contentDispatch();
    void invalidPayloads();
    void snapshotsAreTakenInArrivalOrder();
    void frameParsedLongerIsNotOvertaken();
    void largeSnapshotRecordsAsTheParserReadsThem_data();
    void largeSnapshotRecordsAsTheParserReadsThem();
    void applyingOffQueuesAndAppliesLater();
    void manifestInParts();
    void manifestPartsExpireAndRestart();
    void pairingIdentityOnlyWithASecret();
    void logsShowNoText();
    void retriesAtAFailingAddressLogOnce();
};

void TestSyncController::initTestCase()
{
    // Moves the standard locations to test directories, so that nothing run here touches the
    // user's real data.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("VornTestSync");
    QCoreApplication::setApplicationName("tst_sync_controller");
    // Set before the first controller is made. Tests that need a device on the network emit
    // peerDiscovered themselves.
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    // Uuid travels as a signal argument. Spies and queued connections copy such arguments by their
    // registered type.
    qRegisterMetaType<Uuid>();
}

// Runs before each test and each data row. A failed check returns from a test at once, so
// logsShowNoText can end before it clears its variable; clearing here keeps that from reaching the
// next test.
void TestSyncController::init()
{
    qunsetenv("VORN_DEBUG_SYNC");
    qunsetenv("VORN_PROFILE_SYNC");
}

void TestSyncController::blankWorkspaceIsRefused()
{
    Fixture f;
    QSignalSpy errors(f.controller.get(), &SyncController::error);
    // Counts across all three calls: configure and saveIdentity give one error each, and startSync
    // then adds its own.
    QVERIFY(!f.controller->configure("   ", "Desk"));
    QVERIFY(!f.controller->saveIdentity("", "Desk"));
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Workspace name is required"));
    QVERIFY(!f.controller->configured());
    QVERIFY(!f.controller->startSync());
    QCOMPARE(errors.last().at(0).toString(), QStringLiteral("Sync not configured"));
    // The refusal comes before an identity is made, so a blank workspace leaves no device id
    // behind.
    QVERIFY(!f.setting("sync/device_id").isValid());
}

void TestSyncController::deviceNames()
{
    Fixture f;
    // The workspace name is trimmed. A device name of blanks alone is replaced by a default, so
    // peers do not see an empty name.
    QVERIFY(f.controller->configure(" Team ", "   "));
    QCOMPARE(f.controller->deviceName(), QStringLiteral("This Device"));
    QCOMPARE(f.controller->workspaceName(), QStringLiteral("Team"));
    // The workspace has no id of its own here: the property gives the trimmed name.
    QCOMPARE(f.controller->property("workspaceId").toString(), QStringLiteral("Team"));
    QVERIFY(f.controller->peers().isEmpty());

    Fixture g;
    // The listener runs without a workspace, so the device can be paired before it has one. It
    // keeps the name with its blanks, and the controller still counts as not configured.
    QVERIFY(g.controller->startPairingListener("  Laptop "));
    QCOMPARE(g.controller->deviceName(), QStringLiteral("  Laptop "));
    QVERIFY(!g.controller->configured());
    // Running already: true, and the name stays.
    QVERIFY(g.controller->startPairingListener("Other"));
    QCOMPARE(g.controller->deviceName(), QStringLiteral("  Laptop "));
    g.controller->stopSync();
    // After a stop the name is taken afresh, and an empty one gets the same default as in
    // configure.
    QVERIFY(g.controller->startPairingListener(""));
    QCOMPARE(g.controller->deviceName(), QStringLiteral("This Device"));
}

void TestSyncController::storedDeviceIdAndKey()
{
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    const QString id = f.setting("sync/device_id").toString();
    // 32 hex digits and four hyphens, the usual text form of a UUID.
    QCOMPARE(id.size(), 36);
    QVERIFY(QFile::exists(f.keyPath()));
    // The file is known to exist by now, so this call loads the controller's key and does not
    // create a new one.
    const auto key = crypto::load_or_create_key_pair(f.keyPath());
    QVERIFY(key.is_ok());
    // Configuring again with the same values must keep the identity: both the stored id and the
    // key file are compared with what the first call left.
    QVERIFY(f.controller->configure("Team", "Desk"));
    QCOMPARE(f.setting("sync/device_id").toString(), id);
    // The key file is not rewritten: the pins peers keep stay valid.
    QCOMPARE(crypto::load_or_create_key_pair(f.keyPath()).unwrap().public_key, key.unwrap().public_key);

    // An unreadable stored id is replaced and stored.
    f.setSetting("sync/device_id", "not an id");
    // Even a transient configure writes the id, because a device that got a new one at each start
    // would look like a new device to its peers. The check after it shows that the stored text now
    // parses.
    QVERIFY(f.controller->configureTransient("Team", "Desk"));
    QVERIFY(Uuid::parse(f.setting("sync/device_id").toString().toStdString()).has_value());

    Fixture e;
    // The ephemeral form leaves no trace on disk, neither an id nor a key file.
    QVERIFY(e.controller->configureTransientEphemeral("Team", "Desk"));
    QVERIFY(!e.setting("sync/device_id").isValid());
    QVERIFY(!QFile::exists(e.keyPath()));
}

void TestSyncController::persistentAndTransientConfigure()
{
    Fixture f;
    // A leftover entry under an older key. The transient configure must leave it alone, and the
    // persistent one below removes it when it writes the workspace name.
    f.setSetting("sync/workspace_id", "legacy");
    QVERIFY(f.controller->configureTransient("Team", "Desk"));
    QVERIFY(f.setting("sync/workspace_id").isValid());
    // Transient means that the names are used for this run but not saved. Both entries appear once
    // configure has run.
    QVERIFY(!f.setting("sync/workspace_name").isValid());
    QVERIFY(!f.setting("sync/device_name").isValid());
    QVERIFY(f.controller->configure("Team", "Desk"));
    QVERIFY(!f.setting("sync/workspace_id").isValid());
    QCOMPARE(f.setting("sync/workspace_name").toString(), QStringLiteral("Team"));
    QCOMPARE(f.setting("sync/device_name").toString(), QStringLiteral("Desk"));

    // setWorkspaceName: trimmed, saved; the same name does nothing.
    QSignalSpy renamed(f.controller.get(), &SyncController::workspaceNameChanged);
    // Trimmed, this equals the present name, so there is no change to announce. " Home " differs,
    // so it gives one signal and is saved without its blanks.
    f.controller->setWorkspaceName(" Team ");
    QCOMPARE(renamed.count(), 0);
    f.controller->setWorkspaceName(" Home ");
    QCOMPARE(renamed.count(), 1);
    QCOMPARE(f.setting("sync/workspace_name").toString(), QStringLiteral("Home"));
    // A blank name is not stored as it is: the settings file gets the default name, which a later
    // start can then read.
    f.controller->setDeviceName(" ");
    QCOMPARE(f.setting("sync/device_name").toString(), QStringLiteral("This Device"));
}

void TestSyncController::configureAnnouncesAndForgets()
{
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    network::PeerInfo peer;
    peer.device_id = Uuid::generate();
    peer.device_name = "Phone";
    peer.address = QHostAddress("10.0.0.9");
    peer.port = 47888;
    // Gives configure something to forget: one device in the list and one remote cursor, both
    // checked before the second call.
    emit f.manager()->peerDiscovered(peer);
    emit f.manager()->presenceReceived(Uuid::generate(), R"({"autoSyncEnabled":true,"pageId":"p"})");
    QCOMPARE(f.controller->discoveredPeers().size(), 1);
    QCOMPARE(f.controller->remoteCursors().size(), 1);
    // The arguments are the same as before, and the signals are still expected: configure drops
    // the session state, so views must reload. A QVERIFY in this lambda leaves the lambda, not the
    // test, but the failure is still recorded.
    const QStringList fired = signal_names(f.controller.get(), [&] { QVERIFY(f.controller->configure("Team", "Desk")); });
    for (const char* name :
         {"discoveredPeersChanged", "configuredChanged", "workspaceNameChanged", "deviceNameChanged", "remotePresenceChanged"})
        QVERIFY2(fired.contains(QLatin1String(name)), name);
    QVERIFY(f.controller->discoveredPeers().isEmpty());
    QVERIFY(f.controller->remoteCursors().isEmpty());
    QVERIFY(!f.controller->remoteAutoSyncEnabled());
}

void TestSyncController::damagedKeyFileFailsConfigure()
{
    Fixture f;
    QFile file(f.keyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Seven bytes that are no key. Had the file been missing, configure would have created one, so
    // this shows that a damaged file is not treated like a missing one.
    file.write("garbage");
    file.close();
    QSignalSpy errors(f.controller.get(), &SyncController::error);
    // Must stand before the call that logs. It also acts as a check: QtTest fails the test if the
    // announced message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: device key unavailable"));
    QVERIFY(!f.controller->configure("Team", "Desk"));
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.at(0).at(0).toString().startsWith("Cannot use the device key: "));
    QVERIFY(!f.controller->configured());
    // The damaged file stays as it was for the user to look at.
    QFile again(f.keyPath());
    QVERIFY(again.open(QIODevice::ReadOnly));
    // Making a new key in its place would change the identity that peers have pinned, so the bytes
    // must be unchanged.
    QCOMPARE(again.readAll(), QByteArray("garbage"));
}

void TestSyncController::tryAutoStart()
{
    Fixture f;
    QSignalSpy configured(f.controller.get(), &SyncController::configuredChanged);
    // With no stored workspace there is nothing to start. That is an ordinary first run, so the
    // call returns false and announces no change.
    QVERIFY(!f.controller->tryAutoStart("Vorn Device"));
    QCOMPARE(configured.count(), 0);
    f.setSetting("sync/workspace_name", "Team");
    // A stored workspace name is enough. The name passed in is used and saved here because the
    // settings hold no device name.
    QVERIFY(f.controller->tryAutoStart("Vorn Device"));
    QVERIFY(f.controller->syncing());
    QCOMPARE(f.setting("sync/device_name").toString(), QStringLiteral("Vorn Device"));
    // The fixture asked for port 0, so a number above zero is the port the system really gave.
    QVERIFY(f.controller->listeningPort() > 0);
}

void TestSyncController::stopAndStartAgain()
{
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    QVERIFY(f.controller->startSync());
    // Leaves one remote cursor, so that stopSync has presence to clear and a reason to send its
    // signal.
    emit f.manager()->presenceReceived(Uuid::generate(), R"({"pageId":"p"})");
    QSignalSpy presence(f.controller.get(), &SyncController::remotePresenceChanged);
    f.controller->stopSync();
    QCOMPARE(presence.count(), 1);
    QVERIFY(f.controller->remoteCursors().isEmpty());
    // Stopping ends the session but keeps the configuration, which is why startSync works further
    // down without another configure.
    QVERIFY(f.controller->configured());
    QVERIFY(!f.controller->syncing());
    // Stopping when already stopped does nothing, so the count stays at one.
    f.controller->stopSync();
    QCOMPARE(presence.count(), 1);
    QVERIFY(f.controller->startSync());
    // The manager must come back under the stored id. With a new one, peers would take the
    // restarted device for a stranger.
    QCOMPARE(f.manager()->localDeviceId().to_string(), f.setting("sync/device_id").toString().toStdString());
}

// A row names a command and its arguments, and a command ignores the columns it has no use for. An
// empty message means that no error is expected.
void TestSyncController::commandChecks_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("message");
    // One well-formed id for the rows that fail, or pass, for some other reason than the id.
    const QString id = QString::fromStdString(Uuid::generate().to_string());
    QTest::newRow("peer: bad id") << "connectToPeer" << "nope" << "h" << 1 << "Invalid peer ID";
    QTest::newRow("peer: port 0") << "connectToPeer" << id << "h" << 0 << "Invalid peer port";
    // One above the largest port. Together with the rows for 0 and 65535 it marks the range as 1
    // to 65535.
    QTest::newRow("peer: port 65536") << "connectToPeer" << id << "h" << 65536 << "Invalid peer port";
    QTest::newRow("peer: blank host") << "connectToPeer" << id << "  " << 80 << "Invalid peer host";
    // The largest valid port. The call returns without an error even if nobody listens there,
    // since a failed connection is not a failed check.
    QTest::newRow("peer: port 65535") << "connectToPeer" << id << "127.0.0.1" << 65535 << "";
    QTest::newRow("host: blank") << "connectToHost" << "" << " " << 0 << "Invalid peer host";
    QTest::newRow("host+port: port") << "connectToHostWithPort" << "" << "h" << 70000 << "Invalid peer port";
    // The host and port are fine. The test configures but does not start the controller, and
    // pairing needs it running.
    QTest::newRow("pair: stopped") << "pairToHostWithPort" << "" << "h" << 80 << "Sync is not running";
    QTest::newRow("approve: bad id") << "approvePeer" << "x" << "" << 0 << "Invalid peer ID";
    // For this command the host column carries the workspace name, so the two blanks are a blank
    // workspace.
    QTest::newRow("response: blank workspace") << "sendPairingResponse" << id << "  " << 0
                                               << "Invalid pairing response parameters";
    QTest::newRow("response: bad id") << "sendPairingResponse" << "x" << "ws" << 0
                                      << "Invalid pairing response parameters";
}

// Calls the command that the row names on a configured but stopped controller, then compares the
// errors it sent.
void TestSyncController::commandChecks()
{
    QFETCH(QString, command);
    QFETCH(QString, id);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, message);
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    // Made after configure, so that it counts the command's errors alone.
    QSignalSpy errors(f.controller.get(), &SyncController::error);
    SyncController& c = *f.controller;
    if (command == "connectToPeer")
        c.connectToPeer(id, host, port);
    else if (command == "connectToHost")
        c.connectToHost(host);
    else if (command == "connectToHostWithPort")
        c.connectToHostWithPort(host, port);
    else if (command == "pairToHostWithPort")
        c.pairToHostWithPort(host, port);
    else if (command == "approvePeer")
        c.approvePeer(id, true);
    else if (command == "sendPairingResponse")
        c.sendPairingResponse(id, true, QString(), host);
    if (message.isEmpty()) {
        QCOMPARE(errors.count(), 0);
    } else {
        // Exactly one: a command stops at its first failed check and does not report several for
        // one call.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), message);
    }
    // A question, not a command: an id that does not parse is simply not connected.
    QVERIFY(!c.isPeerConnected("not an id"));
}

void TestSyncController::ownIdIsIgnoredEvenWithBadPort()
{
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    QSignalSpy errors(f.controller.get(), &SyncController::error);
    // Port 0 with another device's id gives "Invalid peer port" in commandChecks. No error here
    // shows that the own id is recognised before the port is looked at.
    f.controller->connectToPeer(f.setting("sync/device_id").toString(), "h", 0);
    QCOMPARE(errors.count(), 0);
    Fixture g;
    // The refused configure leaves this controller without a workspace, which is the state the
    // next call needs. Its own error is not counted, because the spy is made afterwards.
    QVERIFY(g.controller->configure("", "Desk") == false);
    QSignalSpy unconfigured(g.controller.get(), &SyncController::error);
    g.controller->pairToHostWithPort("h", 1);
    // value() gives an empty text when nothing was emitted, so a missing error fails the
    // comparison and does not stop the program.
    QCOMPARE(unconfigured.value(0).value(0).toString(),
             QStringLiteral("Sync not configured. Pairing requires an existing workspace."));
}

void TestSyncController::pairingWindow_data()
{
    QTest::addColumn<qint64>("delay");
    QTest::addColumn<bool>("otherFirst");
    QTest::addColumn<int>("requests");
    // The last millisecond inside the window. At exactly 30,000 ms it is closed, so the limit
    // itself does not count as inside.
    QTest::newRow("29,999 ms") << qint64(29'999) << false << 1;
    QTest::newRow("30,000 ms") << qint64(30'000) << false << 0;
    // A clock set back makes the elapsed time negative. That must close the window, or a target
    // could stay open for as long as the clock was moved.
    QTest::newRow("clock went back") << qint64(-1) << false << 0;
    // The two wrong devices come at 5 ms and the right one at 15 ms. They must not use up the
    // target, so one request is still made.
    QTest::newRow("another device first") << qint64(10) << true << 1;
}

void TestSyncController::pairingWindow()
{
    QFETCH(qint64, delay);
    QFETCH(bool, otherFirst);
    QFETCH(int, requests);
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    QVERIFY(f.controller->startSync());
    // Opens the window at the fixture's present time. The host is an address already, so no name
    // has to be resolved before a Hello can match.
    f.controller->pairToHostWithPort("127.0.0.1", 40001);
    QSignalSpy errors(f.controller.get(), &SyncController::error);
    // Without a connection the manager answers the request with this error:
    // it shows that the request was made.
    auto request_count = [&] {
        // Counts this one text alone, so that errors from the failing connection itself do not
        // change the result.
        int n = 0;
        for (const auto& args : errors)
            n += args.value(0).toString() == QLatin1String("Pairing failed: peer not connected") ? 1 : 0;
        return n;
    };
    if (otherFirst) {
        f.now += 5;
        // The right port at another address, then the right address at another port. Neither may
        // match, since the target is the pair of both.
        emit f.manager()->peerHelloReceived(Uuid::generate(), "Other", "Team", "127.0.0.2", 40001);
        emit f.manager()->peerHelloReceived(Uuid::generate(), "Other", "Team", "127.0.0.1", 40002);
        QCOMPARE(request_count(), 0);
    }
    f.now += delay;
    // The device id is random: the user typed a host and a port, so the id is not known beforehand
    // and plays no part in the match.
    emit f.manager()->peerHelloReceived(Uuid::generate(), "Target", "Team", "127.0.0.1", 40001);
    QCOMPARE(request_count(), requests);
    // The target is gone either way: a second Hello sends nothing.
    emit f.manager()->peerHelloReceived(Uuid::generate(), "Target", "Team", "127.0.0.1", 40001);
    QCOMPARE(request_count(), requests);
}

void TestSyncController::pairingTargetByHostName()
{
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    QVERIFY(f.controller->startSync());
    // A name, unlike the address in pairingWindow, so it has to be looked up first and the answer
    // comes through the event loop.
    f.controller->pairToHostWithPort("localhost", 40003);
    QSignalSpy errors(f.controller.get(), &SyncController::error);
    QSignalSpy hellos(f.controller.get(), &SyncController::peerHelloReceived);
    // The Hello may come before the name is resolved: it waits for the answer.
    emit f.manager()->peerHelloReceived(Uuid::generate(), "Target", "Team", "127.0.0.1", 40003);
    // The controller passes the Hello on at once. What waits for the lookup is the pairing request
    // alone.
    QCOMPARE(hellos.count(), 1);
    // Runs the event loop until the lookup has answered and the held request is made. As in
    // pairingWindow, this error is the proof of the request.
    QTRY_VERIFY(std::any_of(errors.cbegin(), errors.cend(), [](const QList<QVariant>& args) {
        return args.value(0).toString() == QLatin1String("Pairing failed: peer not connected");
    }));
}

void TestSyncController::discoveredPeers()
{
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    network::PeerInfo a;
    a.device_id = Uuid::generate();
    a.device_name = "Phone";
    a.address = QHostAddress("10.0.0.9");
    a.port = 47888;
    a.workspace_name = "Other";
    // The copy keeps the address and port, and just the id and name change. Two entries in the
    // list therefore show that devices are told apart by id, not by address.
    network::PeerInfo b = a;
    b.device_id = Uuid::generate();
    b.device_name = "Tablet";
    QSignalSpy discovered(f.controller.get(), &SyncController::peerDiscovered);
    emit f.manager()->peerDiscovered(a);
    emit f.manager()->peerDiscovered(b);
    a.device_name = "Phone 2";
    // A known id with a new name: the signal fires a third time, but the list stays at two, with
    // the entry updated in its old place.
    emit f.manager()->peerDiscovered(a);
    QCOMPARE(discovered.count(), 3);
    QCOMPARE(discovered.at(0).at(3).toString(), QStringLiteral("10.0.0.9"));
    QVariantList list = f.controller->discoveredPeers();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toMap().value("deviceName").toString(), QStringLiteral("Phone 2"));
    QCOMPARE(list[0].toMap().value("workspaceName").toString(), QStringLiteral("Other"));
    QVERIFY(QDateTime::fromString(list[0].toMap().value("lastSeen").toString(), Qt::ISODate).isValid());
    // The Z marks UTC. Without it a reader would take the time as local.
    QVERIFY(list[0].toMap().value("lastSeen").toString().endsWith('Z'));
    // A Hello rewrites the workspace with this device's own.
    emit f.manager()->peerHelloReceived(a.device_id, "Phone 2", "Other", "10.0.0.9", 47888);
    list = f.controller->discoveredPeers();
    QCOMPARE(list[0].toMap().value("workspaceName").toString(), QStringLiteral("Team"));
    QCOMPARE(list[0].toMap().value("workspaceId").toString(), QStringLiteral("Team"));
}

void TestSyncController::discoveredPeersAreBounded()
{
    // A flood of made-up datagrams cannot grow the list without bound.
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    QList<Uuid> ids;
    // 300 different ids from one address, more than the list may hold, so entries have to give
    // way.
    for (int i = 0; i < 300; ++i) {
        network::PeerInfo p;
        p.device_id = Uuid::generate();
        p.address = QHostAddress("10.0.0.1");
        p.port = 1;
        ids.append(p.device_id);
        // One millisecond per datagram gives each entry its own age, so it is clear which one is
        // the oldest.
        f.now += 1;
        emit f.manager()->peerDiscovered(p);
    }
    const QVariantList list = f.controller->discoveredPeers();
    QCOMPARE(list.size(), SyncController::maxDiscoveredPeers);
    QSet<QString> listed;
    for (const QVariant& entry : list)
        listed.insert(entry.toMap().value("deviceId").toString());
    // The newest stays and the oldest is gone: a full list makes room for a new device and does
    // not turn it away.
    QVERIFY(listed.contains(QString::fromStdString(ids.last().to_string())));
    QVERIFY(!listed.contains(QString::fromStdString(ids.first().to_string())));
}

void TestSyncController::manifestRouting()
{
    Fixture f;
    QSignalSpy manifests(f.controller.get(), &SyncController::peerManifestReceived);
    QSignalSpy texts(f.controller.get(), &SyncController::pageSnapshotReceived);
    QSignalSpy pages(f.controller.get(), &SyncController::pageSnapshotReceivedPages);
    // A manifest that also has a page list. The flag decides: one manifest signal comes out, and
    // the page is not treated as content.
    f.receive(json({{"manifestOnly", true},
                    {"pages", QJsonArray{QJsonObject{{"pageId", "p"}}}},
                    {"pageManifest", QJsonArray{QJsonObject{{"pageId", "p"}}}}}));
    QCOMPARE(manifests.count(), 1);
    QCOMPARE(manifests.at(0).at(0).toMap().value("pageManifest").toList().size(), 1);
    // The payload has no such list. Readers of the map can treat that like an empty one.
    QCOMPARE(manifests.at(0).at(0).toMap().value("attachmentManifest").toList().size(), 0);
    QCOMPARE(texts.count(), 0);
    QCOMPARE(pages.count(), 0);
    // "manifestOnly" as text is no manifest, and without pages it is refused.
    QTest::ignoreMessage(QtWarningMsg, "SYNC: invalid PagesSnapshot JSON");
    f.receive(json({{"manifestOnly", "true"}}));
    // The refused payload still comes out as plain text. The wait lets the event loop run in case
    // it is handled later.
    QTRY_COMPARE(texts.count(), 1);
    QCOMPARE(manifests.count(), 1);
}

void TestSyncController::contentDispatch()
{
    Fixture f;
    ApplyStore store;
    f.controller->setDataStore(&store);
    // Filled by both connections below, to show the order of the two signals. A page may refer to
    // its attachments, so these go first.
    QStringList order;
    connect(f.controller.get(), &SyncController::attachmentSnapshotReceivedAttachments, this,
            [&] { order << "attachments"; });
    connect(f.controller.get(), &SyncController::pageSnapshotReceivedPages, this, [&] { order << "pages"; });
    QSignalSpy pages(f.controller.get(), &SyncController::pageSnapshotReceivedPages);
    QSignalSpy blocks(f.controller.get(), &SyncController::blockSnapshotReceivedBlocks);
    const Uuid from = Uuid::generate();
    // The first page names a false sender. The controller must overwrite that with the id of the
    // connection, or a peer could speak for another device.
    f.receive(json({{"pages", QJsonArray{QJsonObject{{"pageId", "a"}, {"remoteDeviceId", "forged"}},
                                         QJsonObject{{"pageId", "b"}}}},
                    {"attachments", QJsonArray{QJsonObject{{"attachmentId", "x"}}}}}),
              from, "  Laptop  ");
    QCOMPARE(order, QStringList({"attachments", "pages"}));
    // A payload without a "blocks" list gives no block signal. An empty list is different, as the
    // empty "pages" below shows.
    QCOMPARE(blocks.count(), 0);
    const QVariantList tagged = pages.at(0).at(0).toList();
    QCOMPARE(tagged.size(), 2);
    for (const QVariant& page : tagged) {
        QCOMPARE(page.toMap().value("remoteDeviceId").toString(), QString::fromStdString(from.to_string()));
        QCOMPARE(page.toMap().value("remoteDeviceName").toString(), QStringLiteral("Laptop"));
    }
    // The store is reached through the event loop, hence the wait. Both pages come in one call, so
    // the count is one.
    QTRY_COMPARE(store.pages.size(), 1);

    // A blank name adds no name; an empty list still goes through.
    f.receive(json({{"pages", QJsonArray{QJsonObject{{"pageId", "c"}}}}}), from, "   ");
    QVERIFY(!pages.last().at(0).toList().at(0).toMap().contains("remoteDeviceName"));
    f.receive(json({{"pages", QJsonArray{}}}));
    // Two pages together, then "c", then the empty list: three signals for three payloads.
    QCOMPARE(pages.count(), 3);
    QVERIFY(pages.last().at(0).toList().isEmpty());

    // The slot without a sender tags the nil id.
    QVERIFY(QMetaObject::invokeMethod(f.controller.get(), "handleIncomingPageSnapshot",
                                      Q_ARG(QByteArray, json({{"pages", QJsonArray{QJsonObject{{"pageId", "d"}}}}})),
                                      Q_ARG(QJsonObject, QJsonDocument::fromJson(json({{"pages", QJsonArray{QJsonObject{{"pageId", "d"}}}}})).object())));
    QCOMPARE(pages.last().at(0).toList().at(0).toMap().value("remoteDeviceId").toString(),
             QStringLiteral("00000000-0000-0000-0000-000000000000"));
    QVERIFY(!pages.last().at(0).toList().at(0).toMap().contains("remoteDeviceName"));
}

void TestSyncController::invalidPayloads()
{
    Fixture f;
    QSignalSpy texts(f.controller.get(), &SyncController::pageSnapshotReceived);
    // No parsed object: the pool parses it and finds no JSON.
    QTest::ignoreMessage(QtWarningMsg, "SYNC: invalid PagesSnapshot JSON");
    // The empty object says that the text was not parsed, so the failure shows up later, off the
    // GUI thread. The text itself must still come out unchanged.
    emit f.manager()->pageSnapshotReceived("not json", QJsonObject(), Uuid::generate(), "P");
    QTRY_COMPARE(texts.count(), 1);
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("not json"));
    QTest::ignoreMessage(QtWarningMsg, "SYNC: PagesSnapshot missing pages array");
    emit f.manager()->pageSnapshotReceived(QByteArray(), QJsonObject(), Uuid::generate(), "P");
    QTest::ignoreMessage(QtWarningMsg, "SYNC: invalid PagesSnapshot JSON");
    // Valid JSON, but "pages" is an object where a list is needed. This payload and the empty one
    // before it raise the text count by one in all.
    f.receive(json({{"pages", QJsonObject{}}}));
    QTRY_COMPARE(texts.count(), 2);
    // A valid text without a parse comes through the pool in full.
    QSignalSpy pages(f.controller.get(), &SyncController::pageSnapshotReceivedPages);
    emit f.manager()->pageSnapshotReceived(json({{"pages", QJsonArray{QJsonObject{{"pageId", "p"}}}}}), QJsonObject(),
                                           Uuid::generate(), "P");
    QTRY_COMPARE(pages.count(), 1);
    // An empty text is never sent.
    f.controller->sendPageSnapshot(QString());
}

// A frame parsed off the GUI thread holds back what came after it: a
// later frame of the same page, or the peer's manifest, is never taken
// before it.
void TestSyncController::snapshotsAreTakenInArrivalOrder()
{
    Fixture f;
    QStringList order;
    connect(f.controller.get(), &SyncController::pageSnapshotReceivedPages, this, [&](const QVariantList& pages) {
        for (const QVariant& page : pages)
            order << page.toMap().value("contentMarkdown").toString();
    });
    connect(f.controller.get(), &SyncController::peerManifestReceived, this, [&] { order << "manifest"; });
    // One sender for all five frames, since the order matters between frames of the same peer.
    const Uuid from = Uuid::generate();
    const QByteArray first = json({{"pages", QJsonArray{QJsonObject{{"pageId", "p"}, {"contentMarkdown", "first"}}}}});
    // Unparsed, as the transport hands on a large frame.
    emit f.manager()->pageSnapshotReceived(first, QJsonObject(), from, "P");
    // Comes with its parsed object and could be taken at once, but must wait for the unparsed
    // frame before it. If it went ahead, the older text would then overwrite the newer.
    f.receive(json({{"pages", QJsonArray{QJsonObject{{"pageId", "p"}, {"contentMarkdown", "second"}}}}}), from);
    f.receive(json({{"manifestOnly", true}, {"pages", QJsonArray{}}, {"pageManifest", QJsonArray{}}}), from);
    emit f.manager()->pageSnapshotReceived(
        json({{"pages", QJsonArray{QJsonObject{{"pageId", "p"}, {"contentMarkdown", "third"}}}}}), QJsonObject(), from,
        "P");
    f.receive(json({{"pages", QJsonArray{QJsonObject{{"pageId", "p"}, {"contentMarkdown", "fourth"}}}}}), from);
    // Five entries for five frames, where "manifest" stands for the one that has no page.
    QTRY_COMPARE(order.size(), 5);
    QCOMPARE(order, QStringList({"first", "second", "manifest", "third", "fourth"}));
}

// Frames are parsed two at a time: a short one after a long one is parsed
// first and still taken after it.
void TestSyncController::frameParsedLongerIsNotOvertaken()
{
    Fixture f;
    QStringList order;
    connect(f.controller.get(), &SyncController::pageSnapshotReceivedPages, this, [&](const QVariantList& pages) {
        // Notes the first page's id, one entry for each signal. A frame delivered in several
        // signals would therefore show up as extra entries.
        order << pages.value(0).toMap().value("pageId").toString();
    });
    const Uuid from = Uuid::generate();
    // Three rounds, so that a later long frame is also queued while earlier ones are still being
    // parsed.
    for (int round = 0; round < 3; ++round) {
        QJsonArray many;
        // 150 pages of 5,000 characters are 750,000 characters, against a few dozen for the short
        // frame, so the short one is very likely parsed first.
        for (int i = 0; i < 150; ++i)
            many.append(QJsonObject{{"pageId", QStringLiteral("long-%1").arg(round)},
                                    {"contentMarkdown", QString(5000, QLatin1Char('x'))}});
        emit f.manager()->pageSnapshotReceived(json({{"pages", many}}), QJsonObject(), from, "P");
        emit f.manager()->pageSnapshotReceived(
            json({{"pages", QJsonArray{QJsonObject{{"pageId", QStringLiteral("short-%1").arg(round)}}}}}),
            QJsonObject(), from, "P");
    }
    QTRY_COMPARE(order.size(), 6);
    QCOMPARE(order, QStringList({"long-0", "short-0", "long-1", "short-1", "long-2", "short-2"}));
}

void TestSyncController::largeSnapshotRecordsAsTheParserReadsThem_data()
{
    // Records after a large attachment, as JSON text; and text at the end
    // of the large attachment's Base64.
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QByteArray>("bigTail");
    // No row says whether its text is valid. The test asks Qt's parser and expects the controller
    // to agree, so a row can be added without deciding that by hand.
    QTest::newRow("plain records") << QByteArray(R"({"attachmentId":"a","mimeType":"image/png"},{"attachmentId":"b"})")
                                   << QByteArray();
    QTest::newRow("blanks between tokens") << QByteArray(" { \"attachmentId\" : \"a\" ,\n\t\"x\":\"y\"\r} , {} ")
                                           << QByteArray();
    QTest::newRow("empty key and value") << QByteArray(R"({"":""})") << QByteArray();
    QTest::newRow("escaped quote") << QByteArray(R"({"attachmentId":"a\"b"})") << QByteArray();
    // The same letter as in "utf-8 text" below, written as an escape there and as raw bytes here;
    // both have to end up as one character.
    QTest::newRow("escaped letter") << QByteArray(R"({"attachmentId":"\u00e9"})") << QByteArray();
    // The escape stands for a capital I, so the key reads attachmentId once decoded. A comparison
    // of raw key bytes would miss it.
    QTest::newRow("escaped key") << QByteArray(R"({"attachment\u0049d":"a"})") << QByteArray();
    QTest::newRow("escaped slash") << QByteArray(R"({"attachmentId":"a\/b"})") << QByteArray();
    QTest::newRow("utf-8 text") << QByteArray("{\"attachmentId\":\"\xc3\xa9\"}") << QByteArray();
    // Just above the usual ASCII letters but not below 0x20, the range that JSON forbids as raw
    // bytes in a text.
    QTest::newRow("delete character") << QByteArray("{\"attachmentId\":\"a\x7f\"}") << QByteArray();
    QTest::newRow("number") << QByteArray(R"({"attachmentId":"a","size":12})") << QByteArray();
    QTest::newRow("flag and null") << QByteArray(R"({"ok":true,"none":null})") << QByteArray();
    QTest::newRow("nested values") << QByteArray(R"({"meta":{"k":"v"},"list":["x"]})") << QByteArray();
    // Whatever Qt's parser makes of a key given twice, the controller has to give the same value.
    QTest::newRow("repeated key") << QByteArray(R"({"attachmentId":"a","attachmentId":"b"})") << QByteArray();
    // A text and a number between the records: entries that are no objects must come out as the
    // parser gives them.
    QTest::newRow("not records") << QByteArray(R"("text",12,{"attachmentId":"a"})") << QByteArray();
    // A raw string literal, so the tail holds a backslash and an n, an escape inside the JSON
    // text. The last row puts a real tab byte in the same place.
    QTest::newRow("line breaks in the large text") << QByteArray(R"({"attachmentId":"a"})") << QByteArray(R"(\nQUJD)");
    QTest::newRow("raw control character") << QByteArray("{\"attachmentId\":\"a\x01\"}") << QByteArray();
    QTest::newRow("missing colon") << QByteArray(R"({"attachmentId" "a"})") << QByteArray();
    QTest::newRow("comma closing a record") << QByteArray(R"({"attachmentId":"a",})") << QByteArray();
    // The payload puts the closing bracket right after the records, so the list ends in a comma
    // and a bracket.
    QTest::newRow("comma closing the list") << QByteArray(R"({"attachmentId":"a"},)") << QByteArray();
    QTest::newRow("unknown escape") << QByteArray(R"({"attachmentId":"\q"})") << QByteArray();
    QTest::newRow("raw control in the large text") << QByteArray(R"({"attachmentId":"a"})") << QByteArray("\t");
}

void TestSyncController::largeSnapshotRecordsAsTheParserReadsThem()
{
    QFETCH(QByteArray, records);
    QFETCH(QByteArray, bigTail);
    Fixture f;
    // The large attachment comes first, so the records under test lie behind it. Its filler alone
    // is largeSnapshotBytes long, which puts the payload over that size. Q is a valid Base64
    // character.
    const QByteArray payload = R"({"attachments":[{"attachmentId":"big","dataBase64":")"
        + QByteArray(network::SyncManager::largeSnapshotBytes, 'Q') + bigTail + R"(","mimeType":"image/png"},)"
        + records + R"(],"pages":[],"v":3})";
    QJsonParseError error{};
    // The expected result: the same text read by Qt's own parser, error included.
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    QSignalSpy lists(f.controller.get(), &SyncController::attachmentSnapshotReceivedAttachments);
    QSignalSpy texts(f.controller.get(), &SyncController::pageSnapshotReceived);
    // The sync manager hands over a large text unparsed.
    if (error.error != QJsonParseError::NoError)
        QTest::ignoreMessage(QtWarningMsg, "SYNC: invalid PagesSnapshot JSON");
    emit f.manager()->pageSnapshotReceived(payload, QJsonObject(), Uuid::generate(), "P");
    // The plain text comes out for good and bad payloads alike, so it serves as the end mark. The
    // lists are read right after it, so they must have been sent by then.
    QTRY_COMPARE(texts.count(), 1);
    if (error.error != QJsonParseError::NoError) {
        // The large attachment in front is readable even in a bad payload. No list at all shows
        // that nothing is handed on from a text that fails further back.
        QCOMPARE(lists.count(), 0);
        return;
    }
    // The attachments may come in more than one signal, so the lists are joined in the order sent
    // and compared as a whole.
    QVariantList received;
    for (const QList<QVariant>& emitted : std::as_const(lists))
        received += emitted.at(0).toList();
    QCOMPARE(received, document.object().value("attachments").toArray().toVariantList());
}

void TestSyncController::applyingOffQueuesAndAppliesLater()
{
    // Records that arrive while the pairing dialog is open are kept and
    // applied once it closes; a reset drops them.
    Fixture f;
    ApplyStore store;
    f.controller->setDataStore(&store);
    f.controller->setApplyIncomingEnabled(false);
    QSignalSpy pages(f.controller.get(), &SyncController::pageSnapshotReceivedPages);
    f.receive(json({{"pages", QJsonArray{QJsonObject{{"pageId", "a"}, {"contentMarkdown", "x"}}}}}));
    // The signal is sent even while applying is off. What is held back is the call to the store.
    QCOMPARE(pages.count(), 1);
    // That nothing happens cannot be waited for, so the event loop gets 30 ms in which a wrong
    // call would show.
    QTest::qWait(30);
    QVERIFY(store.pages.isEmpty());
    f.controller->setApplyIncomingEnabled(true);
    QTRY_COMPARE(store.pages.size(), 1);

    f.controller->setApplyIncomingEnabled(false);
    f.receive(json({{"pages", QJsonArray{QJsonObject{{"pageId", "b"}, {"contentMarkdown", "y"}}}}}));
    // Drops page "b" while it is still queued, so turning applying on again has nothing to hand
    // over.
    f.controller->resetSyncSessionState();
    f.controller->setApplyIncomingEnabled(true);
    QTest::qWait(30);
    // Still the one call for page "a" from the first half.
    QCOMPARE(store.pages.size(), 1);
}

void TestSyncController::manifestInParts()
{
    Fixture f;
    QSignalSpy manifests(f.controller.get(), &SyncController::peerManifestReceived);
    const Uuid peer = Uuid::generate();
    // Builds one part with one page. Like the real last part, index count - 1 alone carries an
    // attachment, so the joined manifest must hold exactly one.
    auto part = [&](const QString& id, int index, int count, const QString& page) {
        QJsonObject o{{"manifestOnly", true},     {"manifestId", id},
                      {"manifestPart", index},    {"manifestParts", count},
                      {"pages", QJsonArray{}},    {"pageManifest", QJsonArray{QJsonObject{{"pageId", page}}}},
                      {"attachmentManifest", index == count - 1 ? QJsonArray{QJsonObject{{"attachmentId", "att"}}}
                                                                : QJsonArray{}}};
        f.receive(json(o), peer);
    };
    // Arrives as 2, 0, 1. Nothing is announced until the third part is there.
    part("m1", 2, 3, "c");
    part("m1", 0, 3, "a");
    QCOMPARE(manifests.count(), 0);
    part("m1", 1, 3, "b");
    QCOMPARE(manifests.count(), 1);
    QStringList ids;
    for (const QVariant& e : manifests.at(0).at(0).toMap().value("pageManifest").toList())
        ids << e.toMap().value("pageId").toString();
    // Joined by part number, not by arrival, which would have given c, a, b.
    QCOMPARE(ids, QStringList({"a", "b", "c"}));
    QCOMPARE(manifests.at(0).at(0).toMap().value("attachmentManifest").toList().size(), 1);

    // A newer id drops the older collection.
    part("m2", 0, 2, "x");
    part("m3", 0, 2, "w");
    part("m3", 1, 2, "z");
    QCOMPARE(manifests.count(), 2);
    // The matching half of m2, but its first part went when m3 began, so this one stands alone and
    // completes nothing.
    part("m2", 1, 2, "y");
    QCOMPARE(manifests.count(), 2);

    // More than 64 parts, or numbers out of range, are refused.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: manifest part dropped"));
    // One part over the limit. The bound keeps a peer from making the controller hold an endless
    // collection.
    part("m4", 0, 65, "q");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: manifest part dropped"));
    // With two parts the valid numbers are 0 and 1, so 2 is out of range.
    part("m4", 2, 2, "q");
    QCOMPARE(manifests.count(), 2);
}

void TestSyncController::manifestPartsExpireAndRestart()
{
    Fixture f;
    QSignalSpy manifests(f.controller.get(), &SyncController::peerManifestReceived);
    const Uuid peer = Uuid::generate();
    // The same manifest id each time, so that age alone decides whether two parts belong together.
    auto part = [&](int index) {
        f.receive(json({{"manifestOnly", true}, {"manifestId", "m"}, {"manifestPart", index}, {"manifestParts", 2},
                        {"pageManifest", QJsonArray{QJsonObject{{"pageId", QString::number(index)}}}}}),
                  peer);
    };
    part(0);
    // Moves the clock by exactly the limit, which already counts as expired. Part 0 is dropped,
    // and part 1 starts a new collection.
    f.now += SyncController::manifestPartsTimeoutMs;
    part(1);
    QCOMPARE(manifests.count(), 0);
    // Completes the collection that part 1 started. An expired id is not barred: the same manifest
    // can be sent again.
    part(0);
    QCOMPARE(manifests.count(), 1);
}

void TestSyncController::pairingIdentityOnlyWithASecret()
{
    Fixture f;
    QVERIFY(f.controller->configureTransientEphemeral("meeting", "Desk"));
    QSignalSpy identities(f.controller.get(), &SyncController::pairingIdentityReceived);
    const Uuid peer = Uuid::generate();
    const QString realId = QString::fromStdString(Uuid::generate().to_string());
    // A key of 32 bytes in Base64. The refused one below has 31, one byte short.
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    // The frame comes from the id "peer" but names another id inside. The sender's id belongs to
    // the session, the inner one to the device itself.
    auto send = [&](const QString& deviceId, const QString& publicKey) {
        f.receive(json({{"pages", QJsonArray{}},
                        {"pairingIdentity",
                         QJsonObject{{"deviceId", deviceId}, {"deviceName", " Phone "}, {"publicKey", publicKey}}}}),
                  peer);
    };
    // Complete and well formed, but no pairing is under way without a secret, so it must be
    // ignored.
    send(realId, key);
    QCOMPARE(identities.count(), 0);
    f.controller->setPairingSecret("123456");
    // Each of the next three has one thing wrong: the key's length, the id's form, and an id that
    // is this device's own.
    send(realId, QString::fromLatin1(QByteArray(31, 'k').toBase64()));
    send("not an id", key);
    send(QString::fromStdString(f.manager()->localDeviceId().to_string()), key);
    QCOMPARE(identities.count(), 0);
    send(realId, key);
    QCOMPARE(identities.count(), 1);
    const QString peerText = QString::fromStdString(peer.to_string());
    // The signal gives the session id first, then the id the device stated, then its name without
    // the blanks.
    QCOMPARE(identities.at(0).at(0).toString(), peerText);
    QCOMPARE(identities.at(0).at(1).toString(), realId);
    QCOMPARE(identities.at(0).at(2).toString(), QStringLiteral("Phone"));
    // Looked up by the session id, not by the stated one.
    const QVariantMap identity = f.controller->pairingIdentity(peerText);
    QCOMPARE(identity.value("deviceId").toString(), realId);
    QCOMPARE(identity.value("publicKey").toString(), key);
    f.controller->setPairingSecret(QString());
    QVERIFY(f.controller->pairingIdentity("unknown").isEmpty());
}

void TestSyncController::logsShowNoText()
{
    // Set before the controller is made, so that the debug lines, which say the most about a
    // payload, are written and checked too.
    qputenv("VORN_DEBUG_SYNC", "1");
    {
        // The lock ends with this block. Held any longer, the first line logged on this thread
        // would block in capture.
        QMutexLocker lock(&captureMutex);
        captured().clear();
    }
    previousHandler = qInstallMessageHandler(capture);
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    f.controller->setPairingSecret("secret-passphrase");
    // Covers the three places where a page carries the user's words: title, patch and full text.
    // Presence and the sending side follow below.
    f.receive(json({{"pages", QJsonArray{QJsonObject{{"pageId", "p"}, {"title", "Hidden title"},
                                                     {"contentPatch", "{\"ins\":\"private words\"}"}},
                                         QJsonObject{{"pageId", "q"}, {"contentMarkdown", "more private words"}}}}}));
    emit f.manager()->presenceReceived(Uuid::generate(), R"({"pageId":"p","titlePreview":"Hidden title"})");
    f.controller->sendPresence("p", 0, 1, true, "Hidden title");
    f.controller->sendPageSnapshot(QString::fromUtf8(
        json({{"pages", QJsonArray{QJsonObject{{"pageId", "p"}, {"contentPatch", "private words"}}}}})));
    // Put back before the lock is taken for the checks. A message logged under that lock would
    // otherwise wait for it without end.
    qInstallMessageHandler(previousHandler);
    qunsetenv("VORN_DEBUG_SYNC");
    QMutexLocker lock(&captureMutex);
    // Guards the loop below: with no captured lines it would pass without having checked anything.
    QVERIFY(captured().size() > 5);
    for (const QString& line : captured()) {
        QVERIFY2(!line.contains("private words"), qPrintable(line));
        QVERIFY2(!line.contains("Hidden title"), qPrintable(line));
        QVERIFY2(!line.contains("secret-passphrase"), qPrintable(line));
    }
}

void TestSyncController::retriesAtAFailingAddressLogOnce()
{
    {
        QMutexLocker lock(&captureMutex);
        captured().clear();
    }
    previousHandler = qInstallMessageHandler(capture);
    Fixture f;
    QVERIFY(f.controller->configure("Team", "Desk"));
    // Counts failed attempts: the manager reports a connection that could not be made with
    // peerDisconnected.
    QSignalSpy failed(f.manager(), &network::SyncManager::peerDisconnected);
    const QString peer = QString::fromStdString(Uuid::generate().to_string());
    // Lets the system pick a free port, then closes it as the probe goes out of scope, so a
    // connection to it is refused quickly.
    const auto closed_port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return int(probe.serverPort());
    };
    const auto dial = [&](int port) {
        // Read before the call, so a failure reported while connectToPeer is still running counts
        // as well.
        const qsizetype before = failed.size();
        f.controller->connectToPeer(peer, "127.0.0.1", port);
        return QTest::qWaitFor([&] { return failed.size() > before; }, 10000);
    };
    // Counts captured lines that contain the text. The lock is needed because network code may
    // still be logging.
    const auto count = [](const QString& text) {
        QMutexLocker lock(&captureMutex);
        return captured().filter(text).size();
    };
    const int first = closed_port();
    // Three attempts at the first address and two at the second make five, yet each kind of line
    // is expected twice.
    for (int i = 0; i < 3; ++i)
        QVERIFY(dial(first));
    const int second = closed_port();
    QVERIFY(dial(second));
    QVERIFY(dial(second));
    qInstallMessageHandler(previousHandler);
    // Once for the first address, once for the second.
    QCOMPARE(count("SYNC: connectToPeer deviceId="), 2);
    QCOMPARE(count("SYNC: connection failed peer_id="), 2);
    // The second port appears in one line for the attempt and one for the failure. Its repeated
    // attempt adds none.
    QCOMPARE(count(QStringLiteral("port= %1").arg(second)), 2);
}

// Runs the tests with a QCoreApplication: the event loop, timers and sockets work, and no display
// is needed.
QTEST_GUILESS_MAIN(TestSyncController)
#include "tst_sync_controller.moc"
