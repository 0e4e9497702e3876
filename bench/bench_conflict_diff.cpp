// The conflict dialog's diff over two 5,000-line texts of 80-character lines:
// three edits, every twentieth line changed, and wholly different texts.
// Median of 5 for the diff with its HTML, for open() to the first frame and
// for switching to "Merge" to the first frame, in an offscreen view.
// Budgets: diff and HTML 150 ms, each frame 1,000 ms.

#include "bench_report.h"
#include "ConflictDiff.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Times the conflict dialog's line diff, its HTML and its first frames, and turns the medians into
// an exit status of 0 or 1. Synthetic texts of equal length go first straight through the diff
// functions and then, as a conflict record, into a real dialog loaded from a small QML file. Each
// timed step changes a property or opens the dialog and waits for the next swapped frame. Between
// timed steps the view is settled, so that work left over from one step is not charged to the
// next.
constexpr int kLines = 5000;
constexpr int kRuns = 5;
constexpr double kDiffBudgetMs = 150.0;
constexpr double kFrameBudgetMs = 1000.0;

QString line(const char* prefix, int i)
{
    QString text = QString::fromLatin1(prefix) + QString::number(i) + QLatin1Char(' ');
    // Each pass adds 12 characters and may overshoot, so the cut below brings the line to exactly
    // 80. The number stands near the front and survives the cut, which keeps lines with different
    // indexes distinct.
    while (text.size() < 80)
        text += QStringLiteral("lorem ipsum ");
    text.truncate(80);
    return text;
}

// The joined text has no final line break: 5,000 lines hold 4,999 breaks.
QString lines(const std::function<QString(int)>& make)
{
    QStringList out;
    for (int i = 0; i < kLines; ++i)
        out << make(i);
    return out.join(QLatin1Char('\n'));
}

// Sorts its own copy, so the caller's order stays. With five values it returns index 2; an empty
// vector has no element to return.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns the milliseconds from just before the action to the next swapped frame, or -1 if none
// comes within ten seconds.
double time_to_frame(QQuickWindow* window, const std::function<void()>& action)
{
    QEventLoop loop;
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    // The loop is the timer's context object, so a timeout still pending when this function
    // returns is dropped with it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    action();
    window->update();
    // The action itself may already have produced a frame. Its quit() would then have hit a loop
    // that was not running, and exec() would wait for another frame or the timeout.
    if (!swapped)
        loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);
    return swapped ? ms : -1.0;
}

void settle(QQuickWindow* window)
{
    time_to_frame(window, [] {});
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when the application object is built, so this must come first.
    // A value set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());

    const QString base = lines([](int i) { return line("line ", i); });
    struct Case {
        const char* name;
        QString remote;
    };
    const std::vector<Case> cases = {
        {"three edits", lines([](int i) {
             return i == 10 || i == 2500 || i == 4990 ? line("edited ", i) : line("line ", i);
         })},
        {"every 20th line changed", lines([](int i) { return i % 20 == 7 ? line("changed ", i) : line("line ", i); })},
        {"wholly different", lines([](int i) { return line("other ", i); })},
    };

    vorn::ui::registerQmlTypes();
    const QString qml = dir.filePath(QStringLiteral("bench_conflict_diff.qml"));
    {
        // The inner scope closes the file, and so flushes it, before the view reads it.
        QFile file(qml);
        file.open(QIODevice::WriteOnly);
        file.write("import QtQuick\nimport vorn\n"
                   "Item {\n"
                   "    width: 1000; height: 800\n"
                   "    property alias dialog: conflictDialog\n"
                   "    SyncConflictDialog { id: conflictDialog }\n"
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
    QObject* dialog = view.rootObject()->property("dialog").value<QObject*>();
    settle(&view);

    bool ok = true;
    for (const Case& c : cases) {
        std::vector<double> diff, open, merge;
        int htmlSize = 0;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer timer;
            timer.start();
            const QString html = vorn::conflict_diff_html(vorn::conflict_line_diff(base, c.remote),
                                                          QStringLiteral("rgba(46, 160, 67, 1.000)"),
                                                          QStringLiteral("rgba(218, 54, 51, 1.000)"),
                                                          QStringLiteral("rgba(230, 230, 230, 1.000)"));
            diff.push_back(double(timer.nsecsElapsed()) / 1e6);
            htmlSize = int(html.size());

            QObject* tabs = dialog->findChild<QObject*>(QStringLiteral("conflictTabs"));
            // Back to the first tab, so that setting index 2 later is a real change in each run.
            tabs->setProperty("currentIndex", 0);
            // A fresh record each run, so the dialog diffs again.
            const QVariantMap conflict{{QStringLiteral("localDeviceName"), QStringLiteral("Desk")},
                                       {QStringLiteral("remoteDeviceName"), QStringLiteral("Laptop %1").arg(run)},
                                       {QStringLiteral("localContentMarkdown"), base},
                                       {QStringLiteral("remoteContentMarkdown"), c.remote + QLatin1Char('\n')}};
            open.push_back(time_to_frame(&view, [&] {
                dialog->setProperty("conflict", conflict);
                QMetaObject::invokeMethod(dialog, "open");
            }));
            settle(&view);
            merge.push_back(time_to_frame(&view, [&] { tabs->setProperty("currentIndex", 2); }));
            settle(&view);
            QMetaObject::invokeMethod(dialog, "close");
            settle(&view);
        }
        const double diffMs = median(diff);
        const double openMs = median(open);
        const double mergeMs = median(merge);
        // A timed-out run gives -1, which would pass an upper limit alone; hence the lower bound
        // on both frame times.
        const bool within = diffMs <= kDiffBudgetMs && openMs >= 0 && openMs <= kFrameBudgetMs && mergeMs >= 0
                            && mergeMs <= kFrameBudgetMs;
        std::printf("%-24s diff+HTML %7.1f ms (budget %.0f, %d chars)  open %7.1f ms  Merge tab %7.1f ms (budget %.0f) %s\n",
                    c.name, diffMs, kDiffBudgetMs, htmlSize, openMs, mergeMs, kFrameBudgetMs,
                    vorn::bench::verdict(within));
        ok = ok && within;
    }
    std::printf("%s\n", ok ? "within budget" : "OVER BUDGET");
    return ok ? 0 : 1;
}
