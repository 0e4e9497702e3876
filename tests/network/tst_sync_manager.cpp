// Protects the sync manager on loopback TCP: Hello, trust and key pins,
// approval before any data, repeated Hellos and unsolicited answers, trust-set
// changes, duplicate connections, the limits before authentication, fan-out.

#include "network_test_support.h"
#include "sync_manager.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <random>

using namespace vorn;
using namespace vorn::network;
using vorn::test::RawPeer;

namespace {

// Copies the key into the QByteArray form that setTrustedPeerKeys() takes and peerStaticKey()
// returns.
QByteArray key_array(const crypto::Key32& key)
{
    return QByteArray(reinterpret_cast<const char*>(key.data()), 32);
}

// One device with a known identity that records what its manager reports. It does not listen until
// start() is called, so a test can set trust or shorter deadlines first. key and id are declared
// before manager and are therefore ready when initialize() uses them.
struct Device {
    // The defaults give each device its own id and key pair. Passing fixedId builds a second
    // device that claims an existing id but holds another key.
    explicit Device(const QString& name, const QString& workspace = QStringLiteral("Team Notes"), Uuid fixedId = Uuid::generate(),
                    crypto::KeyPair pair = crypto::generate_key_pair())
        : key(pair), id(fixedId)
    {
        manager.initialize(key, workspace, name, id);
        manager.setAuthenticationTimeouts(3000, 3000);
        // The handlers are connected before start(), so errors raised while starting are recorded
        // as well. They capture this, so a Device must stay where it was built.
        QObject::connect(&manager, &SyncManager::error, [this](const QString& e) { errors << e; });
        QObject::connect(&manager, &SyncManager::pageSnapshotReceived,
                         [this](const QByteArray& p, const QJsonObject&, const Uuid& from, const QString&) {
                             // Keeps the sender's id next to the bytes, so tests can check who a
                             // snapshot came from as well as what it held.
                             snapshots << qMakePair(from, p);
                         });
    }
    quint16 start()
    {
        manager.start(0);
        return manager.listeningPort();
    }
    // Replaces the whole trust set and the whole pin map instead of adding to them. With pin set
    // to false the peers are trusted by id alone, and any pins set earlier are cleared.
    void trust(std::initializer_list<const Device*> peers, bool pin = true)
    {
        std::set<Uuid> ids;
        std::map<Uuid, QByteArray> pins;
        for (const Device* d : peers) {
            ids.insert(d->id);
            if (pin)
                pins[d->id] = key_array(d->key.public_key);
        }
        manager.setTrustedPeerIds(ids);
        manager.setTrustedPeerKeys(pins);
    }
    // The other device must have been started, because its port is known only then. Unlike the
    // dials in the pairing tests, this one names the real id and passes false for both flags.
    void connectTo(const Device& other)
    {
        manager.connectToEndpoint(other.id, QStringLiteral("127.0.0.1"), other.manager.listeningPort(), false, false);
    }

    crypto::KeyPair key;
    Uuid id;
    SyncManager manager;
    QStringList errors;
    QList<QPair<Uuid, QByteArray>> snapshots;
};

// Builds the Hello a raw peer sends by hand. The id is whatever the test chooses, so a peer can
// claim any identity, including that of the receiving device.
QJsonObject hello(const Uuid& id, const QString& workspace = QStringLiteral("Team Notes"), int port = 0)
{
    return QJsonObject{{"id", QString::fromStdString(id.to_string())},
                       {"name", "raw"},
                       {"port", port},
                       {"ws", workspace},
                       {"wsName", workspace}};
}

std::vector<uint8_t> payload(const QByteArray& text)
{
    return test::bytes_of(text);
}

// Pairing messages travel as PagesSnapshot frames. The true workspaceDecisionLocked field is what
// makes this one an answer; pairing_request() is the same object with false.
QJsonObject pairing_response(const QString& workspace)
{
    return QJsonObject{{"attachments", QJsonArray()}, {"deletedNotebooks", QJsonArray()}, {"deletedPages", QJsonArray()},
                       {"deviceName", "raw"},         {"full", false},                  {"notebooks", QJsonArray()},
                       {"pages", QJsonArray()},       {"v", 3},                         {"workspaceDecisionLocked", true},
                       {"workspaceId", workspace},    {"workspaceProposal", workspace}};
}

QJsonObject pairing_request(const QString& workspace)
{
    QJsonObject o = pairing_response(workspace);
    o.insert("workspaceDecisionLocked", false);
    return o;
}

// A raw peer connected to `device` and known to it under `id`, with its Hello accepted.
std::unique_ptr<RawPeer> raw_peer_with_hello(Device& device, const Uuid& id, bool pinned)
{
    // The raw peer has a key pair of its own, so its public key can be pinned before it connects.
    // Pinning after the Hello would leave the peer waiting for approval.
    auto peer = std::make_unique<RawPeer>(crypto::NoiseRole::Initiator);
    if (pinned) {
        std::map<Uuid, QByteArray> pins{{id, key_array(peer->key().public_key)}};
        // Replaces the device's earlier trust set, so a peer trusted before this call is no longer
        // in it.
        device.manager.setTrustedPeerIds({id});
        device.manager.setTrustedPeerKeys(pins);
    }
    peer->connectTo(device.manager.listeningPort());
    // QVERIFY cannot be used here, as it returns without a value. A failed handshake gives a null
    // pointer instead, and callers check it with QVERIFY(peer).
    if (!QTest::qWaitFor([&] { return peer->ready(); }, 5000))
        return nullptr;
    // Returns once the Hello has been sent, without waiting for the device to handle it. Callers
    // have to wait for the effect they need, such as isPeerConnected().
    peer->sendJson(MessageType::Hello, hello(id));
    return peer;
}

} // namespace

// Each slot builds its own devices on loopback with ports picked by the system, so the tests do
// not depend on each other. Checks that something did not happen wait for a short time first,
// since an immediate check would prove nothing.
class TestSyncManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pinnedPeersApprovedBothWaysAndSnapshotArrives();
    void sameIdWithAnotherKeyIsRefused();
    void trustedWithoutPinWaitsForApproval();
    void untrustedOutgoingPeerGetsNothing();
    void secondHelloChangesNothing();
    void unsolicitedPairingResponseIsDropped();
    void unapprovedLargeSnapshotDroppedUnparsed();
    void peersAwaitingApprovalAreBounded();
    void endpointOnlyTrustChangeKeepsConnections();
    void pinChangeDropsOnlyThatPeer();
    void bothSidesKeepTheSameDuplicate();
    void tooManyConnectionsWithoutHello();
    void silentAuthenticatedPeerDroppedAtHelloDeadline();
    void oversizedSnapshotRefusedBeforeSending();
    void pingAnsweredOnlyWhenApproved();
    void connectToEndpointRefusals();
    void refusedOutgoingConnection();
    void unreachablePeerLoggedOncePerChange();
    void establishedLineNamesThePeer();
    void stopClosesWithoutPeerDisconnected();
    void randomHellosAndSnapshotsNeverCrash();
    void takenPortFallsBackToAnEphemeralOne();
    void diagnosticsCarryNoPageText();
    void workspaceNormalisation_data();
    void workspaceNormalisation();
    void fingerprint();
};

void TestSyncManager::initTestCase()
{
    // Managers here must never announce on a real network, however the test is started.
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    // QSignalSpy stores signal arguments as QVariant, which needs these types to be known to Qt.
    // uint16_t is registered by its written name because it is only an alias.
    qRegisterMetaType<Uuid>();
    qRegisterMetaType<PeerInfo>();
    qRegisterMetaType<MessageType>();
    qRegisterMetaType<std::vector<uint8_t>>();
    qRegisterMetaType<uint16_t>("uint16_t");
}

void TestSyncManager::pinnedPeersApprovedBothWaysAndSnapshotArrives()
{
    Device a("A"), b("B");
    a.start();
    b.start();
    // Trust is needed on both sides, since each manager decides for itself whether to approve the
    // other.
    a.trust({&b});
    b.trust({&a});
    QSignalSpy aConnected(&a.manager, &SyncManager::peerConnected);
    QSignalSpy bConnected(&b.manager, &SyncManager::peerConnected);
    QSignalSpy bApproval(&b.manager, &SyncManager::peerApprovalRequired);
    a.connectTo(b);
    QTRY_COMPARE(aConnected.size(), 1);
    QTRY_COMPARE(bConnected.size(), 1);
    QCOMPARE(aConnected[0][0].value<Uuid>(), b.id);
    QCOMPARE(bConnected[0][0].value<Uuid>(), a.id);
    // A peer whose key matches its pin is approved at once, without asking the user, even on the
    // side that was dialled.
    QCOMPARE(bApproval.size(), 0);
    QVERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));
    QCOMPARE(a.manager.peerStaticKey(b.id), key_array(b.key.public_key));

    // Both directions use the one connection that A opened, and the bytes must arrive unchanged.
    a.manager.sendPageSnapshot(payload(R"({"pages":[{"pageId":"p1"}]})"));
    b.manager.sendPageSnapshot(payload(R"({"pages":[{"pageId":"p2"}]})"));
    QTRY_COMPARE(b.snapshots.size(), 1);
    QTRY_COMPARE(a.snapshots.size(), 1);
    QCOMPARE(b.snapshots[0].first, a.id);
    QCOMPARE(b.snapshots[0].second, QByteArray(R"({"pages":[{"pageId":"p1"}]})"));
    QVERIFY(a.errors.isEmpty() && b.errors.isEmpty());
}

void TestSyncManager::sameIdWithAnotherKeyIsRefused()
{
    Device a("A"), b("B");
    a.start();
    b.start();
    a.trust({&b});
    b.trust({&a});
    a.connectTo(b);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));

    // An impostor copies B's id (as announced) but cannot have B's private key.
    Device impostor("B", "Team Notes", b.id);
    impostor.start();
    // The impostor trusts A, so the refusal can come only from A's side.
    impostor.trust({&a}, false);
    QSignalSpy mismatch(&a.manager, &SyncManager::peerKeyMismatch);
    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    impostor.manager.connectToEndpoint(a.id, QStringLiteral("127.0.0.1"), a.manager.listeningPort(), false, false);
    // A compares the key proved in the handshake with the pin stored for the claimed id. The id
    // matches B here, but the key does not.
    QTRY_COMPARE(mismatch.size(), 1);
    QCOMPARE(mismatch[0][0].value<Uuid>(), b.id);
    QCOMPARE(mismatch[0][2].toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(a.errors.contains(QStringLiteral("Peer key mismatch: device %1 at 127.0.0.1:%2 presented another key. Re-pair required.")
                                  .arg(QString::fromStdString(b.id.to_string()))
                                  .arg(mismatch[0][3].toInt())));
    impostor.manager.sendPageSnapshot(payload(R"({"pages":[{"pageId":"stolen"}]})"));
    QTest::qWait(200);
    QVERIFY(a.snapshots.isEmpty());
    // The real B is still connected and approved; only the impostor's temporary entry went.
    QVERIFY(a.manager.isPeerConnected(b.id));
    for (const auto& args : disconnected)
        QVERIFY(args[0].value<Uuid>() != b.id);
    // Shows that A can still receive, so the empty list above came from the refusal and not from a
    // broken path.
    b.manager.sendPageSnapshot(payload(R"({"pages":[]})"));
    QTRY_COMPARE(a.snapshots.size(), 1);
    QCOMPARE(a.snapshots[0].first, b.id);
}

void TestSyncManager::trustedWithoutPinWaitsForApproval()
{
    Device a("A"), b("B");
    a.start();
    b.start();
    a.trust({&b}, false);
    b.trust({&a}, false);
    QSignalSpy approval(&a.manager, &SyncManager::peerApprovalRequired);
    b.connectTo(a);
    // Without a pin or a discovery listing, an incoming trusted peer waits
    // for approval, and nothing it sends arrives meanwhile.
    QTRY_COMPARE(approval.size(), 1);
    // The two sides differ: B dialled a trusted id and counts A as connected, while A still waits
    // for approval of the incoming side. Waiting for B here makes sure that the snapshot below is
    // really sent.
    QTRY_VERIFY(b.manager.isPeerConnected(a.id));
    b.manager.sendPageSnapshot(payload(R"({"pages":[{"pageId":"early"}]})"));
    QTest::qWait(100);
    QVERIFY(!a.manager.isPeerConnected(b.id));
    QVERIFY(a.snapshots.isEmpty());
    a.manager.approvePeer(b.id, true);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id));
}

// The trust is one-sided: C trusts A, but A has only dialled C. Dialling a device does not make it
// a target for data.
void TestSyncManager::untrustedOutgoingPeerGetsNothing()
{
    Device a("A"), c("C");
    a.start();
    c.start();
    c.trust({&a});
    QSignalSpy approval(&a.manager, &SyncManager::peerApprovalRequired);
    QSignalSpy helloAtC(&c.manager, &SyncManager::peerHelloReceived);
    a.connectTo(c);
    // Both Hellos must be through before anything is sent; otherwise the empty results could come
    // from a connection that was not ready.
    QTRY_COMPARE(approval.size(), 1);
    QTRY_COMPARE(helloAtC.size(), 1);
    // Before and after its Hello, an outgoing connection to an untrusted device is no target.
    QCOMPARE(a.manager.connectedPeerCount(), 0);
    a.manager.sendPageSnapshot(payload(R"({"pages":[{"pageId":"secret"}]})"));
    a.manager.sendPresenceUpdate(payload(R"({"pageId":"secret"})"));
    QSignalSpy presence(&c.manager, &SyncManager::presenceReceived);
    QTest::qWait(200);
    QVERIFY(c.snapshots.isEmpty());
    QCOMPARE(presence.size(), 0);
}

void TestSyncManager::secondHelloChangesNothing()
{
    Device a("A");
    a.start();
    const Uuid x = Uuid::generate();
    const Uuid y = Uuid::generate();
    QSignalSpy hellos(&a.manager, &SyncManager::peerHelloReceived);
    auto peer = raw_peer_with_hello(a, x, true);
    QVERIFY(peer);
    QTRY_VERIFY(a.manager.isPeerConnected(x));
    // Y is trusted too; a second Hello naming it must not move the approved entry.
    a.manager.setTrustedPeerIds({x, y});
    // One Hello names another trusted id, the other names A itself. Both are ignored, and neither
    // closes the connection.
    peer->sendJson(MessageType::Hello, hello(y));
    peer->sendJson(MessageType::Hello, hello(a.id));
    QTest::qWait(200);
    // Only the first Hello was announced, so the identity of a connection is fixed from then on.
    QCOMPARE(hellos.size(), 1);
    QVERIFY(a.manager.isPeerConnected(x));
    QVERIFY(!a.manager.isPeerConnected(y));
    QVERIFY(!peer->closed());
}

void TestSyncManager::unsolicitedPairingResponseIsDropped()
{
    Device a("A");
    a.start();
    const Uuid x = Uuid::generate();
    auto peer = raw_peer_with_hello(a, x, true);
    QVERIFY(peer);
    QTRY_VERIFY(a.manager.isPeerConnected(x));
    QSignalSpy responses(&a.manager, &SyncManager::pairingResponseReceived);
    // The peer is approved, so its approval is not the obstacle. The answer is dropped because A
    // has no open request to it.
    peer->sendJson(MessageType::PagesSnapshot, pairing_response("Team Notes"));
    QTest::qWait(150);
    QCOMPARE(responses.size(), 0);
    QVERIFY(a.snapshots.isEmpty());

    // Asked once: the first answer counts, a second one is dropped again.
    a.manager.sendPairingRequest(x, "Team Notes");
    // The first frame is A's own Hello and the second is the request.
    QTRY_COMPARE(peer->received.size(), 2);
    QCOMPARE(peer->received[0].first, MessageType::Hello);
    QCOMPARE(peer->received[1].first, MessageType::PagesSnapshot);
    const QJsonObject request = QJsonDocument::fromJson(peer->received[1].second).object();
    QCOMPARE(request.value("workspaceProposal").toString(), QStringLiteral("Team Notes"));
    // The default of true makes the check fail if the field is missing, instead of reading a
    // missing field as false.
    QCOMPARE(request.value("workspaceDecisionLocked").toBool(true), false);
    // The first answer uses up the open request, so the second is unsolicited again although it is
    // identical.
    peer->sendJson(MessageType::PagesSnapshot, pairing_response("Team Notes"));
    peer->sendJson(MessageType::PagesSnapshot, pairing_response("Team Notes"));
    QTRY_COMPARE(responses.size(), 1);
    QTest::qWait(150);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(responses[0][1].toBool(), true);
    // The accepted answer is also delivered as a page snapshot. The count of one shows that
    // neither of the dropped answers reached that path.
    QCOMPARE(a.snapshots.size(), 1);
}

// Before approval a peer may send a small pairing request but nothing large. The test sends one of
// each and checks that only the small one is reported.
void TestSyncManager::unapprovedLargeSnapshotDroppedUnparsed()
{
    Device listener("L", "");
    listener.start();
    const Uuid x = Uuid::generate();
    auto peer = raw_peer_with_hello(listener, x, false);
    QVERIFY(peer);
    QSignalSpy requests(&listener.manager, &SyncManager::pairingRequestReceived);
    QSignalSpy hellos(&listener.manager, &SyncManager::peerHelloReceived);
    // The connection can be looked up under x only after the Hello has been handled, and the watch
    // below needs that lookup.
    QTRY_COMPARE(hellos.size(), 1);
    test::BufferWatch watch;
    watch.attach(listener.manager.peerConnection(x));
    QJsonObject big = pairing_request("Team Notes");
    // The padding adds 1048576 characters, which takes an otherwise valid request over the limit
    // for unapproved peers. Size is the only thing that separates it from the next one.
    big.insert("padding", QString(1024 * 1024, 'x'));
    peer->sendJson(MessageType::PagesSnapshot, big);
    // This request arrives only if the manager skipped exactly the large frame and stayed in step
    // with the stream.
    peer->sendJson(MessageType::PagesSnapshot, pairing_request("Team Notes"));
    QTRY_COMPARE(requests.size(), 1);
    QTest::qWait(100);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][4].toString(), QStringLiteral("Team Notes"));
    QVERIFY(listener.snapshots.isEmpty());
    // The large frame was read past, never held.
    QVERIFY2(watch.largest <= std::size_t(SyncManager::maxUnapprovedSnapshotBytes) + 1024,
             qPrintable(QString::number(watch.largest)));
}

void TestSyncManager::peersAwaitingApprovalAreBounded()
{
    Device a("A");
    a.start();
    QSignalSpy approvals(&a.manager, &SyncManager::peerApprovalRequired);
    std::vector<std::unique_ptr<RawPeer>> peers;
    // The loop runs once more than the limit, so the last peer is the one too many.
    for (int i = 0; i <= SyncManager::maxPeersAwaitingApproval; ++i) {
        auto peer = raw_peer_with_hello(a, Uuid::generate(), false);
        QVERIFY(peer);
        // Waiting for each approval signal before adding the next peer fixes the order, so the
        // peer that gets closed is certain to be the last.
        if (i < SyncManager::maxPeersAwaitingApproval)
            QTRY_COMPARE(approvals.size(), i + 1);
        // The list keeps the peers alive. Destroying one would end its connection and free its
        // place among those waiting.
        peers.push_back(std::move(peer));
    }
    // One more than may wait is closed without being offered for approval.
    QTRY_VERIFY(peers.back()->closed());
    QTest::qWait(100);
    QCOMPARE(approvals.size(), SyncManager::maxPeersAwaitingApproval);
    for (int i = 0; i < SyncManager::maxPeersAwaitingApproval; ++i)
        QVERIFY(!peers[std::size_t(i)]->closed());

    // Nobody approves: each waiting peer goes at its deadline.
    Device b("B");
    // Set before the peer connects, so that its wait runs on the short deadline.
    b.manager.setApprovalTimeout(200);
    b.start();
    QSignalSpy waiting(&b.manager, &SyncManager::peerApprovalRequired);
    auto late = raw_peer_with_hello(b, Uuid::generate(), false);
    QVERIFY(late);
    QTRY_COMPARE(waiting.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(late->closed(), 10000);
}

// Setting the same trust again must leave three kinds of connection alone: an approved peer, a
// socket still in its handshake and a stranger waiting for approval.
void TestSyncManager::endpointOnlyTrustChangeKeepsConnections()
{
    Device a("A"), b("B");
    a.start();
    b.start();
    a.trust({&b});
    b.trust({&a});
    a.connectTo(b);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id));
    // A socket that connected and has not finished its handshake.
    QTcpSocket handshaking;
    // A plain TCP socket that sends nothing stays in the handshake stage. The 3000 ms deadline
    // from the constructor leaves room for the checks below.
    handshaking.connectToHost(QHostAddress::LocalHost, a.manager.listeningPort());
    QVERIFY(handshaking.waitForConnected(3000));
    // An untrusted peer waiting for approval.
    const Uuid stranger = Uuid::generate();
    RawPeer waiting(crypto::NoiseRole::Initiator);
    waiting.connectTo(a.manager.listeningPort());
    QTRY_VERIFY(waiting.ready());
    QSignalSpy approval(&a.manager, &SyncManager::peerApprovalRequired);
    waiting.sendJson(MessageType::Hello, hello(stranger));
    QTRY_COMPARE(approval.size(), 1);

    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    a.trust({&b}); // the same set again, as after an endpoint update
    QTest::qWait(150);
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(handshaking.state(), QAbstractSocket::ConnectedState);
    QVERIFY(!waiting.closed());
    // Approval still works, so the waiting entry itself survived the update and not just its
    // socket.
    a.manager.approvePeer(stranger, true);
    QTRY_VERIFY(a.manager.isPeerConnected(stranger));

    // B leaving the set drops B, and only B.
    a.manager.setTrustedPeerIds({});
    // Checked without waiting, because the peer is dropped inside setTrustedPeerIds() itself. The
    // stranger stays although it is not in the set either, since it was approved by hand.
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected[0][0].value<Uuid>(), b.id);
    QVERIFY(a.manager.isPeerConnected(stranger));
}

void TestSyncManager::pinChangeDropsOnlyThatPeer()
{
    Device a("A"), b("B"), c("C");
    a.start();
    b.start();
    c.start();
    a.trust({&b, &c});
    b.trust({&a});
    c.trust({&a});
    a.connectTo(b);
    a.connectTo(c);
    QTRY_COMPARE(a.manager.connectedPeerCount(), 2);
    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    // B is re-paired with another key; C's pin stays.
    a.manager.setTrustedPeerKeys({{b.id, key_array(crypto::generate_key_pair().public_key)}, {c.id, key_array(c.key.public_key)}});
    // Again checked at once: the drop happens within the call. The trusted ids did not change, so
    // B goes only because its key no longer matches the new pin, while C is given the same pin as
    // before.
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected[0][0].value<Uuid>(), b.id);
    QVERIFY(a.manager.isPeerConnected(c.id));
}

void TestSyncManager::bothSidesKeepTheSameDuplicate()
{
    // Which of the two connections finishes first varies from run to run, so several rounds give
    // different orders a chance to occur.
    for (int round = 0; round < 5; ++round) {
        Device a("A"), b("B");
        a.start();
        b.start();
        a.trust({&b});
        b.trust({&a});
        QSignalSpy aDropped(&a.manager, &SyncManager::peerDisconnected);
        QSignalSpy bDropped(&b.manager, &SyncManager::peerDisconnected);
        // Both sides dial before either connection is complete, which creates two connections
        // between the same pair.
        a.connectTo(b);
        b.connectTo(a);
        QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));
        // The condition above can already hold with the first connection. This pause lets the
        // second one arrive and be settled.
        QTest::qWait(200);
        // Each side dropped one connection, and the same one: the survivors are one TCP connection.
        QVERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));
        QCOMPARE(a.manager.connectedPeerCount(), 1);
        QCOMPARE(b.manager.connectedPeerCount(), 1);
        // If A had kept one connection and B the other, each would have closed the one its peer
        // kept, and nothing could arrive. Snapshots in both directions show that they agree.
        a.manager.sendPageSnapshot(payload("{}"));
        b.manager.sendPageSnapshot(payload("{}"));
        QTRY_COMPARE(a.snapshots.size(), 1);
        QTRY_COMPARE(b.snapshots.size(), 1);
        QVERIFY(aDropped.size() >= 1 && bDropped.size() >= 1);
    }
}

void TestSyncManager::tooManyConnectionsWithoutHello()
{
    Device a("A");
    a.start();
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Fills the limit exactly. The sockets never start a handshake, so each keeps its place until
    // the deadline.
    for (int i = 0; i < SyncManager::maxEntriesWithoutHello; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, a.manager.listeningPort());
        QVERIFY(sockets.back()->waitForConnected(3000));
    }
    // waitForConnected() returns once the system has accepted the connection, which can be before
    // the manager has seen it. The pause lets the manager count all of them before the extra one
    // comes.
    QTest::qWait(100);
    QTcpSocket extra;
    QSignalSpy closed(&extra, &QTcpSocket::disconnected);
    extra.connectToHost(QHostAddress::LocalHost, a.manager.listeningPort());
    QVERIFY(extra.waitForConnected(3000));
    // The newcomer is closed and the older ones stay, so the limit does not push out connections
    // that came first.
    QTRY_COMPARE(closed.size(), 1);
    for (const auto& s : sockets)
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
}

void TestSyncManager::silentAuthenticatedPeerDroppedAtHelloDeadline()
{
    Device a("A");
    // The first value is the handshake deadline and the second the Hello deadline. Only the second
    // is short here, so the peer has ample time to finish its handshake and is then dropped for
    // its silence.
    a.manager.setAuthenticationTimeouts(3000, 300);
    a.start();
    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    RawPeer peer(crypto::NoiseRole::Initiator);
    peer.connectTo(a.manager.listeningPort());
    QTRY_VERIFY(peer.ready());
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 3000);
    QTRY_VERIFY(peer.closed());

    // A socket that never starts the handshake is closed at the handshake deadline.
    a.manager.setAuthenticationTimeouts(300, 300);
    QTcpSocket mute;
    QSignalSpy muteClosed(&mute, &QTcpSocket::disconnected);
    mute.connectToHost(QHostAddress::LocalHost, a.manager.listeningPort());
    QTRY_COMPARE_WITH_TIMEOUT(muteClosed.size(), 1, 3000);
}

void TestSyncManager::oversizedSnapshotRefusedBeforeSending()
{
    Device a("A"), b("B");
    a.start();
    b.start();
    a.trust({&b});
    b.trust({&a});
    a.connectTo(b);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));
    // The tag added by sealing counts towards the frame payload, so the largest message is
    // maxFramePayload minus frameTagBytes. One byte more is the smallest size that must be
    // refused.
    const std::vector<uint8_t> huge(maxFramePayload - frameTagBytes + 1, ' ');
    a.manager.sendPageSnapshot(huge);
    // The error is there as soon as the call returns, and comparing the whole list shows that it
    // is reported just once.
    QCOMPARE(a.errors, QStringList{QStringLiteral("Sync message too large (%1 bytes)").arg(huge.size())});
    QTest::qWait(300);
    QVERIFY(b.snapshots.isEmpty());
    QVERIFY(b.errors.isEmpty());
    // The refusal happens before anything is written, so the connection stays usable.
    QVERIFY(a.manager.isPeerConnected(b.id));
}

void TestSyncManager::pingAnsweredOnlyWhenApproved()
{
    Device a("A");
    a.start();
    const Uuid stranger = Uuid::generate();
    auto unapproved = raw_peer_with_hello(a, stranger, false);
    QVERIFY(unapproved);
    unapproved->send(MessageType::Ping, {});
    QTest::qWait(150);
    // Only A's own Hello came back.
    QCOMPARE(unapproved->received.size(), 1);
    QCOMPARE(unapproved->received[0].first, MessageType::Hello);

    // This replaces the trust set with the new peer. The stranger is still waiting and is not
    // counted as connected, so the expected count is one.
    auto approved = raw_peer_with_hello(a, Uuid::generate(), true);
    QVERIFY(approved);
    QTRY_COMPARE(a.manager.connectedPeerCount(), 1);
    approved->send(MessageType::Ping, {});
    // The Hello comes first, then the Pong, which has no payload.
    QTRY_COMPARE(approved->received.size(), 2);
    QCOMPARE(approved->received[1], qMakePair(MessageType::Pong, QByteArray()));
}

void TestSyncManager::connectToEndpointRefusals()
{
    Device a("A");
    // The manager is never started: these refusals need no listening port. The calls try a nil id,
    // the device's own id, a host of blanks only and an id that was never seen.
    a.manager.connectToEndpoint(Uuid(), "127.0.0.1", 1, false, false);
    a.manager.connectToEndpoint(a.id, "127.0.0.1", 1, false, false);
    a.manager.connectToEndpoint(Uuid::generate(), "   ", 1, false, false);
    a.manager.connectToPeer(Uuid::generate());
    // Four calls give three errors: the nil id and the device's own id produce only one between
    // them.
    QCOMPARE(a.errors, (QStringList{"Invalid peer device ID", "Invalid peer host", "Peer not found"}));
    QCOMPARE(a.manager.connectedPeerCount(), 0);
    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    a.manager.disconnectFromPeer(Uuid::generate());
    QCOMPARE(disconnected.size(), 0);
}

void TestSyncManager::refusedOutgoingConnection()
{
    // Listening and closing again yields a port that was free a moment ago, so the dial is refused
    // quickly instead of running into a timeout.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    Device a("A");
    const Uuid target = Uuid::generate();
    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    a.manager.connectToEndpoint(target, "127.0.0.1", port, false, false);
    // An attempt that never got through still ends with peerDisconnected, under the id the caller
    // asked for. Callers can rely on it to learn that a dial is over.
    QTRY_COMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected[0][0].value<Uuid>(), target);
    // Only the second error is compared, since it names the endpoint.
    QCOMPARE(a.errors.size(), 2);
    QCOMPARE(a.errors[1], QStringLiteral("Failed to connect to 127.0.0.1:%1").arg(port));
}

namespace {

// A loopback port nobody listens on.
quint16 closed_port()
{
    // The server is destroyed on return, which releases the port again.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Keeps the order of the log, so an index into the result says when a line was written relative to
// the others.
QStringList lines_with(const test::LogCapture& capture, const QString& text)
{
    QStringList found;
    for (const QString& line : capture.lines()) {
        if (line.contains(text))
            found << line;
    }
    return found;
}

} // namespace

void TestSyncManager::unreachablePeerLoggedOncePerChange()
{
    // Created before the devices, so that it sees everything they log.
    test::LogCapture capture;
    Device a("A"), b("B");
    a.start();
    a.trust({&b});
    b.trust({&a});
    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    // Runs one attempt to its end. peerDisconnected marks that end, so the helper waits for the
    // count to rise above its earlier value; it returns false if that takes longer than ten
    // seconds.
    const auto dial = [&](quint16 port) {
        const qsizetype before = disconnected.size();
        a.manager.connectToEndpoint(b.id, QStringLiteral("127.0.0.1"), port, false, false);
        return QTest::qWaitFor([&] { return disconnected.size() > before; }, 10000);
    };
    const QString failed = QStringLiteral("SYNC: connection failed peer_id=");

    // Retries at one address: the address tried, once.
    const quint16 first = closed_port();
    for (int i = 0; i < 3; ++i)
        QVERIFY(dial(first));
    QStringList lines = lines_with(capture, failed);
    QCOMPARE(lines.size(), 1);
    // The blank after each equals sign and the quotes around the address come from the way QDebug
    // prints its values, and the expected text has to match them.
    QVERIFY2(lines[0].contains(QStringLiteral("endpoint= \"127.0.0.1\" port= %1").arg(first)), qPrintable(lines[0]));
    // The caller still hears of every attempt.
    QCOMPARE(a.errors.count(QStringLiteral("Failed to connect to 127.0.0.1:%1").arg(first)), 3);

    // Another address is another state.
    const quint16 second = closed_port();
    // Of these two attempts only the first adds a line, which brings the total from one to two.
    QVERIFY(dial(second));
    QVERIFY(dial(second));
    lines = lines_with(capture, failed);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(QStringLiteral("port= %1").arg(second)), qPrintable(lines[1]));

    // Reached in between: failing at the old address again is news.
    b.start();
    a.connectTo(b);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id));
    // Read while B is still listening, so the port can be dialled after the stop.
    const quint16 port = b.manager.listeningPort();
    b.manager.stop();
    QTRY_VERIFY(!a.manager.isPeerConnected(b.id));
    QVERIFY(dial(second));
    QVERIFY(dial(port));
    QVERIFY(dial(port));
    lines = lines_with(capture, failed);
    // The connection cleared the remembered failure, so the second address is logged again as line
    // three. B's old port is new as a failure and gives line four; repeating it adds nothing.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[2].contains(QStringLiteral("port= %1").arg(second)), qPrintable(lines[2]));
    QVERIFY2(lines[3].contains(QStringLiteral("port= %1").arg(port)), qPrintable(lines[3]));
}

void TestSyncManager::establishedLineNamesThePeer()
{
    test::LogCapture capture;
    Device a("Alpha Laptop"), b("Bravo Desk");
    a.start();
    b.start();
    a.trust({&b});
    b.trust({&a});
    a.connectTo(b);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));
    // Passing both strings to one arg() call fills the two places together, so a percent sign in a
    // name could not be taken for a place marker.
    const QString line = QStringLiteral("SYNC: connection established peer_id= \"%1\" peer_name= \"%2\"");
    // The dialling side and the side that was dialled.
    QVERIFY2(capture.contains(line.arg(QString::fromStdString(b.id.to_string()), QStringLiteral("Bravo Desk"))),
             qPrintable(capture.lines().join('\n')));
    QVERIFY2(capture.contains(line.arg(QString::fromStdString(a.id.to_string()), QStringLiteral("Alpha Laptop"))),
             qPrintable(capture.lines().join('\n')));
}

void TestSyncManager::stopClosesWithoutPeerDisconnected()
{
    Device a("A"), b("B");
    a.start();
    b.start();
    a.trust({&b});
    b.trust({&a});
    a.connectTo(b);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));
    QSignalSpy disconnected(&a.manager, &SyncManager::peerDisconnected);
    QSignalSpy syncing(&a.manager, &SyncManager::syncingChanged);
    QSignalSpy peers(&a.manager, &SyncManager::peersChanged);
    QSignalSpy bLost(&b.manager, &SyncManager::peerDisconnected);
    a.manager.stop();
    // The checks follow stop() without a wait, so the signals and the cleared count must be
    // complete when it returns.
    QCOMPARE(syncing.size(), 1);
    QCOMPARE(peers.size(), 1);
    // A local stop is not reported as the loss of a peer. The other side does see one, as bLost
    // shows below.
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(a.manager.connectedPeerCount(), 0);
    // Stopping ends the connections but keeps the trust set, so the manager can be started again
    // without being told its peers.
    QVERIFY(a.manager.isTrustedPeer(b.id));
    QTRY_COMPARE(bLost.size(), 1);
    QVERIFY(a.manager.start(0));
    // Starting a manager that is already running succeeds too.
    QVERIFY(a.manager.start(0));
}

void TestSyncManager::randomHellosAndSnapshotsNeverCrash()
{
    test::LogCapture quiet;
    // The fixed seed repeats the same choices on each run; ids, keys and timing still vary.
    std::mt19937 rng(4242);
    Device a("A");
    a.start();
    const QStringList allowedErrors{"Peer workspace mismatch", "Peer identity mismatch", "Peer key mismatch",
                                    "The remote host closed the connection"};
    QSignalSpy requests(&a.manager, &SyncManager::pairingRequestReceived);
    QSignalSpy responses(&a.manager, &SyncManager::pairingResponseReceived);
    const Uuid trusted = Uuid::generate();
    int connections = 0;
    for (int batch = 0; batch < 30; ++batch) {
        auto peer = std::make_unique<RawPeer>(crypto::NoiseRole::Initiator);
        a.manager.setTrustedPeerIds({trusted});
        // Each batch pins the same id to the key of its new peer. The connection from the batch
        // before no longer matches and is dropped, so the batches do not pile up.
        a.manager.setTrustedPeerKeys({{trusted, key_array(peer->key().public_key)}});
        peer->connectTo(a.manager.listeningPort());
        QVERIFY(QTest::qWaitFor([&] { return peer->ready(); }, 5000));
        ++connections;
        QByteArray stream;
        for (int i = 0; i < 100; ++i) {
            // Two thirds of the texts are Hellos; the rest are split evenly between pairing
            // requests and answers.
            QByteArray text = QJsonDocument(rng() % 3 ? hello(trusted) : (rng() % 2 ? pairing_request("Team Notes")
                                                                                       : pairing_response("Team Notes")))
                                  .toJson(QJsonDocument::Compact);
            // One quarter each: cut short, one bit flipped, about a tenth of the bytes replaced,
            // or left intact. The intact ones keep the normal paths busy between the broken ones.
            switch (rng() % 4) {
            case 0: text.truncate(int(rng() % text.size())); break;
            case 1: text[int(rng() % text.size())] ^= char(1u << (rng() % 8)); break;
            case 2:
                for (auto& c : text)
                    if (rng() % 10 == 0)
                        c = char(rng());
                break;
            default: break;
            }
            // The text is damaged before sealing, so the frame still decrypts and the bad content
            // reaches the parser. The type is drawn separately, so a Hello text may also arrive
            // marked as a snapshot.
            stream += peer->sealedFrame(rng() % 2 ? MessageType::Hello : MessageType::PagesSnapshot, text);
        }
        // The frames must go out in the order they were sealed, because each Noise message uses
        // the next counter value. One large write also makes the receiver find the frame borders
        // itself.
        peer->writeRaw(stream);
        QTest::qWait(30);
    }
    QTest::qWait(100);
    QVERIFY(connections == 30);
    // Matches by prefix, since the messages may go on with details such as an id or address. Any
    // other error text fails the test.
    for (const QString& e : a.errors) {
        bool ok = false;
        for (const QString& prefix : allowedErrors)
            ok = ok || e.startsWith(prefix);
        QVERIFY2(ok, qPrintable(e));
    }
    // Nobody asked: no pairing answer got through.
    QCOMPARE(responses.size(), 0);
    // Every snapshot that arrived was from the one trusted id.
    for (const auto& s : a.snapshots)
        QCOMPARE(s.first, trusted);
}

void TestSyncManager::takenPortFallsBackToAnEphemeralOne()
{
    QTcpServer holder;
    // Holds the port on all interfaces for the whole test, so the manager cannot bind it.
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    Device a("A");
    QVERIFY(a.manager.start(holder.serverPort()));
    QVERIFY(a.manager.listeningPort() != 0);
    QVERIFY(a.manager.listeningPort() != holder.serverPort());
    // Falling back to another port counts as success: start() returns true and no error is
    // reported. Callers have to read listeningPort() to learn the port in use.
    QVERIFY(a.errors.isEmpty());
}

void TestSyncManager::diagnosticsCarryNoPageText()
{
    // Set before the managers exist and removed after they are gone, since the environment is
    // shared by the whole process.
    qputenv("VORN_DEBUG_SYNC", "1");
    {
        test::LogCapture capture;
        Device a("A"), b("B");
        a.start();
        b.start();
        a.trust({&b});
        b.trust({&a});
        a.connectTo(b);
        QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));
        QSignalSpy presence(&b.manager, &SyncManager::presenceReceived);
        a.manager.sendPresenceUpdate(payload(R"({"pageId":"p1","titlePreview":"Quarterly secrets"})"));
        a.manager.sendPageSnapshot(payload(R"({"pages":[{"pageId":"p1","title":"Quarterly secrets","contentMarkdown":"Private words"}]})"));
        QTRY_COMPARE(presence.size(), 1);
        QTRY_COMPARE(b.snapshots.size(), 1);
        // Proves that the diagnostics were on and handled the message; without it, a silent log
        // would pass the search below.
        QVERIFY(capture.contains("SYNC: msg PresenceUpdate decoded"));
        for (const QString& line : capture.lines())
            QVERIFY2(!line.contains("Quarterly") && !line.contains("Private words"), qPrintable(line));
    }
    qunsetenv("VORN_DEBUG_SYNC");
}

// Supplies the rows for workspaceNormalisation(), which Qt Test runs once for each. Blanks at the
// ends, runs of blanks, tabs, line breaks and letter case must not matter, and a name of blanks
// only equals the empty one.
void TestSyncManager::workspaceNormalisation_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("match");
    QTest::newRow("case and blanks") << "  Team   Notes " << "team notes" << true;
    QTest::newRow("tabs") << "Team\t\nNotes" << "TEAM NOTES" << true;
    QTest::newRow("other words") << "Team Notes" << "Team Todo" << false;
    QTest::newRow("empty") << "   " << "" << true;
}

void TestSyncManager::workspaceNormalisation()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, match);
    // Compares the two results with each other and not with a fixed text, so the test settles
    // which names match but leaves the normalised form open.
    QCOMPARE(normalize_workspace_name(a) == normalize_workspace_name(b), match);
}

void TestSyncManager::fingerprint()
{
    crypto::Key32 key{};
    QCOMPARE(public_key_fingerprint(key), std::vector<uint8_t>(8, 0));
    key[0] = 1;
    // Only the first key byte differs from the check above, yet two of the eight output bytes
    // change, so one key byte affects more than one place in the fingerprint.
    QCOMPARE(public_key_fingerprint(key), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0}));
}

QTEST_GUILESS_MAIN(TestSyncManager)
#include "tst_sync_manager.moc"
