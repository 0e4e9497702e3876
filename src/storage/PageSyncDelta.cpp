#include "PageSyncDelta.h"

#include "TextDiff.h"
#include "datastore_shared.h"
#include "page_store_support.h"
#include "sync_trace.h"

#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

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

PageSyncDelta build_page_sync_delta(const QString& baseUpdatedAt, const QString& baseContentMarkdown,
                                    const QString& updatedAt, const QString& contentMarkdown)
{
    PageSyncDelta delta;
    delta.baseUpdatedAt = baseUpdatedAt;
    delta.baseContentMarkdown = baseContentMarkdown;
    delta.updatedAt = updatedAt;

    // Against an empty base a patch carries the whole text and more, so the
    // full text is taken without diffing (a new page, every page of an import).
    const QString patch = baseContentMarkdown.isEmpty()
                              ? QString()
                              : TextDiff().computeContentPatch(baseContentMarkdown, contentMarkdown);
    if (!patch.isEmpty() && utf8_length(patch) < utf8_length(contentMarkdown)) {
        delta.contentPatch = patch;
    } else {
        delta.contentMarkdown = contentMarkdown;
        delta.forceFull = true;
    }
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

bool PageSyncJournal::mark(const QString& pageId, const QString& baseUpdatedAt, const QString& baseContentMarkdown,
                           const QString& updatedAt, const std::optional<QString>& newContent, QString* error)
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
    if (!m_prepared) {
        m_row = QSqlQuery(m_db);
        m_current = QSqlQuery(m_db);
        m_upsert = QSqlQuery(m_db);
        // A statement that cannot be prepared fails at its exec below, with
        // the database's text.
        m_row.prepare(QStringLiteral("SELECT base_updated_at, base_content_markdown, content_patch, "
                                     "content_markdown, force_full FROM pending_page_sync WHERE page_id = ?"));
        m_current.prepare(QStringLiteral("SELECT content_markdown FROM pages WHERE id = ?"));
        m_upsert.prepare(QStringLiteral(
            "INSERT INTO pending_page_sync (page_id, base_updated_at, base_content_markdown, updated_at, "
            "content_patch, content_markdown, force_full) VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(page_id) DO UPDATE SET base_updated_at = excluded.base_updated_at, "
            "base_content_markdown = excluded.base_content_markdown, updated_at = excluded.updated_at, "
            "content_patch = excluded.content_patch, content_markdown = excluded.content_markdown, "
            "force_full = excluded.force_full"));
        m_prepared = true;
    }

    // The first unsent change fixes the base: the version the peers hold.
    QString baseTime = baseUpdatedAt;
    QString baseText = baseContentMarkdown;
    bool rowHoldsText = false;
    {
        QSqlQuery& row = m_row;
        row.bindValue(0, pageId);
        // A row that cannot be read is not taken for no row: the patch
        // would be made against the wrong base.
        if (!row.exec())
            return fail("DataStore: read pending page sync failed:", row);
        if (row.next()) {
            baseTime = row.value(0).toString();
            baseText = row.value(1).toString();
            rowHoldsText = !row.value(2).toString().isEmpty() || !row.value(3).isNull() || row.value(4).toInt() != 0;
        } else if (row.lastError().isValid()) {
            return fail("DataStore: read pending page sync failed:", row);
        }
        row.finish();
    }

    std::optional<QString> text = newContent;
    if (!text && rowHoldsText) {
        // A rename or move on top of an unsent edit must still carry the
        // edit: describe the page's current text against the row's base.
        QSqlQuery& current = m_current;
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
        const PageSyncDelta delta = build_page_sync_delta(baseTime, baseText, updatedAt, *text);
        patch = delta.contentPatch;
        forceFull = delta.forceFull ? 1 : 0;
        if (delta.forceFull)
            full = delta.contentMarkdown;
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

    QSqlQuery& upsert = m_upsert;
    upsert.bindValue(0, pageId);
    upsert.bindValue(1, text_or_empty(baseTime));
    upsert.bindValue(2, text_or_empty(baseText));
    upsert.bindValue(3, updatedAt);
    upsert.bindValue(4, text_or_empty(patch));
    upsert.bindValue(5, full);
    upsert.bindValue(6, forceFull);
    QString reason = unbindable_value_error(upsert);
    if (reason.isEmpty() && upsert.exec()) {
        upsert.finish();
        return true;
    }
    if (reason.isEmpty())
        reason = sql_error_text(upsert.lastError());
    upsert.finish();
    qCWarning(lcDataStore).noquote() << "DataStore: upsert pending page sync failed:" << reason;
    if (error)
        *error = reason;
    return false;
}

} // namespace vorn::ui
