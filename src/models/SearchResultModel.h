/*
 * Declares a flat, read-only list model whose rows are read through named roles and whose query,
 * count and searching state are bindable properties. Writing query is what drives it: the setter
 * leads to search or clear, which reset the rows and emit the signals.
 */
#pragma once
// A list model of page search hits with a query and a searching flag. It runs
// no search of its own, so it holds no rows.

#include "uuid.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <string>

namespace vorn::ui {

class SearchResultModel : public QAbstractListModel {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultCountChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)

public:
    enum Role {
        // Starts above Qt::UserRole to stay clear of Qt's built-in roles. A new role also needs a
        // case in data() and a name in roleNames().
        BlockIdRole = Qt::UserRole + 1,
        PageIdRole,
        PageTitleRole,
        SnippetRole,
        RankRole,
    };
    Q_ENUM(Role)

    struct SearchResultRow {
        // Ids and texts stay in their native types here; data() converts them to QString on each
        // read.
        Uuid blockId;
        Uuid pageId;
        std::string pageTitle;
        std::string snippet;
        double rank = 0.0;
    };

    explicit SearchResultModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    int resultCount() const { return static_cast<int>(m_results.size()); }
    bool searching() const { return m_searching; }

    Q_INVOKABLE void search(const QString& query);
    Q_INVOKABLE void clear();

signals:
    void queryChanged();
    void resultCountChanged();
    void searchingChanged();
    void resultSelected(const QString& pageId, const QString& blockId);

private:
    QString m_query;
    QList<SearchResultRow> m_results;
    bool m_searching = false;
};

} // namespace vorn::ui
