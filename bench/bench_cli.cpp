// Whole-process time of the command-line verbs on a large database: "list",
// "list --json" and "note --html" of a 100 KB page, each the median of
// several runs. Usage: bench_cli [path to the vorn executable] [runs]
#include "DataStore.h"
#include "list_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kNotebooks = 200;
constexpr int kPagesPerNotebook = 50; // 10,000 pages
// Compared with QString::size(), which counts UTF-16 units. The generated text is plain ASCII, so
// units and UTF-8 bytes are the same number.
constexpr int kLargePageBytes = 100 * 1024;
constexpr double kListJsonBudgetMs = 300.0;

// Appends whole sections until the size is reached, so the text ends a little above 102,400
// characters and never in the middle of a code fence. The section number in headings, links and
// code makes each section different.
QString large_markdown()
{
    QString text;
    int section = 0;
    while (text.size() < kLargePageBytes) {
        ++section;
        text += QStringLiteral("## Section %1\n\n").arg(section);
        text += QStringLiteral("Some *emphasis*, some **bold** text and a [link](https://example.com/%1) "
                               "in a paragraph that runs on for a while to look like real notes.\n\n")
                    .arg(section);
        text += QStringLiteral("- [ ] a task\n- [x] a finished task\n- a bullet with `code`\n\n");
        text += QStringLiteral("```cpp\nint value = %1;\n```\n\n> A quoted line.\n\n").arg(section);
    }
    return text;
}

// 200 notebooks of 50 pages each: ten top-level pages with four children
// apiece. Returns the id of the large page.
QString build_database(const QString& path)
{
    // Has to be set before the store is opened, so that it uses the bench file. It is cleared
    // again below once the data is written.
    qputenv("VORN_DB_PATH", path.toUtf8());
    vorn::ui::DataStore store;
    if (!store.initialize())
        return QString();

    QVariantList pages;
    pages.reserve(kNotebooks * kPagesPerNotebook);
    for (int n = 0; n < kNotebooks; ++n) {
        const QString notebook = store.createNotebook(QStringLiteral("Notebook %1").arg(n + 1));
        // Starts empty for each notebook. Page 0 is top-level and fills it, so a child always
        // finds a parent from its own notebook.
        QString parent;
        for (int p = 0; p < kPagesPerNotebook; ++p) {
            // Pages 0, 5, 10 and so on up to 45 are top-level, and the four after each are its
            // children.
            const bool topLevel = p % 5 == 0;
            // Notebook 3, page 7 becomes cccccccc-0003-4000-8000-000000000007. Both numbers are
            // part of the id, so no two pages share one, and the ids are the same on every run.
            const QString id = QStringLiteral("cccccccc-%1-4000-8000-%2")
                                   .arg(n, 4, 10, QLatin1Char('0'))
                                   .arg(p, 12, 10, QLatin1Char('0'));
            pages.append(QVariantMap{{"pageId", id},
                                     {"notebookId", notebook},
                                     {"title", QStringLiteral("Page %1.%2").arg(n + 1).arg(p + 1)},
                                     {"parentId", topLevel ? QString() : parent},
                                     {"depth", topLevel ? 0 : 1},
                                     {"sortOrder", p}});
            if (topLevel)
                parent = id;
        }
    }
    // The page rows are saved before the large text is attached to the first of them.
    store.saveAllPages(pages);
    const QString largeId = pages.constFirst().toMap().value("pageId").toString();
    store.savePageContentMarkdown(largeId, large_markdown());
    qunsetenv("VORN_DB_PATH");
    // Reading the pages back checks that all were stored. An empty id is how main learns of a
    // failure.
    return store.getAllPages().size() == pages.size() ? largeId : QString();
}

// Summary of all runs of one command: `ok` stays true only if each run exited normally with code
// 0, while `outputBytes` is from the last run.
struct Timing {
    double medianMs = 0;
    double minMs = 0;
    qint64 outputBytes = 0;
    bool ok = true;
};

// Times from before the process starts until it has finished, so program loading and opening the
// database are included. `runs` must be at least 1, because the median and the minimum are read
// from the list.
Timing time_runs(const QString& executable, const QStringList& arguments, const QProcessEnvironment& env, int runs)
{
    QList<double> times;
    Timing timing;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        process.start(executable, arguments);
        process.waitForFinished(60000);
        times.append(timer.nsecsElapsed() / 1e6);
        // Read after the time is taken, so collecting the output isn't part of it.
        timing.outputBytes = process.readAllStandardOutput().size();
        timing.ok = timing.ok && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    std::sort(times.begin(), times.end());
    // For the default nine runs this is index 4, the true middle; for an even count it is the
    // upper of the two middle values.
    timing.medianMs = times.at(times.size() / 2);
    timing.minMs = times.constFirst();
    return timing;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Redirects QStandardPaths to test locations, so that this process doesn't touch the user's
    // own data folders.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_cli"));
    QTextStream out(stdout);

    const QStringList args = app.arguments();
    // The default path is relative to the folder of this program, not to the working directory, so
    // the bench can be started from anywhere.
    const QString executable = args.size() > 1
        ? args.at(1)
        : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../vorn"));
    // Text that isn't a number converts to 0 and is raised to 1, so time_runs always gets at least
    // one run.
    const int runs = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 9;
    if (!QFileInfo(executable).isExecutable()) {
        out << "vorn executable not found: " << executable << "\n";
        return 1;
    }

    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("bench.db"));
    QElapsedTimer setup;
    setup.start();
    const QString largeId = build_database(database);
    if (largeId.isEmpty()) {
        out << "could not build the benchmark database\n";
        return 1;
    }
    out << "database: " << kNotebooks << " notebooks, " << kNotebooks * kPagesPerNotebook
        << " pages, one page of " << kLargePageBytes / 1024 << " KB (built in " << setup.elapsed() << " ms)\n";

    // In-process split of "list --json": reading the store, then formatting.
    {
        // build_database cleared the variable, so it is set again for this store. Opening the
        // store comes before the timer and isn't counted.
        qputenv("VORN_DB_PATH", database.toUtf8());
        vorn::ui::DataStore store;
        store.initialize();
        QElapsedTimer timer;
        timer.start();
        const QVariantList pages = store.getAllPages();
        const QVariantList notebooks = store.getAllNotebooks();
        const double readMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const QString json = vorn::ui::format_notebook_page_tree_json(notebooks, pages, vorn::ui::ListTreeOptions{true, true});
        const double formatMs = timer.nsecsElapsed() / 1e6;
        out << "in process: getAllPages + getAllNotebooks " << QString::number(readMs, 'f', 1)
            << " ms, JSON formatting " << QString::number(formatMs, 'f', 1) << " ms (" << json.size() << " chars)\n";
        qunsetenv("VORN_DB_PATH");
    }

    // The verbs run as a user would start them, in a home of their own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("VORN_DB_PATH"));

    struct Case {
        // Also serves as the key that selects the case with a budget in the loop below.
        const char* label;
        QStringList arguments;
    };
    const QList<Case> cases = {
        {"list", {"list"}},
        {"list --json", {"list", "--json"}},
        {"note --html (100 KB)", {"note", "--html", "--id", largeId}},
    };
    // Changed only by the "list --json" case; a failed run of it counts as over budget however
    // fast it was.
    bool withinBudget = true;
    for (const Case& c : cases) {
        const Timing t = time_runs(executable, c.arguments + QStringList{"--db", database}, env, runs);
        out << c.label << ": median " << QString::number(t.medianMs, 'f', 1) << " ms, best "
            << QString::number(t.minMs, 'f', 1) << " ms over " << runs << " runs, " << t.outputBytes
            << " bytes of output" << (t.ok ? "" : " (FAILED)") << "\n";
        if (QLatin1String(c.label) == QLatin1String("list --json"))
            withinBudget = t.ok && t.medianMs < kListJsonBudgetMs;
    }
    out << "budget: list --json under " << kListJsonBudgetMs << " ms: " << (withinBudget ? "within" : "OVER") << "\n";
    // The budget is reported but doesn't affect the exit code. Only a missing executable or a
    // failed database build returns 1.
    return 0;
}
