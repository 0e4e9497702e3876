// Devices that catch up after a crash, an offline period or a relay: a version that only adds to this one is
// taken without a conflict, and no conflict ends while the lines of one of its sides are on no page.

#include "DataStore.h"
#include "sync_test_support.h"

#include <QTest>

#include <memory>
#include <vector>

using sync_test::Device;

namespace {

const QString kNotebook = QString::fromLatin1(vorn::ui::DataStore::defaultNotebookIdValue);
// Long enough that a change of a line or two travels as a patch.
const QString kStart = QStringLiteral("Pg Vortex\nline one\nline two\nline three\nline four\nline five\n"
                                      "line six\nline seven\nline eight\nline nine\nline ten\n");

void edit(Device& d, const QString& id, const QString& text)
{
    sync_test::tick();
    d->savePageContentMarkdown(id, text);
}

void append(Device& d, const QString& id, const QString& line)
{
    edit(d, id, d.text(id) + line + QLatin1Char('\n'));
}

// A page made on `from` and sent to each of `to`.
QString shared(Device& from, std::initializer_list<Device*> to)
{
    const QString id = from->createPage(QStringLiteral("Pg Vortex"), QString(), kNotebook, 0, 0);
    from->savePageContentMarkdown(id, kStart);
    const QVariantList records = from->getPendingPagesForSync();
    for (Device* device : to)
        (*device)->applyPageUpdates(sync_test::fromDevice(sync_test::wire(records), from));
    from->markPendingPagesSynced(records);
    return id;
}

// The pending changes of `from` arrive on `to`; `from` dies before it marks them sent.
void sendThenDie(Device& from, Device& to)
{
    to->applyPageUpdates(sync_test::fromDevice(sync_test::wire(from->getPendingPagesForSync()), from));
}

// Sent and marked, never arrived.
void sendLost(Device& from)
{
    from->markPendingPagesSynced(from->getPendingPagesForSync());
}

// Two devices connect: their pending changes cross, then their manifests.
void meet(Device& a, Device& b)
{
    sync_test::crossPending(a, b);
    sync_test::exchangeManifests(a, b);
}

int conflicts(Device& d)
{
    return d.count(QStringLiteral("page_conflicts"));
}

QString conflictColumn(Device& d, const QString& id, const QString& column)
{
    return d.scalar(QStringLiteral("SELECT %1 FROM page_conflicts WHERE page_id = ?").arg(column), {id}).toString();
}

// The lines of `lines` that are neither on the page nor in a side of its conflict.
QStringList missing(Device& d, const QString& id, const QStringList& lines)
{
    const QString all = d.text(id) + conflictColumn(d, id, QStringLiteral("remote_content_markdown"))
        + conflictColumn(d, id, QStringLiteral("local_content_markdown"));
    QStringList out;
    for (const QString& line : lines)
        if (!all.contains(line))
            out << line;
    return out;
}

} // namespace

class TestSyncCatchUp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }
    void cleanup() { m_crashed.clear(); }

    void versionThatOnlyAddsIsAFastForward_data();
    void versionThatOnlyAddsIsAFastForward();
    void lineOnlyStartingAnotherIsNotHeld_data();
    void lineOnlyStartingAnotherIsNotHeld();
    void returningDeviceKeepsLinesItNeverSaw_data();
    void returningDeviceKeepsLinesItNeverSaw();
    void ownVersionBackKeepsAConflictOverRemovedLines();
    void fastForwardKeepsAFieldSetLaterHere_data();
    void fastForwardKeepsAFieldSetLaterHere();
    void choiceMadeElsewhereThatOnlyLacksOwnLines_data();
    void choiceMadeElsewhereThatOnlyLacksOwnLines();

private:
    // A kill -9: the store is left as its last committed write left it, its
    // close path never runs, and the device starts again on the same file.
    void crash(Device& d)
    {
        m_crashed.push_back(std::move(d.store));
        d.use();
        d.store = std::make_unique<vorn::ui::DataStore>();
        d.ready = d.store->initialize();
        QVERIFY(d.ready);
    }

    // Closed only after the test: nothing of theirs runs after the crash.
    std::vector<std::unique_ptr<vorn::ui::DataStore>> m_crashed;
};

void TestSyncCatchUp::versionThatOnlyAddsIsAFastForward_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fastForward");
    QTest::newRow("sent before its mark, answered by the manifest") << "crash" << true;
    QTest::newRow("through a third device") << "relay" << true;
    QTest::newRow("added to the end of a line, through a third device") << "relay-line" << true;
    // B's version still holds a line A removed: it was not made on A's, but
    // on the text A removed the line from, so the two merge cleanly.
    QTest::newRow("keeps a line removed here") << "removed" << false;
}

// A's version reaches B in a way A does not learn; B adds to it. Back at A,
// B's version holds every line of A's: A takes it and raises nothing.
void TestSyncCatchUp::versionThatOnlyAddsIsAFastForward()
{
    QFETCH(QString, path);
    QFETCH(bool, fastForward);
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(a, {&b, &c});

    if (path == QLatin1String("crash")) {
        append(a, id, QStringLiteral("a1 cedar"));
        sendThenDie(a, b);
        crash(a);
        append(b, id, QStringLiteral("b1 maple"));
        sync_test::exchangeManifests(a, b);
    } else if (path == QLatin1String("removed")) {
        QString text = kStart;
        edit(a, id, text.remove(QStringLiteral("line two\n")));
        sendLost(a);
        append(b, id, QStringLiteral("b1 maple"));
        sync_test::sendPending(b, a);
    } else {
        append(a, id, QStringLiteral("a1 cedar"));
        sync_test::sendPending(a, c);
        sync_test::exchangeManifests(c, b);
        if (path == QLatin1String("relay"))
            append(b, id, QStringLiteral("b1 maple"));
        else
            edit(b, id, b.text(id).replace(QStringLiteral("a1 cedar"), QStringLiteral("a1 cedar b1 maple")));
        sync_test::sendPending(b, a);
    }

    if (fastForward) {
        QCOMPARE(conflicts(a), 0);
        QCOMPARE(a.text(id), b.text(id));
        QVERIFY(a.text(id).contains(QStringLiteral("b1 maple")));
        meet(a, b);
        QCOMPARE(conflicts(a) + conflicts(b), 0);
        QCOMPARE(a.text(id), b.text(id));
    } else {
        QCOMPARE(conflicts(a), 0);
        QVERIFY(!a.text(id).contains(QStringLiteral("line two")));
        QCOMPARE(missing(a, id, {QStringLiteral("b1 maple")}), QStringList());
        meet(a, b);
        QCOMPARE(conflicts(a) + conflicts(b), 0);
        QCOMPARE(a.text(id), b.text(id));
        QVERIFY(!b.text(id).contains(QStringLiteral("line two")));
    }
}

void TestSyncCatchUp::lineOnlyStartingAnotherIsNotHeld_data()
{
    QTest::addColumn<QString>("localLine");
    QTest::addColumn<QString>("remoteLine");
    QTest::addColumn<bool>("fastForward");
    // Typed at one spot on each device, neither seeing the other's.
    QTest::newRow("another word that starts alike") << "w1" << "w17" << false;
    QTest::newRow("a longer word") << "Call Al" << "Call Alice" << false;
    QTest::newRow("words added after it") << "Call Al" << "Call Al at noon" << true;
    QTest::newRow("words added after a mark") << "Call Al:" << "Call Al:noon" << true;
    QTest::newRow("typed into an empty line") << "" << "Call Al" << true;
}

// B and C each type a line at the same spot of a page they share, and C's
// version reaches B. Where C's line only starts with B's, with another word
// in place of B's last one, C's version does not hold B's line: B's line
// stays on a side of a conflict.
void TestSyncCatchUp::lineOnlyStartingAnotherIsNotHeld()
{
    QFETCH(QString, localLine);
    QFETCH(QString, remoteLine);
    QFETCH(bool, fastForward);
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(a, {&b, &c});
    const QString after = QStringLiteral("line five\n");
    edit(b, id, QString(kStart).replace(after, after + localLine + QLatin1Char('\n')));
    edit(c, id, QString(kStart).replace(after, after + remoteLine + QLatin1Char('\n')));
    sync_test::sendPending(c, b);

    if (fastForward) {
        QCOMPARE(conflicts(b), 0);
        QCOMPARE(b.text(id), c.text(id));
        return;
    }
    QCOMPARE(conflicts(b), 1);
    QVERIFY(b.text(id).split(QLatin1Char('\n')).contains(localLine));
    QCOMPARE(conflictColumn(b, id, QStringLiteral("remote_content_markdown")), c.text(id));
}

void TestSyncCatchUp::returningDeviceKeepsLinesItNeverSaw_data()
{
    QTest::addColumn<bool>("c90ReachedB");
    QTest::newRow("c90 reached B before it died") << true;
    QTest::newRow("c90 was sent, B died before it arrived") << false;
}

// Page "Pg Vortex" on three devices. A goes offline; B appends b88, which C
// takes from B after a crash; A appends a89 offline; C appends c90 and B dies
// the same second; A comes back. No line is lost and no conflict ends
// without a version that holds both sides' lines or a user's choice.
void TestSyncCatchUp::returningDeviceKeepsLinesItNeverSaw()
{
    QFETCH(bool, c90ReachedB);
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(a, {&b, &c});
    const QStringList typed{QStringLiteral("a89 walnut grove"), QStringLiteral("b88 kelp hazel"),
                            QStringLiteral("c90 tundra orbit")};

    append(b, id, typed.at(1));
    crash(c);
    meet(b, c);
    QCOMPARE(c.text(id), b.text(id));
    append(a, id, typed.at(0));
    append(c, id, typed.at(2));
    if (c90ReachedB)
        sendThenDie(c, b);
    else
        sendLost(c);
    crash(b);

    // A comes back: C answers first, B after its restart.
    meet(a, c);
    QCOMPARE(missing(a, id, typed), QStringList());
    QCOMPARE(missing(c, id, typed.mid(1)), QStringList());
    meet(a, b);
    meet(b, c);
    meet(a, c);
    // A holds every line; C keeps its own. A device with a conflict waits
    // for its user before it takes more of the page.
    QCOMPARE(missing(a, id, typed), QStringList());
    QCOMPARE(missing(c, id, typed.mid(1)), QStringList());
    QVERIFY(conflicts(a) + conflicts(b) + conflicts(c) > 0);

    // The users merge, again where two merges crossed; every device ends
    // with every line.
    for (int round = 0; round < 3; ++round) {
        for (Device* d : {&a, &b, &c})
            if (conflicts(*d))
                (*d)->resolvePageConflict(id, QStringLiteral("merge"));
        meet(a, b);
        meet(b, c);
        meet(a, c);
    }
    for (Device* d : {&a, &b, &c}) {
        QCOMPARE(missing(*d, id, typed), QStringList());
        QCOMPARE(conflicts(*d), 0);
        QCOMPARE(d->text(id), a.text(id));
    }
}

// A appends a1 and B takes it; C, which never saw a1, adds to the end of a
// line. At A the sides differ in a1 and in that line (a removal alone merges
// cleanly on the text C started from). A's own version, coming back through
// B, decides nothing about C's change: the conflict stays until a user
// chooses, and every device ends alike.
void TestSyncCatchUp::ownVersionBackKeepsAConflictOverRemovedLines()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(a, {&b, &c});

    append(a, id, QStringLiteral("a1 cedar"));
    sync_test::sendPending(a, b);
    const QString ofA = a.text(id);
    QString removed = kStart;
    edit(c, id, removed.replace(QStringLiteral("line two\n"), QStringLiteral("line two by c\n")));
    sync_test::sendPending(c, a);
    QCOMPARE(conflicts(a), 1);

    // B answers a request for whole texts.
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(b->getPagesForSync()), b));
    QCOMPARE(conflicts(a), 1);
    QCOMPARE(a.text(id), ofA);
    QCOMPARE(conflictColumn(a, id, QStringLiteral("remote_content_markdown")), removed);

    for (int round = 0; round < 3; ++round) {
        for (Device* d : {&a, &b, &c})
            if (conflicts(*d))
                (*d)->resolvePageConflict(id, QStringLiteral("remote"));
        meet(a, b);
        meet(b, c);
        meet(a, c);
    }
    for (Device* d : {&a, &b, &c}) {
        QCOMPARE(conflicts(*d), 0);
        QCOMPARE(d->text(id), a.text(id));
    }
}

void TestSyncCatchUp::fastForwardKeepsAFieldSetLaterHere_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("renamed here, the rename lost on its way") << false;
    QTest::newRow("moved here, the move lost on its way") << true;
}

// B renames or moves the page and the send is lost; A, which never got it,
// appends a1. A's text only adds to B's: B takes it without a conflict and
// keeps its own title or place, set after A's, and A takes that back.
void TestSyncCatchUp::fastForwardKeepsAFieldSetLaterHere()
{
    QFETCH(bool, move);
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    const QString parent = a->createPage(QStringLiteral("Pg Shelf"), QString(), kNotebook, 0, 0);
    sync_test::sendPending(a, b);
    QCOMPARE(b.title(parent), QStringLiteral("Pg Shelf"));

    sync_test::tick();
    if (move)
        QVERIFY(b->movePageSubtree(id, parent, QString()));
    else
        b->renamePage(id, QStringLiteral("Pg Vortex renamed"));
    sendLost(b);
    append(a, id, QStringLiteral("a1 cedar"));
    sync_test::sendPending(a, b);

    QCOMPARE(conflicts(b), 0);
    QCOMPARE(b.text(id), kStart + QStringLiteral("a1 cedar\n"));
    meet(a, b);
    QCOMPARE(conflicts(a) + conflicts(b), 0);
    for (Device* d : {&a, &b}) {
        QCOMPARE(d->text(id), kStart + QStringLiteral("a1 cedar\n"));
        QCOMPARE(d->title(id), move ? QStringLiteral("Pg Vortex") : QStringLiteral("Pg Vortex renamed"));
        QCOMPARE(d->column(id, QStringLiteral("parent_id")), move ? parent : QString());
    }
}

void TestSyncCatchUp::choiceMadeElsewhereThatOnlyLacksOwnLines_data()
{
    QTest::addColumn<bool>("removesALine");
    QTest::newRow("A keeps its version, which B went on from") << false;
    // A's choice drops a line B's version still holds: B cannot tell whether
    // the line goes, so the user decides.
    QTest::newRow("A takes C's version without a line") << true;
}

// B's b1 reaches A; A and C conflict. While A's user decides, B goes on with
// b2. A's choice, stamped after b2, comes to B: where B's version holds every
// line of it, B keeps its version after A's choice and raises nothing, and A
// takes B's version back.
void TestSyncCatchUp::choiceMadeElsewhereThatOnlyLacksOwnLines()
{
    QFETCH(bool, removesALine);
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(a, {&b, &c});

    append(b, id, QStringLiteral("b1 maple"));
    sync_test::sendPending(b, a);
    if (removesALine) {
        QString text = kStart;
        edit(c, id, text.replace(QStringLiteral("line two\n"), QStringLiteral("line two by c\n")));
    } else {
        append(c, id, QStringLiteral("c1 cedar"));
    }
    sync_test::sendPending(c, a);
    QCOMPARE(conflicts(a), 1);
    append(b, id, QStringLiteral("b2 birch"));
    a->resolvePageConflict(id, removesALine ? QStringLiteral("remote") : QStringLiteral("local"));
    sync_test::sendPending(a, b);
    sync_test::exchangeManifests(a, b);

    if (removesALine) {
        QCOMPARE(conflicts(b), 1);
        QCOMPARE(missing(b, id, {QStringLiteral("b1 maple"), QStringLiteral("b2 birch")}), QStringList());
        return;
    }
    QCOMPARE(conflicts(b), 0);
    QCOMPARE(b.text(id), kStart + QStringLiteral("b1 maple\nb2 birch\n"));
    meet(a, b);
    QCOMPARE(conflicts(a) + conflicts(b), 0);
    QCOMPARE(a.text(id), b.text(id));
    QCOMPARE(b.title(id), QStringLiteral("Pg Vortex"));
}

QTEST_GUILESS_MAIN(TestSyncCatchUp)
#include "tst_sync_catch_up.moc"
