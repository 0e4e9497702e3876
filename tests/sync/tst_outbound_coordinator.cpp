// The outbound coordinator against a scripted store: debounce, minimum
// interval, the echo hold (an automatic send it drops follows when it ends),
// the pairing deferral, the incremental send and its marking, objects too
// large for a frame, the manifest exchange on every connection, the answer
// marked like any send, attachment feeds read until empty, manifest parts.

#include "SyncOutboundCoordinator.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using vorn::ui::SyncOutboundCoordinator;

// The store's sync methods as the coordinator calls them by name.
class ScriptedStore : public QObject {
    Q_OBJECT
public:
    // The store never removes what it is told is synced, so the same pending pages come back at
    // every read. Each incremental send therefore has something to emit, and the number of signals
    // counts the sends. A test that wants other pages replaces the list.
    QVariantList pending;
    QVariantList pageManifest;
    QVariantList attachmentManifest;
    QVariantList filteredPages;
    // Attachments in feed order; each read returns at most `perRead`.
    QVariantList attachments;
    // Keep this at 1 or more. It is small so that a handful of attachments already needs several
    // reads, which makes the coordinator's read loop visible in `calls`.
    int perRead = 2;
    // Not every method is logged here. Feeds that take a cursor write it into the entry, so an
    // empty cursor shows as "(,)" and a test can tell a read from the start from a resumed one.
    QStringList calls;
    // One entry per marking call, in call order. Tests line up entry i with the i-th signal to
    // show that a frame's pages are marked as that frame goes out, and not all pages at once.
    QList<QVariantList> marked;
    QVariantList confirmations;
    // Runs inside the read of the pending pages, that is, in the middle of a send. It lets a test
    // call the coordinator again while it is still busy.
    std::function<void()> duringPendingRead;

    Q_INVOKABLE QVariantList getPendingPagesForSync()
    {
        calls << "getPendingPagesForSync";
        if (duringPendingRead)
            duringPendingRead();
        return pending;
    }
    Q_INVOKABLE QVariantList getDeletedPagesForSyncSince(const QString& at, const QString& id)
    {
        calls << QStringLiteral("getDeletedPagesForSyncSince(%1,%2)").arg(at, id);
        return {};
    }
    Q_INVOKABLE QVariantList getNotebooksForSyncSince(const QString& at, const QString& id)
    {
        calls << QStringLiteral("getNotebooksForSyncSince(%1,%2)").arg(at, id);
        return {};
    }
    Q_INVOKABLE QVariantList getDeletedNotebooksForSyncSince(const QString&, const QString&) { return {}; }
    // Reads on from a cursor made of time and id. Both compare as strings, so the times must be
    // written in one sortable form, and the id decides between equal times. After (2024-01-02,
    // att-1), a record (2024-01-02, att-2) still comes, while att-1 itself does not. An empty time
    // reads from the start.
    Q_INVOKABLE QVariantList getAttachmentsForSyncSince(const QString& at, const QString& id)
    {
        calls << QStringLiteral("getAttachmentsForSyncSince(%1,%2)").arg(at, id);
        QVariantList out;
        for (const QVariant& element : attachments) {
            const QVariantMap a = element.toMap();
            const QString t = a.value("updatedAt").toString();
            const QString i = a.value("attachmentId").toString();
            if (at.isEmpty() || t > at || (t == at && i > id))
                out.append(a);
            // The cut keeps the first matches in list order. The list must be sorted by time and
            // id, or a later cursor would step over records that were never returned.
            if (out.size() == perRead)
                break;
        }
        return out;
    }
    // Logged so that a test can show this lookup is not made when no page is pending.
    Q_INVOKABLE QVariantList getAttachmentsByIds(const QVariantList&)
    {
        calls << "getAttachmentsByIds";
        return {};
    }
    Q_INVOKABLE void markPendingPagesSynced(const QVariantList& pages) { marked.append(pages); }
    // Hands the list over and leaves an empty one behind, so a second take returns nothing until a
    // test fills it again.
    Q_INVOKABLE QVariantList takePageConfirmations() { return std::exchange(confirmations, {}); }
    Q_INVOKABLE QVariantList getPageManifest() const { return pageManifest; }
    Q_INVOKABLE QVariantList getAttachmentManifest() const { return attachmentManifest; }
    Q_INVOKABLE QVariantList getPagesForSyncFiltered(const QVariantList&) const { return filteredPages; }
    Q_INVOKABLE QVariantList getDeletedPagesForSync() const { return {}; }
    Q_INVOKABLE QVariantList getNotebooksForSync() const { return {}; }
    Q_INVOKABLE QVariantList getDeletedNotebooksForSync() const { return {}; }
    // Filters by id alone and ignores the manifest's times. The entry in `calls` holds the number
    // of distinct ids passed in, so a number that grows from read to read shows the coordinator
    // adding what it has just sent to the peer's manifest.
    Q_INVOKABLE QVariantList getAttachmentsForSyncFiltered(const QVariantList& manifest)
    {
        QSet<QString> known;
        for (const QVariant& e : manifest)
            known.insert(e.toMap().value("attachmentId").toString());
        calls << QStringLiteral("getAttachmentsForSyncFiltered(%1)").arg(known.size());
        QVariantList out;
        for (const QVariant& element : attachments) {
            if (known.contains(element.toMap().value("attachmentId").toString()))
                continue;
            out.append(element);
            if (out.size() == perRead)
                break;
        }
        return out;
    }
};

// A coordinator whose clock the test moves.
class ClockedCoordinator : public SyncOutboundCoordinator {
public:
    qint64 now = 1'000'000;
    qint64 currentTimeMs() const override { return now; }
};

namespace {

// The text is plain ASCII without characters that JSON escapes, so `textBytes` is also its size in
// the frame. Tests use this to work out how many frames a set of pages needs.
QVariantMap page(int n, int textBytes = 10, const QString& updatedAt = QStringLiteral("2024-01-01 00:00:00.000"))
{
    return {{"pageId", QStringLiteral("page-%1").arg(n)},
            {"updatedAt", updatedAt},
            {"title", "T"},
            {"contentMarkdown", QString(textBytes, QLatin1Char('x'))}};
}

QVariantMap attachment(const QString& id, const QString& at)
{
    return {{"attachmentId", id}, {"updatedAt", at}, {"mimeType", "image/png"}, {"dataBase64", "AAAA"}};
}

// Parses the JSON text carried as the signal's first argument. Missing or unreadable text gives an
// empty object, so the comparisons that follow fail instead of crashing.
QJsonObject object_of(const QList<QVariant>& signalArgs)
{
    return QJsonDocument::fromJson(signalArgs.value(0).toString().toUtf8()).object();
}

// Sets up what a send depends on: a store, a workspace, running sync and at least one peer. Tests
// attach their spy after this call, so a signal emitted during the setup would not be counted.
void make_ready(SyncOutboundCoordinator& c, QObject* store)
{
    c.setDataStore(store);
    c.setWorkspaceId("ws");
    c.setSyncing(true);
    c.setPeerCount(1);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. Tests share no state: each builds its own store and coordinator, the
// store first, so that it is destroyed after the coordinator that was given its pointer.
class TestOutboundCoordinator : public QObject {
    Q_OBJECT

private slots:
    void burstEndsInOneDebouncedSend();
    void liveModeSendsAlmostAtOnceButSpaced();
    void localAutoSyncOffOnlyManual();
    void droppedDuringHoldIsSentWhenTheHoldEnds_data();
    void droppedDuringHoldIsSentWhenTheHoldEnds();
    void manualSurvivesHoldAutomaticWaits();
    void requestsDuringSendDrainOnce();
    void pairingFlowDefersAndResumes();
    void nothingWithoutPeerOrWorkspace();
    void flushSendsScheduledNow();
    void emptyIncrementalSendEmitsNothing();
    void pendingPagesSplitAndMarkedPerObject();
    void objectTooLargeForAFrameStaysPending();
    void everyConnectionGetsTheManifestExchange();
    void manifestAnswerMarksItsPages();
    void manifestNotAnsweredWhileApplyingOrPairing();
    void manifestAnswerLeavesAsTheTransportDrains();
    void answerCutShortLeavesTheRestUnmarked();
    void manifestsDuringAnAnswerAreEachAnswered();
    void attachmentFeedIsReadUntilEmpty();
    void filteredAttachmentsAreReadUntilEmpty();
    void largeManifestGoesInParts();
    void manifestPartsAreCutWhereTheLimitFalls_data();
    void manifestPartsAreCutWhereTheLimitFalls();
    void confirmationsLeaveAfterAnApplyInFrames();
    void confirmationFramesHoldEachConfirmationAsTaken_data();
    void confirmationFramesHoldEachConfirmationAsTaken();
};

void TestOutboundCoordinator::burstEndsInOneDebouncedSend()
{
    ScriptedStore store;
    store.pending = {page(1)};
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    QElapsedTimer clock;
    clock.start();
    // Ten notifications 50 ms apart keep the burst going for about half a second. That is longer
    // than the debounce, so a timer that did not restart with each notification would already have
    // sent before the loop ends.
    for (int i = 0; i < 10; ++i) {
        c.notifyLocalContentChanged();
        QTest::qWait(50);
    }
    QCOMPARE(sent.count(), 0);
    // The loop ends with a wait of at least 50 ms, so this is the time of the last notification or
    // slightly after it. The gap measured below can only come out shorter than the real one, which
    // the bound of 190 ms has to allow for.
    const qint64 lastNotify = clock.elapsed() - 50;
    QTRY_COMPARE(sent.count(), 1);
    QVERIFY2(clock.elapsed() - lastNotify >= 190, qPrintable(QString::number(clock.elapsed() - lastNotify)));
    // Waits longer than another debounce, so that a second send left over from the burst would
    // show up.
    QTest::qWait(250);
    QCOMPARE(sent.count(), 1);
}

void TestOutboundCoordinator::liveModeSendsAlmostAtOnceButSpaced()
{
    ScriptedStore store;
    store.pending = {page(1)};
    ClockedCoordinator c;
    make_ready(c, &store);
    c.setRemoteAutoSyncEnabled(true);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.notifyLocalContentChanged();
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 200);
    // 3 ms later (test clock) the 5 ms spacing holds the next send back ...
    c.now += 3;
    c.notifyLocalContentChanged();
    // 30 ms of real time are well beyond the 5 ms spacing, but the test clock has moved only 3 ms
    // since the send. The second send must stay back because the spacing is measured on the
    // coordinator's clock, not by the timer having fired.
    QTest::qWait(30);
    QCOMPARE(sent.count(), 1);
    // ... until the rate-limit timer re-issues it.
    c.now += 2;
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 200);
}

void TestOutboundCoordinator::localAutoSyncOffOnlyManual()
{
    ScriptedStore store;
    store.pending = {page(1)};
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    c.setLocalAutoSyncEnabled(false);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.notifyLocalContentChanged();
    // Outlasts the debounce, so the count of 0 means that nothing was scheduled, not that it was
    // still to come.
    QTest::qWait(260);
    QCOMPARE(sent.count(), 0);
    // A manual request ignores the local switch and sends before the call returns, so no wait is
    // needed before the count.
    c.requestManualSync();
    QCOMPARE(sent.count(), 1);
}

// The rows are the three ways an automatic send can meet an apply: the edit comes shortly after
// it, in the middle of it, or before it with the debounce still running. Each must end in exactly
// one send once the hold is over.
void TestOutboundCoordinator::droppedDuringHoldIsSentWhenTheHoldEnds_data()
{
    QTest::addColumn<bool>("duringApply");
    QTest::addColumn<bool>("scheduledBeforeApply");
    QTest::newRow("notification in the hold") << false << false;
    QTest::newRow("notification while applying") << true << false;
    QTest::newRow("debounce cut by the apply") << false << true;
}

void TestOutboundCoordinator::droppedDuringHoldIsSentWhenTheHoldEnds()
{
    // Without memory such an edit waited for the next local edit, and in
    // live mode, while the peer kept typing, for ever.
    QFETCH(bool, duringApply);
    QFETCH(bool, scheduledBeforeApply);
    ScriptedStore store;
    store.pending = {page(1)};
    ClockedCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    if (scheduledBeforeApply)
        c.notifyLocalContentChanged();
    if (duringApply) {
        c.setApplyingIncomingSnapshots(true);
        c.notifyLocalContentChanged();
        c.setApplyingIncomingSnapshots(false);
    }
    // Starts the hold of 900 ms on the test clock. In the row with a debounce already running,
    // this call also has to cancel that timer and remember the send, which the check of
    // sendHeldByEcho shows before the event loop has run.
    c.noteIncomingSnapshotsApplied();
    if (!duringApply && !scheduledBeforeApply) {
        c.now += 100;
        c.notifyLocalContentChanged();
    }
    QVERIFY(c.sendHeldByEcho());
    QTest::qWait(300);
    QCOMPARE(sent.count(), 0);
    if (!duringApply && !scheduledBeforeApply) {
        // Another apply extends the hold; the held send still waits.
        c.now += 500;
        c.noteIncomingSnapshotsApplied();
        // Counted from the first apply, the edit came at 100 ms and the second apply at 600, so
        // the hold now ends at 1500 and no longer at 900. This step reaches 1499, where the send
        // must still wait, and the 1 ms added below releases it.
        c.now += 899;
        // The real wait is longer than the whole hold, so a timer started for it has fired by now.
        // It must look at the clock again and go on waiting instead of sending.
        QTest::qWait(950);
        QCOMPARE(sent.count(), 0);
        c.now += 1;
    } else {
        c.now += 900;
    }
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 2000);
    QVERIFY(!c.sendHeldByEcho());
    QTest::qWait(300);
    QCOMPARE(sent.count(), 1);
}

// Contrasts the two kinds of request that the rate limit puts off. An apply that follows leaves
// the manual one scheduled, but turns the automatic one into a held send.
void TestOutboundCoordinator::manualSurvivesHoldAutomaticWaits()
{
    ScriptedStore store;
    store.pending = {page(1)};
    ClockedCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.requestManualSync();
    QCOMPARE(sent.count(), 1);
    // Within 400 ms of that send: the manual request waits on the rate limit
    // and outlives the echo hold.
    c.now += 100;
    c.requestManualSync();
    c.noteIncomingSnapshotsApplied();
    // The first send was at 0 and the apply at 100, so the clock now stands at 400. The rate limit
    // is just over while the hold would last until 1000, so this send can only come from the
    // manual request passing the hold.
    c.now += 300;
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 1000);

    // An automatic request waiting the same way gives way to the hold and
    // comes back when the hold ends.
    c.now += 100;
    c.flushPendingSend();
    c.notifyLocalContentChanged();
    QTest::qWait(250);
    QCOMPARE(sent.count(), 2);
    c.noteIncomingSnapshotsApplied();
    // The second apply came at 500, so its hold ends at 1400, where the clock stands now. The rate
    // limit after the send at 400 ended at 800 already, which leaves the hold as the last thing
    // this send waited for.
    c.now += 900;
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 3, 2000);
}

void TestOutboundCoordinator::requestsDuringSendDrainOnce()
{
    ScriptedStore store;
    store.pending = {page(1)};
    ClockedCoordinator c;
    make_ready(c, &store);
    int reads = 0;
    store.duringPendingRead = [&] {
        // Requests made while a send runs (through a signal of the store).
        if (++reads == 1) {
            c.requestManualSync();
            c.requestManualSync();
        }
    };
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.requestManualSync();
    // The two requests made inside the send neither start a nested send nor get lost: one signal
    // is out now, and together they cause a single further send once the rate limit allows it.
    QCOMPARE(sent.count(), 1);
    c.now += 1000;
    QTRY_COMPARE(sent.count(), 2);
    QTest::qWait(50);
    QCOMPARE(sent.count(), 2);
}

void TestOutboundCoordinator::pairingFlowDefersAndResumes()
{
    ScriptedStore store;
    store.pending = {page(1)};
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.notifyLocalContentChanged();
    c.setPairingFlowActive(true);
    // Longer than the debounce, so the scheduled send has come due during the pairing flow and was
    // put aside, not merely delayed.
    QTest::qWait(300);
    QCOMPARE(sent.count(), 0);
    c.setPairingFlowActive(false);
    QTRY_COMPARE(sent.count(), 1);

    // Ending the flow with local automatic sync off sends nothing.
    c.notifyLocalContentChanged();
    c.setPairingFlowActive(true);
    // The switch goes off before the flow ends. The deferred send must check it when it resumes,
    // not only when the edit was noticed.
    c.setLocalAutoSyncEnabled(false);
    c.setPairingFlowActive(false);
    QTest::qWait(300);
    QCOMPARE(sent.count(), 1);
}

void TestOutboundCoordinator::nothingWithoutPeerOrWorkspace()
{
    ScriptedStore store;
    store.pending = {page(1)};
    // Each round takes away one of the conditions from make_ready: the peer, the running sync or
    // the workspace. Both a manual request and a new connection must then stay silent.
    for (int variant = 0; variant < 3; ++variant) {
        SyncOutboundCoordinator c;
        make_ready(c, &store);
        if (variant == 0)
            c.setPeerCount(0);
        if (variant == 1)
            c.setSyncing(false);
        if (variant == 2)
            c.setWorkspaceId(QString());
        QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
        c.requestManualSync();
        c.handlePeerConnected("peer");
        QCOMPARE(sent.count(), 0);
        // Nothing was remembered either.
        c.setPeerCount(1);
        c.setSyncing(true);
        c.setWorkspaceId("ws");
        QTest::qWait(20);
        QCOMPARE(sent.count(), 0);
    }
}

void TestOutboundCoordinator::flushSendsScheduledNow()
{
    ScriptedStore store;
    store.pending = {page(1)};
    ClockedCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    // With nothing scheduled, a flush sends nothing, even though the store has a pending page.
    c.flushPendingSend();
    QCOMPARE(sent.count(), 0);
    c.notifyLocalContentChanged();
    c.flushPendingSend();
    QCOMPARE(sent.count(), 1);

    // Within 400 ms of that send (the test clock stands still): the flush
    // before closing does not wait for the rate limit, neither from the
    // debounce nor once the debounced send was put off by it.
    c.notifyLocalContentChanged();
    c.flushPendingSend();
    QCOMPARE(sent.count(), 2);
    c.notifyLocalContentChanged();
    QTest::qWait(300); // the debounce has fired into the rate limit
    QCOMPARE(sent.count(), 2);
    c.flushPendingSend();
    QCOMPARE(sent.count(), 3);
    // Moves the clock past the rate limit and waits long enough for the timer that had put the
    // send off. If the flush had left that timer running, it would now send the same edit again.
    c.now += 1000;
    QTest::qWait(450);
    QCOMPARE(sent.count(), 3); // nothing went twice

    // An edit the echo hold keeps leaves with the flush before closing.
    c.noteIncomingSnapshotsApplied();
    c.notifyLocalContentChanged();
    QVERIFY(c.sendHeldByEcho());
    c.flushPendingSend();
    QCOMPARE(sent.count(), 4);
    QVERIFY(!c.sendHeldByEcho());

    // Without a peer the flush sends nothing and the edit stays pending.
    c.now += 1000;
    c.setPeerCount(0);
    c.notifyLocalContentChanged();
    c.flushPendingSend();
    QCOMPARE(sent.count(), 4);
}

void TestOutboundCoordinator::emptyIncrementalSendEmitsNothing()
{
    ScriptedStore store;
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.requestManualSync();
    QCOMPARE(sent.count(), 0);
    QVERIFY(store.marked.isEmpty());
    QVERIFY(!store.calls.contains("getAttachmentsByIds"));
}

void TestOutboundCoordinator::pendingPagesSplitAndMarkedPerObject()
{
    ScriptedStore store;
    // 600 pages with 900 bytes of text are 540,000 bytes before any JSON around them. That is over
    // one frame of 524,288 bytes and well under two, so exactly two signals are expected.
    for (int i = 0; i < 600; ++i)
        store.pending.append(page(i, 900));
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.requestManualSync();
    QCOMPARE(sent.count(), 2);
    QCOMPARE(store.marked.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QByteArray bytes = sent.at(i).value(0).toString().toUtf8();
        QVERIFY(bytes.size() <= 524288);
        const QVariantList pages = QJsonDocument::fromJson(bytes).object().value("pages").toArray().toVariantList();
        QCOMPARE(store.marked.at(i), pages);
    }
    QCOMPARE(store.marked.at(0).size() + store.marked.at(1).size(), 600);
}

void TestOutboundCoordinator::objectTooLargeForAFrameStaysPending()
{
    ScriptedStore store;
    // The large page stands between two small ones, so the test also shows that it does not stop
    // the pages after it. Its text alone is 11,534,336 bytes.
    store.pending = {page(1, 10), page(2, 11 * 1024 * 1024), page(3, 10)};
    ClockedCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    // Must be set up before the send. Qt Test also fails the test if the announced warning never
    // appears, so this line demands the warning as well as hiding it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: snapshot too large to send.*page-2"));
    c.requestManualSync();
    // The small pages still travel; the large one is neither sent nor marked.
    QCOMPARE(sent.count(), 2);
    QStringList markedIds;
    for (const QVariantList& list : store.marked)
        for (const QVariant& p : list)
            markedIds << p.toMap().value("pageId").toString();
    QCOMPARE(markedIds, QStringList({"page-1", "page-3"}));
    for (const auto& args : sent)
        QVERIFY(args.value(0).toString().toUtf8().size() <= SyncOutboundCoordinator::maxObjectBytes());

    // The same version again: no second warning. A new version: one more.
    QTest::failOnWarning(QRegularExpression("too large"));
    c.now += 1000;
    c.requestManualSync();
    QCOMPARE(sent.count(), 4);
    // Same page, later updatedAt: the memory of the warning goes by version, not by page alone.
    // Nothing else is pending, so the count of signals stays at 4.
    store.pending = {page(2, 11 * 1024 * 1024, QStringLiteral("2024-01-02 00:00:00.000"))};
    c.now += 1000;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SYNC: snapshot too large to send.*page-2"));
    c.requestManualSync();
    QCOMPARE(sent.count(), 4);
}

void TestOutboundCoordinator::everyConnectionGetsTheManifestExchange()
{
    // A connection that dropped took pages (already marked sent) and a
    // manifest with it: a quick reconnect must still exchange manifests.
    ScriptedStore store;
    store.pageManifest = {QVariantMap{{"pageId", "p"}, {"updatedAt", "t"}, {"contentHash", "h"}}};
    store.attachmentManifest = {attachment("a", "2024-01-01 00:00:00.000")};
    ClockedCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.handlePeerConnected("peer-1");
    c.now += 10'000;
    // The same peer again after 10 seconds, and below a connection without an id 1 ms later. Each
    // gets its manifest at once, so neither the peer's identity nor the time since the last
    // exchange may suppress it.
    c.handlePeerConnected("peer-1");
    c.now += 1;
    c.handlePeerConnected(QString());
    QCOMPARE(sent.count(), 3);
    for (const auto& args : sent) {
        const QJsonObject manifest = object_of(args);
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. The
        // comparison is exact, so a manifest that fits in one frame must not carry the fields that
        // number its parts.
        QCOMPARE(manifest.keys(), QStringList({"attachmentManifest", "manifestOnly", "pageManifest", "pages", "v",
                                               "workspaceId"}));
        QVERIFY(manifest.value("manifestOnly").toBool());
        QCOMPARE(manifest.value("pageManifest").toArray().size(), 1);
    }
    // The cursors started empty: the next incremental send reads every feed whole.
    store.calls.clear();
    c.now += 1000;
    c.requestManualSync();
    QVERIFY(store.calls.contains("getAttachmentsForSyncSince(,)"));
    QVERIFY(store.calls.contains("getNotebooksForSyncSince(,)"));
}

void TestOutboundCoordinator::manifestAnswerMarksItsPages()
{
    ScriptedStore store;
    for (int i = 0; i < 700; ++i)
        store.filteredPages.append(page(i, 900));
    // The older entry has the greater id. The right cursor is (2024-01-03, a), because time is
    // compared first and the id only breaks ties. The attachment feed itself is empty here, so the
    // cursor can only come from this manifest.
    store.attachmentManifest = {attachment("b", "2024-01-02 00:00:00.000"), attachment("a", "2024-01-03 00:00:00.000")};
    ClockedCoordinator c;
    make_ready(c, &store);
    // The connection comes before the spy, so the manifest it sends is not counted among the two
    // frames of the answer.
    c.handlePeerConnected("peer");
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.handlePeerManifestReceived({});
    QCOMPARE(sent.count(), 2);
    QVERIFY(object_of(sent.at(0)).value("full").toBool());
    QVERIFY(!object_of(sent.at(1)).value("full").toBool());
    // Each object's pages are marked: the pages get their synced state and
    // the journal does not send them all again with the next edit.
    QCOMPARE(store.marked.size(), 2);
    QCOMPARE(store.marked.at(0), object_of(sent.at(0)).value("pages").toArray().toVariantList());
    QCOMPARE(store.marked.at(0).size() + store.marked.at(1).size(), 700);

    // The attachment cursor is the greatest pair of the local manifest.
    store.calls.clear();
    c.now += 1000;
    c.requestManualSync();
    QVERIFY2(store.calls.contains("getAttachmentsForSyncSince(2024-01-03 00:00:00.000,a)"),
             qPrintable(store.calls.join(" | ")));
}

void TestOutboundCoordinator::manifestNotAnsweredWhileApplyingOrPairing()
{
    ScriptedStore store;
    // The answer would have a page to send, so the silence below comes from the apply and the
    // pairing flow and not from an empty store.
    store.filteredPages = {page(1)};
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.setApplyingIncomingSnapshots(true);
    c.handlePeerManifestReceived({});
    c.setApplyingIncomingSnapshots(false);
    c.setPairingFlowActive(true);
    c.handlePeerManifestReceived({});
    c.handlePeerConnected("peer");
    QCOMPARE(sent.count(), 0);
}

namespace {

// Keeps order and duplicates, so comparing the result with sent_page_ids shows that the same pages
// were marked as sent, in the same sequence and equally often.
QStringList page_ids(const QList<QVariantList>& lists)
{
    QStringList ids;
    for (const QVariantList& list : lists)
        for (const QVariant& record : list)
            ids << record.toMap().value("pageId").toString();
    return ids;
}

QStringList sent_page_ids(const QSignalSpy& sent)
{
    QStringList ids;
    for (const auto& args : sent)
        for (const QJsonValue& p : object_of(args).value("pages").toArray())
            ids << p.toObject().value("pageId").toString();
    return ids;
}

} // namespace

// A first sync's answer is many frames: they leave one per pass of the
// event loop while the transport has room, so this device's window and its
// reads of the peer's frames go on meanwhile; an edit saved during it goes
// after the answer, whose records were read first.
void TestOutboundCoordinator::manifestAnswerLeavesAsTheTransportDrains()
{
    ScriptedStore store;
    QStringList expected;
    // The text alone is 5.4 million bytes, more than ten frames, so the answer cannot be finished
    // in the call that starts it.
    for (int i = 0; i < 6000; ++i) {
        store.filteredPages.append(page(i, 900));
        expected << QStringLiteral("page-%1").arg(i);
    }
    // An edit whose id lies outside the answer's range, so it can be recognised when it arrives
    // last.
    store.pending = {page(9000, 10, "2024-02-01 00:00:00.000")};
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    // The lambda reads this variable each time the coordinator asks, so assigning to it fills or
    // drains the transport in the middle of the test.
    qint64 backlog = 0;
    c.setTransportBacklog([&] { return backlog; });
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.handlePeerManifestReceived({});
    // The first objects have left, the rest are still to be built.
    const int first = int(sent.count());
    QVERIFY(first >= 1);
    QVERIFY(sent_page_ids(sent).size() < 3000);
    QVERIFY(c.answerSendPending());

    // A full transport holds them back.
    backlog = SyncOutboundCoordinator::attachmentBacklogLimitBytes + 1;
    c.notifyLocalContentChanged();
    QTest::qWait(300);
    QCOMPARE(sent.count(), first);
    QVERIFY(c.answerSendPending());

    backlog = 0;
    QTRY_VERIFY(!c.answerSendPending());
    // The 6000 pages of the answer and the one edit. The edit may follow a little after the answer
    // is reported finished, so this waits too.
    QTRY_COMPARE(sent_page_ids(sent).size(), 6001);
    const QStringList ids = sent_page_ids(sent);
    QCOMPARE(ids.mid(0, 6000), expected);
    QCOMPARE(ids.last(), QStringLiteral("page-9000"));
    // Cut as one build of the whole answer cuts it, only the first full.
    QVERIFY(object_of(sent.at(0)).value("full").toBool());
    for (int i = 1; i < sent.count(); ++i)
        QVERIFY(!object_of(sent.at(i)).value("full").toBool());
    for (const auto& args : sent)
        QVERIFY(args.value(0).toString().toUtf8().size() <= c.maxPayloadBytes());
    QCOMPARE(page_ids(store.marked), ids);
}

void TestOutboundCoordinator::answerCutShortLeavesTheRestUnmarked()
{
    ScriptedStore store;
    for (int i = 0; i < 6000; ++i)
        store.filteredPages.append(page(i, 900));
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.handlePeerManifestReceived({});
    const int first = int(sent.count());
    // The peer goes away: the pages not sent stay pending here.
    c.setPeerCount(0);
    c.setSyncing(false);
    QTest::qWait(50);
    QCOMPARE(sent.count(), first);
    QVERIFY(!c.answerSendPending());
    // Pages are marked only as their frame leaves. If the whole answer were marked at its start,
    // the pages cut off here would count as synced and no later edit would send them.
    QCOMPARE(page_ids(store.marked), sent_page_ids(sent));
    QVERIFY(page_ids(store.marked).size() < 6000);
}

// Two peers connect at once: the second manifest waits for the first
// answer, and the peer it came from gets its own.
void TestOutboundCoordinator::manifestsDuringAnAnswerAreEachAnswered()
{
    ScriptedStore store;
    for (int i = 0; i < 4000; ++i)
        store.filteredPages.append(page(i, 900));
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.handlePeerManifestReceived({});
    QVERIFY(c.answerSendPending());
    c.handlePeerManifestReceived({});
    // The pending state covers the waiting manifest as well, so it clears only after both answers
    // have gone.
    QTRY_VERIFY(!c.answerSendPending());
    QStringList twice;
    for (int i = 0; i < 4000; ++i)
        twice << QStringLiteral("page-%1").arg(i);
    twice += twice;
    QCOMPARE(sent_page_ids(sent), twice);
    int full = 0;
    for (const auto& args : sent)
        full += object_of(args).value("full").toBool() ? 1 : 0;
    // Each answer opens with its own full object. A second answer merged into the first would show
    // only one.
    QCOMPARE(full, 2);
}

void TestOutboundCoordinator::attachmentFeedIsReadUntilEmpty()
{
    ScriptedStore store;
    for (int i = 0; i < 5; ++i)
        store.attachments.append(attachment(QStringLiteral("att-%1").arg(i), QStringLiteral("2024-01-0%1").arg(i + 1)));
    store.perRead = 2;
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QStringList sentIds;
    connect(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested, this, [&](const QString& json) {
        for (const QJsonValue& a : QJsonDocument::fromJson(json.toUtf8()).object().value("attachments").toArray())
            sentIds << a.toObject().value("attachmentId").toString();
    });
    // The transport is busy: the reads after the first wait for it.
    qint64 backlog = SyncOutboundCoordinator::attachmentBacklogLimitBytes + 1;
    c.setTransportBacklog([&] { return backlog; });
    c.requestManualSync();
    QCOMPARE(sentIds, QStringList({"att-0", "att-1"}));
    QTest::qWait(50);
    QCOMPARE(sentIds.size(), 2);
    QVERIFY(c.attachmentSendPending());
    backlog = 0;
    QTRY_VERIFY(!c.attachmentSendPending());
    QCOMPARE(sentIds, QStringList({"att-0", "att-1", "att-2", "att-3", "att-4"}));
    QStringList reads;
    for (const QString& call : store.calls)
        if (call.startsWith("getAttachmentsForSyncSince"))
            reads << call;
    // Each cursor is the last attachment sent, so the reads bring two, two, one and none. The
    // short third read does not end the loop, since a store may cut its reads for its own reasons;
    // only an empty one does.
    QCOMPARE(reads, QStringList({"getAttachmentsForSyncSince(,)", "getAttachmentsForSyncSince(2024-01-02,att-1)",
                                 "getAttachmentsForSyncSince(2024-01-04,att-3)",
                                 "getAttachmentsForSyncSince(2024-01-05,att-4)"}));
    // The next send starts after the last one sent.
    store.calls.clear();
    // This coordinator runs on the real clock, so the test waits out the 400 ms rate limit to have
    // the manual request send at once.
    QTest::qWait(450);
    c.requestManualSync();
    QVERIFY(store.calls.contains("getAttachmentsForSyncSince(2024-01-05,att-4)"));
}

void TestOutboundCoordinator::filteredAttachmentsAreReadUntilEmpty()
{
    ScriptedStore store;
    for (int i = 0; i < 5; ++i)
        store.attachments.append(attachment(QStringLiteral("att-%1").arg(i), QStringLiteral("2024-01-0%1").arg(i + 1)));
    store.perRead = 2;
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QStringList sentIds;
    connect(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested, this, [&](const QString& json) {
        for (const QJsonValue& a : QJsonDocument::fromJson(json.toUtf8()).object().value("attachments").toArray())
            sentIds << a.toObject().value("attachmentId").toString();
    });
    // The peer has att-1 already.
    c.handlePeerManifestReceived(
        {{"attachmentManifest", QVariantList{QVariantMap{{"attachmentId", "att-1"}, {"updatedAt", "2024-01-02"}}}}});
    QCOMPARE(sentIds, QStringList({"att-0", "att-2"}));
    QTRY_VERIFY(!c.attachmentSendPending());
    QCOMPARE(sentIds, QStringList({"att-0", "att-2", "att-3", "att-4"}));
    QStringList reads;
    for (const QString& call : store.calls)
        if (call.startsWith("getAttachmentsForSyncFiltered"))
            reads << call;
    // The peer's manifest names one attachment. Two are sent and added, which makes three known,
    // then two more, which makes five, and the third read finds nothing and ends the loop.
    QCOMPARE(reads, QStringList({"getAttachmentsForSyncFiltered(1)", "getAttachmentsForSyncFiltered(3)",
                                 "getAttachmentsForSyncFiltered(5)"}));
}

void TestOutboundCoordinator::largeManifestGoesInParts()
{
    ScriptedStore store;
    // An entry takes 136 bytes as JSON and a comma, so 12,000 of them are about 1.64 million
    // bytes, more than three full frames.
    for (int i = 0; i < 12000; ++i)
        store.pageManifest.append(QVariantMap{{"pageId", QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                                              {"updatedAt", "2024-01-01 00:00:00.000"},
                                              {"contentHash", QString(32, QLatin1Char('f'))}});
    store.attachmentManifest = {attachment("a", "t")};
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.handlePeerConnected("peer");
    QVERIFY(sent.count() >= 3);
    QSet<QString> ids;
    int entries = 0;
    for (int i = 0; i < sent.count(); ++i) {
        const QByteArray bytes = sent.at(i).value(0).toString().toUtf8();
        QVERIFY(bytes.size() <= 524288);
        const QJsonObject part = QJsonDocument::fromJson(bytes).object();
        QVERIFY(part.value("manifestOnly").toBool());
        // All parts share one manifestId, and their numbers run from 0 in the order sent. A
        // receiver needs both to put the manifest together and to know when it is complete.
        ids.insert(part.value("manifestId").toString());
        QCOMPARE(part.value("manifestPart").toInt(), i);
        QCOMPARE(part.value("manifestParts").toInt(), int(sent.count()));
        entries += int(part.value("pageManifest").toArray().size());
        // The attachment manifest rides in the last part only.
        QCOMPARE(part.value("attachmentManifest").toArray().size(), i == sent.count() - 1 ? 1 : 0);
    }
    QCOMPARE(ids.size(), 1);
    QVERIFY(!ids.values().first().isEmpty());
    QCOMPARE(entries, 12000);
}

// A part ends with the last entry that fits: with room kept for two-digit
// part numbers, it is at most the limit, and the next part's first entry
// would have taken it over. Entries whose text JSON escapes, or that holds
// the array's own punctuation, are counted as written.
void TestOutboundCoordinator::manifestPartsAreCutWhereTheLimitFalls_data()
{
    QTest::addColumn<QString>("pad");
    QTest::addColumn<int>("perPart");
    QTest::addColumn<int>("offset");
    for (const int offset : {-3, -1, 0, 1, 3}) {
        const QByteArray o = QByteArray::number(offset);
        QTest::newRow("plain,2/part," + o) << QStringLiteral("x") << 2 << offset;
        QTest::newRow("plain,7/part," + o) << QStringLiteral("x") << 7 << offset;
        QTest::newRow("punctuation," + o) << QStringLiteral(",]}[{:") << 5 << offset;
        QTest::newRow("quote+backslash," + o) << QStringLiteral("\"\\") << 3 << offset;
        QTest::newRow("control+non-ascii," + o) << QStringLiteral("\n\u0001\u00e9\u4e2d") << 4 << offset;
    }
}

void TestOutboundCoordinator::manifestPartsAreCutWhereTheLimitFalls()
{
    QFETCH(QString, pad);
    QFETCH(int, perPart);
    QFETCH(int, offset);
    constexpr qsizetype limit = 524288;
    const QByteArray padJson = QJsonDocument(QJsonArray{pad}).toJson(QJsonDocument::Compact);
    // The pad is written as an array with one string, and the brackets and quotes around it take 4
    // bytes. What is left is the size after escaping: a quote and a backslash become 4 bytes, and
    // the control and non-ASCII pad becomes 2 + 6 + 2 + 3 = 13.
    const qsizetype padBytes = padJson.size() - 4;
    // Sizes the entries so that about `perPart` of them fill a part, with 300 bytes left for the
    // rest of the object. For the plain pad and 2 per part this is 523988 / 2 = 261994 repeats.
    // The offset then shifts the entries a few repeats to either side of the limit.
    const int repeats = int((limit - 300) / perPart / padBytes) + offset;
    ScriptedStore store;
    for (int i = 0; i < perPart * 3 + 1; ++i)
        store.pageManifest.append(QVariantMap{{"pageId", QStringLiteral("page-%1").arg(i)},
                                              {"updatedAt", "2024-01-01 00:00:00.000"},
                                              {"contentHash", pad.repeated(repeats + i % 3 - 1)}});
    store.attachmentManifest = {attachment("a", "t")};
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.handlePeerConnected("peer");
    QVERIFY(sent.count() >= 3);
    QList<QJsonObject> parts;
    for (const QList<QVariant>& args : std::as_const(sent))
        parts.append(object_of(args));
    // Measures a part as the coordinator must bound it: the number of parts is not known while
    // they are being cut, so both numbers are set to a two-digit value, whatever they turned out
    // to be.
    auto bytesAsBounded = [](QJsonObject part) {
        part.insert("manifestPart", 64);
        part.insert("manifestParts", 64);
        return QJsonDocument(part).toJson(QJsonDocument::Compact).size();
    };
    int entries = 0;
    for (int i = 0; i < parts.size(); ++i) {
        const QJsonArray pages = parts.at(i).value("pageManifest").toArray();
        entries += int(pages.size());
        QVERIFY(sent.at(i).value(0).toString().toUtf8().size() <= limit);
        // The last part ends because the entries run out, not because of the limit, and there is
        // no next entry to try on it.
        if (i == parts.size() - 1)
            break;
        QVERIFY(!pages.isEmpty());
        QJsonObject part = parts.at(i);
        // Counts the field as an empty array whether or not this part carries it, so that all
        // parts are measured in the same form.
        part.insert("attachmentManifest", QJsonArray());
        QVERIFY2(bytesAsBounded(part) <= limit, qPrintable(QString::number(i)));
        QJsonArray grown = pages;
        // Adds the entry that opens the next part. The part has to go over the limit with it, or
        // the cut came too early and wasted room.
        grown.append(parts.at(i + 1).value("pageManifest").toArray().first());
        part.insert("pageManifest", grown);
        QVERIFY2(bytesAsBounded(part) > limit, qPrintable(QString::number(i)));
    }
    QCOMPARE(entries, int(store.pageManifest.size()));
}

// What the store just took leaves as confirmations once the apply is over,
// in objects of the usual frame size that hold no records (older peers read
// an empty snapshot); nothing is kept for later when no peer is there.
void TestOutboundCoordinator::confirmationsLeaveAfterAnApplyInFrames()
{
    ScriptedStore store;
    // Each confirmation takes up to 110 bytes with its comma, so together they are about 880,000
    // bytes and cannot fit in one frame.
    for (int i = 0; i < 8000; ++i)
        store.confirmations.append(QVariantMap{{"pageId", QStringLiteral("page-%1").arg(i)},
                                               {"updatedAt", "2024-01-01 00:00:00.000"},
                                               {"contentHash", QString(32, QLatin1Char('a'))}});
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.noteIncomingSnapshotsApplied(QString());
    QVERIFY(sent.count() > 1);
    int confirmed = 0;
    for (const QList<QVariant>& args : std::as_const(sent)) {
        QVERIFY(args.value(0).toString().toUtf8().size() <= 524288);
        const QJsonObject object = object_of(args);
        QVERIFY(object.value("pages").toArray().isEmpty());
        confirmed += int(object.value("pageConfirmations").toArray().size());
    }
    QCOMPARE(confirmed, 8000);
    // Confirming what came from a peer is not a send of local pages, so nothing may be marked as
    // synced by it.
    QVERIFY(store.marked.isEmpty());

    const int before = int(sent.count());
    store.confirmations = {QVariantMap{{"pageId", "late"}}};
    c.setPeerCount(0);
    c.noteIncomingSnapshotsApplied(QString());
    // The confirmations are taken from the store even without a peer and then dropped, so they
    // cannot pile up there while the device is alone.
    QVERIFY(store.confirmations.isEmpty());
    c.setPeerCount(1);
    c.noteIncomingSnapshotsApplied(QString());
    QCOMPARE(int(sent.count()), before);
}

// However their text is written, the confirmations reach the frames whole
// and in the order taken, each frame within the limit.
void TestOutboundCoordinator::confirmationFramesHoldEachConfirmationAsTaken_data()
{
    QTest::addColumn<QString>("pad");
    QTest::addColumn<int>("length");
    // `length` counts characters before escaping, and 1,600,000 divided by it gives the number of
    // confirmations: 50,000 in this row and 16 in the last. There, 25,000 repeats of 13 bytes make
    // 325,000 bytes each, so two never fit in a frame of 524,288.
    QTest::newRow("plain, many small") << QStringLiteral("x") << 32;
    QTest::newRow("punctuation") << QStringLiteral(",]}[{:") << 20000;
    QTest::newRow("quote+backslash") << QStringLiteral("\"\\") << 60000;
    QTest::newRow("control+non-ascii, one per frame") << QStringLiteral("\n\u0001\u00e9\u4e2d") << 100000;
}

void TestOutboundCoordinator::confirmationFramesHoldEachConfirmationAsTaken()
{
    QFETCH(QString, pad);
    QFETCH(int, length);
    ScriptedStore store;
    for (int i = 0; i < 1600000 / length; ++i)
        store.confirmations.append(QVariantMap{{"pageId", QStringLiteral("page-%1").arg(i)},
                                               {"updatedAt", "2024-01-01 00:00:00.000"},
                                               {"contentHash", pad.repeated(length / pad.size() + i % 3)}});
    // Copied before the apply is reported, because the coordinator's take empties the store's
    // list.
    const QJsonArray taken = QJsonArray::fromVariantList(store.confirmations);
    SyncOutboundCoordinator c;
    make_ready(c, &store);
    QSignalSpy sent(&c, &SyncOutboundCoordinator::sendPageSnapshotRequested);
    c.noteIncomingSnapshotsApplied(QString());
    QVERIFY(sent.count() > 1);
    QJsonArray received;
    for (const QList<QVariant>& args : std::as_const(sent)) {
        QVERIFY(args.value(0).toString().toUtf8().size() <= 524288);
        const QJsonArray part = object_of(args).value("pageConfirmations").toArray();
        // A frame without confirmations would be sent for nothing, for example when a single large
        // entry closes the frame before it.
        QVERIFY(!part.isEmpty());
        for (const QJsonValue& confirmation : part)
            received.append(confirmation);
    }
    // Compares content and order in one step: joined together, the frames must give back the list
    // as the store held it, with each escaped character intact.
    QCOMPARE(received, taken);
}

// Runs the tests with an event loop but no window system, which is enough for timers and signals.
// The moc include after it is needed because classes with Q_OBJECT are defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestOutboundCoordinator)
#include "tst_outbound_coordinator.moc"
