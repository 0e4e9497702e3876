// Shared pieces of the imports: page upsert, page files, names and paths.

#include "import_support.h"

#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "export_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>

#include <sqlite3.h>

#include <filesystem>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#endif

namespace vorn::ui {

// Has to succeed before the first write(), which binds new values to these two statements for each
// page. The upsert changes an existing row in place; columns it does not name keep their values.
bool ImportPageWriter::prepare()
{
    m_stored = QSqlQuery(m_db);
    m_upsert = QSqlQuery(m_db);
    return m_stored.prepare(QStringLiteral("SELECT updated_at, content_markdown FROM pages WHERE id = ?"))
        && m_upsert.prepare(QStringLiteral(R"(
        INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?)
        ON CONFLICT(id) DO UPDATE SET
            notebook_id = excluded.notebook_id,
            title = excluded.title,
            parent_id = excluded.parent_id,
            content_markdown = excluded.content_markdown,
            depth = excluded.depth,
            sort_order = excluded.sort_order,
            updated_at = excluded.updated_at;
    )"));
}

// Reads the stored version, picks a time later than it, writes the row and then records the before
// and after in the journal. A false return may come after the row was written, so the caller has
// to roll back.
bool ImportPageWriter::write(const QString& pageId, const QString& notebookId, const QString& title,
                             const QString& parentId, const QString& markdown, int depth, int sortOrder,
                             const QString& updatedAt, QString* error)
{
    // For a page that is not stored yet both stay empty, and the journal gets that as its base.
    // They are empty rather than null because Qt binds a null string as SQL NULL.
    QString baseTime = QStringLiteral("");
    QString baseText = QStringLiteral("");
    {
        QSqlQuery& stored = m_stored;
        stored.bindValue(0, pageId);
        if (!stored.exec()) {
            if (error)
                *error = sql_error_text(stored.lastError());
            return false;
        }
        if (stored.next()) {
            baseTime = stored.value(0).toString();
            baseText = stored.value(1).toString();
            if (baseTime.isNull())
                baseTime = QStringLiteral("");
            if (baseText.isNull())
                baseText = QStringLiteral("");
        }
        // Ends the read, so the select is not left open while the upsert changes the same table.
        stored.finish();
    }
    QString time = updatedAt;
    // The written time must be later than the stored one, or the import would look like no change
    // or an older one. With 10:00:05.000 stored and 10:00:03.000 imported, the page gets
    // 10:00:05.001; equal times are moved on in the same way.
    if (!baseTime.isEmpty()) {
        const QDateTime previous = parse_timestamp(baseTime);
        const QDateTime now = parse_timestamp(updatedAt);
        if (previous.isValid() && now.isValid() && previous >= now)
            time = format_timestamp(previous.addMSecs(1));
    }

    QSqlQuery& query = m_upsert;
    query.bindValue(0, pageId);
    // Without this a null id would be stored as NULL instead of an empty text; the markdown below
    // is treated alike.
    query.bindValue(1, notebookId.isNull() ? QStringLiteral("") : notebookId);
    query.bindValue(2, normalize_title(title));
    query.bindValue(3, normalize_parent_id(parentId));
    query.bindValue(4, markdown.isNull() ? QStringLiteral("") : markdown);
    query.bindValue(5, depth);
    query.bindValue(6, sortOrder);
    query.bindValue(7, time);
    QString failure;
    const bool ok = exec_checked(query, &failure);
    query.finish();
    if (!ok) {
        if (error)
            *error = failure;
        return false;
    }
    // Stays without a value when the text is the same, so a changed title or position is journaled
    // without a text. Null and empty strings compare equal, so an empty import over an empty page
    // is no text change.
    std::optional<QString> changed;
    if (markdown != baseText)
        changed = markdown.isNull() ? QStringLiteral("") : markdown;
    if (!m_journal.mark(pageId, baseTime, baseText, time, changed, &failure)) {
        if (error)
            *error = failure;
        return false;
    }
    return true;
}

namespace {

// Handed out by reference, so the setter and the readers share one function object, which is
// created on first use.
std::function<bool(const QString&)>& read_failure_for_tests()
{
    static std::function<bool(const QString&)> fails;
    return fails;
}

} // namespace

void set_import_read_failure_for_tests(std::function<bool(const QString&)> fails)
{
    read_failure_for_tests() = std::move(fails);
}

// No value means the file could not be read; an empty file gives an empty array. The measured size
// is read into one allocation first, then the loop below goes on to the real end of the file.
std::optional<QByteArray> read_whole_file(const QString& path)
{
    if (const auto& fails = read_failure_for_tests(); fails && fails(path))
        return std::nullopt;
    // Unbuffered: Qt's buffer would copy every byte once more.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    QByteArray bytes;
    const qint64 size = file.size();
    if (size > 0) {
        // One read may return fewer bytes than asked for, hence the loop. If the file shrank from
        // 1000 to 900 bytes meanwhile, the read of 0 ends it and the array is cut to 900.
        bytes.resize(size);
        qint64 got = 0;
        while (got < size) {
            const qint64 n = file.read(bytes.data() + got, size - got);
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            got += n;
        }
        bytes.truncate(got);
    }
    // Whatever the file gained since it was measured.
    char chunk[16384];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    // A read of 0 bytes ends both loops, so the file's own error state is asked before the bytes
    // count as complete.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

namespace {

// Serves both reading and checking, so the two agree on what counts as a page. An unknown format
// and a failed read return the result with its initial outcome.
ImportPageFile import_page_file(const QString& path, const QString& format, bool keepText, bool keepLineEnds)
{
    ImportPageFile result;
    if (format != QLatin1String(export_format_markdown) && format != QLatin1String(export_format_html))
        return result;
    const bool markdown = format == QLatin1String(export_format_markdown);
    if (markdown && !keepText) {
        // Any bytes read make markdown text: reading them all is the check,
        // and nothing needs to be kept.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return result;
        char chunk[65536];
        qint64 n = 0;
        // The bytes are dropped on purpose. The loop ends with 0 at the end of the file or a
        // negative number on failure, which the next test tells apart.
        while ((n = file.read(chunk, sizeof chunk)) > 0) {
        }
        if (n == 0 && file.error() == QFileDevice::NoError)
            result.outcome = ImportPageFile::Outcome::Text;
        return result;
    }
    std::optional<QByteArray> bytes = read_whole_file(path);
    if (!bytes)
        return result;
    // Text mode would drop every CR; only the CR of a CR LF pair goes.
    if (!keepLineEnds && bytes->contains('\r'))
        bytes->replace("\r\n", "\n");
    // Bytes that are not valid UTF-8 become replacement characters instead of an error, which is
    // why the markdown check needs no decoding.
    const QString text = QString::fromUtf8(*bytes);
    if (markdown) {
        result.outcome = ImportPageFile::Outcome::Text;
        // An empty file is a page with empty text, so the text must not be null.
        result.text = text.isNull() ? QStringLiteral("") : text;
        return result;
    }
    const std::optional<QString> embedded = extract_embedded_markdown_from_vorn_html(text);
    if (!embedded) {
        result.outcome = ImportPageFile::Outcome::HtmlWithoutMarkdown;
        return result;
    }
    result.outcome = ImportPageFile::Outcome::Text;
    // A check still has to extract the text to learn whether there is one; it just does not hand
    // it back.
    if (keepText)
        result.text = *embedded;
    return result;
}

} // namespace

ImportPageFile read_import_page_file(const QString& path, const QString& format, bool keepLineEnds)
{
    return import_page_file(path, format, true, keepLineEnds);
}

// Line ends do not affect the outcome and the text is dropped, so both flags are false.
ImportPageFile::Outcome check_import_page_file(const QString& path, const QString& format)
{
    return import_page_file(path, format, false, false).outcome;
}

qint64 page_text_limit(const QSqlDatabase& db)
{
    // SQLite's own default when the connection cannot be asked.
    qint64 limit = 1000000000;
    // A new limit of -1 makes sqlite3_limit return the current one without changing it.
    if (sqlite3* handle = sqlite_handle(db))
        limit = sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, -1);
    return limit;
}

// The C locale keeps the text the same on every system. 1000000000 bytes become "954 MiB".
QString format_byte_limit(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 0, QLocale::DataSizeIecFormat);
}

// The text "Copy failed" with the reason " disk full " gives "Copy failed: disk full"; a blank
// reason adds no colon.
QString with_store_reason(const QString& text, const QString& reason)
{
    const QString trimmed = reason.trimmed();
    return trimmed.isEmpty() ? text : text + QStringLiteral(": ") + trimmed;
}

QString page_file_too_large_text(const QString& name, qint64 limit)
{
    // Both values go into one arg() call, so a "%2" inside the file name is not taken for a
    // placeholder.
    return QStringLiteral("Import failed: page file %1 is larger than %2, the most one page can hold")
        .arg(name, format_byte_limit(limit));
}

// Data goes to QSaveFile's temporary file and reaches the target at commit(), so each failure
// leaves an existing target as it was. `error` is filled for WriteFailed; the other outcomes speak
// for themselves.
CopyOutcome copy_file_streaming(const QString& source, const QString& target, qint64 limit, QString* error)
{
    const QFileInfo info(source);
    if (!info.isFile())
        return CopyOutcome::Unreadable;
    if (const auto& fails = read_failure_for_tests(); fails && fails(source))
        return CopyOutcome::Unreadable;
    // A file of exactly `limit` bytes is accepted. Testing the size first avoids copying a large
    // file just to refuse it.
    if (info.size() > limit)
        return CopyOutcome::TooLarge;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return CopyOutcome::Unreadable;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return CopyOutcome::WriteFailed;
    }
    // The buffer is reused for each round, so memory use does not grow with the file. It needs no
    // clearing, since only the bytes just read are written.
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            out.cancelWriting();
            return CopyOutcome::Unreadable;
        }
        if (n == 0)
            break;
        total += n;
        // The file may have grown since it was measured.
        if (total > limit) {
            out.cancelWriting();
            return CopyOutcome::TooLarge;
        }
        if (out.write(buffer.constData(), n) != n) {
            if (error)
                *error = out.errorString();
            out.cancelWriting();
            return CopyOutcome::WriteFailed;
        }
    }
    // An empty source is reported as its own outcome and leaves no target file behind.
    if (total == 0) {
        out.cancelWriting();
        return CopyOutcome::Empty;
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return CopyOutcome::WriteFailed;
    }
    return CopyOutcome::Copied;
}

namespace {

// remove_stale_import_staging() finds left-over folders by this prefix and reads the process id
// right after it, so it must change together with ensureFolder().
constexpr QLatin1StringView kStagingPrefix(".import-");
// Inside a staging folder: the staged files, and the list of those placed
// before the commit (ids hold no "/", so neither name can be an id).
constexpr QLatin1StringView kStagedFiles("files");
constexpr QLatin1StringView kPlacedList("placed");

std::function<void(const char*)>& stage_hook()
{
    static std::function<void(const char*)> hook;
    return hook;
}

// A full run passes "staging" after the first staged file, then "placing", "placed" and
// "committed". With nothing staged, "staging" and "placed" are left out.
void reached(const char* stage)
{
    if (const auto& hook = stage_hook())
        hook(stage);
}

// Source and target have to be on one file system for a rename; the staging folder lies inside the
// attachments folder for that reason. The paths go over as UTF-16, so names outside the local code
// page survive on Windows.
bool rename_replacing(const QString& from, const QString& to, QString* reason)
{
    std::error_code failure;
    // Replaces a file of that name without a window in which there is none.
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            failure);
    if (failure && reason)
        *reason = QString::fromStdString(failure.message());
    return !failure;
}

// Ids of zero or less are refused first, because kill() would take them for process groups.
bool process_is_running(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true;
#ifdef Q_OS_UNIX
    // Signal 0 sends nothing and just tests for the process. EPERM means that it exists but
    // belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
    // Without a cheap test, only our own folders count as in use.
    return false;
#endif
}

} // namespace

void set_import_stage_hook_for_tests(std::function<void(const char*)> hook)
{
    stage_hook() = std::move(hook);
}

// An import that ends early, on whatever path, thereby takes back its placed files and its folder.
// After moveIntoPlace() there is nothing left to do.
AttachmentStaging::~AttachmentStaging()
{
    discard();
}

// Runs on the first staged file, so an import without attachments creates no folder. m_folder is
// set once the folder exists, and the other methods take an empty m_folder to mean that nothing
// was staged.
bool AttachmentStaging::ensureFolder(QString* error)
{
    if (!m_folder.isEmpty())
        return true;
    const QString attachments = resolve_attachments_dir();
    // Gives a name such as ".import-4321-7ffe10": the process id, by which a later start tells
    // whether the owner still runs, and this object's address, which keeps two stagings alive in
    // one process apart.
    const QString folder = attachments + QLatin1Char('/') + kStagingPrefix
        + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
        + QString::number(quintptr(this), 16);
    if (!QFileInfo(attachments).isDir() || !QDir().mkpath(folder + QLatin1Char('/') + kStagedFiles)) {
        if (error)
            *error = QStringLiteral("could not create a folder in ") + attachments;
        return false;
    }
    m_folder = folder;
    return true;
}

// The file is copied under its id into the staging folder, and the store's own files stay
// untouched. An id is remembered only after a full copy, so the later steps do not look for files
// that are not there.
CopyOutcome AttachmentStaging::stage(const QString& source, const QString& id, qint64 limit, QString* error)
{
    if (!ensureFolder(error))
        return CopyOutcome::WriteFailed;
    const CopyOutcome outcome =
        copy_file_streaming(source, m_folder + QLatin1Char('/') + kStagedFiles + QLatin1Char('/') + id, limit, error);
    if (outcome == CopyOutcome::Copied) {
        m_ids.append(id);
        m_keys.insert(attachment_file_key(id));
        if (m_ids.size() == 1)
            reached("staging");
    }
    return outcome;
}

// To be called after staging and before the rows are committed. It moves the files whose place is
// free; one that would replace an existing file waits for moveIntoPlace(), because discard() could
// not bring the old content back. With a, b and c staged and b already on disk, a and c move, and
// m_ids keeps b.
bool AttachmentStaging::placeNew(QString* error)
{
    reached("placing");
    if (m_folder.isEmpty())
        return true;
    QStringList free;
    // Which places are free is decided once. Asking the disk again in the loop below could move a
    // file that the written list does not name.
    QSet<QString> freeIds;
    for (const QString& id : std::as_const(m_ids)) {
        const QString target = attachment_file_path_for_id(id);
        if (!target.isEmpty() && !QFileInfo::exists(target)) {
            free.append(id);
            freeIds.insert(id);
        }
    }
    // The list is on disk before the first file moves: whatever a crash
    // leaves in place, the next open knows it.
    QSaveFile list(m_folder + QLatin1Char('/') + kPlacedList);
    if (!list.open(QIODevice::WriteOnly) || list.write(free.join(QLatin1Char('\n')).toUtf8()) < 0 || !list.commit()) {
        if (error)
            *error = QStringLiteral("could not write in %1: %2").arg(m_folder, list.errorString());
        return false;
    }
    QStringList waiting;
    for (const QString& id : std::as_const(m_ids)) {
        if (!freeIds.contains(id)) {
            waiting.append(id);
            continue;
        }
        // On a failure here the files already moved are in m_placed and m_ids is unchanged, so
        // discard() can undo the whole step.
        QString reason;
        if (!rename_replacing(m_folder + QLatin1Char('/') + kStagedFiles + QLatin1Char('/') + id,
                              attachment_file_path_for_id(id), &reason)) {
            if (error)
                *error = QStringLiteral("could not move attachment %1 into place: %2").arg(id, reason);
            return false;
        }
        // Noted right after its rename, so discard() deletes files this object moved and no
        // others.
        m_placed.append(id);
    }
    m_ids = waiting;
    reached("placed");
    return true;
}

// To be called once the commit succeeded. It moves the files that replace existing ones. The rows
// can no longer be taken back, so one failed file does not stop the rest; `error` keeps the first
// reason and the result is false.
bool AttachmentStaging::moveIntoPlace(QString* error)
{
    // The rows are committed: what was placed belongs to the store now.
    m_placed.clear();
    reached("committed");
    if (m_folder.isEmpty())
        return true;
    bool ok = true;
    for (const QString& id : std::as_const(m_ids)) {
        const QString target = attachment_file_path_for_id(id);
        QString reason;
        if (target.isEmpty()
            || !rename_replacing(m_folder + QLatin1Char('/') + kStagedFiles + QLatin1Char('/') + id, target, &reason)) {
            ok = false;
            if (error && error->isEmpty())
                *error = QStringLiteral("could not move attachment %1 into place: %2").arg(id, reason);
        }
    }
    // m_placed is empty by now, so this removes the staging folder and no attachment.
    discard();
    return ok;
}

// Undoes everything up to the commit: files put into free places are deleted, and staged ones go
// with the folder. The members are cleared, so a second call, such as the destructor's, does
// nothing.
void AttachmentStaging::discard()
{
    for (const QString& id : std::as_const(m_placed)) {
        const QString target = attachment_file_path_for_id(id);
        if (!target.isEmpty())
            QFile::remove(target);
    }
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
    m_folder.clear();
    m_ids.clear();
    m_placed.clear();
    m_keys.clear();
}

// Cleans up after imports whose process ended midway. `stored` tells whether the store knows an
// attachment id: a placed file it knows was committed and stays, any other is deleted. Folders of
// running processes, this one included, are left alone.
void remove_stale_import_staging(const std::function<bool(const QString&)>& stored)
{
    const QString attachments = attachments_dir_path();
    const QDir dir(attachments);
    if (!dir.exists())
        return;
    const QStringList folders =
        dir.entryList(QStringList{QString(kStagingPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        // ".import-<pid>-<n>"
        const QString rest = name.mid(kStagingPrefix.size());
        bool isNumber = false;
        // ".import-4321-7ffe10" gives 4321. A name without a number there has no owner to ask
        // about and counts as left over.
        const qint64 pid = rest.left(rest.indexOf(QLatin1Char('-'))).toLongLong(&isNumber);
        if (isNumber && process_is_running(pid))
            continue;
        const QString folder = dir.filePath(name);
        QFile list(folder + QLatin1Char('/') + kPlacedList);
        // Without a list the import stopped before any file was moved, so removing the folder is
        // enough.
        if (list.open(QIODevice::ReadOnly)) {
            const QStringList placed =
                QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            list.close();
            for (const QString& id : placed) {
                if (stored(id))
                    continue;
                const QString target = attachment_file_path_for_id(id);
                if (!target.isEmpty())
                    QFile::remove(target);
            }
        }
        // The folder goes last because it holds the list: if the cleanup is cut short before this,
        // the next run can repeat it.
        if (QDir(folder).removeRecursively())
            qCInfo(lcDataStore).noquote() << "DataStore: removed the staging folder of an interrupted import:" << name;
        else
            qCWarning(lcDataStore).noquote() << "DataStore: could not remove the staging folder" << folder;
    }
}

// With "Plan" and "Plan (2)" in use, "Plan" becomes "Plan (3)". Case counts in the comparison. The
// result is not added to `used`; a caller that names several items has to do so.
QString unique_title(const QString& title, const QSet<QString>& used)
{
    if (!used.contains(title))
        return title;
    for (qint64 n = 2;; ++n) {
        // Built by concatenation: a "%1" inside the title is text.
        const QString candidate = title + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        if (!used.contains(candidate))
            return candidate;
    }
}

QString unique_notebook_name_for_import(const QString& name, const QSet<QString>& used)
{
    // Normalized before the comparison, so the name that is tested is the one returned.
    return unique_title(normalize_notebook_name(name), used);
}

// "0012-My-Page-1a2b3c4d" gives the title "My-Page" and the sort order 12: the middle group takes
// as much as it can, so dashes inside the title stay. A stem of another shape is the title as it
// is, with order 0.
QVariantMap parse_legacy_page_file_stem(const QString& stem)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-(.+)-([0-9A-Fa-f]{8})$"));
    const QRegularExpressionMatch m = pattern.match(stem);
    QVariantMap result;
    if (m.hasMatch()) {
        result.insert(QStringLiteral("title"), m.captured(2).trimmed());
        result.insert(QStringLiteral("sortOrder"), m.captured(1).toInt());
    } else {
        result.insert(QStringLiteral("title"), stem.trimmed());
        result.insert(QStringLiteral("sortOrder"), 0);
    }
    return result;
}

QString normalize_imported_title_from_filename(const QString& stem)
{
    QString title = parse_legacy_page_file_stem(stem).value(QStringLiteral("title")).toString();
    // "0003-Shopping_List-00ff00ff" becomes "Shopping List". The second trim is for underscores at
    // the ends, which have just turned into spaces.
    if (title.contains(QLatin1Char('_')))
        title = title.replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    return title;
}

// Expects the suffix without its dot: " PNG " gives "image/png", while ".png" falls through to the
// general type.
QString mime_from_extension(const QString& suffix)
{
    const QString s = suffix.trimmed().toLower();
    if (s == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (s == QLatin1String("jpg") || s == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (s == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (s == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (s == QLatin1String("bmp"))
        return QStringLiteral("image/bmp");
    if (s == QLatin1String("svg"))
        return QStringLiteral("image/svg+xml");
    return QStringLiteral("application/octet-stream");
}

// Works on the text alone and returns a null string for a refused path. "images\a.png" becomes
// root + "/images/a.png", while "a/../../b" cleans to "../b" and is refused. Links on disk are not
// looked at here; that is the part of ImportFileGuard and the is_readable_file_inside functions.
QString safe_resolve_export_relative_path(const QString& root, const QString& relativePath)
{
    if (relativePath.isEmpty())
        return {};
    // Rooted forms are refused before cleaning, which would fold "C:" away.
    const QString raw = relativePath;
    if (raw.startsWith(QLatin1Char('/')) || raw.startsWith(QLatin1Char('\\')))
        return {};
    if (raw.size() >= 2 && raw.at(1) == QLatin1Char(':') && raw.at(0).isLetter())
        return {};
    QString unified = raw;
    // Backslashes count as separators on every system, so "..\x" is recognized as leaving the root
    // on Unix too.
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString cleaned = QDir::cleanPath(unified);
    if (cleaned.isEmpty() || cleaned.startsWith(QLatin1Char('/')))
        return {};
    // Cleaning can bring a drive to the front: "./C:/x" passes the first test and turns into
    // "C:/x".
    if (cleaned.size() >= 2 && cleaned.at(1) == QLatin1Char(':') && cleaned.at(0).isLetter())
        return {};
    // Compared with the slash, so a name that merely begins with two dots, such as "..notes",
    // stays allowed.
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")))
        return {};
    if (cleaned == QLatin1String("."))
        return root;
    return root + QLatin1Char('/') + cleaned;
}

// Compares plain ASCII ranges because QChar's letter test would let in letters of other scripts.
// Dots, slashes and spaces fail, so an id cannot form a path.
bool is_safe_import_id(const QString& id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
            || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

QString canonical_import_root(const QString& root)
{
    // Empty when the folder does not exist, which the callers take as a reason to refuse each
    // file.
    return QFileInfo(root).canonicalFilePath();
}

// `realRoot` must come from canonical_import_root(), because a root that still holds a link would
// not match the file's resolved path.
bool is_readable_file_inside_real_root(const QString& path, const QString& realRoot)
{
    if (realRoot.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    // Both sides canonical: no link and no ".." is left, so the prefix
    // decides.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isFile())
        return false;
    // The closing slash keeps a sibling out: "/data/exp" must not match "/data/export/a.md". A
    // root that is "/" already ends in one.
    const QString prefix = realRoot.endsWith(QLatin1Char('/')) ? realRoot : realRoot + QLatin1Char('/');
    return real.startsWith(prefix);
}

// Resolves the root once for all later allows() calls. If that fails, m_prefix stays empty and
// allows() refuses every file.
ImportFileGuard::ImportFileGuard(const QString& root)
{
    const QString real = canonical_import_root(root);
    if (!real.isEmpty())
        m_prefix = real.endsWith(QLatin1Char('/')) ? real : real + QLatin1Char('/');
}

// Gives the same kind of answer as is_readable_file_inside_real_root() with fewer disk lookups:
// 500 plain files in one folder need its real path once. The cached paths last as long as the
// guard.
bool ImportFileGuard::allows(const QFileInfo& info)
{
    if (m_prefix.isEmpty() || !info.exists() || !info.isFile())
        return false;
    QString real;
    if (info.isSymLink()) {
        real = info.canonicalFilePath();
        if (real.isEmpty() || !QFileInfo(real).isFile())
            return false;
    } else {
        // Not a link itself: its real path is its folder's real path and
        // its own name, and a folder's is found once for all its files.
        const QString folder = info.absolutePath();
        auto found = m_realFolders.constFind(folder);
        if (found == m_realFolders.cend())
            found = m_realFolders.insert(folder, QFileInfo(folder).canonicalFilePath());
        // The cache also keeps an empty path for a folder that could not be resolved, and its
        // files are refused.
        if (found->isEmpty())
            return false;
        real = found->endsWith(QLatin1Char('/')) ? *found + info.fileName()
                                                 : *found + QLatin1Char('/') + info.fileName();
    }
    return real.startsWith(m_prefix);
}

bool is_readable_file_inside(const QString& path, const QString& root)
{
    // Resolves the root anew on each call, so for many files ImportFileGuard is the cheaper way.
    return is_readable_file_inside_real_root(path, canonical_import_root(root));
}

} // namespace vorn::ui
