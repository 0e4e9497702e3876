// A 5 MB paste into an empty page of a real BlockEditor, then five typed
// words: the memory the page holds afterwards against the text's size, one
// save of the page, each keystroke to the frame that shows it, and what the
// window does while nobody types (processor time and frames).

#include "AttachmentAsyncImageProvider.h"
#include "DataStore.h"
#include "TextBlockState.h"
#include "heap_tuning.h"
#include "bench_report.h"
#include "bench_window_support.h"
#include "page_search_index.h"
#include "qml_types.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QAbstractTextDocumentLayout>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
// Opening the page again (another page, then this one) is shown within a
// small multiple of what the paste itself took to show, and holds no more
// than the paste's page does.
constexpr double kReopenMs = 1500.0;

using vorn::bench::elapsed_ms;
using vorn::bench::process_cpu_ms;
using vorn::bench::resident_kb;
using vorn::bench::settle_for;

// Waits for the frame that an input brought; false when none came.
bool waitForFrame(QQuickWindow& window)
{
    return vorn::bench::wait_for_frame(window, false);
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

// What a save would pay to index the page whole: every piece of its text put
// into the index, on a connection of its own, rolled back. -1 when it could
// not be measured.
double wholePageIndexMs(const QString& databasePath, const QString& pageId)
{
    double best = -1.0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("whole-page-index"));
        db.setDatabaseName(databasePath);
        if (db.open()) {
            for (int i = 0; i < 3; ++i) {
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
                    break;
                q.prepare(QStringLiteral("SELECT rowid, title, content_markdown FROM pages WHERE id = ?"));
                q.addBindValue(pageId);
                if (q.exec() && q.next()) {
                    const QList<qint64> rows{q.value(0).toLongLong()};
                    const QVariant title = q.value(1);
                    const QVariant text = q.value(2);
                    q.finish();
                    // Emptied and indexed so, then given its text back: the
                    // index takes every piece of it.
                    bool more = false;
                    QString failure;
                    QSqlQuery write(db);
                    write.prepare(QStringLiteral("UPDATE pages SET title = ?, content_markdown = ? WHERE rowid = ?"));
                    write.bindValue(0, QStringLiteral(""));
                    write.bindValue(1, QStringLiteral(""));
                    write.bindValue(2, rows.first());
                    const bool emptied =
                        write.exec() && vorn::ui::refresh_search_index(db, &rows, -1, &more, &failure);
                    write.bindValue(0, title);
                    write.bindValue(1, text);
                    if (emptied && write.exec()) {
                        QElapsedTimer timer;
                        timer.start();
                        if (vorn::ui::refresh_search_index(db, &rows, -1, &more, &failure)) {
                            const double spent = elapsed_ms(timer);
                            best = best < 0 ? spent : std::min(best, spent);
                        }
                    }
                }
                q.exec(QStringLiteral("ROLLBACK"));
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("whole-page-index"));
    return best;
}

// The heap Qt's text document alone takes for `text` as the editor gives it,
// laid out as the row lays it out: the part of the page's memory the editor
// cannot bring lower. -1 where the heap cannot be read.
double documentAloneMb(const QString& text, const QFont& font, qreal width)
{
#if defined(__GLIBC__)
    const size_t before = mallinfo2().uordblks;
    size_t used = 0;
    {
        QTextDocument document;
        document.setUndoRedoEnabled(false);
        document.setDefaultFont(font);
        document.setTextWidth(width);
        QTextCursor(&document).insertText(vorn::ui::TextBlockState::linesInBlocks(text));
        document.documentLayout()->documentSize();
        used = mallinfo2().uordblks - before;
    }
    return static_cast<double>(used) / (1024.0 * 1024.0);
#else
    Q_UNUSED(text);
    Q_UNUSED(font);
    Q_UNUSED(width);
    return -1.0;
#endif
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
    // The program's own heap settings (qMain), under which it edits the page.
    vorn::tune_heap_for_reloads();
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
    settle_for(300);

    const QString text = pastedText();
    const double textMb = static_cast<double>(text.toUtf8().size()) / (1024.0 * 1024.0);
    std::printf("paste of %d lines, %.2f MB, into an empty page, then \"%s\"\n\n", kLines, textMb, kWords);
    QGuiApplication::clipboard()->setText(text);
    settle_for(100);
    const qint64 before = resident_kb();

    QElapsedTimer pasteTimer;
    pasteTimer.start();
    sendKey(window, Qt::Key_V, Qt::ControlModifier, QString());
    waitForFrame(window);
    const double pasteMs = elapsed_ms(pasteTimer);
    // The paste is stored by the editor's own autosave.
    QElapsedTimer storedTimer;
    storedTimer.start();
    while (storedLength(store, pageId) < text.size() && storedTimer.elapsed() < 120000)
        settle_for(50);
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
        keyToFrame.push_back(elapsed_ms(timer));
        // A pause between keys, as a user's: the editor's timers run.
        settle_for(120);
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
        saves.push_back(elapsed_ms(timer));
        editor->setProperty("dirty", false);
    }
    // Read and let go: the bench's own copy of the page is not the page's.
    if (!store->getPageContentMarkdown(pageId).contains(QStringLiteral("alpha beta gamma delta omegaxxx"))) {
        std::fprintf(stderr, "the typed words were not stored\n");
        return 1;
    }

    // Idle: the caret blinks; nothing else should run.
    settle_for(3000);
    int frames = 0;
    const auto counting = QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    const double idleCpuStart = process_cpu_ms();
    settle_for(kIdleMs);
    const double idleCpu = process_cpu_ms() - idleCpuStart;
    QObject::disconnect(counting);
    const double heldMb = static_cast<double>(resident_kb() - before) / 1024.0;

    std::sort(keyToFrame.begin(), keyToFrame.end());
    const double keyMedian = keyToFrame[keyToFrame.size() / 2];
    const double keyWorst = keyToFrame.back();
    std::sort(saves.begin(), saves.end());

    std::printf("%-52s %9.2f ms  (no budget)\n", "paste to its first frame", pasteMs);
    std::printf("%-52s %9d     (no budget)\n", "rows after the paste", rowCount(editor));
    QObject* textEdit = window.focusObject();
    const double documentMb =
        textEdit ? documentAloneMb(text, textEdit->property("font").value<QFont>(), textEdit->property("width").toReal())
                 : -1.0;
    vorn::bench::report("memory the page holds after paste and typing", heldMb, "MB", kMemoryFactor * textMb,
                        documentMb, "its text in Qt's text document alone");
    vorn::bench::report("keystroke to its frame, median", keyMedian, "ms", kKeyToFrameMs);
    vorn::bench::report("keystroke to its frame, worst", keyWorst, "ms", 2 * kKeyToFrameMs);
    vorn::bench::report("one save of the page, best of 3", saves.front(), "ms", kSaveMs,
                        wholePageIndexMs(dir.filePath(QStringLiteral("vorn.db")), pageId),
                        "its whole text indexed, alone");
    vorn::bench::report("idle processor time, % of one processor", 100.0 * idleCpu / kIdleMs, "%", kIdleCpuPercent);
    vorn::bench::report("idle frames per second", frames * 1000.0 / kIdleMs, "/s", kIdleFramesPerSecond);

    // Another page, then this one again, as a user switching pages: the time
    // to the frame that shows it as the editor leaves it (every row made and
    // rendered), the memory then and the idle window after.
    const QString otherId = store->createPage(QStringLiteral("Other"), QString(), QString(), 0, 0);
    call(editor, "loadPage", otherId);
    waitForFrame(window);
    settle_for(500);
    QElapsedTimer reopenTimer;
    reopenTimer.start();
    call(editor, "loadPage", pageId);
    const auto settled = [editor] {
        return editor->property("renderedRowLimit").toInt() >= rowCount(editor)
               && !editor->property("_rowsComeWaiting").toBool();
    };
    bool shown = false;
    while (!shown && reopenTimer.elapsed() < 120000) {
        const bool wasSettled = settled();
        if (!vorn::bench::wait_for_frame(window, true, 120000))
            break;
        shown = wasSettled;
    }
    const double reopenMs = elapsed_ms(reopenTimer);
    if (!shown || rowCount(editor) != 1) {
        std::fprintf(stderr, "the page was not shown again\n");
        return 1;
    }
    settle_for(3000);
    const double reopenIdleStart = process_cpu_ms();
    settle_for(kIdleMs);
    const double reopenIdleCpu = process_cpu_ms() - reopenIdleStart;
    const double reopenHeldMb = static_cast<double>(resident_kb() - before) / 1024.0;

    vorn::bench::report("reopening the page, to its frame", reopenMs, "ms", kReopenMs, pasteMs,
                        "the paste to its frame");
    vorn::bench::report("memory the page holds after reopening", reopenHeldMb, "MB", kMemoryFactor * textMb, heldMb,
                        "after paste and typing");
    vorn::bench::report("idle processor time after reopening, %", 100.0 * reopenIdleCpu / kIdleMs, "%",
                        kIdleCpuPercent);
    delete editor;
    return 0;
}
