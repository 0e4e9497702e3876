#pragma once
// What the window tells the user when the store refuses a write: the cause
// in plain words, and a way to keep the refused text in a file elsewhere.

#include <QObject>
#include <QString>
#include <QUrl>

namespace vorn::ui {

// The cause in a message of the store's `error` signal: a full disk or a
// read-only database in plain words, any other cause as the store gave it
// (the message without its "Failed to …: " lead).
QString store_failure_reason(const QString& message);

// Writes text to a local file as UTF-8, whole or not at all; the cause when
// it cannot, else an empty text.
QString write_text_file(const QUrl& file, const QString& text);

// QML singleton "StoreFailure": forwards to the functions above.
class StoreFailure : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QString reason(const QString& message) const { return store_failure_reason(message); }
    // Empty when written, else why not.
    Q_INVOKABLE QString writeTextFile(const QUrl& file, const QString& text) const
    {
        return write_text_file(file, text);
    }
};

} // namespace vorn::ui
