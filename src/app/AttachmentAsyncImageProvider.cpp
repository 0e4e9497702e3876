/*
 * Turns an attachment id into a decoded image away from the requesting thread. A request yields a
 * response object that starts a pool task; the task decodes the file and signals back, and the
 * response then builds the texture factory and emits finished(). A rejected id skips the task but
 * still ends in finished().
 */
#include "AttachmentAsyncImageProvider.h"

#include "datastore_shared.h"

#include <QDebug>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QQuickTextureFactory>
#include <QThreadPool>

#include <utility>

namespace vorn::ui {

const QLoggingCategory& vornAttachmentsLog()
{
    static const QLoggingCategory category("vorn.attachments");
    return category;
}

QSize attachment_decode_size(const QSize& fileSize, const QSize& requested)
{
    if (fileSize.width() < 1 || fileSize.height() < 1)
        return QSize();
    const bool widthGiven = requested.width() > 0;
    const bool heightGiven = requested.height() > 0;
    // A side that isn't given is bounded by the file's own: 800x0 for a 4000x3000 file means a box
    // of 800x3000.
    const qint64 boxWidth = widthGiven ? requested.width() : fileSize.width();
    const qint64 boxHeight = heightGiven ? requested.height() : fileSize.height();
    // Never enlarge: a file that fits the box is decoded as it is.
    if (fileSize.width() <= boxWidth && fileSize.height() <= boxHeight)
        return fileSize;
    // 64-bit, so the products below can't overflow an int. Width is fitted first, then height if
    // the result is still too tall: 4000x3000 becomes 800x600 in 800x800, but 400x300 in 800x300.
    const qint64 w = fileSize.width();
    const qint64 h = fileSize.height();
    qint64 targetWidth = boxWidth;
    qint64 targetHeight = boxWidth * h / w;
    if (targetHeight > boxHeight) {
        targetHeight = boxHeight;
        targetWidth = boxHeight * w / h;
    }
    // Integer division can take a thin side to 0: 10000x10 in 100x100 gives 100x0, raised here to
    // 100x1.
    return QSize(static_cast<int>(qMax<qint64>(1, targetWidth)), static_cast<int>(qMax<qint64>(1, targetHeight)));
}

QImage decode_attachment_image(const QString& id, const QSize& requested)
{
    const QString normalized = normalize_attachment_id(id);
    // The id becomes part of a path below, so this check has to come first.
    if (!is_safe_attachment_id(normalized))
        return QImage();
    QFile file(resolve_attachments_dir() + QLatin1Char('/') + normalized);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QImage();

    // Attachment files have no extension: the reader detects the format.
    QImageReader reader(&file);
    reader.setAutoTransform(true);

    // The requested box applies to the image as shown, which is turned when
    // the file asks for a quarter turn; the reader scales before turning.
    QSize box = requested;
    // This bit is also set for 270 degrees and for mirrored quarter turns. A 4000x3000 file shown
    // upright in 300x400 is thus decoded at 400x300.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        box.transpose();

    const QSize target = attachment_decode_size(reader.size(), box);
    if (target.isValid()) {
        if (target != reader.size())
            reader.setScaledSize(target);
        return reader.read();
    }
    // The header gives no size: decode, then shrink to the box if needed.
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // read() has already turned the image, so the box is used here as requested, not transposed.
    const QSize shown = attachment_decode_size(image.size(), requested);
    if (shown.isValid() && shown != image.size())
        image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QQuickImageResponse* AttachmentAsyncImageProvider::requestImageResponse(const QString& id,
                                                                       const QSize& requestedSize)
{
    if (qEnvironmentVariableIsSet("VORN_DEBUG_ATTACHMENTS"))
        qInfo() << "AttachmentAsyncImageProvider: requestImageResponse id=" << id
                << "requestedSize=" << requestedSize;
    else
        qCDebug(vornAttachmentsLog) << "requestImageResponse id=" << id << "requestedSize=" << requestedSize;

    const QString normalized = normalize_attachment_id(id);
    if (is_safe_attachment_id(normalized))
        return new AttachmentImageResponse(normalized, requestedSize);

    qWarning() << "AttachmentAsyncImageProvider: Unsafe attachment id=" << id;
    return new AttachmentImageResponse(QString(), QSize());
}

AttachmentImageResponse::AttachmentImageResponse(const QString& id, const QSize& requestedSize)
{
    if (id.isEmpty()) {
        // Queued, so that the caller has connected to `finished` by then.
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
        return;
    }
    auto* runnable = new AttachmentImageResponseRunnable(id, requestedSize);
    // Connected before start(), as the task may finish at once. run() emits on a pool thread;
    // queuing brings handleDone to the response's own thread, with its own copy of the image.
    connect(runnable, &AttachmentImageResponseRunnable::done, this, &AttachmentImageResponse::handleDone,
            Qt::QueuedConnection);
    QThreadPool::globalInstance()->start(runnable);
}

AttachmentImageResponse::~AttachmentImageResponse()
{
    delete m_textureFactory;
}

QQuickTextureFactory* AttachmentImageResponse::textureFactory() const
{
    // Clearing the member passes ownership on: the destructor then has nothing to delete, and a
    // second call returns null.
    return std::exchange(m_textureFactory, nullptr);
}

void AttachmentImageResponse::handleDone(const QImage& image)
{
    if (!image.isNull()) {
        delete m_textureFactory;
        m_textureFactory = QQuickTextureFactory::textureFactoryForImage(image);
    }
    // Emitted for a null image too, or the requester would wait forever.
    emit finished();
}

AttachmentImageResponseRunnable::AttachmentImageResponseRunnable(const QString& id, const QSize& requestedSize)
    : m_id(id), m_requestedSize(requestedSize)
{
}

void AttachmentImageResponseRunnable::run()
{
    emit done(decode_attachment_image(m_id, m_requestedSize));
}

} // namespace vorn::ui
