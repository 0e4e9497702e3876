#include "PageSyncDelta.h"

#include "TextDiff.h"
#include "text_diff.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "page_store_support.h"
#include "sync_trace.h"

#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstring>

namespace vorn::ui {

qsizetype utf8_length(const QString& text)
{
    qsizetype bytes = 0;
    const qsizetype n = text.size();
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(data[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            // Other characters of the basic plane; a lone surrogate is
            // written as a three-byte replacement.
            bytes += 3;
        }
    }
    return bytes;
}

bool utf8_equals(QByteArrayView utf8, QStringView text)
{
    const qsizetype n = utf8.size();
    const qsizetype m = text.size();
    // No byte decodes to more than one unit.
    if (n < m)
        return false;
    const auto* b = reinterpret_cast<const uchar*>(utf8.data());
    // Qt's decoding drops a leading byte order mark.
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return QString::fromUtf8(utf8) == text;
    const char16_t* u = text.utf16();
    qsizetype i = 0, j = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time: most of a page's markup.
        while (i + 8 <= n && j + 8 <= m) {
            quint64 word;
            std::memcpy(&word, b + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k)
                if (char16_t(b[i + k]) != u[j + k])
                    return false;
            i += 8;
            j += 8;
        }
        if (i >= n)
            break;
        if (j >= m)
            return false;
        const uchar c = b[i];
        if (c < 0x80) {
            if (char16_t(c) != u[j])
                return false;
            ++i;
            ++j;
            continue;
        }
        // A well-formed sequence only; anything else is compared as Qt
        // decodes it (replacement characters and all).
        char32_t point = 0;
        int length = 0;
        char32_t least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            point = c & 0x1F;
            length = 2;
            least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            point = c & 0x0F;
            length = 3;
            least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            point = c & 0x07;
            length = 4;
            least = 0x10000;
        } else {
            return QString::fromUtf8(utf8) == text;
        }
        if (i + length > n)
            return QString::fromUtf8(utf8) == text;
        for (int k = 1; k < length; ++k) {
            const uchar next = b[i + k];
            if ((next & 0xC0) != 0x80)
                return QString::fromUtf8(utf8) == text;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return QString::fromUtf8(utf8) == text;
        i += length;
        if (point < 0x10000) {
            if (u[j] != char16_t(point))
                return false;
            ++j;
        } else {
            if (j + 2 > m || u[j] != QChar::highSurrogate(point) || u[j + 1] != QChar::lowSurrogate(point))
                return false;
            j += 2;
        }
    }
    return j == m;
}

namespace {

// A text bound for storing as the page's own save stores it: its UTF-8 as
// Qt encodes it, read back by SQLite as text. Bound as UTF-16, SQLite would
// take a leading U+FEFF for a byte order mark and drop it. Text that is not
// well-formed UTF-16 (or empty, which binds no bytes) keeps SQLite's
// conversion, as the page's text does.
QVariant stored_text_value(const QString& text, const QByteArray* utf8 = nullptr)
{
    if (text.isEmpty() || !QStringView(text).isValidUtf16())
        return text_or_empty(text);
    return utf8 ? *utf8 : text.toUtf8();
}

// The patch, or the whole text when the patch would not be smaller, from
// the base's UTF-8 form (what the patch is made of) to the text's.
void describe_text(PageSyncDelta& delta, QByteArrayView base, const QString& contentMarkdown,
                   std::optional<QByteArrayView> contentUtf8 = std::nullopt)
{
    // Against an empty base a patch carries the whole text and more, so the
    // full text is taken without diffing (a new page, every page of an import).
    QString patch;
    if (!base.isEmpty()) {
        const QByteArray made = contentUtf8 ? QByteArray() : contentMarkdown.toUtf8();
        const QByteArrayView target = contentUtf8 ? *contentUtf8 : QByteArrayView(made);
        patch = write_content_patch(
            compute_line_patch(std::string_view(base.data(), std::size_t(base.size())),
                               std::string_view(target.data(), std::size_t(target.size())), kLineTableCellLimit));
    }
    // A patch of a third of the text's units is smaller whatever they hold:
    // a typed word's patch is told so without measuring the whole text.
    if (!patch.isEmpty()
        && (3 * patch.size() < contentMarkdown.size() || utf8_length(patch) < utf8_length(contentMarkdown))) {
        delta.contentPatch = patch;
    } else {
        delta.contentMarkdown = contentMarkdown;
        delta.forceFull = true;
    }
}

} // namespace

PageSyncDelta build_page_sync_delta(const QString& baseUpdatedAt, const QString& baseContentMarkdown,
                                    const QString& updatedAt, const QString& contentMarkdown)
{
    PageSyncDelta delta;
    delta.baseUpdatedAt = baseUpdatedAt;
    delta.baseContentMarkdown = baseContentMarkdown;
    delta.updatedAt = updatedAt;
    describe_text(delta, baseContentMarkdown.toUtf8(), contentMarkdown);
    return delta;
}

bool page_sync_delta_uses_patch(const PageSyncDelta& delta)
{
    return !delta.contentPatch.isEmpty() && !delta.forceFull;
}

bool mark_page_pending_for_sync(QSqlDatabase& db, const QString& pageId, const QString& baseUpdatedAt,
                                const QString& baseContentMarkdown, const QString& updatedAt,
                                const std::optional<QString>& newContent, QString* error)
{
    return PageSyncJournal(db).mark(pageId, baseUpdatedAt, baseContentMarkdown, updatedAt, newContent, error);
}

PageSyncJournal::PageSyncJournal(QSqlDatabase& db)
    : m_db(db),
      m_row(std::make_unique<KeptRead>(
          "SELECT base_updated_at, base_content_markdown, content_patch != '' OR content_markdown IS NOT NULL "
          "OR force_full != 0 FROM pending_page_sync WHERE page_id = ?"))
{
}

PageSyncJournal::~PageSyncJournal() = default;

bool PageSyncJournal::mark(const QString& pageId, const QString& baseUpdatedAt, const QString& baseContentMarkdown,
                           const QString& updatedAt, const std::optional<QString>& newContent, QString* error,
                           std::optional<QByteArrayView> newContentUtf8)
{
    if (pageId.isEmpty() || updatedAt.isEmpty())
        return true;
    auto fail = [error](const char* what, const QSqlQuery& query) {
        const QString text = sql_error_text(query.lastError());
        qCWarning(lcDataStore).noquote() << what << text;
        if (error)
            *error = text;
        return false;
    };
    // Each statement is prepared on its first use: a save uses two of them.
    // One that cannot be prepared fails at its exec, with the database's text.
    auto prepared = [this](std::optional<QSqlQuery>& query, const char* sql) -> QSqlQuery& {
        if (!query) {
            query.emplace(m_db);
            query->prepare(QString::fromLatin1(sql));
        }
        return *query;
    };

    // The first unsent change fixes the base: the version the peers hold.
    // Read through SQLite's own interface: only the base text is made a
    // string, and only when there is a row.
    QString baseTime = baseUpdatedAt;
    QString baseText = baseContentMarkdown;
    // The row's base as stored, when its UTF-8 is what the base's text
    // encodes to again (well formed, no byte order mark): the patch is made
    // of it without decoding it and encoding it back.
    QByteArray storedBase;
    bool baseDecoded = true;
    bool rowHoldsText = false;
    bool hasRow = false;
    {
        // A row that cannot be read is not taken for no row: the patch
        // would be made against the wrong base.
        const QString failure = m_row->read(
            m_db, {pageId}, [&](sqlite3_stmt* row) {
                hasRow = true;
                baseTime = column_text(row, 0);
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
                const QByteArrayView base(bytes, bytes ? sqlite3_column_bytes(row, 1) : 0);
                if (base.isValidUtf8() && !base.startsWith("\xEF\xBB\xBF")) {
                    storedBase = base.toByteArray();
                    baseDecoded = false;
                } else {
                    baseText = stored_text(row, 1);
                }
                rowHoldsText = sqlite3_column_int(row, 2) != 0;
            });
        if (!failure.isNull()) {
            qCWarning(lcDataStore).noquote() << "DataStore: read pending page sync failed:" << failure;
            if (error)
                *error = failure;
            return false;
        }
    }

    std::optional<QString> text = newContent;
    if (!text && rowHoldsText) {
        // A rename or move on top of an unsent edit must still carry the
        // edit: describe the page's current text against the row's base.
        QSqlQuery& current = prepared(m_current, "SELECT content_markdown FROM pages WHERE id = ?");
        current.bindValue(0, pageId);
        if (!current.exec())
            return fail("DataStore: read pending page sync failed:", current);
        if (current.next())
            text = current.value(0).toString();
        else if (current.lastError().isValid())
            return fail("DataStore: read pending page sync failed:", current);
        else
            text = baseContentMarkdown;
        current.finish();
    }

    QString patch;
    QVariant full(QMetaType::fromType<QString>());
    int forceFull = 0;
    const bool tracing = network::sync_trace_enabled();
    QJsonObject trace;
    if (tracing)
        trace.insert(QStringLiteral("pageId"), pageId);
    if (text) {
        PageSyncDelta delta;
        const QByteArray decodedBase = baseDecoded ? baseText.toUtf8() : QByteArray();
        // The caller's bytes are of its new text, not of one read here.
        describe_text(delta, baseDecoded ? QByteArrayView(decodedBase) : QByteArrayView(storedBase), *text,
                      newContent ? newContentUtf8 : std::nullopt);
        patch = delta.contentPatch;
        forceFull = delta.forceFull ? 1 : 0;
        if (delta.forceFull)
            full = stored_text_value(delta.contentMarkdown);
        if (tracing) {
            trace.insert(QStringLiteral("usesPatch"), page_sync_delta_uses_patch(delta));
            trace.insert(QStringLiteral("patchBytes"), static_cast<qint64>(utf8_length(delta.contentPatch)));
            trace.insert(QStringLiteral("fullBytes"), static_cast<qint64>(utf8_length(*text)));
        }
    } else if (tracing) {
        trace.insert(QStringLiteral("usesPatch"), false);
        trace.insert(QStringLiteral("patchBytes"), 0);
        trace.insert(QStringLiteral("fullBytes"), 0);
    }
    if (tracing)
        network::write_sync_trace(QStringLiteral("pending_page_sync_upsert"), trace);

    // A row keeps its base: it is not written again.
    QSqlQuery& upsert = hasRow
        ? prepared(m_update, "UPDATE pending_page_sync SET updated_at = ?, content_patch = ?, "
                             "content_markdown = CAST(? AS TEXT), force_full = ? WHERE page_id = ?")
        : prepared(m_upsert,
                   "INSERT INTO pending_page_sync (page_id, base_updated_at, base_content_markdown, "
                   "base_content_hash, updated_at, content_patch, content_markdown, force_full) "
                   "VALUES (?, ?, CAST(? AS TEXT), ?, ?, ?, CAST(? AS TEXT), ?) "
                   "ON CONFLICT(page_id) DO UPDATE SET base_updated_at = excluded.base_updated_at, "
                   "base_content_markdown = excluded.base_content_markdown, "
                   "base_content_hash = excluded.base_content_hash, updated_at = excluded.updated_at, "
                   "content_patch = excluded.content_patch, content_markdown = excluded.content_markdown, "
                   "force_full = excluded.force_full");
    if (hasRow) {
        upsert.bindValue(0, updatedAt);
        upsert.bindValue(1, text_or_empty(patch));
        upsert.bindValue(2, full);
        upsert.bindValue(3, forceFull);
        upsert.bindValue(4, pageId);
    } else {
        upsert.bindValue(0, pageId);
        upsert.bindValue(1, text_or_empty(baseTime));
        const QByteArray baseBytes = baseText.toUtf8();
        upsert.bindValue(2, stored_text_value(baseText, &baseBytes));
        // Hashed once here, where the text is at hand: each send names it.
        upsert.bindValue(3, page_text_hash_utf8(baseBytes));
        upsert.bindValue(4, updatedAt);
        upsert.bindValue(5, text_or_empty(patch));
        upsert.bindValue(6, full);
        upsert.bindValue(7, forceFull);
    }
    QString reason = unbindable_value_error(upsert);
    const bool written = reason.isEmpty() && upsert.exec();
    if (!written && reason.isEmpty())
        reason = sql_error_text(upsert.lastError());
    upsert.finish();
    release_bound_values(upsert);
    if (written)
        return true;
    qCWarning(lcDataStore).noquote() << "DataStore: upsert pending page sync failed:" << reason;
    if (error)
        *error = reason;
    return false;
}

} // namespace vorn::ui
