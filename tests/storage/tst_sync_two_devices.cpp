// Two devices in step: records carried between two stores as compact JSON never lose a word on either side.

#include "DataStore.h"
#include "TextDiff.h"
#include "datastore_shared.h"
#include "sync_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using sync_test::Device;

namespace {

// Carries page and notebook records between two stores and checks what each side holds afterwards.
// A scenario changes one or both stores, then moves the records as pending deltas (sendPending,
// crossPending) or by comparing whole manifests (exchangeManifests), which repairs what a delta
// lost or could not apply. The scenarios are plain functions on a Pair; the single test slot looks
// them up by row name and hands each a new pair. QCOMPARE and QVERIFY leave only the function they
// stand in, so a function that goes on after a checking helper must first ask
// QTest::currentTestFailed().
const QString kNotebook = QString::fromLatin1(vorn::ui::DataStore::defaultNotebookIdValue);

// Forty paragraphs of equal length, so that a small edit travels as a patch
// and a patch made for one version would still fit another one.
QString paragraphs(int first = 0, int count = 40)
{
    QString text;
    for (int i = first; i < first + count; ++i)
        text += QStringLiteral("Line %1 of the shared page, written once.\n").arg(i, 2, 10, QLatin1Char('0'));
    return text;
}

// `line` counts from zero and must exist in the text. Splitting and joining on the same character
// leaves everything else as it was, a final newline and a "\r" before a line end included, so the
// result differs from the input in that one line only.
QString withLine(QString text, int line, const QString& replacement)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    lines[line] = replacement;
    return lines.join(QLatin1Char('\n'));
}

// A page made on A with `text`, sent to B: both hold it, A with its synced state.
QString createOnA(Device& a, Device& b, const QString& title, const QString& text)
{
    const QString id = a->createPage(title, QString(), kNotebook, 0, 0);
    // Title and text are both stored before the single delivery below, so B starts from the
    // finished page.
    a->savePageContentMarkdown(id, text);
    sync_test::sendPending(a, b);
    return id;
}

int conflicts(Device& d)
{
    // Counts the whole table, not one page; that is enough because the scenarios that ask work on
    // a single page.
    return d.count(QStringLiteral("page_conflicts"));
}

// Both stores belong to the Pair and go with it. Scenarios rely on starting with empty stores,
// since several of them count whole tables or take value(0) as their only page.
struct Pair {
    Device a{QStringLiteral("Device A")};
    Device b{QStringLiteral("Device B")};
};

using Scenario = std::function<void(Pair&)>;

// Each side edits only after it has received the other's last text, so every record meets the
// version it was made on and no step may raise a conflict.
void turnTaking(Pair& p)
{
    const QString start = paragraphs();
    const QString id = createOnA(p.a, p.b, QStringLiteral("Plan"), start);
    const QString one = withLine(start, 3, QStringLiteral("A wrote this line."));
    p.a->savePageContentMarkdown(id, one);
    sync_test::sendPending(p.a, p.b);
    QCOMPARE(p.b.text(id), one);

    const QString two = withLine(one, 20, QStringLiteral("B went on here."));
    p.b->savePageContentMarkdown(id, two);
    sync_test::sendPending(p.b, p.a);
    QCOMPARE(p.a.text(id), two);

    const QString three = withLine(two, 30, QStringLiteral("A answered."));
    p.a->savePageContentMarkdown(id, three);
    sync_test::sendPending(p.a, p.b);

    QCOMPARE(conflicts(p.a), 0);
    QCOMPARE(conflicts(p.b), 0);
    QCOMPARE(p.a.text(id), three);
    QCOMPARE(p.b.text(id), three);
    // Empty journals on both sides show that sent rows were cleared, and that applying a received
    // record did not queue it to be sent back.
    QCOMPARE(p.a.count(QStringLiteral("pending_page_sync")), 0);
    QCOMPARE(p.b.count(QStringLiteral("pending_page_sync")), 0);
}

// Concurrent edits of a page made on A; `aOlder` decides whose edit is the
// older one. Leaves the conflict on the older side.
void concurrentEdits(Pair& p, bool aOlder, QString* pageId, QString* aText, QString* bText)
{
    const QString start = paragraphs();
    const QString id = createOnA(p.a, p.b, QStringLiteral("Plan"), start);
    *pageId = id;
    *aText = withLine(start, 2, QStringLiteral("A changed the top."));
    *bText = withLine(start, 35, QStringLiteral("B changed the bottom."));
    if (aOlder) {
        p.a->savePageContentMarkdown(id, *aText);
        // The pause between the two saves gives them different times. Which edit is older decides
        // which side gets the conflict, so equal times would leave the outcome open.
        sync_test::tick();
        p.b->savePageContentMarkdown(id, *bText);
    } else {
        p.b->savePageContentMarkdown(id, *bText);
        sync_test::tick();
        p.a->savePageContentMarkdown(id, *aText);
    }
    // The patches cross; each is made on a version the other no longer has.
    sync_test::crossPending(p.a, p.b);
    QCOMPARE(p.a.text(id), *aText);
    QCOMPARE(p.b.text(id), *bText);
    sync_test::exchangeManifests(p.a, p.b);
}

// Runs the crossing edits in either order of time and checks that the conflict lands on the older
// side alone, with both pages still showing their own text.
void concurrent(Pair& p, bool aOlder)
{
    QString id, aText, bText;
    concurrentEdits(p, aOlder, &id, &aText, &bText);
    // A failed check in concurrentEdits() ends only that function. Going on would work with texts
    // and a page id that may not be filled in.
    if (QTest::currentTestFailed())
        return;
    Device& older = aOlder ? p.a : p.b;
    Device& newer = aOlder ? p.b : p.a;
    const QString olderText = aOlder ? aText : bText;
    const QString newerText = aOlder ? bText : aText;
    QCOMPARE(conflicts(older), 1);
    QCOMPARE(conflicts(newer), 0);
    QCOMPARE(older.text(id), olderText);
    QCOMPARE(newer.text(id), newerText);
    const QVariantMap conflict = older->getPageConflict(id);
    QCOMPARE(conflict.value("localContentMarkdown").toString(), olderText);
    QCOMPARE(conflict.value("remoteContentMarkdown").toString(), newerText);
    // The base is the text both devices held before either edit. A three-way merge needs it to
    // tell which side changed a line.
    QCOMPARE(conflict.value("baseContentMarkdown").toString(), paragraphs());
}

// Resolves the conflict on the older side and checks that one ordinary delivery is enough to bring
// the newer side to the merged text.
void mergeResolution(Pair& p, bool aOlder)
{
    QString id, aText, bText;
    concurrentEdits(p, aOlder, &id, &aText, &bText);
    if (QTest::currentTestFailed())
        return;
    Device& older = aOlder ? p.a : p.b;
    Device& newer = aOlder ? p.b : p.a;
    QCOMPARE(older->previewMergeForPageConflict(id).value("kind").toString(), QStringLiteral("clean"));
    older->resolvePageConflict(id, QStringLiteral("merge"));
    // Built from the starting text and both edits, so the expected result is the same whichever
    // side was older.
    const QString merged = withLine(withLine(paragraphs(), 2, QStringLiteral("A changed the top.")), 35,
                                    QStringLiteral("B changed the bottom."));
    QCOMPARE(older.text(id), merged);
    // The newer side has an edit of its own that is later than the older side's. It must take the
    // merged text as following both, without raising a conflict in turn.
    sync_test::sendPending(older, newer);
    QCOMPARE(newer.text(id), merged);
    QCOMPARE(conflicts(p.a), 0);
    QCOMPARE(conflicts(p.b), 0);
    // A later manifest exchange finds nothing to send.
    QCOMPARE(newer->getPagesForSyncFiltered(older->getPageManifest()).size(), 0);
}

// Checks that a patch is refused when its base version is not the stored one, even if its lines
// would fit, and that the refusal is repaired by the next manifest exchange.
void patchWithWrongBase(Pair& p)
{
    // The accented letters take more than one byte in UTF-8 and the line ends in CRLF, so a change
    // of encoding or line ending on the way would show in the byte comparisons below.
    const QString start = QStringLiteral("Ünïcödé line\r\n") + paragraphs();
    const QString id = createOnA(p.a, p.b, QStringLiteral("Plan"), start);
    // A drops three lines; that delta never reaches B.
    const QString shorter = QStringLiteral("Ünïcödé line\r\n") + paragraphs(3, 37);
    p.a->savePageContentMarkdown(id, shorter);
    // Marking the rows as sent without sending them makes A take the shorter text as known to B,
    // and A then builds its next patch on it.
    p.a->markPendingPagesSynced(p.a->getPendingPagesForSync());
    // The next patch is made on the shorter text; its line numbers name
    // other lines of B's text, which it would still fit.
    const QString edited = withLine(shorter, 5, QStringLiteral("Line 08 of the shared page, written twice"));
    p.a->savePageContentMarkdown(id, edited);
    const QVariantMap sent = p.a->getPendingPagesForSync().value(0).toMap();
    QVERIFY(sent.contains("contentPatch"));
    // Proves that the patch does apply to B's text. Without this, B's unchanged page could come
    // from a patch that merely failed to fit, and the check of the base would go untested.
    QVERIFY(vorn::ui::TextDiff::tryApplyContentPatch(start, sent.value("contentPatch").toString()));
    const QString storedAt = p.b.column(id, "updated_at");
    sync_test::sendPending(p.a, p.b);
    QCOMPARE(p.b.text(id).toUtf8(), start.toUtf8());
    // The time has to stay with the text it belongs to. Were it to move on without the text, B
    // would pass for up to date.
    QCOMPARE(p.b.column(id, "updated_at"), storedAt);
    QCOMPARE(conflicts(p.b), 0);
    // The next manifest exchange brings the page whole.
    sync_test::exchangeManifests(p.a, p.b);
    QCOMPARE(p.b.text(id).toUtf8(), edited.toUtf8());
    QCOMPARE(conflicts(p.a) + conflicts(p.b), 0);
}

// Checks that an empty text is accepted as the result of a patch and not mistaken for a patch that
// failed.
void patchEmptiesThePage(Pair& p)
{
    const QString start = paragraphs();
    const QString id = createOnA(p.a, p.b, QStringLiteral("Plan"), start);
    const QString stored = p.b.column(id, "updated_at");
    // B's own record is reworked into one a peer could send: the whole text gives way to a patch,
    // and the base time names exactly the version B stores, so the patch is due to be applied.
    QVariantMap record = p.b->getPagesForSync().value(0).toMap();
    record.remove("contentMarkdown");
    record.insert("contentPatch", vorn::ui::TextDiff().computeContentPatch(start, QString()));
    record.insert("baseUpdatedAt", stored);
    // An hour ahead of this clock: still a time a peer's clock may show.
    const QString later = vorn::ui::format_timestamp(QDateTime::currentDateTimeUtc().addSecs(3600));
    record.insert("updatedAt", later);
    // A patch that removes everything is itself not empty. An empty one here would leave the test
    // without a patch to apply.
    QVERIFY(!record.value("contentPatch").toString().isEmpty());
    QSignalSpy changed(&*p.b, &vorn::ui::DataStore::pageContentChanged);
    p.b->applyPageUpdates(sync_test::wire({record}));
    QCOMPARE(p.b.text(id), QString());
    QCOMPARE(p.b.column(id, "updated_at"), later);
    QCOMPARE(changed.count(), 1);
}

// A rename and a text edit of the same page touch different things, so both must survive although
// the rename is the later change.
void renameOverUnsentEdit(Pair& p)
{
    const QString start = paragraphs();
    const QString id = createOnA(p.a, p.b, QStringLiteral("Plan"), start);
    const QString edited = withLine(start, 12, QStringLiteral("A's unsent words."));
    p.a->savePageContentMarkdown(id, edited);
    sync_test::tick();
    p.b->renamePage(id, QStringLiteral("Renamed on B"));
    sync_test::sendPending(p.b, p.a);
    QCOMPARE(p.a.title(id), QStringLiteral("Renamed on B"));
    // Taking B's newer title must not bring B's older text along, nor drop A's edit from the
    // journal: the next delivery still has to carry it.
    QCOMPARE(p.a.text(id), edited);
    sync_test::sendPending(p.a, p.b);
    for (Device* d : {&p.a, &p.b}) {
        QCOMPARE(d->title(id), QStringLiteral("Renamed on B"));
        QCOMPARE(d->text(id), edited);
        QCOMPARE(conflicts(*d), 0);
    }
    QCOMPARE(p.a->getPagesForSyncFiltered(p.b->getPageManifest()).size(), 0);
}

// A page can only be created from a whole text. A record with metadata alone, or with a patch
// whose base B does not have, must leave no page behind, not even an empty one.
void nothingForUnknownPage(Pair& p)
{
    const QString start = paragraphs();
    const QString id = p.a->createPage(QStringLiteral("Only on A"), QString(), kNotebook, 0, 0);
    p.a->savePageContentMarkdown(id, start);
    p.a->markPagesAsSynced({id});
    QVariantMap metadata = p.a->getPagesForSync().value(0).toMap();
    metadata.remove("contentMarkdown");
    QVariantMap patch = metadata;
    patch.insert("contentPatch", vorn::ui::TextDiff().computeContentPatch(start, start + "more\n"));
    patch.insert("baseUpdatedAt", p.a.column(id, "updated_at"));
    QSignalSpy pages(&*p.b, &vorn::ui::DataStore::pagesChanged);
    p.b->applyPageUpdates(sync_test::wire({metadata, patch}));
    QCOMPARE(p.b.count("pages"), 0);
    // No signal either: nothing was stored, so there is nothing for listeners to reload.
    QCOMPARE(pages.count(), 0);
}

void deletedNotebookStaysDeleted(Pair& p)
{
    const QString notebook = p.a->createNotebook(QStringLiteral("Trip"));
    p.b->applyNotebookUpdates(sync_test::wire(p.a->getNotebooksForSync()));
    QCOMPARE(p.b.count("notebooks", "id = ?", {notebook}), 1);
    // Puts the deletion at a later time than the notebook's own.
    sync_test::tick();
    p.a->deleteNotebook(notebook);
    // B still has it and sends it back before it hears of the deletion.
    p.a->applyNotebookUpdates(sync_test::wire(p.b->getNotebooksForSync()));
    QCOMPARE(p.a.count("notebooks", "id = ?", {notebook}), 0);
    // The exchange must spread the deletion to B, not bring the notebook back to A.
    sync_test::exchangeManifests(p.a, p.b);
    QCOMPARE(p.a.count("notebooks", "id = ?", {notebook}), 0);
    QCOMPARE(p.b.count("notebooks", "id = ?", {notebook}), 0);
}

// Checks that deletions in bulk reach the other side in one exchange and that a further exchange
// does not bring pages back.
void manyDeletedPagesStayDeleted(Pair& p)
{
    const QString notebook = p.a->createNotebook(QStringLiteral("Archive"));
    {
        QSqlDatabase db = p.a.db();
        QVERIFY(db.transaction());
        QSqlQuery insert(db);
        insert.prepare("INSERT INTO pages (id, notebook_id, title, content_markdown, updated_at) VALUES (?, ?, ?, ?, ?)");
        // A minute in the past, so that the deletion below is clearly later than the pages it
        // removes.
        const QString earlier = vorn::ui::format_timestamp(QDateTime::currentDateTimeUtc().addSecs(-60));
        for (int i = 0; i < 500; ++i) {
            insert.addBindValue(QStringLiteral("archived-%1").arg(i, 3, 10, QLatin1Char('0')));
            insert.addBindValue(notebook);
            insert.addBindValue(QStringLiteral("Page %1").arg(i));
            insert.addBindValue(QStringLiteral("Text %1\n").arg(i));
            insert.addBindValue(earlier);
            QVERIFY(insert.exec());
        }
        QVERIFY(db.commit());
    }
    sync_test::exchangeManifests(p.a, p.b);
    QCOMPARE(p.b.count("pages", "notebook_id = ?", {notebook}), 500);

    // With true as second argument the notebook's pages go too, each leaving a row in
    // deleted_pages.
    p.a->deleteNotebook(notebook, true);
    QCOMPARE(p.a.count("deleted_pages"), 500);
    sync_test::exchangeManifests(p.a, p.b);
    QCOMPARE(p.a.count("pages"), 0);
    QCOMPARE(p.b.count("pages"), 0);
    sync_test::exchangeManifests(p.a, p.b);
    QCOMPARE(p.a.count("pages"), 0);
}

void missedMoveIsRepaired(Pair& p)
{
    const QString parent = createOnA(p.a, p.b, QStringLiteral("Parent"), QStringLiteral("parent\n"));
    const QString child = createOnA(p.a, p.b, QStringLiteral("Child"), QStringLiteral("child\n"));
    // The move starts from the full stored page, so savePage() gets the other values back
    // unchanged.
    QVariantMap moved = p.a->getPage(child);
    moved.insert("parentId", parent);
    moved.insert("depth", 1);
    moved.insert("sortOrder", 7);
    p.a->savePage(moved);
    // The delta that carried the move never arrived.
    p.a->markPendingPagesSynced(p.a->getPendingPagesForSync());
    // Confirms that B really missed the move; otherwise the repair below would prove nothing.
    QVERIFY(p.b.column(child, "parent_id").isEmpty());

    sync_test::exchangeManifests(p.a, p.b);
    QCOMPARE(p.b.column(child, "parent_id"), parent);
    QCOMPARE(p.b.column(child, "depth"), QStringLiteral("1"));
    QCOMPARE(p.b.column(child, "sort_order"), QStringLiteral("7"));
    // With the move repaired, A finds nothing more to send to B.
    QCOMPARE(p.a->getPagesForSyncFiltered(p.b->getPageManifest()).size(), 0);
}

} // namespace

class TestSyncTwoDevices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }
    // Runs after every data row, so settings left by one scenario do not reach the next.
    void cleanup() { QSettings().clear(); }

    void scenario_data();
    void scenario();
};

// The names serve both as row titles and as keys of the table in scenario(), so a new scenario
// needs the same spelling in both places.
void TestSyncTwoDevices::scenario_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"edit on A, B continues, A continues", "concurrent edits, A older", "concurrent edits, A newer",
          "merge resolution reaches the newer side (A older)", "merge resolution reaches the newer side (A newer)",
          "patch with a wrong base", "patch that empties the page", "rename over an unsent edit",
          "metadata or bad patch for an unknown page", "deleted notebook sent back", "500 deleted pages",
          "missed move"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSyncTwoDevices::scenario()
{
    QFETCH(QString, name);
    // A name missing from this table would give an empty std::function, and calling that throws
    // std::bad_function_call.
    static const QHash<QString, Scenario> scenarios = {
        {"edit on A, B continues, A continues", turnTaking},
        {"concurrent edits, A older", [](Pair& p) { concurrent(p, true); }},
        {"concurrent edits, A newer", [](Pair& p) { concurrent(p, false); }},
        {"merge resolution reaches the newer side (A older)", [](Pair& p) { mergeResolution(p, true); }},
        {"merge resolution reaches the newer side (A newer)", [](Pair& p) { mergeResolution(p, false); }},
        {"patch with a wrong base", patchWithWrongBase},
        {"patch that empties the page", patchEmptiesThePage},
        {"rename over an unsent edit", renameOverUnsentEdit},
        {"metadata or bad patch for an unknown page", nothingForUnknownPage},
        {"deleted notebook sent back", deletedNotebookStaysDeleted},
        {"500 deleted pages", manyDeletedPagesStayDeleted},
        {"missed move", missedMoveIsRepaired},
    };
    Pair pair;
    // Checked before the scenario starts, so a store that did not open is reported as such and not
    // as a sync failure.
    QVERIFY(pair.a.ready && pair.b.ready);
    scenarios.value(name)(pair);
}

QTEST_GUILESS_MAIN(TestSyncTwoDevices)
#include "tst_sync_two_devices.moc"
