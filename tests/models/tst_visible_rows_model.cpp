// The list's filter of the page tree: only rows not hidden under a folded row, kept in step without resets.

#include "PageTreeModel.h"
#include "VisibleRowsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using vorn::ui::PageTreeModel;
using vorn::ui::VisibleRowsModel;

namespace {

// The id doubles as the title, so rows can be found and compared by id. Every sortOrder is 0,
// which leaves the order of siblings to the "alphabetical" mode passed to rebuild().
QVariantMap page(const QString& id, const QString& notebookId, const QString& parentId)
{
    return {{"pageId", id}, {"title", id}, {"notebookId", notebookId}, {"parentId", parentId}, {"sortOrder", 0}};
}

// Notebook n: a > a1 > a11, a > a2; b. Outside notebooks: o.
void fill(PageTreeModel& model, const QVariantMap& expanded = {})
{
    // The empty notebook id puts "o" outside the notebook, and it comes out ahead of the notebook
    // row.
    const QVariantList pages{page("a", "n", ""), page("a1", "n", "a"), page("a11", "n", "a1"),
                             page("a2", "n", "a"), page("b", "n", ""),  page("o", "", "")};
    const QVariantList notebooks{QVariantMap{{"notebookId", "n"}, {"name", "N"}, {"sortOrder", 0}}};
    model.rebuild(pages, notebooks, expanded, QStringLiteral("alphabetical"));
}

// Reads the titles through the view's own indexes, so the result checks its row mapping as well as
// its row count.
QStringList shown(const VisibleRowsModel& view)
{
    QStringList titles;
    for (int i = 0; i < view.rowCount(); ++i)
        titles << view.index(i, 0).data(PageTreeModel::TitleRole).toString();
    return titles;
}

// Searches the whole tree, hidden rows included, and returns a tree index, not a view index. The
// first match wins, so titles must be unique.
int rowOf(const PageTreeModel& model, const QString& title)
{
    for (int i = 0; i < model.count(); ++i) {
        if (model.get(i).value("title").toString() == title)
            return i;
    }
    return -1;
}

// Passing true unfolds the row. The title must exist, because a -1 from rowOf() would go straight
// into setProperty(). The refresh follows the edit so that the rows below take on the new state
// before the view is checked.
void fold(PageTreeModel& model, const QString& title, bool expanded)
{
    model.setProperty(rowOf(model, title), QStringLiteral("expanded"), expanded);
    model.refreshDerivedState();
}

} // namespace

class TestVisibleRowsModel : public QObject {
    Q_OBJECT

private slots:
    void followsFoldsWithoutReset();
    void followsRebuildInsertAndRemove();
    void mapsBetweenViewAndTree();
    void exposesTheTreeRolesAndTreeIndex();
};

void TestVisibleRowsModel::followsFoldsWithoutReset()
{
    PageTreeModel tree;
    VisibleRowsModel view;
    // The tester is attached before the tree is set, so it also watches the view while it is
    // connected and first filled.
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.setTreeModel(&tree);
    fill(tree);
    QCOMPARE(shown(view), (QStringList{"o", "N", "a", "a1", "a11", "a2", "b"}));

    // The spies start after the fill, so only the changes caused by folding are counted.
    QSignalSpy resets(&view, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&view, &QAbstractItemModel::rowsRemoved);
    QSignalSpy counts(&view, &VisibleRowsModel::countChanged);
    fold(tree, "a1", false);
    QCOMPARE(shown(view), (QStringList{"o", "N", "a", "a1", "a2", "b"}));
    // Folding the notebook hides everything below it at any depth, taking the view from 6 rows to
    // 2.
    fold(tree, "N", false);
    QCOMPARE(shown(view), (QStringList{"o", "N"}));
    // Unfolding the notebook shows again only what a1's fold leaves visible.
    fold(tree, "N", true);
    QCOMPARE(shown(view), (QStringList{"o", "N", "a", "a1", "a2", "b"}));
    fold(tree, "a1", true);
    QCOMPARE(view.count(), 7);
    QCOMPARE(resets.count(), 0);
    // These are lower bounds, since one fold may be reported in several pieces. The two folds each
    // remove rows, and the count runs 7, 6, 2, 6, 7, which is four changes.
    QVERIFY(removed.count() >= 2);
    QVERIFY(counts.count() >= 4);
}

void TestVisibleRowsModel::followsRebuildInsertAndRemove()
{
    PageTreeModel tree;
    VisibleRowsModel view;
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.setTreeModel(&tree);
    // Stored folding comes through the rebuild.
    fill(tree, {{"page:a", false}});
    QCOMPARE(shown(view), (QStringList{"o", "N", "a", "b"}));

    // A row inserted under the folded page stays out of the view.
    tree.insert(rowOf(tree, "a") + 1, {{"kind", "page"}, {"pageId", "new"}, {"title", "new"}, {"depth", 2},
                                       {"notebookId", "n"}, {"parentId", "a"}});
    tree.refreshDerivedState();
    QCOMPARE(shown(view), (QStringList{"o", "N", "a", "b"}));
    // The row goes in at the end, after "b", at depth 1 under the open notebook, so it is visible.
    tree.insert(tree.count(), {{"kind", "page"}, {"pageId", "z"}, {"title", "z"}, {"depth", 1}, {"notebookId", "n"}});
    tree.refreshDerivedState();
    QCOMPARE(shown(view), (QStringList{"o", "N", "a", "b", "z"}));

    // The five rows are "a", "new", "a1", "a11" and "a2", which lie next to each other in the
    // tree. Four were already hidden, so the view loses only "a".
    tree.remove(rowOf(tree, "a"), 5);
    tree.refreshDerivedState();
    QCOMPARE(shown(view), (QStringList{"o", "N", "b", "z"}));
    tree.clear();
    QCOMPARE(view.count(), 0);
}

void TestVisibleRowsModel::mapsBetweenViewAndTree()
{
    PageTreeModel tree;
    VisibleRowsModel view;
    view.setTreeModel(&tree);
    fill(tree);
    // With "a" folded, the tree order o, N, a, a1, a11, a2, b puts "b" at tree row 6 but view row
    // 3. "a" is at 2 in both.
    fold(tree, "a", false);
    const int a = rowOf(tree, "a");
    const int b = rowOf(tree, "b");
    QCOMPARE(view.viewIndexForTreeIndex(a), 2);
    QCOMPARE(view.viewIndexForTreeIndex(b), 3);
    QCOMPARE(view.treeIndexForViewIndex(3), b);
    // Hidden rows and indices outside either model map to -1.
    QCOMPARE(view.viewIndexForTreeIndex(rowOf(tree, "a1")), -1);
    QCOMPARE(view.viewIndexForTreeIndex(-1), -1);
    QCOMPARE(view.viewIndexForTreeIndex(tree.count()), -1);
    QCOMPARE(view.treeIndexForViewIndex(view.count()), -1);
    QCOMPARE(view.treeIndexForViewIndex(-1), -1);
}

void TestVisibleRowsModel::exposesTheTreeRolesAndTreeIndex()
{
    PageTreeModel tree;
    VisibleRowsModel view;
    view.setTreeModel(&tree);
    fill(tree);
    fold(tree, "N", false);
    const QHash<int, QByteArray> names = view.roleNames();
    // This check must come before the lookup below, because key() returns 0 for a missing name,
    // and 0 is a valid role.
    QVERIFY(names.values().contains("treeIndex"));
    QVERIFY(names.values().contains("rowVisible"));
    const int treeIndexRole = names.key("treeIndex");
    // With the notebook folded, the view holds only "o" and "N", so view row 1 is the notebook.
    QCOMPARE(view.index(1, 0).data(treeIndexRole).toInt(), rowOf(tree, "N"));
    QCOMPARE(view.index(1, 0).data(PageTreeModel::KindRole).toString(), QStringLiteral("notebook"));
}

QTEST_GUILESS_MAIN(TestVisibleRowsModel)
#include "tst_visible_rows_model.moc"
