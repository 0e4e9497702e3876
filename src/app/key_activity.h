#pragma once
// Counts the key presses of the whole application, so that what shows only
// while the pointer rests (tool tips) can step aside once the user types.

#include <QObject>

namespace vorn::ui {

class KeyActivity : public QObject {
    Q_OBJECT
    // Grows with every key press, shortcut keys included; only its changes
    // mean anything.
    Q_PROPERTY(int presses READ presses NOTIFY pressesChanged)

public:
    // Watches the application's events for as long as it lives.
    explicit KeyActivity(QObject* parent = nullptr);

    int presses() const { return m_presses; }

signals:
    void pressesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_presses = 0;
};

} // namespace vorn::ui
