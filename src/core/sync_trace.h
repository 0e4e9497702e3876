#pragma once
// The sync trace: one compact JSON line per step a page change passes through
// storage, sync and transport, switched on by VORN_SYNC_TRACE_STDOUT and
// VORN_SYNC_TRACE_PATH. Safe to call from any thread.

#include <QJsonObject>
#include <QString>

namespace vorn::network {

// True when VORN_SYNC_TRACE_STDOUT is set or VORN_SYNC_TRACE_PATH is non-blank.
// The environment is read at every call.
bool sync_trace_enabled();

// Adds "event", "device", "tUtcMs" and "thread" to `fields` (replacing caller
// keys of those names) and writes the object as one line. Does nothing when
// tracing is off or the event name is blank; a file that cannot be opened is
// skipped without a word.
void write_sync_trace(const QString& event, QJsonObject fields);

} // namespace vorn::network
