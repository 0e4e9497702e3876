// File logging: the line format, every line in the file at once (a crash keeps it), the enabled switch, the size limit with its trim, and each QML warning logged once.
#include "logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace vorn::ui;

// The category name appears in the log line between the type letter and the message.
Q_LOGGING_CATEGORY(lcTest, "vorn.test")

namespace {

// Set in the environment of the crash test's child: the line it logs.
constexpr auto kCrashChildVariable = "VORN_TEST_LOG_CRASH_LINE";

// UTC time with milliseconds, one type letter, the category and the message. \S* lets the category
// be empty, and the dot does not match a line feed, so a line cut off at its start does not match.
const QRegularExpression kLinePattern(
    QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z [DIWCF?] \S* .*$)"));

// A file that cannot be opened reads as empty, so a test on a missing log fails in its comparison
// with no separate check.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A new QFileInfo for each call, since an existing one may keep a cached size. A missing file
// counts as 0, which makes the result usable as a start offset before the log exists.
qint64 disk_size(const QString& path)
{
    return QFileInfo(path).size();
}

// Every line also goes to standard error; the size test's megabytes of
// lines are kept out of the test output.
class QuietStandardError {
public:
    QuietStandardError()
    {
        // Text still buffered must go to the real standard error before the descriptor is swapped.
        // The destructor flushes for the opposite reason: what was buffered meanwhile belongs in
        // /dev/null.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

// True for bytes of the form 10xxxxxx. The letter U+00E9 is 0xC3 0xA9 in UTF-8: 0xA9 & 0xC0 is
// 0x80, a continuation, while 0xC3 & 0xC0 is 0xC0, a first byte.
bool is_utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

// The message handler and the log file are shared by the whole process, and Qt Test runs the slots
// in the order of declaration. Tests that read the log therefore note its size first and look only
// at what comes after that offset, except the size test, where trimming moves the content.
class TestLogging : public QObject {
    Q_OBJECT

private slots:
    void init();

    // Runs before the handler is installed for the rest of the process.
    void safeModeInstallsNothing();

    void limitFromSettings_data();
    void limitFromSettings();
    void formatLine_data();
    void formatLine();
    void trimmedTail_data();
    void trimmedTail();

    void writesFormattedLinesAndCreatesFolder();
    void everyLineReachesTheFile_data();
    void everyLineReachesTheFile();
    void crashKeepsTheLastLine();
    void disabledDropsMessages();
    void sizeLimitHoldsWithRareTrims();
    void qmlWarningLoggedOnce();

private:
    void ensureInstalled();
    bool m_installed = false;
};

void TestLogging::init()
{
    // Runs before each test, so a switch or limit left behind by a test, even one that failed
    // halfway, does not reach the next.
    QSettings settings;
    settings.remove(QLatin1String(kLoggingEnabledKey));
    settings.remove(QLatin1String(kLogSizeMbKey));
    settings.sync();
}

// The handler stays for the rest of the process, so it is installed once, by the first test that
// needs it. Calling this from each such test lets them also be run one at a time.
void TestLogging::ensureInstalled()
{
    if (!m_installed) {
        install_file_logging();
        m_installed = true;
    }
}

void TestLogging::safeModeInstallsNothing()
{
    // Qt has no getter for the current handler. Installing one returns the previous one, so it is
    // taken out and put straight back.
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(before);

    qputenv("dudUdade_anything", "1"); // the prefix matches in any letter case
    QVERIFY(safe_mode_requested());
    install_file_logging();
    const QtMessageHandler after = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(after);
    // Unset before the checks below, because a failed check returns at once and the variable would
    // then keep the later tests from installing the handler.
    qunsetenv("dudUdade_anything");

    // Same handler before and after, so the call did nothing. The next check shows that the
    // request is read from the environment anew and not remembered.
    QVERIFY(after == before);
    QVERIFY(!safe_mode_requested());
}

void TestLogging::limitFromSettings_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qint64>("bytes");
    // An invalid QVariant stands for a key that was never stored; limitFromSettings() then writes
    // nothing.
    QTest::newRow("default") << QVariant() << qint64(5) * 1048576;
    QTest::newRow("two") << QVariant(2) << qint64(2) * 1048576;
    QTest::newRow("zero counts as one") << QVariant(0) << qint64(1048576);
    QTest::newRow("negative counts as one") << QVariant(-4) << qint64(1048576);
    // 4096 times 1048576 is 2 to the power of 32, which would wrap to 0 in 32-bit arithmetic.
    QTest::newRow("large stays 64-bit") << QVariant(4096) << qint64(4096) * 1048576;
}

void TestLogging::limitFromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(qint64, bytes);
    if (stored.isValid())
        QSettings().setValue(QLatin1String(kLogSizeMbKey), stored);
    QCOMPARE(max_log_file_size_bytes(), bytes);
}

void TestLogging::formatLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("default") << "hello"
                           << "2024-03-05T06:07:08.009Z D default hello\n";
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("vorn.x") << "i" << "2024-03-05T06:07:08.009Z I vorn.x i\n";
    // A message may contain "%1" or a lone percent sign. Building the line with repeated
    // QString::arg() calls could replace them.
    QTest::newRow("warning keeps % signs") << int(QtWarningMsg) << QByteArray("default") << "100% %1 done"
                                           << "2024-03-05T06:07:08.009Z W default 100% %1 done\n";
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("c") << "x" << "2024-03-05T06:07:08.009Z C c x\n";
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("c") << "x" << "2024-03-05T06:07:08.009Z F c x\n";
    // A null QByteArray is passed on as a null category pointer. The field stays empty but its
    // separators remain, hence the two spaces after D.
    QTest::newRow("no category") << int(QtDebugMsg) << QByteArray() << "m" << "2024-03-05T06:07:08.009Z D  m\n";
}

void TestLogging::formatLine()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(QString, line);
    // Fields of one digit, so that the padding shows: month 3 becomes 03 and 9 milliseconds become
    // 009.
    const QDateTime time(QDate(2024, 3, 5), QTime(6, 7, 8, 9), Qt::UTC);
    QCOMPARE(log_detail::format_log_line(QtMsgType(type), category.isNull() ? nullptr : category.constData(), message,
                                         time),
             line);
}

void TestLogging::trimmedTail_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("limit");
    // The length in bytes of the newest line, its line feed included: 5 for "dddd\n".
    QTest::addColumn<qint64>("newLine");
    QTest::addColumn<QByteArray>("kept");

    QTest::newRow("within the limit") << QByteArray("a\nb\n") << qint64(10) << qint64(2) << QByteArray("a\nb\n");
    // Half of 16 is 8 bytes, which would start inside "ccc"; the cut moves
    // to the next line start.
    QTest::newRow("cut moves to a line start")
        << QByteArray("aaaa\nbbbb\nccc\ndddd\n") << qint64(16) << qint64(5) << QByteArray("dddd\n");
    // Half of 18 is 9, and the content has 19 bytes, so the cut falls on byte 10, the first of
    // "ccc". Nothing more is dropped.
    QTest::newRow("cut already at a line start")
        << QByteArray("aaaa\nbbbb\nccc\ndddd\n") << qint64(18) << qint64(5) << QByteArray("ccc\ndddd\n");
    // Half the limit is 8 bytes, less than the newest line. Its 15 bytes fit into 16, so it is
    // kept whole although that is more than half.
    QTest::newRow("newest line kept whole when it fits")
        << QByteArray("aa\n") + QByteArray(14, 'x') + "\n" << qint64(16) << qint64(15)
        << QByteArray(14, 'x') + "\n";
    // One line of two-byte characters, longer than the limit: the 14-byte
    // tail would start inside a character; it starts at the next one.
    QTest::newRow("one long line, never inside a character")
        << QStringLiteral("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n").toUtf8() << qint64(14) << qint64(17)
        << QStringLiteral("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n").toUtf8();
}

void TestLogging::trimmedTail()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, limit);
    QFETCH(qint64, newLine);
    QFETCH(QByteArray, kept);

    const QByteArray result = log_detail::trimmed_log_tail(content, limit, newLine);
    QCOMPARE(result, kept);
    // Holds for every row. In the row of two-byte characters 17 bytes meet a limit of 14: the cut
    // at byte 3 is inside the second character and moves to byte 4, which leaves 13 bytes.
    QVERIFY(result.size() <= limit);
    QVERIFY(result.isEmpty() || !is_utf8_continuation(result.at(0)));
}

void TestLogging::writesFormattedLinesAndCreatesFolder()
{
    const QString path = default_log_file_path();
    QVERIFY(!path.isEmpty());
    QVERIFY(path.endsWith(QStringLiteral("/logs/vorn.log")));
    ensureInstalled();
    // The file may already hold lines of earlier tests, so the check starts at this offset.
    const qint64 start = disk_size(path);

    qCWarning(lcTest) << "first" << 42;
    qWarning("plain %s", "text");
    QVERIFY(QFileInfo::exists(path));

    const QList<QByteArray> lines = read_file(path).mid(start).split('\n');
    // Two lines that each end in a line feed split into three parts, the last one empty. A longer
    // list would mean that something else was logged in between.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(2).isEmpty());
    for (int i = 0; i < 2; ++i)
        QVERIFY2(kLinePattern.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
    QVERIFY(lines.at(0).endsWith(" W vorn.test first 42"));
    // A plain qWarning() has no category of its own and is logged as "default".
    QVERIFY(lines.at(1).endsWith(" W default plain text"));
}

void TestLogging::everyLineReachesTheFile_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray(" D default through debug\n");
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray(" I default through info\n");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray(" W default through warning\n");
}

void TestLogging::everyLineReachesTheFile()
{
    QFETCH(int, level);
    QFETCH(QByteArray, expected);
    ensureInstalled();
    const QString path = default_log_file_path();
    // Makes sure that the file exists and that anything logged before is already in it when the
    // offset is taken.
    qWarning("settle");
    const qint64 start = disk_size(path);

    // No later message pushes it out: the line is in the file on its own.
    switch (level) {
    case QtDebugMsg:
        qDebug("through debug");
        break;
    case QtInfoMsg:
        qInfo("through info");
        break;
    default:
        qWarning("through warning");
        break;
    }
    const QByteArray tail = read_file(path).mid(start);
    // Exactly one line feed after the offset means that this message, and nothing else, was added.
    QVERIFY2(tail.endsWith(expected) && tail.count('\n') == 1, tail.constData());
}

void TestLogging::crashKeepsTheLastLine()
{
    const QString path = default_log_file_path();
    const qint64 start = disk_size(path);
    QProcess child;
    // The child inherits the HOME set in main() and uses the same test mode and names, so it
    // writes to the very file this test reads.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kCrashChildVariable), QStringLiteral("last words before the crash"));
    child.setProcessEnvironment(environment);
    // Starts this test program again. main() finds the variable and goes to crash_after_logging()
    // instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(10000));
    QVERIFY(child.waitForFinished(30000));
    // A normal exit would mean that the child outlived its own kill signal, and the check of the
    // file would then prove nothing about crashes.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QByteArray tail = read_file(path).mid(start);
    QVERIFY2(tail.endsWith(" D default last words before the crash\n"), tail.constData());
}

void TestLogging::disabledDropsMessages()
{
    ensureInstalled();
    const QString path = default_log_file_path();
    qWarning("before");
    const qint64 start = disk_size(path);

    // The handler is already installed, so this also shows that the switch takes effect while the
    // program runs, without a new installation.
    QSettings().setValue(QLatin1String(kLoggingEnabledKey), false);
    QVERIFY(!file_logging_enabled());
    qWarning("dropped");
    QCOMPARE(disk_size(path), start);

    QSettings().setValue(QLatin1String(kLoggingEnabledKey), true);
    qWarning("resumed");
    const QByteArray tail = read_file(path).mid(start);
    QVERIFY(!tail.contains("dropped"));
    QVERIFY(tail.endsWith(" W default resumed\n"));
}

void TestLogging::sizeLimitHoldsWithRareTrims()
{
    ensureInstalled();
    const QString path = default_log_file_path();
    // 0 is raised to 1 megabyte, as limitFromSettings() checks, which keeps the amount to be
    // written small.
    QSettings().setValue(QLatin1String(kLogSizeMbKey), 0); // one megabyte
    const qint64 limit = 1048576;

    // Warnings flush, so the size on disk is the log's whole size.
    const QString payload = QString(1000, QChar(0x00e9)) + QStringLiteral(" end"); // ~2 KB of UTF-8
    qint64 previous = disk_size(path);
    int trims = 0;
    qint64 largestAfterTrim = 0;
    const QuietStandardError quiet;
    for (int i = 0; i < 2000; ++i) {
        qWarning("%d %s", i, qPrintable(payload));
        const qint64 size = disk_size(path);
        // Checked after each line, so the file may not exceed the limit even between two trims.
        QVERIFY2(size <= limit, qPrintable(QString::number(size)));
        // The file shrinks only when it is trimmed, so each drop in size counts as one trim.
        if (size < previous) {
            ++trims;
            largestAfterTrim = qMax(largestAfterTrim, size);
        }
        previous = size;
    }
    // About 4 MB written into 1 MB: each trim leaves room for half a
    // megabyte of further lines.
    QVERIFY2(trims >= 3 && trims <= 10, qPrintable(QString::number(trims)));
    // A trim aims at half the limit. The extra 4096 bytes leave room for a line of about 2 KB on
    // top of that.
    QVERIFY(largestAfterTrim <= limit / 2 + 4096);

    const QByteArray content = read_file(path);
    QVERIFY(content.endsWith(" end\n"));
    const QList<QByteArray> lines = content.split('\n');
    // The last part after the split is empty and is skipped. The first line matters most: a trim
    // that cut into it would leave it without its time.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(kLinePattern.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).left(60).constData());
    // The newest line must have survived whole, whatever was trimmed before it.
    QVERIFY(content.contains(QStringLiteral("W default 1999 %1\n").arg(payload).toUtf8()));
}

void TestLogging::qmlWarningLoggedOnce()
{
    ensureInstalled();
    const QString path = default_log_file_path();
    qWarning("before");
    const qint64 start = disk_size(path);

    // A plain object type of its own: the QtQml module is not at hand here.
    qmlRegisterType<QObject>("LoggingTest", 1, 0, "PlainObject");
    QQmlEngine engine;
    // A QML engine also prints its warnings through the message handler by default, so a second
    // route to the log could write the same warning twice. The count of 1 below rules that out.
    log_qml_warnings(engine);
    QQmlComponent component(&engine);
    component.setData("import LoggingTest\nPlainObject { property int broken: null.missingValue }",
                      QUrl(QStringLiteral("file:///logging/Broken.qml")));
    const std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));

    const QByteArray tail = read_file(path).mid(start);
    QCOMPARE(tail.count("missingValue"), 1);
    QVERIFY(tail.contains(" W default QML warning: file:///logging/Broken.qml:2:"));
}

// The crash test's child: logs one debug line on the parent's home and is
// killed before anything else runs.
int crash_after_logging(int argc, char** argv, const QByteArray& line)
{
    // The test mode and the names must match those in main(), since the log path is derived from
    // them; otherwise the parent would look in another file.
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_logging"));
    install_file_logging();
    const QuietStandardError quiet;
    // A debug line, the least urgent type, which a logger would be most likely to hold back in a
    // buffer. SIGKILL cannot be caught, so no destructor or exit handler gets to write it out
    // afterwards.
    qDebug("%s", line.constData());
    ::kill(::getpid(), SIGKILL);
    return 1;
}

int main(int argc, char** argv)
{
    // Looked at before anything else, because the child must keep the HOME it inherited and not
    // get a new one.
    const QByteArray crashLine = qgetenv(kCrashChildVariable);
    if (!crashLine.isEmpty())
        return crash_after_logging(argc, argv, crashLine);
    // A home of its own, so that the log and the settings never touch the
    // user's files.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Set before the application object and the first path lookup, so that paths and settings are
    // resolved in the temporary home. Child processes inherit it.
    qputenv("HOME", home.path().toUtf8());
    // Where set, these take precedence over HOME and would lead back to the user's own folders.
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qunsetenv(variable);
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_logging"));
    TestLogging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logging.moc"
