// QML registration: every name under its module, registered once, and the lifetime rules of the singletons.
#include "android_utils.h"
#include "qml_types.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vorn::ui;

namespace {

// Checks what registerQmlTypes() gives to QML: names that resolve under their module, and
// singletons that live as long as they should. instances_seen_by() loads a small QML object that
// reads four singletons and returns them as QPointers. These turn null when their object is
// destroyed, so a test can drop an engine and see what went with it. Type registration is shared
// by the whole process, and initTestCase() does it before the tests run. The last test needs no
// engine and uses AndroidUtils directly.
struct Instances {
    QPointer<QObject> store;
    QPointer<QObject> clipboard;
    QPointer<QObject> textDiff;
    QPointer<QObject> markdownBlocks;
};

// The singletons as a QML file of the given engine sees them.
Instances instances_seen_by(QQmlEngine& engine)
{
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport vorn\nQtObject {\n"
                      "  property QtObject store: DataStore\n"
                      "  property QtObject clipboard: Clipboard\n"
                      "  property QtObject textDiff: TextDiff\n"
                      "  property QtObject markdownBlocks: MarkdownBlocks\n}\n",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    // create() returns null when the QML does not load, for instance because a name is not
    // registered. The warning carries the reason, and the null pointers returned here make the
    // caller's checks fail.
    if (!object) {
        qWarning() << component.errorString();
        return {};
    }
    // The pointers are read while the QML object still exists. It is destroyed on return, so from
    // then on it plays no part in keeping the singletons alive.
    return {object->property("store").value<QObject*>(), object->property("clipboard").value<QObject*>(),
            object->property("textDiff").value<QObject*>(), object->property("markdownBlocks").value<QObject*>()};
}

} // namespace

class TestQmlTypes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void registeredOnce_data();
    void registeredOnce();
    void singletonLifetimes();
    void androidUtilsOnTheDesktop();

private:
    QTemporaryDir m_dir;
};

void TestQmlTypes::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_qml_types"));
    // This has to be set before an engine creates DataStore, so that the test database lands in
    // the temporary folder.
    qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    registerQmlTypes();
}

void TestQmlTypes::registeredOnce_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("name");
    for (const char* name : {"DataStore", "TextDiff", "Clipboard", "MarkdownBlocks", "Cmark", "InlineFormatting",
                             "InlineRichText", "FontUtils", "InlineRichTextHighlighter", "LargeTextView", "TextBlockState", "AndroidUtils"})
        QTest::newRow(name) << "vorn" << name;
    QTest::newRow("SyncSnapshotBuilder") << "vorn" << "SyncSnapshotBuilder";
    // The module of the two controllers starts with a capital letter. Module names are
    // case-sensitive, so "Vorn" and "vorn" are looked up separately.
    QTest::newRow("SyncController") << "Vorn" << "SyncController";
    QTest::newRow("PairingController") << "Vorn" << "PairingController";
}

// A second call must not register anything again: each name keeps the type
// id of its first registration.
void TestQmlTypes::registeredOnce()
{
    QFETCH(QString, module);
    QFETCH(QString, name);
    const QByteArray uri = module.toUtf8();
    const QByteArray type = name.toUtf8();
    const int id = qmlTypeId(uri.constData(), 1, 0, type.constData());
    // An unknown combination of module, version and name gives a negative id, so a type registered
    // under the wrong module fails here.
    QVERIFY(id >= 0);
    registerQmlTypes();
    QCOMPARE(qmlTypeId(uri.constData(), 1, 0, type.constData()), id);
}

void TestQmlTypes::singletonLifetimes()
{
    auto first = std::make_unique<QQmlEngine>();
    const Instances a = instances_seen_by(*first);
    // A second component in the same engine must see the same objects, not fresh ones.
    const Instances b = instances_seen_by(*first);
    QVERIFY(a.store && a.clipboard && a.textDiff && a.markdownBlocks);
    QCOMPARE(b.store, a.store);
    QCOMPARE(b.clipboard, a.clipboard);
    QCOMPARE(b.textDiff, a.textDiff);

    first.reset();
    QVERIFY(!a.store);    // died with its engine
    QVERIFY(!a.textDiff); // owned by its engine
    QVERIFY(a.clipboard); // lives until the process ends
    QVERIFY(a.markdownBlocks);

    QQmlEngine second;
    // A new engine gets its own working store and TextDiff after the first ones died, but shares
    // the process-wide Clipboard and MarkdownBlocks.
    const Instances c = instances_seen_by(second);
    QVERIFY(c.store && c.textDiff);
    QCOMPARE(c.clipboard, a.clipboard);
    QCOMPARE(c.markdownBlocks, a.markdownBlocks);
}

void TestQmlTypes::androidUtilsOnTheDesktop()
{
    vorn::platform::AndroidUtils utils;
    QVERIFY(!utils.isAndroid());
    QVERIFY(utils.hasPermission(QStringLiteral("android.permission.CAMERA")));
    QVERIFY(utils.hasCameraPermission());

    // The spies must exist before the requests: the counts are read right after the calls, with no
    // event loop in between, so the signals have to be emitted during the calls.
    QSignalSpy granted(&utils, &vorn::platform::AndroidUtils::permissionGranted);
    QSignalSpy denied(&utils, &vorn::platform::AndroidUtils::permissionDenied);
    QSignalSpy camera(&utils, &vorn::platform::AndroidUtils::cameraPermissionGranted);
    QSignalSpy cameraDenied(&utils, &vorn::platform::AndroidUtils::cameraPermissionDenied);
    utils.requestPermission(QStringLiteral("android.permission.RECORD_AUDIO"));
    utils.requestCameraPermission();
    // Still 1 after both requests, so the camera request reports through its own signal and not
    // through this one as well.
    QCOMPARE(granted.count(), 1);
    QCOMPARE(granted.at(0).at(0).toString(), QStringLiteral("android.permission.RECORD_AUDIO"));
    QCOMPARE(camera.count(), 1);
    QCOMPARE(denied.count(), 0);
    QCOMPARE(cameraDenied.count(), 0);

    QTest::ignoreMessage(QtDebugMsg, "AndroidUtils: openAppSettings() not available on this platform");
    // The pattern matches a warning with any text in it. Together with the expected debug message
    // above, this pins down that the call reports at debug level and does not warn.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    utils.openAppSettings();
}

QTEST_MAIN(TestQmlTypes)
#include "tst_qml_types.moc"
