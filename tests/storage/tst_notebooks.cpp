// Notebooks in the store: listing, creating, renaming and deleting with or without their pages.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using pages_test::TestStore;

namespace {
// The id is fixed and has to match the one the store gives its default notebook, which the tests
// look for by id and not by name.
const QString kDefaultNotebook = QStringLiteral("00000000-0000-0000-0000-000000000001");

// Keeps the order of the list, so a test can check the sorting as well as the content.
QStringList notebookIds(const QVariantList& notebooks)
{
    QStringList ids;
    for (const QVariant& v : notebooks)
        ids << v.toMap().value(QStringLiteral("notebookId")).toString();
    return ids;
}
} // namespace

class TestNotebooks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void createNormalisesTheName_data();
    void createNormalisesTheName();
    void listAndRead();
    void defaultNotebookComesBackUnlessDeleted();
    void rename();
    void deleteKeepingPagesMakesLooseNotesThatPeersLearnOf();
    void deleteWithPagesLeavesTombstones();
    void deleteTwiceMovesTheTombstone();
    void failedDeleteLeavesEverythingInPlace();
    void failedCreateTellsWhy();
    void storeNotReady();
};

void TestNotebooks::createNormalisesTheName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    // The name is trimmed first and replaced if nothing is left, so three blanks end up the same
    // as an empty name.
    QTest::newRow("empty") << "" << "Untitled Notebook";
    QTest::newRow("blanks") << "   " << "Untitled Notebook";
    QTest::newRow("padded") << "  Work  " << "Work";
    QTest::newRow("plain") << "Home" << "Home";
}

void TestNotebooks::createNormalisesTheName()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    TestStore s;
    QVERIFY(s.ready);
    // The spy needs the DataStore itself, which TestStore hands out through its * operator. It is
    // created before the call because it records only signals sent after that.
    QSignalSpy changed(&*s, &vorn::ui::DataStore::notebooksChanged);
    const QString id = s->createNotebook(name);
    // A UUID written without braces has 36 characters: 32 hex digits and 4 hyphens.
    QCOMPARE(id.size(), 36);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s->getNotebook(id).value(QStringLiteral("name")).toString(), stored);
}

void TestNotebooks::listAndRead()
{
    TestStore s;
    QVERIFY(s.ready);
    // Creation times order the list; keep them apart.
    QTest::qWait(2);
    // The wait before this call separates it from the default notebook, which was created when the
    // store was opened; the next wait separates the two new ones.
    const QString first = s->createNotebook(QStringLiteral("First"));
    QTest::qWait(2);
    // The same name on purpose: notebooks are told apart by id, and a name may occur twice.
    const QString second = s->createNotebook(QStringLiteral("First"));
    QVERIFY(first != second);

    const QVariantList all = s->getAllNotebooks();
    QCOMPARE(notebookIds(all), QStringList({kDefaultNotebook, first, second}));
    for (const QVariant& v : all) {
        const QVariantMap nb = v.toMap();
        // A list entry has five fields, while getNotebook() below returns three.
        QCOMPARE(nb.size(), 5);
        // The sort orders are equal, so the order checked above cannot come from them; it comes
        // from the creation times.
        QCOMPARE(nb.value(QStringLiteral("sortOrder")).toInt(), 0);
    }
    const QVariantMap one = s->getNotebook(first);
    // A QVariantMap keeps its keys sorted, so the expected names are in alphabetical order.
    QCOMPARE(one.keys(), QStringList({"name", "notebookId", "sortOrder"}));
    QCOMPARE(one.value(QStringLiteral("notebookId")).toString(), first);
    // An unknown id and an empty one both give an empty map, which is how callers recognise a
    // missing notebook.
    QVERIFY(s->getNotebook(QStringLiteral("missing")).isEmpty());
    QVERIFY(s->getNotebook(QString()).isEmpty());
}

// Listing only reads: a missing default notebook comes back at the next
// open (and with the next page written into it), not from the list.
void TestNotebooks::defaultNotebookComesBackUnlessDeleted()
{
    TestStore s;
    QVERIFY(s.ready);
    // Deleting the rows directly leaves no tombstone, so to the store the default notebook is
    // missing but was not deleted by the user.
    s.exec(QStringLiteral("DELETE FROM notebooks"));
    QVERIFY(!notebookIds(s->getAllNotebooks()).contains(kDefaultNotebook));
    // The table is still empty after the listing, so the list did not quietly write the notebook
    // back.
    QCOMPARE(s.count(QStringLiteral("notebooks")), 0);

    s->closeDatabase();
    QVERIFY(s->initialize());
    QVERIFY(notebookIds(s->getAllNotebooks()).contains(kDefaultNotebook));

    // This time the store does the deleting and records it. Opening the database again must
    // respect that record and not bring the notebook back.
    s->deleteNotebook(kDefaultNotebook);
    s->closeDatabase();
    QVERIFY(s->initialize());
    QVERIFY(!notebookIds(s->getAllNotebooks()).contains(kDefaultNotebook));
    QCOMPARE(s.count(QStringLiteral("notebooks"), QStringLiteral("id = ?"), {kDefaultNotebook}), 0);
}

void TestNotebooks::rename()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createNotebook(QStringLiteral("Old"));
    // An old time makes the comparison below certain; without it, creation and rename could fall
    // within the same millisecond.
    s.exec(QStringLiteral("UPDATE notebooks SET updated_at = '2000-01-01 00:00:00.000' WHERE id = ?"), {id});
    QSignalSpy changed(&*s, &vorn::ui::DataStore::notebooksChanged);
    s->renameNotebook(id, QStringLiteral("  New "));
    QCOMPARE(s->getNotebook(id).value(QStringLiteral("name")).toString(), QStringLiteral("New"));
    QVERIFY(s.scalar(QStringLiteral("SELECT updated_at FROM notebooks WHERE id = ?"), {id}).toString()
            > QStringLiteral("2000-01-01 00:00:00.000"));
    // Renaming follows the same rule as creating: an empty name becomes the standard one.
    s->renameNotebook(id, QString());
    QCOMPARE(s->getNotebook(id).value(QStringLiteral("name")).toString(), QStringLiteral("Untitled Notebook"));
    QCOMPARE(changed.count(), 2);

    // An id that matches no notebook still sends the signal, whereas an empty id returns without
    // one.
    s->renameNotebook(QStringLiteral("no-such-notebook"), QStringLiteral("X"));
    QCOMPARE(changed.count(), 3);
    s->renameNotebook(QString(), QStringLiteral("X"));
    QCOMPARE(changed.count(), 3);
}

// Deleting a notebook but keeping its pages changes those pages too. They need a new time, the
// device's name and a journal row, or the peers would not learn that they left the notebook.
void TestNotebooks::deleteKeepingPagesMakesLooseNotesThatPeersLearnOf()
{
    TestStore s;
    QVERIFY(s.ready);
    pages_test::setDeviceName(QStringLiteral("Desk"));
    const QString nb = s->createNotebook(QStringLiteral("Trip"));
    const QString page = s->createPage(QStringLiteral("Plan"), QString(), nb, 1, 0);
    const QString child = s->createPage(QStringLiteral("Day 1"), page, nb, 2, 0);
    s->savePageContentMarkdown(page, QStringLiteral("pack bags"));
    // As after a send, so the rows found later come from the deletion alone.
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    // One stored time ahead of the clock: the new time still lies after it.
    const QString ahead = pages_test::hourAhead();
    s.exec(QStringLiteral("UPDATE pages SET updated_at = ? WHERE id = ?"), {ahead, child});
    const QString pageBefore = s.pageColumn(page, "updated_at");

    QSignalSpy notebooks(&*s, &vorn::ui::DataStore::notebooksChanged);
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    // Without a second argument the pages are kept. Two pages change, yet each signal is sent
    // once.
    s->deleteNotebook(nb);
    QCOMPARE(notebooks.count(), 1);
    QCOMPARE(pages.count(), 1);

    QVERIFY(s->getNotebook(nb).isEmpty());
    QCOMPARE(s.count("deleted_notebooks", "notebook_id = ?", {nb}), 1);
    for (const QString& id : {page, child}) {
        // An empty notebook id marks a loose note.
        QCOMPARE(s.pageColumn(id, "notebook_id"), QString(""));
        QCOMPARE(s.pageColumn(id, "last_updated_by"), QStringLiteral("Desk"));
        const QVariantMap row = s.journalRow(id);
        QVERIFY(!row.isEmpty());
        QCOMPARE(row.value("updated_at").toString(), s.pageColumn(id, "updated_at"));
        // The pages moved but their text did not change, so the rows carry neither a text nor a
        // patch.
        QVERIFY(row.value("content_markdown").isNull());
        QCOMPARE(row.value("content_patch").toString(), QString(""));
    }
    QVERIFY(s.pageColumn(page, "updated_at") > pageBefore);
    // The child's time was about an hour ahead of the clock. It grows by 1 ms instead of falling
    // back to the present, so the change still counts as newer.
    QCOMPARE(s.pageColumn(child, "updated_at"), pages_test::msAfter(ahead, 1));
    // The base is the version from before the deletion, the one the peers hold.
    QCOMPARE(s.journalRow(page).value("base_updated_at").toString(), pageBefore);
    // The tree among the loose notes survives: the child still hangs under its page.
    QCOMPARE(s.pageColumn(child, "parent_id"), page);
    QCOMPARE(s.pageColumn(page, "content_markdown"), QStringLiteral("pack bags"));
    QCOMPARE(s.count("deleted_pages"), 0);
}

void TestNotebooks::deleteWithPagesLeavesTombstones()
{
    TestStore s;
    QVERIFY(s.ready);
    // At most three page tombstones are kept. The old one and the three pages deleted below would
    // make four, so one has to go, and it must be the oldest.
    QSettings().setValue(QStringLiteral("sync/deleted_pages_retention"), 3);
    s.exec(QStringLiteral("INSERT INTO deleted_pages (page_id, deleted_at) VALUES ('old', '2000-01-01 00:00:00.000')"));
    const QString nb = s->createNotebook(QStringLiteral("Doomed"));
    const QString other = s->createNotebook(QStringLiteral("Kept"));
    const QString top = s->createPage(QStringLiteral("Top"), QString(), nb, 1, 0);
    const QString mid = s->createPage(QStringLiteral("Mid"), top, nb, 2, 0);
    const QString deep = s->createPage(QStringLiteral("Deep"), mid, nb, 3, 0);
    // A page of another notebook whose parent lies in the deleted one.
    const QString stray = s->createPage(QStringLiteral("Stray"), top, other, 2, 0);
    // Gives the deepest page a block, so the test can see that the blocks go together with their
    // page.
    s->saveBlocksForPage(deep, {QVariantMap{{"blockId", "blk"}, {"blockType", "paragraph"}, {"content", "x"}}});

    s->deleteNotebook(nb, true);
    QCOMPARE(s.count("pages", "notebook_id = ?", {nb}), 0);
    QCOMPARE(s.count("blocks", "page_id = ?", {deep}), 0);
    // Pages are deleted by notebook and not by descent: this one lives in another notebook and
    // stays, and its parent_id goes on naming the deleted page.
    QCOMPARE(s.count("pages", "id = ?", {stray}), 1);
    QCOMPARE(s.pageColumn(stray, "parent_id"), top);

    const QString notebookTime = s.scalar("SELECT deleted_at FROM deleted_notebooks WHERE notebook_id = ?", {nb})
                                     .toString();
    // The notebook and its pages share one deletion time, which marks them as parts of a single
    // deletion.
    QCOMPARE(s.count("deleted_pages", "page_id IN (?, ?, ?) AND deleted_at = ?", {top, mid, deep, notebookTime}), 3);
    // Pruned to the three newest: the old one went.
    QCOMPARE(s.count("deleted_pages"), 3);
    QCOMPARE(s.count("deleted_pages", "page_id = 'old'"), 0);
}

void TestNotebooks::deleteTwiceMovesTheTombstone()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString nb = s->createNotebook(QStringLiteral("Twice"));
    s->deleteNotebook(nb);
    // Set far back so that the second deletion must give a visibly newer time.
    s.exec(QStringLiteral("UPDATE deleted_notebooks SET deleted_at = '2000-01-01 00:00:00.000'"));
    QSignalSpy notebooks(&*s, &vorn::ui::DataStore::notebooksChanged);
    // The notebook itself is already gone. The second call still moves the tombstone's time, keeps
    // it at one row and sends the signal.
    s->deleteNotebook(nb);
    QCOMPARE(notebooks.count(), 1);
    QCOMPARE(s.count("deleted_notebooks", "notebook_id = ?", {nb}), 1);
    QVERIFY(s.scalar("SELECT deleted_at FROM deleted_notebooks WHERE notebook_id = ?", {nb}).toString()
            > QStringLiteral("2000-01-01 00:00:00.000"));
}

void TestNotebooks::failedDeleteLeavesEverythingInPlace()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString nb = s->createNotebook(QStringLiteral("Locked"));
    const QString page = s->createPage(QStringLiteral("P"), QString(), nb, 1, 0);
    // The trigger makes the database refuse the delete statement itself, so whatever was written
    // around it has to be undone as well.
    s.exec(QStringLiteral("CREATE TRIGGER refuse_notebook_delete BEFORE DELETE ON notebooks "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    QSignalSpy notebooks(&*s, &vorn::ui::DataStore::notebooksChanged);
    // Both ways are tried on the same notebook, which works only because the first failure leaves
    // everything as it was.
    for (bool deletePages : {true, false}) {
        // The expected warning is announced before the call, and one announcement covers one
        // message, hence its place inside the loop. If the warning does not come, the test fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to delete notebook:.*refused")));
        s->deleteNotebook(nb, deletePages);
        QCOMPARE(s.count("notebooks", "id = ?", {nb}), 1);
        QCOMPARE(s.count("pages", "id = ? AND notebook_id = ?", {page, nb}), 1);
        QCOMPARE(s.count("deleted_notebooks"), 0);
        QCOMPARE(s.count("deleted_pages", "page_id = ?", {page}), 0);
    }
    // Nothing changed, so no view is told to reload.
    QCOMPARE(notebooks.count(), 0);
}

// The window shows the store's error: a refused notebook says why.
void TestNotebooks::failedCreateTellsWhy()
{
    TestStore s;
    QVERIFY(s.ready);
    const int before = s.count("notebooks");
    s.exec(QStringLiteral("CREATE TRIGGER refuse_notebook_insert BEFORE INSERT ON notebooks "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    QSignalSpy notebooks(&*s, &vorn::ui::DataStore::notebooksChanged);
    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create notebook:.*refused")));
    // An empty id is the caller's sign that no notebook was made.
    QCOMPARE(s->createNotebook(QStringLiteral("Refused")), QString());
    QCOMPARE(errors.count(), 1);
    const QString message = errors.at(0).at(0).toString();
    // The message joins a fixed beginning to the database's own reason, so the text raised by the
    // trigger reaches the user.
    QVERIFY2(message.startsWith(QStringLiteral("Failed to create notebook: ")) && message.contains(QStringLiteral("refused by test")),
             qPrintable(message));
    QCOMPARE(notebooks.count(), 0);
    QCOMPARE(s.count("notebooks"), before);
}

void TestNotebooks::storeNotReady()
{
    // initialize() is never called here. Reads come back empty, writes do nothing, and no signal
    // is sent.
    vorn::ui::DataStore store;
    QSignalSpy notebooks(&store, &vorn::ui::DataStore::notebooksChanged);
    QVERIFY(store.getAllNotebooks().isEmpty());
    QVERIFY(store.getNotebook(QStringLiteral("x")).isEmpty());
    QVERIFY(store.createNotebook(QStringLiteral("x")).isEmpty());
    store.renameNotebook(QStringLiteral("x"), QStringLiteral("y"));
    store.deleteNotebook(QStringLiteral("x"), true);
    QCOMPARE(notebooks.count(), 0);
}

QTEST_GUILESS_MAIN(TestNotebooks)
#include "tst_notebooks.moc"
