/*
 * Holds the helpers the storage code shares: joining or starting a write transaction, checking and
 * releasing bound values, making and reading timestamps, pruning page tombstones, and resolving
 * the paths of the database and its attachments. Times pass through text: format_timestamp writes
 * UTC with milliseconds and parse_timestamp reads that form back, as well as looser ones. Paths
 * come from an environment variable first, then from the settings, then from the app data folder.
 * Shared state is small: the settings store and one replaceable clock, which now_timestamp_utc
 * reads.
 */
#include "datastore_shared.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <QStandardPaths>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

Q_LOGGING_CATEGORY(lcDataStore, "vorn.storage")

namespace vorn::ui {

namespace {

constexpr auto kDatabasePathKey = "storage/database_path";
constexpr auto kDeviceNameKey = "sync/device_name";
constexpr auto kRetentionKey = "sync/deleted_pages_retention";
constexpr int kRetentionDefault = 100;
// Upper bound of the stored retention count; deleted_pages_retention_limit clamps to it, so 50000
// becomes 10000 and -5 becomes 0.
constexpr int kRetentionMax = 10000;
constexpr int kTombstoneMinimumAgeDays = 90;

// Date and time read as fields and placed in UTC, never through local time:
// Qt 6.4 would otherwise take a zone-less text as local time (and shift the
// clock fields of a time that falls into a daylight-saving gap).
QDateTime utc_from_fields(const QString& text, int length, const char* timeFormat)
{
    // The size test comes first: the lengths passed in are 19 and 23, so a match guarantees that
    // index 10 exists. That position must hold the blank between date and time; a text with a "T"
    // there is left to parse_iso.
    if (text.size() != length || text.at(10) != QLatin1Char(' '))
        return {};
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QLatin1String(timeFormat));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}

QDateTime parse_iso(const QString& text)
{
    // A bare date such as "2024-03-05" stands for midnight UTC of that day.
    if (text.size() == 10) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        return date.isValid() ? QDateTime(date, QTime(0, 0), QTimeZone::utc()) : QDateTime();
    }
    // Without a designator or offset the clock fields are UTC: say so in the
    // text itself, so Qt never reads them as local time.
    const QStringView rest = QStringView(text).mid(10);
    // The search starts after the ten date characters, whose hyphens would otherwise pass for an
    // offset. "2024-03-05T07:08:09-02:00" has its own offset and becomes 09:08:09 UTC; without the
    // "-02:00" a "Z" is appended and it stays 07:08:09.
    const bool hasZone = rest.endsWith(QLatin1Char('Z')) || rest.contains(QLatin1Char('+'))
        || rest.contains(QLatin1Char('-'));
    const QDateTime parsed = QDateTime::fromString(hasZone ? text : text + QLatin1Char('Z'), Qt::ISODateWithMs);
    return parsed.isValid() ? parsed.toUTC() : QDateTime();
}

// Creates the parent folder, not the file itself. The result of the creation is not passed on, so
// a failure first shows when the path is used.
QString absolute_with_folder(const QString& path)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    make_private_dirs(QFileInfo(absolute).absolutePath());
    return absolute;
}

QString app_data_folder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    make_private_dirs(folder);
    return folder;
}

bool is_reserved_device_name(const QString& id)
{
    // Windows reserves these names with any extension and trailing blanks.
    QString stem = id.section(QLatin1Char('.'), 0, 0);
    // "con .txt" gives the stem "con ", which becomes "CON" once the blank is cut and the letters
    // are raised.
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"),
                                      QStringLiteral("CONOUT$")};
    if (plain.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar last = stem.at(3);
        // Besides COM0 to COM9 and LPT0 to LPT9, the superscript digits one, two and three count,
        // since Windows treats them as digits in these names.
        return (last >= QLatin1Char('0') && last <= QLatin1Char('9')) || last == QChar(0x00B9)
            || last == QChar(0x00B2) || last == QChar(0x00B3);
    }
    return false;
}

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

// Creates the folder and its missing parents with access for the owner alone. Folders that exist
// already keep their permissions, so a folder the user chose is not changed.
bool make_private_dirs(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // Climbs until something exists and prepends what is missing, so parents are made before their
    // children. With only /a present, /a/b/c gives the list /a/b, /a/b/c. The parent test ends the
    // climb at a root.
    for (QString at = absolute; !at.isEmpty() && !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& folder : std::as_const(missing)) {
        // mkdir also fails when another process made the folder in the meantime; that counts as
        // success as long as a folder is there.
        if (!QDir().mkdir(folder) && !QFileInfo(folder).isDir())
            return false;
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Covers the case where nothing was missing but the path names a file, which yields false.
    return QFileInfo(absolute).isDir();
}

// Creates an empty file whose owner-only permissions are given at creation, so there is no moment
// with wider access. An existing file is reported as success with its content and permissions
// unchanged.
bool create_private_file(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo::exists(path))
        return true;
    QFile file(path);
    // NewOnly: a file another process made meanwhile is left as it is.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QFileInfo::exists(path);
    file.close();
    return true;
}

sqlite3* sqlite_handle(const QSqlDatabase& db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The type name is compared before the cast because the variant holds a raw pointer whose type
    // depends on the driver; another driver's handle yields null here.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // constData points at the stored pointer, not at the database, hence the extra dereference.
    return *static_cast<sqlite3* const*>(handle.constData());
}

QString sql_error_text(const QSqlError& error)
{
    const QString database = error.databaseText();
    return database.isEmpty() ? error.text() : database;
}

// Joins a transaction already open on the connection, or starts one and owns it. When neither
// works the object stays inactive with m_error set, and commit returns false.
WriteTransaction::WriteTransaction(QSqlDatabase& db) : m_db(db)
{
    // SQLite turns autocommit off while a transaction is open, and a second BEGIN would fail, so
    // the work becomes part of the open one.
    if (sqlite3* handle = sqlite_handle(db); handle && !sqlite3_get_autocommit(handle)) {
        m_active = true;
        return;
    }
    QSqlQuery begin(db);
    // IMMEDIATE takes the write lock now. A plain BEGIN would put that off to the first write,
    // where a busy database could fail the work after its reads were done.
    if (begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        m_owned = true;
        m_active = true;
        return;
    }
    m_error = sql_error_text(begin.lastError());
}

WriteTransaction::~WriteTransaction()
{
    // Undoes an owned transaction that was not committed, for instance on an early return. After
    // commit m_owned is false and this has no effect on the database.
    rollback();
}

bool WriteTransaction::commit()
{
    if (!m_active)
        return false;
    m_active = false;
    // A joined transaction is not committed here: true means only that this part is finished, and
    // the outer owner still decides whether it is kept.
    if (!m_owned)
        return true;
    m_owned = false;
    if (m_db.commit())
        return true;
    // The error text is taken before the rollback, which may replace the connection's last error.
    // The rollback is needed because a failed COMMIT can leave the transaction open.
    m_error = sql_error_text(m_db.lastError());
    m_db.rollback();
    return false;
}

void WriteTransaction::rollback()
{
    // For a joined transaction this clears the flag and undoes nothing, so the outer owner must
    // roll back when the work has failed.
    m_active = false;
    if (m_owned) {
        m_owned = false;
        m_db.rollback();
    }
}

bool fits_sql_binding(qint64 bytes)
{
    // SQLite's plain bind functions take the length as an int, so 2147483647 bytes is the largest
    // value accepted.
    return bytes >= 0 && bytes <= INT_MAX;
}

QString unbindable_value_error(const QSqlQuery& query)
{
    const QVariantList values = query.boundValues();
    // Strings count two bytes per UTF-16 unit: 1073741823 units make 2147483646 bytes and fit, one
    // more makes 2147483648 and does not. Values of other types count as 0 and pass.
    for (const QVariant& value : values) {
        qint64 bytes = 0;
        if (value.metaType() == QMetaType::fromType<QString>())
            bytes = qint64(static_cast<const QString*>(value.constData())->size()) * qint64(sizeof(QChar));
        else if (value.metaType() == QMetaType::fromType<QByteArray>())
            bytes = static_cast<const QByteArray*>(value.constData())->size();
        if (!fits_sql_binding(bytes))
            return QStringLiteral("a value of %1 bytes is too large to store").arg(bytes);
    }
    return {};
}

// Runs the prepared query unless a bound value is too large, in which case the database is not
// touched. `error` is written only on failure, so a caller must not read it as a sign of success.
bool exec_checked(QSqlQuery& query, QString* error)
{
    QString reason = unbindable_value_error(query);
    if (reason.isEmpty()) {
        if (query.exec())
            return true;
        reason = sql_error_text(query.lastError());
    }
    if (error)
        *error = reason;
    return false;
}

// Lets go of large texts held by a query that is kept for reuse. The query stays prepared, and its
// values must be bound again before the next run.
void release_bound_values(QSqlQuery& query)
{
    // The count is taken once, before the loop overwrites the values; null variants replace Qt's
    // own references to them.
    const qsizetype count = query.boundValues().size();
    for (qsizetype i = 0; i < count; ++i)
        query.bindValue(int(i), QVariant());
    const QSqlResult* result = query.result();
    const QVariant handle = result ? result->handle() : QVariant();
    // The SQLite statement keeps its bindings separately, and resetting it does not clear them, so
    // they are dropped here as well.
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3_stmt*") == 0) {
        if (sqlite3_stmt* statement = *static_cast<sqlite3_stmt* const*>(handle.constData()))
            sqlite3_clear_bindings(statement);
    }
}

// Gives UTC text of fixed width, such as "2024-03-05 07:08:09.045". For years of four digits the
// order of the texts is the order of the times, which lets SQL compare them directly, as
// prune_deleted_pages does.
QString format_timestamp(const QDateTime& time)
{
    // Written digit by digit for the years of four digits (every time a
    // write stamps): Qt's formatter parses the pattern at each call.
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    if (!date.isValid() || !clock.isValid() || date.year() < 1000 || date.year() > 9999)
        return utc.toString(QLatin1String(timestamp_format));
    char16_t text[23];
    // Fills the digits from right to left and pads with zeros: put(5, 3, 2) writes "3" at index 6
    // and "0" at index 5.
    auto put = [&](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, date.year(), 4);
    text[4] = u'-';
    put(5, date.month(), 2);
    text[7] = u'-';
    put(8, date.day(), 2);
    text[10] = u' ';
    put(11, clock.hour(), 2);
    text[13] = u':';
    put(14, clock.minute(), 2);
    text[16] = u':';
    put(17, clock.second(), 2);
    text[19] = u'.';
    put(20, clock.msec(), 3);
    return QString(reinterpret_cast<const QChar*>(text), 23);
}

namespace {
// Null means the system clock.
qint64 (*g_storeClock)() = nullptr;
}

void set_store_clock(qint64 (*msecsSinceEpoch)())
{
    g_storeClock = msecsSinceEpoch;
}

QString now_timestamp_utc()
{
    if (g_storeClock)
        return format_timestamp(QDateTime::fromMSecsSinceEpoch(g_storeClock(), Qt::UTC));
    return format_timestamp(QDateTime::currentDateTimeUtc());
}

QDateTime parse_timestamp(const QString& text)
{
    // The form every local write stores, read field by field: Qt's parser
    // costs more than the rest of a small save's bookkeeping.
    if (text.size() == 23) {
        const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
        bool digits = true;
        auto field = [&](int at, int length) {
            int value = 0;
            for (int i = at; i < at + length; ++i) {
                // Once cleared, the flag stays false. The number computed from such characters is
                // meaningless but is not used, because the flag is tested before the date is
                // built.
                digits = digits && u[i] >= u'0' && u[i] <= u'9';
                value = value * 10 + int(u[i] - u'0');
            }
            return value;
        };
        const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
        const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2), msec = field(20, 3);
        if (digits && u[4] == u'-' && u[7] == u'-' && u[10] == u' ' && u[13] == u':' && u[16] == u':'
            && u[19] == u'.') {
            const QDate date(year, month, day);
            const QTime time(hour, minute, second, msec);
            if (date.isValid() && time.isValid())
                return QDateTime(date, time, QTimeZone::utc());
        }
    }
    // Reached when the quick reading did not apply or failed. The stricter blank-separated forms
    // are tried before parse_iso, which accepts the widest range; an invalid QDateTime means no
    // form matched.
    QDateTime result = utc_from_fields(text, 23, "HH:mm:ss.zzz");
    if (result.isValid())
        return result;
    result = utc_from_fields(text, 19, "HH:mm:ss");
    if (result.isValid())
        return result;
    return parse_iso(text);
}

// Gives a stamp later than `previous`, so that a new version sorts after the one it replaces even
// when the clock has not moved or was set back.
QString timestamp_after(const QString& previous)
{
    // Goes through the text form so that a replaced clock is respected and the time is cut to the
    // milliseconds that are stored.
    QDateTime now = parse_timestamp(now_timestamp_utc());
    if (!now.isValid())
        now = QDateTime::currentDateTimeUtc();
    const QDateTime prev = parse_timestamp(previous);
    // With now at 10:00:00.000 and a previous 10:00:00.500 the result is 10:00:00.501. A previous
    // time too far ahead is ignored, or one wrong clock would drag later stamps along with it.
    if (prev.isValid() && prev >= now && !is_beyond_clock_lead(prev))
        now = prev.addMSecs(1);
    return format_timestamp(now);
}

bool is_beyond_clock_lead(const QDateTime& time)
{
    // Measured against the system clock even when set_store_clock has put another one in place. An
    // invalid time is not beyond the lead.
    return time.isValid() && time.toMSecsSinceEpoch() > QDateTime::currentMSecsSinceEpoch() + max_clock_lead_ms;
}

QString normalize_timestamp(const QVariant& value)
{
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return now_timestamp_utc();
    const QDateTime parsed = parse_timestamp(text);
    if (parsed.isValid())
        return format_timestamp(parsed);
    // Text that no parser understands is kept, trimmed, rather than replaced by the current time.
    return text;
}

QString database_path_override_from_settings()
{
    QSettings settings;
    return settings.value(QLatin1String(kDatabasePathKey)).toString();
}

void set_database_path_override_in_settings(const QString& path)
{
    QSettings settings;
    // A blank path removes the key, so that resolve_database_path falls back to the app data
    // folder.
    if (path.trimmed().isEmpty())
        settings.remove(QLatin1String(kDatabasePathKey));
    else
        settings.setValue(QLatin1String(kDatabasePathKey), path);
}

QString resolve_database_path()
{
    const QString fromEnv = qEnvironmentVariable("VORN_DB_PATH");
    if (!fromEnv.isEmpty())
        return absolute_with_folder(fromEnv);
    const QString fromSettings = database_path_override_from_settings();
    if (!fromSettings.isEmpty())
        return absolute_with_folder(fromSettings);
    return app_data_folder() + QStringLiteral("/vorn.db");
}

QString normalize_title(const QVariant& value)
{
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? QStringLiteral("Untitled") : text;
}

QString normalize_notebook_name(const QVariant& value)
{
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? QStringLiteral("Untitled Notebook") : text;
}

QString normalize_parent_id(const QVariant& value)
{
    const QString text = value.toString();
    // Turns an empty id into a null QString, which Qt binds as SQL NULL, the form of a page
    // without a parent. Unlike titles, the id is not trimmed.
    return text.isEmpty() ? QString() : text;
}

QString current_device_name()
{
    QSettings settings;
    const QString name = settings.value(QLatin1String(kDeviceNameKey)).toString().trimmed();
    return name.isEmpty() ? QStringLiteral("This Device") : name;
}

int deleted_pages_retention_limit()
{
    QSettings settings;
    const int value = settings.value(QLatin1String(kRetentionKey), kRetentionDefault).toInt();
    // A stored value that is not a number reads as 0, with which prune_deleted_pages goes by age
    // alone.
    return std::clamp(value, 0, kRetentionMax);
}

bool upsert_deleted_page(QSqlDatabase& db, const QString& pageId, const QString& deletedAt)
{
    // An empty id is reported as success without writing a row.
    if (pageId.isEmpty())
        return true;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO deleted_pages (page_id, deleted_at) VALUES (?, ?) "
                                 "ON CONFLICT(page_id) DO UPDATE SET deleted_at = excluded.deleted_at"));
    query.addBindValue(pageId);
    query.addBindValue(deletedAt);
    return query.exec();
}

bool prune_deleted_pages(QSqlDatabase& db, int limit)
{
    // A tombstone younger than the retention age is kept whatever the count:
    // a peer that has not seen it yet would otherwise send the page back.
    const QString cutoff =
        format_timestamp(QDateTime::currentDateTimeUtc().addDays(-kTombstoneMinimumAgeDays));
    QSqlQuery query(db);
    // Without a count to keep, age alone decides.
    if (limit < 1) {
        query.prepare(QStringLiteral("DELETE FROM deleted_pages WHERE deleted_at < ?"));
        query.addBindValue(cutoff);
        return query.exec();
    }
    // A row goes only when it is both past the cutoff and outside the newest `limit` rows. With
    // 130 rows, a limit of 100 and 20 rows past the cutoff, those 20 go and 110 stay. Ordering by
    // page_id as well settles which rows stay when times are equal.
    query.prepare(QStringLiteral("DELETE FROM deleted_pages WHERE deleted_at < ? AND page_id NOT IN ("
                                 "SELECT page_id FROM deleted_pages "
                                 "ORDER BY deleted_at DESC, page_id DESC LIMIT ?)"));
    query.addBindValue(cutoff);
    query.addBindValue(limit);
    return query.exec();
}

// Works out the folder without creating it. Unless it has its own variable, it lies beside the
// database, looked up in the same order as resolve_database_path, so the two must change together.
QString attachments_dir_path()
{
    QString folder = qEnvironmentVariable("VORN_ATTACHMENTS_DIR");
    if (folder.isEmpty()) {
        QString database = qEnvironmentVariable("VORN_DB_PATH");
        if (database.isEmpty())
            database = database_path_override_from_settings();
        if (!database.isEmpty())
            folder = QFileInfo(QFileInfo(database).absoluteFilePath()).absolutePath()
                + QStringLiteral("/attachments");
        else
            folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                + QStringLiteral("/attachments");
    }
    return QFileInfo(folder).absoluteFilePath();
}

QString resolve_attachments_dir()
{
    const QString absolute = attachments_dir_path();
    make_private_dirs(absolute);
    return absolute;
}

// Reduces a request path to the id: "/abc.png?w=200" becomes "abc.png". One leading slash is
// removed; a second one stays and makes is_safe_attachment_id refuse the id.
QString normalize_attachment_id(QString id)
{
    if (id.startsWith(QLatin1Char('/')))
        id.remove(0, 1);
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    if (query >= 0)
        id.truncate(query);
    return id;
}

bool is_safe_attachment_id(const QString& id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c))
            return false;
    }
    // Windows drops trailing dots and blanks from file names, so "a.png." and "a.png" would end up
    // as one file.
    if (id.endsWith(QLatin1Char('.')) || id.endsWith(QLatin1Char(' ')))
        return false;
    return !is_reserved_device_name(id);
}

QString attachment_file_key(const QString& id)
{
    // Ids that differ only in case share a key, as they would share a file on a file system that
    // ignores case.
    return id.toCaseFolded();
}

// Returns an empty path for an id that is refused, which write_bytes_atomic in turn rejects. The
// attachments folder is created as a side effect, once the id has passed.
QString attachment_file_path_for_id(QString name)
{
    const QString id = normalize_attachment_id(std::move(name));
    if (!is_safe_attachment_id(id))
        return {};
    return resolve_attachments_dir() + QLatin1Char('/') + id;
}

bool write_bytes_atomic(const QString& path, const QByteArray& bytes, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no attachments folder"));
    // QSaveFile writes to a temporary file and puts it in place at commit, so an earlier file at
    // this path stays whole if a step before that fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QString derived_attachment_file_name(const QString& rawId)
{
    const QByteArray digest = QCryptographicHash::hash(rawId.toUtf8(), QCryptographicHash::Sha256).toHex();
    // The same id gives the same name on every run. The first 32 hex digits keep 128 bits of the
    // hash, and the name has 51 characters however long the id is.
    return QStringLiteral("skipped-attachment-") + QString::fromLatin1(digest.left(32));
}

QString sanitize_export_component(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString out;
    out.reserve(trimmed.size());
    // A run of dropped characters becomes one blank: "a/b: c" gives "a b c". Characters are tested
    // one UTF-16 unit at a time, so those made of surrogate pairs are dropped too.
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        const bool asciiAlnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        const bool kept = asciiAlnum || u == '-' || u == '.' || u == '_'
            || (u >= 0x80 && !c.isSurrogate() && c.isLetterOrNumber());
        if (kept)
            out.append(c);
        else if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')))
            out.append(QLatin1Char(' '));
    }
    out = out.trimmed();
    // Cutting the dots can expose a blank, which the next loop removes: "notes ..." becomes "notes
    // " and then "notes". The result can be empty when nothing usable was left.
    while (out.endsWith(QLatin1Char('.')))
        out.chop(1);
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        return {};
    return out;
}

// Merges the source tree into the destination, replacing files of the same name and leaving others
// there. A missing source counts as success; a failure stops at once and leaves what was copied so
// far.
bool copy_dir_recursive(const QString& source, const QString& destination)
{
    const QDir sourceDir(source);
    if (!sourceDir.exists())
        return true;
    // Without this test, copying a folder onto itself would remove each file as its own target
    // before reading it.
    if (same_existing_path(source, destination))
        return true;
    if (!QDir().mkpath(destination))
        return false;
    // Hidden entries too: an attachment whose id starts with a dot is a file
    // like any other and must survive a move.
    const QFileInfoList entries =
        sourceDir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString target = destination + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copy_dir_recursive(entry.absoluteFilePath(), target))
                return false;
            continue;
        }
        // QFile::copy does not overwrite, so an existing target has to go first.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            return false;
        if (!QFile::copy(entry.absoluteFilePath(), target))
            return false;
    }
    return true;
}

bool same_existing_path(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    std::error_code ec;
    // Compares the identity of the files, not their names, so a link or another spelling of the
    // same path matches. If either path is missing, the result is false.
    const bool same = std::filesystem::equivalent(fs_path(a), fs_path(b), ec);
    return !ec && same;
}

bool path_is_inside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty() || !QFileInfo::exists(folder))
        return false;
    const QFileInfo info(path);
    // An existing path has its links resolved, so it is judged by where it really lies. One that
    // does not exist yet has no canonical form and is only cleaned of "." and ".." before the
    // climb.
    QString current = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    // Climbs parent by parent, passing over those that do not exist yet, until one is the folder
    // itself. The path counts as inside when it is the folder, and the climb ends at the root,
    // whose parent is itself.
    while (true) {
        if (QFileInfo::exists(current) && same_existing_path(current, folder))
            return true;
        const QString parent = QFileInfo(current).path();
        if (parent == current || parent.isEmpty())
            return false;
        current = parent;
    }
}

} // namespace vorn::ui
