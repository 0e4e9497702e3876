// New attachments: the bytes of a data URL written to a file of the
// attachments folder, with a row in the attachments table.

#include "DataStore.h"

#include "datastore_shared.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace vorn::ui {

QString DataStore::saveAttachmentFromDataUrl(const QString& dataUrl)
{
    auto fail = [this](const QString& reason) {
        const QString text = QStringLiteral("Could not store attachment: ") + reason;
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return QString();
    };
    // A closed store answers empty and says nothing, as its other writers do.
    if (!m_ready)
        return {};
    static const QRegularExpression pattern(QStringLiteral("^data:([^;]+);base64,(.+)$"));
    const QRegularExpressionMatch match = pattern.match(dataUrl);
    if (!match.hasMatch())
        return fail(QStringLiteral("not a base64 data URL"));
    const QString mimeType = match.captured(1).trimmed();
    const QString base64 = match.captured(2).trimmed();
    if (mimeType.isEmpty() || base64.isEmpty())
        return fail(QStringLiteral("not a base64 data URL"));
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    if (bytes.isEmpty())
        return fail(QStringLiteral("no data"));

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString now = now_timestamp_utc();
    const QString path = attachment_file_path_for_id(id);
    // The file first, so that a row never names a file that is not complete.
    QString err;
    if (!write_bytes_atomic(path, bytes, &err))
        return fail(err);
    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral(
        "INSERT INTO attachments (id, mime_type, file_name, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET mime_type = excluded.mime_type, file_name = excluded.file_name, "
        "updated_at = excluded.updated_at"));
    upsert.addBindValue(id);
    upsert.addBindValue(mimeType);
    upsert.addBindValue(id);
    upsert.addBindValue(now);
    if (!exec_checked(upsert, &err)) {
        // No row names the file: it would only take space.
        QFile::remove(path);
        return fail(err);
    }
    emit attachmentsChanged();
    return id;
}

} // namespace vorn::ui
