#pragma once
// Makes the native classes known to QML under the modules "vorn" and "Vorn".

namespace vorn::ui {

// Registers every native QML type and singleton, once per process; must run
// before the QML engine is created. Later calls do nothing.
void registerQmlTypes();

} // namespace vorn::ui
