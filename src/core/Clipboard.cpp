/*
 * Reads and writes clipboard text and turns images into data URLs. Pasted images and image files
 * take different routes to a QImage, then share image_to_data_url, which shrinks and encodes them.
 * Failures yield an empty string or false.
 */
#include "Clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

#include <algorithm>

namespace vorn::ui {
namespace {

constexpr int kMaxImageSide = 1600;
constexpr int kJpegQuality = 85;

// Callers must check for null. The cast also gives null when no application object exists.
QClipboard* systemClipboard()
{
    // Without a GUI application there is no clipboard to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

QImage readImage(QImageReader& reader, const char* decodeWarning)
{
    // The format comes from the bytes, so a wrong file extension does no harm. Both settings must
    // precede read().
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull() && !reader.errorString().isEmpty())
        qWarning().noquote() << decodeWarning << reader.errorString();
    return image;
}

} // namespace

QString image_to_data_url(const QImage& source)
{
    if (source.isNull())
        return {};
    QImage image = source;
    // Only larger images are scaled: 3200 by 1200 becomes 1600 by 600.
    if (std::max(image.width(), image.height()) > kMaxImageSide)
        image = image.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    // JPEG cannot hold transparency. The test looks at the pixel format, so a fully opaque image
    // with an alpha channel still becomes PNG.
    const bool alpha = image.hasAlphaChannel();
    const char* format = alpha ? "PNG" : "JPG";
    const QString mime = alpha ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    // For PNG, -1 selects Qt's default setting.
    if (!image.save(&buffer, format, alpha ? -1 : kJpegQuality))
        return {};
    return QStringLiteral("data:%1;base64,%2").arg(mime, QString::fromLatin1(bytes.toBase64()));
}

Clipboard::Clipboard(QObject* parent)
    : QObject(parent)
{
}

QString Clipboard::text() const
{
    QClipboard* clipboard = systemClipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

void Clipboard::setText(const QString& text)
{
    if (QClipboard* clipboard = systemClipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

bool Clipboard::hasImage() const
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return false;
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    return mime && mime->hasImage();
}

QString Clipboard::saveClipboardImage()
{
    if (!hasImage())
        return {};
    // The pointer needs no check here, because hasImage() is true only when there is a clipboard.
    return image_to_data_url(systemClipboard()->image(QClipboard::Clipboard));
}

QString Clipboard::importImageFile(const QUrl& fileUrl)
{
    QImage image;
    if (fileUrl.isValid() && !fileUrl.isEmpty()) {
        if (fileUrl.isLocalFile()) {
            QImageReader reader(fileUrl.toLocalFile());
            image = readImage(reader, "Clipboard: failed to decode local image:");
        } else {
            // Other URLs go to QFile as their full string, the form in which Qt opens content URLs
            // on Android. The file is declared before the reader that uses it, so it outlives it.
            QFile file(fileUrl.toString());
            if (file.open(QIODevice::ReadOnly)) {
                QImageReader reader(&file);
                image = readImage(reader, "Clipboard: failed to decode image:");
            }
        }
    }
    // Invalid, unopenable and undecodable sources all end here, so a decoding failure can log two
    // warnings.
    if (image.isNull()) {
        qWarning().noquote().nospace() << "Clipboard: Failed to import image url=" << fileUrl.toString();
        return {};
    }
    return image_to_data_url(image);
}

} // namespace vorn::ui
