/*
 * Passes a finished log line to the platform's debug channel, converting it to UTF-16 on Windows.
 */
#include "debug_output.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <QString>
#include <windows.h>
#endif

namespace vorn::platform {

void write_debugger_output(const QByteArray& utf8Line)
{
#ifdef Q_OS_WIN
    const QString text = QString::fromUtf8(utf8Line);
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.utf16()));
#else
    std::fwrite(utf8Line.constData(), 1, static_cast<size_t>(utf8Line.size()), stderr);
    // Flushed per line, so output isn't lost in a crash.
    std::fflush(stderr);
#endif
}

} // namespace vorn::platform
