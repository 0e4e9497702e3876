// Clipboard text and images: pasted or imported pictures become bounded, upright PNG or JPEG data URLs.
#include "Clipboard.h"
#include "FontUtils.h"

#include <QBuffer>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using vorn::ui::Clipboard;

namespace {

// Splits at the first comma: the text between "data:" and the comma goes to mime, the rest is
// decoded as Base64. Anything that is not a data URL gives a null image and leaves mime untouched,
// so a caller's size comparison then fails.
QImage decodeDataUrl(const QString& url, QByteArray* mime = nullptr)
{
    const qsizetype comma = url.indexOf(u',');
    if (!url.startsWith(QStringLiteral("data:")) || comma < 0)
        return {};
    // 5 is the length of "data:". In "data:image/png;base64,..." the comma is at 21, so 16
    // characters are taken: "image/png;base64". The encoding marker stays in, and the tests
    // compare against it.
    if (mime)
        *mime = url.mid(5, comma - 5).toLatin1();
    // The format is detected from the bytes and not from the declared type, so a wrong type shows
    // only when a test checks mime itself.
    return QImage::fromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
}

// A new QImage holds uninitialised pixels, so the fill is what makes its content defined.
QImage filled(int w, int h, QImage::Format format, QColor color)
{
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

// Gives the reference bytes for jpegQualityIs85, which needs the same picture and quality to
// encode to the same bytes.
QByteArray encodeJpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

// A JPEG whose EXIF orientation says "rotate 90 degrees clockwise to show".
QByteArray jpegWithOrientation6(const QImage& stored)
{
    // High quality keeps flat red and blue within the colour thresholds of
    // importAppliesOrientation.
    QByteArray jpeg = encodeJpeg(stored, 95);
    const char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,          // header, first IFD at 8
                         0, 1,                                 // one entry
                         0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, // Orientation = 6
                         0, 0, 0, 0};                          // no next IFD
    QByteArray app1("\xFF\xE1", 2);
    // A JPEG segment's length counts its own two bytes but not the marker: 2 + 6 + 26 = 34,
    // written high byte first as 0x00 0x22.
    const int length = 2 + 6 + int(sizeof(tiff));
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    // The explicit 6 is needed because the literal holds zero bytes; without it the append would
    // stop at the first one and the length above would be wrong.
    app1.append("Exif\0\0", 6);
    app1.append(tiff, sizeof(tiff));
    jpeg.insert(2, app1); // right after the start-of-image marker
    return jpeg;
}

} // namespace

// The clipboard belongs to the whole application, so each test that reads it sets its content
// first.
class TestClipboard : public QObject {
    Q_OBJECT

private slots:
    void textRoundTrip()
    {
        Clipboard clipboard;
        clipboard.setText(QStringLiteral("<!-- vorn-blocks v1 -->\n\nhello é"));
        QCOMPARE(clipboard.text(), QStringLiteral("<!-- vorn-blocks v1 -->\n\nhello é"));
        QVERIFY(!clipboard.hasImage());
        // Asking for an image while only text is held gives an empty string.
        QCOMPARE(clipboard.saveClipboardImage(), QString());
    }

    void clipboardImage()
    {
        Clipboard clipboard;
        // The image is set through Qt directly, so only the reading side of Clipboard is under
        // test. Half transparency forces a format that can carry alpha.
        QGuiApplication::clipboard()->setImage(filled(40, 30, QImage::Format_ARGB32, QColor(255, 0, 0, 128)));
        QVERIFY(clipboard.hasImage());
        QByteArray mime;
        const QImage back = decodeDataUrl(clipboard.saveClipboardImage(), &mime);
        QCOMPARE(mime, QByteArray("image/png;base64"));
        QCOMPARE(back.size(), QSize(40, 30));
        QVERIFY(back.hasAlphaChannel());
        // PNG is lossless, so the alpha value must come back exactly.
        QCOMPARE(qAlpha(back.pixel(5, 5)), 128);
        clipboard.setText(QStringLiteral("text again"));
        QVERIFY(!clipboard.hasImage());
    }

    void dataUrl_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QSize>("encoded");

        // The longer side is brought down to 1600 and the other follows the ratio: 3200 x 1200 is
        // halved to 1600 x 600.
        QTest::newRow("wide, scaled") << QSize(3200, 1200) << false << QSize(1600, 600);
        QTest::newRow("tall, scaled, alpha") << QSize(1200, 3200) << true << QSize(600, 1600);
        QTest::newRow("exactly 1600 kept") << QSize(1600, 1600) << false << QSize(1600, 1600);
        // The short side is cut, not rounded: 10 * 1600 / 1601 is 9.99, which becomes 9.
        QTest::newRow("one pixel over") << QSize(1601, 10) << true << QSize(1600, 9);
        QTest::newRow("small kept") << QSize(3, 2) << false << QSize(3, 2);
    }

    void dataUrl()
    {
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        QFETCH(QSize, encoded);
        // The colour is opaque in both cases, so the choice between PNG and JPEG must follow the
        // image's format and not its pixel values.
        const QImage image = filled(size.width(), size.height(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32,
                                    QColor(10, 200, 30));
        const QString url = vorn::ui::image_to_data_url(image);
        QVERIFY(url.startsWith(alpha ? QStringLiteral("data:image/png;base64,") : QStringLiteral("data:image/jpeg;base64,")));
        QVERIFY(!url.contains(u'\n'));
        QCOMPARE(url.section(u',', 1).size() % 4, 0); // padded standard Base64
        const QImage back = decodeDataUrl(url);
        QCOMPARE(back.size(), encoded);
    }

    void jpegQualityIs85()
    {
        // Well under 1600 on both sides, so no scaling comes between the picture and the encoder
        // and the bytes can be compared directly.
        QImage photo(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
        const QString url = vorn::ui::image_to_data_url(photo);
        const QByteArray bytes = QByteArray::fromBase64(url.section(u',', 1).toLatin1());
        QCOMPARE(bytes, encodeJpeg(photo, 85));
        // Shows that this picture can tell qualities apart; if 75 gave the same bytes, the
        // comparison above would prove nothing.
        QVERIFY(bytes != encodeJpeg(photo, 75));
    }

    void nullImage()
    {
        QCOMPARE(vorn::ui::image_to_data_url(QImage()), QString());
    }

    void importAppliesOrientation()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage stored(40, 20, QImage::Format_RGB32);
        stored.fill(Qt::blue);
        // The temporary painter is destroyed at the end of this statement, so painting has ended
        // before the image is encoded.
        QPainter(&stored).fillRect(0, 0, 20, 20, Qt::red); // left half red
        QFile file(dir.filePath("photo.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpegWithOrientation6(stored));
        // Closing flushes the data to disk before the import opens the file by name.
        file.close();

        Clipboard clipboard;
        QByteArray mime;
        const QImage back = decodeDataUrl(clipboard.importImageFile(QUrl::fromLocalFile(file.fileName())), &mime);
        QCOMPARE(mime, QByteArray("image/jpeg;base64"));
        QCOMPARE(back.size(), QSize(20, 40));
        // Turned clockwise, the stored left half is now on top.
        QVERIFY(qRed(back.pixel(10, 5)) > 200 && qBlue(back.pixel(10, 5)) < 60);
        // Shown pixel (x, y) comes from stored pixel (y, 19 - x): (10, 35) is stored (35, 9) in
        // the blue half, and (10, 5) is stored (5, 9) in the red half. Limits are used instead of
        // exact values because JPEG is lossy.
        QVERIFY(qBlue(back.pixel(10, 35)) > 200 && qRed(back.pixel(10, 35)) < 60);
    }

    void importPlainPath()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("icon.png");
        QVERIFY(filled(8, 8, QImage::Format_ARGB32, Qt::transparent).save(path));
        Clipboard clipboard;
        // A URL without a scheme is not a local-file URL; it is opened as a file name.
        const QUrl url(path);
        // Guards the premise of this test: a local-file URL would not exercise the import by plain
        // name.
        QVERIFY(!url.isLocalFile());
        QVERIFY(clipboard.importImageFile(url).startsWith(QStringLiteral("data:image/png;base64,")));
    }

    // Each failure must return an empty string and log exactly what is announced. ignoreMessage
    // has to come before the call, and an announced message that never arrives fails the test.
    void importFailures()
    {
        QTemporaryDir dir;
        const QString textPath = dir.filePath("notes.txt");
        QFile text(textPath);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("just text, not an image\n");
        text.close();
        Clipboard clipboard;

        // An empty URL logs the general warning alone, with nothing after "url=".
        QTest::ignoreMessage(QtWarningMsg, "Clipboard: Failed to import image url=");
        QCOMPARE(clipboard.importImageFile(QUrl()), QString());

        const QUrl missing = QUrl::fromLocalFile(dir.filePath("missing.png"));
        // The decoder's reason varies, so a pattern only requires that some reason is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Clipboard: failed to decode local image: .+"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Clipboard: Failed to import image url=" + missing.toString()));
        QCOMPARE(clipboard.importImageFile(missing), QString());

        const QUrl textUrl = QUrl::fromLocalFile(textPath);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Clipboard: failed to decode local image: .+"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Clipboard: Failed to import image url=" + textUrl.toString()));
        QCOMPARE(clipboard.importImageFile(textUrl), QString());

        const QUrl plainText(textPath);
        // For a plain path the warning lacks the word "local", which tells the two ways of opening
        // apart.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Clipboard: failed to decode image: .+"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Clipboard: Failed to import image url=" + textPath));
        QCOMPARE(clipboard.importImageFile(plainText), QString());

        const QUrl plainMissing(dir.filePath("nothing-here.png"));
        // A plain path that does not exist gives no decoding warning, unlike the missing local
        // file above.
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Clipboard: Failed to import image url=" + plainMissing.toString()));
        QCOMPARE(clipboard.importImageFile(plainMissing), QString());
    }

    void fontFamilies()
    {
        vorn::ui::FontUtils fonts;
        // List equality also compares the order of the families.
        QCOMPARE(fonts.systemFontFamilies(), QFontDatabase::families(QFontDatabase::Any));
    }
};

// The clipboard and the font database need a GUI application object, which this macro creates.
QTEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"
