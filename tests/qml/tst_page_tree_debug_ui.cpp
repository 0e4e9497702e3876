// The page tree's "--debug-ui" lines: this program runs with the raw
// argument among its own, as the application would be started.
#include "DataStore.h"
#include "qml_types.h"

#include <QGuiApplication>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Guards the captured lines, since messages may come from other threads.
QMutex linesMutex;
QStringList lines;

// Passes nothing on, so while it is installed messages are kept here and not printed.
void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&linesMutex);
    lines.append(message);
}

// Taking and emptying happen under one lock, so a line written meanwhile lands either in this
// result or in the next.
QStringList takeLines()
{
    QMutexLocker lock(&linesMutex);
    return std::exchange(lines, {});
}

} // namespace

class TestPageTreeDebugUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fails at once if main did not hand the switch to the application, before missing lines
        // could be blamed on the tree.
        QVERIFY(QCoreApplication::arguments().contains(QStringLiteral("--debug-ui")));
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
        m_engine->rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
    }

    void cleanupTestCase()
    {
        // A failed check returns from the test while capture is still installed, so the default
        // handler is put back here as well.
        qInstallMessageHandler(nullptr);
        m_engine.reset();
    }

    // A load, a deferred storage signal and a sort change each write the
    // state line with its fields in order; no sync UI line comes with them.
    void loadsAndSortChangesWriteTheStateLine()
    {
        QQmlComponent component(m_engine.get());
        // The objectName is what the lines show as tree=debugTree, which the patterns below rely
        // on.
        component.setData(R"(
            import QtQuick
            import vorn
            PageTree { objectName: "debugTree"; width: 300; height: 400 }
        )", QUrl(QStringLiteral("debug_ui.qml")));
        // Installed before the tree exists, so that lines written during its creation are caught
        // too.
        qInstallMessageHandler(capture);
        std::unique_ptr<QObject> tree(component.create());
        QVERIFY2(tree, qPrintable(component.errorString()));
        // This is the instance that QML in this engine uses, so a notebook created through it
        // signals the tree.
        auto* store = m_engine->singletonInstance<vorn::ui::DataStore*>(
            qmlTypeId("vorn", 1, 0, "DataStore"));
        QVERIFY(store);
        // Gives the tree something to load; the later pattern with hasAny=true depends on it.
        QVERIFY(!store->createNotebook(QStringLiteral("Debug notebook")).isEmpty());
        // Waits for the debounced load to run, then drops everything so far. Otherwise its lines
        // could satisfy the patterns meant for the steps below.
        QTRY_VERIFY(takeLinesContaining("loadPagesDebounceTimer:triggered"));
        takeLines();

        // The order matters: the load must come while the sort mode is still alphabetical, and
        // deferring must be on before the second notebook is created. The test does not wait on
        // the event loop between these calls and takeLines, so the expected lines have to be
        // written during the calls themselves.
        QMetaObject::invokeMethod(tree.get(), "loadPagesFromStorage");
        tree->setProperty("sortMode", QStringLiteral("createdAt"));
        tree->setProperty("deferStorageReloads", true);
        store->createNotebook(QStringLiteral("Second notebook"));
        const QStringList got = takeLines();
        qInstallMessageHandler(nullptr);

        // Names, flags and field order are fixed, while counts and geometry may vary. An index may
        // be -1, and selectedPageId may be empty.
        const QRegularExpression state(QStringLiteral(
            R"(^DEBUG_UI: PageTree loadPagesFromStorage:start tree=debugTree sortMode=alphabetical rootVisible=true )"
            R"(rootEnabled=true databaseActive=true modelCount=\d+ visibleRows=\d+ listVisible=true listCount=\d+ )"
            R"(contentHeight=\S+ height=\S+ contentY=\S+ currentIndex=-?\d+ selectedPageId=\S*$)"));
        // indexOf takes whole lines: each pattern spans its line.
        QVERIFY2(got.indexOf(state) >= 0, qPrintable(got.join(QLatin1Char('\n'))));
        QVERIFY(got.indexOf(QRegularExpression(QStringLiteral(
                    R"(^DEBUG_UI: PageTree loadPagesFromStorage:end tree=debugTree .* hasAny=true selectedIndex=-?\d+$)"))) >= 0);
        // The line already carries the new sort mode, although it is written before the reload.
        QVERIFY(got.indexOf(QRegularExpression(QStringLiteral(
                    R"(^DEBUG_UI: PageTree sortModeChanged:beforeLoad tree=debugTree sortMode=createdAt .* )"
                    R"(snapshotKeyLength=\d+ pendingViewportY=-1$)"))) >= 0);
        QVERIFY2(got.indexOf(QRegularExpression(QStringLiteral(
                     R"(^DEBUG_UI: PageTree sortModeChanged:afterEmit tree=debugTree .*$)"))) >= 0,
                 qPrintable(got.join(QLatin1Char('\n'))));
        // One notebook signal gives two lines: the handler's own, and the one saying that the
        // reload was put off and why.
        QVERIFY(got.indexOf(QRegularExpression(QStringLiteral(
                    R"(^DEBUG_UI: PageTree DataStore\.onNotebooksChanged tree=debugTree .*$)"))) >= 0);
        QVERIFY(got.indexOf(QRegularExpression(QStringLiteral(
                    R"(^DEBUG_UI: PageTree storageReload:deferred tree=debugTree .* reason=notebooksChanged$)"))) >= 0);
        for (const QString& line : got)
            QVERIFY2(!line.startsWith(QLatin1String("SYNCUI:")) && !line.startsWith(QLatin1String("SYNC_PROFILE:")),
                     qPrintable(line));
    }

private:
    // Only looks and leaves the lines in place, so the QTRY loop can call it repeatedly; the
    // caller empties the list afterwards.
    static bool takeLinesContaining(const char* text)
    {
        QMutexLocker lock(&linesMutex);
        for (const QString& line : std::as_const(lines)) {
            if (line.contains(QLatin1String(text)))
                return true;
        }
        return false;
    }

    // Made in initTestCase and released in cleanupTestCase, both while the application object in
    // main is alive.
    std::unique_ptr<QQmlEngine> m_engine;
};

int main(int argc, char** argv)
{
    // Declared first, so the folder is removed only after the test and the application are gone.
    // The platform must be set before QGuiApplication is constructed, which is when Qt reads it.
    QTemporaryDir dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    // The application's arguments carry the switch; Qt Test's own do not.
    std::vector<char*> appArgs(argv, argv + argc);
    // QGuiApplication keeps referring to the count and the argument array, so this buffer, appArgs
    // and appArgc must outlive app, and the vector must not grow after this point.
    char debugUi[] = "--debug-ui";
    appArgs.push_back(debugUi);
    int appArgc = static_cast<int>(appArgs.size());
    QGuiApplication app(appArgc, appArgs.data());
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
    vorn::ui::registerQmlTypes();
    TestPageTreeDebugUi test;
    // Gets the untouched arguments, because Qt Test refuses options it does not know.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page_tree_debug_ui.moc"
