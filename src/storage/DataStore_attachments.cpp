// New attachments: the bytes of a data URL written to a file of the
// attachments folder, with a row in the attachments table.

#include "DataStore.h"

#include "datastore_shared.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace vorn::ui {

QString DataStore::saveAttachmentFromDataUrl(const QString& dataUrl)
{
    if (!m_ready)
        return {};
    static const QRegularExpression pattern(QStringLiteral("^data:([^;]+);base64,(.+)$"));
    const QRegularExpressionMatch match = pattern.match(dataUrl);
    if (!match.hasMatch())
        return {};
    const QString mimeType = match.captured(1).trimmed();
    const QString base64 = match.captured(2).trimmed();
    if (mimeType.isEmpty() || base64.isEmpty())
        return {};
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    if (bytes.isEmpty())
        return {};

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString now = now_timestamp_utc();
    // The file first, so that a row never names a file that is not complete.
    if (!write_bytes_atomic(attachment_file_path_for_id(id), bytes)) {
        qCWarning(lcDataStore).noquote() << "DataStore: saveAttachmentFromDataUrl failed to write file id=" + id;
        return {};
    }
    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral(
        "INSERT INTO attachments (id, mime_type, file_name, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET mime_type = excluded.mime_type, file_name = excluded.file_name, "
        "updated_at = excluded.updated_at"));
    upsert.addBindValue(id);
    upsert.addBindValue(mimeType);
    upsert.addBindValue(id);
    upsert.addBindValue(now);
    QString err;
    if (!exec_checked(upsert, &err)) {
        qCWarning(lcDataStore) << "DataStore: saveAttachmentFromDataUrl failed:" << err;
        return {};
    }
    emit attachmentsChanged();
    return id;
}

} // namespace vorn::ui
