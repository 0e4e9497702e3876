#pragma once
// File logging of the windowed application: every message of the process as
// one line of "logs/vorn.log", kept under the size limit of the settings.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

class QQmlEngine;

namespace vorn::ui {

inline constexpr auto kLoggingEnabledKey = "General/loggingEnabled";
inline constexpr auto kLogSizeMbKey = "General/logSizeMb";
inline constexpr auto kLogFileRelativePath = "logs/vorn.log";
// Any environment variable whose name starts with this (any letter case)
// puts the program in safe mode.
inline constexpr auto kSafeModePrefix = "DUDUDADE_";

// Whether safe mode is asked for by the environment.
bool safe_mode_requested();

// Installs the file-logging message handler for the rest of the process;
// does nothing in safe mode.
void install_file_logging();

// Logs each of the engine's QML warnings once, as "QML warning: " and its
// text; the engine's own copy of the same warning is switched off.
void log_qml_warnings(QQmlEngine& engine);

bool file_logging_enabled();
// "General/logSizeMb" (default 5, at least 1) in bytes.
qint64 max_log_file_size_bytes();
// The log file in the application-local data folder; empty when the
// platform has no such folder.
QString default_log_file_path();

namespace log_detail {

// "UTC-time level category message\n" with the level as one letter.
QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& utcTime);

// What a log that would grow past `limit` keeps of `content` (its old bytes
// plus the new line, which is the last `newLineBytes` bytes): the newest
// part, about half the limit but at least the new line when that fits,
// starting at a line start when one lies inside the kept part and never
// inside a UTF-8 sequence. Content within the limit is kept whole.
QByteArray trimmed_log_tail(const QByteArray& content, qint64 limit, qint64 newLineBytes);

} // namespace log_detail

} // namespace vorn::ui
