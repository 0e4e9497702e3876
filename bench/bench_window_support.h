#pragma once
// What the benchmarks of window components share: the offscreen platform, no
// discovery, a store in a folder of their own, an engine that loads the
// module as the program does, and the clocks, memory and frames they read.
#include "qml_types.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <ctime>

namespace vorn::bench {

inline double elapsed_ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Processor time of this process: less disturbed than wall time when the
// machine is busy with other work.
inline double process_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Kilobytes resident now (Linux; 0 elsewhere).
inline qint64 resident_kb()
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

// Runs the event loop for `milliseconds`.
inline void settle_for(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits for the window's next frame, asking for one when `request`; false
// when none came within the time.
inline bool wait_for_frame(QQuickWindow& window, bool request, int timeoutMs = 10000)
{
    QEventLoop loop;
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (request)
        window.requestUpdate();
    loop.exec();
    QObject::disconnect(connection);
    return swapped;
}

// Before the application object exists: the platform and where the store lives.
inline void prepare_component_bench_environment(const QTemporaryDir& dir)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
    QStandardPaths::setTestModeEnabled(true);
}

// After it: the names the settings go by ("vorn_qml_tests" keeps the
// preferences off disk), quiet store logs and the native types.
inline void name_component_bench(const QString& applicationName)
{
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(applicationName);
    QLoggingCategory::setFilterRules(QStringLiteral("vorn.*.debug=false"));
    vorn::ui::registerQmlTypes();
}

inline void prepare_component_engine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
    engine.rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
}

} // namespace vorn::bench
