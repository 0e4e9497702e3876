// Protects the discovery datagram, Base64 and the discovery service's device
// list (no sockets here; the UDP backend runs in tst_discovery_netns).

#include "discovery.h"
#include "discovery_datagram.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <random>

using namespace vorn;
using namespace vorn::network;

namespace {

// Lower case without braces, the form to_string() gives, because decode() compares its result with
// this text.
const QString deviceId = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0");

// The base for the decode rows: it must pass as it stands, so that a row's error comes from its
// one change. ws and wsDisplay differ, which shows which of them was used.
QJsonObject valid_datagram()
{
    return QJsonObject{{"t", "vorn-sync"}, {"v", 1},     {"id", deviceId}, {"ws", "team notes"},
                       {"wsDisplay", "Team Notes"}, {"name", "Laptop"}, {"port", 47888}, {"pk", "AQEAAAAAAAA="},
                       {"ts", 1700000000000.0}};
}

// A backend the test drives by hand.
struct FakeBackend : DiscoveryBackend {
    Result<void> start_advertising(const ServiceInfo&) override { return failAdvertising ? Result<void>(Error("bind refused")) : Result<void>(); }
    void stop_advertising() override {}
    Result<void> start_browsing() override { return {}; }
    // Reports each device as lost before forgetting it, in the order they were heard. The callback
    // must not change heard while this loop walks it.
    void stop_browsing() override
    {
        for (const Uuid& id : heard)
            if (on_peer_lost)
                on_peer_lost(id);
        heard.clear();
    }
    // The first report of an id counts as discovered and later ones as updated. heard is the
    // backend's own list, apart from the service's, and both callbacks must be set before this is
    // called.
    void hear(const PeerInfo& p)
    {
        if (std::find(heard.begin(), heard.end(), p.device_id) == heard.end()) {
            heard.push_back(p.device_id);
            on_peer_discovered(p);
        } else {
            on_peer_updated(p);
        }
    }
    std::vector<Uuid> heard;
    bool failAdvertising = false;
};

PeerInfo peer_with(const Uuid& id, quint16 port = 1)
{
    PeerInfo p;
    p.device_id = id;
    p.port = port;
    p.workspace_name = "w";
    return p;
}

} // namespace

// Covers the datagram and Base64 functions directly, and the service through a fake backend whose
// callbacks are called straight from the test, so signals can be counted without waiting.
class TestDiscovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void encodeThenDecode();
    void randomDatagramsRefusedWithTheirError();
    void base64_data();
    void base64();
    void base64RoundTripAndRandomText();
    void serviceListAndSignals();
    void serviceHoldsAtMost256Devices();
    void serviceWithoutBackend();
};

void TestDiscovery::initTestCase()
{
    // The service's signals carry these types, and the spies have to store them as QVariant.
    qRegisterMetaType<Uuid>();
    qRegisterMetaType<PeerInfo>();
}

void TestDiscovery::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("fingerprint");
    // Builds a row's datagram from a fresh valid one: changes replace or add fields first, then
    // the removals are made.
    auto with = [](std::initializer_list<std::pair<const char*, QJsonValue>> changes, std::initializer_list<const char*> removed = {}) {
        QJsonObject o = valid_datagram();
        for (const auto& [k, v] : changes)
            o.insert(QLatin1String(k), v);
        for (const char* k : removed)
            o.remove(QLatin1String(k));
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    QTest::newRow("valid") << with({}) << "" << "Team Notes" << 1 << QByteArray::fromHex("0101000000000000");
    QTest::newRow("array") << QByteArray("[1,2]") << "invalid json" << "" << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray() << "invalid json" << "" << 0 << QByteArray();
    QTest::newRow("not json") << QByteArray("hello") << "invalid json" << "" << 0 << QByteArray();
    // The tag is compared with its case, so upper case counts as a different message.
    QTest::newRow("tag upper") << with({{"t", "VORN-SYNC"}}) << "wrong message type" << "" << 0 << QByteArray();
    QTest::newRow("no tag") << with({}, {"t"}) << "wrong message type" << "" << 0 << QByteArray();
    QTest::newRow("no id") << with({}, {"id"}) << "missing fields" << "" << 0 << QByteArray();
    QTest::newRow("no ws") << with({}, {"ws"}) << "missing fields" << "" << 0 << QByteArray();
    QTest::newRow("no port") << with({}, {"port"}) << "missing fields" << "" << 0 << QByteArray();
    QTest::newRow("no v") << with({}, {"v"}) << "missing fields" << "" << 0 << QByteArray();
    // None of these four is required. Without wsDisplay the name comes from ws, and without pk the
    // fingerprint is empty.
    QTest::newRow("optional gone") << with({}, {"name", "pk", "ts", "wsDisplay"}) << "" << "team notes" << 1 << QByteArray();
    // A version of the wrong type is read as 0, whereas a missing one is refused in the row above.
    QTest::newRow("v string") << with({{"v", "1"}}) << "" << "Team Notes" << 0 << QByteArray::fromHex("0101000000000000");
    // Upper case is accepted, and decode() then expects the id in lower case.
    QTest::newRow("id upper") << with({{"id", deviceId.toUpper()}}) << "" << "Team Notes" << 1 << QByteArray::fromHex("0101000000000000");
    QTest::newRow("id braces") << with({{"id", "{" + deviceId + "}"}}) << "invalid device id" << "" << 0 << QByteArray();
    // A display name of nothing but spaces counts as absent, so ws is used instead, trimmed from "
    // team " to "team".
    QTest::newRow("display blank") << with({{"wsDisplay", "   "}, {"ws", " team "}}) << "" << "team" << 1 << QByteArray::fromHex("0101000000000000");
    QTest::newRow("both blank") << with({{"wsDisplay", "  "}, {"ws", " "}}) << "invalid workspace name" << "" << 0 << QByteArray();
    QTest::newRow("port 0") << with({{"port", 0}}) << "invalid port" << "" << 0 << QByteArray();
    // One past the largest port. The range has to be checked on the full number, before it is
    // narrowed to 16 bits.
    QTest::newRow("port 65536") << with({{"port", 65536}}) << "invalid port" << "" << 0 << QByteArray();
    QTest::newRow("port -1") << with({{"port", -1}}) << "invalid port" << "" << 0 << QByteArray();
    // Unlike the version, a port given as text is refused and not replaced by a default.
    QTest::newRow("port string") << with({{"port", "47888"}}) << "invalid port" << "" << 0 << QByteArray();
    QTest::newRow("port 65535") << with({{"port", 65535}}) << "" << "Team Notes" << 1 << QByteArray::fromHex("0101000000000000");
    // Two faults at once pin the order: the id is checked before the port.
    QTest::newRow("bad id and port") << with({{"id", "x"}, {"port", 0}}) << "invalid device id" << "" << 0 << QByteArray();
    // A key that is not Base64 does not cost the peer its place; it simply has no fingerprint.
    QTest::newRow("pk garbage") << with({{"pk", "!!!!"}}) << "" << "Team Notes" << 1 << QByteArray();
    // Three bytes are passed through as they are, so decoding does not insist on the usual eight.
    QTest::newRow("pk ABC") << with({{"pk", "QUJD"}}) << "" << "Team Notes" << 1 << QByteArray("ABC");
}

void TestDiscovery::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QString, workspace);
    QFETCH(int, version);
    QFETCH(QByteArray, fingerprint);
    const QHostAddress sender(QStringLiteral("127.0.0.1"));
    auto decoded = decode_discovery_datagram(bytes, sender);
    if (!error.isEmpty()) {
        QCOMPARE(QString::fromStdString(decoded.unwrap_err().message), error);
        return;
    }
    QVERIFY(decoded.is_ok());
    const PeerInfo& p = decoded.unwrap();
    QCOMPARE(p.workspace_name, workspace);
    QCOMPARE(p.protocol_version, version);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(p.public_key_fingerprint.data()), qsizetype(p.public_key_fingerprint.size())),
             fingerprint);
    // The address is taken from the sender given to the decoder; the datagram has no field for it.
    QCOMPARE(p.address, sender);
    QCOMPARE(QString::fromStdString(p.device_id.to_string()), deviceId);
}

void TestDiscovery::encodeThenDecode()
{
    ServiceInfo info;
    info.device_id = Uuid::generate();
    info.device_name = "Desk";
    info.port = 47888;
    info.public_key_fingerprint = {1, 2, 3, 4, 5, 6, 7, 8};
    // Outer and inner spaces tell the two names apart: ws is trimmed, lowered and its inner spaces
    // are joined to one, while wsDisplay is just trimmed.
    info.workspace_name = "  Team   Notes ";
    const QByteArray bytes = encode_discovery_datagram(info);
    QVERIFY(!bytes.contains(' ') || bytes.contains("Team   Notes"));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(o.value("ws").toString(), QStringLiteral("team notes"));
    QCOMPARE(o.value("wsDisplay").toString(), QStringLiteral("Team   Notes"));
    // Eight bytes make 64 bits, so 11 characters and one "=" to fill up the last group of four.
    QCOMPARE(o.value("pk").toString(), QStringLiteral("AQIDBAUGBwg="));
    // QJsonObject writes its keys in sorted order and "id" comes first; compact form puts no space
    // after the brace.
    QVERIFY(bytes.startsWith("{\"id\":"));
    auto decoded = decode_discovery_datagram(bytes, QHostAddress(QStringLiteral("10.0.0.7")));
    QVERIFY(decoded.is_ok());
    QCOMPARE(decoded.unwrap().device_id, info.device_id);
    QCOMPARE(decoded.unwrap().device_name, info.device_name);
    QCOMPARE(decoded.unwrap().port, info.port);
    QCOMPARE(decoded.unwrap().public_key_fingerprint, info.public_key_fingerprint);
    QCOMPARE(decoded.unwrap().workspace_name, QStringLiteral("Team   Notes"));
    QCOMPARE(decoded.unwrap().protocol_version, 1);
    QCOMPARE(decoded.unwrap().address.toString(), QStringLiteral("10.0.0.7"));
}

void TestDiscovery::randomDatagramsRefusedWithTheirError()
{
    std::mt19937 rng(77);
    const QStringList known{"invalid json", "wrong message type", "missing fields", "invalid device id",
                            "invalid workspace name", "invalid port"};
    const QByteArray good = QJsonDocument(valid_datagram()).toJson(QJsonDocument::Compact);
    int accepted = 0;
    for (int i = 0; i < 5000; ++i) {
        QByteArray b = good;
        // Takes turns between a shortened datagram, one with a single flipped bit, and up to 199
        // bytes of noise.
        switch (i % 3) {
        // The new length is always below the old one, so the closing brace is lost and the JSON
        // cannot parse.
        case 0: b.truncate(int(rng() % b.size())); break;
        // A flip inside free text such as the device name can leave a valid datagram, so
        // acceptance is allowed and its result checked instead.
        case 1: b[int(rng() % b.size())] ^= char(1u << (rng() % 8)); break;
        default:
            b = QByteArray(int(rng() % 200), '\0');
            for (auto& c : b)
                c = char(rng());
        }
        auto r = decode_discovery_datagram(b, QHostAddress::LocalHost);
        if (r.is_err())
            QVERIFY2(known.contains(QString::fromStdString(r.unwrap_err().message)), r.unwrap_err().message.c_str());
        else {
            ++accepted;
            // What is accepted must still keep the decoder's promises: a port that is not 0 and a
            // workspace name with text in it.
            QVERIFY(r.unwrap().port >= 1);
            QVERIFY(!r.unwrap().workspace_name.isEmpty());
        }
    }
    // The 1667 shortened inputs alone have to be refused, so accepting all 5000 would mean that
    // nothing is checked.
    QVERIFY(accepted < 5000);
}

void TestDiscovery::base64_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << "";
    // One byte is 8 bits: 0x66 splits into 25 and, filled with zeros, 32, which are "Z" and "g";
    // two "=" complete the group.
    QTest::newRow("f") << QByteArray("f") << "Zg==";
    QTest::newRow("fo") << QByteArray("fo") << "Zm8=";
    QTest::newRow("foo") << QByteArray("foo") << "Zm9v";
    QTest::newRow("foobar") << QByteArray("foobar") << "Zm9vYmFy";
    // The bits split into 62, 63 and 60, so this row reaches "+" and "/", which the other rows do
    // not use.
    QTest::newRow("high bits") << QByteArray::fromHex("fbff") << "+/8=";
    QTest::newRow("eight") << QByteArray(8, '\0') << "AAAAAAAAAAA=";
}

void TestDiscovery::base64()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const std::vector<uint8_t> v(bytes.begin(), bytes.end());
    QCOMPARE(QString::fromStdString(crypto::to_base64(v)), text);
    QCOMPARE(crypto::from_base64(text.toStdString()).unwrap(), v);
    // Lenient: the closing "=" may be missing, and text after the first "=" is ignored.
    QString bare = text;
    bare.remove('=');
    QCOMPARE(crypto::from_base64(bare.toStdString()).unwrap(), v);
    // Even the unpadded "Zm9v" must decode to "foo" when "=garbage!" follows.
    QCOMPARE(crypto::from_base64((text + "=garbage!").toStdString()).unwrap(), v);
}

void TestDiscovery::base64RoundTripAndRandomText()
{
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> v(rng() % 40);
        for (auto& b : v)
            b = uint8_t(rng());
        QCOMPARE(crypto::from_base64(crypto::to_base64(v)).unwrap(), v);
        std::string text(rng() % 30, ' ');
        // Printable ASCII from 32 to 126, so "=" and characters outside the alphabet both turn up.
        for (auto& c : text)
            c = char(32 + rng() % 95);
        auto r = crypto::from_base64(text);
        // With no "=" in the text, find() gives npos and the whole text is kept.
        const std::string before = text.substr(0, text.find('='));
        const bool clean = before.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == std::string::npos;
        // Decoding succeeds exactly when the part before "=" stays within the alphabet. Leftover
        // bits are dropped: 5 characters hold 30 bits and give 3 bytes, and a single one gives
        // none.
        QCOMPARE(r.is_ok(), clean);
        if (!clean)
            QCOMPARE(QString::fromStdString(r.unwrap_err().message), QStringLiteral("Invalid Base64"));
        else
            QCOMPARE(r.unwrap().size(), before.size() * 6 / 8);
    }
}

void TestDiscovery::serviceListAndSignals()
{
    auto backend = std::make_unique<FakeBackend>();
    // The service takes ownership of the backend, so this plain pointer is valid as long as the
    // service lives.
    FakeBackend* fake = backend.get();
    DiscoveryService service(std::move(backend), nullptr);
    QSignalSpy discovered(&service, &DiscoveryService::peerDiscovered);
    QSignalSpy updated(&service, &DiscoveryService::peerUpdated);
    QSignalSpy lost(&service, &DiscoveryService::peerLost);
    QSignalSpy peers(&service, &DiscoveryService::peersChanged);
    QSignalSpy advertising(&service, &DiscoveryService::advertisingChanged);
    QVERIFY(service.startAdvertising(ServiceInfo{}));
    // Starting again while already advertising succeeds and signals again, hence the two
    // emissions.
    QVERIFY(service.startAdvertising(ServiceInfo{}));
    QCOMPARE(advertising.size(), 2);
    QVERIFY(service.startBrowsing());
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    fake->hear(peer_with(a));
    fake->hear(peer_with(b));
    // An id heard before, now with another port: the entry is updated in place and the count stays
    // at 2.
    fake->hear(peer_with(a, 99));
    QCOMPARE(discovered.size(), 2);
    QCOMPARE(updated.size(), 1);
    QCOMPARE(service.peer(a)->port, quint16(99));
    QCOMPARE(service.peerCount(), 2);
    // A loss or an update for an id that the service does not hold is ignored; in particular, an
    // update does not add a device.
    fake->on_peer_lost(Uuid::generate());
    fake->on_peer_updated(peer_with(Uuid::generate()));
    QCOMPARE(service.peerCount(), 2);
    fake->on_peer_lost(a);
    QVERIFY(!service.peer(a));
    // The loss above was reported past the fake's own list, which still holds this id in first
    // place. Without the erase, hear() would send an update, and the service would ignore it.
    fake->heard.erase(fake->heard.begin());
    fake->hear(peer_with(a));
    // A device that comes back is added at the end and does not regain its old place.
    QCOMPARE(service.peers().back().device_id, a);
    // Starts the count afresh, so that the signals of stopBrowsing() are seen by themselves.
    peers.clear();
    service.stopBrowsing();
    // One loss from the direct call and two from stopping. The unknown id above gave no signal.
    QCOMPARE(lost.size(), 3);
    QCOMPARE(peers.size(), 3); // one per lost device, then one more
    QCOMPARE(service.peerCount(), 0);
    service.stopAdvertising();
    service.stopAdvertising();
    // Two starts and one stop. The second stop finds nothing running and stays silent.
    QCOMPARE(advertising.size(), 3);

    fake->failAdvertising = true;
    QSignalSpy errors(&service, &DiscoveryService::error);
    QVERIFY(!service.startAdvertising(ServiceInfo{}));
    // The backend's own message is passed on unchanged through the signal, next to the false
    // result.
    QCOMPARE(errors.first().first().toString(), QStringLiteral("bind refused"));
}

void TestDiscovery::serviceHoldsAtMost256Devices()
{
    auto backend = std::make_unique<FakeBackend>();
    FakeBackend* fake = backend.get();
    DiscoveryService service(std::move(backend), nullptr);
    QVERIFY(service.startBrowsing());
    // All ids are new, so the service has to turn down 44 of them. The fake still lists all 300,
    // which shows that the limit lies in the service.
    for (int i = 0; i < 300; ++i)
        fake->hear(peer_with(Uuid::generate()));
    QCOMPARE(service.peerCount(), 256);
}

void TestDiscovery::serviceWithoutBackend()
{
    // The service must cope without a backend: each start returns false and reports an error,
    // giving two in all.
    DiscoveryService service(nullptr, nullptr);
    QSignalSpy errors(&service, &DiscoveryService::error);
    QVERIFY(!service.startAdvertising(ServiceInfo{}));
    QVERIFY(!service.startBrowsing());
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("Discovery backend not available"));
    // Stopping without a backend must simply return.
    service.stopBrowsing();
    service.stopAdvertising();
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
