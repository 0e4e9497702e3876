// The page tree model: its row record and list operations, the flattened and sorted rebuild of notebooks and pages, and the derived visibility.

#include "DataStore.h"
#include "PageTreeModel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using vorn::ui::PageTreeModel;

namespace {

// Holds a model with Qt's consistency checker attached, so a wrong begin or end signal, index or
// row count during an operation fails the running test even where the test itself does not look.
// The model is declared first because the tester is given its address and has to be destroyed
// before it.
struct Fixture {
    PageTreeModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// Sort order and both times are the same for these pages, so their order is settled by the title
// and then by the page id, whatever the sort mode.
QVariantMap page(const QString& id, const QString& title, const QString& notebookId = {},
                 const QString& parentId = {})
{
    return {{"pageId", id}, {"title", title}, {"notebookId", notebookId}, {"parentId", parentId},
            {"sortOrder", 0}, {"createdAt", "2024-01-01 00:00:00.000"},
            {"updatedAt", "2024-01-01 00:00:00.000"}};
}

QVariantMap timedPage(const QString& id, const QString& title, const QString& updatedAt,
                      const QString& createdAt, int sortOrder = 0)
{
    QVariantMap p = page(id, title);
    p["updatedAt"] = updatedAt;
    p["createdAt"] = createdAt;
    p["sortOrder"] = sortOrder;
    // A null time removes the key altogether, which gives a page that lacks the field instead of
    // one that holds an empty value.
    if (updatedAt.isNull())
        p.remove("updatedAt");
    return p;
}

QVariantMap notebook(const QString& id, const QString& name)
{
    return {{"notebookId", id}, {"name", name}, {"sortOrder", 0},
            {"createdAt", "2024-01-01 00:00:00.000"}, {"updatedAt", "2024-01-01 00:00:00.000"}};
}

// One line per row: depth, then the title, then a mark for notebooks.
QStringList outline(const PageTreeModel& model)
{
    QStringList out;
    for (int i = 0; i < model.count(); ++i) {
        const QVariantMap row = model.get(i);
        QString line = QString::number(row["depth"].toInt()) + " " + row["title"].toString();
        if (row["kind"] == "notebook")
            line += " [nb]";
        out << line;
    }
    return out;
}

// Reads one boolean key from each row in order. A misspelt key would read as false throughout,
// because a missing value converts to false.
QList<bool> column(const PageTreeModel& model, const char* key)
{
    QList<bool> out;
    for (int i = 0; i < model.count(); ++i)
        out << model.get(i).value(key).toBool();
    return out;
}

// Rows straight from depths, with "c" marking a collapsed row.
void insertDepths(PageTreeModel& model, const QStringList& depths)
{
    for (const QString& d : depths) {
        // "1c" becomes depth 1 with expanded false, and plain "1" is expanded. Nothing is derived
        // here, so a test that looks at rowVisible or hasChildren must call refreshDerivedState()
        // afterwards.
        const bool collapsed = d.endsWith('c');
        model.append({{"pageId", "p" + QString::number(model.count())},
                      {"depth", QString(d).remove('c').toInt()},
                      {"expanded", !collapsed}});
    }
}

} // namespace

// Covers the model in three layers. Single rows are read from maps and edited one role at a time.
// A rebuild then turns flat lists of pages and notebooks, given directly or read from a DataStore,
// into rows in display order with a depth each. From the depths and the expanded flags the model
// finally derives rowVisible and hasChildren. List edits leave that last step to
// refreshDerivedState(), while a rebuild and the fold methods do it themselves, and signal spies
// check that listeners hear of a change once and with the right roles.
class TestPageTreeModel : public QObject {
    Q_OBJECT

private slots:
    // Rows and list operations
    void readingAMap_data();
    void readingAMap();
    void getGivesAllTwelveKeys();
    void insertClampsThePosition();
    void setPropertyWritesOneRole();
    void setPropertyIgnoresUnknownNamesAndRows();
    void remove_data();
    void remove();
    void clearOfAnEmptyModelIsSilent();
    void dataAndRoleNames();

    // Rebuild
    void rebuildOrdersTheTree_data();
    void rebuildOrdersTheTree();
    void rebuildOfNothingStillResets();
    void rebuildKeepsParentIdOfPagesPlacedAtTheTop();
    void rebuildSurvivesMalformedInput_data();
    void rebuildSurvivesMalformedInput();
    void rebuildSurvivesADeepChain();
    void alphabeticalOrderAgreesWithTheComparator();
    void expansionStateComesFromTheMap();
    void staticHelpers();
    void timestampOrderFallsBackToTitleThenSortOrder();
    void rebuildFromStoreReadsTheStore();
    void loadRebuildsOnlyWhenTheStoreChanged_data();
    void loadRebuildsOnlyWhenTheStoreChanged();
    void storedExpansionMapFollowsFoldsAndRoundTrips();
    void pageListEntriesAndLookup();

    // Derived state
    void derivedState_data();
    void derivedState();
    void derivedStateAfterRebuildIsQuiet();
};

// Missing keys give a visible, expanded page at depth 0 without children.
void TestPageTreeModel::readingAMap_data()
{
    QTest::addColumn<QVariantMap>("input");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<bool>("hasChildren");
    QTest::addColumn<bool>("rowVisible");

    QTest::newRow("no keys") << QVariantMap{} << "page" << "" << 0 << true << false << true;
    // The kind is matched exactly, case included. Whatever is not "notebook" is read as a page.
    QTest::newRow("capital Notebook") << QVariantMap{{"kind", "Notebook"}} << "page" << "" << 0 << true << false << true;
    QTest::newRow("folder") << QVariantMap{{"kind", "folder"}} << "page" << "" << 0 << true << false << true;
    // A negative depth is raised to 0.
    QTest::newRow("notebook at negative depth")
        << QVariantMap{{"kind", "notebook"}, {"depth", -2}} << "notebook" << "" << 0 << true << false << true;
    QTest::newRow("name without title") << QVariantMap{{"name", "Work"}} << "page" << "Work" << 0 << true << false << true;
    // The name is used just when the title key is absent. A title that is present but empty still
    // wins.
    QTest::newRow("empty title wins over name")
        << QVariantMap{{"title", ""}, {"name", "Work"}} << "page" << "" << 0 << true << false << true;
    QTest::newRow("flags given")
        << QVariantMap{{"expanded", false}, {"hasChildren", true}, {"rowVisible", false}, {"depth", 3}}
        << "page" << "" << 3 << false << true << false;
}

void TestPageTreeModel::readingAMap()
{
    QFETCH(QVariantMap, input);
    const PageTreeModel::TreeRow row = PageTreeModel::fromVariantMap(input);
    QTEST(row.kind, "kind");
    QTEST(row.title, "title");
    QTEST(row.depth, "depth");
    QTEST(row.expanded, "expanded");
    QTEST(row.hasChildren, "hasChildren");
    QTEST(row.rowVisible, "rowVisible");
}

void TestPageTreeModel::getGivesAllTwelveKeys()
{
    Fixture f;
    f.model.append({{"title", "only a title"}});
    const QVariantMap row = f.model.get(0);
    // A row has the full set of keys even if it was built from one, so scripts can read a field
    // without testing for it first.
    QCOMPARE(row.size(), 12);
    for (const char* key : {"kind", "pageId", "notebookId", "title", "parentId", "expanded", "depth",
                            "sortOrder", "createdAt", "updatedAt", "hasChildren", "rowVisible"})
        QVERIFY2(row.contains(key), key);
    QCOMPARE(row["title"].toString(), QString("only a title"));
    // An index before the first or after the last row gives an empty map, not a row of defaults.
    QVERIFY(f.model.get(-1).isEmpty());
    QVERIFY(f.model.get(1).isEmpty());
}

// Positions outside the list are pulled to the nearest end: -5 becomes 0 and 1000 becomes the row
// count.
void TestPageTreeModel::insertClampsThePosition()
{
    Fixture f;
    for (const char* t : {"a", "b", "c"})
        f.model.append({{"title", t}});
    // The spy starts after the three appends, so the expected count of 2 belongs to the two
    // inserts.
    QSignalSpy counted(&f.model, &PageTreeModel::countChanged);
    f.model.insert(-5, {{"title", "first"}});
    f.model.insert(1000, {{"title", "last"}});
    QCOMPARE(outline(f.model), QStringList({"0 first", "0 a", "0 b", "0 c", "0 last"}));
    QCOMPARE(counted.count(), 2);
}

void TestPageTreeModel::setPropertyWritesOneRole()
{
    Fixture f;
    insertDepths(f.model, {"0", "1"});
    f.model.refreshDerivedState();
    // Created after the refresh, whose own dataChanged would otherwise be counted.
    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);

    // Writing the expanded flag announces that role alone and leaves the row below visible. It is
    // hidden once refreshDerivedState() runs, which lets a caller make several writes and derive
    // once.
    f.model.setProperty(0, "expanded", false);
    QCOMPARE(data.count(), 1);
    QCOMPARE(data.first().at(2).value<QList<int>>(), QList<int>{PageTreeModel::ExpandedRole});
    QCOMPARE(column(f.model, "rowVisible"), QList<bool>({true, true}));
    f.model.refreshDerivedState();
    QCOMPARE(column(f.model, "rowVisible"), QList<bool>({true, false}));

    data.clear();
    // Writing a value the row already has is announced again; there is no comparison with the old
    // one.
    f.model.setProperty(1, "title", "same");
    f.model.setProperty(1, "title", "same");
    QCOMPARE(data.count(), 2);

    // Values written here pass the same rules as in fromVariantMap(): an unknown kind becomes
    // "page" and a negative depth becomes 0.
    f.model.setProperty(1, "kind", "Notebook");
    QCOMPARE(f.model.get(1)["kind"].toString(), QString("page"));
    f.model.setProperty(1, "depth", -4);
    QCOMPARE(f.model.get(1)["depth"].toInt(), 0);
    QCOMPARE(f.model.get(0)["hasChildren"].toBool(), true); // not re-derived
}

void TestPageTreeModel::setPropertyIgnoresUnknownNamesAndRows()
{
    Fixture f;
    f.model.append({{"title", "a"}});
    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);
    f.model.setProperty(0, "Title", "b");
    // "name" is understood when a map is read, but it is not a role name and so cannot be written.
    f.model.setProperty(0, "name", "b");
    f.model.setProperty(1, "title", "b");
    f.model.setProperty(-1, "title", "b");
    // The display role can be read as the title, yet writing goes through the model's own roles. A
    // refused write returns false and sends no signal.
    QVERIFY(!f.model.setData(f.model.index(0), "b", Qt::DisplayRole));
    QVERIFY(!f.model.setData(f.model.index(0), "b", Qt::EditRole));
    QVERIFY(!f.model.setData(QModelIndex(), "b", PageTreeModel::TitleRole));
    QCOMPARE(data.count(), 0);
    QCOMPARE(f.model.get(0)["title"].toString(), QString("a"));
}

void TestPageTreeModel::remove_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("left");

    // Rows 2, 3 and 4 go, as the count of 10 is cut to what is there, and 2 of the 5 rows are
    // left.
    QTest::newRow("run past the end") << 2 << 10 << 2;
    QTest::newRow("one row") << 0 << 1 << 4;
    QTest::newRow("index at the end") << 5 << 1 << 5;
    QTest::newRow("count zero") << 0 << 0 << 5;
    QTest::newRow("negative index") << -1 << 1 << 5;
}

void TestPageTreeModel::remove()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(int, left);
    Fixture f;
    insertDepths(f.model, {"0", "0", "0", "0", "0"});
    QSignalSpy counted(&f.model, &PageTreeModel::countChanged);
    f.model.remove(index, count);
    QCOMPARE(f.model.count(), left);
    // A call that removes nothing must not announce a new count.
    QCOMPARE(counted.count(), left == 5 ? 0 : 1);
}

void TestPageTreeModel::clearOfAnEmptyModelIsSilent()
{
    Fixture f;
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy counted(&f.model, &PageTreeModel::countChanged);
    f.model.clear();
    // Clearing an empty model sends no signals, so a view is not reset for nothing. Further down,
    // one append and one clear bring the count signals to 2 but the resets to just 1.
    QCOMPARE(reset.count(), 0);
    QCOMPARE(counted.count(), 0);
    f.model.append({});
    f.model.clear();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(counted.count(), 2);
}

void TestPageTreeModel::dataAndRoleNames()
{
    Fixture f;
    f.model.append({{"title", "Shown"}, {"sortOrder", 7}});
    QCOMPARE(f.model.data(f.model.index(0), Qt::DisplayRole).toString(), QString("Shown"));
    QCOMPARE(f.model.data(f.model.index(0), PageTreeModel::SortOrderRole).toInt(), 7);
    QVERIFY(!f.model.data(f.model.index(0), Qt::EditRole).isValid());
    // The roles run from 257, one above Qt::UserRole, to 268, so 269 is the first number past
    // them.
    QVERIFY(!f.model.data(f.model.index(0), 269).isValid());
    const QHash<int, QByteArray> names = f.model.roleNames();
    QCOMPARE(names.size(), 12);
    // The display role is readable but has no name of its own, as it repeats the title.
    QVERIFY(!names.contains(Qt::DisplayRole));
    QCOMPARE(names.value(257), QByteArray("kind"));
    QCOMPARE(names.value(262), QByteArray("expanded"));
    QCOMPARE(names.value(268), QByteArray("rowVisible"));
    // Looks each name up again to show that the table of names and roleForPropertyName() agree.
    // setProperty() from script depends on that match.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        QCOMPARE(PageTreeModel::roleForPropertyName(QString::fromUtf8(it.value())), it.key());
}

// Pages outside a notebook come first, then the notebooks by name, each followed by its pages one
// level deeper. Siblings are sorted among themselves, and a page's whole subtree comes before its
// next sibling.
void TestPageTreeModel::rebuildOrdersTheTree_data()
{
    QTest::addColumn<QVariantList>("pages");
    QTest::addColumn<QVariantList>("notebooks");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("expected");

    const QVariantList mixed{page("p1", "Zed"), page("p2", "alpha", "n1"), page("p3", "Beta")};
    const QVariantList books{notebook("n1", "Work")};
    // These pages share their times, so both timestamp modes fall back to the title and give the
    // alphabetical order too.
    for (const char* mode : {"alphabetical", "updatedAt", "createdAt"})
        QTest::newRow(qPrintable(QString("loose pages first, ") + mode))
            << mixed << books << mode << QStringList({"0 Beta", "0 Zed", "0 Work [nb]", "1 alpha"});

    QTest::newRow("notebooks case-insensitively")
        << QVariantList{} << QVariantList{notebook("n1", "b"), notebook("n2", "A")} << "alphabetical"
        << QStringList({"0 A [nb]", "0 b [nb]"});

    {
        // The two titles differ just in case and compare as equal, so the page id decides: a-id
        // comes before b-id although it is given second.
        QVariantMap upper = page("b-id", "Notes");
        QVariantMap lower = page("a-id", "notes");
        QTest::newRow("equal titles by page id")
            << QVariantList{upper, lower} << QVariantList{} << "alphabetical"
            << QStringList({"0 notes", "0 Notes"});
    }

    // Each mode orders this set differently. By update time it is May, February twice, January,
    // then the page without a time; by creation time "old" from March leads and the two ties from
    // 2023 end the list.
    const QVariantList timed{
        timedPage("t1", "old", "2024-01-01 10:00:00.000", "2024-03-01 00:00:00.000"),
        timedPage("t2", "new", "2024-05-01 10:00:00.000", "2024-01-01 00:00:00.000"),
        timedPage("t3", "never", QString(), "2024-02-01 00:00:00.000"),
        timedPage("t4", "tie", "2024-02-01 10:00:00.000", "2023-01-01 00:00:00.000", 2),
        timedPage("t5", "tie", "2024-02-01 10:00:00.000", "2023-01-01 00:00:00.000", 1),
    };
    QTest::newRow("updatedAt: later first, missing last")
        << timed << QVariantList{} << "updatedAt"
        << QStringList({"0 new", "0 tie", "0 tie", "0 old", "0 never"});
    QTest::newRow("createdAt: later first")
        << timed << QVariantList{} << "createdAt"
        << QStringList({"0 old", "0 never", "0 new", "0 tie", "0 tie"});
    // Mode names are case-sensitive, and one that is not known falls back to the alphabetical
    // order.
    QTest::newRow("capitalised mode is alphabetical")
        << timed << QVariantList{} << "UpdatedAt"
        << QStringList({"0 never", "0 new", "0 old", "0 tie", "0 tie"});
    QTest::newRow("unknown mode is alphabetical")
        << timed << QVariantList{} << ""
        << QStringList({"0 never", "0 new", "0 old", "0 tie", "0 tie"});

    QTest::newRow("subtree before the next sibling")
        << QVariantList{page("b", "B", "n1"), page("a", "A", "n1"), page("a2", "A2", "n1", "a"),
                        page("a1", "A1", "n1", "a"), page("a11", "A11", "n1", "a1")}
        << books << "alphabetical"
        << QStringList({"0 Work [nb]", "1 A", "2 A1", "3 A11", "2 A2", "1 B"});

    // A parent counts just within the same notebook. Y names X, which lies in another one, so Y is
    // placed at the top of its own notebook at depth 1.
    QTest::newRow("parent in another notebook")
        << QVariantList{page("x", "X", "n1"), page("y", "Y", "n2", "x")}
        << QVariantList{notebook("n1", "One"), notebook("n2", "Two")} << "alphabetical"
        << QStringList({"0 One [nb]", "1 X", "0 Two [nb]", "1 Y"});
    // The same holds for a page without a notebook: Y stays at depth 0 and does not follow X into
    // Work.
    QTest::newRow("loose page whose parent lies in a notebook")
        << QVariantList{page("x", "X", "n1"), page("y", "Y", "", "x")} << books << "alphabetical"
        << QStringList({"0 Y", "0 Work [nb]", "1 X"});
    QTest::newRow("parent gone")
        << QVariantList{page("y", "Y", "n1", "gone"), page("z", "Z", "n1")} << books << "alphabetical"
        << QStringList({"0 Work [nb]", "1 Y", "1 Z"});

    // X names a notebook that is not in the list and is left out. So are the notebook without an
    // id, which nothing could refer to, and the element that is not a map.
    QTest::newRow("unknown notebook and notebook without id")
        << QVariantList{page("x", "X", "missing"), page("y", "Y", "n1")}
        << QVariantList{notebook("n1", "Work"), notebook("", "Nameless"), QVariant(42)} << "alphabetical"
        << QStringList({"0 Work [nb]", "1 Y"});
    // A notebook gets its row even with no pages in it.
    QTest::newRow("notebook without pages")
        << QVariantList{} << books << "alphabetical" << QStringList({"0 Work [nb]"});
}

void TestPageTreeModel::rebuildOrdersTheTree()
{
    QFETCH(QVariantList, pages);
    QFETCH(QVariantList, notebooks);
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);
    Fixture f;
    f.model.rebuild(pages, notebooks, {}, mode);
    QCOMPARE(outline(f.model), expected);
}

// Unlike clear(), a rebuild resets the model and announces the count even if it was empty and
// stays empty, or ends with the same number of rows. Three rebuilds give three count signals.
void TestPageTreeModel::rebuildOfNothingStillResets()
{
    Fixture f;
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy counted(&f.model, &PageTreeModel::countChanged);
    f.model.rebuild({}, {}, {}, "alphabetical");
    QCOMPARE(f.model.count(), 0);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(counted.count(), 1);
    f.model.rebuild({page("a", "A")}, {}, {}, "alphabetical");
    f.model.rebuild({page("a", "A")}, {}, {}, "alphabetical");
    QCOMPARE(counted.count(), 3);
}

void TestPageTreeModel::rebuildFromStoreReadsTheStore()
{
    QTemporaryDir dir;
    QStandardPaths::setTestModeEnabled(true);
    // The database and attachment paths are set before the store is created, so its files land in
    // the temporary directory.
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("tree.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    {
        // The inner scope ends the life of the store before the variables are unset and before the
        // temporary directory is deleted.
        vorn::ui::DataStore store;
        QVERIFY(store.initialize());
        const QString notebookId = store.createNotebook(QStringLiteral("Zeta"));
        const QString top = store.createPage(QStringLiteral("Top"), QString(), notebookId, 1, 0);
        store.createPage(QStringLiteral("Child"), top, notebookId, 2, 0);

        Fixture direct;
        // Expansion keys are the kind, a colon and the id. Folding the top page makes the
        // comparison below cover a hidden row as well.
        direct.model.rebuild(store.getAllPages(), store.getAllNotebooks(), {{"page:" + top, false}}, "alphabetical");
        Fixture fromStore;
        fromStore.model.rebuildFromStore(&store, {{"page:" + top, false}}, "alphabetical");
        QCOMPARE(fromStore.model.count(), direct.model.count());
        // The test itself adds one notebook and two pages, three rows. More than that shows that
        // the store's own initial content is read too.
        QVERIFY(fromStore.model.count() > 3);
        for (int i = 0; i < direct.model.count(); ++i)
            QCOMPARE(fromStore.model.get(i), direct.model.get(i));

        // An object of another type is not an error: it gives an empty tree, and the rows from
        // before are gone.
        QObject notAStore;
        fromStore.model.rebuildFromStore(&notAStore, {}, "alphabetical");
        QCOMPARE(fromStore.model.count(), 0);
    }
    qunsetenv("VORN_DB_PATH");
    qunsetenv("VORN_ATTACHMENTS_DIR");
}

// A load that finds the store unchanged reuses its key without reading; any
// change of what the rows show, through this connection or another, rebuilds.
void TestPageTreeModel::loadRebuildsOnlyWhenTheStoreChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("rebuilt");
    // The key stands for what the rows show. Page text is not part of it, so saving text keeps the
    // tree, while a new title or a new page changes it.
    QTest::newRow("nothing") << "none" << false;
    QTest::newRow("page text only") << "text" << false;
    QTest::newRow("rename here") << "rename" << true;
    QTest::newRow("rename through another connection") << "otherRename" << true;
    QTest::newRow("new page through another connection") << "otherCreate" << true;
    // The store stays the same here. With an empty key the model has nothing to compare against
    // and rebuilds, then gives the same key as before.
    QTest::newRow("caller forgot the key") << "staleKey" << true;
}

void TestPageTreeModel::loadRebuildsOnlyWhenTheStoreChanged()
{
    QFETCH(QString, change);
    QFETCH(bool, rebuilt);
    QTemporaryDir dir;
    QStandardPaths::setTestModeEnabled(true);
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("load.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    {
        vorn::ui::DataStore store;
        QVERIFY(store.initialize());
        const QString notebookId = store.createNotebook(QStringLiteral("Zeta"));
        const QString top = store.createPage(QStringLiteral("Top"), QString(), notebookId, 1, 0);
        Fixture f;
        // An empty previous key makes the first load rebuild.
        const QVariantMap first = f.model.loadFromStore(&store, false, "alphabetical", "", false);
        QVERIFY(first["ok"].toBool());
        QVERIFY(first["rebuilt"].toBool());
        const int pages = first["pageCount"].toInt();
        QVERIFY(pages > 0);

        // A second store on the same database file, as the variables are still set. Changes made
        // through it must be noticed by a load through the first one.
        vorn::ui::DataStore other;
        QVERIFY(other.initialize());
        QString previousKey = first["key"].toString();
        if (change == "text")
            store.savePageContentMarkdown(top, QStringLiteral("new text"));
        else if (change == "rename")
            store.renamePage(top, QStringLiteral("Renamed"));
        else if (change == "otherRename")
            other.renamePage(top, QStringLiteral("Renamed elsewhere"));
        else if (change == "otherCreate")
            other.createPage(QStringLiteral("Fresh"), QString(), notebookId, 1, 1);
        else if (change == "staleKey")
            previousKey.clear();

        const QVariantMap second = f.model.loadFromStore(&store, false, "alphabetical", previousKey, false);
        QCOMPARE(second["rebuilt"].toBool(), rebuilt);
        // The key differs just when the shown rows do. The forgotten key belongs with the
        // unchanged cases, because there the caller lost it and the store did not move.
        QCOMPARE(second["key"].toString() == first["key"].toString(), change == "none" || change == "text" || change == "staleKey");
        QCOMPARE(second["pageCount"].toInt(), pages + (change == "otherCreate" ? 1 : 0));
        QStringList titles;
        for (int i = 0; i < f.model.count(); ++i)
            titles << f.model.get(i)["title"].toString();
        QVERIFY(titles.contains(change == "rename" ? "Renamed" : change == "otherRename" ? "Renamed elsewhere" : "Top"));
        // The same store read again with the key it gave: nothing to rebuild.
        QVERIFY(!f.model.loadFromStore(&store, false, "alphabetical", second["key"].toString(), false)["rebuilt"].toBool());
        // The rows give the key a load gives, so a tree that changed its rows
        // as it changed the store reloads without rebuilding.
        QCOMPARE(f.model.rowsSnapshotKey(false), second["key"].toString());
        // The last argument changes what goes into the key, so it is compared with a snapshot
        // taken with the same flag.
        const QVariantMap withTimes = f.model.loadFromStore(&store, false, "alphabetical", QString(), true);
        QCOMPARE(f.model.rowsSnapshotKey(true), withTimes["key"].toString());
    }
    qunsetenv("VORN_DB_PATH");
    qunsetenv("VORN_ATTACHMENTS_DIR");
}

// Folds land in the model's copy of the stored map, which is written only
// when asked and read back by a new model as it was.
void TestPageTreeModel::storedExpansionMapFollowsFoldsAndRoundTrips()
{
    QTemporaryDir dir;
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTreeModelTest"));
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("fold.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    {
        vorn::ui::DataStore store;
        QVERIFY(store.initialize());
        // The scope contains the temporary directory's path, so state kept under it does not mix
        // with that of another run.
        const QString scope = dir.filePath(QStringLiteral("scope"));
        // The entry with an empty key names no row and is dropped on reading. The entry for a page
        // that is not in the tree is kept for now.
        store.setPageTreeExpansionState(scope, {{"page:gone", false}, {"", false}});

        Fixture f;
        QVERIFY(f.model.readStoredExpansionState(&store, scope));
        QCOMPARE(f.model.storedExpansionState(), (QVariantMap{{"page:gone", false}}));
        QCOMPARE(f.model.storedExpansionScope(), scope);
        // Reading the map does not mark it as changed, so there is nothing to write yet.
        QVERIFY(!f.model.writeStoredExpansionState(&store)); // nothing waiting

        // The rows are N, A, B and C at indexes 0 to 3, each one level below the row before it.
        f.model.rebuild({page("a", "A", "n"), page("b", "B", "n", "a"), page("c", "C", "n", "b")},
                        {notebook("n", "N")}, {}, "alphabetical");
        // Replaces the model's copy of the stored map with the state of the rows now in the tree.
        f.model.keepRowExpansionState();
        QCOMPARE(f.model.storedExpansionState(), f.model.expansionState());

        QVERIFY(!f.model.setExpandedAt(3, false)); // no children
        // True means the flag really changed: the second identical call gives false, as does
        // folding C, which has nothing to fold. The visibility of the rows below is updated at
        // once, unlike with setProperty().
        QVERIFY(f.model.setExpandedAt(1, false));
        QVERIFY(!f.model.setExpandedAt(1, false));
        QCOMPARE(column(f.model, "rowVisible"), QList<bool>({true, true, false, false}));
        QCOMPARE(f.model.storedExpansionState(), f.model.expansionState());
        // A row inserted outside a fold: the next fold records every row afresh.
        f.model.insert(4, {{"pageId", "d"}, {"depth", 1}, {"expanded", false}});
        f.model.refreshDerivedState();
        // The result counts the rows changed. Page a is the one folded row with children; d is
        // collapsed too but has none, so it does not count.
        QCOMPARE(f.model.setExpandedForAll(true), 1);
        QCOMPARE(f.model.storedExpansionState(), f.model.expansionState());
        QVERIFY(f.model.setExpandedAt(2, false));
        QVERIFY(f.model.writeStoredExpansionState(&store));
        // The first write cleared the pending mark, so a second one without a new fold does
        // nothing.
        QVERIFY(!f.model.writeStoredExpansionState(&store));

        // A new model reads the map through the store, which shows that the folds were really
        // handed over and not just kept in the first model.
        Fixture again;
        QVERIFY(again.model.readStoredExpansionState(&store, scope));
        QCOMPARE(again.model.storedExpansionState(), f.model.expansionState());
        QCOMPARE(store.pageTreeExpansionState(scope), f.model.expansionState());
    }
    qunsetenv("VORN_DB_PATH");
    qunsetenv("VORN_ATTACHMENTS_DIR");
}

// The list holds page rows alone, in tree order. Notebooks are left out but still count for the
// depth, so C under B in One has depth 2.
void TestPageTreeModel::pageListEntriesAndLookup()
{
    Fixture f;
    f.model.rebuild({page("b", "B", "n1"), page("c", "C", "n1", "b"), page("loose", "Loose")},
                    {notebook("n1", "One"), notebook("n2", "Empty")}, {}, "alphabetical");
    // Rows: Loose, Empty, One, B, C.
    const QVariantList entries = f.model.pageListEntries();
    QCOMPARE(entries.size(), 3);
    QStringList ids;
    for (const QVariant& entry : entries)
        ids.append(entry.toMap().value("pageId").toString());
    QCOMPARE(ids, (QStringList{"loose", "b", "c"}));
    const QVariantMap child = entries.at(2).toMap();
    // QVariantMap keeps its keys sorted, so this compares the exact set of keys whatever order
    // they were added in.
    QCOMPARE(child.keys(), (QStringList{"depth", "notebookId", "pageId", "parentId", "sortOrder", "title"}));
    QCOMPARE(child.value("parentId").toString(), QString("b"));
    QCOMPARE(child.value("notebookId").toString(), QString("n1"));
    QCOMPARE(child.value("depth").toInt(), 2);

    QCOMPARE(f.model.indexOfPageId("loose"), 0);
    QCOMPARE(f.model.indexOfPageId("c"), 4);
    QCOMPARE(f.model.indexOfPageId("n1"), -1); // a notebook id names no page row
    QCOMPARE(f.model.indexOfPageId(""), -1);
}

void TestPageTreeModel::rebuildKeepsParentIdOfPagesPlacedAtTheTop()
{
    Fixture f;
    f.model.rebuild({page("y", "Y", "n2", "x"), page("x", "X", "n1")},
                    {notebook("n1", "One"), notebook("n2", "Two")}, {}, "alphabetical");
    // The rows are One, X, Two and Y. Y is placed directly under its notebook at depth 1, but its
    // parentId still names x: placement does not rewrite the page's own data.
    const QVariantMap y = f.model.get(3);
    QCOMPARE(y["pageId"].toString(), QString("y"));
    QCOMPARE(y["parentId"].toString(), QString("x"));
    QCOMPARE(y["notebookId"].toString(), QString("n2"));
    QCOMPARE(y["depth"].toInt(), 1);
    const QVariantMap nb = f.model.get(0);
    QCOMPARE(nb["kind"].toString(), QString("notebook"));
    QCOMPARE(nb["pageId"].toString(), QString());
}

// Broken parent links must neither lose a page nor keep the rebuild going round. In these rows the
// number of tree rows equals the number of elements passed in.
void TestPageTreeModel::rebuildSurvivesMalformedInput_data()
{
    QTest::addColumn<QVariantList>("pages");
    QTest::addColumn<QStringList>("expected");

    // A page without an id is shown but can have no children. B, whose parent id is given, still
    // finds A.
    QTest::newRow("page without id among top-level pages")
        << QVariantList{page("", "Nameless"), page("a", "A"), page("b", "B", "", "a")}
        << QStringList({"0 A", "1 B", "0 Nameless"});
    // The number reads as an empty map and so becomes a page without a title: depth 0, a blank,
    // nothing more.
    QTest::newRow("element that is not a map")
        << QVariantList{QVariant(7), page("a", "A")} << QStringList({"0 ", "0 A"});
    // A page that names itself is treated as one without a parent.
    QTest::newRow("own parent")
        << QVariantList{page("s", "Self", "", "s"), page("a", "A")} << QStringList({"0 A", "0 Self"});
    // Neither a nor b can be reached from a top-level page, so they come after Top, although "A"
    // would sort before it. The loop is entered at A, which takes depth 0; B and then C follow
    // below it, and the link from B back to A is not followed again.
    QTest::newRow("two pages parenting each other, with a child")
        << QVariantList{page("a", "A", "", "b"), page("b", "B", "", "a"), page("c", "C", "", "b"),
                        page("top", "Top")}
        << QStringList({"0 Top", "0 A", "1 B", "2 C"});
    QTest::newRow("longer loop")
        << QVariantList{page("a", "A", "", "c"), page("b", "B", "", "a"), page("c", "C", "", "b")}
        << QStringList({"0 A", "1 B", "2 C"});
    // D2 repeats the id of D1, so P could be listed below it once more. P has been placed already,
    // which ends the descent there.
    QTest::newRow("repeated id below itself")
        << QVariantList{page("d", "D1"), page("p", "P", "", "d"), page("d", "D2", "", "p")}
        << QStringList({"0 D1", "1 P", "2 D2"});
    // Children of a repeated id go to the first page that has it, so C appears once, under D1.
    QTest::newRow("repeated id with shared children")
        << QVariantList{page("d", "D1"), page("d", "D2"), page("c", "C", "", "d")}
        << QStringList({"0 D1", "1 C", "0 D2"});
}

void TestPageTreeModel::rebuildSurvivesMalformedInput()
{
    QFETCH(QVariantList, pages);
    QFETCH(QStringList, expected);
    Fixture f;
    f.model.rebuild(pages, {}, {}, "alphabetical");
    QCOMPARE(outline(f.model), expected);

    // Inside a notebook the same pages land one level deeper, every one shown.
    QVariantList inNotebook;
    for (const QVariant& p : pages) {
        // An element that is not a map turns into an empty one here and gains a notebook id, so it
        // still counts as a page. The extra row in the comparison below is the notebook itself.
        QVariantMap m = p.toMap();
        m["notebookId"] = "n1";
        inNotebook << m;
    }
    f.model.rebuild(inNotebook, {notebook("n1", "Work")}, {}, "alphabetical");
    QCOMPARE(f.model.count(), expected.size() + 1);
}

void TestPageTreeModel::rebuildSurvivesADeepChain()
{
    QVariantList pages;
    // Each page is the child of the one before it, so the tree is as deep as it is long. A walk
    // that called itself once per level could run out of stack at this depth.
    const int length = 20000;
    for (int i = 0; i < length; ++i)
        pages << page("p" + QString::number(i), "P", "", i == 0 ? QString() : "p" + QString::number(i - 1));
    Fixture f;
    f.model.rebuild(pages, {}, {}, "alphabetical");
    QCOMPARE(f.model.count(), length);
    QCOMPARE(f.model.get(length - 1)["depth"].toInt(), length - 1);
    QCOMPARE(f.model.get(length - 1)["rowVisible"].toBool(), true);
}

// Checks the order a rebuild produces against compareAlpha() itself, pair by neighbouring pair,
// over titles mixing case, accents, digits, punctuation and other scripts. A shortcut used for
// sorting may not disagree with the comparator.
void TestPageTreeModel::alphabeticalOrderAgreesWithTheComparator()
{
    static const QStringList pieces{"a", "A", "b", "é", "É", "z", "Z", "ß", "ø", "1", "10", "2",
                                    " ", "-", "_", "日", "本", "Ä", "ä", ""};
    // The fixed seed gives the same titles on each run, so a failure can be repeated.
    QRandomGenerator rng(20240601);
    QVariantList pages;
    for (int i = 0; i < 400; ++i) {
        QString title;
        // From 0 to 3 pieces, one of which is empty, so blank and repeated titles occur and the
        // tie rules are used as well.
        const int length = rng.bounded(4);
        for (int k = 0; k < length; ++k)
            title += pieces.at(rng.bounded(pieces.size()));
        // The random part is padded to four digits and followed by the loop number, so ids are
        // unique while their order has nothing to do with the order of insertion.
        pages << page(QString("id-%1").arg(rng.bounded(1000), 4, 10, QChar('0')) + QString::number(i), title);
    }
    Fixture f;
    f.model.rebuild(pages, {}, {}, "alphabetical");
    QCOMPARE(f.model.count(), pages.size());
    for (int i = 1; i < f.model.count(); ++i) {
        const auto before = PageTreeModel::fromVariantMap(f.model.get(i - 1));
        const auto after = PageTreeModel::fromVariantMap(f.model.get(i));
        QVERIFY2(PageTreeModel::compareAlpha(before, after) <= 0,
                 qPrintable(before.title + " / " + after.title));
    }
}

void TestPageTreeModel::expansionStateComesFromTheMap()
{
    Fixture f;
    const QVariantList pages{page("a", "A", "n1"), page("b", "B", "n1", "a"),
                             page("c", "C", "n1", "b"), page("x", "X", "n2"),
                             page("y", "Y", "n2", "x"), page("z", "Z", "n2", "y")};
    const QVariantList books{notebook("n1", "One"), notebook("n2", "Two")};
    // Rows missing from the map are expanded, as a, y and the second notebook are. The closed
    // first notebook hides A, B and C whatever their own flags say, and the closed x hides Z too
    // although Y is open. The flag of c is kept even though c has no children.
    const QVariantMap states{{"notebook:n1", false}, {"page:b", true}, {"page:c", false},
                             {"page:x", false}, {"page:z", true}};
    f.model.rebuild(pages, books, states, "alphabetical");
    QCOMPARE(outline(f.model), QStringList({"0 One [nb]", "1 A", "2 B", "3 C", "0 Two [nb]", "1 X", "2 Y", "3 Z"}));
    QCOMPARE(column(f.model, "expanded"), QList<bool>({false, true, true, false, true, false, true, true}));
    QCOMPARE(column(f.model, "rowVisible"), QList<bool>({true, false, false, false, true, true, false, false}));
    QCOMPARE(column(f.model, "hasChildren"), QList<bool>({true, true, true, false, true, true, true, false}));
}

void TestPageTreeModel::staticHelpers()
{
    // The first argument selects which id is used: exactly "notebook" takes the third, anything
    // else takes the second. Ids keep their case.
    QCOMPARE(PageTreeModel::nodeKeyForParts("notebook", "p", "N"), QString("notebook:N"));
    QCOMPARE(PageTreeModel::nodeKeyForParts("Notebook", "p", "N"), QString("page:p"));
    QCOMPARE(PageTreeModel::nodeKeyForParts("page", "P-Id", ""), QString("page:P-Id"));
    QCOMPARE(PageTreeModel::normalizedSortMode("updatedAt"), QString("updatedAt"));
    QCOMPARE(PageTreeModel::normalizedSortMode("createdAt"), QString("createdAt"));
    QCOMPARE(PageTreeModel::normalizedSortMode("createdat"), QString("alphabetical"));
    QCOMPARE(PageTreeModel::normalizedSortMode(""), QString("alphabetical"));
}

void TestPageTreeModel::timestampOrderFallsBackToTitleThenSortOrder()
{
    PageTreeModel::TreeRow a;
    // Id, title and time are the same in both rows, which leaves the sort order to decide.
    a.pageId = "same";
    a.title = "Tie";
    a.updatedAt = "2024-02-01 10:00:00.000";
    a.sortOrder = 1;
    PageTreeModel::TreeRow b = a;
    b.sortOrder = 2;
    QVERIFY(PageTreeModel::compareTimestampDesc("updatedAt", a, b) < 0);
    QVERIFY(PageTreeModel::compareTimestampDesc("updatedAt", b, a) > 0);
    // The title is looked at before the sort order: "Tie" comes after "abc" although its sort
    // order is lower.
    b.title = "abc";
    QVERIFY(PageTreeModel::compareTimestampDesc("updatedAt", a, b) > 0);
    // An empty time goes last, ahead of any title comparison, so a now comes first.
    b.updatedAt = "";
    QVERIFY(PageTreeModel::compareTimestampDesc("updatedAt", a, b) < 0);
    // Any field but "updatedAt" reads the creation time.
    b.createdAt = "2030-01-01 00:00:00.000";
    // With the creation time as the field, b from 2030 is the newer one and a, which has none,
    // comes after it.
    QVERIFY(PageTreeModel::compareTimestampDesc("anything", a, b) > 0);
}

// A row has children when the next row is deeper. It is hidden when its parent, the nearest row
// above that is exactly one level up in the same branch, is collapsed or hidden itself.
void TestPageTreeModel::derivedState_data()
{
    QTest::addColumn<QStringList>("depths");
    QTest::addColumn<QList<bool>>("visible");
    QTest::addColumn<QList<bool>>("hasChildren");

    QTest::newRow("collapsed root hides its subtree")
        << QStringList({"0c", "1", "2", "0"}) << QList<bool>({true, false, false, true})
        << QList<bool>({true, true, false, false});
    // Row 0 counts the deeper row as a child, but depth 1 has no row, so the row at depth 2 finds
    // no parent that could hide it.
    QTest::newRow("skipped level counts as visible")
        << QStringList({"0c", "2"}) << QList<bool>({true, true}) << QList<bool>({true, false});
    // The row at depth 3 has an expanded parent, but that parent is hidden by the collapsed row at
    // depth 1, and hiding passes down. The later row at depth 1 starts a new branch, so its child
    // shows.
    QTest::newRow("collapsed parent hides an expanded child's children")
        << QStringList({"0", "1c", "2", "3", "1", "2"})
        << QList<bool>({true, true, false, false, true, true})
        << QList<bool>({true, true, true, false, true, false});
    QTest::newRow("flat list") << QStringList({"0", "0c", "0"}) << QList<bool>({true, true, true})
                               << QList<bool>({false, false, false});
    // 2147483647 is the largest int, so adding one to such a depth would overflow, and a table
    // with one entry per depth would be far too big. The last row skips levels and so is visible
    // even below a hidden row.
    QTest::newRow("huge depth") << QStringList({"0c", "2147483647", "1", "2147483646"})
                                << QList<bool>({true, true, false, true})
                                << QList<bool>({true, false, true, false});
}

void TestPageTreeModel::derivedState()
{
    QFETCH(QStringList, depths);
    QFETCH(QList<bool>, visible);
    QFETCH(QList<bool>, hasChildren);
    Fixture f;
    insertDepths(f.model, depths);
    // Started after the rows are in, so the one signal expected below comes from the refresh.
    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);
    f.model.refreshDerivedState();
    QCOMPARE(column(f.model, "rowVisible"), visible);
    QCOMPARE(column(f.model, "hasChildren"), hasChildren);
    // Rows are inserted visible and without children; only a change is
    // announced, over the span from the first changed row to the last.
    int first = -1;
    int last = -1;
    for (int i = 0; i < depths.size(); ++i) {
        // A row differs from its inserted state if it is now hidden or now has children. For
        // depths 0c, 1, 2, 0 these are rows 0 to 2, and the signal must span exactly them.
        if (!visible.at(i) || hasChildren.at(i)) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    QCOMPARE(data.count(), first >= 0 ? 1 : 0);
    // In the flat list nothing changes and no signal was sent, so there are no arguments to read.
    if (first < 0)
        return;
    QCOMPARE(data.first().at(0).toModelIndex().row(), first);
    QCOMPARE(data.first().at(1).toModelIndex().row(), last);
    // Both derived roles are named in the one signal, even if just one of them changed in a row.
    QCOMPARE(data.first().at(2).value<QList<int>>(),
             QList<int>({PageTreeModel::HasChildrenRole, PageTreeModel::RowVisibleRole}));
}

// A rebuild derives visibility and children itself, even with a collapsed page, so a refresh right
// after it finds nothing to announce. An empty model is just as quiet.
void TestPageTreeModel::derivedStateAfterRebuildIsQuiet()
{
    Fixture f;
    f.model.rebuild({page("a", "A"), page("b", "B", "", "a")}, {}, {{"page:a", false}}, "alphabetical");
    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);
    f.model.refreshDerivedState();
    QCOMPARE(data.count(), 0);
    Fixture empty;
    QSignalSpy none(&empty.model, &QAbstractItemModel::dataChanged);
    empty.model.refreshDerivedState();
    QCOMPARE(none.count(), 0);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the test class with Q_OBJECT is declared in a source file instead of a header.
QTEST_GUILESS_MAIN(TestPageTreeModel)
#include "tst_page_tree_model.moc"
