// Block editor timings on a real BlockEditor in an offscreen window: a
// 2,000-block page from loadPage to its first frame and the memory it adds,
// each against a bare Repeater of text edits with the same texts measured in
// the same run (budget: twice the reference); a key press to its model row
// in a long and a short page, one autosave of the long page, and an in-place
// merge of one changed block. "--load-only" stops after the page load.

#include "AttachmentAsyncImageProvider.h"
#include "DataStore.h"
#include "bench_report.h"
#include "bench_window_support.h"
#include "qml_types.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

// Compares a real block editor with a plain QML list of text edits, then times typing, saving and
// merging in that editor. Pages are stored through the DataStore singleton that QML also uses, and
// the editor loads them by id. Memory is taken by starting this same program again with an option
// that makes it measure one side, print one line and stop. Later figures build on earlier ones:
// the merge cost is found by subtracting the store-only times recorded in the autosave step. Waits
// between steps keep the editor's delayed work out of the next measurement.
constexpr int kLongPage = 2000;
constexpr int kShortPage = 20;
constexpr int kKeyPresses = 200;
// Timed loads are the fastest of this many: other work on the machine only
// ever adds time.
constexpr int kRuns = 3;
// The editor may take this many times the bare Repeater's time and memory.
constexpr double kReferenceFactor = 2.0;
// Memory is measured in fresh processes, the smaller of this many each.
constexpr int kMemoryRuns = 2;
// Both ends use this prefix: the parent appends "reference" or "editor", and the child cuts the
// prefix off to learn its side.
constexpr auto kMemoryOption = "--memory-of=";

// The opening words "Block N holds" matter, since the merge step finds its block by them.
QString paragraphText(int i)
{
    // About 100 bytes a block, a little formatting now and then.
    QString text = QStringLiteral("Block %1 holds a sentence of ordinary words that a note would have, and some more text")
                       .arg(i);
    if (i % 7 == 0)
        text += QStringLiteral(" with **bold** words");
    return text;
}

// A blank line separates the paragraphs so that each becomes a block of its own. Rows therefore
// match paragraph numbers, which the merge check on row 1500 relies on.
QString pageText(int blocks)
{
    QStringList parts;
    for (int i = 0; i < blocks; ++i)
        parts << paragraphText(i);
    return parts.join(QStringLiteral("\n\n")) + u'\n';
}

using vorn::bench::elapsed_ms;
using vorn::bench::process_cpu_ms;
using vorn::bench::resident_kb;
using vorn::bench::settle_for;

// Nearest rank on a sorted copy. For 200 values and p = 0.95 the index is 0.95 * 199 + 0.5 =
// 189.55, cut to 189; for 10 values and p = 0.5 it is 5, the upper middle one. The list must not
// be empty, because size() - 1 would wrap round.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

void waitForFrame(QQuickWindow& window)
{
    vorn::bench::wait_for_frame(window, true);
}

// Builds an object from QML text and shows it in the window, ending the process if the text does
// not compile or the object cannot be made. The root must be an Item. The caller owns the result.
QObject* create(QQmlEngine& engine, QQuickWindow& window, const QByteArray& qml)
{
    QQmlComponent component(&engine);
    // The text needs a URL for error messages and relative imports; no file has to exist there.
    component.setData(qml, QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/bench_editor_inline.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    QObject* object = component.create();
    if (!object) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    auto* item = qobject_cast<QQuickItem*>(object);
    // The visual parent puts the item into the scene so that it is drawn. It does not take
    // ownership, which is why main deletes the items itself.
    item->setParentItem(window.contentItem());
    return object;
}

// Calls a QML function, whose arguments and result travel as QVariant. An invalid argument counts
// as not given, so the number of valid ones picks the form of the call, and that must match the
// function's parameters. If the call fails, the result stays invalid and toBool() on it gives
// false.
QVariant call(QObject* object, const char* method, const QVariant& a = QVariant(), const QVariant& b = QVariant())
{
    QVariant result;
    if (!b.isValid() && !a.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result));
    else if (!b.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
    else
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a), Q_ARG(QVariant, b));
    return result;
}

// Reads through the model and not through the visible item, so it shows what the editor has really
// taken in. A row without content gives an empty string.
QString rowContent(QObject* editor, int row)
{
    auto* model = editor->property("blocksModel").value<QObject*>();
    QVariantMap map;
    QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariantMap, map), Q_ARG(int, row));
    return map.value(QStringLiteral("content")).toString();
}

// Key presses at the end of one row: time from the press to the row's new
// content in the model, for each press.
std::vector<double> keyPressTimes(QQuickWindow& window, QObject* editor, int row)
{
    // Key events go to the window's focus object, so the row needs the focus before the first
    // press.
    call(editor, "focusBlockAt", row, -1);
    settle_for(50);
    std::vector<double> times;
    for (int i = 0; i < kKeyPresses; ++i) {
        const QString before = rowContent(editor, row);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::sendEvent(window.focusObject(), &press);
        // Taken right after sendEvent, which returns only when the press has been handled. The
        // release and both model reads stay outside the time.
        const double elapsed = elapsed_ms(timer);
        QCoreApplication::sendEvent(window.focusObject(), &release);
        // The content must already differ here, with no event loop run in between. That shows the
        // model was updated within the press, so the time above covers the whole path.
        if (rowContent(editor, row) == before) {
            std::fprintf(stderr, "key press did not reach row %d\n", row);
            std::exit(1);
        }
        times.push_back(elapsed);
        // Let the editor's timers and the frame run between presses, as
        // between a user's keys.
        QCoreApplication::processEvents();
    }
    return times;
}

// A Repeater creates an item for each entry at once, visible or not, so the reference bears the
// full cost of 2,000 text edits. Its texts property starts empty and is filled from C++ when the
// measurement begins.
constexpr auto kReferenceQml = R"(
    import QtQuick
    Flickable {
        width: 1000; height: 800; contentHeight: column.height
        property var texts: []
        Column {
            id: column
            width: 720
            Repeater {
                model: texts
                TextEdit { width: 720; text: modelData; wrapMode: TextEdit.Wrap; font.pixelSize: 14 }
            }
        }
    })";

constexpr auto kEditorQml = "import QtQuick; import vorn; BlockEditor { width: 1000; height: 800 }";

// The same paragraphs as the long page, as a list and without the blank lines, so both sides show
// equal text.
QStringList longPageTexts()
{
    QStringList texts;
    for (int i = 0; i < kLongPage; ++i)
        texts << paragraphText(i);
    return texts;
}

// In a fresh process: the kilobytes that showing the long page adds, from
// before it is set to its first frame and, once the editor has finished
// its staged work, after it has settled.
void measureMemory(QQmlEngine& engine, QQuickWindow& window, bool editorSide, const QString& shortId,
                   const QString& longId)
{
    QObject* object = create(engine, window, editorSide ? QByteArray(kEditorQml) : QByteArray(kReferenceQml));
    // Built before the first memory reading and on both sides, so that the list itself is not
    // counted as part of the page.
    const QStringList texts = longPageTexts();
    // With a short page already shown, the cost of the editor and its first blocks lies in the
    // starting value, and only the long page's share is reported.
    if (editorSide)
        call(object, "loadPage", shortId);
    waitForFrame(window);
    settle_for(300);
    const qint64 before = resident_kb();
    if (editorSide)
        call(object, "loadPage", longId);
    else
        object->setProperty("texts", texts);
    waitForFrame(window);
    const qint64 atFrame = resident_kb();
    settle_for(3000);
    waitForFrame(window);
    const qint64 settled = resident_kb();
    // memoryOf parses this line: the marker, then the kilobytes at the first frame, then those
    // after settling.
    std::printf("MEMORY_KB %lld %lld\n", static_cast<long long>(atFrame - before),
                static_cast<long long>(settled - before));
    // The output is a pipe here and buffered in blocks; flushing sends the line before the process
    // starts to tear down.
    std::fflush(stdout);
}

// A value of -1 means that no child process delivered a figure.
struct MemoryFigures {
    double atFrameMb = -1;
    double settledMb = -1;
};

// Runs this program afresh for one side and keeps the smallest figures. The two minima are taken
// separately and may come from different runs.
MemoryFigures memoryOf(const char* side)
{
    MemoryFigures best;
    for (int run = 0; run < kMemoryRuns; ++run) {
        QProcess child;
        // Errors from the child appear on this program's error output, while its standard output
        // is kept for parsing.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kMemoryOption) + QLatin1String(side)});
        // A child that takes over five minutes is killed and waited for, and its run adds no
        // figure.
        if (!child.waitForFinished(300000)) {
            child.kill();
            child.waitForFinished();
            continue;
        }
        for (const QByteArray& out : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = out.split(' ');
            // Skips whatever else the child printed, including the empty piece after the last line
            // break.
            if (parts.size() < 3 || parts[0] != "MEMORY_KB")
                continue;
            const double atFrame = parts[1].toDouble() / 1024.0;
            const double settled = parts[2].toDouble() / 1024.0;
            if (best.atFrameMb < 0 || atFrame < best.atFrameMb)
                best.atFrameMb = atFrame;
            if (best.settledMb < 0 || settled < best.settledMb)
                best.settledMb = settled;
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QString memorySide;
    bool loadOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String(kMemoryOption)))
            memorySide = arg.mid(int(qstrlen(kMemoryOption)));
        else if (arg == QLatin1String("--load-only"))
            loadOnly = true;
    }

    QTemporaryDir dir;
    vorn::bench::prepare_component_bench_environment(dir);
    QGuiApplication app(argc, argv);
    vorn::bench::name_component_bench(QStringLiteral("vorn_qml_tests"));

    QQmlEngine engine;
    vorn::bench::prepare_component_engine(engine);
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);

    QQuickWindow window;
    window.resize(1000, 800);
    window.show();
    waitForFrame(window);

    // This is the instance that QML code gets as well, so a page stored through it here reaches
    // the editor.
    auto* store = engine.singletonInstance<vorn::ui::DataStore*>(
        qmlTypeId("vorn", 1, 0, "DataStore"));
    if (!store || !store->initialize()) {
        std::fprintf(stderr, "no database\n");
        return 1;
    }
    const QString longText = pageText(kLongPage);
    const QString shortText = pageText(kShortPage);
    const QString longId = store->createPage(QStringLiteral("Long"), QString(), QString(), 0, 0);
    const QString shortId = store->createPage(QStringLiteral("Short"), QString(), QString(), 0, 0);
    store->savePageContentMarkdown(longId, longText);
    store->savePageContentMarkdown(shortId, shortText);
    // A child stops here. It has made its own database and pages by now, as it shares nothing with
    // the parent but the option.
    if (!memorySide.isEmpty()) {
        measureMemory(engine, window, memorySide == QLatin1String("editor"), shortId, longId);
        return 0;
    }
    std::printf("page of %d blocks, %lld bytes\n\n", kLongPage, static_cast<long long>(longText.toUtf8().size()));

    // The reference: a bare Repeater of text edits with the same texts.
    const QStringList texts = longPageTexts();
    double referenceMs = 0;
    double referenceCpuMs = 0;
    {
        QObject* reference = create(engine, window, kReferenceQml);
        waitForFrame(window);
        // A starting value above any real time, so that the first run replaces it.
        referenceMs = 1e12;
        referenceCpuMs = 1e12;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = process_cpu_ms();
            reference->setProperty("texts", texts);
            waitForFrame(window);
            referenceMs = std::min(referenceMs, elapsed_ms(timer));
            referenceCpuMs = std::min(referenceCpuMs, process_cpu_ms() - cpuStart);
            // Emptying the list makes the next run build all the items again; setting the same
            // texts twice would leave nothing to measure.
            reference->setProperty("texts", QStringList());
            waitForFrame(window);
        }
        // Removed before the editor is created, so that its items neither take up memory nor slow
        // the editor's frames.
        delete reference;
        waitForFrame(window);
    }

    QObject* editor = create(engine, window, kEditorQml);
    waitForFrame(window);

    // A first load warms the engine's caches, as in a running application.
    call(editor, "loadPage", shortId);
    waitForFrame(window);
    double loadCallMs = 1e12;
    double loadMs = 1e12;
    double loadCpuMs = 1e12;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer loadTimer;
        loadTimer.start();
        const double loadCpuStart = process_cpu_ms();
        call(editor, "loadPage", longId);
        const double callMs = elapsed_ms(loadTimer);
        waitForFrame(window);
        // The total and the time of the call alone come from the same run, so the second is truly
        // a part of the first. Processor time has its own minimum.
        if (elapsed_ms(loadTimer) < loadMs) {
            loadMs = elapsed_ms(loadTimer);
            loadCallMs = callMs;
        }
        loadCpuMs = std::min(loadCpuMs, process_cpu_ms() - loadCpuStart);
        // Returning to the short page means that the next timed load replaces 20 blocks and not
        // 2,000.
        call(editor, "loadPage", shortId);
        waitForFrame(window);
        settle_for(100);
    }
    using vorn::bench::report;
    report("2,000-block page, loadPage to first frame (best of 3)", loadMs, "ms", kReferenceFactor * referenceMs,
           referenceMs, "bare Repeater of text edits");
    report("  the same in processor time", loadCpuMs, "ms", kReferenceFactor * referenceCpuMs, referenceCpuMs,
           "bare Repeater of text edits");
    vorn::bench::note("  of which the loadPage call", loadCallMs, "ms");

    // Measured in new processes because this one has already built and freed the long page, and
    // memory it still holds would hide part of the growth.
    const MemoryFigures referenceMemory = memoryOf("reference");
    const MemoryFigures editorMemory = memoryOf("editor");
    report("2,000-block page, memory added at its first frame", editorMemory.atFrameMb, "MB",
           kReferenceFactor * referenceMemory.atFrameMb, referenceMemory.atFrameMb, "bare Repeater of text edits");
    report("  and once settled (3 s later)", editorMemory.settledMb, "MB", kReferenceFactor * referenceMemory.settledMb,
           referenceMemory.settledMb, "bare Repeater of text edits");
    // The memory figures are still part of a load-only run; typing, saving and merging are left
    // out.
    if (loadOnly) {
        delete editor;
        return 0;
    }

    call(editor, "loadPage", longId);
    waitForFrame(window);
    settle_for(300);
    const std::vector<double> longKeys = keyPressTimes(window, editor, 1000);
    // Lets work started by the 200 presses finish, so that it does not run into the short page's
    // timings.
    settle_for(2500);
    call(editor, "loadPage", shortId);
    waitForFrame(window);
    settle_for(300);
    const std::vector<double> shortKeys = keyPressTimes(window, editor, 10);
    const double longP95 = percentile(longKeys, 0.95);
    const double shortP95 = percentile(shortKeys, 0.95);
    report("key press in row 1,000 to its model row, p95", longP95, "ms", 5.0);
    vorn::bench::note("  median", percentile(longKeys, 0.5), "ms");
    report("key press in row 10 of a 20-block page, p95", shortP95, "ms", 5.0);
    vorn::bench::note("  median", percentile(shortKeys, 0.5), "ms");
    // Both pages could meet the 5 ms limit while the cost still grows with page length; the ratio
    // brings that out.
    report("key press p95, long page / short page", longP95 / shortP95, "x", 1.5);
    settle_for(2500);

    // One autosave of the long page: serialise, read the stored text for the
    // base check, store, ignore the echo, read back.
    call(editor, "loadPage", longId);
    waitForFrame(window);
    settle_for(100);
    std::vector<double> saves;
    std::vector<double> storeCalls;
    for (int i = 0; i < 10; ++i) {
        // A real edit before each save, outside the timer, gives saveBlocks changed text to write.
        call(editor, "focusBlockAt", 5, -1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
        QCoreApplication::sendEvent(window.focusObject(), &press);
        QElapsedTimer timer;
        timer.start();
        const bool saved = call(editor, "saveBlocks").toBool();
        saves.push_back(elapsed_ms(timer));
        if (!saved) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        // Cleared by hand so that each pass starts from the same state.
        editor->setProperty("dirty", false);
    }
    // The page as saved, with the added letters, so the store-only calls below handle text of
    // almost the same size.
    const QString storedNow = store->getPageContentMarkdown(longId);
    {
        // The store call alone, on a page no editor shows.
        const QString otherId = store->createPage(QStringLiteral("Store only"), QString(), QString(), 0, 0);
        store->savePageContentMarkdown(otherId, storedNow);
        for (int i = 0; i < 10; ++i) {
            // Each text is one character longer than the one before, from one x to ten, so no call
            // stores what is already there.
            const QString text = storedNow + QString(i + 1, u'x') + u'\n';
            QElapsedTimer timer;
            timer.start();
            store->savePageContentMarkdown(otherId, text);
            storeCalls.push_back(elapsed_ms(timer));
        }
    }
    const double saveMedian = percentile(saves, 0.5);
    report("autosave of the 200 KB page (median of 10)", saveMedian, "ms", 20.0, percentile(storeCalls, 0.5),
           "the store call alone");

    // A peer changes one block of the clean page: the store call delivers
    // the change, and the editor merges it in place during the call.
    settle_for(1700);
    std::vector<double> merges;
    for (int i = 0; i < 10; ++i) {
        QString changed = store->getPageContentMarkdown(longId);
        // In the first pass this line inserts "(peer 0)" and the next replacement, which looks for
        // "(peer -1)", finds nothing. From the second pass on it is the other way round: this one
        // finds nothing and the next turns "(peer 0)" into "(peer 1)". Either way exactly one
        // block changes.
        changed.replace(QStringLiteral("Block 1500 holds"), QStringLiteral("Block 1500 (peer %1) holds").arg(i));
        changed.replace(QStringLiteral("Block 1500 (peer %1) holds").arg(i - 1),
                        QStringLiteral("Block 1500 (peer %1) holds").arg(i));
        QElapsedTimer timer;
        timer.start();
        store->savePageContentMarkdown(longId, changed);
        merges.push_back(elapsed_ms(timer));
        // Checked straight after the call, before events are processed, so a pass counts only if
        // the merge happened inside the timed call.
        if (!rowContent(editor, 1500).contains(QStringLiteral("(peer %1)").arg(i))) {
            std::fprintf(stderr, "merge did not reach row 1500\n");
            return 1;
        }
        settle_for(600);
    }
    const double mergeTotal = percentile(merges, 0.5);
    // A difference of two medians from separate runs, not a direct timing: 12 ms with the merge
    // and 4 ms without would give 8 ms.
    const double mergeOnly = mergeTotal - percentile(storeCalls, 0.5);
    vorn::bench::note("peer change of one block: store call with merge", mergeTotal, "ms");
    report("the in-place merge (that less the store call)", mergeOnly, "ms", 15.0);

    // The editor has no owner, and it must go while its engine and window, both locals of this
    // function, still exist.
    delete editor;
    return 0;
}
