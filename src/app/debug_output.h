#pragma once
// Where log lines go besides the log file: the debugger output on Windows,
// standard error elsewhere.

#include <QByteArray>

namespace vorn::platform {

// Writes one finished log line (UTF-8, with its line feed).
void write_debugger_output(const QByteArray& utf8Line);

} // namespace vorn::platform
