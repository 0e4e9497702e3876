// Whole-tree saves: the pages table is made to match the page tree's list, journalled, all or nothing.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTest>

using pages_test::TestStore;

namespace {

// Saves edited page lists and checks that the stored pages follow them: pages left out are deleted
// with a tombstone, changed ones updated and journalled, new ones inserted, equal ones left alone.
// Most tests start from makeTree(), which writes the rows directly and returns the matching list;
// they alter that list, save it and look at the tables. Its rows all bear kStoredTime, so counting
// pages with another time gives the number of pages a save wrote. The remaining tests cover how
// incomplete entries are read, a failure halfway, saves limited to one notebook and a store that
// is not set up.
const QString kStoredTime = QStringLiteral("2020-05-05 05:05:05.000");

// Builds one list item with the keys the saves read. An empty parent marks a top-level page.
QVariantMap entry(const QString& id, const QString& notebook, const QString& title, const QString& parent, int depth,
                  int sortOrder)
{
    return {{"pageId", id},     {"notebookId", notebook}, {"title", title},
            {"parentId", parent}, {"depth", depth},        {"sortOrder", sortOrder}};
}

// A tree of `count` pages in notebook "nb": ten top-level pages, each with
// children, stored directly with a fixed time and no journal rows.
QVariantList makeTree(TestStore& s, int count)
{
    s.clearPages();
    QVariantList tree;
    QSqlDatabase db = s.db();
    // One transaction for all rows; without it SQLite would commit each insert by itself, which is
    // slow for 2000 pages.
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, "
                                  "sort_order, created_by, last_updated_by, updated_at) "
                                  "VALUES (?, 'nb', ?, ?, ?, ?, ?, 'Maker', 'Maker', ?)"));
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("page-%1").arg(i, 5, 10, QLatin1Char('0'));
        // Every 200th page is a top-level one: 2000 pages give ten of them, while the small trees
        // of 3, 10, 30 or 50 pages have only page 0.
        const bool top = i % 200 == 0;
        // The parent is the nearest top-level page before it. For page 1234, 1234 % 200 is 34, so
        // the parent is page 1200.
        const QString parent = top ? QString() : QStringLiteral("page-%1").arg(i - i % 200, 5, 10, QLatin1Char('0'));
        insert.addBindValue(id);
        insert.addBindValue(QStringLiteral("Page %1").arg(i));
        // A top-level page is stored with a NULL parent, while its list entry carries an empty
        // string. A save has to treat the two as equal, or an unchanged list would rewrite every
        // top-level page.
        insert.addBindValue(top ? QVariant() : QVariant(parent));
        insert.addBindValue(QStringLiteral("text of %1\n").arg(i));
        insert.addBindValue(top ? 1 : 2);
        insert.addBindValue(i);
        insert.addBindValue(kStoredTime);
        if (!insert.exec())
            qWarning() << insert.lastError().text();
        // The entry repeats the values just stored, so saving the returned list unaltered must
        // change nothing. Its index equals the page number until a test adds or removes entries.
        tree << entry(id, QStringLiteral("nb"), QStringLiteral("Page %1").arg(i), parent, top ? 1 : 2, i);
    }
    db.commit();
    return tree;
}

// Must give the same form as the ids in makeTree(). Five padded digits also make the order by id
// the order by number.
QString idAt(int i)
{
    return QStringLiteral("page-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Every column of every page, blocks and tombstones, for before/after checks.
QStringList snapshot(TestStore& s)
{
    // The queries sort by id, so two snapshots of the same data compare equal whatever order the
    // rows are stored in.
    QStringList rows;
    for (const QString& sql :
         {QStringLiteral("SELECT * FROM pages ORDER BY id"), QStringLiteral("SELECT * FROM blocks ORDER BY id"),
          QStringLiteral("SELECT * FROM deleted_pages ORDER BY page_id"),
          QStringLiteral("SELECT * FROM pending_page_sync ORDER BY page_id")}) {
        QSqlQuery q = s.exec(sql);
        while (q.next()) {
            QStringList cols;
            for (int c = 0; c < q.record().count(); ++c)
                cols << (q.value(c).isNull() ? QStringLiteral("<null>") : q.value(c).toString());
            rows << cols.join(QLatin1Char('|'));
        }
    }
    return rows;
}

} // namespace

// Every test but storeNotReady() opens its own TestStore and checks that it is ready before using
// it.
class TestTreeSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void moveInALargeTreeTouchesOnlyThatPage();
    void leftOutPageIsDeletedWithBlocksAndTombstone();
    void unchangedListWritesNothing();
    void orderOnlyChangeUsesTheNewOrder();
    void entryReading_data();
    void entryReading();
    void newPageIsInsertedAndJournalled();
    void repeatedIdIsAppliedTwice();
    void changedPageTimeLiesAfterItsStoredTime();
    void emptyListRemovesEveryPage();
    void failureMidwayLeavesTheDatabaseAsItWas();
    void notebookSaveTouchesOnlyThatNotebook();
    void storeNotReady();
};

// Checks that the cost of a save follows the number of changed pages, not the size of the list.
void TestTreeSave::moveInALargeTreeTouchesOnlyThatPage()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList tree = makeTree(s, 2000);
    // Page 1234 moves under page 0 at the end of its children.
    tree[1234] = entry(idAt(1234), QStringLiteral("nb"), QStringLiteral("Page 1234"), idAt(0), 2, 5000);

    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    s->saveAllPages(tree);
    // One signal for the whole save, however many entries it holds.
    QCOMPARE(pages.count(), 1);
    QCOMPARE(s.count("pages"), 2000);
    // Only the moved page may have a new time. Stamping the others too would make them look edited
    // to other devices.
    QCOMPARE(s.count("pages", "updated_at <> ?", {kStoredTime}), 1);
    // Title and depth stay as they were; the parent goes from page 1200 to page 0 and the sort
    // order from 1234 to 5000.
    QCOMPARE(s.pageColumn(idAt(1234), "parent_id"), idAt(0));
    QCOMPARE(s.pageColumn(idAt(1234), "sort_order"), QStringLiteral("5000"));
    QCOMPARE(s.count("pending_page_sync"), 1);
    const QVariantMap row = s.journalRow(idAt(1234));
    // The journal keeps the time of the version the change was made on, next to the new time,
    // which must equal the one in the pages table.
    QCOMPARE(row.value("base_updated_at").toString(), kStoredTime);
    QCOMPARE(row.value("updated_at").toString(), s.pageColumn(idAt(1234), "updated_at"));
    // A move does not change the text, so the journal row carries none.
    QVERIFY(row.value("content_markdown").isNull());
    // Updates never touch the text, the device names or the creation time.
    QCOMPARE(s.pageColumn(idAt(1234), "content_markdown"), QStringLiteral("text of 1234\n"));
    QCOMPARE(s.pageColumn(idAt(1234), "last_updated_by"), QStringLiteral("Maker"));
    QCOMPARE(s.count("deleted_pages"), 0);
}

// Checks that a page missing from the list goes together with its blocks, and that its neighbours
// stay untouched.
void TestTreeSave::leftOutPageIsDeletedWithBlocksAndTombstone()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList tree = makeTree(s, 2000);
    s->saveBlocksForPage(idAt(7), {QVariantMap{{"blockId", "b-7"}, {"blockType", "paragraph"}, {"content", "x"}}});
    // The second page with blocks shows that the deletion is limited to the page left out.
    s->saveBlocksForPage(idAt(8), {QVariantMap{{"blockId", "b-8"}, {"blockType", "paragraph"}, {"content", "y"}}});
    tree.removeAt(7);

    s->saveAllPages(tree);
    QCOMPARE(s.count("pages"), 1999);
    QCOMPARE(s.count("pages", "id = ?", {idAt(7)}), 0);
    QCOMPARE(s.count("blocks", "page_id = ?", {idAt(7)}), 0);
    QCOMPARE(s.count("blocks", "page_id = ?", {idAt(8)}), 1);
    QCOMPARE(s.count("deleted_pages"), 1);
    QCOMPARE(s.count("deleted_pages", "page_id = ?", {idAt(7)}), 1);
    // The deletion is recorded by its tombstone, not in the journal. The pages behind it in the
    // list moved up one place, but that is no change, because their entries name the sort order
    // themselves.
    QCOMPARE(s.count("pending_page_sync"), 0);
}

void TestTreeSave::unchangedListWritesNothing()
{
    TestStore s;
    QVERIFY(s.ready);
    // With the setting at 1, the two old tombstones inserted below must shrink to one, even though
    // the save finds no page to change.
    QSettings().setValue(QStringLiteral("sync/deleted_pages_retention"), 1);
    const QVariantList tree = makeTree(s, 50);
    s.exec("INSERT INTO deleted_pages (page_id, deleted_at) VALUES ('x', '2020-01-01 00:00:00.000'), "
           "('y', '2020-01-02 00:00:00.000')");
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    s->saveAllPages(tree);
    // The signal comes even when no page was written.
    QCOMPARE(pages.count(), 1);
    QCOMPARE(s.count("pages", "updated_at <> ?", {kStoredTime}), 0);
    QCOMPARE(s.count("pending_page_sync"), 0);
    // Pruning runs on every call.
    QCOMPARE(s.count("deleted_pages"), 1);
}

void TestTreeSave::orderOnlyChangeUsesTheNewOrder()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList tree = makeTree(s, 10);
    QVariantMap a = tree[3].toMap();
    QVariantMap b = tree[4].toMap();
    // Pages 3 and 4 trade both their sort orders and their places in the list. Each page must end
    // up with the order from its own entry.
    a.insert("sortOrder", 4);
    b.insert("sortOrder", 3);
    // Blanks around a title count as the same title.
    a.insert("title", QStringLiteral("  ") + a.value("title").toString() + QStringLiteral(" "));
    tree[3] = b;
    tree[4] = a;
    s->saveAllPages(tree);
    QCOMPARE(s.pageColumn(idAt(3), "sort_order"), QStringLiteral("4"));
    QCOMPARE(s.pageColumn(idAt(4), "sort_order"), QStringLiteral("3"));
    // The title is stored without the blanks that the entry put around it.
    QCOMPARE(s.pageColumn(idAt(3), "title"), QStringLiteral("Page 3"));
    // Exactly the two swapped pages are written; the other eight keep their time.
    QCOMPARE(s.count("pages", "updated_at <> ?", {kStoredTime}), 2);
    QCOMPARE(s.count("pending_page_sync"), 2);
}

void TestTreeSave::entryReading_data()
{
    QTest::addColumn<QVariantMap>("given");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QVariant>("parent");
    QTest::addColumn<QString>("notebook");
    QTest::addColumn<int>("sortOrder");

    // The notebook a page gets when its entry has no notebookId key at all. A key with an empty
    // value is kept as an empty string, as the second row expects.
    const QString def = QStringLiteral("00000000-0000-0000-0000-000000000001");
    QTest::newRow("all keys") << QVariantMap{{"pageId", "n"}, {"notebookId", "nb"}, {"title", "T"},
                                             {"parentId", "p"}, {"depth", 2}, {"sortOrder", 9}}
                              << "T" << QVariant("p") << "nb" << 9;
    // An empty title becomes "Untitled" and an empty parent is stored as NULL.
    QTest::newRow("empty title and parent") << QVariantMap{{"pageId", "n"}, {"notebookId", ""}, {"title", ""},
                                                           {"parentId", ""}, {"sortOrder", 1}}
                                            << "Untitled" << QVariant() << "" << 1;
    // Without a sortOrder key the position in the list counts. The test puts this entry third, at
    // index 2.
    QTest::newRow("missing keys") << QVariantMap{{"pageId", "n"}} << "Untitled" << QVariant() << def << 2;
}

void TestTreeSave::entryReading()
{
    QFETCH(QVariantMap, given);
    QFETCH(QString, title);
    QFETCH(QVariant, parent);
    QFETCH(QString, notebook);
    QFETCH(int, sortOrder);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Skipped entries still count for the default sort order.
    s->saveAllPages({QVariantMap{{"title", "no id"}}, QVariantMap{{"pageId", ""}}, given});
    // The entry without an id and the one with an empty id create no page.
    QCOMPARE(s.count("pages"), 1);
    QCOMPARE(s.pageColumn("n", "title"), title);
    QCOMPARE(s.pageColumn("n", "notebook_id"), notebook);
    // Read as a raw value, because as strings a NULL parent and an empty one would look the same.
    const QVariant storedParent = s.scalar("SELECT parent_id FROM pages WHERE id = 'n'");
    QCOMPARE(storedParent.isNull(), parent.isNull());
    QCOMPARE(storedParent.toString(), parent.toString());
    QCOMPARE(s.pageColumn("n", "sort_order").toInt(), sortOrder);
}

void TestTreeSave::newPageIsInsertedAndJournalled()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList tree = makeTree(s, 3);
    tree << entry(QStringLiteral("added"), QStringLiteral("nb"), QStringLiteral("Added"), idAt(0), 2, 3);
    s->saveAllPages(tree);
    QCOMPARE(s.pageColumn("added", "content_markdown"), QString(""));
    // The comparison above cannot tell NULL from an empty string, so this makes sure that a new
    // page has an empty text and not a missing one.
    QVERIFY(!s.scalar("SELECT content_markdown FROM pages WHERE id = 'added'").isNull());
    QCOMPARE(s.pageColumn("added", "created_by"), QString(""));
    QCOMPARE(s.pageColumn("added", "last_updated_by"), QString(""));
    const QVariantMap row = s.journalRow("added");
    // A new page has no earlier version, so both base values in its journal row are empty.
    QCOMPARE(row.value("base_updated_at").toString(), QString(""));
    QCOMPARE(row.value("base_content_markdown").toString(), QString(""));
    QCOMPARE(row.value("updated_at").toString(), s.pageColumn("added", "updated_at"));
    QCOMPARE(s.count("pending_page_sync"), 1);
}

// The list names page 1 three times: once as stored, then with two new titles. Entries are applied
// in list order, so the last one wins.
void TestTreeSave::repeatedIdIsAppliedTwice()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList tree = makeTree(s, 3);
    tree << entry(idAt(1), QStringLiteral("nb"), QStringLiteral("First rename"), idAt(0), 2, 1);
    tree << entry(idAt(1), QStringLiteral("nb"), QStringLiteral("Second rename"), idAt(0), 2, 1);
    s->saveAllPages(tree);
    QCOMPARE(s.pageColumn(idAt(1), "title"), QStringLiteral("Second rename"));
    // The second change is stamped after the first.
    const QVariantMap row = s.journalRow(idAt(1));
    // The base stays the version from before the save, not the first rename. The one journal row
    // thus spans both changes and ends at the time of the second.
    QCOMPARE(row.value("base_updated_at").toString(), kStoredTime);
    QCOMPARE(row.value("updated_at").toString(), s.pageColumn(idAt(1), "updated_at"));
}

void TestTreeSave::changedPageTimeLiesAfterItsStoredTime()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList tree = makeTree(s, 3);
    // A stored time ahead of this clock, as a peer with a fast clock could leave it. Stamping the
    // change with the current time would make the newer version look older.
    const QString ahead = pages_test::hourAhead();
    s.exec("UPDATE pages SET updated_at = ? WHERE id = ?", {ahead, idAt(2)});
    tree[1] = entry(idAt(1), QStringLiteral("nb"), QStringLiteral("Renamed"), idAt(0), 2, 1);
    tree[2] = entry(idAt(2), QStringLiteral("nb"), QStringLiteral("Renamed too"), idAt(0), 2, 2);
    s->saveAllPages(tree);
    // The new time is the stored one plus one millisecond, since the current time lies before it.
    QCOMPARE(s.pageColumn(idAt(2), "updated_at"), pages_test::msAfter(ahead, 1));
    // The times are compared as text, which works because their fixed-width form sorts in order of
    // time.
    QVERIFY(s.pageColumn(idAt(1), "updated_at") > kStoredTime);
    // Page 1 gets a time near the present: the future time of page 2 must not carry over to other
    // pages in the same save.
    QVERIFY(s.pageColumn(idAt(1), "updated_at") < ahead);
}

// An empty list is taken at its word and deletes all pages; it is not treated as nothing to do.
void TestTreeSave::emptyListRemovesEveryPage()
{
    TestStore s;
    QVERIFY(s.ready);
    makeTree(s, 30);
    s->saveBlocksForPage(idAt(4), {QVariantMap{{"blockId", "b"}, {"blockType", "paragraph"}}});
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    s->saveAllPages({});
    QCOMPARE(pages.count(), 1);
    QCOMPARE(s.count("pages"), 0);
    QCOMPARE(s.count("blocks"), 0);
    QCOMPARE(s.count("deleted_pages"), 30);
    // All thirty tombstones share a single time, so the save counts as one deletion.
    QCOMPARE(s.scalar("SELECT COUNT(DISTINCT deleted_at) FROM deleted_pages").toInt(), 1);
}

// Lets a save fail after it has already deleted and updated rows, and checks that none of that
// work remains.
void TestTreeSave::failureMidwayLeavesTheDatabaseAsItWas()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList tree = makeTree(s, 2000);
    // Page 5 is the one left out below, so its block shows whether the rollback restores blocks
    // along with pages.
    s->saveBlocksForPage(idAt(5), {QVariantMap{{"blockId", "b-5"}, {"blockType", "paragraph"}, {"content", "x"}}});
    // A journal row from before the save, for a page the list does not change. It has to survive
    // the rollback as it was.
    s.exec("INSERT INTO pending_page_sync (page_id, base_updated_at, base_content_markdown, updated_at) "
           "VALUES (?, '', '', ?)", {idAt(9), kStoredTime});
    // The 1500th page refuses any update.
    s.exec(QStringLiteral("CREATE TRIGGER refuse_update BEFORE UPDATE ON pages WHEN OLD.id = '%1' "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END").arg(idAt(1500)));
    // Taken after all preparations, the trigger included, so that only the save itself can cause a
    // difference.
    const QStringList before = snapshot(s);

    // A deletion, done before the entries are written, and four renames,
    // the third of which fails.
    for (int i : {10, 1000, 1500, 1900}) {
        // toMap() returns a copy, so the altered entry has to be put back into the list.
        QVariantMap e = tree[i].toMap();
        e.insert("title", QStringLiteral("moved %1").arg(i));
        tree[i] = e;
    }
    // Done after the renames, because it shifts the later entries by one place: tree[1500] would
    // then be page 1501, which the trigger does not refuse.
    tree.removeAt(5);
    tree << entry(QStringLiteral("brand-new"), QStringLiteral("nb"), QStringLiteral("New"), QString(), 1, 9999);

    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);
    // The warning is expected, and the test also fails if it does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to update page:.*refused by test")));
    s->saveAllPages(tree);
    // The failure reaches the caller only through this signal, and just once for the whole save.
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().startsWith(QStringLiteral("Failed to save pages: ")));
    QCOMPARE(snapshot(s), before);
}

// Saves a list for notebook A that also names two pages stored in B, and checks which of them
// change notebook.
void TestTreeSave::notebookSaveTouchesOnlyThatNotebook()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, updated_at) VALUES "
           "('a1', 'A', 'A one', '2020-01-01 00:00:00.000'), ('a2', 'A', 'A two', '2020-01-01 00:00:00.000'), "
           "('b1', 'B', 'B one', '2020-01-01 00:00:00.000'), ('b2', 'B', 'B two', '2020-01-01 00:00:00.000')");
    QVariantList listForA{
        // Stored in B and equal in every compared value: stays in B.
        QVariantMap{{"pageId", "b1"}, {"notebookId", "ignored"}, {"title", "B one"}, {"depth", 0}, {"sortOrder", 0}},
        // Stored in B with a new title: moves to A.
        QVariantMap{{"pageId", "b2"}, {"title", "B two, renamed"}, {"depth", 0}, {"sortOrder", 0}},
        QVariantMap{{"pageId", "a1"}, {"title", "A one"}, {"depth", 0}, {"sortOrder", 0}},
    };
    // The argument decides the notebook, not the entry: b2 moves to A because its title changed,
    // while b1 is equal in title, depth and order and so is not written. a2 is in A but not in the
    // list, so it is deleted.
    s->savePagesForNotebook(QStringLiteral("A"), listForA);
    QCOMPARE(s.count("pages", "id = 'a2'"), 0);
    QCOMPARE(s.count("deleted_pages", "page_id = 'a2'"), 1);
    QCOMPARE(s.pageColumn("b1", "notebook_id"), QStringLiteral("B"));
    QCOMPARE(s.pageColumn("b2", "notebook_id"), QStringLiteral("A"));
    // An equal entry leaves even the time alone.
    QCOMPARE(s.pageColumn("a1", "updated_at"), QStringLiteral("2020-01-01 00:00:00.000"));

    // B now holds only b1, which the empty list deletes. The two pages left are a1 and b2, both in
    // A.
    s->savePagesForNotebook(QStringLiteral("B"), {});
    QCOMPARE(s.count("pages", "notebook_id = 'B'"), 0);
    QCOMPARE(s.count("pages"), 2);
    QCOMPARE(s.count("deleted_pages", "page_id = 'b1'"), 1);
}

// A store that was only constructed must ignore both saves. An empty list on a ready store does
// emit pagesChanged, so the silence here comes from the store not being ready.
void TestTreeSave::storeNotReady()
{
    vorn::ui::DataStore store;
    QSignalSpy pages(&store, &vorn::ui::DataStore::pagesChanged);
    store.saveAllPages({});
    store.savePagesForNotebook(QStringLiteral("A"), {});
    QCOMPARE(pages.count(), 0);
}

QTEST_GUILESS_MAIN(TestTreeSave)
#include "tst_treesave.moc"
