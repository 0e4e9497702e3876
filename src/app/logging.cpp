#include "logging.h"

#include "datastore_shared.h"
#include "debug_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QQmlError>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vorn::ui {

namespace {

constexpr qint64 kBytesPerMb = 1024 * 1024;
constexpr int kDefaultLogSizeMb = 5;

struct LoggerState {
    QMutex mutex;
    QFile file;

    ~LoggerState()
    {
        if (file.isOpen()) {
            file.flush();
            file.close();
        }
    }
};

Q_GLOBAL_STATIC(LoggerState, s_logger)

// Set while the handler runs on this thread, so that messages raised by its
// own work (settings, files) cannot recurse into it.
thread_local bool t_inHandler = false;

bool read_logging_enabled(const QSettings& settings)
{
    return settings.value(kLoggingEnabledKey, true).toBool();
}

qint64 read_max_log_file_size_bytes(const QSettings& settings)
{
    qint64 mb = settings.value(kLogSizeMbKey, kDefaultLogSizeMb).toLongLong();
    if (mb < 1)
        mb = 1;
    return mb * kBytesPerMb;
}

QChar level_letter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1Char('D');
    case QtInfoMsg:
        return QLatin1Char('I');
    case QtWarningMsg:
        return QLatin1Char('W');
    case QtCriticalMsg:
        return QLatin1Char('C');
    case QtFatalMsg:
        return QLatin1Char('F');
    }
    return QLatin1Char('?');
}

constexpr QIODevice::OpenMode kAppendMode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text;

// Opens the log for appending, creating its folder.
void open_log(LoggerState& state, const QString& path)
{
    if (state.file.isOpen())
        state.file.close();
    if (path.isEmpty())
        return;
    // The log holds peers' names and addresses: it and its folder are the
    // user's alone when they are made.
    make_private_dirs(QFileInfo(path).absolutePath());
    state.file.setFileName(path);
    state.file.open(kAppendMode, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The log is full: keep its newest part (with the new line) and go on
// appending. The trim leaves room for many further lines, so the rewrite is
// rare rather than once per line.
void rewrite_log(LoggerState& state, const QByteArray& line, qint64 limit)
{
    const QString path = state.file.fileName();
    state.file.flush();
    state.file.close();

    QByteArray content;
    {
        QFile reader(path);
        if (reader.open(QIODevice::ReadOnly | QIODevice::Text))
            content = reader.readAll();
    }
    content.append(line);
    const QByteArray kept = log_detail::trimmed_log_tail(content, limit, line.size());

    QFile writer(path);
    if (writer.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        writer.write(kept);
        writer.flush();
        writer.close();
    }
    open_log(state, path);
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (t_inHandler || s_logger.isDestroyed()) {
        const QByteArray local = message.toLocal8Bit();
        std::fwrite(local.constData(), 1, static_cast<size_t>(local.size()), stderr);
        std::fputc('\n', stderr);
        if (type == QtFatalMsg) {
            std::fflush(stderr);
            std::abort();
        }
        return;
    }
    t_inHandler = true;
    LoggerState& state = *s_logger;

    const QSettings settings;
    if (!read_logging_enabled(settings)) {
        t_inHandler = false;
        return;
    }

    {
        QMutexLocker lock(&state.mutex);

        const QString path = default_log_file_path();
        if (!(state.file.isOpen() && state.file.fileName() == path))
            open_log(state, path);

        const QByteArray line = log_detail::format_log_line(type, context.category, message,
                                                            QDateTime::currentDateTimeUtc())
                                    .toUtf8();

        if (state.file.isOpen()) {
            const qint64 limit = read_max_log_file_size_bytes(settings);
            if (state.file.pos() + line.size() <= limit) {
                // Written through: a line left in the buffer is lost with
                // the process when it crashes, and the log is read to find
                // out what led to the crash.
                state.file.write(line);
                state.file.flush();
            } else {
                rewrite_log(state, line, limit);
            }
        }

        platform::write_debugger_output(line);

        if (type == QtFatalMsg)
            std::abort();
    }
    t_inHandler = false;
}

} // namespace

bool safe_mode_requested()
{
    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    for (const QString& name : names) {
        if (name.startsWith(QLatin1String(kSafeModePrefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void install_file_logging()
{
    if (safe_mode_requested())
        return;
    qSetMessagePattern(QStringLiteral("%{category} %{message}"));
    qInstallMessageHandler(message_handler);
}

void log_qml_warnings(QQmlEngine& engine)
{
    QObject::connect(&engine, &QQmlEngine::warnings, QCoreApplication::instance(),
                     [](const QList<QQmlError>& warnings) {
                         for (const QQmlError& warning : warnings)
                             qWarning().noquote() << "QML warning:" << warning.toString();
                     });
    engine.setOutputWarningsToStandardError(false);
}

bool file_logging_enabled()
{
    const QSettings settings;
    return read_logging_enabled(settings);
}

qint64 max_log_file_size_bytes()
{
    const QSettings settings;
    return read_max_log_file_size_bytes(settings);
}

QString default_log_file_path()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty())
        return QString();
    return QDir(folder).filePath(QLatin1String(kLogFileRelativePath));
}

namespace log_detail {

QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& utcTime)
{
    // One pass, so a "%" inside the message stays as it is.
    return QStringLiteral("%1 %2 %3 %4\n")
        .arg(utcTime.toUTC().toString(Qt::ISODateWithMs), QString(level_letter(type)),
             category ? QString::fromUtf8(category) : QString(), message);
}

QByteArray trimmed_log_tail(const QByteArray& content, qint64 limit, qint64 newLineBytes)
{
    if (content.size() <= limit)
        return content;
    qint64 keep = qMax(limit / 2, newLineBytes);
    keep = qMin(keep, limit);
    keep = qMin<qint64>(keep, std::numeric_limits<int>::max());

    qsizetype start = content.size() - static_cast<qsizetype>(keep);
    if (start > 0 && content.at(start - 1) != '\n') {
        const qsizetype newline = content.indexOf('\n', start);
        if (newline >= 0 && newline + 1 < content.size()) {
            start = newline + 1;
        } else {
            // One line longer than what is kept: start at a character.
            while (start < content.size() && (static_cast<unsigned char>(content.at(start)) & 0xC0) == 0x80)
                ++start;
        }
    }
    return content.mid(start);
}

} // namespace log_detail

} // namespace vorn::ui
