// Pages from a peer: each record of a batch is passed over, recorded as a
// conflict, found unchanged or written, all in one transaction, with the
// change signals after the commit.

#include "DataStore.h"

#include "PageSyncDelta.h"
#include "TextDiff.h"
#include "datastore_schema.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "page_store_support.h"
#include "sync_trace.h"
#include "three_way_merge.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace vorn::ui {

namespace {

constexpr int kPreloadChunk = 500;

// A page text as read (UTF-8) or as received, converted only when the other
// form is needed: most records of a large batch only compare texts.
class PageText {
public:
    static PageText fromUtf8(const QByteArray& bytes)
    {
        PageText t;
        t.m_utf8 = bytes;
        t.m_hasUtf8 = true;
        t.m_hasText = false;
        return t;
    }
    static PageText fromText(const QString& text)
    {
        PageText t;
        t.m_text = text_or_empty(text);
        t.m_hasText = true;
        return t;
    }
    const QString& text() const
    {
        if (!m_hasText) {
            m_text = text_or_empty(QString::fromUtf8(m_utf8));
            m_hasText = true;
        }
        return m_text;
    }
    // Compared in place: a batch of unchanged pages makes no copy of either.
    bool equals(const QString& other) const
    {
        return m_hasText ? m_text == other : QAnyStringView::equal(QUtf8StringView(m_utf8), other);
    }
    QByteArray utf8() const { return m_hasUtf8 ? m_utf8 : m_text.toUtf8(); }
    qsizetype utf8Size() const { return m_hasUtf8 ? m_utf8.size() : utf8_length(m_text); }

private:
    mutable QString m_text = QStringLiteral("");
    mutable bool m_hasText = true;
    QByteArray m_utf8;
    bool m_hasUtf8 = false;
};

// Where a page stands in the tree: the fields a move changes.
struct Place {
    QString notebookId;
    QString parentId;
    int depth = 0;
    int sortOrder = 0;
    bool operator==(const Place&) const = default;
};

// A stored page as the apply loop sees it.
struct PageRow {
    bool exists = false;
    QString updatedAt;
    QString title;
    PageText content;
    QString createdBy;
    QString lastUpdatedBy;
    QString lastSyncedAt;
    QString lastSyncedTitle;
    // Read when a conflict or a rebase needs it.
    std::optional<QString> lastSyncedContent;
    // The synced text is stored as a reference to the page's own text, so
    // it is that text without a read; only as read before the batch.
    bool syncedTextIsContent = false;
    // The synced state is the current version. Its time, title and text are
    // always written together, so time and title tell it without reading
    // the second copy of the text.
    bool syncedIsCurrent = false;
    // The synced version's place; not known for one synced without it.
    std::optional<Place> lastSyncedPlace;
    // The version last sent from here; its time is empty when none was.
    QString lastSentAt;
    QString lastSentTitle;
    Place lastSentPlace;
    QString notebookId;
    QString parentId;
    int depth = 0;
    int sortOrder = 0;
    // When the title and the place last changed; each falls back to the
    // version's time when not known.
    QString titleUpdatedAt;
    QString placeUpdatedAt;
    // The version this page last took whole from a peer without being shown
    // to go on from its own text ('' for none): its text goes on from no
    // version held before that one.
    QString wentOnFrom;
};

struct ConflictRow {
    bool exists = false;
    QString baseUpdatedAt;
    QString baseTitle;
    QString baseContent;
    QString localUpdatedAt;
    QString remoteUpdatedAt;
    QString localTitle;
    QString localContent;
    QString localDeviceName;
    QString remoteDeviceName;
    QString remoteTitle;
    // When the remote side's title was set; empty when not known.
    QString remoteTitleUpdatedAt;
    QString remoteContent;
    // The peer the remote side came from; empty when not known.
    QString remoteDeviceId;
    // The remote side is known to be made on the base (the local side,
    // made here, descends from every text this device held).
    bool baseProven = false;
    // The user here asked for a merge that keeps both forms of a line and
    // has not accepted its text yet.
    bool mergeAwaits = false;
};

// A version this device and a peer both hold: the base of the conflict test
// for records from that peer.
struct Base {
    QString updatedAt;
    QString title;
    QString content;
    // Not known for a version agreed before places were kept with it.
    std::optional<Place> place;
};

// The base of a page's journal row: the version its pending change starts from.
struct JournalBase {
    QString updatedAt;
    QString content;
};

// One incoming record, read and normalised.
struct Incoming {
    QString pageId;
    QString notebookId;
    QString updatedAt;
    std::optional<qint64> time;
    QString title;
    QString createdBy;
    QString lastUpdatedBy;
    QString remoteDeviceName;
    QString parentId; // null for a top-level page
    // The version the sender made its version on; empty when the record
    // names none (a manifest answer, or a record of an older peer).
    QString baseUpdatedAt;
    bool namesBase = false;
    // The hash of the text the sender made its version on; empty when the
    // record names none (an older peer).
    QString baseContentHash;
    // A resolved conflict's other side, which the version was made on too;
    // empty for any other record.
    QString otherBaseUpdatedAt;
    QString otherBaseContentHash;
    // Further versions (time, text hash) the sender's page was made on:
    // those it agreed on with a peer. Empty for a record that names none.
    QList<std::pair<QString, QString>> madeOnVersions;
    // The sending device, as the receiving side tagged the record; empty
    // for a caller that does not say.
    QString peerId;
    int depth = 0;
    int sortOrder = 0;
    // When the sender's title and place were set; empty for a record that
    // does not say (an older peer), which is judged by its version's time.
    QString titleUpdatedAt;
    QString placeUpdatedAt;
    bool carries = false;
    QString text;
};

// What one handled record changed, applied to the call's state once its
// savepoint is released.
struct Effects {
    bool changed = false;
    bool contentChanged = false;
    bool conflictRecorded = false;
    bool conflictCleared = false;
    std::optional<ConflictRow> conflict;
    std::optional<Base> peerBase;
    bool tombstoneRemoved = false;
    std::optional<PageRow> row;
    bool journalRemoved = false;
    std::optional<JournalBase> journal;
    // The record lost to a local tombstone of this time (ms).
    std::optional<qint64> heldByTombstone;
    // The page went with its parent's deletion of this time: its tombstone.
    std::optional<QString> coveredAt;
};

enum class Outcome { Skipped, Done, Failed };

bool preload(QSqlDatabase& db, const QStringList& ids, const QString& sql,
             const std::function<void(const QSqlQuery&)>& take, QString* error, const char* table)
{
    // Most batches meet no tombstone, conflict or journal row: an empty
    // table is not asked about every id.
    QSqlQuery any(db);
    if (!any.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(QLatin1String(table))) || !any.next()) {
        *error = any.lastError().text();
        return false;
    }
    if (any.value(0).toInt() == 0)
        return true;
    for (qsizetype start = 0; start < ids.size(); start += kPreloadChunk) {
        const qsizetype count = qMin<qsizetype>(kPreloadChunk, ids.size() - start);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(sql.arg(sql_placeholders(count)))) {
            *error = q.lastError().text();
            return false;
        }
        for (qsizetype i = 0; i < count; ++i)
            q.addBindValue(ids.at(start + i));
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        while (q.next())
            take(q);
        if (q.lastError().isValid()) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

// The same read through SQLite's own interface, for the pages of a batch:
// the row is taken where the statement holds it, so a stored text can be
// compared with the one received before (or instead of) copying it.
bool preload_rows(QSqlDatabase& db, const QStringList& ids, const QString& sql,
                  const std::function<void(sqlite3_stmt*)>& take, QString* error)
{
    sqlite3* handle = sqlite_handle(db);
    if (!handle) {
        *error = QStringLiteral("no open connection");
        return false;
    }
    for (qsizetype start = 0; start < ids.size(); start += kPreloadChunk) {
        const qsizetype count = qMin<qsizetype>(kPreloadChunk, ids.size() - start);
        const QByteArray text = sql.arg(sql_placeholders(count)).toUtf8();
        sqlite3_stmt* statement = nullptr;
        auto failed = [&] {
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(statement);
            return false;
        };
        if (sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK)
            return failed();
        for (qsizetype i = 0; i < count; ++i) {
            const QString& id = ids.at(start + i);
            if (sqlite3_bind_text16(statement, int(i + 1), id.utf16(), int(id.size() * 2), SQLITE_STATIC)
                != SQLITE_OK)
                return failed();
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            take(statement);
        if (step != SQLITE_DONE)
            return failed();
        sqlite3_finalize(statement);
    }
    return true;
}

QString text_at(const QSqlQuery& q, int column)
{
    return text_or_empty(q.value(column).toString());
}

QString first_non_empty(std::initializer_list<QString> candidates)
{
    for (const QString& text : candidates)
        if (!text.isEmpty())
            return text;
    return QStringLiteral("");
}

// The device a record came from, as the receiving controller tagged it; the
// nil id of an untagged payload names no device.
QString peer_of(const QVariantMap& record)
{
    static const QString nil = QStringLiteral("00000000-0000-0000-0000-000000000000");
    const QString id = record.value(QStringLiteral("remoteDeviceId")).toString().trimmed();
    return id == nil ? QString() : id;
}

// The record says, by the hash of its text, that the sender made its
// version on `text` (or, for a resolution, on `text` as its other side).
bool made_on_text(const Incoming& in, const QString& text)
{
    if (in.baseContentHash.isEmpty() && in.otherBaseContentHash.isEmpty())
        return false;
    const QString hash = page_text_hash_utf8(text.toUtf8());
    return hash == in.baseContentHash || hash == in.otherBaseContentHash;
}

Place place_of(const PageRow& row)
{
    return Place{row.notebookId, row.parentId, row.depth, row.sortOrder};
}

Place place_of(const Incoming& in)
{
    return Place{in.notebookId, text_or_empty(in.parentId), in.depth, in.sortOrder};
}

bool same_place(const PageRow& row, const Incoming& in)
{
    return place_of(row) == place_of(in);
}

// One field of two versions made on `base`: the sender's value where only
// the sender changed it, this device's where only this device did, and where
// both did, the newer one's. Without a base the newer version's goes whole.
template <typename T>
T merged_field(const std::optional<T>& base, const T& local, const T& incoming, bool localNewer)
{
    if (base && incoming == *base)
        return local;
    if (base && local == *base)
        return incoming;
    return localNewer ? local : incoming;
}

// A field's value with the time it was set.
template <typename T>
struct Field {
    T value;
    QString at;
};

// One field of two versions made on `base`: the one side's value where only
// it changed the field; where both did, the later setting by the times both
// give, whatever else either version changed: a rename is not undone by a
// move made after it, nor a move by a later rename. Two values set at one
// instant keep the one `keepLocalOnTie` chooses, alike on every device. A
// record that gives no times (an older peer) goes by the newer version.
// `timesFirst`: the base may be one the sender never held, so where both
// give times, they decide even a field one side seems to have left as it was.
template <typename T>
Field<T> picked_field(const std::optional<T>& base, const Field<T>& local, const Field<T>& incoming, bool localNewer,
                      bool keepLocalOnTie, bool timesFirst = false)
{
    if (local.value == incoming.value)
        return local;
    const std::optional<qint64> localAt = time_msecs(local.at);
    const std::optional<qint64> incomingAt = time_msecs(incoming.at);
    if (!(timesFirst && localAt && incomingAt)) {
        if (base && incoming.value == *base)
            return local;
        if (base && local.value == *base)
            return incoming;
    }
    if (localAt && incomingAt) {
        if (*localAt != *incomingAt)
            return *localAt > *incomingAt ? local : incoming;
        return keepLocalOnTie ? local : incoming;
    }
    return merged_field(base, local.value, incoming.value, localNewer) == local.value ? local : incoming;
}

// A field time a peer sent, or an empty text when the record gives none
// readable: such a field goes by the version's time.
QString field_time(const QVariantMap& record, const char* key)
{
    const QString text = record.value(QLatin1String(key)).toString().trimmed();
    return is_canonical_time_shape(text) && time_msecs(text) ? text : QString();
}

// A total order of places, the same on every device: of two places given
// under one time, the one both sides keep.
bool place_before(const PageRow& row, const Incoming& in)
{
    const QString parent = text_or_empty(in.parentId);
    if (row.parentId != parent)
        return row.parentId < parent;
    if (row.notebookId != in.notebookId)
        return row.notebookId < in.notebookId;
    if (row.depth != in.depth)
        return row.depth < in.depth;
    return row.sortOrder < in.sortOrder;
}

struct TreeLink {
    QString parentId;
    QString notebookId;
};

// Follows the stored parents up from each page of `starts`; a walk that comes
// back to a page of its own path has found a cycle, which is cut at its page
// of the oldest move (then the smallest id): a later edit of that page's text
// must not make another device cut elsewhere. A page once known to reach
// the top is not walked again: linear in the pages looked at.
bool break_page_cycles(QSqlDatabase& db, const QStringList& starts, const QString& defaultNotebook, QString* error,
                       bool* changed)
{
    // The columns stored before the text: no page text is read.
    QSqlQuery read(db);
    read.setForwardOnly(true);
    QSqlQuery timeOf(db);
    timeOf.setForwardOnly(true);
    QSqlQuery cut(db);
    if (!read.prepare(QStringLiteral("SELECT IFNULL(parent_id, ''), notebook_id FROM pages WHERE id = ?"))
        || !timeOf.prepare(QStringLiteral(
            "SELECT CASE WHEN place_updated_at <> '' THEN place_updated_at ELSE updated_at END FROM pages WHERE id = ?"))
        || !cut.prepare(QStringLiteral("UPDATE pages SET parent_id = NULL, notebook_id = ?, depth = ? WHERE id = ?"))) {
        *error = QStringLiteral("could not prepare the cycle check");
        return false;
    }
    QHash<QString, std::optional<TreeLink>> links;
    // A batch of thousands of pages reads every page's link in one pass (no
    // text): cheaper than one lookup per page. A first sync's frame of a
    // hundred pages walks from its own pages, not through the whole tree
    // that the frames before it stored.
    const bool readAll = starts.size() > 1000;
    if (readAll) {
        QSqlQuery all(db);
        all.setForwardOnly(true);
        if (!all.exec(QStringLiteral("SELECT id, IFNULL(parent_id, ''), notebook_id FROM pages"))) {
            *error = all.lastError().text();
            return false;
        }
        while (all.next())
            links.insert(text_at(all, 0), TreeLink{text_at(all, 1), text_at(all, 2)});
        if (all.lastError().isValid()) {
            *error = all.lastError().text();
            return false;
        }
    }
    auto link = [&](const QString& id, bool* ok) -> std::optional<TreeLink> {
        if (const auto found = links.constFind(id); found != links.cend())
            return *found;
        if (readAll)
            return std::nullopt;
        read.addBindValue(id);
        if (!read.exec()) {
            *error = read.lastError().text();
            *ok = false;
            return std::nullopt;
        }
        std::optional<TreeLink> result;
        if (read.next())
            result = TreeLink{text_at(read, 0), text_at(read, 1)};
        read.finish();
        links.insert(id, result);
        return result;
    };
    QSet<QString> reachesTop;
    for (const QString& start : starts) {
        QStringList path;
        QSet<QString> onPath;
        QString at = start;
        bool ok = true;
        while (!at.isEmpty() && !reachesTop.contains(at)) {
            const std::optional<TreeLink> here = link(at, &ok);
            if (!ok)
                return false;
            if (!here)
                break; // a parent not stored here: the tree shows its child at the top
            if (onPath.contains(at)) {
                const QStringList cycle = path.mid(path.indexOf(at));
                QString loser;
                qint64 oldest = 0;
                for (const QString& id : cycle) {
                    timeOf.addBindValue(id);
                    if (!timeOf.exec()) {
                        *error = timeOf.lastError().text();
                        return false;
                    }
                    const std::optional<qint64> t = timeOf.next() ? time_msecs(text_at(timeOf, 0)) : std::nullopt;
                    timeOf.finish();
                    // An unreadable time counts as the oldest.
                    const qint64 v = t.value_or(std::numeric_limits<qint64>::min());
                    if (loser.isEmpty() || v < oldest || (v == oldest && id < loser)) {
                        loser = id;
                        oldest = v;
                    }
                }
                TreeLink top = *links.value(loser);
                top.parentId.clear();
                if (top.notebookId.isEmpty())
                    top.notebookId = defaultNotebook;
                cut.addBindValue(top.notebookId);
                cut.addBindValue(top.notebookId.isEmpty() ? 0 : 1);
                cut.addBindValue(loser);
                if (!cut.exec()) {
                    *error = cut.lastError().text();
                    return false;
                }
                links.insert(loser, top);
                *changed = true;
                qCInfo(lcDataStore) << "DataStore: moved page to the top to end a cycle of parents"
                                    << "pageId=" << loser << "cycle=" << cycle.size();
                break;
            }
            path.append(at);
            onPath.insert(at);
            at = here->parentId;
        }
        for (const QString& id : std::as_const(path))
            reachesTop.insert(id);
    }
    return true;
}

// The batch with every page's records after those of its parent, where the
// batch holds its parent, and otherwise in arrival order. A page new here is
// judged against the deletion of its parent; the parent's own record,
// judged first, may meet a deletion of a page above it and take that one.
QVariantList parents_first(const QVariantList& pages)
{
    QHash<QString, QString> parentOf;
    for (const QVariant& element : pages) {
        const QVariantMap map = element.toMap();
        const QString id = map.value(QLatin1String(sync_keys::pageId)).toString();
        if (!id.isEmpty())
            parentOf.insert(id, map.value(QLatin1String(sync_keys::parentId)).toString());
    }
    // How many of a page's ancestors the batch holds; a cycle of parents
    // (crossing moves) is entered at the page met first.
    QHash<QString, int> level;
    auto levelOf = [&](const QString& id) {
        QStringList path;
        QSet<QString> onPath;
        QString at = id;
        int above = -1;
        while (parentOf.contains(at) && !onPath.contains(at)) {
            if (const auto known = level.constFind(at); known != level.cend()) {
                above = *known;
                break;
            }
            path.append(at);
            onPath.insert(at);
            at = parentOf.value(at);
        }
        for (qsizetype i = path.size() - 1; i >= 0; --i)
            level.insert(path.at(i), ++above);
        return level.value(id);
    };
    std::vector<std::pair<int, qsizetype>> order;
    order.reserve(std::size_t(pages.size()));
    bool sorted = true;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QString id = pages.at(i).toMap().value(QLatin1String(sync_keys::pageId)).toString();
        const int l = id.isEmpty() ? 0 : levelOf(id);
        sorted = sorted && (order.empty() || order.back().first <= l);
        order.emplace_back(l, i);
    }
    if (sorted)
        return pages;
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QVariantList out;
    out.reserve(pages.size());
    for (const auto& entry : order)
        out.append(pages.at(entry.second));
    return out;
}

// The synced place of a page that had none is the sender's; any other
// page keeps its own.
QString kept_synced_place()
{
    QStringList keepPlace;
    for (const char* column : {"last_synced_place_at", "last_synced_notebook_id", "last_synced_parent_id",
                               "last_synced_depth", "last_synced_sort_order"})
        keepPlace << QStringLiteral("%1 = CASE WHEN COALESCE(pages.last_synced_at, '') = '' THEN excluded.%1 "
                                    "ELSE pages.%1 END")
                         .arg(QLatin1String(column));
    return keepPlace.join(QStringLiteral(", "));
}

} // namespace

// Kept while the connection stays open: preparing the upserts and their
// triggers cost each batch of a first sync more than some of its writes.
struct DataStore::PageApplyStatements {
    explicit PageApplyStatements(QSqlDatabase& db)
        : deleteTombstone(db), deleteConflict(db), deleteJournal(db), markSynced(db), markFirstSynced(db),
          markWentOn(db), syncedText(db), parentTombstone(db), hasChild(db), savepoint(db),
          upsertConflict(db, QStringLiteral(
        "INSERT INTO page_conflicts (page_id, base_updated_at, local_updated_at, remote_updated_at, base_title, "
        "local_title, remote_title, local_device_name, remote_device_name, base_content_markdown, "
        "local_content_markdown, remote_content_markdown, remote_device_id, base_proven, remote_title_updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(page_id) DO UPDATE SET base_updated_at = excluded.base_updated_at, "
        "remote_title_updated_at = excluded.remote_title_updated_at, "
        "remote_device_id = excluded.remote_device_id, base_proven = excluded.base_proven, "
        "local_updated_at = excluded.local_updated_at, remote_updated_at = excluded.remote_updated_at, "
        "base_title = excluded.base_title, local_title = excluded.local_title, remote_title = excluded.remote_title, "
        "local_device_name = excluded.local_device_name, remote_device_name = excluded.remote_device_name, "
        "base_content_markdown = excluded.base_content_markdown, "
        "local_content_markdown = excluded.local_content_markdown, "
        "remote_content_markdown = excluded.remote_content_markdown, created_at = CURRENT_TIMESTAMP")),
          // The synced text is bound NULL where it is the text written, the
          // common case: a new row stores it once at once, and an existing one
          // takes the text whole (COALESCE), so the triggers see the write
          // they expect.
          upsertPage(db, QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, created_by, "
        "last_updated_by, last_synced_at, last_synced_title, last_synced_content_markdown, updated_at, "
        "last_synced_place_at, last_synced_notebook_id, last_synced_parent_id, last_synced_depth, "
        "last_synced_sort_order, title_updated_at, place_updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET notebook_id = excluded.notebook_id, title = excluded.title, "
        "title_updated_at = excluded.title_updated_at, place_updated_at = excluded.place_updated_at, "
        "parent_id = excluded.parent_id, content_markdown = excluded.content_markdown, depth = excluded.depth, "
        "sort_order = excluded.sort_order, created_by = excluded.created_by, "
        "last_updated_by = excluded.last_updated_by, last_synced_at = excluded.last_synced_at, "
        "last_synced_title = excluded.last_synced_title, "
        "last_synced_content_markdown = COALESCE(excluded.last_synced_content_markdown, excluded.content_markdown), "
        "updated_at = excluded.updated_at, "
        "last_synced_place_at = excluded.last_synced_place_at, "
        "last_synced_notebook_id = excluded.last_synced_notebook_id, "
        "last_synced_parent_id = excluded.last_synced_parent_id, last_synced_depth = excluded.last_synced_depth, "
        "last_synced_sort_order = excluded.last_synced_sort_order")),
          // A record of a named peer moves that peer's agreed version only;
          // the page's own synced state, the base for peers without a row of
          // their own, is taken only by a page that never had one.
          upsertPageKeepBase(db, QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, created_by, "
        "last_updated_by, last_synced_at, last_synced_title, last_synced_content_markdown, updated_at, "
        "last_synced_place_at, last_synced_notebook_id, last_synced_parent_id, last_synced_depth, "
        "last_synced_sort_order, title_updated_at, place_updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET notebook_id = excluded.notebook_id, title = excluded.title, "
        "title_updated_at = excluded.title_updated_at, place_updated_at = excluded.place_updated_at, "
        "parent_id = excluded.parent_id, content_markdown = excluded.content_markdown, depth = excluded.depth, "
        "sort_order = excluded.sort_order, created_by = excluded.created_by, "
        "last_updated_by = excluded.last_updated_by, %1, "
        "last_synced_at = CASE WHEN COALESCE(pages.last_synced_at, '') = '' THEN excluded.last_synced_at "
        "ELSE pages.last_synced_at END, "
        "last_synced_title = CASE WHEN COALESCE(pages.last_synced_at, '') = '' THEN excluded.last_synced_title "
        "ELSE pages.last_synced_title END, "
        "last_synced_content_markdown = CASE WHEN COALESCE(pages.last_synced_at, '') = '' "
        "THEN COALESCE(excluded.last_synced_content_markdown, excluded.content_markdown) "
        "ELSE pages.last_synced_content_markdown END, "
        "updated_at = excluded.updated_at")
                                   .arg(kept_synced_place())),
          upsertPeer(db, QLatin1String(upsert_peer_sync_sql))
    {
        deleteTombstone.prepare(QStringLiteral("DELETE FROM deleted_pages WHERE page_id = ?"));
        deleteConflict.prepare(QStringLiteral("DELETE FROM page_conflicts WHERE page_id = ?"));
        deleteJournal.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
        markSynced.prepare(QStringLiteral(
        "UPDATE pages SET last_synced_at = updated_at, last_synced_title = title, "
        "last_synced_content_markdown = content_markdown, %1 WHERE id = ? "
        "AND NOT EXISTS (SELECT 1 FROM page_conflicts WHERE page_id = ?)")
                           .arg(QLatin1String(syncedPlaceFromPage)));
        markFirstSynced.prepare(QStringLiteral(
        "UPDATE pages SET last_synced_at = updated_at, last_synced_title = title, "
        "last_synced_content_markdown = content_markdown, %1 WHERE id = ? AND COALESCE(last_synced_at, '') = '' "
        "AND NOT EXISTS (SELECT 1 FROM page_conflicts WHERE page_id = ?)")
                                .arg(QLatin1String(syncedPlaceFromPage)));
        markWentOn.prepare(QStringLiteral("UPDATE pages SET went_on_from = ? WHERE id = ?"));
        syncedText.prepare(QStringLiteral("SELECT " VORN_PAGE_SYNCED_TEXT("pages") " FROM pages WHERE id = ?"));
        parentTombstone.prepare(QStringLiteral(
        "SELECT deleted_at FROM deleted_pages WHERE page_id = ? AND NOT EXISTS (SELECT 1 FROM pages WHERE id = ?)"));
        hasChild.prepare(QStringLiteral(
            "WITH RECURSIVE below(id) AS (SELECT id FROM pages WHERE parent_id = ? "
            "UNION SELECT p.id FROM pages p JOIN below b ON p.parent_id = b.id) "
            "SELECT 1 FROM pages WHERE id IN (SELECT id FROM below) AND updated_at > ? LIMIT 1"));
    }

    // Empty when every statement is ready.
    QString prepareError() const
    {
        if (QString err = first_prepare_error({&deleteTombstone, &deleteConflict, &deleteJournal, &markSynced,
                                               &markFirstSynced, &markWentOn, &syncedText, &parentTombstone});
            !err.isEmpty())
            return err;
        for (const SqliteWrite* write : {&upsertConflict, &upsertPage, &upsertPageKeepBase, &upsertPeer})
            if (!write->prepareError().isEmpty())
                return write->prepareError();
        return {};
    }

    QSqlQuery deleteTombstone;
    QSqlQuery deleteConflict;
    QSqlQuery deleteJournal;
    QSqlQuery markSynced;
    QSqlQuery markFirstSynced;
    QSqlQuery markWentOn;
    QSqlQuery syncedText;
    QSqlQuery parentTombstone;
    QSqlQuery hasChild;
    RecordSavepoint savepoint;
    SqliteWrite upsertConflict;
    SqliteWrite upsertPage;
    SqliteWrite upsertPageKeepBase;
    SqliteWrite upsertPeer;
};

void DataStore::applyPageUpdates(const QVariantList& pages)
{
    if (!m_ready)
        return;

    QElapsedTimer timer;
    if (sync_profile_enabled()) {
        timer.start();
        qCDebug(lcDataStore) << "DataStore: applyPageUpdates incoming count=" << pages.size();
    }
    network::write_sync_trace(QStringLiteral("apply_page_updates_start"),
                              QJsonObject{{QStringLiteral("count"), static_cast<qint64>(pages.size())}});

    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to apply incoming pages"));
    if (!tx.isOpen())
        return;
    // A read that fails decides nothing: the batch is dropped whole rather
    // than taking an unreadable page for a missing one.

    QString defaultNotebook = QStringLiteral("");
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT 1 FROM notebooks WHERE id = ? LIMIT 1"));
        q.addBindValue(defaultNotebookId());
        if (!q.exec()) {
            tx.abort(q.lastError().text());
            return;
        }
        if (q.next())
            defaultNotebook = defaultNotebookId();
    }
    const QString device = current_device_name();

    QStringList ids;
    // The whole text each page's first record carries: a stored text equal
    // to it is known so as it is read, and is not copied.
    QHash<QString, QString> offered;
    {
        QSet<QString> seen;
        for (const QVariant& element : pages) {
            const QVariantMap map = element.toMap();
            const QString id = map.value(QLatin1String(sync_keys::pageId)).toString();
            if (!id.isEmpty() && !seen.contains(id)) {
                seen.insert(id);
                ids.append(id);
                if (const auto text = map.constFind(QLatin1String(sync_keys::contentMarkdown)); text != map.cend())
                    offered.insert(id, text_or_empty(text->toString()));
            }
        }
    }

    QHash<QString, PageRow> pageMap;
    QHash<QString, QString> tombstones;
    QHash<QString, ConflictRow> conflicts;
    QHash<QString, JournalBase> journal;
    // Per page, per peer: the version both last agreed on.
    QHash<QString, QHash<QString, Base>> peerBases;
    pageMap.reserve(ids.size());
    QString failure;
    const bool loaded =
        preload_rows(m_db, ids,
                QStringLiteral("SELECT id, updated_at, title, CAST(content_markdown AS BLOB), created_by, "
                               "last_updated_by, last_synced_at, last_synced_title, "
                               "(last_synced_at = updated_at AND last_synced_title = title), notebook_id, "
                               "parent_id, depth, sort_order, last_synced_place_at, last_synced_notebook_id, "
                               "last_synced_parent_id, last_synced_depth, last_synced_sort_order, last_sent_at, "
                               "last_sent_title, last_sent_notebook_id, last_sent_parent_id, last_sent_depth, "
                               "last_sent_sort_order, rowid, CAST(title AS BLOB), title_updated_at, place_updated_at, "
                               "typeof(last_synced_content_markdown) = 'null', went_on_from FROM pages "
                               "WHERE id IN (%1)"),
                [&](sqlite3_stmt* q) {
                    PageRow row;
                    row.exists = true;
                    const QString id = column_text(q, 0);
                    row.updatedAt = column_text(q, 1);
                    row.title = column_text(q, 2);
                    const QByteArrayView stored(static_cast<const char*>(sqlite3_column_blob(q, 3)),
                                                sqlite3_column_bytes(q, 3));
                    if (const auto text = offered.constFind(id);
                        text != offered.cend() && utf8_equals(stored, *text))
                        row.content = PageText::fromText(*text);
                    else
                        row.content = PageText::fromUtf8(stored.toByteArray());
                    row.createdBy = column_text(q, 4);
                    row.lastUpdatedBy = column_text(q, 5);
                    row.lastSyncedAt = column_text(q, 6);
                    row.lastSyncedTitle = column_text(q, 7);
                    row.syncedIsCurrent = sqlite3_column_int(q, 8) == 1;
                    row.notebookId = column_text(q, 9);
                    row.parentId = column_text(q, 10);
                    row.depth = sqlite3_column_int(q, 11);
                    row.sortOrder = sqlite3_column_int(q, 12);
                    if (!row.lastSyncedAt.isEmpty() && column_text(q, 13) == row.lastSyncedAt)
                        row.lastSyncedPlace = Place{column_text(q, 14), column_text(q, 15),
                                                    sqlite3_column_int(q, 16), sqlite3_column_int(q, 17)};
                    row.lastSentAt = column_text(q, 18);
                    row.lastSentTitle = column_text(q, 19);
                    row.lastSentPlace = Place{column_text(q, 20), column_text(q, 21), sqlite3_column_int(q, 22),
                                              sqlite3_column_int(q, 23)};
                    row.titleUpdatedAt = first_non_empty({column_text(q, 26), row.updatedAt});
                    row.placeUpdatedAt = first_non_empty({column_text(q, 27), row.updatedAt});
                    row.syncedTextIsContent = sqlite3_column_int(q, 28) == 1;
                    row.wentOnFrom = column_text(q, 29);
                    pageMap.insert(id, row);
                },
                &failure)
        && preload(m_db, ids, QStringLiteral("SELECT page_id, deleted_at FROM deleted_pages WHERE page_id IN (%1)"),
                   [&](const QSqlQuery& q) { tombstones.insert(text_at(q, 0), text_at(q, 1)); }, &failure,
                   "deleted_pages")
        && preload(m_db, ids,
                   QStringLiteral("SELECT page_id, local_updated_at, remote_updated_at, local_title, "
                                  "local_content_markdown, local_device_name, remote_device_name, base_updated_at, "
                                  "base_title, base_content_markdown, remote_title, remote_content_markdown, "
                                  "remote_device_id, base_proven, remote_title_updated_at, "
                                  "merged_at != '' AND local_updated_at < merged_at FROM page_conflicts "
                                  "WHERE page_id IN (%1)"),
                   [&](const QSqlQuery& q) {
                       ConflictRow row;
                       row.exists = true;
                       row.localUpdatedAt = text_at(q, 1);
                       row.remoteUpdatedAt = text_at(q, 2);
                       row.localTitle = text_at(q, 3);
                       row.localContent = text_at(q, 4);
                       row.localDeviceName = text_at(q, 5);
                       row.remoteDeviceName = text_at(q, 6);
                       row.baseUpdatedAt = text_at(q, 7);
                       row.baseTitle = text_at(q, 8);
                       row.baseContent = text_at(q, 9);
                       row.remoteTitle = text_at(q, 10);
                       row.remoteContent = text_at(q, 11);
                       row.remoteDeviceId = text_at(q, 12);
                       row.baseProven = q.value(13).toInt() != 0;
                       row.remoteTitleUpdatedAt = text_at(q, 14);
                       row.mergeAwaits = q.value(15).toInt() != 0;
                       conflicts.insert(text_at(q, 0), row);
                   },
                   &failure, "page_conflicts")
        && preload(m_db, ids,
                   // A NULL text is the page's synced text.
                   QStringLiteral("SELECT s.page_id, s.peer_id, s.synced_at, s.synced_title, "
                                  "COALESCE(s.synced_content_markdown, " VORN_PAGE_SYNCED_TEXT("p") ", ''), "
                                  "s.synced_place_at, s.synced_notebook_id, s.synced_parent_id, s.synced_depth, "
                                  "s.synced_sort_order FROM page_peer_sync s LEFT JOIN pages p ON p.id = s.page_id "
                                  "WHERE s.page_id IN (%1)"),
                   [&](const QSqlQuery& q) {
                       Base base{text_at(q, 2), text_at(q, 3), text_at(q, 4), std::nullopt};
                       // A place written with another synced time belongs to an older version.
                       if (!base.updatedAt.isEmpty() && text_at(q, 5) == base.updatedAt)
                           base.place = Place{text_at(q, 6), text_at(q, 7), q.value(8).toInt(), q.value(9).toInt()};
                       peerBases[text_at(q, 0)].insert(text_at(q, 1), base);
                   },
                   &failure, "page_peer_sync")
        && preload(m_db, ids,
                   QStringLiteral("SELECT page_id, base_updated_at, base_content_markdown FROM pending_page_sync "
                                  "WHERE page_id IN (%1)"),
                   [&](const QSqlQuery& q) { journal.insert(text_at(q, 0), JournalBase{text_at(q, 1), text_at(q, 2)}); },
                   &failure, "pending_page_sync");
    if (!loaded) {
        tx.abort(failure);
        return;
    }

    if (!m_pageApplyStatements)
        m_pageApplyStatements = std::make_shared<PageApplyStatements>(m_db);
    if (const QString err = m_pageApplyStatements->prepareError(); !err.isEmpty()) {
        // Prepared again by the next batch, which may find the schema whole.
        m_pageApplyStatements.reset();
        tx.abort(err);
        return;
    }
    PageApplyStatements& statements = *m_pageApplyStatements;
    QSqlQuery& deleteTombstone = statements.deleteTombstone;
    SqliteWrite& upsertConflict = statements.upsertConflict;
    QSqlQuery& deleteConflict = statements.deleteConflict;
    QSqlQuery& deleteJournal = statements.deleteJournal;
    SqliteWrite& upsertPage = statements.upsertPage;
    QSqlQuery& markSynced = statements.markSynced;
    SqliteWrite& upsertPageKeepBase = statements.upsertPageKeepBase;
    QSqlQuery& markFirstSynced = statements.markFirstSynced;
    QSqlQuery& markWentOn = statements.markWentOn;
    SqliteWrite& upsertPeer = statements.upsertPeer;
    QSqlQuery& syncedText = statements.syncedText;
    QSqlQuery& parentTombstone = statements.parentTombstone;
    RecordSavepoint& savepoint = statements.savepoint;

    QSet<QString> contentChanged;
    QSet<QString> recorded;
    QStringList wanted;
    // The senders' versions this device now holds, by page and sender:
    // confirmed to them once the batch is committed.
    QHash<QString, QVariantMap> confirmed;
    QStringList confirmedOrder;
    bool clearedAny = false;
    bool changed = false;
    const bool conflictDebug = sync_conflict_debug_enabled();

    // Runs a write of the current record, inside its savepoint.
    auto run = [&savepoint](QSqlQuery& query, const QVariantList& values, QString* error) {
        if (!savepoint.ensure()) {
            *error = savepoint.errorText();
            return false;
        }
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (query.exec())
            return true;
        *error = query.lastError().text();
        return false;
    };
    auto runWrite = [&savepoint](SqliteWrite& write, const QVariantList& values, QString* error) {
        if (!savepoint.ensure()) {
            *error = savepoint.errorText();
            return false;
        }
        return write.exec(values, error);
    };

    // The text both sides last agreed on, read when first needed.
    auto lastSynced = [&](const QString& pageId, const PageRow& row, QString* out, QString* error) {
        if (row.lastSyncedContent) {
            *out = *row.lastSyncedContent;
            return true;
        }
        if (row.syncedTextIsContent) {
            *out = row.content.text();
            return true;
        }
        syncedText.addBindValue(pageId);
        if (!syncedText.exec()) {
            *error = syncedText.lastError().text();
            return false;
        }
        *out = syncedText.next() ? text_or_empty(syncedText.value(0).toString()) : QStringLiteral("");
        syncedText.finish();
        return true;
    };

    // The version this device and the sender last agreed on: the sender's
    // own row; else the page's synced state (what the store kept before it
    // kept one per peer, and what callers that name no peer move); else, for
    // a page never synced, the version its unsent change started from (the
    // seeded text of an example page); else the page itself, which has not
    // changed since it came here.
    auto baseFor = [&](const Incoming& in, const PageRow& row, Base* out, QString* error) {
        if (!in.peerId.isEmpty()) {
            const auto peers = peerBases.constFind(in.pageId);
            if (peers != peerBases.cend()) {
                const auto found = peers->constFind(in.peerId);
                if (found != peers->cend()) {
                    *out = *found;
                    return true;
                }
            }
        }
        if (!row.lastSyncedAt.isEmpty()) {
            out->updatedAt = row.lastSyncedAt;
            out->title = row.lastSyncedTitle;
            out->place = row.lastSyncedPlace;
            return lastSynced(in.pageId, row, &out->content, error);
        }
        if (const auto pending = journal.constFind(in.pageId); pending != journal.cend()) {
            *out = Base{pending->updatedAt, row.title, pending->content};
            return true;
        }
        *out = Base{row.updatedAt, row.title, row.content.text()};
        return true;
    };

    auto writeConflict = [&](const QString& pageId, const ConflictRow& c, QString* error) {
        QVariantList values{pageId};
        for (const QString* text : {&c.baseUpdatedAt, &c.localUpdatedAt, &c.remoteUpdatedAt, &c.baseTitle,
                                    &c.localTitle, &c.remoteTitle, &c.localDeviceName, &c.remoteDeviceName,
                                    &c.baseContent, &c.localContent, &c.remoteContent, &c.remoteDeviceId})
            values.append(text_or_empty(*text)); // every column is NOT NULL
        values.append(c.baseProven ? 1 : 0);
        values.append(text_or_empty(c.remoteTitleUpdatedAt));
        return runWrite(upsertConflict, values, error);
    };

    // Of the texts this device held, the one the sender says (by its hash)
    // it made its version on: a line of it the version lacks was removed
    // there. Nothing when the record names no hash (an older peer, a
    // manifest answer) or no held text matches.
    // `ancestorOnly`, where given, tells a base proven only as a version the
    // sender's page went on from, not the one it was made on.
    auto provenBase = [&](const Incoming& in, const PageRow& row, std::optional<Base>* out, QString* error,
                          bool* ancestorOnly = nullptr) {
        out->reset();
        if (ancestorOnly)
            *ancestorOnly = false;
        if (in.baseContentHash.isEmpty() && in.otherBaseContentHash.isEmpty() && in.madeOnVersions.isEmpty())
            return true;
        Base usual;
        if (!baseFor(in, row, &usual, error))
            return false;
        // The page as it stands first: a sender that took this version
        // under another time (relayed, or sent before its mark) made its
        // own on this very text.
        QList<Base> held;
        if (row.exists)
            held.append(Base{row.updatedAt, row.title, row.content.text(), place_of(row)});
        held.append(usual);
        if (const auto pending = journal.constFind(in.pageId); pending != journal.cend())
            held.append(Base{pending->updatedAt, usual.title, pending->content});
        if (!row.lastSyncedAt.isEmpty()) {
            Base synced{row.lastSyncedAt, row.lastSyncedTitle, QString()};
            if (!lastSynced(in.pageId, row, &synced.content, error))
                return false;
            held.append(synced);
        }
        for (const Base& agreed : peerBases.value(in.pageId))
            held.append(agreed);
        for (const Base& candidate : std::as_const(held))
            if (made_on_text(in, candidate.content)) {
                *out = candidate;
                return true;
            }
        // A version the sender lists as one its page went on from (a whole
        // text that names no base, its journal row gone with a lost send),
        // that this page's text also goes on from: the newest such.
        const std::optional<qint64> wentOnFrom = time_msecs(row.wentOnFrom);
        std::optional<qint64> newest;
        for (const Base& candidate : std::as_const(held)) {
            const std::optional<qint64> at = time_msecs(candidate.updatedAt);
            if (!at || (wentOnFrom && *at < *wentOnFrom) || (newest && *at <= *newest))
                continue;
            const QString hash = page_text_hash_utf8(candidate.content.toUtf8());
            for (const auto& [listedAt, listedHash] : in.madeOnVersions)
                if (listedHash == hash && same_instant(listedAt, candidate.updatedAt)) {
                    *out = candidate;
                    if (ancestorOnly)
                        *ancestorOnly = true;
                    newest = at;
                    break;
                }
        }
        return true;
    };

    // The base title a conflict records. A base proven only as a version
    // both went on from tells nothing of renames since (one may have seen
    // the other): the title set earlier stands in for it, so that a merge
    // keeps the one set later, as for a base not proven.
    auto conflictBaseTitle = [](const Base& base, bool ancestorOnly, const PageRow& row, const Incoming& in) {
        const std::optional<qint64> localAt = time_msecs(row.titleUpdatedAt);
        const std::optional<qint64> remoteAt = time_msecs(first_non_empty({in.titleUpdatedAt, in.updatedAt}));
        if (!ancestorOnly || !localAt || !remoteAt || *localAt == *remoteAt)
            return base.title;
        return *localAt < *remoteAt ? row.title : in.title;
    };

    // One record; its writes run inside its savepoint. Returns Failed with
    // `error` set when a statement failed; the caller undoes the record.
    auto handle = [&](const Incoming& in, Effects& fx, QString* error) -> Outcome {
        const PageRow row = pageMap.value(in.pageId);
        const ConflictRow conflict = conflicts.value(in.pageId);
        // A page that is not stored has no time (its update time text is empty).
        const std::optional<qint64> localTime = time_msecs(row.updatedAt);

        // Whether the sender made its version on the version `time` with
        // `text`. Two devices can hold different texts under one time
        // (choices made at one instant): the sender's base text must match.
        auto madeOn = [&](const QString& time, const QString& text) {
            if (!in.namesBase)
                return false;
            if (same_instant(in.baseUpdatedAt, time)
                && (in.baseContentHash.isEmpty() || in.baseContentHash == page_text_hash_utf8(text.toUtf8())))
                return true;
            return !in.otherBaseUpdatedAt.isEmpty() && same_instant(in.otherBaseUpdatedAt, time)
                && in.otherBaseContentHash == page_text_hash_utf8(text.toUtf8());
        };
        // The same by the versions the sender's page was agreed on (a whole
        // text that names no base, or another one).
        auto madeOnAgreed = [&](const QString& time, const QString& text) {
            if (in.madeOnVersions.isEmpty())
                return false;
            const QString hash = page_text_hash_utf8(text.toUtf8());
            for (const auto& [at, versionHash] : in.madeOnVersions)
                if (versionHash == hash && same_instant(at, time))
                    return true;
            return false;
        };
        // The sender made its version on exactly the version stored here:
        // nothing of this device's version is lost by taking it.
        // A record that names no base proves nothing: the stored text is
        // not made whole for it, which a large unchanged batch would pay
        // for every page.
        const bool proof = row.exists && in.namesBase && madeOn(row.updatedAt, row.content.text());

        // Tombstone: only a version made after the deletion brings the page
        // back; a peer applying this deletion to its copy decides alike.
        bool dropTombstone = false;
        const auto tombstone = tombstones.constFind(in.pageId);
        if (tombstone != tombstones.cend()) {
            const std::optional<qint64> deletedAt = time_msecs(*tombstone);
            if (deletedAt && !is_newer(in.time, deletedAt)) {
                fx.heldByTombstone = deletedAt;
                return Outcome::Skipped;
            }
            dropTombstone = deletedAt.has_value();
        }
        // A page new here, made no later than the deletion of the page it
        // hangs below, went with that deletion, also where the deleting
        // device never held it: it is not stored, and a tombstone of its own
        // keeps it out as it keeps out its parent.
        if (!row.exists && !in.parentId.isEmpty()) {
            QString parentDeletedAt;
            if (const auto known = pageMap.constFind(in.parentId); known != pageMap.cend() && known->exists) {
            } else if (const auto stone = tombstones.constFind(in.parentId); stone != tombstones.cend()) {
                parentDeletedAt = *stone;
            } else {
                parentTombstone.addBindValue(in.parentId);
                parentTombstone.addBindValue(in.parentId);
                if (!parentTombstone.exec()) {
                    *error = parentTombstone.lastError().text();
                    return Outcome::Failed;
                }
                if (parentTombstone.next())
                    parentDeletedAt = text_or_empty(parentTombstone.value(0).toString());
                parentTombstone.finish();
            }
            const std::optional<qint64> deletedAt = time_msecs(parentDeletedAt);
            if (deletedAt && !is_newer(in.time, deletedAt)) {
                if (!savepoint.ensure()) {
                    *error = savepoint.errorText();
                    return Outcome::Failed;
                }
                if (!upsert_deleted_page(m_db, in.pageId, parentDeletedAt)) {
                    *error = QStringLiteral("could not record the deletion of page ") + in.pageId;
                    return Outcome::Failed;
                }
                qCInfo(lcDataStore) << "DataStore: skip incoming page deleted with its parent"
                                    << "pageId=" << in.pageId << "parentId=" << in.parentId
                                    << "deletedAt=" << parentDeletedAt;
                fx.coveredAt = parentDeletedAt;
                fx.heldByTombstone = deletedAt;
                return Outcome::Skipped;
            }
        }
        auto removeTombstone = [&]() {
            if (!dropTombstone)
                return true;
            fx.tombstoneRemoved = true;
            return run(deleteTombstone, {in.pageId}, error);
        };
        // The sender now holds `version` of the page, as this device does.
        // When `version` is the page's synced state just written, the peer's
        // row refers to that text (NULL) instead of taking a copy for the
        // triggers to take back out.
        auto agree = [&](const Base& version, bool isPageSynced = false) {
            if (in.peerId.isEmpty())
                return true;
            fx.peerBase = version;
            const Place place = version.place.value_or(Place{});
            return runWrite(upsertPeer,
                       {in.pageId, in.peerId, version.updatedAt, version.title,
                        isPageSynced ? QVariant() : QVariant(version.content),
                        version.place ? version.updatedAt : QString(QStringLiteral("")), place.notebookId,
                        place.parentId, place.depth, place.sortOrder},
                       error);
        };

        const QString localDevice = first_non_empty({row.lastUpdatedBy, row.createdBy, device});
        const QString remoteDevice = first_non_empty(
            {in.remoteDeviceName, in.lastUpdatedBy, in.createdBy, QStringLiteral("Other device")});
        // The page as stored here and the incoming version: a conflict's two sides.
        auto withSides = [&](ConflictRow sides) {
            sides.exists = true;
            sides.localUpdatedAt = row.updatedAt;
            sides.localTitle = row.title;
            sides.localContent = row.content.text();
            sides.localDeviceName = localDevice;
            sides.remoteUpdatedAt = in.updatedAt;
            sides.remoteTitle = in.title;
            // Empty for a record that does not say: the merge then judges
            // its title by the older rule.
            sides.remoteTitleUpdatedAt = in.titleUpdatedAt;
            sides.remoteContent = in.text;
            sides.remoteDeviceName = remoteDevice;
            if (!in.peerId.isEmpty())
                sides.remoteDeviceId = in.peerId;
            return sides;
        };
        const bool sameAsPage =
            row.exists && in.carries && normalize_title(row.title) == in.title && row.content.equals(in.text);

        // An open conflict ends only by a resolution: the user's here, or a
        // record made on this device's version (the other device resolved it
        // or took this version). A record made without this device's version
        // is the other side going on: it becomes the conflict's remote side.
        bool cleared = false;
        bool keepConflict = false;
        // A title or place change made on the version this device's unsent
        // text change started from: the page takes it over its own text.
        std::optional<QString> rebaseOn;
        // The title and place the page takes: the sender's, except a field
        // the sender left as both last agreed on while this device changed
        // it. When they differ from the sender's version, the page gets a
        // version of its own after both, which goes out as the successor.
        QString title = in.title;
        Place place = place_of(in);
        QString titleAt = first_non_empty({in.titleUpdatedAt, in.updatedAt});
        QString placeAt = first_non_empty({in.placeUpdatedAt, in.updatedAt});
        bool fieldsRebased = false;
        // The sender's version lacks only what this device added to it: the
        // page keeps its own text, as the successor of the sender's.
        bool keepsOwnText = false;
        // The sender's text only adds to this one's.
        bool textFastForward = false;
        // The text the page takes in place of its own where it keeps its own
        // text as the sender's successor: the two merged on a proven base.
        std::optional<QString> mergedText;
        if (conflict.exists) {
            const bool fromRemoteSide = in.peerId.isEmpty() || conflict.remoteDeviceId.isEmpty()
                || conflict.remoteDeviceId == in.peerId;
            if (!in.carries) {
                qCInfo(lcDataStore) << "DataStore: skip incoming page without content (page has a conflict)"
                                    << "pageId=" << in.pageId;
                return Outcome::Skipped;
            }
            // The page holds a merged text its user is reviewing, which no
            // peer was sent: a version taken now would either put the
            // conflict lines into a side of a new conflict or go on from a
            // text the peers never had. The sender keeps its version; the
            // accepted text goes out as a successor of the remote side, and
            // the sender then decides between the two.
            if (conflict.mergeAwaits) {
                qCInfo(lcDataStore) << "DataStore: skip incoming page (a merged text awaits acceptance)"
                                    << "pageId=" << in.pageId << "remoteUpdatedAt=" << in.updatedAt;
                return Outcome::Skipped;
            }
            // A resolution made on both sides, or a version that holds the
            // lines of both, ends the conflict whoever relays it. A version
            // made on this side alone, even from the remote side's device,
            // does not: the remote side's lines would be on no page. Two
            // titles are the user's to decide. Where one side already holds
            // every line of the other, what they differ in is lines the other
            // removed: any version holding both keeps them, so only a choice
            // made on both ends that conflict.
            const bool madeOnBoth = proof && madeOn(conflict.remoteUpdatedAt, conflict.remoteContent);
            const QString localText = row.content.text();
            const bool holdsBoth = normalize_title(row.title) == normalize_title(conflict.remoteTitle)
                && !holds_lines_of(localText, conflict.remoteContent)
                && !holds_lines_of(conflict.remoteContent, localText) && holds_lines_of(in.text, localText)
                && holds_lines_of(in.text, conflict.remoteContent);
            // A version made on this side that is the remote side, text and
            // title (a third device took that side over this one): both
            // sides are on the page, nothing is left to choose.
            // Its own device's answer may name no base, only the versions
            // the page was agreed on: one of them this side (a merge relayed
            // here first by the remote side's device, then answered by its
            // own). Agreed versions tell less than a named base (a page can
            // come back from a deletion with older ones), so that version
            // must also keep every line and the title of this side.
            const std::optional<qint64> localTitleAt = time_msecs(row.titleUpdatedAt);
            const bool agreedOnThisSide = !proof && row.exists && madeOnAgreed(row.updatedAt, localText)
                && holds_lines_of(in.text, localText)
                && (normalize_title(row.title) == in.title
                    || (localTitleAt && time_msecs(in.titleUpdatedAt) && *time_msecs(in.titleUpdatedAt) > *localTitleAt));
            const bool reachesRemoteSide = (proof || agreedOnThisSide) && in.text == conflict.remoteContent
                && in.title == normalize_title(conflict.remoteTitle);
            // The same where that version holds every line of the remote side
            // and brings back none it removed (a merge made elsewhere that
            // went on from this side), under the remote side's title or a
            // title set after it.
            const std::optional<qint64> remoteTitleAt = time_msecs(conflict.remoteTitleUpdatedAt);
            const std::optional<qint64> incomingTitleAt = time_msecs(in.titleUpdatedAt);
            const bool holdsRemoteSide = proof
                && holds_lines_of(in.text, conflict.remoteContent, std::optional<QString>(conflict.baseContent))
                && (in.title == normalize_title(conflict.remoteTitle)
                    || (remoteTitleAt && incomingTitleAt && *incomingTitleAt >= *remoteTitleAt));
            if (proof || madeOnBoth || holdsBoth || reachesRemoteSide) {
                if (madeOnBoth || holdsBoth || reachesRemoteSide || holdsRemoteSide) {
                    if (!run(deleteConflict, {in.pageId}, error))
                        return Outcome::Failed;
                    cleared = true;
                    fx.conflictCleared = true;
                    if (conflictDebug)
                        qCInfo(lcDataStore) << "DataStore: conflict cleared by a version made on this one"
                                            << "pageId=" << in.pageId
                                            << "conflictLocalUpdatedAt=" << conflict.localUpdatedAt
                                            << "conflictRemoteUpdatedAt=" << conflict.remoteUpdatedAt
                                            << "incomingUpdatedAt=" << in.updatedAt
                                            << "incomingBaseUpdatedAt=" << in.baseUpdatedAt;
                } else {
                    // Another peer went on from this device's version: the
                    // page takes it, the conflict keeps its remote side.
                    keepConflict = true;
                }
            } else if (sameAsPage) {
                // Another peer holds this device's version; the remote side
                // of the conflict is still not on the page.
                if (!agree(Base{row.updatedAt, row.title, row.content.text(), place_of(row)}))
                    return Outcome::Failed;
                return Outcome::Done;
            } else if (!fromRemoteSide) {
                qCInfo(lcDataStore) << "DataStore: skip incoming page (a conflict with another device is open)"
                                    << "pageId=" << in.pageId << "remoteUpdatedAt=" << in.updatedAt;
                return Outcome::Skipped;
            } else if (is_newer(time_msecs(conflict.remoteUpdatedAt), in.time)) {
                return Outcome::Skipped;
            } else if (const std::optional<QString> conflictBase(conflict.baseContent);
                       (normalize_title(row.title) == in.title || !in.titleUpdatedAt.isEmpty())
                       && (same_place(row, in) || !in.placeUpdatedAt.isEmpty())
                       && (holds_lines_of(localText, in.text, conflictBase)
                           || holds_lines_of(in.text, localText, conflictBase))) {
                // The remote side went on to a version that this one holds
                // whole, or that holds this one whole, bringing back no line
                // either removed: what the two differ in is lines one side
                // added and the other never had. The conflict ends; the page
                // takes the fuller text, this device's as the successor of
                // the sender's, and a title or place by when each was set.
                if (!run(deleteConflict, {in.pageId}, error))
                    return Outcome::Failed;
                cleared = true;
                fx.conflictCleared = true;
                keepsOwnText = !holds_lines_of(in.text, localText, conflictBase);
                const bool localNewer = is_newer(localTime, in.time);
                const QString localTitle = normalize_title(row.title);
                title = picked_field<QString>(std::nullopt, {localTitle, row.titleUpdatedAt},
                                              {in.title, in.titleUpdatedAt}, localNewer, localTitle < in.title, true)
                            .value;
                place = picked_field<Place>(std::nullopt, {place_of(row), row.placeUpdatedAt},
                                            {place_of(in), in.placeUpdatedAt}, localNewer, place_before(row, in), true)
                            .value;
                if (title != in.title)
                    titleAt = row.titleUpdatedAt;
                if (place != place_of(in))
                    placeAt = row.placeUpdatedAt;
                fieldsRebased = title != in.title || place != place_of(in);
                if (conflictDebug)
                    qCInfo(lcDataStore) << "DataStore: conflict cleared (one side holds the other whole)"
                                        << "pageId=" << in.pageId << "keepsOwnText=" << keepsOwnText
                                        << "incomingUpdatedAt=" << in.updatedAt;
            } else {
                ConflictRow updated = withSides(conflict);
                // The base still holds for the remote side sent again (a
                // manifest answer names no base) and for a version made on
                // it or on the remote side it replaces; else one held text
                // must be proven.
                const bool sameRemote =
                    in.text == conflict.remoteContent && same_instant(in.updatedAt, conflict.remoteUpdatedAt);
                updated.baseProven = conflict.baseProven
                    && (sameRemote || made_on_text(in, conflict.remoteContent)
                        || made_on_text(in, conflict.baseContent));
                if (!updated.baseProven) {
                    std::optional<Base> proven;
                    bool ancestorOnly = false;
                    if (!provenBase(in, row, &proven, error, &ancestorOnly))
                        return Outcome::Failed;
                    if (proven) {
                        updated.baseUpdatedAt = proven->updatedAt;
                        updated.baseTitle = conflictBaseTitle(*proven, ancestorOnly, row, in);
                        updated.baseContent = proven->content;
                        updated.baseProven = true;
                    }
                }
                if (!writeConflict(in.pageId, updated, error)) {
                    *error = QStringLiteral("could not record the conflict: ") + *error;
                    return Outcome::Failed;
                }
                qCInfo(lcDataStore) << "DataStore: conflict detected" << "pageId=" << in.pageId
                                    << "baseUpdatedAt=" << conflict.baseUpdatedAt << "localUpdatedAt=" << row.updatedAt
                                    << "remoteUpdatedAt=" << in.updatedAt << "localBytes=" << row.content.utf8Size()
                                    << "remoteBytes=" << utf8_length(in.text);
                fx.conflict = updated;
                fx.conflictRecorded = true;
                return Outcome::Done;
            }
        }

        // A record made on this very version still may not have seen its
        // title or place: a version is known by its time and text, and two
        // devices can hold one text under one time with different titles or
        // places (resolutions made at one instant). A field set here after
        // the one the record carries is one the sender never took, since any
        // change made on this version is stamped after it: it stays, and
        // the page goes out with it as the sender's successor.
        if (proof && in.carries) {
            const QString localTitle = normalize_title(row.title);
            if (localTitle != in.title && !in.titleUpdatedAt.isEmpty()
                && is_newer(time_msecs(row.titleUpdatedAt), time_msecs(in.titleUpdatedAt))) {
                title = localTitle;
                titleAt = row.titleUpdatedAt;
                fieldsRebased = true;
            }
            if (!same_place(row, in) && !in.placeUpdatedAt.isEmpty()
                && is_newer(time_msecs(row.placeUpdatedAt), time_msecs(in.placeUpdatedAt))) {
                place = place_of(row);
                placeAt = row.placeUpdatedAt;
                fieldsRebased = true;
            }
        }

        if (!proof && !conflict.exists) {
            Base base;
            if (!baseFor(in, row, &base, error))
                return Outcome::Failed;
            const std::optional<qint64> baseTime = time_msecs(base.updatedAt);
            const std::optional<qint64> senderBase = in.namesBase ? time_msecs(in.baseUpdatedAt) : std::nullopt;
            // A base without a readable time is no agreed version: both count
            // as changed (two versions of a page never synced).
            // Two devices can hold different texts under one time (a page
            // brought back on each from what each held): one with the agreed
            // version's time but another text is another version. An empty
            // base text may stand for one not known (a version sent whole).
            const bool remoteChanged = !baseTime || is_newer(in.time, baseTime)
                || (in.carries && same_instant(in.updatedAt, base.updatedAt) && !base.content.isEmpty()
                    && in.text != base.content);
            // A version that only adds to this one, keeping nothing this
            // device removed since the agreed version, is a fast-forward:
            // nothing of this version is lost by taking it, whatever the
            // sender last heard from here. Asked only where both sides
            // changed. A title or place that differs goes by when each side
            // set it, not by the agreed version, which the sender may never
            // have taken; a record that gives no such time (an older peer)
            // leaves two of them a conflict.
            const bool titlesDiffer = row.exists && normalize_title(row.title) != in.title;
            const bool placesDiffer = row.exists && !same_place(row, in);
            const bool fieldsByTimes =
                (!titlesDiffer || !in.titleUpdatedAt.isEmpty()) && (!placesDiffer || !in.placeUpdatedAt.isEmpty());
            const bool textsDiffer = row.exists && in.carries && !row.content.equals(in.text);
            // A resolution is a choice between texts, not an edit of one: it
            // never passes for a version that only went on from another.
            const bool resolution = !in.otherBaseUpdatedAt.isEmpty() || !in.otherBaseContentHash.isEmpty();
            textFastForward = remoteChanged && textsDiffer && fieldsByTimes
                && holds_lines_of(in.text, row.content.text(), base.content);
            // A whole text that names no base but the versions its page was
            // agreed on, judged by a version this device agreed with no one
            // but another peer and that is none of those, was not shown to go
            // on from it (a third device's newer edit it never had): taken
            // whole, it would drop that edit's lines. It goes as a change on
            // both sides.
            const auto peers = peerBases.constFind(in.pageId);
            const bool agreedWithSender = peers != peerBases.cend() && peers->contains(in.peerId);
            const bool baseNotAgreed = in.carries && !in.namesBase && !in.madeOnVersions.isEmpty() && baseTime
                && !agreedWithSender && !madeOnAgreed(base.updatedAt, base.content);
            const bool localChanged = (!baseTime || is_newer(localTime, baseTime)
                                       || (senderBase && is_newer(localTime, senderBase)) || baseNotAgreed)
                && !textFastForward;
            // The other way round: this version holds every line of the
            // sender's newer one, which removed nothing this one keeps (a
            // choice made elsewhere on a version this device went on from).
            // Nothing is lost by keeping this text after the sender's.
            keepsOwnText = localChanged && remoteChanged && textsDiffer && !is_newer(localTime, in.time)
                && fieldsByTimes && holds_lines_of(row.content.text(), in.text, base.content);
            // The sender changed no text: its text is the one it made its
            // version on, a text this device held and went on from. Only a
            // title or place changed there; this text stays.
            if (!keepsOwnText && localChanged && remoteChanged && textsDiffer && fieldsByTimes && !resolution
                && !in.baseContentHash.isEmpty() && in.baseContentHash == page_text_hash_utf8(in.text.toUtf8())) {
                std::optional<Base> held;
                if (!provenBase(in, row, &held, error))
                    return Outcome::Failed;
                keepsOwnText = held && held->content == in.text;
            }
            // One side holds every line of the other, and the other is not
            // merely behind: it removed lines the fuller one still has (one
            // user added lines, the other removed some). On the text the
            // sender is known to have made its version on, the merge of the
            // two is clean and leaves nothing to choose: every added line
            // stays, every removed one goes. The page takes it as its own
            // version after the sender's. A choice between texts is no edit
            // and keeps its conflict.
            if (!keepsOwnText && localChanged && remoteChanged && textsDiffer && fieldsByTimes && !resolution
                && (holds_lines_of(row.content.text(), in.text) || holds_lines_of(in.text, row.content.text()))) {
                std::optional<Base> held;
                if (!provenBase(in, row, &held, error))
                    return Outcome::Failed;
                if (held) {
                    const QByteArray baseUtf8 = held->content.toUtf8();
                    const QByteArray localUtf8 = row.content.text().toUtf8();
                    const QByteArray remoteUtf8 = in.text.toUtf8();
                    const MergeResult merged = three_way_merge_text(
                        std::string_view(baseUtf8.constData(), std::size_t(baseUtf8.size())),
                        std::string_view(localUtf8.constData(), std::size_t(localUtf8.size())),
                        std::string_view(remoteUtf8.constData(), std::size_t(remoteUtf8.size())),
                        ConflictMarkers::PageBlocks);
                    if (merged.status == MergeResult::kClean) {
                        keepsOwnText = true;
                        mergedText = QString::fromUtf8(merged.text.data(), qsizetype(merged.text.size()));
                    }
                }
            }

            if (!in.carries) {
                // A title or place alone belongs to the text the sender had.
                // Taken with the sender's time over another text, it would
                // make that text look like the sender's version.
                bool known = false;
                if (in.namesBase) {
                    Base made = base;
                    if (const auto pending = journal.constFind(in.pageId); pending != journal.cend())
                        made = Base{pending->updatedAt, row.title, pending->content};
                    if (same_instant(in.baseUpdatedAt, made.updatedAt)) {
                        known = true;
                        if (!row.content.equals(made.content))
                            rebaseOn = made.content;
                    }
                } else {
                    // An older peer names no base: its record is taken only
                    // over a page unchanged since the version both agreed on.
                    known = !localChanged;
                }
                if (!known) {
                    qCDebug(lcDataStore) << "DataStore: skip incoming page without content (made on another version)"
                                         << "pageId=" << in.pageId << "baseUpdatedAt=" << in.baseUpdatedAt
                                         << "localUpdatedAt=" << row.updatedAt;
                    return Outcome::Skipped;
                }
            }
            const bool localNewer = is_newer(localTime, in.time);
            if (row.exists) {
                // A record made on the version this device sent last changed
                // what differs from that version.
                std::optional<QString> baseTitle = normalize_title(base.title);
                std::optional<Place> basePlace = base.place;
                if (in.namesBase && !same_instant(in.baseUpdatedAt, base.updatedAt)
                    && same_instant(in.baseUpdatedAt, row.lastSentAt)) {
                    baseTitle = normalize_title(row.lastSentTitle);
                    basePlace = row.lastSentPlace;
                }
                if (textFastForward || keepsOwnText) {
                    baseTitle.reset();
                    basePlace.reset();
                }
                const QString localTitle = normalize_title(row.title);
                // Two versions of one text, both changed since the agreed
                // version, differ in their titles only: the title set later
                // stands, as a resolution of that conflict would keep it.
                const bool titlesOnly = in.carries && localChanged && remoteChanged && row.content.equals(in.text);
                const Field<QString> pickedTitle =
                    picked_field<QString>(baseTitle, {localTitle, row.titleUpdatedAt},
                                          {in.title, in.titleUpdatedAt}, localNewer, localTitle < in.title,
                                          titlesOnly);
                const Field<Place> pickedPlace =
                    picked_field<Place>(basePlace, {place_of(row), row.placeUpdatedAt},
                                        {place_of(in), in.placeUpdatedAt}, localNewer, place_before(row, in));
                title = pickedTitle.value;
                place = pickedPlace.value;
                if (title != in.title || title == localTitle)
                    titleAt = row.titleUpdatedAt;
                if (place != place_of(in) || place == place_of(row))
                    placeAt = row.placeUpdatedAt;
                const bool keepsLocal = title != in.title || place != place_of(in);
                // A record older than this version still brings a field only
                // its sender changed, or set later; one with text goes by the
                // text's rules.
                const bool takesIncoming = title != localTitle || place != place_of(row);
                fieldsRebased = keepsLocal && (!localNewer || (!in.carries && takesIncoming));
                // One version under one time with two places (a cycle cut
                // here or there, moves at one instant): every device keeps
                // the place that orders first, whatever it agreed last, and
                // makes no version of its own, or two devices that each keep
                // their own would answer each other for ever.
                if (in.carries && same_instant(row.updatedAt, in.updatedAt) && localTitle == in.title
                    && row.content.equals(in.text) && !same_place(row, in)) {
                    const bool keepsOwnPlace = place_before(row, in);
                    place = keepsOwnPlace ? place_of(row) : place_of(in);
                    placeAt = keepsOwnPlace ? row.placeUpdatedAt : first_non_empty({in.placeUpdatedAt, in.updatedAt});
                    fieldsRebased = false;
                }
            }
            if (!rebaseOn && !fieldsRebased && localNewer) {
                if (conflictDebug)
                    qCInfo(lcDataStore) << "DataStore: skip incoming page (local newer than remote)"
                                        << "pageId=" << in.pageId << "localUpdatedAt=" << row.updatedAt
                                        << "remoteUpdatedAt=" << in.updatedAt << "localBytes=" << row.content.utf8Size()
                                        << "remoteBytes=" << (in.carries ? utf8_length(in.text) : qsizetype(-1));
                return Outcome::Skipped;
            }
            if (row.exists && localChanged != remoteChanged && in.carries && conflictDebug)
                qCInfo(lcDataStore) << "DataStore: conflict skipped (one side unchanged since base)"
                                    << "pageId=" << in.pageId << "localChangedSinceBase=" << localChanged
                                    << "remoteChangedSinceBase=" << remoteChanged
                                    << "baseUpdatedAt=" << base.updatedAt << "localUpdatedAt=" << row.updatedAt
                                    << "remoteUpdatedAt=" << in.updatedAt;
            // The same text under another title or place is no conflict of
            // texts: each of those fields goes by its own time, below.
            if (row.exists && localChanged && remoteChanged && in.carries && !keepsOwnText) {
                if (row.content.equals(in.text)) {
                    if (conflictDebug)
                        qCInfo(lcDataStore) << "DataStore: conflict skipped (content converged)"
                                            << "pageId=" << in.pageId << "baseUpdatedAt=" << base.updatedAt
                                            << "localUpdatedAt=" << row.updatedAt
                                            << "remoteUpdatedAt=" << in.updatedAt;
                } else {
                    // Without its conflict row the local version would
                    // have no second copy: the record is passed over.
                    // The base of the merge must be a text both sides were
                    // made on: this device's agreed version may be one the
                    // sender never took (it was sent, not received).
                    std::optional<Base> proven;
                    bool ancestorOnly = false;
                    if (!provenBase(in, row, &proven, error, &ancestorOnly))
                        return Outcome::Failed;
                    const Base& mergeBase = proven ? *proven : base;
                    ConflictRow recordedRow;
                    recordedRow.baseUpdatedAt = mergeBase.updatedAt;
                    recordedRow.baseTitle = conflictBaseTitle(mergeBase, ancestorOnly, row, in);
                    recordedRow.baseContent = mergeBase.content;
                    recordedRow.baseProven = proven.has_value();
                    recordedRow = withSides(recordedRow);
                    if (!writeConflict(in.pageId, recordedRow, error)) {
                        *error = QStringLiteral("could not record the conflict: ") + *error;
                        return Outcome::Failed;
                    }
                    qCInfo(lcDataStore) << "DataStore: conflict detected"
                                        << "pageId=" << in.pageId << "baseUpdatedAt=" << base.updatedAt
                                        << "localUpdatedAt=" << row.updatedAt << "remoteUpdatedAt=" << in.updatedAt
                                        << "localBytes=" << row.content.utf8Size()
                                        << "remoteBytes=" << utf8_length(in.text);
                    fx.conflict = recordedRow;
                    fx.conflictRecorded = true;
                    return Outcome::Done;
                }
            }
        }

        // Unchanged: same title, text and place. Only the synced state moves.
        // The same text under a newer time is the sender's newer version
        // (a line typed and removed again): the page takes its time below,
        // or a version made in between, relayed late, would pass for newer.
        if (row.exists && in.carries && normalize_title(row.title) == in.title && same_place(row, in)
            && row.content.equals(in.text) && !is_newer(in.time, localTime)) {
            if (!removeTombstone())
                return Outcome::Failed;
            if (!in.peerId.isEmpty()) {
                if (!agree(Base{row.updatedAt, row.title, row.content.text(), place_of(row)}))
                    return Outcome::Failed;
                if (row.lastSyncedAt.isEmpty() && !run(markFirstSynced, {in.pageId, in.pageId}, error))
                    return Outcome::Failed;
            } else if (!row.syncedIsCurrent && !run(markSynced, {in.pageId, in.pageId}, error)) {
                return Outcome::Failed;
            }
            const bool globalMoves = in.peerId.isEmpty() || row.lastSyncedAt.isEmpty();
            if (!row.syncedIsCurrent && globalMoves && (!conflict.exists || cleared)) {
                PageRow updated = row;
                updated.lastSyncedAt = row.updatedAt;
                updated.lastSyncedTitle = row.title;
                updated.lastSyncedContent = row.content.text();
                updated.lastSyncedPlace = place_of(row);
                updated.syncedIsCurrent = true;
                fx.row = updated;
            }
            if (journal.contains(in.pageId)) {
                if (!run(deleteJournal, {in.pageId}, error))
                    return Outcome::Failed;
                fx.journalRemoved = true;
            }
            return Outcome::Done;
        }

        // Two versions of one time that differ only in their place (two moves
        // or two resolutions in the same millisecond): taking the other's on
        // both sides would swap them at every exchange. Both keep the place
        // that orders first; the journal row stays, so this one still goes out.
        if (row.exists && !rebaseOn && same_instant(row.updatedAt, in.updatedAt)
            && normalize_title(row.title) == in.title && (!in.carries || row.content.equals(in.text))
            && place_before(row, in)) {
            if (in.carries && !agree(Base{row.updatedAt, row.title, row.content.text(), place_of(row)}))
                return Outcome::Failed;
            return Outcome::Done;
        }

        PageRow written = row;
        written.exists = true;
        written.syncedTextIsContent = false;
        written.notebookId = place.notebookId;
        written.title = title;
        written.parentId = place.parentId;
        written.depth = place.depth;
        written.sortOrder = place.sortOrder;
        written.titleUpdatedAt = titleAt;
        written.placeUpdatedAt = placeAt;
        written.createdBy = first_non_empty({in.createdBy, row.createdBy, device});
        written.lastUpdatedBy = first_non_empty({in.lastUpdatedBy, row.lastUpdatedBy, device});
        written.updatedAt = in.updatedAt;
        if (in.carries && !keepsOwnText)
            written.content = PageText::fromText(in.text);
        else if (mergedText)
            written.content = PageText::fromText(*mergedText);
        // The version the sender holds now, which this device knows too.
        Base agreed{in.updatedAt, in.title, keepsOwnText ? in.text : written.content.text(), place_of(in)};
        if (rebaseOn)
            agreed.content = *rebaseOn;
        const bool rebased = rebaseOn || fieldsRebased || keepsOwnText;
        if (rebased) {
            // The sender's version with this device's text, title or place
            // after it: a local change, stamped after both, that goes out as
            // its successor. Stamped just after both, not now: a title or
            // place made elsewhere in between is newer than what it carries.
            const QString later = is_newer(localTime, in.time) ? row.updatedAt : in.updatedAt;
            written.updatedAt = format_timestamp(parse_timestamp(later).addMSecs(1));
            written.lastUpdatedBy = device;
        }
        // The page's own synced state moves with records that name no peer,
        // and for a page that never had one.
        const bool globalMoves = in.peerId.isEmpty() || row.lastSyncedAt.isEmpty();
        if (globalMoves) {
            written.lastSyncedAt = agreed.updatedAt;
            written.lastSyncedTitle = agreed.title;
            written.lastSyncedContent = agreed.content;
            written.lastSyncedPlace = agreed.place;
            written.syncedIsCurrent = !rebased;
        } else {
            written.syncedIsCurrent = false;
        }
        // A journal row goes when the stored text is replaced or known to
        // the sender; one holding an unsent text change stays.
        bool dropJournal = false;
        if (const auto pending = journal.constFind(in.pageId); pending != journal.cend())
            dropJournal = in.carries || proof || rebased || row.content.equals(pending->content);

        if (!removeTombstone())
            return Outcome::Failed;
        SqliteWrite& upsert = in.peerId.isEmpty() ? upsertPage : upsertPageKeepBase;
        if (!runWrite(upsert,
                 {in.pageId, written.notebookId, written.title, normalize_parent_id(place.parentId),
                  written.content.text(), written.depth,
                  written.sortOrder, written.createdBy, written.lastUpdatedBy, agreed.updatedAt, agreed.title,
                  rebaseOn ? QVariant(agreed.content) : QVariant(), written.updatedAt, agreed.updatedAt,
                  agreed.place->notebookId, agreed.place->parentId, agreed.place->depth, agreed.place->sortOrder,
                  written.titleUpdatedAt, written.placeUpdatedAt},
                 error))
            return Outcome::Failed;
        if (!agree(agreed, globalMoves))
            return Outcome::Failed;
        // A text taken whole that neither was made on this version nor keeps
        // every line of it does not go on from the versions held before: the
        // answers this page gives list none of them as its page's past.
        if (row.exists && in.carries && !keepsOwnText && !proof && !row.content.equals(in.text)
            && !holds_lines_of(in.text, row.content.text())) {
            if (!run(markWentOn, {written.updatedAt, in.pageId}, error))
                return Outcome::Failed;
            written.wentOnFrom = written.updatedAt;
        }
        if (keepConflict) {
            ConflictRow updated = conflict;
            updated.localUpdatedAt = written.updatedAt;
            updated.localTitle = written.title;
            updated.localContent = written.content.text();
            updated.localDeviceName = remoteDevice;
            if (!writeConflict(in.pageId, updated, error))
                return Outcome::Failed;
            fx.conflict = updated;
        }
        if (dropJournal) {
            if (!run(deleteJournal, {in.pageId}, error))
                return Outcome::Failed;
            fx.journalRemoved = true;
        }
        if (rebased) {
            if (!savepoint.ensure()) {
                *error = savepoint.errorText();
                return Outcome::Failed;
            }
            // Only a text of this device's own is a change of the text.
            const std::optional<QString> ownText =
                rebaseOn || keepsOwnText ? std::optional<QString>(written.content.text()) : std::nullopt;
            if (!mark_page_pending_for_sync(m_db, in.pageId, agreed.updatedAt, agreed.content, written.updatedAt,
                                            ownText)) {
                *error = QStringLiteral("could not journal the local text");
                return Outcome::Failed;
            }
            fx.journalRemoved = false;
            fx.journal = JournalBase{agreed.updatedAt, agreed.content};
        }
        fx.changed = true;
        fx.contentChanged = mergedText ? !row.content.equals(*mergedText)
                                       : in.carries && !keepsOwnText && !(row.exists && row.content.equals(in.text));
        fx.row = written;
        return Outcome::Done;
    };

    // Records that lost to a tombstone here, in arrival order. One whose
    // page has a page below it here that changed after that deletion (kept,
    // so brought back with the pages above it) is applied again as the
    // version just after the deletion, as the device that kept the child
    // stamped it. Pages below it made before the deletion went with it and
    // bring nothing back, whichever batch brought them.
    QStringList heldOrder;
    QHash<QString, std::pair<QVariantMap, qint64>> held;
    QStringList parentsToLook;
    // Pages brought back here as the parent of a page kept here: a version
    // this device makes, which goes out like its own changes. The device
    // that kept the child may have deleted the child since, and without it
    // brings the parent back nowhere.
    QSet<QString> restoredHere;
    // Pages not stored here that went with their parent's deletion: their
    // tombstones, written under that deletion's time, go on to the peers.
    QSet<QString> coveredHere;
    bool lookedAtHeld = false;
    QSqlQuery& hasChild = statements.hasChild;
    auto restoreParents = [&](QVariantList& work) {
        const QStringList look = lookedAtHeld ? std::exchange(parentsToLook, {}) : heldOrder;
        lookedAtHeld = true;
        bool any = false;
        for (const QString& id : look) {
            const auto it = held.find(id);
            if (it == held.end())
                continue;
            hasChild.addBindValue(id);
            hasChild.addBindValue(format_timestamp(QDateTime::fromMSecsSinceEpoch(it->second, Qt::UTC)));
            const bool child = hasChild.exec() && hasChild.next();
            hasChild.finish();
            if (!child)
                continue;
            QVariantMap record = it->first;
            record.insert(QLatin1String(sync_keys::updatedAt), time_after_deletion(it->second));
            parentsToLook.append(record.value(QLatin1String(sync_keys::parentId)).toString());
            held.erase(it);
            restoredHere.insert(id);
            qCInfo(lcDataStore) << "DataStore: restore deleted page as the parent of a page kept here"
                                << "pageId=" << id;
            work.append(record);
            any = true;
        }
        return any;
    };

    // Pages a record put under another parent: only these can close a cycle.
    QStringList reparented;
    QVariantList work = parents_first(pages);
    for (qsizetype next = 0; next < work.size() || restoreParents(work); ++next) {
        const QVariantMap map = work.at(next).toMap();
        Incoming in;
        in.pageId = map.value(QLatin1String(sync_keys::pageId)).toString();
        if (in.pageId.isEmpty())
            continue;
        const QString rawTime = map.value(QLatin1String(sync_keys::updatedAt)).toString().trimmed();
        // Every store writes its own form: another one, a missing time or an
        // unreadable one must not win over a stored version.
        in.time = is_canonical_time_shape(rawTime) ? time_msecs(rawTime) : std::nullopt;
        if (!in.time) {
            qCInfo(lcDataStore) << "DataStore: skip incoming page with missing or invalid timestamp"
                                << "pageId=" << in.pageId << "updatedAt=" << rawTime;
            continue;
        }
        // A broken clock's time would win every later comparison, and local
        // saves after it would leave the time form.
        if (*in.time > QDateTime::currentMSecsSinceEpoch() + max_clock_lead_ms) {
            qCInfo(lcDataStore) << "DataStore: skip incoming page stamped beyond tomorrow"
                                << "pageId=" << in.pageId << "updatedAt=" << rawTime;
            continue;
        }
        in.updatedAt = rawTime;
        in.notebookId = map.contains(QLatin1String(sync_keys::notebookId))
                            ? text_or_empty(map.value(QLatin1String(sync_keys::notebookId)).toString())
                            : defaultNotebook;
        in.title = normalize_title(map.value(QLatin1String(sync_keys::title)));
        in.createdBy = map.value(QLatin1String(sync_keys::createdBy)).toString().trimmed();
        in.lastUpdatedBy = map.value(QLatin1String(sync_keys::lastUpdatedBy)).toString().trimmed();
        in.remoteDeviceName = map.value(QLatin1String(sync_keys::remoteDeviceName)).toString().trimmed();
        in.parentId = normalize_parent_id(map.value(QLatin1String(sync_keys::parentId)));
        in.baseUpdatedAt = map.value(QLatin1String(sync_keys::baseUpdatedAt)).toString();
        in.namesBase = !in.baseUpdatedAt.isEmpty();
        in.baseContentHash = map.value(QLatin1String(sync_keys::baseContentHash)).toString();
        in.otherBaseUpdatedAt = map.value(QLatin1String(sync_keys::otherBaseUpdatedAt)).toString();
        in.otherBaseContentHash = map.value(QLatin1String(sync_keys::otherBaseContentHash)).toString();
        // Only a whole text is judged by them: a patch fits its base alone.
        if (const auto versions = map.constFind(QLatin1String(sync_keys::madeOnVersions));
            versions != map.cend() && map.contains(QLatin1String(sync_keys::contentMarkdown)))
            for (const QVariant& entry : versions->toList()) {
                const QVariantMap version = entry.toMap();
                const QString at = version.value(QLatin1String(sync_keys::updatedAt)).toString();
                const QString hash = version.value(QLatin1String(sync_keys::baseContentHash)).toString();
                if (time_msecs(at) && !hash.isEmpty())
                    in.madeOnVersions.append({at, hash});
            }
        in.peerId = peer_of(map);
        in.depth = map.value(QLatin1String(sync_keys::depth)).toInt();
        in.sortOrder = map.value(QLatin1String(sync_keys::sortOrder)).toInt();
        in.titleUpdatedAt = field_time(map, sync_keys::titleUpdatedAt);
        in.placeUpdatedAt = field_time(map, sync_keys::placeUpdatedAt);

        const PageRow row = pageMap.value(in.pageId);
        if (map.contains(QLatin1String(sync_keys::contentMarkdown))) {
            in.carries = true;
            in.text = text_or_empty(map.value(QLatin1String(sync_keys::contentMarkdown)).toString());
        } else if (const QString patch = map.value(QLatin1String(sync_keys::contentPatch)).toString();
                   !patch.isEmpty()) {
            // A patch holds line numbers only: it is applied to the very text
            // it was made from, never to another version: the stored one, or
            // an earlier text this device held whose hash the sender names
            // (a patch that crossed a local edit), which gives the sender's
            // version with the text it was made on.
            // Otherwise the sender's version is not dropped: its whole
            // text is asked for and meets the conflict test then.
            std::optional<QString> patchedFrom;
            if (row.exists && !same_instant(in.baseUpdatedAt, row.updatedAt) && !in.baseContentHash.isEmpty()) {
                std::optional<Base> held;
                QString error;
                if (!provenBase(in, row, &held, &error)) {
                    tx.abort(error);
                    return;
                }
                if (held && page_text_hash_utf8(held->content.toUtf8()) == in.baseContentHash)
                    patchedFrom = held->content;
                // A peer typing on during a conflict patches the version of
                // its own that this device keeps as the conflict's remote side.
                if (const auto open = conflicts.constFind(in.pageId); !patchedFrom && open != conflicts.cend()
                    && page_text_hash_utf8(open->remoteContent.toUtf8()) == in.baseContentHash)
                    patchedFrom = open->remoteContent;
            }
            if (!patchedFrom && (!row.exists || !same_instant(in.baseUpdatedAt, row.updatedAt))) {
                qCDebug(lcDataStore) << "DataStore: skip incoming patch (base is not the stored version)"
                                     << "pageId=" << in.pageId << "baseUpdatedAt=" << in.baseUpdatedAt
                                     << "localUpdatedAt=" << row.updatedAt;
                wanted.append(in.pageId);
                continue;
            }
            // Two devices can hold different texts under one time; the
            // sender says which text it patched (older senders do not).
            if (!patchedFrom && !in.baseContentHash.isEmpty()
                && in.baseContentHash != page_text_hash_utf8(row.content.text().toUtf8())) {
                qCDebug(lcDataStore) << "DataStore: skip incoming patch (base text is not the stored text)"
                                     << "pageId=" << in.pageId << "baseUpdatedAt=" << in.baseUpdatedAt;
                wanted.append(in.pageId);
                continue;
            }
            const std::optional<QString> patched =
                TextDiff::tryApplyContentPatch(patchedFrom ? *patchedFrom : row.content.text(), patch);
            if (!patched) {
                qCDebug(lcDataStore) << "DataStore: skip incoming patch (does not fit)" << "pageId=" << in.pageId;
                wanted.append(in.pageId);
                continue;
            }
            in.carries = true;
            in.text = *patched;
        } else if (!row.exists) {
            // A title or place alone is no page: creating an empty one would
            // later travel back over the peer's real text.
            qCDebug(lcDataStore) << "DataStore: skip incoming page without content (not stored here)"
                                 << "pageId=" << in.pageId;
            wanted.append(in.pageId);
            continue;
        } else if (!same_instant(in.baseUpdatedAt, row.updatedAt)) {
            // A title or place made on a version this device may not have:
            // its text, whatever this record does, comes in full as well.
            wanted.append(in.pageId);
        }

        if (conflictDebug && in.carries)
            qCInfo(lcDataStore) << "DataStore: applyPageUpdates incoming page" << "pageId=" << in.pageId
                                << "remoteUpdatedAt=" << in.updatedAt << "remoteBytes=" << utf8_length(in.text);

        Effects fx;
        QString error;
        Outcome outcome = handle(in, fx, &error);
        if (outcome == Outcome::Done && fx.row && restoredHere.contains(in.pageId)) {
            if (!mark_page_pending_for_sync(m_db, in.pageId, in.updatedAt, QStringLiteral(""), in.updatedAt, in.text,
                                            &error)) {
                outcome = Outcome::Failed;
            } else {
                fx.journalRemoved = false;
                fx.journal = JournalBase{in.updatedAt, QStringLiteral("")};
            }
        }
        if (outcome == Outcome::Failed) {
            savepoint.rollback();
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page update:" << error;
            continue;
        }
        if (!savepoint.release()) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to apply page update:" << savepoint.errorText();
            continue;
        }
        if (fx.heldByTombstone) {
            if (!held.contains(in.pageId))
                heldOrder.append(in.pageId);
            held.insert(in.pageId, {map, *fx.heldByTombstone});
        }
        if (fx.tombstoneRemoved)
            tombstones.remove(in.pageId);
        if (fx.coveredAt) {
            tombstones.insert(in.pageId, *fx.coveredAt);
            coveredHere.insert(in.pageId);
        }
        if (fx.conflictCleared) {
            clearedAny = true;
            conflicts.remove(in.pageId);
        }
        if (fx.conflict)
            conflicts.insert(in.pageId, *fx.conflict);
        if (fx.peerBase) {
            peerBases[in.pageId].insert(in.peerId, *fx.peerBase);
            // The sender's version as it named it: its time, and the hash
            // of the title, text and place it had under that time (one time
            // can stand for two titles or places, set at one instant).
            const QString key = in.pageId + QLatin1Char('\n') + in.peerId;
            if (!confirmed.contains(key))
                confirmedOrder.append(key);
            const Place place = fx.peerBase->place.value_or(Place{});
            confirmed.insert(key,
                             QVariantMap{{QLatin1String(sync_keys::pageId), in.pageId},
                                         {QLatin1String(sync_keys::updatedAt), in.updatedAt},
                                         {QLatin1String(sync_keys::contentHash),
                                          page_content_hash(fx.peerBase->title, fx.peerBase->content,
                                                            place.notebookId, place.parentId, place.depth,
                                                            place.sortOrder)}});
        }
        if (fx.conflictRecorded)
            recorded.insert(in.pageId);
        if (fx.row) {
            if (!fx.row->parentId.isEmpty() && (!row.exists || fx.row->parentId != row.parentId))
                reparented.append(in.pageId);
            pageMap.insert(in.pageId, *fx.row);
        }
        if (fx.journalRemoved)
            journal.remove(in.pageId);
        if (fx.journal)
            journal.insert(in.pageId, *fx.journal);
        if (fx.contentChanged)
            contentChanged.insert(in.pageId);
        changed = changed || fx.changed;
    }

    // Two devices that move each other's pages below one another concurrently
    // each take the other's move and close a cycle, which the tree reaches
    // from nowhere. Every device that holds the same versions breaks it at
    // the same page, the one of the oldest move (the later moves stand),
    // which goes to the top of its notebook under its own time: no new
    // version, and the place a device with another cut meets it with at the
    // same time orders first, so that every device ends with this one.
    if (!reparented.isEmpty()) {
        QString cutError;
        if (!break_page_cycles(m_db, reparented, defaultNotebook, &cutError, &changed)) {
            tx.abort(cutError);
            return;
        }
    }

    bool committed = false;
    {
        const CheckpointElsewhere checkpoint(m_db, m_openPath);
        committed = tx.commit();
    }

    const qint64 elapsed = timer.isValid() ? timer.elapsed() : -1;
    if (sync_profile_enabled())
        qCInfo(lcDataStore) << "[SYNC_PROFILE] DataStore::applyPageUpdates count=" << pages.size()
                            << "changed=" << (committed && changed) << "contentChanged=" << contentChanged.size()
                            << "conflicts=" << recorded.size() << "elapsed_ms=" << qMax<qint64>(elapsed, 0);
    network::write_sync_trace(QStringLiteral("apply_page_updates_done"),
                              QJsonObject{{QStringLiteral("count"), static_cast<qint64>(pages.size())},
                                          {QStringLiteral("changed"), committed && changed},
                                          {QStringLiteral("contentChanged"), static_cast<qint64>(contentChanged.size())},
                                          {QStringLiteral("conflicts"), static_cast<qint64>(recorded.size())},
                                          {QStringLiteral("elapsedMs"), elapsed}});
    if (!wanted.isEmpty()) {
        wanted.removeDuplicates();
        emit pageTextsWanted(wanted);
    }
    if (!committed)
        return;
    m_tombstonesToPassOn.unite(coveredHere);
    for (const QString& id : std::as_const(confirmedOrder))
        m_pageConfirmations.append(confirmed.value(id));

    if (changed) {
        m_lastPeerBatch.start();
        if (sync_profile_enabled())
            qCDebug(lcDataStore) << "DataStore: applyPageUpdates changed";
        // The trace's record is not built per page unless it is written.
        const bool trace = network::sync_trace_enabled();
        for (const QString& id : std::as_const(contentChanged)) {
            if (trace)
                network::write_sync_trace(QStringLiteral("page_content_changed"),
                                          QJsonObject{{QStringLiteral("pageId"), id},
                                                      {QStringLiteral("source"), QStringLiteral("applyPageUpdates")}});
            emit pageContentChanged(id);
        }
        emit pagesChanged();
    }
    if (!recorded.isEmpty()) {
        emit pageConflictsChanged();
        for (const QString& id : std::as_const(recorded)) {
            const QVariantMap conflict = getPageConflict(id);
            if (!conflict.isEmpty())
                emit pageConflictDetected(conflict);
        }
    }
    if (clearedAny)
        emit pageConflictsChanged();
}

} // namespace vorn::ui
