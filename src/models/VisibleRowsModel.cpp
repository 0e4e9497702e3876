/*
 * Filters the page tree down to the rows its source marks as visible and translates row numbers
 * between the two. Visibility is only read here, through RowVisibleRole; the source model has to
 * derive it and announce changes. Resets, layout changes and row insertions or removals are passed
 * on as countChanged.
 */
#include "VisibleRowsModel.h"

#include "PageTreeModel.h"

namespace vorn::ui {

VisibleRowsModel::VisibleRowsModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    // A fold changes only rowVisible; filtering on that role lets the proxy
    // move rows in and out on dataChanged instead of refiltering from scratch.
    setFilterRole(PageTreeModel::RowVisibleRole);
    setDynamicSortFilter(true);
    // These two signals share one signature and so fit in one list; the two connected below differ
    // and need their own calls.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, signal, this, &VisibleRowsModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &VisibleRowsModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &VisibleRowsModel::countChanged);
}

void VisibleRowsModel::setTreeModel(QAbstractItemModel* model)
{
    if (model == sourceModel())
        return;
    setSourceModel(model);
    emit treeModelChanged();
    emit countChanged();
}

QVariant VisibleRowsModel::data(const QModelIndex& index, int role) const
{
    // Answered here because the base class would pass the role on to the source model.
    if (role == TreeIndexRole)
        return index.isValid() ? mapToSource(index).row() : -1;
    return QSortFilterProxyModel::data(index, role);
}

QHash<int, QByteArray> VisibleRowsModel::roleNames() const
{
    QHash<int, QByteArray> names = QSortFilterProxyModel::roleNames();
    names.insert(TreeIndexRole, QByteArrayLiteral("treeIndex"));
    return names;
}

int VisibleRowsModel::treeIndexForViewIndex(int viewIndex) const
{
    if (viewIndex < 0 || viewIndex >= rowCount())
        return -1;
    // If tree rows 2 and 3 of five are folded away, view row 2 is tree row 4.
    return mapToSource(index(viewIndex, 0)).row();
}

int VisibleRowsModel::viewIndexForTreeIndex(int treeIndex) const
{
    if (!sourceModel() || treeIndex < 0 || treeIndex >= sourceModel()->rowCount())
        return -1;
    const QModelIndex mapped = mapFromSource(sourceModel()->index(treeIndex, 0));
    // A filtered-out row has no proxy index: in that same tree, row 3 gives -1 and row 4 gives 2.
    return mapped.isValid() ? mapped.row() : -1;
}

bool VisibleRowsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex source = sourceModel()->index(sourceRow, 0, sourceParent);
    // A source that doesn't supply this role yields an invalid variant, which reads as false and
    // hides the row.
    return source.data(PageTreeModel::RowVisibleRole).toBool();
}

} // namespace vorn::ui
