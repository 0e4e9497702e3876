#pragma once
// Free functions shared by the store's source files: timestamps, the
// database location, normalised page fields, tombstones, attachment files
// and file-name components.

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

Q_DECLARE_LOGGING_CATEGORY(lcDataStore)

struct sqlite3;

namespace vorn::ui {

// ---- The connection ----
// How long a statement waits for another connection's lock before it fails.
inline constexpr int default_busy_timeout_ms = 5000;
// The SQLite handle behind a QSQLITE connection; null for any other.
sqlite3* sqlite_handle(const QSqlDatabase& db);
// Registers the SQL functions that page search uses on a new connection.
bool register_search_functions(sqlite3* handle);
// The message of a failed statement: the database's own text when it gave
// one, else the driver's.
QString sql_error_text(const QSqlError& error);

// A write transaction begun with BEGIN IMMEDIATE: the write lock is taken
// first, waiting out the busy timeout, so reading and then writing inside it
// never fails on the lock upgrade, and what was read stays true until the
// commit. On a connection that already has a transaction open (a caller's)
// the work joins that one. Rolls back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(QSqlDatabase& db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // False when the transaction could not begin (error() says why): run
    // nothing then, the statements would not be atomic.
    bool isActive() const { return m_active; }
    // False when the commit failed (rolled back) or the transaction never
    // began; error() says why. A joined transaction commits with its owner.
    bool commit();
    void rollback();
    const QString& error() const { return m_error; }
    // The same text, under the name the older callers use.
    const QString& commitError() const { return m_error; }

private:
    QSqlDatabase& m_db;
    bool m_owned = false;
    bool m_active = false;
    QString m_error;
};

// The outcome of a read, telling a failed query from an empty result: a
// caller that gets `ok` false must not take `value` for what is stored.
template <typename T>
struct ReadResult {
    T value{};
    bool ok = true;
    QString error;

    static ReadResult failure(const QString& text)
    {
        ReadResult result;
        result.ok = false;
        result.error = text;
        return result;
    }
};

// The driver hands SQLite the byte length of a bound text or blob as an
// int: a value of 2 GiB or more would wrap and be stored cut short. Empty
// text when every bound value of `query` can be bound whole, else the
// reason.
QString unbindable_value_error(const QSqlQuery& query);
// Whether `bytes` bytes can be bound whole.
bool fits_sql_binding(qint64 bytes);
// Runs a prepared statement unless a bound value cannot be bound whole;
// `error` gets the reason when it does not run or fails.
bool exec_checked(QSqlQuery& query, QString* error);
// Lets a statement kept for reuse go of the values it last ran with. Until
// they are bound again it holds each one, and SQLite a UTF-8 copy of each
// text it converted, sized for twice the text: a kept statement that saved
// a long page held the page several times over.
void release_bound_values(QSqlQuery& query);

// ---- Timestamps: canonical UTC text "yyyy-MM-dd HH:mm:ss.zzz" ----
inline constexpr auto timestamp_format = "yyyy-MM-dd HH:mm:ss.zzz";
QString now_timestamp_utc();
// A clock in place of the system's for every time the store writes, so a
// sync test replays a seed with the same times; null restores the system's.
void set_store_clock(qint64 (*msecsSinceEpoch)());
// Canonical form, seconds form or ISO 8601; a value without a zone is UTC.
QDateTime parse_timestamp(const QString& text);
// How far ahead of this device's clock a stored or received time may lie:
// a later one is taken for a broken clock, not for a newer version.
inline constexpr qint64 max_clock_lead_ms = 24LL * 60 * 60 * 1000;
// Whether `time` lies more than `max_clock_lead_ms` after the current time.
bool is_beyond_clock_lead(const QDateTime& time);
// An update time strictly later than `previous` (when it parses and is not
// beyond the clock lead: following such a time would soon leave the form).
QString timestamp_after(const QString& previous);
// The canonical text of a time, the current time for an empty value, or the
// trimmed text when it is no time at all.
QString normalize_timestamp(const QVariant& value);
// A time in the canonical form, converted to UTC.
QString format_timestamp(const QDateTime& time);

// ---- Database location ----
QString resolve_database_path();
QString database_path_override_from_settings();
void set_database_path_override_in_settings(const QString& path);

// ---- Page fields and tombstones ----
QString normalize_title(const QVariant& value);
QString normalize_notebook_name(const QVariant& value);
// Non-empty text unchanged; otherwise a null QString, bound as SQL NULL.
QString normalize_parent_id(const QVariant& value);
QString current_device_name();
int deleted_pages_retention_limit();
// Both run on the caller's connection (inside its transaction when it has
// one) and return whether the statement succeeded.
bool upsert_deleted_page(QSqlDatabase& db, const QString& pageId, const QString& deletedAt);
// Removes tombstones older than 90 days beyond the newest `limit`; younger
// ones always stay.
bool prune_deleted_pages(QSqlDatabase& db, int limit);

// ---- Preferences in the settings store ----
int startup_page_mode();
QString startup_fixed_page_id();
QString last_viewed_page_id();
QString last_viewed_cursor_page_id();
int last_viewed_cursor_block_index();
int last_viewed_cursor_pos();
// "ui/page_tree_expansion_state/" and the SHA-256 of the trimmed scope, or
// ".../default" for an empty scope.
QString page_tree_expansion_settings_key(const QString& clientScope);
QString page_id_from_variant_map(const QVariantMap& map);
QVariantMap startup_cursor_hint(int mode, const QString& startupPageId, const QString& savedPageId,
                                int savedBlockIndex, int savedCursorPos);

// ---- Attachment files ----
QString resolve_attachments_dir();
// The same folder, not created when missing.
QString attachments_dir_path();
// The file of an attachment, or an empty path for a name that is not safe.
QString attachment_file_path_for_id(QString name);
// Drops one leading "/" and everything from the first "?".
QString normalize_attachment_id(QString id);
// Whether the id can be a file name on every platform the app runs on: no
// separators or characters Windows forbids, no control characters, not "."
// or "..", no reserved device name, no trailing dot or space.
bool is_safe_attachment_id(const QString& id);
// The key under which two ids would name the same file on a file system
// that ignores letter case.
QString attachment_file_key(const QString& id);
// Writes the whole file or nothing (save file committed at the end).
bool write_bytes_atomic(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// A file name in the attachments folder for bytes that cannot keep their
// own id (unsafe, empty, or taken by another row's file): derived from the
// old id, so a repeated run finds the same name, and safe everywhere.
QString derived_attachment_file_name(const QString& rawId);

// ---- File names and folders ----
QString sanitize_export_component(const QString& text);
bool copy_dir_recursive(const QString& source, const QString& destination);
// Creates the folder with any missing parents; the folders it creates are
// open to their owner only (0700). Folders that exist keep their mode.
bool make_private_dirs(const QString& path);
// Creates an empty file open to its owner only (0600) when there is none;
// a file that exists keeps its mode. False when it cannot be created.
bool create_private_file(const QString& path);
// True when both paths name the same existing file or folder (through
// symlinks, "..", and letter case where the file system ignores it).
bool same_existing_path(const QString& a, const QString& b);
// True when `path` is `folder` or lies inside it (both resolved).
bool path_is_inside(const QString& path, const QString& folder);

} // namespace vorn::ui
