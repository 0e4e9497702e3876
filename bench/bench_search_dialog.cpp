// Search dialog timing in the real store (offscreen): 10,000 pages of about
// 5 KB, queries typed one keystroke at a time, each keystroke timed from the
// edit to the frame that shows its hits, with the debounce left out.

#include "bench_window_support.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The C++ side reaches this item only through its functions, called by name, so a wrong name shows
// at run time and not when compiling. findNamed walks the visual children depth first and returns
// the first match, so keystroke and hitCount depend on the object names searchField and
// resultsList inside the dialog.
const char* kHarness = R"QML(
import QtQuick
import QtQuick.Controls
import vorn

Item {
    id: root
    width: 900
    height: 700

    function init() { return DataStore.initialize() }

    function addPages(titles, texts) {
        for (let i = 0; i < titles.length; ++i) {
            const id = DataStore.createPage(titles[i], "", "", 0, 0)
            DataStore.savePageContentMarkdown(id, texts[i])
        }
    }

    function openDialog() { dialog.open() }

    // One keystroke without the debounce: the field's text, then the search
    // the timer would have run.
    function keystroke(text) {
        const field = root.findField(dialog.contentItem)
        field.text = text
        dialog.performSearch()
        return hitCount()
    }

    function hitCount() { return root.findList(dialog.contentItem).count }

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
    function findField(item) { return findNamed(item, "searchField") }
    function findList(item) { return findNamed(item, "resultsList") }

    SearchDialog {
        id: dialog
        parent: root
    }
}
)QML";

// The first invalid QVariant decides how many arguments are sent, because invokeMethod must match
// the function's parameter count: "openDialog" gets none, "keystroke" one, "addPages" two. An
// invalid QVariant can therefore not be passed on as a value. If the invocation fails, the result
// stays invalid.
QVariant call(QObject* object, const char* method, const QVariant& a = QVariant(), const QVariant& b = QVariant())
{
    QVariant result;
    if (!a.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result));
    else if (!b.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
    else
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                  Q_ARG(QVariant, b));
    return result;
}

// Sorts its own copy, so the caller's samples keep their order. The index is p times the count,
// cut to a whole number and held to the last element: 159 samples give index 79 for 0.5, 151 for
// 0.95 and 158 for 1.0. The list must not be empty, since size() - 1 would wrap round.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// Stops after the first word that reaches the length, so the text can run over by a word and its
// separator. The length counts UTF-16 units, which equal bytes here because the vocabulary is
// plain ASCII. About one word in twelve ends a paragraph.
QString words(QRandomGenerator& random, const QStringList& vocabulary, int bytes)
{
    QString text;
    while (text.size() < bytes) {
        text += vocabulary.at(random.bounded(vocabulary.size()));
        text += random.bounded(12) == 0 ? QStringLiteral(".\n\n") : QStringLiteral(" ");
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it is destroyed last, after the window and the engine.
    QTemporaryDir dir;
    vorn::bench::prepare_component_bench_environment(dir);
    QGuiApplication app(argc, argv);
    vorn::bench::name_component_bench(QStringLiteral("vorn_bench_search"));

    QQmlEngine engine;
    vorn::bench::prepare_component_engine(engine);
    QQmlComponent component(&engine);
    component.setData(kHarness, QUrl(QStringLiteral("bench_search_dialog.qml")));
    auto* harness = qobject_cast<QQuickItem*>(component.create());
    if (!harness) {
        std::fprintf(stderr, "harness: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // The harness is drawn only once it hangs in a window's content item, and the loop below waits
    // for this window's frames.
    QQuickWindow window;
    window.resize(900, 700);
    harness->setParentItem(window.contentItem());
    window.show();
    call(harness, "init");

    // A vocabulary of common words and a few rare ones, so that queries
    // range from "stops at 50 hits at once" to "scans every page".
    const QStringList vocabulary = QStringLiteral(
        "the a of and to in is it that was for on are with as his they be at one have this from or had by "
        "word but what some we can out other were all there when up use your how said an each she which do "
        "their time if will way about many then them write would like so these her long make thing see him "
        "two has look more day could go come did number sound no most people my over know water than call "
        "first who may down side been now find any new work part take get place made live where after back "
        "little only round man year came show every good me give our under name very through just form "
        "sentence great think say help low line differ turn cause much mean before move right boy old too "
        "same tell does set three want air well also play small end put home read hand port large spell add "
        "even land here must big high such follow act why ask men change went light kind off need house "
        "picture try us again animal point mother world near build self earth father head stand own page")
                                       .split(QLatin1Char(' '));
    // The fixed seed gives the same pages on every run, as long as the order of the draws below
    // stays the same.
    QRandomGenerator random(15);
    const int pageCount = 10000;
    QElapsedTimer seeding;
    seeding.start();
    for (int start = 0; start < pageCount; start += 500) {
        QStringList titles;
        QStringList texts;
        for (int i = start; i < start + 500; ++i) {
            titles << QStringLiteral("Page %1 %2").arg(i).arg(vocabulary.at(random.bounded(vocabulary.size())));
            QString text = words(random, vocabulary, 5000);
            // Ten pages get the rare word: 7, 1007 and so on up to 9007. It stands at the very
            // end, behind some 5,000 other characters.
            if (i % 1000 == 7)
                text += QStringLiteral(" zanzibarquartz");
            texts << text;
        }
        call(harness, "addPages", titles, texts);
    }
    std::printf("seeded %d pages of about 5 KB in %.1f s\n", pageCount, seeding.elapsed() / 1000.0);

    call(harness, "openDialog");
    // Lets the dialog finish opening, so that its work does not fall into the first sample.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const QStringList queries = { QStringLiteral("mother earth"), QStringLiteral("zanzibarquartz"),
                                  QStringLiteral("picture"), QStringLiteral("nothingbyname"),
                                  QStringLiteral("page 42") };
    std::vector<double> samples;
    // The five queries have 12, 14, 7, 13 and 7 characters, so a round types 53 prefixes and three
    // rounds give 159 samples.
    for (int round = 0; round < 3; ++round) {
        for (const QString& query : queries) {
            for (int n = 1; n <= query.size(); ++n) {
                bool swapped = false;
                // Connected before the keystroke, so that a frame swapped during the call still
                // counts.
                const auto connection =
                    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
                QElapsedTimer timer;
                timer.start();
                call(harness, "keystroke", query.left(n));
                // Asks for a frame even when the keystroke changes nothing on screen; otherwise
                // the wait below might not end.
                window.requestUpdate();
                while (!swapped)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
                // The lambda holds a reference to this pass's flag, so the connection must go
                // before the flag does.
                QObject::disconnect(connection);
            }
        }
    }
    const double p50 = percentile(samples, 0.5);
    const double p95 = percentile(samples, 0.95);
    std::printf("search keystroke to hits (debounce left out), %zu keystrokes: median %.1f ms, p95 %.1f ms, "
                "max %.1f ms (budget p95 80, %s)\n",
                samples.size(), p50, p95, percentile(samples, 1.0), p95 <= 80.0 ? "within" : "OVER");
    // A missed budget shows only in the printed verdict; the status is 1 only when the harness
    // could not be created.
    return 0;
}
