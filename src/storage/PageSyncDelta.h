#pragma once
// One pending text change of a page, as the pending-page journal keeps it
// until the change reaches the peers: a line patch from the version they
// hold, or the whole text when the patch would not be smaller.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace vorn::ui {

struct PageSyncDelta {
    QString baseUpdatedAt;
    QString baseContentMarkdown;
    QString updatedAt;
    // Content patch from the base text to the new text; empty when the
    // whole text is used.
    QString contentPatch;
    // The new text when it is sent whole; empty otherwise.
    QString contentMarkdown;
    bool forceFull = false;
};

// Exactly one of a non-empty `contentPatch` or `forceFull` with the whole
// text describes the new text; the patch is kept only when its UTF-8 form is
// strictly smaller than the text's.
PageSyncDelta build_page_sync_delta(const QString& baseUpdatedAt, const QString& baseContentMarkdown,
                                    const QString& updatedAt, const QString& contentMarkdown);

bool page_sync_delta_uses_patch(const PageSyncDelta& delta);

// Length of a text in UTF-8 bytes, without building the bytes.
qsizetype utf8_length(const QString& text);

// Whether `utf8` read as UTF-8 is `text`, as QString::fromUtf8(utf8) == text
// says, without building either form: a stored text is compared where the
// database holds it.
bool utf8_equals(QByteArrayView utf8, QStringView text);

// Writes or rewrites the journal row of a locally changed page. The caller
// passes the page's `updated_at` and text from just before its own write and
// the `updated_at` it wrote; `newContent` is absent when the text did not
// change. An existing row keeps its base, so the row always leads from the
// version the peers hold to the newest one; a change without text keeps the
// row's pending text change. Runs inside the caller's transaction when there
// is one. Returns false when the journal could not be read or written
// (logged; `error`, when given, gets the database's text): the caller rolls
// its change back, or the peers would never learn of it.
bool mark_page_pending_for_sync(QSqlDatabase& db, const QString& pageId, const QString& baseUpdatedAt,
                                const QString& baseContentMarkdown, const QString& updatedAt,
                                const std::optional<QString>& newContent = std::nullopt,
                                QString* error = nullptr);

// The same journal write with its statements prepared once, for a caller
// that journals many pages in one transaction (an import): preparing them
// per page cost more than the writes. Used while the connection stays open.
class KeptRead;

class PageSyncJournal {
public:
    explicit PageSyncJournal(QSqlDatabase& db);
    ~PageSyncJournal();
    // `newContentUtf8`, when given, is the new text's toUtf8(), which the
    // caller has made already.
    bool mark(const QString& pageId, const QString& baseUpdatedAt, const QString& baseContentMarkdown,
              const QString& updatedAt, const std::optional<QString>& newContent = std::nullopt,
              QString* error = nullptr, std::optional<QByteArrayView> newContentUtf8 = std::nullopt);

private:
    QSqlDatabase& m_db;
    std::unique_ptr<KeptRead> m_row;
    std::optional<QSqlQuery> m_current;
    std::optional<QSqlQuery> m_upsert;
    std::optional<QSqlQuery> m_update;
};

} // namespace vorn::ui
