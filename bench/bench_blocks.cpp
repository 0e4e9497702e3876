// Block component timings in the real editor and store (offscreen): a
// 2,000-block page against bare rich-text rows, each type per 100 rows, a
// keystroke in a long formatted paragraph, and 500 large pictures decoding.

#include "AttachmentAsyncImageProvider.h"
#include "bench_report.h"
#include "bench_window_support.h"
#include "qml_types.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// The harness inside the engine: the store, one editor at a time and the
// reference rows.
const char* kHarness = R"QML(
import QtQuick
import vorn

Item {
    id: root
    width: 900
    height: 700

    property Item shown: null
    property var referenceRows: []

    function init() { return DataStore.initialize() }

    function makePage(text) {
        const id = DataStore.createPage("Bench", "", "", 0, 0)
        DataStore.savePageContentMarkdown(id, text)
        return id
    }

    // The rendered HTML and the plain text of every block, as the text
    // blocks show them.
    function referenceTextsFor(text) {
        return MarkdownBlocks.parse(text).map(block => ({
            html: Cmark.toHtml(block.content), plain: InlineRichText.parse(block.content).text }))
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

    function showReference(rows) {
        root.clear()
        root.referenceRows = rows
        root.shown = referenceComponent.createObject(root)
    }

    function blockControl(row) {
        const item = root.shown.blockItemAt(row)
        return item ? item.blockControl : null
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
            contentHeight: column.height
            Column {
                id: column
                width: parent.width
                Repeater {
                    model: root.referenceRows
                    Item {
                        required property var modelData
                        width: column.width
                        height: shownText.height + editedText.height
                        Text {
                            id: shownText
                            width: parent.width
                            textFormat: Text.RichText
                            wrapMode: Text.Wrap
                            text: modelData.html
                        }
                        TextEdit {
                            id: editedText
                            y: shownText.height
                            width: parent.width
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            text: modelData.plain
                        }
                    }
                }
            }
        }
    }
}
)QML";

// Picks the overload by which arguments are valid, since an invalid QVariant stands for "not
// given". A call with only `a` therefore takes the middle branch. Untyped QML functions take and
// return QVariant, so every argument and the result are passed as one. The result stays invalid
// when the function returns nothing.
QVariant call(QObject* object, const char* method, const QVariant& a = QVariant(), const QVariant& b = QVariant())
{
    QVariant result;
    if (!b.isValid() && !a.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result));
    else if (!b.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
    else
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                  Q_ARG(QVariant, b));
    return result;
}

// Gives null when the variant holds no object, as when the harness's blockControl finds no item
// for a row.
QObject* objectOf(const QVariant& value)
{
    return value.value<QObject*>();
}

// QML's destroy() only posts a deferred delete, which a plain processEvents call outside a running
// event loop may leave waiting. Sending those events explicitly tears the old editor or reference
// rows down here, so that the cost doesn't fall into the next timed stretch.
void dropDeleted()
{
    // Destroying one object can post further deletes and other events, so a few rounds are run
    // instead of one.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Processor time of the GUI thread, which builds, lays out and (with the
// offscreen platform) renders everything here; less swayed than wall time
// by other work on the machine.
double threadCpuMs()
{
    // The clock counts the calling thread alone, so both readings of a difference must be taken on
    // the GUI thread. Seconds and nanoseconds are joined as milliseconds: 1 s and 500,000,000 ns
    // give 1500.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Overwritten by each msToFirstFrame call, so a caller has to copy it before timing anything else.
double g_lastCpuMs = 0;

// Runs `start`, then the event loop until the window has shown a frame:
// the wall time; the GUI thread's processor time goes to g_lastCpuMs.
double msToFirstFrame(QQuickWindow* window, const std::function<void()>& start)
{
    const double cpuStart = threadCpuMs();
    bool swapped = false;
    // Connected before `start` runs, so that a frame swapped during it is seen as well. The lambda
    // holds a reference to the local flag, which is why the connection is cut before returning.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    start();
    // Asks for a frame even if `start` changed nothing that would schedule one.
    window->requestUpdate();
    // A swapped frame is the only way out of this loop, so the window must already be shown and
    // able to render.
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    g_lastCpuMs = threadCpuMs() - cpuStart;
    QObject::disconnect(connection);
    return ms;
}

// Sorts its own copy, so the caller's order is kept. The middle index is 1 for three runs and 100
// for 200 keys, the upper of the two middle values when the count is even. There must be at least
// one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Takes `p` as a fraction. With 200 values and 0.95 the index is 190, the 191st smallest; the
// clamp keeps p = 1 on the last value. An empty vector would make size() - 1 wrap around, so
// callers check for that first.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// The generator comes by reference, so each call continues the caller's sequence and the rows of a
// page differ. The pool mixes in umlauts and Japanese to make text layout deal with more than
// ASCII.
QString words(QRandomGenerator& rng, int count)
{
    static const QStringList pool{"note", "plan", "review", "draft", "meeting", "idea", "task", "alpha",
                                  "Größe", "日本語"};
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << pool.at(rng.bounded(pool.size()));
    return out.join(' ');
}

// The order matters twice: pageOf cycles through it to mix a page, and the per-type part needs
// "paragraph" ahead of the types that are measured against it.
const QStringList kTypes{"paragraph", "heading", "todo", "quote", "toggle", "code", "divider", "columns", "image"};

// Returns the Markdown source of one block. A type without a branch of its own, which among kTypes
// is only "paragraph", falls through to the last line and gets bold, italic and link markup.
// `imageSource` matters to the image type alone.
QString blockLine(const QString& type, QRandomGenerator& rng, const QString& imageSource)
{
    if (type == "heading")
        return "## " + words(rng, 3);
    if (type == "todo")
        return (rng.bounded(2) ? "- [x] " : "- [ ] ") + words(rng, 5);
    if (type == "quote")
        return "> " + words(rng, 8);
    if (type == "toggle")
        return "<details open><summary>" + words(rng, 3) + "</summary></details>";
    if (type == "code")
        return "```js\nconst x = 1;\nconsole.log(x);\n```";
    if (type == "divider")
        return "---";
    if (type == "columns")
        return "<!-- vorn-columns v1 {\"cols\":[\"" + words(rng, 3) + "\",\"" + words(rng, 3) + "\"]} -->";
    if (type == "image")
        return "![](" + imageSource + " \"vorn-w=200\")";
    return words(rng, 12) + " **bold** and *italic* [link](vorn://page/x).";
}

// Cycles through the types: 2,000 blocks over nine types give 222 of each, plus one more paragraph
// and one more heading. The blank line between entries keeps neighbours from merging into one
// Markdown block.
QString pageOf(const QStringList& types, int count, const QString& imageSource)
{
    // A fixed seed gives the same page on each run of the bench, so timings can be compared
    // between runs.
    QRandomGenerator rng(2000);
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << blockLine(types.at(i % types.size()), rng, imageSource);
    return lines.join("\n\n") + "\n";
}

// Draws a gradient with 200 ellipse outlines, so that the encoder and later the decoder have more
// to work on than a flat colour. Returns the encoded file content, not pixels.
QByteArray encodedImage(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, Qt::darkCyan);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    // The remainders wrap the positions back into the picture: at width 200, i = 6 gives x = 222 %
    // 200 = 22.
    for (int i = 0; i < 200; ++i)
        painter.drawEllipse(QPointF((i * 37) % width, (i * 53) % height), 40, 30);
    // Painting has to be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

// Reads the kernel's high-water mark of resident memory, which covers the process from its start
// and doesn't fall when memory is freed. That is why the part measured with it must run first.
// Returns -1 if the status file can't be opened or lacks the line, as on systems other than Linux.
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   123456 kB" loses its six-character label and its padding, then
        // its unit, leaving 123456.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Notes when a block reports an edit. The key test knows the block only as a QObject, so it
// connects by signature string, which needs a real slot and therefore Q_OBJECT and the moc include
// at the end. The slot leaves out the signal's text argument.
class EditProbe : public QObject {
    Q_OBJECT

public:
    QElapsedTimer clock;
    // Nanoseconds on `clock`, or -1 while no edit has come since the last reset.
    qint64 editedAt = -1;

public slots:
    void onEdited() { editedAt = clock.nsecsElapsed(); }
};

} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it is destroyed last, after the window and the engine that may still
    // use files in it. The environment is prepared before QGuiApplication is constructed, because
    // Qt reads its platform settings from there at that moment.
    QTemporaryDir dir;
    vorn::bench::prepare_component_bench_environment(dir);
    QGuiApplication app(argc, argv);
    vorn::bench::name_component_bench(QStringLiteral("vorn_qml_tests"));

    QQmlEngine engine;
    vorn::bench::prepare_component_engine(engine);
    engine.addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);
    QQmlComponent component(&engine);
    // The URL gives the inline source a name for error messages and a base for relative addresses.
    component.setData(kHarness, QUrl(QStringLiteral("bench_blocks.qml")));
    // create() returns null when the QML has errors or an import fails, and hands ownership of a
    // created object to the caller.
    auto* harness = qobject_cast<QQuickItem*>(component.create());
    if (!harness) {
        std::fprintf(stderr, "harness: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(900, 700);
    // This sets the visual parent only. Ownership stays with main, which deletes the harness at
    // the end.
    harness->setParentItem(window.contentItem());
    window.show();
    window.requestActivate();
    // Opens the store, which must happen before the first makePage call.
    call(harness, "init");
    // Arguments name the parts to run (images, mixed, types, keys); none
    // runs all.
    const QStringList parts = QCoreApplication::arguments().mid(1);
    // Matches whole names with exact case, so "image" doesn't select "images".
    const auto runs = [&](const char* part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };
    const QString attachments = dir.filePath(QStringLiteral("attachments"));
    QDir().mkpath(attachments);

    // 500 picture rows of 3000 x 2000 JPEG attachments, first, so that the
    // peak memory is theirs.
    if (runs("images")) {
        // Encoded once and written under 500 different ids. Each row then has an address of its
        // own, so the rows can't share one decoded picture through a cache keyed by address.
        const QByteArray jpeg = encodedImage(3000, 2000, "JPEG");
        QStringList lines;
        for (int i = 0; i < 500; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            QFile file(attachments + "/" + id);
            file.open(QIODevice::WriteOnly);
            file.write(jpeg);
            lines << "![](image://attachments/" + id + ")";
        }
        const QString pageId = call(harness, "makePage", lines.join("\n\n") + "\n").toString();
        QObject* editor = objectOf(call(harness, "newEditor"));
        // Settles the new editor before the clock starts, so that its creation isn't charged to
        // loadPage.
        dropDeleted();
        // From loadPage's return until every picture is shown, the longest
        // gap of a 5 ms timer: with and without the first frame, which lays
        // out and draws the new rows.
        QElapsedTimer timer;
        timer.start();
        // The editor lives in this thread, so the call runs directly and returns when loadPage
        // does. The time read next is thus its whole synchronous cost.
        QMetaObject::invokeMethod(editor, "loadPage", Q_ARG(QVariant, pageId));
        const double loadMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // One entry for each row. A row without a control or without a child named "picture" keeps
        // a null, which never counts as ready, so the wait below would then last until its time
        // limit.
        std::vector<QObject*> pictures;
        for (int i = 0; i < 500; ++i) {
            QObject* block = objectOf(call(harness, "blockControl", i));
            pictures.push_back(block ? block->findChild<QObject*>(QStringLiteral("picture")) : nullptr);
        }
        // -1 means that no frame has been shown yet. Only the first swap after loadPage sets it.
        qint64 firstFrameAt = -1;
        const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
            if (firstFrameAt < 0)
                firstFrameAt = timer.nsecsElapsed();
        });
        // Starts after the lookups above, so neither loadPage nor the search for pictures counts
        // as a gap.
        qint64 last = timer.nsecsElapsed();
        qint64 longestGap = 0;
        qint64 longestGapAfterFrame = 0;
        QTimer tick;
        // The timer can fire only when the GUI thread is back in its event loop. An idle loop
        // shows gaps of about 5 ms, and a 40 ms gap means that something held the thread for most
        // of that time.
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = timer.nsecsElapsed();
            longestGap = std::max(longestGap, now - last);
            // Counts only gaps that began after the first frame. With ticks at 100 and 140 ms and
            // the frame at 130 ms, the 40 ms gap goes into `longestGap` alone.
            if (firstFrameAt >= 0 && last >= firstFrameAt)
                longestGapAfterFrame = std::max(longestGapAfterFrame, now - last);
            last = now;
        });
        tick.start();
        window.requestUpdate();
        int ready = 0;
        // Waits for all pictures and the first frame, but gives up after two minutes; the report
        // then prints how many were ready.
        while ((ready < 500 || firstFrameAt < 0) && timer.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Counted afresh on each pass, since pictures finish in no fixed order. Status 1 is
            // the value of Image.Ready in Qt Quick.
            ready = 0;
            for (QObject* picture : pictures)
                ready += picture && QQmlProperty::read(picture, QStringLiteral("status")).toInt() == 1 ? 1 : 0;
        }
        // One more tick, so that the last stretch counts.
        QTimer::singleShot(0, [] {});
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        tick.stop();
        // The lambda refers to locals of this block while the window lives on, so it must not stay
        // connected.
        QObject::disconnect(swapped);
        const double shownMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const long rssKb = peakRssKb();
        std::printf("500 pictures of 3000x2000: loadPage %.0f ms; from its start, first frame at %.0f ms, "
                    "all %d shown at %.0f ms\n",
                    loadMs, static_cast<double>(firstFrameAt) / 1e6, ready, shownMs);
        // Gaps are kept in nanoseconds, so the limit of 50,000,000 is the 50 ms named in the text.
        std::printf("  longest GUI stall after loadPage %.1f ms; after the first frame %.1f ms (budget 50, %s)\n",
                    static_cast<double>(longestGap) / 1e6, static_cast<double>(longestGapAfterFrame) / 1e6,
                    longestGapAfterFrame <= 50'000'000 ? "within" : "OVER");
        std::printf("  peak RSS %.0f MB (budget 1024, %s)\n", rssKb / 1024.0, rssKb < 1024 * 1024 ? "within" : "OVER");
        call(harness, "clear");
        dropDeleted();
    }

    {
        // Written whichever parts are chosen, because both the mixed page and the per-type pages
        // refer to it. The scope closes the file, so its bytes are written out before any page
        // asks for them.
        QFile file(attachments + "/small");
        file.open(QIODevice::WriteOnly);
        file.write(encodedImage(200, 100, "PNG"));
    }

    // A 2,000-block page of every type against bare rich-text rows.
    if (runs("mixed")) {
        const QString small = "image://attachments/small";
        const QString text = pageOf(kTypes, 2000, small);
        const QString pageId = call(harness, "makePage", text).toString();
        // Parsing and HTML conversion for the reference happen here, ahead of the timing, so the
        // reference rows are charged only for being built, laid out and drawn.
        const QVariant rows = call(harness, "referenceTextsFor", text);
        std::vector<double> editorMs;
        std::vector<double> referenceMs;
        std::vector<double> editorCpu;
        std::vector<double> referenceCpu;
        // Reference and editor take turns within each run, so a slow spell of the machine is
        // likely to affect both sides of the ratio and not just one.
        for (int run = 0; run < 3; ++run) {
            referenceMs.push_back(msToFirstFrame(&window, [&] { call(harness, "showReference", rows); }));
            referenceCpu.push_back(g_lastCpuMs);
            call(harness, "clear");
            dropDeleted();
            // The empty editor is created and settled outside the timing; only loadPage and the
            // frame that follows count.
            QObject* editor = objectOf(call(harness, "newEditor"));
            dropDeleted();
            editorMs.push_back(msToFirstFrame(&window, [&] {
                QMetaObject::invokeMethod(editor, "loadPage", Q_ARG(QVariant, pageId));
            }));
            editorCpu.push_back(g_lastCpuMs);
            call(harness, "clear");
            dropDeleted();
        }
        // Each series gets its own median, so the wall time and the processor time may come from
        // different runs. The limit is twice the reference: if the bare rows need 100 ms, the
        // editor may take 200.
        const double ec = median(editorCpu);
        const double rc = median(referenceCpu);
        const double e = median(editorMs);
        const double r = median(referenceMs);
        vorn::bench::report("2,000 mixed blocks, loadPage to first frame", e, "ms", 2 * r, r, "reference rows");
        vorn::bench::report("  the same in GUI thread processor time", ec, "ms", 2 * rc, rc, "reference rows");
    }

    // Each type on its own, 100 rows.
    if (runs("types")) {
        const QString small = "image://attachments/small";
        // Each type within 1.5 times the paragraph rows of the same run.
        std::printf("100 rows of one type, loadPage to first frame:\n");
        // Set in the second round of the loop, after "empty", and read from the third on. The
        // order of the list guarantees that it holds a real time by then.
        double paragraphMs = -1;
        for (const QString& type : QStringList{"empty"} + kTypes) {
            // "empty": the editor on a page of one empty row, for the fixed cost.
            const QString pageId = call(harness, "makePage", type == "empty" ? QString("\n") : pageOf({type}, 100, small)).toString();
            std::vector<double> times;
            std::vector<double> cpu;
            // A fresh editor for each run, so that no rows left from an earlier load are reused.
            for (int run = 0; run < 3; ++run) {
                QObject* editor = objectOf(call(harness, "newEditor"));
                dropDeleted();
                times.push_back(msToFirstFrame(&window, [&] {
                    QMetaObject::invokeMethod(editor, "loadPage", Q_ARG(QVariant, pageId));
                }));
                cpu.push_back(g_lastCpuMs);
                call(harness, "clear");
                dropDeleted();
            }
            // Kept in a variable because constData() points into it and must stay valid through
            // the calls below.
            const QByteArray what = "  " + type.toUtf8();
            if (type == "empty") {
                vorn::bench::note(what.constData(), median(times), "ms");
            } else if (type == "paragraph") {
                paragraphMs = median(times);
                vorn::bench::note(what.constData(), paragraphMs, "ms");
            } else {
                // If paragraph rows take 20 ms, each other type may take up to 30 ms.
                vorn::bench::report(what.constData(), median(times), "ms", 1.5 * paragraphMs, paragraphMs,
                                    "paragraph rows");
            }
        }
    }

    // Keystroke to contentEdited in a 5,000-character paragraph of 200 runs.
    if (runs("keys")) {
        // 200 stretches of 25 characters, every other one bold.
        QString markup;
        for (int i = 0; i < 200; ++i) {
            // Each stretch is 24 equal letters and a space, so the 200 stretches show about 5,000
            // characters. In the bold ones the space moves outside the markers, because Markdown
            // doesn't let ** close emphasis right after a space.
            const QString piece = QString(24, QChar('a' + i % 26)) + QLatin1Char(' ');
            markup += i % 2 ? "**" + piece.trimmed() + "** " : piece;
        }
        const QString pageId = call(harness, "makePage", markup + "\n").toString();
        QObject* editor = objectOf(call(harness, "newEditor"));
        dropDeleted();
        QMetaObject::invokeMethod(editor, "loadPage", Q_ARG(QVariant, pageId));
        // 2500 is half of the roughly 5,000 visible characters, so there is about as much
        // formatted text on either side of it.
        QMetaObject::invokeMethod(editor, "focusBlockAt", Q_ARG(QVariant, 0), Q_ARG(QVariant, 2500));
        // Lets focus changes and pending layout finish, so that the first key doesn't pay for
        // them.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject* block = objectOf(call(harness, "blockControl", 0));
        // Both figures are read from the live block, so the report shows what was really loaded
        // and not what the loop above meant to build.
        const int length = QQmlProperty::read(block->property("textControl").value<QObject*>(), "length").toInt();
        const int runCount = block->property("inlineRuns").toList().size();
        EditProbe probe;
        QObject::connect(block, SIGNAL(contentEdited(QString)), &probe, SLOT(onEdited()));
        probe.clock.start();
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            // Cleared before each key, so an edit reported for an earlier key, or late, can't pass
            // as the answer to this one.
            probe.editedAt = -1;
            // Text and key code move in step through the ten letters from k to t, as they would on
            // a real keyboard.
            const QString key = QString(QChar('k' + i % 10));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_K + i % 10, Qt::NoModifier, key);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_K + i % 10, Qt::NoModifier, key);
            const qint64 sent = probe.clock.nsecsElapsed();
            // sendEvent delivers the key before it returns, so an edit signalled during delivery
            // is already recorded at the next line. A key whose edit would come only from the
            // event loop adds no sample.
            QGuiApplication::sendEvent(&window, &press);
            if (probe.editedAt >= 0)
                times.push_back(static_cast<double>(probe.editedAt - sent) / 1e6);
            QGuiApplication::sendEvent(&window, &release);
            // Work that the key left behind runs here, between the timed stretches.
            QCoreApplication::processEvents();
        }
        // median and percentile need at least one value.
        if (times.empty()) {
            std::printf("keystroke: no contentEdited seen\n");
        } else {
            std::printf("keystroke to contentEdited, %d characters, %d runs, %zu keys:\n", length, runCount, times.size());
            vorn::bench::note("  median", median(times), "ms");
            vorn::bench::report("  p95", percentile(times, 0.95), "ms", 8.0);
        }
        call(harness, "clear");
        dropDeleted();
    }
    // The harness has to go before the engine that created it, and the engine is destroyed when
    // main returns.
    delete harness;
    return 0;
}

#include "bench_blocks.moc"
