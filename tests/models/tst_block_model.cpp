// The block list model: normalised rows, recorded edits, undo and redo, page loading and saving, and in-place merges of remote text.

#include "BlockModel.h"
#include "MarkdownBlocks.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using vorn::ui::BlockModel;
using BlockRow = BlockModel::BlockRow;

namespace {

// Every model of these tests runs under the framework's model checker.
struct Fixture {
    // The order of these two members matters: the tester is built on a finished model and is
    // destroyed before it. In QtTest mode a broken model contract fails the running test.
    BlockModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // Paragraphs whose ids are their contents, with an empty history.
    explicit Fixture(const QStringList& paragraphs = {})
    {
        for (const QString& text : paragraphs)
            model.append({{"blockId", text}, {"blockType", "paragraph"}, {"content", text}});
        // Building the rows records steps of its own. Clearing them lets a test read undoIndex()
        // as the number of steps it has made itself.
        model.clearUndoStack();
    }
};

// Writes all eight fields into one string, so that a single comparison covers the whole block and
// a failure shows which field differs. The id comes first, which lets insertNormalisesTheRow() cut
// it off at the first "|".
QString describe(const BlockRow& row)
{
    return QStringLiteral("%1|%2|%3|d%4|%5|%6|%7|h%8")
        .arg(row.blockId, row.blockType, row.content)
        .arg(row.depth)
        .arg(row.checked ? "checked" : "-", row.collapsed ? "collapsed" : "-", row.language)
        .arg(row.headingLevel);
}

// The full state of the model as text, ids included. Comparing two of these after an undo
// therefore proves that the same blocks came back, and not new ones with equal text.
QStringList describeAll(const BlockModel& model)
{
    QStringList out;
    for (int i = 0; i < model.count(); ++i)
        out << describe(BlockModel::fromVariantMap(model.get(i)));
    return out;
}

QStringList ids(const BlockModel& model)
{
    QStringList out;
    for (int i = 0; i < model.count(); ++i)
        out << model.blockId(i);
    return out;
}

QStringList contents(const BlockModel& model)
{
    QStringList out;
    for (int i = 0; i < model.count(); ++i)
        out << model.blockContent(i);
    return out;
}

// Accepts lower-case hex in the 8-4-4-4-12 form without braces. It tells a generated id from the
// short ones that the tests assign.
bool looksLikeUuid(const QString& id)
{
    static const QRegularExpression pattern(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return pattern.match(id).hasMatch();
}

// Reads the bytes without text translation, so that carriage returns in a stored page reach the
// model on every platform. A file that cannot be opened gives an empty string.
QString readFixture(const QString& name)
{
    QFile file(QDir(VORN_TEST_DATA_DIR).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Each case builds its own model, so no rows or history carry over between cases. Most cases check
// the visible rows together with undoIndex(), because an edit that looks right can still record
// the wrong number of steps.
class TestBlockModel : public QObject {
    Q_OBJECT

private slots:
    // Rows and normalisation
    void insertNormalisesTheRow_data();
    void insertNormalisesTheRow();
    void insertClampsPositionAndKeepsRepeatedIds();
    void setPropertyWritesAndNormalises_data();
    void setPropertyWritesAndNormalises();
    void ignoredWritesRecordNothing();
    void fieldShortcuts_data();
    void fieldShortcuts();
    void emptiedIdGetsNewIdAndItsUndoFindsNothing();
    void readersOutsideTheRows();
    void roleNamesAreTheEightFields();
    void pageIdNotifiesOnlyOnChange();
    void addBlockPositions();

    // Undo steps
    void typeChangeUndoRestoresTheWholeBlock_data();
    void typeChangeUndoRestoresTheWholeBlock();
    void consecutiveContentEditsMergeIntoOneStep();
    void mergedContentEditsUndoToTheFirstText_data();
    void mergedContentEditsUndoToTheFirstText();
    void randomMergedContentEditsUndoAndRedoExactly();
    void otherEditsStaySeparateSteps();
    void macrosFormOneStepWithTheirText();
    void removeRunUndoAndRedo_data();
    void removeRunUndoAndRedo();
    void insertUndoFindsTheBlockByIdAfterItMoved();
    void contentEditsStayInTheirRow_data();
    void contentEditsStayInTheirRow();
    void move_data();
    void move();
    void moveIsRecordedByNeighbourIds();
    void moveWithLostAnchorChangesNothing();
    void undoRedoOfRandomEditsRestoresEveryState();

    // Loading and saving
    void loadingEmptyTextKeepsEverything();
    void loadingReplacesRowsAndHistory();
    void loadAndSerialiseRoundTripsStoredPages_data();
    void loadAndSerialiseRoundTripsStoredPages();
    void carriageReturnsEndLines_data();
    void carriageReturnsEndLines();
    void clearEmptiesRowsAndHistory();

    // In-place merges of remote text
    void shapeMergeWritesOnlyChangedRows();
    void shapeMergeRefusesChangedShape_data();
    void shapeMergeRefusesChangedShape();
    void singleParagraphMerge_data();
    void singleParagraphMerge();
    void singleParagraphMergeRefusesIndentedRow();
    void undoNeverRevertsMergedText();
    void typingAfterMergeUndoesBackToMergedText();
    void redoNeverOverwritesMergedText();
    void undoOfOtherBlocksSurvivesMerge();
    void mergeIntoBlockHistoryCouldRemoveDropsHistory_data();
    void mergeIntoBlockHistoryCouldRemoveDropsHistory();

    // Finding rows again
    void findRows_data();
    void findRows();
};

// Expected strings read type|content|depth|checked|collapsed|language|level. A row shows a field
// surviving only where its block type uses it; elsewhere the field falls back to its default.
void TestBlockModel::insertNormalisesTheRow_data()
{
    QTest::addColumn<QVariantMap>("input");
    QTest::addColumn<QString>("expected"); // describe() without the id

    QTest::newRow("empty type is a paragraph") << QVariantMap{{"content", "x"}} << "paragraph|x|d0|-|-||h0";
    QTest::newRow("blank type is a paragraph") << QVariantMap{{"blockType", "   "}} << "paragraph||d0|-|-||h0";
    QTest::newRow("type is trimmed") << QVariantMap{{"blockType", "  todo "}, {"checked", true}} << "todo||d0|checked|-||h0";
    // "Heading" is kept as an unknown type and not corrected, so the level 2 that was given with
    // it is dropped to 0.
    QTest::newRow("type is case-sensitive") << QVariantMap{{"blockType", "Heading"}, {"headingLevel", 2}} << "Heading||d0|-|-||h0";
    QTest::newRow("unknown type is kept") << QVariantMap{{"blockType", "mermaid"}} << "mermaid||d0|-|-||h0";
    QTest::newRow("depth below zero") << QVariantMap{{"blockType", "todo"}, {"depth", -3}} << "todo||d0|-|-||h0";
    // Depth is held between 0 and 64, and the heading level between 0 and 6. Values outside move
    // to the nearest limit and are not refused.
    QTest::newRow("depth past 64") << QVariantMap{{"blockType", "todo"}, {"depth", 99}} << "todo||d64|-|-||h0";
    QTest::newRow("heading level past 6") << QVariantMap{{"blockType", "heading"}, {"headingLevel", 9}} << "heading||d0|-|-||h6";
    QTest::newRow("heading level below 0") << QVariantMap{{"blockType", "heading"}, {"headingLevel", -1}} << "heading||d0|-|-||h0";
    QTest::newRow("fields of other types dropped")
        << QVariantMap{{"blockType", "paragraph"}, {"checked", true}, {"collapsed", true}, {"language", "js"}, {"headingLevel", 2}}
        << "paragraph||d0|-|-||h0";
    QTest::newRow("code keeps language") << QVariantMap{{"blockType", "code"}, {"language", "js"}} << "code||d0|-|-|js|h0";
    QTest::newRow("toggle keeps collapsed") << QVariantMap{{"blockType", "toggle"}, {"collapsed", true}} << "toggle||d0|-|collapsed||h0";
    // Unlike the type, the content keeps its blanks and line feed: it is the user's text.
    QTest::newRow("content untouched") << QVariantMap{{"content", "  spaced \n"}} << "paragraph|  spaced \n|d0|-|-||h0";
}

void TestBlockModel::insertNormalisesTheRow()
{
    QFETCH(QVariantMap, input);
    QFETCH(QString, expected);
    Fixture f;
    f.model.insert(0, input);
    QCOMPARE(f.model.count(), 1);
    const BlockRow row = BlockModel::fromVariantMap(f.model.get(0));
    // None of the inputs has a blockId, so the model must supply one. It differs on each run, so
    // only its form is checked and the comparison below starts after it.
    QVERIFY(looksLikeUuid(row.blockId));
    QCOMPARE(describe(row).section('|', 1), expected);
}

// Positions outside the list are moved to its nearest end: -5 inserts at the front and 1000 at the
// back. Ids are trimmed, but an id already in use is accepted.
void TestBlockModel::insertClampsPositionAndKeepsRepeatedIds()
{
    Fixture f({"A", "B", "C"});
    QSignalSpy counted(&f.model, &BlockModel::countChanged);
    f.model.insert(-5, {{"blockId", "  front  "}, {"content", "first"}});
    f.model.insert(1000, {{"blockId", "B"}, {"content", "twin"}});
    QCOMPARE(ids(f.model), QStringList({"front", "A", "B", "C", "B"}));
    QCOMPARE(counted.count(), 2);
    // With "B" in rows 2 and 4 the search returns the first. Code that must reach the second copy
    // cannot rely on the id alone, which contentEditsStayInTheirRow() covers.
    QCOMPARE(f.model.indexForBlockId("B"), 2);
    QCOMPARE(f.model.indexForBlockId(""), -1);
    QCOMPARE(f.model.undoIndex(), 2);
}

// The property written and the field checked are separate columns, because a write to one field
// can change another through normalisation.
void TestBlockModel::setPropertyWritesAndNormalises_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("stored");

    QTest::newRow("negative depth") << "todo" << "depth" << QVariant(-3) << "depth" << QVariant(0);
    QTest::newRow("depth past the limit") << "todo" << "depth" << QVariant(70) << "depth" << QVariant(64);
    QTest::newRow("level 9 on a heading") << "heading" << "headingLevel" << QVariant(9) << "headingLevel" << QVariant(6);
    QTest::newRow("level 9 on a paragraph") << "paragraph" << "headingLevel" << QVariant(9) << "headingLevel" << QVariant(0);
    QTest::newRow("language on code") << "code" << "language" << QVariant("cpp") << "language" << QVariant("cpp");
    QTest::newRow("language on a quote") << "quote" << "language" << QVariant("cpp") << "language" << QVariant("");
    // Only blockType is written, yet the tick goes too, since code blocks have none.
    QTest::newRow("type to code drops the tick") << "todo" << "blockType" << QVariant("code") << "checked" << QVariant(false);
    // Numbers from QML can arrive as doubles, and a depth must accept them.
    QTest::newRow("depth from QML number") << "todo" << "depth" << QVariant(3.0) << "depth" << QVariant(3);
}

void TestBlockModel::setPropertyWritesAndNormalises()
{
    QFETCH(QString, type);
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, field);
    QFETCH(QVariant, stored);

    Fixture f;
    f.model.append({{"blockType", type}, {"checked", true}, {"content", "x"}});
    f.model.clearUndoStack();
    QSignalSpy changed(&f.model, &BlockModel::blockChanged);
    f.model.setProperty(0, property, value);
    QCOMPARE(f.model.get(0).value(field), stored);
    // The write counts even where normalising leaves the old value in place, such as depth -3 on a
    // block at depth 0. Only a raw value equal to the stored one is ignored, as
    // ignoredWritesRecordNothing() shows.
    QCOMPARE(f.model.undoIndex(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toInt(), 0);
}

// A write that changes nothing must leave no trace. A recorded step without effect would make the
// user press undo once for nothing.
void TestBlockModel::ignoredWritesRecordNothing()
{
    Fixture f({"A"});
    QSignalSpy undoable(&f.model, &BlockModel::canUndoChanged);
    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);

    f.model.setProperty(0, "content", "A");        // equal value
    f.model.setProperty(0, "Content", "changed");  // not a field name
    f.model.setProperty(0, "title", "changed");
    f.model.setProperty(1, "content", "changed");  // outside the rows
    f.model.setProperty(-1, "content", "changed");
    // An equal value is a success for setData() even though nothing is written or signalled. The
    // calls below return false because the role or the index itself is not valid for a write.
    QVERIFY(f.model.setData(f.model.index(0), "A", BlockModel::ContentRole));
    QVERIFY(!f.model.setData(f.model.index(0), "changed", Qt::UserRole));
    QVERIFY(!f.model.setData(f.model.index(0), "changed", Qt::DisplayRole));
    QVERIFY(!f.model.setData(QModelIndex(), "changed", BlockModel::ContentRole));

    QCOMPARE(f.model.blockContent(0), QString("A"));
    QCOMPARE(f.model.undoIndex(), 0);
    QVERIFY(!f.model.canUndo());
    QCOMPARE(undoable.count(), 0);
    QCOMPARE(data.count(), 0);
}

// The recorded column is separate from the value because the two can disagree: a shortcut may add
// an undo step while the field stays the same.
void TestBlockModel::fieldShortcuts_data()
{
    QTest::addColumn<QVariantMap>("block");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("after");
    QTest::addColumn<bool>("recorded");

    const QVariantMap deepTodo{{"blockType", "todo"}, {"depth", 64}};
    const QVariantMap flatTodo{{"blockType", "todo"}};
    const QVariantMap paragraph{{"blockType", "paragraph"}};
    const QVariantMap toggle{{"blockType", "toggle"}};

    QTest::newRow("indent") << flatTodo << "indent" << "depth" << QVariant(1) << true;
    // At the limit the shortcut writes 65, which is brought back to 64. The write still counts,
    // whereas an outdent at 0 makes no step.
    QTest::newRow("indent at the limit still records") << deepTodo << "indent" << "depth" << QVariant(64) << true;
    QTest::newRow("outdent") << deepTodo << "outdent" << "depth" << QVariant(63) << true;
    QTest::newRow("outdent at zero records nothing") << flatTodo << "outdent" << "depth" << QVariant(0) << false;
    QTest::newRow("tick a todo") << flatTodo << "check" << "checked" << QVariant(true) << true;
    QTest::newRow("tick a paragraph records but stays unticked") << paragraph << "check" << "checked" << QVariant(false) << true;
    QTest::newRow("fold a toggle") << toggle << "collapse" << "collapsed" << QVariant(true) << true;
}

void TestBlockModel::fieldShortcuts()
{
    QFETCH(QVariantMap, block);
    QFETCH(QString, shortcut);
    QFETCH(QString, field);
    QFETCH(QVariant, after);
    QFETCH(bool, recorded);

    Fixture f;
    f.model.append(block);
    f.model.clearUndoStack();
    if (shortcut == "indent")
        f.model.indentBlock(0);
    else if (shortcut == "outdent")
        f.model.outdentBlock(0);
    else if (shortcut == "check")
        f.model.toggleChecked(0);
    else
        f.model.toggleCollapsed(0);
    // Outside the rows nothing happens.
    f.model.indentBlock(1);
    // The counts checked below include these calls on rows 1 and -1, so any step they recorded
    // would show up there.
    f.model.toggleChecked(-1);

    QCOMPARE(f.model.get(0).value(field), after);
    QCOMPARE(f.model.undoIndex(), recorded ? 1 : 0);
}

// A block may not be without an id, so emptying it creates a new one. Undo then looks for the
// block by the id it recorded, finds none and leaves the row alone, but the step is still used up
// and undoIndex() returns to 0.
void TestBlockModel::emptiedIdGetsNewIdAndItsUndoFindsNothing()
{
    Fixture f({"A", "B"});
    f.model.setProperty(0, "blockId", "");
    const QString fresh = f.model.blockId(0);
    QVERIFY(looksLikeUuid(fresh));
    f.model.undo();
    QCOMPARE(f.model.blockId(0), fresh);
    QCOMPARE(f.model.undoIndex(), 0);
}

// Readers outside the rows return empty or zero values, so a binding that is briefly out of date
// after a removal gets a harmless default.
void TestBlockModel::readersOutsideTheRows()
{
    Fixture f({"A"});
    QVERIFY(f.model.get(-1).isEmpty());
    QVERIFY(f.model.get(1).isEmpty());
    QCOMPARE(f.model.get(0).size(), 8);
    QCOMPARE(f.model.blockDepth(99), 0);
    QCOMPARE(f.model.blockId(5), QString());
    QCOMPARE(f.model.blockType(-2), QString());
    QCOMPARE(f.model.blockContent(1), QString());
    QVERIFY(!f.model.data(f.model.index(0), Qt::DisplayRole).isValid());
    // A list has no children. A row used as a parent must report none, or tree-aware views and the
    // model tester would descend into it.
    QCOMPARE(f.model.rowCount(f.model.index(0)), 0);
    QCOMPARE(f.model.flags(QModelIndex()), Qt::NoItemFlags);
    QVERIFY(f.model.flags(f.model.index(0)) & Qt::ItemIsEditable);
}

// The numbers start at Qt::UserRole + 1, which is 257. Plain Qt::UserRole is therefore no field,
// and setData() refuses it. Delegates bind to these names, so renaming one breaks them without a
// compile error.
void TestBlockModel::roleNamesAreTheEightFields()
{
    BlockModel model;
    const QHash<int, QByteArray> expected{
        {257, "blockId"}, {258, "blockType"}, {259, "content"},  {260, "depth"},
        {261, "checked"}, {262, "collapsed"}, {263, "language"}, {264, "headingLevel"},
    };
    QCOMPARE(model.roleNames(), expected);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(BlockModel::roleForPropertyName(QString::fromUtf8(it.value())), it.key());
    QCOMPARE(BlockModel::roleForPropertyName("BlockId"), -1);
}

// The page id starts empty, so setting "" is no change. Of the three calls only the first "p1"
// signals.
void TestBlockModel::pageIdNotifiesOnlyOnChange()
{
    BlockModel model;
    QSignalSpy spy(&model, &BlockModel::pageIdChanged);
    model.setPageId("");
    model.setPageId("p1");
    model.setPageId("p1");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(model.pageId(), QString("p1"));
}

// Position 99 is limited to the end, row 3, and a call without a position appends after it, at 4.
// The insertion at 0 then moves both down by one, to 4 and 5.
void TestBlockModel::addBlockPositions()
{
    Fixture f({"A", "B", "C"});
    f.model.addBlock("todo", 99);
    f.model.addBlock("quote");
    f.model.addBlock("code", 0);
    QCOMPARE(f.model.blockType(0), QString("code"));
    QCOMPARE(f.model.blockType(4), QString("todo"));
    QCOMPARE(f.model.blockType(5), QString("quote"));
    QVERIFY(looksLikeUuid(f.model.blockId(4)));
    QCOMPARE(f.model.blockContent(4), QString());
    QCOMPARE(f.model.undoIndex(), 3);
}

// Each block has a field that its new type cannot hold, so the type change loses it. Undo has to
// restore that field too, which needs more than the old type name.
void TestBlockModel::typeChangeUndoRestoresTheWholeBlock_data()
{
    QTest::addColumn<QVariantMap>("block");
    QTest::addColumn<QString>("newType");

    QTest::newRow("ticked indented todo to paragraph")
        << QVariantMap{{"blockType", "todo"}, {"checked", true}, {"depth", 2}, {"content", "t"}} << "paragraph";
    QTest::newRow("heading to quote") << QVariantMap{{"blockType", "heading"}, {"headingLevel", 3}} << "quote";
    QTest::newRow("code to paragraph") << QVariantMap{{"blockType", "code"}, {"language", "rust"}} << "paragraph";
    QTest::newRow("collapsed toggle to todo") << QVariantMap{{"blockType", "toggle"}, {"collapsed", true}} << "todo";
}

void TestBlockModel::typeChangeUndoRestoresTheWholeBlock()
{
    QFETCH(QVariantMap, block);
    QFETCH(QString, newType);

    Fixture f;
    f.model.append(block);
    f.model.clearUndoStack();
    const QStringList before = describeAll(f.model);

    f.model.transformBlock(0, newType);
    const QStringList after = describeAll(f.model);
    // Makes sure that the transformation changed something; otherwise the comparisons below would
    // pass without testing undo.
    QVERIFY(after != before);
    f.model.undo();
    QCOMPARE(describeAll(f.model), before);
    f.model.redo();
    QCOMPARE(describeAll(f.model), after);
    // A second undo shows that redo leaves the step complete and able to go both ways.
    f.model.undo();
    QCOMPARE(describeAll(f.model), before);
}

// Typing sends the whole text after each key. Five updates of the same row in sequence must be one
// step, so that a single undo returns from "A12345" to "A".
void TestBlockModel::consecutiveContentEditsMergeIntoOneStep()
{
    Fixture f({"A"});
    for (const char* text : {"A1", "A12", "A123", "A1234", "A12345"})
        f.model.updateContent(0, text);
    QCOMPARE(f.model.undoIndex(), 1);
    f.model.undo();
    QCOMPARE(f.model.blockContent(0), QString("A"));
    QVERIFY(!f.model.canUndo());
    f.model.redo();
    QCOMPARE(f.model.blockContent(0), QString("A12345"));
}

// The first text is the starting state and each later one is an edit. Since a step holds only the
// changed part, merging has to express the later edit relative to the first text, wherever the two
// lie.
void TestBlockModel::mergedContentEditsUndoToTheFirstText_data()
{
    QTest::addColumn<QStringList>("texts");
    // Against the first text the merged change is "bc" replaced by "X": "a" and "def" are common
    // to both ends. The deletion begins before the earlier insertion, so the step has to grow to
    // the left.
    QTest::newRow("insert then delete before it") << QStringList{"abcdef", "abcXdef", "aXdef"};
    // The edits touch positions 2 and 11, so the merged step must also span the untouched digits
    // between them: "2345678" becomes "X2345678Y".
    QTest::newRow("far apart, forwards") << QStringList{"0123456789", "01X23456789", "01X2345678Y9"};
    QTest::newRow("far apart, backwards") << QStringList{"0123456789", "012345678Y9", "0X12345678Y9"};
    QTest::newRow("second edit covers the first") << QStringList{"abcdef", "abXXcdef", "aZf"};
    // With equal letters many positions explain the same change. Any of them will do, provided
    // that undo and redo give the exact texts.
    QTest::newRow("repeated letters") << QStringList{"aaaa", "aaaaa", "aaa", "aaaaaa"};
    QTest::newRow("from empty") << QStringList{"", "x", "xy", "y"};
    QTest::newRow("to empty and back") << QStringList{"line one\nline two", "", "line two"};
    QTest::newRow("whole text replaced") << QStringList{"old text", "new words", "new words!"};
    // Both emoji take two UTF-16 units and share the first one. A change measured in single units
    // could split a pair, so the restored text has to be whole again.
    QTest::newRow("surrogate pairs") << QStringList{QStringLiteral("a\U0001F600b"),
                                                    QStringLiteral("a\U0001F600\U0001F601b"), QStringLiteral("ab")};
}

void TestBlockModel::mergedContentEditsUndoToTheFirstText()
{
    QFETCH(QStringList, texts);
    Fixture f({"row"});
    // The starting text is written as an ordinary edit and its step cleared, so that the first
    // loop pass cannot merge into it.
    f.model.updateContent(0, texts.first());
    f.model.clearUndoStack();
    for (qsizetype i = 1; i < texts.size(); ++i)
        f.model.updateContent(0, texts.at(i));
    QCOMPARE(f.model.blockContent(0), texts.last());
    f.model.undo();
    QCOMPARE(f.model.blockContent(0), texts.first());
    f.model.redo();
    QCOMPARE(f.model.blockContent(0), texts.last());
}

// Steps kept as the changed part of the text: edits anywhere in a row,
// merged into one step, undo and redo to each step's text exactly.
void TestBlockModel::randomMergedContentEditsUndoAndRedoExactly()
{
    // Fixed seeds make each run repeat the same edits, so a failure can be reproduced from the
    // seed alone.
    for (quint32 seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        QRandomGenerator rng(seed);
        Fixture f({"start"});
        // texts[i] is the row's text after i steps.
        QStringList texts{f.model.blockContent(0)};
        for (int step = 0; step < 60; ++step) {
            // One to six edits go into one macro. They are neighbours in the same row, so they
            // merge inside it, while the macro's end separates one step from the next.
            f.model.beginUndoMacro("Typing");
            for (int e = 1 + rng.bounded(6); e > 0; --e) {
                QString text = f.model.blockContent(0);
                const int at = rng.bounded(int(text.size()) + 1);
                // Removes 0 to 4 characters, limited by what is left after the position, so the
                // replacement stays inside the text.
                const int removed = rng.bounded(std::min(4, int(text.size()) - at) + 1);
                QString inserted;
                // Adds up to three letters from only a, b and c. The small alphabet produces many
                // repeats, where finding the changed part is hardest.
                for (int k = rng.bounded(4); k > 0; --k)
                    inserted += QChar(u'a' + rng.bounded(3));
                text.replace(at, removed, inserted);
                f.model.updateContent(0, text);
            }
            f.model.endUndoMacro();
            // After a recorded step the index equals the size of the list, so nothing is cut and
            // the new text is appended. If the macro recorded nothing, the index is one lower: the
            // last entry is removed and written again, and texts[i] still belongs to step i.
            texts.resize(f.model.undoIndex());
            texts.append(f.model.blockContent(0));
        }
        for (int i = f.model.undoIndex(); i > 0; --i) {
            QCOMPARE(f.model.blockContent(0), texts.at(i));
            f.model.undo();
        }
        QCOMPARE(f.model.blockContent(0), texts.first());
        for (int i = 1; f.model.canRedo(); ++i) {
            f.model.redo();
            QCOMPARE(f.model.blockContent(0), texts.at(i));
        }
    }
}

// Only content edits that follow each other in the same row merge. A depth change between two of
// them, a switch to another row and a repeated indent each keep their own step.
void TestBlockModel::otherEditsStaySeparateSteps()
{
    Fixture f({"A", "B"});
    f.model.updateContent(0, "A1");
    f.model.setProperty(0, "depth", 1);
    f.model.updateContent(0, "A12");
    QCOMPARE(f.model.undoIndex(), 3);

    // Rows 1, 0 and 1 take turns, so none of these joins an earlier step for its row: 3 + 3 = 6.
    f.model.updateContent(1, "B1");
    f.model.updateContent(0, "A123");
    f.model.updateContent(1, "B12");
    QCOMPARE(f.model.undoIndex(), 6);

    f.model.indentBlock(0);
    f.model.indentBlock(0);
    QCOMPARE(f.model.undoIndex(), 8);

    while (f.model.canUndo())
        f.model.undo();
    QCOMPARE(contents(f.model), QStringList({"A", "B"}));
}

void TestBlockModel::macrosFormOneStepWithTheirText()
{
    Fixture f({"A", "B"});
    f.model.updateContent(0, "single");
    // A single edit has no name; only macros give the history a text to show.
    QCOMPARE(f.model.undoText(), QString());

    f.model.beginUndoMacro("Typing");
    f.model.updateContent(1, "B1");
    f.model.updateContent(1, "B12");
    // An inner macro joins the open one and its name is dropped. Everything from "Typing" on is
    // undone together, the type change included.
    f.model.beginUndoMacro("Format");
    f.model.setProperty(1, "blockType", "quote");
    f.model.endUndoMacro();
    // Undo and redo wait until the macro is closed.
    f.model.undo();
    QCOMPARE(f.model.blockContent(1), QString("B12"));
    f.model.endUndoMacro();
    f.model.endUndoMacro(); // unmatched: ignored

    // The edit in row 0 and the outer macro make two steps. The extra endUndoMacro() adds none.
    QCOMPARE(f.model.undoIndex(), 2);
    QCOMPARE(f.model.undoText(), QString("Typing"));
    QCOMPARE(f.model.blockType(1), QString("quote"));
    f.model.undo();
    QCOMPARE(f.model.blockContent(1), QString("B"));
    QCOMPARE(f.model.blockType(1), QString("paragraph"));
    QCOMPARE(f.model.redoText(), QString("Typing"));
    f.model.redo();
    QCOMPARE(f.model.blockContent(1), QString("B12"));
    QCOMPARE(f.model.blockType(1), QString("quote"));
}

// A run that reaches past the end is cut to the rows that exist, so 100 from row 1 removes B, C
// and D. A start outside the rows or a count of zero does nothing.
void TestBlockModel::removeRunUndoAndRedo_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("rows 1 and 2") << 1 << 2 << QStringList({"A", "D"});
    QTest::newRow("run past the end") << 1 << 100 << QStringList({"A"});
    QTest::newRow("last row") << 3 << 1 << QStringList({"A", "B", "C"});
    QTest::newRow("start past the end") << 5 << 1 << QStringList({"A", "B", "C", "D"});
    QTest::newRow("count zero") << 0 << 0 << QStringList({"A", "B", "C", "D"});
    QTest::newRow("negative index") << -1 << 2 << QStringList({"A", "B", "C", "D"});
}

void TestBlockModel::removeRunUndoAndRedo()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QStringList, after);

    Fixture f({"A", "B", "C", "D"});
    const QStringList before = describeAll(f.model);
    f.model.remove(index, count);
    QCOMPARE(ids(f.model), after);
    // The expected lists alone tell whether a step is due: four rows left means that nothing was
    // removed. In that case the undo and redo below find an empty history and must change nothing.
    const bool recorded = after.size() != 4;
    QCOMPARE(f.model.undoIndex(), recorded ? 1 : 0);
    f.model.undo();
    QCOMPARE(describeAll(f.model), before);
    f.model.redo();
    QCOMPARE(ids(f.model), after);
}

void TestBlockModel::insertUndoFindsTheBlockByIdAfterItMoved()
{
    Fixture f({"A", "B", "C"});
    f.model.insert(1, {{"blockId", "N"}, {"content", "new"}});
    {
        // Rows shift without a recorded step, as an undo of other steps would.
        BlockModel::Applying applying(&f.model);
        // The order was A N B C, and moving A to the end leaves N in row 0. The step recorded row
        // 1, where B now stands.
        f.model.move(0, 3);
    }
    QCOMPARE(ids(f.model), QStringList({"N", "B", "C", "A"}));
    // Undo must find N by its id. Removing by the recorded row would delete B.
    f.model.undo();
    QCOMPARE(ids(f.model), QStringList({"B", "C", "A"}));
    // Redo has no block to look up, so it inserts at the recorded row 1 between the rows that are
    // there now: B N C A.
    f.model.redo();
    QCOMPARE(ids(f.model), QStringList({"B", "N", "C", "A"}));
    QCOMPARE(f.model.blockContent(1), QString("new"));
}

void TestBlockModel::contentEditsStayInTheirRow_data()
{
    QTest::addColumn<QString>("editedId");
    QTest::addColumn<bool>("shiftRows");
    QTest::addColumn<QStringList>("undone");
    QTest::addColumn<QStringList>("redone");

    // The last row repeats the id of row 1.
    QTest::newRow("row whose id an earlier row repeats") << "B" << false << QStringList({"A", "B", "C", "twin"})
                                                         << QStringList({"A", "B", "C", "twin!!"});
    // In this case the id is unique but the row number is out of date: the edit was in row 3 and
    // the text is now in row 4. The step has to use both, the row to tell copies apart and the id
    // to follow a block that moved.
    QTest::newRow("rows inserted above since the edit") << "D" << true << QStringList({"new", "A", "B", "C", "twin"})
                                                        << QStringList({"new", "A", "B", "C", "twin!!"});
}

void TestBlockModel::contentEditsStayInTheirRow()
{
    QFETCH(QString, editedId);
    QFETCH(bool, shiftRows);
    QFETCH(QStringList, undone);
    QFETCH(QStringList, redone);

    Fixture f({"A", "B", "C"});
    f.model.append({{"blockId", editedId}, {"content", "twin"}});
    f.model.clearUndoStack();
    f.model.setProperty(3, "content", "twin!");
    // This edit merges with the one before, so one undo goes from "twin!!" straight back to
    // "twin".
    f.model.setProperty(3, "content", "twin!!");
    QCOMPARE(contents(f.model), QStringList({"A", "B", "C", "twin!!"}));
    if (shiftRows) {
        // Without a recorded step, as a merge of another device's rows.
        BlockModel::Applying applying(&f.model);
        f.model.insert(0, {{"blockId", "N"}, {"content", "new"}});
    }
    f.model.undo();
    QCOMPARE(contents(f.model), undone);
    f.model.redo();
    QCOMPARE(contents(f.model), redone);
}

// The target is the row where the block ends up, not the gap before which it is inserted. The two
// differ when moving down, because the block's own removal shifts the rows between.
void TestBlockModel::move_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("first to 2") << 0 << 2 << 1 << QStringList({"B", "C", "A", "D"});
    QTest::newRow("last to first") << 3 << 0 << 1 << QStringList({"D", "A", "B", "C"});
    // The shortest move down. QAbstractItemModel::beginMoveRows() names the gap after the target
    // here, so a move by one row shows an off-by-one at once.
    QTest::newRow("down by one") << 1 << 2 << 1 << QStringList({"A", "C", "B", "D"});
    QTest::newRow("first to last") << 0 << 3 << 1 << QStringList({"B", "C", "D", "A"});
    QTest::newRow("same place") << 1 << 1 << 1 << QStringList({"A", "B", "C", "D"});
    // A target outside the rows is refused, unlike an insert position, which is limited to the
    // end. A count other than one is refused as well, even where the run would fit.
    QTest::newRow("target past the rows") << 0 << 4 << 1 << QStringList({"A", "B", "C", "D"});
    QTest::newRow("negative source") << -1 << 2 << 1 << QStringList({"A", "B", "C", "D"});
    QTest::newRow("count of two") << 0 << 1 << 2 << QStringList({"A", "B", "C", "D"});
}

void TestBlockModel::move()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, count);
    QFETCH(QStringList, after);

    Fixture f({"A", "B", "C", "D"});
    QSignalSpy counted(&f.model, &BlockModel::countChanged);
    QSignalSpy moved(&f.model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&f.model, &BlockModel::blockChanged);
    f.model.move(from, to, count);
    QCOMPARE(ids(f.model), after);
    const bool recorded = after != QStringList({"A", "B", "C", "D"});
    QCOMPARE(moved.count(), recorded ? 1 : 0);
    QCOMPARE(f.model.undoIndex(), recorded ? 1 : 0);
    f.model.undo();
    QCOMPARE(ids(f.model), QStringList({"A", "B", "C", "D"}));
    f.model.redo();
    QCOMPARE(ids(f.model), after);
    // These spies have also watched the undo and redo. A move in any direction keeps the number of
    // rows and every block's fields, so neither signal may appear.
    QCOMPARE(counted.count(), 0);
    QCOMPARE(changed.count(), 0);
}

void TestBlockModel::moveIsRecordedByNeighbourIds()
{
    Fixture f({"A", "B", "C", "D"});
    f.model.move(0, 2); // B C A D: A follows C
    f.model.undo();     // A B C D: A first again
    {
        BlockModel::Applying applying(&f.model);
        // This change bypasses the history, so the recorded move of A now meets a different order.
        f.model.move(3, 0); // D A B C, off the record
    }
    // Redo puts A after C, its recorded neighbour, and not at row 2, where it would land between B
    // and C.
    f.model.redo();
    QCOMPARE(ids(f.model), QStringList({"D", "B", "C", "A"}));
    {
        BlockModel::Applying applying(&f.model);
        f.model.move(0, 2); // B C D A
    }
    // Before the move A had no block above it, so undo takes it to the very front, ahead of B and
    // C.
    f.model.undo();
    QCOMPARE(ids(f.model), QStringList({"A", "B", "C", "D"}));
}

// A move needs both the block and the neighbour that marks its place. If either is gone the rows
// stay as they are, but the step is still passed, so undoIndex() keeps moving and the history does
// not get stuck.
void TestBlockModel::moveWithLostAnchorChangesNothing()
{
    Fixture f({"A", "B", "C", "D"});
    f.model.move(0, 2); // redo anchor C
    f.model.undo();
    {
        BlockModel::Applying applying(&f.model);
        f.model.remove(2); // C is gone
    }
    f.model.redo();
    QCOMPARE(ids(f.model), QStringList({"A", "B", "D"}));
    QCOMPARE(f.model.undoIndex(), 1);
    {
        BlockModel::Applying applying(&f.model);
        f.model.remove(0); // the moved block itself is gone
    }
    f.model.undo();
    QCOMPARE(ids(f.model), QStringList({"B", "D"}));
    QCOMPARE(f.model.undoIndex(), 0);
}

// Plays 300 random steps per seed, keeps the state for every history index and then walks the
// history down and up again. It covers the interplay of merging, macros, normalisation and moves
// that the single cases do not reach.
void TestBlockModel::undoRedoOfRandomEditsRestoresEveryState()
{
    static const QStringList types{"paragraph", "heading", "todo", "code", "toggle", "quote"};
    static const QStringList properties{"content", "depth", "checked", "collapsed",
                                        "language", "headingLevel"};

    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        QRandomGenerator rng(seed);
        Fixture f({"A", "B", "C"});
        // snapshots[i] is the model after i applied steps.
        QList<QStringList> snapshots{describeAll(f.model)};
        QStringList texts{f.model.serializeContentToMarkdown()};

        for (int step = 0; step < 300; ++step) {
            // About one step in six is a macro of one to four edits of mixed kinds.
            const bool macro = rng.bounded(6) == 0;
            if (macro)
                f.model.beginUndoMacro("Typing");
            const int edits = macro ? 1 + rng.bounded(4) : 1;
            for (int e = 0; e < edits; ++e) {
                // Removals can empty the page. Row 0 is then outside the rows, and the edits that
                // need a block are ignored until another one is added.
                const int row = f.model.count() > 0 ? rng.bounded(f.model.count()) : 0;
                switch (rng.bounded(13)) {
                case 0:
                case 1:
                case 2:
                    // Appending to the existing text is the most likely edit, so runs of typing in
                    // one row occur and merge.
                    f.model.updateContent(row, f.model.blockContent(row) + QChar(u'a' + rng.bounded(26)));
                    break;
                case 3:
                case 4: {
                    const QString property = properties.at(rng.bounded(properties.size()));
                    // The value gets the kind that the property expects. Numbers run from -2 to
                    // 69, which lies beyond both limits of the depth and of the heading level, so
                    // normalisation takes part as well.
                    QVariant value;
                    if (property == "checked" || property == "collapsed")
                        value = rng.bounded(2) == 1;
                    else if (property == "language" || property == "content")
                        value = QString::number(rng.bounded(100));
                    else
                        value = rng.bounded(-2, 70);
                    f.model.setProperty(row, property, value);
                    break;
                }
                case 5:
                case 6:
                    f.model.transformBlock(row, types.at(rng.bounded(types.size())));
                    break;
                case 7:
                    // Positions run from -1 to one past the end, so the limiting of the position
                    // is used too.
                    f.model.addBlock(types.at(rng.bounded(types.size())), rng.bounded(-1, f.model.count() + 2));
                    break;
                case 8:
                    f.model.remove(row, 1 + rng.bounded(3));
                    break;
                case 9:
                    // The qMax keeps the upper bound above zero when the page is empty; the move
                    // itself is then refused because it has no source row.
                    f.model.move(row, rng.bounded(qMax(1, f.model.count())));
                    break;
                case 10:
                    f.model.indentBlock(row);
                    break;
                case 11:
                    f.model.toggleChecked(row);
                    break;
                default:
                    f.model.toggleCollapsed(row);
                    break;
                }
            }
            if (macro)
                f.model.endUndoMacro();
            const int index = f.model.undoIndex();
            // The index is the key. A new step makes the lists longer, while an edit that merged
            // or was ignored leaves the index alone, and the state at that index is overwritten
            // with the current one. Entries above the index are dropped.
            snapshots.resize(index + 1);
            texts.resize(index + 1);
            snapshots[index] = describeAll(f.model);
            texts[index] = f.model.serializeContentToMarkdown();
        }

        const int top = f.model.undoIndex();
        // Makes sure that a useful number of steps was recorded; with a nearly empty history the
        // loops below would prove little.
        QVERIFY(top > 10);
        for (int i = top - 1; i >= 0; --i) {
            f.model.undo();
            QCOMPARE(f.model.undoIndex(), i);
            QCOMPARE(describeAll(f.model), snapshots.at(i));
            // The Markdown text is compared as well as the fields, so it must follow every undo,
            // and later every redo, without becoming stale.
            QCOMPARE(f.model.serializeContentToMarkdown(), texts.at(i));
        }
        for (int i = 1; i <= top; ++i) {
            f.model.redo();
            QCOMPARE(describeAll(f.model), snapshots.at(i));
            QCOMPARE(f.model.serializeContentToMarkdown(), texts.at(i));
        }
    }
}

// A text without any block is refused and the page stays, history included. Otherwise an empty or
// failed read would wipe what the user has on screen. The third text has only the format's marker
// line, which is no block.
void TestBlockModel::loadingEmptyTextKeepsEverything()
{
    Fixture f({"A", "B"});
    f.model.updateContent(0, "edited");
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy loaded(&f.model, &BlockModel::blocksLoaded);
    const QStringList before = describeAll(f.model);
    for (const char* text : {"", "\n\n  \n", "<!-- vorn-blocks v1 -->\n"})
        QVERIFY(!f.model.loadFromMarkdown(text));
    QCOMPARE(describeAll(f.model), before);
    QVERIFY(f.model.canUndo());
    QCOMPARE(reset.count(), 0);
    QCOMPARE(loaded.count(), 0);
}

// A load replaces all rows at once and drops the history, since the old steps refer to blocks that
// no longer exist. The page id is not part of the text and stays.
void TestBlockModel::loadingReplacesRowsAndHistory()
{
    Fixture f({"A"});
    f.model.setPageId("page-1");
    f.model.updateContent(0, "edited");
    QSignalSpy counted(&f.model, &BlockModel::countChanged);
    QSignalSpy loaded(&f.model, &BlockModel::blocksLoaded);
    QSignalSpy undoable(&f.model, &BlockModel::canUndoChanged);

    const QString text = "# Title\n\n- [x] done\n\nplain\n";
    QVERIFY(f.model.loadFromMarkdown(text));
    QCOMPARE(f.model.count(), 3);
    QCOMPARE(f.model.blockType(0), QString("heading"));
    QCOMPARE(f.model.get(0).value("headingLevel").toInt(), 1);
    QCOMPARE(f.model.get(1).value("checked").toBool(), true);
    QVERIFY(!f.model.canUndo());
    // The history went from one step to none, which is a single change. The count signal comes
    // once as well, although three rows arrived.
    QCOMPARE(undoable.count(), 1);
    QCOMPARE(counted.count(), 1);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(f.model.pageId(), QString("page-1"));

    const QStringList firstIds = ids(f.model);
    QVERIFY(f.model.loadFromMarkdown(text));
    // The text holds no ids, so each load creates new ones. Nothing outside may keep an id across
    // a load; findRows() exists to find such rows by their content.
    for (const QString& id : firstIds) {
        QVERIFY(looksLikeUuid(id));
        QVERIFY(!ids(f.model).contains(id));
    }
    QCOMPARE(f.model.serializeContentToMarkdown(), text);
}

void TestBlockModel::loadAndSerialiseRoundTripsStoredPages_data()
{
    QTest::addColumn<QString>("page");
    const QDir data(VORN_TEST_DATA_DIR);
    // One test row per stored page, named after its file, so adding a page to the folder adds a
    // test without any change here.
    for (const QString& name : data.entryList({"*.md"}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << readFixture(name);
    // The pages every new database starts with.
    const QDir seeded(QStringLiteral(VORN_TEST_DATA_DIR "/../../../default_pages"));
    QDirIterator it(seeded.path(), {"*.md"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The directory iterator promises no order. Sorting gives the same order of test rows on every
    // machine.
    paths.sort();
    for (const QString& path : std::as_const(paths)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            QTest::newRow(qPrintable("seeded " + seeded.relativeFilePath(path)))
                << QString::fromUtf8(file.readAll());
    }
}

void TestBlockModel::loadAndSerialiseRoundTripsStoredPages()
{
    QFETCH(QString, page);
    // The model loses nothing beyond what the format itself does not keep:
    // a page the codec gives back unchanged comes back unchanged.
    const vorn::ui::MarkdownBlocks codec;
    // The codec's own output is the reference, because the format may write a page differently
    // from how it was stored. The model is only required to add no loss of its own.
    const QString codecText = codec.serializeContent(codec.parse(page));

    Fixture f;
    // A page in which the codec finds no block cannot be loaded, so refusing it is the right
    // result and there is nothing to compare.
    if (codec.parse(page).isEmpty()) {
        QVERIFY(!f.model.loadFromMarkdown(page));
        return;
    }
    QVERIFY(f.model.loadFromMarkdown(page));
    QCOMPARE(f.model.serializeContentToMarkdown(), codecText);
    if (codecText == page)
        QCOMPARE(f.model.serializeContentToMarkdown(), page);
}

void TestBlockModel::carriageReturnsEndLines_data()
{
    QTest::addColumn<QString>("page");
    const QString lf = "Welcome to the page.\nSecond line.\n\n# Headings\n\n- [ ] Checkboxes\n\n```\ncode\nmore\n```\n";
    QTest::newRow("LF") << lf;
    QTest::newRow("CR LF") << QString(lf).replace("\n", "\r\n");
    QTest::newRow("lone CR") << QString(lf).replace("\n", "\r");
    // Combines all the forms. The two lone CRs after the heading make a blank line, as do the LF
    // and CR LF after the checkbox, so the same four blocks must result.
    QTest::newRow("mixed") << "Welcome to the page.\r\nSecond line.\r\n\n# Headings\r\r- [ ] Checkboxes\n\r\n```\ncode\rmore\r\n```\r\n";
}

void TestBlockModel::carriageReturnsEndLines()
{
    QFETCH(QString, page);
    // A carriage return left in a block's text shows as an empty line in its
    // text control, which then reports an edit: every form of line end reads
    // as the same blocks, and none of them holds a CR.
    Fixture f;
    QVERIFY(f.model.loadFromMarkdown(page));
    QCOMPARE(f.model.count(), 4);
    QCOMPARE(f.model.get(0).value("content").toString(), QString("Welcome to the page.\nSecond line."));
    QCOMPARE(f.model.blockType(1), QString("heading"));
    QCOMPARE(f.model.get(1).value("content").toString(), QString("Headings"));
    QCOMPARE(f.model.blockType(2), QString("todo"));
    QCOMPARE(f.model.get(3).value("content").toString(), QString("code\nmore"));
    // The text is written with line feeds only, whichever form was read.
    QVERIFY(!f.model.serializeContentToMarkdown().contains(u'\r'));
}

// Clearing empties the rows and the history but keeps the page id. A second call finds nothing to
// remove and must not reset the model again, which would make views rebuild for nothing.
void TestBlockModel::clearEmptiesRowsAndHistory()
{
    Fixture f({"A", "B"});
    f.model.setPageId("p");
    f.model.updateContent(0, "x");
    QSignalSpy counted(&f.model, &BlockModel::countChanged);
    f.model.clear();
    QCOMPARE(f.model.count(), 0);
    QVERIFY(!f.model.canUndo());
    QCOMPARE(counted.count(), 1);
    QCOMPARE(f.model.pageId(), QString("p"));
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    f.model.clear();
    QCOMPARE(reset.count(), 0);
    // An empty page is written as a single line feed and not as an empty string.
    QCOMPARE(f.model.serializeContentToMarkdown(), QString("\n"));
}

// A merge writes remote text into the existing rows, so the ids stay and, with them, whatever a
// view has attached to a block. It is possible only if the number of blocks and everything but
// their content are the same.
void TestBlockModel::shapeMergeWritesOnlyChangedRows()
{
    Fixture f;
    QVERIFY(f.model.loadFromMarkdown("# Title\n\nfirst\n\n- [ ] task\n\nlast\n"));
    const QStringList idsBefore = ids(f.model);
    // This local edit is also in the incoming text, so row 3 is equal at merge time and only rows
    // 0 and 2 may be written.
    f.model.updateContent(3, "last!");
    QVERIFY(f.model.canUndo());

    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);
    QSignalSpy changed(&f.model, &BlockModel::blockChanged);
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy undoable(&f.model, &BlockModel::canUndoChanged);
    QVERIFY(f.model.replaceMarkdownContentIfBlockShapeUnchanged(
        "# New title\n\nfirst\n\n- [ ] task done\n\nlast!\n"));

    QCOMPARE(contents(f.model), QStringList({"New title", "first", "task done", "last!"}));
    QCOMPARE(ids(f.model), idsBefore);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).first().toInt(), 0);
    QCOMPARE(changed.at(1).first().toInt(), 2);
    QCOMPARE(data.count(), 2);
    // Each signal covers one row and names only the content role, so a view does not refresh other
    // rows or fields.
    for (const QList<QVariant>& signal : std::as_const(data)) {
        QCOMPARE(signal.at(0).toModelIndex(), signal.at(1).toModelIndex());
        QCOMPARE(signal.at(2).value<QList<int>>(), QList<int>{BlockModel::ContentRole});
    }
    QCOMPARE(reset.count(), 0);
    // The step belongs to row 3, which the merge did not touch, so it stays valid and
    // canUndoChanged has nothing to report.
    QVERIFY(f.model.canUndo());
    QCOMPARE(undoable.count(), 0);
}

void TestBlockModel::shapeMergeRefusesChangedShape_data()
{
    QTest::addColumn<QString>("incoming");
    QTest::newRow("todo ticked") << "first\n\n- [x] task\n";
    QTest::newRow("block added") << "first\n\n- [ ] task\n\nmore\n";
    QTest::newRow("block removed") << "first\n";
    QTest::newRow("type changed") << "# first\n\n- [ ] task\n";
    QTest::newRow("todo indented") << "first\n\n  - [ ] task\n";
    QTest::newRow("empty text") << "";
}

void TestBlockModel::shapeMergeRefusesChangedShape()
{
    QFETCH(QString, incoming);
    Fixture f;
    QVERIFY(f.model.loadFromMarkdown("first\n\n- [ ] task\n"));
    const QStringList before = describeAll(f.model);
    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);
    QVERIFY(!f.model.replaceMarkdownContentIfBlockShapeUnchanged(incoming));
    // A refusal must come before the first write. A page merged halfway would match neither side.
    QCOMPARE(describeAll(f.model), before);
    QCOMPARE(data.count(), 0);

    // A model without rows has no shape that a one-block text could match, so it takes this way in
    // no more than a changed page does.
    Fixture empty;
    QVERIFY(!empty.model.replaceMarkdownContentIfBlockShapeUnchanged("first\n"));
}

void TestBlockModel::singleParagraphMerge_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("content"); // afterwards
    QTest::addColumn<int>("notifications");

    QTest::newRow("new text") << "hello\n" << "hello world\n" << true << "hello world" << 1;
    // Equal text is accepted, because the model already has what was asked for, but nothing is
    // written and no signal is sent.
    QTest::newRow("same text") << "hello\n" << "hello\n" << true << "hello" << 0;
    QTest::newRow("two rows") << "a\n\nb\n" << "c\n" << false << "a" << 0;
    QTest::newRow("incoming has two blocks") << "hello\n" << "a\n\nb\n" << false << "hello" << 0;
    QTest::newRow("incoming is a heading") << "hello\n" << "# hello\n" << false << "hello" << 0;
    // Both sides have to be a single paragraph. A heading on either side is refused, even with the
    // same words.
    QTest::newRow("model row is a heading") << "# hello\n" << "hello\n" << false << "hello" << 0;
    QTest::newRow("nothing incoming") << "hello\n" << "\n" << false << "hello" << 0;
}

void TestBlockModel::singleParagraphMerge()
{
    QFETCH(QString, page);
    QFETCH(QString, incoming);
    QFETCH(bool, accepted);
    QFETCH(QString, content);
    QFETCH(int, notifications);

    Fixture f;
    QVERIFY(f.model.loadFromMarkdown(page));
    const QString id = f.model.blockId(0);
    QSignalSpy data(&f.model, &QAbstractItemModel::dataChanged);
    QSignalSpy changed(&f.model, &BlockModel::blockChanged);
    QCOMPARE(f.model.replaceSingleParagraphMarkdownIfPossible(incoming), accepted);
    QCOMPARE(f.model.blockContent(0), content);
    QCOMPARE(f.model.blockId(0), id);
    QCOMPARE(data.count(), notifications);
    QCOMPARE(changed.count(), notifications);
    // Merged text is not the user's own edit, so it must not become something that undo can take
    // back.
    QVERIFY(!f.model.canUndo());
}

// The incoming paragraph has depth 0. Taking its text into a row at depth 1 would hide that the
// two blocks differ.
void TestBlockModel::singleParagraphMergeRefusesIndentedRow()
{
    Fixture f;
    f.model.append({{"blockType", "paragraph"}, {"depth", 1}, {"content", "hello"}});
    QVERIFY(!f.model.replaceSingleParagraphMarkdownIfPossible("hello there\n"));
    QCOMPARE(f.model.blockContent(0), QString("hello"));
}

// The local step runs from "hello" to "hello world", but the row has since received the peer's
// text. Putting back "hello" would delete the peer's words, so undo and redo pass over the step
// and leave the text alone.
void TestBlockModel::undoNeverRevertsMergedText()
{
    Fixture f;
    QVERIFY(f.model.loadFromMarkdown("hello\n"));
    f.model.updateContent(0, "hello world");
    // The peer's copy has the local edit and its own addition.
    QVERIFY(f.model.replaceSingleParagraphMarkdownIfPossible("hello world, from the peer\n"));
    QVERIFY(f.model.canUndo());
    f.model.undo();
    QCOMPARE(f.model.blockContent(0), QString("hello world, from the peer"));
    f.model.redo();
    QCOMPARE(f.model.blockContent(0), QString("hello world, from the peer"));
}

void TestBlockModel::typingAfterMergeUndoesBackToMergedText()
{
    Fixture f({"A", "B"});
    f.model.updateContent(1, "B local");
    QVERIFY(f.model.replaceMarkdownContentIfBlockShapeUnchanged("A\n\nB local and remote\n"));
    // This edit follows another content edit of the same row, yet it must not merge with it. The
    // merge lies between them, and a joint step would reach back to the text before the peer's
    // words.
    f.model.updateContent(1, "B local and remote, typed on");
    f.model.undo();
    QCOMPARE(contents(f.model), QStringList({"A", "B local and remote"}));
    // The older step was made before the merge. It is used up without touching the text, which
    // leaves the history empty.
    f.model.undo();
    QCOMPARE(contents(f.model), QStringList({"A", "B local and remote"}));
    QVERIFY(!f.model.canUndo());
}

// The same rule in the other direction: the undone edit could be repeated, but "A local" would
// overwrite "A remote".
void TestBlockModel::redoNeverOverwritesMergedText()
{
    Fixture f({"A", "B"});
    f.model.updateContent(0, "A local");
    f.model.undo();
    QVERIFY(f.model.canRedo());
    QVERIFY(f.model.replaceMarkdownContentIfBlockShapeUnchanged("A remote\n\nB\n"));
    f.model.redo();
    QCOMPARE(contents(f.model), QStringList({"A remote", "B"}));
}

// A merge disables only the content steps of the rows it writes. Steps of other blocks, and moves
// of the merged block itself, must still work.
void TestBlockModel::undoOfOtherBlocksSurvivesMerge()
{
    Fixture f({"A", "B", "C"});
    f.model.updateContent(0, "A local");
    f.model.setProperty(2, "blockType", "quote");
    f.model.move(1, 2); // A C B
    const int steps = f.model.undoIndex();
    // The text follows the moved order, A C B. Only B differs, so only its content changes, and
    // the number of steps stays the same.
    QVERIFY(f.model.replaceMarkdownContentIfBlockShapeUnchanged("A local\n\n> C\n\nB from peer\n"));
    QCOMPARE(f.model.undoIndex(), steps);

    // The move refers to B by its id and not by its text, so it can be undone although the text is
    // new.
    f.model.undo(); // the move
    QCOMPARE(contents(f.model), QStringList({"A local", "B from peer", "C"}));
    f.model.undo(); // the type change
    QCOMPARE(f.model.blockType(2), QString("paragraph"));
    f.model.undo(); // the local typing in A, untouched by the peer
    QCOMPARE(contents(f.model), QStringList({"A", "B from peer", "C"}));
}

// A step that inserts or removes the merged block cannot be passed over in the same way, since
// running it would take the block away together with the peer's text. The whole history is
// dropped.
void TestBlockModel::mergeIntoBlockHistoryCouldRemoveDropsHistory_data()
{
    QTest::addColumn<bool>("removalUndone");
    // Undoing the insert would take the peer's text away with the block.
    QTest::newRow("block inserted in the history") << false;
    // Redoing the removal would do the same.
    QTest::newRow("removal of the block undone") << true;
}

void TestBlockModel::mergeIntoBlockHistoryCouldRemoveDropsHistory()
{
    QFETCH(bool, removalUndone);
    Fixture f({"A"});
    if (removalUndone) {
        f.model.append({{"blockId", "N"}, {"content", "mine"}});
        f.model.clearUndoStack();
        // Removing and undoing leaves N on the page and its removal ready for redo, which is the
        // danger in this case.
        f.model.remove(1);
        f.model.undo();
        QVERIFY(f.model.canRedo());
    } else {
        // The macro makes the insertion and the typing one step, so undoing it would remove N
        // whole, whatever its text is by then.
        f.model.beginUndoMacro("Insert");
        f.model.insert(1, {{"blockId", "N"}});
        f.model.updateContent(1, "mine");
        f.model.endUndoMacro();
        QVERIFY(f.model.canUndo());
    }
    QVERIFY(f.model.replaceMarkdownContentIfBlockShapeUnchanged("A\n\nmine and theirs\n"));
    QVERIFY(!f.model.canUndo());
    QVERIFY(!f.model.canRedo());
    // With the history gone both calls do nothing, and the merged text stays.
    f.model.undo();
    f.model.redo();
    QCOMPARE(contents(f.model), QStringList({"A", "mine and theirs"}));
}


// Rows "id:content"; a heading where the content starts with "#".
void TestBlockModel::findRows_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<int>("nearIndex");
    QTest::addColumn<int>("found");

    // Row 1 starts a copy with the same text right at the wanted position, but the ids are on rows
    // 3 and 4. Ids come before nearness.
    QTest::newRow("by id, past a nearer copy") << QStringList{"0:x", "1:a", "2:b", "3:a", "4:b"}
                                               << QStringList{"3:a", "4:b"} << 1 << 3;
    // The ids are unknown, as after a reload, so the text decides. Copies start at 1 and 4; from
    // position 2 they are 1 and 2 rows away, and the nearer one wins.
    QTest::newRow("new ids: the nearest copy") << QStringList{"0:x", "1:a", "2:b", "3:y", "4:a", "5:b"}
                                               << QStringList{"old:a", "old:b"} << 2 << 1;
    QTest::newRow("new ids: a tie goes to the later") << QStringList{"0:a", "1:x", "2:a"} << QStringList{"old:a"}
                                                      << 1 << 2;
    QTest::newRow("its id kept, its text changed: no copy stands in")
        << QStringList{"0:a", "1:b2", "2:a", "3:b"} << QStringList{"0:a", "1:b"} << 0 << -1;
    // The wanted rows must stand directly below one another. One inserted row breaks the run, and
    // no partial match is returned.
    QTest::newRow("a row between them") << QStringList{"0:a", "1:new", "2:b"} << QStringList{"old:a", "old:b"} << 0
                                        << -1;
    // The heading "#a" holds the same content "a" as the wanted paragraph, but the type is
    // compared too.
    QTest::newRow("same text, other type") << QStringList{"0:#a"} << QStringList{"old:a"} << 0 << -1;
    QTest::newRow("longer than the page") << QStringList{"0:a"} << QStringList{"old:a", "old:a"} << 0 << -1;
}

void TestBlockModel::findRows()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, wanted);
    QFETCH(int, nearIndex);
    QFETCH(int, found);
    // Splits at the first colon only, so the content may hold colons itself. A leading "#" is
    // removed from the content and becomes type heading with level 1.
    const auto record = [](const QString& row) {
        const QString content = row.section(':', 1);
        const bool heading = content.startsWith('#');
        return QVariantMap{{"blockId", row.section(':', 0, 0)},
                           {"blockType", heading ? "heading" : "paragraph"},
                           {"content", heading ? content.mid(1) : content},
                           {"headingLevel", heading ? 1 : 0}};
    };
    Fixture f;
    for (const QString& row : rows)
        f.model.append(record(row));
    QVariantList shown;
    // The wanted blocks go through the same normalisation as the rows did on append. Otherwise a
    // default filled in on one side only would make equal blocks look different.
    for (const QString& row : wanted)
        shown.append(BlockModel::toVariantMap(BlockModel::normalize(BlockModel::fromVariantMap(record(row)))));
    QCOMPARE(f.model.findRows(shown, nearIndex), found);
}

// A list model needs no window, so the tests run on a QCoreApplication without a display.
QTEST_GUILESS_MAIN(TestBlockModel)
#include "tst_block_model.moc"
