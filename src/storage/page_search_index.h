#pragma once
// The trigram index over page titles and texts (table pages_search, kept by
// triggers): which of a query's trigrams it can be asked for without losing a
// page that the store's caseless comparison would find.

#include <QList>
#include <QStringList>

struct sqlite3;

namespace vorn::ui {

// The code points that Qt's case-insensitive comparison takes as equal to
// `c` (the same simple case folding), `c` among them.
QList<char32_t> case_partners(char32_t c);

// The index's queries, one per trigram, for the trigrams of `query` whose
// characters the index folds exactly as the store compares them, so every
// page holding `query` matches each of them; in the order to ask them (the
// likely rare ones first). Empty when there is no such trigram (a short
// query, or one made of letters the index folds otherwise): the index cannot
// narrow that query. `handle` is a connection with the FTS5 module.
QStringList trigram_terms(const QString& query, sqlite3* handle);

} // namespace vorn::ui
