// Protects pairing: the session's code and meeting workspace, and the proof of
// the code over the connection (same code pairs, wrong code, bad points, relays,
// the failure limit, and no secret in any log line).

#include "network_test_support.h"
#include "pairing.h"
#include "sync_manager.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <random>

using namespace vorn;
using namespace vorn::network;
using vorn::test::RawPeer;

namespace {

// Stands in for the handshake hash that both proof sides are bound to. One result given to both
// sides models a single channel; two separate calls model two channels.
crypto::Hash64 random_hash()
{
    crypto::Hash64 h{};
    crypto::detail::get_rng().fill(h.data(), h.size());
    return h;
}

// Returns a view, not a copy, and strlen leaves out the closing zero byte. The text must outlive
// every use of the span, which holds for the string literals passed here.
std::span<const uint8_t> text_span(const char* text)
{
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// One device in a pairing: a listening manager with no workspace name and a pairing secret. The
// default member initialisers run before the constructor body, so id already has its value when
// initialize() receives it.
struct Pairer {
    explicit Pairer(const QString& name, const QString& secret)
    {
        manager.initialize(crypto::generate_key_pair(), QString(), name, id);
        manager.setAuthenticationTimeouts(3000, 3000);
        manager.setPairingSecret(secret);
        // Port 0 lets the system pick a free port, so several managers can run side by side in one
        // process. connectTo() reads the real port back from listeningPort().
        manager.start(0);
        QObject::connect(&manager, &SyncManager::error, [this](const QString& e) { errors << e; });
    }
    // Dials under a freshly generated id, because a device that only has a code cannot know the
    // other one's id yet. The real id arrives with the Hello, so tests compare against other.id
    // only after that.
    void connectTo(const Pairer& other)
    {
        manager.connectToEndpoint(Uuid::generate(), QStringLiteral("127.0.0.1"), other.manager.listeningPort(), true, true);
    }
    Uuid id = Uuid::generate();
    SyncManager manager;
    QStringList errors;
};

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase() first. Each test
// builds its own sessions, proofs and managers, so the process environment is the only thing that
// carries over from one to the next.
class TestPairing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void numericCodesAreSixDigits();
    void meetingWorkspaceCarriesNoSecret();
    void sessionStates();
    void proofSameCodeChecksBothWays();
    void proofWrongCodeFailsBothWays();
    void proofRefusesBadPoints();
    void proofBoundToTheChannel();
    void managersWithTheSameCodePair();
    void managersWithAWrongCodeFailOnBothSides();
    void relayedExchangeFails();
    void fiveFailuresVoidTheSecret();
    void helloWithoutProofIsRefused();
    void noLogLineHoldsTheSecret();
};

void TestPairing::initTestCase()
{
    // Has to happen before the first manager is started, since the setting is read from the
    // process environment.
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    qRegisterMetaType<Uuid>();
    // Registered under its written name as well, because uint16_t is only an alias and Qt looks up
    // signal argument types by their spelling.
    qRegisterMetaType<uint16_t>("uint16_t");
}

// Restarts one session 400 times, which also shows that each start replaces the previous code.
void TestPairing::numericCodesAreSixDigits()
{
    PairingSession session;
    const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    QSet<QString> seen;
    bool leadingZero = false;
    for (int i = 0; i < 400; ++i) {
        session.startAsInitiator(crypto::generate_key_pair(), Uuid::generate(), "A", PairingMethod::NumericCode);
        const QString code = session.verificationCode();
        QVERIFY2(sixDigits.match(code).hasMatch(), qPrintable(code));
        // Catches a code that is printed without padding: the number 4821 has to appear as 004821.
        leadingZero = leadingZero || code.startsWith('0');
        seen.insert(code);
    }
    // Allows up to nine repeats. With a million possible codes, 400 even draws hold 79800 pairs
    // and so about 0.08 expected repeats; more than nine would mean that the draws are far from
    // even.
    QVERIFY(seen.size() > 390);
    QVERIFY(leadingZero); // about 1 in 10 codes; 400 draws make a miss vanishingly rare
}

void TestPairing::meetingWorkspaceCarriesNoSecret()
{
    PairingSession a, b;
    a.startAsInitiator(crypto::generate_key_pair(), Uuid::generate(), "A", PairingMethod::NumericCode);
    const Uuid first = a.workspaceId();
    a.startAsInitiator(crypto::generate_key_pair(), Uuid::generate(), "A", PairingMethod::NumericCode);
    // A new code, and still the same meeting point: the id tells nothing about the code.
    QCOMPARE(a.workspaceId(), first);
    // The responder starts without a code and gets it through submitCode(), as if the user had
    // typed it.
    b.startAsResponder(crypto::generate_key_pair(), "B");
    b.submitCode(a.verificationCode());
    QCOMPARE(b.workspaceId(), first);
    // A wrong code leads to the same workspace id, so both devices still meet and the mistake
    // shows up later, in the proof.
    b.submitCode(QStringLiteral("000000"));
    QCOMPARE(b.workspaceId(), first);
    QCOMPARE(first, pairing_workspace_id(PairingMethod::NumericCode));
    QVERIFY(pairing_workspace_id(PairingMethod::Passphrase) != first);
    const QString text = QString::fromStdString(first.to_string());
    // In the 8-4-4-4-12 text form, index 14 is the version digit and index 19 the variant digit.
    // Version 5 is a name-based UUID, and the standard variant allows only 8, 9, a or b there.
    QCOMPARE(text[14], QChar('5'));
    QVERIFY(QStringLiteral("89ab").contains(text[19]));
}

void TestPairing::sessionStates()
{
    PairingSession s;
    QSignalSpy states(&s, &PairingSession::stateChanged);
    QSignalSpy codes(&s, &PairingSession::verificationCodeChanged);
    // A code submitted before any start is ignored: no signal is sent and nothing is stored.
    s.submitCode("123456");
    QCOMPARE(codes.size(), 0);
    QVERIFY(s.verificationCode().isEmpty());
    // In passphrase mode the initiator gets no generated code. The code stays empty and the
    // workspace id nil until the user's words are submitted.
    s.startAsInitiator(crypto::generate_key_pair(), Uuid::generate(), "A", PairingMethod::Passphrase);
    QVERIFY(s.verificationCode().isEmpty());
    QVERIFY(s.workspaceId().is_nil());
    QCOMPARE(states.size(), 1);
    // The outer blanks must survive. A passphrase is taken exactly as typed, so both users have to
    // enter the same characters.
    s.submitCode(" correct horse ");
    QCOMPARE(s.verificationCode(), QStringLiteral(" correct horse "));
    QCOMPARE(s.workspaceId(), pairing_workspace_id(PairingMethod::Passphrase));
    // Cancelling returns to Idle but keeps the code. The second state change counted below is this
    // one, after the one from the start.
    s.cancel();
    QCOMPARE(s.state(), PairingSession::Idle);
    QCOMPARE(s.verificationCode(), QStringLiteral(" correct horse "));
    QCOMPARE(states.size(), 2);
    // Cancelling while already Idle must not signal again.
    s.cancel();
    QCOMPARE(states.size(), 2);
}

// Shows the order of the exchange: build both proofs, swap the points, then swap the tags.
// receive_peer_point() returns the tag that has to be sent to the other side.
void TestPairing::proofSameCodeChecksBothWays()
{
    const auto h = random_hash();
    // Both sides need the same code and the same hash but opposite roles; the last argument is
    // true for the initiator.
    crypto::PairingProof initiator(text_span("482913"), h, true);
    crypto::PairingProof responder(text_span("482913"), h, false);
    auto tagI = initiator.receive_peer_point(responder.own_point());
    auto tagR = responder.receive_peer_point(initiator.own_point());
    QVERIFY(tagI.is_ok() && tagR.is_ok());
    QVERIFY(responder.check_peer_tag(tagI.unwrap()));
    QVERIFY(initiator.check_peer_tag(tagR.unwrap()));
    // A side's own tag is not the peer's: a reflected tag fails.
    QVERIFY(!initiator.check_peer_tag(tagI.unwrap()));
    // Fresh scalars every time: the points of two attempts differ.
    crypto::PairingProof again(text_span("482913"), h, true);
    QVERIFY(again.own_point() != initiator.own_point());
}

void TestPairing::proofWrongCodeFailsBothWays()
{
    const auto h = random_hash();
    crypto::PairingProof initiator(text_span("482913"), h, true);
    crypto::PairingProof responder(text_span("482914"), h, false);
    auto tagI = initiator.receive_peer_point(responder.own_point());
    auto tagR = responder.receive_peer_point(initiator.own_point());
    // A wrong code does not show at this step. Both points are accepted, and only the tags reveal
    // that 482913 and 482914 differ.
    QVERIFY(tagI.is_ok() && tagR.is_ok());
    QVERIFY(!responder.check_peer_tag(tagI.unwrap()));
    QVERIFY(!initiator.check_peer_tag(tagR.unwrap()));
}

void TestPairing::proofRefusesBadPoints()
{
    // A fixed seed gives the same lengths and bytes on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    const auto h = random_hash();
    {
        crypto::PairingProof p(text_span("1"), h, true);
        // 32 zero bytes are the valid ristretto255 encoding of the identity element. It must still
        // be refused, because a shared point computed from it would not depend on the secret
        // scalar.
        const std::vector<uint8_t> identity(32, 0);
        QCOMPARE(QString::fromStdString(p.receive_peer_point(identity).unwrap_err().message), QStringLiteral("Invalid pairing point"));
        QVERIFY(!p.has_session_key());
        // After a refusal there is no expected tag, and a tag of zeros must not match that unset
        // state.
        QVERIFY(!p.check_peer_tag(std::vector<uint8_t>(32, 0)));
    }
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        crypto::PairingProof p(text_span("1"), h, true);
        // About a third of the inputs get a length from 0 to 39, which includes the empty input;
        // the rest have the proper 32 bytes and test the decoding itself.
        std::vector<uint8_t> point(rng() % 3 == 0 ? rng() % 40 : 32);
        for (auto& b : point)
            b = uint8_t(rng());
        auto r = p.receive_peer_point(point);
        if (r.is_err()) {
            ++refused;
            // The error text is the same for a wrong length and a bad encoding, so it does not say
            // which check failed.
            QCOMPARE(QString::fromStdString(r.unwrap_err().message), QStringLiteral("Invalid pairing point"));
        }
    }
    // Most random strings are not canonical ristretto255 encodings.
    QVERIFY(refused > 1500);
    // A proof accepts one peer point in its life. Even the identical, valid point is refused the
    // second time.
    crypto::PairingProof p(text_span("1"), h, true);
    crypto::PairingProof q(text_span("1"), h, false);
    QVERIFY(p.receive_peer_point(q.own_point()).is_ok());
    QVERIFY(p.receive_peer_point(q.own_point()).is_err());
}

void TestPairing::proofBoundToTheChannel()
{
    // The same code over two different channels (two handshake hashes): a relay fails.
    crypto::PairingProof a(text_span("482913"), random_hash(), true);
    crypto::PairingProof b(text_span("482913"), random_hash(), false);
    // Both points are valid here, so the differing hashes can show only in the tags.
    auto tagA = a.receive_peer_point(b.own_point());
    auto tagB = b.receive_peer_point(a.own_point());
    QVERIFY(!b.check_peer_tag(tagA.unwrap()));
    QVERIFY(!a.check_peer_tag(tagB.unwrap()));
}

void TestPairing::managersWithTheSameCodePair()
{
    Pairer a("A", "482913"), b("B", "482913");
    QSignalSpy aHello(&a.manager, &SyncManager::peerHelloReceived);
    QSignalSpy bHello(&b.manager, &SyncManager::peerHelloReceived);
    QSignalSpy failed(&a.manager, &SyncManager::pairingProofFailed);
    a.connectTo(b);
    QTRY_COMPARE(aHello.size(), 1);
    QTRY_COMPARE(bHello.size(), 1);
    QCOMPARE(aHello[0][0].value<Uuid>(), b.id);
    QCOMPARE(bHello[0][0].value<Uuid>(), a.id);
    QCOMPARE(failed.size(), 0);
    // The pairing messages flow once the proof is done.
    QSignalSpy requests(&b.manager, &SyncManager::pairingRequestReceived);
    // The request is addressed to B's real id although the dial used a random one, so it arrives
    // only if the Hello moved the connection to the announced id.
    a.manager.sendPairingRequest(b.id, "Team Notes");
    QTRY_COMPARE(requests.size(), 1);
}

void TestPairing::managersWithAWrongCodeFailOnBothSides()
{
    Pairer a("A", "482913"), b("B", "111111");
    QSignalSpy aFailed(&a.manager, &SyncManager::pairingProofFailed);
    QSignalSpy bFailed(&b.manager, &SyncManager::pairingProofFailed);
    QSignalSpy aHello(&a.manager, &SyncManager::peerHelloReceived);
    QSignalSpy bHello(&b.manager, &SyncManager::peerHelloReceived);
    a.connectTo(b);
    QTRY_COMPARE(aFailed.size(), 1);
    QTRY_COMPARE(bFailed.size(), 1);
    // Gives a late Hello time to arrive; checking at once could pass merely because nothing had
    // been delivered yet.
    QTest::qWait(100);
    QCOMPARE(aHello.size(), 0);
    QCOMPARE(bHello.size(), 0);
}

// M completes a separate handshake with each side. A and B hold the same code, but their handshake
// hashes differ, so the tags cannot match.
void TestPairing::relayedExchangeFails()
{
    // A -> M (raw responder) ... M (raw initiator) -> B: M forwards the frames.
    Pairer a("A", "482913"), b("B", "482913");
    RawPeer towardA(crypto::NoiseRole::Responder);
    const quint16 mPort = towardA.listen();
    RawPeer towardB(crypto::NoiseRole::Initiator);
    towardB.connectTo(b.manager.listeningPort());
    a.manager.connectToEndpoint(Uuid::generate(), "127.0.0.1", mPort, true, true);
    // Both legs must have finished their handshakes before M can pass frames on.
    QTRY_VERIFY(towardA.ready() && towardB.ready());
    QSignalSpy aFailed(&a.manager, &SyncManager::pairingProofFailed);
    QSignalSpy bFailed(&b.manager, &SyncManager::pairingProofFailed);
    // Each counter is the index of the next frame to forward. The received lists grow while
    // qWaitFor() runs the event loop, so each poll sends only what is new.
    int forwardedToB = 0, forwardedToA = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            while (forwardedToB < towardA.received.size()) {
                const auto& f = towardA.received[forwardedToB++];
                towardB.send(f.first, f.second);
            }
            while (forwardedToA < towardB.received.size()) {
                const auto& f = towardB.received[forwardedToA++];
                towardA.send(f.first, f.second);
            }
            return aFailed.size() == 1 && bFailed.size() == 1;
        },
        5000));
}

void TestPairing::fiveFailuresVoidTheSecret()
{
    Pairer a("A", "482913");
    QSignalSpy failed(&a.manager, &SyncManager::pairingProofFailed);
    // Attempt 1 guesses 100001, attempt 2 guesses 100002 and so on, none of them the real code.
    // Waiting for each failure before the next guess keeps the count exact.
    for (int attempt = 1; attempt <= SyncManager::maxPairingProofFailures; ++attempt) {
        Pairer guess("G", QStringLiteral("%1").arg(100000 + attempt));
        guess.connectTo(a);
        QTRY_COMPARE(failed.size(), attempt);
    }
    QVERIFY(!a.manager.pairingSecretAvailable());
    QTRY_VERIFY(a.errors.contains(QStringLiteral("Pairing failed too many times. Start pairing again.")));
    // Even the right code fails now: the user starts again with a new one.
    Pairer right("R", "482913");
    QSignalSpy hello(&right.manager, &SyncManager::peerHelloReceived);
    right.connectTo(a);
    // The refusal with the right code is reported as one more failure, so the signal count goes
    // one past the limit.
    QTRY_COMPARE(failed.size(), SyncManager::maxPairingProofFailures + 1);
    QTest::qWait(100);
    QCOMPARE(hello.size(), 0);
    // A new secret ends the lockout without restarting the manager.
    a.manager.setPairingSecret("777777");
    Pairer fresh("F", "777777");
    QSignalSpy freshHello(&fresh.manager, &SyncManager::peerHelloReceived);
    fresh.connectTo(a);
    QTRY_COMPARE(freshHello.size(), 1);
}

void TestPairing::helloWithoutProofIsRefused()
{
    Pairer a("A", "482913");
    QSignalSpy failed(&a.manager, &SyncManager::pairingProofFailed);
    QSignalSpy hellos(&a.manager, &SyncManager::peerHelloReceived);
    RawPeer raw(crypto::NoiseRole::Initiator);
    raw.connectTo(a.manager.listeningPort());
    QTRY_VERIFY(raw.ready());
    // The handshake is complete and the Hello has all its fields, so the missing proof is what
    // gets it refused.
    raw.sendJson(MessageType::Hello, QJsonObject{{"id", QString::fromStdString(Uuid::generate().to_string())},
                                                 {"name", "x"},
                                                 {"port", 0},
                                                 {"ws", ""},
                                                 {"wsName", ""}});
    QTRY_COMPARE(failed.size(), 1);
    QTRY_VERIFY(raw.closed());
    QCOMPARE(hellos.size(), 0);
}

void TestPairing::noLogLineHoldsTheSecret()
{
    qputenv("VORN_DEBUG_SYNC", "1");
    {
        test::LogCapture capture;
        {
            // The inner block destroys the managers before the lines are read, so whatever they
            // log while closing is checked too.
            Pairer a("A", "918273"), b("B", "918273");
            QSignalSpy hello(&b.manager, &SyncManager::peerHelloReceived);
            a.connectTo(b);
            QTRY_COMPARE(hello.size(), 1);
            // The two phrases differ in one letter near the end. Both contain "horse battery", so
            // one search covers the secret of either side.
            Pairer c("C", "horse battery staple"), d("D", "horse battery stable");
            QSignalSpy failed(&d.manager, &SyncManager::pairingProofFailed);
            c.connectTo(d);
            QTRY_COMPARE(failed.size(), 1);
        }
        const QStringList lines = capture.lines();
        // Without this check, an empty log would pass the search below.
        QVERIFY(lines.size() > 20); // the diagnostics were on
        for (const QString& line : lines) {
            QVERIFY2(!line.contains("918273") && !line.contains("horse battery"), qPrintable(line));
        }
    }
    qunsetenv("VORN_DEBUG_SYNC");
}

QTEST_GUILESS_MAIN(TestPairing)
#include "tst_pairing.moc"
