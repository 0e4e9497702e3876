// Import of a Notion export folder.

#include "DataStore.h"

#include "datastore_shared.h"

namespace vorn::ui {

bool DataStore::importNotionFolder(const QString& root, bool replaceExisting)
{
    Q_UNUSED(root);
    Q_UNUSED(replaceExisting);
    const QString text = QStringLiteral("Import failed: Notion exports cannot be imported yet");
    qCWarning(lcDataStore).noquote() << "DataStore:" << text;
    emit error(text);
    return false;
}

} // namespace vorn::ui
