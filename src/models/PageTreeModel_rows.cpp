// The snapshot key of what the rows show, in the form the store's lists
// give it: after the tree changed its rows and the store alike, a reload
// that finds this key has nothing to rebuild.

#include "PageTreeModel.h"

namespace vorn::ui {

QString PageTreeModel::rowsSnapshotKey(bool includeSortTimestamps) const
{
    const QString page = QStringLiteral("page");
    QVariantList pages;
    QVariantList notebooks;
    for (const TreeRow& row : m_rows) {
        if (row.kind == page) {
            pages.append(QVariantMap{{QStringLiteral("pageId"), row.pageId},
                                     {QStringLiteral("notebookId"), row.notebookId},
                                     {QStringLiteral("parentId"), row.parentId},
                                     {QStringLiteral("title"), row.title},
                                     {QStringLiteral("sortOrder"), row.sortOrder},
                                     {QStringLiteral("updatedAt"), row.updatedAt},
                                     {QStringLiteral("createdAt"), row.createdAt}});
        } else {
            notebooks.append(QVariantMap{{QStringLiteral("notebookId"), row.notebookId},
                                         {QStringLiteral("name"), row.title},
                                         {QStringLiteral("updatedAt"), row.updatedAt},
                                         {QStringLiteral("createdAt"), row.createdAt}});
        }
    }
    return snapshotKey(pages, notebooks, includeSortTimestamps);
}

} // namespace vorn::ui
