// Pages of the store: reading, creating, editing, deleting with tombstones,
// and the per-block rows of a page.

#include "DataStore.h"

#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "page_store_support.h"
#include "sync_trace.h"
#include "uuid.h"

#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace vorn::ui {

namespace {

// The list form's columns, which the covering index idx_pages_tree holds:
// the whole list is read from that index alone, never from the rows and their
// text. One notebook's pages (the templates) are found through
// idx_pages_notebook_id and read from their few rows.
constexpr auto kAllPagesSql =
    "SELECT id, notebook_id, title, parent_id, depth, sort_order, created_by, last_updated_by, created_at, "
    "updated_at FROM pages ORDER BY sort_order, created_at";
constexpr auto kNotebookPagesSql =
    "SELECT id, notebook_id, title, parent_id, depth, sort_order, created_by, last_updated_by, created_at, "
    "updated_at FROM pages WHERE notebook_id = ? ORDER BY sort_order, created_at";

QString new_id()
{
    return QString::fromStdString(Uuid::generate().to_string());
}

// The list form of a page from the columns of kAllPagesSql. Each record
// is a copy of one made with the keys, its values then set in key order:
// copying the map's nodes costs less than inserting them one by one, and
// the page list of a large database builds tens of thousands of these.
// The keys are over text that is never freed and each value moves into a
// slot of its own type: making and freeing a record then counts no reference
// of a key and one at most of a value.
class PageListReader {
public:
    PageListReader()
    {
        static const auto* const keyTexts = new std::array<QString, 10>{
            QString::fromLatin1(page_keys::createdAt), QString::fromLatin1(page_keys::createdBy),
            QString::fromLatin1(page_keys::depth),     QString::fromLatin1(page_keys::lastUpdatedBy),
            QString::fromLatin1(page_keys::notebookId), QString::fromLatin1(page_keys::pageId),
            QString::fromLatin1(page_keys::parentId),  QString::fromLatin1(page_keys::sortOrder),
            QString::fromLatin1(page_keys::title),     QString::fromLatin1(page_keys::updatedAt)};
        for (const QString& key : *keyTexts) {
            const bool number = key == QLatin1String(page_keys::depth) || key == QLatin1String(page_keys::sortOrder);
            m_keys.emplace(QString::fromRawData(key.constData(), key.size()),
                           number ? QVariant(0) : QVariant(QString()));
        }
    }

    QVariantMap record(sqlite3_stmt* s)
    {
        auto [id, title, updatedAt] = row_texts(s, std::array{0, 2, 9});
        // Made anew rather than shared and then detached: one count fewer.
        QVariantMap record(m_keys);
        auto it = record.begin();
        it->setValue(m_createdAt.read(s, 8));
        (++it)->setValue(m_createdBy.read(s, 6));
        (++it)->setValue(sqlite3_column_int(s, 4));
        (++it)->setValue(m_lastUpdatedBy.read(s, 7));
        (++it)->setValue(m_notebookId.read(s, 1));
        (++it)->setValue(std::move(id));
        (++it)->setValue(m_parentId.read(s, 3));
        (++it)->setValue(sqlite3_column_int(s, 5));
        (++it)->setValue(std::move(title));
        (++it)->setValue(std::move(updatedAt));
        return record;
    }

private:
    std::map<QString, QVariant> m_keys;
    RepeatedText m_notebookId;
    RepeatedText m_parentId;
    RepeatedText m_createdBy;
    RepeatedText m_lastUpdatedBy;
    // Pages made together (a first sync, an import) share their time.
    RepeatedText m_createdAt;
};

// The row as it was before a local edit; both texts empty when there is none.
struct StoredPage {
    bool exists = false;
    QString updatedAt;
    QString content;
};

ReadResult<StoredPage> read_stored_page(QSqlDatabase& db, const QString& pageId)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT updated_at, content_markdown FROM pages WHERE id = ?"));
    q.addBindValue(pageId);
    if (!q.exec())
        return ReadResult<StoredPage>::failure(sql_error_text(q.lastError()));
    ReadResult<StoredPage> result;
    if (q.next()) {
        result.value.exists = true;
        result.value.updatedAt = text_or_empty(q.value(0).toString());
        result.value.content = text_or_empty(q.value(1).toString());
    } else if (q.lastError().isValid()) {
        return ReadResult<StoredPage>::failure(sql_error_text(q.lastError()));
    } else {
        result.value.updatedAt = QStringLiteral("");
        result.value.content = QStringLiteral("");
    }
    return result;
}

ReadResult<bool> has_page_tombstone(QSqlDatabase& db, const QString& pageId)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM deleted_pages WHERE page_id = ? LIMIT 1"));
    q.addBindValue(pageId);
    if (!q.exec())
        return ReadResult<bool>::failure(sql_error_text(q.lastError()));
    ReadResult<bool> result;
    result.value = q.next();
    if (!result.value && q.lastError().isValid())
        return ReadResult<bool>::failure(sql_error_text(q.lastError()));
    return result;
}

// The reads of the page lists: every row, or the failure that cut the list
// short.
ReadResult<QVariantList> read_page_list(const QSqlDatabase& db, const char* sql,
                                        std::initializer_list<QString> texts = {})
{
    ReadResult<QVariantList> result;
    PageListReader reader;
    const QString failure = read_rows(db, sql, texts, [&](sqlite3_stmt* s) {
        // The record moves into its place in the list.
        QVariant& slot = result.value.emplace_back(QMetaType::fromType<QVariantMap>());
        QVariantMap record = reader.record(s);
        static_cast<QVariantMap*>(slot.data())->swap(record);
    });
    if (!failure.isNull())
        return ReadResult<QVariantList>::failure(failure);
    return result;
}

// The counter SQLite moves whenever a transaction of this connection starts
// on a file that another connection has written since; none when it cannot
// be read.
std::optional<unsigned> data_version(const QSqlDatabase& db)
{
    sqlite3* handle = sqlite_handle(db);
    unsigned version = 0;
    if (!handle || sqlite3_file_control(handle, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return std::nullopt;
    return version;
}

// Whether any unit of `text` is half of a surrogate pair: the common text
// has none, and is then well-formed without a closer look. Counted over
// every unit, which the compiler does several at a time.
bool has_surrogate(const QString& text)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    bool found = false;
    for (qsizetype i = 0; i < n; ++i)
        found |= (units[i] & 0xF800) == 0xD800;
    return found;
}

QString journal_failure(const QString& error)
{
    return QStringLiteral("could not journal the change: ") + error;
}

void trace_page_event(const char* event, const QString& pageId, const QJsonObject& extra)
{
    QJsonObject fields = extra;
    fields.insert(QStringLiteral("pageId"), pageId);
    network::write_sync_trace(QString::fromLatin1(event), fields);
}

} // namespace

QString timestamp_after_at(const QString& now, const QString& previous)
{
    const QDateTime prev = parse_timestamp(previous);
    const QDateTime current = parse_timestamp(now);
    if (prev.isValid() && (!current.isValid() || prev >= current) && !is_beyond_clock_lead(prev))
        return format_timestamp(prev.addMSecs(1));
    return now;
}

QVariantMap DataStore::getPage(const QString& pageId)
{
    if (!m_ready)
        return {};
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
                             "created_by, last_updated_by, created_at, updated_at FROM pages WHERE id = ?"));
    q.addBindValue(pageId);
    if (!q.exec()) {
        reportReadFailure("page", sql_error_text(q.lastError()));
        return {};
    }
    if (!q.next()) {
        if (q.lastError().isValid())
            reportReadFailure("page", sql_error_text(q.lastError()));
        return {};
    }
    return {
        {page_keys::pageId, text_or_empty(q.value(0).toString())},
        {page_keys::notebookId, text_or_empty(q.value(1).toString())},
        {page_keys::title, text_or_empty(q.value(2).toString())},
        {page_keys::parentId, text_or_empty(q.value(3).toString())},
        {page_keys::contentMarkdown, text_or_empty(q.value(4).toString())},
        {page_keys::depth, q.value(5).toInt()},
        {page_keys::sortOrder, q.value(6).toInt()},
        {page_keys::createdBy, text_or_empty(q.value(7).toString())},
        {page_keys::lastUpdatedBy, text_or_empty(q.value(8).toString())},
        {page_keys::createdAt, text_or_empty(q.value(9).toString())},
        {page_keys::updatedAt, text_or_empty(q.value(10).toString())},
    };
}

QVariantList DataStore::getAllPages()
{
    if (!m_ready) {
        qCWarning(lcDataStore) << "DataStore: Not initialized";
        return {};
    }
    const ReadResult<QVariantList> pages = read_page_list(m_db, kAllPagesSql);
    if (!pages.ok) {
        reportReadFailure("pages", pages.error);
        return {};
    }
    return pages.value;
}

QVariantList DataStore::getPagesForNotebook(const QString& notebookId)
{
    if (!m_ready)
        return {};
    const ReadResult<QVariantList> pages = read_page_list(m_db, kNotebookPagesSql, {text_or_empty(notebookId)});
    if (!pages.ok) {
        reportReadFailure("pages", pages.error);
        return {};
    }
    return pages.value;
}

QString DataStore::getPageContentMarkdown(const QString& pageId)
{
    if (!m_ready || pageId.isEmpty())
        return {};
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT content_markdown FROM pages WHERE id = ?"));
    q.addBindValue(pageId);
    if (!q.exec()) {
        reportReadFailure("page content", sql_error_text(q.lastError()));
        return {};
    }
    if (!q.next()) {
        if (q.lastError().isValid())
            reportReadFailure("page content", sql_error_text(q.lastError()));
        return {};
    }
    return text_or_empty(q.value(0).toString());
}

int DataStore::matchPageContent(const QString& pageId, const QStringList& candidates)
{
    if (!m_ready || pageId.isEmpty())
        return -2;
    // Compared in the file's UTF-8 as SQLite reads it: read as a QString, a
    // long page cost two passing copies of twice its size per compare.
    int match = -2;
    const QString failure = read_rows(m_db, "SELECT content_markdown FROM pages WHERE id = ?", {pageId},
                                      [&](sqlite3_stmt* s) {
                                          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                                          const QUtf8StringView stored(text ? text : "",
                                                                       text ? sqlite3_column_bytes(s, 0) : 0);
                                          const auto found = std::find_if(
                                              candidates.cbegin(), candidates.cend(),
                                              [&](const QString& c) { return QAnyStringView::equal(stored, c); });
                                          match = found == candidates.cend() ? -1 : int(found - candidates.cbegin());
                                      });
    if (!failure.isNull()) {
        reportReadFailure("page content", failure);
        return -2;
    }
    return match;
}

void DataStore::reportReadFailure(const char* what, const QString& text)
{
    qCWarning(lcDataStore).noquote() << QStringLiteral("DataStore: Failed to read %1:").arg(QLatin1String(what)) << text;
    emit error(QStringLiteral("Failed to read %1: ").arg(QLatin1String(what)) + text);
}

QString DataStore::createPage(const QString& title, const QString& parentId, const QString& notebookId,
                              int depth, int sortOrder)
{
    reopenIfWritableAgain();
    if (!m_ready)
        return {};

    const QString id = new_id();
    const QString now = now_timestamp_utc();
    const QString device = current_device_name();
    auto fail = [this](const QString& err) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to create page:" << err;
        emit error(QStringLiteral("Failed to create page: ") + err);
        return QString();
    };

    // The sibling titles are read inside the write transaction, so no other
    // connection can add the same title between the check and the insert.
    SqlTransaction tx(m_db);
    if (!tx.isActive())
        return fail(tx.error());

    QString notebook;
    if (!notebookId.isEmpty())
        notebook = notebookId;
    else if (!parentId.isEmpty())
        notebook = QStringLiteral("");
    else
        notebook = ensureDefaultNotebook();

    QString finalTitle = normalize_title(title);
    {
        QSqlQuery siblings(m_db);
        siblings.setForwardOnly(true);
        if (parentId.isEmpty()) {
            siblings.prepare(QStringLiteral("SELECT title FROM pages WHERE notebook_id = ? "
                                            "AND (parent_id IS NULL OR parent_id = '')"));
            siblings.addBindValue(notebook);
        } else {
            siblings.prepare(QStringLiteral("SELECT title FROM pages WHERE notebook_id = ? AND parent_id = ?"));
            siblings.addBindValue(notebook);
            siblings.addBindValue(parentId);
        }
        if (siblings.exec()) {
            QSet<QString> taken;
            while (siblings.next())
                taken.insert(siblings.value(0).toString());
            if (taken.contains(finalTitle)) {
                const QString base = finalTitle;
                for (qint64 n = 1;; ++n) {
                    // Built by concatenation: a "%1" inside the title is text.
                    const QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
                    if (!taken.contains(candidate)) {
                        finalTitle = candidate;
                        break;
                    }
                }
            }
        }
    }

    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
        "created_by, last_updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(id);
    insert.addBindValue(notebook);
    insert.addBindValue(finalTitle);
    insert.addBindValue(normalize_parent_id(parentId));
    insert.addBindValue(QStringLiteral(""));
    insert.addBindValue(qMax(depth, 0));
    insert.addBindValue(sortOrder);
    insert.addBindValue(device);
    insert.addBindValue(device);
    insert.addBindValue(now);
    QString err;
    if (!exec_checked(insert, &err))
        return fail(err);
    if (!mark_page_pending_for_sync(m_db, id, QStringLiteral(""), QStringLiteral(""), now, std::nullopt, &err))
        return fail(journal_failure(err));
    if (!tx.commit())
        return fail(tx.error());
    emit pagesChanged();
    return id;
}

QString DataStore::createPageFromTemplate(const QString& templatePageId, const QString& title,
                                          const QString& parentId, const QString& notebookId, int depth,
                                          int sortOrder)
{
    if (!m_ready || templatePageId.isEmpty())
        return {};
    const QVariantMap templ = getPage(templatePageId);
    if (templ.isEmpty())
        return {};

    const QString requested = title.trimmed().isEmpty() ? templ.value(page_keys::title).toString() : title;
    const QString id = createPage(normalize_title(requested), parentId, notebookId, depth, sortOrder);
    if (id.isEmpty())
        return {};

    const QString text = getPageContentMarkdown(templatePageId);
    savePageContentMarkdown(id, text);

    QVariantList blocks = getBlocksForPage(templatePageId);
    if (!blocks.isEmpty()) {
        for (QVariant& block : blocks) {
            QVariantMap record = block.toMap();
            record.insert(block_store_keys::blockId, new_id());
            block = record;
        }
        saveBlocksForPage(id, blocks);
    }
    return id;
}

void DataStore::renamePage(const QString& pageId, const QString& title)
{
    reopenIfWritableAgain();
    if (!m_ready || pageId.isEmpty())
        return;
    auto fail = [this](const QString& err) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to rename page:" << err;
        emit error(QStringLiteral("Failed to rename page: ") + err);
    };

    // The base of the journal row is what is stored when the write lock is
    // held: read before it, another writer's change could slip in between.
    SqlTransaction tx(m_db);
    if (!tx.isActive())
        return fail(tx.error());
    const ReadResult<StoredPage> read = read_stored_page(m_db, pageId);
    if (!read.ok)
        return fail(read.error);
    const StoredPage& stored = read.value;
    const QString updatedAt = timestamp_after(stored.updatedAt);
    const QString device = current_device_name();

    QSqlQuery update(m_db);
    update.prepare(QStringLiteral("UPDATE pages SET title = ?, last_updated_by = ?, updated_at = ? WHERE id = ?"));
    update.addBindValue(normalize_title(title));
    update.addBindValue(device);
    update.addBindValue(updatedAt);
    update.addBindValue(pageId);
    QString err;
    if (!exec_checked(update, &err))
        return fail(err);
    if (update.numRowsAffected() < 1)
        return;
    if (!mark_page_pending_for_sync(m_db, pageId, stored.updatedAt, stored.content, updatedAt, std::nullopt, &err))
        return fail(journal_failure(err));
    if (!tx.commit())
        return fail(tx.error());
    emit pagesChanged();
}

void DataStore::savePage(const QVariantMap& page)
{
    if (!m_ready)
        return;
    const QString pageId = page.value(page_keys::pageId).toString();
    if (pageId.isEmpty())
        return;
    auto fail = [this](const QString& err) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to save page:" << err;
        emit error(QStringLiteral("Failed to save page: ") + err);
    };

    SqlTransaction tx(m_db);
    if (!tx.isActive())
        return fail(tx.error());
    const ReadResult<StoredPage> read = read_stored_page(m_db, pageId);
    if (!read.ok)
        return fail(read.error);
    const StoredPage& stored = read.value;
    const QString updatedAt = timestamp_after(stored.updatedAt);
    const QString device = current_device_name();

    // A present but null notebook id, or a missing text, binds NULL and is
    // refused by the table: a page is never stored without them.
    QVariant notebook;
    if (page.contains(page_keys::notebookId)) {
        const QVariant given = page.value(page_keys::notebookId);
        if (!given.isNull())
            notebook = text_or_empty(given.toString());
    } else {
        notebook = ensureDefaultNotebook();
    }
    QVariant content;
    if (page.contains(page_keys::contentMarkdown) && !page.value(page_keys::contentMarkdown).isNull())
        content = text_or_empty(page.value(page_keys::contentMarkdown).toString());

    const QString createdBy = page.value(page_keys::createdBy).toString().trimmed();
    const QString lastUpdatedBy = page.value(page_keys::lastUpdatedBy).toString().trimmed();

    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
        "created_by, last_updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET notebook_id = excluded.notebook_id, title = excluded.title, "
        "parent_id = excluded.parent_id, content_markdown = excluded.content_markdown, "
        "depth = excluded.depth, sort_order = excluded.sort_order, "
        "created_by = CASE WHEN ? = 1 THEN excluded.created_by ELSE pages.created_by END, "
        "last_updated_by = excluded.last_updated_by, updated_at = excluded.updated_at"));
    upsert.addBindValue(pageId);
    upsert.addBindValue(notebook);
    upsert.addBindValue(normalize_title(page.value(page_keys::title)));
    upsert.addBindValue(normalize_parent_id(page.value(page_keys::parentId)));
    upsert.addBindValue(content);
    upsert.addBindValue(page.value(page_keys::depth).toInt());
    upsert.addBindValue(page.value(page_keys::sortOrder).toInt());
    upsert.addBindValue(createdBy.isEmpty() ? device : createdBy);
    upsert.addBindValue(lastUpdatedBy.isEmpty() ? device : lastUpdatedBy);
    upsert.addBindValue(updatedAt);
    upsert.addBindValue(createdBy.isEmpty() ? 0 : 1);
    QString err;
    if (!exec_checked(upsert, &err))
        return fail(err);
    const QString newText = content.toString();
    std::optional<QString> changedText;
    if (newText != stored.content)
        changedText = newText;
    if (!mark_page_pending_for_sync(m_db, pageId, stored.updatedAt, stored.content, updatedAt, changedText, &err))
        return fail(journal_failure(err));
    if (!tx.commit())
        return fail(tx.error());
    emit pagesChanged();
}

bool DataStore::savePageContentMarkdown(const QString& pageId, const QString& markdown)
{
    reopenIfWritableAgain();
    if (!m_ready || pageId.isEmpty())
        return false;
    auto fail = [this](const QString& err) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to save page content:" << err;
        emit error(QStringLiteral("Failed to save page content: ") + err);
        return false;
    };
    // Refused before any work on it (the trace, the journal's patch): a text
    // that cannot be bound whole would be stored cut short.
    if (!fits_sql_binding(qint64(markdown.size()) * qint64(sizeof(QChar))))
        return fail(QStringLiteral("a text of %1 characters is too large to store").arg(markdown.size()));

    // The text in the UTF-8 it is stored in, made once for the comparison,
    // the write and the journal's patch. Of a well-formed text without
    // U+FFFD these bytes are the stored bytes exactly when Qt reads those as
    // the text (unless either begins with a byte order mark, which Qt's
    // decoder drops): ill-formed bytes read as U+FFFD. Any other text is
    // compared as it was decoded, and one that is not well-formed UTF-16 is
    // bound for SQLite's own conversion, which stores it as every other
    // write does.
    const QString text = text_or_empty(markdown);
    const QByteArray encoded = text.toUtf8();
    const bool utf8 = !has_surrogate(text) || QStringView(text).isValidUtf16();
    const bool bytesDecide = utf8 && !text.startsWith(QChar(0xFEFF)) && !encoded.contains("\xEF\xBF\xBD");
    auto sameAsStored = [&](sqlite3_stmt* s, int column) {
        const QByteArrayView stored(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                                    sqlite3_column_bytes(s, column));
        if (bytesDecide && !stored.startsWith("\xEF\xBB\xBF"))
            return stored == QByteArrayView(encoded);
        return utf8_equals(stored, markdown);
    };

    // The row as stored before this save; both texts empty when there is none.
    struct {
        bool exists = false;
        bool same = false;
        QString updatedAt = QStringLiteral("");
        QString title;
        QString content = QStringLiteral("");
        qint64 rowid = 0;
        // The index holds the page as it is stored: the save reindexes it
        // from the texts it holds.
        bool indexed = false;
    } stored;
    SaveStatements& statements = saveStatements();
    KeptRead& readRow = m_searchIndex ? statements.storedRow : statements.storedRowUnindexed;
    auto takeRow = [&](sqlite3_stmt* s, bool compare) {
        stored.exists = true;
        stored.updatedAt = column_text(s, 0);
        stored.same = compare && sameAsStored(s, 1);
        if (!stored.same)
            stored.content = stored_text(s, 1);
        stored.title = stored_text(s, 2);
        stored.rowid = sqlite3_column_int64(s, 3);
        stored.indexed = sqlite3_column_int(s, 4) != 0;
    };

    // Unchanged text writes nothing, so it need not wait for the write lock.
    // Compared where SQLite holds it, with no conversion. The file's version
    // when the text was found to differ: unless another connection writes
    // before the write lock is taken, the row read here is the row under
    // the lock, and is not read again.
    std::optional<unsigned> differedAt;
    {
        const QString failure = readRow.read(m_db, {pageId}, [&](sqlite3_stmt* s) { takeRow(s, true); });
        if (failure.isNull() && stored.exists && stored.same)
            return true;
        if (failure.isNull() && stored.exists)
            differedAt = data_version(m_db);
    }

    // What decides the write (the stored text, the tombstone) is read under
    // the write lock: a read that fails is a failed save, never "no page".
    SqlTransaction tx(m_db);
    if (!tx.isActive())
        return fail(tx.error());
    if (!differedAt || data_version(m_db) != differedAt) {
        stored = {};
        const QString failure = readRow.read(m_db, {pageId}, [&](sqlite3_stmt* s) { takeRow(s, true); });
        if (!failure.isNull())
            return fail(failure);
    }
    if (stored.exists && stored.same)
        return true;
    // An editor still open on a page that was deleted here or by a peer must
    // not bring it back as a new page.
    if (!stored.exists) {
        const ReadResult<bool> tombstone = has_page_tombstone(m_db, pageId);
        if (!tombstone.ok)
            return fail(tombstone.error);
        if (tombstone.value) {
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to save page content: page" << pageId
                                             << "was deleted";
            emit error(QStringLiteral("Failed to save page content: the page was deleted"));
            return false;
        }
    }

    // Measured only for the trace: a whole pass over the text.
    const bool tracing = network::sync_trace_enabled();
    const QJsonObject bytes =
        tracing ? QJsonObject{{QStringLiteral("contentBytes"), static_cast<qint64>(utf8_length(markdown))}}
                : QJsonObject();
    if (tracing)
        trace_page_event("local_edit", pageId, bytes);

    const QString updatedAt = timestamp_after(stored.updatedAt);
    const QString device = current_device_name();

    QString err;
    if (stored.exists) {
        const QString failure = statements.update.run(
            m_db,
            [&](sqlite3_stmt* s) {
                int rc = utf8 ? sqlite3_bind_text(s, 1, encoded.constData(), int(encoded.size()), SQLITE_STATIC)
                              : sqlite3_bind_text16(s, 1, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
                int index = 1;
                for (const QString* value : {&device, &updatedAt, &pageId}) {
                    if (rc == SQLITE_OK)
                        rc = sqlite3_bind_text16(s, ++index, value->utf16(), int(value->size() * 2),
                                                 SQLITE_TRANSIENT);
                }
                return rc;
            },
            [](sqlite3_stmt*) {});
        if (!failure.isNull())
            return fail(failure);
    } else {
        QSqlQuery upsert(m_db);
        upsert.prepare(QStringLiteral(
            "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
            "created_by, last_updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET content_markdown = excluded.content_markdown, "
            "last_updated_by = excluded.last_updated_by, updated_at = excluded.updated_at"));
        upsert.addBindValue(pageId);
        upsert.addBindValue(ensureDefaultNotebook());
        upsert.addBindValue(QStringLiteral("Untitled"));
        upsert.addBindValue(QStringLiteral(""));
        upsert.addBindValue(text);
        upsert.addBindValue(0);
        upsert.addBindValue(0);
        upsert.addBindValue(device);
        upsert.addBindValue(device);
        upsert.addBindValue(updatedAt);
        const bool written = exec_checked(upsert, &err);
        upsert.finish();
        release_bound_values(upsert);
        if (!written)
            return fail(err);
    }
    if (!statements.journal.mark(pageId, stored.updatedAt, stored.content, updatedAt, text, &err, encoded))
        return fail(journal_failure(err));
    if (stored.exists && stored.indexed)
        reindexSavedPage(stored.rowid, stored.title, stored.content, text);
    else
        refreshSearchIndexOf(pageId);
    if (!tx.commit())
        return fail(tx.error());

    if (tracing) {
        trace_page_event("datastore_save_done", pageId, bytes);
        trace_page_event("page_content_changed", pageId,
                         {{QStringLiteral("source"), QStringLiteral("savePageContentMarkdown")}});
    }
    emit pageContentChanged(pageId);
    return true;
}

void DataStore::deletePage(const QString& pageId)
{
    // An empty or unknown id deletes nothing, so it leaves no tombstone.
    if (!m_ready || pageId.isEmpty())
        return;
    const QString now = now_timestamp_utc();

    SqlTransaction tx(m_db);
    auto fail = [&](const QString& err) {
        tx.rollback();
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to delete page:" << err;
        emit error(QStringLiteral("Failed to delete page: ") + err);
    };
    if (!tx.isActive()) {
        fail(tx.error());
        return;
    }

    QString version;
    {
        QSqlQuery stored(m_db);
        stored.prepare(QStringLiteral("SELECT updated_at FROM pages WHERE id = ?"));
        stored.addBindValue(pageId);
        if (!stored.exec()) {
            fail(stored.lastError().text());
            return;
        }
        if (stored.next())
            version = stored.value(0).toString();
    }
    QString failure;
    if (!removeBlocksOfPage(pageId, &failure)) {
        fail(failure);
        return;
    }
    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("DELETE FROM pages WHERE id = ?"));
    remove.addBindValue(pageId);
    if (!remove.exec()) {
        fail(remove.lastError().text());
        return;
    }
    if (remove.numRowsAffected() < 1)
        return;

    QSqlQuery journal(m_db);
    journal.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
    journal.addBindValue(pageId);
    if (!journal.exec())
        qCWarning(lcDataStore).noquote() << "DataStore: delete pending page sync failed:"
                                         << journal.lastError().text();

    // Without its tombstone a deleted page would come back from the peers;
    // it is later than the version it removes, also when a peer's clock ran
    // ahead of this one, or that version would win against it.
    if (!upsert_deleted_page(m_db, pageId, timestamp_after_at(now, version))) {
        fail(QStringLiteral("could not record the deletion"));
        return;
    }
    prune_deleted_pages(m_db, deleted_pages_retention_limit());
    if (!tx.commit()) {
        fail(tx.commitError());
        return;
    }
    emit pagesChanged();
}

bool DataStore::removeBlocksOfPage(const QString& pageId, QString* failure)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM blocks WHERE page_id = ?"));
    q.addBindValue(text_or_empty(pageId));
    if (!q.exec()) {
        const QString err = q.lastError().text();
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to delete blocks:" << err;
        if (failure)
            *failure = err;
        return false;
    }
    return true;
}

QVariantList DataStore::getBlocksForPage(const QString& pageId)
{
    if (!m_ready)
        return {};
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, block_type, content, depth, checked, collapsed, language, heading_level, "
                             "sort_order, updated_at FROM blocks WHERE page_id = ? ORDER BY sort_order"));
    q.addBindValue(text_or_empty(pageId));
    QVariantList blocks;
    if (!q.exec())
        return blocks;
    while (q.next()) {
        blocks.append(QVariantMap{
            {block_store_keys::blockId, text_or_empty(q.value(0).toString())},
            {QStringLiteral("blockType"), text_or_empty(q.value(1).toString())},
            {QStringLiteral("content"), text_or_empty(q.value(2).toString())},
            {QStringLiteral("depth"), q.value(3).toInt()},
            {QStringLiteral("checked"), q.value(4).toInt() != 0},
            {QStringLiteral("collapsed"), q.value(5).toInt() != 0},
            {QStringLiteral("language"), text_or_empty(q.value(6).toString())},
            {QStringLiteral("headingLevel"), q.value(7).toInt()},
            {block_store_keys::sortOrder, q.value(8).toInt()},
            {block_store_keys::updatedAt, text_or_empty(q.value(9).toString())},
        });
    }
    return blocks;
}

void DataStore::saveBlocksForPage(const QString& pageId, const QVariantList& blocks)
{
    if (!m_ready)
        return;
    SqlTransaction tx(m_db);
    if (!tx.isActive()) {
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to save block:" << tx.error();
        return;
    }
    const QString now = now_timestamp_utc();
    const QString page = text_or_empty(pageId);
    {
        QSqlQuery clear(m_db);
        clear.prepare(QStringLiteral("DELETE FROM blocks WHERE page_id = ?"));
        clear.addBindValue(page);
        clear.exec();
    }
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral(
        "INSERT INTO blocks (id, page_id, block_type, content, depth, checked, collapsed, language, "
        "heading_level, sort_order, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // An absent key binds NULL (and a block without a type is refused).
    auto text_of = [](const QVariantMap& record, const char* key) -> QVariant {
        const QVariant value = record.value(QLatin1String(key));
        if (!value.isValid() || value.isNull())
            return QVariant(QMetaType::fromType<QString>());
        return value.toString();
    };
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QVariantMap record = blocks.at(i).toMap();
        insert.addBindValue(text_of(record, block_store_keys::blockId));
        insert.addBindValue(page);
        insert.addBindValue(text_of(record, "blockType"));
        insert.addBindValue(text_of(record, "content"));
        insert.addBindValue(record.value(QStringLiteral("depth")).toInt());
        insert.addBindValue(record.value(QStringLiteral("checked")).toBool() ? 1 : 0);
        insert.addBindValue(record.value(QStringLiteral("collapsed")).toBool() ? 1 : 0);
        insert.addBindValue(text_of(record, "language"));
        insert.addBindValue(record.value(QStringLiteral("headingLevel")).toInt());
        insert.addBindValue(static_cast<int>(i));
        insert.addBindValue(now);
        QString err;
        if (!exec_checked(insert, &err))
            qCWarning(lcDataStore).noquote() << "DataStore: Failed to save block:" << err;
    }
    if (!tx.commit())
        qCWarning(lcDataStore).noquote() << "DataStore: Failed to save block:" << tx.commitError();
    emit pageContentChanged(pageId);
}

void DataStore::deleteBlocksForPage(const QString& pageId)
{
    if (!m_ready)
        return;
    removeBlocksOfPage(pageId);
}

} // namespace vorn::ui
