#pragma once
// The pages the settings dialog offers as the page opened at launch: one row
// per page of the store, in its order, titled with two blanks per level of
// depth. Built natively, since 10,000 page records converted to script
// objects take several hundred milliseconds.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>

namespace vorn::ui {

class StartupPageListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The title with the most characters: what the list's width is fitted
    // to, since measuring thousands of titles would take a frame.
    Q_PROPERTY(QString longestTitle READ longestTitle NOTIFY longestTitleChanged)

public:
    enum Role {
        PageIdRole = Qt::UserRole + 1,
        TitleRole,
    };
    Q_ENUM(Role)

    struct Row {
        QString pageId;
        QString title;
    };

    explicit StartupPageListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_rows.size()); }
    QString longestTitle() const { return m_longestTitle; }

    // Replaces every row with the store's pages; no store, or one that is
    // not ready, gives no rows.
    Q_INVOKABLE void rebuildFromStore(QObject* store);
    Q_INVOKABLE void clear();
    // The row as a map with pageId and title; empty outside the rows.
    Q_INVOKABLE QVariantMap get(int index) const;
    // The first row with the page id, or -1.
    Q_INVOKABLE int indexOfPageId(const QString& pageId) const;

    // The rows for page records with the keys of getAllPages: records
    // without a page id are left out, an empty title reads "Untitled".
    static QList<Row> rowsForPages(const QVariantList& pages);

signals:
    void countChanged();
    void longestTitleChanged();

private:
    void replaceRows(QList<Row> rows);

    QList<Row> m_rows;
    QString m_longestTitle;
};

} // namespace vorn::ui
