// The inbound coordinator: batches, folding of queued page records (never a
// newer or a text-bearing record displaced by a lesser one), the order of
// the apply calls, missing methods, the hold while applying is off, resets.

#include "SyncInboundCoordinator.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using vorn::ui::SyncInboundCoordinator;

// Records every apply call by name, like the store would receive them.
class RecordingStore : public QObject {
    Q_OBJECT
public:
    QList<QPair<QString, QVariantList>> calls;

    Q_INVOKABLE void applyAttachmentUpdates(const QVariantList& list) { calls.append({"attachments", list}); }
    Q_INVOKABLE void applyPageUpdates(const QVariantList& list) { calls.append({"pages", list}); }
    Q_INVOKABLE void applyDeletedPageUpdates(const QVariantList& list) { calls.append({"deletedPages", list}); }
    Q_INVOKABLE void applyNotebookUpdates(const QVariantList& list) { calls.append({"notebooks", list}); }
    Q_INVOKABLE void applyDeletedNotebookUpdates(const QVariantList& list) { calls.append({"deletedNotebooks", list}); }
    Q_INVOKABLE void applyBlockUpdates(const QVariantList& list) { calls.append({"blocks", list}); }
    Q_INVOKABLE void applyPageConfirmations(const QVariantList& list) { calls.append({"confirmations", list}); }

    QStringList order() const
    {
        QStringList names;
        for (const auto& call : calls)
            names.append(call.first);
        return names;
    }
};

// A store of an older build: no notebook methods and no block method.
class PartialStore : public QObject {
    Q_OBJECT
public:
    int pages = 0;
    Q_INVOKABLE void applyAttachmentUpdates(const QVariantList&) {}
    Q_INVOKABLE void applyPageUpdates(const QVariantList&) { ++pages; }
    Q_INVOKABLE void applyDeletedPageUpdates(const QVariantList&) {}
};

namespace {

QVariantMap full(const QString& id, const QString& updatedAt, const QString& text)
{
    return {{"pageId", id}, {"updatedAt", updatedAt}, {"contentMarkdown", text}};
}

QVariantMap metadata(const QString& id, const QString& updatedAt, const QString& title)
{
    return {{"pageId", id}, {"updatedAt", updatedAt}, {"title", title}};
}

QVariantMap patch(const QString& id, const QString& updatedAt)
{
    return {{"pageId", id}, {"updatedAt", updatedAt}, {"contentPatch", "{}"}, {"baseUpdatedAt", "t0"}};
}

void enqueue_pages(SyncInboundCoordinator& in, const QVariantList& pages)
{
    in.enqueueSnapshot({}, pages, {}, {}, {}, {});
}

// `count` page records with their own ids from `first` on, as one frame.
QVariantList frame(int first, int count)
{
    QVariantList pages;
    for (int i = first; i < first + count; ++i)
        pages.append(full(QStringLiteral("P%1").arg(i), "t", "x"));
    return pages;
}

QStringList texts_and_titles(const QVariantList& pages)
{
    QStringList out;
    for (const QVariant& page : pages) {
        const QVariantMap map = page.toMap();
        out.append(map.value("pageId").toString() + ":"
                   + (map.contains("contentPatch") ? QStringLiteral("patch")
                                                   : map.value("contentMarkdown", map.value("title")).toString()));
    }
    return out;
}

QVariantMap with(QVariantMap record, const QString& key, const QString& value)
{
    record.insert(key, value);
    return record;
}

} // namespace

class TestInboundCoordinator : public QObject {
    Q_OBJECT

private slots:
    void folding_data();
    void folding();
    void flushAppliesInFixedOrderOnce();
    void streamOfFramesAppliesSeveralAtATime_data();
    void streamOfFramesAppliesSeveralAtATime();
    void framesQueuedDuringAnApplyGoAFewAtATime();
    void missingMethods();
    void emptySnapshotSchedulesAFlushThatAppliesNothing();
    void resetDropsEverything();
    void heldFlushWaitsAndAppliesWhenReleased();
    void noStoreDropsLists();
    void signalOrder();
    void confirmationsComeAfterTheRecordsBeforeThem();
};

void TestInboundCoordinator::folding_data()
{
    QTest::addColumn<QList<QVariantList>>("snapshots");
    QTest::addColumn<QStringList>("applied");
    QTest::addColumn<int>("coalesced");

    QTest::newRow("newer full record takes the queued one's place")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:01.000", "one")},
                               {full("P", "2024-01-01 00:00:02.000", "two")}}
        << QStringList{"P:two"} << 1;
    QTest::newRow("equal times fold")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:01.000", "one")},
                               {full("P", "2024-01-01 00:00:01.000", "again")}}
        << QStringList{"P:again"} << 1;
    // An older record arriving later never displaces a newer one: both go
    // to the store, which keeps the newer.
    QTest::newRow("older full record does not fold")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:02.000", "new")},
                               {full("P", "2024-01-01 00:00:01.000", "old")}}
        << QStringList{"P:new", "P:old"} << 0;
    // A new page's text must not give way to a record without text: the
    // page would never be made on this device.
    QTest::newRow("metadata record after a new page's text")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:01.000", "text of a new page")},
                               {metadata("P", "2024-01-01 00:00:02.000", "Renamed")}}
        << QStringList{"P:text of a new page", "P:Renamed"} << 0;
    QTest::newRow("full record replaces a queued metadata record")
        << QList<QVariantList>{{metadata("P", "2024-01-01 00:00:01.000", "Title")},
                               {full("P", "2024-01-01 00:00:02.000", "body")}}
        << QStringList{"P:body"} << 1;
    QTest::newRow("patch then full: both, patch first")
        << QList<QVariantList>{{patch("P", "2024-01-01 00:00:01.000")}, {full("P", "2024-01-01 00:00:02.000", "x")}}
        << QStringList{"P:patch", "P:x"} << 0;
    QTest::newRow("full, patch, full: the first full record is replaced")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:01.000", "a")},
                               {patch("P", "2024-01-01 00:00:02.000")},
                               {full("P", "2024-01-01 00:00:03.000", "c")}}
        << QStringList{"P:c", "P:patch"} << 1;
    QTest::newRow("a patch never folds")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:01.000", "a")}, {patch("P", "2024-01-01 00:00:02.000")}}
        << QStringList{"P:a", "P:patch"} << 0;
    QTest::newRow("records of one snapshot are not folded into each other")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:01.000", "a"), full("P", "2024-01-01 00:00:02.000", "b")}}
        << QStringList{"P:a", "P:b"} << 0;
    QTest::newRow("identity falls back to id")
        << QList<QVariantList>{{QVariantMap{{"id", "Q"}, {"updatedAt", "2024-01-01 00:00:01"}, {"contentMarkdown", "a"}}},
                               {QVariantMap{{"id", "Q"}, {"updatedAt", "2024-01-01T00:00:02Z"}, {"contentMarkdown", "b"}}}}
        << QStringList{":b"} << 1;
    QTest::newRow("no identity never folds")
        << QList<QVariantList>{{QVariantMap{{"contentMarkdown", "a"}}}, {QVariantMap{{"contentMarkdown", "b"}}}}
        << QStringList{":a", ":b"} << 0;
    // The store measures a record against what its sender last agreed on,
    // and a record made on the stored version proves that: neither is
    // replaced by another device's record or one made on another version.
    QTest::newRow("records of two devices do not fold")
        << QList<QVariantList>{{with(full("P", "2024-01-01 00:00:01.000", "from B"), "remoteDeviceId", "b")},
                               {with(full("P", "2024-01-01 00:00:02.000", "from C"), "remoteDeviceId", "c")}}
        << QStringList{"P:from B", "P:from C"} << 0;
    QTest::newRow("records made on two versions do not fold")
        << QList<QVariantList>{{with(full("P", "2024-01-01 00:00:01.000", "one"), "baseUpdatedAt", "2024-01-01 00:00:00.000")},
                               {full("P", "2024-01-01 00:00:02.000", "two")}}
        << QStringList{"P:one", "P:two"} << 0;
    QTest::newRow("one device's records on one version fold")
        << QList<QVariantList>{{with(full("P", "2024-01-01 00:00:01.000", "one"), "remoteDeviceId", "b")},
                               {with(full("P", "2024-01-01 00:00:02.000", "two"), "remoteDeviceId", "b")}}
        << QStringList{"P:two"} << 1;
    QTest::newRow("unreadable time does not fold")
        << QList<QVariantList>{{full("P", "2024-01-01 00:00:01.000", "a")}, {full("P", "soon", "b")}}
        << QStringList{"P:a", "P:b"} << 0;
}

void TestInboundCoordinator::folding()
{
    QFETCH(QList<QVariantList>, snapshots);
    QFETCH(QStringList, applied);
    QFETCH(int, coalesced);
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    int total = 0;
    for (const QVariantList& pages : snapshots) {
        enqueue_pages(in, pages);
        total += int(pages.size());
    }
    QCOMPARE(in.queuedPageRecordCount(), total - coalesced);
    in.flushPendingIncomingSnapshots();
    QCOMPARE(store.calls.size(), 1);
    QCOMPARE(texts_and_titles(store.calls.first().second), applied);
}

void TestInboundCoordinator::flushAppliesInFixedOrderOnce()
{
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    const QVariantList one{QVariantMap{{"x", 1}}};
    for (int i = 0; i < 3; ++i)
        in.enqueueSnapshot(one, {full(QString::number(i), "t", "x")}, one, one, one, one);
    // The 0 ms timer joins all three into one flush.
    QTRY_VERIFY(!store.calls.isEmpty());
    QCOMPARE(store.order(),
             QStringList({"attachments", "attachments", "attachments", "pages", "deletedPages", "deletedPages",
                          "deletedPages", "notebooks", "notebooks", "notebooks", "deletedNotebooks", "deletedNotebooks",
                          "deletedNotebooks", "blocks", "blocks", "blocks"}));
    QCOMPARE(store.calls.at(3).second.size(), 3);
}

void TestInboundCoordinator::streamOfFramesAppliesSeveralAtATime_data()
{
    QTest::addColumn<int>("framePages");
    QTest::addColumn<int>("frames");
    QTest::newRow("frames of a first sync") << 95 << 4;
    // Larger frames go before the wait is over: one apply stays short.
    QTest::newRow("large frames") << 200 << 5;
}

// Frames that come one pass of the event loop after another, each full, are
// a stream: after the first, several go into one apply (one transaction),
// and none is lost or applied twice.
void TestInboundCoordinator::streamOfFramesAppliesSeveralAtATime()
{
    QFETCH(int, framePages);
    QFETCH(int, frames);
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    enqueue_pages(in, frame(0, framePages));
    QTRY_COMPARE(store.calls.size(), 1);
    for (int f = 1; f < frames; ++f) {
        enqueue_pages(in, frame(f * framePages, framePages));
        QCoreApplication::processEvents();
    }
    auto applied = [&] {
        qsizetype total = 0;
        for (const auto& call : std::as_const(store.calls))
            total += call.second.size();
        return total;
    };
    QTRY_COMPARE(applied(), qsizetype(frames * framePages));
    QVERIFY2(store.calls.size() < frames, qPrintable(QString::number(store.calls.size())));
    QSet<QString> ids;
    for (const auto& call : std::as_const(store.calls)) {
        QVERIFY(call.second.size() < 300 + framePages);
        for (const QVariant& record : call.second)
            ids.insert(record.toMap().value("pageId").toString());
    }
    QCOMPARE(ids.size(), frames * framePages);
}

// Frames that queue up while one apply runs (a first sync's frames arrive
// faster than a slow disk takes them) are not all taken by the next apply:
// each stays within a few frames, one turn of the event loop apart, every
// record applied once and in order, and a deletion that came with the last
// frame goes after all of them. An explicit flush still takes everything.
void TestInboundCoordinator::framesQueuedDuringAnApplyGoAFewAtATime()
{
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    const int framePages = 95;
    const int frames = 11;
    for (int f = 0; f < frames; ++f)
        in.enqueueSnapshot({}, frame(f * framePages, framePages),
                           f == frames - 1 ? QVariantList{QVariantMap{{"pageId", "P3"}}} : QVariantList(), {}, {}, {});
    QTRY_VERIFY(store.order().contains("deletedPages"));
    QVERIFY2(store.calls.size() > 2, qPrintable(store.order().join(',')));
    QStringList applied;
    for (qsizetype c = 0; c < store.calls.size(); ++c) {
        const auto& call = store.calls.at(c);
        if (c == store.calls.size() - 1) {
            QCOMPARE(call.first, QStringLiteral("deletedPages"));
            break;
        }
        QCOMPARE(call.first, QStringLiteral("pages"));
        QVERIFY2(call.second.size() < 300 + framePages, qPrintable(QString::number(call.second.size())));
        for (const QVariant& record : call.second)
            applied.append(record.toMap().value("pageId").toString());
    }
    QStringList sent;
    for (int i = 0; i < frames * framePages; ++i)
        sent.append(QStringLiteral("P%1").arg(i));
    QCOMPARE(applied, sent);

    store.calls.clear();
    for (int f = 0; f < frames; ++f)
        enqueue_pages(in, frame(f * framePages, framePages));
    in.flushPendingIncomingSnapshots();
    QCOMPARE(store.calls.size(), 1);
    QCOMPARE(store.calls.first().second.size(), frames * framePages);
}

void TestInboundCoordinator::missingMethods()
{
    PartialStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    const QVariantList one{QVariantMap{{"x", 1}}};
    in.enqueueSnapshot({}, {full("P", "t", "x")}, {}, one, one, one);
    in.enqueueSnapshot({}, {}, {}, {}, {}, one);
    // Notebook batches vanish without a word; each block batch is named.
    QTest::ignoreMessage(QtWarningMsg, "SYNC: missing inbound apply method applyBlockUpdates");
    QTest::ignoreMessage(QtWarningMsg, "SYNC: missing inbound apply method applyBlockUpdates");
    in.flushPendingIncomingSnapshots();
    QCOMPARE(store.pages, 1);
}

void TestInboundCoordinator::emptySnapshotSchedulesAFlushThatAppliesNothing()
{
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    QSignalSpy applied(&in, &SyncInboundCoordinator::incomingSnapshotsApplied);
    in.enqueueSnapshot({}, {}, {}, {}, {}, {});
    QCOMPARE(in.queuedBatchCount(), 0);
    QTest::qWait(20);
    QCOMPARE(applied.count(), 0);
    QVERIFY(store.calls.isEmpty());
}

void TestInboundCoordinator::resetDropsEverything()
{
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    enqueue_pages(in, {full("P", "t", "x")});
    in.resetPendingIncomingSnapshots();
    QTest::qWait(20);
    QVERIFY(store.calls.isEmpty());
    // The fold index went with the queue: a new record is a batch of its own.
    enqueue_pages(in, {full("P", "t", "y")});
    in.flushPendingIncomingSnapshots();
    QCOMPARE(texts_and_titles(store.calls.value(0).second), QStringList{"P:y"});
}

void TestInboundCoordinator::heldFlushWaitsAndAppliesWhenReleased()
{
    // While the pairing dialog is open, received records wait; they are
    // applied once it closes, not dropped.
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    in.setFlushHeld(true);
    enqueue_pages(in, {full("P", "2024-01-01 00:00:01.000", "a")});
    enqueue_pages(in, {full("P", "2024-01-01 00:00:02.000", "b")});
    QTest::qWait(30);
    QVERIFY(store.calls.isEmpty());
    in.setFlushHeld(false);
    QTRY_COMPARE(store.calls.size(), 1);
    QCOMPARE(texts_and_titles(store.calls.first().second), QStringList{"P:b"});

    // Held, then reset: nothing is applied after the release.
    store.calls.clear();
    in.setFlushHeld(true);
    enqueue_pages(in, {full("R", "t", "r")});
    in.resetPendingIncomingSnapshots();
    in.setFlushHeld(false);
    QTest::qWait(20);
    QVERIFY(store.calls.isEmpty());
}

void TestInboundCoordinator::noStoreDropsLists()
{
    SyncInboundCoordinator in;
    enqueue_pages(in, {full("P", "t", "x")});
    QCOMPARE(in.queuedBatchCount(), 0);
    RecordingStore store;
    {
        auto* doomed = new RecordingStore;
        in.setDataStore(doomed);
        enqueue_pages(in, {full("P", "t", "x")});
        delete doomed;
    }
    QSignalSpy applied(&in, &SyncInboundCoordinator::incomingSnapshotsApplied);
    in.flushPendingIncomingSnapshots();
    QCOMPARE(applied.count(), 0);
    QCOMPARE(in.queuedBatchCount(), 0);
}

void TestInboundCoordinator::signalOrder()
{
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    QStringList order;
    connect(&in, &SyncInboundCoordinator::applyingIncomingSnapshotsChanged, this,
            [&] { order.append(in.applyingIncomingSnapshots() ? "applying" : "done"); });
    connect(&in, &SyncInboundCoordinator::incomingSnapshotsApplied, this, [&] { order.append("applied"); });
    enqueue_pages(in, {full("P", "t", "x")});
    in.flushPendingIncomingSnapshots();
    QCOMPARE(order, QStringList({"applying", "done", "applied"}));
}

// A peer's confirmation speaks of the versions it took from what came
// before it: it is applied after those records. Alone it changes no page,
// so no apply is reported (that would hold this device's sends as an echo).
void TestInboundCoordinator::confirmationsComeAfterTheRecordsBeforeThem()
{
    RecordingStore store;
    SyncInboundCoordinator in;
    in.setDataStore(&store);
    QSignalSpy applied(&in, &SyncInboundCoordinator::incomingSnapshotsApplied);
    const QVariantList confirmation{QVariantMap{{"pageId", "P"}, {"updatedAt", "t"}}};
    in.enqueueSnapshot({}, {}, {}, {}, {}, {}, confirmation);
    in.enqueueSnapshot({}, {full("P", "t", "x")}, {}, {}, {}, {});
    in.flushPendingIncomingSnapshots();
    QCOMPARE(store.order(), QStringList({"pages", "confirmations"}));
    QCOMPARE(applied.count(), 1);

    store.calls.clear();
    in.enqueueSnapshot({}, {}, {}, {}, {}, {}, confirmation);
    in.flushPendingIncomingSnapshots();
    QCOMPARE(store.order(), QStringList({"confirmations"}));
    QCOMPARE(applied.count(), 1);
}

QTEST_GUILESS_MAIN(TestInboundCoordinator)
#include "tst_inbound_coordinator.moc"
