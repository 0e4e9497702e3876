// Import of a Notion export folder: one new notebook, the folders beside
// the page files as the tree, every image as an attachment, relative links
// as page and attachment links. Every file is read and checked before the
// store changes; the event loop runs only outside the page transaction.

#include "DataStore.h"

#include "datastore_shared.h"
#include "datastore_sync.h"
#include "export_format.h"
#include "html_sanitizer.h"
#include "import_progress.h"
#include "import_support.h"
#include "notion_conversion.h"
#include "uuid.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace vorn::ui {

namespace {

// Builds the pages of an import in passes over one list of entries, one entry for each page file.
// The scan sorts files into pages, images and other files. Page ids and staged attachments then
// fill a map from relative path to internal address, and that map must be complete before any page
// text is converted. Contents, parents, depths and orders are separate lists that share the index
// of the sorted entries, so the entries must not be reordered after the sort. Database rows are
// written last, and the staged files are put in place just before the commit.
struct NotionEntry {
    QString absolutePath;
    // Normalized path below the export root, suffix included. It is both the key under which links
    // find the page and, in lower case, the sort key.
    QString relativePath;
    // Empty for a file directly in the root. Otherwise it has the same normalized form as the keys
    // of the folder owners, which is how a page finds its parent.
    QString relativeDir;
    // Trimmed, in lower case and without the dot; the suffix tests compare exactly and rely on
    // this.
    QString suffix;
    QString title;
    // Stays empty during the scan and is filled once the entries are sorted.
    QString pageId;
};

QString notion_id()
{
    return QString::fromStdString(Uuid::generate().to_string());
}

bool is_page_suffix(const QString& s)
{
    return s == QLatin1String("md") || s == QLatin1String("markdown") || s == QLatin1String("html")
        || s == QLatin1String("htm") || s == QLatin1String("csv");
}

// Expects a lower-case suffix. The scan asks this before it asks for page suffixes, and a file
// that passes neither test is imported as a plain attachment.
bool is_image_suffix(const QString& s)
{
    static const QStringList images = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                       QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp"),
                                       QStringLiteral("svg")};
    return images.contains(s);
}

// A title that names no folder of its own: "." and ".." would make the
// page own its own folder or one above it.
bool title_can_own_folder(const QString& title)
{
    // A separator inside the title would make the joined path point more than one level down, so
    // "a/b" is refused as well.
    return title != QLatin1String(".") && title != QLatin1String("..") && !title.contains(QLatin1Char('/'))
        && !title.contains(QLatin1Char('\\'));
}

// The page text of one file, or no value when it cannot be read.
std::optional<QString> notion_page_text(const NotionEntry& e, const QHash<QString, QString>& targets)
{
    const std::optional<QByteArray> raw = read_whole_file(e.absolutePath);
    if (!raw)
        return std::nullopt;
    QByteArray bytes = *raw;
    // Done on the raw bytes, so the CSV, link and HTML steps below all see plain "\n" line ends.
    bytes.replace("\r\n", "\n");
    QString content = QString::fromUtf8(bytes);
    const bool html = e.suffix == QLatin1String("html") || e.suffix == QLatin1String("htm");
    bool foreignHtml = false;
    if (html) {
        // HTML with embedded Markdown continues as that Markdown. Other HTML keeps its markup and
        // is marked for the sanitizer.
        if (const std::optional<QString> embedded = extract_embedded_markdown_from_vorn_html(content))
            content = *embedded;
        else
            foreignHtml = true;
    } else if (e.suffix == QLatin1String("csv")) {
        content = notion_csv_to_markdown_table(content);
    }
    // Links are relative to the page's own folder, hence relativeDir. The rewrite comes before the
    // sanitizer, so nothing alters foreign HTML after it has been cleaned.
    content = notion_rewrite_internal_links(content, e.relativeDir, targets);
    // Foreign HTML would reach the renderer and the peers as it stands.
    if (foreignHtml)
        content = sanitizeHtml(content);
    // Qt binds a null QString as SQL NULL, so an empty page is handed on as an empty string that
    // is not null.
    return content.isNull() ? QStringLiteral("") : content;
}

} // namespace

// Reports each failure through the error signal and returns false. Up to the write transaction
// only memory and staged copies are touched, so the early returns have no database work to undo.
bool DataStore::importNotionFolder(const QString& root, bool replaceExisting)
{
    // Returns false so that a failing step can log, signal and leave in a single return statement.
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    qCInfo(lcDataStore) << "DataStore: Notion import started from" << root << "replaceExisting="
                        << (replaceExisting ? "true" : "false");
    ImportProgress progress(this);
    progress.report(QStringLiteral("Scanning Notion export..."), true);

    const QDir rootDir(root);
    ImportFileGuard guard(root);
    QList<NotionEntry> entries;
    QStringList images;
    QStringList otherFiles;
    {
        // With these flags Qt leaves hidden files out and does not descend into linked folders.
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            progress.report(QStringLiteral("Scanning Notion export..."));
            const QFileInfo info = it.fileInfo();
            // Linked files may point anywhere on the disk.
            if (info.isSymLink() || !guard.allows(info))
                continue;
            // Attachments are normalized the same way further down, so page and attachment paths
            // form one consistent set of keys for links.
            const QString relative = notion_normalize_relative_path(rootDir.relativeFilePath(info.absoluteFilePath()));
            if (relative.isEmpty() || relative.startsWith(QLatin1String("../")))
                continue;
            const QString suffix = info.suffix().trimmed().toLower();
            if (is_image_suffix(suffix)) {
                images.append(path);
                continue;
            }
            if (!is_page_suffix(suffix)) {
                otherFiles.append(path);
                continue;
            }
            // Only the index at the root is passed over, because it supplies the notebook name
            // later. "Work/index.html" has a folder in its relative path and becomes an ordinary
            // page.
            if (relative.compare(QLatin1String("index.html"), Qt::CaseInsensitive) == 0)
                continue;
            const QString base = info.completeBaseName();
            // "Tasks_all.csv" has the base name "Tasks_all" and is dropped entirely: it becomes
            // neither a page nor an attachment, and links to it get no target.
            if (suffix == QLatin1String("csv") && base.endsWith(QLatin1String("_all"), Qt::CaseInsensitive))
                continue;
            // A name that consists only of the export suffix would leave no title, so the
            // unstripped base name is tried next and "Untitled" last.
            QString title = strip_notion_export_suffix(base).trimmed();
            if (title.isEmpty())
                title = base.trimmed();
            if (title.isEmpty())
                title = QStringLiteral("Untitled");
            const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
            // "Work/Plan/a.md" gets the folder "Work/Plan", while "a.md" at the root gets an empty
            // one.
            entries.append({info.absoluteFilePath(), relative,
                            slash >= 0 ? notion_normalize_relative_path(relative.left(slash)) : QString(), suffix,
                            title, QString()});
        }
    }
    if (entries.isEmpty()) {
        qCWarning(lcDataStore) << "DataStore: Notion import found no page-like files in" << root;
        // A folder that holds only images or other files ends here too, before anything is staged.
        return fail(QStringLiteral("Import failed: no Notion pages found"));
    }
    {
        // Keys folded once: folding inside the comparison costs more than the sort.
        QList<QPair<QString, qsizetype>> keys;
        keys.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i)
            keys.append({entries[i].relativePath.toLower(), i});
        // Qt promises no order for the directory walk. Sorting by path settles the order of
        // sibling pages and which of two equal claims to a folder comes last. Paths that differ
        // only in letter case keep their scan order.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<NotionEntry> sorted;
        sorted.reserve(entries.size());
        // Each index occurs once in the keys, so no entry is read again after it has been moved
        // from.
        for (const auto& key : keys)
            sorted.append(std::move(entries[key.second]));
        entries = std::move(sorted);
    }
    qCInfo(lcDataStore) << "DataStore: Notion import discovered" << entries.size() << "page files";

    QHash<QString, QString> targets;
    targets.reserve(entries.size() + images.size() + otherFiles.size());
    // Every page has its id before any text is converted, so a page can link to one that comes
    // later in the list.
    for (NotionEntry& e : entries) {
        e.pageId = notion_id();
        targets.insert(e.relativePath, QStringLiteral("vorn://page/") + e.pageId);
    }

    // Maps a folder to the id of the page that owns it and the priority of that claim.
    QHash<QString, QPair<QString, int>> owners;
    for (const NotionEntry& e : entries) {
        // The folder named by the title, and the one named by the file's
        // own stem, id included, as Notion writes it beside the page.
        const QString stem = QFileInfo(e.absolutePath).completeBaseName().trimmed();
        QStringList names{e.title};
        if (stem != e.title)
            names.append(stem);
        for (const QString& name : names) {
            if (!title_can_own_folder(name))
                continue;
            // The folder is looked for beside the page file: "Work/Plan.md" claims "Work/Plan",
            // and only if that folder exists on disk.
            const QString candidate =
                notion_normalize_relative_path(e.relativeDir.isEmpty() ? name : e.relativeDir + QLatin1Char('/') + name);
            if (candidate.isEmpty() || candidate.startsWith(QLatin1String("../")) || candidate == QLatin1String("..")
                || !QFileInfo(root + QLatin1Char('/') + candidate).isDir())
                continue;
            // A Markdown or HTML page outranks a CSV for the same folder, whichever comes first.
            // Between equals the later one wins: for "Tasks.html" and "Tasks.md" the sort puts the
            // .md file last, so it becomes the owner.
            const int priority = e.suffix == QLatin1String("csv") ? 1 : 2;
            const auto current = owners.constFind(candidate);
            if (current == owners.cend() || priority >= current.value().second)
                owners.insert(candidate, {e.pageId, priority});
        }
    }
    qCInfo(lcDataStore) << "DataStore: Notion import directory owners mapped" << owners.size();

    // Images and other files (a PDF, a spreadsheet) become attachments,
    // copied aside before the store changes. One that cannot be read is
    // counted and named in the report; its links stay as written.
    AttachmentStaging staging;
    QList<std::pair<QString, QString>> attachmentRows;
    int unreadImages = 0;
    int unreadFiles = 0;
    {
        const QMimeDatabase mimes;
        // Returns false only when a copy cannot be written, which ends the import. A source that
        // is too large, empty or unreadable raises the counter and the loop goes on.
        auto stageAll = [&](const QStringList& paths, bool image, int* unread) {
            for (const QString& path : paths) {
                const QString relative = notion_normalize_relative_path(rootDir.relativeFilePath(path));
                progress.report(QStringLiteral("Importing %1 %2").arg(image ? QStringLiteral("image") : QStringLiteral("file"), relative));
                const QString id = notion_id();
                QString reason;
                const CopyOutcome copied = staging.stage(path, id, max_import_attachment_bytes, &reason);
                if (copied == CopyOutcome::WriteFailed)
                    return fail(QStringLiteral("Import failed: could not store attachment %1: %2").arg(relative, reason));
                if (copied != CopyOutcome::Copied) {
                    qCWarning(lcDataStore) << "DataStore: Notion import could not read" << path
                                           << (copied == CopyOutcome::TooLarge ? "too large" : "unreadable or empty");
                    ++*unread;
                    continue;
                }
                // MatchExtension judges by the file name alone, without reading the content. An
                // empty result falls back to the generic binary type.
                const QString mime = image ? mime_from_extension(QFileInfo(path).suffix())
                                           : mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
                attachmentRows.append({id, mime.isEmpty() ? QStringLiteral("application/octet-stream") : mime});
                // Added only after a successful copy, so no link is pointed at an attachment that
                // was not staged. Other files use the same address form as images.
                targets.insert(relative, QStringLiteral("image://attachments/") + id);
            }
            return true;
        };
        // Must finish before the pages are converted, because the link rewrite reads the targets
        // filled in here.
        if (!stageAll(images, true, &unreadImages) || !stageAll(otherFiles, false, &unreadFiles))
            return false;
    }

    // Every page read and converted before the store changes.
    const qint64 pageLimit = page_text_limit(m_db);
    const int total = int(entries.size());
    QStringList contents;
    contents.reserve(total);
    for (int i = 0; i < total; ++i) {
        const NotionEntry& e = entries[i];
        progress.report(QStringLiteral("Importing %1/%2: %3").arg(i + 1).arg(total).arg(e.relativePath));
        const QFileInfo info(e.absolutePath);
        // Checked before reading, so an oversized file is not loaded into memory. Unlike an
        // attachment, one page that is too large or unreadable stops the whole import.
        if (info.size() > pageLimit)
            return fail(page_file_too_large_text(e.relativePath, pageLimit));
        const std::optional<QString> content = notion_page_text(e, targets);
        if (!content) {
            qCWarning(lcDataStore) << "DataStore: Notion import failed to open file" << e.absolutePath;
            return fail(QStringLiteral("Import failed: could not read Notion file"));
        }
        contents.append(*content);
    }

    // The tree first, so a page written before its parent still gets its
    // true depth; a parent chain that loops is cut where it closes.
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < entries.size(); ++i)
        indexById.insert(entries[i].pageId, i);
    // An empty parent id means a top-level page.
    QList<QString> parents(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // A folder that no page owns yields an empty id, so its pages go to the top level and not
        // under the nearest owned folder above.
        const QString owner = owners.value(entries[i].relativeDir).first;
        if (!entries[i].relativeDir.isEmpty() && owner != entries[i].pageId)
            parents[i] = owner;
    }
    // Walks up from each page and clears its parent if an id repeats. With A under B and B under
    // A, the walk from A meets A again and makes it top level; the walk from B then ends at A, so
    // B stays its child. Afterwards every chain ends at a top-level page.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QSet<QString> seen{entries[i].pageId};
        for (QString cur = parents[i]; !cur.isEmpty(); cur = parents[indexById.value(cur)]) {
            if (seen.contains(cur)) {
                parents[i].clear();
                break;
            }
            seen.insert(cur);
        }
    }
    QList<int> depths(entries.size(), 0);
    QHash<QString, int> nextOrder;
    QList<int> orders(entries.size(), 0);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        int depth = 0;
        // Counts the steps to the top: a page, its child and its grandchild get 0, 1 and 2. The
        // bound on depth keeps the walk finite whatever the chain looks like.
        for (QString cur = parents[i]; !cur.isEmpty() && depth <= entries.size(); cur = parents[indexById.value(cur)])
            ++depth;
        depths[i] = depth;
        // Each parent has its own count from 0, given out in sorted path order; top-level pages
        // share the count under the empty id.
        orders[i] = nextOrder.value(parents[i], 0);
        nextOrder.insert(parents[i], orders[i] + 1);
    }

    // The workspace index is read like every other file of the export:
    // inside the folder and only when it is a regular file.
    QString html;
    {
        const QFileInfo index(root + QStringLiteral("/index.html"));
        // An index that fails these checks costs only the workspace name, not the import.
        if (!index.isSymLink() && guard.allows(index) && index.size() <= pageLimit) {
            if (const std::optional<QByteArray> bytes = read_whole_file(index.absoluteFilePath()))
                html = QString::fromUtf8(*bytes);
        }
    }
    QString base = notion_workspace_name_from_index_html(html).trimmed();
    // The file name is empty when the root path ends in a slash, as in "/exports/notes/"; the
    // fixed name below covers that case.
    if (base.isEmpty())
        base = QFileInfo(root).fileName().trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Imported Notion");
    // Listed before the write begins, while the store still has its previous attachments, and
    // handed to finishImport after the commit.
    const QStringList oldFiles = replaceExisting ? ownedAttachmentFiles() : QStringList();

    progress.report(QStringLiteral("Importing %1/%2: %3").arg(total).arg(total).arg(QStringLiteral("saving pages")), true);
    // The reset, the notebook, the attachment rows and the pages commit as
    // one: a failure anywhere leaves the store as it was.
    WriteTransaction tx(m_db);
    QString err;
    if (!beginImportWrite(tx, replaceExisting, &err))
        return fail(err);
    // One timestamp serves the notebook, the attachment rows and all pages of this import.
    const QString now = now_timestamp_utc();
    QSet<QString> names;
    // Read inside the transaction and after any reset, so the new name is made unique against the
    // notebooks that exist at this point.
    for (const QVariant& record : getAllNotebooks())
        names.insert(record.toMap().value(QStringLiteral("name")).toString());
    const QString notebookName = unique_notebook_name_for_import(base, names);
    const QString notebookId = notion_id();
    {
        QSqlQuery insert(m_db);
        insert.prepare(QStringLiteral("INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) "
                                      "VALUES (?, ?, 0, ?, ?)"));
        insert.addBindValue(notebookId);
        insert.addBindValue(normalize_notebook_name(notebookName));
        insert.addBindValue(now);
        insert.addBindValue(now);
        if (!exec_checked(insert, &err)) {
            qCWarning(lcDataStore) << "DataStore: Notion import failed to create notebook name=" << notebookName << err;
            tx.rollback();
            return fail(with_store_reason(QStringLiteral("Import failed: could not create notebook"), err));
        }
    }
    qCInfo(lcDataStore) << "DataStore: Notion import target notebook" << notebookName << notebookId;
    // No event processing here: the transaction is open.
    emit importProgress(QStringLiteral("Importing into notebook: %1").arg(notebookName));
    if (!writeImportedAttachmentRows(attachmentRows, now, &err)) {
        qCWarning(lcDataStore).noquote() << "DataStore: Notion attachment not saved:" << err;
        tx.rollback();
        return fail(with_store_reason(QStringLiteral("Import failed: could not save imported attachments"), err));
    }
    qCInfo(lcDataStore) << "DataStore: Notion import stored attachments count=" << attachmentRows.size();
    ImportPageWriter writer(m_db);
    if (!writer.prepare()) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: could not prepare page import query"));
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const NotionEntry& e = entries[i];
        // Parent, depth and order were worked out beforehand, so a row can be written before the
        // row of its parent.
        if (!writer.write(e.pageId, notebookId, e.title, parents[i], contents.at(i), depths[i], orders[i], now,
                          &err)) {
            qCWarning(lcDataStore).noquote() << "DataStore: Notion page not saved:" << err;
            tx.rollback();
            return fail(with_store_reason(QStringLiteral("Import failed: could not save imported Notion page"), err));
        }
        qCInfo(lcDataStore) << "DataStore: Notion import saved page" << "title=" << e.title << "id=" << e.pageId
                            << "parentId=" << parents[i] << "depth=" << depths[i];
    }
    // Placed after all rows are written and before the commit: a failed row leaves no new files in
    // place, and a failed placement still rolls the rows back.
    if (QString reason; !staging.placeNew(&reason)) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: ") + reason);
    }
    if (!tx.commit()) {
        tx.rollback();
        return fail(with_store_reason(QStringLiteral("Import failed: could not commit page import transaction"),
                                      tx.error()));
    }
    qCInfo(lcDataStore) << "DataStore: Notion import completed pages=" << entries.size();
    // The pages are already committed here, so a false result from this call does not undo them.
    if (!finishImport(staging, replaceExisting, oldFiles))
        return false;
    QStringList report;
    if (unreadImages > 0)
        report.append(unreadImages == 1 ? QStringLiteral("1 image could not be read")
                                        : QStringLiteral("%1 images could not be read").arg(unreadImages));
    if (unreadFiles > 0)
        report.append(unreadFiles == 1 ? QStringLiteral("1 other file could not be read")
                                       : QStringLiteral("%1 other files could not be read").arg(unreadFiles));
    // Left empty when everything was read. One image and three other files give "1 image could not
    // be read, 3 other files could not be read".
    m_lastImportReport = report.join(QStringLiteral(", "));
    emit importProgress(m_lastImportReport.isEmpty() ? QStringLiteral("Import complete.")
                                                     : QStringLiteral("Import complete. ") + m_lastImportReport + QLatin1Char('.'));
    return true;
}

} // namespace vorn::ui
