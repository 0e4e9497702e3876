// A device agrees with a peer on a version when the peer confirms it holds
// it: a version the peer skipped or kept only as a conflict's side is no
// base for judging that peer's later records, and a peer that took a
// version is judged against it even where its next record names no base.

#include "datastore_sync.h"
#include "sync_network.h"

#include <QJsonObject>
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
    // Both devices hold a confirmed version; each changes it otherwise and
    // both sends are lost after they were marked sent. At the next
    // connection each version comes as a whole text naming no base, only
    // the version it went on from, which the other holds: the two changes
    // merge cleanly, no conflict.
    void lostSendMergesOnTheVersionItWentOnFrom_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<QString>("here");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("merged");
        QTest::newRow("line added there, line removed here")
            << QStringLiteral("one\ntwo\nthree\nfour") << QStringLiteral("two\nthree") << QString()
            << QStringLiteral("two\nthree\nfour");
        QTest::newRow("line removed there, renamed here")
            << QStringLiteral("one\nthree") << QString() << QStringLiteral("Renamed") << QStringLiteral("one\nthree");
    }
    void lostSendMergesOnTheVersionItWentOnFrom()
    {
        QFETCH(QString, there);
        QFETCH(QString, here);
        QFETCH(QString, title);
        QFETCH(QString, merged);
        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo\nthree"));
        net.connect(0, 1);
        QVERIFY(net.settle());
        QCOMPARE(agreedAt(net, 0, 1), updatedAtOf(net.node(0)));

        net.advance(1000);
        net.store(1).savePageContentMarkdown(kPageId, there);
        net.send(1);
        while (net.lose(1, 0)) {
        }
        net.advance(1000);
        if (!here.isEmpty())
            net.store(0).savePageContentMarkdown(kPageId, here);
        if (!title.isEmpty())
            net.store(0).renamePage(kPageId, title);
        net.send(0);
        while (net.lose(0, 1)) {
        }
        net.drop(0, 1);
        net.connect(0, 1);
        QVERIFY(net.settle());

        for (int d = 0; d < 2; ++d) {
            QCOMPARE(net.node(d).conflictCount(), 0);
            QCOMPARE(net.node(d).text(kPageId), merged);
            QCOMPARE(net.node(d).scalar(QStringLiteral("SELECT title FROM pages WHERE id = ?"), {kPageId}).toString(),
                     title.isEmpty() ? QStringLiteral("Notes") : title);
        }
    }
    // Device 1 has the page from device 2; device 2 edits a line and only
    // then meets device 0, which never met device 1; device 1 edits the same
    // line of the older version, and its send is lost after it was marked
    // sent. At the next connection device 1's edit reaches device 0 as a
    // whole text naming no base, only the older version it went on from:
    // device 0 holds device 2's edit, which that text never had, so the two
    // meet as a conflict instead of device 2's words going.
    void wholeTextNotMadeOnTheHeldVersionIsAConflict()
    {
        Network net(3);
        QVERIFY(net.ready());
        net.createPage(2, kPageId, QStringLiteral("Notes"));
        net.store(2).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo"));
        net.connect(1, 2);
        QVERIFY(net.settle());

        net.drop(1, 2);
        net.advance(1000);
        net.store(2).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo from two"));
        net.connect(0, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(0).text(kPageId), QStringLiteral("one\ntwo from two"));

        net.drop(0, 2);
        net.connect(0, 1);
        net.advance(1000);
        net.store(1).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo from one"));
        net.send(1);
        while (net.lose(1, 0)) {
        }
        while (net.lose(0, 1)) {
        }
        net.drop(0, 1);
        net.connect(0, 1);
        QVERIFY(net.settle());

        QCOMPARE(net.node(0).conflictCount(), 1);
        const QString sides = net.node(0).text(kPageId) + QLatin1Char('\n')
            + net.node(0).scalar(QStringLiteral("SELECT local_content_markdown || remote_content_markdown "
                                                "FROM page_conflicts WHERE page_id = ?"),
                                 {kPageId}).toString();
        QVERIFY2(sides.contains(QLatin1String("two from two")) && sides.contains(QLatin1String("two from one")),
                 qPrintable(sides));
    }
    // Device 1 renames; device 3 takes the rename through device 2 and renames
    // after it; each then changes a line of its own, and device 1's send is
    // lost. The
    // whole text that follows names no base, only older versions its page
    // went on from, and device 3 proves the text its merge rests on by them.
    // That proves nothing of the renames made since: device 3 renamed after
    // device 1's title had reached it, so the merge keeps the later title
    // instead of joining the two as renames of one version.
    void versionWentOnFromProvesNoConcurrentRename()
    {
        Network net(3);
        QVERIFY(net.ready());
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo\nthree"));
        net.connectAll();
        QVERIFY(net.settle());

        net.drop(0, 2);
        net.advance(1000);
        net.store(0).renamePage(kPageId, QStringLiteral("First rename"));
        QVERIFY(net.settle());
        net.drop(1, 2);
        net.connect(1, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(2).scalar(QStringLiteral("SELECT title FROM pages WHERE id = ?"), {kPageId}).toString(),
                 QStringLiteral("First rename"));

        net.drop(0, 1);
        net.advance(1000);
        net.store(2).renamePage(kPageId, QStringLiteral("Later rename"));
        net.store(2).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo from three\nthree"));
        QVERIFY(net.settle());

        net.drop(1, 2);
        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one from one\ntwo\nthree"));
        net.connect(0, 2);
        net.send(0);
        while (net.lose(0, 2)) {
        }
        while (net.lose(2, 0)) {
        }
        net.drop(0, 2);
        net.connect(0, 2);
        QVERIFY(net.settle());

        QVERIFY(net.store(2).hasPageConflict(kPageId));
        QCOMPARE(net.store(2).previewMergeForPageConflict(kPageId).value(QStringLiteral("mergedTitle")).toString(),
                 QStringLiteral("Later rename"));
        net.store(2).resolvePageConflict(kPageId, QStringLiteral("merge"));
        net.connectAll();
        QVERIFY(net.settle());
        for (int d = 0; d < 3; ++d) {
            QCOMPARE(net.node(d).conflictCount(), 0);
            QCOMPARE(net.node(d).text(kPageId), QStringLiteral("one from one\ntwo from three\nthree"));
            QCOMPARE(net.node(d).scalar(QStringLiteral("SELECT title FROM pages WHERE id = ?"), {kPageId}).toString(),
                     QStringLiteral("Later rename"));
        }
    }
    // A device of an older build neither sends nor reads confirmations:
    // edits still travel both ways, and what this device agreed with it
    // moves only with its records, as before.
    void olderPeerStillSyncs()
    {
        Network net(2);
        QVERIFY(net.ready());
        net.setOlderBuild(1, true);
        net.keepWireLog(true);
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo"));
        net.connect(0, 1);
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).text(kPageId), QStringLiteral("one\ntwo"));
        QVERIFY(agreedAt(net, 0, 1).isEmpty());

        net.advance(1000);
        net.store(1).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo\nthree"));
        QVERIFY(net.settle());
        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("zero\none\ntwo\nthree"));
        QVERIFY(net.settle());

        for (int d = 0; d < 2; ++d) {
            QCOMPARE(net.node(d).conflictCount(), 0);
            QCOMPARE(net.node(d).text(kPageId), QStringLiteral("zero\none\ntwo\nthree"));
        }
        // The newer device confirmed what it took; the older one read it as
        // an empty snapshot.
        bool confirmedToOlder = false;
        for (const QJsonObject& object : net.wireLog())
            confirmedToOlder = confirmedToOlder || object.contains(QStringLiteral("pageConfirmations"));
        QVERIFY(confirmedToOlder);
    }

    // Three devices, as a soak of three processes met it: device 2's edit
    // conflicts on devices 0 and 1, which hold device 0's version. Device 0
    // types a line whose send to device 1 is lost; both choose "Try merge"
    // and both merges wait. Device 0 accepts first: device 1, its own merge
    // waiting, passes that version over and confirms nothing, so device 0
    // still agrees with it on the version before. Device 1 then accepts its
    // merge, made without the line: device 0 meets it as made on another
    // version, and the line stays on every device.
    void versionPassedOverIsNotAgreed()
    {
        Network net(3);
        QVERIFY(net.ready());
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("first\nsecond\nthird"));
        net.connectAll();
        QVERIFY(net.settle());
        net.drop(0, 2);
        net.drop(1, 2);
        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("first\nsecond zero\nthird"));
        net.store(2).savePageContentMarkdown(kPageId, QStringLiteral("first\nsecond two\nthird"));
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).text(kPageId), QStringLiteral("first\nsecond zero\nthird"));
        const QString heldByOne = updatedAtOf(net.node(0));
        QCOMPARE(agreedAt(net, 0, 1), heldByOne);
        net.connect(0, 2);
        net.connect(1, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(0).conflictCount(), 1);
        QCOMPARE(net.node(1).conflictCount(), 1);

        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, net.node(0).text(kPageId) + QStringLiteral("\na228x"));
        net.send(0);
        while (net.lose(0, 1)) {
        }
        QVERIFY(net.settle());
        for (int d = 0; d < 2; ++d) {
            net.advance(1000);
            net.store(d).resolvePageConflict(kPageId, QStringLiteral("merge"));
            QVERIFY(net.node(d).text(kPageId).contains(QLatin1String("=======")));
        }
        const auto accept = [&net](int device, const QString& edited) {
            net.advance(1000);
            net.store(device).savePageContentMarkdown(kPageId, edited);
            net.store(device).resolvePageConflict(kPageId, QStringLiteral("merge"));
        };
        accept(0, sync_net::withoutMarkers(net.node(0).text(kPageId)));
        QCOMPARE(net.node(0).conflictCount(), 0);
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).conflictCount(), 1);
        QCOMPARE(agreedAt(net, 0, 1), heldByOne);

        // Device 1's user keeps both forms and adds a word of their own.
        accept(1, sync_net::withoutMarkers(net.node(1).text(kPageId)).replace(QStringLiteral("third"), QStringLiteral("third b229y")));
        QVERIFY(net.settle());
        for (int round = 0; round < 3; ++round) {
            for (int d = 0; d < 3; ++d) {
                if (net.node(d).conflictCount() == 0)
                    continue;
                net.advance(1000);
                if (net.store(d).getPageConflict(kPageId).value(QStringLiteral("mergedAt")).toString().isEmpty())
                    net.store(d).resolvePageConflict(kPageId, QStringLiteral("merge"));
                if (net.node(d).conflictCount() > 0)
                    accept(d, sync_net::withoutMarkers(net.node(d).text(kPageId)));
            }
            QVERIFY(net.settle());
        }
        for (int d = 0; d < 3; ++d) {
            QCOMPARE(net.node(d).conflictCount(), 0);
            const QString text = net.node(d).text(kPageId);
            for (const char* line : {"second zero", "second two", "a228x", "b229y"})
                QVERIFY2(text.contains(QLatin1String(line)), qPrintable(QStringLiteral("device %1: %2").arg(d).arg(text)));
        }
    }
    // One time and text can stand for two titles (choices made at one
    // instant on two devices): a confirmation moves what this device agreed
    // with the peer only to the version it holds, title and place included.
    void confirmationNamesTheWholeVersion_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<bool>("agreed");
        QTest::newRow("the version held") << QStringLiteral("Notes") << QStringLiteral("one") << 0LL << true;
        QTest::newRow("another title") << QStringLiteral("Other") << QStringLiteral("one") << 0LL << false;
        QTest::newRow("another text") << QStringLiteral("Notes") << QStringLiteral("two") << 0LL << false;
        QTest::newRow("another time") << QStringLiteral("Notes") << QStringLiteral("one") << 1000LL << false;
    }
    void confirmationNamesTheWholeVersion()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(qint64, laterMs);
        QFETCH(bool, agreed);
        Network net(2);
        QVERIFY(net.ready());
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one"));
        QSqlQuery page = net.node(0).exec(QStringLiteral(
            "SELECT updated_at, notebook_id, IFNULL(parent_id, ''), depth, sort_order FROM pages WHERE id = ?"),
            {kPageId});
        QVERIFY(page.next());
        const QString at = page.value(0).toString();
        const QString confirmedAt =
            QDateTime::fromString(at, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                .addMSecs(laterMs)
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        const QString hash = vorn::ui::page_content_hash(title, text, page.value(1).toString(),
                                                         page.value(2).toString(), page.value(3).toInt(),
                                                         page.value(4).toInt());
        net.store(0).applyPageConfirmations({QVariantMap{{QStringLiteral("pageId"), kPageId},
                                                         {QStringLiteral("updatedAt"), confirmedAt},
                                                         {QStringLiteral("contentHash"), hash},
                                                         {QStringLiteral("remoteDeviceId"), net.node(1).deviceId}}});
        QCOMPARE(agreedAt(net, 0, 1), agreed ? at : QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncConfirmations)
#include "tst_sync_confirmations.moc"
