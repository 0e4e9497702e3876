// Page tree and search dialog timing in the real store (offscreen): 10,000
// pages of about 5 KB, a 9,000-page notebook over three levels beside 19
// small ones; each step timed to the frame that shows it, median of 5 where
// the step repeats, p95 over many for scrolling, typeahead and search. The
// store's read of the tree is timed beside the same columns from a copy
// without page text, at 10,000 pages and again at 50,000.

#include "bench_window_support.h"
#include "DataStore.h"
#include "bench_report.h"
#include "heap_tuning.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The C++ steps drive this component by calling its functions by name through call(). One tree
// exists at a time: makeTree() destroys the old one first, but destroy() is deferred, so the
// caller has to settle before the old tree is really gone. In addPages() a parent index must point
// to an earlier entry, because the parent's id is looked up in the ids made so far: parents 0 for
// entry 1 means the first page is its parent. findNamed() searches child items depth first and
// returns null when nothing has that objectName.
const char* kHarness = R"QML(
import QtQuick
import QtQuick.Controls
import vorn

Item {
    id: root
    width: 900
    height: 800

    property Item tree: null

    function init() { return DataStore.initialize() }

    function clearStore() {
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.saveAllPages([])
    }

    function addNotebook(name) { return DataStore.createNotebook(name) }

    // Pages in order; parents[i] is the index of an earlier page or -1.
    function addPages(notebookId, titles, parents, depths, texts) {
        const ids = []
        for (let i = 0; i < titles.length; ++i) {
            const parentId = parents[i] >= 0 ? ids[parents[i]] : ""
            const id = DataStore.createPage(titles[i], parentId, notebookId, depths[i], i)
            DataStore.savePageContentMarkdown(id, texts[i])
            ids.push(id)
        }
        return ids
    }

    function makeTree() {
        if (tree)
            tree.destroy()
        tree = treeComponent.createObject(root)
        return tree
    }
    function dropTree() {
        if (tree)
            tree.destroy()
        tree = null
    }

    function list() { return findNamed(tree, "benchTree_list") }
    function liveRows() {
        const content = list().contentItem
        let n = 0
        for (let i = 0; i < content.children.length; ++i) {
            if (String(content.children[i].objectName).startsWith("pageTreeRow_"))
                ++n
        }
        return n
    }
    function rowCount() { return list().count }
    function notebookRow(notebookId) { return tree.indexOfNotebookId(notebookId) }
    function pageRow(pageId) { return tree.indexOfPageId(pageId) }
    function setExpanded(row, expanded) { tree.setExpandedAtIndex(row, expanded); return 0 }
    function expandAll() { tree.expandAll(); return 0 }
    function collapseAll() { tree.collapseAll(); return 0 }
    function reload() { return tree.loadPagesFromStorage() }
    function createPageIn(notebookId) { return DataStore.createPage("Fresh page", "", notebookId, 1, 0) }
    function movePage(pageId, targetPageId, notebookId) { tree.movePageTo("page", targetPageId, notebookId, pageId); return 0 }
    function deletePage(pageId) { tree.deletePage(pageId); return 0 }
    function rowParentId(pageId) {
        const row = tree.indexOfPageId(pageId)
        return row >= 0 ? tree._rowAt(row).parentId : "<no row>"
    }
    function focusList() { list().forceActiveFocus(); list().currentIndex = 0; return 0 }
    function selectedPageId() { return tree.selectedPageId }

    // Something to draw in every timed frame, even when the step changed
    // nothing on screen (the render loop skips clean frames).
    // (A colour compared with === to a string is never equal: a flag flips.)
    property bool tickPhase: false
    function tick() { tickPhase = !tickPhase; marker.color = tickPhase ? "#000002" : "#000001" }

    function openDialog() { dialog.open() }
    function keystroke(text) {
        findNamed(dialog.contentItem, "searchField").text = text
        dialog.performSearch()
        return findNamed(dialog.contentItem, "resultsList").count
    }
    function closeDialog() { dialog.close() }

    function findNamed(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.findNamed(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    Component {
        id: treeComponent
        PageTree {
            objectName: "benchTree"
            width: 300
            height: 780
        }
    }

    Rectangle {
        id: marker
        width: 1
        height: 1
        color: "#000001"
    }

    SearchDialog {
        id: dialog
        parent: root
    }
}
)QML";

// Set once in main before the first timed step; timeToFrame() uses it to reach the harness's
// tick().
QObject* g_harness = nullptr;

// Calls a QML function by name and returns its result. QML functions take and return QVariant
// values, so the arguments are passed as such whatever they hold.
QVariant call(QObject* object, const char* method, const QVariantList& args = {})
{
    QVariant result;
    // Slots left at their default mark the end of the argument list. Five are enough for the
    // longest call, addPages(); further arguments would be dropped.
    QGenericArgument a[5];
    for (int i = 0; i < args.size() && i < 5; ++i)
        a[i] = Q_ARG(QVariant, args.at(i));
    // If the call does not go through, the result stays an invalid QVariant, which toInt() reads
    // as 0 and toString() as an empty string.
    QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3], a[4]);
    return result;
}

// Steps that drew no frame (-1) are left out.
double percentile(std::vector<double> values, double p)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    // When no step drew a frame the answer is -1 as well, which report() prints as a missing frame
    // instead of as a time.
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // The index is rounded down: 21 values at 0.5 give 10.5 and so index 10, the exact middle,
    // while 10 values give index 5, the upper of the two middle ones. The min() keeps p = 1 inside
    // the vector.
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

double median(const std::vector<double>& values) { return percentile(values, 0.5); }

// Appends random words until the text has at least the wanted length, so it may overshoot by part
// of a word and its separator. Length is counted in QChar units, which equals bytes for a plain
// ASCII vocabulary. About one word in twelve ends a paragraph. The vocabulary must not be empty.
QString words(QRandomGenerator& random, const QStringList& vocabulary, int bytes)
{
    QString text;
    while (text.size() < bytes) {
        text += vocabulary.at(random.bounded(vocabulary.size()));
        text += random.bounded(12) == 0 ? QStringLiteral(".\n\n") : QStringLiteral(" ");
    }
    return text;
}

// Runs the step, then waits for the frame that shows it (the first frame
// after `shown` holds, when given); milliseconds.
double timeToFrame(QQuickWindow& window, const std::function<void()>& step,
                   const std::function<bool()>& shown = {})
{
    bool swapped = false;
    // Without a condition the first frame after the step counts. With one, frames swapped before
    // it holds are ignored, as they would still show the old state.
    bool armed = !shown;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = swapped || armed; });
    QElapsedTimer timer;
    timer.start();
    step();
    // The timer is not restarted between the phases, so the step, the wait for the condition and
    // the wait for the frame share the same 2 s. If the condition never holds, `armed` stays
    // false, no frame is accepted and the result is -1.
    while (!armed && timer.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        armed = shown();
    }
    // The tick comes after the condition has been met, so the frame it forces is drawn from the
    // state that is to be shown.
    QMetaObject::invokeMethod(g_harness, "tick");
    window.requestUpdate();
    while (!swapped && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // No frame within 2 s: reported as such rather than waited for.
    const double ms = swapped ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1.0;
    // The handler refers to locals of this function, so it must be gone before they are.
    QObject::disconnect(connection);
    return ms;
}

// Lets timers that a step started (the debounced reload) run out, so
// their work is not counted against the next step.
void settleFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Keeps turning the event loop for the full time even when the queue is empty, because a timer
    // that is not yet due leaves nothing to process.
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Counts turns of the event loop, not time: a turn with nothing pending returns at once. It suits
// work that is already queued; for a timer that fires later, use settleFor().
void settle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents outside an event loop leaves deleteLater alone: a
        // destroyed tree would stay alive and go on reloading beside the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void report(const char* what, double value, double budget, const char* unit = "ms")
{
    // A negative value is the mark for a missing frame and counts as over budget; without this
    // test it would pass as within.
    if (value < 0) {
        std::printf("%-58s no frame within 2 s (budget %.0f, OVER)\n", what, budget);
        return;
    }
    std::printf("%-58s %8.1f %s (budget %.0f, %s)\n", what, value, unit, budget, value <= budget ? "within" : "OVER");
}

// The tree's columns read through SQLite's own interface from a copy of the
// store's pages that holds no page text: what the store's tree read is
// measured against, in the same run.
class NoTextCopy {
public:
    // Opens a database file of its own, apart from the store's. The columns stand in the order in
    // which copyFrom() selects them and treeRows() reads them.
    explicit NoTextCopy(const QString& path)
    {
        sqlite3_open(path.toUtf8().constData(), &m_db);
        exec("CREATE TABLE lite (id TEXT PRIMARY KEY, notebook_id TEXT, title TEXT, parent_id TEXT, depth INTEGER, "
             "sort_order INTEGER, created_at TEXT, updated_at TEXT)");
    }
    ~NoTextCopy() { sqlite3_close(m_db); }

    void copyFrom(const QString& storePath)
    {
        // Emptied first because copyFrom() runs once per tree size: at the second call the rows of
        // the first are still here, and their ids would collide with the primary key.
        exec("DELETE FROM lite");
        // Attaching the store's file lets a single statement copy between the two databases. This
        // is a second connection, so it sees just those pages the store has committed.
        exec(QStringLiteral("ATTACH DATABASE '%1' AS store").arg(storePath).toUtf8().constData());
        // The INSERT names no columns, so values are matched by position: the SELECT must keep the
        // order of the CREATE TABLE above.
        exec("INSERT INTO lite SELECT id, notebook_id, title, parent_id, depth, sort_order, created_at, updated_at "
             "FROM store.pages");
        // The name `store` has to be free again, or the next call could not attach under it.
        exec("DETACH DATABASE store");
    }

    // Builds a list of the same TreePage type that the store fills, so the cost of making the
    // strings and the list falls on both sides of the comparison. Returns the row count, which is
    // printed beside the store's own.
    qsizetype treeRows()
    {
        QList<vorn::ui::DataStore::TreePage> pages;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db,
                           "SELECT id, notebook_id, title, parent_id, depth, sort_order, created_at, updated_at "
                           "FROM lite ORDER BY sort_order, created_at",
                           -1, &s, nullptr);
        // The loop ends at the first result that is not a row, be it the end of the data or an
        // error.
        while (sqlite3_step(s) == SQLITE_ROW)
            pages.append({text(s, 0), text(s, 1), text(s, 2), text(s, 3), sqlite3_column_int(s, 4),
                          sqlite3_column_int(s, 5), text(s, 6), text(s, 7)});
        // Releases the statement; an open one would keep sqlite3_close() in the destructor from
        // closing the database.
        sqlite3_finalize(s);
        return pages.size();
    }

private:
    static QString text(sqlite3_stmt* s, int column)
    {
        // The text must be fetched before its size is asked for, since fetching may convert it to
        // UTF-16 and the size refers to the converted form.
        const auto* chars = static_cast<const QChar*>(sqlite3_column_text16(s, column));
        // The size is in bytes and a QChar has two: "leaf" is 8 bytes and 4 characters. The
        // characters are copied, because SQLite's pointer holds only until the next step or
        // finalize. NULL becomes an empty string.
        return chars ? QString(chars, sqlite3_column_bytes16(s, column) / 2) : QStringLiteral("");
    }
    void exec(const char* sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // Owned by this object and closed in its destructor. Pass the object by reference: a copied
    // object would close the same handle a second time.
    sqlite3* m_db = nullptr;
};

// The store's read of the tree and the copy's, in turns so that a change of
// the machine's load falls on both; p50 of each.
void reportTreeLoad(vorn::ui::DataStore& store, NoTextCopy& copy, const QString& storePath)
{
    // The copy is refreshed before any timer starts, so both reads cover the same set of pages and
    // the copying costs neither of them.
    copy.copyFrom(storePath);
    std::vector<double> own, anchor;
    QList<vorn::ui::DataStore::TreePage> pages;
    qsizetype rows = 0;
    // An odd number of turns gives a true middle value: of 21 sorted times the median is the one
    // at index 10.
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer timer;
        timer.start();
        store.readTreePages(&pages);
        own.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        rows = copy.treeRows();
        anchor.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("tree load: %lld pages (the copy without text: %lld)\n", static_cast<long long>(pages.size()),
                static_cast<long long>(rows));
    const double reference = median(anchor);
    // The budget is relative, not a fixed time: if the copy takes 10 ms, the store may take 15 ms.
    // This is the shared report function, which also prints the reference, not the local one
    // above.
    vorn::bench::report("tree load p50 vs the same without text", median(own), "ms", 1.5 * reference, reference,
                        "C API, no text");
}

// Pages of about 5 KB added straight into the table, as another device's
// sync would leave them, until the store holds `total`.
void growStore(vorn::ui::DataStore& store, const QString& notebookId, int total, QRandomGenerator& random,
               const QStringList& vocabulary)
{
    // Uses the store's own connection by name; `false` means it is not opened here if it is
    // closed.
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QSqlQuery count(db);
    count.exec(QStringLiteral("SELECT COUNT(*) FROM pages"));
    // If the count cannot be read, `present` equals `total` and the loop below adds nothing.
    const int present = count.next() ? count.value(0).toInt() : total;
    // One transaction around the whole loop, so the tens of thousands of inserts are committed
    // once and not one by one.
    db.transaction();
    QSqlQuery insert(db);
    // Prepared once and run for each page. The values are bound by position, so the addBindValue()
    // calls must follow the order of the columns here.
    insert.prepare(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, "
                                  "sort_order, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, '2026-01-01 00:00:00.000')"));
    QString parent;
    for (int i = present; i < total; ++i) {
        const QString id = QStringLiteral("grown-%1").arg(i);
        // Each multiple of 50 becomes a top page and the 49 after it its children. Should the
        // count start at 10,020, the pages up to 10,049 have no parent yet and go in as top pages;
        // 10,050 is then the first real parent, of 10,051 to 10,099.
        const bool top = i % 50 == 0;
        insert.addBindValue(id);
        insert.addBindValue(notebookId);
        insert.addBindValue(QStringLiteral("%1 grown %2").arg(vocabulary.at(random.bounded(vocabulary.size()))).arg(i));
        // A top page has an empty string as its parent, not NULL, just as addPages() in the
        // harness passes "" for one.
        insert.addBindValue(top || parent.isEmpty() ? QVariant(QStringLiteral("")) : QVariant(parent));
        insert.addBindValue(words(random, vocabulary, 5000));
        insert.addBindValue(top || parent.isEmpty() ? 1 : 2);
        insert.addBindValue(i);
        insert.exec();
        if (top)
            parent = id;
    }
    db.commit();
}

} // namespace

int main(int argc, char** argv)
{
    // The program's own heap settings (qMain), under which its tree is read.
    vorn::tune_heap_for_reloads();
    // Line buffering makes each figure appear as soon as it is printed, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Declared before the application, the view and the copy, so it is destroyed after them and
    // the directory is removed once their files are closed.
    QTemporaryDir dir;
    // Must come before the application object, which reads its environment, such as the choice of
    // platform plugin, while it is being constructed.
    vorn::bench::prepare_component_bench_environment(dir);
    QGuiApplication app(argc, argv);
    vorn::bench::name_component_bench(QStringLiteral("vorn_bench_page_tree"));

    QQuickView view;
    QQmlEngine* engine = view.engine();
    vorn::bench::prepare_component_engine(*engine);
    QQmlComponent component(engine);
    // The source is the string above; the URL merely gives error messages a name to show.
    component.setData(kHarness, QUrl(QStringLiteral("bench_page_tree.qml")));
    auto* harness = qobject_cast<QQuickItem*>(component.create());
    // Null when the QML did not compile or its root is not an item; the error string tells which
    // line was at fault in the first case.
    if (!harness) {
        std::fprintf(stderr, "harness: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    g_harness = harness;
    view.resize(900, 800);
    // The component was created by hand and not loaded through the view, so it has to be put into
    // the window's item tree, or nothing of it would be drawn.
    harness->setParentItem(view.contentItem());
    view.show();
    call(harness, "init");
    // Follows init(), since the store has to be open. Whatever it holds after opening is removed,
    // so that the seeded pages are the ones measured.
    call(harness, "clearStore");

    const QStringList vocabulary = QStringLiteral(
        "the a of and to in is it that was for on are with as his they be at one have this from or had by "
        "word but what some we can out other were all there when up use your how said an each she which do "
        "their time if will way about many then them write would like so these her long make thing see him "
        "two has look more day could go come did number sound no most people my over know water than call "
        "first who may down side been now find any new work part take get place made live where after back "
        "little only round man year came show every good me give our under name very through just form "
        "picture try us again animal point mother world near build self earth father head stand own page")
                                       .split(QLatin1Char(' '));
    // A fixed seed gives the same titles, texts and choices on each run, so that figures of
    // different runs can be compared.
    QRandomGenerator random(15);
    QElapsedTimer seeding;
    seeding.start();
    // The pages go in through the store's own calls, in one transaction that
    // they join: one disk sync, not two per page.
    vorn::ui::DataStore& store = *vorn::ui::DataStore::create(engine, nullptr);
    QSqlDatabase storeDb = QSqlDatabase::database(store.connectionName(), false);
    storeDb.transaction();
    // The large notebook: 90 top pages, each with 9 children of 10 pages.
    const QString big = call(harness, "addNotebook", {QStringLiteral("Big notebook")}).toString();
    // Ids in the order of insertion, on which later steps rely. Each top page takes 100 places:
    // top t is at t * 100, its first child at t * 100 + 1 and that child's first leaf at t * 100 +
    // 2. So index 1000 is top page 10.
    QStringList bigIds;
    {
        QVariantList titles, parents, depths, texts;
        for (int top = 0; top < 90; ++top) {
            // Read before the page is appended, so it is the position the page is about to take: 0
            // for the first top page, 100 for the second.
            const int topIndex = titles.size();
            titles << QStringLiteral("%1 top %2").arg(vocabulary.at(random.bounded(vocabulary.size()))).arg(top);
            parents << -1;
            depths << 1;
            texts << words(random, vocabulary, 5000);
            for (int mid = 0; mid < 9; ++mid) {
                // Children take 11 places each, themselves and ten leaves: under the first top
                // page they stand at 1, 12, 23 and so on.
                const int midIndex = titles.size();
                titles << QStringLiteral("%1 mid %2.%3").arg(vocabulary.at(random.bounded(vocabulary.size()))).arg(top).arg(mid);
                parents << topIndex;
                depths << 2;
                texts << words(random, vocabulary, 5000);
                for (int leaf = 0; leaf < 10; ++leaf) {
                    titles << QStringLiteral("%1 leaf %2.%3.%4")
                                  .arg(vocabulary.at(random.bounded(vocabulary.size())))
                                  .arg(top).arg(mid).arg(leaf);
                    parents << midIndex;
                    depths << 3;
                    texts << words(random, vocabulary, 5000);
                }
            }
        }
        // The four lists run in parallel and must have the same length; their order is also the
        // sort order of the pages.
        const QVariantList ids = call(harness, "addPages", {big, titles, parents, depths, texts}).toList();
        for (const QVariant& id : ids)
            bigIds << id.toString();
    }
    QStringList smallNotebooks;
    for (int nb = 0; nb < 19; ++nb) {
        const QString id = call(harness, "addNotebook", {QStringLiteral("Small %1").arg(nb)}).toString();
        smallNotebooks << id;
        // 18 notebooks of 53 pages and one of 46 make 1,000, which with the 9,000 of the large
        // notebook gives 10,000.
        const int count = nb < 18 ? 53 : 46;
        QVariantList titles, parents, depths, texts;
        for (int i = 0; i < count; ++i) {
            titles << QStringLiteral("%1 small %2.%3").arg(vocabulary.at(random.bounded(vocabulary.size()))).arg(nb).arg(i);
            parents << -1;
            depths << 1;
            texts << words(random, vocabulary, 5000);
        }
        call(harness, "addPages", {id, titles, parents, depths, texts});
    }
    storeDb.commit();
    std::printf("seeded %lld pages of about 5 KB in %.1f s\n", static_cast<long long>(bigIds.size() + 18 * 53 + 46),
                seeding.elapsed() / 1000.0);
    std::printf("(the machine runs other builds at the same time: figures are upper bounds)\n");
    // Has to be the file the store itself works on, as copyFrom() attaches it by this path.
    const QString storePath = dir.filePath(QStringLiteral("vorn.db"));
    NoTextCopy noText(dir.filePath(QStringLiteral("no_text.db")));
    // Comes after the commit, because the copy reads through another connection and would not see
    // pages of an open transaction.
    reportTreeLoad(store, noText, storePath);

    // First frame of a new tree over the whole store.
    std::vector<double> firstFrame;
    for (int i = 0; i < 5; ++i) {
        // The old tree is dropped and given time to go before the timer starts; makeTree() would
        // otherwise destroy it within the timed step. After the last round one tree is left for
        // the steps that follow.
        call(harness, "dropTree");
        settle();
        firstFrame.push_back(timeToFrame(view, [&] { call(harness, "makeTree"); }));
        settle();
    }
    report("first frame (median of 5)", median(firstFrame), 400);
    std::printf("rows shown by the list: %d\n", call(harness, "rowCount").toInt());

    std::vector<double> expandAll;
    for (int i = 0; i < 5; ++i) {
        // Folds the tree so that the expansion has work to do in each round; the time of this call
        // is thrown away.
        timeToFrame(view, [&] { call(harness, "collapseAll"); });
        settle(5);
        expandAll.push_back(timeToFrame(view, [&] { call(harness, "expandAll"); }));
        settle(5);
    }
    report("expand-all (median of 5)", median(expandAll), 150);

    // The row is looked up while the tree is fully expanded. It stays right in the loop because
    // expandAll() restores that state before each collapse.
    const int bigRow = call(harness, "notebookRow", {big}).toInt();
    std::vector<double> collapseBig;
    int liveAfterCollapse = 0;
    for (int i = 0; i < 5; ++i) {
        timeToFrame(view, [&] { call(harness, "expandAll"); });
        settle(5);
        collapseBig.push_back(timeToFrame(view, [&] { call(harness, "setExpanded", {bigRow, false}); }));
        settle(5);
        // The highest count of the five rounds, since one round that keeps too many delegates
        // alive should show.
        liveAfterCollapse = std::max(liveAfterCollapse, call(harness, "liveRows").toInt());
    }
    report("collapse of the 9,000-page notebook (median of 5)", median(collapseBig), 50);
    std::printf("delegates alive after that collapse: %d (a 780 px view of 30 px rows and its cache)\n",
                liveAfterCollapse);

    // The last round above left the large notebook folded. It must be open again, or the page
    // looked up next would have no row.
    timeToFrame(view, [&] { call(harness, "expandAll"); });
    settle(5);
    std::vector<double> fold;
    // Index 1 is the first child of the first top page, with ten leaves under it. Folding changes
    // the rows below it and not its own, so the index holds for the whole loop.
    const int midRow = call(harness, "pageRow", {bigIds.at(1)}).toInt();
    for (int i = 0; i < 5; ++i) {
        fold.push_back(timeToFrame(view, [&] { call(harness, "setExpanded", {midRow, false}); }));
        settle(5);
        // Closing and opening both go into the same list, which makes ten samples from five
        // rounds.
        fold.push_back(timeToFrame(view, [&] { call(harness, "setExpanded", {midRow, true}); }));
        settle(5);
    }
    report("one fold (median of 10)", median(fold), 50);

    std::vector<double> refresh;
    std::vector<double> rebuild;
    for (int i = 0; i < 5; ++i) {
        // The store has not changed since the tree was last loaded, so this reload finds the same
        // pages.
        refresh.push_back(timeToFrame(view, [&] { call(harness, "reload"); }));
        settle(5);
        // A page is added outside the timed step, to a different small notebook each round, so the
        // next reload meets a row the tree does not have yet.
        call(harness, "createPageIn", {smallNotebooks.at(i)});
        rebuild.push_back(timeToFrame(view, [&] { call(harness, "reload"); }));
        settle(30);
    }
    report("reload that refreshes (median of 5)", median(refresh), 100);
    report("reload that rebuilds (median of 5)", median(rebuild), 250);

    // Wheel through the list: one notch per frame.
    {
        std::vector<double> frames;
        // A point inside the tree, which is 300 wide and 780 high; the wheel event goes to
        // whatever lies under it.
        const QPointF at(150, 400);
        for (int i = 0; i < 200; ++i) {
            // An angle delta of 120 is one notch of a common wheel. A hundred notches go down and
            // a hundred back up, which ends the list about where it began.
            const int delta = i < 100 ? -120 : 120;
            const double ms = timeToFrame(view, [&] {
                QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(&view, &event);
            });
            // Stops at the first missing frame; going on could cost 2 s for each remaining notch.
            if (ms < 0)
                break;
            frames.push_back(ms);
        }
        // A run that broke off is not reported as a percentile, since it would rest on fewer
        // notches. The failing one was not stored: with 57 frames kept it is notch 58.
        if (frames.size() < 200)
            std::printf("wheel: no frame within 2 s after notch %zu: not measured\n", frames.size() + 1);
        else
            report("wheel through the list, p95 frame (200 notches)", percentile(frames, 0.95), 16);
    }

    // Typeahead: letters into the focused list, each timed to the frame
    // that shows the new selection.
    {
        // Keys sent to the window go to the item with focus, so the list needs it first; it also
        // starts from row 0.
        call(harness, "focusList");
        settle(5);
        std::vector<double> keys;
        const QStringList prefixes = {QStringLiteral("mother"), QStringLiteral("water"), QStringLiteral("picture"),
                                      QStringLiteral("people"), QStringLiteral("through"), QStringLiteral("little"),
                                      QStringLiteral("number"), QStringLiteral("animal")};
        // Three rounds of the words, for a steadier p95 on a busy machine.
        for (int round = 0; round < 3; ++round) {
            for (const QString& prefix : prefixes) {
                for (const QChar c : prefix) {
                    // Qt's letter keys are consecutive from Key_A, so 'm' gives Key_A + 12, Key_M.
                    // This holds for lower-case a to z, so the words must keep to those.
                    const int key = Qt::Key_A + (c.unicode() - 'a');
                    keys.push_back(timeToFrame(view, [&] {
                        // The key event carries the letter as text as well as the key code, as a
                        // real key press would. The release follows at once, within the same timed
                        // step.
                        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
                        QCoreApplication::sendEvent(&view, &press);
                        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
                        QCoreApplication::sendEvent(&view, &release);
                    }));
                }
                // Past the typeahead's pause, so the next word starts afresh.
                QElapsedTimer pause;
                pause.start();
                while (pause.elapsed() < 1100)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        }
        // Reference: the frame of a key that changes nothing (typeahead
        // passes a space by), as many times.
        std::vector<double> idle;
        // The eight words have 49 letters, so three rounds give 147 samples. With as many idle
        // ones, both p95 values are taken at the same index, 139.
        for (size_t i = 0; i < keys.size(); ++i) {
            idle.push_back(timeToFrame(view, [&] {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
                QCoreApplication::sendEvent(&view, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
                QCoreApplication::sendEvent(&view, &release);
            }));
        }
        vorn::bench::report("typeahead key to selection, p95", percentile(keys, 0.95), "ms", 16,
                            percentile(idle, 0.95), "a key that changes nothing");
        std::printf("selected after typeahead: %s\n", qPrintable(call(harness, "selectedPageId").toString()));
    }

    // Move a top page's subtree (100 pages) under another top page, and
    // delete a leaf; each timed to the frame that shows it, and the reload
    // the store's signal brings is let run before the next step.
    {
        std::vector<double> moves;
        std::vector<double> deletes;
        for (int i = 0; i < 5; ++i) {
            // Top pages 10 to 14 move under 20 to 24, and the deleted leaves belong to 40 to 44.
            // The ranges do not overlap, so no round works on a page that an earlier one has moved
            // or deleted.
            const QString dragged = bigIds.at((10 + i) * 100);
            const QString target = bigIds.at((20 + i) * 100);
            // The move shows once the dragged row sits under the target.
            moves.push_back(timeToFrame(view, [&] { call(harness, "movePage", {dragged, target, big}); },
                                        [&] { return call(harness, "rowParentId", {dragged}).toString() == target; }));
            settleFor(1500);
            const QString leaf = bigIds.at((40 + i) * 100 + 2);
            // The row lookup turns negative once the page has left the tree; frames before that
            // are not counted.
            deletes.push_back(timeToFrame(view, [&] { call(harness, "deletePage", {leaf}); },
                                          [&] { return call(harness, "pageRow", {leaf}).toInt() < 0; }));
            settleFor(1500);
        }
        report("move of a 100-page subtree (median of 5)", median(moves), 400);
        report("delete of a page (median of 5)", median(deletes), 400);
    }

    // Search keystrokes, the debounce left out.
    {
        // The dialog is opened and left to settle first, so its own appearance is not part of the
        // first keystroke.
        call(harness, "openDialog");
        settle();
        // Two words from the texts, a piece of the numbering in the seeded titles, a single common
        // word, and one that as a whole occurs in neither titles nor texts.
        const QStringList queries = {QStringLiteral("mother earth"), QStringLiteral("leaf 42.3"),
                                     QStringLiteral("picture"), QStringLiteral("nothingbyname")};
        std::vector<double> samples;
        for (int round = 0; round < 3; ++round) {
            for (const QString& query : queries) {
                // Each query is typed from its first letter to its full length, as a user would:
                // "picture" alone gives seven samples, and three rounds of the four queries give
                // 123.
                for (int n = 1; n <= query.size(); ++n)
                    samples.push_back(timeToFrame(view, [&] { call(harness, "keystroke", {query.left(n)}); }));
            }
        }
        call(harness, "closeDialog");
        report("search keystroke to hits (debounce left out), p95", percentile(samples, 0.95), 80);
    }
    // With the tree gone, its reloads cannot run beside the inserts and the second measurement.
    call(harness, "dropTree");
    settle();

    // The tree's read again at 50,000 pages.
    growStore(store, big, 50000, random, vocabulary);
    // Refreshes the copy as well, so the reference grows along with the store and the relative
    // budget still applies.
    reportTreeLoad(store, noText, storePath);
    // Figures over budget do not change the exit code, which is 1 only when the harness could not
    // be created.
    return 0;
}
