// A patch that cannot be applied (made on another version) is never dropped:
// the receiver asks for the whole text, so two devices that edit one long page
// at once end with a conflict or one text, never silently apart.

#include "sync_network.h"

#include <QtTest>

using sync_net::Network;

namespace {

QString lines(int count, const QString& changedLine = QString(), int at = -1)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << (i == at ? changedLine : QStringLiteral("line %1 of the shared page").arg(i + 1));
    return out.join(QLatin1Char('\n'));
}

// Every text this device shows for the page: the page and both sides of
// its conflict.
QStringList shown(sync_net::Node& node, const QString& pageId)
{
    QStringList texts{node.text(pageId)};
    const QVariantMap conflict = node.store->getPageConflict(pageId);
    if (!conflict.isEmpty())
        texts << conflict.value(QStringLiteral("localContentMarkdown")).toString()
              << conflict.value(QStringLiteral("remoteContentMarkdown")).toString();
    return texts;
}

bool any_contains(const QStringList& texts, const QString& needle)
{
    for (const QString& text : texts)
        if (text.contains(needle))
            return true;
    return false;
}

} // namespace

class TestSyncSkippedPatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_net::prepareEnvironment("tst_sync_skipped_patch"); }

    void concurrentEditsMeet_data()
    {
        QTest::addColumn<bool>("bLater");
        QTest::addColumn<bool>("crossing");
        QTest::newRow("B edits later, sends cross") << true << true;
        QTest::newRow("A edits later, sends cross") << false << true;
        QTest::newRow("B edits later, A's patch arrives first") << true << false;
    }

    // Both edit a page of ten lines at once; each receives the other's
    // patch, made on the version both had.
    void concurrentEditsMeet()
    {
        QFETCH(bool, bLater);
        QFETCH(bool, crossing);
        Network net(2);
        QVERIFY(net.ready());
        const QString id = net.createPage(0, QStringLiteral("00000000-0000-4000-8000-0000000000a1"),
                                          QStringLiteral("Shared"));
        net.store(0).savePageContentMarkdown(id, lines(10));
        net.connect(0, 1);
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).text(id), lines(10));

        net.keepWireLog(true);
        const QString editA = QStringLiteral("typed on A");
        const QString editB = QStringLiteral("typed on B");
        net.advance(1000);
        net.store(bLater ? 0 : 1).savePageContentMarkdown(id, bLater ? lines(10, editA, 0) : lines(10, editB, 7));
        net.advance(50);
        net.store(bLater ? 1 : 0).savePageContentMarkdown(id, bLater ? lines(10, editB, 7) : lines(10, editA, 0));
        net.advance(1000);
        if (crossing) {
            net.send(0);
            net.send(1);
            QVERIFY(net.deliver(0, 1));
            QVERIFY(net.deliver(1, 0));
            net.flush(0);
            net.flush(1);
        } else {
            net.send(0);
            QVERIFY(net.deliver(0, 1));
            net.flush(1);
            net.send(1);
        }
        bool patched = false;
        for (const QJsonObject& object : net.wireLog())
            for (const QJsonValue& page : object.value(QStringLiteral("pages")).toArray())
                patched = patched || page.toObject().contains(QStringLiteral("contentPatch"));
        QVERIFY2(patched, "the edits travel as patches");
        QVERIFY(net.settle());

        const QStringList onA = shown(net.node(0), id);
        const QStringList onB = shown(net.node(1), id);
        const bool merged = net.node(0).text(id) == net.node(1).text(id) && net.node(0).text(id).contains(editA)
            && net.node(0).text(id).contains(editB);
        const bool conflictHoldsBoth = (net.node(0).conflictCount() > 0 && any_contains(onA, editA)
                                        && any_contains(onA, editB))
            || (net.node(1).conflictCount() > 0 && any_contains(onB, editA) && any_contains(onB, editB));
        QVERIFY2(merged || conflictHoldsBoth,
                 qPrintable(QStringLiteral("A shows %1 | B shows %2").arg(onA.join(" / "), onB.join(" / "))));
    }

    // A device that missed a version gets the next one as a patch on it:
    // it fetches the whole text instead of staying behind.
    void missedVersionIsFetched()
    {
        Network net(2);
        QVERIFY(net.ready());
        const QString id = net.createPage(0, QStringLiteral("00000000-0000-4000-8000-0000000000a2"),
                                          QStringLiteral("Long"));
        net.store(0).savePageContentMarkdown(id, lines(10));
        net.connect(0, 1);
        QVERIFY(net.settle());

        net.advance(1000);
        net.store(0).savePageContentMarkdown(id, lines(10, QStringLiteral("first change"), 2));
        net.send(0);
        QVERIFY(net.lose(0, 1));
        net.advance(1000);
        net.store(0).savePageContentMarkdown(id, lines(10, QStringLiteral("second change"), 2));
        net.send(0);
        QVERIFY(net.deliver(0, 1));
        net.flush(1);
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).text(id), net.node(0).text(id));
        QCOMPARE(net.node(0).conflictCount() + net.node(1).conflictCount(), 0);
    }

    // Two devices can hold different texts under one time (a version whose
    // time was taken without its text). A patch on the sender's text is not
    // laid over the receiver's: the receiver fetches the whole text.
    void patchOnAnotherTextUnderTheSameTime()
    {
        Network net(2);
        QVERIFY(net.ready());
        const QString id = net.createPage(0, QStringLiteral("00000000-0000-4000-8000-0000000000a3"),
                                          QStringLiteral("Same time"));
        net.store(0).savePageContentMarkdown(id, lines(10));
        net.connect(0, 1);
        QVERIFY(net.settle());
        const QString otherText = lines(10, QStringLiteral("only on B"), 5);
        net.node(1).exec(QStringLiteral("UPDATE pages SET content_markdown = ?, last_synced_content_markdown = ? "
                                        "WHERE id = ?"),
                         {otherText, otherText, id});

        net.advance(1000);
        net.store(0).savePageContentMarkdown(id, lines(10, QStringLiteral("typed on A"), 0));
        net.keepWireLog(true);
        net.send(0);
        QVERIFY(net.deliver(0, 1));
        net.flush(1);
        QVERIFY(net.wireLog().size() >= 1);
        const QJsonObject sent = net.wireLog().first().value(QStringLiteral("pages")).toArray().first().toObject();
        QVERIFY(sent.contains(QStringLiteral("contentPatch")));
        QVERIFY(sent.contains(QStringLiteral("baseContentHash")));
        QVERIFY2(!net.node(1).text(id).contains(QStringLiteral("typed on A"))
                     || !net.node(1).text(id).contains(QStringLiteral("only on B")),
                 "the patch was not laid over another text");
        QVERIFY(net.settle());
        QCOMPARE(net.node(1).text(id), net.node(0).text(id));
    }
};

QTEST_GUILESS_MAIN(TestSyncSkippedPatch)
#include "tst_sync_skipped_patch.moc"
