// Page search: the pages whose title or text contains the query, compared
// case-insensitively in every script, with one hit per matching block.

#include "DataStore.h"

#include "MarkdownBlocks.h"
#include "datastore_shared.h"
#include "page_search_index.h"
#include "page_store_support.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringMatcher>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace vorn::ui {

namespace {

constexpr int kDefaultSearchLimit = 50;
constexpr int kMaxSearchLimit = 200;
constexpr int kBlockSnippetRadius = 60;
constexpr int kTitleSnippetRadius = 30;
// Searches look at this many of the newest pages, or this much of their
// text, before they ask the index: a common word fills its hits there,
// sooner than the index could list every page that holds it. A query whose
// first trigram is on few pages, or that none of the first few pages holds,
// is taken for a rare one and goes to the index at once. Searches read on
// while the hits found so far promise the rest within the second pair of
// limits.
constexpr int kSearchHeadRows = 64;
constexpr qsizetype kSearchHeadBytes = 256 * 1024;
constexpr int kSearchHeadRowsWithoutHit = 4;
constexpr qsizetype kSearchHeadBytesWithoutHit = 16 * 1024;
constexpr int kSearchAheadRows = 2000;
constexpr qsizetype kSearchAheadBytes = 8 * 1024 * 1024;
// A trigram that the index names for fewer pages than this gives its whole
// list at once. Lists are intersected until no more than kFewCandidates
// pages are left; the index's AND takes up to kMaxTrigramsAnded. The first
// trigram is asked before the newest pages are read, and for fewer pages: a
// common word's search pays for it.
constexpr int kFirstTrigramPages = 64;
constexpr int kRareTrigramPages = 256;
constexpr int kFewCandidates = 32;
constexpr int kMaxTrigramsAnded = 4;
// Up to this many candidates are put in order and read one by one; more are
// read as the pages come in the search order.
constexpr int kCandidatesOrderedByRow = 1000;
// SQLite's default limit on a LIKE pattern, in bytes.
constexpr int kSqliteLikePatternLimit = 50000;
const QString kEllipsis = QStringLiteral("...");
const QString kKanbanBlockType = QStringLiteral("kanban");
const QString kBoardTextSeparator = QStringLiteral(" \u00B7 ");

bool has_non_ascii_partners(char32_t c)
{
    const QList<char32_t> partners = case_partners(c);
    return partners.size() > 1 && std::any_of(partners.cbegin(), partners.cend(), [](char32_t p) { return p >= 0x80; });
}

// Whether a letter case group holds an ASCII letter ("k" beside the Kelvin
// sign, "s" beside the long s): the byte scan below skips ASCII and cannot
// see those.
bool has_ascii_partner(char32_t c)
{
    const QList<char32_t> partners = case_partners(c);
    return std::any_of(partners.cbegin(), partners.cend(), [](char32_t p) { return p < 0x80; });
}

// A quick test on a page's UTF-8 bytes before they are decoded: every
// letter of the query that the database prefilter could not check must
// occur in some letter case. One pass, skipping ASCII a word at a time.
class PartnerFilter {
public:
    explicit PartnerFilter(const QString& query)
    {
        for (const uint point : query.toUcs4()) {
            const char32_t c = static_cast<char32_t>(point);
            const char32_t folded = QChar::toCaseFolded(c);
            if (c < 0x80 || !has_non_ascii_partners(c) || has_ascii_partner(c) || m_folds.contains(folded)
                || m_folds.size() == 64)
                continue;
            for (const char32_t partner : case_partners(c)) {
                m_partners.append({partner, quint64(1) << m_folds.size()});
                m_lowBytes[partner & 0xFF] = true;
            }
            m_folds.append(folded);
        }
    }

    bool passes(QByteArrayView bytes) const
    {
        if (m_folds.isEmpty())
            return true;
        const quint64 all = m_folds.size() == 64 ? ~quint64(0) : (quint64(1) << m_folds.size()) - 1;
        quint64 seen = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = p + bytes.size();
        while (p < end) {
            if (end - p >= 8) {
                quint64 word;
                std::memcpy(&word, p, 8);
                if ((word & 0x8080808080808080ULL) == 0) {
                    p += 8;
                    continue;
                }
            }
            const unsigned char lead = *p;
            if (lead < 0x80) {
                ++p;
                continue;
            }
            int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (end - p < length)
                break;
            char32_t c = length == 1 ? lead : lead & (0x7F >> length);
            for (int i = 1; i < length; ++i)
                c = (c << 6) | (p[i] & 0x3F);
            p += length;
            if (!m_lowBytes[c & 0xFF])
                continue;
            for (const Partner& partner : m_partners) {
                if (partner.point == c)
                    seen |= partner.bit;
            }
            if (seen == all)
                return true;
        }
        return false;
    }

private:
    struct Partner {
        char32_t point;
        quint64 bit;
    };
    QList<char32_t> m_folds;
    QList<Partner> m_partners;
    // Whether any partner has this low byte: most letters are ruled out
    // without a comparison.
    std::array<bool, 256> m_lowBytes{};
};

// A LIKE pattern that every text containing `query` case-insensitively
// matches. SQLite's LIKE folds ASCII letters only, so a letter with case
// partners outside ASCII ("k" and the Kelvin sign among them) becomes "_"
// (any one character) and the exact test is made afterwards with Qt's
// Unicode case folding.
QString prefilter_pattern(const QString& query)
{
    enum class Kind { Ascii, Literal, Any };
    struct Token {
        Kind kind;
        QString text;
    };
    std::vector<Token> tokens;
    const QList<uint> points = query.toUcs4();
    for (const uint point : points) {
        const char32_t c = static_cast<char32_t>(point);
        if (c < 0x80 && !has_non_ascii_partners(c)) {
            QString text;
            if (c == U'%' || c == U'_' || c == U'\\')
                text.append(QLatin1Char('\\'));
            text.append(QChar(static_cast<char16_t>(c)));
            tokens.push_back({Kind::Ascii, text});
        } else if (has_non_ascii_partners(c)) {
            tokens.push_back({Kind::Any, QStringLiteral("_")});
        } else {
            tokens.push_back({Kind::Literal, QString::fromUcs4(&c, 1)});
        }
    }
    // SQLite scans quickly for an ASCII character after "%", slowly for any
    // other; start at the first ASCII character when a non-ASCII one leads.
    std::size_t first = 0;
    auto lead = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind != Kind::Any; });
    if (lead != tokens.end() && lead->kind == Kind::Literal) {
        auto ascii = std::find_if(lead, tokens.end(), [](const Token& t) { return t.kind == Kind::Ascii; });
        if (ascii != tokens.end())
            first = static_cast<std::size_t>(ascii - tokens.begin());
    }
    QString pattern = QStringLiteral("%");
    for (std::size_t i = first; i < tokens.size(); ++i)
        pattern += tokens[i].text;
    pattern += QLatin1Char('%');
    return pattern;
}

// The longest run of the query's characters that a text holding the query
// must hold byte for byte, ASCII letters in either case: characters without
// case partners outside ASCII. Empty when the query has none.
QByteArray fast_prefilter_needle(const QString& query)
{
    QByteArray best;
    QByteArray run;
    for (const uint point : query.toUcs4()) {
        const char32_t c = static_cast<char32_t>(point);
        if (has_non_ascii_partners(c)) {
            run.clear();
            continue;
        }
        run += QString::fromUcs4(&c, 1).toUtf8();
        if (run.size() > best.size())
            best = run;
    }
    return best;
}

constexpr unsigned char ascii_fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Whether `text` holds `needle` with ASCII letters compared in either case
// (Horspool over folded bytes: each step skips up to the needle's length).
bool contains_ascii_caseless(const unsigned char* text, size_t length, const unsigned char* needle, size_t n)
{
    if (n == 0)
        return true;
    if (length < n)
        return false;
    std::array<size_t, 256> shift;
    shift.fill(n);
    for (size_t i = 0; i + 1 < n; ++i) {
        const unsigned char c = ascii_fold(needle[i]);
        shift[c] = n - 1 - i;
        if (c >= 'a' && c <= 'z')
            shift[c - ('a' - 'A')] = n - 1 - i;
    }
    const unsigned char last = ascii_fold(needle[n - 1]);
    for (size_t at = 0; at + n <= length;) {
        const unsigned char tail = text[at + n - 1];
        if (ascii_fold(tail) == last) {
            size_t i = 0;
            while (i + 1 < n && ascii_fold(text[at + i]) == ascii_fold(needle[i]))
                ++i;
            if (i + 1 >= n)
                return true;
        }
        at += shift[tail];
    }
    return false;
}

// SQL "vorn_holds(text, needle)": 1 when the text's UTF-8 bytes hold the
// needle, ASCII letters in either case. Much faster than LIKE '%…%', whose
// backtracking over every occurrence of the first letter made a search of
// a rare word read a large database at a few hundred MB/s.
void sql_holds(sqlite3_context* context, int, sqlite3_value** argv)
{
    const auto* text = sqlite3_value_text(argv[0]);
    const auto* needle = sqlite3_value_text(argv[1]);
    if (!text || !needle) {
        sqlite3_result_int(context, 0);
        return;
    }
    const int textLength = sqlite3_value_bytes(argv[0]);
    const int needleLength = sqlite3_value_bytes(argv[1]);
    sqlite3_result_int(context, contains_ascii_caseless(text, static_cast<size_t>(textLength), needle,
                                                        static_cast<size_t>(needleLength)) ? 1 : 0);
}

// What a search's result depends on: the connection (a generation given at
// every open), the rows it changed and the commits of other connections.
struct StoreState {
    bool valid = false;
    quint64 generation = 0;
    sqlite3_int64 changes = 0;
    qint64 dataVersion = 0;
    bool operator==(const StoreState&) const = default;
};

QHash<sqlite3*, quint64>& connection_generations()
{
    static QHash<sqlite3*, quint64> generations;
    return generations;
}

StoreState store_state(const QSqlDatabase& db, sqlite3* handle)
{
    StoreState state;
    if (!handle)
        return state;
    state.generation = connection_generations().value(handle);
    state.changes = sqlite3_total_changes64(handle);
    QSqlQuery version(db);
    if (state.generation == 0 || !version.exec(QStringLiteral("PRAGMA data_version")) || !version.next())
        return state;
    state.dataVersion = version.value(0).toLongLong();
    state.valid = true;
    return state;
}

// The last search that looked at every page: its query and the pages whose
// title or text held it. GUI thread only, like the store.
struct SearchCache {
    StoreState state;
    QString query;
    QStringList pageIds;
};

SearchCache& search_cache()
{
    static SearchCache cache;
    return cache;
}

// Row ids as a JSON array, for json_each.
QString rowid_list(const std::vector<qint64>& rowids)
{
    QString text;
    text.reserve(qsizetype(rowids.size()) * 7 + 2);
    text += QLatin1Char('[');
    for (std::size_t i = 0; i < rowids.size(); ++i) {
        if (i)
            text += QLatin1Char(',');
        text += QString::number(rowids[i]);
    }
    text += QLatin1Char(']');
    return text;
}

bool is_blank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// What the user wrote on a board, in board order: its name, then each
// column's title followed by its cards. Its JSON keys are markup, like a
// heading's "#": they neither match a query nor show in a snippet.
QString board_text(const QString& json)
{
    const QJsonObject board = QJsonDocument::fromJson(json.toUtf8()).object();
    QStringList texts;
    auto add = [&](const QJsonValue& value) {
        const QString text = value.isDouble() ? QString::number(value.toDouble()) : value.toString();
        if (!is_blank(text))
            texts.append(text.trimmed());
    };
    add(board.value(QStringLiteral("name")));
    for (const QJsonValue& column : board.value(QStringLiteral("columns")).toArray()) {
        add(column.toObject().value(QStringLiteral("title")));
        for (const QJsonValue& card : column.toObject().value(QStringLiteral("cards")).toArray())
            add(card);
    }
    return texts.join(kBoardTextSeparator);
}

QVariantMap search_hit(const QString& pageId, int blockIndex, const QString& title, const QString& snippet,
                       double rank)
{
    return {
        {search_keys::pageId, pageId},
        {search_keys::blockId, QStringLiteral("")},
        {search_keys::blockIndex, blockIndex},
        {search_keys::pageTitle, title},
        {search_keys::snippet, snippet},
        {search_keys::rank, rank},
    };
}

// The row ids (in order) of up to `limit` pages (-1: all) that the index
// names for `match`, read without the driver's cost per row: a common word
// has as many as there are pages. The index's rows come in page order, a
// page's pieces together.
bool read_rowids(sqlite3* handle, const QString& match, int limit, std::vector<qint64>* rowids, QString* failure)
{
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = match.toUtf8();
    constexpr const char* sql = "SELECT rowid FROM pages_search WHERE pages_search MATCH ?1 ORDER BY rowid";
    int rc = sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW)
            break;
        const qint64 page = search_page_of(sqlite3_column_int64(statement, 0));
        if (!rowids->empty() && rowids->back() == page)
            continue;
        if (limit >= 0 && rowids->size() >= std::size_t(limit)) {
            rc = SQLITE_DONE;
            break;
        }
        rowids->push_back(page);
    }
    if (rc != SQLITE_DONE)
        *failure = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

// The row ids, in order, of the pages written since the index took them:
// the index cannot tell whether they hold a query.
bool read_stale_rowids(sqlite3* handle, std::vector<qint64>* rowids, QString* failure)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, "SELECT page_rowid FROM pages_search_stale ORDER BY page_rowid", -1,
                                &statement, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW)
            rowids->push_back(sqlite3_column_int64(statement, 0));
    }
    if (rc != SQLITE_DONE)
        *failure = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

// A page query read through SQLite itself: a page's text is looked at where
// SQLite holds it, without the driver's copy of every value. Texts come as
// the driver gives them (UTF-16 from SQLite).
class PageRows {
public:
    PageRows(sqlite3* handle, const char* sql) : m_handle(handle)
    {
        m_rc = sqlite3_prepare_v2(handle, sql, -1, &m_statement, nullptr);
    }
    ~PageRows() { sqlite3_finalize(m_statement); }
    PageRows(const PageRows&) = delete;
    PageRows& operator=(const PageRows&) = delete;

    bool bind(qint64 value) { return settle(sqlite3_bind_int64(m_statement, 1, value)); }
    bool bind(const QString& value)
    {
        const QByteArray text = value.toUtf8();
        return settle(sqlite3_bind_text(m_statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT));
    }
    // The next row; false at the end and on a failure (failed() tells).
    bool next()
    {
        if (failed())
            return false;
        m_rc = sqlite3_step(m_statement);
        return m_rc == SQLITE_ROW;
    }
    // Back to the first row, for new bindings.
    void rewind()
    {
        sqlite3_reset(m_statement);
        if (!failed())
            m_rc = SQLITE_OK;
    }
    bool failed() const { return m_rc != SQLITE_OK && m_rc != SQLITE_ROW && m_rc != SQLITE_DONE; }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(m_handle)); }

    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    QString text(int column) const
    {
        const auto* data = static_cast<const QChar*>(sqlite3_column_text16(m_statement, column));
        return text_or_empty(data ? QString(data, sqlite3_column_bytes16(m_statement, column) / 2) : QString());
    }
    // Valid until the next row.
    QByteArray bytes(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return QByteArray::fromRawData(data, sqlite3_column_bytes(m_statement, column));
    }

private:
    bool settle(int rc)
    {
        if (!failed())
            m_rc = rc;
        return !failed();
    }

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
    int m_rc = SQLITE_OK;
};

} // namespace

QString DataStore::changeStamp()
{
    if (!m_ready)
        return {};
    const StoreState state = store_state(m_db, sqlite_handle(m_db));
    if (!state.valid)
        return {};
    return QStringLiteral("%1:%2:%3").arg(state.generation).arg(state.changes).arg(state.dataVersion);
}

bool register_search_functions(sqlite3* handle)
{
    if (!handle)
        return false;
    // A new connection (possibly at a freed one's address) starts with no
    // search results to narrow.
    static quint64 lastGeneration = 0;
    connection_generations().insert(handle, ++lastGeneration);
    return sqlite3_create_function_v2(handle, "vorn_holds", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &sql_holds, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString make_snippet(const QString& text, const QString& query, int radius)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QStringLiteral("");
    const QString qq = query.trimmed();
    if (!qq.isEmpty()) {
        const qsizetype idx = t.indexOf(qq, 0, Qt::CaseInsensitive);
        if (idx >= 0) {
            const qsizetype start = qMax<qsizetype>(idx - radius, 0);
            const qsizetype end = qMin<qsizetype>(idx + qq.size() + radius, t.size());
            QString snippet;
            if (idx - radius > 0)
                snippet += kEllipsis;
            snippet += t.mid(start, end - start);
            if (end < t.size())
                snippet += kEllipsis;
            return snippet;
        }
    }
    if (t.size() > 2 * static_cast<qsizetype>(radius))
        return t.left(2 * radius) + kEllipsis;
    return t;
}

QVariantList DataStore::searchPages(const QString& query)
{
    return searchPages(query, kDefaultSearchLimit);
}

QVariantList DataStore::searchPages(const QString& query, int limit)
{
    return searchPagesWith(query, limit, true, kSearchHeadRows);
}

QVariantList DataStore::searchPagesWith(const QString& query, int limit, bool useIndex, int headRows)
{
    if (!m_ready)
        return {};
    const QString q = query.trimmed();
    if (q.isEmpty())
        return {};
    const int maxHits = qBound(1, limit, kMaxSearchLimit);

    // No row limit here: a page that matches only inside markup gives no hit
    // and must not take the place of one that does. Rows come newest first
    // and are read only until the hits are complete.
    const QString pattern = prefilter_pattern(q);
    // SQLite refuses a LIKE pattern beyond its length limit: such a query is
    // tested on every page by the exact comparison alone.
    sqlite3* handle = sqlite_handle(m_db);
    const int likeLimit =
        handle ? sqlite3_limit(handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1) : kSqliteLikePatternLimit;
    const bool prefilter = pattern.toUtf8().size() <= likeLimit;
    // The fast byte filter (registered when the database opens) needs a run
    // of characters that must appear as they are, ASCII letters in either
    // case; LIKE covers the rest, such as a query whose letters all have
    // partners outside ASCII, and a connection without the function.
    const QByteArray needleBytes = fast_prefilter_needle(q);
    const QString needle = QString::fromUtf8(needleBytes);
    // Typing narrows a query: when the last complete search found every page
    // holding a part of this query, only those pages can hold it.
    const StoreState state = store_state(m_db, handle);
    SearchCache& cache = search_cache();
    const bool narrowed = state.valid && cache.state == state && q.contains(cache.query, Qt::CaseInsensitive);

    const PartnerFilter partners(q);
    QVariantList hits;
    QStringList matched;
    // One matcher for every text: each contains() would build its tables anew.
    const QStringMatcher matcher(q, Qt::CaseInsensitive);
    auto holds = [&](const QString& text) { return matcher.indexIn(text) >= 0; };
    // Looks at one page; true when the hits are complete. The index's
    // candidates skip the byte filters: the index has already applied a
    // stronger one.
    auto consider = [&](const QString& pageId, const QString& title, const QByteArray& bytes, bool fromIndex) {
        const bool titleMatches = holds(title);
        bool blockHit = false;
        // The byte search first: it skips ahead, where the letter filter
        // decodes every letter outside ASCII.
        const bool mayHold = fromIndex
            || (contains_ascii_caseless(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()),
                                        reinterpret_cast<const unsigned char*>(needleBytes.constData()),
                                        static_cast<size_t>(needleBytes.size()))
                && partners.passes(bytes));
        const QString content = mayHold ? QString::fromUtf8(bytes) : QString();
        const bool textMatches = holds(content);
        if (titleMatches || textMatches)
            matched.append(pageId);
        if (!is_blank(content) && textMatches) {
            QStringList types;
            const QStringList blocks = markdown_blocks::blockContentsWithSpans(content, &types);
            for (qsizetype i = 0; i < blocks.size(); ++i) {
                const QString blockText = types.at(i) == kKanbanBlockType ? board_text(blocks.at(i)) : blocks.at(i);
                if (!holds(blockText))
                    continue;
                blockHit = true;
                hits.append(search_hit(pageId, static_cast<int>(i), title,
                                       make_snippet(blockText, q, kBlockSnippetRadius), titleMatches ? 1.0 : 0.5));
                if (hits.size() >= maxHits)
                    return true;
            }
        }
        if (titleMatches && !blockHit) {
            hits.append(search_hit(pageId, -1, title, make_snippet(title, q, kTitleSnippetRadius), 1.0));
            if (hits.size() >= maxHits)
                return true;
        }
        return false;
    };

    const QStringList terms = useIndex && m_searchIndex ? trigram_terms(q, handle) : QStringList();
    if (!terms.isEmpty()) {
        const QSet<QString> narrowTo = narrowed ? QSet<QString>(cache.pageIds.cbegin(), cache.pageIds.cend())
                                                : QSet<QString>();
        QString failure;
        bool complete = false;
        if (searchThroughIndex(terms, q.size() > kSearchPieceOverlap, headRows, narrowed ? &narrowTo : nullptr,
                               consider, &hits, maxHits, &complete, &failure)) {
            if (complete && state.valid) {
                cache.state = state;
                cache.query = q;
                cache.pageIds = matched;
            }
            return hits;
        }
        // The scan below needs no index: a fault of the index costs time only.
        qCWarning(lcDataStore).noquote() << "DataStore: search index unusable, scanning pages:" << failure;
        hits.clear();
        matched.clear();
    }

    const QString candidates =
        narrowed ? QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(cache.pageIds)).toJson(QJsonDocument::Compact))
                 : QString();
    QSqlQuery select(m_db);
    select.setForwardOnly(true);
    // Prepared with the byte filter, else (a connection without it) LIKE;
    // with the narrowed candidates, else over every page.
    auto prepare = [&](bool byteFilter, bool narrow) {
        QStringList terms;
        QVariantList binds;
        if (byteFilter) {
            terms << QStringLiteral("(vorn_holds(title, ?) OR vorn_holds(content_markdown, ?))");
            binds << needle << needle;
        } else if (prefilter) {
            terms << QStringLiteral("(title LIKE ? ESCAPE '\\' OR content_markdown LIKE ? ESCAPE '\\')");
            binds << pattern << pattern;
        }
        if (narrow) {
            terms << QStringLiteral("id IN (SELECT value FROM json_each(?))");
            binds << candidates;
        }
        // The text comes as its UTF-8 bytes: Qt decodes them faster than the
        // driver's own UTF-16 conversion, and only for pages that pass.
        const QString sql = QStringLiteral("SELECT id, title, CAST(content_markdown AS BLOB) FROM pages ")
            + (terms.isEmpty() ? QString() : QStringLiteral("WHERE ") + terms.join(QStringLiteral(" AND ")))
            + QStringLiteral(" ORDER BY updated_at DESC, id ASC");
        if (!select.prepare(sql))
            return false;
        for (const QVariant& value : std::as_const(binds))
            select.addBindValue(value);
        return true;
    };
    const bool useNeedle = !needle.isEmpty();
    const bool prepared = prepare(useNeedle, narrowed) || (useNeedle && prepare(false, narrowed))
        || (narrowed && (prepare(useNeedle, false) || (useNeedle && prepare(false, false))));
    if (!prepared || !select.exec()) {
        qCWarning(lcDataStore).noquote() << "DataStore: searchPages failed:" << select.lastError().text();
        return {};
    }

    while (select.next()) {
        if (consider(text_or_empty(select.value(0).toString()), text_or_empty(select.value(1).toString()),
                     select.value(2).toByteArray(), false))
            return hits;
    }
    // Every page was looked at: the pages found are all that hold q.
    if (state.valid && select.lastError().type() == QSqlError::NoError) {
        cache.state = state;
        cache.query = q;
        cache.pageIds = matched;
    }
    return hits;
}

bool DataStore::indexCandidates(const QStringList& terms, std::vector<qint64> firstList, bool longQuery,
                                std::vector<qint64>* candidates, QString* failure)
{
    sqlite3* handle = sqlite_handle(m_db);
    candidates->clear();
    // The index's AND reads every trigram's whole list of pages, and a
    // common trigram ("übe" of "übermäßigkeit") lists nearly every page. So
    // the trigrams are asked one by one for a few pages first: one that
    // lists fewer has given all its pages, and the pages that every such
    // list names are the candidates. The lists come in row id order.
    std::vector<qint64> list;
    QStringList used;
    QStringList common;
    int lists = 0;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        const QString& term = terms.at(i);
        list.clear();
        const int limit = i == 0 ? kFirstTrigramPages : kRareTrigramPages;
        if (i == 0)
            list.swap(firstList);
        else if (!read_rowids(handle, term, limit, &list, failure))
            return false;
        if (list.size() >= std::size_t(limit)) {
            common.append(term);
            continue;
        }
        used.append(term);
        if (lists++ == 0) {
            candidates->swap(list);
        } else {
            const auto end = std::set_intersection(candidates->begin(), candidates->end(), list.begin(), list.end(),
                                                   candidates->begin());
            candidates->erase(end, candidates->end());
        }
        if (candidates->empty() || (lists >= 2 && candidates->size() <= std::size_t(kFewCandidates)))
            return true;
    }
    if (lists > 0 && (candidates->size() <= std::size_t(kFewCandidates) || common.isEmpty()))
        return true;
    // Every trigram asked lists many pages, or the rare ones leave many:
    // the index's AND over them narrows further than reading each page would.
    // It asks for one piece holding them all, which a query within one line
    // is in, unless it is longer than the overlap of a long line's pieces:
    // then the pages' lists are crossed here.
    candidates->clear();
    const QStringList anded = (used + common).mid(0, kMaxTrigramsAnded);
    if (!longQuery)
        return read_rowids(handle, anded.join(QStringLiteral(" AND ")), -1, candidates, failure);
    for (qsizetype i = 0; i < anded.size(); ++i) {
        list.clear();
        if (!read_rowids(handle, anded.at(i), -1, i == 0 ? candidates : &list, failure))
            return false;
        if (i > 0) {
            const auto end = std::set_intersection(candidates->begin(), candidates->end(), list.begin(), list.end(),
                                                   candidates->begin());
            candidates->erase(end, candidates->end());
        }
    }
    return true;
}

bool DataStore::searchThroughIndex(const QStringList& terms, bool longQuery, int headRows,
                                   const QSet<QString>* narrowTo,
                                   const std::function<bool(const QString&, const QString&, const QByteArray&, bool)>& consider,
                                   const QVariantList* hits, int maxHits, bool* complete, QString* failure)
{
    *complete = false;
    // One read transaction: the newest pages and the index's candidates are
    // read from the same state of the file.
    sqlite3* handle = sqlite_handle(m_db);
    if (!handle) {
        *failure = QStringLiteral("no database handle");
        return false;
    }
    const bool ownTransaction = sqlite3_get_autocommit(handle);
    QSqlQuery control(m_db);
    if (ownTransaction && !control.exec(QStringLiteral("BEGIN"))) {
        *failure = sql_error_text(control.lastError());
        return false;
    }
    auto finish = [&](bool ok) {
        if (ownTransaction)
            control.exec(QStringLiteral("COMMIT"));
        return ok;
    };
    auto failed = [&](const QSqlQuery& query) {
        *failure = sql_error_text(query.lastError());
        return finish(false);
    };
    auto failedRows = [&](const PageRows& rows) {
        *failure = rows.error();
        return finish(false);
    };
    auto wanted = [&](const QString& pageId) { return !narrowTo || narrowTo->contains(pageId); };

    // The first trigram is asked at once: when it names few pages, the
    // index finds the query's pages sooner than the newest pages would.
    std::vector<qint64> firstList;
    if (!read_rowids(handle, terms.first(), kFirstTrigramPages, &firstList, failure))
        return finish(false);
    const bool rare = firstList.size() < std::size_t(kFirstTrigramPages);

    QSet<qint64> seen;
    if (headRows > 0 && !rare) {
        PageRows head(handle, "SELECT rowid, id, title, CAST(content_markdown AS BLOB) FROM pages "
                              "ORDER BY updated_at DESC, id ASC LIMIT ?");
        if (!head.bind(qint64(qMax(headRows, kSearchAheadRows))))
            return failedRows(head);
        // Whether the pages read so far, and the hits they gave, make reading
        // on cheaper than asking the index.
        auto readOn = [&](qsizetype rows, qsizetype bytes) {
            const qsizetype found = hits->size();
            if (found == 0 && (rows >= kSearchHeadRowsWithoutHit || bytes >= kSearchHeadBytesWithoutHit))
                return false;
            if (rows < headRows && bytes < kSearchHeadBytes)
                return true;
            if (found == 0 || rows >= kSearchAheadRows)
                return false;
            const double perHit = double(rows) / double(found);
            const double rowsNeeded = double(rows) + perHit * double(maxHits - found);
            return rowsNeeded <= kSearchAheadRows
                && rowsNeeded * double(bytes) / double(rows) <= double(kSearchAheadBytes);
        };
        // The rows not reached here are looked at through the index, after
        // these, as the search order has them.
        qsizetype bytes = 0;
        bool ended = false;
        while (!ended && readOn(seen.size(), bytes)) {
            if (!head.next()) {
                if (head.failed())
                    return failedRows(head);
                ended = true;
                continue;
            }
            seen.insert(head.integer(0));
            const QString pageId = head.text(1);
            const QByteArray text = head.bytes(3);
            bytes += text.size();
            if (wanted(pageId) && consider(pageId, head.text(2), text, false))
                return finish(true);
        }
        // Fewer rows than asked for: that was every page.
        if (ended && seen.size() < qMax(headRows, kSearchAheadRows)) {
            *complete = true;
            return finish(true);
        }
    }

    std::vector<qint64> candidates;
    if (!indexCandidates(terms, std::move(firstList), longQuery, &candidates, failure))
        return finish(false);
    std::vector<qint64> stale;
    if (!read_stale_rowids(handle, &stale, failure))
        return finish(false);
    if (!stale.empty()) {
        std::vector<qint64> both;
        both.reserve(candidates.size() + stale.size());
        std::set_union(candidates.begin(), candidates.end(), stale.begin(), stale.end(), std::back_inserter(both));
        candidates.swap(both);
    }
    std::erase_if(candidates, [&](qint64 rowid) { return seen.contains(rowid); });
    if (candidates.empty()) {
        *complete = true;
        return finish(true);
    }

    if (candidates.size() > std::size_t(kCandidatesOrderedByRow)) {
        // Many candidates: the pages in the search order, reading the row of
        // a candidate only ("+" keeps the planner on the order's index).
        PageRows stream(handle, "SELECT rowid, id, title, CAST(content_markdown AS BLOB) FROM pages "
                                "WHERE +rowid IN (SELECT value FROM json_each(?)) "
                                "ORDER BY updated_at DESC, id ASC");
        if (!stream.bind(rowid_list(candidates)))
            return failedRows(stream);
        while (stream.next()) {
            if (seen.contains(stream.integer(0)))
                continue;
            const QString pageId = stream.text(1);
            if (wanted(pageId) && consider(pageId, stream.text(2), stream.bytes(3), true))
                return finish(true);
        }
        if (stream.failed())
            return failedRows(stream);
        *complete = true;
        return finish(true);
    }

    // Few: put in order by their rows, then read one by one.
    QSqlQuery order(m_db);
    order.setForwardOnly(true);
    if (!order.prepare(QStringLiteral("SELECT rowid FROM pages WHERE rowid IN (SELECT value FROM json_each(?)) "
                                      "ORDER BY updated_at DESC, id ASC")))
        return failed(order);
    order.addBindValue(rowid_list(candidates));
    if (!order.exec())
        return failed(order);
    QList<qint64> ordered;
    ordered.reserve(qsizetype(candidates.size()));
    while (order.next())
        ordered.append(order.value(0).toLongLong());
    if (order.lastError().isValid())
        return failed(order);

    PageRows row(handle, "SELECT id, title, CAST(content_markdown AS BLOB) FROM pages WHERE rowid = ?");
    for (const qint64 rowid : std::as_const(ordered)) {
        row.rewind();
        if (!row.bind(rowid))
            return failedRows(row);
        if (!row.next()) {
            if (row.failed())
                return failedRows(row);
            continue;
        }
        const QString pageId = row.text(0);
        if (wanted(pageId) && consider(pageId, row.text(1), row.bytes(2), true))
            return finish(true);
    }
    *complete = true;
    return finish(true);
}

} // namespace vorn::ui
