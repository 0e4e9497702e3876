// A device agrees with a peer on a version when the peer confirms it holds
// it: a version the peer skipped or kept only as a conflict's side is no
// base for judging that peer's later records, and a peer that took a
// version is judged against it even where its next record names no base.

#include "sync_network.h"

#include <QtTest>

using sync_net::Network;

namespace {

const QString kPageId = QStringLiteral("00000000-0000-4000-8000-0000000000f1");

// What device `at` holds as agreed with device `peer` for the page.
QString agreedAt(Network& net, int at, int peer)
{
    return net.node(at)
        .scalar(QStringLiteral("SELECT synced_at FROM page_peer_sync WHERE page_id = ? AND peer_id = ?"),
                {kPageId, net.node(peer).deviceId})
        .toString();
}

QString updatedAtOf(sync_net::Node& node)
{
    return node.scalar(QStringLiteral("SELECT updated_at FROM pages WHERE id = ?"), {kPageId}).toString();
}

// A user keeping a merged text that shows both forms of a line: the marker
// lines go, both forms stay.
QString withoutMarkers(const QString& text)
{
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("<<<<<<< ")) && line != QLatin1String("=======")
            && !line.contains(QLatin1String(">>>>>>> theirs")))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace

class TestSyncConfirmations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_net::prepareEnvironment("tst_sync_confirmations"); }

    // Device 0 sends a version; device 1 takes it, removes a line of it, and
    // that send is lost after it was marked sent. At the next connection the
    // line's removal comes as a whole text naming no base: device 0 knows
    // (by the confirmation) that device 1 held its version, so the removal
    // is a plain edit of it, not a conflict.
    void removalAfterAConfirmedVersionIsNoConflict()
    {
        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo\nthree"));
        net.connect(0, 1);
        QVERIFY(net.settle());

        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo\nthree\nfour"));
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).text(kPageId), QStringLiteral("one\ntwo\nthree\nfour"));
        QCOMPARE(agreedAt(net, 0, 1), updatedAtOf(net.node(0)));

        net.advance(1000);
        net.store(1).savePageContentMarkdown(kPageId, QStringLiteral("one\nthree\nfour"));
        net.send(1);
        while (net.lose(1, 0)) {
        }
        net.drop(0, 1);
        net.connect(0, 1);
        QVERIFY(net.settle());

        QCOMPARE(net.node(0).conflictCount(), 0);
        for (int d = 0; d < 2; ++d)
            QCOMPARE(net.node(d).text(kPageId), QStringLiteral("one\nthree\nfour"));
    }
};

QTEST_GUILESS_MAIN(TestSyncConfirmations)
#include "tst_sync_confirmations.moc"
