// Protects the handshake and session cipher: published Noise vectors, the
// message layouts with their length prefixes, refusals, and the key file.

#include "noise_session.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

using namespace vorn;
using namespace vorn::crypto;

namespace {

// Runs pairs of NoiseSession objects, an initiator and a responder, against each other in memory.
// The handshake goes create_message1, process_message1, process_message2, process_message3, each
// result being the input of the next call on the other side; after that both ends can encrypt and
// decrypt. Each direction has its own keys and its own nonce counter, so frames must be opened in
// the order they were sealed. Refusals are checked by their exact error text, so rewording an
// error in the session code breaks these tests. The last two tests cover the file that stores a
// device's key pair.
std::vector<uint8_t> hex(const QString& text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

// Expects at most 64 hex digits, as the copy does not check the length; shorter input leaves the
// remaining bytes zero.
Key32 key32(const QString& text)
{
    const auto bytes = hex(text);
    Key32 k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

QString error_text(const Error& e)
{
    return QString::fromStdString(e.message);
}

// Success gives QString(), so comparing with an expected error text also fails when a call
// succeeds unexpectedly.
template <typename T>
QString err(const Result<T>& r)
{
    return r.is_err() ? error_text(r.unwrap_err()) : QString();
}

struct Pair {
    std::unique_ptr<NoiseSession> initiator;
    std::unique_ptr<NoiseSession> responder;
};

// Returns two sessions ready for transport, with both nonce counters still at 0. The key pairs are
// newly generated on each call, so two Pairs cannot read each other's frames.
Pair handshake()
{
    Pair p{std::make_unique<NoiseSession>(NoiseRole::Initiator, generate_key_pair()),
           std::make_unique<NoiseSession>(NoiseRole::Responder, generate_key_pair())};
    auto m1 = p.initiator->create_message1();
    auto m2 = p.responder->process_message1(m1.unwrap(), {});
    auto m3 = p.initiator->process_message2(m2.unwrap(), {});
    p.responder->process_message3(m3.unwrap()).unwrap();
    return p;
}

} // namespace

// Tests build their own sessions, because a session goes through the handshake just once and its
// nonces move with each frame.
class TestNoise : public QObject {
    Q_OBJECT

private slots:
    void publishedVectorsBothSides();
    void messageSizesWithEmptyPayloads();
    void keysAgreeAndNoncesStartAtZero();
    void deserializeRefusals_data();
    void deserializeRefusals();
    void staticKeyOfWrongSizeIsRefused();
    void changedByteFailsHandshake();
    void wrongStateAndRole();
    void injectedFrameLeavesStreamIntact();
    void inPlaceFormsMatchTheCopyingOnes();
    void randomMessagesNeverCrash();
    void randomCiphertextsRefused();
    void lowOrderEphemeralRefused();
    void keyFileCreatedOwnerOnlyAndReloaded();
    void damagedKeyFileIsAnErrorAndKept();
};

// With static and ephemeral keys fixed by the vector file, the output is fully determined and can
// be compared byte for byte. Entries 0 to 2 are the handshake messages, 3 to 5 the transport
// frames that follow.
void TestNoise::publishedVectorsBothSides()
{
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/noise_xx_25519_chachapoly_blake2b.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject v = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(v.value("protocol_name").toString(), QStringLiteral("Noise_XX_25519_ChaChaPoly_BLAKE2b"));
    const QJsonArray messages = v.value("messages").toArray();
    QCOMPARE(messages.size(), 6);
    auto payload = [&](int i) { return hex(messages[i].toObject().value("payload").toString()); };
    auto ciphertext = [&](int i) { return hex(messages[i].toObject().value("ciphertext").toString()); };

    const auto prologue = hex(v.value("init_prologue").toString());
    NoiseSession init(NoiseRole::Initiator, key_pair_from_private(key32(v.value("init_static").toString())), prologue);
    NoiseSession resp(NoiseRole::Responder, key_pair_from_private(key32(v.value("resp_static").toString())),
                      hex(v.value("resp_prologue").toString()));
    // Both ephemeral keys must be in place before message 1 is created or processed, since that is
    // where each side uses its own.
    init.set_ephemeral_for_testing(key_pair_from_private(key32(v.value("init_ephemeral").toString())));
    resp.set_ephemeral_for_testing(key_pair_from_private(key32(v.value("resp_ephemeral").toString())));
    // Our message 1 has no field for a payload, but the vector has one and Noise mixes it into the
    // handshake hash. Both sides are therefore told it directly; if one lacked it, the hashes
    // would differ and message 2 would not decrypt.
    init.set_message1_payload_for_testing(payload(0));
    resp.set_message1_payload_for_testing(payload(0));

    // Message 1: e, then the payload in the clear (no key yet).
    auto m1 = init.create_message1();
    QVERIFY(m1.is_ok());
    std::vector<uint8_t> wire1 = serialize_message1(m1.unwrap());
    const std::vector<uint8_t> payload0 = payload(0);
    // Appended by hand to match the published bytes. Before the responder parses the message it is
    // cut back to the 32-byte key, the one size deserialize_message1 accepts.
    wire1.insert(wire1.end(), payload0.begin(), payload0.end());
    QCOMPARE(wire1, ciphertext(0));

    // Message 2: our form has the 4-byte length of the encrypted static key after e.
    auto m2 = resp.process_message1(deserialize_message1(std::span(wire1).first(32)).unwrap(), payload(1));
    QVERIFY(m2.is_ok());
    std::vector<uint8_t> wire2 = serialize_message2(m2.unwrap());
    // 48 is the 32-byte static key plus its 16-byte tag, written with the lowest byte first.
    QCOMPARE(std::vector<uint8_t>(wire2.begin() + 32, wire2.begin() + 36), (std::vector<uint8_t>{48, 0, 0, 0}));
    // Leaving out bytes 32 to 35, the length prefix, gives the plain Noise layout that the vector
    // uses.
    std::vector<uint8_t> noise2(wire2.begin(), wire2.begin() + 32);
    noise2.insert(noise2.end(), wire2.begin() + 36, wire2.end());
    QCOMPARE(noise2, ciphertext(1));

    auto m3 = init.process_message2(deserialize_message2(wire2).unwrap(), payload(2));
    QVERIFY2(m3.is_ok(), qPrintable(err(m3)));
    std::vector<uint8_t> wire3 = serialize_message3(m3.unwrap());
    // Message 3 carries no ephemeral key, so its length prefix stands at the very start.
    QCOMPARE(std::vector<uint8_t>(wire3.begin(), wire3.begin() + 4), (std::vector<uint8_t>{48, 0, 0, 0}));
    QCOMPARE(std::vector<uint8_t>(wire3.begin() + 4, wire3.end()), ciphertext(2));

    auto delivered = resp.process_message3(deserialize_message3(wire3).unwrap());
    QVERIFY(delivered.is_ok());
    QCOMPARE(delivered.unwrap(), payload(2));
    QVERIFY(init.is_transport_ready() && resp.is_transport_ready());

    // Equal hashes on both sides show that they saw the same prologue, keys and messages.
    const auto h = hex(v.value("handshake_hash").toString());
    QCOMPARE(std::vector<uint8_t>(init.handshake_hash().begin(), init.handshake_hash().end()), h);
    QCOMPARE(std::vector<uint8_t>(resp.handshake_hash().begin(), resp.handshake_hash().end()), h);
    // Each side learns the other's static key from the handshake itself, so it must equal the
    // public key derived from the other's private key.
    QCOMPARE(init.remote_static_key(), key_pair_from_private(key32(v.value("resp_static").toString())).public_key);
    QCOMPARE(resp.remote_static_key(), key_pair_from_private(key32(v.value("init_static").toString())).public_key);

    // Transport messages keep alternating: responder, initiator, responder.
    for (int i = 3; i < 6; ++i) {
        // Odd entries come from the responder: 3 and 5 use its nonces 0 and 1, while 4 uses the
        // initiator's nonce 0. Skipping or reordering an entry would break the comparison.
        NoiseSession& sender = (i % 2 == 0) ? init : resp;
        NoiseSession& receiver = (i % 2 == 0) ? resp : init;
        auto sealed = sender.encrypt(payload(i));
        QVERIFY(sealed.is_ok());
        QCOMPARE(sealed.unwrap(), ciphertext(i));
        auto opened = receiver.decrypt(ciphertext(i));
        QVERIFY(opened.is_ok());
        QCOMPARE(opened.unwrap(), payload(i));
    }
}

void TestNoise::messageSizesWithEmptyPayloads()
{
    NoiseSession init(NoiseRole::Initiator, generate_key_pair());
    NoiseSession resp(NoiseRole::Responder, generate_key_pair());
    auto m1 = init.create_message1();
    QCOMPARE(serialize_message1(m1.unwrap()).size(), size_t(32));
    auto m2 = resp.process_message1(m1.unwrap(), {});
    // 32 for the ephemeral key, 4 for the length, 48 for the encrypted static key and 16 for the
    // tag of an empty payload make 100.
    QCOMPARE(serialize_message2(m2.unwrap()).size(), size_t(100));
    auto m3 = init.process_message2(m2.unwrap(), {});
    // The same parts without the ephemeral key: 4 + 48 + 16 = 68.
    QCOMPARE(serialize_message3(m3.unwrap()).size(), size_t(68));
    auto p = resp.process_message3(m3.unwrap());
    QVERIFY(p.is_ok());
    QVERIFY(p.unwrap().empty());
    // An empty text still costs its 16-byte tag.
    QCOMPARE(init.encrypt({}).unwrap().size(), size_t(16));
}

void TestNoise::keysAgreeAndNoncesStartAtZero()
{
    Pair p = handshake();
    QCOMPARE(p.initiator->handshake_hash(), p.responder->handshake_hash());
    // Both directions open with their own counters from 0, several frames each.
    for (int i = 0; i < 3; ++i) {
        // The round number in the first byte makes each frame's text different, so a frame opened
        // out of turn would show.
        const std::vector<uint8_t> a{uint8_t(i), 1, 2};
        const std::vector<uint8_t> b{uint8_t(i), 9};
        QCOMPARE(p.responder->decrypt(p.initiator->encrypt(a).unwrap()).unwrap(), a);
        QCOMPARE(p.initiator->decrypt(p.responder->encrypt(b).unwrap()).unwrap(), b);
    }
    // A session never opens its own frames: send and receive keys differ.
    auto own = p.initiator->encrypt(std::vector<uint8_t>{1});
    QCOMPARE(err(p.initiator->decrypt(own.unwrap())), QStringLiteral("Decryption failed (invalid key or corrupted data)"));
}

// Covers parsing alone: a well-formed layout is accepted even when its bytes could never decrypt.
// The fixed parts need 32 bytes for message 1, 36 for message 2 (key and length) and 4 for message
// 3 (length).
void TestNoise::deserializeRefusals_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::newRow("m1 31") << 1 << QByteArray(31, 'a') << "Invalid message 1 size";
    QTest::newRow("m1 33") << 1 << QByteArray(33, 'a') << "Invalid message 1 size";
    QTest::newRow("m1 32") << 1 << QByteArray(32, 'a') << "";
    QTest::newRow("m2 35") << 2 << QByteArray(35, 'a') << "Invalid message 2 size";
    QTest::newRow("m2 L=0") << 2 << QByteArray(36, '\0') << "";
    // The length reads as 4294967295 with no bytes after it. A bounds check that added 36 to it in
    // 32 bits would wrap round to 35 and let it pass.
    QTest::newRow("m2 L max") << 2 << (QByteArray(32, 'a') + QByteArray(4, '\xff')) << "Invalid message 2 static size";
    // Announces 0x30 = 48 bytes while 47 follow. The explicit size 4 is needed because QByteArray
    // would otherwise end the literal at its first zero byte.
    QTest::newRow("m2 L one short") << 2 << (QByteArray(32, 'a') + QByteArray("\x30\0\0\0", 4) + QByteArray(47, 'b'))
                                    << "Invalid message 2 static size";
    QTest::newRow("m3 3") << 3 << QByteArray(3, 'a') << "Invalid message 3 size";
    QTest::newRow("m3 L max") << 3 << QByteArray(4, '\xff') << "Invalid message 3 static size";
    // Exactly 48 bytes follow, which leaves the payload part empty; the parser accepts that and
    // leaves the missing tag to decryption.
    QTest::newRow("m3 L=48 exact") << 3 << (QByteArray("\x30\0\0\0", 4) + QByteArray(48, 'b')) << "";
}

void TestNoise::deserializeRefusals()
{
    QFETCH(int, message);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const std::vector<uint8_t> v(bytes.begin(), bytes.end());
    QString got;
    if (message == 1)
        got = err(deserialize_message1(v));
    else if (message == 2)
        got = err(deserialize_message2(v));
    else
        got = err(deserialize_message3(v));
    QCOMPARE(got, error);
}

void TestNoise::staticKeyOfWrongSizeIsRefused()
{
    // Message 2 of 36 bytes with L = 0 parses, and then the empty "static key" is refused.
    NoiseSession init(NoiseRole::Initiator, generate_key_pair());
    NoiseSession resp(NoiseRole::Responder, generate_key_pair());
    auto m1 = init.create_message1();
    auto m2 = resp.process_message1(m1.unwrap(), {}).unwrap();
    std::vector<uint8_t> wire(m2.ephemeral_public.begin(), m2.ephemeral_public.end());
    // Four zero bytes are the length prefix L = 0, making 32 + 4 = 36 bytes.
    wire.insert(wire.end(), 4, 0);
    auto parsed = deserialize_message2(wire);
    QVERIFY(parsed.is_ok());
    QVERIFY(parsed.unwrap().encrypted_static.empty() && parsed.unwrap().encrypted_payload.empty());
    // The refusal comes from decryption, since 0 bytes cannot hold a 16-byte tag.
    QCOMPARE(err(init.process_message2(parsed.unwrap(), {})), QStringLiteral("Ciphertext too short"));
}

// Fields 0 and 1 damage message 2, which the initiator must refuse; 2 and 3 damage message 3,
// which the responder must refuse. Even the empty payload has its 16 tag bytes, so there is a byte
// to change in each case.
void TestNoise::changedByteFailsHandshake()
{
    for (int field = 0; field < 4; ++field) {
        NoiseSession init(NoiseRole::Initiator, generate_key_pair());
        NoiseSession resp(NoiseRole::Responder, generate_key_pair());
        auto m1 = init.create_message1();
        auto m2 = resp.process_message1(m1.unwrap(), {}).unwrap();
        if (field < 2) {
            auto& target = field == 0 ? m2.encrypted_static : m2.encrypted_payload;
            // The middle byte: index 24 of the 48-byte static part, or 8 of the 16-byte tag.
            target[target.size() / 2] ^= 0x01;
            QCOMPARE(err(init.process_message2(m2, {})), QStringLiteral("Decryption failed (invalid key or corrupted data)"));
        } else {
            auto m3 = init.process_message2(m2, {}).unwrap();
            auto& target = field == 2 ? m3.encrypted_static : m3.encrypted_payload;
            target[0] ^= 0x80;
            QCOMPARE(err(resp.process_message3(m3)), QStringLiteral("Decryption failed (invalid key or corrupted data)"));
            // A refused message 3 must not open the transport.
            QVERIFY(!resp.is_transport_ready());
        }
    }
}

// The refused calls are mixed into one real handshake, which still completes at the end. This
// shows that a call made in the wrong state or by the wrong role leaves the session as it was. A
// wrong role gives the same text as a wrong state.
void TestNoise::wrongStateAndRole()
{
    NoiseSession init(NoiseRole::Initiator, generate_key_pair());
    NoiseSession resp(NoiseRole::Responder, generate_key_pair());
    QCOMPARE(err(resp.create_message1()), QStringLiteral("Invalid state for message 1"));
    QCOMPARE(err(init.encrypt({})), QStringLiteral("Transport not ready"));
    // 16 bytes are long enough for a tag, so the refusal is about the state and not the length.
    QCOMPARE(err(init.decrypt(std::vector<uint8_t>(16))), QStringLiteral("Transport not ready"));
    auto m1 = init.create_message1();
    QCOMPARE(err(init.create_message1()), QStringLiteral("Invalid state for message 1"));
    QCOMPARE(err(init.process_message1(m1.unwrap(), {})), QStringLiteral("Invalid state for processing message 1"));
    auto m2 = resp.process_message1(m1.unwrap(), {});
    QCOMPARE(err(resp.process_message1(m1.unwrap(), {})), QStringLiteral("Invalid state for processing message 1"));
    QCOMPARE(err(resp.process_message2(m2.unwrap(), {})), QStringLiteral("Invalid state for processing message 2"));
    // Works although this session has just refused a second create_message1 and a
    // process_message1.
    auto m3 = init.process_message2(m2.unwrap(), {});
    QCOMPARE(err(init.process_message3(m3.unwrap())), QStringLiteral("Invalid state for processing message 3"));
    QVERIFY(resp.process_message3(m3.unwrap()).is_ok());
    QCOMPARE(err(resp.process_message3(m3.unwrap())), QStringLiteral("Invalid state for processing message 3"));
}

void TestNoise::injectedFrameLeavesStreamIntact()
{
    Pair p = handshake();
    const std::vector<uint8_t> text{'h', 'i'};
    auto genuine = p.initiator->encrypt(text).unwrap();
    auto forged = genuine;
    // The last byte belongs to the tag, so the ciphertext itself is unchanged and still has to be
    // refused.
    forged.back() ^= 0x01;
    QCOMPARE(err(p.responder->decrypt(forged)), QStringLiteral("Decryption failed (invalid key or corrupted data)"));
    // One byte less than a tag.
    QCOMPARE(err(p.responder->decrypt(std::vector<uint8_t>(15))), QStringLiteral("Ciphertext too short"));
    // The failures did not advance the receive nonce.
    QCOMPARE(p.responder->decrypt(genuine).unwrap(), text);
    // A damaged frame of the peer's own is lost, and the next genuine one then fails too.
    auto lost = p.initiator->encrypt(text).unwrap();
    auto next = p.initiator->encrypt(text).unwrap();
    (void)lost;
    // The genuine frame used nonce 0, the lost one 1 and this one 2, while the responder still
    // expects 1. There is no skipping ahead, so one lost frame stops the whole direction.
    QVERIFY(p.responder->decrypt(next).is_err());
}

void TestNoise::inPlaceFormsMatchTheCopyingOnes()
{
    Pair p = handshake();
    Pair q = handshake();
    const std::vector<uint8_t> text(1000, 'q');
    // encrypt_into gets a bare pointer and cannot check the space, so the caller must provide the
    // text size plus 16 for the tag.
    std::vector<uint8_t> sealed(text.size() + 16);
    QVERIFY(p.initiator->encrypt_into(text, sealed.data()).is_ok());
    // The same bytes as encrypt() gives at the same nonce: the peer opens both forms.
    std::vector<uint8_t> forged = sealed;
    // Changed in a copy, because the in-place form works on the caller's buffer and sealed is
    // still needed intact below.
    forged[3] ^= 0x10;
    QCOMPARE(err(p.responder->decrypt_in_place(forged)), QStringLiteral("Decryption failed (invalid key or corrupted data)"));
    std::vector<uint8_t> tooShort(15);
    QCOMPARE(err(p.responder->decrypt_in_place(tooShort)), QStringLiteral("Ciphertext too short"));
    QVERIFY(p.responder->decrypt_in_place(sealed).is_ok());
    // Opening in place also shortens the vector, from 1016 bytes to the 1000 of the text.
    QCOMPARE(sealed, text);
    // Sealed and opened with the copying forms at the next nonce, which shows that both forms
    // advance the same counters.
    auto second = p.initiator->encrypt(text).unwrap();
    QCOMPARE(p.responder->decrypt(second).unwrap(), text);
    std::vector<uint8_t> notReady(32);
    NoiseSession fresh(NoiseRole::Initiator, generate_key_pair());
    QCOMPARE(err(fresh.decrypt_in_place(notReady)), QStringLiteral("Transport not ready"));
    // The state must be checked before anything is written: the sealed text would take 1016 bytes
    // and this buffer has 32.
    QCOMPARE(err(fresh.encrypt_into(text, notReady.data())), QStringLiteral("Transport not ready"));
    (void)q;
}

void TestNoise::randomMessagesNeverCrash()
{
    // A fixed seed gives the same message bytes on each run; the session keys still differ.
    std::mt19937 rng(1234);
    // "Invalid state" texts are left out on purpose of this list, so a session reached in the
    // wrong state fails the test. A new refusal text in the parser or handshake has to be added
    // here.
    const QStringList knownErrors{"Invalid message 1 size",
                                  "Invalid message 2 size",
                                  "Invalid message 2 static size",
                                  "Invalid message 3 size",
                                  "Invalid message 3 static size",
                                  "Ciphertext too short",
                                  "Invalid static key size",
                                  "Invalid public key",
                                  "Decryption failed (invalid key or corrupted data)"};
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(rng() % 140);
        for (auto& b : bytes)
            b = uint8_t(rng());
        // A random 32-bit length would nearly always exceed the bytes that follow and stop at the
        // parser. About half of the long enough messages therefore get a length from 0 to 79, so
        // that many reach the decryption.
        if (bytes.size() >= 36 && rng() % 2) {
            const uint32_t len = rng() % 80;
            bytes[32] = uint8_t(len);
            bytes[33] = bytes[34] = bytes[35] = 0;
        }
        NoiseSession init(NoiseRole::Initiator, generate_key_pair());
        NoiseSession resp(NoiseRole::Responder, generate_key_pair());
        auto m1 = init.create_message1();
        auto d2 = deserialize_message2(bytes);
        if (d2.is_ok()) {
            auto out = init.process_message2(d2.unwrap(), {});
            QVERIFY2(out.is_err(), "random message 2 must not authenticate");
            QVERIFY2(knownErrors.contains(err(out)), qPrintable(err(out)));
        } else {
            QVERIFY(knownErrors.contains(err(d2)));
        }
        // Moves the responder to where it expects message 3; otherwise the call below would be
        // refused for its state and the random content never looked at.
        resp.process_message1(m1.unwrap(), {}).unwrap();
        auto d3 = deserialize_message3(bytes);
        if (d3.is_ok()) {
            auto out = resp.process_message3(d3.unwrap());
            QVERIFY(out.is_err());
            QVERIFY2(knownErrors.contains(err(out)), qPrintable(err(out)));
        }
        auto d1 = deserialize_message1(bytes);
        // Message 1 is a bare key, so its size is all the parser can judge.
        QCOMPARE(d1.is_ok(), bytes.size() == 32);
    }
}

// One pair serves all 3000 rounds. Opening the genuine frame after each bad one shows that the
// refusal left the receive nonce alone, and keeps both counters level for the next round.
void TestNoise::randomCiphertextsRefused()
{
    std::mt19937 rng(99);
    Pair p = handshake();
    const std::vector<uint8_t> text(200, 'x');
    for (int round = 0; round < 3000; ++round) {
        auto genuine = p.initiator->encrypt(text).unwrap();
        std::vector<uint8_t> bad = genuine;
        switch (round % 3) {
        // The mask has exactly one bit set, so the frame is certain to differ from the genuine
        // one.
        case 0: bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8)); break;
        // The new size is 0 to 215 of 216 bytes, so the frame always gets shorter; below 16 the
        // error is the one for length.
        case 1: bad.resize(rng() % bad.size()); break;
        default:
            for (auto& b : bad)
                b = uint8_t(rng());
        }
        auto out = p.responder->decrypt(bad);
        QVERIFY(out.is_err());
        const QString e = err(out);
        QVERIFY2(e == "Ciphertext too short" || e == "Decryption failed (invalid key or corrupted data)", qPrintable(e));
        QCOMPARE(p.responder->decrypt(genuine).unwrap(), text);
    }
}

void TestNoise::lowOrderEphemeralRefused()
{
    NoiseSession resp(NoiseRole::Responder, generate_key_pair());
    NoiseMessage1 zero; // the all-zero point gives an all-zero shared secret
    // Refused while handling message 1, because that is where the responder first computes a
    // shared secret with the peer's ephemeral key.
    QCOMPARE(err(resp.process_message1(zero, {})), QStringLiteral("Invalid public key"));
}

void TestNoise::keyFileCreatedOwnerOnlyAndReloaded()
{
    QTemporaryDir dir;
    // The keys directory does not exist yet, so creating the file includes creating its parent.
    const QString path = dir.filePath(QStringLiteral("keys/device.key"));
    auto created = load_or_create_key_pair(path);
    QVERIFY2(created.is_ok(), qPrintable(err(created)));
    QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
    // Neither group nor others may read or write the private key.
    QVERIFY(!(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
    auto again = load_or_create_key_pair(path);
    QVERIFY(again.is_ok());
    // Equal keys show that the second call read the file and did not generate a new pair.
    QCOMPARE(again.unwrap().public_key, created.unwrap().public_key);
    QCOMPARE(again.unwrap().private_key, created.unwrap().private_key);
    QCOMPARE(key_pair_from_private(again.unwrap().private_key).public_key, created.unwrap().public_key);
}

void TestNoise::damagedKeyFileIsAnErrorAndKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.key"));
    // The three contents fail in different ways: the right start but 13 bytes in total, the right
    // 40 bytes but a wrong start, and the right start and size with a key of zero bytes.
    for (const QByteArray& content : {QByteArray("VORNKEY1short"), QByteArray(40, 'x'), QByteArray("VORNKEY1") + QByteArray(32, '\0')}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closing flushes the bytes to disk before the loader opens the same path.
        f.close();
        auto loaded = load_or_create_key_pair(path);
        QVERIFY(loaded.is_err());
        QVERIFY(err(loaded).startsWith("Key file is damaged"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file must stay as it was: writing a fresh key over it would destroy whatever could
        // still be recovered.
        QCOMPARE(f.readAll(), content);
        f.close();
    }
}

QTEST_GUILESS_MAIN(TestNoise)
#include "tst_noise.moc"
