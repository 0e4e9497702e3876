#include "key_activity.h"

#include <QCoreApplication>
#include <QEvent>

namespace vorn::ui {

KeyActivity::KeyActivity(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool KeyActivity::eventFilter(QObject* watched, QEvent* event)
{
    // A plain key reaches the window first; a key that a shortcut takes
    // never does, but its override query goes to the focused object.
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress && watched->isWindowType()) || type == QEvent::ShortcutOverride) {
        ++m_presses;
        emit pressesChanged();
    }
    return false;
}

} // namespace vorn::ui
