// The sync trace writes whole JSON lines with its own keys, to stdout and/or a file, only when switched on, from any thread.
#include "sync_trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

using vorn::network::sync_trace_enabled;
using vorn::network::write_sync_trace;

namespace {

#if defined(Q_OS_WIN)
int fd_dup(int fd) { return ::_dup(fd); }
int fd_dup2(int from, int to) { return ::_dup2(from, to); }
int fd_close(int fd) { return ::_close(fd); }
// _O_BINARY stops the C runtime from writing "\r\n" for each '\n'. Otherwise a captured line would
// end in '\r' after read_lines() splits at '\n', and it would no longer equal the same line in the
// trace file.
int fd_create(const char* path) { return ::_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600); }
#else
int fd_dup(int fd) { return ::dup(fd); }
int fd_dup2(int from, int to) { return ::dup2(from, to); }
int fd_close(int fd) { return ::close(fd); }
int fd_create(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600); }
#endif

// Standard output redirected into a file for the lifetime of the object.
// No test macro may run while it is active: they print to stdout too.
class StdoutCapture {
public:
    // Descriptor 1 itself is replaced rather than the stdio stream, so output is caught whether it
    // goes through stdout or straight to the descriptor. A duplicate of the old target is kept for
    // the destructor to put back.
    explicit StdoutCapture(const QString& path)
    {
        // Text buffered before the capture belongs to the old target; without this flush it would
        // come out later, in the captured file.
        std::fflush(stdout);
        m_saved = fd_dup(1);
        const int fd = fd_create(QFile::encodeName(path).constData());
        fd_dup2(fd, 1);
        // Descriptor 1 now refers to the file by itself, so the first descriptor is no longer
        // needed.
        fd_close(fd);
    }
    ~StdoutCapture()
    {
        // The flush must come before the switch back, or lines still in the stdio buffer would go
        // to the real output and be missing from the file.
        std::fflush(stdout);
        fd_dup2(m_saved, 1);
        fd_close(m_saved);
    }

private:
    int m_saved = -1;
};

// Splitting "a\n" gives "a" and an empty piece, and that last piece is dropped, so the result has
// one entry per line. Blank lines further up still count. An empty file and one that cannot be
// opened both give an empty list.
QByteArrayList read_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Broken JSON and valid JSON that is not an object both come back as an empty object, so a caller
// sees a torn line either by isEmpty() or by a field that lacks its expected value.
QJsonObject parse(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    return error.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

class TestSyncTrace : public QObject {
    Q_OBJECT
private:
    // The directory is shared by all test functions, which is why init() has to delete the two
    // files each time.
    QTemporaryDir m_dir;
    QString tracePath() const { return m_dir.filePath("trace.jsonl"); }
    QString stdoutPath() const { return m_dir.filePath("stdout.txt"); }

private slots:
    // Qt Test runs this before every test function and every data row. The trace appends to an
    // existing file, so lines left by an earlier test would upset the line counts.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(tracePath());
        QFile::remove(stdoutPath());
    }
    // The switches are environment variables of the whole process. They are unset here and not at
    // the end of each test because a failed check returns early, while cleanup() still runs.
    void cleanup()
    {
        qunsetenv("VORN_SYNC_TRACE_STDOUT");
        qunsetenv("VORN_SYNC_TRACE_PATH");
        qunsetenv("VORN_SYNC_TRACE_DEVICE");
    }

    // The stdout switch counts as on by being set at all, so "" and "0" both enable it. The path
    // counts only if something is left besides white space.
    void switches_data()
    {
        QTest::addColumn<bool>("stdoutSet");
        QTest::addColumn<QByteArray>("stdoutValue");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing set") << false << QByteArray() << QByteArray() << false;
        QTest::newRow("blank path") << false << QByteArray() << QByteArray(" \t ") << false;
        QTest::newRow("stdout set empty") << true << QByteArray("") << QByteArray() << true;
        QTest::newRow("stdout set to 0") << true << QByteArray("0") << QByteArray() << true;
        QTest::newRow("path") << false << QByteArray() << QByteArray("x.jsonl") << true;
    }
    void switches()
    {
        QFETCH(bool, stdoutSet);
        QFETCH(QByteArray, stdoutValue);
        QFETCH(QByteArray, path);
        QFETCH(bool, enabled);
        if (stdoutSet)
            qputenv("VORN_SYNC_TRACE_STDOUT", stdoutValue);
        // A null array leaves the variable unset, while " \t " is not null and is really put into
        // the environment.
        if (!path.isNull())
            qputenv("VORN_SYNC_TRACE_PATH", path);
        QCOMPARE(sync_trace_enabled(), enabled);
    }

    void offWritesNothing()
    {
        qputenv("VORN_SYNC_TRACE_PATH", "   ");
        {
            // The inner block ends the capture before the comparison below, so the file is flushed
            // and the test's own messages go to the real output.
            StdoutCapture capture(stdoutPath());
            write_sync_trace("local_edit", {{"pageId", "p"}});
        }
        QCOMPARE(read_lines(stdoutPath()), QByteArrayList());
    }

    void lineToFile()
    {
        // The spaces around the path and the device name must be trimmed by the trace: the file is
        // read back under the bare path, and the device is expected as "laptop".
        qputenv("VORN_SYNC_TRACE_PATH", (" " + tracePath() + " ").toUtf8());
        qputenv("VORN_SYNC_TRACE_DEVICE", "  laptop ");
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // The event name keeps its spaces. The last four fields use the trace's own keys and must
        // lose to its values; as the caller's tUtcMs is a string, the number check below would
        // notice if it won.
        write_sync_trace(" local_edit ", {{"pageId", "p1"}, {"bytes", 42}, {"event", "caller"}, {"device", "caller"},
                                          {"tUtcMs", "caller"}, {"thread", "caller"}});
        write_sync_trace("second", {});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        const QByteArrayList lines = read_lines(tracePath());
        QCOMPARE(lines.size(), 2);
        // The event value holds the only spaces allowed, so with it cut out any space left would
        // mean the JSON is not compact.
        QVERIFY(!QByteArray(lines[0]).replace("\" local_edit \"", "").contains(' '));
        const QJsonObject o = parse(lines[0]);
        QCOMPARE(o.value("event").toString(), QStringLiteral(" local_edit "));
        QCOMPARE(o.value("device").toString(), QStringLiteral("laptop"));
        QCOMPARE(o.value("pageId").toString(), QStringLiteral("p1"));
        QCOMPARE(o.value("bytes").toInteger(), 42);
        QVERIFY(o.value("tUtcMs").isDouble());
        QVERIFY(o.value("tUtcMs").toInteger() >= before && o.value("tUtcMs").toInteger() <= after);
        QVERIFY(QRegularExpression("^[0-9]+$").match(o.value("thread").toString()).hasMatch());

        // Compact, keys in sorted order.
        QStringList keys;
        // This finds each quoted word followed by a colon, which matches keys and not values. A
        // key written twice would appear twice in the list. "tUtcMs" sorts before "thread" because
        // 'U' has a lower code than 'h'.
        auto it = QRegularExpression(R"re("(\w+)":)re").globalMatch(QString::fromUtf8(lines[0]));
        while (it.hasNext())
            keys << it.next().captured(1);
        QCOMPARE(keys, (QStringList{"bytes", "device", "event", "pageId", "tUtcMs", "thread"}));
        QCOMPARE(parse(lines[1]).value("event").toString(), QStringLiteral("second"));
    }

    void blankDeviceIsApplicationName_data()
    {
        QTest::addColumn<QByteArray>("device");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("blank") << QByteArray("  ");
    }
    void blankDeviceIsApplicationName()
    {
        QFETCH(QByteArray, device);
        if (!device.isNull())
            qputenv("VORN_SYNC_TRACE_DEVICE", device);
        qputenv("VORN_SYNC_TRACE_PATH", tracePath().toUtf8());
        write_sync_trace("e", {});
        const QByteArrayList lines = read_lines(tracePath());
        QCOMPARE(lines.size(), 1);
        QCOMPARE(parse(lines[0]).value("device").toString(), QCoreApplication::applicationName());
    }

    // A blank event name is dropped before the file is opened for writing, so the file is not even
    // created.
    void blankEventWritesNothing()
    {
        qputenv("VORN_SYNC_TRACE_PATH", tracePath().toUtf8());
        write_sync_trace("", {{"a", 1}});
        write_sync_trace(" \t", {{"a", 1}});
        QVERIFY(!QFile::exists(tracePath()));
    }

    void bothOutputsGetTheSameLine()
    {
        qputenv("VORN_SYNC_TRACE_STDOUT", "1");
        qputenv("VORN_SYNC_TRACE_PATH", tracePath().toUtf8());
        QFile existing(tracePath());
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // The earlier line must survive as the first of two, which shows that the trace appends
        // and does not truncate.
        existing.write("earlier\n");
        existing.close();
        {
            StdoutCapture capture(stdoutPath());
            write_sync_trace("transport_send", {{"bytes", 7}});
        }
        const QByteArrayList out = read_lines(stdoutPath());
        const QByteArrayList file = read_lines(tracePath());
        QCOMPARE(out.size(), 1);
        QCOMPARE(file.size(), 2);
        QCOMPARE(file[0], QByteArray("earlier"));
        QCOMPARE(file[1], out[0]);
        QCOMPARE(parse(out[0]).value("event").toString(), QStringLiteral("transport_send"));
    }

    void unopenableFileIsSkipped()
    {
        qputenv("VORN_SYNC_TRACE_STDOUT", "");
        // The parent directories do not exist and must not be created. The failed file output must
        // not keep the line from reaching stdout.
        qputenv("VORN_SYNC_TRACE_PATH", m_dir.filePath("missing/dir/trace.jsonl").toUtf8());
        {
            StdoutCapture capture(stdoutPath());
            write_sync_trace("inbound_flush_done", {});
        }
        QCOMPARE(read_lines(stdoutPath()).size(), 1);
        QVERIFY(!QFile::exists(m_dir.filePath("missing")));
    }

    // Eight threads at once: every line whole and valid, none lost, on both
    // outputs. The long field makes any interleaving visible.
    void concurrentWritersNeverInterleave()
    {
        qputenv("VORN_SYNC_TRACE_STDOUT", "1");
        qputenv("VORN_SYNC_TRACE_PATH", tracePath().toUtf8());
        constexpr int kThreads = 8;
        constexpr int kLines = 300;
        const QString filler(3000, QLatin1Char('x'));
        {
            // The capture encloses the threads' whole life: they are all waited for inside this
            // block, before descriptor 1 is switched back.
            StdoutCapture capture(stdoutPath());
            QList<QThread*> threads;
            for (int t = 0; t < kThreads; ++t) {
                // The number t is copied because the loop goes on changing it; filler is only
                // referenced, as it outlives the threads.
                threads << QThread::create([t, &filler] {
                    for (int k = 0; k < kLines; ++k)
                        write_sync_trace("snapshot_built", {{"writer", t}, {"seq", k}, {"filler", filler}});
                });
            }
            for (QThread* thread : threads)
                thread->start();
            for (QThread* thread : threads) {
                thread->wait();
                delete thread;
            }
        }

        for (const QString& path : {tracePath(), stdoutPath()}) {
            const QByteArrayList lines = read_lines(path);
            QCOMPARE(lines.size(), kThreads * kLines);
            QSet<QString> threadIds;
            QList<QSet<int>> seen(kThreads);
            for (const QByteArray& line : lines) {
                const QJsonObject o = parse(line);
                QVERIFY2(!o.isEmpty(), line.left(80).constData());
                QCOMPARE(o.value("event").toString(), QStringLiteral("snapshot_built"));
                QVERIFY(o.contains("device") && o.contains("tUtcMs") && o.contains("thread"));
                QCOMPARE(o.value("filler").toString(), filler);
                // A missing or non-numeric writer becomes -1 and fails the range check before it
                // can be used as an index.
                const int writer = int(o.value("writer").toInteger(-1));
                QVERIFY(writer >= 0 && writer < kThreads);
                seen[writer].insert(int(o.value("seq").toInteger(-1)));
                threadIds.insert(o.value("thread").toString());
            }
            // There are 8 * 300 = 2400 lines in all, so 300 different numbers from each writer
            // mean that no line is lost and none is written twice.
            for (const QSet<int>& s : seen)
                QCOMPARE(s.size(), kLines);
            QCOMPARE(threadIds.size(), kThreads);
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncTrace)
#include "tst_synctrace.moc"
