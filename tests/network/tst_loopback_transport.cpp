// Protects the in-process loopback transport and the sync manager's loopback
// mode: joining, queued delivery in order, detaching and renaming.

#include "loopback_sync_transport.h"
#include "sync_manager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vorn;
using namespace vorn::network;

namespace {

// Wires several SyncManager objects to one LoopbackSyncTransport inside a single process and
// checks what reaches each of them. A Node starts a manager on the transport and writes the
// signals it watches as text lines into events, in order of arrival. The tests join nodes by id
// with connectPeers or detach them, send through a manager or the transport, then compare events
// and peer counts. Delivery is queued, so nothing arrives until the event loop runs, which is why
// the checks wait first. The transport has to outlive its nodes, since each node detaches from its
// manager's transport when it is destroyed.
struct Node {
    Node(LoopbackSyncTransport& transport, const QString& name) : id(Uuid::generate())
    {
        manager.initialize(crypto::generate_key_pair(), "Team Notes", name, id);
        // Attached between initialize and start, so the manager already has its id when it joins
        // the transport and starts in loopback mode.
        manager.attachLoopbackTransport(&transport);
        manager.start(0);
        QObject::connect(&manager, &SyncManager::pageSnapshotReceived,
                         [this](const QByteArray& p, const QJsonObject&, const Uuid& from, const QString& fromName) {
                             // The three-argument arg() fills the placeholders in one pass, so a
                             // payload containing "%1" is not substituted again. Tests match this
                             // line whole, for example: snapshot, id of A, A, {"x":1}.
                             events << QStringLiteral("snapshot %1 %2 %3").arg(QString::fromStdString(from.to_string()), fromName,
                                                                               QString::fromUtf8(p));
                         });
        QObject::connect(&manager, &SyncManager::presenceReceived, [this](const Uuid&, const QByteArray& p) {
            events << QStringLiteral("presence %1").arg(QString::fromUtf8(p));
        });
        QObject::connect(&manager, &SyncManager::peerConnected, [this](const Uuid& peer) {
            events << QStringLiteral("connected %1").arg(QString::fromStdString(peer.to_string()));
        });
    }
    // Runs while the manager member is still whole.
    ~Node() { manager.attachLoopbackTransport(nullptr); }
    QString idText() const { return QString::fromStdString(id.to_string()); }
    Uuid id;
    SyncManager manager;
    QStringList events;
};

// Stops at the terminating zero and leaves it out, so "{}" gives 2 bytes.
std::vector<uint8_t> bytes(const char* text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

} // namespace

class TestLoopbackTransport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void edgeCases_data();
    void edgeCases();
    void managerModeDoesNotListen();
    void transportTraceLines();
};

void TestLoopbackTransport::initTestCase()
{
    // Has to be set before the first SyncManager is started.
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    qRegisterMetaType<Uuid>();
}

void TestLoopbackTransport::edgeCases_data()
{
    // The string picks the branch in edgeCases, so a new row needs a branch of its own there.
    QTest::addColumn<QString>("scenario");
    QTest::newRow("join with nil, same or unknown id is refused") << "refused";
    QTest::newRow("edges are unordered pairs") << "symmetric";
    QTest::newRow("fan-out follows the edges") << "fanout";
    QTest::newRow("detach removes the edges") << "detach";
    QTest::newRow("re-attach renames the sender") << "rename";
    QTest::newRow("message after join arrives after the notification") << "order";
    QTest::newRow("joined twice gives one peerConnected") << "twice";
}

void TestLoopbackTransport::edgeCases()
{
    QFETCH(QString, scenario);
    LoopbackSyncTransport t;
    // Declared after the transport, so the nodes are destroyed before it.
    Node a(t, "A"), b(t, "B"), c(t, "C");

    if (scenario == "refused") {
        QVERIFY(!t.connectPeers(Uuid(), a.id));
        QVERIFY(!t.connectPeers(a.id, a.id));
        QVERIFY(!t.connectPeers(a.id, Uuid::generate()));
        // Gives a wrongly queued notification time to arrive; without the wait the list would be
        // empty in any case.
        QTest::qWait(20);
        QVERIFY(a.events.isEmpty());
        QCOMPARE(t.connectedPeerCount(a.id), 0);
    } else if (scenario == "symmetric") {
        QVERIFY(t.connectPeers(b.id, a.id));
        QVERIFY(t.isConnected(a.id, b.id) && t.isConnected(b.id, a.id));
        QCOMPARE(LoopbackSyncTransport::edgeKey(a.id, b.id), LoopbackSyncTransport::edgeKey(b.id, a.id));
        // Joining an existing pair again succeeds and still leaves one edge, whichever id comes
        // first.
        QVERIFY(t.connectPeers(a.id, b.id));
        QCOMPARE(t.connectedPeerCount(a.id), 1);
        t.disconnectPeers(a.id, b.id);
        QVERIFY(!t.isConnected(b.id, a.id));
    } else if (scenario == "fanout") {
        t.connectPeers(a.id, b.id);
        t.connectPeers(a.id, c.id);
        QTRY_COMPARE(a.manager.connectedPeerCount(), 2);
        a.manager.sendPageSnapshot(bytes("{\"x\":1}"));
        b.manager.sendPresenceUpdate(bytes("{\"p\":2}"));
        // C has its connection and the snapshot, 2 events; A has two connections and B's presence,
        // 3 events.
        QTRY_COMPARE(c.events.size(), 2);
        QTRY_COMPARE(a.events.size(), 3);
        QCOMPARE(b.events.filter("snapshot").size(), 1);
        QCOMPARE(c.events.filter("snapshot").size(), 1);
        QVERIFY(b.events.contains(QStringLiteral("snapshot %1 A {\"x\":1}").arg(a.idText())));
        QCOMPARE(a.events.filter("presence").size(), 1);
        // B and C share no edge, and A does not pass B's presence on.
        QCOMPARE(c.events.filter("presence").size(), 0);
    } else if (scenario == "detach") {
        t.connectPeers(a.id, b.id);
        t.connectPeers(b.id, c.id);
        QCOMPARE(t.connectedPeerCount(b.id), 2);
        t.detach(a.id);
        QCOMPARE(t.connectedPeerCount(b.id), 1);
        QTRY_COMPARE(a.manager.connectedPeerCount(), 1); // managers are not told
        // Drops the earlier connection event, so the final check sees just what came after the
        // detach.
        a.events.clear();
        b.manager.sendPageSnapshot(bytes("{}"));
        QTRY_COMPARE(c.events.filter("snapshot").size(), 1);
        QTest::qWait(20);
        QVERIFY(a.events.isEmpty());
    } else if (scenario == "rename") {
        t.connectPeers(a.id, b.id);
        // Attaching a known id again keeps its edges. The receiver sees the transport's name for
        // the sender, not the "A" given to initialize.
        t.attach(a.id, "Renamed", &a.manager);
        a.manager.sendPageSnapshot(bytes("{}"));
        QTRY_VERIFY(b.events.contains(QStringLiteral("snapshot %1 Renamed {}").arg(a.idText())));
    } else if (scenario == "order") {
        t.connectPeers(a.id, b.id);
        // Sent before the event loop has run, so the connection notification is still waiting and
        // must be delivered first.
        t.send(a.id, MessageType::PagesSnapshot, bytes("{\"n\":1}"));
        QTRY_COMPARE(b.events.size(), 2);
        QCOMPARE(b.events[0], QStringLiteral("connected %1").arg(a.idText()));
        QVERIFY(b.events[1].endsWith("{\"n\":1}"));
    } else if (scenario == "twice") {
        t.connectPeers(a.id, b.id);
        t.connectPeers(b.id, a.id);
        // A fixed wait, because waiting for a count of 1 would end before a second notification
        // could show up.
        QTest::qWait(30);
        QCOMPARE(a.events.filter("connected").size(), 1);
        QCOMPARE(b.events.filter("connected").size(), 1);
        QVERIFY(a.manager.isPeerConnected(b.id));
    }
}

void TestLoopbackTransport::managerModeDoesNotListen()
{
    LoopbackSyncTransport t;
    Node a(t, "A"), b(t, "B");
    QVERIFY(a.manager.isSyncing());
    QCOMPARE(a.manager.listeningPort(), quint16(0));
    t.connectPeers(a.id, b.id);
    QTRY_VERIFY(b.manager.isPeerConnected(a.id));
    // Created after the join, so it counts just the change made by stop().
    QSignalSpy peers(&a.manager, &SyncManager::peersChanged);
    a.manager.stop();
    QCOMPARE(a.manager.connectedPeerCount(), 0);
    QCOMPARE(peers.size(), 1);
    // Messages to a stopped manager from a peer it no longer counts are dropped.
    b.manager.sendPageSnapshot(bytes("{}"));
    QTest::qWait(20);
    QVERIFY(a.events.filter("snapshot").isEmpty());
}

void TestLoopbackTransport::transportTraceLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.jsonl");
    // Set before the transport and managers exist; the inner block destroys them before the
    // variable is removed and the file is read.
    qputenv("VORN_SYNC_TRACE_PATH", path.toUtf8());
    {
        LoopbackSyncTransport t;
        Node a(t, "A"), b(t, "B");
        t.connectPeers(a.id, b.id);
        QTRY_VERIFY(a.manager.isPeerConnected(b.id));
        a.manager.sendPageSnapshot(bytes("{\"pages\":[]}"));
        QTRY_COMPARE(b.events.filter("snapshot").size(), 1);
    }
    qunsetenv("VORN_SYNC_TRACE_PATH");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QJsonObject> lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    // One send and one receipt: joining leaves no line of its own. The payload {"pages":[]} is 12
    // bytes long.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].value("event").toString(), QStringLiteral("transport_send"));
    QCOMPARE(lines[0].value("bytes").toInt(), 12);
    QCOMPARE(lines[0].value("peerCount").toInt(), 1);
    QCOMPARE(lines[0].value("messageType").toString(), QStringLiteral("PagesSnapshot"));
    QCOMPARE(lines[1].value("event").toString(), QStringLiteral("transport_rx"));
    QCOMPARE(lines[1].value("bytes").toInt(), 12);
    QVERIFY(!lines[1].value("peerId").toString().isEmpty());
}

// Provides the QCoreApplication whose event loop carries the queued deliveries.
QTEST_GUILESS_MAIN(TestLoopbackTransport)
#include "tst_loopback_transport.moc"
