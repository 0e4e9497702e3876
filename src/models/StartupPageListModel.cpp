/*
 * Turns the store's page records into rows with indented titles and remembers the longest of them.
 * rebuildFromStore and clear both go through replaceRows, the one place that swaps the rows, so
 * the model reset and the change signals stay together. rowsForPages only converts records and
 * touches no model state.
 */
#include "StartupPageListModel.h"

#include "DataStore.h"

namespace vorn::ui {

namespace {

constexpr auto kUntitled = "Untitled";

} // namespace

StartupPageListModel::StartupPageListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int StartupPageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant StartupPageListModel::data(const QModelIndex& index, int role) const
{
    // Also checks that the row lies within rowCount(), which at() below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case PageIdRole:
        return row.pageId;
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    default:
        return {};
    }
}

QHash<int, QByteArray> StartupPageListModel::roleNames() const
{
    return {{PageIdRole, "pageId"}, {TitleRole, "title"}};
}

QList<StartupPageListModel::Row> StartupPageListModel::rowsForPages(const QVariantList& pages)
{
    QList<Row> rows;
    rows.reserve(pages.size());
    for (const QVariant& entry : pages) {
        const QVariantMap record = entry.toMap();
        const QString pageId = record.value(QStringLiteral("pageId")).toString();
        if (pageId.isEmpty())
            continue;
        const int depth = qMax(0, record.value(QStringLiteral("depth")).toInt());
        const QString title = record.value(QStringLiteral("title")).toString();
        // The indent is part of the title itself: "Notes" at depth 2 gets four leading blanks, and
        // an empty title at depth 1 becomes "Untitled" after two.
        rows.append({pageId, QString(2 * depth, QLatin1Char(' '))
                                 + (title.isEmpty() ? QString::fromLatin1(kUntitled) : title)});
    }
    return rows;
}

void StartupPageListModel::rebuildFromStore(QObject* store)
{
    // The cast gives null for a null store as well as for another type, and either one empties the
    // model.
    auto* dataStore = qobject_cast<DataStore*>(store);
    replaceRows(dataStore && dataStore->isReady() ? rowsForPages(dataStore->getAllPages()) : QList<Row>());
}

void StartupPageListModel::clear()
{
    replaceRows({});
}

QVariantMap StartupPageListModel::get(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const Row& row = m_rows.at(index);
    return {{QStringLiteral("pageId"), row.pageId}, {QStringLiteral("title"), row.title}};
}

int StartupPageListModel::indexOfPageId(const QString& pageId) const
{
    for (int i = 0; i < count(); ++i) {
        if (m_rows.at(i).pageId == pageId)
            return i;
    }
    return -1;
}

void StartupPageListModel::replaceRows(QList<Row> rows)
{
    // Compared before the move below, which overwrites the old rows.
    const bool countChanges = rows.size() != m_rows.size();
    QString longest;
    for (const Row& row : std::as_const(rows)) {
        // Length includes the indent blanks, and the strict comparison keeps the first of equally
        // long titles.
        if (row.title.size() > longest.size())
            longest = row.title;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        emit countChanged();
    // Signalled after the reset, so handlers read the new rows; with no rows the longest title is
    // empty.
    if (longest != m_longestTitle) {
        m_longestTitle = longest;
        emit longestTitleChanged();
    }
}

} // namespace vorn::ui
