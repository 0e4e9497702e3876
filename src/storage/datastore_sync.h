#pragma once
// Pieces shared by the store's sync-record sources: the diagnostic switches,
// the record keys, the page content hash, whole-file reads, times sent by
// peers, and write transactions that hold the write lock from their start.

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "datastore_shared.h"

#include <initializer_list>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vorn::ui {

class DataStore;

namespace sync_keys {
inline constexpr auto pageId = "pageId";
inline constexpr auto notebookId = "notebookId";
inline constexpr auto title = "title";
inline constexpr auto parentId = "parentId";
inline constexpr auto contentMarkdown = "contentMarkdown";
inline constexpr auto contentPatch = "contentPatch";
inline constexpr auto baseUpdatedAt = "baseUpdatedAt";
// MD5 of the text a patch was made from; older peers neither send nor read it.
inline constexpr auto baseContentHash = "baseContentHash";
// A resolved conflict's other side, which the version was made on as well;
// older peers neither send nor read them.
inline constexpr auto otherBaseUpdatedAt = "otherBaseUpdatedAt";
inline constexpr auto otherBaseContentHash = "otherBaseContentHash";
// Versions a whole record's page was made on besides its named base, each
// as updatedAt and baseContentHash; older peers neither send nor read them.
inline constexpr auto madeOnVersions = "madeOnVersions";
// When the page's title and its place last changed; older peers neither
// send nor read them, and a record without them is judged by its updatedAt.
inline constexpr auto titleUpdatedAt = "titleUpdatedAt";
inline constexpr auto placeUpdatedAt = "placeUpdatedAt";
inline constexpr auto depth = "depth";
inline constexpr auto sortOrder = "sortOrder";
inline constexpr auto createdBy = "createdBy";
inline constexpr auto lastUpdatedBy = "lastUpdatedBy";
inline constexpr auto updatedAt = "updatedAt";
inline constexpr auto deletedAt = "deletedAt";
inline constexpr auto remoteDeviceName = "remoteDeviceName";
inline constexpr auto name = "name";
inline constexpr auto contentHash = "contentHash";
// A device's word that it holds a version of a page (pageId, updatedAt and
// contentHash as in the manifest: title, text and place), sent after it
// applied a peer's records; older peers neither send nor read them.
inline constexpr auto pageConfirmations = "pageConfirmations";
inline constexpr auto remoteDeviceId = "remoteDeviceId";
inline constexpr auto blockId = "blockId";
inline constexpr auto blockType = "blockType";
inline constexpr auto content = "content";
inline constexpr auto checked = "checked";
inline constexpr auto collapsed = "collapsed";
inline constexpr auto language = "language";
inline constexpr auto headingLevel = "headingLevel";
inline constexpr auto attachmentId = "attachmentId";
inline constexpr auto mimeType = "mimeType";
inline constexpr auto dataBase64 = "dataBase64";
} // namespace sync_keys

// SQL true for the page whose id is `page` while a merged text that keeps
// both forms of a line awaits its user's acceptance here. Until then the
// page does not leave this device: its conflict lines are a question for
// this user, not a version for the peers, who keep theirs.
#define VORN_MERGE_AWAITS_ACCEPTANCE(page)                                                                            \
    "EXISTS (SELECT 1 FROM page_conflicts w WHERE w.page_id = " page " AND w.merged_at != '' "                    \
    "AND w.local_updated_at < w.merged_at)"

// SET items that make a page's synced place its current one, stamped with the
// time it stands for; a synced place whose stamp is not last_synced_at is not
// known (a version synced by a writer that keeps no place).
inline constexpr auto syncedPlaceFromPage =
    "last_synced_place_at = updated_at, last_synced_notebook_id = notebook_id, "
    "last_synced_parent_id = IFNULL(parent_id, ''), last_synced_depth = depth, last_synced_sort_order = sort_order";

// "[SYNC_PROFILE] " timing lines: VORN_DEBUG_SYNC or VORN_PROFILE_SYNC set.
bool sync_profile_enabled();
// Conflict diagnostics: VORN_DEBUG_SYNC or VORN_DEBUG_SYNC_CONFLICTS set.
bool sync_conflict_debug_enabled();
// Attachment counts after an apply: VORN_DEBUG_ATTACHMENTS or VORN_DEBUG_SYNC set.
bool sync_attachment_debug_enabled();

// MD5 (lower-case hex) of the title, then after one line feed each the text,
// the notebook id, the parent id, the depth and the sort order, all UTF-8. The
// place is part of it so that a move a peer missed shows in the manifest.
QString page_content_hash(const QString& title, const QString& content, const QString& notebookId,
                          const QString& parentId, int depth, int sortOrder);
// The same digest over texts already in UTF-8 (as the database stores them).
QString page_content_hash_utf8(const QByteArray& title, const QByteArray& content, const QByteArray& notebookId,
                               const QByteArray& parentId, int depth, int sortOrder);

// MD5 (lower-case hex) of a page text in UTF-8: which text a patch was made from.
QString page_text_hash_utf8(const QByteArray& text);

// The whole file, possibly empty; no value when it cannot be opened.
std::optional<QByteArray> read_file_bytes(const QString& path);

// What `QByteArray::fromBase64` gives for the Latin-1 form of `text`, without
// making that form: every code unit outside the Base64 alphabet ("=" among
// them) is passed over, and a last incomplete group yields its whole bytes.
QByteArray decode_base64_lenient(QStringView text);
// The same into `out`, which has room for base64_decoded_room(text.size())
// bytes; returns how many it wrote.
qsizetype decode_base64_lenient_into(QStringView text, char* out);
constexpr qsizetype base64_decoded_room(qsizetype units)
{
    return (units / 4) * 3 + 3;
}

// The title a merge of a conflict gets (base, local, remote, in this order).
QString merge_conflict_title(const QString& baseTitle, const QString& localTitle, const QString& remoteTitle);

// A time a peer sent, or an invalid one when it is missing or unreadable:
// such a time never wins a comparison, so its record is passed over.
QDateTime readable_peer_time(const QVariant& value);
// Both texts are readable times of the same instant.
bool same_instant(const QString& a, const QString& b);
// Both valid and `a` strictly later.
inline bool is_newer(const QDateTime& a, const QDateTime& b)
{
    return a.isValid() && b.isValid() && a > b;
}

// Milliseconds since the epoch of a time text as `parse_timestamp` reads it;
// no value when it is unreadable. The store's own form is read without the
// date parser: a batch of peer pages compares several times per record.
std::optional<qint64> time_msecs(QStringView text);
// The version a deleted page comes back with when a page below it was
// changed after the deletion: one millisecond after it. Every device that
// holds the same deletion stamps the page alike.
QString time_after_deletion(qint64 deletedAtMsecs);
// The store's own form "yyyy-MM-dd HH:mm:ss.zzz" (digits in place; not checked as a date).
bool is_canonical_time_shape(QStringView text);
inline bool is_newer(const std::optional<qint64>& a, const std::optional<qint64>& b)
{
    return a.has_value() && b.has_value() && a.value_or(0) > b.value_or(0);
}

// Logs a failed read or write of a sync method and reports it through the
// store's `error` signal as "<what>: <database text>".
void report_sync_failure(const DataStore& store, const QString& what, const QString& databaseText);

// The store's write transaction (BEGIN IMMEDIATE) that also reports its
// own failures to begin, to commit, or an abort, as `what` of `store`.
// One attachment to store: its bytes either as Base64 text (a peer's record,
// decoded only once it is known to be new) or as read from a file.
struct AttachmentWrite {
    QString id;
    QString mimeType;
    QString updatedAt;
    QString base64;
    QByteArray bytes;
};

class SyncWriteTransaction {
public:
    SyncWriteTransaction(QSqlDatabase& db, const DataStore& store, QString what);
    SyncWriteTransaction(const SyncWriteTransaction&) = delete;
    SyncWriteTransaction& operator=(const SyncWriteTransaction&) = delete;

    bool isOpen() const { return m_open; }
    bool commit();
    // Undoes everything and reports `databaseText`.
    void abort(const QString& databaseText);
    void rollback();

private:
    WriteTransaction m_transaction;
    const DataStore& m_store;
    QString m_what;
    bool m_open = false;
};

// A write statement run on the connection's own handle. Qt's driver hands
// every text to SQLite as UTF-16, which SQLite converts to the file's UTF-8
// one unit at a time: for a batch of page texts that was most of the write.
// A text is converted here instead where both conversions give the same
// bytes; values bind as the driver binds them (a null text as NULL).
class SqliteWrite {
public:
    SqliteWrite(const QSqlDatabase& db, const QString& sql);
    ~SqliteWrite();
    SqliteWrite(const SqliteWrite&) = delete;
    SqliteWrite& operator=(const SqliteWrite&) = delete;

    // Empty when the statement is ready.
    const QString& prepareError() const { return m_prepareError; }
    bool exec(const QVariantList& values, QString* error);

private:
    sqlite3* m_handle = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    QString m_prepareError;
    std::vector<QByteArray> m_bound;
};

// The agreed version with one peer, written whole over the one before: page,
// peer, time, title, text, place time, notebook, parent, depth, order.
inline constexpr auto upsert_peer_sync_sql =
    "INSERT INTO page_peer_sync (page_id, peer_id, synced_at, synced_title, synced_content_markdown, "
    "synced_place_at, synced_notebook_id, synced_parent_id, synced_depth, synced_sort_order) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(page_id, peer_id) DO UPDATE SET "
    "synced_at = excluded.synced_at, synced_title = excluded.synced_title, "
    "synced_content_markdown = excluded.synced_content_markdown, synced_place_at = excluded.synced_place_at, "
    "synced_notebook_id = excluded.synced_notebook_id, synced_parent_id = excluded.synced_parent_id, "
    "synced_depth = excluded.synced_depth, synced_sort_order = excluded.synced_sort_order";

// For one commit of a large batch: the log frames it leaves are copied into
// the database file by a connection of its own on another thread, not by
// the committing one, which would write every page of a first sync a second
// time on the window's thread. A commit stays as durable as it was: the log
// is synced at the commit (synchronous FULL), and the copy syncs the file
// before the log is written over. Smaller logs are copied as before, by the
// next commit; so are they where no second connection can open the file.
class CheckpointElsewhere {
public:
    CheckpointElsewhere(const QSqlDatabase& db, QString path);
    // Restores the connection's own checkpoints and hands a grown log over.
    ~CheckpointElsewhere();
    CheckpointElsewhere(const CheckpointElsewhere&) = delete;
    CheckpointElsewhere& operator=(const CheckpointElsewhere&) = delete;

private:
    sqlite3* m_handle = nullptr;
    QString m_path;
    int m_frames = 0;
};

// The statements of one incoming record as one unit inside the batch's
// transaction: a record is written whole or not at all.
class RecordSavepoint {
public:
    explicit RecordSavepoint(QSqlDatabase& db);
    bool begin();
    // Begins unless begun: a record that writes nothing costs nothing.
    bool ensure() { return m_open || begin(); }
    // Ends a begun savepoint, keeping its writes; true when none was begun.
    bool release();
    // Undoes a begun savepoint's writes.
    void rollback();
    QString errorText() const { return m_error; }

private:
    QSqlQuery m_begin;
    QSqlQuery m_release;
    QSqlQuery m_rollback;
    QString m_error;
    bool m_open = false;
};

// The first preparation error among `queries`, or an empty text: a batch
// whose statements cannot be prepared does not start.
QString first_prepare_error(std::initializer_list<const QSqlQuery*> queries);

// "?,?,…" with `count` placeholders.
QString sql_placeholders(qsizetype count);

// Every line of `older` is, in order, held in a line of `newer`: the newer
// text only added lines or added words to the end of lines. A line of
// `base` that `older` no longer has but `newer` still has shows that `newer`
// was not made from `older` (it kept what was removed there).
bool holds_lines_of(const QString& newer, const QString& older, const std::optional<QString>& base = std::nullopt);

} // namespace vorn::ui
