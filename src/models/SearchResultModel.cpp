/*
 * Hands search hit rows to a Qt view and tracks the current query. setQuery stores and announces
 * the text, then calls clear for an empty query and search for any other; both reset the rows to
 * none and report the count after the reset.
 */
#include "SearchResultModel.h"

namespace vorn::ui {

SearchResultModel::SearchResultModel(QObject* parent) : QAbstractListModel(parent) {}

int SearchResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : resultCount();
}

QVariant SearchResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= resultCount())
        return {};
    const SearchResultRow& row = m_results.at(index.row());
    switch (role) {
    case BlockIdRole:
        return QString::fromStdString(row.blockId.to_string());
    case PageIdRole:
        return QString::fromStdString(row.pageId.to_string());
    case PageTitleRole:
        return QString::fromStdString(row.pageTitle);
    case SnippetRole:
        return QString::fromStdString(row.snippet);
    case RankRole:
        return row.rank;
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchResultModel::roleNames() const
{
    return {
        {BlockIdRole, "blockId"},     {PageIdRole, "pageId"}, {PageTitleRole, "pageTitle"},
        {SnippetRole, "snippet"},     {RankRole, "rank"},
    };
}

void SearchResultModel::setQuery(const QString& query)
{
    // An unchanged query returns before any signal or reset, so a binding that writes the same
    // text back ends here.
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    if (query.isEmpty())
        clear();
    else
        search(query);
}

void SearchResultModel::search(const QString& /*query*/)
{
    // The flag rises and falls within one call, so directly connected handlers see both states,
    // the second after the reset has finished.
    m_searching = true;
    emit searchingChanged();
    beginResetModel();
    m_results.clear();
    endResetModel();
    m_searching = false;
    emit searchingChanged();
    emit resultCountChanged();
}

void SearchResultModel::clear()
{
    beginResetModel();
    m_results.clear();
    endResetModel();
    emit resultCountChanged();
}

} // namespace vorn::ui
