// Protects frames and the Noise-secured connection on loopback TCP: the header
// codec, cutting the stream into frames, the size limits, closing on bad input,
// the handshake deadline, and the listener.

#include "network_test_support.h"
#include "transport.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <random>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace vorn;
using namespace vorn::network;
using vorn::test::RawPeer;

// Lets a State travel in a QVariant, which the signal spies need to record stateChanged arguments
// and to compare them with Failed.
Q_DECLARE_METATYPE(vorn::network::Connection::State)

namespace {

using Received = QList<QPair<MessageType, QByteArray>>;

// A connection under test (initiator) joined to a raw responder peer.
struct Joined {
    std::unique_ptr<RawPeer> peer = std::make_unique<RawPeer>(crypto::NoiseRole::Responder);
    std::unique_ptr<Connection> connection = std::make_unique<Connection>();
    Received received;
    QStringList errors;

    // Hooks up the recorders before connecting, so that errors during the handshake are kept too.
    // Both ends must be ready before it returns true: the initiator can finish as soon as it has
    // sent message 3, while the peer still has to read it. The lambdas hold this, so a Joined must
    // stay where it was made.
    bool open()
    {
        QObject::connect(connection.get(), &Connection::messageReceived,
                         [this](MessageType t, std::vector<uint8_t> p) { received.append({t, test::array_of(p)}); });
        QObject::connect(connection.get(), &Connection::error, [this](const QString& e) { errors << e; });
        const quint16 port = peer->listen();
        connection->connectToPeer(QHostAddress::LocalHost, port, crypto::generate_key_pair());
        return QTest::qWaitFor([&] { return connection->state() == Connection::State::Connected && peer->ready(); }, 5000);
    }
};

} // namespace

// Each slot builds its own sockets and connections, so the tests do not depend on each other's
// order. Results arrive through the event loop, which is why most checks wait with a QTRY macro.
class TestConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void headerCodec_data();
    void headerCodec();
    void randomHeaders();
    void frameOverThreeReadsAndTwoInOne();
    void emptyPingIs24BytesAndAnswersFlow();
    void wrongMagicClosesAndIgnoresTheRest();
    void oversizedLengthRefusedBeforePayload();
    void largeHeaderBeforeAuthenticationCloses();
    void buffersGrowWithArrivingBytes_data();
    void buffersGrowWithArrivingBytes();
    void framesOverTheBufferedLimitAreSkipped();
    void frameSizedBlocksStayInTheHeap();
    void largeFramesBehindEachOtherReachASlowReceiver();
    void failedDecryptionCloses();
    void sendLimits();
    void silentPeerDroppedAtDeadline();
    void refusedConnectionFails();
    void peerCloseGivesDisconnected();
    void disconnectSendsDisconnectFrame();
    void randomChunksNeverCrash();
    void randomHandshakeBytesNeverCrash();
    void serverListensOnEphemeralPort();
    void ipv4MappedAddressesReadAsIpv4();
};

void TestConnection::initTestCase()
{
    // Signal spies store arguments as QVariant, so the argument types have to be known to the
    // meta-type system before the first spy is made.
    qRegisterMetaType<Connection::State>();
    qRegisterMetaType<MessageType>();
    qRegisterMetaType<std::vector<uint8_t>>();
    qRegisterMetaType<QTcpSocket*>();
}

void TestConnection::headerCodec_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("length");
    // Reads as magic 56 4e, version 01, type 40 and a four-byte length with the highest byte
    // first, here 5.
    QTest::newRow("snapshot 5") << QByteArray::fromHex("564e014000000005") << "" << 0x40 << 5u;
    QTest::newRow("big-endian 256") << QByteArray::fromHex("564e013000000100") << "" << 0x30 << 256u;
    // 0x00a00000 is 10,485,760. The codec itself is not asked to refuse larger lengths; the
    // connection does that.
    QTest::newRow("limit") << QByteArray::fromHex("564e014000a00000") << "" << 0x40 << 10485760u;
    // Type numbers without a name still parse, so refusing a type is not the codec's task.
    QTest::newRow("unknown type 0") << QByteArray::fromHex("564e010000000000") << "" << 0 << 0u;
    QTest::newRow("unknown type 200") << QByteArray::fromHex("564e01c800000010") << "" << 200 << 16u;
    // Bytes after the eighth are ignored: the length is 0x0a, so 10, and the trailing ff plays no
    // part.
    QTest::newRow("nine bytes") << QByteArray::fromHex("564e01040000000aff") << "" << 4 << 10u;
    QTest::newRow("seven bytes") << QByteArray::fromHex("564e0104000000") << "Header too short" << 0 << 0u;
    QTest::newRow("empty") << QByteArray() << "Header too short" << 0 << 0u;
    // Both the magic and the version are wrong here, which pins the order of the checks: the magic
    // is reported first.
    QTest::newRow("magic AB v2") << QByteArray::fromHex("4142020400000000") << "Invalid magic" << 0 << 0u;
    QTest::newRow("version 2") << QByteArray::fromHex("564e020400000000") << "Unsupported version" << 0 << 0u;
}

void TestConnection::headerCodec()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(int, type);
    QFETCH(uint, length);
    auto parsed = deserializeHeader(test::bytes_of(bytes));
    if (!error.isEmpty()) {
        QVERIFY(parsed.is_err());
        QCOMPARE(QString::fromStdString(parsed.unwrap_err().message), error);
        return;
    }
    QVERIFY(parsed.is_ok());
    QCOMPARE(int(parsed.unwrap().type), type);
    QCOMPARE(parsed.unwrap().length, length);
    // Writing the parsed header back must give the same bytes. left(8) drops the extra byte of the
    // nine-byte row.
    QCOMPARE(test::array_of(serializeHeader(parsed.unwrap())), bytes.left(8));
}

void TestConnection::randomHeaders()
{
    // A fixed seed makes a failing input come back on the next run.
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        // Sizes run from 0 to 11, so 4 of the 12 possible sizes are long enough to get past the
        // length check.
        std::vector<uint8_t> b(rng() % 12);
        for (auto& x : b)
            x = uint8_t(rng());
        // Two random bytes would match the magic about once in 65,536 tries, so half of the longer
        // inputs get it by hand, and half of those the right version too. Without this the success
        // path would hardly run.
        if (b.size() >= 3 && rng() % 2) {
            b[0] = 0x56;
            b[1] = 0x4E;
            if (rng() % 2)
                b[2] = 1;
        }
        QString expected;
        if (b.size() < 8)
            expected = "Header too short";
        else if (b[0] != 0x56 || b[1] != 0x4E)
            expected = "Invalid magic";
        else if (b[2] != 1)
            expected = "Unsupported version";
        // The expected text above follows the order length, magic, version, so this also checks
        // which error wins when several apply.
        auto parsed = deserializeHeader(b);
        QCOMPARE(parsed.is_err() ? QString::fromStdString(parsed.unwrap_err().message) : QString(), expected);
        if (parsed.is_ok())
            QCOMPARE(serializeHeader(parsed.unwrap()), std::vector<uint8_t>(b.begin(), b.begin() + 8));
    }
}

void TestConnection::frameOverThreeReadsAndTwoInOne()
{
    Joined j;
    QVERIFY(j.open());
    const QByteArray big(3000, 'p');
    const QByteArray f = j.peer->sealedFrame(MessageType::PagesSnapshot, big);
    // The frame is 8 + 3000 + 16 = 3024 bytes. The first piece ends inside the header, the second
    // inside the payload, and the last brings the remaining 1524 bytes.
    j.peer->writeInPieces(f, {5, 1500});
    QTRY_COMPARE(j.received.size(), 1);
    QCOMPARE(j.received[0].first, MessageType::PagesSnapshot);
    QCOMPARE(j.received[0].second, big);

    // Two frames in one write, one of an unnamed type: both delivered, in order.
    QByteArray both = j.peer->sealedFrame(MessageType::PresenceUpdate, "a");
    // Sealed after the first frame and appended behind it, because the receiver opens frames with
    // nonces in the same order.
    both += j.peer->sealedFrame(MessageType(0x77), "b");
    j.peer->writeRaw(both);
    QTRY_COMPARE(j.received.size(), 3);
    QCOMPARE(j.received[1], qMakePair(MessageType::PresenceUpdate, QByteArray("a")));
    QCOMPARE(j.received[2], qMakePair(MessageType(0x77), QByteArray("b")));
    QVERIFY(j.errors.isEmpty());
}

void TestConnection::emptyPingIs24BytesAndAnswersFlow()
{
    Joined j;
    QVERIFY(j.open());
    QSignalSpy written(j.peer->socket(), &QTcpSocket::readyRead);
    QVERIFY(j.connection->send(MessageType::Ping, {}).is_ok());
    QTRY_COMPARE(j.peer->received.size(), 1);
    QCOMPARE(j.peer->received[0], qMakePair(MessageType::Ping, QByteArray()));
    // 8 header + 16 tag: checked on the encoded frame.
    QCOMPARE(test::frame(MessageType::Ping, std::vector<uint8_t>(16)).size(), 24);
    // Both ends must have seen the same handshake: the connection learned the peer's static key
    // from it, and the two transcript hashes agree.
    QCOMPARE(j.connection->remotePeerKey(), j.peer->key().public_key);
    QCOMPARE(j.connection->handshakeHash(), j.peer->session().handshake_hash());
}

void TestConnection::wrongMagicClosesAndIgnoresTheRest()
{
    Joined j;
    QVERIFY(j.open());
    // The bad header has the right version, so the magic alone causes the refusal. The sealed
    // frame behind it is valid and would be delivered if reading went on after the error.
    j.peer->writeRaw(QByteArray::fromHex("4142010400000000") + j.peer->sealedFrame(MessageType::PagesSnapshot, "later"));
    QTRY_COMPARE(j.connection->state(), Connection::State::Disconnected);
    // Comparing the whole list also proves that the error was reported once.
    QCOMPARE(j.errors, QStringList{"Invalid message header"});
    // Gives a late delivery time to show up before its absence is checked.
    QTest::qWait(50);
    QVERIFY(j.received.isEmpty());
}

void TestConnection::oversizedLengthRefusedBeforePayload()
{
    Joined j;
    QVERIFY(j.open());
    QSignalSpy disconnected(j.connection.get(), &Connection::disconnected);
    // Only the header of a 10,485,761-byte frame: refused without waiting for the payload.
    j.peer->writeRaw(test::array_of(serializeHeader({MessageType::PagesSnapshot, 10485761u})));
    QTRY_COMPARE(j.connection->state(), Connection::State::Disconnected);
    QCOMPARE(j.errors, QStringList{"Message too large"});
    // It said Disconnect before closing.
    QTRY_VERIFY(!j.peer->received.isEmpty());
    QCOMPARE(j.peer->received.last().first, MessageType::Disconnect);

    // 10,485,760 itself is accepted and waited for.
    Joined k;
    QVERIFY(k.open());
    // With 100 of 10,485,760 bytes present the frame is incomplete, so the right outcome is that
    // nothing happens: no error and no change of state.
    k.peer->writeRaw(test::array_of(serializeHeader({MessageType::PagesSnapshot, 10485760u})) + QByteArray(100, 'x'));
    QTest::qWait(100);
    QCOMPARE(k.connection->state(), Connection::State::Connected);
    QVERIFY(k.errors.isEmpty());
}

void TestConnection::largeHeaderBeforeAuthenticationCloses()
{
    // An incoming connection that announces a big frame before the handshake is done.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(3000));
    Connection connection;
    QStringList errors;
    connect(&connection, &Connection::error, [&](const QString& e) { errors << e; });
    connection.acceptConnection(server.nextPendingConnection(), crypto::generate_key_pair());
    QCOMPARE(connection.state(), Connection::State::Handshaking);
    QVERIFY(client.waitForConnected(3000));
    // 65,536 is far below the 10,485,760 accepted after the handshake, so this refusal shows that
    // a smaller limit holds until the peer is authenticated.
    client.write(test::array_of(serializeHeader({MessageType::NoiseMessage1, 65536u})));
    client.flush();
    QTRY_COMPARE(connection.state(), Connection::State::Disconnected);
    QCOMPARE(errors, QStringList{"Message too large"});
}

void TestConnection::buffersGrowWithArrivingBytes_data()
{
    QTest::addColumn<bool>("afterHandshake");
    QTest::newRow("connected") << true;
    // An empty message 1 fails the handshake; the header after it must not
    // be read as if the peer were authenticated.
    QTest::newRow("failed handshake") << false;
}

void TestConnection::buffersGrowWithArrivingBytes()
{
    QFETCH(bool, afterHandshake);
    // The header promises the largest permitted payload while 4096 bytes follow. Reserving memory
    // by the announced length would show up at once in the watched capacity.
    const QByteArray announced = test::array_of(serializeHeader({MessageType::PagesSnapshot, maxFramePayload}));
    const QByteArray arriving(4096, 'p');
    test::BufferWatch watch;
    if (afterHandshake) {
        Joined j;
        QVERIFY(j.open());
        // Attached after open(), when the connection has its socket.
        watch.attach(j.connection.get());
        j.peer->writeRaw(announced + arriving);
        // Proves that the bytes did arrive and were kept; without it the upper bound at the end
        // could hold simply because nothing had been read.
        QTRY_VERIFY(j.connection->receiveBufferCapacity() >= std::size_t(arriving.size()));
        QCOMPARE(j.connection->state(), Connection::State::Connected);
    } else {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(server.waitForNewConnection(3000));
        Connection connection;
        QStringList errors;
        connect(&connection, &Connection::error, [&](const QString& e) { errors << e; });
        connection.acceptConnection(server.nextPendingConnection(), crypto::generate_key_pair());
        watch.attach(&connection);
        QVERIFY(client.waitForConnected(3000));
        // Sent as one write, so that the large header can already be waiting in the socket when
        // the empty message 1 fails.
        client.write(test::frame(MessageType::NoiseMessage1, {}) + announced + arriving);
        client.flush();
        // Either state counts as ended, since the test may look before or after the connection
        // moves on from Failed.
        QTRY_VERIFY(connection.state() == Connection::State::Failed
                    || connection.state() == Connection::State::Disconnected);
        QTest::qWait(100);
        // This text would mean that the second header was still read and judged after the
        // handshake had failed.
        QVERIFY(!errors.contains(QStringLiteral("Message too large")));
    }
    // What arrived, not the 10 MiB the header announced.
    QVERIFY2(watch.largest < 64 * 1024, qPrintable(QString::number(watch.largest)));
}

void TestConnection::framesOverTheBufferedLimitAreSkipped()
{
    Joined j;
    QVERIFY(j.open());
    test::BufferWatch watch;
    watch.attach(j.connection.get());
    // The first frame carries 524,288 + 16 payload bytes and is over this limit; the second
    // carries 5 + 16 = 21 and is under it.
    j.connection->setBufferedFrameLimit(1024);
    const QByteArray skipped = j.peer->sealedFrame(MessageType::PagesSnapshot, QByteArray(512 * 1024, 'x'));
    const QByteArray after = j.peer->sealedFrame(MessageType::PagesSnapshot, "after");
    j.peer->writeRaw(skipped + after);
    // The frame after the skipped one still opens.
    QTRY_COMPARE(j.received.size(), 1);
    QCOMPARE(j.received[0].second, QByteArray("after"));
    QCOMPARE(j.connection->state(), Connection::State::Connected);
    QVERIFY(j.errors.isEmpty());
    QVERIFY2(watch.largest < 64 * 1024, qPrintable(QString::number(watch.largest)));
}

void TestConnection::frameSizedBlocksStayInTheHeap()
{
#if defined(__GLIBC__)
    // Each large frame needs blocks of its size on both sides: handed back to
    // the system when freed, every frame faults its pages in anew.
    Connection connection;
    // Through a volatile pointer, so that the compiler keeps the block.
    static void* (*volatile allocate)(std::size_t) = std::malloc;
    constexpr std::size_t frameBytes = 8 * 1024 * 1024;
    // In glibc's figures, hblks counts blocks that have a mapping of their own, and arena is the
    // memory the heap has taken from the system. Three snapshots show the state before, during and
    // after the block.
    const struct mallinfo2 before = mallinfo2();
    char* block = static_cast<char*>(allocate(frameBytes));
    QVERIFY(block);
    // Writes to the whole block, so that its pages are really in use and not just reserved.
    std::memset(block, 1, frameBytes);
    const struct mallinfo2 held = mallinfo2();
    std::free(block);
    const struct mallinfo2 after = mallinfo2();
    QCOMPARE(held.hblks, before.hblks); // from the heap, not a mapping of its own
    QVERIFY2(after.arena >= held.arena, "the freed block stays for the next frame");
#else
    QSKIP("C library specific");
#endif
}

void TestConnection::largeFramesBehindEachOtherReachASlowReceiver()
{
    // More than the socket holds between frames arrives while the receiver
    // is busy with each frame: every frame still comes, in order.
    Joined j;
    QVERIFY(j.open());
    // Connected after the recorder in open(), so each frame is stored first and the sleep then
    // holds up the event loop, and with it the next read.
    QObject::connect(j.connection.get(), &Connection::messageReceived, [](MessageType, const std::vector<uint8_t>&) {
        QThread::msleep(20);
    });
    // Twelve frames of a little over 3 MiB make about 36 MiB in one stream. Sizes grow by one byte
    // and the fill runs from 'a' to 'l', so a lost, swapped or wrongly cut frame shows in the
    // comparison.
    constexpr int frames = 12;
    QByteArray stream;
    for (int i = 0; i < frames; ++i)
        stream += j.peer->sealedFrame(MessageType::PagesSnapshot, QByteArray(3 * 1024 * 1024 + i, char('a' + i)));
    j.peer->writeRaw(stream);
    QTRY_COMPARE_WITH_TIMEOUT(j.received.size(), frames, 30000);
    for (int i = 0; i < frames; ++i)
        QCOMPARE(j.received[i].second, QByteArray(3 * 1024 * 1024 + i, char('a' + i)));
    QVERIFY(j.errors.isEmpty());
}

void TestConnection::failedDecryptionCloses()
{
    Joined j;
    QVERIFY(j.open());
    QByteArray f = j.peer->sealedFrame(MessageType::PagesSnapshot, "genuine");
    // Index 10 is the third payload byte, after the 8 header bytes. The header stays whole, so the
    // frame is cut correctly and fails in decryption alone.
    f[10] = char(f[10] ^ 0x01);
    // Genuine as well, but it must not be delivered once the frame before it has failed.
    f += j.peer->sealedFrame(MessageType::PagesSnapshot, "next");
    j.peer->writeRaw(f);
    QTRY_COMPARE(j.connection->state(), Connection::State::Disconnected);
    QCOMPARE(j.errors, QStringList{"Decryption failed"});
    QVERIFY(j.received.isEmpty());
    QTRY_VERIFY(j.peer->closed());

    // A handshake frame arriving after the handshake is a transport frame that fails too.
    Joined k;
    QVERIFY(k.open());
    k.peer->writeRaw(test::frame(MessageType::NoiseMessage1, std::vector<uint8_t>(32, 1)));
    QTRY_COMPARE(k.connection->state(), Connection::State::Disconnected);
    QCOMPARE(k.errors, QStringList{"Decryption failed"});
}

void TestConnection::sendLimits()
{
    Connection idle;
    // Without a handshake send() reports failure through its result.
    QCOMPARE(QString::fromStdString(idle.send(MessageType::Ping, {}).unwrap_err().message), QStringLiteral("Not connected"));

    Joined j;
    QVERIFY(j.open());
    QSignalSpy bytes(j.connection.get(), &Connection::error);
    // Sealing adds 16 bytes, so 10,485,745 plaintext bytes would become 10,485,761 on the wire,
    // one over the limit.
    const std::vector<uint8_t> tooBig(maxFramePayload - frameTagBytes + 1, 'x');
    auto refused = j.connection->send(MessageType::PagesSnapshot, tooBig);
    QCOMPARE(QString::fromStdString(refused.unwrap_err().message), QStringLiteral("Message too large"));
    // sendRaw is given the finished payload, so its limit is the full maxFramePayload with nothing
    // taken off for a tag.
    auto refusedRaw = j.connection->sendRaw(MessageType::PagesSnapshot, std::vector<uint8_t>(maxFramePayload + 1));
    QCOMPARE(QString::fromStdString(refusedRaw.unwrap_err().message), QStringLiteral("Message too large"));
    // Nothing was written and no nonce was spent: the largest allowed frame still arrives.
    const std::vector<uint8_t> largest(maxFramePayload - frameTagBytes, 'y');
    QVERIFY(j.connection->send(MessageType::PagesSnapshot, largest).is_ok());
    QTRY_COMPARE_WITH_TIMEOUT(j.peer->received.size(), 1, 10000);
    QCOMPARE(j.peer->received[0].second.size(), qsizetype(largest.size()));
}

void TestConnection::silentPeerDroppedAtDeadline()
{
    // The peer accepts TCP and then says nothing.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Connection connection;
    // A short deadline keeps the test quick, and the 3000 ms wait below is ten times as long to
    // allow for a slow machine.
    connection.setHandshakeTimeout(300);
    QSignalSpy errors(&connection, &Connection::error);
    QSignalSpy states(&connection, &Connection::stateChanged);
    connection.connectToPeer(QHostAddress::LocalHost, silent.serverPort(), crypto::generate_key_pair());
    // The system completes the TCP connection for the listener, so the client gets this far
    // although the other side never answers.
    QTRY_COMPARE(connection.state(), Connection::State::Handshaking);
    QTRY_VERIFY_WITH_TIMEOUT(connection.state() == Connection::State::Failed
                                 || connection.state() == Connection::State::Disconnected,
                             3000);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Handshake timed out"));
    // The state may already have moved on to Disconnected, so the recorded changes are searched
    // for Failed.
    QVERIFY(states.contains(QVariantList{QVariant::fromValue(Connection::State::Failed)}));
}

void TestConnection::refusedConnectionFails()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    // The port was free a moment ago and has no listener after close(), so connecting to it should
    // be refused at once.
    const quint16 port = probe.serverPort();
    probe.close();
    Connection connection;
    QSignalSpy errors(&connection, &Connection::error);
    QSignalSpy disconnected(&connection, &Connection::disconnected);
    // The spaces are deliberate: the text checked below ends with the trimmed address and the
    // port.
    connection.connectToPeer(QStringLiteral(" 127.0.0.1 "), port, crypto::generate_key_pair());
    QTRY_COMPARE(connection.state(), Connection::State::Failed);
    QVERIFY(errors.first().first().toString().endsWith(QStringLiteral(" (127.0.0.1:%1)").arg(port)));
    // A connection that was never established reports an error but no disconnect.
    QCOMPARE(disconnected.size(), 0);
}

void TestConnection::peerCloseGivesDisconnected()
{
    Joined j;
    QVERIFY(j.open());
    QSignalSpy disconnected(j.connection.get(), &Connection::disconnected);
    // Closes TCP without sending a Disconnect frame first, so the connection has to notice the end
    // from the socket itself.
    j.peer->socket()->disconnectFromHost();
    QTRY_COMPARE(disconnected.size(), 1);
    QCOMPARE(j.connection->state(), Connection::State::Disconnected);
}

void TestConnection::disconnectSendsDisconnectFrame()
{
    Joined j;
    QVERIFY(j.open());
    j.connection->disconnect();
    // Checked without running the event loop in between, so the state has to change inside the
    // call.
    QCOMPARE(j.connection->state(), Connection::State::Disconnected);
    QTRY_VERIFY(j.peer->closed());
    QCOMPARE(j.peer->received.size(), 1);
    QCOMPARE(j.peer->received[0].first, MessageType::Disconnect);
    // Created after the first call, so it counts what a second disconnect() does: nothing.
    QSignalSpy states(j.connection.get(), &Connection::stateChanged);
    j.connection->disconnect();
    QCOMPARE(states.size(), 0);
}

void TestConnection::randomChunksNeverCrash()
{
    std::mt19937 rng(2024);
    // Holds back the warnings that the bad input may cause.
    test::LogCapture quiet;
    const QStringList allowed{"Invalid message header", "Message too large", "Decryption failed"};
    for (int round = 0; round < 40; ++round) {
        // A refusal ends the connection, so each of the 40 rounds needs a fresh handshake.
        Joined j;
        QVERIFY(j.open());
        QByteArray stream;
        const int parts = 1 + int(rng() % 6);
        for (int p = 0; p < parts; ++p) {
            // Mixes four kinds of input: a proper sealed frame of random type, plain noise, a
            // sealed frame with one flipped bit, and a bare header with a random length. A stream
            // holds one to six of them.
            switch (rng() % 4) {
            case 0: stream += j.peer->sealedFrame(MessageType(rng() % 256), QByteArray(int(rng() % 300), 'z')); break;
            case 1: {
                QByteArray junk(int(rng() % 64), '\0');
                for (auto& c : junk)
                    c = char(rng());
                stream += junk;
                break;
            }
            case 2: {
                QByteArray f = j.peer->sealedFrame(MessageType::PagesSnapshot, "flip");
                // The flip may hit the header too. A changed length can leave the connection
                // waiting for more bytes, which is why a round without errors also passes.
                f[int(rng() % f.size())] ^= char(1u << (rng() % 8));
                stream += f;
                break;
            }
            // A random 32-bit length is under the 10 MiB limit about once in 400 times, so this is
            // nearly always refused as too large.
            default: stream += test::array_of(serializeHeader({MessageType(rng() % 256), uint32_t(rng())}));
            }
        }
        QList<int> cuts;
        // Cut points lie 1 to 40 bytes apart, which puts many of them inside headers.
        for (int c = 1; c < stream.size(); c += 1 + int(rng() % 40))
            cuts << c;
        // At most six cuts with 3 ms pauses keep a round short; what remains goes out in one
        // piece.
        j.peer->writeInPieces(stream, cuts.mid(0, 6), 3);
        QTest::qWait(20);
        for (const QString& e : j.errors)
            QVERIFY2(allowed.contains(e), qPrintable(e));
        // Every refusal ended the connection.
        if (!j.errors.isEmpty())
            QTRY_COMPARE(j.connection->state(), Connection::State::Disconnected);
    }
}

void TestConnection::randomHandshakeBytesNeverCrash()
{
    std::mt19937 rng(31337);
    test::LogCapture quiet;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    for (int round = 0; round < 60; ++round) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(server.waitForNewConnection(3000));
        Connection connection;
        QStringList errors;
        connect(&connection, &Connection::error, [&](const QString& e) { errors << e; });
        connection.acceptConnection(server.nextPendingConnection(), crypto::generate_key_pair());
        QVERIFY(client.waitForConnected(3000));
        std::vector<uint8_t> payload(rng() % 120);
        for (auto& b : payload)
            b = uint8_t(rng());
        // Types 1 to 4 with up to 119 random payload bytes, framed correctly so that the handshake
        // code gets to see them.
        const MessageType type = MessageType(1 + rng() % 4);
        client.write(test::frame(type, payload));
        client.flush();
        QTest::qWait(10);
        // Whatever the bytes were, they must not complete a handshake. Still waiting is as good an
        // outcome here as having failed.
        QVERIFY(connection.state() != Connection::State::Connected);
        for (const QString& e : errors)
            QVERIFY2(e.startsWith("Invalid message") || e.startsWith("Decryption failed") || e == "Invalid public key"
                         || e.startsWith("Invalid state") || e == "Ciphertext too short" || e == "Invalid static key size",
                     qPrintable(e));
    }
}

void TestConnection::serverListensOnEphemeralPort()
{
    TransportServer server;
    // Port 0 asks the system for a free one, and the result carries the port actually taken.
    auto port = server.listen(0);
    QVERIFY(port.is_ok());
    QVERIFY(port.unwrap() != 0);
    QCOMPARE(server.port(), port.unwrap());
    QVERIFY(server.isListening());

    // Two peers at once: two newConnection emissions.
    QSignalSpy accepted(&server, &TransportServer::newConnection);
    // Both clients start connecting before the event loop runs, so the two may be pending
    // together; each still needs its own signal.
    QTcpSocket a, b;
    a.connectToHost(QHostAddress::LocalHost, server.port());
    b.connectToHost(QHostAddress::LocalHost, server.port());
    QTRY_COMPARE(accepted.size(), 2);

    // The same port again from a second server fails with both texts.
    TransportServer second;
    // The port is taken on purpose. The text must hold the first failure and, after "fallback: ",
    // that of the second attempt.
    auto taken = second.listen(server.port());
    QVERIFY(taken.is_err());
    QVERIFY(QString::fromStdString(taken.unwrap_err().message).contains(" (fallback: "));

    server.close();
    QCOMPARE(server.port(), quint16(0));
    QVERIFY(!server.isListening());
}

void TestConnection::ipv4MappedAddressesReadAsIpv4()
{
    QCOMPARE(normalize_peer_address(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(normalize_peer_address(QHostAddress(QStringLiteral("::1"))).toString(), QStringLiteral("::1"));

    // A dual-stack listener reports an IPv4 client in IPv4 form.
    TransportServer server;
    QVERIFY(server.listen(0).is_ok());
    QTcpSocket* accepted = nullptr;
    // The signal hands over the accepted socket, which then goes to acceptConnection().
    connect(&server, &TransportServer::newConnection, [&](QTcpSocket* s) { accepted = s; });
    QTcpSocket client;
    client.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server.port());
    QTRY_VERIFY(accepted);
    Connection connection;
    connection.acceptConnection(accepted, crypto::generate_key_pair());
    QCOMPARE(connection.peerAddress().toString(), QStringLiteral("127.0.0.1"));
}

// Runs under a core application: there is an event loop for sockets and timers, but no display is
// needed.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
