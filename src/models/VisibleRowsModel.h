#pragma once
// The rows of a PageTreeModel that are not hidden under a folded row, for the
// tree's list: hidden rows then cost no delegate, and a fold moves rows in
// and out without a reset.

#include <QSortFilterProxyModel>

namespace vorn::ui {

class VisibleRowsModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_PROPERTY(QAbstractItemModel* treeModel READ treeModel WRITE setTreeModel NOTIFY treeModelChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // One past the tree model's last role, so the tree's roles keep their numbers.
    static constexpr int TreeIndexRole = Qt::UserRole + 100;

    explicit VisibleRowsModel(QObject* parent = nullptr);

    QAbstractItemModel* treeModel() const { return sourceModel(); }
    void setTreeModel(QAbstractItemModel* model);
    int count() const { return rowCount(); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The tree row shown at a view row; -1 outside the view.
    Q_INVOKABLE int treeIndexForViewIndex(int viewIndex) const;
    // The view row of a tree row; -1 when it is hidden or outside the tree.
    Q_INVOKABLE int viewIndexForTreeIndex(int treeIndex) const;

signals:
    void treeModelChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

} // namespace vorn::ui
