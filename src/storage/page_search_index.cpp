// Which trigrams of a query the page index may be asked for. The index folds
// letters with SQLite's own table, the store with Qt's; a letter is used only
// where SQLite folds every one of its Qt case partners to the same text.

#include "page_search_index.h"

#include "datastore_schema.h"
#include "datastore_shared.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace vorn::ui {

namespace {

// Enough trigrams spread over a query to find its rare ones; each costs a
// lookup (a 50,000-character query would give as many).
constexpr int kMaxTrigrams = 8;

// FTS5 hands out its interface only through SQL: the address of `api` is bound as a pointer and
// filled while the statement steps. The type name has to be exactly this one, or FTS5 ignores the
// pointer and `api` stays null.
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

// Called by the tokenizer for each token. It keeps the first and still answers SQLITE_OK, since
// any other answer would abort the tokenizing with an error.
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
    // Three copies, since the trigram tokenizer gives no token for a shorter text.
    const QByteArray text = QString::fromUcs4(&c, 1).repeated(3).toUtf8();
    QByteArray token;
    tokenizer.xTokenize(instance, &token, FTS5_TOKENIZE_DOCUMENT, text.constData(), int(text.size()),
                        &keep_first_token);
    tokenizer.xDelete(instance);
    return token;
}

// Tells apart the few ASCII letters that need the tokenizer's answer: "k" also pairs with the
// Kelvin sign U+212A and "s" with the long s U+017F, while "a" pairs only with "A".
bool has_non_ascii_partner(char32_t c)
{
    const QList<char32_t> partners = case_partners(c);
    return std::any_of(partners.cbegin(), partners.cend(), [](char32_t p) { return p >= 0x80; });
}

// Whether a page holding `c` in any case is sure to hold, in the index, the
// same folded character as the query. Cached: the fold is the library's.
bool index_folds_like_store(sqlite3* handle, char32_t c)
{
    // A character refused here is not lost for the search: it only ends a run in `trigram_terms`,
    // so no trigram holding it is asked for.
    if (c == 0 || c == 0xFFFD)
        return false;
    if (c < 0x80 && !has_non_ascii_partner(c))
        return true;
    // Building a tokenizer for every partner is slow next to a lookup, and the answer for a
    // character does not depend on the query.
    static QHash<char32_t, bool> known;
    const auto found = known.constFind(c);
    if (found != known.cend())
        return *found;
    const QByteArray mine = index_fold(handle, c);
    bool same = !mine.isEmpty();
    // One partner folded differently is enough to refuse the character: a page written with that
    // partner would be missed by the index although the store counts it as equal.
    for (const char32_t partner : case_partners(c)) {
        if (!same)
            break;
        same = index_fold(handle, partner) == mine;
    }
    known.insert(c, same);
    return same;
}

// Makes an FTS5 string of the trigram, so that "-", "*" or "(" in a query is searched for and not
// read as syntax. Quotes inside are doubled, as FTS5 expects.
QString quoted(const QString& trigram)
{
    QString text = trigram;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// The characters that Qt folds to the same one as `c`, with `c` among them and the folded form
// first. The table is built once, at the first call, by walking all of Unicode. "K" gives "k", "K"
// and the Kelvin sign; a character without partners gives just itself.
QList<char32_t> case_partners(char32_t c)
{
    static const QHash<char32_t, QList<char32_t>> groups = [] {
        QHash<char32_t, QList<char32_t>> byFold;
        for (char32_t v = 0; v <= 0x10FFFF; ++v) {
            // Surrogates are no characters of their own.
            if (v >= 0xD800 && v <= 0xDFFF)
                continue;
            const char32_t folded = QChar::toCaseFolded(v);
            if (folded == v)
                continue;
            QList<char32_t>& group = byFold[folded];
            // The folded form is skipped by the test above when the walk meets it, so it joins the
            // group with its first partner.
            if (group.isEmpty())
                group.append(folded);
            group.append(v);
        }
        return byFold;
    }();
    const auto found = groups.constFind(QChar::toCaseFolded(c));
    return found == groups.cend() ? QList<char32_t>{c} : *found;
}

// Cuts the query into runs of characters both foldings agree on, takes the distinct trigrams of
// each run and returns at most `kMaxTrigrams` of them, quoted and in the order to ask. "ab", a
// line end and "cde" give only "cde". An empty result means that the index can say nothing about
// this query, not that no page matches.
QStringList trigram_terms(const QString& query, sqlite3* handle)
{
    if (!handle)
        return {};
    QStringList trigrams;
    QSet<QString> seen;
    QList<char32_t> run;
    auto takeRun = [&] {
        // A run of fewer than three characters adds nothing.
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
        // A trigram across a line end may span two pieces.
        if (c != U'\n' && index_folds_like_store(handle, c))
            run.append(c);
        else
            takeRun();
    }
    takeRun();
    if (trigrams.isEmpty())
        return {};
    // The middle first: a word's beginning and end are often a common
    // prefix or suffix ("über…", "…keit"), its middle rarely. Then spread
    // over the query (neighbouring trigrams share letters, and often pages),
    // nearest the middle first and the ends last: a common trigram asked
    // before a second rare one costs a list of many pages.
    const qsizetype middle = trigrams.size() / 2;
    // With 20 trigrams the middle is 10 and the spread 0, 2, 5, 8, 10, 13, 16, 19. The second 10
    // is dropped, and sorting by distance gives 10, 8, 13, 5, 16, 2, 19, 0.
    QList<qsizetype> order{middle};
    const qsizetype spread = qMin<qsizetype>(kMaxTrigrams, trigrams.size());
    // A single trigram is handled apart, as the division would be by zero.
    for (qsizetype i = 0; i < spread; ++i)
        order.append(spread == 1 ? 0 : i * (trigrams.size() - 1) / (spread - 1));
    QList<qsizetype> picked;
    QList<bool> taken(trigrams.size(), false);
    for (const qsizetype at : std::as_const(order)) {
        // When the spread misses the middle there is one candidate too many, and the bound drops
        // the last one.
        if (!taken.at(at) && picked.size() < kMaxTrigrams)
            picked.append(at);
        taken[at] = true;
    }
    // The middle stays in front, so sorting starts behind it. Of two equally far from it, the
    // earlier in the query comes first.
    std::stable_sort(picked.begin() + 1, picked.end(), [middle](qsizetype a, qsizetype b) {
        return qAbs(a - middle) < qAbs(b - middle);
    });
    QStringList ordered;
    for (const qsizetype at : std::as_const(picked))
        ordered.append(quoted(trigrams.at(at)));
    return ordered;
}

namespace {

// A piece ends after a line whose hash has these bits clear (about one line
// in sixteen), or at the first line end past kPieceLength: cuts follow the
// lines themselves, so an edit moves at most the cuts around it. Fewer,
// longer pieces keep the index small; a save re-indexes a piece or two.
constexpr quint32 kCutMask = 15;
constexpr qsizetype kPieceLength = 2048;
// A line longer than this is cut inside, into pieces that overlap.
constexpr qsizetype kLongLine = 4096;
// Slot numbers have to stay below this to fit the low bits of an index row.
constexpr qsizetype kMaxSlots = qsizetype(1) << kSearchSlotBits;

// FNV-1a over the UTF-16 units: a fixed function, since where the cuts fall
// is part of what the file records.
quint32 line_hash(QStringView line)
{
    quint32 h = 2166136261u;
    for (const QChar c : line) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return h;
}

// Packs page and slot into one rowid: the page's rowid above, the slot in the low
// `kSearchSlotBits` bits. The rows of one page are therefore neighbours, and a slot out of range
// would land on another page's row.
qint64 index_row(qint64 pageRowid, quint32 slot)
{
    return (pageRowid << kSearchSlotBits) | qint64(slot);
}

// Reads the stored slot list, four bytes a number, lowest byte first: 05 01 00 00 is 261. Up to
// three bytes left over at the end are ignored; a list that comes out too short then shows as a
// count that does not fit the pieces.
QList<quint32> slots_of(const QByteArray& bytes)
{
    QList<quint32> slotList;
    slotList.reserve(bytes.size() / 4);
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        quint32 v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | quint8(bytes.at(i + k));
        slotList.append(v);
    }
    return slotList;
}

// The inverse of `slots_of`. The byte order is spelled out, so the stored list does not depend on
// the machine.
QByteArray bytes_of(const QList<quint32>& slotList)
{
    QByteArray bytes;
    bytes.reserve(slotList.size() * 4);
    for (const quint32 v : slotList)
        for (int k = 0; k < 4; ++k)
            bytes.append(char((v >> (8 * k)) & 0xFF));
    return bytes;
}

// A page whose index rows are out of date. With `indexed` set, title and text are those the index
// was last given, needed to take its pieces out again; without it the index holds nothing of the
// page.
struct StaleEntry {
    qint64 rowid = 0;
    bool indexed = false;
    QString title;
    QString text;
};

// One change to the index. `piece` is a view into the old or new page text, which has to live
// until the change has been written.
struct IndexOp {
    qint64 row = 0;
    bool remove = false;
    QStringView piece;
};

bool fail_with(const QSqlQuery& q, QString* error)
{
    *error = q.lastError().text();
    return false;
}

} // namespace

// Cuts a page into the pieces the index holds: the title, then runs of lines. The views point into
// `title` and `text`, so both must outlive the result. The same input has to give the same pieces
// in the same order for good: stored slots are matched to them by position, and removal needs the
// exact old text. Empty and repeated pieces are left out, so each piece has one slot.
QList<QStringView> search_piece_views(const QString& title, const QString& text)
{
    QList<QStringView> pieces;
    QSet<QStringView> seen;
    auto add = [&](QStringView piece) {
        if (piece.isEmpty() || seen.contains(piece))
            return;
        seen.insert(piece);
        pieces.append(piece);
    };
    add(title);
    // The lines gathered so far, as one run of the text.
    const QStringView all(text);
    qsizetype currentStart = 0;
    qsizetype at = 0;
    while (at < all.size()) {
        const qsizetype newline = all.indexOf(QLatin1Char('\n'), at);
        // The line end belongs to its line, and so to the hash as well.
        const qsizetype lineEnd = newline < 0 ? all.size() : newline + 1;
        const QStringView line = all.mid(at, lineEnd - at);
        at = lineEnd;
        if (line.size() <= kLongLine) {
            if ((line_hash(line) & kCutMask) == 0 || at - currentStart >= kPieceLength) {
                add(all.mid(currentStart, at - currentStart));
                currentStart = at;
            }
            continue;
        }
        // The lines gathered before a long one become a piece of their own. `at` is already past
        // the long line, so its length is taken off; an empty run is dropped by `add`.
        add(all.mid(currentStart, at - line.size() - currentStart));
        currentStart = at;
        for (qsizetype start = 0;;) {
            // A line of 5000 units gives the units 0 to 4096, then a piece from 4096 less the
            // overlap up to 5000. The overlap keeps the characters around a cut together in one
            // piece.
            qsizetype end = qMin(start + kLongLine, line.size());
            // Neither end of a piece may split a surrogate pair, or half a character would reach
            // the index.
            if (end < line.size() && line.at(end - 1).isHighSurrogate())
                --end;
            add(line.mid(start, end - start));
            if (end >= line.size())
                break;
            start = end - kSearchPieceOverlap;
            if (line.at(start).isLowSurrogate())
                --start;
        }
    }
    // What is left after the last cut; empty when the text ended exactly on one.
    add(all.mid(currentStart, at - currentStart));
    return pieces;
}

// Copies of the pieces, for a caller whose title and text do not outlive the call.
QStringList search_pieces(const QString& title, const QString& text)
{
    QStringList pieces;
    for (const QStringView piece : search_piece_views(title, text))
        pieces.append(piece.toString());
    return pieces;
}

// Brings one page's index rows from the pieces `before` to the pieces `now`, touching only those
// that differ. `before` must be exactly what the index was given. Pieces in both keep their slots,
// vanished ones are deleted, and new ones take the lowest free slots; then the slot list is stored
// and the page's stale mark removed. It opens no transaction, so after a failure the statements
// already run are the caller's to roll back.
SearchIndexWriter::Reindexed SearchIndexWriter::reindex(qint64 rowid, const QList<QStringView>& before,
                                                        const QList<QStringView>& now, QString* error)
{
    QSqlQuery* readSlots = statement(m_readSlots, "SELECT slots FROM pages_search_slots WHERE page_rowid = ?", error);
    if (!readSlots)
        return SearchIndexWriter::Reindexed::Failed;
    readSlots->addBindValue(rowid);
    if (!readSlots->exec())
        return failed(*readSlots, error);
    const bool hasSlots = readSlots->next();
    const QList<quint32> slotList = hasSlots ? slots_of(readSlots->value(0).toByteArray()) : QList<quint32>();
    // Ends the read before the same tables are written.
    readSlots->finish();

    if (slotList.size() != before.size()) {
        // The index does not hold what the page was noted with (a file
        // written by a program that kept it otherwise): fill it anew.
        qCWarning(lcDataStore).noquote() << "DataStore: search index out of step with page row" << rowid
                                         << "; filling it again";
        return SearchIndexWriter::Reindexed::OutOfStep;
    }

    // Old pieces by their text. Whatever `now` also holds is taken out below, so what remains at
    // the end has to be deleted.
    QHash<QStringView, quint32> held;
    for (qsizetype i = 0; i < before.size(); ++i)
        held.insert(before.at(i), slotList.at(i));
    QSet<quint32> used;
    QList<quint32> nowSlots(now.size(), 0);
    QList<qsizetype> added;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const auto found = held.constFind(now.at(i));
        if (found == held.cend()) {
            added.append(i);
            continue;
        }
        nowSlots[i] = *found;
        used.insert(*found);
        held.erase(found);
    }
    QList<IndexOp> ops;
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        ops.append({index_row(rowid, it.value()), true, it.key()});
    // Slots freed by this very change count as free. With A, B, C in slots 0, 1, 2 and the new
    // pieces A, D, C, E, B is deleted, D gets 1 and E gets 3, so the list becomes 0, 1, 2, 3.
    quint32 next = 0;
    for (const qsizetype i : std::as_const(added)) {
        while (used.contains(next))
            ++next;
        // Checked before the row is built, as a larger slot would spill into the page bits.
        // Nothing has been written at this point.
        if (qsizetype(next) >= kMaxSlots) {
            *error = QStringLiteral("page row %1 has too many pieces to index").arg(rowid);
            return SearchIndexWriter::Reindexed::Failed;
        }
        nowSlots[i] = next;
        used.insert(next);
        ops.append({index_row(rowid, next), false, now.at(i)});
    }
    // In row order, a row's removal before its new piece: a lower row
    // than the last makes the index write out what it holds first.
    std::sort(ops.begin(), ops.end(), [](const IndexOp& a, const IndexOp& b) {
        return a.row != b.row ? a.row < b.row : a.remove && !b.remove;
    });
    for (const IndexOp& op : std::as_const(ops)) {
        // A contentless index is told what a row held to take it out:
        // exactly the piece it was given, which the noted title and
        // text give again.
        QSqlQuery* q = op.remove
            ? statement(m_remove, "INSERT INTO pages_search (pages_search, rowid, piece) VALUES ('delete', ?, ?)",
                        error)
            : statement(m_insert, "INSERT INTO pages_search (rowid, piece) VALUES (?, ?)", error);
        if (!q)
            return SearchIndexWriter::Reindexed::Failed;
        q->addBindValue(op.row);
        q->addBindValue(op.piece.toString());
        if (!q->exec())
            return failed(*q, error);
    }
    // No pieces means that the page is gone or wholly empty, and then it keeps no slot row either.
    if (now.isEmpty()) {
        QSqlQuery* drop = statement(m_dropSlots, "DELETE FROM pages_search_slots WHERE page_rowid = ?", error);
        if (!drop)
            return SearchIndexWriter::Reindexed::Failed;
        drop->addBindValue(rowid);
        if (!drop->exec())
            return failed(*drop, error);
    } else if (!hasSlots || nowSlots != slotList) {
        // The list can differ even when no piece was added or removed: lines that only changed
        // places keep their slots, but the list follows the order of the pieces.
        QSqlQuery* write = statement(m_writeSlots,
                                     "INSERT INTO pages_search_slots (page_rowid, slots) VALUES (?, ?) "
                                     "ON CONFLICT(page_rowid) DO UPDATE SET slots = excluded.slots",
                                     error);
        if (!write)
            return SearchIndexWriter::Reindexed::Failed;
        write->addBindValue(rowid);
        write->addBindValue(bytes_of(nowSlots));
        if (!write->exec())
            return failed(*write, error);
    }
    // The mark goes last: a page whose update failed earlier has not been reported as done.
    QSqlQuery* done = statement(m_done, "DELETE FROM pages_search_stale WHERE page_rowid = ?", error);
    if (!done)
        return SearchIndexWriter::Reindexed::Failed;
    done->addBindValue(rowid);
    if (!done->exec())
        return failed(*done, error);
    return SearchIndexWriter::Reindexed::Done;
}

// Prepares each statement at its first use and keeps it for the writer's further pages. After a
// failed preparation the slot is emptied again, so a later call tries anew and never gets an
// unusable query.
QSqlQuery* SearchIndexWriter::statement(std::optional<QSqlQuery>& query, const char* sql, QString* error)
{
    if (!query) {
        query.emplace(m_db);
        if (!query->prepare(QString::fromLatin1(sql))) {
            *error = query->lastError().text();
            query.reset();
            return nullptr;
        }
    }
    return &*query;
}
SearchIndexWriter::Reindexed SearchIndexWriter::failed(const QSqlQuery& q, QString* error)
{
    *error = q.lastError().text();
    return SearchIndexWriter::Reindexed::Failed;
}

// Empties the index and its slot lists, then marks every page stale with `indexed` 0, so that the
// refill does not try to remove pieces that are no longer there. It does not index anything
// itself: searches have to allow for the stale pages until `refresh_search_index` has gone through
// them.
bool reset_search_index(QSqlDatabase& db, QString* error)
{
    QSqlQuery q(db);
    for (const char* sql : {"INSERT INTO pages_search(pages_search) VALUES ('delete-all')",
                            "DELETE FROM pages_search_slots", "DELETE FROM pages_search_stale",
                            "INSERT INTO pages_search_stale (page_rowid, indexed) SELECT rowid, 0 FROM pages"})
        if (!q.exec(QLatin1String(sql)))
            return fail_with(q, error);
    return true;
}

// Indexes stale pages again: those of `pageRowids` that are marked, or with a null list all of
// them in row order until `maxBytes` is reached. A negative `maxBytes` sets no bound, and with a
// list it is not looked at. `more` tells the caller that stale pages remain and another call is
// needed.
bool refresh_search_index(QSqlDatabase& db, const QList<qint64>* pageRowids, qint64 maxBytes, bool* more,
                          QString* error)
{
    *more = false;
    QList<StaleEntry> entries;
    {
        // All entries are read before any is worked on, and the query ends with this block, since
        // `reindex` deletes from the table it reads.
        QSqlQuery stale(db);
        stale.setForwardOnly(true);
        auto take = [&] {
            StaleEntry e;
            e.rowid = stale.value(0).toLongLong();
            e.indexed = stale.value(1).toInt() != 0;
            e.title = stale.value(2).toString();
            e.text = stale.value(3).toString();
            return e;
        };
        if (pageRowids) {
            if (!stale.prepare(QStringLiteral("SELECT page_rowid, indexed, title, content_markdown "
                                              "FROM pages_search_stale WHERE page_rowid = ?")))
                return fail_with(stale, error);
            for (const qint64 rowid : *pageRowids) {
                stale.addBindValue(rowid);
                if (!stale.exec())
                    return fail_with(stale, error);
                // A page that is not marked stale gives no row and is passed over.
                if (stale.next())
                    entries.append(take());
                stale.finish();
            }
            // Row order here too, for the same reason as inside `reindex`: going back to a lower
            // row makes the index write out early.
            std::sort(entries.begin(), entries.end(),
                      [](const StaleEntry& a, const StaleEntry& b) { return a.rowid < b.rowid; });
        } else {
            // The text each stale page holds now counts as well: a tick's
            // work is about the text it indexes.
            if (!stale.exec(QStringLiteral(
                    "SELECT s.page_rowid, s.indexed, s.title, s.content_markdown, "
                    "IFNULL(length(CAST(s.content_markdown AS BLOB)), 0) + IFNULL(length(CAST(p.content_markdown AS BLOB)), 0) "
                    "FROM pages_search_stale s LEFT JOIN pages p ON p.rowid = s.page_rowid ORDER BY s.page_rowid")))
                return fail_with(stale, error);
            qint64 bytes = 0;
            while (stale.next()) {
                // Tested before a page is added, and never for the first, so a page larger than
                // the bound still gets its turn. With a bound of 100 and pages of 60, 60 and 10
                // bytes, two are taken and the third waits.
                if (maxBytes >= 0 && !entries.isEmpty() && bytes >= maxBytes) {
                    *more = true;
                    break;
                }
                entries.append(take());
                bytes += stale.value(4).toLongLong();
            }
            // `next` answers false for an error as well as for the end; without this test a broken
            // read would pass for a short list.
            if (stale.lastError().isValid())
                return fail_with(stale, error);
        }
    }
    if (entries.isEmpty())
        return true;

    QSqlQuery page(db);
    if (!page.prepare(QStringLiteral("SELECT title, content_markdown FROM pages WHERE rowid = ?")))
        return fail_with(page, error);
    SearchIndexWriter writer(db);
    for (const StaleEntry& entry : std::as_const(entries)) {
        page.addBindValue(entry.rowid);
        if (!page.exec())
            return fail_with(page, error);
        QString title, text;
        const bool found = page.next();
        if (found) {
            title = page.value(0).toString();
            text = page.value(1).toString();
        }
        page.finish();
        // A deleted page has no pieces now, so `reindex` takes out all it had and drops its slot
        // row.
        const QList<QStringView> now = found ? search_piece_views(title, text) : QList<QStringView>();
        const QList<QStringView> before =
            entry.indexed ? search_piece_views(entry.title, entry.text) : QList<QStringView>();
        switch (writer.reindex(entry.rowid, before, now, error)) {
        case SearchIndexWriter::Reindexed::Done:
            break;
        case SearchIndexWriter::Reindexed::OutOfStep:
            // The reset has marked every page stale and unindexed, so the remaining entries no
            // longer describe the index. Work stops here, and the next call starts from the new
            // marks.
            if (!reset_search_index(db, error))
                return false;
            *more = true;
            return true;
        case SearchIndexWriter::Reindexed::Failed:
            return false;
        }
    }
    return true;
}

// Updates the index for a page just written, without going through the stale table's text.
// `titleBefore` and `textBefore` have to be what the index holds for it. True can also mean that
// the whole index was reset and waits to be filled again.
bool reindex_written_page(QSqlDatabase& db, SearchIndexWriter& writer, qint64 pageRowid, const QString& titleBefore,
                          const QString& textBefore, const QString& title, const QString& text, QString* error)
{
    switch (writer.reindex(pageRowid, search_piece_views(titleBefore, textBefore), search_piece_views(title, text),
                           error)) {
    case SearchIndexWriter::Reindexed::Done:
        return true;
    case SearchIndexWriter::Reindexed::OutOfStep:
        return reset_search_index(db, error);
    case SearchIndexWriter::Reindexed::Failed:
        break;
    }
    return false;
}

// Compares the index with the pages and puts the first difference into `why`. Stale pages are left
// out, since they are expected to differ.
bool search_index_matches_pages(QSqlDatabase& db, QString* why)
{
    QSqlQuery q(db);
    // For a contentless table this checks only the index's own structure, so the comparison with
    // the page texts follows by hand.
    if (!q.exec(QStringLiteral("INSERT INTO pages_search(pages_search) VALUES ('integrity-check')"))) {
        *why = q.lastError().text();
        return false;
    }
    QSet<qint64> stale;
    if (!q.exec(QStringLiteral("SELECT page_rowid FROM pages_search_stale")))
        return fail_with(q, why);
    while (q.next())
        stale.insert(q.value(0).toLongLong());
    QHash<qint64, QList<quint32>> slotsOf;
    if (!q.exec(QStringLiteral("SELECT page_rowid, slots FROM pages_search_slots")))
        return fail_with(q, why);
    while (q.next())
        slotsOf.insert(q.value(0).toLongLong(), slots_of(q.value(1).toByteArray()));
    QSqlQuery holds(db);
    if (!holds.prepare(QStringLiteral("SELECT 1 FROM pages_search WHERE pages_search MATCH ? AND rowid = ?")))
        return fail_with(holds, why);
    if (!q.exec(QStringLiteral("SELECT rowid, title, content_markdown FROM pages")))
        return fail_with(q, why);
    QSet<qint64> pages;
    while (q.next()) {
        const qint64 rowid = q.value(0).toLongLong();
        pages.insert(rowid);
        if (stale.contains(rowid))
            continue;
        // Copies are needed here: the title and text are temporaries, and views into them would
        // dangle.
        const QStringList pieces = search_pieces(q.value(1).toString(), q.value(2).toString());
        const QList<quint32> slotList = slotsOf.value(rowid);
        if (slotList.size() != pieces.size()) {
            *why = QStringLiteral("page row %1: %2 pieces, %3 slots").arg(rowid).arg(pieces.size()).arg(slotList.size());
            return false;
        }
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QList<uint> points = pieces.at(i).toUcs4();
            qsizetype at = 0;
            // Looks for the first three characters without a line end among them, the kind
            // `trigram_terms` asks for. In "a", a line end and "bcd" that is "bcd". A piece
            // without such a place cannot be tested and is passed over.
            while (at + 3 <= points.size()
                   && (points.at(at) == '\n' || points.at(at + 1) == '\n' || points.at(at + 2) == '\n'))
                ++at;
            if (at + 3 > points.size())
                continue;
            holds.addBindValue(quoted(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + at, 3)));
            // The rowid confines the match to the one row this piece should be in; the same
            // trigram in another piece does not count.
            holds.addBindValue(index_row(rowid, slotList.at(i)));
            if (!holds.exec())
                return fail_with(holds, why);
            const bool found = holds.next();
            holds.finish();
            if (!found) {
                *why = QStringLiteral("page row %1: piece %2 is not in the index").arg(rowid).arg(i);
                return false;
            }
        }
    }
    // The other direction: slots of a page that no longer exists. While such a page is still
    // marked stale, its removal is only pending.
    for (auto it = slotsOf.cbegin(); it != slotsOf.cend(); ++it)
        if (!pages.contains(it.key()) && !stale.contains(it.key())) {
            *why = QStringLiteral("page row %1 is gone but indexed").arg(it.key());
            return false;
        }
    return true;
}

} // namespace vorn::ui
