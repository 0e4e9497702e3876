// Renames on two devices: the newest rename of a page stands on both, whatever
// moves made after it, resolutions of a conflict that crossed it, and records
// of older peers (which say nothing of when a title was set) met it.

#include "DataStore.h"
#include "datastore_shared.h"
#include "sync_test_support.h"

#include <QTest>

using sync_test::Device;
using sync_test::HeldClock;
using sync_test::made;
using sync_test::placeOf;

namespace {

// Records as a peer of the build before field times sends them.
QVariantList withoutFieldTimes(QVariantList records)
{
    for (QVariant& record : records) {
        QVariantMap map = record.toMap();
        map.remove(QStringLiteral("titleUpdatedAt"));
        map.remove(QStringLiteral("placeUpdatedAt"));
        record = map;
    }
    return records;
}

void sendAsOlderPeer(Device& from, Device& to)
{
    const QVariantList records = from->getPendingPagesForSync();
    to->applyPageUpdates(sync_test::fromDevice(withoutFieldTimes(sync_test::wire(records)), from));
    from->markPendingPagesSynced(records);
}

} // namespace

class TestSyncRenames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }

    void laterChangeOfOneFieldKeepsTheOther_data();
    void laterChangeOfOneFieldKeepsTheOther();
    void resolutionKeepsARenameThatCrossedIt_data();
    void resolutionKeepsARenameThatCrossedIt();
    void recordsWithoutFieldTimesStillApply_data();
    void recordsWithoutFieldTimesStillApply();
    void sameTextUnderTwoTitlesIsNoTextConflict_data();
    void sameTextUnderTwoTitlesIsNoTextConflict();
    void mergeOfTwoMergesKeepsTheRenameOfOne();
};

void TestSyncRenames::laterChangeOfOneFieldKeepsTheOther_data()
{
    QTest::addColumn<bool>("renames");
    QTest::addColumn<QString>("arrival");
    // `renames`: A and B each rename P (A first), then A moves it, and the
    // move's record carries A's older title. Otherwise A and B each move P
    // (A first), then A renames it, and the rename's record carries A's
    // older place.
    for (const char* arrival : {"a-first", "b-first", "cross"}) {
        QTest::addRow("renames, then a move; %s", arrival) << true << QString::fromLatin1(arrival);
        QTest::addRow("moves, then a rename; %s", arrival) << false << QString::fromLatin1(arrival);
    }
}

// A version carries one time for its title, its place and its text. A title
// set before a later move must still lose to a title set in between on the
// other device (and a place likewise): each field goes by when it was set.
void TestSyncRenames::laterChangeOfOneFieldKeepsTheOther()
{
    QFETCH(bool, renames);
    QFETCH(QString, arrival);
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString x = made(a, QStringLiteral("X"));
    const QString y = made(a, QStringLiteral("Y"));
    const QString p = made(a, QStringLiteral("P"));
    sync_test::sendPending(a, b);

    clock.advance();
    if (renames)
        a->renamePage(p, QStringLiteral("Older"));
    else
        QVERIFY(a->movePageSubtree(p, x, QString()));
    clock.advance();
    if (renames)
        b->renamePage(p, QStringLiteral("Newest"));
    else
        QVERIFY(b->movePageSubtree(p, y, QString()));
    const QString bPlace = placeOf(b, p);
    clock.advance();
    if (renames)
        QVERIFY(a->movePageSubtree(p, x, QString()));
    else
        a->renamePage(p, QStringLiteral("Newest"));
    const QString aPlace = placeOf(a, p);

    if (arrival == QLatin1String("cross")) {
        sync_test::crossPending(a, b);
    } else if (arrival == QLatin1String("a-first")) {
        sync_test::sendPending(a, b);
        sync_test::sendPending(b, a);
    } else {
        sync_test::sendPending(b, a);
        sync_test::sendPending(a, b);
    }
    sync_test::sendPending(a, b);
    sync_test::sendPending(b, a);
    sync_test::exchangeManifests(a, b);
    for (Device* d : {&a, &b}) {
        QCOMPARE(d->title(p), QStringLiteral("Newest"));
        QCOMPARE(placeOf(*d, p), renames ? aPlace : bPlace);
        QCOMPARE(d->text(p), QStringLiteral("P text"));
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
    }
}

void TestSyncRenames::resolutionKeepsARenameThatCrossedIt_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::newRow("keep local") << QStringLiteral("local");
    QTest::newRow("keep remote") << QStringLiteral("remote");
}

// B renames P and edits it; A edits it, which reaches B as a conflict, then
// renames it; B, before it has A's rename, resolves the conflict. The
// resolution decides the text and is stamped after A's rename, but it is no
// rename: B's older title does not replace A's newer one on either device.
void TestSyncRenames::resolutionKeepsARenameThatCrossedIt()
{
    QFETCH(QString, resolution);
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString p = made(a, QStringLiteral("P"));
    sync_test::sendPending(a, b);

    clock.advance();
    b->renamePage(p, QStringLiteral("Older on B"));
    b->savePageContentMarkdown(p, QStringLiteral("P text\nfrom B"));
    clock.advance();
    a->savePageContentMarkdown(p, QStringLiteral("P text\nfrom A"));
    sync_test::sendPending(a, b);
    QCOMPARE(b->getPageConflicts().size(), 1);

    clock.advance();
    a->renamePage(p, QStringLiteral("Renamed on A"));
    clock.advance();
    b->resolvePageConflict(p, resolution);
    const QString chosen = b.text(p);
    QCOMPARE(chosen, resolution == QLatin1String("local") ? QStringLiteral("P text\nfrom B")
                                                          : QStringLiteral("P text\nfrom A"));

    sync_test::crossPending(a, b);
    sync_test::sendPending(a, b);
    sync_test::sendPending(b, a);
    sync_test::exchangeManifests(a, b);
    // Whatever A's user decides of a conflict the resolution raised there,
    // the title is not part of it.
    for (const QVariant& open : a->getPageConflicts()) {
        a->resolvePageConflict(open.toMap().value(QStringLiteral("pageId")).toString(), QStringLiteral("remote"));
        sync_test::sendPending(a, b);
        sync_test::exchangeManifests(a, b);
    }
    for (Device* d : {&a, &b}) {
        QCOMPARE(d->title(p), QStringLiteral("Renamed on A"));
        QCOMPARE(d->text(p), chosen);
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
    }
}

void TestSyncRenames::recordsWithoutFieldTimesStillApply_data()
{
    QTest::addColumn<bool>("olderSendsRename");
    QTest::newRow("rename from an older peer") << true;
    QTest::newRow("move from an older peer, rename here") << false;
}

// A peer that sends no field times is judged as before: a record changes what
// its sender changed since the version both agreed on, so its rename, or its
// move beside a rename made here, is taken; and what it is sent back it reads.
void TestSyncRenames::recordsWithoutFieldTimesStillApply()
{
    QFETCH(bool, olderSendsRename);
    HeldClock clock;
    Device older(QStringLiteral("Older")), current(QStringLiteral("Current"));
    const QString x = made(older, QStringLiteral("X"));
    const QString p = made(older, QStringLiteral("P"));
    sendAsOlderPeer(older, current);
    QCOMPARE(current.title(p), QStringLiteral("P"));

    clock.advance();
    if (olderSendsRename) {
        older->renamePage(p, QStringLiteral("Renamed"));
    } else {
        QVERIFY(older->movePageSubtree(p, x, QString()));
        clock.advance();
        current->renamePage(p, QStringLiteral("Renamed"));
    }
    const QString place = placeOf(older, p);
    sendAsOlderPeer(older, current);
    sync_test::sendPending(current, older);
    for (Device* d : {&older, &current}) {
        QCOMPARE(d->title(p), QStringLiteral("Renamed"));
        QCOMPARE(placeOf(*d, p), place);
        QCOMPARE(d->text(p), QStringLiteral("P text"));
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
    }
}

void TestSyncRenames::sameTextUnderTwoTitlesIsNoTextConflict_data()
{
    QTest::addColumn<QString>("later");
    QTest::addColumn<QString>("arrival");
    // `later`: the device that renamed last, or "tie" for two renames at one instant.
    for (const char* later : {"a", "b", "tie"})
        for (const char* arrival : {"a-first", "b-first", "cross"})
            QTest::addRow("%s renamed last; %s", later, arrival)
                << QString::fromLatin1(later) << QString::fromLatin1(arrival);
}

// A and B type the same line into P and each rename it: their versions hold
// one text under two titles. That is no conflict of texts: the title set
// later stands on both (of two set at one instant, the same one on both), and
// no dialog is raised.
void TestSyncRenames::sameTextUnderTwoTitlesIsNoTextConflict()
{
    QFETCH(QString, later);
    QFETCH(QString, arrival);
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString p = made(a, QStringLiteral("P"));
    sync_test::sendPending(a, b);
    const QString typed = QStringLiteral("P text\nthe same line");

    clock.advance();
    Device& first = later == QLatin1String("a") ? b : a;
    Device& second = later == QLatin1String("a") ? a : b;
    first->savePageContentMarkdown(p, typed);
    first->renamePage(p, QStringLiteral("Renamed on ") + first.name);
    if (later != QLatin1String("tie"))
        clock.advance();
    second->savePageContentMarkdown(p, typed);
    second->renamePage(p, QStringLiteral("Renamed on ") + second.name);
    // Of two at one instant, the one that orders first.
    const QString expected = later == QLatin1String("tie") ? QStringLiteral("Renamed on A")
                                                           : QStringLiteral("Renamed on ") + second.name;

    if (arrival == QLatin1String("cross")) {
        sync_test::crossPending(a, b);
    } else if (arrival == QLatin1String("a-first")) {
        sync_test::sendPending(a, b);
        sync_test::sendPending(b, a);
    } else {
        sync_test::sendPending(b, a);
        sync_test::sendPending(a, b);
    }
    for (Device* d : {&a, &b})
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
    sync_test::sendPending(a, b);
    sync_test::sendPending(b, a);
    sync_test::exchangeManifests(a, b);
    for (Device* d : {&a, &b}) {
        QCOMPARE(d->title(p), expected);
        QCOMPARE(d->text(p), typed);
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
        QCOMPARE((*d)->getPendingPagesForSync().size(), 0);
    }
}

// C types into P, B renames it, A types into it; A's version reaches B,
// which takes it under B's new title, and C as a conflict that C merges: C's
// merge holds more lines under the old title, made on A's text. On A, C's merge meets B's as a conflict whose base is proven by the
// text alone, which A held under B's title: the rename is kept by its time,
// not read from that base as undone on C.
void TestSyncRenames::mergeOfTwoMergesKeepsTheRenameOfOne()
{
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString p = made(a, QStringLiteral("P"));
    const QVariantList made = a->getPendingPagesForSync();
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(made), a));
    c->applyPageUpdates(sync_test::fromDevice(sync_test::wire(made), a));
    a->markPendingPagesSynced(made);

    clock.advance();
    c->savePageContentMarkdown(p, QStringLiteral("P text\nfrom C"));
    clock.advance();
    b->renamePage(p, QStringLiteral("Renamed on B"));
    clock.advance();
    a->savePageContentMarkdown(p, QStringLiteral("P text\nfrom A"));
    const QVariantList fromA = a->getPendingPagesForSync();
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromA), a));
    c->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromA), a));
    a->markPendingPagesSynced(fromA);
    // A's text only adds to B's: B takes it under its own later title, as
    // its merge would.
    QCOMPARE(b->getPageConflicts().size(), 0);
    QCOMPARE(b.text(p), QStringLiteral("P text\nfrom A"));
    QCOMPARE(c->getPageConflicts().size(), 1);

    clock.advance();
    c->resolvePageConflict(p, QStringLiteral("merge"));
    QCOMPARE(b.title(p), QStringLiteral("Renamed on B"));
    QCOMPARE(c.title(p), QStringLiteral("P"));
    sync_test::sendPending(b, a);
    sync_test::sendPending(c, a);
    QCOMPARE(a.title(p), QStringLiteral("Renamed on B"));
    for (const QVariant& open : a->getPageConflicts()) {
        const QString id = open.toMap().value(QStringLiteral("pageId")).toString();
        QCOMPARE(a->previewMergeForPageConflict(id).value(QStringLiteral("mergedTitle")).toString(),
                 QStringLiteral("Renamed on B"));
        clock.advance();
        a->resolvePageConflict(id, QStringLiteral("merge"));
    }
    for (int round = 0; round < 2; ++round)
        for (Device* from : {&a, &b, &c})
            for (Device* to : {&a, &b, &c})
                if (from != to) {
                    sync_test::sendPending(*from, *to);
                    sync_test::exchangeManifests(*from, *to);
                }
    for (Device* d : {&a, &b, &c}) {
        QCOMPARE(d->title(p), QStringLiteral("Renamed on B"));
        QVERIFY(d->text(p).contains(QStringLiteral("from A")));
        QVERIFY(d->text(p).contains(QStringLiteral("from C")));
    }
}

QTEST_GUILESS_MAIN(TestSyncRenames)
#include "tst_sync_renames.moc"
