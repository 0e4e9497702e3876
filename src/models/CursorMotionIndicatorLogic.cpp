/*
 * Arms the caret indicator for plain arrow keys by testing the modifier bits first and then the
 * key code; it keeps no state.
 */
#include "CursorMotionIndicatorLogic.h"

namespace vorn::ui {

CursorMotionIndicatorLogic::CursorMotionIndicatorLogic(QObject* parent) : QObject(parent) {}

bool CursorMotionIndicatorLogic::should_arm(int modifiers, int key)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

} // namespace vorn::ui
