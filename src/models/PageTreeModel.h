#pragma once
// The sidebar tree of notebooks and pages, flattened into display order: one
// row per notebook and page, each with its depth and derived visibility.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace vorn::ui {

class PageTreeModel : public QAbstractListModel {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The tree's copy of the expansion map stored for one scope, kept here
    // so that neither a fold nor a load copies a map of every row through
    // QML. Writing either property changes nothing in the store.
    Q_PROPERTY(QVariantMap storedExpansionState READ storedExpansionState WRITE setStoredExpansionState NOTIFY
                   storedExpansionStateChanged)
    Q_PROPERTY(QString storedExpansionScope READ storedExpansionScope WRITE setStoredExpansionScope NOTIFY
                   storedExpansionScopeChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        PageIdRole,
        NotebookIdRole,
        TitleRole,
        ParentIdRole,
        ExpandedRole,
        DepthRole,
        SortOrderRole,
        CreatedAtRole,
        UpdatedAtRole,
        HasChildrenRole,
        RowVisibleRole,
    };
    Q_ENUM(Role)

    struct TreeRow {
        QString kind = QStringLiteral("page");
        QString pageId;
        QString notebookId;
        QString title;
        QString parentId;
        bool expanded = true;
        int depth = 0;
        int sortOrder = 0;
        QString createdAt;
        QString updatedAt;
        bool hasChildren = false;
        bool rowVisible = true;

        friend bool operator==(const TreeRow&, const TreeRow&) = default;
    };

    explicit PageTreeModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_rows.size()); }

    Q_INVOKABLE QVariantMap get(int index) const;
    using QAbstractListModel::setProperty;
    Q_INVOKABLE void setProperty(int index, const QString& property, const QVariant& value);
    Q_INVOKABLE void insert(int index, const QVariantMap& row);
    Q_INVOKABLE void append(const QVariantMap& row);
    Q_INVOKABLE void remove(int index, int count = 1);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void rebuild(const QVariantList& pages, const QVariantList& notebooks,
                             const QVariantMap& expandedStateByNodeKey, const QString& sortMode);
    // rebuild() over the store's page and notebook lists, read here rather
    // than handed through QML, where converting large lists costs more than
    // reading them; a store that is not a DataStore empties the model.
    Q_INVOKABLE void rebuildFromStore(QObject* store, const QVariantMap& expandedStateByNodeKey,
                                      const QString& sortMode);
    // Re-derives hasChildren and rowVisible; one dataChanged over the rows
    // that changed, none when none did.
    Q_INVOKABLE void refreshDerivedState();
    // One load of the tree from the store: reads the pages and notebooks
    // once, and rebuilds only when their snapshot key differs from
    // previousKey. The expansion map of the rebuild is the rows' own flags
    // over the stored map, or the stored map over the flags when
    // storedWins (a map just read for another database). When nothing in
    // the store changed since this model's last load and previousKey is
    // that load's key, nothing is read. Returns key, rebuilt, pageCount and
    // notebookCount; a store that is not a DataStore gives ok false.
    Q_INVOKABLE QVariantMap loadFromStore(QObject* store, bool storedWins, const QString& sortMode,
                                          const QString& previousKey, bool includeSortTimestamps);
    // Node key to expanded for every row.
    Q_INVOKABLE QVariantMap expansionState() const;
    // Sets the flag of every row with children, records the changed rows in
    // the stored map; the number of rows changed (derived state refreshed
    // once when any changed).
    Q_INVOKABLE int setExpandedForAll(bool expanded);
    // Sets the flag of one row with children, refreshes the derived state
    // and records the flag in the stored map; false when nothing changed.
    Q_INVOKABLE bool setExpandedAt(int index, bool expanded);

    QVariantMap storedExpansionState() const { return m_stored; }
    void setStoredExpansionState(const QVariantMap& state);
    QString storedExpansionScope() const { return m_storedScope; }
    void setStoredExpansionScope(const QString& scope);
    // Replaces the stored map with the one the store keeps for scope;
    // whether it has any entry. Nothing is left to write.
    Q_INVOKABLE bool readStoredExpansionState(QObject* store, const QString& scope);
    // The stored map becomes state (empty keys left out, values as bools),
    // to be written.
    Q_INVOKABLE void keepExpansionState(const QVariantMap& state);
    // The stored map becomes exactly the flags of the rows, to be written.
    Q_INVOKABLE void keepRowExpansionState();
    // Writes the stored map for its scope when a change is waiting; whether
    // it wrote.
    Q_INVOKABLE bool writeStoredExpansionState(QObject* store);
    Q_INVOKABLE bool hasExpandableRowWithState(bool expanded) const;
    // Where a rebuild in sortMode would put a new page row (pageId,
    // notebookId, title, parentId, depth, timestamps), scanning only siblings.
    Q_INVOKABLE int sortedInsertIndex(const QVariantMap& page, const QString& sortMode) const;
    // The first visible page row after startExclusive (wrapping, the start
    // row last) whose title begins with query; titles lower-cased unless
    // caseSensitive; -1 when none.
    Q_INVOKABLE int findTypeaheadMatch(const QString& query, int startExclusive, bool caseSensitive) const;
    // The identity of what the rows show: pages by id, notebook, parent,
    // title and order; notebooks by id and name; timestamps when asked. A
    // digest, so that comparing two loads costs nothing.
    static QString snapshotKey(const QList<TreeRow>& pages, const QList<TreeRow>& notebooks,
                               bool includeSortTimestamps);
    // The first notebook row with that id; -1 when there is none.
    Q_INVOKABLE int indexOfNotebookId(const QString& notebookId) const;
    // The page rows in row order as page list records (pageId, notebookId,
    // title, depth, parentId, sortOrder), each page once.
    Q_INVOKABLE QVariantList pageListEntries() const;
    // The ids of those pages in the same order: what choosing a page among
    // them needs, without a record per page.
    Q_INVOKABLE QStringList pageIds() const;
    // The row of the first page row with that id; -1 when there is none.
    Q_INVOKABLE int indexOfPageId(const QString& pageId) const;
    Q_INVOKABLE QString rowsSnapshotKey(bool includeSortTimestamps) const; // snapshotKey of the rows themselves

    static TreeRow fromVariantMap(const QVariantMap& map);
    static QVariantMap toVariantMap(const TreeRow& row);
    static TreeRow normalize(TreeRow row);
    static int roleForPropertyName(const QString& name);

    static QString nodeKeyForParts(const QString& kind, const QString& pageId,
                                   const QString& notebookId);
    static QString normalizedSortMode(const QString& sortMode);
    static int compareAlpha(const TreeRow& a, const TreeRow& b);
    static int compareTimestampDesc(const QString& field, const TreeRow& a, const TreeRow& b);

signals:
    void countChanged();
    void storedExpansionStateChanged();
    void storedExpansionScopeChanged();

private:
    void rebuildRows(QList<TreeRow> pages, QList<TreeRow> notebooks, const QVariantMap& expandedStateByNodeKey,
                     const QString& sortMode);
    void recordStoredFlag(const TreeRow& row);

    QList<TreeRow> m_rows;
    QVariantMap m_stored;
    QString m_storedScope;
    bool m_storedPending = false;
    // m_stored holds exactly the rows' flags, so a fold updates one entry.
    bool m_storedMirrorsRows = false;
    // What the last load read: the store's change stamp, the key and counts.
    QString m_loadStamp;
    QString m_loadKey;
    bool m_loadWithTimes = false;
    int m_loadPageCount = 0;
    int m_loadNotebookCount = 0;
};

} // namespace vorn::ui
