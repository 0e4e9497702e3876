// Export of notebooks as a folder of page files, attachment files and a
// manifest written last.

#include "DataStore.h"

#include "datastore_shared.h"
#include "datastore_sync.h"
#include "export_format.h"
#include "export_naming.h"
#include "import_progress.h"
#include "import_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <algorithm>
#include <limits>

namespace vorn::ui {

// Replaces the file at path whole or not at all: QSaveFile collects the text in a temporary file
// and only commit() renames it into place, so a failed write leaves an earlier page file as it
// was. The text mode turns each line feed into CR LF on Windows, which is what the manifest's
// lineEnds entry records. error may be null and is set only on failure.
bool write_text_file(const QString& path, const QString& text, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out.setGenerateByteOrderMark(false);
    out << text;
    // The stream holds text in its own buffer. Without this flush the status check could pass
    // before the last part reached the file.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        // Drops the temporary file, so nothing half written takes the place of what is at path.
        file.cancelWriting();
        if (error)
            *error = QStringLiteral("Write failed");
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

namespace {

// What a line feed of the page text becomes in a page file written in text
// mode; the import undoes exactly that.
#ifdef Q_OS_WIN
constexpr auto text_mode_line_end = "crlf";
#else
// Off Windows the text mode changes nothing, so a line feed stays one byte.
constexpr auto text_mode_line_end = "lf";
#endif

// The pages no notebook lists: none named, or one that is gone.
constexpr auto loose_pages_condition = "notebook_id = '' OR notebook_id NOT IN (SELECT id FROM notebooks)";
// Only the wished-for name: it goes through claim() like a notebook's folder, so the folder on
// disk may be called otherwise. The manifest therefore records the name actually used.
constexpr auto loose_pages_folder = "Loose Notes";
// Names the folder of those pages; no reader needs it.
constexpr auto loose_notes_folder_key = "looseNotesFolder";

// One page as read from the database, with its whole text. All rows of a folder are held at once,
// because the attachments to copy and the file names of all its pages must be known before the
// first page is written.
struct ExportPageRow {
    QString id;
    QString title;
    QString text;
    // Copied from the row unchecked, so it may name a page that is not part of this export.
    QString parentId;
    int sortOrder = 0;
};

// The paths the previous export at this destination wrote, by folder:
// "" holds the top-level names, every other key a notebook folder's names.
QHash<QString, QSet<QString>> previous_export_names(const QJsonObject& manifest)
{
    QHash<QString, QSet<QString>> names;
    auto add = [&names](const QString& relative) {
        // cleanPath folds inner steps first: "Work/x/../a.md" becomes "Work/a.md". A ".." that is
        // still left would lead out of the destination, so such an entry is ignored.
        const QStringList parts = QDir::cleanPath(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
            return;
        // Two levels are kept. "Work/attachments/a1.png" adds "Work" to the top-level names and
        // "attachments" to the names in "Work"; the file name below that is not recorded.
        names[QString()].insert(parts.first());
        if (parts.size() >= 2)
            names[parts.first()].insert(parts.at(1));
    };
    // Notebook entries carry their path in "folder", pages and attachments in "file". The folder
    // of loose pages has no notebook entry but is still found, through the paths of its pages. A
    // missing or malformed array reads as empty and adds nothing.
    for (const QString& key : {QStringLiteral("notebooks"), QStringLiteral("pages"), QStringLiteral("attachments")}) {
        const QString field = key == QLatin1String("notebooks") ? QStringLiteral("folder") : QStringLiteral("file");
        for (const QJsonValue& value : manifest.value(key).toArray())
            add(value.toObject().value(field).toString());
    }
    return names;
}

// For the length of an export the connection reads through a small page
// cache without memory mapping: the export reads every page once, and
// mapped pages stay resident (and counted as the process's memory) while a
// large cache only holds what is never read again. The previous settings
// come back at the end.
class StreamingReads {
public:
    // Both settings are read before either is changed. One that cannot be read leaves its string
    // empty, and is then neither changed here nor restored later, since there would be no value to
    // go back to.
    explicit StreamingReads(QSqlDatabase& db) : m_db(db)
    {
        QSqlQuery q(m_db);
        if (q.exec(QStringLiteral("PRAGMA mmap_size")) && q.next())
            m_mmap = q.value(0).toString();
        if (q.exec(QStringLiteral("PRAGMA cache_size")) && q.next())
            m_cache = q.value(0).toString();
        if (!m_mmap.isEmpty())
            q.exec(QStringLiteral("PRAGMA mmap_size = 0"));
        // A negative cache_size counts KiB instead of pages, so this is 2 MiB whatever the page
        // size of the database.
        if (!m_cache.isEmpty())
            q.exec(QStringLiteral("PRAGMA cache_size = -2048"));
    }
    // Runs on each way out of the export, failures included, so no return path has to restore the
    // settings itself.
    ~StreamingReads()
    {
        QSqlQuery q(m_db);
        if (!m_mmap.isEmpty())
            q.exec(QStringLiteral("PRAGMA mmap_size = ") + m_mmap);
        if (!m_cache.isEmpty())
            q.exec(QStringLiteral("PRAGMA cache_size = ") + m_cache);
    }
    // A copy would restore the settings a second time, possibly while the other object still
    // relies on the small cache.
    StreamingReads(const StreamingReads&) = delete;
    StreamingReads& operator=(const StreamingReads&) = delete;

private:
    // Held by reference: the connection must outlive this object, because the destructor still
    // runs queries on it.
    QSqlDatabase& m_db;
    QString m_mmap;
    QString m_cache;
};

} // namespace

// Exports without attachments: no attachment files are copied and the manifest says so in
// includeAttachments.
bool DataStore::exportNotebooks(const QVariantList& notebookIds, const QUrl& destinationFolder, const QString& format)
{
    return exportNotebooks(notebookIds, destinationFolder, format, false);
}

// Checks its arguments, removes the old manifest, writes one folder after another and the new
// manifest last. An empty notebookIds means everything, including the pages no notebook lists. On
// failure it emits error and returns false, and the files written up to then stay in the
// destination. Missing attachments do not fail the export; they are counted in m_lastExportReport.
bool DataStore::exportNotebooks(const QVariantList& notebookIds, const QUrl& destinationFolder, const QString& format,
                                bool includeAttachments)
{
    // Logs the text, emits it and yields false, so that a caller can write "return fail(...)".
    // exportFolder uses it too, which is why a failed folder is passed on below without a second
    // message.
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    // Cleared before the first check, so that an export that fails early does not show the report
    // of the one before.
    m_lastExportReport.clear();
    if (!m_ready)
        return fail(QStringLiteral("Export failed: database not initialized"));
    const QString normalizedFormat = normalize_export_format(format);
    if (normalizedFormat.isEmpty())
        return fail(QStringLiteral("Export failed: unsupported format"));
    const bool html = normalizedFormat == QLatin1String(export_format_html);
    const QString extension = html ? QStringLiteral("html") : QStringLiteral("md");
    if (!destinationFolder.isValid() || !destinationFolder.isLocalFile())
        return fail(QStringLiteral("Export failed: destination must be a local folder"));
    if (destinationFolder.toLocalFile().isEmpty())
        return fail(QStringLiteral("Export failed: invalid destination folder"));
    const QString destination = QDir::cleanPath(QFileInfo(destinationFolder.toLocalFile()).absoluteFilePath());
    if (!QDir().mkpath(destination) || !QFileInfo(destination).isDir())
        return fail(QStringLiteral("Export failed: could not create destination folder"));

    // Our own earlier export may be replaced; anything else already there
    // is the user's and keeps its name. The old manifest goes first, so an
    // export that fails halfway leaves none describing files it replaced.
    const QString manifestPath = destination + QLatin1Char('/') + QLatin1String(export_manifest_file_name);
    // Stays empty if there is no old manifest, or if it cannot be read or parsed. Files of an
    // earlier export then count as the user's.
    QHash<QString, QSet<QString>> ours;
    if (QFileInfo(manifestPath).isFile()) {
        if (const std::optional<QByteArray> bytes = read_file_bytes(manifestPath)) {
            const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
            if (doc.isObject())
                ours = previous_export_names(doc.object());
        }
        if (!QFile::remove(manifestPath))
            return fail(QStringLiteral("Export failed: could not replace ") + QLatin1String(export_manifest_file_name));
    }
    ours[QString()].insert(QString::fromLatin1(export_manifest_file_name));

    QStringList ids;
    // Taken from the list as passed, before empty ids are dropped: a list holding only empty ids
    // exports no notebooks and no loose pages, rather than everything.
    const bool exportsEverything = notebookIds.isEmpty();
    if (exportsEverything) {
        for (const QVariant& record : getAllNotebooks())
            ids.append(record.toMap().value(QStringLiteral("notebookId")).toString());
    } else {
        for (const QVariant& value : notebookIds)
            ids.append(value.toString());
    }
    ids.removeIf([](const QString& id) { return id.isEmpty(); });
    // Has to be a named local at this level: it lives until the function returns and so covers the
    // counting, the page reads and the attachment lookups.
    const StreamingReads streaming(m_db);

    // Serves the progress text only, so a count that fails is passed over and does not stop the
    // export.
    int totalPages = 0;
    {
        QSqlQuery count(m_db);
        count.prepare(QStringLiteral("SELECT COUNT(*) FROM pages WHERE notebook_id = ?"));
        for (const QString& id : ids) {
            count.bindValue(0, id);
            if (count.exec() && count.next())
                totalPages += count.value(0).toInt();
            // Resets the statement so the next id can be bound to it without preparing it again.
            count.finish();
        }
    }
    // Besides adding to the total, this decides whether a folder for loose pages is made at all.
    int looseCount = 0;
    if (exportsEverything) {
        QSqlQuery count(m_db);
        if (count.exec(QStringLiteral("SELECT COUNT(*) FROM pages WHERE ") + QLatin1String(loose_pages_condition))
            && count.next())
            looseCount = count.value(0).toInt();
        totalPages += looseCount;
    }

    ImportProgress progress(this);
    int pagesDone = 0;
    // One set for the whole run, so the folder of a second notebook called "Work" is claimed with
    // the first one's name already known.
    ExportNameSet folderNames(destination, ours.value(QString()));
    QJsonArray manifestNotebooks;
    QJsonArray manifestPages;
    QJsonArray manifestAttachments;
    QString looseFolder;
    // Referenced attachments without a row or a file: the page keeps its
    // reference, and the user is told the export is short of them.
    QSet<QString> missingAttachments;

    // One folder of pages: a notebook's, or the pages of no notebook. Those
    // get no notebook entry (an import would make a notebook of it) and
    // name the notebook "" that reads back as none.
    auto exportFolder = [&](const QString& notebookId, const QString& name, bool loose) {
        const QString folder = folderNames.claim(
            loose ? QString::fromLatin1(loose_pages_folder) : export_name_component(name, QStringLiteral("Notebook")),
            QString());
        const QString folderPath = destination + QLatin1Char('/') + folder;
        if (!QDir().mkpath(folderPath) || !QFileInfo(folderPath).isDir())
            return fail(QStringLiteral("Export failed: could not create notebook folder"));
        if (loose)
            looseFolder = folder;
        else
            manifestNotebooks.append(QJsonObject{{QStringLiteral("folder"), folder},
                                                 {QStringLiteral("name"), name},
                                                 {QStringLiteral("notebookId"), notebookId}});

        QList<ExportPageRow> rows;
        {
            QSqlQuery q(m_db);
            // Rows are read once from first to last, so the query need not keep earlier ones for
            // going back.
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT id, title, content_markdown, sort_order, parent_id FROM pages WHERE ")
                      + QLatin1String(loose ? loose_pages_condition : "notebook_id = ?")
                      + QStringLiteral(" ORDER BY sort_order ASC, created_at ASC"));
            // The condition for loose pages has no placeholder, so there is nothing to bind for
            // them.
            if (!loose)
                q.addBindValue(notebookId);
            if (!q.exec())
                return fail(QStringLiteral("Export failed: could not query pages"));
            while (q.next()) {
                ExportPageRow row;
                row.id = q.value(0).toString();
                row.title = normalize_title(q.value(1));
                row.text = q.value(2).toString();
                row.sortOrder = q.value(3).toInt();
                row.parentId = q.value(4).toString();
                rows.append(row);
            }
            // next() returns false at the end and on an error alike. Without this check a read
            // that broke off would export part of a notebook as if it were complete.
            if (q.lastError().isValid())
                return fail(QStringLiteral("Export failed: could not query pages"));
        }

        ExportNameSet fileNames(folderPath, ours.value(folder));
        // Claimed before any page, so that page files are named around the attachments folder,
        // whether or not this export makes one.
        fileNames.claim(QStringLiteral("attachments"), QString());
        QHash<QString, QString> attachmentPaths;
        if (includeAttachments) {
            // A set, so an attachment used by several pages of this folder is copied once. Another
            // folder that refers to it gets its own copy and its own manifest entry.
            QSet<QString> referenced;
            for (const ExportPageRow& row : rows) {
                if (!row.text.isEmpty())
                    referenced.unite(collect_attachment_ids_from_markdown(row.text));
            }
            QStringList sorted(referenced.cbegin(), referenced.cend());
            // The order of a QSet can differ from run to run; sorting keeps the order of copies
            // and manifest entries the same for the same pages.
            std::sort(sorted.begin(), sorted.end());
            if (!sorted.isEmpty()) {
                const QString attachmentsPath = folderPath + QStringLiteral("/attachments");
                if (!QDir().mkpath(attachmentsPath) || !QFileInfo(attachmentsPath).isDir())
                    return fail(QStringLiteral("Export failed: could not create attachments folder"));
                QSqlQuery lookup(m_db);
                lookup.prepare(QStringLiteral("SELECT mime_type, file_name FROM attachments WHERE id = ?"));
                for (const QString& id : sorted) {
                    progress.report(QStringLiteral("Exporting %1/%2: %3").arg(pagesDone).arg(totalPages).arg(id));
                    lookup.bindValue(0, id);
                    if (!lookup.exec() || !lookup.next()) {
                        // An image that never arrived from a peer must not
                        // make the notebook unexportable: its reference stays.
                        lookup.finish();
                        qCWarning(lcDataStore).noquote() << "DataStore: export skips missing attachment" << id;
                        missingAttachments.insert(id);
                        continue;
                    }
                    const QString mime = lookup.value(0).toString();
                    QString stored = lookup.value(1).toString();
                    lookup.finish();
                    if (stored.isEmpty())
                        stored = id;
                    const QString source = attachment_file_path_for_id(stored);
                    // Named by the attachment's id, not by its stored file name: id "a1" with the
                    // extension "png" becomes "a1.png".
                    const QString fileName = id + QLatin1Char('.') + extension_from_mime_type(mime);
                    // Streamed: an attachment is never held in memory whole.
                    QString writeError;
                    // The largest qint64 as the limit means that no attachment is refused for its
                    // size.
                    const CopyOutcome copied =
                        source.isEmpty() ? CopyOutcome::Unreadable
                                         : copy_file_streaming(source, attachmentsPath + QLatin1Char('/') + fileName,
                                                               std::numeric_limits<qint64>::max(), &writeError);
                    // A failed write concerns the destination, where the following files would
                    // likely fail as well, so the export stops. Any other outcome but Copied
                    // counts this one attachment as missing and goes on.
                    if (copied == CopyOutcome::WriteFailed)
                        return fail(QStringLiteral("Export failed: could not write attachment %1").arg(id));
                    if (copied != CopyOutcome::Copied) {
                        qCWarning(lcDataStore).noquote() << "DataStore: export skips missing attachment file" << id;
                        missingAttachments.insert(id);
                        continue;
                    }
                    // Relative to the page files, which lie beside the attachments folder. The
                    // manifest's paths start at the destination instead, hence the folder put in
                    // front there.
                    const QString relative = QStringLiteral("attachments/") + fileName;
                    attachmentPaths.insert(id, relative);
                    manifestAttachments.append(QJsonObject{{QStringLiteral("attachmentId"), id},
                                                           {QStringLiteral("file"), folder + QLatin1Char('/') + relative},
                                                           {QStringLiteral("mimeType"), mime}});
                }
            }
        }

        // Names are given to all pages before any is written, so that an HTML page can be handed
        // the file of a page that comes later in the order.
        QHash<QString, QString> pageFiles;
        // Runs parallel to rows: entry i is the file of row i.
        QStringList rowFiles;
        for (const ExportPageRow& row : rows) {
            // The import takes the line feed the markdown form adds away
            // again, so the text comes back byte for byte.
            const bool lineFeedAdded = !html && !row.text.endsWith(QLatin1Char('\n'));
            const QString file = fileNames.claim(export_name_component(row.title, QStringLiteral("Untitled")), extension);
            pageFiles.insert(row.id, file);
            rowFiles.append(file);
            // For loose pages notebookId is "" here, even if the row still names a notebook that
            // is gone.
            manifestPages.append(QJsonObject{{QStringLiteral("file"), folder + QLatin1Char('/') + file},
                                             {QStringLiteral("notebookId"), notebookId},
                                             {QStringLiteral("lineFeedAdded"), lineFeedAdded},
                                             {QStringLiteral("pageId"), row.id},
                                             {QStringLiteral("parentId"), row.parentId.isNull() ? QString(QStringLiteral("")) : row.parentId},
                                             {QStringLiteral("sortOrder"), row.sortOrder},
                                             {QStringLiteral("title"), row.title}});
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const ExportPageRow& row = rows.at(i);
            progress.report(QStringLiteral("Exporting %1/%2: %3").arg(pagesDone + 1).arg(totalPages).arg(row.title));
            QString content;
            if (html) {
                content = html_document_for_page(row.title, row.text, row.id, notebookId, pageFiles, attachmentPaths);
            } else {
                content = rewrite_attachment_urls_in_markdown(row.text, attachmentPaths);
                // Has to match lineFeedAdded above. The text "abc" is written with a line feed
                // added and the flag true, "abc" with its own line feed stays as it is with the
                // flag false, and an empty page becomes a single line feed with the flag true.
                if (!content.endsWith(QLatin1Char('\n')))
                    content += QLatin1Char('\n');
            }
            QString err;
            if (!write_text_file(folderPath + QLatin1Char('/') + rowFiles.at(i), content, &err))
                return fail(QStringLiteral("Export failed: ") + err);
            // Counts across all folders, so the second notebook's pages go on from the first one's
            // number.
            ++pagesDone;
        }
        return true;
    };

    for (const QString& notebookId : ids) {
        if (!exportFolder(notebookId, getNotebook(notebookId).value(QStringLiteral("name")).toString(), false))
            return false;
    }
    // Everything holds every page: a replacing import of it must not lose
    // the pages no notebook lists.
    if (exportsEverything && looseCount > 0 && !exportFolder(QString(), QString(), true))
        return false;

    QJsonObject manifest{{QStringLiteral("attachments"), manifestAttachments},
                         {QStringLiteral("format"), normalizedFormat},
                         {QStringLiteral("includeAttachments"), includeAttachments},
                         {QStringLiteral("lineEnds"), QLatin1String(text_mode_line_end)},
                         {QStringLiteral("notebooks"), manifestNotebooks},
                         {QStringLiteral("pages"), manifestPages},
                         {QStringLiteral("version"), 1}};
    // The key is left out when no folder of loose pages was written.
    if (!looseFolder.isEmpty())
        manifest.insert(QLatin1String(loose_notes_folder_key), looseFolder);
    // The JSON is UTF-8 already: written as it is, not decoded and encoded
    // again on the way (a manifest of ten thousand pages held the window).
    const QByteArray json = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    // Opened without the text mode, unlike the page files: the bytes go out unchanged on every
    // platform.
    QSaveFile manifestFile(manifestPath);
    if (!manifestFile.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Export failed: ") + manifestFile.errorString());
    if (manifestFile.write(json) != json.size()) {
        manifestFile.cancelWriting();
        return fail(QStringLiteral("Export failed: Write failed"));
    }
    // Only this puts the manifest in place. As the old one was removed at the start, a destination
    // without a manifest holds no finished export.
    if (!manifestFile.commit())
        return fail(QStringLiteral("Export failed: ") + manifestFile.errorString());
    progress.report(QStringLiteral("Exporting %1/%2: %3").arg(pagesDone).arg(totalPages).arg(QLatin1String(export_manifest_file_name)), true);
    // The set spans all folders, so an attachment missing from two notebooks counts once. The
    // export still succeeds, and the report stays empty when nothing is missing.
    if (!missingAttachments.isEmpty())
        m_lastExportReport = missingAttachments.size() == 1
            ? QStringLiteral("1 attachment could not be found")
            : QStringLiteral("%1 attachments could not be found").arg(missingAttachments.size());
    return true;
}

} // namespace vorn::ui
