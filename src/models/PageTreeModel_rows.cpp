// The snapshot key of what the rows show, in the form the store's lists
// give it (snapshotKey): after the tree changed its rows and the store
// alike, a reload that finds this key has nothing to rebuild. The tokens
// are made straight from the rows; going through record maps cost more
// than the delete it follows.

#include "PageTreeModel.h"

#include <QStringList>

namespace vorn::ui {

QString PageTreeModel::rowsSnapshotKey(bool includeSortTimestamps) const
{
    const QChar unit(0x1F);
    const QString page = QStringLiteral("page");
    QStringList pageTokens;
    QStringList notebookTokens;
    pageTokens.reserve(m_rows.size());
    for (const TreeRow& row : m_rows) {
        QString token;
        if (row.kind == page) {
            token = row.pageId + unit + row.notebookId + unit + row.parentId + unit + row.title + unit
                    + QString::number(row.sortOrder);
        } else {
            token = row.notebookId + unit + row.title;
        }
        if (includeSortTimestamps)
            token += unit + row.updatedAt + unit + row.createdAt;
        (row.kind == page ? pageTokens : notebookTokens).append(token);
    }
    pageTokens.sort();
    notebookTokens.sort();
    return pageTokens.join(QChar(0x1E)) + QChar(0x1D) + notebookTokens.join(QChar(0x1E));
}

} // namespace vorn::ui
