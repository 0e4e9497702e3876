#pragma once
// The trigram index over page titles and texts (table pages_search, kept by
// triggers): which of a query's trigrams it can be asked for without losing a
// page that the store's caseless comparison would find.

#include <QList>
#include <QString>

struct sqlite3;

namespace vorn::ui {

// The code points that Qt's case-insensitive comparison takes as equal to
// `c` (the same simple case folding), `c` among them.
QList<char32_t> case_partners(char32_t c);

// The index's full-text query for `query`: trigrams of the query whose
// characters the index folds exactly as the store compares them, joined by
// AND, so every page holding the query matches it. Empty when there is no
// such trigram (a short query, or one made of letters the index folds
// otherwise): the index cannot narrow that query. `handle` is a connection
// with the FTS5 module.
QString trigram_match_query(const QString& query, sqlite3* handle);

} // namespace vorn::ui
