// A large board in the editor writes without copying its whole text into script: its typing commits, card moves and saves set off no collection of script's strings, and the model and the store still hold each new board.
#include "qml_types.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The script engine's collector says in this category why it runs. It runs
// "triggered by unmanaged heap" when script has made or copied about a
// megabyte of text since its last run: on this board (40 columns, 140 KB of
// text) every few copies of the whole text, while ten writes that each make
// the text of one or two columns anew stay far below.
const char* const kCollectorCategory = "qt.qml.gc.allocatorStats";

// Qt may call a message handler from any thread, so the counter is read and raised only under this
// lock.
QMutex countMutex;
int stringCollections = 0;
QtMessageHandler previousHandler = nullptr;

// Installed as the process-wide message handler by initTestCase. It must not log anything itself,
// since that would come straight back here.
void countCollections(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A message can come without a category, hence the null check before the comparison by
    // content. Every message of the collector's category ends here, counted or not, so its debug
    // output stays out of the test's own log.
    if (context.category && qstrcmp(context.category, kCollectorCategory) == 0) {
        if (message.contains(QLatin1String("triggered by unmanaged heap"))) {
            QMutexLocker lock(&countMutex);
            ++stringCollections;
        }
        return;
    }
    // Null until initTestCase has stored the handler it replaced; a message in that short gap is
    // dropped.
    if (previousHandler)
        previousHandler(type, context, message);
}

// The count only grows and is never reset between rows, so a caller has to compare two readings.
int collections()
{
    QMutexLocker lock(&countMutex);
    return stringCollections;
}

// open() stores the text first and then lets the editor load the page, so the board is built from
// stored markdown. It returns the control of the first block, on which the test calls the board's
// functions. save(), content() and stored() work on the page and editor that open() left in the
// root's properties, so open() must run first.
const char* kHarness = R"QML(
import QtQuick
import vorn

Item {
    id: root
    width: 1200
    height: 800

    property Item editor: null
    property string pageId: ""

    function open(text) {
        DataStore.initialize()
        root.pageId = DataStore.createPage("Board", "", "", 0, 0)
        DataStore.savePageContentMarkdown(root.pageId, text)
        root.editor = editorComponent.createObject(root)
        root.editor.loadPage(root.pageId)
        return root.editor.blockItemAt(0).blockControl
    }

    function save() { root.editor.flushIfDirty() }
    function content() { return root.editor.blocksModel.get(0).content }
    function stored() { return DataStore.getPageContentMarkdown(root.pageId) }

    Component {
        id: editorComponent
        BlockEditor { width: root.width; height: root.height }
    }
}
)QML";

// With 50 cards a column this makes 2000 cards of about 34 characters, some 74,000 characters of
// JSON, or twice that in bytes as UTF-16.
constexpr int kColumns = 40;

// Each card names its own place, such as "card 7 of column 12 with its text", so a card that lands
// in the wrong column or row shows up in the comparison.
QJsonArray boardColumns()
{
    QJsonArray columns;
    for (int c = 0; c < kColumns; ++c) {
        QJsonArray cards;
        for (int i = 0; i < 50; ++i)
            cards.append(QStringLiteral("card %1 of column %2 with its text").arg(i).arg(c));
        columns.append(QJsonObject{{"title", QStringLiteral("Column %1").arg(c)}, {"cards", cards}});
    }
    return columns;
}

QString compact(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The board's written form: keys in the board's own order.
QString boardText(const QJsonArray& columns)
{
    // QJsonObject keeps its keys sorted and would put "cards" before "title" and "columns" before
    // "name". The objects are therefore joined by hand, and only the values go through
    // QJsonDocument.
    QStringList parts;
    for (const QJsonValue& value : columns) {
        const QJsonObject column = value.toObject();
        // A QJsonDocument holds an array or an object, not a bare string, so the title is written
        // as a one-element array to get JSON escaping. ["Column 3"] then loses its first and last
        // character and leaves "Column 3" with its quotes.
        const QString title = compact(QJsonArray{column.value("title")});
        parts.append(QStringLiteral("{\"title\":") + title.mid(1, title.size() - 2) + QStringLiteral(",\"cards\":")
                     + compact(column.value("cards").toArray()) + QStringLiteral("}"));
    }
    return QStringLiteral("{\"name\":\"B\",\"columns\":[") + parts.join(QLatin1Char(',')) + QStringLiteral("],\"wrapColumns\":true}");
}

// The same board as a peer may have written it, keys sorted.
QString storedLine(const QJsonArray& columns)
{
    // The text begins with "columns", where boardText begins with "name", so the comparisons at
    // the end of a row cannot pass on the text as first stored.
    const QJsonObject board{{"name", "B"}, {"columns", columns}, {"wrapColumns", true}};
    return QStringLiteral("<!-- vorn-kanban v1 ") + QString::fromUtf8(QJsonDocument(board).toJson(QJsonDocument::Compact))
        + QStringLiteral(" -->\n");
}

} // namespace

class TestKanbanText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The paths must be in the environment before a row calls DataStore.initialize(), so that
        // the store opens in the temporary folder.
        QVERIFY(m_dir.isValid());
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
        QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
        // The collector reads its category once, when the engine is made.
        QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=true\nvorn.*.debug=false").arg(QLatin1String(kCollectorCategory)));
        // From here on every message passes through countCollections, which needs the old handler
        // to pass the others on.
        previousHandler = qInstallMessageHandler(countCollections);
        vorn::ui::registerQmlTypes();
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    // Saving has no row without writes, because flushIfDirty is there to store the edits made just
    // before it.
    void writesSetOffNoCollection_data()
    {
        QTest::addColumn<bool>("typing");
        QTest::addColumn<bool>("moving");
        QTest::addColumn<bool>("saving");
        QTest::newRow("typing commits") << true << false << false;
        QTest::newRow("card moves") << false << true << false;
        QTest::newRow("both in turn") << true << true << false;
        QTest::newRow("each saved") << true << true << true;
    }

    // Makes ten rounds of writes on a fresh engine and repeats each one on a plain JSON copy, then
    // checks three things in order: the collection count, the stored page if the row saves, and
    // the text that the model and the board hold.
    void writesSetOffNoCollection()
    {
        QFETCH(bool, typing);
        QFETCH(bool, moving);
        QFETCH(bool, saving);
        // Declared before the component, the harness and the window, so it is destroyed after
        // them; QML objects must not outlive their engine.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
        engine.rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
        QQmlComponent component(&engine);
        component.setData(kHarness, QUrl(QStringLiteral("qrc:/tst_kanban_text.qml")));
        std::unique_ptr<QQuickItem> harness(qobject_cast<QQuickItem*>(component.create()));
        // The pointer is also null when the root object is not a QQuickItem, in which case the
        // error string may be empty.
        QVERIFY2(harness, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(1200, 800);
        harness->setParentItem(window.contentItem());
        window.show();

        QJsonArray expected = boardColumns();
        QVariant opened;
        // Untyped QML functions take and return QVariant, so every argument and result in these
        // calls is wrapped as one.
        QVERIFY(QMetaObject::invokeMethod(harness.get(), "open", Q_RETURN_ARG(QVariant, opened),
                                          Q_ARG(QVariant, storedLine(expected))));
        QObject* board = opened.value<QObject*>();
        QVERIFY(board);

        // Text made while loading would otherwise count towards the next collection. Collecting
        // now, and reading the counter afterwards, leaves only the loop's own writes to be
        // measured.
        engine.collectGarbage();
        const int before = collections();
        for (int k = 0; k < 10; ++k) {
            // The columns run 0, 3, 6 up to 27, and a move goes to the next one, so no column is
            // touched in two different rounds.
            const int c = 3 * k % kColumns;
            if (typing) {
                const QString text = QStringLiteral("typed %1").arg(k);
                QMetaObject::invokeMethod(board, "updateCardText", Q_ARG(QVariant, c), Q_ARG(QVariant, 5), Q_ARG(QVariant, text));
                QVariant committed;
                QMetaObject::invokeMethod(board, "commitPendingEdits", Q_RETURN_ARG(QVariant, committed));
                QVERIFY(committed.toBool());
                // Qt's JSON values are copied on reading, so the changed array goes back into the
                // column and the column back into the board; without that the edit would be lost.
                QJsonObject column = expected[c].toObject();
                QJsonArray cards = column.value("cards").toArray();
                cards[5] = text;
                column["cards"] = cards;
                expected[c] = column;
            }
            if (moving) {
                const int to = (c + 1) % kColumns;
                QMetaObject::invokeMethod(board, "moveCard", Q_ARG(QVariant, c), Q_ARG(QVariant, 0), Q_ARG(QVariant, to), Q_ARG(QVariant, 3));
                // The first card leaves column c and becomes the fourth of the next. In round 0,
                // column 0 drops to 49 cards and column 1 grows to 51. If the same round typed
                // into card 5, that card now stands at index 4, so typing has to be mirrored
                // before the move.
                QJsonObject from = expected[c].toObject();
                QJsonArray fromCards = from.value("cards").toArray();
                const QJsonValue card = fromCards.takeAt(0);
                from["cards"] = fromCards;
                expected[c] = from;
                QJsonObject target = expected[to].toObject();
                QJsonArray targetCards = target.value("cards").toArray();
                targetCards.insert(3, card);
                target["cards"] = targetCards;
                expected[to] = target;
            }
            if (saving)
                QMetaObject::invokeMethod(harness.get(), "save");
            // Work that a write has queued runs inside the measured stretch and is counted with
            // it.
            QCoreApplication::processEvents();
        }
        // Checked before the whole text is read back through script below, so that those reads
        // cannot add to the count.
        QCOMPARE(collections() - before, 0);
        if (saving) {
            QVariant stored;
            QVERIFY(QMetaObject::invokeMethod(harness.get(), "stored", Q_RETURN_ARG(QVariant, stored)));
            QCOMPARE(stored.toString(), QStringLiteral("<!-- vorn-kanban v1 ") + boardText(expected) + QStringLiteral(" -->\n"));
        }

        QVariant content;
        QVERIFY(QMetaObject::invokeMethod(harness.get(), "content", Q_RETURN_ARG(QVariant, content)));
        QCOMPARE(content.toString(), boardText(expected));
        // The board keeps its own copy of the text it last wrote; it has to match the model's
        // content.
        QCOMPARE(board->property("lastSerializedContent").toString(), boardText(expected));
    }

private:
    // Holds the database for all rows and is deleted with the test object.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestKanbanText)
#include "tst_kanban_text.moc"
