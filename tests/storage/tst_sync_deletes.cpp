// Deletes against edits converge: a page changed after its deletion stays on every device with the pages above it, anything else is deleted everywhere, whatever order the records arrive in.

#include "DataStore.h"
#include "datastore_shared.h"
#include "sync_test_support.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using sync_test::Device;

namespace {

const QString kNotebook = QString::fromLatin1(vorn::ui::DataStore::defaultNotebookIdValue);

QString at(const QDateTime& time)
{
    return vorn::ui::format_timestamp(time);
}

// The moment both devices went offline; their changes are stamped after it.
const QDateTime kOffline = QDateTime::currentDateTimeUtc().addSecs(-60);

// Every page of the device as both sides last agreed on it, long before the
// offline changes.
void settle(Device& d)
{
    const QString base = at(kOffline.addSecs(-60));
    d.exec(QStringLiteral("UPDATE pages SET updated_at = ?, last_synced_at = ?, last_synced_title = title, "
                          "last_synced_content_markdown = content_markdown"),
           {base, base});
    d.exec(QStringLiteral("DELETE FROM pending_page_sync"));
}

// An offline change made `ms` after going offline.
void stampPage(Device& d, const QString& id, qint64 ms)
{
    const QString time = at(kOffline.addMSecs(ms));
    d.exec(QStringLiteral("UPDATE pages SET updated_at = ? WHERE id = ?"), {time, id});
    d.exec(QStringLiteral("UPDATE pending_page_sync SET updated_at = ? WHERE page_id = ?"), {time, id});
}

void stampDeletions(Device& d, qint64 ms)
{
    d.exec(QStringLiteral("UPDATE deleted_pages SET deleted_at = ?"), {at(kOffline.addMSecs(ms))});
}

// One device's records reaching the other, as the inbound coordinator
// applies them: pages, then page tombstones.
void deliver(Device& from, Device& to)
{
    sync_test::sendPending(from, to);
    to->applyDeletedPageUpdates(sync_test::wire(from->getDeletedPagesForSync()));
}

// A connection: the delta sends cross, then both manifests are answered.
void reconnect(Device& a, Device& b)
{
    sync_test::crossPending(a, b);
    const QVariantList fromA = sync_test::wire(a->getDeletedPagesForSync());
    const QVariantList fromB = sync_test::wire(b->getDeletedPagesForSync());
    b->applyDeletedPageUpdates(fromA);
    a->applyDeletedPageUpdates(fromB);
    sync_test::exchangeManifests(a, b);
}

// What must be the same on every device.
QString state(Device& d)
{
    QString out;
    QSqlQuery pages = d.exec(QStringLiteral(
        "SELECT id, COALESCE(parent_id, ''), title, content_markdown, updated_at FROM pages ORDER BY id"));
    while (pages.next())
        out += QStringLiteral("page %1 under '%2' %3: %4 @%5\n")
                   .arg(pages.value(0).toString(), pages.value(1).toString(), pages.value(2).toString(),
                        pages.value(3).toString().trimmed(), pages.value(4).toString());
    QSqlQuery deleted = d.exec(QStringLiteral("SELECT page_id, deleted_at FROM deleted_pages ORDER BY page_id"));
    while (deleted.next())
        out += QStringLiteral("deleted %1 @%2\n").arg(deleted.value(0).toString(), deleted.value(1).toString());
    return out;
}

// No page names a parent that is not stored.
int orphans(Device& d)
{
    return d.count(QStringLiteral("pages"),
                   QStringLiteral("parent_id IS NOT NULL AND parent_id <> '' "
                                  "AND parent_id NOT IN (SELECT id FROM pages)"));
}

struct Devices {
    explicit Devices(bool third = false)
    {
        if (third)
            x = std::make_unique<Device>(QStringLiteral("Device X"));
    }
    QList<Device*> all() { return x ? QList<Device*>{&a, &b, x.get()} : QList<Device*>{&a, &b}; }
    Device a{QStringLiteral("Device A")};
    Device b{QStringLiteral("Device B")};
    std::unique_ptr<Device> x;
};

// Page P with the text "shared" made on A and held alike by A and B.
QString sharedPage(Devices& n)
{
    const QString p = n.a->createPage(QStringLiteral("Plan"), QString(), kNotebook, 0, 0);
    n.a->savePageContentMarkdown(p, QStringLiteral("shared\n"));
    sync_test::sendPending(n.a, n.b);
    settle(n.a);
    settle(n.b);
    return p;
}

// Pages P with children C and D made on A and held alike by all three.
struct Tree {
    QString p, c, d;
};

Tree sharedTree(Devices& n)
{
    Tree t;
    t.p = n.a->createPage(QStringLiteral("Parent"), QString(), kNotebook, 0, 0);
    t.c = n.a->createPage(QStringLiteral("Child"), t.p, kNotebook, 1, 0);
    t.d = n.a->createPage(QStringLiteral("Sibling"), t.p, kNotebook, 1, 1);
    n.a->savePageContentMarkdown(t.p, QStringLiteral("parent text\n"));
    n.a->savePageContentMarkdown(t.c, QStringLiteral("child text\n"));
    n.a->savePageContentMarkdown(t.d, QStringLiteral("sibling text\n"));
    const QVariantList records = n.a->getPendingPagesForSync();
    for (Device* d : n.all())
        if (d != &n.a)
            (*d)->applyPageUpdates(sync_test::fromDevice(sync_test::wire(records), n.a.name));
    for (Device* d : n.all())
        settle(*d);
    return t;
}

// Connections between every pair, repeated: the first round converges,
// the later ones change nothing, and sync goes quiet.
void convergeAndStay(const QList<Device*>& devices)
{
    auto round = [&] {
        for (qsizetype i = 0; i < devices.size(); ++i)
            for (qsizetype j = i + 1; j < devices.size(); ++j)
                reconnect(*devices.at(i), *devices.at(j));
    };
    round();
    round();
    const QString first = state(*devices.first());
    for (Device* d : devices) {
        QCOMPARE(state(*d), first);
        QCOMPARE(orphans(*d), 0);
        QCOMPARE(d->count(QStringLiteral("page_conflicts")), 0);
    }
    round();
    for (Device* d : devices)
        QCOMPARE(state(*d), first);
    for (Device* d : devices)
        QCOMPARE((*d)->getPendingPagesForSync().size(), 0);
}

} // namespace

class TestSyncDeletes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }
    void cleanup() { QSettings().clear(); }

    void deleteAgainstEditOfThePage_data();
    void deleteAgainstEditOfThePage();
    void deletedParentOfAPageChangedLater_data();
    void deletedParentOfAPageChangedLater();
    void childTheDeleterNeverSaw_data();
    void childTheDeleterNeverSaw();
    void restoredPageDeletedAgain_data();
    void restoredPageDeletedAgain();
    void deletedParentReachesAThirdDevice_data();
    void deletedParentReachesAThirdDevice();
    void parentRecordBehindATombstone();
    void childBeforeItsParentInOneBatch_data();
    void childBeforeItsParentInOneBatch();
    void localDeletionIsAfterTheVersionItRemoves();
    void peerDeletionNamesEachPageAndCanBeTakenBackInPlace();
    void chainOfDeletionsIsDecidedOnce_data();
    void chainOfDeletionsIsDecidedOnce();
    void resolvingBringsTheDeletedPageBack_data();
    void resolvingBringsTheDeletedPageBack();
};

void TestSyncDeletes::deleteAgainstEditOfThePage_data()
{
    QTest::addColumn<qint64>("editAfterDeleteMs");
    QTest::addColumn<QString>("order");

    for (const char* order : {"crossing", "editor first", "deleter first"}) {
        QTest::addRow("edit 500 ms after the delete, %s", order) << qint64(500) << QString::fromLatin1(order);
        QTest::addRow("edit 1 ms after the delete, %s", order) << qint64(1) << QString::fromLatin1(order);
        QTest::addRow("edit at the delete time, %s", order) << qint64(0) << QString::fromLatin1(order);
        QTest::addRow("edit 500 ms before the delete, %s", order) << qint64(-500) << QString::fromLatin1(order);
    }
}

// Offline, A deletes P and B edits P: the later of the two decides on both.
void TestSyncDeletes::deleteAgainstEditOfThePage()
{
    QFETCH(qint64, editAfterDeleteMs);
    QFETCH(QString, order);

    Devices n;
    const QString p = sharedPage(n);

    n.a->deletePage(p);
    stampDeletions(n.a, 1000);
    n.b->savePageContentMarkdown(p, QStringLiteral("B kept writing\n"));
    stampPage(n.b, p, 1000 + editAfterDeleteMs);

    if (order == "editor first") {
        deliver(n.b, n.a);
        deliver(n.a, n.b);
    } else if (order == "deleter first") {
        deliver(n.a, n.b);
        deliver(n.b, n.a);
    }
    convergeAndStay({&n.a, &n.b});
    const bool kept = editAfterDeleteMs > 0;
    for (Device* d : {&n.a, &n.b}) {
        QCOMPARE(d->count(QStringLiteral("pages"), QStringLiteral("id = ?"), {p}), kept ? 1 : 0);
        QCOMPARE(d->count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {p}), kept ? 0 : 1);
        if (kept)
            QCOMPARE(d->text(p), QStringLiteral("B kept writing\n"));
    }
}

void TestSyncDeletes::deletedParentOfAPageChangedLater_data()
{
    QTest::addColumn<qint64>("editAfterDeleteMs");
    QTest::addColumn<QString>("order");

    for (const char* order : {"crossing", "editor first", "deleter first"}) {
        QTest::addRow("child edited 1500 ms after, %s", order) << qint64(1500) << QString::fromLatin1(order);
        QTest::addRow("child edited 1 ms after, %s", order) << qint64(1) << QString::fromLatin1(order);
        QTest::addRow("child edited before, %s", order) << qint64(-1500) << QString::fromLatin1(order);
    }
}

// Offline, B deletes P with its children and A edits child C: when the edit
// is the later one, C stays on both with P above it and the untouched
// sibling goes; otherwise all three go on both.
void TestSyncDeletes::deletedParentOfAPageChangedLater()
{
    QFETCH(qint64, editAfterDeleteMs);
    QFETCH(QString, order);

    Devices n;
    const Tree t = sharedTree(n);
    QVERIFY(n.b->deletePageSubtrees({t.p}));
    QCOMPARE(n.b.count(QStringLiteral("deleted_pages")), 3);
    stampDeletions(n.b, 1000);
    n.a->savePageContentMarkdown(t.c, QStringLiteral("child text, and a line typed later\n"));
    stampPage(n.a, t.c, 1000 + editAfterDeleteMs);

    if (order == "editor first") {
        deliver(n.a, n.b);
        deliver(n.b, n.a);
    } else if (order == "deleter first") {
        deliver(n.b, n.a);
        deliver(n.a, n.b);
    }
    convergeAndStay({&n.a, &n.b});
    const bool kept = editAfterDeleteMs > 0;
    for (Device* d : {&n.a, &n.b}) {
        QCOMPARE(d->count(QStringLiteral("pages")), kept ? 2 : 0);
        QCOMPARE(d->count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {t.d}), 1);
        if (!kept)
            continue;
        QCOMPARE(d->text(t.c), QStringLiteral("child text, and a line typed later\n"));
        QCOMPARE(d->column(t.c, QStringLiteral("parent_id")), t.p);
        QCOMPARE(d->text(t.p), QStringLiteral("parent text\n"));
        // The parent is back as the version just after the deletion.
        QCOMPARE(d->column(t.p, QStringLiteral("updated_at")), at(kOffline.addMSecs(1001)));
    }
}

void TestSyncDeletes::childTheDeleterNeverSaw_data()
{
    QTest::addColumn<qint64>("madeAfterDeleteMs");
    QTest::addColumn<bool>("parentEdited"); // by A too, before the deletion
    QTest::addColumn<QString>("order");

    for (const char* order : {"crossing", "maker first", "deleter first"}) {
        QTest::addRow("child made 1500 ms after, %s", order) << qint64(1500) << false << QString::fromLatin1(order);
        QTest::addRow("child made 1500 ms before, %s", order) << qint64(-1500) << false << QString::fromLatin1(order);
        // The parent's record then travels with the child's and is held by
        // the tombstone: the child must not bring it back.
        QTest::addRow("child made 1500 ms before, parent edited before, %s", order)
            << qint64(-1500) << true << QString::fromLatin1(order);
    }
}

// Offline, A makes a new page N below P and B, which never saw N, deletes P
// with the children it holds: the deletion takes N on both unless N was made
// after it; then N stays with P above it, and only B's known children go.
void TestSyncDeletes::childTheDeleterNeverSaw()
{
    QFETCH(qint64, madeAfterDeleteMs);
    QFETCH(bool, parentEdited);
    QFETCH(QString, order);

    Devices n;
    const Tree t = sharedTree(n);
    if (parentEdited) {
        n.a->savePageContentMarkdown(t.p, QStringLiteral("parent text, edited on A\n"));
        stampPage(n.a, t.p, 200);
    }
    const QString made = n.a->createPage(QStringLiteral("New child"), t.p, kNotebook, 1, 2);
    n.a->savePageContentMarkdown(made, QStringLiteral("a line typed on A\n"));
    stampPage(n.a, made, 1000 + madeAfterDeleteMs);
    QVERIFY(n.b->deletePageSubtrees({t.p}));
    QCOMPARE(n.b.count(QStringLiteral("deleted_pages")), 3);
    stampDeletions(n.b, 1000);

    if (order == "maker first") {
        deliver(n.a, n.b);
        deliver(n.b, n.a);
    } else if (order == "deleter first") {
        deliver(n.b, n.a);
        deliver(n.a, n.b);
    }
    convergeAndStay({&n.a, &n.b});
    const bool kept = madeAfterDeleteMs > 0;
    for (Device* d : {&n.a, &n.b}) {
        QCOMPARE(d->count(QStringLiteral("pages")), kept ? 2 : 0);
        for (const QString& id : {t.c, t.d})
            QCOMPARE(d->count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {id}), 1);
        if (!kept) {
            QCOMPARE(d->count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {made}), 1);
            continue;
        }
        QCOMPARE(d->text(made), QStringLiteral("a line typed on A\n"));
        QCOMPARE(d->column(made, QStringLiteral("parent_id")), t.p);
        QCOMPARE(d->text(t.p), QStringLiteral("parent text\n"));
    }
}

void TestSyncDeletes::restoredPageDeletedAgain_data()
{
    QTest::addColumn<qint64>("secondEditMs"); // -1: no second edit
    QTest::addColumn<bool>("kept");

    QTest::newRow("no edit since the restore") << qint64(-1) << false;
    QTest::newRow("child edited before the second delete") << qint64(2500) << false;
    QTest::newRow("child edited after the second delete") << qint64(3500) << true;
}

// B deletes P with C, A edits C later: P comes back on B. B then deletes P
// again while A is offline: the second deletion decides as the first did,
// against C's last change, on both devices.
void TestSyncDeletes::restoredPageDeletedAgain()
{
    QFETCH(qint64, secondEditMs);
    QFETCH(bool, kept);

    Devices n;
    const Tree t = sharedTree(n);
    QVERIFY(n.b->deletePageSubtrees({t.p}));
    stampDeletions(n.b, 1000);
    n.a->savePageContentMarkdown(t.c, QStringLiteral("child text, first edit\n"));
    stampPage(n.a, t.c, 1500);
    convergeAndStay({&n.a, &n.b});
    QCOMPARE(n.b.text(t.c), QStringLiteral("child text, first edit\n"));
    QCOMPARE(n.b.column(t.p, QStringLiteral("updated_at")), at(kOffline.addMSecs(1001)));

    QVERIFY(n.b->deletePageSubtrees({t.p}));
    n.b.exec(QStringLiteral("UPDATE deleted_pages SET deleted_at = ? WHERE page_id IN (?, ?)"),
             {at(kOffline.addMSecs(3000)), t.p, t.c});
    if (secondEditMs >= 0) {
        n.a->savePageContentMarkdown(t.c, QStringLiteral("child text, second edit\n"));
        stampPage(n.a, t.c, secondEditMs);
    }
    convergeAndStay({&n.a, &n.b});
    for (Device* d : {&n.a, &n.b}) {
        QCOMPARE(d->count(QStringLiteral("pages")), kept ? 2 : 0);
        if (!kept)
            continue;
        QCOMPARE(d->text(t.c), QStringLiteral("child text, second edit\n"));
        QCOMPARE(d->column(t.p, QStringLiteral("updated_at")), at(kOffline.addMSecs(3001)));
    }
}

void TestSyncDeletes::deletedParentReachesAThirdDevice_data()
{
    QTest::addColumn<bool>("tombstoneFirst");
    QTest::addColumn<bool>("editorHeardOfTheDelete");

    QTest::newRow("tombstone first") << true << false;
    QTest::newRow("page record first") << false << false;
    QTest::newRow("tombstone first, parent already back on the editor") << true << true;
    QTest::newRow("page record first, parent already back on the editor") << false << true;
}

// A third device X gets B's deletion of P and A's later edit of C in either
// order, from the devices themselves, and ends as they do.
void TestSyncDeletes::deletedParentReachesAThirdDevice()
{
    QFETCH(bool, tombstoneFirst);
    QFETCH(bool, editorHeardOfTheDelete);

    Devices n(true);
    Device& x = *n.x;
    const Tree t = sharedTree(n);
    QVERIFY(n.b->deletePageSubtrees({t.p}));
    stampDeletions(n.b, 1000);
    n.a->savePageContentMarkdown(t.c, QStringLiteral("typed after the delete\n"));
    stampPage(n.a, t.c, 2500);
    if (editorHeardOfTheDelete)
        n.a->applyDeletedPageUpdates(sync_test::wire(n.b->getDeletedPagesForSync()));

    auto tombstones = [&] { x->applyDeletedPageUpdates(sync_test::wire(n.b->getDeletedPagesForSync())); };
    auto pages = [&] { sync_test::sendPending(n.a, x); };
    if (tombstoneFirst) {
        tombstones();
        pages();
    } else {
        pages();
        tombstones();
    }
    QCOMPARE(x.count(QStringLiteral("pages"), QStringLiteral("id = ?"), {t.d}), 0);
    QCOMPARE(x.text(t.c), QStringLiteral("typed after the delete\n"));

    convergeAndStay(n.all());
    for (Device* d : n.all()) {
        QCOMPARE(d->count(QStringLiteral("pages")), 2);
        QCOMPARE(d->text(t.p), QStringLiteral("parent text\n"));
        QCOMPARE(d->text(t.c), QStringLiteral("typed after the delete\n"));
    }
}

// A page record that loses to a tombstone here still comes back when a page
// kept here hangs below it, stamped as the device that kept the child
// stamps it, and goes out as a version of this device (that device may have
// deleted the child since); without such a page it stays deleted.
void TestSyncDeletes::parentRecordBehindATombstone()
{
    Device d(QStringLiteral("Device B"));
    const QString deletedAt = at(kOffline);
    const QString old = at(kOffline.addSecs(-60));
    d.exec(QStringLiteral("INSERT INTO deleted_pages (page_id, deleted_at) VALUES ('g', ?), ('p', ?), ('lone', ?)"),
           {deletedAt, deletedAt, deletedAt});
    auto record = [&](const QString& id, const QString& parent) {
        return QVariantMap{{"pageId", id},        {"title", id},          {"parentId", parent},
                           {"notebookId", kNotebook}, {"contentMarkdown", id + " text\n"}, {"updatedAt", old}};
    };
    QVariantMap child = record(QStringLiteral("c"), QStringLiteral("p"));
    child.insert(QStringLiteral("updatedAt"), at(kOffline.addMSecs(1500)));
    // Parents before the child, as a manifest answer lists them.
    d->applyPageUpdates(sync_test::fromDevice(
        {record(QStringLiteral("g"), QString()), record(QStringLiteral("p"), QStringLiteral("g")), child,
         record(QStringLiteral("lone"), QString())},
        QStringLiteral("Device A")));
    QCOMPARE(orphans(d), 0);
    for (const QString& id : {QStringLiteral("g"), QStringLiteral("p")}) {
        QCOMPARE(d.text(id), id + " text\n");
        QCOMPARE(d.column(id, QStringLiteral("updated_at")), at(kOffline.addMSecs(1)));
        QCOMPARE(d.count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {id}), 0);
    }
    QCOMPARE(d.count(QStringLiteral("pages"), QStringLiteral("id = 'lone'")), 0);
    QCOMPARE(d.count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = 'lone'")), 1);
    QCOMPARE(d.count(QStringLiteral("pending_page_sync")), 2);
    for (const QString& id : {QStringLiteral("g"), QStringLiteral("p")})
        QCOMPARE(d.count(QStringLiteral("pending_page_sync"), QStringLiteral("page_id = ? AND updated_at = ?"),
                         {id, at(kOffline.addMSecs(1))}),
                 1);
}

void TestSyncDeletes::childBeforeItsParentInOneBatch_data()
{
    // The records in arrival order; "/" ends a batch.
    QTest::addColumn<QStringList>("order");
    // C came in a batch before P's: taken then, as made after P's deletion here.
    QTest::addColumn<bool>("childKept");
    QTest::newRow("parents first") << QStringList{"g", "p", "c"} << false;
    QTest::newRow("child first") << QStringList{"c", "p", "g"} << false;
    QTest::newRow("child between") << QStringList{"p", "c", "g"} << false;
    QTest::newRow("child in a batch before") << QStringList{"c", "/", "p", "g"} << true;
}

// This device deleted P early and, later, G above it; the peer kept both and
// made child C under P after P's deletion here but before G's. P is new here
// and went with G's deletion, so C, made before it, goes too; and a C taken
// in an earlier batch, made before that deletion, brings neither P nor G back.
void TestSyncDeletes::childBeforeItsParentInOneBatch()
{
    QFETCH(QStringList, order);
    QFETCH(bool, childKept);
    Device d(QStringLiteral("Device B"));
    const QString gDeleted = at(kOffline.addSecs(10));
    d.exec(QStringLiteral("INSERT INTO deleted_pages (page_id, deleted_at) VALUES ('p', ?), ('g', ?)"),
           {at(kOffline), gDeleted});
    const QHash<QString, std::pair<QString, qint64>> pages{
        {QStringLiteral("g"), {QString(), -60000}},
        {QStringLiteral("p"), {QStringLiteral("g"), 2000}},
        {QStringLiteral("c"), {QStringLiteral("p"), 5000}},
    };
    order.append(QStringLiteral("/"));
    QVariantList batch;
    for (const QString& id : std::as_const(order)) {
        if (id == QLatin1String("/")) {
            d->applyPageUpdates(sync_test::fromDevice(batch, QStringLiteral("Device A")));
            batch.clear();
            continue;
        }
        batch.append(QVariantMap{{"pageId", id},
                                 {"title", id},
                                 {"parentId", pages.value(id).first},
                                 {"notebookId", kNotebook},
                                 {"contentMarkdown", id + " text\n"},
                                 {"updatedAt", at(kOffline.addMSecs(pages.value(id).second))}});
    }
    QCOMPARE(d.count(QStringLiteral("pages"), QStringLiteral("id IN ('g', 'p')")), 0);
    QCOMPARE(d.count(QStringLiteral("pages"), QStringLiteral("id = 'c'")), childKept ? 1 : 0);
    QStringList gone{QStringLiteral("g"), QStringLiteral("p")};
    if (!childKept)
        gone << QStringLiteral("c");
    for (const QString& id : std::as_const(gone))
        QCOMPARE(d.scalar(QStringLiteral("SELECT deleted_at FROM deleted_pages WHERE page_id = ?"), {id}).toString(),
                 gDeleted);
    QCOMPARE(d.count(QStringLiteral("pending_page_sync")), 0);
}

// A page received with a time ahead of this device's clock and deleted here
// stays deleted: the tombstone is later than the version it removed.
void TestSyncDeletes::localDeletionIsAfterTheVersionItRemoves()
{
    Devices n;
    const QString ahead = at(QDateTime::currentDateTimeUtc().addSecs(5));
    n.b->applyPageUpdates(sync_test::fromDevice(
        {QVariantMap{{"pageId", "p"}, {"title", "From a fast clock"}, {"notebookId", kNotebook},
                     {"contentMarkdown", "text\n"}, {"updatedAt", ahead}},
         QVariantMap{{"pageId", "q"}, {"title", "Its child"}, {"parentId", "p"}, {"notebookId", kNotebook},
                     {"contentMarkdown", "child\n"}, {"updatedAt", ahead}}},
        QStringLiteral("Device A")));
    n.a->applyPageUpdates(sync_test::wire(n.b->getPagesForSync()));
    QCOMPARE(n.a.count(QStringLiteral("pages")), 2);

    QVERIFY(n.a->deletePageSubtrees({QStringLiteral("p")}));
    QVERIFY(n.a.count(QStringLiteral("deleted_pages"), QStringLiteral("deleted_at > ?"), {ahead}) == 2);
    convergeAndStay({&n.a, &n.b});
    QCOMPARE(n.b.count(QStringLiteral("pages")), 0);
}

// A window holding unsaved text of a page learns of a peer's deletion of it
// page by page, before the tree reloads, and can bring the page back where
// it stood with that text.
void TestSyncDeletes::peerDeletionNamesEachPageAndCanBeTakenBackInPlace()
{
    Devices n;
    const QString parent = n.a->createPage(QStringLiteral("Parent"), QString(), kNotebook, 0, 0);
    const QString child = n.a->createPage(QStringLiteral("Child"), parent, kNotebook, 1, 3);
    n.a->savePageContentMarkdown(child, QStringLiteral("stored\n"));
    sync_test::sendPending(n.a, n.b);
    settle(n.a);
    settle(n.b);
    const QVariantMap before = n.b->getPage(child);
    QCOMPARE(before.value("parentId").toString(), parent);

    n.a->deletePage(child);
    QStringList heard;
    QObject::connect(&*n.b, &vorn::ui::DataStore::pageContentChanged, [&](const QString& id) { heard << id; });
    QObject::connect(&*n.b, &vorn::ui::DataStore::pagesChanged, [&] { heard << QStringLiteral("pages"); });
    n.b->applyDeletedPageUpdates(sync_test::wire(n.a->getDeletedPagesForSync()));
    QCOMPARE(heard, QStringList({child, QStringLiteral("pages")}));
    QVERIFY(n.b->getPage(child).isEmpty());

    QVERIFY(n.b->restoreDeletedPage(child, QStringLiteral("Child"), QStringLiteral("stored\ntyped\n")));
    const QVariantMap back = n.b->getPage(child);
    QCOMPARE(back.value("parentId").toString(), parent);
    QCOMPARE(back.value("notebookId").toString(), before.value("notebookId").toString());
    QCOMPARE(back.value("sortOrder"), before.value("sortOrder"));
    QCOMPARE(n.b->getPageContentMarkdown(child), QStringLiteral("stored\ntyped\n"));
}

void TestSyncDeletes::chainOfDeletionsIsDecidedOnce_data()
{
    QTest::addColumn<int>("changed"); // index in the chain changed after the deletion, -1 for none
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("restored");

    QTest::newRow("the last page changed keeps the whole chain") << 299 << 300 << 299;
    QTest::newRow("a middle page changed keeps it and the pages above") << 150 << 151 << 150;
    QTest::newRow("nothing changed deletes the chain") << -1 << 0 << 0;
}

// A chain of pages with a tombstone for every one of them, as a peer that
// deleted the chain sends them: every page is decided once.
void TestSyncDeletes::chainOfDeletionsIsDecidedOnce()
{
    QFETCH(int, changed);
    QFETCH(int, kept);
    QFETCH(int, restored);

    constexpr int kChain = 300;
    Device d(QStringLiteral("Device A"));
    const QString deletedAt = at(kOffline);
    const QString old = at(kOffline.addSecs(-60));
    auto id = [](int i) { return QStringLiteral("chain-%1").arg(i, 3, 10, QLatin1Char('0')); };
    QVariantList tombstones;
    d.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < kChain; ++i) {
        d.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, updated_at) "
                              "VALUES (?, ?, ?, ?, 'text', ?)"),
               {id(i), kNotebook, id(i), i == 0 ? QVariant(QMetaType::fromType<QString>()) : QVariant(id(i - 1)),
                i == changed ? at(kOffline.addMSecs(1)) : old});
        tombstones.append(QVariantMap{{"pageId", id(i)}, {"deletedAt", deletedAt}});
    }
    // A parent loop below the chain ends the walk too.
    d.exec(QStringLiteral("INSERT INTO pages (id, title, parent_id, updated_at) VALUES ('loop-1', 'l', 'loop-2', ?), "
                          "('loop-2', 'l', 'loop-1', ?)"),
           {old, old});
    d.exec(QStringLiteral("UPDATE pages SET parent_id = 'loop-1' WHERE id = ?"), {id(0)});
    d.exec(QStringLiteral("COMMIT"));
    // The peer's records come newest page first.
    std::reverse(tombstones.begin(), tombstones.end());
    tombstones.append(QVariantMap{{"pageId", "loop-1"}, {"deletedAt", deletedAt}});

    QSignalSpy pages(&*d, &vorn::ui::DataStore::pagesChanged);
    d->applyDeletedPageUpdates(tombstones);
    QCOMPARE(pages.count(), 1);
    const int loopKept = kept > 0 ? 2 : 0;
    QCOMPARE(d.count(QStringLiteral("pages")), kept + loopKept);
    QCOMPARE(d.count(QStringLiteral("deleted_pages")), kChain + 2 - kept - loopKept);
    QCOMPARE(d.count(QStringLiteral("pages"), QStringLiteral("updated_at = ?"), {at(kOffline.addMSecs(1))}),
             restored + (changed >= 0 ? 1 : 0) + loopKept);
    QCOMPARE(d.count(QStringLiteral("pending_page_sync")), restored + loopKept);
    QCOMPARE(orphans(d), 0);
}

void TestSyncDeletes::resolvingBringsTheDeletedPageBack_data()
{
    QTest::addColumn<QString>("deleter");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("expected");

    for (const char* deleter : {"this device", "the peer"}) {
        const QString by = QString::fromLatin1(deleter);
        QTest::addRow("deleted on %s, keep local", deleter) << by << "local" << "A line\nshared\n";
        QTest::addRow("deleted on %s, keep remote", deleter) << by << "remote" << "shared\nB line\n";
        QTest::addRow("deleted on %s, merge", deleter) << by << "merge" << "A line\nshared\nB line\n";
    }
}

// A conflict resolved after its page was deleted brings the page back, and
// its tombstone goes: no device ends holding both, and none deletes it again.
void TestSyncDeletes::resolvingBringsTheDeletedPageBack()
{
    QFETCH(QString, deleter);
    QFETCH(QString, resolution);
    QFETCH(QString, expected);

    Devices n;
    const QString p = sharedPage(n);

    n.a->savePageContentMarkdown(p, QStringLiteral("A line\nshared\n"));
    stampPage(n.a, p, 1000);
    n.b->savePageContentMarkdown(p, QStringLiteral("shared\nB line\n"));
    stampPage(n.b, p, 1500);
    sync_test::sendPending(n.b, n.a);
    QVERIFY(n.a->hasPageConflict(p));

    if (deleter == "this device") {
        n.a->deletePage(p);
    } else {
        n.b->deletePage(p);
        n.a->applyDeletedPageUpdates(sync_test::wire(n.b->getDeletedPagesForSync()));
    }
    n.a->resolvePageConflict(p, resolution);
    QVERIFY(!n.a->hasPageConflict(p));
    QCOMPARE(n.a.count(QStringLiteral("pages"), QStringLiteral("id = ?"), {p}), 1);
    QCOMPARE(n.a.count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {p}), 0);

    convergeAndStay({&n.a, &n.b});
    for (Device* d : {&n.a, &n.b}) {
        QCOMPARE(d->count(QStringLiteral("pages"), QStringLiteral("id = ?"), {p}), 1);
        QCOMPARE(d->count(QStringLiteral("deleted_pages"), QStringLiteral("page_id = ?"), {p}), 0);
        QCOMPARE(d->text(p), expected);
    }
}

QTEST_GUILESS_MAIN(TestSyncDeletes)
#include "tst_sync_deletes.moc"
