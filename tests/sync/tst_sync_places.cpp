// Where pages stand after moves that cross: every device ends with the same
// tree, and sync goes quiet.

#include "sync_network.h"

#include <QtTest>

using sync_net::Network;

namespace {

const QString kUpperId = QStringLiteral("00000000-0000-4000-8000-0000000000d1");
const QString kLowerId = QStringLiteral("00000000-0000-4000-8000-0000000000d2");

QString parentOf(sync_net::Node& node, const QString& pageId)
{
    return node.scalar(QStringLiteral("SELECT IFNULL(parent_id, '') FROM pages WHERE id = ?"), {pageId}).toString();
}

} // namespace

class TestSyncPlaces : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_net::prepareEnvironment("tst_sync_places"); }

    // Both hold U moved to the top. Apart, device 1 moves U below L; device
    // 0 edits L and moves it below U; device 1 then edits L's text as well.
    // Device 0 keeps its L (a text conflict), takes U below L and cuts that
    // cycle by putting U back at the top under U's own time; its answer is
    // lost. Device 1, which never took L below U, has no cycle and holds U
    // below L under that same time, and last agreed with device 0 on U at
    // the top. One version with two places: device 1 must not read device
    // 0's place as unchanged and keep its own as a newer version (each side
    // would then keep its own for ever); both end with the same place.
    void cycleCutOnOneDeviceEndsAlikeOnBoth()
    {
        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kUpperId, QStringLiteral("Upper"));
        net.createPage(0, kLowerId, QStringLiteral("Lower"));
        net.store(0).savePageContentMarkdown(kUpperId, QStringLiteral("upper line"));
        net.store(0).savePageContentMarkdown(kLowerId, QStringLiteral("lower line"));
        net.connect(0, 1);
        QVERIFY(net.settle());
        // A version of U both then hold, place and all.
        net.advance(1000);
        QVERIFY(net.store(0).movePageSubtree(kUpperId, QString(), net.store(0).defaultNotebookId()));
        QVERIFY(net.settle());
        net.drop(0, 1);

        net.advance(1000);
        QVERIFY(net.store(1).movePageSubtree(kUpperId, kLowerId, QString()));
        net.advance(1000);
        net.store(0).savePageContentMarkdown(kLowerId, QStringLiteral("lower line\nfrom device 0"));
        QVERIFY(net.store(0).movePageSubtree(kLowerId, kUpperId, QString()));
        net.advance(1000);
        net.store(1).savePageContentMarkdown(kLowerId, QStringLiteral("lower line\nfrom device 1"));

        // Device 0 takes device 1's move and cuts the cycle; what it sends
        // back is lost, so device 1 still holds U as agreed before.
        net.advance(1000);
        net.connect(0, 1);
        net.send(1);
        while (net.deliver(1, 0))
            net.flush(0);
        while (net.lose(0, 1)) {
        }
        net.drop(0, 1);
        QCOMPARE(parentOf(net.node(0), kUpperId), QString());
        QCOMPARE(parentOf(net.node(1), kUpperId), kLowerId);

        net.advance(1000);
        net.connect(0, 1);
        QVERIFY2(net.settle(), "sync does not go quiet");

        for (int i = 0; i < 2; ++i)
            QCOMPARE(parentOf(net.node(i), kUpperId), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncPlaces)
#include "tst_sync_places.moc"
