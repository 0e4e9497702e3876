/*
 * Switches the application-wide cursor flash time between a set value and 0. A single-shot timer
 * runs from the last input; its timeout puts the caret to sleep, and the event filter wakes it and
 * restarts the timer.
 */
#include "caret_blink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace vorn::ui {

namespace {

bool is_user_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

} // namespace

CaretBlinkSleep::CaretBlinkSleep(int flashTimeMs, int idleMs, QObject* parent)
    : QObject(parent), m_flashTimeMs(flashTimeMs)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleMs);
    connect(&m_idle, &QTimer::timeout, this, &CaretBlinkSleep::sleep);
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTimeMs);
    m_idle.start();
}

bool CaretBlinkSleep::eventFilter(QObject* watched, QEvent* event)
{
    // Input reaches a window before its items: one look per event.
    if (watched->isWindowType() && is_user_input(event->type()))
        wake();
    // The filter only observes; returning true would swallow the input.
    return false;
}

void CaretBlinkSleep::sleep()
{
    // A flash time of 0 leaves the caret shown without its blink timer.
    m_asleep = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CaretBlinkSleep::wake()
{
    // Restarted even while awake, so that each input pushes the sleep back by the full idle time.
    m_idle.start();
    if (!m_asleep)
        return;
    m_asleep = false;
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTimeMs);
}

void install_caret_blink_sleep(QGuiApplication& app, int flashTimeMs, int idleMs)
{
    // Parented to the application, which deletes it.
    app.installEventFilter(new CaretBlinkSleep(flashTimeMs, idleMs, &app));
}

} // namespace vorn::ui
