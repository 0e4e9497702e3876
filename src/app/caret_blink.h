#pragma once
// The text caret's blinking while the user is away: it stops after a spell
// without input, so that an idle window draws no frames, and starts again
// with the next key, click or touch.

#include <QObject>
#include <QTimer>

class QGuiApplication;

namespace vorn::ui {

// Input-free time after which the caret stops blinking and stays shown.
inline constexpr int kCaretBlinkIdleMs = 10000;

class CaretBlinkSleep : public QObject {
    Q_OBJECT

public:
    // Blinks with `flashTimeMs` (the style hint's full cycle) while input
    // comes at least every `idleMs`.
    CaretBlinkSleep(int flashTimeMs, int idleMs, QObject* parent = nullptr);

    bool asleep() const { return m_asleep; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sleep();
    void wake();

    QTimer m_idle;
    int m_flashTimeMs;
    bool m_asleep = false;
};

// Sets the caret's flash time and lets its blinking sleep while no input
// comes, for the rest of the application's life.
void install_caret_blink_sleep(QGuiApplication& app, int flashTimeMs, int idleMs = kCaretBlinkIdleMs);

} // namespace vorn::ui
