// Moves of one page on two devices: both end with the same place whatever
// order the records meet in, a move on one device and a rename on the other
// both stand, and concurrent moves that would put two pages below each other
// leave every page reachable from the top of the tree.

#include "DataStore.h"
#include "datastore_shared.h"
#include "sync_test_support.h"

#include <QTest>

using sync_test::Device;
using sync_test::HeldClock;
using sync_test::made;
using sync_test::placeOf;

namespace {

// The parents from `id` up, until the top; a page met twice ends it.
QStringList chainOf(Device& d, const QString& id)
{
    QStringList chain;
    for (QString at = id; !at.isEmpty() && !chain.contains(at);) {
        chain << at;
        at = d.column(at, QStringLiteral("IFNULL(parent_id, '')"));
    }
    return chain;
}

bool reachesTop(Device& d, const QString& id)
{
    const QStringList chain = chainOf(d, id);
    return d.column(chain.last(), QStringLiteral("IFNULL(parent_id, '')")).isEmpty();
}

} // namespace

class TestSyncMoves : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }

    void sameInstantMovesAgree_data();
    void sameInstantMovesAgree();
    void renameAndMoveBothStand_data();
    void renameAndMoveBothStand();
    void moveOnSentVersionKeepsLaterRename();
    void crossedMovesMakeNoCycle_data();
    void crossedMovesMakeNoCycle();
};

void TestSyncMoves::sameInstantMovesAgree_data()
{
    QTest::addColumn<bool>("byManifest");
    // The changes as each side sends them, and the whole pages that the
    // manifest exchange of a new connection sends.
    QTest::newRow("pending changes cross") << false;
    QTest::newRow("manifest exchange") << true;
}

// A moves P under X while B moves it under Y in the same millisecond: the
// two versions differ only in their place. Each side taking the other's
// would swap them at every exchange; both keep one of the two.
void TestSyncMoves::sameInstantMovesAgree()
{
    QFETCH(bool, byManifest);
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString x = made(a, QStringLiteral("X"));
    const QString y = made(a, QStringLiteral("Y"));
    const QString p = made(a, QStringLiteral("P"));
    sync_test::sendPending(a, b);
    QCOMPARE(b.count(QStringLiteral("pages")), 3);

    clock.advance(1000);
    QVERIFY(a->movePageSubtree(p, x, QString()));
    QVERIFY(b->movePageSubtree(p, y, QString()));
    QCOMPARE(a.column(p, QStringLiteral("updated_at")), b.column(p, QStringLiteral("updated_at")));

    if (byManifest) {
        sync_test::exchangeManifests(a, b);
    } else {
        sync_test::crossPending(a, b);
    }
    const QString place = placeOf(a, p);
    QCOMPARE(placeOf(b, p), place);
    QVERIFY(place.startsWith(x) || place.startsWith(y));

    // Another round changes nothing more.
    sync_test::exchangeManifests(a, b);
    QCOMPARE(placeOf(a, p), place);
    QCOMPARE(placeOf(b, p), place);
    QCOMPARE(a.text(p), QStringLiteral("P text"));
    QCOMPARE(b.text(p), QStringLiteral("P text"));
}

void TestSyncMoves::renameAndMoveBothStand_data()
{
    QTest::addColumn<bool>("renameOnMaker");
    QTest::addColumn<bool>("renameFirst");
    QTest::addColumn<QString>("arrival");
    QTest::addColumn<bool>("toNotebook");
    // The page is made on A and sent to B. `arrival`: which record reaches
    // the other device first, or both read before either applies.
    QTest::newRow("rename on A, then move on B; move arrives first") << true << true << "move" << false;
    QTest::newRow("rename on A, then move on B; rename arrives first") << true << true << "rename" << false;
    QTest::newRow("rename on A, then move on B; records cross") << true << true << "cross" << false;
    QTest::newRow("move on B, then rename on A; move arrives first") << true << false << "move" << false;
    QTest::newRow("move on B, then rename on A; rename arrives first") << true << false << "rename" << false;
    QTest::newRow("rename on B, then move on A; move arrives first") << false << true << "move" << false;
    QTest::newRow("rename on B, then move on A; rename arrives first") << false << true << "rename" << false;
    QTest::newRow("move on A, then rename on B; rename arrives first") << false << false << "rename" << false;
    QTest::newRow("rename on A, then notebook move on B; move arrives first") << true << true << "move" << true;
    QTest::newRow("rename on A, then notebook move on B; rename arrives first") << true << true << "rename" << true;
    QTest::newRow("rename on B, then notebook move on A; rename arrives first") << false << true << "rename" << true;
}

// One device renames P while the other, before it has the rename, moves P
// under another page or into another notebook. Each record changes only
// what its sender changed: both devices end with the new title and the new
// place, and no conflict.
void TestSyncMoves::renameAndMoveBothStand()
{
    QFETCH(bool, renameOnMaker);
    QFETCH(bool, renameFirst);
    QFETCH(QString, arrival);
    QFETCH(bool, toNotebook);
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString notebook = a->createNotebook(QStringLiteral("Work"));
    b->applyNotebookUpdates(sync_test::wire(a->getNotebooksForSync()));
    const QString x = made(a, QStringLiteral("X"));
    const QString p = made(a, QStringLiteral("P"));
    sync_test::sendPending(a, b);
    QCOMPARE(b.title(p), QStringLiteral("P"));

    Device& renamer = renameOnMaker ? a : b;
    Device& mover = renameOnMaker ? b : a;
    auto rename = [&] { renamer->renamePage(p, QStringLiteral("Renamed")); };
    auto move = [&] {
        QVERIFY(toNotebook ? mover->movePageSubtree(p, QString(), notebook) : mover->movePageSubtree(p, x, QString()));
    };
    clock.advance(1000);
    renameFirst ? rename() : move();
    clock.advance(1000);
    renameFirst ? move() : rename();
    const QString moved = placeOf(mover, p);

    if (arrival == QLatin1String("cross")) {
        sync_test::crossPending(a, b);
    } else if (arrival == QLatin1String("move")) {
        sync_test::sendPending(mover, renamer);
        sync_test::sendPending(renamer, mover);
    } else {
        sync_test::sendPending(renamer, mover);
        sync_test::sendPending(mover, renamer);
    }
    // What either side still has to say, then a new connection.
    sync_test::sendPending(a, b);
    sync_test::sendPending(b, a);
    sync_test::exchangeManifests(a, b);
    for (Device* d : {&a, &b}) {
        QCOMPARE(d->title(p), QStringLiteral("Renamed"));
        QCOMPARE(placeOf(*d, p), moved);
        QCOMPARE(d->text(p), QStringLiteral("P text"));
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
    }
    QCOMPARE(a.column(p, QStringLiteral("updated_at")), b.column(p, QStringLiteral("updated_at")));
}

// B renames P and sends it; A takes it and moves P, while B renames P again.
// A's move was made on the version B sent, which B has agreed on with no
// one: B still knows its title, and keeps its newer one.
void TestSyncMoves::moveOnSentVersionKeepsLaterRename()
{
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString x = made(a, QStringLiteral("X"));
    const QString p = made(a, QStringLiteral("P"));
    sync_test::sendPending(a, b);
    clock.advance(1000);
    b->renamePage(p, QStringLiteral("First"));
    sync_test::sendPending(b, a);
    QCOMPARE(a.title(p), QStringLiteral("First"));

    clock.advance(1000);
    b->renamePage(p, QStringLiteral("Second"));
    clock.advance(1000);
    QVERIFY(a->movePageSubtree(p, x, QString()));
    const QString moved = placeOf(a, p);
    sync_test::sendPending(a, b);
    sync_test::sendPending(b, a);
    sync_test::sendPending(a, b);
    sync_test::exchangeManifests(a, b);
    for (Device* d : {&a, &b}) {
        QCOMPARE(d->title(p), QStringLiteral("Second"));
        QCOMPARE(placeOf(*d, p), moved);
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
    }
}

void TestSyncMoves::crossedMovesMakeNoCycle_data()
{
    QTest::addColumn<bool>("byManifest");
    QTest::addColumn<bool>("throughThird");
    QTest::addColumn<bool>("olderMoveEditedLater");
    QTest::newRow("pending changes cross") << false << false << false;
    QTest::newRow("manifest exchange") << true << false << false;
    // Z was below X before: A puts X under Y, B puts Y under Z.
    QTest::newRow("cycle through a third page") << false << true << false;
    // The page of the older move has the newer version: its place still
    // dates from its move.
    QTest::newRow("older move's page edited later") << false << false << true;
    QTest::newRow("older move's page edited later, manifest") << true << false << true;
}

// Offline, A moves X under Y and B then moves Y under X (or under X's child
// Z). Each device takes the other's move: without a cut the pages would be
// below each other, reachable from nowhere. Both cut the cycle at the same
// page of the older move, which goes to the top; B's later move stands.
void TestSyncMoves::crossedMovesMakeNoCycle()
{
    QFETCH(bool, byManifest);
    QFETCH(bool, throughThird);
    QFETCH(bool, olderMoveEditedLater);
    HeldClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString x = made(a, QStringLiteral("X"));
    const QString y = made(a, QStringLiteral("Y"));
    const QString z = made(a, QStringLiteral("Z"));
    if (throughThird)
        QVERIFY(a->movePageSubtree(z, x, QString()));
    sync_test::sendPending(a, b);

    clock.advance(1000);
    QVERIFY(a->movePageSubtree(x, y, QString()));
    clock.advance(1000);
    QVERIFY(b->movePageSubtree(y, throughThird ? z : x, QString()));
    if (olderMoveEditedLater) {
        clock.advance(1000);
        a->savePageContentMarkdown(x, QStringLiteral("X text, edited after both moves"));
    }

    if (byManifest) {
        sync_test::exchangeManifests(a, b);
    } else {
        sync_test::crossPending(a, b);
    }
    for (Device* d : {&a, &b}) {
        for (const QString& id : {x, y, z})
            QVERIFY2(reachesTop(*d, id), qPrintable(d->name + QStringLiteral(": ") + chainOf(*d, id).join(" < ")));
        QCOMPARE(d->column(y, QStringLiteral("parent_id")), throughThird ? z : x);
        if (!throughThird)
            QCOMPARE(d->column(x, QStringLiteral("IFNULL(parent_id, '')")), QString());
    }
    sync_test::exchangeManifests(a, b);
    for (const QString& id : {x, y, z}) {
        QCOMPARE(placeOf(a, id), placeOf(b, id));
        QCOMPARE(a.column(id, QStringLiteral("updated_at")), b.column(id, QStringLiteral("updated_at")));
    }
    QCOMPARE(a.count(QStringLiteral("pages")), 3);
    QCOMPARE(b.count(QStringLiteral("pages")), 3);
}

QTEST_GUILESS_MAIN(TestSyncMoves)
#include "tst_sync_moves.moc"
