// The snapshot key of what the rows show, in the form a load from the
// store gives it (snapshotKey): after the tree changed its rows and the
// store alike, a reload that finds this key has nothing to rebuild.

#include "PageTreeModel.h"

namespace vorn::ui {

QString PageTreeModel::rowsSnapshotKey(bool includeSortTimestamps) const
{
    QList<TreeRow> pages;
    QList<TreeRow> notebooks;
    pages.reserve(m_rows.size());
    const QString page = QStringLiteral("page");
    for (const TreeRow& row : m_rows)
        (row.kind == page ? pages : notebooks).append(row);
    return snapshotKey(pages, notebooks, includeSortTimestamps);
}

} // namespace vorn::ui
