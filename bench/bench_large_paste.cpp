// A 5 MB paste into an empty page of a real BlockEditor, then five typed
// words: the memory the page holds afterwards against the text's size, one
// save of the page, each keystroke to the frame that shows it, and what the
// window does while nobody types (processor time and frames).

#include "AttachmentAsyncImageProvider.h"
#include "DataStore.h"
#include "bench_report.h"
#include "bench_window_support.h"
#include "qml_types.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kLines = 52429;
constexpr auto kWords = "alpha beta gamma delta omega";
// Budgets: the page may hold this many times its text's size; a keystroke
// reaches the screen within two frames at 60 Hz; a save of the page stays
// well below a second; an idle window spends under 2% of one processor and
// paints no more than its caret's blink asks for.
constexpr double kMemoryFactor = 8.0;
constexpr double kKeyToFrameMs = 33.0;
constexpr double kSaveMs = 250.0;
constexpr double kIdleCpuPercent = 2.0;
constexpr double kIdleFramesPerSecond = 3.0;
constexpr int kIdleMs = 3000;

double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits for the next frame; false when none came within the time.
bool waitForFrame(QQuickWindow& window, int timeoutMs = 10000)
{
    QEventLoop loop;
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return swapped;
}

QString pastedText()
{
    QString text;
    text.reserve(kLines * 101);
    for (int i = 0; i < kLines; ++i) {
        QString line = QStringLiteral("Line %1 of a long copied text, with the ordinary words a log or a book would hold")
                           .arg(i);
        line += QString(99 - line.size() % 100, u'.');
        text += line;
        text += u'\n';
    }
    return text;
}

int rowCount(QObject* editor)
{
    return editor->property("blocksModel").value<QObject*>()->property("count").toInt();
}

// The page text's length as the model holds it, read natively.
qsizetype storedLength(vorn::ui::DataStore* store, const QString& id)
{
    return store->getPageContentMarkdown(id).size();
}

QVariant call(QObject* object, const char* method, const QVariant& a = QVariant(), const QVariant& b = QVariant())
{
    QVariant result;
    if (!a.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result));
    else if (!b.isValid())
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
    else
        QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a), Q_ARG(QVariant, b));
    return result;
}

void sendKey(QQuickWindow& window, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(window.focusObject(), &press);
    QCoreApplication::sendEvent(window.focusObject(), &release);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    vorn::bench::prepare_component_bench_environment(dir);
    QGuiApplication app(argc, argv);
    vorn::bench::name_component_bench(QStringLiteral("vorn_qml_tests"));

    QQmlEngine engine;
    vorn::bench::prepare_component_engine(engine);
    engine.addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);

    QQuickWindow window;
    window.resize(1000, 800);
    window.show();
    waitForFrame(window);

    auto* store = engine.singletonInstance<vorn::ui::DataStore*>(qmlTypeId("vorn", 1, 0, "DataStore"));
    if (!store || !store->initialize()) {
        std::fprintf(stderr, "no database\n");
        return 1;
    }
    const QString pageId = store->createPage(QStringLiteral("Paste"), QString(), QString(), 0, 0);

    QQmlComponent component(&engine);
    component.setData("import QtQuick; import vorn; BlockEditor { width: 1000; height: 800 }",
                      QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/bench_large_paste.qml")));
    auto* editor = qobject_cast<QQuickItem*>(component.create());
    if (!editor) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    editor->setParentItem(window.contentItem());
    call(editor, "loadPage", pageId);
    waitForFrame(window);
    call(editor, "focusBlockAt", 0, -1);
    settle(300);

    const QString text = pastedText();
    const double textMb = static_cast<double>(text.toUtf8().size()) / (1024.0 * 1024.0);
    std::printf("paste of %d lines, %.2f MB, into an empty page, then \"%s\"\n\n", kLines, textMb, kWords);
    QGuiApplication::clipboard()->setText(text);
    settle(100);
    const qint64 before = residentKb();

    QElapsedTimer pasteTimer;
    pasteTimer.start();
    sendKey(window, Qt::Key_V, Qt::ControlModifier, QString());
    waitForFrame(window);
    const double pasteMs = ms(pasteTimer);
    // The paste is stored by the editor's own autosave.
    QElapsedTimer storedTimer;
    storedTimer.start();
    while (storedLength(store, pageId) < text.size() && storedTimer.elapsed() < 120000)
        settle(50);
    if (storedLength(store, pageId) < text.size()) {
        std::fprintf(stderr, "the paste was not stored\n");
        return 1;
    }

    std::vector<double> keyToFrame;
    for (const char c : QByteArray(kWords)) {
        const QString typed(QChar::fromLatin1(c));
        QElapsedTimer timer;
        timer.start();
        sendKey(window, c == ' ' ? Qt::Key_Space : Qt::Key_A + (c - 'a'), Qt::NoModifier, typed);
        if (!waitForFrame(window)) {
            std::fprintf(stderr, "a keystroke brought no frame\n");
            return 1;
        }
        keyToFrame.push_back(ms(timer));
        // A pause between keys, as a user's: the editor's timers run.
        settle(120);
    }
    std::vector<double> saves;
    for (int i = 0; i < 3; ++i) {
        sendKey(window, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QElapsedTimer timer;
        timer.start();
        if (!call(editor, "saveBlocks").toBool()) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        saves.push_back(ms(timer));
        editor->setProperty("dirty", false);
    }
    const QString stored = store->getPageContentMarkdown(pageId);
    if (!stored.contains(QStringLiteral("alpha beta gamma delta omegaxxx"))) {
        std::fprintf(stderr, "the typed words were not stored\n");
        return 1;
    }

    // Idle: the caret blinks; nothing else should run.
    settle(3000);
    int frames = 0;
    const auto counting = QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    const double idleCpuStart = cpuMs();
    settle(kIdleMs);
    const double idleCpu = cpuMs() - idleCpuStart;
    QObject::disconnect(counting);
    const double heldMb = static_cast<double>(residentKb() - before) / 1024.0;

    std::sort(keyToFrame.begin(), keyToFrame.end());
    const double keyMedian = keyToFrame[keyToFrame.size() / 2];
    const double keyWorst = keyToFrame.back();
    std::sort(saves.begin(), saves.end());

    std::printf("%-52s %9.2f ms  (no budget)\n", "paste to its first frame", pasteMs);
    std::printf("%-52s %9d     (no budget)\n", "rows after the paste", rowCount(editor));
    vorn::bench::report("memory the page holds after paste and typing", heldMb, "MB", kMemoryFactor * textMb);
    vorn::bench::report("keystroke to its frame, median", keyMedian, "ms", kKeyToFrameMs);
    vorn::bench::report("keystroke to its frame, worst", keyWorst, "ms", 2 * kKeyToFrameMs);
    vorn::bench::report("one save of the page, best of 3", saves.front(), "ms", kSaveMs);
    vorn::bench::report("idle processor time, % of one processor", 100.0 * idleCpu / kIdleMs, "%", kIdleCpuPercent);
    vorn::bench::report("idle frames per second", frames * 1000.0 / kIdleMs, "/s", kIdleFramesPerSecond);
    delete editor;
    return 0;
}
