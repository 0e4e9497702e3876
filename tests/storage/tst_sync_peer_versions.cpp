// Versions agreed per peer: a conflict stays until a resolution, a resolution is measured against both its
// sides, a title never brings a time without its text, two first versions of a page meet as a conflict, a
// broken clock's times are refused, and records of an older peer still apply.

#include "DataStore.h"
#include "datastore_shared.h"
#include "sync_test_support.h"

#include <QSignalSpy>
#include <QTest>

using sync_test::Device;

namespace {

const QString kNotebook = QString::fromLatin1(vorn::ui::DataStore::defaultNotebookIdValue);

// Short texts travel whole: a patch of a few lines is not smaller.
const QString kStart = QStringLiteral("one\ntwo\nthree\nfour\nfive\n");

// kStart with lines (from 0) replaced.
QString lines(std::initializer_list<std::pair<int, const char*>> changes)
{
    QStringList list = kStart.split(QLatin1Char('\n'));
    for (const auto& [index, text] : changes)
        list[index] = QString::fromUtf8(text);
    return list.join(QLatin1Char('\n'));
}

QString made(Device& on, const QString& title, const QString& text)
{
    const QString id = on->createPage(title, QString(), kNotebook, 0, 0);
    on->savePageContentMarkdown(id, text);
    return id;
}

// A page made on `from` and sent to each of `to`.
QString shared(Device& from, std::initializer_list<Device*> to)
{
    const QString id = made(from, QStringLiteral("List"), kStart);
    const QVariantList records = from->getPendingPagesForSync();
    for (Device* device : to)
        (*device)->applyPageUpdates(sync_test::fromDevice(sync_test::wire(records), from));
    from->markPendingPagesSynced(records);
    return id;
}

// The sender's pending changes with whole texts in place of patches: a
// patch made on a version the receiver does not hold is another matter,
// so these sequences keep to texts.
QVariantList pendingWhole(Device& from)
{
    QVariantList records = from->getPendingPagesForSync();
    for (QVariant& element : records) {
        QVariantMap record = element.toMap();
        if (record.remove(QStringLiteral("contentPatch")) > 0)
            record.insert(QStringLiteral("contentMarkdown"), from.text(record.value("pageId").toString()));
        element = record;
    }
    return records;
}

void sendWhole(Device& from, Device& to)
{
    const QVariantList records = pendingWhole(from);
    to->applyPageUpdates(sync_test::fromDevice(sync_test::wire(records), from));
    from->markPendingPagesSynced(records);
}

void crossWhole(Device& a, Device& b)
{
    const QVariantList fromA = pendingWhole(a);
    const QVariantList fromB = pendingWhole(b);
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromA), a));
    a->markPendingPagesSynced(fromA);
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromB), b));
    b->markPendingPagesSynced(fromB);
}

void edit(Device& d, const QString& id, const QString& text)
{
    sync_test::tick();
    d->savePageContentMarkdown(id, text);
}

int conflicts(Device& d)
{
    return d.count(QStringLiteral("page_conflicts"));
}

QString conflictColumn(Device& d, const QString& id, const QString& column)
{
    return d.scalar(QStringLiteral("SELECT %1 FROM page_conflicts WHERE page_id = ?").arg(column), {id}).toString();
}

// Every line of `lines` is on the page or in a side of its conflict.
bool kept(Device& d, const QString& id, const QStringList& lines)
{
    const QString all = d.text(id) + conflictColumn(d, id, QStringLiteral("remote_content_markdown"))
        + conflictColumn(d, id, QStringLiteral("local_content_markdown"));
    for (const QString& line : lines)
        if (!all.contains(line))
            return false;
    return true;
}

QString mergePreview(Device& d, const QString& id)
{
    return d->previewMergeForPageConflict(id).value(QStringLiteral("mergedMarkdown")).toString();
}

} // namespace

class TestSyncPeerVersions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }

    void conflictStaysUntilAResolution();
    void resolutionOfThePeerClearsTheConflict();
    void mergeResolutionMeetsAConcurrentEdit();
    void resolutionOnAThirdDevice_data();
    void resolutionOnAThirdDevice();
    void titleWithoutItsTextBringsNoTime();
    void firstVersionsOfASeededPageConflict();
    void baseIsKeptPerPeer();
    void conflictKeepsTheSideOfAnotherPeer();
    void sameTextAtANewerTimeOutdatesARelayedVersion();
    void sameTimeWithAnotherTextIsNoProof();
    void manifestAnswerCarriesANewerTimeOfTheSameContent();
    void refusedTimes_data();
    void refusedTimes();
    void saveAfterAFarFutureTime();
    void recordsOfAnOlderPeerStillApply();
    void peerRowsGoWithTheirPage();
};

// B's second edit, made without A's version, must not clear A's conflict.
void TestSyncPeerVersions::conflictStaysUntilAResolution()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    edit(a, id, lines({{0, "line a"}}));
    edit(b, id, lines({{4, "line b"}}));
    sendWhole(b, a);
    QCOMPARE(conflicts(a), 1);

    edit(b, id, lines({{2, "line b2"}, {4, "line b"}}));
    sendWhole(b, a);
    QCOMPARE(conflicts(a), 1);
    QCOMPARE(a.text(id), lines({{0, "line a"}}));
    QCOMPARE(conflictColumn(a, id, "remote_content_markdown"), lines({{2, "line b2"}, {4, "line b"}}));
    QCOMPARE(a.count("pending_page_sync", "page_id = ?", {id}), 1);

    sync_test::exchangeManifests(a, b);
    QCOMPARE(conflicts(a), 1);
    QVERIFY(kept(a, id, {"line a", "line b", "line b2"}));

    a->resolvePageConflict(id, QStringLiteral("merge"));
    QCOMPARE(conflicts(a), 0);
    QCOMPARE(a.text(id), lines({{0, "line a"}, {2, "line b2"}, {4, "line b"}}));
    sendWhole(a, b);
    QCOMPARE(b.text(id), a.text(id));
    QCOMPARE(conflicts(b), 0);
}

// The peer's choice is made on this device's version: it ends the conflict.
void TestSyncPeerVersions::resolutionOfThePeerClearsTheConflict()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    edit(b, id, lines({{4, "line b"}}));
    edit(a, id, lines({{0, "line a"}}));
    // A's edit is newer: B records the conflict, A passes B's version over.
    crossWhole(a, b);
    QCOMPARE(conflicts(a), 0);
    QCOMPARE(conflicts(b), 1);
    b->resolvePageConflict(id, QStringLiteral("merge"));
    const QString merged = b.text(id);
    QCOMPARE(merged, lines({{0, "line a"}, {4, "line b"}}));
    QSignalSpy listChanged(&*a, &vorn::ui::DataStore::pageConflictsChanged);
    sendWhole(b, a);
    QCOMPARE(a.text(id), merged);
    QCOMPARE(conflicts(a) + conflicts(b), 0);
}

void TestSyncPeerVersions::resolutionOnAThirdDevice_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::newRow("local") << QStringLiteral("local");
    QTest::newRow("remote") << QStringLiteral("remote");
    QTest::newRow("merge") << QStringLiteral("merge");
}

// A and C both hold the conflict of A's line against B's. C's resolution
// was made on both sides: A, holding one, and B, holding the other, take
// it, and no device keeps the conflict.
void TestSyncPeerVersions::resolutionOnAThirdDevice()
{
    QFETCH(QString, resolution);
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    // Long enough for a change to travel as a patch.
    QStringList start;
    for (int i = 0; i < 12; ++i)
        start << QStringLiteral("line %1").arg(i);
    const QString id = made(a, QStringLiteral("List"), start.join('\n'));
    const QVariantList first = a->getPendingPagesForSync();
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(first), a));
    c->applyPageUpdates(sync_test::fromDevice(sync_test::wire(first), a));
    a->markPendingPagesSynced(first);

    QStringList local = start;
    local[0] = QStringLiteral("line a");
    edit(a, id, local.join('\n'));
    sync_test::sendPending(a, c);
    QStringList remote = start;
    remote[11] = QStringLiteral("line b");
    edit(b, id, remote.join('\n'));
    const QVariantList fromB = pendingWhole(b);
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromB), b));
    c->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromB), b));
    b->markPendingPagesSynced(fromB);
    QCOMPARE(conflicts(a), 1);
    QCOMPARE(conflicts(c), 1);

    c->resolvePageConflict(id, resolution);
    QCOMPARE(conflicts(c), 0);
    const QVariantList fromC = c->getPendingPagesForSync();
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromC), c));
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromC), c));
    c->markPendingPagesSynced(fromC);
    QCOMPARE(conflicts(a), 0);
    QCOMPARE(conflicts(b), 0);
    QCOMPARE(a.text(id), c.text(id));
    QCOMPARE(b.text(id), c.text(id));
    QCOMPARE(a.column(id, "updated_at"), c.column(id, "updated_at"));
}

// A merge stays when B edits its side before the merge reaches it.
void TestSyncPeerVersions::mergeResolutionMeetsAConcurrentEdit()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    edit(a, id, lines({{0, "line a"}}));
    edit(b, id, lines({{4, "line b"}}));
    sendWhole(b, a);
    QCOMPARE(conflicts(a), 1);
    a->resolvePageConflict(id, QStringLiteral("merge"));
    const QString merged = a.text(id);
    QCOMPARE(merged, lines({{0, "line a"}, {4, "line b"}}));

    edit(b, id, lines({{2, "line b2"}, {4, "line b"}}));
    sendWhole(b, a);
    QCOMPARE(a.text(id), merged);
    QCOMPARE(conflicts(a), 1);
    QCOMPARE(mergePreview(a, id), lines({{0, "line a"}, {2, "line b2"}, {4, "line b"}}));
    QCOMPARE(a->previewMergeForPageConflict(id).value("kind").toString(), QStringLiteral("clean"));
}

// A's rename reaches B, which never got A's edit: B keeps its version,
// time included, so that its next edit does not pass for a successor of A's.
void TestSyncPeerVersions::titleWithoutItsTextBringsNoTime()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    edit(a, id, kStart + "line a\n");
    a->markPendingPagesSynced(a->getPendingPagesForSync()); // sent, never arrived
    sync_test::tick();
    a->renamePage(id, QStringLiteral("Groceries"));
    const QString before = b.column(id, "updated_at");
    sendWhole(a, b);
    QCOMPARE(b.column(id, "updated_at"), before);
    QCOMPARE(b.text(id), kStart);

    edit(b, id, kStart + "line b\n");
    sendWhole(b, a);
    QVERIFY(kept(a, id, {"line a", "line b"}));
    sync_test::exchangeManifests(a, b);
    QVERIFY(kept(a, id, {"line a", "line b"}));
    QVERIFY(kept(b, id, {"line b"}));
}

// Both devices edit an example page before they ever synced.
void TestSyncPeerVersions::firstVersionsOfASeededPageConflict()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    QVERIFY(a->seedDefaultPages());
    QVERIFY(b->seedDefaultPages());
    const QString id = QStringLiteral("default-personal");
    const QString seeded = a.text(id);
    QCOMPARE(b.text(id), seeded);
    edit(a, id, "line a\n" + seeded);
    edit(b, id, seeded + "\nline b\n");

    // On connecting: pending changes cross, then both manifests.
    crossWhole(a, b);
    sync_test::exchangeManifests(a, b);
    QCOMPARE(conflicts(a) + conflicts(b), 1);
    Device& older = conflicts(a) == 1 ? a : b;
    QVERIFY(kept(older, id, {"line a", "line b"}));
    QCOMPARE(conflictColumn(older, id, "base_content_markdown"), seeded);
    QCOMPARE(older->previewMergeForPageConflict(id).value("kind").toString(), QStringLiteral("clean"));
}

// A version agreed with C is no version agreed with B.
void TestSyncPeerVersions::baseIsKeptPerPeer()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(a, {&b, &c});
    edit(c, id, kStart + "line c\n");
    sendWhole(c, a);
    QCOMPARE(a.text(id), kStart + "line c\n");
    edit(b, id, kStart + "line b\n");
    sendWhole(b, a);
    QCOMPARE(conflicts(a), 1);
    QCOMPARE(a.text(id), kStart + "line c\n");
    QCOMPARE(conflictColumn(a, id, "remote_content_markdown"), kStart + "line b\n");
    QCOMPARE(conflictColumn(a, id, "remote_device_id"), b.id);
}

// C goes on from A's version while A holds a conflict with B's side.
void TestSyncPeerVersions::conflictKeepsTheSideOfAnotherPeer()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(a, {&b, &c});
    edit(a, id, kStart + "line a\n");
    sendWhole(a, c);
    edit(b, id, kStart + "line b\n");
    sendWhole(b, a);
    QCOMPARE(conflicts(a), 1);

    edit(c, id, kStart + "line a\nline c\n");
    sendWhole(c, a);
    QCOMPARE(a.text(id), kStart + "line a\nline c\n");
    QCOMPARE(conflicts(a), 1);
    QCOMPARE(conflictColumn(a, id, "remote_content_markdown"), kStart + "line b\n");
    QVERIFY(kept(a, id, {"line a", "line b", "line c"}));

    // Another version of C, made without A's: it waits until the conflict with B is settled.
    edit(c, id, kStart + "only c\n");
    QVariantMap other = pendingWhole(c).value(0).toMap();
    other.insert("baseUpdatedAt", "2000-01-01 00:00:00.000");
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire({other}), c));
    QCOMPARE(conflictColumn(a, id, "remote_content_markdown"), kStart + "line b\n");
    QCOMPARE(a.text(id), kStart + "line a\nline c\n");
}

// C types a line and removes it again; B gets only the newest version, the
// text it already held, and A relays the version in between late: B must
// not take it, or the removed line comes back on B alone.
void TestSyncPeerVersions::sameTextAtANewerTimeOutdatesARelayedVersion()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString id = shared(c, {&a, &b});
    edit(c, id, kStart + "line c\n");
    const QVariantList between = pendingWhole(c);
    sendWhole(c, a);
    edit(c, id, kStart);
    const QVariantList newest = pendingWhole(c);
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(newest), c));
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(newest), c));
    c->markPendingPagesSynced(newest);
    QCOMPARE(b.column(id, "updated_at"), c.column(id, "updated_at"));

    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(between), a));
    QCOMPARE(b.text(id), kStart);
    QCOMPARE(conflicts(b), 0);
    QCOMPARE(b.column(id, "updated_at"), c.column(id, "updated_at"));
    sync_test::exchangeManifests(a, b);
    sync_test::exchangeManifests(b, c);
    for (Device* d : {&a, &b})
        QCOMPARE(d->text(id), kStart);
}

// Choices made at one instant hold different texts under one time. A goes
// on from its text; B holds its own under the same time: A's record names
// B's time as its base but not B's text, so it must not replace B's text.
void TestSyncPeerVersions::sameTimeWithAnotherTextIsNoProof()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    edit(a, id, lines({{0, "line a"}}));
    a->markPendingPagesSynced(a->getPendingPagesForSync()); // sent, never arrived
    edit(b, id, lines({{4, "line b"}}));
    b.exec("UPDATE pages SET updated_at = ? WHERE id = ?", {a.column(id, "updated_at"), id});
    edit(a, id, lines({{0, "line a"}, {2, "line a2"}}));
    sendWhole(a, b);
    QVERIFY(kept(b, id, {"line a", "line a2", "line b"}));
    QCOMPARE(conflicts(b), 1);
}

// A types a line and removes it again; the send of both is lost. The
// manifests show the same content, but B must still get A's newer time, or
// B's next edit, made on the older one, meets A's version as a conflict.
void TestSyncPeerVersions::manifestAnswerCarriesANewerTimeOfTheSameContent()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    edit(a, id, kStart + "line a\n");
    edit(a, id, kStart);
    a->markPendingPagesSynced(a->getPendingPagesForSync()); // sent, never arrived
    QVERIFY(a.column(id, "updated_at") != b.column(id, "updated_at"));

    sync_test::exchangeManifests(a, b);
    QCOMPARE(b.column(id, "updated_at"), a.column(id, "updated_at"));
    edit(b, id, kStart + "line b\n");
    sendWhole(b, a);
    QCOMPARE(conflicts(a), 0);
    QCOMPARE(a.text(id), kStart + "line b\n");
}

void TestSyncPeerVersions::refusedTimes_data()
{
    QTest::addColumn<QString>("updatedAt");
    QTest::addColumn<bool>("applied");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QTest::newRow("the last millisecond of 9999") << "9999-12-31 23:59:59.999" << false;
    QTest::newRow("two days ahead") << vorn::ui::format_timestamp(now.addDays(2)) << false;
    // A minute ahead, so that only the form refuses them.
    QTest::newRow("ISO form") << now.addSecs(60).toString(Qt::ISODateWithMs) << false;
    QTest::newRow("seconds form") << now.addSecs(60).toString("yyyy-MM-dd HH:mm:ss") << false;
    QTest::newRow("no time") << "soon" << false;
    QTest::newRow("an hour ahead") << vorn::ui::format_timestamp(now.addSecs(3600)) << true;
}

void TestSyncPeerVersions::refusedTimes()
{
    QFETCH(QString, updatedAt);
    QFETCH(bool, applied);
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    QVariantMap record = b->getPagesForSync().value(0).toMap();
    record.insert("contentMarkdown", "from a broken clock\n");
    record.insert("updatedAt", updatedAt);
    b->applyPageUpdates(sync_test::fromDevice({record}, a));
    QCOMPARE(b.text(id) == "from a broken clock\n", applied);
    QCOMPARE(b.column(id, "updated_at").size(), 23);
}

// A page that holds a far-future time (written before such times were
// refused) still gets a time of the stored form on its next save.
void TestSyncPeerVersions::saveAfterAFarFutureTime()
{
    Device a(QStringLiteral("A"));
    const QString id = made(a, QStringLiteral("List"), kStart);
    a.exec("UPDATE pages SET updated_at = '9999-12-31 23:59:59.999' WHERE id = ?", {id});
    a->savePageContentMarkdown(id, kStart + "more\n");
    a->renamePage(id, QStringLiteral("Renamed"));
    const QString saved = a.column(id, "updated_at");
    QCOMPARE(saved.size(), 23);
    QVERIFY(vorn::ui::parse_timestamp(saved).isValid());
    QVERIFY(!vorn::ui::is_beyond_clock_lead(vorn::ui::parse_timestamp(saved)));
    QCOMPARE(vorn::ui::timestamp_after(QStringLiteral("9999-12-31 23:59:59.999")).size(), 23);
}

// Records as an older peer makes them: no device id, a base only on patches.
void TestSyncPeerVersions::recordsOfAnOlderPeerStillApply()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    auto old = [](QVariantMap record) {
        record.remove("remoteDeviceId");
        if (!record.contains("contentPatch"))
            record.remove("baseUpdatedAt");
        return record;
    };
    edit(a, id, kStart + "line a\n");
    b->applyPageUpdates({old(sync_test::fromDevice(sync_test::wire(pendingWhole(a)), a.name).value(0).toMap())});
    a->markPendingPagesSynced(a->getPendingPagesForSync());
    QCOMPARE(b.text(id), kStart + "line a\n");

    sync_test::tick();
    a->renamePage(id, QStringLiteral("Groceries"));
    b->applyPageUpdates({old(sync_test::wire(a->getPendingPagesForSync()).value(0).toMap())});
    a->markPendingPagesSynced(a->getPendingPagesForSync());
    QCOMPARE(b.title(id), QStringLiteral("Groceries"));

    // Concurrent edits still meet as a conflict.
    edit(b, id, kStart + "line a\nline b\n");
    edit(a, id, kStart + "line a\nline a2\n");
    b->applyPageUpdates({old(sync_test::wire(a->getPagesForSync()).value(0).toMap())});
    QCOMPARE(conflicts(b), 1);
    QVERIFY(kept(b, id, {"line a2", "line b"}));
}

void TestSyncPeerVersions::peerRowsGoWithTheirPage()
{
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = shared(a, {&b});
    QCOMPARE(b.count("page_peer_sync", "page_id = ? AND peer_id = ?", {id, a.id}), 1);
    b->deletePage(id);
    QCOMPARE(b.count("page_peer_sync"), 0);
}

QTEST_GUILESS_MAIN(TestSyncPeerVersions)
#include "tst_sync_peer_versions.moc"
