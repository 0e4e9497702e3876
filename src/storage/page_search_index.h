#pragma once
// The trigram index over page titles and texts (table pages_search, kept by
// triggers): which of a query's trigrams it can be asked for without losing a
// page that the store's caseless comparison would find, and large batches of
// page writes that the index takes in one write.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QStringList>

#include <optional>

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

// A large batch of page writes inside the caller's write transaction, with
// the index's row triggers set aside: every statement that fires one makes
// the index write out what it holds (a segment per page, then merges), where
// one write of the whole batch costs a fraction. The caller names each page
// it wrote, with the title and text the page had before the batch (what the
// index holds for it); `finish` takes those out of the index, puts the
// written pages in as they stand then, and restores the triggers. Between
// `begin` and `finish`, every page write on the connection must be named.
// After a failure the caller rolls the transaction back, which restores the
// triggers as well.
class PageSearchBatch {
public:
    // A page as the index holds it: its row and its stored title and text,
    // byte for byte.
    struct Indexed {
        qint64 rowid = 0;
        QByteArray title;
        QByteArray text;
    };

    explicit PageSearchBatch(QSqlDatabase db) : m_db(std::move(db)) {}

    // False with `error` set when a statement failed; true and not active
    // when the file has no such index (or not its triggers).
    bool begin(QString* error);
    // A page written in the batch; `before` is what the index held for a
    // page stored before the batch, absent for a page new in it.
    void written(const QString& pageId, const std::optional<Indexed>& before);
    bool finish(QString* error);

private:
    QSqlDatabase m_db;
    QStringList m_written;
    QSet<QString> m_seen;
    QList<Indexed> m_before;
    bool m_active = false;
};

} // namespace vorn::ui
