// The main window harness: each run gets a settings store and a database of its own, under an application name that keeps persistence on.
#include "AttachmentAsyncImageProvider.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QCoreApplication::setOrganizationName(QStringLiteral("VornWindowTest"));
        // Not "vorn_qml_tests": the window stores its preferences and geometry.
        QCoreApplication::setApplicationName(QStringLiteral("vorn_window_tests"));
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        vorn::ui::registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("testDatabasePath"),
                                                  m_dir.filePath(QStringLiteral("vorn.db")));
        engine->addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);
    }

private:
    QTemporaryDir m_dir;
};

QUICK_TEST_MAIN_WITH_SETUP(vorn_window, Setup)
#include "tst_window.moc"
