/*
 * Building blocks for syncing pages: hashing their fields, decoding base64, reading and comparing
 * times, merging titles and line edits, and writing to SQLite. Times go through time_msecs, which
 * reads the canonical form itself and leaves other forms to parse_timestamp. A
 * SyncWriteTransaction reports its failures through the store's error signal, while
 * RecordSavepoint and SqliteWrite hand back error text. A savepoint undoes one record inside the
 * open transaction. CheckpointElsewhere must exist before the commit it watches, since its hook
 * counts the log frames and its destructor acts on that count.
 */
#include "datastore_sync.h"

#include "DataStore.h"
#include "datastore_shared.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QSqlError>

#include <array>

#include <sqlite3.h>

namespace vorn::ui {

namespace {

bool env_set(const char* name)
{
    // The value is not looked at: VORN_DEBUG_SYNC=0 switches the output on as well.
    return qEnvironmentVariableIsSet(name);
}

// `line` with words after it, or as it is. Its last word must end where
// the longer line's next word starts: "w1" does not hold in "w17", a word
// typed elsewhere that only starts alike, which taken as held would be lost.
bool line_held_in(const QString& longer, const QString& line)
{
    if (!longer.startsWith(line))
        return false;
    // Nothing follows the line here, or it has no last word to check. The early return also keeps
    // back() and at() below within range.
    if (line.isEmpty() || longer.size() == line.size())
        return true;
    auto inWord = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    // Held when at least one side of the cut is not a word character: "w1" is held in "w1 x" (a
    // space follows) but not in "w17" ('1' meets '7').
    return !inWord(line.back()) || !inWord(longer.at(line.size()));
}

} // namespace

bool sync_profile_enabled()
{
    return env_set("VORN_DEBUG_SYNC") || env_set("VORN_PROFILE_SYNC");
}

bool sync_conflict_debug_enabled()
{
    return env_set("VORN_DEBUG_SYNC") || env_set("VORN_DEBUG_SYNC_CONFLICTS");
}

bool sync_attachment_debug_enabled()
{
    return env_set("VORN_DEBUG_ATTACHMENTS") || env_set("VORN_DEBUG_SYNC");
}

// Hashes the six fields in a fixed order with a line feed between them: title "A", content "B",
// ids "n" and "p", depth 0 and order 3 give the MD5 of "A\nB\nn\np\n0\n3". Changing the order, the
// separator or the number format changes the hash of unchanged pages, so they no longer match
// hashes made before.
QString page_content_hash_utf8(const QByteArray& title, const QByteArray& content, const QByteArray& notebookId,
                               const QByteArray& parentId, int depth, int sortOrder)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    const char lineFeed = '\n';
    hash.addData(title);
    hash.addData(QByteArrayView(&lineFeed, 1));
    hash.addData(content);
    hash.addData(QByteArrayView(&lineFeed, 1));
    hash.addData(notebookId);
    hash.addData(QByteArrayView(&lineFeed, 1));
    hash.addData(parentId);
    hash.addData(QByteArrayView(&lineFeed, 1));
    hash.addData(QByteArray::number(depth));
    hash.addData(QByteArrayView(&lineFeed, 1));
    hash.addData(QByteArray::number(sortOrder));
    return QString::fromLatin1(hash.result().toHex());
}

QString page_text_hash_utf8(const QByteArray& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

// Converts to UTF-8 first, so a page gets the same hash whether its fields arrive as QString or as
// UTF-8 bytes.
QString page_content_hash(const QString& title, const QString& content, const QString& notebookId,
                          const QString& parentId, int depth, int sortOrder)
{
    return page_content_hash_utf8(title.toUtf8(), content.toUtf8(), notebookId.toUtf8(), parentId.toUtf8(), depth,
                                  sortOrder);
}

// An empty file gives an empty array, which is a value; nullopt means the path was empty or the
// file could not be opened.
std::optional<QByteArray> read_file_bytes(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Skips every character outside the alphabet, "=" and line breaks included, and returns the number
// of bytes written. It does not check the size of `out`: the caller provides the room, as
// decode_base64_lenient does with base64_decoded_room.
qsizetype decode_base64_lenient_into(QStringView text, char* out)
{
    // Built at compile time: the six-bit value of each ASCII character, or -1 for one outside the
    // alphabet.
    static constexpr auto sextets = [] {
        std::array<qint8, 128> table{};
        table.fill(-1);
        for (int i = 0; i < 26; ++i) {
            table['A' + i] = qint8(i);
            table['a' + i] = qint8(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            table['0' + i] = qint8(52 + i);
        table['+'] = 62;
        table['/'] = 63;
        return table;
    }();
    // Units from 128 up are turned away before the lookup, which would otherwise read past the
    // table.
    const auto sextet = [](char16_t unit) { return unit < 128 ? int(sextets[unit]) : -1; };

    char* o = out;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    quint32 group = 0;
    int filled = 0;
    while (p != end) {
        // Whole groups of four alphabet characters, the usual case, at once.
        if (filled == 0) {
            // Runs only between groups, when no sextets are pending. "TWFu" is 19, 22, 5, 46 and
            // gives the bytes of "Man".
            while (end - p >= 4) {
                const int a = sextet(p[0]), b = sextet(p[1]), c = sextet(p[2]), d = sextet(p[3]);
                // One negative value makes the OR negative, so a single test covers all four. `p`
                // has not moved, and the loop below takes these characters one at a time until a
                // group is complete again.
                if ((a | b | c | d) < 0)
                    break;
                const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
                o[0] = char(v >> 16);
                o[1] = char(v >> 8);
                o[2] = char(v);
                o += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        const int s = sextet(*p++);
        if (s < 0)
            continue;
        group = group << 6 | quint32(s);
        if (++filled == 4) {
            o[0] = char(group >> 16);
            o[1] = char(group >> 8);
            o[2] = char(group);
            o += 3;
            group = 0;
            filled = 0;
        }
    }
    // A short last group: two sextets hold one byte, three hold two, and the spare low bits are
    // dropped. "TQ==" leaves 19 and 16, so the group is 1232 and 1232 >> 4 is 77, "M". A single
    // leftover sextet is less than a byte and yields nothing.
    if (filled == 2) {
        *o++ = char(group >> 4);
    } else if (filled == 3) {
        *o++ = char(group >> 10);
        *o++ = char(group >> 2);
    }
    return o - out;
}

QByteArray decode_base64_lenient(QStringView text)
{
    // The array is sized for the most the text can yield, then cut to what was written; skipped
    // characters and padding make the result shorter.
    QByteArray out(base64_decoded_room(text.size()), Qt::Uninitialized);
    out.truncate(decode_base64_lenient_into(text, out.data()));
    return out;
}

QString merge_conflict_title(const QString& baseTitle, const QString& localTitle, const QString& remoteTitle)
{
    // A side without a title is a page that side deleted (a stored title is
    // never empty): the other side's title is the only one.
    if (localTitle.trimmed().isEmpty() != remoteTitle.trimmed().isEmpty())
        return normalize_title(localTitle.trimmed().isEmpty() ? remoteTitle : localTitle);
    // Three-way merge on the normalised titles: a side equal to the base did not change, so the
    // other side wins. With base "A", local "A" and remote "C" give "C", while local "B" and
    // remote "C" give "B | C".
    const QString base = normalize_title(baseTitle);
    const QString local = normalize_title(localTitle);
    const QString remote = normalize_title(remoteTitle);
    if (remote == local)
        return local;
    if (local == base)
        return remote;
    if (remote == base)
        return local;
    // Concatenated, never formatted: a "%1" inside a title is text.
    return local + QStringLiteral(" | ") + remote;
}

// An invalid time stands for a missing or blank value, so callers must check isValid() before
// using the result.
QDateTime readable_peer_time(const QVariant& value)
{
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return {};
    return parse_timestamp(text);
}

bool same_instant(const QString& a, const QString& b)
{
    const std::optional<qint64> first = time_msecs(a);
    const std::optional<qint64> second = time_msecs(b);
    // A time that cannot be read equals nothing, not even the same unreadable text.
    return first && second && *first == *second;
}

QString time_after_deletion(qint64 deletedAtMsecs)
{
    // One millisecond is the smallest step the canonical form can show, so the result sorts just
    // after the deletion: 1000 gives "1970-01-01 00:00:01.001".
    return format_timestamp(QDateTime::fromMSecsSinceEpoch(deletedAtMsecs + 1, Qt::UTC));
}

// Checks only the layout, not the ranges: "2024-99-99 99:99:99.999" passes here and is turned down
// by the date check in time_msecs.
bool is_canonical_time_shape(QStringView text)
{
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() != 23)
        return false;
    for (int i = 0; i < 23; ++i) {
        const char16_t c = text[i].unicode();
        // A 'd' in the shape stands for one ASCII digit; any other character must match exactly.
        if (kShape[i] == 'd' ? (c < u'0' || c > u'9') : c != char16_t(kShape[i]))
            return false;
    }
    return true;
}

std::optional<qint64> time_msecs(QStringView text)
{
    // Any other form takes the slower general parser. Text in canonical shape never does, so an
    // impossible date in that shape gives nullopt at once.
    if (!is_canonical_time_shape(text)) {
        const QDateTime parsed = parse_timestamp(text.trimmed().toString());
        if (!parsed.isValid())
            return std::nullopt;
        return parsed.toMSecsSinceEpoch();
    }
    // Needs no digit check, because the shape test has already proved these positions to be
    // digits.
    auto number = [&](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i)
            value = value * 10 + (text[i].unicode() - u'0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2), ms = number(20, 3);
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, ms))
        return std::nullopt;
    constexpr qint64 kEpochJulianDay = 2440588;
    const qint64 days = QDate(year, month, day).toJulianDay() - kEpochJulianDay;
    // `days` is 64-bit, which keeps the whole sum from overflowing an int. "1970-01-02
    // 00:00:01.500" is day 1: 1440 minutes * 60000 + 1000 + 500 = 86401500.
    return ((days * 24 + hour) * 60 + minute) * 60000 + qint64(second) * 1000 + ms;
}

void report_sync_failure(const DataStore& store, const QString& what, const QString& databaseText)
{
    qCWarning(lcDataStore).noquote() << "DataStore:" << what + QLatin1Char(':') << databaseText;
    // Signals are not const; a const sync method still reports its failure.
    emit const_cast<DataStore&>(store).error(what + QStringLiteral(": ") + databaseText);
}

SyncWriteTransaction::SyncWriteTransaction(QSqlDatabase& db, const DataStore& store, QString what)
    : m_transaction(db), m_store(store), m_what(std::move(what))
{
    // A failed begin is reported here, once; commit() then returns false without a second report.
    m_open = m_transaction.isActive();
    if (!m_open)
        report_sync_failure(m_store, m_what, m_transaction.error());
}

bool SyncWriteTransaction::commit()
{
    if (!m_open)
        return false;
    // Cleared before the attempt, so a later rollback() or abort() does not touch a transaction
    // that has already ended.
    m_open = false;
    if (m_transaction.commit())
        return true;
    report_sync_failure(m_store, m_what, m_transaction.error());
    return false;
}

void SyncWriteTransaction::abort(const QString& databaseText)
{
    // Rolls back before reporting, so whatever is connected to the error signal does not run
    // inside the failed transaction. The report goes out even when nothing was open.
    rollback();
    report_sync_failure(m_store, m_what, databaseText);
}

void SyncWriteTransaction::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    m_transaction.rollback();
}

namespace {

// Whether Qt's conversion of `text` to UTF-8 gives the bytes SQLite's own
// would store. Well-formed UTF-16 has one UTF-8 form; SQLite drops a leading
// U+FEFF as a byte order mark, and Qt writes '?' for a lone surrogate where
// SQLite writes other bytes. Surrogates are rare in a page (a pair for each
// emoji): only a text holding one is checked whole.
bool converts_as_sqlite(QStringView text)
{
    if (text.startsWith(QChar(0xFEFF)))
        return false;
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    bool surrogate = false;
    // Tests blocks of 64 units without branching inside a block and stops after the first that
    // holds a surrogate. A text of 130 units takes two blocks, and the loop below checks the last
    // two units.
    for (; i + 64 <= size && !surrogate; i += 64) {
        unsigned any = 0;
        for (int k = 0; k < 64; ++k)
            any |= unsigned((units[i + k] & 0xF800) == 0xD800);
        surrogate = any != 0;
    }
    // The mask matches 0xD800 to 0xDFFF, both halves of a pair: 0xD83D & 0xF800 is 0xD800.
    for (; i < size && !surrogate; ++i)
        surrogate = (units[i] & 0xF800) == 0xD800;
    return !surrogate || text.isValidUtf16();
}

} // namespace

// A failed prepare is kept as text and handed out by each exec(). The statement belongs to the
// connection's handle, so the connection must stay open for as long as this object lives.
SqliteWrite::SqliteWrite(const QSqlDatabase& db, const QString& sql) : m_handle(sqlite_handle(db))
{
    if (!m_handle) {
        m_prepareError = QStringLiteral("no open connection");
        return;
    }
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_handle, text.constData(), int(text.size()), &m_statement, nullptr) != SQLITE_OK) {
        m_prepareError = QString::fromUtf8(sqlite3_errmsg(m_handle));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

SqliteWrite::~SqliteWrite()
{
    sqlite3_finalize(m_statement);
}

// Runs the statement once with `values` bound by position. `error` must not be null and is written
// only on failure. A parameter without a value stays NULL, since the old bindings are cleared
// first; a value too many makes its bind fail, and nothing is run.
bool SqliteWrite::exec(const QVariantList& values, QString* error)
{
    if (!m_statement) {
        *error = m_prepareError;
        return false;
    }
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_bound.clear();
    int rc = SQLITE_OK;
    for (int i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
        const QVariant& value = values.at(i);
        // SQLite counts parameters from 1, the list from 0.
        const int at = i + 1;
        switch (value.typeId()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(m_statement, at);
            break;
        case QMetaType::Int:
        case QMetaType::Bool:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(m_statement, at, value.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(m_statement, at, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            // SQLITE_STATIC makes SQLite read these bytes in place, so m_bound must hold them
            // until the bindings are cleared. Its growth may move the QByteArray objects, but not
            // the bytes they point to.
            m_bound.push_back(value.toByteArray());
            const QByteArray& bytes = m_bound.back();
            rc = sqlite3_bind_blob(m_statement, at, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
            break;
        }
        default: {
            const QString text = value.toString();
            // A null string is stored as NULL, an empty one as empty text.
            if (text.isNull()) {
                rc = sqlite3_bind_null(m_statement, at);
            } else if (converts_as_sqlite(text)) {
                m_bound.push_back(text.toUtf8());
                rc = sqlite3_bind_text(m_statement, at, m_bound.back().constData(), int(m_bound.back().size()),
                                       SQLITE_STATIC);
            } else {
                // SQLite converts this text itself. It must take a copy (SQLITE_TRANSIENT) because
                // `text` ends with this case; the length is in bytes, two for each UTF-16 unit.
                rc = sqlite3_bind_text16(m_statement, at, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
            }
            break;
        }
        }
    }
    if (rc == SQLITE_OK) {
        // Rows, such as those of a RETURNING clause, are stepped over and dropped, so that the
        // statement runs to its end.
        while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    // The message is read before the calls below, which may replace it on the handle.
    if (rc != SQLITE_OK)
        *error = QString::fromUtf8(sqlite3_errmsg(m_handle));
    // The reset ends the statement, so it holds no lock between runs. The bindings go before
    // m_bound, or SQLite would be left pointing at freed bytes.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_bound.clear();
    return rc == SQLITE_OK;
}

namespace {

// SQLite's own threshold, in log frames, for a connection's checkpoints.
constexpr int kCheckpointFrames = 1000;

void checkpoint_on_own_connection(const QString& path)
{
    sqlite3* handle = nullptr;
    // Never creates the file: one removed meanwhile has nothing to copy.
    if (sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(handle, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) == SQLITE_OK) {
        // Passive: a writer or reader meanwhile is never made to wait, and
        // frames it cannot copy yet are copied by a later checkpoint.
        sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    // Reached on failure too: a failed open usually still leaves a handle to free, and closing a
    // null one does nothing. A checkpoint that did not run loses nothing, as the frames stay in
    // the log.
    sqlite3_close(handle);
}

} // namespace

CheckpointElsewhere::CheckpointElsewhere(const QSqlDatabase& db, QString path)
    : m_handle(sqlite_handle(db)), m_path(std::move(path))
{
    if (!m_handle)
        return;
    // A file held in exclusive locking mode opens on no second connection.
    sqlite3_stmt* mode = nullptr;
    // Stays false when the mode cannot be read, and the connection then keeps its automatic
    // checkpoints.
    bool shared = false;
    if (sqlite3_prepare_v2(m_handle, "PRAGMA main.locking_mode", -1, &mode, nullptr) == SQLITE_OK
        && sqlite3_step(mode) == SQLITE_ROW)
        shared = qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "normal") == 0;
    sqlite3_finalize(mode);
    if (!shared) {
        // A null handle tells the destructor that no hook was set and there is nothing to put
        // back.
        m_handle = nullptr;
        return;
    }
    // Replaces the automatic checkpoint for the commit; called only in
    // write-ahead-log mode.
    sqlite3_wal_hook(
        m_handle,
        [](void* self, sqlite3*, const char*, int frames) {
            // Each commit overwrites the count with the log's current length, so the destructor
            // sees the state after the last one. The hook holds `this`, so the object must stay at
            // its address until then.
            static_cast<CheckpointElsewhere*>(self)->m_frames = frames;
            return SQLITE_OK;
        },
        this);
}

CheckpointElsewhere::~CheckpointElsewhere()
{
    if (!m_handle)
        return;
    // Setting the automatic checkpoint replaces the hook, so SQLite no longer holds a pointer to
    // this object once it is gone.
    sqlite3_wal_autocheckpoint(m_handle, kCheckpointFrames);
    // With a threshold of 1000, a log of 1200 frames starts a checkpoint and one of 999 is left to
    // grow. The task takes its own copy of the path because it may run after this object is
    // destroyed.
    if (m_frames >= kCheckpointFrames)
        QThreadPool::globalInstance()->start([path = m_path] { checkpoint_on_own_connection(path); });
}

// The three statements are prepared once and reused for each record. They share one savepoint name
// and m_open tracks a single level, so each begin() must be ended by release() or rollback()
// before the next.
RecordSavepoint::RecordSavepoint(QSqlDatabase& db) : m_begin(db), m_release(db), m_rollback(db)
{
    m_begin.prepare(QStringLiteral("SAVEPOINT sync_record"));
    m_release.prepare(QStringLiteral("RELEASE sync_record"));
    m_rollback.prepare(QStringLiteral("ROLLBACK TO sync_record"));
}

bool RecordSavepoint::begin()
{
    m_open = m_begin.exec();
    if (!m_open)
        m_error = m_begin.lastError().text();
    return m_open;
}

bool RecordSavepoint::release()
{
    // With no savepoint open there is nothing to keep, and that counts as success.
    if (!m_open)
        return true;
    if (m_release.exec()) {
        m_open = false;
        return true;
    }
    // The text is taken before rollback(), which runs m_release again and so replaces its last
    // error.
    m_error = m_release.lastError().text();
    rollback();
    return false;
}

void RecordSavepoint::rollback()
{
    if (!m_open)
        return;
    // Undo to the savepoint, then drop it, leaving the outer transaction open.
    m_rollback.exec();
    m_release.exec();
    m_open = false;
}

// Meant for use between preparing and running, because a failed run sets lastError() too. Gives an
// empty text when every query prepared well.
QString first_prepare_error(std::initializer_list<const QSqlQuery*> queries)
{
    for (const QSqlQuery* query : queries)
        if (query->lastError().isValid())
            return query->lastError().text();
    return {};
}

// Three give "?,?,?", zero an empty text.
QString sql_placeholders(qsizetype count)
{
    QString text;
    text.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QLatin1Char('?');
    }
    return text;
}

// Whether `newer` can replace `older` without losing an edit: each line of `older` must be held,
// in the same order, by a line of its own in `newer`. Given a base, the lines `older` removed must
// be gone from `newer` as well.
bool holds_lines_of(const QString& newer, const QString& older, const std::optional<QString>& base)
{
    const QStringList ours = older.split(QLatin1Char('\n'));
    const QStringList theirs = newer.split(QLatin1Char('\n'));
    qsizetype at = 0;
    for (const QString& line : ours) {
        // Takes the earliest line that fits, which leaves the most lines for the rest. Older "a",
        // "b" is found in newer "a", "x", "b c".
        while (at < theirs.size() && !line_held_in(theirs.at(at), line))
            ++at;
        if (at == theirs.size())
            return false;
        // A matched line is used up, so two equal lines in `older` need two in `newer`.
        ++at;
    }
    // Without the base, a line that `older` deleted cannot be told from one that `newer` added.
    if (!base)
        return true;
    const QSet<QString> kept(ours.cbegin(), ours.cend());
    const QSet<QString> now(theirs.cbegin(), theirs.cend());
    // With base "a", "b", older "a" and newer "a", "b", "c", the walk above succeeds, but `older`
    // had deleted "b" and `newer` still has it, so the answer is false. Empty lines are passed
    // over.
    for (const QString& line : base->split(QLatin1Char('\n')))
        if (!line.isEmpty() && !kept.contains(line) && now.contains(line))
            return false;
    return true;
}

} // namespace vorn::ui
