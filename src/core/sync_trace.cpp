/*
 * Turns an event name and its JSON fields into one line and sends it to standard output, a file or
 * both, as environment variables direct. The line is built before the lock is taken, so threads
 * wait for each other only while writing. No setting or file handle is kept between calls.
 */
#include "sync_trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#elif defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vorn::network {

namespace {

constexpr char kStdoutSwitch[] = "VORN_SYNC_TRACE_STDOUT";
constexpr char kPathSwitch[] = "VORN_SYNC_TRACE_PATH";
constexpr char kDeviceSwitch[] = "VORN_SYNC_TRACE_DEVICE";

QString trace_path()
{
    return qEnvironmentVariable(kPathSwitch).trimmed();
}

QMutex& trace_mutex()
{
    static QMutex mutex;
    return mutex;
}

QString os_thread_id()
{
#if defined(Q_OS_WIN)
    return QString::number(static_cast<qulonglong>(::GetCurrentThreadId()));
#elif defined(Q_OS_LINUX)
    return QString::number(static_cast<qlonglong>(::syscall(SYS_gettid)));
#else
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
#endif
}

} // namespace

bool sync_trace_enabled()
{
    // The stdout switch counts by its presence alone, so even the value 0 turns it on, while a
    // path of blanks counts as none.
    return qEnvironmentVariableIsSet(kStdoutSwitch) || !trace_path().isEmpty();
}

void write_sync_trace(const QString& event, QJsonObject fields)
{
    if (!sync_trace_enabled())
        return;
    if (event.trimmed().isEmpty())
        return;

    QString device = qEnvironmentVariable(kDeviceSwitch).trimmed();
    if (device.isEmpty())
        device = QCoreApplication::applicationName();
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("device"), device);
    fields.insert(QStringLiteral("tUtcMs"), QDateTime::currentMSecsSinceEpoch());
    fields.insert(QStringLiteral("thread"), os_thread_id());
    // Compact output has no line breaks and JSON escapes those inside strings, so one event stays
    // one line.
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact);

    // One lock over both outputs, so lines of different threads never mix.
    QMutexLocker locker(&trace_mutex());
    if (qEnvironmentVariableIsSet(kStdoutSwitch)) {
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
        // Without the flush a line could sit in the buffer and be lost if the process dies.
        std::fflush(stdout);
    }
    const QString path = trace_path();
    if (!path.isEmpty()) {
        QFile file(path);
        // Append keeps the lines of earlier calls; Text turns the line feed into CR LF on Windows.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            file.write(line);
            file.write("\n", 1);
            file.close();
        }
    }
}

} // namespace vorn::network
