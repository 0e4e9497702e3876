// Presence: the payload's exact form and lenient reading, and the
// controller's per-peer store behind remoteCursors and the newest caret.

#include "SyncController.h"
#include "sync_manager.h"
#include "sync_presence.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vorn;
using vorn::ui::SyncController;
using vorn::ui::SyncPresence;

class TestPresence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before the other slots. Test mode moves the standard paths away from the
        // user's real settings, so it has to be on before the first controller is built.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName("VornTestSync");
        QCoreApplication::setApplicationName("tst_presence");
        qRegisterMetaType<Uuid>();
    }
    void serializeExactly();
    void parseLeniently_data();
    void parseLeniently();
    void storeAndOrder();
    void disconnectRemovesPresence();
};

void TestPresence::serializeExactly()
{
    SyncPresence p;
    p.autoSyncEnabled = true;
    // The receipt time is local: 123 is set here but is absent from the expected text below.
    p.receivedAtMs = 123;
    // A byte-for-byte comparison works because the form is compact and its keys are in
    // alphabetical order. Unset fields are still written, as -1 or empty text.
    QCOMPARE(vorn::ui::serializeSyncPresence(p),
             QByteArray(R"({"autoSyncEnabled":true,"blockIndex":-1,"cursorPos":-1,"pageId":"","titlePreview":""})"));
    p.pageId = "pg";
    p.blockIndex = 3;
    p.cursorPos = 7;
    p.titlePreview = "Title \"q\"";
    const auto back = vorn::ui::parseSyncPresence(vorn::ui::serializeSyncPresence(p));
    QVERIFY(back);
    // p still holds receipt time 123 while the parsed copy has 0, so this passes only if
    // sameSentFields leaves that field out.
    QVERIFY(back->sameSentFields(p));
    QCOMPARE(back->receivedAtMs, qint64(0));
}

// A payload is valid if it is a JSON object; a field that is missing or of the wrong kind falls
// back to its default without spoiling the others. For the invalid rows the last three columns are
// fillers that the test does not read.
void TestPresence::parseLeniently_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<int>("blockIndex");
    QTest::addColumn<int>("cursorPos");
    QTest::newRow("only the flag") << QByteArray(R"({"autoSyncEnabled":true})") << true << true << -1 << -1;
    // 2.5 is not rounded to a block index, yet the 4 beside it is still read.
    QTest::newRow("fraction") << QByteArray(R"({"blockIndex":2.5,"cursorPos":4})") << true << false << -1 << 4;
    QTest::newRow("digits as text") << QByteArray(R"({"blockIndex":"2"})") << true << false << -1 << -1;
    // 4294967296 is 2^32. Cut to 32 bits it would become 0, a plausible block index, so the
    // expected -1 shows that the range is checked first.
    QTest::newRow("beyond int") << QByteArray(R"({"blockIndex":4294967296})") << true << false << -1 << -1;
    QTest::newRow("flag as number") << QByteArray(R"({"autoSyncEnabled":1})") << true << false << -1 << -1;
    QTest::newRow("keys in any order") << QByteArray(R"({"cursorPos":0,"blockIndex":-1,"x":1})") << true << false << -1 << 0;
    QTest::newRow("empty") << QByteArray() << false << false << 0 << 0;
    QTest::newRow("array") << QByteArray("[1]") << false << false << 0 << 0;
    QTest::newRow("broken") << QByteArray("{\"pageId\":") << false << false << 0 << 0;
}

void TestPresence::parseLeniently()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    const auto p = vorn::ui::parseSyncPresence(payload);
    QCOMPARE(p.has_value(), valid);
    // An invalid row has no value to look at, so the test must leave before the dereferences
    // below.
    if (!valid)
        return;
    QTEST(p->autoSyncEnabled, "autoSync");
    QTEST(p->blockIndex, "blockIndex");
    QTEST(p->cursorPos, "cursorPos");
    QCOMPARE(p->pageId, QString());
}

void TestPresence::storeAndOrder()
{
    QTemporaryDir dir;
    SyncController c;
    // The identity goes into the temporary directory, which is declared before the controller and
    // therefore removed after it.
    c.setIdentityStorage(dir.filePath("s.ini"), dir.filePath("k"));
    qint64 now = 1000;
    // The clock reads now by reference, so the test sets receipt times by changing that variable
    // instead of waiting.
    c.setClock([&] { return now; });
    QCOMPARE(c.remoteCursorPageId(), QString());
    QCOMPARE(c.remoteCursorBlockIndex(), -1);
    QCOMPARE(c.remoteCursorPos(), -1);
    QVERIFY(c.remoteCursors().isEmpty());
    QVERIFY(!c.remoteAutoSyncEnabled());

    Uuid low, high;
    low.bytes[15] = 1;
    // 0xff in the leading byte makes high the larger id, although it is the first to report below.
    high.bytes[0] = 0xff;
    QSignalSpy changed(&c, &SyncController::remotePresenceChanged);
    auto* m = c.syncManager();
    // Emitting the manager's own signal stands in for a network peer. The checks follow without an
    // event loop, so the controller has to react within the emit.
    emit m->presenceReceived(high, R"({"pageId":"h","blockIndex":1,"cursorPos":2,"autoSyncEnabled":true})");
    emit m->presenceReceived(low, R"({"pageId":"l","blockIndex":3,"cursorPos":4})");
    // Equal receipt times: ascending id, and the single caret is the smaller id's.
    QCOMPARE(c.remoteCursors().at(0).toMap().value("pageId").toString(), QStringLiteral("l"));
    QCOMPARE(c.remoteCursorPageId(), QStringLiteral("l"));
    // The flag is gathered over the peers: the caret shown is low's, whose payload has no flag,
    // but high's true still counts.
    QVERIFY(c.remoteAutoSyncEnabled());
    QCOMPARE(changed.count(), 2);

    // The same presence again: no signal, and it does not become newer.
    now += 10;
    // Time is now 1010. Had the repeat refreshed high's receipt time, high would beat low's 1000
    // and the caret page would be "h".
    emit m->presenceReceived(high, R"({"pageId":"h","blockIndex":1,"cursorPos":2,"autoSyncEnabled":true})");
    QCOMPARE(changed.count(), 2);
    QCOMPARE(c.remoteCursorPageId(), QStringLiteral("l"));
    // One changed field is enough: high is stored anew at 1010 and moves ahead of low.
    emit m->presenceReceived(high, R"({"pageId":"h2","blockIndex":1,"cursorPos":2,"autoSyncEnabled":true})");
    QCOMPARE(changed.count(), 3);
    const QVariantMap newest = c.remoteCursors().at(0).toMap();
    QCOMPARE(newest.value("pageId").toString(), QStringLiteral("h2"));
    QCOMPARE(newest.value("deviceId").toString(), QString::fromStdString(high.to_string()));
    QCOMPARE(newest.value("blockIndex").toInt(), 1);
    QCOMPARE(newest.value("cursorPos").toInt(), 2);
    QCOMPARE(c.remoteCursorPos(), 2);
    // Garbage is dropped without a signal.
    emit m->presenceReceived(high, "[]");
    emit m->presenceReceived(high, "");
    QCOMPARE(changed.count(), 3);
}

void TestPresence::disconnectRemovesPresence()
{
    QTemporaryDir dir;
    SyncController c;
    c.setIdentityStorage(dir.filePath("s.ini"), dir.filePath("k"));
    // The ids are random, so the order of the two peers is unknown and no check here depends on
    // it.
    const Uuid a = Uuid::generate();
    const Uuid b = Uuid::generate();
    emit c.syncManager()->presenceReceived(a, R"({"autoSyncEnabled":true})");
    emit c.syncManager()->presenceReceived(b, R"({"autoSyncEnabled":false})");
    QVERIFY(c.remoteAutoSyncEnabled());
    // Attached after both payloads, so the count starts with the disconnect.
    QSignalSpy changed(&c, &SyncController::remotePresenceChanged);
    emit c.syncManager()->peerDisconnected(a);
    QCOMPARE(changed.count(), 1);
    // Only a had the flag on; b's entry remains and says false.
    QVERIFY(!c.remoteAutoSyncEnabled());
    QCOMPARE(c.remoteCursors().size(), 1);
    // The peer is already gone, so a second disconnect changes nothing and must not signal.
    emit c.syncManager()->peerDisconnected(a);
    QCOMPARE(changed.count(), 1);
}

QTEST_GUILESS_MAIN(TestPresence)
#include "tst_presence.moc"
