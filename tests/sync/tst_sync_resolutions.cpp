// Conflicts resolved on several devices at one instant: a version is known
// by its time and text, so two devices may hold one version under different
// titles, and a record made on one of them must not undo the other's title.

#include "sync_network.h"

#include <QtTest>

using sync_net::Network;

namespace {

const QString kPageId = QStringLiteral("00000000-0000-4000-8000-0000000000e1");

QString titleOf(sync_net::Node& node)
{
    return node.scalar(QStringLiteral("SELECT title FROM pages WHERE id = ?"), {kPageId}).toString();
}

QString updatedAtOf(sync_net::Node& node)
{
    return node.scalar(QStringLiteral("SELECT updated_at FROM pages WHERE id = ?"), {kPageId}).toString();
}

void appendLine(Network& net, int device, const QString& line)
{
    net.advance(1000);
    net.store(device).savePageContentMarkdown(kPageId, net.node(device).text(kPageId) + QLatin1Char('\n') + line);
}

} // namespace

class TestSyncResolutions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_net::prepareEnvironment("tst_sync_resolutions"); }

    // Device 2 adds a line on a version from device 0 that device 1 never
    // saw; device 1 renames the page and adds a line; device 2 meets that as
    // a conflict, renames the page while it is open, and device 1 meets
    // that as a conflict in turn. Both merge at one instant: device 2, whose
    // base is proven, shows both titles; device 1, whose base is not, keeps
    // the later rename. Device 0 takes device 1's merge and adds a line to
    // it. Device 2 holds that merge's time and text under its own newer
    // title: device 0's line must not bring back the older one.
    void recordMadeOnOneOfTwoMergesOfOneInstantKeepsTheOtherTitle()
    {
        Network net(3);
        QVERIFY(net.ready());
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("first\nsecond\nthird"));
        // Devices 1 and 2 have not met: device 2 names no version that
        // device 1 holds.
        net.connect(0, 1);
        net.connect(0, 2);
        QVERIFY(net.settle());

        // Device 0's line reaches device 2 only.
        net.drop(0, 1);
        net.drop(1, 2);
        appendLine(net, 0, QStringLiteral("from zero"));
        QVERIFY(net.settle());
        QVERIFY(net.node(2).text(kPageId).contains(QStringLiteral("from zero")));
        net.drop(0, 2);

        appendLine(net, 2, QStringLiteral("from two"));
        net.advance(1000);
        net.store(1).renamePage(kPageId, QStringLiteral("Nine"));
        net.advance(1000);
        net.store(1).savePageContentMarkdown(kPageId, QStringLiteral("from one\n") + net.node(1).text(kPageId));
        net.connect(1, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(2).conflictCount(), 1);
        net.advance(1000);
        net.store(2).renamePage(kPageId, QStringLiteral("Ten"));
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).conflictCount(), 1);
        QCOMPARE(net.node(2).conflictCount(), 1);

        net.advance(1000);
        net.store(1).resolvePageConflict(kPageId, QStringLiteral("merge"));
        net.store(2).resolvePageConflict(kPageId, QStringLiteral("merge"));
        net.drop(1, 2);
        // The premise: one version, two titles.
        QCOMPARE(updatedAtOf(net.node(1)), updatedAtOf(net.node(2)));
        QCOMPARE(net.node(1).text(kPageId), net.node(2).text(kPageId));
        QCOMPARE(titleOf(net.node(1)), QStringLiteral("Ten"));
        const QString bothTitles = titleOf(net.node(2));
        QVERIFY2(bothTitles.contains(QStringLiteral("Nine")) && bothTitles.contains(QStringLiteral("Ten")),
                 qPrintable(bothTitles));

        net.connect(0, 1);
        QVERIFY(net.settle());
        QCOMPARE(net.node(0).text(kPageId), net.node(1).text(kPageId));
        net.drop(0, 1);
        appendLine(net, 0, QStringLiteral("after the merge"));

        net.connect(0, 2);
        QVERIFY(net.settle());
        net.connect(0, 1);
        net.connect(1, 2);
        QVERIFY(net.settle());

        for (int d = 0; d < 3; ++d) {
            QCOMPARE(net.node(d).conflictCount(), 0);
            QCOMPARE(titleOf(net.node(d)), bothTitles);
            const QString text = net.node(d).text(kPageId);
            for (const char* line : {"from zero", "from one", "from two", "after the merge"})
                QVERIFY2(text.contains(QLatin1String(line)), qPrintable(QStringLiteral("device %1: %2").arg(d).arg(text)));
        }
    }
    // Devices 0 and 1 hold one text; device 2 changed the same line
    // differently. Both 0 and 1 meet that as a conflict and choose "Try
    // merge": each merged text keeps both forms and waits. Device 0 accepts
    // first, with a line typed into it; device 1, still waiting, holds that
    // off and then accepts its own, made without that line. The typed line
    // must not go: device 0 meets device 1's text as a conflict, and once it
    // is merged every device holds the line.
    void twoWaitingMergesAcceptedInTurnKeepWhatWasTypedIntoTheFirst()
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
        net.connect(0, 2);
        net.connect(1, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(0).conflictCount(), 1);
        QCOMPARE(net.node(1).conflictCount(), 1);

        const auto acceptMerge = [&net](int device, const QString& typed) {
            net.advance(1000);
            if (net.store(device).getPageConflict(kPageId).value(QStringLiteral("mergedAt")).toString().isEmpty())
                net.store(device).resolvePageConflict(kPageId, QStringLiteral("merge"));
            if (net.node(device).conflictCount() == 0)
                return;
            net.advance(1000);
            net.store(device).savePageContentMarkdown(kPageId, sync_net::withoutMarkers(net.node(device).text(kPageId)) + typed);
            net.store(device).resolvePageConflict(kPageId, QStringLiteral("merge"));
        };
        // A line typed on device 0 while the conflict is open, before its
        // merge, that device 1 never receives.
        net.drop(0, 1);
        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, net.node(0).text(kPageId) + QStringLiteral("\ntyped on zero"));
        QVERIFY(net.settle());
        for (int d = 0; d < 2; ++d) {
            net.advance(1000);
            net.store(d).resolvePageConflict(kPageId, QStringLiteral("merge"));
            QVERIFY(net.node(d).text(kPageId).contains(QLatin1String("=======")));
        }
        net.connect(0, 1);
        QVERIFY(net.settle());
        acceptMerge(0, QString());
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).conflictCount(), 1);
        acceptMerge(1, QString());
        QVERIFY(net.settle());
        for (int round = 0; round < 3; ++round) {
            for (int d = 0; d < 3; ++d) {
                if (net.node(d).conflictCount() > 0)
                    acceptMerge(d, QString());
            }
            QVERIFY(net.settle());
        }

        for (int d = 0; d < 3; ++d) {
            QCOMPARE(net.node(d).conflictCount(), 0);
            const QString text = net.node(d).text(kPageId);
            for (const char* line : {"second zero", "second two", "typed on zero"})
                QVERIFY2(text.contains(QLatin1String(line)), qPrintable(QStringLiteral("device %1: %2").arg(d).arg(text)));
        }
    }
    // Device 2 holds device 0's version (renamed, with a line of 1's left
    // out by a "keep theirs" there) and a conflict with device 1's later
    // one. Device 0 merges its version with device 1's: the merge holds
    // both, and device 0 sends it to device 1 alone. Device 2 meets it
    // first from device 1, which names nothing device 2 holds, so it
    // becomes the conflict's remote side; then from device 0, the merge's
    // own device, which knows device 2 held the version the merge went on
    // from. Nothing is left to choose: device 2 takes the merge.
    void mergeRelayedBeforeItsOwnDeviceAnswersEndsTheConflict()
    {
        Network net(3);
        QVERIFY(net.ready());
        net.createPage(0, kPageId, QStringLiteral("Notes"));
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo\nthree"));
        net.connectAll();
        QVERIFY(net.settle());

        // Device 1's line reaches device 2 only.
        net.drop(0, 1);
        net.drop(0, 2);
        appendLine(net, 1, QStringLiteral("bee"));
        QVERIFY(net.settle());
        QVERIFY(net.node(2).text(kPageId).contains(QLatin1String("bee")));

        // Device 0 renames and edits without it; device 2 keeps theirs.
        net.drop(1, 2);
        net.advance(1000);
        net.store(0).renamePage(kPageId, QStringLiteral("Renamed"));
        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one A\ntwo\nthree"));
        net.connect(0, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(2).conflictCount(), 1);
        net.advance(1000);
        net.store(2).resolvePageConflict(kPageId, QStringLiteral("remote"));
        QVERIFY(net.settle());
        net.advance(1000);
        net.store(0).savePageContentMarkdown(kPageId, QStringLiteral("one A\ntwo A\nthree"));
        QVERIFY(net.settle());
        QCOMPARE(net.node(2).text(kPageId), QStringLiteral("one A\ntwo A\nthree"));
        QCOMPARE(net.node(0).conflictCount(), 0);
        QCOMPARE(net.node(2).conflictCount(), 0);

        // Device 1 goes on from its own version; device 2 meets it as a conflict.
        net.drop(0, 2);
        net.advance(1000);
        net.store(1).savePageContentMarkdown(kPageId, QStringLiteral("one\ntwo\nthree B\n\nbee"));
        net.connect(1, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(2).conflictCount(), 1);

        // Device 0 merges the two with device 1 only.
        net.drop(1, 2);
        net.connect(0, 1);
        QVERIFY(net.settle());
        QCOMPARE(net.node(0).conflictCount(), 1);
        net.advance(1000);
        net.store(0).resolvePageConflict(kPageId, QStringLiteral("merge"));
        QCOMPARE(net.node(0).conflictCount(), 0);
        const QString merged = net.node(0).text(kPageId);
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).text(kPageId), merged);

        net.drop(0, 1);
        net.connect(1, 2);
        QVERIFY(net.settle());
        // The premise: the merge is the remote side of device 2's conflict.
        QCOMPARE(net.node(2).conflictCount(), 1);
        QCOMPARE(net.node(2).scalar(QStringLiteral("SELECT remote_content_markdown FROM page_conflicts")).toString(), merged);
        net.connect(0, 2);
        QVERIFY(net.settle());
        QCOMPARE(net.node(2).conflictCount(), 0);
        QVERIFY(net.settle());
        net.connect(0, 1);
        QVERIFY(net.settle());

        for (int d = 0; d < 3; ++d) {
            QCOMPARE(net.node(d).conflictCount(), 0);
            QCOMPARE(net.node(d).text(kPageId), merged);
            QCOMPARE(titleOf(net.node(d)), QStringLiteral("Renamed"));
        }
        for (const char* line : {"one A", "two A", "three B", "bee"})
            QVERIFY2(merged.contains(QLatin1String(line)), qPrintable(merged));
    }
};

QTEST_GUILESS_MAIN(TestSyncResolutions)
#include "tst_sync_resolutions.moc"
