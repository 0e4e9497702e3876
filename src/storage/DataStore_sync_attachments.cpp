// Attachments as they travel between devices: whole files in Base64 with
// their MIME type and time. Feeds are bounded so that each fits what a peer
// accepts; an attachment received once is never replaced.

#include "DataStore.h"

#include "datastore_shared.h"
#include "datastore_sync.h"
#include "page_store_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace vorn::ui {

namespace {

// A feed stops before the record that would take its Base64 past this, so a
// cursor caller resumes after the last record it got. About one frame: a
// sender reading the feed as its transport drains sends each large record
// while it encodes the next.
constexpr qint64 kFeedBase64Budget = qint64(8) * 1024 * 1024;
// No frame carries a record larger than this (a frame's limit less room for
// the rest of the payload); the peer would drop the connection.
constexpr qint64 kMaxRecordBase64 = qint64(10) * 1024 * 1024 - 64 * 1024;
constexpr int kIdChunk = 500;
// File writes of one batch in flight at once.
constexpr int kWriterThreads = 4;

// Runs `work(i)` for every i below `count` on up to kWriterThreads threads,
// the calling one among them, and returns when all are done.
template <typename Work>
void run_in_parallel(qsizetype count, Work work)
{
    std::atomic<qsizetype> next{0};
    auto drain = [&] {
        for (qsizetype i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    const qsizetype extra = std::min<qsizetype>(kWriterThreads, count) - 1;
    for (qsizetype t = 0; t < extra; ++t)
        helpers.emplace_back(drain);
    drain();
    for (std::thread& helper : helpers)
        helper.join();
}

// Below this a record's Base64 is decoded by one thread.
constexpr qsizetype kParallelDecodeUnits = 1024 * 1024;

// decode_base64_lenient of a large text on kWriterThreads threads at once:
// the text is cut between groups of four, and the parts decode side by side
// into one buffer. A part before the last that does not decode to whole
// groups holds a character outside the alphabet, which shifts what follows:
// then the text is decoded as one.
QByteArray decode_large_base64(QStringView text)
{
    if (text.size() < kParallelDecodeUnits)
        return decode_base64_lenient(text);
    const qsizetype part = text.size() / kWriterThreads / 4 * 4;
    QByteArray out(base64_decoded_room(text.size()), Qt::Uninitialized);
    std::array<qsizetype, kWriterThreads> written{};
    run_in_parallel(kWriterThreads, [&](qsizetype i) {
        const qsizetype from = i * part;
        const QStringView slice = i + 1 < kWriterThreads ? text.sliced(from, part) : text.sliced(from);
        written[size_t(i)] = decode_base64_lenient_into(slice, out.data() + from / 4 * 3);
    });
    for (qsizetype i = 0; i + 1 < kWriterThreads; ++i)
        if (written[size_t(i)] != part / 4 * 3)
            return decode_base64_lenient(text);
    out.truncate((kWriterThreads - 1) * (part / 4 * 3) + written[kWriterThreads - 1]);
    return out;
}

qint64 base64_length(qint64 bytes)
{
    return 4 * ((bytes + 2) / 3);
}

struct AttachmentRow {
    QString id;
    QString mimeType;
    QString fileName;
    QString updatedAt;
};

constexpr auto kRowColumns = "SELECT id, mime_type, file_name, updated_at FROM attachments";

AttachmentRow row_of(const QSqlQuery& q)
{
    return {text_or_empty(q.value(0).toString()), text_or_empty(q.value(1).toString()),
            text_or_empty(q.value(2).toString()), text_or_empty(q.value(3).toString())};
}

// Builds the records of `rows` in order within the feed's budget.
class RecordBuilder {
public:
    explicit RecordBuilder(bool namePath) : m_namePath(namePath) {}

    // False once the budget is spent: the caller stops.
    bool add(const AttachmentRow& row)
    {
        const QString path = attachment_file_path_for_id(row.fileName.isEmpty() ? row.id : row.fileName);
        const QFileInfo info(path);
        const qint64 size = path.isEmpty() ? 0 : info.size();
        if (size <= 0) {
            missing(row, path);
            return true;
        }
        const qint64 encoded = base64_length(size);
        if (encoded > kMaxRecordBase64) {
            qCWarning(lcDataStore) << "DataStore: attachment too large to sync id=" << row.id << "bytes=" << size;
            return true;
        }
        if (!m_records.isEmpty() && m_used + encoded > kFeedBase64Budget)
            return false;
        const std::optional<QByteArray> bytes = read_file_bytes(path);
        if (!bytes || bytes->isEmpty()) {
            missing(row, path);
            return true;
        }
        const QByteArray base64 = bytes->toBase64();
        if (base64.size() > kMaxRecordBase64) {
            // The file grew after it was measured.
            qCWarning(lcDataStore) << "DataStore: attachment too large to sync id=" << row.id
                                   << "bytes=" << bytes->size();
            return true;
        }
        m_used += base64.size();
        m_records.append(QVariantMap{
            {QLatin1String(sync_keys::attachmentId), row.id},
            {QLatin1String(sync_keys::dataBase64), QString::fromLatin1(base64)},
            {QLatin1String(sync_keys::mimeType), row.mimeType},
            {QLatin1String(sync_keys::updatedAt), row.updatedAt},
        });
        return true;
    }

    QVariantList take() { return std::move(m_records); }

private:
    void missing(const AttachmentRow& row, const QString& path) const
    {
        if (m_namePath)
            qCWarning(lcDataStore) << "DataStore: Missing attachment file id=" << row.id << "path=" << path;
        else
            qCWarning(lcDataStore) << "DataStore: Missing attachment file id=" << row.id;
    }

    bool m_namePath;
    qint64 m_used = 0;
    QVariantList m_records;
};

QString first_text(const QVariantMap& record, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString text = record.value(QLatin1String(key)).toString();
        if (!text.isEmpty())
            return text;
    }
    return {};
}

} // namespace

QVariantList DataStore::getAttachmentsForSync()
{
    return getAttachmentsForSyncSince(QString(), QString());
}

QVariantList DataStore::getAttachmentsForSyncSince(const QString& updatedAtCursor, const QString& attachmentIdCursor)
{
    if (!m_ready)
        return {};
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    bool ok = false;
    if (updatedAtCursor.isEmpty()) {
        ok = q.exec(QString::fromLatin1(kRowColumns) + QStringLiteral(" ORDER BY updated_at, id"));
    } else {
        ok = q.prepare(QString::fromLatin1(kRowColumns)
                       + QStringLiteral(" WHERE updated_at > ? OR (updated_at = ? AND id > ?) ORDER BY updated_at, id"));
        if (ok) {
            q.addBindValue(updatedAtCursor);
            q.addBindValue(updatedAtCursor);
            q.addBindValue(text_or_empty(attachmentIdCursor));
            ok = q.exec();
        }
    }
    const QString what = updatedAtCursor.isEmpty() ? QStringLiteral("getAttachmentsForSync query failed")
                                                   : QStringLiteral("getAttachmentsForSyncSince query failed");
    if (!ok) {
        report_sync_failure(*this, what, q.lastError().text());
        return {};
    }
    RecordBuilder builder(true);
    while (q.next())
        if (!builder.add(row_of(q)))
            break;
    if (q.lastError().isValid()) {
        report_sync_failure(*this, what, q.lastError().text());
        return {};
    }
    return builder.take();
}

QVariantList DataStore::getAttachmentsForSyncFiltered(const QVariantList& peerManifest) const
{
    if (!m_ready)
        return {};
    QElapsedTimer timer;
    if (sync_profile_enabled())
        timer.start();
    QSet<QString> peer;
    for (const QVariant& element : peerManifest) {
        const QString id = element.toMap().value(QLatin1String(sync_keys::attachmentId)).toString();
        if (!id.isEmpty())
            peer.insert(id);
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QString::fromLatin1(kRowColumns) + QStringLiteral(" ORDER BY updated_at, id"))) {
        report_sync_failure(*this, QStringLiteral("getAttachmentsForSyncFiltered query failed"), q.lastError().text());
        return {};
    }
    RecordBuilder builder(false);
    while (q.next()) {
        const AttachmentRow row = row_of(q);
        if (peer.contains(row.id))
            continue;
        if (!builder.add(row))
            break;
    }
    if (q.lastError().isValid()) {
        report_sync_failure(*this, QStringLiteral("getAttachmentsForSyncFiltered query failed"), q.lastError().text());
        return {};
    }
    QVariantList records = builder.take();
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::getAttachmentsForSyncFiltered"
                            << "peer_manifest=" << peerManifest.size() << "sending=" << records.size()
                            << "elapsed_ms=" << (timer.isValid() ? timer.elapsed() : 0);
    qCDebug(lcDataStore) << "DataStore: getAttachmentsForSyncFiltered peer_manifest=" << peerManifest.size()
                         << "sending=" << records.size();
    return records;
}

QVariantList DataStore::getAttachmentsByIds(const QVariantList& attachmentIds)
{
    if (!m_ready || attachmentIds.isEmpty())
        return {};
    QStringList ids;
    QSet<QString> seen;
    for (const QVariant& element : attachmentIds) {
        const QString id = normalize_attachment_id(element.toString());
        if (!is_safe_attachment_id(id) || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    if (ids.isEmpty())
        return {};

    QList<AttachmentRow> rows;
    for (qsizetype start = 0; start < ids.size(); start += kIdChunk) {
        const qsizetype count = qMin<qsizetype>(kIdChunk, ids.size() - start);
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        bool ok = q.prepare(QString::fromLatin1(kRowColumns)
                            + QStringLiteral(" WHERE id IN (%1) ORDER BY updated_at, id").arg(sql_placeholders(count)));
        for (qsizetype i = 0; ok && i < count; ++i)
            q.addBindValue(ids.at(start + i));
        ok = ok && q.exec();
        while (ok && q.next())
            rows.append(row_of(q));
        if (!ok || q.lastError().isValid()) {
            report_sync_failure(*this, QStringLiteral("getAttachmentsByIds query failed"), q.lastError().text());
            return {};
        }
    }
    // Chunks each come in order; together they must too.
    std::stable_sort(rows.begin(), rows.end(), [](const AttachmentRow& a, const AttachmentRow& b) {
        return a.updatedAt != b.updatedAt ? a.updatedAt < b.updatedAt : a.id < b.id;
    });
    RecordBuilder builder(true);
    for (const AttachmentRow& row : std::as_const(rows))
        if (!builder.add(row))
            break;
    return builder.take();
}

QVariantList DataStore::getAttachmentManifest() const
{
    if (!m_ready)
        return {};
    QElapsedTimer timer;
    if (sync_profile_enabled())
        timer.start();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, updated_at FROM attachments ORDER BY updated_at, id"))) {
        report_sync_failure(*this, QStringLiteral("getAttachmentManifest query failed"), q.lastError().text());
        return {};
    }
    QVariantList entries;
    while (q.next())
        entries.append(QVariantMap{{QLatin1String(sync_keys::attachmentId), text_or_empty(q.value(0).toString())},
                                   {QLatin1String(sync_keys::updatedAt), text_or_empty(q.value(1).toString())}});
    if (q.lastError().isValid()) {
        report_sync_failure(*this, QStringLiteral("getAttachmentManifest query failed"), q.lastError().text());
        return {};
    }
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::getAttachmentManifest count=" << entries.size()
                            << "elapsed_ms=" << (timer.isValid() ? timer.elapsed() : 0);
    return entries;
}

void DataStore::applyAttachmentUpdates(const QVariantList& attachments)
{
    if (!m_ready || attachments.isEmpty())
        return;
    QList<AttachmentWrite> writes;
    writes.reserve(attachments.size());
    for (const QVariant& element : attachments) {
        const QVariantMap record = element.toMap();
        writes.append({first_text(record, {sync_keys::attachmentId, "id"}),
                       first_text(record, {sync_keys::mimeType, "mime_type"}),
                       first_text(record, {sync_keys::updatedAt, "updated_at"}),
                       first_text(record, {sync_keys::dataBase64, "data_base64", "data"}),
                       {}});
    }
    writeAttachments(writes);
}

void DataStore::storeImportedAttachments(const QList<AttachmentWrite>& attachments)
{
    if (!m_ready || attachments.isEmpty())
        return;
    writeAttachments(attachments);
}

void DataStore::writeAttachments(const QList<AttachmentWrite>& attachments)
{
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to apply incoming attachments"));
    if (!tx.isOpen())
        return;

    // Every name that already owns a file, by the key under which a disk
    // that ignores letter case would take two names for one file.
    QSet<QString> taken;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        bool ok = q.exec(QStringLiteral("SELECT id, file_name FROM attachments"));
        while (ok && q.next()) {
            taken.insert(attachment_file_key(text_or_empty(q.value(0).toString())));
            const QString fileName = text_or_empty(q.value(1).toString());
            if (!fileName.isEmpty())
                taken.insert(attachment_file_key(fileName));
        }
        if (!ok || q.lastError().isValid()) {
            tx.abort(q.lastError().text());
            return;
        }
    }
    // Files without a row (kept bytes, a write whose row was lost).
    const QString folder = resolve_attachments_dir();
    QHash<QString, QString> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.insert(attachment_file_key(name), name);

    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral(
        "INSERT INTO attachments (id, mime_type, file_name, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET mime_type = excluded.mime_type, file_name = excluded.file_name, "
        "updated_at = excluded.updated_at"));
    if (const QString err = first_prepare_error({&upsert}); !err.isEmpty()) {
        tx.abort(err);
        return;
    }

    // Each pass plans the records in order, writes the new files side by
    // side (every file is synced: parallel syncs overlap on the disk), then
    // gives them their rows in order. A record whose name an earlier record
    // of the pass claimed waits for the next pass, which sees that record's
    // outcome as a one-by-one loop would have.
    struct Planned {
        const AttachmentWrite* record;
        QString id;
        QString key;
        QString path;
        bool write = false;
        bool ok = false;
    };
    qsizetype stored = 0;
    QList<const AttachmentWrite*> pending;
    pending.reserve(attachments.size());
    for (const AttachmentWrite& record : attachments)
        pending.append(&record);
    while (!pending.isEmpty()) {
        QList<Planned> plan;
        QList<const AttachmentWrite*> later;
        QSet<QString> claimed;
        for (const AttachmentWrite* record : std::as_const(pending)) {
            const QString& rawId = record->id;
            const QString& updatedAt = record->updatedAt;
            const bool encoded = !record->base64.isEmpty();
            if (rawId.isEmpty() || record->mimeType.isEmpty() || (!encoded && record->bytes.isEmpty())
                || updatedAt.isEmpty())
                continue;
            const QString id = normalize_attachment_id(rawId);
            if (!is_safe_attachment_id(id)) {
                qCDebug(lcDataStore) << "DataStore: skip incoming attachment with unsafe id" << "id=" << rawId;
                continue;
            }
            if (!parse_timestamp(updatedAt.trimmed()).isValid()) {
                qCInfo(lcDataStore) << "DataStore: skip incoming attachment with invalid timestamp"
                                    << "id=" << id << "updatedAt=" << updatedAt;
                continue;
            }
            // Attachments never change: a name already owned (also in another
            // letter case, or earlier in this batch) keeps its file.
            const QString key = attachment_file_key(id);
            if (taken.contains(key))
                continue;
            if (claimed.contains(key)) {
                later.append(record);
                continue;
            }
            Planned planned{record, id, key, attachment_file_path_for_id(id), true, false};
            if (const auto file = files.constFind(key); file != files.cend()) {
                const QByteArray bytes = encoded ? decode_base64_lenient(record->base64) : record->bytes;
                if (bytes.isEmpty())
                    continue;
                // A file without a row: take it only when it is this attachment.
                const std::optional<QByteArray> existing = read_file_bytes(folder + QLatin1Char('/') + *file);
                if (*file != id || !existing || *existing != bytes) {
                    qCWarning(lcDataStore) << "DataStore: skip incoming attachment, another file has its name"
                                           << "id=" << id << "file=" << *file;
                    continue;
                }
                planned.write = false;
                planned.ok = true;
            }
            claimed.insert(key);
            plan.append(std::move(planned));
        }

        // Base64 is decoded by the writer, one record at a time per thread;
        // a record alone (a large one travels so) on all of them.
        const bool alone = plan.size() == 1;
        run_in_parallel(plan.size(), [&plan, alone](qsizetype i) {
            Planned& p = plan[i];
            if (!p.write)
                return;
            const QByteArray bytes = p.record->base64.isEmpty() ? p.record->bytes
                : alone                                          ? decode_large_base64(p.record->base64)
                                                                 : decode_base64_lenient(p.record->base64);
            p.ok = !bytes.isEmpty() && write_bytes_atomic(p.path, bytes);
            // An empty decoding is skipped like any record without data.
            if (bytes.isEmpty())
                p.write = false;
        });

        for (const Planned& p : std::as_const(plan)) {
            if (!p.ok)
                continue;
            upsert.addBindValue(p.id);
            upsert.addBindValue(p.record->mimeType);
            upsert.addBindValue(p.id);
            upsert.addBindValue(p.record->updatedAt);
            if (!upsert.exec()) {
                // The file stays; an identical record later gives it its row.
                qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply attachment update:"
                                                 << upsert.lastError().text();
                files.insert(p.key, p.id);
                continue;
            }
            taken.insert(p.key);
            files.insert(p.key, p.id);
            ++stored;
        }
        pending = std::move(later);
    }
    if (!tx.commit())
        return;
    if (sync_attachment_debug_enabled()) {
        QSqlQuery count(m_db);
        const qint64 after = count.exec(QStringLiteral("SELECT COUNT(*) FROM attachments")) && count.next()
                                 ? count.value(0).toLongLong()
                                 : -1;
        qCInfo(lcDataStore) << "DataStore: applyAttachmentUpdates total=" << attachments.size() << "new=" << stored
                            << "skippedExisting=" << (attachments.size() - stored) << "attachmentsCountAfter=" << after;
    }
    if (stored > 0)
        emit attachmentsChanged();
}

} // namespace vorn::ui
