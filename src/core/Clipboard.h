#pragma once
// The system clipboard for QML: its text, and pasted or chosen images as
// self-contained data URLs ready to be stored as attachments.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QImage;

namespace vorn::ui {

class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Clipboard(QObject* parent = nullptr);

    Q_INVOKABLE QString text() const;
    Q_INVOKABLE void setText(const QString& text);
    Q_INVOKABLE bool hasImage() const;
    // The clipboard image as a data URL, or an empty string.
    Q_INVOKABLE QString saveClipboardImage();
    // The image file as a data URL (upright, by its orientation tag), or an empty string.
    Q_INVOKABLE QString importImageFile(const QUrl& fileUrl);
};

// "data:image/png;base64,..." (with alpha) or "data:image/jpeg;base64,...",
// the longer side at most 1600 pixels; empty for a null image.
QString image_to_data_url(const QImage& image);

} // namespace vorn::ui
