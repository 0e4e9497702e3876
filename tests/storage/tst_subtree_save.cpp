// Subtree deletes and moves: exactly the stored subtree changes, in one transaction, journalled and tombstoned.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTest>

using pages_test::TestStore;

namespace {

// Runs deletePageSubtrees and movePageSubtree on a small page tree and compares the database rows
// before and after. makeFixture gives every page this same update time, so a page with any other
// time has been written by the call under test. The success tests check ids, columns, tombstones
// and journal rows one by one. The refusal and failure tests take a snapshot of four tables and
// demand that it is unchanged afterwards. Signal spies are created after the fixture is filled, so
// they count only what the call itself emits.
const QString kStoredTime = QStringLiteral("2020-05-05 05:05:05.000");

// Notebook A: a > a1 > a11, a > a2; b. Notebook B: c. Outside notebooks: o.
// "orphan" names a parent no stored page has.
void makeFixture(TestStore& s)
{
    // Each row lists id, notebook, parent, depth and sort order. Top pages of a notebook have
    // depth 1, while a page outside notebooks has depth 0.
    s.clearPages();
    const QList<QStringList> rows = {
        {"a", "A", "", "1", "1"},  {"a1", "A", "a", "2", "1"}, {"a11", "A", "a1", "3", "1"},
        {"a2", "A", "a", "2", "2"}, {"b", "A", "", "1", "2"},   {"c", "B", "", "1", "1"},
        {"o", "", "", "0", "1"},    {"lost", "A", "orphan", "2", "7"},
    };
    for (const QStringList& r : rows) {
        // An empty parent is bound as NULL, whereas an empty notebook stays an empty string.
        s.exec("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
               "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {r[0], r[1], QStringLiteral("T ") + r[0], r[2].isEmpty() ? QVariant() : QVariant(r[2]),
                QStringLiteral("text ") + r[0], r[3].toInt(), r[4].toInt(), kStoredTime});
    }
}

// Sorted by id, so the expected lists in the data rows must be in alphabetical order too.
QStringList storedIds(TestStore& s)
{
    QStringList ids;
    QSqlQuery q = s.exec(QStringLiteral("SELECT id FROM pages ORDER BY id"));
    while (q.next())
        ids << q.value(0).toString();
    return ids;
}

// Turns every column of the four tables into text, one string per row. Sorting by key makes two
// snapshots comparable, and NULL is written differently from an empty string so that a change
// between the two shows up.
QStringList snapshot(TestStore& s)
{
    QStringList rows;
    for (const QString& sql :
         {QStringLiteral("SELECT * FROM pages ORDER BY id"), QStringLiteral("SELECT * FROM blocks ORDER BY id"),
          QStringLiteral("SELECT * FROM deleted_pages ORDER BY page_id"),
          QStringLiteral("SELECT * FROM pending_page_sync ORDER BY page_id")}) {
        QSqlQuery q = s.exec(sql);
        while (q.next()) {
            QStringList cols;
            // The column count comes from the result itself, so columns added to a table later are
            // compared as well.
            for (int c = 0; c < q.record().count(); ++c)
                cols << (q.value(c).isNull() ? QStringLiteral("<null>") : q.value(c).toString());
            rows << cols.join(QLatin1Char('|'));
        }
    }
    return rows;
}

} // namespace

// Each test opens its own TestStore and fills it with makeFixture, so no test relies on pages left
// by another.
class TestSubtreeSave : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so the environment is ready before the first
    // TestStore is built.
    void initTestCase() { pages_test::prepareEnvironment(); }

    void deleteRemovesTheStoredSubtree_data();
    void deleteRemovesTheStoredSubtree();
    void deleteFailureChangesNothing();
    void move_data();
    void move();
    void refusedMoveWritesNothing_data();
    void refusedMoveWritesNothing();
    void moveFailureChangesNothing();
};

void TestSubtreeSave::deleteRemovesTheStoredSubtree_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("two levels") << QStringList{"a"} << QStringList{"b", "c", "lost", "o"};
    QTest::newRow("inner page") << QStringList{"a1"} << QStringList{"a", "a2", "b", "c", "lost", "o"};
    // a11 is already covered by a, and must still end up with exactly one tombstone; c shows that
    // one call may span notebooks.
    QTest::newRow("page and its own child once") << QStringList{"a", "a11", "c"} << QStringList{"b", "lost", "o"};
    // Ids that match nothing are not an error: the call still returns true and announces one
    // change.
    QTest::newRow("unknown id deletes nothing") << QStringList{"nope", ""}
                                                << QStringList{"a", "a1", "a11", "a2", "b", "c", "lost", "o"};
    // A page stored under a parent the store no longer has is its own root.
    QTest::newRow("orphan") << QStringList{"lost"} << QStringList{"a", "a1", "a11", "a2", "b", "c", "o"};
}

void TestSubtreeSave::deleteRemovesTheStoredSubtree()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, remaining);
    TestStore s;
    QVERIFY(s.ready);
    makeFixture(s);
    // The deepest page gets a block and a waiting journal row, so deleting it through an ancestor
    // must clear those as well.
    s->saveBlocksForPage("a11", {QVariantMap{{"blockId", "b-a11"}, {"blockType", "paragraph"}, {"content", "x"}}});
    s.exec("INSERT INTO pending_page_sync (page_id, base_updated_at, base_content_markdown, updated_at) "
           "VALUES ('a11', '', '', ?)", {kStoredTime});
    // Taken before the delete, because afterwards the removed ids could no longer be listed.
    const QStringList before = storedIds(s);

    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QVERIFY(s->deletePageSubtrees(ids));
    QCOMPARE(pages.count(), 1);
    QCOMPARE(storedIds(s), remaining);
    for (const QString& id : before) {
        const bool gone = !remaining.contains(id);
        // Exactly one tombstone for each removed page and none for a page that stays.
        QCOMPARE(s.count("deleted_pages", "page_id = ?", {id}), gone ? 1 : 0);
        if (gone)
            QCOMPARE(s.count("pending_page_sync", "page_id = ?", {id}), 0);
    }
    QCOMPARE(s.count("blocks", "page_id = 'a11'"), remaining.contains("a11") ? 1 : 0);
    // Pages that stay are not written.
    QCOMPARE(s.count("pages", "updated_at <> ?", {kStoredTime}), 0);
}

void TestSubtreeSave::deleteFailureChangesNothing()
{
    TestStore s;
    QVERIFY(s.ready);
    makeFixture(s);
    // The trigger refuses a page two levels below the one being deleted. In SQLite, ABORT undoes
    // only the failing statement and leaves the transaction open, so rows removed earlier return
    // only if the store rolls back.
    s.exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON pages WHEN OLD.id = 'a11' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const QStringList before = snapshot(s);
    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    // Must be registered before the call. It also makes the test fail if the warning never
    // appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to delete page:.*refused by test")));
    QVERIFY(!s->deletePageSubtrees({"a"}));
    QCOMPARE(errors.count(), 1);
    // The tree that removed its rows reloads what is really stored.
    QCOMPARE(pages.count(), 1);
    QCOMPARE(snapshot(s), before);
}

void TestSubtreeSave::move_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("notebook");
    // id:notebook:parent:depth:sortOrder for every page that must change.
    QTest::addColumn<QStringList>("changed");
    // Only the moved page gets a new parent and sort order. Its descendants keep both but take
    // over notebook B and shift by the same depth: a goes from 1 to 2, so a11 goes from 3 to 4.
    // The notebook argument is empty here, so B comes from the new parent.
    QTest::newRow("onto a page of another notebook")
        << "a" << "c" << "" << QStringList{"a:B:c:2:1", "a1:B:a:3:1", "a11:B:a1:4:1", "a2:B:a:3:2"};
    // Without a parent the page becomes a top page at depth 1. c already holds position 1 in
    // notebook B, so a1 gets 2, and a2, left behind, is not renumbered.
    QTest::newRow("onto a notebook row") << "a1" << "" << "B" << QStringList{"a1:B::1:2", "a11:B:a1:2:1"};
    // With neither parent nor notebook the depth starts at 0, and a1 lines up behind o at position
    // 2.
    QTest::newRow("outside notebooks") << "a1" << "" << "" << QStringList{"a1:::0:2", "a11::a1:1:1"};
    // a1 and a2 hold positions 1 and 2 under a, so b gets 3.
    QTest::newRow("last among new siblings") << "b" << "a" << "" << QStringList{"b:A:a:2:3"};
    // Dropped on its own parent while already last: nothing to write.
    QTest::newRow("already last") << "a2" << "a" << "" << QStringList{};
}

void TestSubtreeSave::move()
{
    QFETCH(QString, page);
    QFETCH(QString, parent);
    QFETCH(QString, notebook);
    QFETCH(QStringList, changed);
    TestStore s;
    QVERIFY(s.ready);
    makeFixture(s);

    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QVERIFY(s->movePageSubtree(page, parent, notebook));
    // One signal for the whole move, however many pages it touches, and also when nothing had to
    // be written.
    QCOMPARE(pages.count(), 1);
    QStringList changedIds;
    for (const QString& c : changed) {
        // Empty parts are kept by split, so a1:::0:2 still yields five fields, with notebook and
        // parent empty.
        const QStringList f = c.split(QLatin1Char(':'));
        changedIds << f[0];
        QCOMPARE(s.pageColumn(f[0], "notebook_id"), f[1]);
        QCOMPARE(s.pageColumn(f[0], "parent_id"), f[2]);
        QCOMPARE(s.pageColumn(f[0], "depth"), f[3]);
        QCOMPARE(s.pageColumn(f[0], "sort_order"), f[4]);
        QVERIFY(s.pageColumn(f[0], "updated_at") > kStoredTime);
        // The journal keeps the update time from before the move as its base, not the new one.
        QCOMPARE(s.journalRow(f[0]).value("base_updated_at").toString(), kStoredTime);
    }
    changedIds.sort();
    QStringList written;
    // Finds every written page, including one that the data row does not list, so an unneeded
    // write fails the test.
    QSqlQuery q = s.exec("SELECT id FROM pages WHERE updated_at <> ? ORDER BY id", {kStoredTime});
    while (q.next())
        written << q.value(0).toString();
    QCOMPARE(written, changedIds);
    // One journal row for each written page and no others. The cast is needed because QCOMPARE
    // wants the same type on both sides.
    QCOMPARE(s.count("pending_page_sync"), static_cast<int>(changedIds.size()));
    QCOMPARE(s.pageColumn("a", "content_markdown"), QStringLiteral("text a"));
    QCOMPARE(s.count("deleted_pages"), 0);
}

void TestSubtreeSave::refusedMoveWritesNothing_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("parent");
    QTest::newRow("onto itself") << "a" << "a";
    // a11 lies below a1, which lies below a, so this move would close a loop cut off from every
    // top page.
    QTest::newRow("into its own subtree") << "a" << "a11";
    QTest::newRow("unknown page") << "gone" << "c";
    // Accepting this would create another page whose parent is not stored, like lost in the
    // fixture.
    QTest::newRow("parent deleted meanwhile") << "a" << "gone";
}

void TestSubtreeSave::refusedMoveWritesNothing()
{
    QFETCH(QString, page);
    QFETCH(QString, parent);
    TestStore s;
    QVERIFY(s.ready);
    makeFixture(s);
    const QStringList before = snapshot(s);
    QVERIFY(!s->movePageSubtree(page, parent, QString()));
    QCOMPARE(snapshot(s), before);
}

void TestSubtreeSave::moveFailureChangesNothing()
{
    TestStore s;
    QVERIFY(s.ready);
    makeFixture(s);
    // The refused page is a descendant, so the move fails on a row other than the one named in the
    // call.
    s.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON pages WHEN OLD.id = 'a11' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const QStringList before = snapshot(s);
    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to move page:.*refused by test")));
    QVERIFY(!s->movePageSubtree("a", "c", QString()));
    QCOMPARE(errors.count(), 1);
    // The snapshot includes the journal, so neither new positions nor journal rows may remain from
    // the part of the move that succeeded.
    QCOMPARE(snapshot(s), before);
}

QTEST_GUILESS_MAIN(TestSubtreeSave)
#include "tst_subtree_save.moc"
