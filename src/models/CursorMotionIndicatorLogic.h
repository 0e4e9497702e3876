#pragma once
// Whether a key press shows the short caret indicator of the block editor.

#include <QObject>

namespace vorn::ui {

class CursorMotionIndicatorLogic : public QObject {
    Q_OBJECT

public:
    explicit CursorMotionIndicatorLogic(QObject* parent = nullptr);

    // An arrow key without Control, Alt or Meta (Shift does not matter).
    static bool should_arm(int modifiers, int key);

    Q_INVOKABLE bool shouldArm(int modifiers, int key) const { return should_arm(modifiers, key); }
};

} // namespace vorn::ui
