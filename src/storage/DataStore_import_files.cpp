// Files dropped on the page tree: one new page per file, all in one
// transaction.

#include "DataStore.h"

#include "datastore_shared.h"
#include "export_format.h"
#include "html_sanitizer.h"
#include "import_support.h"
#include "uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace vorn::ui {

namespace {

// The bytes as text unless they look binary: a zero byte, or more control
// bytes (tab, line feed and carriage return aside) than one in eight.
QString page_text_from_bytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("");
    // A single zero byte settles the matter, so the scan stops there; other control bytes are only
    // tallied, because a few stray ones can occur in ordinary text.
    qsizetype control = 0;
    bool zero = false;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0) {
            zero = true;
            break;
        }
        // Bytes of 128 and above are not counted, so UTF-8 text in a non-Latin script does not
        // pass for binary.
        if ((b < 32 && b != 9 && b != 10 && b != 13) || b == 127)
            ++control;
    }
    // The division rounds down: a 7-byte file tolerates no control byte, while a 16-byte file
    // tolerates two and turns binary at the third.
    if (!zero && control <= bytes.size() / 8)
        return QString::fromUtf8(bytes);
    QString printable;
    printable.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // The fallback maps each byte to exactly one character without decoding UTF-8, so bytes
        // above 126 become dots here too.
        const bool shown = b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 126);
        printable.append(shown ? QChar(b) : QLatin1Char('.'));
    }
    return printable;
}

QString dropped_file_page_text(const QString& fileName, const QByteArray& bytes)
{
    // The text after the last dot decides, in any letter case: "a.b.HTML" gives "html". A name
    // without a dot gets an empty suffix and is handled as plain bytes.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot >= 0 ? fileName.mid(dot + 1).trimmed().toLower() : QString();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) {
        const QString source = QString::fromUtf8(bytes);
        if (const std::optional<QString> embedded = extract_embedded_markdown_from_vorn_html(source))
            return *embedded;
        // HTML from elsewhere would reach the renderer and the peers as it
        // stands: only what the sanitiser keeps is stored.
        return sanitizeHtml(source);
    }
    return page_text_from_bytes(bytes);
}

} // namespace

QVariantList DataStore::importPagesFromFiles(const QVariantList& fileUrls, const QString& targetParentPageId,
                                             const QString& targetNotebookId)
{
    // Logs, signals the error and hands back the empty list that callers see as failure. It does
    // not touch the transaction, so paths past its start roll back first.
    auto fail = [this](const QString& text) {
        qCWarning(lcDataStore).noquote() << "DataStore:" << text;
        emit error(text);
        return QVariantList();
    };
    if (!m_ready)
        return fail("Import failed: database not initialized");

    const QString parentId = normalize_parent_id(targetParentPageId);
    // A null QString binds as SQL NULL, and notebook_id = NULL matches no row, so a null id is
    // replaced before it reaches the sibling query.
    QString notebookId = targetNotebookId.isNull() ? QStringLiteral("") : targetNotebookId;
    int depth = 0;
    if (!parentId.isEmpty()) {
        QSqlQuery parent(m_db);
        parent.prepare(QStringLiteral("SELECT notebook_id, depth FROM pages WHERE id = ? LIMIT 1"));
        parent.addBindValue(parentId);
        if (!parent.exec() || !parent.next())
            return fail("Import failed: target parent page not found");
        // With a parent given, its notebook overrides the one passed in, which keeps a child in
        // the same notebook as its parent.
        notebookId = parent.value(0).toString();
        if (notebookId.isNull())
            notebookId = QStringLiteral("");
        depth = parent.value(1).toInt() + 1;
    }

    // Both are filled from the pages already at the target level, then carried forward as files
    // are added. Existing sort orders 0, 1 and 5 make the first new page 6.
    QSet<QString> usedTitles;
    int nextSortOrder = 0;
    {
        QSqlQuery level(m_db);
        level.setForwardOnly(true);
        // Top-level rows may hold either NULL or an empty parent_id, so both forms have to match.
        if (parentId.isEmpty()) {
            level.prepare(QStringLiteral("SELECT sort_order, title FROM pages WHERE notebook_id = ? "
                                         "AND (parent_id IS NULL OR parent_id = '')"));
            level.addBindValue(notebookId);
        } else {
            level.prepare(QStringLiteral("SELECT sort_order, title FROM pages WHERE notebook_id = ? AND parent_id = ?"));
            level.addBindValue(notebookId);
            level.addBindValue(parentId);
        }
        if (!level.exec())
            return fail("Import failed: could not read current pages");
        while (level.next()) {
            nextSortOrder = qMax(nextSortOrder, level.value(0).toInt() + 1);
            usedTitles.insert(level.value(1).toString());
        }
        // next() returns false on an error as well as at the end. Going on with a partial read
        // could reuse a title or a sort order.
        if (level.lastError().isValid())
            return fail("Import failed: could not read current pages");
    }

    WriteTransaction tx(m_db);
    if (!tx.isActive())
        return fail(with_store_reason(QStringLiteral("Import failed: could not start page import transaction"),
                                      tx.error()));
    // Prepared once and reused for each file in the batch.
    ImportPageWriter writer(m_db);
    if (!writer.prepare()) {
        tx.rollback();
        return fail("Import failed: could not prepare page import query");
    }
    const QString now = now_timestamp_utc();

    QVariantList ids;
    for (const QVariant& value : fileUrls) {
        const QUrl url = value.toUrl();
        // An unusable entry is skipped and the rest still go in; only a database failure abandons
        // the whole batch.
        if (!url.isValid() || !url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists() || !info.isFile() || info.size() > max_import_file_bytes)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Asking for one byte beyond the limit exposes a file that grew after the size check
        // above.
        const QByteArray bytes = file.read(max_import_file_bytes + 1);
        if (file.error() != QFileDevice::NoError || bytes.size() > max_import_file_bytes)
            continue;

        const QString text = dropped_file_page_text(info.fileName(), bytes);
        const QString fileName = info.fileName();
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        // Only the last extension goes: "notes.v2.md" leaves "notes.v2", and ".md" leaves an empty
        // stem.
        const QString stem = dot >= 0 ? fileName.left(dot) : fileName;
        QString title = normalize_imported_title_from_filename(stem).trimmed();
        if (title.isEmpty())
            title = QStringLiteral("Untitled");
        title = unique_title(title, usedTitles);
        // Recorded at once, so a second file of the same name from another folder is checked
        // against this title too.
        usedTitles.insert(title);

        const QString id = QString::fromStdString(Uuid::generate().to_string());
        QString err;
        if (!writer.write(id, notebookId, title, parentId, text, depth, nextSortOrder, now, &err)) {
            qCWarning(lcDataStore).noquote() << "DataStore: dropped file not saved:" << err;
            // Pages written earlier in this loop are undone as well, so no partial import remains.
            tx.rollback();
            return fail(with_store_reason(QStringLiteral("Import failed: could not save imported page"), err));
        }
        ids.append(id);
        // Advances only after a successful write, so skipped files leave no gap: starting at 6,
        // three files with the second skipped get 6 and 7.
        ++nextSortOrder;
    }
    if (!tx.commit()) {
        tx.rollback();
        return fail(with_store_reason(QStringLiteral("Import failed: could not commit page import transaction"),
                                      tx.error()));
    }
    // Reached for an empty list and also when each entry was skipped; the commit above then held
    // no pages.
    if (ids.isEmpty())
        return fail("Import failed: no files were dropped");
    // Sent once per batch and only after the commit, so a listener that reloads finds the new
    // pages stored.
    emit pagesChanged();
    return ids;
}

} // namespace vorn::ui
