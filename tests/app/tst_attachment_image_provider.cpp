// The "attachments" image provider: safe ids only, decode size rules, and decoding on the thread pool.
#include "AttachmentAsyncImageProvider.h"
#include "DataStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickTextureFactory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <memory>

using namespace vorn::ui;

namespace {

// A drawing as a Notion export brings it: SVG, in the PNG fixture's colour.
const QByteArray kSvg = "<?xml version=\"1.0\"?>\n"
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"200\">"
                        "<rect width=\"400\" height=\"200\" fill=\"#008080\"/></svg>\n";

// Waits for the response and takes its image (null when it has none).
QImage finished_image(QQuickImageResponse* response)
{
    QSignalSpy finished(response, &QQuickImageResponse::finished);
    // The wait runs the event loop for up to five seconds, which lets a finished signal queued
    // from a pool thread arrive.
    if (!finished.wait(5000))
        return QImage();
    QQuickTextureFactory* factory = response->textureFactory();
    if (!factory)
        return QImage();
    // The factory belongs to the caller. The image is taken out before the delete and keeps its
    // own reference to the pixels, so it outlives the factory.
    const QImage image = factory->image();
    delete factory;
    return image;
}

} // namespace

// The image tests share one attachment folder, filled once in initTestCase and found through
// VORN_ATTACHMENTS_DIR. A test that points the variable elsewhere has to set it back for the ones
// after it.
class TestAttachmentImageProvider : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void decodeSize_data();
    void decodeSize();
    void servesAttachments_data();
    void servesAttachments();
    void refusesUnsafeIds_data();
    void refusesUnsafeIds();
    void decodesOnTheThreadPool();
    void createsMissingFolder();
    void showsAnImportedSvg();

private:
    QTemporaryDir m_dir;
    QString m_attachments;
};

void TestAttachmentImageProvider::initTestCase()
{
    // Test mode moves the standard data and config locations away from the user's real ones, so it
    // is switched on before anything looks a path up.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QVERIFY(m_dir.isValid());
    m_attachments = m_dir.filePath(QStringLiteral("attachments"));
    QVERIFY(QDir().mkpath(m_attachments));
    qputenv("VORN_ATTACHMENTS_DIR", m_attachments.toUtf8());

    // Attachment files carry no extension; the reader finds the format.
    QImage wide(1000, 500, QImage::Format_RGB32);
    // Qt::darkCyan is #008080, the fill used in kSvg, and both pictures are twice as wide as high.
    // One colour check and one expected shape therefore serve both formats.
    wide.fill(Qt::darkCyan);
    QVERIFY(wide.save(m_attachments + QStringLiteral("/wide-image"), "PNG"));
    QFile svg(m_attachments + QStringLiteral("/drawing"));
    QVERIFY(svg.open(QIODevice::WriteOnly));
    svg.write(kSvg);
    svg.close();
    QFile junk(m_attachments + QStringLiteral("/not-an-image"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // The destructor closes the file and writes out its buffer when this function returns, before
    // the first test reads it.
    junk.write("definitely not a picture");
}

void TestAttachmentImageProvider::cleanupTestCase()
{
    qunsetenv("VORN_ATTACHMENTS_DIR");
}

void TestAttachmentImageProvider::decodeSize_data()
{
    QTest::addColumn<QSize>("file");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("decoded");

    // The smaller of the two ratios decides: 200/1000 is 0.2 and 200/500 is 0.4, so both sides are
    // scaled by 0.2.
    QTest::newRow("fit into a square") << QSize(1000, 500) << QSize(200, 200) << QSize(200, 100);
    QTest::newRow("fit by height") << QSize(1000, 500) << QSize(1500, 100) << QSize(200, 100);
    QTest::newRow("never enlarged") << QSize(1000, 500) << QSize(2000, 2000) << QSize(1000, 500);
    QTest::newRow("nothing requested") << QSize(1000, 500) << QSize(-1, -1) << QSize(1000, 500);
    QTest::newRow("zero by zero is full size") << QSize(1000, 500) << QSize(0, 0) << QSize(1000, 500);
    // A side of zero or less sets no limit. Only the width counts here: 200/1000 is 0.2, and 500
    // times 0.2 gives a height of 100.
    QTest::newRow("width only") << QSize(1000, 500) << QSize(200, 0) << QSize(200, 100);
    QTest::newRow("height only") << QSize(1000, 500) << QSize(-1, 250) << QSize(500, 250);
    QTest::newRow("one side given, already smaller") << QSize(1000, 500) << QSize(0, 800) << QSize(1000, 500);
    // The height ratio 10/1000 would leave a width of 0.03, which is raised to 1 because an image
    // with a zero side is empty.
    QTest::newRow("thin image keeps a pixel") << QSize(3, 1000) << QSize(10, 10) << QSize(1, 10);
    // Without a file size there is nothing to scale, so the result is an invalid size, not the
    // requested one.
    QTest::newRow("unknown file size") << QSize(-1, -1) << QSize(200, 200) << QSize();
}

void TestAttachmentImageProvider::decodeSize()
{
    QFETCH(QSize, file);
    QFETCH(QSize, requested);
    QFETCH(QSize, decoded);
    QCOMPARE(attachment_decode_size(file, requested), decoded);
}

void TestAttachmentImageProvider::servesAttachments_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("size"); // invalid: no image

    QTest::newRow("at the requested size") << "wide-image" << QSize(200, 200) << QSize(200, 100);
    // One leading slash is accepted; refusesUnsafeIds_data holds the counterpart with two.
    QTest::newRow("leading slash, own size") << "/wide-image" << QSize(-1, -1) << QSize(1000, 500);
    QTest::newRow("query cut off, height only") << "wide-image?v=3" << QSize(0, 250) << QSize(500, 250);
    QTest::newRow("not enlarged") << "wide-image" << QSize(4000, 4000) << QSize(1000, 500);
    QTest::newRow("SVG drawing") << "drawing" << QSize(200, 200) << QSize(200, 100);
    // A well-formed id with no file behind it, and the row below with undecodable content, must
    // end without an image and without the unsafe id warning.
    QTest::newRow("missing file") << "no-such-file" << QSize(100, 100) << QSize();
    QTest::newRow("not an image") << "not-an-image" << QSize(100, 100) << QSize();
}

void TestAttachmentImageProvider::servesAttachments()
{
    QFETCH(QString, id);
    QFETCH(QSize, requested);
    QFETCH(QSize, size);

    // Turns a refusal into a failure. Otherwise the rows that expect no image would also pass if
    // their id had been rejected before any file was looked for.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Unsafe attachment")));
    AttachmentAsyncImageProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, requested));
    QVERIFY(response);
    const QImage image = finished_image(response.get());
    if (size.isValid()) {
        QCOMPARE(image.size(), size);
        // The centre lies well away from the edges, where scaling or SVG rendering could blend the
        // colour.
        QCOMPARE(image.pixelColor(size.width() / 2, size.height() / 2), QColor(Qt::darkCyan));
    } else {
        QVERIFY(image.isNull());
    }
    // Checked for the rows without an image too: a missing or unreadable file is not reported as
    // an error through the response.
    QCOMPARE(response->errorString(), QString());
}

void TestAttachmentImageProvider::refusesUnsafeIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("warning");

    // The expected text must match exactly. QDebug puts a space after the prefix, wraps a QString
    // in quotes and doubles a backslash, hence the four backslashes in that row's literal.
    const QString prefix = QStringLiteral("AttachmentAsyncImageProvider: Unsafe attachment id= ");
    QTest::newRow("parent folder") << "../wide-image" << prefix + "\"../wide-image\"";
    QTest::newRow("slash after the leading one") << "//wide-image" << prefix + "\"//wide-image\"";
    QTest::newRow("backslash") << "a\\wide-image" << prefix + "\"a\\\\wide-image\"";
    QTest::newRow("dot dot") << ".." << prefix + "\"..\"";
    QTest::newRow("empty") << "" << prefix + "\"\"";
    QTest::newRow("single slash") << "/" << prefix + "\"/\"";
    // Nothing is left once the query is cut off, yet the warning quotes the id as it was
    // requested.
    QTest::newRow("only a query") << "?wide-image" << prefix + "\"?wide-image\"";
}

void TestAttachmentImageProvider::refusesUnsafeIds()
{
    QFETCH(QString, id);
    QFETCH(QString, warning);

    // Registered before the request, because the warning may come during it. QTest also fails the
    // row if the message never appears, so this checks the warning as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    AttachmentAsyncImageProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(100, 100)));
    QVERIFY(response);
    QVERIFY(finished_image(response.get()).isNull());
}

// While every thread of the application-wide pool is busy, the request
// stays open; it completes as soon as the pool is free again.
void TestAttachmentImageProvider::decodesOnTheThreadPool()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With a single thread, one blocked task is enough to occupy the whole pool.
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    bool opened = false;
    // A failed QVERIFY returns early, so the guard opens the gate itself if the test has not.
    // Otherwise waitForDone would wait forever on the blocked task. It is declared after the gate
    // and the flag, so it runs while both still exist.
    const auto restore = qScopeGuard([&] {
        if (!opened)
            gate.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    });
    pool->start([&gate] { gate.acquire(); });

    AttachmentAsyncImageProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse("wide-image", QSize(100, 100)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    // A decode that ran on this thread or on a private one could finish within these 300 ms,
    // although the pool is blocked.
    QVERIFY(!finished.wait(300));

    gate.release();
    opened = true;
    QVERIFY(finished.wait(5000));
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    QVERIFY(factory);
    QCOMPARE(factory->image().size(), QSize(100, 50));
    QVERIFY(!response->textureFactory()); // handed over once
}

void TestAttachmentImageProvider::createsMissingFolder()
{
    const QString folder = m_dir.filePath(QStringLiteral("elsewhere/attachments"));
    QVERIFY(!QFileInfo::exists(folder));
    qputenv("VORN_ATTACHMENTS_DIR", folder.toUtf8());
    // Both levels of the path are absent, so the provider has to create the parent as well. The
    // picture exists only in the shared folder, so the request itself finds nothing.
    AttachmentAsyncImageProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse("wide-image", QSize(10, 10)));
    QVERIFY(finished_image(response.get()).isNull());
    QVERIFY(QFileInfo(folder).isDir());
    // Slots run in declaration order, and showsAnImportedSvg comes next.
    qputenv("VORN_ATTACHMENTS_DIR", m_attachments.toUtf8());
}

void TestAttachmentImageProvider::showsAnImportedSvg()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString exportRoot = work.filePath(QStringLiteral("export"));
    QVERIFY(QDir().mkpath(exportRoot));
    // Notion adds a page id of 32 hex digits to the file names it exports, so the fixture carries
    // one too.
    QFile page(exportRoot + QStringLiteral("/Design 0123456789abcdef0123456789abcdef.md"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("# Design\n\n![mockup](mockup.svg)\n");
    page.close();
    QFile drawing(exportRoot + QStringLiteral("/mockup.svg"));
    QVERIFY(drawing.open(QIODevice::WriteOnly));
    drawing.write(kSvg);
    drawing.close();

    // Set before the store is constructed, so the import goes into a database in the temporary
    // folder. The guard below is destroyed before that folder and clears the variable first.
    qputenv("VORN_DB_PATH", work.filePath(QStringLiteral("vorn.db")).toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("VORN_DB_PATH"); });
    QString attachmentId;
    {
        // The block ends the store's life before the picture is requested. Only the id is carried
        // out, so the provider has to work from the attachment folder without an open store.
        vorn::ui::DataStore store;
        QVERIFY(store.initialize());
        QVERIFY(store.importNotebooks(QUrl::fromLocalFile(exportRoot), QStringLiteral("notion"), false));
        const QVariantList attachments = store.getAttachmentManifest();
        QCOMPARE(attachments.size(), 1);
        attachmentId = attachments.first().toMap().value(QStringLiteral("attachmentId")).toString();
    }
    QVERIFY(!attachmentId.isEmpty());

    AttachmentAsyncImageProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(attachmentId, QSize(100, 100)));
    const QImage image = finished_image(response.get());
    // The drawing is 400 by 200, so fitting it into 100 by 100 scales it by 0.25; the pixel at 50,
    // 25 is its centre.
    QCOMPARE(image.size(), QSize(100, 50));
    QCOMPARE(image.pixelColor(50, 25), QColor(Qt::darkCyan));
}

QTEST_MAIN(TestAttachmentImageProvider)
#include "tst_attachment_image_provider.moc"
