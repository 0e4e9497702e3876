/*
 * Sorts a failure message by its wording into a cause fit to show, and writes text through a
 * temporary file that replaces the target only on commit.
 */
#include "store_failure.h"

#include <QSaveFile>

namespace vorn::ui {

namespace {

const auto kDiskFull = QStringLiteral("the disk is full");
const auto kReadOnly = QStringLiteral("the database is read-only");

} // namespace

QString store_failure_reason(const QString& message)
{
    // SQLite's own wordings (SQLITE_FULL, SQLITE_READONLY) and the system's,
    // whichever layer noticed first.
    if (message.contains(QLatin1String("disk is full"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("no space left"), Qt::CaseInsensitive))
        return kDiskFull;
    if (message.contains(QLatin1String("readonly database"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("read-only"), Qt::CaseInsensitive))
        return kReadOnly;
    QString cause = message.trimmed();
    // Only the first ": " ends the lead, so "Failed to save: a: b" gives "a: b"; a message with no
    // ": " stays whole.
    if (cause.startsWith(QLatin1String("Failed to"))) {
        const qsizetype colon = cause.indexOf(QLatin1String(": "));
        if (colon > 0 && colon + 2 < cause.size())
            cause = cause.mid(colon + 2).trimmed();
    }
    return cause;
}

QString write_text_file(const QUrl& file, const QString& text)
{
    if (!file.isValid() || !file.isLocalFile())
        return QStringLiteral("not a local file");
    QSaveFile out(file.toLocalFile());
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    const QByteArray bytes = text.toUtf8();
    // A short write returns before commit, so a file already at that path keeps its old content.
    if (out.write(bytes) != bytes.size() || !out.commit())
        return out.errorString();
    return {};
}

} // namespace vorn::ui
