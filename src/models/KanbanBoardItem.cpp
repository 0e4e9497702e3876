/*
 * Joins a board's head, column texts and tail into one text and holds it as the last written text
 * beside the content it is compared with. The two setters signal only on a real change.
 */
#include "KanbanBoardItem.h"

namespace vorn::ui {

KanbanBoardItem::KanbanBoardItem(QQuickItem* parent) : QQuickItem(parent) {}

QString KanbanBoardItem::compose(const QString& head, const QStringList& columns, const QString& tail)
{
    // columns.size() leaves room for the commas, one unit more than two or more columns need.
    qsizetype size = head.size() + tail.size() + columns.size();
    for (const QString& column : columns)
        size += column.size();
    QString out;
    out.reserve(size);
    out += head;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += columns.at(i);
    }
    out += tail;
    return out;
}

void KanbanBoardItem::setContent(const QString& content)
{
    if (m_content == content)
        return;
    // Stored before the signal, so a handler that reads content gets the new text.
    m_content = content;
    emit contentChanged();
}

void KanbanBoardItem::setLastSerializedContent(const QString& text)
{
    if (m_last == text)
        return;
    m_last = text;
    emit lastSerializedContentChanged();
}

void KanbanBoardItem::settleText(const QString& head, const QStringList& columns, const QString& tail)
{
    setLastSerializedContent(compose(head, columns, tail));
}

bool KanbanBoardItem::writeText(const QString& head, const QStringList& columns, const QString& tail)
{
    QString next = compose(head, columns, tail);
    if (next == m_content)
        return false;
    // m_content stays as it was until adoptLastAsContent or setContent moves it on.
    setLastSerializedContent(next);
    return true;
}

} // namespace vorn::ui
