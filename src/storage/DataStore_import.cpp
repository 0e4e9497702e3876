// Import of a folder: the entry that checks the source and settles the
// format, and the readers of export folders and older notebook folders.
// Every reader checks all it will read before the store is reset or
// written, so a bad source changes nothing.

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
#include <QSqlError>
#include <QSqlQuery>

namespace vorn::ui {

namespace {

QString fresh_id()
{
    return QString::fromStdString(Uuid::generate().to_string());
}

// Keeps a source id only when it is a well-formed one; anything else a
// folder names could be a path or clash with another row.
QString kept_or_new_id(const QString& id, bool keep)
{
    return keep && is_canonical_id(id) ? id : fresh_id();
}

QString rewrite_ids(const QString& text, const QHash<QString, QString>& map, const QRegularExpression& pattern,
                    const QString& prefix)
{
    // Every match begins with the prefix: a text without it is passed over
    // without running the pattern.
    if (text.isEmpty() || map.isEmpty() || !text.contains(prefix))
        return text;
    return replace_matches(text, pattern, [&](const QRegularExpressionMatch& m) {
        const QString value = map.value(m.captured(1));
        return value.isEmpty() ? m.captured(0) : prefix + value;
    });
}

QString page_failure_text(ImportPageFile::Outcome outcome)
{
    return outcome == ImportPageFile::Outcome::HtmlWithoutMarkdown
        ? QStringLiteral("Import failed: HTML file missing embedded markdown")
        : QStringLiteral("Import failed: could not read page file");
}

} // namespace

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
    if (text.isEmpty() || !text.contains(QLatin1String("attachments/")))
        return text;
    return replace_matches(text, pattern, [](const QRegularExpressionMatch& m) {
        return QStringLiteral("image://attachments/") + m.captured(1);
    });
}

QString rewrite_vorn_attachment_ids(const QString& text, const QHash<QString, QString>& map)
{
    static const QRegularExpression pattern(QStringLiteral("image://attachments/([0-9a-fA-F-]{36})"));
    return rewrite_ids(text, map, pattern, QStringLiteral("image://attachments/"));
}

QString rewrite_vorn_page_links(const QString& text, const QHash<QString, QString>& map)
{
    static const QRegularExpression pattern(QStringLiteral("vorn://page/([0-9a-fA-F-]{36})"));
    return rewrite_ids(text, map, pattern, QStringLiteral("vorn://page/"));
}

QString strip_legacy_notebook_dir_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^(.*)_([0-9a-fA-F]{8})$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return name;
    const QString stripped = m.captured(1).trimmed();
    return stripped.isEmpty() ? name : stripped;
}

QString DataStore::localPathFromUrl(const QUrl& url) const
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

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
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = QDir::homePath() + text.mid(1);
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(text).absoluteFilePath()));
}

bool DataStore::importNotebooks(const QUrl& sourceFolder, const QString& format, bool replaceExisting)
{
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    if (!m_ready)
        return fail(QStringLiteral("Import failed: database not initialized"));
    QString requested = format.trimmed().toLower();
    if (requested.isEmpty() || requested == QLatin1String("auto")) {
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
    const QString root = QDir::cleanPath(QFileInfo(sourceFolder.toLocalFile()).absoluteFilePath());
    if (!QFileInfo(root).isDir())
        return fail(QStringLiteral("Import failed: source folder does not exist"));
    if (requested == QLatin1String("notion"))
        return importNotionFolder(root, replaceExisting);

    const QString manifestPath = root + QLatin1Char('/') + QLatin1String(export_manifest_file_name);
    QJsonObject manifest;
    const bool hasManifest = QFileInfo::exists(manifestPath);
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
        return fail(QStringLiteral("Import failed: missing vorn-export.json"));
    }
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
    return hasManifest ? importExportFolder(root, manifest, effective, replaceExisting)
                       : importLegacyFolders(root, effective, replaceExisting);
}

bool DataStore::importExportFolder(const QString& root, const QJsonObject& manifest, const QString& format,
                                   bool replaceExisting)
{
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    struct NotebookEntry { QString id; QString name; };
    struct PageEntry { QString id; QString notebookId; QString title; QString file; QString parentId; int sortOrder; QString path; };
    struct AttachmentEntry { QString id; QString mime; QString path; };

    QList<NotebookEntry> notebooks;
    for (const QJsonValue& v : manifest.value(QStringLiteral("notebooks")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString id = o.value(QStringLiteral("notebookId")).toString();
        if (!id.isEmpty())
            notebooks.append({id, o.value(QStringLiteral("name")).toString()});
    }
    QList<PageEntry> pages;
    for (const QJsonValue& v : manifest.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject o = v.toObject();
        PageEntry e{o.value(QStringLiteral("pageId")).toString(), o.value(QStringLiteral("notebookId")).toString(),
                    o.value(QStringLiteral("title")).toString(),  o.value(QStringLiteral("file")).toString(),
                    o.value(QStringLiteral("parentId")).toString(), 0, QString()};
        const QJsonValue order = o.value(QStringLiteral("sortOrder"));
        if (order.isDouble() && order.toDouble() == double(order.toInt()))
            e.sortOrder = order.toInt();
        if (!e.id.isEmpty() && !e.file.isEmpty())
            pages.append(e);
    }
    QList<AttachmentEntry> attachments;
    for (const QJsonValue& v : manifest.value(QStringLiteral("attachments")).toArray()) {
        const QJsonObject o = v.toObject();
        AttachmentEntry e{o.value(QStringLiteral("attachmentId")).toString(), o.value(QStringLiteral("mimeType")).toString(),
                          o.value(QStringLiteral("file")).toString()};
        if (!e.id.isEmpty() && !e.mime.isEmpty() && !e.path.isEmpty())
            attachments.append(e);
    }

    // Everything is checked before the store changes.
    ImportProgress progress(this);
    ImportFileGuard guard(root);
    const int total = int(pages.size());
    for (AttachmentEntry& a : attachments) {
        const QString path = safe_resolve_export_relative_path(root, a.path);
        if (path.isEmpty())
            return fail(QStringLiteral("Import failed: invalid attachment path"));
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return fail(QStringLiteral("Import failed: missing attachment file %1").arg(a.id));
        if (!guard.allows(info))
            return fail(QStringLiteral("Import failed: invalid attachment path"));
        if (info.size() <= 0)
            return fail(QStringLiteral("Import failed: missing attachment file %1").arg(a.id));
        a.path = path;
    }
    for (int i = 0; i < total; ++i) {
        PageEntry& p = pages[i];
        progress.report(QStringLiteral("Importing %1/%2: %3").arg(i + 1).arg(total).arg(p.title));
        const QString path = safe_resolve_export_relative_path(root, p.file);
        if (path.isEmpty())
            return fail(QStringLiteral("Import failed: invalid page path"));
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return fail(QStringLiteral("Import failed: could not read page file"));
        if (!guard.allows(info))
            return fail(QStringLiteral("Import failed: invalid page path"));
        if (info.size() > max_import_file_bytes)
            return fail(QStringLiteral("Import failed: could not read page file"));
        const ImportPageFile::Outcome outcome = check_import_page_file(path, format);
        if (outcome != ImportPageFile::Outcome::Text)
            return fail(page_failure_text(outcome));
        p.path = path;
    }

    if (replaceExisting && !resetDatabase())
        return fail(QStringLiteral("Import failed: could not reset database"));
    const QString now = now_timestamp_utc();

    QSet<QString> names;
    for (const QVariant& record : getAllNotebooks())
        names.insert(record.toMap().value(QStringLiteral("name")).toString());
    QHash<QString, QString> notebookMap;
    QVariantList notebookRecords;
    // The new notebooks commit together: each commit costs a disk sync.
    std::optional<WriteTransaction> notebookTx;
    if (!replaceExisting && !notebooks.isEmpty()) {
        notebookTx.emplace(m_db);
        if (!notebookTx->isActive())
            return fail(QStringLiteral("Import failed: could not create notebook"));
    }
    for (const NotebookEntry& n : notebooks) {
        if (!replaceExisting) {
            const QString name = unique_notebook_name_for_import(n.name, names);
            names.insert(name);
            const QString id = createNotebook(name);
            if (id.isEmpty()) {
                notebookTx->rollback();
                return fail(QStringLiteral("Import failed: could not create notebook"));
            }
            notebookMap.insert(n.id, id);
        } else {
            const QString id = kept_or_new_id(n.id, true);
            notebookRecords.append(QVariantMap{{QStringLiteral("notebookId"), id},
                                               {QStringLiteral("name"), n.name},
                                               {QStringLiteral("sortOrder"), int(notebookRecords.size())},
                                               {QStringLiteral("updatedAt"), now}});
            notebookMap.insert(n.id, id);
        }
    }
    if (notebookTx && !notebookTx->commit())
        return fail(QStringLiteral("Import failed: could not create notebook"));
    if (!notebookRecords.isEmpty())
        applyNotebookUpdates(notebookRecords);

    QHash<QString, QString> pageMap;
    pageMap.reserve(pages.size());
    for (const PageEntry& p : pages)
        pageMap.insert(p.id, kept_or_new_id(p.id, replaceExisting));

    QHash<QString, QString> attachmentMap;
    {
        AttachmentBatcher batch([this](const QList<AttachmentWrite>& records) { storeImportedAttachments(records); });
        QSet<QString> keys;
        for (const AttachmentEntry& a : attachments) {
            progress.report(QStringLiteral("Importing attachment %1").arg(a.id));
            const std::optional<QByteArray> bytes = read_whole_file(a.path);
            if (!bytes || bytes->isEmpty()) {
                batch.flush();
                return fail(QStringLiteral("Import failed: missing attachment file %1").arg(a.id));
            }
            QString id = fresh_id();
            if (replaceExisting && is_safe_attachment_id(a.id) && !keys.contains(attachment_file_key(a.id)))
                id = a.id;
            keys.insert(attachment_file_key(id));
            attachmentMap.insert(a.id, id);
            batch.add({id, a.mime, now, {}, *bytes});
        }
        batch.flush();
    }

    // The tree: a parent is kept when it is a page of this import in the
    // same notebook; a loop is cut where it is found.
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < pages.size(); ++i)
        indexById.insert(pages[i].id, i);
    QList<qsizetype> parentOf(pages.size(), -1);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const auto found = indexById.constFind(pages[i].parentId);
        if (pages[i].parentId.isEmpty() || found == indexById.cend() || found.value() == i)
            continue;
        if (pages[found.value()].notebookId != pages[i].notebookId)
            continue;
        parentOf[i] = found.value();
    }
    for (qsizetype i = 0; i < pages.size(); ++i) {
        QSet<qsizetype> seen{i};
        for (qsizetype cur = parentOf[i]; cur >= 0; cur = parentOf[cur]) {
            if (cur == i) {
                parentOf[i] = -1;
                break;
            }
            if (seen.contains(cur))
                break;
            seen.insert(cur);
        }
    }
    QList<int> depthOf(pages.size(), -1);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        int depth = 0;
        for (qsizetype cur = parentOf[i]; cur >= 0 && depth <= pages.size(); cur = parentOf[cur])
            ++depth;
        depthOf[i] = depth;
    }

    progress.report(QStringLiteral("Importing %1/%2: %3").arg(total).arg(total).arg(QStringLiteral("saving pages")), true);
    WriteTransaction tx(m_db);
    if (!tx.isActive())
        return fail(QStringLiteral("Import failed: could not start page import transaction"));
    ImportPageWriter writer(m_db);
    if (!writer.prepare()) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: could not prepare page import query"));
    }
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const PageEntry& p = pages[i];
        const ImportPageFile read = read_import_page_file(p.path, format);
        if (read.outcome != ImportPageFile::Outcome::Text) {
            tx.rollback();
            return fail(page_failure_text(read.outcome));
        }
        QString text = rewrite_exported_attachment_paths_to_vorn_urls(read.text);
        text = rewrite_vorn_attachment_ids(text, attachmentMap);
        text = rewrite_vorn_page_links(text, pageMap);
        const QString notebookId = notebookMap.value(p.notebookId, p.notebookId);
        const QString parentId = parentOf[i] >= 0 ? pageMap.value(pages[parentOf[i]].id) : QString();
        QString err;
        if (!writer.write(pageMap.value(p.id), notebookId, p.title, parentId, text, depthOf[i],
                                p.sortOrder, now, &err)) {
            qCWarning(lcDataStore).noquote() << "DataStore: imported page not saved:" << err;
            tx.rollback();
            return fail(QStringLiteral("Import failed: could not save imported page"));
        }
    }
    if (!tx.commit()) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: could not commit page import transaction"));
    }
    emit pagesChanged();
    return true;
}

bool DataStore::importLegacyFolders(const QString& root, const QString& format, bool replaceExisting)
{
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return false;
    };
    struct Folder { QString path; QString proposed; QStringList pageFiles; QStringList attachmentFiles; };

    ImportFileGuard guard(root);
    auto listFolder = [&guard, &format](const QString& path, const QString& proposed) {
        Folder folder{path, proposed, {}, {}};
        const QString pattern = QStringLiteral("*.") + (format == QLatin1String(export_format_html) ? QStringLiteral("html") : QStringLiteral("md"));
        QDir dir(path);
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
        if (subs.isEmpty()) {
            QString name = QFileInfo(root).fileName();
            if (name.isEmpty())
                name = QStringLiteral("Imported");
            folders.append(listFolder(root, name));
        }
    }

    ImportProgress progress(this);
    int total = 0;
    for (const Folder& f : folders)
        total += int(f.pageFiles.size());
    int done = 0;
    for (const Folder& f : folders) {
        for (const QString& path : f.pageFiles) {
            progress.report(QStringLiteral("Importing %1/%2: %3").arg(++done).arg(total).arg(QFileInfo(path).fileName()));
            if (QFileInfo(path).size() > max_import_file_bytes)
                return fail(QStringLiteral("Import failed: could not read page file"));
            const ImportPageFile::Outcome outcome = check_import_page_file(path, format);
            if (outcome != ImportPageFile::Outcome::Text)
                return fail(page_failure_text(outcome));
        }
    }

    if (replaceExisting && !resetDatabase())
        return fail(QStringLiteral("Import failed: could not reset database"));
    const QString now = now_timestamp_utc();
    QSet<QString> names;
    for (const QVariant& record : getAllNotebooks())
        names.insert(record.toMap().value(QStringLiteral("name")).toString());
    QSet<QString> attachmentKeys;

    for (const Folder& f : folders) {
        const QString name = unique_notebook_name_for_import(f.proposed, names);
        names.insert(name);
        const QString notebookId = createNotebook(name);
        if (notebookId.isEmpty())
            return fail(QStringLiteral("Import failed: could not create notebook"));

        QHash<QString, QString> attachmentMap;
        {
            AttachmentBatcher batch([this](const QList<AttachmentWrite>& records) { storeImportedAttachments(records); });
            for (const QString& path : f.attachmentFiles) {
                const QFileInfo info(path);
                const QString base = info.fileName().section(QLatin1Char('.'), 0, 0);
                if (base.size() != 36)
                    continue;
                progress.report(QStringLiteral("Importing attachment %1").arg(info.fileName()));
                const std::optional<QByteArray> bytes = read_whole_file(path);
                if (!bytes || bytes->isEmpty())
                    continue;
                QString id = fresh_id();
                if (replaceExisting && is_safe_attachment_id(base) && !attachmentKeys.contains(attachment_file_key(base)))
                    id = base;
                attachmentKeys.insert(attachment_file_key(id));
                attachmentMap.insert(base, id);
                batch.add({id, mime_from_extension(info.suffix()), now, {}, *bytes});
            }
            batch.flush();
        }

        WriteTransaction tx(m_db);
        if (!tx.isActive())
            return fail(QStringLiteral("Import failed: could not start page import transaction"));
        ImportPageWriter writer(m_db);
        if (!writer.prepare()) {
            tx.rollback();
            return fail(QStringLiteral("Import failed: could not prepare page import query"));
        }
        for (const QString& path : f.pageFiles) {
            const ImportPageFile read = read_import_page_file(path, format);
            if (read.outcome != ImportPageFile::Outcome::Text) {
                tx.rollback();
                return fail(page_failure_text(read.outcome));
            }
            QString text = rewrite_exported_attachment_paths_to_vorn_urls(read.text);
            text = rewrite_vorn_attachment_ids(text, attachmentMap);
            const QString fileName = QFileInfo(path).fileName();
            const QString stem = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
            const int sortOrder = parse_legacy_page_file_stem(stem).value(QStringLiteral("sortOrder")).toInt();
            QString err;
            if (!writer.write(fresh_id(), notebookId, normalize_imported_title_from_filename(stem),
                                    QString(), text, 0, sortOrder, now, &err)) {
                qCWarning(lcDataStore).noquote() << "DataStore: imported page not saved:" << err;
                tx.rollback();
                return fail(QStringLiteral("Import failed: could not save imported page"));
            }
        }
        if (!tx.commit()) {
            tx.rollback();
            return fail(QStringLiteral("Import failed: could not commit page import transaction"));
        }
        if (!f.pageFiles.isEmpty())
            emit pagesChanged();
    }
    return true;
}

} // namespace vorn::ui
