// Protects UDP discovery end to end: backends hearing each other, a silent
// device lost after 6 to 7 s, the bounds on what strangers can make a device
// keep, and the sync manager's automatic connection. Runs only inside a
// network namespace of its own (it re-runs itself under `unshare -rn`), so no
// datagram ever leaves the machine.

#include "discovery_datagram.h"
#include "network_namespace.h"
#include "sync_manager.h"
#include "udp_discovery_backend.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>


using namespace vorn;
using namespace vorn::network;

namespace {

ServiceInfo service(const QString& name, quint16 port = 40000)
{
    ServiceInfo info;
    info.device_id = Uuid::generate();
    info.device_name = name;
    info.port = port;
    info.workspace_name = "Team Notes";
    info.public_key_fingerprint = {1, 2, 3, 4, 5, 6, 7, 8};
    return info;
}

struct Heard {
    explicit Heard(UdpDiscoveryBackend& backend) : m_backend(backend)
    {
        backend.on_peer_discovered = [this](const PeerInfo& p) {
            discovered << p.device_id;
            lastSeen[p.device_id].start();
        };
        backend.on_peer_updated = [this](const PeerInfo& p) {
            updated << p.device_id;
            lastSeen[p.device_id].start();
        };
        backend.on_peer_lost = [this](const Uuid& id) {
            lost << id;
            lostAfterMs[id] = lastSeen[id].elapsed();
        };
    }
    ~Heard()
    {
        m_backend.on_peer_discovered = nullptr;
        m_backend.on_peer_updated = nullptr;
        m_backend.on_peer_lost = nullptr;
    }
    UdpDiscoveryBackend& m_backend;
    QList<Uuid> discovered, updated, lost;
    std::map<Uuid, QElapsedTimer> lastSeen;
    std::map<Uuid, qint64> lostAfterMs;
};

QByteArray datagram_for(const Uuid& id, int padding = 0)
{
    QJsonObject o{{"t", "vorn-sync"}, {"v", 1}, {"id", QString::fromStdString(id.to_string())}, {"ws", "w"}, {"port", 1}};
    if (padding)
        o.insert("pad", QString(padding, 'x'));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

class TestDiscoveryNetns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void twoBackendsHearEachOther();
    void silentBackendLostAfterSixToSevenSeconds();
    void strangersCannotGrowTheTable();
    void managerSkipsItselfAndConnectsOnce();
};

void TestDiscoveryNetns::initTestCase()
{
    if (qEnvironmentVariableIsSet("VORN_NETNS_UNAVAILABLE"))
        QSKIP(qPrintable(QStringLiteral("Discovery tests need a network namespace of their own, and `unshare -rn` with "
                                        "`ip` is not available here: %1")
                             .arg(qEnvironmentVariable("VORN_NETNS_UNAVAILABLE"))));
    // Refuse to send a single datagram unless only loopback exists.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        QVERIFY2(i.flags().testFlag(QNetworkInterface::IsLoopBack), qPrintable("not isolated: " + i.name()));
    qRegisterMetaType<Uuid>();
    qRegisterMetaType<PeerInfo>();
    qRegisterMetaType<uint16_t>("uint16_t");
}

void TestDiscoveryNetns::twoBackendsHearEachOther()
{
    UdpDiscoveryBackend x, y;
    Heard hx(x), hy(y);
    const ServiceInfo sx = service("X"), sy = service("Y");
    QVERIFY(x.start_browsing().is_ok());
    QVERIFY(y.start_browsing().is_ok());
    QVERIFY(x.start_advertising(sx).is_ok());
    QVERIFY(y.start_advertising(sy).is_ok());
    // The first announcement goes out at once; later ones every 1.5 s bring updates.
    QTRY_VERIFY_WITH_TIMEOUT(hx.discovered.contains(sy.device_id) && hy.discovered.contains(sx.device_id), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(hx.updated.contains(sy.device_id), 2500);
    QCOMPARE(hx.discovered.count(sy.device_id), 1);
    // Each hears itself too; telling itself apart is the consumer's business.
    QVERIFY(hx.discovered.contains(sx.device_id));

    // Stopping the browsing reports every device as lost and empties the table.
    x.stop_browsing();
    QCOMPARE(hx.lost.size(), 2);
    QCOMPARE(x.peerCount(), 0);
    QVERIFY(x.start_browsing().is_ok());
    QTRY_VERIFY_WITH_TIMEOUT(hx.discovered.count(sy.device_id) == 2, 2500);
}

void TestDiscoveryNetns::silentBackendLostAfterSixToSevenSeconds()
{
    UdpDiscoveryBackend listener, talker;
    Heard heard(listener);
    const ServiceInfo st = service("T");
    QVERIFY(listener.start_browsing().is_ok());
    QVERIFY(talker.start_advertising(st).is_ok());
    QTRY_VERIFY_WITH_TIMEOUT(heard.discovered.contains(st.device_id), 1000);
    QTest::qWait(1600);
    talker.stop_advertising();
    QTRY_VERIFY_WITH_TIMEOUT(heard.lost.contains(st.device_id), 9000);
    // Never before six seconds of silence; how late on a loaded machine is
    // left to the deadline above.
    const qint64 silence = heard.lostAfterMs[st.device_id];
    QVERIFY2(silence > 6000, qPrintable(QString::number(silence)));
}

void TestDiscoveryNetns::strangersCannotGrowTheTable()
{
    UdpDiscoveryBackend listener;
    Heard heard(listener);
    QVERIFY(listener.start_browsing().is_ok());
    QUdpSocket stranger;
    const Uuid big = Uuid::generate();
    stranger.writeDatagram(datagram_for(big, 5000), QHostAddress::LocalHost, UdpDiscoveryBackend::discoveryPort);
    stranger.writeDatagram("not a datagram", QHostAddress::LocalHost, UdpDiscoveryBackend::discoveryPort);
    const Uuid small = Uuid::generate();
    stranger.writeDatagram(datagram_for(small), QHostAddress::LocalHost, UdpDiscoveryBackend::discoveryPort);
    QTRY_VERIFY(heard.discovered.contains(small));
    QVERIFY(!heard.discovered.contains(big));
    QCOMPARE(heard.discovered.size(), 1);

    for (int i = 0; i < 300; ++i) {
        stranger.writeDatagram(datagram_for(Uuid::generate()), QHostAddress::LocalHost, UdpDiscoveryBackend::discoveryPort);
        if (i % 50 == 0)
            QTest::qWait(10);
    }
    QTRY_COMPARE(listener.peerCount(), UdpDiscoveryBackend::maxPeers);
    QTest::qWait(100);
    QCOMPARE(listener.peerCount(), UdpDiscoveryBackend::maxPeers);
    // A known device is still updated while the table is full.
    stranger.writeDatagram(datagram_for(small), QHostAddress::LocalHost, UdpDiscoveryBackend::discoveryPort);
    QTRY_VERIFY(heard.updated.contains(small));
}

void TestDiscoveryNetns::managerSkipsItselfAndConnectsOnce()
{
    // Discovery on for real here, inside the namespace only.
    qunsetenv("VORN_SYNC_DISABLE_DISCOVERY");
    const Uuid aId = Uuid::generate(), bId = Uuid::generate();
    SyncManager a, b;
    a.initialize(crypto::generate_key_pair(), "Team Notes", "A", aId);
    b.initialize(crypto::generate_key_pair(), "team  notes", "B", bId);
    a.setTrustedPeerIds({bId});
    QSignalSpy aDiscovered(&a, &SyncManager::peerDiscovered);
    QSignalSpy aConnected(&a, &SyncManager::peerConnected);
    QSignalSpy bApproval(&b, &SyncManager::peerApprovalRequired);
    QVERIFY(a.start(0));
    QVERIFY(b.start(0));
    QVERIFY(a.discoveryService()->isAdvertising() && a.discoveryService()->isBrowsing());
    QTRY_COMPARE_WITH_TIMEOUT(aConnected.size(), 1, 3000);
    QCOMPARE(aConnected[0][0].value<Uuid>(), bId);
    // Several more announcements: still one connection, and A never reports itself.
    QTest::qWait(3500);
    QCOMPARE(aConnected.size(), 1);
    QCOMPARE(bApproval.size(), 1);
    QVERIFY(aDiscovered.size() >= 3);
    for (const auto& args : aDiscovered)
        QCOMPARE(args[0].value<PeerInfo>().device_id, bId);
    QVERIFY(a.isPeerConnected(bId));
    a.stop();
    b.stop();
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
}

int main(int argc, char** argv)
{
    vorn::test::reexecInNetworkNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    TestDiscoveryNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_discovery_netns.moc"
