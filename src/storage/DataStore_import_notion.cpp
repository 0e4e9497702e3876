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
#include <QSqlQuery>

#include <algorithm>

namespace vorn::ui {

namespace {

struct NotionEntry {
    QString absolutePath;
    QString relativePath;
    QString relativeDir;
    QString suffix;
    QString title;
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
    bytes.replace("\r\n", "\n");
    QString content = QString::fromUtf8(bytes);
    const bool html = e.suffix == QLatin1String("html") || e.suffix == QLatin1String("htm");
    bool foreignHtml = false;
    if (html) {
        if (const std::optional<QString> embedded = extract_embedded_markdown_from_vorn_html(content))
            content = *embedded;
        else
            foreignHtml = true;
    } else if (e.suffix == QLatin1String("csv")) {
        content = notion_csv_to_markdown_table(content);
    }
    content = notion_rewrite_internal_links(content, e.relativeDir, targets);
    // Foreign HTML would reach the renderer and the peers as it stands.
    if (foreignHtml)
        content = sanitizeHtml(content);
    return content.isNull() ? QStringLiteral("") : content;
}

} // namespace

bool DataStore::importNotionFolder(const QString& root, bool replaceExisting)
{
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
    {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            progress.report(QStringLiteral("Scanning Notion export..."));
            const QFileInfo info = it.fileInfo();
            // Linked files may point anywhere on the disk.
            if (info.isSymLink() || !guard.allows(info))
                continue;
            const QString relative = notion_normalize_relative_path(rootDir.relativeFilePath(info.absoluteFilePath()));
            if (relative.isEmpty() || relative.startsWith(QLatin1String("../")))
                continue;
            const QString suffix = info.suffix().trimmed().toLower();
            if (is_image_suffix(suffix)) {
                images.append(path);
                continue;
            }
            if (!is_page_suffix(suffix))
                continue;
            if (relative.compare(QLatin1String("index.html"), Qt::CaseInsensitive) == 0)
                continue;
            const QString base = info.completeBaseName();
            if (suffix == QLatin1String("csv") && base.endsWith(QLatin1String("_all"), Qt::CaseInsensitive))
                continue;
            QString title = strip_notion_export_suffix(base).trimmed();
            if (title.isEmpty())
                title = base.trimmed();
            if (title.isEmpty())
                title = QStringLiteral("Untitled");
            const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
            entries.append({info.absoluteFilePath(), relative,
                            slash >= 0 ? notion_normalize_relative_path(relative.left(slash)) : QString(), suffix,
                            title, QString()});
        }
    }
    if (entries.isEmpty()) {
        qCWarning(lcDataStore) << "DataStore: Notion import found no page-like files in" << root;
        return fail(QStringLiteral("Import failed: no Notion pages found"));
    }
    {
        // Keys folded once: folding inside the comparison costs more than the sort.
        QList<QPair<QString, qsizetype>> keys;
        keys.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i)
            keys.append({entries[i].relativePath.toLower(), i});
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<NotionEntry> sorted;
        sorted.reserve(entries.size());
        for (const auto& key : keys)
            sorted.append(std::move(entries[key.second]));
        entries = std::move(sorted);
    }
    qCInfo(lcDataStore) << "DataStore: Notion import discovered" << entries.size() << "page files";

    // Every page file must open before anything changes.
    const int total = int(entries.size());
    for (int i = 0; i < total; ++i) {
        progress.report(QStringLiteral("Importing %1/%2: %3").arg(i + 1).arg(total).arg(entries[i].relativePath));
        QFile file(entries[i].absolutePath);
        if (!file.open(QIODevice::ReadOnly) || file.size() > max_import_file_bytes) {
            qCWarning(lcDataStore) << "DataStore: Notion import failed to open file" << entries[i].absolutePath
                                   << "error=" << file.errorString();
            return fail(QStringLiteral("Import failed: could not read Notion file"));
        }
    }

    if (replaceExisting && !resetDatabase())
        return fail(QStringLiteral("Import failed: could not reset database"));
    const QString now = now_timestamp_utc();

    QString html;
    if (const std::optional<QByteArray> index = read_file_bytes(root + QStringLiteral("/index.html")))
        html = QString::fromUtf8(*index);
    QString base = notion_workspace_name_from_index_html(html).trimmed();
    if (base.isEmpty())
        base = QFileInfo(root).fileName().trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Imported Notion");
    QSet<QString> names;
    for (const QVariant& record : getAllNotebooks())
        names.insert(record.toMap().value(QStringLiteral("name")).toString());
    const QString notebookName = unique_notebook_name_for_import(base, names);
    const QString notebookId = createNotebook(notebookName);
    if (notebookId.isEmpty()) {
        qCWarning(lcDataStore) << "DataStore: Notion import failed to create notebook name=" << notebookName;
        return fail(QStringLiteral("Import failed: could not create notebook"));
    }
    qCInfo(lcDataStore) << "DataStore: Notion import target notebook" << notebookName << notebookId;
    progress.report(QStringLiteral("Importing into notebook: %1").arg(notebookName), true);

    QHash<QString, QString> targets;
    targets.reserve(entries.size() + images.size());
    for (NotionEntry& e : entries) {
        e.pageId = notion_id();
        targets.insert(e.relativePath, QStringLiteral("vorn://page/") + e.pageId);
    }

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
            const QString candidate =
                notion_normalize_relative_path(e.relativeDir.isEmpty() ? name : e.relativeDir + QLatin1Char('/') + name);
            if (candidate.isEmpty() || candidate.startsWith(QLatin1String("../")) || candidate == QLatin1String("..")
                || !QFileInfo(root + QLatin1Char('/') + candidate).isDir())
                continue;
            const int priority = e.suffix == QLatin1String("csv") ? 1 : 2;
            const auto current = owners.constFind(candidate);
            if (current == owners.cend() || priority >= current.value().second)
                owners.insert(candidate, {e.pageId, priority});
        }
    }
    qCInfo(lcDataStore) << "DataStore: Notion import directory owners mapped" << owners.size();

    {
        AttachmentBatcher batch([this](const QList<AttachmentWrite>& records) { storeImportedAttachments(records); });
        qsizetype stored = 0;
        for (const QString& path : images) {
            progress.report(QStringLiteral("Importing image %1").arg(rootDir.relativeFilePath(path)));
            const std::optional<QByteArray> bytes = read_whole_file(path);
            if (!bytes || bytes->isEmpty())
                continue;
            const QString id = notion_id();
            batch.add({id, mime_from_extension(QFileInfo(path).suffix()), now, {}, *bytes});
            ++stored;
            targets.insert(notion_normalize_relative_path(rootDir.relativeFilePath(path)),
                           QStringLiteral("image://attachments/") + id);
        }
        batch.flush();
        qCInfo(lcDataStore) << "DataStore: Notion import stored attachments count=" << stored;
    }

    // The tree first, so a page written before its parent still gets its
    // true depth; a parent chain that loops is cut where it closes.
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < entries.size(); ++i)
        indexById.insert(entries[i].pageId, i);
    QList<QString> parents(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString owner = owners.value(entries[i].relativeDir).first;
        if (!entries[i].relativeDir.isEmpty() && owner != entries[i].pageId)
            parents[i] = owner;
    }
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
        for (QString cur = parents[i]; !cur.isEmpty() && depth <= entries.size(); cur = parents[indexById.value(cur)])
            ++depth;
        depths[i] = depth;
        orders[i] = nextOrder.value(parents[i], 0);
        nextOrder.insert(parents[i], orders[i] + 1);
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
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const NotionEntry& e = entries[i];
        const std::optional<QString> content = notion_page_text(e, targets);
        if (!content) {
            qCWarning(lcDataStore) << "DataStore: Notion import failed to open file" << e.absolutePath;
            tx.rollback();
            return fail(QStringLiteral("Import failed: could not read Notion file"));
        }
        QString err;
        if (!writer.write(e.pageId, notebookId, e.title, parents[i], *content, depths[i], orders[i],
                                now, &err)) {
            qCWarning(lcDataStore).noquote() << "DataStore: Notion page not saved:" << err;
            tx.rollback();
            return fail(QStringLiteral("Import failed: could not save imported Notion page"));
        }
        qCInfo(lcDataStore) << "DataStore: Notion import saved page" << "title=" << e.title << "id=" << e.pageId
                            << "parentId=" << parents[i] << "depth=" << depths[i];
    }
    if (!tx.commit()) {
        tx.rollback();
        return fail(QStringLiteral("Import failed: could not commit page import transaction"));
    }
    qCInfo(lcDataStore) << "DataStore: Notion import completed pages=" << entries.size();
    emit pagesChanged();
    emit importProgress(QStringLiteral("Import complete."));
    return true;
}

} // namespace vorn::ui
