// Preferences the store keeps in the settings store, so that they follow
// the user from one database file to the next.

#include "DataStore.h"

#include "datastore_shared.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QMutexLocker>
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

// Each write rewrites the whole settings file, which also holds the page
// tree's folded rows (about a megabyte for a large tree), so a value already
// held is not written again: the window stores the page it opens and the
// caret on every pause in typing, mostly unchanged.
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
        return QLatin1String(kExpansionKey) + QStringLiteral("/default");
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
    QSettings settings;
    const QVariant stored = settings.value(page_tree_expansion_settings_key(clientScope));
    if (!stored.canConvert<QVariantMap>())
        return {};
    return cleaned_expansion_state(stored.toMap());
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
            settings.setValue(key, cleaned);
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
