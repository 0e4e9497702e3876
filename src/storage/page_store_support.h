#pragma once
// Helpers shared by the store's page, notebook, tree and search sources: the
// record keys, the write transaction and the search snippet.

#include "DataStore.h"
#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "page_search_index.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <algorithm>
#include <array>
#include <initializer_list>

#include <sqlite3.h>

namespace vorn::ui {

namespace page_keys {
inline constexpr auto pageId = "pageId";
inline constexpr auto notebookId = "notebookId";
inline constexpr auto title = "title";
inline constexpr auto parentId = "parentId";
inline constexpr auto contentMarkdown = "contentMarkdown";
inline constexpr auto depth = "depth";
inline constexpr auto sortOrder = "sortOrder";
inline constexpr auto createdBy = "createdBy";
inline constexpr auto lastUpdatedBy = "lastUpdatedBy";
inline constexpr auto createdAt = "createdAt";
inline constexpr auto updatedAt = "updatedAt";
} // namespace page_keys

namespace notebook_keys {
inline constexpr auto notebookId = "notebookId";
inline constexpr auto name = "name";
inline constexpr auto sortOrder = "sortOrder";
inline constexpr auto createdAt = "createdAt";
inline constexpr auto updatedAt = "updatedAt";
} // namespace notebook_keys

namespace block_store_keys {
inline constexpr auto blockId = "blockId";
inline constexpr auto sortOrder = "sortOrder";
inline constexpr auto updatedAt = "updatedAt";
} // namespace block_store_keys

namespace search_keys {
inline constexpr auto pageId = "pageId";
inline constexpr auto blockId = "blockId";
inline constexpr auto blockIndex = "blockIndex";
inline constexpr auto pageTitle = "pageTitle";
inline constexpr auto snippet = "snippet";
inline constexpr auto rank = "rank";
} // namespace search_keys

// The write transaction of the page, notebook and tree writers (BEGIN
// IMMEDIATE; see datastore_shared.h).
using SqlTransaction = WriteTransaction;

// A null QString binds as SQL NULL; columns that refuse NULL get empty text.
inline QString text_or_empty(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// The update time of a local change made at `now` to a row stamped
// `previous`: `now`, or `previous` plus one millisecond when that is not
// earlier, so a page's time grows with every change of one call too.
QString timestamp_after_at(const QString& now, const QString& previous);

// Text of a column as Qt's driver gives it, NULL as empty text. Read in the
// file's own UTF-8: the UTF-16 form would have SQLite convert and allocate
// every column of every row first.
inline QString column_text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text)
        return QStringLiteral("");
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

// Text of a column as SQLite's own conversion to UTF-16 gives it (as Qt's
// driver reads it), NULL as empty text.
inline QString column_text16(sqlite3_stmt* statement, int column)
{
    const auto* units = static_cast<const QChar*>(sqlite3_column_text16(statement, column));
    if (!units)
        return QStringLiteral("");
    return QString(units, sqlite3_column_bytes16(statement, column) / 2);
}

// The bytes of a column as stored, NULL as none.
inline QByteArray column_bytes(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes ? QByteArray(bytes, sqlite3_column_bytes(statement, column)) : QByteArray();
}

// A stored page text as SQLite's own conversion to UTF-16 gives it (as Qt's
// driver reads it), through Qt's faster decoder where both give the same
// text: a well-formed text that does not begin with a byte order mark.
// Anything else SQLite converts.
inline QString stored_text(sqlite3_stmt* statement, int column)
{
    const auto* bytes = reinterpret_cast<const uchar*>(sqlite3_column_text(statement, column));
    const int size = bytes ? sqlite3_column_bytes(statement, column) : 0;
    if (size == 0)
        return QStringLiteral("");
    if (!(size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)) {
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), size);
        if (!text.contains(QChar::ReplacementCharacter))
            return text;
    }
    const auto* units = static_cast<const QChar*>(sqlite3_column_text16(statement, column));
    return QString(units, sqlite3_column_bytes16(statement, column) / 2);
}

// A column whose rows often repeat the row before (the notebook, the parent,
// the device names): an equal text shares the string already made, found
// equal by its bytes before any conversion.
class RepeatedText {
public:
    QString read(sqlite3_stmt* statement, int column)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const qsizetype size = text ? sqlite3_column_bytes(statement, column) : 0;
        if (m_last.isNull() || QByteArrayView(text, size) != QByteArrayView(m_lastBytes)) {
            m_lastBytes = QByteArray(text, size);
            m_last = text ? QString::fromUtf8(m_lastBytes) : QStringLiteral("");
        }
        return m_last;
    }

    // The same, converted as column_text16 does.
    QString read16(sqlite3_stmt* statement, int column)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const qsizetype size = text ? sqlite3_column_bytes(statement, column) : 0;
        if (m_last.isNull() || QByteArrayView(text, size) != QByteArrayView(m_lastBytes)) {
            m_lastBytes = QByteArray(text, size);
            m_last = column_text16(statement, column);
        }
        return m_last;
    }

private:
    QByteArray m_lastBytes;
    QString m_last;
};

// The texts of a row's columns that other rows do not repeat (an id, a
// title, a time), each as column_text gives it, as strings over parts of one
// block, each part ended as a string's text is: the lists read every page at
// each reload, and one allocation a row in place of one a text leaves the heap
// less to fill and to free. A text kept alone keeps its row's block, some
// tens of bytes.
template <std::size_t N>
std::array<QString, N> row_texts(sqlite3_stmt* statement, const std::array<int, N>& columns)
{
    std::array<QByteArrayView, N> bytes;
    // A text has no more UTF-16 units than UTF-8 bytes.
    qsizetype units = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, columns[i]));
        if (text)
            bytes[i] = QByteArrayView(text, sqlite3_column_bytes(statement, columns[i]));
        units += bytes[i].size() + 1;
    }
    std::array<QString, N> texts;
    if (units == qsizetype(N)) {
        texts.fill(QStringLiteral(""));
        return texts;
    }
    // Its own terminator stands after the last part.
    QString block(units - 1, Qt::Uninitialized);
    QStringPrivate& whole = block.data_ptr();
    char16_t* out = whole.data();
    for (std::size_t i = 0; i < N; ++i) {
        const qsizetype size = bytes[i].size();
        if (size == 0) {
            texts[i] = QStringLiteral("");
            continue;
        }
        // ASCII is widened in place; anything else is decoded by Qt, so that
        // it reads exactly as column_text reads it.
        qsizetype length = 0;
        while (length < size && static_cast<unsigned char>(bytes[i][length]) < 0x80) {
            out[length] = static_cast<char16_t>(bytes[i][length]);
            ++length;
        }
        if (length < size) {
            const QString decoded = QString::fromUtf8(bytes[i]);
            length = decoded.size();
            std::copy_n(decoded.utf16(), length, out);
        }
        out[length] = u'\0';
        QStringPrivate part(whole);
        part.ptr = out;
        part.size = length;
        texts[i] = QString(std::move(part));
        out += length + 1;
    }
    return texts;
}

// Runs `sql` with `texts` bound in order on the connection's own handle, one
// call of `row` per result row, without the driver's copy of every column
// into a variant: the page list and the tree read every page at each reload.
// The text of the failure when there is one, else a null text.
template <typename RowFn>
QString read_rows(const QSqlDatabase& db, const char* sql, std::initializer_list<QString> texts, RowFn&& row)
{
    sqlite3* handle = sqlite_handle(db);
    if (!handle)
        return QStringLiteral("no open connection");
    sqlite3_stmt* statement = nullptr;
    auto failed = [&] {
        const QString failure = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_finalize(statement);
        return failure;
    };
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK)
        return failed();
    int index = 0;
    for (const QString& text : texts) {
        if (sqlite3_bind_text16(statement, ++index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT) != SQLITE_OK)
            return failed();
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        row(statement);
    if (step != SQLITE_DONE)
        return failed();
    sqlite3_finalize(statement);
    return {};
}

// The same read through a statement prepared at its first use and kept:
// a read that every save makes is not parsed and planned each time. It is
// reset after each use, so it holds no read transaction open between them.
class KeptRead {
public:
    explicit KeptRead(const char* sql) : m_sql(sql) {}
    ~KeptRead() { sqlite3_finalize(m_statement); }
    KeptRead(const KeptRead&) = delete;
    KeptRead& operator=(const KeptRead&) = delete;

    template <typename RowFn>
    QString read(const QSqlDatabase& db, std::initializer_list<QString> texts, RowFn&& row)
    {
        return run(
            db,
            [&](sqlite3_stmt* statement) {
                int index = 0;
                for (const QString& text : texts) {
                    const int rc = sqlite3_bind_text16(statement, ++index, text.utf16(), int(text.size() * 2),
                                                       SQLITE_TRANSIENT);
                    if (rc != SQLITE_OK)
                        return rc;
                }
                return SQLITE_OK;
            },
            row);
    }

    // The statement with its values bound by `bind` (an SQLite result code):
    // the text of the failure, else a null text. Nothing stays bound.
    template <typename BindFn, typename RowFn>
    QString run(const QSqlDatabase& db, BindFn&& bind, RowFn&& row)
    {
        sqlite3* handle = sqlite_handle(db);
        if (!handle)
            return QStringLiteral("no open connection");
        if (m_statement && m_handle != handle) {
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
        if (!m_statement) {
            if (sqlite3_prepare_v2(handle, m_sql, -1, &m_statement, nullptr) != SQLITE_OK) {
                const QString failure = QString::fromUtf8(sqlite3_errmsg(handle));
                sqlite3_finalize(m_statement);
                m_statement = nullptr;
                return failure;
            }
            m_handle = handle;
        }
        auto done = [&](bool ok) {
            const QString failure = ok ? QString() : QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
            return failure;
        };
        if (bind(m_statement) != SQLITE_OK)
            return done(false);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(m_statement)) == SQLITE_ROW)
            row(m_statement);
        return done(step == SQLITE_DONE);
    }

private:
    const char* m_sql;
    sqlite3* m_handle = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

struct DataStore::SaveStatements {
    explicit SaveStatements(QSqlDatabase& db) : journal(db), index(db) {}
    PageSyncJournal journal;
    SearchIndexWriter index;
    KeptRead update{"UPDATE pages SET content_markdown = ?, last_updated_by = ?, updated_at = ? WHERE id = ?"};
    KeptRead storedRow{"SELECT updated_at, content_markdown, title, rowid, NOT EXISTS (SELECT 1 FROM "
                       "pages_search_stale WHERE page_rowid = pages.rowid) FROM pages WHERE id = ?"};
    KeptRead storedRowUnindexed{"SELECT updated_at, content_markdown, title, rowid, 0 FROM pages WHERE id = ?"};
};

// A short piece of `text` around the first case-insensitive occurrence of
// `query`, with "..." where the text goes on; lengths count UTF-16 units.
QString make_snippet(const QString& text, const QString& query, int radius);

} // namespace vorn::ui
