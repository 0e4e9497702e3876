#pragma once
// The image provider "attachments": serves "image://attachments/<id>" to QML
// by reading and decoding the attachment file on the application-wide
// thread pool.

#include <QImage>
#include <QLoggingCategory>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QRunnable>
#include <QSize>
#include <QString>

class QQuickTextureFactory;

namespace vorn::ui {

// "vorn.attachments"; its debug level is on with --debug-attachments.
const QLoggingCategory& vornAttachmentsLog();

// The size to decode a file of `fileSize` at for a request of `requested`:
// fitted inside the requested box keeping the aspect ratio, never larger
// than the file. A side of 0 or less is not constrained; with neither side
// given, the file's own size. Invalid when the file's size is unknown.
QSize attachment_decode_size(const QSize& fileSize, const QSize& requested);

// Reads and decodes an attachment (the store's naming and safety rules);
// a null image when the id is unsafe or the file is missing or undecodable.
QImage decode_attachment_image(const QString& id, const QSize& requested);

class AttachmentAsyncImageProvider : public QQuickAsyncImageProvider {
public:
    AttachmentAsyncImageProvider() = default;
    ~AttachmentAsyncImageProvider() override = default;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

// One request. It finishes exactly once, with a texture or without one.
class AttachmentImageResponse : public QQuickImageResponse {
public:
    // An empty id finishes at once, without an image.
    AttachmentImageResponse(const QString& id, const QSize& requestedSize);
    ~AttachmentImageResponse() override;

    // Hands the factory over to the caller (null without an image).
    QQuickTextureFactory* textureFactory() const override;

    void handleDone(const QImage& image);

private:
    mutable QQuickTextureFactory* m_textureFactory = nullptr;
};

// The pool task of one request; the pool deletes it after run().
class AttachmentImageResponseRunnable : public QObject, public QRunnable {
    Q_OBJECT

public:
    AttachmentImageResponseRunnable(const QString& id, const QSize& requestedSize);
    ~AttachmentImageResponseRunnable() override = default;

    void run() override;

signals:
    void done(const QImage& image);

private:
    QString m_id;
    QSize m_requestedSize;
};

} // namespace vorn::ui
