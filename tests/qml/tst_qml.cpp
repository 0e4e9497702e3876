// The QML test harness: the registered native types, the module "vorn" and a temporary database and settings.
#include "AttachmentAsyncImageProvider.h"
#include "qml_types.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        // Preference singletons store nothing under this application name.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
        QCoreApplication::setApplicationName(QStringLiteral("vorn_qml_tests"));
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        vorn::ui::registerQmlTypes();
    }

    // Each test file gets an engine set up as start-up sets up its own.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("dududAdeSafeMode"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("debugSyncUiEnabled"), false);
        engine->rootContext()->setContextProperty(QStringLiteral("testWideImageDataUrl"), wideImageDataUrl());
        engine->addImageProvider(QStringLiteral("attachments"), new vorn::ui::AttachmentAsyncImageProvider);
    }

private:
    // A 1000 by 500 PNG, for tests that store and show an attachment.
    static QString wideImageDataUrl()
    {
        QImage image(1000, 500, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
    }

    QTemporaryDir m_dir;
};

QUICK_TEST_MAIN_WITH_SETUP(vorn_qml, Setup)
#include "tst_qml.moc"
