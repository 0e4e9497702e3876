// Preferences the store keeps in the settings store, so that they follow
// the user from one database file to the next.

#include "DataStore.h"

#include "datastore_shared.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>

namespace vorn::ui {

namespace {

constexpr auto kStartupModeKey = "ui/startup_mode";
constexpr auto kStartupFixedPageKey = "ui/startup_fixed_page_id";
constexpr auto kLastViewedPageKey = "ui/last_viewed_page_id";
constexpr auto kEditorModeKey = "ui/editor_mode";
constexpr auto kCursorPageKey = "ui/last_viewed_cursor_page_id";
constexpr auto kCursorBlockKey = "ui/last_viewed_cursor_block_index";
constexpr auto kCursorPosKey = "ui/last_viewed_cursor_pos";
constexpr auto kExpansionKey = "ui/page_tree_expansion_state";
constexpr auto kExpansionDefaultName = "default";
constexpr auto kExpansionFolder = "page_tree_expansion_state";
constexpr auto kExpansionFileSuffix = ".json";
constexpr auto kExportFolderKey = "ui/export_last_folder";
constexpr auto kRetentionKey = "sync/deleted_pages_retention";

QVariant read_setting(const char* key, const QVariant& fallback = {})
{
    QSettings settings;
    return settings.value(QLatin1String(key), fallback);
}

// Whether the settings store holds `value` under `key` already. Only the
// scalars these keys take are compared, by the text the file keeps of them.
bool holds_setting(const QSettings& settings, const QString& key, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::Bool:
        break;
    default:
        return false;
    }
    const QVariant stored = settings.value(key);
    return stored.isValid() && stored.toString() == value.toString();
}

// Each write rewrites the whole settings file, so a value already held is
// not written again: the window stores the page it opens and the caret on
// every pause in typing, mostly unchanged.
void write_setting(QSettings& settings, const char* key, const QVariant& value)
{
    const QString name = QLatin1String(key);
    if (!holds_setting(settings, name, value))
        settings.setValue(name, value);
}

void write_setting(const char* key, const QVariant& value)
{
    QSettings settings;
    write_setting(settings, key, value);
}

QVariantMap cleaned_expansion_state(const QVariantMap& state)
{
    QVariantMap cleaned;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        const QString key = it.key().trimmed();
        if (!key.isEmpty())
            cleaned.insert(key, it.value().toBool());
    }
    return cleaned;
}

// A scope's map of a large tree runs to a megabyte. Kept in the settings file
// itself, as earlier versions did, it was read and decoded with every other
// setting before the window's first frame and written again with each of
// them; so it lives in a file of its own, named by the settings value, which
// a cleared settings store therefore forgets as well.

// The last part of a scope's settings key: its digest, or "default".
QString expansion_key_name(const QString& settingsKey)
{
    return settingsKey.section(QLatin1Char('/'), -1);
}

QString expansion_file_name(const QString& keyName)
{
    return keyName + QLatin1String(kExpansionFileSuffix);
}

// Only names the store makes itself become file names.
bool is_expansion_key_name(const QString& name)
{
    if (name == QLatin1String(kExpansionDefaultName))
        return true;
    return name.size() == 64 && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

QString expansion_file_path(const QString& keyName)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1Char('/')
           + QLatin1String(kExpansionFolder) + QLatin1Char('/') + expansion_file_name(keyName);
}

QVariantMap read_expansion_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QVariantMap map;
    // The object lists its keys in order, so each lands at the end.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key().trimmed();
        if (!key.isEmpty())
            map.insert(map.cend(), key, it.value().toBool());
    }
    return map;
}

// The map stored under `settingsKey`: in the file its value names, or, as
// an earlier version left it, the value itself.
QVariantMap read_expansion_state(const QSettings& settings, const QString& settingsKey)
{
    const QVariant stored = settings.value(settingsKey);
    const QString name = expansion_key_name(settingsKey);
    if (stored.typeId() == QMetaType::QString) {
        if (is_expansion_key_name(name) && stored.toString() == expansion_file_name(name))
            return read_expansion_file(expansion_file_path(name));
        return {};
    }
    if (!stored.canConvert<QVariantMap>())
        return {};
    return cleaned_expansion_state(stored.toMap());
}

// The file first, then the settings value naming it: a failed write leaves
// the map stored before.
bool write_expansion_state(QSettings& settings, const QString& settingsKey, const QVariantMap& cleaned)
{
    const QString name = expansion_key_name(settingsKey);
    const QString path = expansion_file_path(name);
    QJsonObject object;
    for (auto it = cleaned.cbegin(); it != cleaned.cend(); ++it)
        object.insert(it.key(), it.value().toBool());
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QSaveFile file(path);
    bool written = is_expansion_key_name(name) && make_private_dirs(QFileInfo(path).absolutePath())
                   && file.open(QIODevice::WriteOnly);
    if (written) {
        // Its page ids are as private as the settings file.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written) {
        qCWarning(lcDataStore).noquote() << "DataStore: page tree expansion state not stored:" << path
                                         << file.errorString();
        return false;
    }
    settings.setValue(settingsKey, expansion_file_name(name));
    return true;
}

// Maps an earlier version kept in the settings file move to files of their
// own, so that the settings file is small again for every scope.
void move_expansion_states_out_of_settings(QSettings& settings)
{
    settings.beginGroup(QLatin1String(kExpansionKey));
    const QStringList names = settings.childKeys();
    settings.endGroup();
    for (const QString& name : names) {
        const QString key = QLatin1String(kExpansionKey) + QLatin1Char('/') + name;
        const QVariant stored = settings.value(key);
        if (is_expansion_key_name(name) && stored.typeId() != QMetaType::QString && stored.canConvert<QVariantMap>())
            write_expansion_state(settings, key, cleaned_expansion_state(stored.toMap()));
    }
}

} // namespace

int startup_page_mode()
{
    return read_setting(kStartupModeKey, 0).toInt() == 1 ? 1 : 0;
}

QString startup_fixed_page_id()
{
    return read_setting(kStartupFixedPageKey).toString();
}

QString last_viewed_page_id()
{
    return read_setting(kLastViewedPageKey).toString();
}

QString last_viewed_cursor_page_id()
{
    return read_setting(kCursorPageKey).toString();
}

int last_viewed_cursor_block_index()
{
    return read_setting(kCursorBlockKey, -1).toInt();
}

int last_viewed_cursor_pos()
{
    return read_setting(kCursorPosKey, -1).toInt();
}

QString page_tree_expansion_settings_key(const QString& clientScope)
{
    const QString scope = clientScope.trimmed();
    if (scope.isEmpty())
        return QLatin1String(kExpansionKey) + QLatin1Char('/') + QLatin1String(kExpansionDefaultName);
    const QByteArray digest = QCryptographicHash::hash(scope.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QLatin1String(kExpansionKey) + QLatin1Char('/') + QString::fromLatin1(digest);
}

QString page_id_from_variant_map(const QVariantMap& map)
{
    const QString pageId = map.value(QStringLiteral("pageId")).toString();
    if (!pageId.isEmpty())
        return pageId;
    return map.value(QStringLiteral("id")).toString();
}

// A page list entry: a page record, or the page's id itself.
QString page_id_from_entry(const QVariant& entry)
{
    if (entry.metaType() == QMetaType::fromType<QString>())
        return entry.toString();
    return page_id_from_variant_map(entry.toMap());
}

QVariantMap startup_cursor_hint(int mode, const QString& startupPageId, const QString& savedPageId,
                                int savedBlockIndex, int savedCursorPos)
{
    if (startupPageId.isEmpty())
        return {};
    int blockIndex = 0;
    int cursorPos = 0;
    if (mode != 1 && !savedPageId.isEmpty() && savedPageId == startupPageId && savedBlockIndex >= 0
        && savedCursorPos >= 0) {
        blockIndex = savedBlockIndex;
        cursorPos = savedCursorPos;
    }
    return {{QStringLiteral("pageId"), startupPageId},
            {QStringLiteral("blockIndex"), blockIndex},
            {QStringLiteral("cursorPos"), cursorPos}};
}

int DataStore::startupPageMode() const
{
    return startup_page_mode();
}

void DataStore::setStartupPageMode(int mode)
{
    write_setting(kStartupModeKey, mode == 1 ? 1 : 0);
}

QString DataStore::startupFixedPageId() const
{
    return startup_fixed_page_id();
}

void DataStore::setStartupFixedPageId(const QString& pageId)
{
    write_setting(kStartupFixedPageKey, pageId);
}

QString DataStore::lastViewedPageId() const
{
    return last_viewed_page_id();
}

void DataStore::setLastViewedPageId(const QString& pageId)
{
    write_setting(kLastViewedPageKey, pageId);
}

QString DataStore::resolveStartupPageId(const QVariantList& pages) const
{
    const QString fixedId = startup_fixed_page_id();
    const QString lastId = last_viewed_page_id();
    const int mode = startup_page_mode();
    if (pages.isEmpty())
        return {};
    QSet<QString> ids;
    for (const QVariant& entry : pages) {
        const QString id = page_id_from_entry(entry);
        if (!id.isEmpty())
            ids.insert(id);
    }
    if (mode == 1 && !fixedId.isEmpty() && ids.contains(fixedId))
        return fixedId;
    if (!lastId.isEmpty() && ids.contains(lastId))
        return lastId;
    return page_id_from_entry(pages.first());
}

int DataStore::editorMode() const
{
    return read_setting(kEditorModeKey, 0).toInt() == 1 ? 1 : 0;
}

void DataStore::setEditorMode(int mode)
{
    write_setting(kEditorModeKey, mode == 1 ? 1 : 0);
}

QVariantMap DataStore::lastViewedCursor() const
{
    return {{QStringLiteral("pageId"), last_viewed_cursor_page_id()},
            {QStringLiteral("blockIndex"), last_viewed_cursor_block_index()},
            {QStringLiteral("cursorPos"), last_viewed_cursor_pos()}};
}

void DataStore::setLastViewedCursor(const QString& pageId, int blockIndex, int cursorPos)
{
    QSettings settings;
    write_setting(settings, kCursorPageKey, pageId);
    write_setting(settings, kCursorBlockKey, blockIndex < 0 ? -1 : blockIndex);
    write_setting(settings, kCursorPosKey, cursorPos < 0 ? -1 : cursorPos);
}

QVariantMap DataStore::resolveStartupCursorHint(const QString& startupPageId) const
{
    return startup_cursor_hint(startup_page_mode(), startupPageId, last_viewed_cursor_page_id(),
                               last_viewed_cursor_block_index(), last_viewed_cursor_pos());
}

QThreadPool* DataStore::settingsWriter()
{
    if (!m_settingsWriter) {
        m_settingsWriter = std::make_unique<QThreadPool>();
        // One thread: writes land in the order they were asked for.
        m_settingsWriter->setMaxThreadCount(1);
    }
    return m_settingsWriter.get();
}

void DataStore::waitForSettingsWrites()
{
    if (m_settingsWriter)
        m_settingsWriter->waitForDone();
}

QVariantMap DataStore::pageTreeExpansionState(const QString& clientScope) const
{
    {
        QMutexLocker lock(&m_pendingExpansionMutex);
        const auto pending = m_pendingExpansion.constFind(page_tree_expansion_settings_key(clientScope));
        if (pending != m_pendingExpansion.constEnd())
            return pending->second;
    }
    return read_expansion_state(QSettings(), page_tree_expansion_settings_key(clientScope));
}

void DataStore::setPageTreeExpansionState(const QString& clientScope, const QVariantMap& state)
{
    const QString key = page_tree_expansion_settings_key(clientScope);
    const QVariantMap cleaned = cleaned_expansion_state(state);
    quint64 write = 0;
    {
        QMutexLocker lock(&m_pendingExpansionMutex);
        write = ++m_expansionWrites;
        m_pendingExpansion.insert(key, {write, cleaned});
    }
    settingsWriter()->start([this, key, cleaned, write] {
        {
            QSettings settings;
            if (write_expansion_state(settings, key, cleaned))
                move_expansion_states_out_of_settings(settings);
            settings.sync();
        }
        // The file has it now, unless a later write of the key is still on its way.
        QMutexLocker lock(&m_pendingExpansionMutex);
        const auto pending = m_pendingExpansion.constFind(key);
        if (pending != m_pendingExpansion.constEnd() && pending->first == write)
            m_pendingExpansion.erase(pending);
    });
}

QUrl DataStore::exportLastFolder() const
{
    const QString folder = read_setting(kExportFolderKey).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath());
    return QUrl::fromLocalFile(QDir::homePath());
}

void DataStore::setExportLastFolder(const QUrl& folder)
{
    QSettings settings;
    if (folder.isValid() && folder.isLocalFile())
        settings.setValue(QLatin1String(kExportFolderKey), QFileInfo(folder.toLocalFile()).absoluteFilePath());
    else
        settings.remove(QLatin1String(kExportFolderKey));
}

int DataStore::deletedPagesRetentionLimit() const
{
    return deleted_pages_retention_limit();
}

void DataStore::setDeletedPagesRetentionLimit(int limit)
{
    write_setting(kRetentionKey, std::clamp(limit, 0, 10000));
    if (m_ready)
        prune_deleted_pages(m_db, deleted_pages_retention_limit());
}

} // namespace vorn::ui
