// Two real stores and two controllers over loopback TCP in one process: an
// edit travels and the peer confirms it holds it, a peer's edit during a live stream still arrives, concurrent
// edits end in one conflict, 20,000 pages sync in parts within the frame
// budget, a connection killed midway or opened from both sides completes,
// a page too large for a frame stays pending without a reconnect loop, and
// presence shows the peer's caret until it leaves.

#include "SyncController.h"
#include "SyncOutboundCoordinator.h"
#include "sync_devices.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QUuid>
#include <QtTest>

using namespace vorn;
using sync_test::Device;
using vorn::ui::SyncController;

namespace {

// Pages written straight into a store, with the journal rows a new page
// gets, so a test of thousands of pages does not take minutes.
void insert_pages(Device& device, int count, int textBytes)
{
    // Takes the connection the store already uses, by name; false means this lookup does not open
    // it. The rows go in beside the store, so nothing here tells the controller that pages were
    // added.
    QSqlDatabase db = QSqlDatabase::database(device.store->connectionName(), false);
    // One transaction holds all the rows, which spares a commit per page. A failed QVERIFY returns
    // from this helper only: the test is marked failed, but its caller runs on.
    QVERIFY(db.transaction());
    QSqlQuery page(db);
    page.prepare("INSERT INTO pages (id, notebook_id, title, content_markdown, depth, sort_order, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, 0, ?, ?, ?)");
    QSqlQuery journal(db);
    journal.prepare("INSERT INTO pending_page_sync (page_id, updated_at) VALUES (?, ?)");
    const QString notebook = device.store->defaultNotebookId();
    const QString text = QString(textBytes, QLatin1Char('w')) + QLatin1Char('\n');
    for (int i = 0; i < count; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Each page gets its own millisecond: i = 61234 gives 10:01:01.234, and the last of 20,000
        // gives 10:00:19.999. Minutes wrap after 3,600,000 pages, where times would start to
        // repeat.
        const QString at = QStringLiteral("2024-05-01 10:%1:%2.%3")
                               .arg((i / 60000) % 60, 2, 10, QLatin1Char('0'))
                               .arg((i / 1000) % 60, 2, 10, QLatin1Char('0'))
                               .arg(i % 1000, 3, 10, QLatin1Char('0'));
        page.addBindValue(id);
        page.addBindValue(notebook);
        page.addBindValue(QStringLiteral("Page %1").arg(i));
        page.addBindValue(text);
        page.addBindValue(i);
        page.addBindValue(at);
        page.addBindValue(at);
        QVERIFY2(page.exec(), qPrintable(page.lastError().text()));
        journal.addBindValue(id);
        // The journal row carries the same time as the page row, so the pending entry names
        // exactly the version stored above.
        journal.addBindValue(at);
        QVERIFY2(journal.exec(), qPrintable(journal.lastError().text()));
    }
    QVERIFY(db.commit());
}

// One line per page with its id, time and content hash, sorted so that the order of the manifest
// does not matter. Two devices with equal lists hold the same pages in the same versions.
QStringList manifest_lines(Device& device)
{
    QStringList lines;
    for (const QVariant& entry : device.store->getPageManifest()) {
        const QVariantMap m = entry.toMap();
        lines << m.value("pageId").toString() + ' ' + m.value("updatedAt").toString() + ' '
                + m.value("contentHash").toString();
    }
    lines.sort();
    return lines;
}

// Counts the journal of pages still to be sent; 0 means the device has nothing left waiting.
int pending_rows(Device& device)
{
    return device.scalar("SELECT COUNT(*) FROM pending_page_sync").toInt();
}

} // namespace

// Each test builds its own devices A and B as locals, so no store or connection passes from one
// test to the next. The waits run the event loop, and both controllers do their work there, in the
// test's own thread of control.
class TestSyncLoopback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment("tst_sync_loopback"); }
    void cleanup()
    {
        // Runs after each test, also one that failed and returned early. Without it a failure in
        // the 20,000 page test would leave the variable naming a temporary file that is already
        // gone.
        qunsetenv("VORN_SYNC_TRACE_PATH");
    }

    void newPageAndItsEditArrive();
    void takenVersionIsConfirmedToTheSender();
    void peerEditDuringLiveStreamArrives();
    void concurrentEditsConflictOnTheOlderSide();
    void twentyThousandPagesInParts();
    void connectionKilledMidwayCompletes();
    void bothSidesConnectingAtOnceComplete();
    void pageTooLargeForAFrameStaysPending();
    void presenceShowsThePeersCaret();
};

void TestSyncLoopback::newPageAndItsEditArrive()
{
    Device a("A"), b("B");
    QVERIFY(a.ready && b.ready && a.configured && b.configured);
    QVERIFY(sync_test::pairAndConnect(a, b));
    QTest::qWait(300);
    // How soon it arrives is a figure of bench_sync; here only that it does.
    const QString pageId = a.newPage("Plan", "First line\n");
    a.controller->notifyLocalContentChanged();
    QTRY_COMPARE_WITH_TIMEOUT(b.text(pageId), QStringLiteral("First line\n"), 15000);
    QCOMPARE(b.store->getPage(pageId).value("title").toString(), QStringLiteral("Plan"));

    // A second edit goes as a patch against what B holds.
    a.edit(pageId, "First line\nSecond line\n");
    QTRY_COMPARE_WITH_TIMEOUT(b.text(pageId), QStringLiteral("First line\nSecond line\n"), 15000);
    // Polled, not compared once: B can hold the text before A has cleared its journal row.
    QTRY_COMPARE(pending_rows(a), 0);
}

void TestSyncLoopback::takenVersionIsConfirmedToTheSender()
{
    Device a("A"), b("B");
    QVERIFY(a.ready && b.ready && a.configured && b.configured);
    QVERIFY(sync_test::pairAndConnect(a, b));
    const QString pageId = a.newPage("Plan", "First line\n");
    a.controller->notifyLocalContentChanged();
    QTRY_COMPARE_WITH_TIMEOUT(b.text(pageId), QStringLiteral("First line\n"), 15000);
    // Reads the time A has noted as agreed with B for this page. Both lambdas query the store
    // again on every poll, so the comparison follows changes on either side.
    const auto agreedWithB = [&] {
        return a.scalar("SELECT synced_at FROM page_peer_sync WHERE page_id = ? AND peer_id = ?", {pageId, b.id()})
            .toString();
    };
    const auto updatedOnA = [&] { return a.scalar("SELECT updated_at FROM pages WHERE id = ?", {pageId}).toString(); };
    QTRY_COMPARE_WITH_TIMEOUT(agreedWithB(), updatedOnA(), 15000);

    a.edit(pageId, "First line\nSecond line\n");
    QTRY_COMPARE_WITH_TIMEOUT(b.text(pageId), QStringLiteral("First line\nSecond line\n"), 15000);
    // The row noted for the first version no longer matches once the edit has moved updated_at, so
    // this passes only after a second confirmation has come back to A.
    QTRY_COMPARE_WITH_TIMEOUT(agreedWithB(), updatedOnA(), 15000);
}

void TestSyncLoopback::peerEditDuringLiveStreamArrives()
{
    // In live mode A types without pause; B's one edit made meanwhile was
    // dropped by B's echo hold and stayed on B until B edited again.
    Device a("A"), b("B");
    QVERIFY(sync_test::pairAndConnect(a, b));
    // No page and no caret, only the last argument: it is what the peer then reports as
    // remoteAutoSyncEnabled. Both directions must be on before the stream starts.
    a.controller->sendPresence(QString(), -1, -1, true);
    b.controller->sendPresence(QString(), -1, -1, true);
    QTRY_VERIFY(a.controller->remoteAutoSyncEnabled() && b.controller->remoteAutoSyncEnabled());
    const QString streamed = a.newPage("Stream", "0\n");
    const QString single = b.newPage("Single", "");
    a.controller->notifyLocalContentChanged();
    b.controller->notifyLocalContentChanged();
    // Each page must be on the other device first, so that what follows tests edits of known pages
    // and not the arrival of new ones.
    QTRY_VERIFY(!b.store->getPage(streamed).isEmpty() && !a.store->getPage(single).isEmpty());
    QTest::qWait(1000);

    QString text = "0\n";
    QElapsedTimer clock;
    clock.start();
    bool edited = false;
    // Types one character about every 40 ms for 1.5 s. B edits once, after 400 ms and only when
    // its copy is longer than 3 characters: the page starts as "0\n", 2 characters, so at least
    // two typed ones have arrived and the stream is live.
    while (clock.elapsed() < 1500) {
        text += QLatin1Char('x');
        a.edit(streamed, text);
        if (!edited && clock.elapsed() > 400 && b.text(streamed).size() > 3) {
            b.edit(single, "B typed this once\n");
            edited = true;
        }
        QTest::qWait(40);
    }
    // Tells a stream that never reached B in time apart from a lost edit, which the last
    // comparison catches.
    QVERIFY(edited);
    QTRY_COMPARE_WITH_TIMEOUT(b.text(streamed), text, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(a.text(single), QStringLiteral("B typed this once\n"), 4000);
}

void TestSyncLoopback::concurrentEditsConflictOnTheOlderSide()
{
    Device a("A"), b("B");
    QVERIFY(sync_test::pairAndConnect(a, b));
    QTest::qWait(300);
    const QString pageId = a.newPage("Shared", "line\n");
    a.controller->notifyLocalContentChanged();
    QTRY_COMPARE_WITH_TIMEOUT(b.text(pageId), QStringLiteral("line\n"), 2000);
    QTest::qWait(1000);

    a.edit(pageId, "A's version\n");
    // Gives B's version the later time. The side with the older version records the conflict, so
    // without this gap the expected side would not be certain.
    QTest::qWait(5);
    b.edit(pageId, "B's version\n");
    QTRY_COMPARE_WITH_TIMEOUT(a.store->getPageConflicts().size(), 1, 5000);
    // The first conflict has appeared; this leaves time for a second one, or one on B, to show up
    // before the exact counts are checked.
    QTest::qWait(1500);
    const QVariantList conflicts = a.store->getPageConflicts();
    QCOMPARE(conflicts.size(), 1);
    QCOMPARE(b.store->getPageConflicts().size(), 0);
    const QVariantMap conflict = a.store->getPageConflict(pageId);
    QCOMPARE(conflict.value("localContentMarkdown").toString(), QStringLiteral("A's version\n"));
    QCOMPARE(conflict.value("remoteContentMarkdown").toString(), QStringLiteral("B's version\n"));
    QCOMPARE(b.text(pageId), QStringLiteral("B's version\n"));
}

void TestSyncLoopback::twentyThousandPagesInParts()
{
    QTemporaryFile trace;
    QVERIFY(trace.open());
    // Set before the devices are built, so it is in place for the whole exchange. The file is read
    // back at the end.
    qputenv("VORN_SYNC_TRACE_PATH", trace.fileName().toUtf8());
    Device a("A"), b("B");
    insert_pages(a, 20000, 120);
    QCOMPARE(pending_rows(a), 20000);
    int manifestParts = 0;
    connect(a.controller->outboundCoordinator(), &vorn::ui::SyncOutboundCoordinator::sendPageSnapshotRequested, this,
            [&](const QString& json) {
                if (json.contains(QLatin1String("\"manifestParts\":")))
                    ++manifestParts;
            });
    // Attached before connecting, so no manifest is missed. The manifest leaves A in at least two
    // parts, yet B must report it once, with all 20,000 entries joined.
    QSignalSpy manifests(b.controller.get(), &SyncController::peerManifestReceived);
    QVERIFY(sync_test::pairAndConnect(a, b));
    QTRY_COMPARE_WITH_TIMEOUT(b.pageCount(), 20000, 30000);
    QVERIFY(manifestParts >= 2);
    QCOMPARE(manifests.count(), 1);
    QCOMPARE(manifests.at(0).at(0).toMap().value("pageManifest").toList().size(), 20000);
    QCOMPARE(manifest_lines(b), manifest_lines(a));
    // The answer was marked: nothing of it waits in A's journal.
    QTRY_COMPARE(pending_rows(a), 0);

    // A's next edit sends that one page, not the journal of 20,000.
    QSignalSpy received(b.controller.get(), &SyncController::pageSnapshotReceivedPages);
    const QString one = a.scalar("SELECT id FROM pages LIMIT 1").toString();
    // The spy is already listening, so a page that still trickles in during this second is counted
    // too and breaks the total of 1 below.
    QTest::qWait(1000);
    a.edit(one, "changed\n");
    QTRY_COMPARE_WITH_TIMEOUT(b.text(one), QStringLiteral("changed\n"), 3000);
    int pages = 0;
    // One signal can carry several pages, so the lists are added up instead of counting signals.
    for (const auto& args : received)
        pages += int(args.at(0).toList().size());
    QCOMPARE(pages, 1);

    qunsetenv("VORN_SYNC_TRACE_PATH");
    int sends = 0;
    trace.seek(0);
    while (!trace.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(trace.readLine()).object();
        if (line.value("event").toString() != QLatin1String("transport_send"))
            continue;
        ++sends;
        // The frame budget is 524288 bytes, 512 * 1024, and holds for every send in the trace, not
        // just for the average.
        QVERIFY2(line.value("bytes").toDouble() <= 524288, qPrintable(QString::number(line.value("bytes").toDouble())));
    }
    // Guards the loop above, which would pass without checking anything if the trace were empty.
    QVERIFY(sends > 10);
}

void TestSyncLoopback::connectionKilledMidwayCompletes()
{
    Device a("A"), b("B");
    insert_pages(a, 3000, 900);
    // Only the first signal that brings pages cuts the connection; after the reconnect the flag
    // lets the rest through.
    bool killed = false;
    connect(b.controller.get(), &SyncController::pageSnapshotReceivedPages, this, [&](const QVariantList& pages) {
        if (killed || pages.isEmpty())
            return;
        killed = true;
        // Cut after the first chunk, outside the signal of the connection.
        QMetaObject::invokeMethod(
            this, [&] { b.controller->syncManager()->disconnectFromPeer(*Uuid::parse(a.id().toStdString())); },
            Qt::QueuedConnection);
    });
    QVERIFY(sync_test::pairAndConnect(a, b));
    QTRY_VERIFY(killed);
    QTRY_VERIFY(!b.connectedTo(a));
    // Proves the cut came midway. Had all 3,000 pages arrived already, the reconnect would have
    // nothing to complete.
    QVERIFY(b.pageCount() < 3000);
    QTest::qWait(500);
    b.connectTo(a);
    QTRY_COMPARE_WITH_TIMEOUT(b.pageCount(), 3000, 15000);
    QCOMPARE(manifest_lines(b), manifest_lines(a));
}

void TestSyncLoopback::bothSidesConnectingAtOnceComplete()
{
    Device a("A"), b("B");
    insert_pages(a, 500, 200);
    insert_pages(b, 500, 200);
    a.trust(b);
    b.trust(a);
    QVERIFY(a.start() && b.start());
    // Both devices dial before the test waits for either, which is why it sets up trust and start
    // itself instead of calling pairAndConnect. The 500 pages of each side have different ids, so
    // both must end with 1,000.
    a.connectTo(b);
    b.connectTo(a);
    QTRY_VERIFY_WITH_TIMEOUT(a.connectedTo(b) && b.connectedTo(a), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(a.pageCount(), 1000, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(b.pageCount(), 1000, 15000);
    QTRY_COMPARE(manifest_lines(b), manifest_lines(a));
}

void TestSyncLoopback::pageTooLargeForAFrameStaysPending()
{
    Device a("A"), b("B");
    // 11 * 1024 * 1024 is 11,534,336 characters. Both pages exist before the connection, so the
    // small one has to get past the large one in the first exchange.
    const QString big = a.newPage("Big", QString(11 * 1024 * 1024, QLatin1Char('b')));
    const QString small = a.newPage("Small", "small\n");
    QSignalSpy disconnects(b.controller.get(), &SyncController::peerDisconnected);
    // Must come before the connection. It also demands the warning: QtTest fails the test if no
    // message matching this page's id appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: snapshot too large to send.*" + big));
    QVERIFY(sync_test::pairAndConnect(a, b));
    QTRY_COMPARE_WITH_TIMEOUT(b.text(small), QStringLiteral("small\n"), 5000);
    // Local edits of other pages keep going out; the large page waits, with
    // one warning for its version, and the connection stays up.
    QTest::qWait(500);
    a.edit(small, "small 2\n");
    QTRY_COMPARE_WITH_TIMEOUT(b.text(small), QStringLiteral("small 2\n"), 3000);
    QTest::qWait(1500);
    QCOMPARE(disconnects.count(), 0);
    QVERIFY(a.connectedTo(b));
    QVERIFY(b.store->getPage(big).isEmpty());
    // The journal row is still there, so the unsent page is kept as pending and not marked as
    // delivered.
    QCOMPARE(a.scalar("SELECT COUNT(*) FROM pending_page_sync WHERE page_id = ?", {big}).toInt(), 1);
}

void TestSyncLoopback::presenceShowsThePeersCaret()
{
    Device a("A"), b("B");
    QVERIFY(sync_test::pairAndConnect(a, b));
    const QString pageId = a.newPage("Notes", "text\n");
    a.controller->sendPresence(pageId, 2, 5, true, "Notes draft");
    QTRY_COMPARE(b.controller->remoteCursors().size(), 1);
    const QVariantMap cursor = b.controller->remoteCursors().first().toMap();
    QCOMPARE(cursor.value("deviceId").toString(), a.id());
    QCOMPARE(cursor.value("pageId").toString(), pageId);
    QCOMPARE(cursor.value("blockIndex").toInt(), 2);
    QCOMPARE(cursor.value("cursorPos").toInt(), 5);
    QCOMPARE(cursor.value("titlePreview").toString(), QStringLiteral("Notes draft"));
    QCOMPARE(b.controller->remoteCursorPageId(), pageId);
    QVERIFY(b.controller->remoteAutoSyncEnabled());
    a.controller->stopSync();
    // Only the cursor list is waited for. The page id and the auto-sync flag are checked at once
    // afterwards, so they must be cleared no later than the list.
    QTRY_VERIFY(b.controller->remoteCursors().isEmpty());
    QCOMPARE(b.controller->remoteCursorPageId(), QString());
    QVERIFY(!b.controller->remoteAutoSyncEnabled());
}

// Supplies a main with a QCoreApplication, whose event loop the sockets and timers need, and no
// display. The moc file is included below because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestSyncLoopback)
#include "tst_sync_loopback.moc"
