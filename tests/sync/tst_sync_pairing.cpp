// Pairing by code end to end, the test playing the pairing dialog: two
// temporary controllers under fresh identities prove the code, tell each
// other their installations' ids and keys, the live controllers then trust
// and pin each other and sync. A wrong code saves nothing; a device that
// copies a paired id but not its key is refused; a device paired before
// pins existed is asked about like a stranger; pins hold from the moment
// the store opens; a mismatch at an address only a datagram gave is only
// logged; no log line holds the code, page text or titles.

#include "SyncController.h"
#include "sync_devices.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace vorn;
using sync_test::Device;
using vorn::ui::SyncController;

namespace {

QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex);
        logLines.append(message);
    }
    if (previousHandler && type >= QtWarningMsg)
        previousHandler(type, context, message);
}

// The pairing dialog's temporary controller of one device.
struct PairingRun {
    std::unique_ptr<SyncController> controller;
    QList<QVariantMap> identities;
    int proofFailures = 0;

    PairingRun(const Device& device, const QString& code, int approvalDelayMs = 0)
    {
        controller = device.install.makeController(nullptr);
        QVERIFY(controller->configureTransientEphemeral(QStringLiteral("meeting-workspace"), device.name));
        controller->setPairingSecret(code);
        // The dialog approves peers at once while its pairing runs.
        QObject::connect(controller.get(), &SyncController::peerApprovalRequired, controller.get(),
                         [c = controller.get(), approvalDelayMs](const QString& id) {
                             if (approvalDelayMs == 0)
                                 c->approvePeer(id, true);
                             else
                                 QTimer::singleShot(approvalDelayMs, c, [c, id] { c->approvePeer(id, true); });
                         });
        QObject::connect(controller.get(), &SyncController::pairingIdentityReceived, controller.get(),
                         [this](const QString& peerId) { identities.append(controller->pairingIdentity(peerId)); });
        QObject::connect(controller.get(), &SyncController::pairingProofFailed, controller.get(),
                         [this] { ++proofFailures; });
        QVERIFY(controller->startSync());
    }
    // What the dialog saves when pairing completes.
    void saveInto(Device& device)
    {
        for (const QVariantMap& identity : identities)
            device.store->savePairedDevice(identity.value("deviceId").toString(), identity.value("deviceName").toString(),
                                           device.workspace, identity.value("publicKey").toString());
    }
};

QString paired_key(Device& device, const QString& id)
{
    for (const QVariant& entry : device.store->getPairedDevices())
        if (entry.toMap().value("deviceId").toString() == id)
            return entry.toMap().value("publicKey").toString();
    return QStringLiteral("<none>");
}

} // namespace

class TestSyncPairing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment("tst_sync_pairing"); }
    void pairByCodeThenSync();
    void identitiesMeetWhenOneSideApprovesLater();
    void wrongCodeSavesNothing();
    void copiedIdWithoutItsKeyIsRefused();
    void rowWithoutKeyIsAStranger();
    void pinsHoldFromTheStoreOpening();
    void datagramChangesNothingStored();
    void mismatchAtADiscoveredAddressIsOnlyLogged();
    void proposalsOfAProvenPeerArriveAsSnapshots_data();
    void proposalsOfAProvenPeerArriveAsSnapshots();
};

void TestSyncPairing::pairByCodeThenSync()
{
    const QString code = QStringLiteral("483920");
    qputenv("VORN_DEBUG_SYNC", "1");
    {
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    previousHandler = qInstallMessageHandler(capture);

    Device a("Desk"), b("Laptop");
    QVERIFY(a.ready && b.ready);
    {
        PairingRun runA(a, code);
        PairingRun runB(b, code);
        runB.controller->connectToHostWithPort("127.0.0.1", runA.controller->listeningPort());
        QTRY_VERIFY_WITH_TIMEOUT(runA.identities.size() == 1 && runB.identities.size() == 1, 5000);
        // Each learnt the other's installation, not the pairing identity.
        QCOMPARE(runA.identities.first().value("deviceId").toString(), b.id());
        QCOMPARE(runA.identities.first().value("deviceName").toString(), QStringLiteral("Laptop"));
        QCOMPARE(runB.identities.first().value("deviceId").toString(), a.id());
        QCOMPARE(runB.identities.first().value("publicKey").toString(), a.publicKey());
        runA.saveInto(a);
        runB.saveInto(b);
        runA.controller->setPairingSecret(QString());
        runB.controller->setPairingSecret(QString());
    }
    QCOMPARE(paired_key(a, b.id()), b.publicKey());
    QCOMPARE(paired_key(b, a.id()), a.publicKey());

    // The live controllers trust the saved ids and their pins.
    QVERIFY(a.start() && b.start());
    b.connectTo(a);
    QTRY_VERIFY_WITH_TIMEOUT(a.connectedTo(b) && b.connectedTo(a), 5000);
    QCOMPARE(a.controller->peerPublicKey(b.id()), b.publicKey());
    QTest::qWait(300);
    const QString pageId = a.newPage("Secret plans title", "confidential page text\n");
    a.controller->notifyLocalContentChanged();
    QTRY_COMPARE_WITH_TIMEOUT(b.text(pageId), QStringLiteral("confidential page text\n"), 3000);
    a.edit(pageId, "confidential page text\nmore confidential words\n");
    QTRY_COMPARE_WITH_TIMEOUT(b.text(pageId), QStringLiteral("confidential page text\nmore confidential words\n"), 3000);
    a.controller->sendPresence(pageId, 0, 3, true, "Secret plans title");
    QTRY_COMPARE(b.controller->remoteCursorPageId(), pageId);

    qInstallMessageHandler(previousHandler);
    qunsetenv("VORN_DEBUG_SYNC");
    QMutexLocker lock(&logMutex);
    QVERIFY(logLines.size() > 20);
    for (const QString& line : logLines) {
        QVERIFY2(!line.contains(code), qPrintable(line));
        QVERIFY2(!line.contains("confidential"), qPrintable(line));
        QVERIFY2(!line.contains("Secret plans"), qPrintable(line));
        QVERIFY2(!line.contains(a.publicKey()) && !line.contains(b.publicKey()), qPrintable(line));
    }
}

void TestSyncPairing::identitiesMeetWhenOneSideApprovesLater()
{
    // The dialog may ask its user first: A's identity then reaches B before
    // B approved the connection, and B's answer brings it again.
    Device a("Desk"), b("Laptop");
    PairingRun runA(a, "777777");
    PairingRun runB(b, "777777", 300);
    runB.controller->connectToHostWithPort("127.0.0.1", runA.controller->listeningPort());
    QTRY_VERIFY_WITH_TIMEOUT(runA.identities.size() == 1 && runB.identities.size() == 1, 5000);
    QCOMPARE(runB.identities.first().value("deviceId").toString(), a.id());
    QCOMPARE(runA.identities.first().value("deviceId").toString(), b.id());
}

void TestSyncPairing::wrongCodeSavesNothing()
{
    Device a("Desk"), b("Laptop");
    PairingRun runA(a, "111111");
    PairingRun runB(b, "222222");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: pairing proof failed"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: pairing proof failed"));
    runB.controller->connectToHostWithPort("127.0.0.1", runA.controller->listeningPort());
    QTRY_VERIFY_WITH_TIMEOUT(runA.proofFailures >= 1 && runB.proofFailures >= 1, 5000);
    QTest::qWait(200);
    QVERIFY(runA.identities.isEmpty() && runB.identities.isEmpty());
    runA.saveInto(a);
    runB.saveInto(b);
    QVERIFY(a.store->getPairedDevices().isEmpty());
    QVERIFY(b.store->getPairedDevices().isEmpty());
    QCOMPARE(runA.controller->peerCount(), 0);
}

void TestSyncPairing::proposalsOfAProvenPeerArriveAsSnapshots_data()
{
    QTest::addColumn<bool>("asSnapshots");
    QTest::addColumn<bool>("locked");
    QTest::newRow("switch on, open proposal") << true << false;
    QTest::newRow("switch on, locked proposal") << true << true;
    QTest::newRow("switch off, open proposal") << false << false;
    QTest::newRow("switch off, locked proposal") << false << true;
}

// Two pairing dialogs exchange proposals for a workspace other than the
// meeting one, in the shape of a pairing request or response. With the
// switch on, every such payload of a peer that proved the code reaches the
// other side as it was sent, and nothing is answered for it.
void TestSyncPairing::proposalsOfAProvenPeerArriveAsSnapshots()
{
    QFETCH(bool, asSnapshots);
    QFETCH(bool, locked);
    Device a("Desk"), b("Laptop");
    PairingRun runA(a, "135790");
    PairingRun runB(b, "135790");
    runA.controller->setPairingPayloadsAsSnapshots(asSnapshots);
    runB.controller->setPairingPayloadsAsSnapshots(asSnapshots);
    QSignalSpy receivedByA(runA.controller.get(), &SyncController::pageSnapshotReceived);
    QSignalSpy receivedByB(runB.controller.get(), &SyncController::pageSnapshotReceived);
    runB.controller->connectToHostWithPort("127.0.0.1", runA.controller->listeningPort());
    QTRY_VERIFY_WITH_TIMEOUT(runA.identities.size() == 1 && runB.identities.size() == 1, 5000);
    QTest::qWait(200);
    receivedByA.clear();
    receivedByB.clear();
    const QString state = QStringLiteral(
        R"({"v":3,"workspaceId":"meeting-workspace","full":false,"pages":[],"deletedPages":[],"notebooks":[],)"
        R"("deletedNotebooks":[],"attachments":[],"workspaceProposal":"Shared Workspace",)"
        R"("workspaceDecisionLocked":%1,"deviceName":"Desk"})").arg(locked ? "true" : "false");
    runA.controller->sendPageSnapshot(state);
    const auto holds = [](const QSignalSpy& spy, const QString& needle) {
        for (const QList<QVariant>& call : spy)
            if (call.at(0).toString().contains(needle))
                return true;
        return false;
    };
    if (asSnapshots) {
        QTRY_VERIFY_WITH_TIMEOUT(holds(receivedByB, state), 3000);
        QTest::qWait(300);
        QVERIFY(!holds(receivedByA, QStringLiteral("pairingRejected")));
    } else {
        QTest::qWait(500);
        QVERIFY(!holds(receivedByB, QStringLiteral("Shared Workspace")));
    }
}

void TestSyncPairing::copiedIdWithoutItsKeyIsRefused()
{
    Device a("Desk"), b("Laptop");
    QVERIFY(a.start());
    a.trust(b);
    b.trust(a);
    QVERIFY(b.start());
    // The impostor has A's id in its settings but a key of its own.
    Device impostor("Desk");
    {
        QSettings settings(impostor.install.settingsFile(), QSettings::IniFormat);
        settings.setValue("sync/device_id", a.id());
    }
    QVERIFY(impostor.controller->configure("Team", "Desk"));
    impostor.trust(b);
    QVERIFY(impostor.start());
    const QString pageId = impostor.newPage("Injected", "from the impostor\n");
    QSignalSpy mismatches(b.controller.get(), &SyncController::peerKeyMismatch);
    QSignalSpy connections(b.controller.get(), &SyncController::peerConnected);
    impostor.connectTo(b);
    QTRY_COMPARE_WITH_TIMEOUT(mismatches.count(), 1, 5000);
    QCOMPARE(mismatches.at(0).at(0).toString(), a.id());
    QTest::qWait(500);
    QCOMPARE(connections.count(), 0);
    QVERIFY(b.store->getPage(pageId).isEmpty());
    QCOMPARE(paired_key(b, a.id()), a.publicKey());
}

void TestSyncPairing::rowWithoutKeyIsAStranger()
{
    // A row that names A but holds no key (saved after A's connection went,
    // or from before pins): anyone who knows the id could claim it.
    Device a("Desk"), b("Laptop");
    a.trust(b);
    b.store->savePairedDevice(a.id(), a.name, b.workspace);
    const QString fromA = a.newPage("From A", "written on A\n");
    const QString fromB = b.newPage("From B", "written on B\n");
    QSignalSpy approvals(b.controller.get(), &SyncController::peerApprovalRequired);
    QVERIFY(a.start() && b.start());
    a.connectTo(b);
    QTRY_COMPARE_WITH_TIMEOUT(approvals.count(), 1, 5000);
    QCOMPARE(approvals.at(0).at(0).toString(), a.id());
    QTest::qWait(500);
    // Asked about, not let in: no key learned, nothing sent or applied.
    QVERIFY(!b.connectedTo(a));
    QCOMPARE(paired_key(b, a.id()), QString());
    QVERIFY(b.store->getPage(fromA).isEmpty());
    QVERIFY(a.store->getPage(fromB).isEmpty());

    // The user allows it with the key shown: that key becomes the pin.
    const QString shown = b.controller->peerPublicKey(a.id());
    QCOMPARE(shown, a.publicKey());
    QVERIFY(!b.controller->peerKeyFingerprint(a.id()).isEmpty());
    b.store->setPairedDeviceKey(a.id(), shown);
    b.controller->approvePeer(a.id(), true);
    QTRY_VERIFY_WITH_TIMEOUT(b.connectedTo(a), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(b.text(fromA), QStringLiteral("written on A\n"), 5000);
}

void TestSyncPairing::pinsHoldFromTheStoreOpening()
{
    // B's controller exists before its store opens, as the window's does.
    Device a("Desk");
    sync_test::Installation installB;
    const QString dbB = installB.dir.filePath(QStringLiteral("vorn.db"));
    auto useB = [&] {
        qputenv("VORN_DB_PATH", dbB.toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", installB.dir.filePath(QStringLiteral("attachments")).toUtf8());
    };
    useB();
    {
        ui::DataStore earlier;
        QVERIFY(earlier.initialize());
        earlier.savePairedDevice(a.id(), QStringLiteral("desk"), QStringLiteral("Team"), a.publicKey());
    }
    ui::DataStore storeB;
    auto controllerB = installB.makeController(&storeB);
    QVERIFY(controllerB->configure(QStringLiteral("Team"), QStringLiteral("Laptop")));
    useB();
    QVERIFY(storeB.initialize());
    const QVariantList rowBefore = storeB.getPairedDevices();
    QVERIFY(controllerB->startSync());
    QSignalSpy mismatches(controllerB.get(), &SyncController::peerKeyMismatch);
    QSignalSpy approvals(controllerB.get(), &SyncController::peerApprovalRequired);

    // Another key under the paired id, at once after the start.
    Device impostor("impostor");
    {
        QSettings settings(impostor.install.settingsFile(), QSettings::IniFormat);
        settings.setValue("sync/device_id", a.id());
    }
    QVERIFY(impostor.controller->configure("Team", "impostor"));
    QVERIFY(impostor.start());
    impostor.controller->connectToPeer(installB.deviceId(), QStringLiteral("127.0.0.1"), controllerB->listeningPort());
    QTRY_COMPARE_WITH_TIMEOUT(mismatches.count(), 1, 5000);
    QCOMPARE(mismatches.at(0).at(0).toString(), a.id());
    QCOMPARE(approvals.count(), 0);
    QCOMPARE(storeB.getPairedDevices(), rowBefore);

    // The paired device itself is let in without being asked about.
    QVERIFY(a.start());
    a.controller->connectToPeer(installB.deviceId(), QStringLiteral("127.0.0.1"), controllerB->listeningPort());
    QTRY_VERIFY_WITH_TIMEOUT(controllerB->isPeerConnected(a.id()), 5000);
    QCOMPARE(approvals.count(), 0);
    controllerB.reset();
}

void TestSyncPairing::mismatchAtADiscoveredAddressIsOnlyLogged()
{
    // A datagram names A at the impostor's address: B dials it and meets
    // another key under A's id. That is no reason to offer removing A.
    Device a("Desk"), b("Laptop");
    b.trust(a);
    b.store->updatePairedDeviceEndpoint(a.id(), "10.0.0.5", 47888);
    QVERIFY(b.start());
    Device impostor("Desk");
    {
        QSettings settings(impostor.install.settingsFile(), QSettings::IniFormat);
        settings.setValue("sync/device_id", a.id());
    }
    QVERIFY(impostor.controller->configure("Team", "Desk"));
    QVERIFY(impostor.start());
    network::PeerInfo datagram;
    datagram.device_id = *Uuid::parse(a.id().toStdString());
    datagram.device_name = "Desk";
    datagram.address = QHostAddress("127.0.0.1");
    datagram.port = quint16(impostor.port());
    datagram.workspace_name = "Team";
    emit b.controller->syncManager()->peerDiscovered(datagram);
    QSignalSpy mismatches(b.controller.get(), &SyncController::peerKeyMismatch);
    QSignalSpy identities(b.controller.get(), &SyncController::peerIdentityMismatch);
    QSignalSpy gone(b.controller.get(), &SyncController::peerDisconnected);
    b.controller->connectToPeer(a.id(), "127.0.0.1", impostor.port());
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, 5000);
    QTest::qWait(200);
    QCOMPARE(mismatches.count(), 0);
    QCOMPARE(identities.count(), 0);
    QVERIFY(!b.connectedTo(a));

    // The same refusal at the stored endpoint is offered for re-pairing.
    b.store->updatePairedDeviceEndpoint(a.id(), "127.0.0.1", impostor.port());
    b.controller->connectToPeer(a.id(), "127.0.0.1", impostor.port());
    QTRY_COMPARE_WITH_TIMEOUT(mismatches.count(), 1, 5000);
}

void TestSyncPairing::datagramChangesNothingStored()
{
    // Anyone on the network can send a datagram under a paired id: it may
    // list the device, never rename it or move its endpoint.
    Device a("Desk"), b("Laptop");
    a.trust(b);
    a.store->updatePairedDeviceEndpoint(b.id(), "10.0.0.5", 47888);
    const QVariantList before = a.store->getPairedDevices();
    network::PeerInfo datagram;
    datagram.device_id = *Uuid::parse(b.id().toStdString());
    datagram.device_name = "<b>Evil</b>";
    datagram.address = QHostAddress("10.6.6.6");
    datagram.port = 1234;
    datagram.workspace_name = "Team";
    QSignalSpy changed(a.store.get(), &ui::DataStore::pairedDevicesChanged);
    emit a.controller->syncManager()->peerDiscovered(datagram);
    QCOMPARE(a.controller->discoveredPeers().size(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(a.store->getPairedDevices(), before);
}

QTEST_GUILESS_MAIN(TestSyncPairing)
#include "tst_sync_pairing.moc"
