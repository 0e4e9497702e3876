// Database file operations of the data settings: reset, move, open and
// create, and the folder helpers of its pickers.

#include "DataStore.h"

#include "datastore_shared.h"
#include "page_store_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace vorn::ui {

namespace {

constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr const char* kCopySuffixes[] = {"", "-wal", "-shm", "-journal"};

bool environment_sets_database_path()
{
    return qEnvironmentVariableIsSet("VORN_DB_PATH");
}

bool environment_sets_attachments_dir()
{
    return qEnvironmentVariableIsSet("VORN_ATTACHMENTS_DIR");
}

bool same_folder(const QString& a, const QString& b)
{
    return QDir::cleanPath(a) == QDir::cleanPath(b) || same_existing_path(a, b);
}

QStringList attachment_names_from(QSqlDatabase& db)
{
    QStringList names;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, file_name FROM attachments"))
        && !query.exec(QStringLiteral("SELECT id, id FROM attachments")))
        return names;
    while (query.next()) {
        const QString fileName = query.value(1).toString();
        names.append(fileName.isEmpty() ? query.value(0).toString() : fileName);
    }
    return names;
}

// Copies an open file from its start into `target`, whole or not at all.
bool copy_open_file(QFile& source, const QString& target)
{
    if (!source.seek(0))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    if (source.error() != QFileDevice::NoError) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    // The copy is as private as the file it copies.
    QFile::setPermissions(target, source.permissions());
    return true;
}

// Whether the file opens as a database whose structure checks out.
bool database_file_is_sound(const QString& path)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("vorn_datastore_check_%1").arg(++counter);
    bool sound = false;
    {
        QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        probe.setDatabaseName(path);
        if (probe.open()) {
            QSqlQuery check(probe);
            sound = check.exec(QStringLiteral("PRAGMA quick_check")) && check.next()
                && check.value(0).toString() == QLatin1String("ok");
        }
        probe.close();
    }
    QSqlDatabase::removeDatabase(name);
    return sound;
}

// Inside the move's transaction on the old file: every table of it refuses
// writes from then on. A process that still has the file open after it is
// removed would otherwise write on into the write-ahead log of a file no one
// reads, told its writes succeeded; the rollback journal noticed the removed
// file, the log does not.
bool refuse_writes_to_moved_file(QSqlDatabase& db, QString* failure)
{
    QStringList tables;
    {
        // The shadow tables of a virtual table are written only through it,
        // and it through the triggers of its own table.
        QSqlQuery list(db);
        if (!list.exec(QStringLiteral(
                "SELECT name FROM sqlite_master t WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                "AND sql NOT LIKE 'CREATE VIRTUAL%' AND NOT EXISTS (SELECT 1 FROM sqlite_master v "
                "WHERE v.type = 'table' AND v.sql LIKE 'CREATE VIRTUAL%' AND t.name LIKE v.name || '\\_%' "
                "ESCAPE '\\')"))) {
            *failure = sql_error_text(list.lastError());
            return false;
        }
        while (list.next())
            tables.append(list.value(0).toString());
    }
    auto quoted = [](QString name) {
        return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    };
    QSqlQuery create(db);
    for (const QString& table : std::as_const(tables)) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            const QString trigger =
                quoted(QStringLiteral("moved_%1_%2").arg(QString::fromLatin1(event).toLower(), table));
            if (!create.exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 BEGIN SELECT RAISE(ABORT, '%4'); END")
                                 .arg(trigger, QLatin1String(event), quoted(table),
                                      QLatin1String(DataStore::databaseMovedMessage)))) {
                *failure = sql_error_text(create.lastError());
                return false;
            }
        }
    }
    return true;
}

} // namespace

QStringList DataStore::ownedAttachmentFiles()
{
    if (m_ready)
        return attachment_names_from(m_db);
    const QString path = resolve_database_path();
    if (!QFileInfo(path).isFile())
        return {};
    // Not open (for example after a failed open): read the table through a
    // connection of our own, without touching the store's.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("vorn_datastore_reset_%1").arg(++counter);
    QStringList names;
    {
        QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        probe.setDatabaseName(path);
        probe.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (probe.open())
            names = attachment_names_from(probe);
        probe.close();
    }
    QSqlDatabase::removeDatabase(name);
    return names;
}

bool DataStore::resetDatabase()
{
    qCDebug(lcDataStore) << "DataStore: Resetting database...";
    const QVariantList devices = getPairedDevices();
    const QStringList attachmentNames = ownedAttachmentFiles();

    m_saveStatements.reset();
    m_pageApplyStatements.reset();
    if (m_db.isOpen())
        m_db.close();
    m_ready = false;

    const QString path = resolve_database_path();
    if (QFileInfo::exists(path)) {
        if (!QFile::remove(path)) {
            qCWarning(lcDataStore) << "DataStore: Failed to remove database file";
            emit error(QStringLiteral("Failed to remove database file"));
            return false;
        }
        qCDebug(lcDataStore) << "DataStore: Database file removed";
    }
    for (const char* suffix : kCompanionSuffixes)
        QFile::remove(path + QLatin1String(suffix));

    // Only the files the database named: the folder may be shared with other
    // files (VORN_ATTACHMENTS_DIR can point anywhere).
    const QString attachmentsDir = resolve_attachments_dir();
    for (const QString& name : attachmentNames) {
        const QString file = attachment_file_path_for_id(name);
        if (!file.isEmpty())
            QFile::remove(file);
    }
    QDir().rmdir(attachmentsDir);

    if (!initialize()) {
        qCWarning(lcDataStore) << "DataStore: Failed to reinitialize database after reset";
        return false;
    }

    for (const QVariant& entry : devices) {
        const QVariantMap device = entry.toMap();
        const QString deviceId = device.value(QStringLiteral("deviceId")).toString().trimmed();
        const QString deviceName = device.value(QStringLiteral("deviceName")).toString().trimmed();
        const QString workspace = device.value(QStringLiteral("workspaceName")).toString().trimmed();
        if (deviceId.isEmpty() || workspace.isEmpty())
            continue;
        // The pin goes with the row: without it the device would no longer be trusted.
        savePairedDevice(deviceId, deviceName.isEmpty() ? QStringLiteral("Paired device") : deviceName, workspace,
                         device.value(QStringLiteral("publicKey")).toString());
        const QString host = device.value(QStringLiteral("host")).toString().trimmed();
        const int port = device.value(QStringLiteral("port")).toInt();
        const QString lastSeenHost = device.value(QStringLiteral("lastSeenHost")).toString().trimmed();
        const int lastSeenPort = device.value(QStringLiteral("lastSeenPort")).toInt();
        if (!host.isEmpty() && port > 0)
            setPairedDevicePreferredEndpoint(deviceId, host, port);
        else if (!lastSeenHost.isEmpty() && lastSeenPort > 0)
            updatePairedDeviceEndpoint(deviceId, lastSeenHost, lastSeenPort);
    }

    qCDebug(lcDataStore) << "DataStore: Database reset complete";
    emit databasePathChanged();
    emit schemaVersionChanged();
    emit pairedDevicesChanged();
    emit pagesChanged();
    return true;
}

bool DataStore::moveDatabaseToFolder(const QUrl& folder)
{
    auto fail = [this](const char* message) {
        emit error(QString::fromLatin1(message));
        return false;
    };
    if (environment_sets_database_path())
        return fail("Move database failed: VORN_DB_PATH is set (path is controlled by environment)");
    if (!m_ready)
        return fail("Move database failed: database not initialized");
    if (!folder.isValid() || !folder.isLocalFile())
        return fail("Move database failed: destination must be a local folder");
    const QString destination = QFileInfo(folder.toLocalFile()).absoluteFilePath();
    if (destination.isEmpty())
        return fail("Move database failed: invalid destination folder");
    const QString oldAttachments = resolve_attachments_dir();
    // Copying the attachments into a folder inside themselves would never end,
    // and deleting the old folder afterwards would delete the database.
    if (path_is_inside(destination, oldAttachments))
        return fail("Move database failed: destination is inside the attachments folder");
    if (!QDir().mkpath(destination))
        return fail("Move database failed: could not create destination folder");

    const QString oldPath = QFileInfo(m_openPath).absoluteFilePath();
    const QString newPath = QFileInfo(QDir(destination).filePath(QStringLiteral("vorn.db"))).absoluteFilePath();
    if (oldPath.isEmpty() || newPath.isEmpty())
        return fail("Move database failed: invalid database path");
    // The same file reached another way (a symlink, "..", another letter case
    // on a file system that ignores it) is no move at all.
    if (QDir::cleanPath(newPath) == QDir::cleanPath(oldPath) || same_existing_path(newPath, oldPath))
        return true;
    if (QFileInfo::exists(newPath))
        return fail("Move database failed: destination already contains vorn.db");

    const QString newAttachments = QDir(destination).filePath(QStringLiteral("attachments"));
    const bool attachmentsFollow = !environment_sets_attachments_dir() && !same_folder(oldAttachments, newAttachments);

    // Copied and removed under an exclusive lock; the store stays on the old
    // file until that has succeeded.
    if (!moveDatabaseFileLocked(oldPath, newPath, oldAttachments, newAttachments, attachmentsFollow))
        return false;

    releaseConnection();
    m_ready = false;
    set_database_path_override_in_settings(newPath);
    if (!initialize()) {
        // The old file is gone and the copy was checked before it went: the
        // setting keeps naming the copy, so the next open tries it again.
        emit error(QStringLiteral("Move database failed: could not open database at new location"));
        return false;
    }

    if (!environment_sets_attachments_dir()) {
        const QString besideOld = QFileInfo(oldPath).absolutePath() + QStringLiteral("/attachments");
        if (same_folder(oldAttachments, besideOld) && attachmentsFollow
            && !path_is_inside(newAttachments, oldAttachments) && !path_is_inside(newPath, oldAttachments))
            QDir(oldAttachments).removeRecursively();
    }

    emit databasePathChanged();
    emit schemaVersionChanged();
    emit notebooksChanged();
    emit pagesChanged();
    emit attachmentsChanged();
    return true;
}

bool DataStore::moveDatabaseFileLocked(const QString& oldPath, const QString& newPath, const QString& oldAttachments,
                                       const QString& newAttachments, bool attachmentsFollow)
{
    auto fail = [this](const QString& message) {
        emit error(message);
        return false;
    };

    // The old file is read through descriptors opened before the lock and
    // closed only after it is released: on POSIX, closing any descriptor of
    // a file drops every lock this process holds on it.
    QFile mainFile(oldPath);
    if (!mainFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Move database failed: could not copy database files"));
    // The log is opened whatever its size: one still empty now may take
    // another process's commit while the lock below waits for it.
    QFile walFile(oldPath + QStringLiteral("-wal"));
    const bool walOpen = walFile.exists() && walFile.open(QIODevice::ReadOnly);

    // No other connection reads or writes while this is held, so the copy
    // holds every change another process reported done, and none can follow
    // it into the old file: once it is removed, SQLite refuses their writes.
    QSqlQuery lock(m_db);
    if (!lock.exec(QStringLiteral("BEGIN EXCLUSIVE")))
        return fail(QStringLiteral("Move database failed: the database is in use: ") + sql_error_text(lock.lastError()));
    lock.finish();
    auto unlock = qScopeGuard([this] { m_db.rollback(); });

    const bool hasWal = walOpen && walFile.size() > 0;
    if (!copy_open_file(mainFile, newPath) || (hasWal && !copy_open_file(walFile, newPath + QStringLiteral("-wal"))))
        return fail(QStringLiteral("Move database failed: could not copy database files"));
    if (attachmentsFollow && (!make_private_dirs(newAttachments) || !copy_dir_recursive(oldAttachments, newAttachments)))
        return fail(QStringLiteral("Move database failed: could not copy attachments"));
    if (!database_file_is_sound(newPath)) {
        for (const char* suffix : kCopySuffixes)
            QFile::remove(newPath + QLatin1String(suffix));
        return fail(QStringLiteral("Move database failed: could not open database at new location"));
    }
    QString refused;
    if (!refuse_writes_to_moved_file(m_db, &refused)) {
        for (const char* suffix : kCopySuffixes)
            QFile::remove(newPath + QLatin1String(suffix));
        return fail(QStringLiteral("Move database failed: the database is in use: ") + refused);
    }

    if (!QFile::remove(oldPath)) {
        // Left in place, the old file would take writes that no one reads.
        for (const char* suffix : kCopySuffixes)
            QFile::remove(newPath + QLatin1String(suffix));
        return fail(QStringLiteral("Move database failed: could not remove the old database file"));
    }
    for (const char* suffix : kCompanionSuffixes) {
        if (!same_existing_path(oldPath + QLatin1String(suffix), newPath + QLatin1String(suffix)))
            QFile::remove(oldPath + QLatin1String(suffix));
    }
    // Committed into the removed file, which those that still have it open
    // share: their next write is refused.
    unlock.dismiss();
    if (!m_db.commit())
        qCWarning(lcDataStore) << "DataStore: the old database file was left open to writes:"
                               << m_db.lastError().text();
    return true;
}

// Opens the file at `path` as the store's database and remembers it; on
// failure the previous database is remembered and opened again.
bool DataStore::switchDatabaseTo(const QString& path)
{
    const QString rememberedOverride = database_path_override_from_settings();
    const QString rememberedPath = resolve_database_path();
    closeDatabase();
    set_database_path_override_in_settings(path);
    if (!initialize()) {
        set_database_path_override_in_settings(rememberedOverride);
        initialize();
        return false;
    }
    if (resolve_database_path() != rememberedPath)
        emit databasePathChanged();
    emit schemaVersionChanged();
    emit notebooksChanged();
    emit pagesChanged();
    emit attachmentsChanged();
    return true;
}

bool DataStore::openDatabaseFile(const QUrl& file)
{
    auto fail = [this](const char* message) {
        emit error(QString::fromLatin1(message));
        return false;
    };
    // With a database open, the path the environment pins stays in use.
    // When that one could not be opened, the file the user chose serves in
    // its place for this run, as --db would, and is not remembered.
    const bool pinned = environment_sets_database_path();
    if (pinned && m_ready)
        return fail("Open database failed: VORN_DB_PATH is set (path is controlled by environment)");
    if (!file.isValid() || !file.isLocalFile())
        return fail("Open database failed: file must be a local path");
    const QString path = QFileInfo(file.toLocalFile()).absoluteFilePath();
    if (path.isEmpty())
        return fail("Open database failed: invalid file path");
    const QFileInfo info(path);
    if (!info.exists())
        return fail("Open database failed: file does not exist");
    if (info.isDir())
        return fail("Open database failed: path is a directory");

    if (pinned) {
        const QByteArray pinnedPath = qgetenv("VORN_DB_PATH");
        qputenv("VORN_DB_PATH", path.toLocal8Bit());
        if (!initialize()) {
            qputenv("VORN_DB_PATH", pinnedPath);
            return fail("Open database failed: could not open database");
        }
        emit notebooksChanged();
        emit pagesChanged();
        emit attachmentsChanged();
        return true;
    }
    if (!switchDatabaseTo(path))
        return fail("Open database failed: could not open database");
    return true;
}

bool DataStore::createNewDatabase(const QUrl& folder, const QString& fileName)
{
    auto fail = [this](const char* message) {
        emit error(QString::fromLatin1(message));
        return false;
    };
    if (environment_sets_database_path())
        return fail("Create database failed: VORN_DB_PATH is set (path is controlled by environment)");
    if (!folder.isValid() || !folder.isLocalFile())
        return fail("Create database failed: destination must be a local folder");
    const QString destination = QFileInfo(folder.toLocalFile()).absoluteFilePath();
    if (destination.isEmpty())
        return fail("Create database failed: invalid destination folder");
    if (!QDir().mkpath(destination))
        return fail("Create database failed: could not create destination folder");

    QString name = sanitize_export_component(fileName.trimmed());
    if (name.isEmpty())
        return fail("Create database failed: invalid file name");
    if (!name.contains(QLatin1Char('.')))
        name += QStringLiteral(".db");
    const QString path = QFileInfo(QDir(destination).filePath(name)).absoluteFilePath();
    if (path.isEmpty())
        return fail("Create database failed: invalid file path");
    if (QFileInfo::exists(path))
        return fail("Create database failed: file already exists");

    if (!switchDatabaseTo(path))
        return fail("Create database failed: could not create/open database");
    return true;
}

QUrl DataStore::parentFolder(const QUrl& folder) const
{
    if (!folder.isValid() || !folder.isLocalFile())
        return QUrl::fromLocalFile(QDir::homePath());
    const QString path = QFileInfo(folder.toLocalFile()).absoluteFilePath();
    QDir dir(path);
    if (dir.cdUp())
        return QUrl::fromLocalFile(dir.absolutePath());
    return QUrl::fromLocalFile(path);
}

QUrl DataStore::createFolder(const QUrl& parentFolder, const QString& name)
{
    if (!parentFolder.isValid() || !parentFolder.isLocalFile()) {
        emit error(QStringLiteral("Create folder failed: invalid parent folder"));
        return {};
    }
    const QString parent = QFileInfo(parentFolder.toLocalFile()).absoluteFilePath();
    if (parent.isEmpty() || !QFileInfo(parent).isDir()) {
        emit error(QStringLiteral("Create folder failed: parent folder does not exist"));
        return {};
    }
    const QString folderName = sanitize_export_component(name.trimmed());
    if (folderName.isEmpty() || folderName == QLatin1String(".") || folderName == QLatin1String("..")) {
        emit error(QStringLiteral("Create folder failed: invalid folder name"));
        return {};
    }
    const QString path = QDir(parent).filePath(folderName);
    if (QFileInfo(path).isDir())
        return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (!QDir(parent).mkdir(folderName)) {
        emit error(QStringLiteral("Create folder failed: could not create folder"));
        return {};
    }
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

} // namespace vorn::ui
