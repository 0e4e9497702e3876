// The settings dialog over a large store: 10,000 pages of about 5 KB. The
// dialog sits in an offscreen QQuickView; each time runs from the call to
// the next swapped frame (or, for a store signal, to the end of its
// handlers), median of 5. Budgets: open() 200 ms, the General tab shown
// 300 ms, one pagesChanged while the dialog is closed or on another tab
// 2 ms. Pages change before every opening and showing, so the start-up page
// list is rebuilt each time, as after a peer's changes.

#include "bench_report.h"
#include "DataStore.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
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
#include <functional>
#include <vector>

namespace {

// Also the least number of rows the start-up list must hold for the run to pass.
constexpr int kPages = 10000;
// Odd, so that the median is a measured value: of 5 sorted times, the one at index 2.
constexpr int kRuns = 5;
constexpr double kOpenBudgetMs = 200.0;
constexpr double kGeneralBudgetMs = 300.0;
constexpr double kSignalBudgetMs = 2.0;

const char* const kWords[] = {"the",  "project", "meeting", "notes", "plan",   "budget", "garden", "travel",
                              "idea", "review",  "design",  "über",  "Straße", "café",   "draft",  "team"};

// Joins the words with single spaces, none at either end; a count of zero gives an empty string.
// The index range follows the size of kWords, so words can be added there freely, though that
// changes the seeded text.
QString words(QRandomGenerator& rng, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += QString::fromUtf8(kWords[rng.bounded(int(std::size(kWords)))]);
    }
    return text;
}

// The path travels through the environment, so it must be set before the store is initialized. The
// variable stays set after the return, and the harness's own DataStore.initialize() runs with it
// in place.
bool build_database(const QString& path)
{
    qputenv("VORN_DB_PATH", path.toUtf8());
    vorn::ui::DataStore store;
    if (!store.initialize())
        return false;
    // Borrows the connection the store has opened, so these statements must finish while the store
    // is alive. The rows go in by plain SQL and pass none of the store's page methods.
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QRandomGenerator rng(20240613);
    // One transaction holds all the inserts; committing each page by itself would make the build
    // far slower. A failed insert returns before the commit.
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
        "created_by, last_updated_by, updated_at) VALUES (?, ?, ?, NULL, ?, ?, ?, 'Bench', 'Bench', ?)"));
    const QString notebook = store.defaultNotebookId();
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < kPages; ++i) {
        QString body;
        while (body.size() < 5000)
            body += words(rng, 25) + QStringLiteral("\n\n");
        // The values bind by position, so their order must follow the column list. parent_id has
        // no placeholder: it is NULL in the statement, which makes every page a top-level one.
        insert.addBindValue(QStringLiteral("bench-%1").arg(i, 5, 10, QLatin1Char('0')));
        insert.addBindValue(notebook);
        insert.addBindValue(QStringLiteral("Page %1 ").arg(i) + words(rng, 3));
        insert.addBindValue(body);
        insert.addBindValue(i % 3);
        insert.addBindValue(i);
        // Pages lie 37 seconds apart, so no two share a time: page 0 has 2024-01-01 00:00:00.000,
        // page 9999 has 2024-01-05 06:46:03.000.
        insert.addBindValue(start.addSecs(qint64(i) * 37).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        if (!insert.exec()) {
            std::fprintf(stderr, "page insert failed: %s\n", qPrintable(insert.lastError().text()));
            return false;
        }
    }
    return db.commit();
}

// Runs the action and waits for the frame it causes.
double time_to_frame(QQuickWindow* window, const std::function<void()>& action)
{
    QEventLoop loop;
    bool swapped = false;
    // With the loop as context, the lambda runs in the loop's thread even if the signal comes from
    // a render thread, and the connection cannot outlive the loop.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    // Ends the wait after five seconds if no frame comes; the function then returns -1, which
    // callers must not take for a fast time.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    action();
    // Requests a frame even if the action changes nothing visible. settle() relies on this, as its
    // action is empty.
    window->update();
    // The action may already have brought a frame; entering the loop then could wait for the
    // timeout.
    if (!swapped)
        loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);
    return swapped ? ms : -1.0;
}

// Lets one frame pass and then runs the events still pending, so that work left over from one step
// is not counted in the next measurement.
void settle(QQuickWindow* window)
{
    time_to_frame(window, [] {});
    QCoreApplication::processEvents();
}

// Needs at least one value; the list is a copy, so the caller's order is kept.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One emission of the store's signal with every handler it starts, the
// deferred ones included.
double time_signal(QObject* store)
{
    QElapsedTimer timer;
    timer.start();
    // Invoking a signal by name emits it. Directly connected handlers run inside this call, and
    // processEvents() then runs the queued ones, so both fall within the time.
    QMetaObject::invokeMethod(store, "pagesChanged");
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Returns -1 when the page or its model is not there, which fails the row check in main just as a
// short list does.
int rows(QObject* dialog)
{
    auto* page = dialog->findChild<QObject*>(QStringLiteral("desktopGeneralSettingsPage"));
    QObject* model = page ? page->property("startupPagesModel").value<QObject*>() : nullptr;
    return model ? model->property("count").toInt() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept. The variable must be set before the application
    // object, which loads the platform plugin as it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    // Must come before the first QSettings is made, so that the bench reads and writes its
    // settings in the temporary directory and not in the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());

    QElapsedTimer buildTimer;
    buildTimer.start();
    if (!build_database(dir.filePath(QStringLiteral("vorn.db")))) {
        std::fprintf(stderr, "could not build the database\n");
        return 1;
    }
    std::printf("database: %d pages of about 5 KB, built in %lld ms\n", kPages,
                static_cast<long long>(buildTimer.elapsed()));
    // Written before the view loads, so that the dialog finds it from the start.
    QSettings().setValue(QStringLiteral("ui/startup_mode"), 1);

    vorn::ui::registerQmlTypes();
    const QString qml = dir.filePath(QStringLiteral("bench_settings.qml"));
    {
        // The block closes the file, which flushes the QML to disk before setSource() reads it.
        QFile file(qml);
        file.open(QIODevice::WriteOnly);
        file.write("import QtQuick\nimport vorn\n"
                   "Item {\n"
                   "    width: 900; height: 700\n"
                   "    property alias dialog: settingsDialog\n"
                   "    property QtObject store: DataStore\n"
                   "    Component.onCompleted: DataStore.initialize()\n"
                   "    SettingsDialog { id: settingsDialog; objectName: \"settingsDialog\" }\n"
                   "}\n");
    }
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setSource(QUrl::fromLocalFile(qml));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "the view did not load\n");
        return 1;
    }
    view.show();
    QObject* root = view.rootObject();
    // The alias and the store property in the QML above hand both objects to C++, so the signal is
    // emitted by the same store that the QML uses.
    QObject* dialog = root->property("dialog").value<QObject*>();
    QObject* store = root->property("store").value<QObject*>();
    settle(&view);

    std::vector<double> open, general, closedSignal, otherTabSignal;
    for (int run = 0; run < kRuns; ++run) {
        // The order of the steps matters: this emission needs the dialog closed, which holds at
        // first and again after the close at the end of each run.
        closedSignal.push_back(time_signal(store)); // also marks the list out of date
        open.push_back(time_to_frame(&view, [&] { QMetaObject::invokeMethod(dialog, "open"); }));
        settle(&view);
        dialog->setProperty("currentIndex", 1);
        settle(&view);
        // Sent while tab 1 is showing, so that the change to tab 0 in the next step has an
        // outdated list to deal with.
        otherTabSignal.push_back(time_signal(store));
        general.push_back(time_to_frame(&view, [&] { dialog->setProperty("currentIndex", 0); }));
        settle(&view);
        QMetaObject::invokeMethod(dialog, "close");
        settle(&view);
    }
    // Read after the last run has shown the General tab, when the list has been filled.
    const int listed = rows(dialog);

    const double openMs = median(open);
    const double generalMs = median(general);
    const double closedMs = median(closedSignal);
    const double otherTabMs = median(otherTabSignal);
    using vorn::bench::verdict;
    // The lower bound keeps a timed-out -1 from passing as within budget. The signal times need
    // none, since they do not wait for a frame.
    std::printf("open() to frame:                 %8.1f ms (budget %.0f) %s\n", openMs, kOpenBudgetMs,
                verdict(openMs >= 0 && openMs <= kOpenBudgetMs));
    std::printf("General tab shown to frame:      %8.1f ms (budget %.0f) %s\n", generalMs, kGeneralBudgetMs,
                verdict(generalMs >= 0 && generalMs <= kGeneralBudgetMs));
    std::printf("pagesChanged, dialog closed:     %8.3f ms (budget %.0f) %s\n", closedMs, kSignalBudgetMs,
                verdict(closedMs <= kSignalBudgetMs));
    std::printf("pagesChanged, on another tab:    %8.3f ms (budget %.0f) %s\n", otherTabMs, kSignalBudgetMs,
                verdict(otherTabMs <= kSignalBudgetMs));
    std::printf("start-up list rows: %d\n", listed);
    // The row count belongs to the result: quick times mean nothing if the start-up list was never
    // filled with all the pages.
    const bool ok = openMs >= 0 && generalMs >= 0 && openMs <= kOpenBudgetMs && generalMs <= kGeneralBudgetMs
                    && closedMs <= kSignalBudgetMs && otherTabMs <= kSignalBudgetMs && listed >= kPages;
    std::printf("%s\n", ok ? "within budget" : "OVER BUDGET");
    return ok ? 0 : 1;
}
