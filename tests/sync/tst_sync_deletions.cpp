// A page made below a page that another device deleted without ever holding
// it ends the same on both devices: where the parent stays, so does the page
// with the lines typed into it.

#include "sync_network.h"

#include <QtTest>

using sync_net::Network;

namespace {

const QString kParentId = QStringLiteral("00000000-0000-4000-8000-0000000000d1");
const QString kChildId = QStringLiteral("00000000-0000-4000-8000-0000000000d2");
const QString kTyped = QStringLiteral("a line typed below the parent");
const QString kLiftedId = QStringLiteral("00000000-0000-4000-8000-0000000000d0");

// Every message waiting from `from` to `to` arrives and is applied.
void deliverAll(Network& net, int from, int to)
{
    while (net.deliver(from, to)) {
    }
    net.flush(to);
}

} // namespace

class TestSyncDeletions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_net::prepareEnvironment("tst_sync_deletions"); }

    void childTheDeleterNeverHeld_data()
    {
        QTest::addColumn<bool>("parentEditedAfter");
        QTest::addColumn<int>("firstToHear");

        for (int first : {0, 1}) {
            const char* order = first == 1 ? "maker hears first" : "deleter hears first";
            QTest::addRow("parent edited after the deletion, %s", order) << true << first;
            QTest::addRow("parent untouched, %s", order) << false << first;
        }
    }

    // Offline, device 1 makes page C below the shared page P and types into
    // it; device 0, which never saw C, deletes P. When device 1 then edits P,
    // P stays on both, and C stays below it with its text. Otherwise the
    // deletion, the later change, takes both everywhere.
    void childTheDeleterNeverHeld()
    {
        QFETCH(bool, parentEditedAfter);
        QFETCH(int, firstToHear);

        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kParentId, QStringLiteral("Parent"));
        net.store(0).savePageContentMarkdown(kParentId, QStringLiteral("parent line"));
        net.connect(0, 1);
        QVERIFY(net.settle());
        QVERIFY(net.node(1).hasPage(kParentId));
        net.drop(0, 1);

        net.advance(1000);
        QCOMPARE(net.createPage(1, kChildId, QStringLiteral("Child"), kParentId), kChildId);
        net.store(1).savePageContentMarkdown(kChildId, kTyped);
        net.advance(1000);
        QVERIFY(net.store(0).deletePageSubtrees({kParentId}));
        if (parentEditedAfter) {
            net.advance(1000);
            net.store(1).savePageContentMarkdown(kParentId, QStringLiteral("parent line\nedited after"));
        }

        net.advance(1000);
        net.connect(0, 1);
        const int other = 1 - firstToHear;
        deliverAll(net, other, firstToHear);
        deliverAll(net, firstToHear, other);
        QVERIFY(net.settle());

        QCOMPARE(net.node(1).dump(), net.node(0).dump());
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(net.node(i).conflictCount(), 0);
            QCOMPARE(net.node(i).hasPage(kParentId), parentEditedAfter);
            QCOMPARE(net.node(i).hasPage(kChildId), parentEditedAfter);
            if (!parentEditedAfter)
                continue;
            QCOMPARE(net.node(i).text(kChildId), kTyped);
            QCOMPARE(net.node(i).scalar(QStringLiteral("SELECT parent_id FROM pages WHERE id = ?"), {kChildId}).toString(),
                     kParentId);
        }
    }

    // Device 0 deletes P while apart. Device 1, which has not heard of it,
    // makes C below P and answers device 0's manifest with both; the answer
    // waits in device 0's queue. Device 1 then deletes C. At the next
    // connection device 0 applies the answer late: it keeps C, made after
    // the deletion, and brings P back above it, after the manifests were
    // answered; C's deletion follows, while device 1, without C, takes P's
    // deletion whole. P, back on device 0 with its text, must reach device 1
    // again: both end with P and without C.
    void parentBroughtBackForAChildDeletedSince()
    {
        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kParentId, QStringLiteral("Parent"));
        net.store(0).savePageContentMarkdown(kParentId, QStringLiteral("parent line"));
        net.connect(0, 1);
        QVERIFY(net.settle());
        net.drop(0, 1);

        net.advance(1000);
        QVERIFY(net.store(0).deletePageSubtrees({kParentId}));
        net.advance(1000);
        QCOMPARE(net.createPage(1, kChildId, QStringLiteral("Child"), kParentId), kChildId);
        net.store(1).savePageContentMarkdown(kChildId, kTyped);

        // Only device 0's manifest reaches device 1; its deletion is lost.
        net.advance(1000);
        net.connect(0, 1);
        QVERIFY(net.deliver(0, 1));
        while (net.lose(0, 1)) {
        }
        while (net.deliver(1, 0)) {
        }
        net.drop(0, 1);

        net.advance(1000);
        QVERIFY(net.store(1).deletePageSubtrees({kChildId}));
        net.advance(1000);
        net.connect(0, 1);
        QVERIFY(net.settle());

        QCOMPARE(net.node(1).dump(), net.node(0).dump());
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!net.node(i).hasPage(kChildId));
            QCOMPARE(net.node(i).text(kParentId), QStringLiteral("parent line"));
        }
    }

    // Apart: device 1 deletes page X; device 0 moves X below P and types
    // into it; device 2, which has not heard of the deletion, moves P below
    // X; device 1 deletes P. Device 1 hears of X below P first and drops it
    // with P, deleted after that version; device 0 takes device 2's move,
    // cuts the cycle at its own older move (X to the top) and then hears of
    // the deletions, which take P, now below X, and not X. Device 1's
    // tombstone of X reaches the others while they are still connected:
    // every device ends without P and X.
    void pageLiftedOutOfACycleGoesWithTheParentItNamed()
    {
        Network net(3);
        QVERIFY(net.ready());
        net.createPage(0, kParentId, QStringLiteral("Parent"));
        net.store(0).savePageContentMarkdown(kParentId, QStringLiteral("parent line"));
        net.createPage(0, kLiftedId, QStringLiteral("Lifted"));
        net.store(0).savePageContentMarkdown(kLiftedId, QStringLiteral("lifted line"));
        net.connectAll();
        QVERIFY(net.settle());
        QVERIFY(net.node(2).hasPage(kLiftedId));
        net.drop(0, 1);
        net.drop(0, 2);
        net.drop(1, 2);

        net.advance(1000);
        QVERIFY(net.store(1).deletePageSubtrees({kLiftedId}));
        net.advance(1000);
        QVERIFY(net.store(0).movePageSubtree(kLiftedId, kParentId, QString()));
        net.store(0).savePageContentMarkdown(kLiftedId, QStringLiteral("lifted line\n") + kTyped);
        net.advance(1000);
        QVERIFY(net.store(2).movePageSubtree(kParentId, kLiftedId, QString()));
        net.advance(1000);
        QVERIFY(net.store(1).deletePageSubtrees({kParentId}));

        // Device 0 answers device 1's manifest with X below P before it
        // takes device 2's move; device 1's answers wait until it has.
        net.advance(1000);
        net.connect(0, 2);
        net.send(2);
        net.connect(0, 1);
        QVERIFY(net.deliver(1, 0));
        deliverAll(net, 0, 1);
        deliverAll(net, 2, 0);
        deliverAll(net, 1, 0);
        QVERIFY(net.settle());

        QCOMPARE(net.node(1).dump(), net.node(0).dump());
        QCOMPARE(net.node(2).dump(), net.node(0).dump());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!net.node(i).hasPage(kParentId));
            QVERIFY(!net.node(i).hasPage(kLiftedId));
            QCOMPARE(net.node(i).conflictCount(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncDeletions)
#include "tst_sync_deletions.moc"
