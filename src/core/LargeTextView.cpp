#include "LargeTextView.h"

namespace vorn::ui {

LargeTextView::LargeTextView(QObject* parent) : QObject(parent) {}

void LargeTextView::setItem(QQuickItem* item)
{
    if (item == m_item.data())
        return;
    QObject::disconnect(m_lengthConnection);
    m_item = item;
    // Qt's text edit decides to build only the lines in view when its text
    // property is set, never when text is typed or pasted in: a paste of a
    // book then rebuilt the nodes of every line on each frame.
    if (item)
        m_lengthConnection = connect(item, SIGNAL(textChanged()), this, SLOT(refresh()));
    refresh();
    emit itemChanged();
}

void LargeTextView::refresh()
{
    // Later, never inside the edit: a flag set while a paste is still
    // inserting its lines made the item report every line as a change.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, &LargeTextView::refreshNow, Qt::QueuedConnection);
}

void LargeTextView::refreshNow()
{
    m_refreshPending = false;
    if (!m_item)
        return;
    const bool large = m_item->property("length").toInt() > kLargeLength;
    if (m_item->flags().testFlag(QQuickItem::ItemObservesViewport) != large)
        m_item->setFlag(QQuickItem::ItemObservesViewport, large);
}

} // namespace vorn::ui
