#pragma once
// What the benchmarks of window components share: the offscreen platform, no
// discovery, a store in a folder of their own, and an engine that loads the
// module as the program does.
#include "qml_types.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace vorn::bench {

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
