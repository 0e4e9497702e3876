// The search result model: its query property and the order of its signals, with no rows ever added.

#include "SearchResultModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using vorn::ui::SearchResultModel;

namespace {

// Records every notification of the model in the order it came.
class SignalLog : public QObject {
public:
    // Each connection takes the log as its context object, so the lambdas are disconnected when
    // the log is destroyed. Collecting everything in one list keeps the order between different
    // signals, which a separate QSignalSpy for each signal would lose.
    explicit SignalLog(SearchResultModel* model)
    {
        connect(model, &SearchResultModel::queryChanged, this, [this] { events << "query"; });
        // The state is read while the signal is being delivered, so the model must update
        // searching() before it emits. Otherwise the two words would come out swapped.
        connect(model, &SearchResultModel::searchingChanged, this,
                [this, model] { events << (model->searching() ? "searching" : "idle"); });
        connect(model, &SearchResultModel::resultCountChanged, this, [this] { events << "count"; });
        // This is the signal sent at the start of a reset, so "reset" marks where the reset
        // begins, not where it ends.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { events << "reset"; });
        connect(model, &SearchResultModel::resultSelected, this, [this] { events << "selected"; });
    }
    QStringList events;
};

} // namespace

class TestSearchResultModel : public QObject {
    Q_OBJECT

private slots:
    void queryChanges_data();
    void queryChanges();
    void clearAlwaysResets();
    void rolesAndEmptyRows();
};

void TestSearchResultModel::queryChanges_data()
{
    QTest::addColumn<QStringList>("queries");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("non-empty query")
        << QStringList({"notes"}) << QStringList({"query", "searching", "reset", "idle", "count"});
    // The second, equal query must add nothing, so the expected list is the same as for a single
    // query.
    QTest::newRow("same query again")
        << QStringList({"notes", "notes"}) << QStringList({"query", "searching", "reset", "idle", "count"});
    // The first five events belong to "notes". Going back to empty adds only "query", "reset" and
    // "count", because no search is started for an empty query.
    QTest::newRow("back to empty")
        << QStringList({"notes", ""})
        << QStringList({"query", "searching", "reset", "idle", "count", "query", "reset", "count"});
    // A new model already has an empty query, so setting one is no change and stays silent.
    QTest::newRow("empty from the start") << QStringList({""}) << QStringList();
}

void TestSearchResultModel::queryChanges()
{
    QFETCH(QStringList, queries);
    QFETCH(QStringList, events);
    SearchResultModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    SignalLog log(&model);
    for (const QString& query : queries)
        model.setQuery(query);
    QCOMPARE(log.events, events);
    QCOMPARE(model.query(), queries.last());
    // No event loop runs between setQuery() and these checks, so the search state must be back to
    // idle by the time the call returns.
    QCOMPARE(model.resultCount(), 0);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.searching());
}

void TestSearchResultModel::clearAlwaysResets()
{
    SearchResultModel model;
    SignalLog log(&model);
    // Clearing a model that is already empty still gives "reset" and "count". The direct search()
    // then adds the other four events, without "query", since it leaves the query property alone.
    model.clear();
    model.search("ignored");
    QCOMPARE(log.events, QStringList({"reset", "count", "searching", "reset", "idle", "count"}));
    QCOMPARE(model.query(), QString());
}

void TestSearchResultModel::rolesAndEmptyRows()
{
    SearchResultModel model;
    // The role numbers are written out, starting at Qt::UserRole + 1 = 257, so reordering the
    // roles fails here. The whole hash is compared, so an extra role fails too.
    const QHash<int, QByteArray> expected{
        {257, "blockId"}, {258, "pageId"}, {259, "pageTitle"}, {260, "snippet"}, {261, "rank"}};
    QCOMPARE(model.roleNames(), expected);
    // With no rows, index(0) is itself invalid, and data() must answer it with an invalid
    // QVariant.
    QVERIFY(!model.data(model.index(0), 257).isValid());
    QVERIFY(!model.index(0).isValid());
}

QTEST_GUILESS_MAIN(TestSearchResultModel)
#include "tst_search_result_model.moc"
