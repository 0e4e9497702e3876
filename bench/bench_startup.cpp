// Window start-up on a large database: 10,000 pages of about 5 KB in 200
// notebooks, the last viewed page 100 KB with the caret stored in a row far
// down it. The bench starts the real program (itself, calling qMain) as a
// child process nine times and reports the median time from process start to
// the first swapped frame and to the first frame that shows the page: the
// caret back in its row, that row in view, and every row in view made; one
// more run fills the view history to 200 pages and times a rename of another
// page, whose store signals run the window's handlers synchronously. The
// reference, measured in the same run: a bare window with a 10,000-row list,
// process start to its first frame. Budgets: first frame 1,000 ms, the
// page's frame 500 ms from process start and 1,000 ms after the first frame,
// page change 50 ms.

#include "DataStore.h"
#include "bench_report.h"
#include "main.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJSValue>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRectF>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Must stay a multiple of kNotebooks, so that the pages divide evenly: 10,000 over 200 gives 50
// each.
constexpr int kPages = 10000;
constexpr int kNotebooks = 200;
constexpr int kRuns = 9;
// Used twice: run_parent writes it to the child's settings, and time_page_change navigates by it.
constexpr int kHistoryDepth = 200;
constexpr double kFirstFrameBudgetMs = 1000.0;
constexpr double kPageChangeBudgetMs = 50.0;
constexpr double kPageAfterFirstFrameBudgetMs = 1000.0;
constexpr double kPageFrameBudgetMs = 500.0;
// The stored caret: a row far below the first screen of the 100 KB page.
constexpr int kCaretRow = 400;
// Only stored in the settings; has_page checks the caret's row but not its position within the
// row.
constexpr int kCaretPos = 5;

// These variables choose the role of the process and are set by run_child. Only their presence is
// tested, not their value.
constexpr auto kChildVariable = "VORN_BENCH_STARTUP_CHILD";
constexpr auto kHistoryVariable = "VORN_BENCH_STARTUP_HISTORY";
constexpr auto kReferenceVariable = "VORN_BENCH_STARTUP_REFERENCE";
// Must be the id of a page that build_database makes, written as pageId writes it: index 9999, the
// last one. That page gets the long text.
constexpr auto kLastViewedPage = "bench-09999";
// Index 7 lies outside the pages 100 to 300 that time_page_change visits, and is not the last
// viewed page either.
constexpr auto kRenamedPage = "bench-00007";

// Pads the index to five digits, so 7 becomes bench-00007, the form that the two page constants
// above spell out.
QString pageId(int index)
{
    return QStringLiteral("bench-%1").arg(index, 5, 10, QLatin1Char('0'));
}

const char* const kWords[] = {"the",    "project", "meeting", "notes",  "plan",   "budget", "garden", "travel",
                              "kitchen", "idea",   "review",  "design", "launch", "report", "weekly", "summary",
                              "über",    "Straße", "café",    "naïve",  "today",  "list",   "draft",  "team"};

// Joins the words with single spaces and returns an empty string for zero words. Each word takes
// one draw, so a change in any count shifts all the text that follows from the same generator.
QString sentence(QRandomGenerator& rng, int words)
{
    QString s;
    for (int i = 0; i < words; ++i) {
        if (i)
            s += QLatin1Char(' ');
        s += QString::fromUtf8(kWords[rng.bounded(int(std::size(kWords)))]);
    }
    return s;
}

// Adds whole blocks until the length is reached, so the text can run over by most of a block. The
// default case takes two of the five draws, making two blocks in five plain paragraphs of 25
// words. A block averages roughly 89 characters, so the 100,000-character page holds around 1,100
// of them, well past kCaretRow.
QString pageText(QRandomGenerator& rng, int bytes)
{
    QString text;
    while (text.size() < bytes) {
        switch (rng.bounded(5)) {
        case 0:
            text += QStringLiteral("## ") + sentence(rng, 4);
            break;
        case 1:
            text += QStringLiteral("- [ ] ") + sentence(rng, 6);
            break;
        case 2:
            text += QStringLiteral("* ") + sentence(rng, 7);
            break;
        default:
            text += sentence(rng, 25);
        }
        text += QStringLiteral("\n\n");
    }
    return text;
}

// ---- The child: the program itself, with a probe on its window ----

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The rows of the editor in its view are all made (none still waits for
// its preview) and the caret's row is among them.
bool rows_in_view_made(QObject* editor)
{
    auto* flickable = editor->findChild<QQuickItem*>(QStringLiteral("blockEditorFlickable"));
    auto* content = flickable ? flickable->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content)
        return false;
    // The visible part in the content item's own coordinates: scrolled to 12,000 with a height of
    // 700, it spans 12,000 to 12,700. The rows are mapped to the same item below, so the two can
    // be compared directly.
    const QRectF view(0, flickable->property("contentY").toReal(), flickable->width(), flickable->height());
    const QString caretRow = QStringLiteral("blockDelegate_%1").arg(kCaretRow);
    bool caretRowInView = false;
    // The rows hang in the column of the content item by item, not as its
    // object children.
    QList<QQuickItem*> rows;
    for (QQuickItem* column : content->childItems()) {
        for (QQuickItem* row : column->childItems()) {
            if (row->objectName().startsWith(QLatin1String("blockDelegate_")))
                rows.append(row);
        }
    }
    for (QQuickItem* row : std::as_const(rows)) {
        // Rows outside the view may still be waiting; they do not hold back the result.
        if (!row->mapRectToItem(content, QRectF(0, 0, row->width(), row->height())).intersects(view))
            continue;
        // One waiting row in view is enough to fail, whatever the others show.
        if (row->property("_waiting").toBool())
            return false;
        caretRowInView = caretRowInView || row->objectName() == caretRow;
    }
    // Stays false when no row is in view, or when the view still stands at another place in the
    // page.
    return caretRowInView;
}

// The window's block editor holds the current page's rows with the caret
// back where it was, so the frame just swapped showed them.
bool has_page(QQuickWindow* window)
{
    QVariant page = window->property("currentPage");
    // A QML property can hand its object over wrapped in a QJSValue, and toMap() needs it
    // unwrapped.
    if (page.metaType() == QMetaType::fromType<QJSValue>())
        page = page.value<QJSValue>().toVariant();
    if (!page.isValid() || page.isNull() || page.toMap().isEmpty())
        return false;
    // Declared items hang under the window, not always under its content item.
    QObject* editor = window->findChild<QObject*>(QStringLiteral("blockEditor"));
    if (!editor)
        editor = window->contentItem()->findChild<QObject*>(QStringLiteral("blockEditor"));
    // The window can name a page before the editor has taken it up, so the two ids must agree.
    if (!editor || editor->property("pageId").toString() != page.toMap().value(QStringLiteral("id")).toString())
        return false;
    auto* model = editor->property("blocksModel").value<QObject*>();
    // The cheap checks come first and guard the rest: a missing model or a short list stops here,
    // and the walk over the rows runs only once the caret is in its row. This matters because the
    // function is called after each frame until the page shows.
    return model && model->property("count").toInt() > kCaretRow
           && editor->property("currentBlockIndex").toInt() == kCaretRow && rows_in_view_made(editor);
}

// Fills the view history by navigating, then times a rename of a page that
// the history does not hold.
void time_page_change(QQuickWindow* window)
{
    // Makes 201 navigations, one more than kHistoryDepth, through pages bench-00100 to
    // bench-00300.
    for (int i = 0; i <= kHistoryDepth; ++i) {
        QVariant result;
        QMetaObject::invokeMethod(window, "navigateToPage", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, pageId(100 + i)), Q_ARG(QVariant, QVariantMap()));
    }
    const QVariant stack = window->property("viewBackHistory");
    // The history can arrive as a JavaScript array or as a plain list, so its length is read
    // either way. The depth really reached is reported, not the one asked for.
    const int depth = stack.metaType() == QMetaType::fromType<QJSValue>()
                          ? stack.value<QJSValue>().property(QStringLiteral("length")).toInt()
                          : int(stack.toList().size());
    auto* store = vorn::ui::DataStore::create(qmlEngine(window), nullptr);
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The title differs on each pass, so no rename repeats the title just set.
        store->renamePage(QLatin1String(kRenamedPage), QStringLiteral("Renamed %1").arg(i));
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // The middle of 15 sorted times is at index 7. run_child reads this line by splitting it at
    // single spaces, so the word, the order and the spacing must match its parser.
    std::printf("PAGE_CHANGE %.3f %d\n", ms[ms.size() / 2], depth);
    std::fflush(stdout);
}

// Watches the application's events until a Quick window is exposed, then follows that window's
// frames. The first swap prints FIRST_FRAME; later ones are checked with has_page until one
// passes, which prints PAGE_FRAME and schedules the exit. Both words are read by run_child. The
// application object is its parent and deletes it.
class FrameProbe : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QQuickWindow*>(watched);
        // Exposure comes before a window's first frame, so connecting here misses none. The test
        // on m_window keeps it to one window and one connection, however often expose events
        // arrive.
        if (window && !m_window && event->type() == QEvent::Expose) {
            m_window = window;
            // A direct connection stamps the time at the swap itself; a queued one would add the
            // wait for the event loop.
            connect(window, &QQuickWindow::frameSwapped, this, [this] { frameSwapped(); }, Qt::DirectConnection);
        }
        // The filter only looks on; returning true would keep the event from its receiver.
        return false;
    }

private:
    void frameSwapped()
    {
        // Frames can still be swapped between the page's frame and the exit, and must not print or
        // schedule anything again.
        if (m_done)
            return;
        // There is no return in this block, so one frame can count both as the first and as the
        // page's.
        if (!m_firstFrameSeen) {
            m_firstFrameSeen = true;
            std::printf("FIRST_FRAME %lld\n", static_cast<long long>(now_ms()));
            std::fflush(stdout);
        }
        // If the page never shows, this goes on until the parent's time limit ends the process.
        if (!has_page(m_window)) {
            m_window->update(); // keep frames coming until the page is shown
            return;
        }
        m_done = true;
        std::printf("PAGE_FRAME %lld\n", static_cast<long long>(now_ms()));
        std::fflush(stdout);
        // Leaves the swap handler before the long work starts: the navigations, the renames and
        // the exit run from the event loop.
        QTimer::singleShot(0, qApp, [window = m_window] {
            if (qEnvironmentVariableIsSet(kHistoryVariable))
                time_page_change(window);
            QCoreApplication::exit(0);
        });
    }

    QQuickWindow* m_window = nullptr;
    bool m_firstFrameSeen = false;
    bool m_done = false;
};

void install_frame_probe()
{
    // The function runs in each role of this executable, as each creates an application object;
    // only the measured program gets the probe.
    if (!qEnvironmentVariableIsSet(kChildVariable))
        return;
    qApp->installEventFilter(new FrameProbe(qApp));
}

// ---- The reference child: a bare window with a long list ----

int run_reference_child(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        Window {
            width: 1200; height: 800; visible: true
            ListView {
                anchors.fill: parent
                model: 10000
                delegate: Text { text: "Page " + index + " of the list"; height: 24 }
            }
        })");
    // Without a window no FIRST_FRAME line is printed, and the parent leaves this run out of the
    // reference.
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // Stamps its frame the same way as FrameProbe and prints the same word, so run_child reads
    // both kinds of child with one parser.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
        std::printf("FIRST_FRAME %lld\n", static_cast<long long>(now_ms()));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }, Qt::DirectConnection);
    return app.exec();
}

// ---- The parent ----

bool build_database(const QString& path)
{
    // Set before the store is initialized, which takes its path from here; run_parent removes the
    // variable again after the build.
    qputenv("VORN_DB_PATH", path.toUtf8());
    vorn::ui::DataStore store;
    if (!store.initialize())
        return false;
    // This is the store's own open connection, so the store must outlive the statements below.
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QRandomGenerator rng(20240612);
    // Notebooks and pages share one transaction, which spares a commit for each row. Any failed
    // insert returns before the commit.
    db.transaction();
    QSqlQuery notebook(db);
    notebook.prepare(QStringLiteral("INSERT INTO notebooks (id, name, sort_order) VALUES (?, ?, ?)"));
    for (int n = 0; n < kNotebooks; ++n) {
        // Three padded digits, as in notebook-007. The pages build the same id again below, so the
        // two formats must change together.
        notebook.addBindValue(QStringLiteral("notebook-%1").arg(n, 3, 10, QLatin1Char('0')));
        notebook.addBindValue(QStringLiteral("Notebook %1 ").arg(n) + sentence(rng, 2));
        notebook.addBindValue(n + 1);
        if (!notebook.exec()) {
            std::fprintf(stderr, "notebook insert failed: %s\n", qPrintable(notebook.lastError().text()));
            return false;
        }
    }
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
        "created_by, last_updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'Bench', 'Bench', ?)"));
    const int perNotebook = kPages / kNotebooks;
    for (int i = 0; i < kPages; ++i) {
        // Page 1234, for example, goes to notebook-024 with position 34 there. It is not a
        // top-level page, so its parent is 1234 - 4 = 1230 and its depth is 2.
        const int inNotebook = i % perNotebook;
        // Five top-level pages per notebook, each with nine children.
        const bool top = inNotebook % 10 == 0;
        insert.addBindValue(pageId(i));
        insert.addBindValue(QStringLiteral("notebook-%1").arg(i / perNotebook, 3, 10, QLatin1Char('0')));
        insert.addBindValue(QStringLiteral("Page %1 ").arg(i) + sentence(rng, 2));
        // A parent has a lower index than its children, so it is already in the table when they
        // refer to it. An empty QVariant binds as NULL.
        insert.addBindValue(top ? QVariant() : QVariant(pageId(i - inNotebook % 10)));
        insert.addBindValue(pageText(rng, pageId(i) == QLatin1String(kLastViewedPage) ? 100000 : 5000));
        insert.addBindValue(top ? 1 : 2);
        insert.addBindValue(inNotebook);
        // Steps of 37 seconds give each page its own time, rising with the index.
        insert.addBindValue(start.addSecs(qint64(i) * 37).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        if (!insert.exec()) {
            std::fprintf(stderr, "page insert failed: %s\n", qPrintable(insert.lastError().text()));
            return false;
        }
    }
    return db.commit();
}

// A time of -1 means that the child never printed that line, so callers must test for it before
// comparing with a budget. The reference child fills in only the first frame.
struct RunResult {
    double firstFrameMs = -1;
    double pageFrameMs = -1;
    double pageChangeMs = -1;
    int historyDepth = 0;
};

// Starts this executable again in the role the flags choose, waits for its end and turns the
// printed stamps into times since the start. The exit code is not looked at: a run counts by the
// lines it printed.
RunResult run_child(const QString& executable, const QString& databasePath, const QString& home, bool history,
                    bool reference = false)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(reference ? kReferenceVariable : kChildVariable), QStringLiteral("1"));
    if (history)
        environment.insert(QString::fromLatin1(kHistoryVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Points the child at the settings run_parent has written under this directory and keeps it
    // away from the user's own files.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
    // Leaves the --db argument as the one place that names the database.
    environment.remove(QStringLiteral("VORN_DB_PATH"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setStandardErrorFile(QProcess::nullDevice());
    // Taken before start(), so the cost of creating the process is part of each time.
    const qint64 started = now_ms();
    child.start(executable, {QStringLiteral("--db"), databasePath, QStringLiteral("--no-sync")});
    RunResult result;
    // After three minutes the child is killed and then waited for, so that no process is left
    // behind. Its output is dropped and every time stays -1.
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    // A stamp of 1,000,850 against a start of 1,000,000 gives 850 ms. Other output of the program
    // matches none of the words and is passed over, as is the empty piece after the last newline.
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() >= 2 && parts[0] == "FIRST_FRAME")
            result.firstFrameMs = double(parts[1].toLongLong() - started);
        else if (parts.size() >= 2 && parts[0] == "PAGE_FRAME")
            result.pageFrameMs = double(parts[1].toLongLong() - started);
        else if (parts.size() >= 3 && parts[0] == "PAGE_CHANGE") {
            result.pageChangeMs = parts[1].toDouble();
            result.historyDepth = parts[2].toInt();
        }
    }
    return result;
}

// Gives -1 for an empty list, which report() takes as "no reference". With an even count it picks
// the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

int run_parent(int argc, char** argv)
{
    // The parent shows no window, so it needs no GUI application.
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("VornBenchStartup"));

    QTemporaryDir dir;
    const QString databasePath = dir.filePath(QStringLiteral("bench.db"));
    // Set in the parent's own environment, which run_child copies, so the children use this
    // directory too.
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    QElapsedTimer build;
    build.start();
    if (!build_database(databasePath)) {
        std::fprintf(stderr, "cannot build the benchmark database\n");
        return 1;
    }
    qunsetenv("VORN_DB_PATH");
    std::printf("database: %d pages in %d notebooks, last viewed page 100 KB, built in %.0f ms\n", kPages,
                kNotebooks, double(build.elapsed()));

    // The child's own settings store: the big page was viewed last.
    const QString home = dir.filePath(QStringLiteral("home"));
    {
        // The path must fit the XDG_CONFIG_HOME that run_child sets. The block matters as well:
        // the destructor writes the file before the first child starts.
        QSettings settings(home + QStringLiteral("/config/Vorn/Vorn.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ui/last_viewed_page_id"), QLatin1String(kLastViewedPage));
        settings.setValue(QStringLiteral("ui/last_viewed_cursor_page_id"), QLatin1String(kLastViewedPage));
        settings.setValue(QStringLiteral("ui/last_viewed_cursor_block_index"), kCaretRow);
        settings.setValue(QStringLiteral("ui/last_viewed_cursor_pos"), kCaretPos);
        settings.setValue(QStringLiteral("General/viewHistoryDepth"), kHistoryDepth);
        settings.setValue(QStringLiteral("WindowGeometry/width"), 1200);
        settings.setValue(QStringLiteral("WindowGeometry/height"), 800);
    }

    const QString executable = QCoreApplication::applicationFilePath();
    run_child(executable, databasePath, home, false); // warm the file cache
    std::vector<double> firstFrames;
    std::vector<double> pageFrames;
    for (int i = 0; i < kRuns; ++i) {
        const RunResult result = run_child(executable, databasePath, home, false);
        // Stopping here also keeps both lists the same length, so that equal indexes mean the same
        // run further down.
        if (result.firstFrameMs < 0 || result.pageFrameMs < 0) {
            std::fprintf(stderr, "run %d reported no frame\n", i + 1);
            return 1;
        }
        firstFrames.push_back(result.firstFrameMs);
        pageFrames.push_back(result.pageFrameMs);
    }
    // A run of its own, so that the navigations and renames are kept apart from the start-up runs.
    const RunResult history = run_child(executable, databasePath, home, true);
    std::vector<double> referenceFrames;
    for (int i = 0; i < kRuns; ++i) {
        const RunResult result = run_child(executable, databasePath, home, false, true);
        // The reference sets no budget, so a failed run is merely left out. If all fail, the
        // report prints no reference.
        if (result.firstFrameMs >= 0)
            referenceFrames.push_back(result.firstFrameMs);
    }
    // The difference is taken within each run and the median afterwards, which is not the same as
    // subtracting medians. Runs of 800 and 1000, 900 and 950, 700 and 990 give differences of 200,
    // 50 and 290, so 200; the medians 800 and 990 would give 190.
    std::vector<double> pageAfterFirst;
    for (std::size_t i = 0; i < pageFrames.size(); ++i)
        pageAfterFirst.push_back(pageFrames[i] - firstFrames[i]);

    const double firstFrame = median(firstFrames);
    const double pageFrame = median(pageFrames);
    const double referenceFrame = median(referenceFrames);
    std::printf("medians over %d runs (first frame min %.1f, max %.1f; with the page min %.1f, max %.1f)\n", kRuns,
                *std::min_element(firstFrames.begin(), firstFrames.end()),
                *std::max_element(firstFrames.begin(), firstFrames.end()),
                *std::min_element(pageFrames.begin(), pageFrames.end()),
                *std::max_element(pageFrames.begin(), pageFrames.end()));
    using vorn::bench::report;
    bool within = report("process start to the first frame", firstFrame, "ms", kFirstFrameBudgetMs, referenceFrame,
                         "bare window, 10k-row list");
    // report() stands before the && so that its line is printed even after an earlier miss.
    within = report("process start to the frame showing the 100 KB page", pageFrame, "ms", kPageFrameBudgetMs,
                    referenceFrame, "bare window, 10k-row list")
             && within;
    within = report("  that frame after the first frame", median(pageAfterFirst), "ms", kPageAfterFirstFrameBudgetMs)
             && within;
    std::printf("page change (renamePage) at history depth %d:\n", history.historyDepth);
    // The first test must come before report(): a change that was never measured is -1, which
    // would count as below the budget.
    within = history.pageChangeMs >= 0
             && report("  median of 15", history.pageChangeMs, "ms", kPageChangeBudgetMs) && within;
    return within ? 0 : 1;
}

} // namespace

// Qt runs the function while the application object is being constructed. That is how the probe
// gets in, since qMain makes its own application and this file has no later point to act before
// its window appears.
Q_COREAPP_STARTUP_FUNCTION(install_frame_probe)

int main(int argc, char** argv)
{
    // The roles are settled before any application object exists, because each branch creates its
    // own kind.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return qMain(argc, argv);
    if (qEnvironmentVariableIsSet(kReferenceVariable))
        return run_reference_child(argc, argv);
    return run_parent(argc, argv);
}
