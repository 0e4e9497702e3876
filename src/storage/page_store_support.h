#pragma once
// Helpers shared by the store's page, notebook, tree and search sources: the
// record keys, the write transaction and the search snippet.

#include "datastore_shared.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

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

// A short piece of `text` around the first case-insensitive occurrence of
// `query`, with "..." where the text goes on; lengths count UTF-16 units.
QString make_snippet(const QString& text, const QString& query, int radius);

} // namespace vorn::ui
