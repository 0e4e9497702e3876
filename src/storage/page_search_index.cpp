// Which trigrams of a query the page index may be asked for. The index folds
// letters with SQLite's own table, the store with Qt's; a letter is used only
// where SQLite folds every one of its Qt case partners to the same text.

#include "page_search_index.h"

#include "datastore_schema.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>

namespace vorn::ui {

namespace {

// Enough trigrams spread over a query to find its rare ones; each costs a
// lookup (a 50,000-character query would give as many).
constexpr int kMaxTrigrams = 8;

fts5_api* fts5_of(sqlite3* handle)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(statement, 1, reinterpret_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

int keep_first_token(void* context, int, const char* token, int length, int, int)
{
    auto* out = static_cast<QByteArray*>(context);
    if (out->isEmpty())
        *out = QByteArray(token, length);
    return SQLITE_OK;
}

// What the index's tokenizer makes of `c`: the trigram of "ccc". Null when
// the tokenizer cannot be reached.
QByteArray index_fold(sqlite3* handle, char32_t c)
{
    fts5_api* api = fts5_of(handle);
    if (!api)
        return {};
    void* userData = nullptr;
    fts5_tokenizer tokenizer{};
    if (api->xFindTokenizer(api, "trigram", &userData, &tokenizer) != SQLITE_OK)
        return {};
    const char* arguments[] = {"case_sensitive", "0"};
    Fts5Tokenizer* instance = nullptr;
    if (tokenizer.xCreate(userData, arguments, 2, &instance) != SQLITE_OK)
        return {};
    const QByteArray text = QString::fromUcs4(&c, 1).repeated(3).toUtf8();
    QByteArray token;
    tokenizer.xTokenize(instance, &token, FTS5_TOKENIZE_DOCUMENT, text.constData(), int(text.size()),
                        &keep_first_token);
    tokenizer.xDelete(instance);
    return token;
}

bool has_non_ascii_partner(char32_t c)
{
    const QList<char32_t> partners = case_partners(c);
    return std::any_of(partners.cbegin(), partners.cend(), [](char32_t p) { return p >= 0x80; });
}

// Whether a page holding `c` in any case is sure to hold, in the index, the
// same folded character as the query. Cached: the fold is the library's.
bool index_folds_like_store(sqlite3* handle, char32_t c)
{
    if (c == 0 || c == 0xFFFD)
        return false;
    if (c < 0x80 && !has_non_ascii_partner(c))
        return true;
    static QHash<char32_t, bool> known;
    const auto found = known.constFind(c);
    if (found != known.cend())
        return *found;
    const QByteArray mine = index_fold(handle, c);
    bool same = !mine.isEmpty();
    for (const char32_t partner : case_partners(c)) {
        if (!same)
            break;
        same = index_fold(handle, partner) == mine;
    }
    known.insert(c, same);
    return same;
}

QString quoted(const QString& trigram)
{
    QString text = trigram;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QList<char32_t> case_partners(char32_t c)
{
    static const QHash<char32_t, QList<char32_t>> groups = [] {
        QHash<char32_t, QList<char32_t>> byFold;
        for (char32_t v = 0; v <= 0x10FFFF; ++v) {
            if (v >= 0xD800 && v <= 0xDFFF)
                continue;
            const char32_t folded = QChar::toCaseFolded(v);
            if (folded == v)
                continue;
            QList<char32_t>& group = byFold[folded];
            if (group.isEmpty())
                group.append(folded);
            group.append(v);
        }
        return byFold;
    }();
    const auto found = groups.constFind(QChar::toCaseFolded(c));
    return found == groups.cend() ? QList<char32_t>{c} : *found;
}

QStringList trigram_terms(const QString& query, sqlite3* handle)
{
    if (!handle)
        return {};
    QStringList trigrams;
    QSet<QString> seen;
    QList<char32_t> run;
    auto takeRun = [&] {
        for (qsizetype i = 0; i + 3 <= run.size(); ++i) {
            const QString trigram = QString::fromUcs4(run.constData() + i, 3);
            if (!seen.contains(trigram)) {
                seen.insert(trigram);
                trigrams.append(trigram);
            }
        }
        run.clear();
    };
    for (const uint point : query.toUcs4()) {
        const char32_t c = static_cast<char32_t>(point);
        if (index_folds_like_store(handle, c))
            run.append(c);
        else
            takeRun();
    }
    takeRun();
    if (trigrams.isEmpty())
        return {};
    // The middle first: a word's beginning and end are often a common
    // prefix or suffix ("über…", "…keit"), its middle rarely. Then spread
    // over the query: neighbouring trigrams share letters, and often pages.
    QList<qsizetype> order{trigrams.size() / 2};
    const qsizetype spread = qMin<qsizetype>(kMaxTrigrams, trigrams.size());
    for (qsizetype i = 0; i < spread; ++i)
        order.append(spread == 1 ? 0 : i * (trigrams.size() - 1) / (spread - 1));
    QStringList ordered;
    QList<bool> taken(trigrams.size(), false);
    for (const qsizetype at : std::as_const(order)) {
        if (!taken.at(at) && ordered.size() < kMaxTrigrams)
            ordered.append(trigrams.at(at));
        taken[at] = true;
    }
    for (QString& trigram : ordered)
        trigram = quoted(trigram);
    return ordered;
}

namespace {

constexpr int kIdsPerStatement = 500;
constexpr const char* kTriggerNames[] = {"pages_search_insert", "pages_search_delete", "pages_search_update"};

// Runs `sql` with "%1" replaced by placeholders for each run of ids.
bool exec_for_ids(QSqlDatabase& db, const char* sql, const QStringList& ids, QString* error)
{
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerStatement) {
        const qsizetype count = std::min<qsizetype>(kIdsPerStatement, ids.size() - start);
        QStringList marks(count, QStringLiteral("?"));
        QSqlQuery q(db);
        if (!q.prepare(QString::fromLatin1(sql).arg(marks.join(QLatin1Char(','))))) {
            *error = q.lastError().text();
            return false;
        }
        for (qsizetype i = 0; i < count; ++i)
            q.addBindValue(ids.at(start + i));
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace

bool PageSearchBatch::begin(QString* error)
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'pages_search') "
                               "OR (type = 'trigger' AND name IN ('pages_search_insert', 'pages_search_delete', "
                               "'pages_search_update'))"))
        || !q.next()) {
        *error = q.lastError().text();
        return false;
    }
    if (q.value(0).toInt() != 4)
        return true;
    q.finish();
    for (const char* name : kTriggerNames)
        if (!q.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(name)))) {
            *error = q.lastError().text();
            return false;
        }
    m_active = true;
    return true;
}

void PageSearchBatch::written(const QString& pageId, const std::optional<Indexed>& before)
{
    if (!m_active || m_seen.contains(pageId))
        return;
    m_seen.insert(pageId);
    m_written.append(pageId);
    if (before)
        m_before.append(*before);
}

bool PageSearchBatch::finish(QString* error)
{
    if (!m_active)
        return true;
    m_active = false;
    // One row per statement: a statement of several rows would make the
    // index write out at its start and end again.
    QSqlQuery remove(m_db);
    if (!remove.prepare(QStringLiteral(
            "INSERT INTO pages_search(pages_search, rowid, title, content_markdown) VALUES ('delete', ?, ?, ?)"))) {
        *error = remove.lastError().text();
        return false;
    }
    // The stored bytes as they are: the index must be told exactly what it took.
    std::sort(m_before.begin(), m_before.end(),
              [](const Indexed& a, const Indexed& b) { return a.rowid < b.rowid; });
    for (const Indexed& entry : std::as_const(m_before)) {
        remove.addBindValue(entry.rowid);
        remove.addBindValue(entry.title);
        remove.addBindValue(entry.text);
        if (!remove.exec()) {
            *error = remove.lastError().text();
            return false;
        }
    }
    // In row order: a row below the one before makes the index write out
    // what it holds first, a segment per row in id order.
    if (!exec_for_ids(m_db,
                      "INSERT INTO pages_search(rowid, title, content_markdown) "
                      "SELECT rowid, title, content_markdown FROM pages WHERE id IN (%1) ORDER BY rowid",
                      m_written, error))
        return false;
    QSqlQuery q(m_db);
    for (const char* sql : {schema::triggerPagesSearchInsert, schema::triggerPagesSearchDelete,
                            schema::triggerPagesSearchUpdate})
        if (!q.exec(QString::fromLatin1(sql))) {
            *error = q.lastError().text();
            return false;
        }
    return true;
}

} // namespace vorn::ui
