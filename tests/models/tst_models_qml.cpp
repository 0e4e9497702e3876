// The models as QML sees them: creatable types whose invokables, properties and roles work from script.

#include "BlockModel.h"
#include "EditorController.h"
#include "PageTreeModel.h"
#include "SearchResultModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

using namespace vorn::ui;

// Runs small scripts against the models from inside a QML engine, the way the interface would
// reach them. The types are registered once, then each row names one type and a script that is
// wrapped into a QML object of that type. The script packs what it sees into one text joined with
// "|", so a single comparison covers several properties, and a missing invokable or role name
// shows up as a wrong or empty text.
class TestModelsQml : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void scriptDrivesTheModels_data();
    void scriptDrivesTheModels();
};

void TestModelsQml::initTestCase()
{
    // The module name and version must match the import line in the generated source, or no
    // component can be created.
    qmlRegisterType<BlockModel>("Vorn", 1, 0, "BlockModel");
    qmlRegisterType<PageTreeModel>("Vorn", 1, 0, "PageTreeModel");
    qmlRegisterType<SearchResultModel>("Vorn", 1, 0, "SearchResultModel");
    qmlRegisterType<EditorController>("Vorn", 1, 0, "EditorController");
}

void TestModelsQml::scriptDrivesTheModels_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("script"); // body of a function returning a text
    QTest::addColumn<QString>("expected");

    // The three edits after the load, a changed text, an added block and a ticked box, are matched
    // by three undo calls, which bring back the loaded markdown exactly.
    QTest::newRow("block model edits and undo") << "BlockModel" << R"(
        m.loadFromMarkdown("# Title\n\ntext\n");
        m.setProperty(1, "content", "changed");
        m.addBlock("todo");
        m.toggleChecked(2);
        var a = m.get(1).content + "|" + m.get(2).checked + "|" + m.count + "|" + m.canUndo;
        m.undo(); m.undo(); m.undo();
        return a + "|" + m.serializeContentToMarkdown();
    )" << "changed|true|3|true|# Title\n\ntext\n";
    // Command 1 of the three entries left by "/h" is heading 2. Running it closes the menu but
    // leaves the filtered list in place, so its length is still 3.
    QTest::newRow("editor controller slash menu") << "EditorController" << R"(
        m.insertBlock("paragraph");
        m.showSlashMenu("/h");
        m.executeSlashCommand(1);
        return m.blockModel.blockType(0) + "|" + m.blockModel.get(0).headingLevel + "|"
            + m.slashMenuItems.length + "|" + m.slashMenuVisible;
    )" << "heading|2|3|false";
    // The rows are Work, A and B. Page a is stored as collapsed, so row 2 is hidden while row 1
    // still reports children.
    QTest::newRow("page tree rebuild") << "PageTreeModel" << R"(
        m.rebuild([{pageId: "a", title: "A", notebookId: "n"}, {pageId: "b", title: "B", parentId: "a", notebookId: "n"}],
                  [{notebookId: "n", name: "Work"}], {"page:a": false}, "alphabetical");
        m.setProperty(1, "title", "Renamed");
        return m.count + "|" + m.get(1).title + "|" + m.get(2).rowVisible + "|" + m.get(1).hasChildren;
    )" << "3|Renamed|false|true";
    // Setting the query alone starts no search.
    QTest::newRow("search result query") << "SearchResultModel" << R"(
        m.query = "x";
        return m.query + "|" + m.resultCount + "|" + m.searching;
    )" << "x|0|false";
}

void TestModelsQml::scriptDrivesTheModels()
{
    QFETCH(QString, type);
    QFETCH(QString, script);
    QFETCH(QString, expected);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The model is the root object, so only the module under test is imported.
    const QString source = QStringLiteral("import Vorn 1.0\n%1 {\n"
                                          "  id: root\n  function run() { var m = root; %2 }\n}\n")
                               .arg(type, script);
    component.setData(source.toUtf8(), QUrl());
    // The caller owns the created object. It is declared after the engine and so is destroyed
    // before it.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QVariant result;
    // A QML function without type annotations returns a QVariant to C++, so the return argument
    // has to be declared as one for the call to match.
    QVERIFY(QMetaObject::invokeMethod(object.get(), "run", Q_RETURN_ARG(QVariant, result)));
    QCOMPARE(result.toString(), expected);
}

QTEST_GUILESS_MAIN(TestModelsQml)
#include "tst_models_qml.moc"
