// The start-up page list: rows for page records (indent by depth, "Untitled", records without an id left out), built from a real store, its lookups and its longest title.

#include "DataStore.h"
#include "StartupPageListModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using vorn::ui::DataStore;
using vorn::ui::StartupPageListModel;

class TestStartupPageListModel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others, so the paths are set before a DataStore is
    // created. If a check fails here, the remaining tests are not run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Test mode moves the writable QStandardPaths locations away from the user's real ones,
        // and the organization name becomes part of several of those paths.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VornStartupListTest"));
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
    }

    void rowsForRecords_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("title");
        QTest::newRow("top level") << QVariantMap{{"pageId", "a"}, {"title", "Top"}, {"depth", 0}} << "Top";
        // Each level of depth puts two spaces before the title, so depth 2 gives four spaces and
        // then "Deep".
        QTest::newRow("depth 2") << QVariantMap{{"pageId", "a"}, {"title", "Deep"}, {"depth", 2}} << "    Deep";
        // The placeholder replaces an empty title before the indent is applied, so depth 1 still
        // gives two spaces.
        QTest::newRow("empty title") << QVariantMap{{"pageId", "a"}, {"title", ""}, {"depth", 1}} << "  Untitled";
        QTest::newRow("no title, no depth") << QVariantMap{{"pageId", "a"}} << "Untitled";
        // A depth below zero counts as no indent.
        QTest::newRow("negative depth") << QVariantMap{{"pageId", "a"}, {"title", "T"}, {"depth", -3}} << "T";
        QTest::newRow("markup kept as text")
            << QVariantMap{{"pageId", "a"}, {"title", "<b>x</b>&"}, {"depth", 0}} << "<b>x</b>&";
        // The null QString stands for "no row expected". The other rows all expect a non-empty
        // title, so the two cases cannot be confused.
        QTest::newRow("no page id") << QVariantMap{{"title", "Lost"}} << QString();
    }

    void rowsForRecords()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, title);
        // An invalid QVariant goes in ahead of the record and must be skipped. One good record
        // therefore gives exactly one row, and that row is at position 0.
        const auto rows = StartupPageListModel::rowsForPages({QVariant(), record});
        if (title.isNull()) {
            QVERIFY(rows.isEmpty());
            return;
        }
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].pageId, QStringLiteral("a"));
        QCOMPARE(rows[0].title, title);
    }

    void buildsFromTheStoreInItsOrder()
    {
        DataStore store;
        QVERIFY(store.initialize());
        // Pages already present after initialize() are removed, so the counts and row numbers
        // below depend only on the two pages created here.
        for (const QVariant& page : store.getAllPages())
            store.deletePage(page.toMap().value(QStringLiteral("pageId")).toString());
        const QString notebook = store.defaultNotebookId();
        // Second is created before First, so a list in creation order would fail the row checks.
        // The 1 after the notebook is the depth, which shows up below as the two spaces in "
        // Second".
        const QString second = store.createPage(QStringLiteral("Second"), {}, notebook, 1, 2);
        const QString first = store.createPage(QStringLiteral("First"), {}, notebook, 0, 1);

        StartupPageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Both spies live through all the rebuilds below, so their expected sizes are running
        // totals, not counts for a single rebuild.
        QSignalSpy counts(&model, &StartupPageListModel::countChanged);
        QSignalSpy longest(&model, &StartupPageListModel::longestTitleChanged);
        model.rebuildFromStore(&store);
        QCOMPARE(model.count(), 2);
        // Going from 0 to 2 rows is announced once, not once for each row.
        QCOMPARE(counts.size(), 1);
        // The indent counts: "  Second" is longer than "First".
        QCOMPARE(model.longestTitle(), QStringLiteral("  Second"));
        QCOMPARE(longest.size(), 1);
        QCOMPARE(model.get(0).value(QStringLiteral("title")).toString(), QStringLiteral("First"));
        QCOMPARE(model.get(1).value(QStringLiteral("title")).toString(), QStringLiteral("  Second"));
        QCOMPARE(model.data(model.index(1), StartupPageListModel::PageIdRole).toString(), second);
        QCOMPARE(model.indexOfPageId(first), 0);
        // An unknown id gives -1, and a row past the end gives an empty map.
        QCOMPARE(model.indexOfPageId(QStringLiteral("missing")), -1);
        QVERIFY(model.get(5).isEmpty());
        QCOMPARE(model.roleNames().value(StartupPageListModel::TitleRole), QByteArray("title"));

        model.rebuildFromStore(&store); // same rows: no count change
        QCOMPARE(counts.size(), 1);
        QCOMPARE(longest.size(), 1);
        // A retitled page with the same count still refits the list.
        store.renamePage(first, QStringLiteral("First, and now the longest"));
        model.rebuildFromStore(&store);
        // There are still two rows, so the count total stays at 1, while the longest title grows
        // from 8 to 26 characters and is announced a second time.
        QCOMPARE(counts.size(), 1);
        QCOMPARE(model.longestTitle(), QStringLiteral("First, and now the longest"));
        QCOMPARE(longest.size(), 2);
        store.closeDatabase();
        // Rebuilding from a closed store must drop the old rows and the longest title, not keep
        // the last good list.
        model.rebuildFromStore(&store);
        QCOMPARE(model.count(), 0);
        QCOMPARE(model.longestTitle(), QString());
        // A null store is accepted and leaves the list empty.
        model.rebuildFromStore(nullptr);
        QCOMPARE(model.count(), 0);
    }

private:
    // As a member, the directory outlives the stores created inside the test slots. It is deleted
    // together with the test object.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestStartupPageListModel)
#include "tst_startup_page_list_model.moc"
