// The run of a page's rows that the block editor has made delegates for: it shows exactly the model's rows from its first, stands in for the others by their guessed heights, and keeps in step with every change of the model.

#include "BlockModel.h"
#include "BlockRowWindow.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using vorn::ui::BlockModel;
using vorn::ui::BlockRowWindow;

namespace {

// Rows "r0" … "r<n-1>", the text of row i growing with i so that the rows
// have different guessed heights.
QString page(int rows)
{
    QStringList blocks;
    for (int i = 0; i < rows; ++i)
        blocks << QStringLiteral("r%1 ").arg(i) + QString(i * 7, QLatin1Char('w'));
    return blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

QString content(const QAbstractItemModel& model, int row)
{
    return model.index(row, 0).data(BlockModel::ContentRole).toString();
}

// The window holds the model's rows first … first + count - 1, in order.
void verifyMirrors(const BlockRowWindow& window, const BlockModel& model)
{
    QVERIFY(window.first() >= 0);
    QCOMPARE(window.rowCount(), window.count());
    QVERIFY(window.first() + window.count() <= model.count());
    for (int i = 0; i < window.count(); ++i)
        QCOMPARE(content(window, i), content(model, window.first() + i));
    qreal above = 0;
    for (int row = 0; row < window.first(); ++row)
        above += window.guessedHeight(row);
    qreal below = 0;
    for (int row = window.first() + window.count(); row < model.count(); ++row)
        below += window.guessedHeight(row);
    QCOMPARE(window.heightAbove(), above);
    QCOMPARE(window.heightBelow(), below);
}

struct Fixture {
    BlockModel model;
    BlockRowWindow window;
    QAbstractItemModelTester tester{&window, QAbstractItemModelTester::FailureReportingMode::QtTest};

    explicit Fixture(int rows)
    {
        window.setRowWidth(400);
        window.setCharWidth(8);
        window.setLineHeight(20);
        window.setRowPadding(8);
        window.setMinRowHeight(32);
        window.setBlocks(&model);
        model.loadFromMarkdown(page(rows));
    }
};

} // namespace

class TestBlockRowWindow : public QObject {
    Q_OBJECT

private slots:
    void opensAroundARowAndGrowsToTheWhole();
    void holdsEveryRowBackWhileThePageIsRead();
    void reachesARowAboveOrBelow();
    void aChangeOfShapeTakesEveryRowFirst_data();
    void aChangeOfShapeTakesEveryRowFirst();
    void editsOfRowsInsideAndOutside();
    void guessesHeightsFromTextWidthAndIndent();
};

void TestBlockRowWindow::opensAroundARowAndGrowsToTheWhole()
{
    Fixture f(100);
    QVERIFY(f.window.whole());
    QCOMPARE(f.window.heightAbove(), 0.0);

    f.window.open(60, 3, 4);
    QCOMPARE(f.window.first(), 57);
    QCOMPARE(f.window.count(), 8);
    QVERIFY(!f.window.whole());
    verifyMirrors(f.window, f.model);
    // The guessed offset of the run's first row is the height above it.
    QCOMPARE(f.window.rowAtGuessedOffset(0, f.window.heightAbove()), 57);
    QCOMPARE(f.window.rowAtGuessedOffset(0, f.window.heightAbove() - 0.5), 56);

    // Near either end the run is cut at the page.
    f.window.open(1, 5, 2);
    QCOMPARE(f.window.first(), 0);
    QCOMPARE(f.window.count(), 4);
    f.window.open(98, 1, 5);
    QCOMPARE(f.window.first(), 97);
    QCOMPARE(f.window.count(), 3);
    verifyMirrors(f.window, f.model);

    QSignalSpy resets(&f.window, &QAbstractItemModel::modelReset);
    int steps = 0;
    while (!f.window.grow(10, 10)) {
        verifyMirrors(f.window, f.model);
        ++steps;
    }
    QCOMPARE(steps, 9);
    QCOMPARE(resets.count(), 0);
    QVERIFY(f.window.whole());
    verifyMirrors(f.window, f.model);
}

void TestBlockRowWindow::holdsEveryRowBackWhileThePageIsRead()
{
    Fixture f(10);
    QSignalSpy growing(&f.window, &BlockRowWindow::growingChanged);
    f.window.hold();
    QCOMPARE(f.window.rowCount(), 0);
    QVERIFY(!f.window.whole());
    f.model.clear();
    QVERIFY(f.model.loadFromMarkdown(page(50)));
    QCOMPARE(f.window.rowCount(), 0);
    QCOMPARE(f.window.heightBelow(), 0.0);
    qreal all = 0;
    for (int row = 0; row < 50; ++row)
        all += f.window.guessedHeight(row);
    QCOMPARE(f.window.heightAbove(), all);

    f.window.open(20, 2, 2);
    QCOMPARE(f.window.first(), 18);
    QCOMPARE(f.window.count(), 5);
    verifyMirrors(f.window, f.model);
    QVERIFY(!f.window.growing());
    QVERIFY(growing.count() >= 4);

    // A reload of a page the window does not hold back shows every row.
    QVERIFY(f.model.loadFromMarkdown(page(30)));
    QVERIFY(f.window.whole());
    verifyMirrors(f.window, f.model);
}

void TestBlockRowWindow::reachesARowAboveOrBelow()
{
    Fixture f(100);
    f.window.open(50, 2, 2);
    f.window.reach(30);
    QCOMPARE(f.window.first(), 30);
    QCOMPARE(f.window.count(), 23);
    f.window.reach(80);
    QCOMPARE(f.window.first(), 30);
    QCOMPARE(f.window.count(), 51);
    verifyMirrors(f.window, f.model);
    // Rows inside and outside the page leave it as it is.
    f.window.reach(40);
    f.window.reach(-1);
    f.window.reach(100);
    QCOMPARE(f.window.first(), 30);
    QCOMPARE(f.window.count(), 51);
}

void TestBlockRowWindow::aChangeOfShapeTakesEveryRowFirst_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("row");
    QTest::newRow("insert above the run") << "insert" << 5;
    QTest::newRow("insert inside the run") << "insert" << 41;
    QTest::newRow("insert below the run") << "insert" << 90;
    QTest::newRow("remove above the run") << "remove" << 0;
    QTest::newRow("remove inside the run") << "remove" << 40;
    QTest::newRow("remove below the run") << "remove" << 99;
    QTest::newRow("move across the run's top") << "move" << 37;
    QTest::newRow("move across the run's end") << "move" << 44;
    QTest::newRow("undo of an insert") << "undo" << 70;
    QTest::newRow("reset") << "reset" << 0;
}

void TestBlockRowWindow::aChangeOfShapeTakesEveryRowFirst()
{
    QFETCH(QString, change);
    QFETCH(int, row);
    Fixture f(100);
    f.window.open(40, 2, 3);
    QSignalSpy growing(&f.window, &BlockRowWindow::growingChanged);
    const QVariantMap added{{"blockType", "paragraph"}, {"content", "added"}};
    if (change == "insert") {
        f.model.insert(row, added);
    } else if (change == "remove") {
        f.model.remove(row);
    } else if (change == "move") {
        f.model.move(row, row + 1);
    } else if (change == "undo") {
        f.model.insert(row, added);
        f.model.undo();
    } else {
        f.model.loadFromMarkdown(page(7));
    }
    QVERIFY(f.window.whole());
    QCOMPARE(f.window.count(), f.model.count());
    verifyMirrors(f.window, f.model);
    if (change != "reset") {
        // The rows were added as a growth, so the editor makes them waiting.
        QVERIFY(growing.count() >= 2);
    }
}

void TestBlockRowWindow::editsOfRowsInsideAndOutside()
{
    Fixture f(100);
    f.window.open(40, 2, 3);
    QSignalSpy changed(&f.window, &QAbstractItemModel::dataChanged);
    QSignalSpy heights(&f.window, &BlockRowWindow::heightsChanged);

    f.model.setProperty(41, QStringLiteral("content"), QStringLiteral("inside"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 3);
    QCOMPARE(content(f.window, 3), QStringLiteral("inside"));

    // A row outside changes no row of the run, but the height standing in
    // for it follows its text.
    f.model.setProperty(90, QStringLiteral("content"), QString(2000, QLatin1Char('x')));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(heights.count(), 1);
    QVERIFY(!f.window.whole());
    verifyMirrors(f.window, f.model);
}

void TestBlockRowWindow::guessesHeightsFromTextWidthAndIndent()
{
    BlockModel model;
    BlockRowWindow window;
    window.setBlocks(&model);
    window.setRowWidth(400);
    window.setIndentWidth(100);
    window.setCharWidth(10);
    window.setLineHeight(20);
    window.setRowPadding(8);
    window.setMinRowHeight(32);
    const auto row = [&](const QString& type, int length, int depth) {
        model.append({{"blockType", type}, {"content", QString(length, QLatin1Char('a'))}, {"depth", depth}});
        return window.guessedHeight(model.count() - 1);
    };
    QCOMPARE(row("paragraph", 0, 0), 32.0);
    QCOMPARE(row("paragraph", 40, 0), 32.0);  // one line of 40
    QCOMPARE(row("paragraph", 41, 0), 48.0);  // two lines
    QCOMPARE(row("paragraph", 41, 1), 48.0);  // 30 a line: two lines
    QCOMPARE(row("paragraph", 61, 1), 68.0);  // three
    QCOMPARE(row("paragraph", 50, 5), 108.0);  // never fewer than 10 a line: five
    // A board keeps its board as its text: one line, however long.
    QCOMPARE(row("kanban", 5000, 0), 32.0);
    QCOMPARE(window.guessedHeight(-1), 0.0);
    QCOMPARE(window.guessedHeight(model.count()), 0.0);
    QCOMPARE(window.rowAtGuessedOffset(0, -5), 0);
    QCOMPARE(window.rowAtGuessedOffset(0, 1e9), model.count() - 1);
    QCOMPARE(window.rowAtGuessedOffset(1, 32 + 47), 2);
}

QTEST_GUILESS_MAIN(TestBlockRowWindow)
#include "tst_block_row_window.moc"
