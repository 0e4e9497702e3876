#pragma once
// The trigram index over page titles and texts (table pages_search, brought
// up to date from the pages that triggers mark stale): which of a query's
// trigrams it can be asked for without losing a page that the store's
// caseless comparison would find, and how a page is cut into indexed pieces.

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <optional>

struct sqlite3;

namespace vorn::ui {

// The code points that Qt's case-insensitive comparison takes as equal to
// `c` (the same simple case folding), `c` among them.
QList<char32_t> case_partners(char32_t c);

// The index's queries, one per trigram, for the trigrams of `query` whose
// characters the index folds exactly as the store compares them and that
// hold no line end, so every page holding `query` matches each of them; in
// the order to ask them (the likely rare ones first). Empty when there is no such trigram (a short
// query, or one made of letters the index folds otherwise): the index cannot
// narrow that query. `handle` is a connection with the FTS5 module.
QStringList trigram_terms(const QString& query, sqlite3* handle);

// The index holds a page as pieces of its text (runs of lines cut where a
// line's own content says, so an edit moves few cuts) and its title, each
// under its own row: a save re-indexes only the pieces it changed. A trigram
// of the page lies within one of its pieces unless it spans a line end.
// Pieces of a page are distinct and in order of first appearance.
QStringList search_pieces(const QString& title, const QString& text);
// The same pieces as views of `title` and `text`, which must outlive them:
// a save matches its pieces without copying them out of the texts.
QList<QStringView> search_piece_views(const QString& title, const QString& text);

// A query no longer than this lies within one piece whenever it lies within
// one line: a line too long for one piece is cut into pieces that overlap by
// this much.
inline constexpr qsizetype kSearchPieceOverlap = 1024;

// The index row of a page's piece: the page's row id and the piece's slot.
inline constexpr int kSearchSlotBits = 24;
inline qint64 search_page_of(qint64 indexRow)
{
    return indexRow >> kSearchSlotBits;
}

// Triggers note each page write in pages_search_stale (with the title and
// text the index holds for the page, as they were before its first write
// since); this brings the index up to the pages' state for the stale rows
// named (`pageRowids`, or when null up to about `maxBytes` of text, all when
// negative). Runs in the caller's transaction. `more` says whether stale rows
// remain. A page whose index rows do not match what was noted makes the whole
// index be filled again.
bool refresh_search_index(QSqlDatabase& db, const QList<qint64>* pageRowids, qint64 maxBytes, bool* more,
                          QString* error);

// Takes a page's pieces out of the index and puts its new ones in, only
// those that changed, then clears the page's stale note. Its statements are
// prepared on first use and kept while the connection stays open.
class SearchIndexWriter {
public:
    enum class Reindexed { Done, OutOfStep, Failed };
    explicit SearchIndexWriter(QSqlDatabase& db) : m_db(db) {}
    // OutOfStep: the index does not hold `before` for the page.
    Reindexed reindex(qint64 rowid, const QList<QStringView>& before, const QList<QStringView>& now, QString* error);

private:
    QSqlQuery* statement(std::optional<QSqlQuery>& query, const char* sql, QString* error);
    static Reindexed failed(const QSqlQuery& q, QString* error);

    QSqlDatabase& m_db;
    std::optional<QSqlQuery> m_readSlots;
    std::optional<QSqlQuery> m_writeSlots;
    std::optional<QSqlQuery> m_dropSlots;
    std::optional<QSqlQuery> m_done;
    std::optional<QSqlQuery> m_insert;
    std::optional<QSqlQuery> m_remove;
};

// The same for one page whose writer holds the title and text the index
// holds for it (the page was not stale before the write) and the ones it
// wrote: nothing is read back. Runs in the caller's transaction.
bool reindex_written_page(QSqlDatabase& db, SearchIndexWriter& writer, qint64 pageRowid, const QString& titleBefore,
                          const QString& textBefore, const QString& title, const QString& text, QString* error);

// Empties the index and notes every page as not indexed, in the caller's
// transaction.
bool reset_search_index(QSqlDatabase& db, QString* error);

// For tests: whether the index holds exactly the pieces of every page that is
// not stale, and nothing of a page that is gone; `why` names the first fault.
bool search_index_matches_pages(QSqlDatabase& db, QString* why);

} // namespace vorn::ui
