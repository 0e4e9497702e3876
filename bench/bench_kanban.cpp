// Kanban board timings in the real editor and store (offscreen): a page with
// one 20 x 200 board against bare card views, a card drag across three
// columns, its save, and typing commits.

#include "bench_report.h"
#include "bench_window_support.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Times a kanban board inside a real BlockEditor, driven from C++ through this small QML harness.
// main stores a page holding the text boardLine builds, then measures bare card views, the page
// load, 40 drag moves, the release, the save, nine typing commits and one collector pass. The
// order matters, because the steps after the load share one open board and the save writes what
// the release left. The harness keeps one item at a time in `shown`; clear and dropDeleted remove
// the old one before the next is timed.
const char* kHarness = R"QML(
import QtQuick
import vorn

Item {
    id: root
    width: 1200
    height: 800

    property Item shown: null

    function init() { return DataStore.initialize() }

    function makePage(text) {
        const id = DataStore.createPage("Bench", "", "", 0, 0)
        DataStore.savePageContentMarkdown(id, text)
        return id
    }

    function clear() {
        if (root.shown) {
            root.shown.visible = false
            root.shown.parent = null
            root.shown.destroy()
        }
        root.shown = null
    }

    function newEditor() {
        root.clear()
        root.shown = editorComponent.createObject(root)
        return root.shown
    }

    function showReference() {
        root.clear()
        root.shown = referenceComponent.createObject(root)
    }

    function board() {
        const item = root.shown.blockItemAt(0)
        return item ? item.blockControl : null
    }

    // Where the drag starts (card 0:0) and ends (card 3:100), in the board.
    function dragPoints(b) {
        const p0 = b.cardEditorAt(0, 0).mapToItem(b, 10, 0)
        const p1 = b.cardEditorAt(3, 100).mapToItem(b, 10, 0)
        return { x0: p0.x, y0: p0.y, x1: p1.x, y1: p1.y }
    }

    Component {
        id: editorComponent
        BlockEditor {
            width: root.width
            height: root.height
        }
    }

    Component {
        id: referenceComponent
        Flickable {
            width: root.width
            height: root.height
            contentHeight: flow.implicitHeight
            Flow {
                id: flow
                width: parent.width
                spacing: 8
                Repeater {
                    model: 20
                    Column {
                        width: 220
                        spacing: 8
                        Repeater {
                            model: 200
                            Rectangle {
                                width: 220
                                height: bar.height + edit.implicitHeight + 16
                                Rectangle {
                                    id: bar
                                    width: parent.width
                                    height: 14
                                    DragHandler { target: null }
                                }
                                TextEdit {
                                    id: edit
                                    y: 22
                                    width: parent.width - 16
                                    textFormat: TextEdit.PlainText
                                    wrapMode: TextEdit.Wrap
                                    text: "card text of thirty characters"
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
)QML";

// Counts a signal natively: a script handler would be handed the board's
// whole text on every emit, a copy the editor itself no longer makes.
class EmitCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    // Takes no argument although the signal carries a QString: Qt lets a slot accept fewer
    // parameters than the signal sends. It must stay a slot with this exact signature, since main
    // looks it up as "hit()".
    void hit() { ++count; }
};

// QML functions are invoked with QVariant arguments and a QVariant result, hence these types. An
// invalid `a` means "no argument", so an invalid QVariant cannot itself be passed on.
QVariant call(QObject* object, const char* method, const QVariant& a = QVariant())
{
    QVariant result;
    if (!a.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result));
    else
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
    return result;
}

// Time from just before `start` runs until the window swaps a frame, so the work of `start` itself
// is included. The window has to be shown already, as only a swap ends the wait.
double msToFirstFrame(QQuickWindow* window, const std::function<void()>& start)
{
    bool swapped = false;
    // Connected before `start`, so that a frame swapped while it runs is not missed.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    start();
    // Asks for a frame even when `start` changed nothing visible; otherwise the loop below could
    // wait for a swap that nobody scheduled.
    window->requestUpdate();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// destroy() in QML ends in a deferred delete, which processEvents alone does not carry out here,
// outside a running event loop, so those events are sent explicitly. The repeated rounds pick up
// deletions that the earlier ones queue.
void dropDeleted()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Builds 4,000 cards as one line of JSON between comment markers. Every tenth card holds a page
// link, 20 in each column, so the board is not plain text alone.
QString boardLine()
{
    QJsonArray columns;
    for (int c = 0; c < 20; ++c) {
        QJsonArray cards;
        for (int i = 0; i < 200; ++i) {
            QString text = QStringLiteral("card %1 of column %2 text").arg(i, 3, 10, QLatin1Char('0')).arg(c, 2, 10, QLatin1Char('0'));
            // Pads the link cards to 30 characters: for i = 190 the link text takes 28, so two
            // dots follow. The plain cards come to 26, so the cut to 30 below shortens neither
            // kind.
            if (i % 10 == 0)
                text = QStringLiteral("see [page](vorn://page/p%1)").arg(i).leftJustified(30, QLatin1Char('.'));
            cards.append(text.left(30));
        }
        columns.append(QJsonObject{{"title", QStringLiteral("Column %1").arg(c)}, {"cards", cards}});
    }
    const QJsonObject board{{"name", "Bench"}, {"columns", columns}, {"wrapColumns", true}};
    // The compact form adds no line breaks, which keeps the whole board on a single line.
    return QStringLiteral("<!-- vorn-kanban v1 ") + QString::fromUtf8(QJsonDocument(board).toJson(QJsonDocument::Compact))
        + QStringLiteral(" -->\n");
}

} // namespace

// Returns 1 when the harness or the board cannot be had. A timing over its bound does not change
// the exit code.
int main(int argc, char** argv)
{
    QTemporaryDir dir;
    // Comes before the application object, because Qt reads its platform settings from the
    // environment when that is constructed.
    vorn::bench::prepare_component_bench_environment(dir);
    QGuiApplication app(argc, argv);
    vorn::bench::name_component_bench(QStringLiteral("vorn_qml_tests"));

    QQmlEngine engine;
    vorn::bench::prepare_component_engine(engine);
    QQmlComponent component(&engine);
    // The source comes from memory; the URL serves as its base address and as the name shown in
    // error messages.
    component.setData(kHarness, QUrl(QStringLiteral("bench_kanban.qml")));
    // create() gives null on a compile error and the cast keeps it null, so the one check below
    // covers that and a root of the wrong type.
    auto* harness = qobject_cast<QQuickItem*>(component.create());
    if (!harness) {
        std::fprintf(stderr, "harness: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1200, 800);
    harness->setParentItem(window.contentItem());
    window.show();
    call(harness, "init");

    const QString pageId = call(harness, "makePage", boardLine()).toString();

    // Measured first because it is used twice below: as the reference shown beside the load time
    // and as part of its bound.
    const double referenceMs = msToFirstFrame(&window, [&] { call(harness, "showReference"); });
    call(harness, "clear");
    dropDeleted();
    // The empty editor is made outside the timed call, so that the figure covers loadPage and its
    // frame, not the creation of the editor.
    QObject* editor = call(harness, "newEditor").value<QObject*>();
    const double boardMs = msToFirstFrame(&window, [&] {
        QMetaObject::invokeMethod(editor, "loadPage", Q_ARG(QVariant, pageId));
    });
    // The bound is twice the reference, capped at 2000 ms: a reference of 700 ms gives 1400, one
    // of 1300 gives 2000 instead of 2600.
    vorn::bench::report("20 x 200 board, loadPage to first frame", boardMs, "ms", std::min(2000.0, 2 * referenceMs),
                        referenceMs, "bare card views");

    QObject* board = call(harness, "board").value<QObject*>();
    if (!board) {
        std::fprintf(stderr, "no board\n");
        return 1;
    }
    // The board's drag functions as its handlers call them: press on card
    // 0:0, 40 moves over three columns, release.
    const QVariantMap points = call(harness, "dragPoints", QVariant::fromValue(board)).toMap();
    // Both ends are read before the drag begins, so the path stays one fixed straight line
    // whatever the board does to its cards meanwhile.
    const double x0 = points.value("x0").toDouble(), y0 = points.value("y0").toDouble();
    const double x1 = points.value("x1").toDouble(), y1 = points.value("y1").toDouble();
    QMetaObject::invokeMethod(board, "beginCardDrag", Q_ARG(QVariant, 0), Q_ARG(QVariant, 0));
    double longest = 0;
    // Starts at 1 because the press already stands for the starting point. With x0 = 10 and x1 =
    // 730 each move is 18 px, and k = 40 lands exactly on the release point.
    for (int k = 1; k <= 40; ++k) {
        QElapsedTimer step;
        step.start();
        QVariant hover;
        QMetaObject::invokeMethod(board, "updateCardHoverFromRootPoint", Q_RETURN_ARG(QVariant, hover),
                                  Q_ARG(QVariant, x0 + (x1 - x0) * k / 40), Q_ARG(QVariant, y0 + (y1 - y0) * k / 40),
                                  Q_ARG(QVariant, 0), Q_ARG(QVariant, 0));
        // Keeps the slowest move, since a mean over 40 would hide a single stall.
        longest = std::max(longest, static_cast<double>(step.nsecsElapsed()) / 1e6);
    }
    EmitCounter edits;
    const QMetaObject* boardMeta = board->metaObject();
    // The signal is found by its signature at run time, as the board is known here only as a
    // QObject. The string must match the signal's parameter list. Connecting after the moves keeps
    // their emits out of the count.
    QObject::connect(board, boardMeta->method(boardMeta->indexOfSignal("contentEdited(QString)")), &edits,
                     edits.metaObject()->method(edits.metaObject()->indexOfSlot("hit()")));
    const int editsBefore = edits.count;
    QElapsedTimer releaseTimer;
    releaseTimer.start();
    QMetaObject::invokeMethod(board, "_releaseCardDrag", Q_ARG(QVariant, x1), Q_ARG(QVariant, y1), Q_ARG(QVariant, 0),
                              Q_ARG(QVariant, 0));
    const double release = static_cast<double>(releaseTimer.nsecsElapsed()) / 1e6;
    const int emitted = edits.count - editsBefore;
    QElapsedTimer saveTimer;
    saveTimer.start();
    // No events are processed between the release and this call, so no timer can save the page
    // first and leave nothing to measure.
    QMetaObject::invokeMethod(editor, "flushIfDirty");
    const double saveMs = static_cast<double>(saveTimer.nsecsElapsed()) / 1e6;
    // Typing commits on cards of different columns, as the typing pause
    // sends them: the median and the worst, which shows a commit that set
    // off the script collector.
    std::vector<double> commits;
    // Edits card 5 in columns 5 to 13, away from the columns the drag ran over. The number in the
    // text makes each commit a different one.
    for (int k = 0; k < 9; ++k) {
        QElapsedTimer typing;
        typing.start();
        QMetaObject::invokeMethod(board, "updateCardText", Q_ARG(QVariant, 5 + k), Q_ARG(QVariant, 5),
                                  Q_ARG(QVariant, QStringLiteral("typed text %1 of thirty chars").arg(k)));
        QVariant committed;
        // Called directly instead of waiting for the typing pause, whose length would otherwise
        // swamp the figure.
        QMetaObject::invokeMethod(board, "commitPendingEdits", Q_RETURN_ARG(QVariant, committed));
        commits.push_back(static_cast<double>(typing.nsecsElapsed()) / 1e6);
        // Runs after the sample is taken: work the commit queued stays out of it and does not
        // spill into the next one.
        QCoreApplication::processEvents();
    }
    // Once sorted, index 4 of the nine is the median and the last is the worst.
    std::sort(commits.begin(), commits.end());

    // The script collector's own pass over the open board: a commit, drop
    // or save that set it off would cost about this much more.
    QElapsedTimer collector;
    collector.start();
    // Comes after the other timings, because a pass made earlier would clear away garbage they
    // would otherwise have met.
    engine.collectGarbage();
    const double collectorMs = static_cast<double>(collector.nsecsElapsed()) / 1e6;

    std::printf("card drag over three columns (%d emit):\n", emitted);
    vorn::bench::report("  longest move", longest, "ms", 16);
    vorn::bench::report("  release to contentEdited", release, "ms", 30, collectorMs, "one collector pass");
    vorn::bench::report("  save after it", saveMs, "ms", 30, collectorMs, "one collector pass");
    vorn::bench::report("one typing commit, median of 9", commits[commits.size() / 2], "ms", 10, collectorMs,
                        "one collector pass");
    vorn::bench::report("one typing commit, worst of 9", commits.back(), "ms", 10, collectorMs, "one collector pass");
    std::printf("note: writes and saves make no copy of the board's text in script, so none of them sets off\n"
                "      the collector; the reference is what one collector pass would add.\n");
    // Holds exactly when the cap of 2000 decided the bound, which is when the reference is above
    // 1000 ms.
    if (2 * referenceMs > 2000)
        std::printf("note: the load's 2000 ms bound is below twice its reference here, whose bare card views alone\n"
                    "      take %.0f ms on this machine now; the board's own cost is its ratio to them.\n",
                    referenceMs);
    // The editor goes while the engine and the window it uses still exist; both are locals that
    // end with main.
    call(harness, "clear");
    dropDeleted();
    return 0;
}

#include "bench_kanban.moc"
