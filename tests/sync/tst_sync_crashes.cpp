// A device killed the moment its send has left: the peer holds what left,
// and nothing the device typed afterwards is judged against a version the
// peer never received.

#include "sync_network.h"

#include <QtTest>

using sync_net::Network;

namespace {

const QString kParentId = QStringLiteral("00000000-0000-4000-8000-0000000000c1");
const QString kPageId = QStringLiteral("00000000-0000-4000-8000-0000000000c2");

QString parentOf(sync_net::Node& node, const QString& pageId)
{
    return node.scalar(QStringLiteral("SELECT IFNULL(parent_id, '') FROM pages WHERE id = ?"), {pageId}).toString();
}

} // namespace

class TestSyncCrashes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_net::prepareEnvironment("tst_sync_crashes"); }

    // A new page leaves and the device dies before anything else runs. After
    // the restart its owner types a line, whose send is lost; the peer moves
    // the page it took. The typed line and the move both stay.
    void lineTypedAfterACrashOnTheFirstSendSurvivesAMove()
    {
        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kParentId, QStringLiteral("Parent"));
        net.connect(0, 1);
        QVERIFY(net.settle());
        QVERIFY(net.node(1).hasPage(kParentId));

        net.advance(1000);
        QCOMPARE(net.createPage(0, kPageId, QStringLiteral("Notes")), kPageId);
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("first line"));
        net.advance(1000);
        net.crashAfterSend(0);
        net.flush(1);
        QCOMPARE(net.node(1).text(kPageId), QStringLiteral("first line"));

        // Typed after the restart; this version's send is lost on the way.
        net.advance(1000);
        const QString typed = QStringLiteral("first line\ntyped after the restart");
        net.store(0).savePageContentMarkdown(kPageId, typed);
        net.connect(0, 1);
        net.advance(1000);
        net.send(0);
        while (net.deliver(1, 0))
            net.flush(0);
        while (net.lose(0, 1)) {
        }
        net.drop(0, 1);

        net.advance(1000);
        QVERIFY(net.store(1).movePageSubtree(kPageId, kParentId, QString()));
        net.advance(1000);
        net.connect(0, 1);
        QVERIFY(net.settle());

        for (int i = 0; i < 2; ++i) {
            QVERIFY2(net.node(i).text(kPageId).contains(QStringLiteral("typed after the restart")),
                     qPrintable(QStringLiteral("device %1 holds: %2").arg(i).arg(net.node(i).text(kPageId))));
            QCOMPARE(parentOf(net.node(i), kPageId), kParentId);
        }
        QCOMPARE(net.node(0).conflictCount() + net.node(1).conflictCount(), 0);
    }

    // A rename's send is lost; the peer, without it, moves the page. The
    // move's record names the version before the rename as its base: the
    // peer never held the renamed one, so the rename still stands.
    void renameWhoseSendWasLostSurvivesThePeersMove_data()
    {
        QTest::addColumn<int>("renamer");
        QTest::newRow("the page's maker renames") << 0;
        QTest::newRow("the other device renames") << 1;
    }
    void renameWhoseSendWasLostSurvivesThePeersMove()
    {
        QFETCH(int, renamer);
        const int mover = 1 - renamer;
        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kParentId, QStringLiteral("Parent"));
        net.createPage(0, kPageId, QStringLiteral("First title"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("a line"));
        net.connect(0, 1);
        QVERIFY(net.settle());
        QCOMPARE(net.store(1).getPage(kPageId).value(QStringLiteral("title")).toString(), QStringLiteral("First title"));

        net.advance(1000);
        net.store(renamer).renamePage(kPageId, QStringLiteral("Second title"));
        net.advance(1000);
        net.send(renamer);
        while (net.lose(renamer, mover)) {
        }
        net.drop(0, 1);

        net.advance(1000);
        QVERIFY(net.store(mover).movePageSubtree(kPageId, kParentId, QString()));
        net.advance(1000);
        net.connect(0, 1);
        QVERIFY(net.settle());

        for (int i = 0; i < 2; ++i) {
            QCOMPARE(net.store(i).getPage(kPageId).value(QStringLiteral("title")).toString(),
                     QStringLiteral("Second title"));
            QCOMPARE(parentOf(net.node(i), kPageId), kParentId);
        }
        QCOMPARE(net.node(0).conflictCount() + net.node(1).conflictCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncCrashes)
#include "tst_sync_crashes.moc"
