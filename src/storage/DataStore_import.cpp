// Import of a folder: the entry that checks the source and settles the
// format, and the readers of export folders and older notebook folders.
// Every reader checks all it will read and copies the attachment files
// aside before the store changes; the reset a replace asks for, the
// notebooks, the attachment rows and the pages then commit as one
// transaction, so a bad source or a failed write changes nothing.

#include "DataStore.h"

#include "datastore_shared.h"
#include "datastore_sync.h"
#include "export_format.h"
#include "import_progress.h"
#include "import_support.h"
#include "text_replace.h"
#include "uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>

namespace vorn::ui {

namespace {

// Turns a folder on disk into notebook, page and attachment rows. importNotebooks validates the
// request, reads the manifest if there is one and hands over to a reader. The two readers here
// list and check their files, stage the attachments under their new ids, and only then open a
// WriteTransaction through beginImportWrite. Inside it the id maps built earlier steer the text
// rewriters, so links in a page follow the ids its targets were stored under. The order placeNew,
// commit, finishImport has to hold: up to the commit a failure rolls back, after it the rows stay.
QString fresh_id()
{
    return QString::fromStdString(Uuid::generate().to_string());
}

// Keeps a source id only when it is a safe one; anything else a folder
// names could be a path or clash with another row.
QString kept_or_new_id(const QString& id, bool keep)
{
    // With keep false the source id is not even looked at, so a folder merged into a store twice
    // gives two separate sets of rows instead of overwriting the first.
    return keep && is_safe_import_id(id) ? id : fresh_id();
}

// Swaps the id that follows a prefix for its counterpart in the map. The pattern must hold the id
// as its first group and nothing before it but the prefix, because a match is rebuilt from prefix
// and new id alone.
QString rewrite_ids(const QString& text, const QHash<QString, QString>& map, const QRegularExpression& pattern,
                    const QString& prefix)
{
    // Every match begins with the prefix: a text without it is passed over
    // without running the pattern.
    if (text.isEmpty() || map.isEmpty() || !text.contains(prefix))
        return text;
    return replace_matches(text, pattern, [&](const QRegularExpressionMatch& m) {
        // An id missing from the map gives an empty value, and the match is then put back
        // unchanged. A link to something outside the import therefore keeps its text.
        const QString value = map.value(m.captured(1));
        return value.isEmpty() ? m.captured(0) : prefix + value;
    });
}

// Meant for an outcome other than Text: callers test for that first, since Text itself would also
// come out as a read failure here.
QString page_failure_text(ImportPageFile::Outcome outcome)
{
    return outcome == ImportPageFile::Outcome::HtmlWithoutMarkdown
        ? QStringLiteral("Import failed: HTML file missing embedded markdown")
        : QStringLiteral("Import failed: could not read page file");
}

} // namespace

// Accepts an id only in the spelling Uuid itself prints: the text is parsed, printed again and
// compared. The length test, 32 digits and 4 hyphens, turns away other sizes before the parser
// runs.
bool is_canonical_id(const QString& id)
{
    if (id.size() != 36)
        return false;
    const std::optional<Uuid> parsed = Uuid::parse(id.toStdString());
    return parsed && QString::fromStdString(parsed->to_string()) == id;
}

QString rewrite_exported_attachment_paths_to_vorn_urls(const QString& text)
{
    // The extension the export writes may hold "_" and non-ASCII letters
    // ("x_icon"): all of it goes.
    static const QRegularExpression pattern(
        QStringLiteral("(?:\\./)?attachments/([0-9a-fA-F-]{36})\\.[\\p{L}\\p{N}_]+"));
    // A cheap search for the fixed part of the pattern spares most texts without attachments the
    // regular expression.
    if (text.isEmpty() || !text.contains(QLatin1String("attachments/")))
        return text;
    return replace_matches(text, pattern, [](const QRegularExpressionMatch& m) {
        return QStringLiteral("image://attachments/") + m.captured(1);
    });
}

// The counterpart for exports with a manifest. The whole relative path, extension included, is
// looked up in what the manifest lists for the page's folder, and the URL gets the manifest's
// attachment id, which need not be the one in the file name. A path the manifest does not list
// stays as it was written.
QString rewrite_written_attachment_paths(const QString& text, const QHash<QString, QString>& written)
{
    // The outer group leaves a leading "./" out, because the keys made by split_attachment_file
    // begin at "attachments/". With it inside the group, "./attachments/..." would never be found.
    static const QRegularExpression pattern(
        QStringLiteral("(?:\\./)?(attachments/([0-9a-fA-F-]{36})\\.[\\p{L}\\p{N}_]+)"));
    if (text.isEmpty() || written.isEmpty() || !text.contains(QLatin1String("attachments/")))
        return text;
    return replace_matches(text, pattern, [&](const QRegularExpressionMatch& m) {
        const auto found = written.constFind(m.captured(1));
        return found == written.cend() ? m.captured(0) : QStringLiteral("image://attachments/") + found.value();
    });
}

QString rewrite_vorn_attachment_ids(const QString& text, const QHash<QString, QString>& map)
{
    static const QRegularExpression pattern(QStringLiteral("image://attachments/([0-9a-fA-F-]{36})"));
    return rewrite_ids(text, map, pattern, QStringLiteral("image://attachments/"));
}

// The map has to cover every page of the import before the first text is rewritten, since a page
// may link to one that is written later.
QString rewrite_vorn_page_links(const QString& text, const QHash<QString, QString>& map)
{
    static const QRegularExpression pattern(QStringLiteral("vorn://page/([0-9a-fA-F-]{36})"));
    return rewrite_ids(text, map, pattern, QStringLiteral("vorn://page/"));
}

// Cuts one trailing underscore and eight hex digits off a folder name: "Work_1a2b3c4d" gives
// "Work". The first group is greedy, so "a_11111111_22222222" loses only its last part and gives
// "a_11111111".
QString strip_legacy_notebook_dir_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^(.*)_([0-9a-fA-F]{8})$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return name;
    const QString stripped = m.captured(1).trimmed();
    // A name that is nothing but the suffix, such as "_1a2b3c4d", would leave an empty notebook
    // name, so it is kept whole.
    return stripped.isEmpty() ? name : stripped;
}

// A URL that is not a local file gives an empty string, which callers have to tell apart from a
// path.
QString DataStore::localPathFromUrl(const QUrl& url) const
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// Takes what a user may type: a file: URL, a path from the home folder, or an absolute or relative
// path. Blank input gives an empty URL, and a relative path is resolved against the working
// directory of the process.
QUrl DataStore::urlFromLocalPath(const QString& path) const
{
    QString text = path.trimmed();
    if (text.isEmpty())
        return {};
    if (text.startsWith(QLatin1String("file:"))) {
        const QUrl url(text);
        if (url.isLocalFile())
            return url;
    }
    // Only "~" alone or before a slash stands for the home folder: "~/notes" keeps "/notes" after
    // the cut and gets the home path in front. A name such as "~draft" is left as an ordinary
    // relative path.
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = QDir::homePath() + text.mid(1);
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(text).absoluteFilePath()));
}

// Settles source and format and passes on to one of three readers. A refusal here logs, emits
// error and returns false before the store is touched, whatever replaceExisting says.
bool DataStore::importNotebooks(const QUrl& sourceFolder, const QString& format, bool replaceExisting)
{
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    // Cleared before the first check, so an import that is refused does not leave the report of an
    // earlier one standing.
    m_lastImportReport.clear();
    if (!m_ready)
        return fail(QStringLiteral("Import failed: database not initialized"));
    QString requested = format.trimmed().toLower();
    if (requested.isEmpty() || requested == QLatin1String("auto")) {
        // "notion" is let through by name because it is no export format; any other word must
        // survive normalize_export_format, whose empty result means it is unknown.
        requested = QStringLiteral("auto");
    } else if (requested != QLatin1String("notion")) {
        requested = normalize_export_format(requested);
        if (requested.isEmpty())
            return fail(QStringLiteral("Import failed: unsupported format"));
    }
    if (!sourceFolder.isValid() || !sourceFolder.isLocalFile())
        return fail(QStringLiteral("Import failed: source must be a local folder"));
    if (sourceFolder.toLocalFile().isEmpty())
        return fail(QStringLiteral("Import failed: invalid source folder"));
    // The readers build and compare paths from this root, so it is made absolute and cleaned once
    // here.
    const QString root = QDir::cleanPath(QFileInfo(sourceFolder.toLocalFile()).absoluteFilePath());
    if (!QFileInfo(root).isDir())
        return fail(QStringLiteral("Import failed: source folder does not exist"));
    // This source has no manifest of ours, so it branches off before one is looked for or
    // demanded.
    if (requested == QLatin1String("notion"))
        return importNotionFolder(root, replaceExisting);

    const QString manifestPath = root + QLatin1Char('/') + QLatin1String(export_manifest_file_name);
    QJsonObject manifest;
    const bool hasManifest = QFileInfo::exists(manifestPath);
    // A manifest that is present but cannot be read or parsed ends the import. Falling back to the
    // reader for older folders would ignore the ids, titles and tree it was meant to supply.
    if (hasManifest) {
        if (!is_readable_file_inside(manifestPath, root))
            return fail(QStringLiteral("Import failed: could not read vorn-export.json"));
        const std::optional<QByteArray> bytes = read_file_bytes(manifestPath);
        if (!bytes)
            return fail(QStringLiteral("Import failed: could not read vorn-export.json"));
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
        if (!doc.isObject())
            return fail(QStringLiteral("Import failed: invalid vorn-export.json"));
        manifest = doc.object();
    } else if (requested == QLatin1String("auto")) {
        // Without a manifest nothing tells the format, so the caller must name one. With a named
        // format the folder goes on to importLegacyFolders.
        return fail(QStringLiteral("Import failed: missing vorn-export.json"));
    }
    // The format the manifest names wins over the requested one, as it tells how the files were
    // written. A request counts only when the manifest is absent or leaves the format out, and
    // "auto" has nothing to fall back on then.
    QString effective;
    const QString named = manifest.value(QStringLiteral("format")).toString().trimmed().toLower();
    if (named.isEmpty()) {
        if (requested == QLatin1String("auto"))
            return fail(QStringLiteral("Import failed: could not determine format"));
        effective = requested;
    } else {
        effective = normalize_export_format(named);
        if (effective.isEmpty())
            return fail(QStringLiteral("Import failed: could not determine format"));
    }
    // The presence of a manifest picks the reader; the format only tells that reader how to read
    // its page files.
    return hasManifest ? importExportFolder(root, manifest, effective, replaceExisting)
                       : importLegacyFolders(root, effective, replaceExisting);
}

// Common start of the write phase. On false the message is ready to show and the transaction is no
// longer open, so callers return at once without a rollback of their own. On true the caller owns
// the open transaction and must commit or roll back on each way out.
bool DataStore::beginImportWrite(WriteTransaction& tx, bool replaceExisting, QString* message)
{
    if (!tx.isActive()) {
        *message = with_store_reason(QStringLiteral("Import failed: could not start page import transaction"), tx.error());
        return false;
    }
    QString err;
    // The clearing happens inside the caller's transaction, which is what lets a page that fails
    // much later bring back the replaced rows.
    if (replaceExisting && !clearForReplace(&err)) {
        qCWarning(lcDataStore).noquote() << "DataStore: reset inside the import failed:" << err;
        tx.rollback();
        *message = with_store_reason(QStringLiteral("Import failed: could not reset database"), err);
        return false;
    }
    return true;
}

// Empties the content tables and seeds the defaults again. It neither opens nor ends a
// transaction, so it must be called inside one. Attachment files on disk are left alone:
// finishImport removes them once the commit has made the deletion final.
bool DataStore::clearForReplace(QString* error)
{
    // Only the tables named here are emptied by the loop. A new table that holds page or notebook
    // content has to be added, or its rows would outlive a replace.
    static const char* const tables[] = {"blocks", "pages", "notebooks", "deleted_notebooks", "deleted_pages",
                                         "page_conflicts", "pending_page_sync", "attachments"};
    QSqlQuery q(m_db);
    for (const char* table : tables) {
        if (!q.exec(QStringLiteral("DELETE FROM ") + QLatin1String(table))) {
            *error = sql_error_text(q.lastError());
            return false;
        }
    }
    // The seeding joins this transaction; its signals would announce rows
    // that a rollback may still take back.
    bool seeded = false;
    {
        const QSignalBlocker quiet(this);
        seeded = seedDefaultPages();
    }
    if (!seeded) {
        *error = QStringLiteral("could not write the example pages");
        return false;
    }
    // The seeding is checked by its result too. importExportFolder lets pages name the default
    // notebook during a replace without the export listing it, so that row has to exist before
    // they are written.
    QSqlQuery present(m_db);
    present.prepare(QStringLiteral("SELECT 1 FROM notebooks WHERE id = ?"));
    present.addBindValue(defaultNotebookId());
    if (!present.exec() || !present.next()) {
        *error = QStringLiteral("could not write the default notebook");
        return false;
    }
    return true;
}

// Call it only after the commit. It moves the staged files into place, removes the files of a
// replaced store and tells the views. A false result means files are short, not that the import
// was undone.
bool DataStore::finishImport(AttachmentStaging& staging, bool replaced, const QStringList& oldFiles)
{
    QString moveError;
    const QSet<QString> kept = staging.keys();
    const bool moved = staging.moveIntoPlace(&moveError);
    if (replaced) {
        // The old names were collected before the clearing. A replace may keep an attachment's id,
        // so an old name can belong to a file just imported; comparing file keys spares that one
        // from deletion.
        for (const QString& name : oldFiles) {
            if (kept.contains(attachment_file_key(name)))
                continue;
            const QString file = attachment_file_path_for_id(name);
            if (!file.isEmpty())
                QFile::remove(file);
        }
        emit pageConflictsChanged();
    }
    // Emitted even when the move failed: the rows have changed by then, and views that did not
    // reload would show notebooks and pages that are gone.
    emit notebooksChanged();
    emit attachmentsChanged();
    emit pagesChanged();
    if (!moved) {
        // The rows are committed; only the files are short.
        qCWarning(lcDataStore).noquote() << "DataStore: import" << moveError;
        emit error(QStringLiteral("Import failed: ") + moveError);
        return false;
    }
    return true;
}

namespace {

// The id is whatever the caller wants shown, an attachment id or a file name. The reason is used
// only for a failed write; outcomes other than the two named are reported as a missing file.
QString staging_failure_text(CopyOutcome outcome, const QString& id, const QString& reason)
{
    switch (outcome) {
    case CopyOutcome::TooLarge:
        return QStringLiteral("Import failed: attachment file %1 is larger than %2")
            .arg(id, format_byte_limit(max_import_attachment_bytes));
    case CopyOutcome::WriteFailed:
        return QStringLiteral("Import failed: could not store attachment %1: %2").arg(id, reason);
    default:
        return QStringLiteral("Import failed: missing attachment file %1").arg(id);
    }
}

// Why the manifest's lists cannot be read as an export writes them; empty
// when they can. A list of the wrong type would otherwise read as empty and
// a replace would erase the store for nothing.
QString manifest_shape_error(const QJsonObject& manifest)
{
    struct List {
        const char* name;
        QStringList texts;
    };
    // The fields that must be text when they are given. A missing or null field passes here, and
    // the reader later skips entries that lack one it needs.
    const List lists[] = {
        {"notebooks", {QStringLiteral("notebookId"), QStringLiteral("name"), QStringLiteral("folder")}},
        {"pages", {QStringLiteral("pageId"), QStringLiteral("notebookId"), QStringLiteral("title"),
                   QStringLiteral("file"), QStringLiteral("parentId")}},
        {"attachments", {QStringLiteral("attachmentId"), QStringLiteral("mimeType"), QStringLiteral("file")}},
    };
    // Unlike the fields of the lists, a null is refused here too; only leaving the key out is
    // accepted.
    if (const QJsonValue ends = manifest.value(QStringLiteral("lineEnds")); !ends.isUndefined() && !ends.isString())
        return QStringLiteral("\"lineEnds\" is not a text");
    for (const List& list : lists) {
        const QString name = QLatin1String(list.name);
        const QJsonValue value = manifest.value(name);
        // An absent list counts as empty, so an export of pages alone is still well formed.
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isArray())
            return QStringLiteral("\"%1\" is not a list").arg(name);
        for (const QJsonValue& element : value.toArray()) {
            if (!element.isObject())
                return QStringLiteral("an entry of \"%1\" is not an object").arg(name);
            const QJsonObject o = element.toObject();
            for (const QString& key : list.texts) {
                const QJsonValue field = o.value(key);
                // Qt reads a number as an empty text, so a pageId of 12 would make its page drop
                // out of the import silently. Naming the field and its list stops that before
                // anything is written.
                if (!field.isUndefined() && !field.isNull() && !field.isString())
                    return QStringLiteral("\"%1\" of an entry of \"%2\" is not a text").arg(key, name);
            }
            if (name == QLatin1String("pages")) {
                // Only the type is checked. A fraction passes and is turned into 0 when
                // importExportFolder builds its entry.
                const QJsonValue order = o.value(QStringLiteral("sortOrder"));
                if (!order.isUndefined() && !order.isNull() && !order.isDouble())
                    return QStringLiteral("\"sortOrder\" of an entry of \"pages\" is not a number");
                const QJsonValue added = o.value(QStringLiteral("lineFeedAdded"));
                if (!added.isUndefined() && !added.isNull() && !added.isBool())
                    return QStringLiteral("\"lineFeedAdded\" of an entry of \"pages\" is not true or false");
            }
        }
    }
    return {};
}

// "Work/attachments/x.png" gives "Work" and "attachments/x.png": the folder
// whose pages name the file and the name they use.
std::pair<QString, QString> split_attachment_file(const QString& file)
{
    // Backslashes are turned into slashes before cleaning, so a path written with either separator
    // gives the same key.
    const QString cleaned = QDir::cleanPath(QString(file).replace(QLatin1Char('\\'), QLatin1Char('/')));
    const qsizetype at = cleaned.lastIndexOf(QLatin1String("attachments/"));
    // The match must start a path component. In "myattachments/x.png" the text is found at
    // position 2 with "y" before it, so the result is a pair of empty strings and the file is
    // staged without a written name.
    if (at < 0 || (at > 0 && cleaned.at(at - 1) != QLatin1Char('/')))
        return {};
    return {at > 0 ? cleaned.left(at - 1) : QString(), cleaned.mid(at)};
}

// "Work/plan.md" gives "Work", and "plan.md" gives an empty string. The cleaning must stay the
// same as in split_attachment_file, because the two results are compared as keys of the same map.
QString page_folder(const QString& file)
{
    const QString cleaned = QDir::cleanPath(QString(file).replace(QLatin1Char('\\'), QLatin1Char('/')));
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? cleaned.left(slash) : QString();
}

// Expects a query prepared from notebook_upsert_sql, whose five placeholders it fills in order.
// Finishing the statement lets the caller's loop bind and run it again.
bool write_notebook_row(QSqlQuery& q, const QString& id, const QString& name, int sortOrder, const QString& now,
                        QString* error)
{
    q.bindValue(0, id);
    q.bindValue(1, normalize_notebook_name(name));
    q.bindValue(2, sortOrder);
    q.bindValue(3, now);
    q.bindValue(4, now);
    const bool ok = exec_checked(q, error);
    q.finish();
    return ok;
}

// The conflict arises in a replace that keeps the id of the default notebook, whose row the
// seeding has just written. That row then takes the imported name and position and keeps its
// created_at.
const char* const notebook_upsert_sql =
    "INSERT INTO notebooks (id, name, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, sort_order = excluded.sort_order, "
    "updated_at = excluded.updated_at";

} // namespace

// The rows are pairs of stored id and MIME type. On failure the error is filled in and the
// rollback is left to the caller.
bool DataStore::writeImportedAttachmentRows(const QList<std::pair<QString, QString>>& rows, const QString& now,
                                            QString* error)
{
    if (rows.isEmpty())
        return true;
    QSqlQuery upsert(m_db);
    if (!upsert.prepare(QStringLiteral(
            "INSERT INTO attachments (id, mime_type, file_name, updated_at) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET mime_type = excluded.mime_type, file_name = excluded.file_name, "
            "updated_at = excluded.updated_at"))) {
        *error = sql_error_text(upsert.lastError());
        return false;
    }
    for (const auto& [id, mime] : rows) {
        upsert.bindValue(0, id);
        upsert.bindValue(1, mime);
        // The id is also the file name, because the file was staged under it. ownedAttachmentFiles
        // reads this column back when a replace has to find the files to delete.
        upsert.bindValue(2, id);
        upsert.bindValue(3, now);
        if (!exec_checked(upsert, error))
            return false;
        upsert.finish();
    }
    return true;
}

// Reads a folder by its manifest, which supplies ids, titles, parents and order; the files supply
// only content. Lists are parsed first, then files checked and attachments staged, then the page
// tree is settled, and only after that does writing begin. The ids in the entries stay those of
// the manifest throughout, and the maps translate them at the moment of writing.
bool DataStore::importExportFolder(const QString& root, const QJsonObject& manifest, const QString& format,
                                   bool replaceExisting)
{
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    if (const QString shape = manifest_shape_error(manifest); !shape.isEmpty())
        return fail(QStringLiteral("Import failed: invalid vorn-export.json: ") + shape);

    struct NotebookEntry { QString id; QString name; };
    // The path stays empty until the file has passed the checks, and the write loop reads from it
    // without resolving the name again.
    struct PageEntry { QString id; QString notebookId; QString title; QString file; QString parentId; int sortOrder; QString path; bool lineFeedAdded; };
    struct AttachmentEntry { QString id; QString mime; QString file; QString path; };

    QList<NotebookEntry> notebooks;
    QSet<QString> listedNotebooks;
    for (const QJsonValue& v : manifest.value(QStringLiteral("notebooks")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString id = o.value(QStringLiteral("notebookId")).toString();
        // An entry without an id could not be named by a page, so it is passed over.
        if (!id.isEmpty()) {
            notebooks.append({id, o.value(QStringLiteral("name")).toString()});
            listedNotebooks.insert(id);
        }
    }
    QList<PageEntry> pages;
    for (const QJsonValue& v : manifest.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject o = v.toObject();
        PageEntry e{o.value(QStringLiteral("pageId")).toString(), o.value(QStringLiteral("notebookId")).toString(),
                    o.value(QStringLiteral("title")).toString(),  o.value(QStringLiteral("file")).toString(),
                    o.value(QStringLiteral("parentId")).toString(), 0, QString(),
                    o.value(QStringLiteral("lineFeedAdded")).toBool()};
        const QJsonValue order = o.value(QStringLiteral("sortOrder"));
        // toInt gives 0 for a number that is not whole or does not fit, and the comparison notices
        // it: 3.0 gives 3 and is taken, while 2.5 gives 0, differs and leaves the order at 0.
        if (order.isDouble() && order.toDouble() == double(order.toInt()))
            e.sortOrder = order.toInt();
        // The title may be missing, but without an id or a file there is nothing to link to or to
        // read.
        if (!e.id.isEmpty() && !e.file.isEmpty())
            pages.append(e);
    }
    QList<AttachmentEntry> attachments;
    for (const QJsonValue& v : manifest.value(QStringLiteral("attachments")).toArray()) {
        const QJsonObject o = v.toObject();
        AttachmentEntry e{o.value(QStringLiteral("attachmentId")).toString(), o.value(QStringLiteral("mimeType")).toString(),
                          o.value(QStringLiteral("file")).toString(), QString()};
        if (!e.id.isEmpty() && !e.mime.isEmpty() && !e.file.isEmpty())
            attachments.append(e);
    }
    // Stops a replace from erasing the store in exchange for an export that holds nothing.
    if (notebooks.isEmpty() && pages.isEmpty() && attachments.isEmpty())
        return fail(QStringLiteral("Import failed: no notebooks found in %1").arg(QDir::toNativeSeparators(root)));

    // A page may name a notebook the export does not list only when the
    // store will have it: else its pages would be stored where no list
    // shows them.
    {
        QSet<QString> present;
        // A replace empties the store first, so only the seeded default notebook can be counted
        // on. A merge may also rely on notebooks that are in the store now.
        if (replaceExisting) {
            present.insert(defaultNotebookId());
        } else {
            for (const QVariant& record : getAllNotebooks())
                present.insert(record.toMap().value(QStringLiteral("notebookId")).toString());
        }
        for (const PageEntry& p : pages) {
            if (!p.notebookId.isEmpty() && !listedNotebooks.contains(p.notebookId) && !present.contains(p.notebookId))
                return fail(QStringLiteral("Import failed: invalid vorn-export.json: page %1 names notebook %2, "
                                           "which is not in the export")
                                .arg(p.id, p.notebookId));
        }
    }

    // Everything is checked, and every attachment copied aside, before the
    // store changes.
    ImportProgress progress(this);
    ImportFileGuard guard(root);
    const qint64 pageLimit = page_text_limit(m_db);
    const int total = int(pages.size());
    for (int i = 0; i < total; ++i) {
        PageEntry& p = pages[i];
        progress.report(QStringLiteral("Importing %1/%2: %3").arg(i + 1).arg(total).arg(p.title));
        const QString path = safe_resolve_export_relative_path(root, p.file);
        if (path.isEmpty())
            return fail(QStringLiteral("Import failed: invalid page path"));
        const QFileInfo info(path);
        // A link whose target is missing does not exist for Qt but is still a link. It goes on to
        // the guard, so that only a plain missing file is reported as unreadable.
        if (!info.exists() && !info.isSymLink())
            return fail(QStringLiteral("Import failed: could not read page file"));
        if (!guard.allows(info))
            return fail(QStringLiteral("Import failed: invalid page path"));
        // The size is compared before the content is read, so an oversized file is refused without
        // being loaded.
        if (info.size() > pageLimit)
            return fail(page_file_too_large_text(p.file, pageLimit));
        // Only the outcome is kept, not the text. The write loop reads each file again, which
        // avoids holding all pages in memory at once.
        const ImportPageFile::Outcome outcome = check_import_page_file(path, format);
        if (outcome != ImportPageFile::Outcome::Text)
            return fail(page_failure_text(outcome));
        p.path = path;
    }

    // Manifest attachment id to stored id. It also tells which attachments have been staged
    // already.
    QHash<QString, QString> attachmentMap;
    // For each folder, the path its pages use and the manifest id behind it. The folder has to be
    // part of the key, as two notebooks may use the same relative path for different attachments.
    QHash<QString, QHash<QString, QString>> writtenByFolder;
    QList<std::pair<QString, QString>> attachmentRows;
    AttachmentStaging staging;
    {
        QSet<QString> keys;
        for (AttachmentEntry& a : attachments) {
            const QString path = safe_resolve_export_relative_path(root, a.file);
            if (path.isEmpty())
                return fail(QStringLiteral("Import failed: invalid attachment path"));
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink())
                return fail(QStringLiteral("Import failed: missing attachment file %1").arg(a.id));
            if (!guard.allows(info))
                return fail(QStringLiteral("Import failed: invalid attachment path"));
            const auto [folder, relative] = split_attachment_file(a.file);
            // Recorded before the test for a repeated id. If Work and Home both hold the same
            // attachment it is staged once, yet the pages of both folders find it under their own
            // path.
            if (!relative.isEmpty())
                writtenByFolder[folder].insert(relative, a.id);
            // The same attachment beside the pages of two notebooks is one
            // attachment.
            if (attachmentMap.contains(a.id))
                continue;
            progress.report(QStringLiteral("Importing attachment %1").arg(a.id));
            // A fresh id keeps a merge away from files the store already has. A replace keeps the
            // source id if it is safe and its file key is still free within this import; two ids
            // that share a key would otherwise claim one file.
            QString id = fresh_id();
            if (replaceExisting && is_safe_attachment_id(a.id) && !keys.contains(attachment_file_key(a.id)))
                id = a.id;
            QString reason;
            const CopyOutcome copied = staging.stage(path, id, max_import_attachment_bytes, &reason);
            // The manifest promised this file, so any outcome but a full copy ends the import.
            // importLegacyFolders is more lenient, having no such promise.
            if (copied != CopyOutcome::Copied)
                return fail(staging_failure_text(copied, a.id, reason));
            keys.insert(attachment_file_key(id));
            attachmentMap.insert(a.id, id);
            attachmentRows.append({id, a.mime});
        }
    }

    QHash<QString, QString> pageMap;
    pageMap.reserve(pages.size());
    // Settled for all pages ahead of the write loop, so that links and parents can point forward
    // as well as back.
    for (const PageEntry& p : pages)
        pageMap.insert(p.id, kept_or_new_id(p.id, replaceExisting));

    // The tree: a parent is kept when it is a page of this import in the
    // same notebook; a loop is cut where it is found.
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < pages.size(); ++i)
        indexById.insert(pages[i].id, i);
    // Holds the index of the parent in pages, or -1 for a page at the top level.
    QList<qsizetype> parentOf(pages.size(), -1);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // A parent that is missing, is the page itself or lies in another notebook is dropped, and
        // the page moves to the top level instead of failing the import.
        const auto found = indexById.constFind(pages[i].parentId);
        if (pages[i].parentId.isEmpty() || found == indexById.cend() || found.value() == i)
            continue;
        if (pages[found.value()].notebookId != pages[i].notebookId)
            continue;
        parentOf[i] = found.value();
    }
    // Walks up from each page and cuts its parent if the walk comes back to it. With parents 0 to
    // 1, 1 to 2 and 2 to 0, the walk from 0 passes 1 and 2 and returns, so 0 becomes a top page.
    // Page 2 then lies under 0 and page 1 under 2, and their walks end normally.
    for (qsizetype i = 0; i < pages.size(); ++i) {
        QSet<qsizetype> seen{i};
        for (qsizetype cur = parentOf[i]; cur >= 0; cur = parentOf[cur]) {
            if (cur == i) {
                parentOf[i] = -1;
                break;
            }
            // The walk has entered a loop that the starting page is not part of. Without this stop
            // it would circle forever; the loop itself is cut when the outer loop reaches one of
            // its own pages.
            if (seen.contains(cur))
                break;
            seen.insert(cur);
        }
    }
    // Counts the steps to the top, which needs the loops cut first. In the example above the
    // depths are 0 for page 0, 2 for page 1 and 1 for page 2.
    QList<int> depthOf(pages.size(), -1);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        int depth = 0;
        for (qsizetype cur = parentOf[i]; cur >= 0 && depth <= pages.size(); cur = parentOf[cur])
            ++depth;
        depthOf[i] = depth;
    }
    // Our own export says how its text mode wrote a line feed; without
    // that, CR LF is taken for one.
    const bool keepLineEnds = manifest.value(QStringLiteral("lineEnds")).toString() == QLatin1String("lf");
    // Has to be read before the transaction clears the attachments table, since the names of the
    // old files are found only there.
    const QStringList oldFiles = replaceExisting ? ownedAttachmentFiles() : QStringList();

    progress.report(QStringLiteral("Importing %1/%2: %3").arg(total).arg(total).arg(QStringLiteral("saving pages")), true);
    // The reset, the notebooks, the attachment rows and the pages: one
    // transaction, so a failure anywhere leaves the store as it was.
    WriteTransaction tx(m_db);
    QString err;
    if (!beginImportWrite(tx, replaceExisting, &err))
        return fail(err);
    // One timestamp for all rows, so everything from one import carries the same time.
    const QString now = now_timestamp_utc();
    QHash<QString, QString> notebookMap;
    {
        // In a merge, names already in the store or given earlier in this import are avoided. A
        // replace keeps the names as exported and needs no set.
        QSet<QString> names;
        if (!replaceExisting) {
            for (const QVariant& record : getAllNotebooks())
                names.insert(record.toMap().value(QStringLiteral("name")).toString());
        }
        QSqlQuery upsert(m_db);
        if (!upsert.prepare(QLatin1String(notebook_upsert_sql))) {
            const QString reason = sql_error_text(upsert.lastError());
            tx.rollback();
            return fail(with_store_reason(QStringLiteral("Import failed: could not create notebook"), reason));
        }
        int order = 0;
        for (const NotebookEntry& n : notebooks) {
            QString id;
            QString name = n.name;
            int sortOrder = 0;
            if (replaceExisting) {
                id = kept_or_new_id(n.id, true);
                // Manifest order becomes 0, 1, 2 and so on in a replace. In a merge each imported
                // notebook gets 0.
                sortOrder = order++;
            } else {
                id = fresh_id();
                name = unique_notebook_name_for_import(n.name, names);
                names.insert(name);
            }
            if (!write_notebook_row(upsert, id, name, sortOrder, now, &err)) {
                qCWarning(lcDataStore).noquote() << "DataStore: imported notebook not saved:" << err;
                tx.rollback();
                return fail(with_store_reason(QStringLiteral("Import failed: could not create notebook"), err));
            }
            notebookMap.insert(n.id, id);
        }
    }
    if (!writeImportedAttachmentRows(attachmentRows, now, &err)) {
        qCWarning(lcDataStore).noquote() << "DataStore: imported attachment not saved:" << err;
        tx.rollback();
        return fail(with_store_reason(QStringLiteral("Import failed: could not save imported attachments"), err));
    }
    ImportPageWriter writer(m_db);
    if (!writer.prepare()) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: could not prepare page import query"));
    }
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const PageEntry& p = pages[i];
        const ImportPageFile read = read_import_page_file(p.path, format, keepLineEnds);
        // Checked a second time because the file may have changed on disk since the first pass;
        // the rollback then also undoes the clearing.
        if (read.outcome != ImportPageFile::Outcome::Text) {
            tx.rollback();
            return fail(page_failure_text(read.outcome));
        }
        QString text = read.text;
        // Takes back the one line feed the entry says was added. A text ending in two keeps the
        // first, which belongs to the page.
        if (p.lineFeedAdded && text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        text = rewrite_written_attachment_paths(text, writtenByFolder.value(page_folder(p.file)));
        text = rewrite_vorn_attachment_ids(text, attachmentMap);
        text = rewrite_vorn_page_links(text, pageMap);
        // A notebook the export does not list is not in the map, so its id is used as it stands.
        // The earlier check made sure that the store has it.
        const QString notebookId = notebookMap.value(p.notebookId, p.notebookId);
        const QString parentId = parentOf[i] >= 0 ? pageMap.value(pages[parentOf[i]].id) : QString();
        if (!writer.write(pageMap.value(p.id), notebookId, p.title, parentId, text, depthOf[i], p.sortOrder, now,
                          &err)) {
            qCWarning(lcDataStore).noquote() << "DataStore: imported page not saved:" << err;
            tx.rollback();
            return fail(with_store_reason(QStringLiteral("Import failed: could not save imported page"), err));
        }
    }
    // Runs while the transaction is still open, so a failure here can still undo the rows. What
    // remains to be done with the files waits for finishImport.
    if (QString reason; !staging.placeNew(&reason)) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: ") + reason);
    }
    if (!tx.commit()) {
        tx.rollback();
        return fail(with_store_reason(QStringLiteral("Import failed: could not commit page import transaction"),
                                      tx.error()));
    }
    m_lastImportReport.clear();
    return finishImport(staging, replaceExisting, oldFiles);
}

// Reads folders without a manifest: folder names become notebook names, file names give titles and
// order, and file extensions give MIME types. Pages and notebooks get fresh ids even in a replace,
// and pages have no parents. The phases are those of importExportFolder, so nothing is written
// until each page file has been checked and the attachments are staged.
bool DataStore::importLegacyFolders(const QString& root, const QString& format, bool replaceExisting)
{
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    // The proposed name comes from the folder and may still change when it is made unique.
    struct Folder { QString path; QString proposed; QStringList pageFiles; QStringList attachmentFiles; };

    ImportFileGuard guard(root);
    // Lists one notebook folder without descending further, apart from its attachments folder.
    // Linked files are left out, as are those the guard refuses, without failing the import.
    auto listFolder = [&guard, &format](const QString& path, const QString& proposed) {
        Folder folder{path, proposed, {}, {}};
        const QString pattern = QStringLiteral("*.") + (format == QLatin1String(export_format_html) ? QStringLiteral("html") : QStringLiteral("md"));
        QDir dir(path);
        // A fixed order makes repeated imports handle folders and files alike, which also decides
        // which of two equal notebook names is the first to claim it.
        dir.setSorting(QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& info : dir.entryInfoList({pattern}, QDir::Files | QDir::NoDotAndDotDot)) {
            if (!info.isSymLink() && guard.allows(info))
                folder.pageFiles.append(info.absoluteFilePath());
        }
        const QFileInfo attachmentsInfo(path + QStringLiteral("/attachments"));
        if (attachmentsInfo.isDir() && !attachmentsInfo.isSymLink()) {
            QDir attachmentsDir(attachmentsInfo.absoluteFilePath());
            attachmentsDir.setSorting(QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo& info : attachmentsDir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
                if (!info.isSymLink() && guard.allows(info))
                    folder.attachmentFiles.append(info.absoluteFilePath());
            }
        }
        return folder;
    };

    QList<Folder> folders;
    {
        QDir dir(root);
        dir.setSorting(QDir::Name | QDir::IgnoreCase);
        const QFileInfoList subs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : subs) {
            // A linked folder may lead anywhere on the disk.
            if (!info.isSymLink())
                folders.append(listFolder(info.absoluteFilePath(), strip_legacy_notebook_dir_name(info.fileName())));
        }
        // The root itself is taken as one notebook only when it has no subfolders; linked ones
        // count here although they are not read.
        if (subs.isEmpty()) {
            QString name = QFileInfo(root).fileName();
            // The root of a file system has no name of its own.
            if (name.isEmpty())
                name = QStringLiteral("Imported");
            folders.append(listFolder(root, name));
        }
    }

    ImportProgress progress(this);
    const qint64 pageLimit = page_text_limit(m_db);
    // Counted ahead of the checks, so the progress text has its final total from the first file
    // on.
    int total = 0;
    for (const Folder& f : folders)
        total += int(f.pageFiles.size());
    int done = 0;
    bool anyAttachment = false;
    for (const Folder& f : folders) {
        anyAttachment = anyAttachment || !f.attachmentFiles.isEmpty();
        for (const QString& path : f.pageFiles) {
            progress.report(QStringLiteral("Importing %1/%2: %3").arg(++done).arg(total).arg(QFileInfo(path).fileName()));
            if (QFileInfo(path).size() > pageLimit)
                return fail(page_file_too_large_text(QDir(root).relativeFilePath(path), pageLimit));
            const ImportPageFile::Outcome outcome = check_import_page_file(path, format);
            if (outcome != ImportPageFile::Outcome::Text)
                return fail(page_failure_text(outcome));
        }
    }
    // A folder of photos or of other files is not a notebook folder.
    if (total == 0 && !anyAttachment)
        return fail(QStringLiteral("Import failed: no notebooks found in %1").arg(QDir::toNativeSeparators(root)));

    // Attachments copied aside first; their ids are settled per folder.
    AttachmentStaging staging;
    // One map for each folder, matched to folders by index. The same source id in two folders may
    // stand for two different files, so each folder's pages must use their own map.
    QList<QHash<QString, QString>> attachmentMaps;
    QList<std::pair<QString, QString>> attachmentRows;
    {
        // Shared by all folders, unlike the maps. In a replace the first file with a given id
        // keeps it, and a second one in another folder gets a fresh id instead of overwriting it.
        QSet<QString> attachmentKeys;
        for (const Folder& f : folders) {
            QHash<QString, QString> attachmentMap;
            for (const QString& path : f.attachmentFiles) {
                const QFileInfo info(path);
                // The part before the first dot is the id the pages use. Files whose name has
                // another length cannot be named by an attachment link and are passed over;
                // whether the id is fit to be kept is tested separately below.
                const QString base = info.fileName().section(QLatin1Char('.'), 0, 0);
                if (base.size() != 36)
                    continue;
                progress.report(QStringLiteral("Importing attachment %1").arg(info.fileName()));
                QString id = fresh_id();
                if (replaceExisting && is_safe_attachment_id(base) && !attachmentKeys.contains(attachment_file_key(base)))
                    id = base;
                QString reason;
                const CopyOutcome copied = staging.stage(path, id, max_import_attachment_bytes, &reason);
                if (copied == CopyOutcome::TooLarge || copied == CopyOutcome::WriteFailed)
                    return fail(staging_failure_text(copied, info.fileName(), reason));
                // Unreadable and empty files of an older folder are passed over.
                if (copied != CopyOutcome::Copied)
                    continue;
                attachmentKeys.insert(attachment_file_key(id));
                attachmentMap.insert(base, id);
                attachmentRows.append({id, mime_from_extension(info.suffix())});
            }
            // Appended for folders without attachments too, or the indexes of the two lists would
            // drift apart.
            attachmentMaps.append(attachmentMap);
        }
    }
    // As in the other reader, this must come before the clearing removes the rows that name the
    // files.
    const QStringList oldFiles = replaceExisting ? ownedAttachmentFiles() : QStringList();

    WriteTransaction tx(m_db);
    QString err;
    if (!beginImportWrite(tx, replaceExisting, &err))
        return fail(err);
    const QString now = now_timestamp_utc();
    // Read after the clearing, on the same connection. In a replace it holds the names of the
    // freshly seeded notebooks, which stay beside the imported ones, so an equal folder name is
    // still made distinct.
    QSet<QString> names;
    for (const QVariant& record : getAllNotebooks())
        names.insert(record.toMap().value(QStringLiteral("name")).toString());
    if (!writeImportedAttachmentRows(attachmentRows, now, &err)) {
        qCWarning(lcDataStore).noquote() << "DataStore: imported attachment not saved:" << err;
        tx.rollback();
        return fail(with_store_reason(QStringLiteral("Import failed: could not save imported attachments"), err));
    }
    QSqlQuery notebookUpsert(m_db);
    ImportPageWriter writer(m_db);
    if (!notebookUpsert.prepare(QLatin1String(notebook_upsert_sql)) || !writer.prepare()) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: could not prepare page import query"));
    }
    for (qsizetype folderIndex = 0; folderIndex < folders.size(); ++folderIndex) {
        const Folder& f = folders.at(folderIndex);
        const QString name = unique_notebook_name_for_import(f.proposed, names);
        names.insert(name);
        const QString notebookId = fresh_id();
        if (!write_notebook_row(notebookUpsert, notebookId, name, 0, now, &err)) {
            qCWarning(lcDataStore).noquote() << "DataStore: imported notebook not saved:" << err;
            tx.rollback();
            return fail(with_store_reason(QStringLiteral("Import failed: could not create notebook"), err));
        }
        const QHash<QString, QString>& attachmentMap = attachmentMaps.at(folderIndex);
        for (const QString& path : f.pageFiles) {
            const ImportPageFile read = read_import_page_file(path, format);
            if (read.outcome != ImportPageFile::Outcome::Text) {
                tx.rollback();
                return fail(page_failure_text(read.outcome));
            }
            // The first step makes URLs from the ids in the file names, and the second replaces
            // those this folder staged. An id that was not staged keeps its URL unchanged.
            QString text = rewrite_exported_attachment_paths_to_vorn_urls(read.text);
            text = rewrite_vorn_attachment_ids(text, attachmentMap);
            const QString fileName = QFileInfo(path).fileName();
            // Only the last extension goes: "Plan.v2.md" gives "Plan.v2", from which both the
            // title and the order are taken.
            const QString stem = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
            // A stem that yields no order gives 0, the value Qt returns for a missing entry.
            const int sortOrder = parse_legacy_page_file_stem(stem).value(QStringLiteral("sortOrder")).toInt();
            if (!writer.write(fresh_id(), notebookId, normalize_imported_title_from_filename(stem),
                                    QString(), text, 0, sortOrder, now, &err)) {
                qCWarning(lcDataStore).noquote() << "DataStore: imported page not saved:" << err;
                tx.rollback();
                return fail(with_store_reason(QStringLiteral("Import failed: could not save imported page"), err));
            }
        }
    }
    if (QString reason; !staging.placeNew(&reason)) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: ") + reason);
    }
    if (!tx.commit()) {
        tx.rollback();
        return fail(with_store_reason(QStringLiteral("Import failed: could not commit page import transaction"),
                                      tx.error()));
    }
    m_lastImportReport.clear();
    return finishImport(staging, replaceExisting, oldFiles);
}

} // namespace vorn::ui
