#pragma once
// The item a kanban board is built on: it holds the board's content and its
// last written text natively and joins, compares and hands on that text
// itself. A large board's text made, stored or read in script is a copy that
// sets off the script collector, which then costs more than the write.

#include <QQuickItem>
#include <QString>
#include <QStringList>

namespace vorn::ui {

class KanbanBoardItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QString lastSerializedContent READ lastSerializedContent WRITE setLastSerializedContent NOTIFY
                   lastSerializedContentChanged)

public:
    explicit KanbanBoardItem(QQuickItem* parent = nullptr);

    // head, the column texts separated by commas, tail.
    static QString compose(const QString& head, const QStringList& columns, const QString& tail);

    QString content() const { return m_content; }
    void setContent(const QString& content);
    QString lastSerializedContent() const { return m_last; }
    void setLastSerializedContent(const QString& text);

    Q_INVOKABLE QString composeText(const QString& head, const QStringList& columns, const QString& tail) const
    {
        return compose(head, columns, tail);
    }
    // The last written text becomes this one.
    Q_INVOKABLE void settleText(const QString& head, const QStringList& columns, const QString& tail);
    // As settleText, but only when the text differs from the content; true
    // when it did.
    Q_INVOKABLE bool writeText(const QString& head, const QStringList& columns, const QString& tail);
    // The content is not empty and is the last written text.
    Q_INVOKABLE bool contentIsLast() const { return !m_content.isEmpty() && m_content == m_last; }
    // In UTF-16 code units.
    Q_INVOKABLE int lastTextLength() const { return static_cast<int>(m_last.size()); }
    Q_INVOKABLE void adoptLastAsContent() { setContent(m_last); }
    Q_INVOKABLE void emitLastText() { emit contentEdited(m_last); }

signals:
    void contentChanged();
    void lastSerializedContentChanged();
    void contentEdited(const QString& newContent);

private:
    QString m_content;
    QString m_last;
};

} // namespace vorn::ui
