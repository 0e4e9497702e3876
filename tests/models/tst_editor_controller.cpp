// The editor controller: block operations by index or at the selection, selection moves with focus requests, and the built-in slash menu.

#include "EditorController.h"
#include "slash_commands.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using vorn::ui::BlockModel;
using vorn::ui::EditorController;

namespace {

// Gives a test its own controller with its model in reach. Members are built in the order they
// stand: the controller must come first, since the reference and the tester are both taken from
// its model, and the tester is destroyed before the model it watches.
struct Fixture {
    EditorController controller;
    BlockModel& model = *controller.blockModel();
    QAbstractItemModelTester tester{controller.blockModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest};

    // Paragraphs whose ids are their contents ("" gives an empty paragraph).
    explicit Fixture(const QStringList& paragraphs = {})
    {
        for (const QString& text : paragraphs)
            model.append({{"blockType", "paragraph"}, {"content", text}});
        // The appends above would otherwise leave undo steps. With the stack cleared, canUndo() in
        // a test tells only of what the test itself did.
        model.clearUndoStack();
    }

    // Reads the rows' texts in model order, so one comparison checks both which rows are left and
    // where they stand.
    QStringList contents() const
    {
        QStringList out;
        for (int i = 0; i < model.count(); ++i)
            out << model.blockContent(i);
        return out;
    }
};

// In the order of the built-in command table. Tests use a label's place here as its index in the
// unfiltered menu and in BUILTIN_COMMANDS, so a new or moved command has to be changed here too.
const QStringList kAllLabels{"Text", "Heading 1", "Heading 2", "Heading 3", "To-do",
                             "Code", "Quote",     "Divider",   "Toggle"};

} // namespace

// Qt Test runs each private slot as a test, and one with a twin named with _data once for each row
// the twin adds. The class has no fields, so tests pass no state to each other through it.
class TestEditorController : public QObject {
    Q_OBJECT

private slots:
    void startsWithEveryCommandAndNoSelection();
    void commandTableBuildsTheNamedBlocks();
    void filter_data();
    void filter();
    void typingASlashShowsAndHidesTheMenu();
    void executeSlashCommand_data();
    void executeSlashCommand();
    void executeWithIndexPastTheMenuDoesNothing();
    void moveUpAndDown_data();
    void moveUpAndDown();
    void deleteKeepsTheSelectionOnARow();
    void insertBlockPositionsAndSelection();
    void selectionMoves();
    void writingThePageIdResetsTheSelection();
    void blockOperationsAtTheSelection();
};

void TestEditorController::startsWithEveryCommandAndNoSelection()
{
    EditorController controller;
    // The labels are there before the menu is first shown: what it offers and whether it is
    // visible are separate states.
    QCOMPARE(controller.slashMenuItems(), kAllLabels);
    QVERIFY(!controller.slashMenuVisible());
    QCOMPARE(controller.selectedIndex(), -1);
    QCOMPARE(controller.blockModel()->count(), 0);
}

void TestEditorController::commandTableBuildsTheNamedBlocks()
{
    using namespace vorn;
    const QStringList expected{"paragraph", "heading", "heading", "heading", "todo",
                               "code",      "quote",   "divider", "toggle"};
    // Checked before the loop, because a failed QCOMPARE returns from the test; a longer table
    // would otherwise run past the ends of expected and kAllLabels.
    QCOMPARE(commands::BUILTIN_COMMANDS.size(), std::size_t(9));
    for (std::size_t i = 0; i < commands::BUILTIN_COMMANDS.size(); ++i) {
        const commands::SlashCommand& command = commands::BUILTIN_COMMANDS[i];
        QVERIFY(command.trigger.starts_with('/'));
        QCOMPARE(QString::fromStdString(command.label), kAllLabels.at(int(i)));
        QCOMPARE(QString(blocks::type_name(command.factory())), expected.at(int(i)));
    }
    // The type name is "heading" for entries 1 to 3, so the loop can't tell their levels apart.
    // std::get throws if the variant holds another type, which the loop has already ruled out for
    // entries 3 and 8.
    QCOMPARE(std::get<blocks::Heading>(commands::BUILTIN_COMMANDS[3].factory()).level, 3);
    QCOMPARE(std::get<blocks::Toggle>(commands::BUILTIN_COMMANDS[8].factory()).open, true);
}

void TestEditorController::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("offered");

    QTest::newRow("empty") << "" << kAllLabels;
    QTest::newRow("slash alone") << "/" << kAllLabels;
    QTest::newRow("/h") << "/h" << QStringList({"Heading 1", "Heading 2", "Heading 3"});
    // "Quote" is offered for its inner t, so the match is on any part of the text and not just its
    // start.
    QTest::newRow("t, by trigger or label") << "t" << QStringList({"Text", "To-do", "Quote", "Toggle"});
    QTest::newRow("capitals") << "CODE" << QStringList({"Code"});
    QTest::newRow("descriptions are not searched") << "line" << QStringList();
    QTest::newRow("icons are not searched") << "chevron" << QStringList();
    QTest::newRow("label with a blank") << "heading 2" << QStringList({"Heading 2"});
    // Dropping one slash leaves "/h", which still matches because triggers begin with a slash
    // themselves.
    QTest::newRow("only one slash dropped") << "//h" << QStringList({"Heading 1", "Heading 2", "Heading 3"});
    QTest::newRow("slash inside") << "o/" << QStringList();
}

void TestEditorController::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, offered);
    EditorController controller;
    QSignalSpy items(&controller, &EditorController::slashMenuItemsChanged);
    QSignalSpy visible(&controller, &EditorController::slashMenuVisibleChanged);
    controller.filterSlashMenu(filter);
    QCOMPARE(controller.slashMenuItems(), offered);
    // One signal comes even in the rows where the filter leaves the full list as it was, so
    // listeners can't take it as proof of a different list. Filtering alone doesn't open the menu.
    QCOMPARE(items.count(), 1);
    QCOMPARE(visible.count(), 0);
    QVERIFY(!controller.slashMenuVisible());

    controller.showSlashMenu(filter);
    QCOMPARE(controller.slashMenuItems(), offered);
    QVERIFY(controller.slashMenuVisible());
    controller.showSlashMenu(filter);
    // Showing a menu that is already visible signals again: two calls, two signals.
    QCOMPARE(visible.count(), 2);
}

// Follows the menu as a block's text changes, counting visibility signals from one step to the
// next.
void TestEditorController::typingASlashShowsAndHidesTheMenu()
{
    Fixture f({"x"});
    QSignalSpy visible(&f.controller, &EditorController::slashMenuVisibleChanged);

    f.controller.updateBlockContent(0, "plain");
    QCOMPARE(visible.count(), 0);

    f.controller.updateBlockContent(0, "/to");
    QVERIFY(f.controller.slashMenuVisible());
    QCOMPARE(f.controller.slashMenuItems(), QStringList({"To-do", "Toggle"}));
    QCOMPARE(f.model.blockContent(0), QString("/to"));

    // The text still starts with a slash, yet the menu closes. The count of 2 is one signal for
    // showing at "/to" and one for hiding here.
    f.controller.updateBlockContent(0, "/to do");
    QVERIFY(!f.controller.slashMenuVisible());
    QCOMPARE(visible.count(), 2);

    f.controller.updateBlockContent(0, "/t");
    f.controller.hideSlashMenu();
    f.controller.hideSlashMenu();
    // "/t" brings the third signal and the first hide the fourth. The second hide finds the menu
    // closed and adds none, unlike a repeated show.
    QCOMPARE(visible.count(), 4);
    // Content edits are undoable model steps.
    QVERIFY(f.model.canUndo());
}

void TestEditorController::executeSlashCommand_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("command"); // the label to pick
    QTest::addColumn<int>("blockAt");     // where the new or turned block stands
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selectedAfter");
    // -1 already means "no row" for a selection, so -2 marks that no focus request is expected.
    QTest::addColumn<int>("focus"); // -2 for no focus request

    // The empty paragraph is turned in place: the count stays 3 and the selection stays on row 1,
    // where with text in the row a new block is added at selected + 1.
    QTest::newRow("turns an empty selected paragraph")
        << QStringList({"a", "", "b"}) << 1 << "Heading 2" << 1 << 3 << 1 << -2;
    QTest::newRow("adds below a paragraph with text")
        << QStringList({"a", "b"}) << 0 << "Heading 2" << 1 << 3 << 1 << 1;
    // The same selected + 1 gives row 0 when the selection is -1.
    QTest::newRow("adds at the top without a selection")
        << QStringList({"a", "b"}) << -1 << "Heading 2" << 0 << 3 << 0 << 0;
    QTest::newRow("selection past the rows changes nothing")
        << QStringList({"a"}) << 5 << "Heading 2" << -1 << 1 << 5 << -2;
    QTest::newRow("to-do below text")
        << QStringList({"a"}) << 0 << "To-do" << 1 << 2 << 1 << 1;
}

void TestEditorController::executeSlashCommand()
{
    QFETCH(QStringList, rows);
    QFETCH(int, selected);
    QFETCH(QString, command);
    QFETCH(int, blockAt);
    QFETCH(int, count);
    QFETCH(int, selectedAfter);
    QFETCH(int, focus);

    Fixture f(rows);
    f.controller.setSelectedIndex(selected);
    f.controller.showSlashMenu();
    QSignalSpy focused(&f.controller, &EditorController::blockFocusRequested);
    // The index counts within the menu as offered. A place in kAllLabels fits only because
    // showSlashMenu() was called without a filter.
    f.controller.executeSlashCommand(int(kAllLabels.indexOf(command)));

    QCOMPARE(f.model.count(), count);
    QCOMPARE(f.controller.selectedIndex(), selectedAfter);
    // Holds for each data row, also the one where the selection is past the rows and no block
    // changes.
    QVERIFY(!f.controller.slashMenuVisible());
    QCOMPARE(focused.count(), focus == -2 ? 0 : 1);
    if (focus != -2)
        QCOMPARE(focused.first().first().toInt(), focus);
    if (blockAt < 0) {
        QCOMPARE(f.model.blockType(0), QString("paragraph"));
        return;
    }
    if (command == "Heading 2") {
        QCOMPARE(f.model.blockType(blockAt), QString("heading"));
        QCOMPARE(f.model.get(blockAt).value("headingLevel").toInt(), 2);
    } else {
        QCOMPARE(f.model.blockType(blockAt), QString("todo"));
        QCOMPARE(f.model.get(blockAt).value("checked").toBool(), false);
    }
}

void TestEditorController::executeWithIndexPastTheMenuDoesNothing()
{
    Fixture f({"a"});
    f.controller.showSlashMenu("/h");
    // "/h" offers three entries, so 3 is the first index past them, although the full table has an
    // entry 3. The bound is the filtered list, and a refused index leaves the menu open.
    f.controller.executeSlashCommand(3);
    f.controller.executeSlashCommand(-1);
    QVERIFY(f.controller.slashMenuVisible());
    QCOMPARE(f.model.count(), 1);
    QVERIFY(!f.model.canUndo());
}

void TestEditorController::moveUpAndDown_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("selected");

    const QStringList same{"A", "B", "C"};
    QTest::newRow("down 0") << "down" << 0 << QStringList({"B", "A", "C"}) << 1;
    QTest::newRow("down 1") << "down" << 1 << QStringList({"A", "C", "B"}) << 2;
    // 7 is the selection set before the move. It lies outside the three rows, so finding it again
    // shows that a refused move didn't touch the selection, while a move that succeeds selects the
    // row's new place.
    QTest::newRow("down the last") << "down" << 2 << same << 7;
    QTest::newRow("up 2") << "up" << 2 << QStringList({"A", "C", "B"}) << 1;
    QTest::newRow("up 0") << "up" << 0 << same << 7;
    QTest::newRow("up past the rows") << "up" << 3 << same << 7;
}

void TestEditorController::moveUpAndDown()
{
    QFETCH(QString, operation);
    QFETCH(int, index);
    QFETCH(QStringList, after);
    QFETCH(int, selected);
    Fixture f({"A", "B", "C"});
    f.controller.setSelectedIndex(7);
    if (operation == "down")
        f.controller.moveBlockDown(index);
    else
        f.controller.moveBlockUp(index);
    QCOMPARE(f.contents(), after);
    QCOMPARE(f.controller.selectedIndex(), selected);
}

void TestEditorController::deleteKeepsTheSelectionOnARow()
{
    Fixture f({"A", "B"});
    f.controller.setSelectedIndex(1);
    QSignalSpy selection(&f.controller, &EditorController::selectedIndexChanged);
    // -1 stands for the selected row, here B at 1. With one row left the selection drops to 0, and
    // deleting that row too brings it to -1.
    f.controller.deleteBlock(-1);
    QCOMPARE(f.contents(), QStringList({"A"}));
    QCOMPARE(f.controller.selectedIndex(), 0);
    f.controller.deleteBlock(0);
    QCOMPARE(f.controller.selectedIndex(), -1);
    QCOMPARE(selection.count(), 2);
    f.controller.deleteBlock(0);
    f.controller.deleteBlock(-1);
    // On an empty model neither an index nor the selection names a row, so both calls pass without
    // a signal.
    QCOMPARE(selection.count(), 2);
}

void TestEditorController::insertBlockPositionsAndSelection()
{
    Fixture f({"A", "B"});
    QSignalSpy focused(&f.controller, &EditorController::blockFocusRequested);
    // Without an index the block goes below the selection; with none selected, -1 + 1 puts it at
    // the top.
    f.controller.insertBlock("todo");
    QCOMPARE(f.model.blockType(0), QString("todo"));
    QCOMPARE(f.controller.selectedIndex(), 0);
    QCOMPARE(focused.takeFirst().first().toInt(), 0);

    f.controller.insertBlock("quote"); // below the selection
    QCOMPARE(f.model.blockType(1), QString("quote"));
    QCOMPARE(f.controller.selectedIndex(), 1);

    f.controller.insertBlock("code", 40); // past the end: appended, selection as passed
    // The model now has five rows, so the code block stands at 4, while the selection and the
    // focus request both carry the 40 that was passed.
    QCOMPARE(f.model.blockType(f.model.count() - 1), QString("code"));
    QCOMPARE(f.controller.selectedIndex(), 40);
    QCOMPARE(focused.last().first().toInt(), 40);
}

void TestEditorController::selectionMoves()
{
    Fixture f({"A", "B"});
    QSignalSpy focused(&f.controller, &EditorController::blockFocusRequested);
    f.controller.selectNext();
    QCOMPARE(f.controller.selectedIndex(), 0);
    f.controller.selectNext();
    QCOMPARE(f.controller.selectedIndex(), 1);
    f.controller.selectNext();
    QCOMPARE(f.controller.selectedIndex(), 1);
    f.controller.selectPrevious();
    f.controller.selectPrevious();
    QCOMPARE(f.controller.selectedIndex(), 0);
    // Two moves down and one up asked for focus. The calls that met the last or first row moved
    // nothing and asked for none.
    QCOMPARE(focused.count(), 3);
    f.controller.focusBlock(2);
    f.controller.focusBlock(-1);
    // With two rows, 2 and -1 are both outside, and here -1 does not stand for the selection.
    QCOMPARE(focused.count(), 3);
    f.controller.focusBlock(1);
    QCOMPARE(f.controller.selectedIndex(), 1);
    QCOMPARE(focused.count(), 4);

    EditorController empty;
    empty.selectNext();
    QCOMPARE(empty.selectedIndex(), -1);
}

void TestEditorController::writingThePageIdResetsTheSelection()
{
    Fixture f({"A"});
    f.controller.setSelectedIndex(0);
    QSignalSpy page(&f.controller, &EditorController::currentPageIdChanged);
    QSignalSpy selection(&f.controller, &EditorController::selectedIndexChanged);
    QSignalSpy modelPage(&f.model, &BlockModel::pageIdChanged);
    f.controller.setCurrentPageId("p1");
    f.controller.setCurrentPageId("p1");
    QCOMPARE(f.controller.currentPageId(), QString("p1"));
    QCOMPARE(f.model.pageId(), QString("p1"));
    QCOMPARE(f.controller.selectedIndex(), -1);
    QCOMPARE(page.count(), 2);
    // Writing the same id again still signals the page and the selection, though the selection is
    // -1 already; only the model skips the repeat.
    QCOMPARE(selection.count(), 2);
    QCOMPARE(modelPage.count(), 1);

    QSignalSpy same(&f.controller, &EditorController::selectedIndexChanged);
    f.controller.setSelectedIndex(-1);
    // Setting the selection directly is silent when the value is the same, so the reset above
    // signals without relying on a change of value.
    QCOMPARE(same.count(), 0);
}

void TestEditorController::blockOperationsAtTheSelection()
{
    Fixture f({"A", "B"});
    f.model.transformBlock(1, "todo");
    f.model.insert(2, {{"blockType", "toggle"}});
    f.controller.setSelectedIndex(1);
    f.controller.indentBlock(-1);
    f.controller.toggleTodo(-1);
    // Both calls with -1 reached the selected to-do at row 1.
    QCOMPARE(f.model.blockDepth(1), 1);
    QCOMPARE(f.model.get(1).value("checked").toBool(), true);
    f.controller.outdentBlock(1);
    QCOMPARE(f.model.blockDepth(1), 0);
    f.controller.toggleCollapse(2);
    QCOMPARE(f.model.get(2).value("collapsed").toBool(), true);
    f.controller.indentBlock(9);
    // Indenting row 9 of three must leave no undo step: this single undo has to take back the
    // collapse.
    f.model.undo();
    QCOMPARE(f.model.get(2).value("collapsed").toBool(), false);
}

// Runs the tests under a QCoreApplication, so they can't use anything that needs a GUI
// application. The .moc is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestEditorController)
#include "tst_editor_controller.moc"
