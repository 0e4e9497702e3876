#pragma once
// Pieces every import shares: the page upsert with its journal row, the
// reading of one page file, imported names and titles, attachment MIME
// types, and the resolution of paths an imported folder names.

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantMap>

#include "PageSyncDelta.h"
#include "datastore_sync.h"

#include <functional>
#include <optional>

namespace vorn::ui {

// Dropped files above this size are never read: a stray video dropped on
// the tree must not become a page of tens of megabytes.
inline constexpr qint64 max_import_file_bytes = 16 * 1024 * 1024;

// The largest attachment file an import copies. The copy streams, so the
// bound is for the disk, not for memory; the store itself never makes one
// this large.
inline constexpr qint64 max_import_attachment_bytes = qint64(2) * 1024 * 1024 * 1024;

// The most bytes one page text can have in the store on `db`: a page file
// of a folder import may be as large as that.
qint64 page_text_limit(const QSqlDatabase& db);
// "1 GiB", "954 MiB": a limit as the user reads it.
QString format_byte_limit(qint64 bytes);
QString page_file_too_large_text(const QString& name, qint64 limit);
// A failure text followed by the store's own reason ("database or disk is
// full"): what failed alone does not tell the user what to do about it.
QString with_store_reason(const QString& text, const QString& reason);

enum class CopyOutcome { Copied, Unreadable, Empty, TooLarge, WriteFailed };
// Copies a regular file through a bounded buffer into `target`, which is
// replaced whole or not at all; `error` gets the reason of a failed write.
CopyOutcome copy_file_streaming(const QString& source, const QString& target, qint64 limit, QString* error);
// For tests, which run where every file can be read: the files for which
// `fails` answers true read as unreadable. An empty function clears it.
void set_import_read_failure_for_tests(std::function<bool(const QString&)> fails);

// Attachment files of one import, copied into a hidden folder inside the
// attachments folder before the store changes (the move cannot cross a
// disk). Files that take a free name go into place just before the commit,
// so a crash after it leaves no stored row without its file; the staging
// folder lists them, so the next open can remove those of an import that
// never committed. Files that replace one of the same name go after the
// commit. A failed import leaves no file behind.
class AttachmentStaging {
public:
    AttachmentStaging() = default;
    ~AttachmentStaging();
    AttachmentStaging(const AttachmentStaging&) = delete;
    AttachmentStaging& operator=(const AttachmentStaging&) = delete;

    // Copies `source` as the file of attachment `id`.
    CopyOutcome stage(const QString& source, const QString& id, qint64 limit, QString* error);
    // Inside the import's transaction, before its commit: every staged file
    // whose name is free to its place. False (with the reason) when the list
    // or a file could not be written; the caller then rolls back.
    bool placeNew(QString* error);
    // After the commit: every file still staged to its place; false (with
    // the reason) when one could not be moved, after trying all.
    bool moveIntoPlace(QString* error);
    // The keys (`attachment_file_key`) of the staged ids.
    const QSet<QString>& keys() const { return m_keys; }
    // Drops what was staged, and the files placed for an import that did not
    // commit.
    void discard();

private:
    bool ensureFolder(QString* error);
    QString m_folder;
    QStringList m_ids;
    QStringList m_placed;
    QSet<QString> m_keys;
};

// At open: removes the staging folders that imports of processes no longer
// running left in the attachments folder, with the files they placed for a
// transaction that never committed (`stored` tells whether the store holds
// an attachment row of an id).
void remove_stale_import_staging(const std::function<bool(const QString&)>& stored);

// For tests, which kill an importing process at a given moment: called with
// "staging" once the first file is staged, "placing" and "placed" around
// placeNew, and "committed" before the files that wait for the commit move.
void set_import_stage_hook_for_tests(std::function<void(const char*)> hook);

// Attachments go to the store this many at a time, or fewer once their
// bytes reach the second bound: memory stays bounded, and one batch (its
// files synced to disk side by side, then one commit) holds the window
// only briefly.
inline constexpr int attachment_batch_size = 64;
inline constexpr qint64 attachment_batch_bytes = 8 * 1024 * 1024;

// Gathers the attachments an import read and hands them on in batches.
class AttachmentBatcher {
public:
    explicit AttachmentBatcher(std::function<void(const QList<AttachmentWrite>&)> send) : m_send(std::move(send)) {}
    void add(AttachmentWrite record)
    {
        m_bytes += record.bytes.size();
        m_records.append(std::move(record));
        if (m_records.size() >= attachment_batch_size || m_bytes >= attachment_batch_bytes)
            flush();
    }
    void flush()
    {
        if (m_records.isEmpty())
            return;
        m_send(m_records);
        m_records.clear();
        m_bytes = 0;
    }

private:
    std::function<void(const QList<AttachmentWrite>&)> m_send;
    QList<AttachmentWrite> m_records;
    qint64 m_bytes = 0;
};

// Writes pages of one import transaction through statements prepared once,
// and journals each for the peers, against the stored version when the row
// existed. The stored update time is never passed backwards: a page that
// existed gets a time after its own.
class ImportPageWriter {
public:
    explicit ImportPageWriter(QSqlDatabase& db) : m_db(db), m_journal(db) {}
    // False when the statements cannot be prepared: write nothing then.
    bool prepare();
    // `error` gets the database's text on failure.
    bool write(const QString& pageId, const QString& notebookId, const QString& title, const QString& parentId,
               const QString& markdown, int depth, int sortOrder, const QString& updatedAt,
               QString* error = nullptr);

private:
    QSqlDatabase& m_db;
    QSqlQuery m_stored;
    QSqlQuery m_upsert;
    PageSyncJournal m_journal;
};

struct ImportPageFile {
    enum class Outcome { Text, Unreadable, HtmlWithoutMarkdown };
    Outcome outcome = Outcome::Unreadable;
    QString text;
};
// A page file of the given effective format ("markdown" or "html"); CR LF
// line ends arrive as LF.
// With `keepLineEnds` the bytes are taken as they are: a file this
// system's own export wrote without translating line ends.
ImportPageFile read_import_page_file(const QString& path, const QString& format, bool keepLineEnds = false);
// The outcome `read_import_page_file` would have, without building the text
// where the outcome does not need it (markdown).
ImportPageFile::Outcome check_import_page_file(const QString& path, const QString& format);
// All bytes of a file; no value when it cannot be opened or read.
std::optional<QByteArray> read_whole_file(const QString& path);

QString unique_notebook_name_for_import(const QString& name, const QSet<QString>& used);
// "0007-Title-0a1b2c3d" gives title and sort order; any other stem itself.
QVariantMap parse_legacy_page_file_stem(const QString& stem);
QString normalize_imported_title_from_filename(const QString& stem);
QString mime_from_extension(const QString& suffix);

// The absolute path `relativePath` names inside `root`, or empty when it is
// refused (empty, absolute or rooted, or climbing out after cleaning).
QString safe_resolve_export_relative_path(const QString& root, const QString& relativePath);
// Whether `path` is a regular file whose real location lies inside `root`
// (symbolic links followed): the only files an import reads.
bool is_readable_file_inside(const QString& path, const QString& root);
// The same against `realRoot`, the root's canonical path as
// `canonical_import_root` gives it once per import (empty refuses all).
bool is_readable_file_inside_real_root(const QString& path, const QString& realRoot);
QString canonical_import_root(const QString& root);

// The same decision as `is_readable_file_inside` for many files of one
// root: the real path of each folder is looked up once, not once per file.
class ImportFileGuard {
public:
    explicit ImportFileGuard(const QString& root);
    bool allows(const QFileInfo& info);

private:
    QString m_prefix;
    QHash<QString, QString> m_realFolders;
};

// `title`, or "title (2)", "title (3)", ... whichever `used` lacks.
QString unique_title(const QString& title, const QSet<QString>& used);

// A lower-case 36-character id as this system writes them.
bool is_canonical_id(const QString& id);
// An id a folder may give a page or notebook: ASCII letters, digits, "-"
// and "_", at most 128 of them (the built-in pages' ids are of this kind).
bool is_safe_import_id(const QString& id);
// "attachments/<id>.<ext>" (optionally after "./") back to the attachment
// address.
QString rewrite_exported_attachment_paths_to_vorn_urls(const QString& text);
// The same for the paths in `written` only ("attachments/<file>" to the
// attachment id): the files an export wrote beside the page. Any other text
// that looks like such a path is the page's own.
QString rewrite_written_attachment_paths(const QString& text, const QHash<QString, QString>& written);
// Attachment addresses and page links whose id the map holds get its value.
QString rewrite_vorn_attachment_ids(const QString& text, const QHash<QString, QString>& map);
QString rewrite_vorn_page_links(const QString& text, const QHash<QString, QString>& map);
// "Work_1a2b3c4d" gives "Work"; any other name itself.
QString strip_legacy_notebook_dir_name(const QString& name);

} // namespace vorn::ui
