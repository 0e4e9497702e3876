#pragma once
// The end of a session (SIGTERM, SIGHUP) or Ctrl+C in the terminal closes
// the windows as their close buttons do, so the editors write what they
// hold and the last edit leaves, instead of the program ending mid-typing.

namespace vorn::ui {

// For the rest of the application's life. The handler only writes a byte to
// a pipe; the windows close on the event loop. False when the pipe or a
// handler could not be set up (the signals then end the program as before).
bool close_windows_on_termination_signals();

} // namespace vorn::ui
