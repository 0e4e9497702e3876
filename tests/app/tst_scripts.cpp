// scripts/run builds only the executable and leaves standard output to it; scripts/test builds everything.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the real scripts/run and scripts/test from the source tree, with stub tools in place of
// cmake, ctest and dpkg-query. initTestCase() writes the stubs once, and builds() puts their
// folder first in PATH and runs one script per data row. The stubs append their command lines to
// the file named by STUB_LOG, and the test compares that log, the standard output and the exit
// code with the row.
const QString kRoot = QStringLiteral(VORN_SOURCE_DIR);

// Closing the file writes out the buffered text before the mode changes. The execute bit is needed
// because the shell looks the stubs up through PATH by their plain names.
void write_executable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

} // namespace

class TestScripts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void builds_data();
    void builds();

private:
    QTemporaryDir m_dir;
    QString m_stubs;
};

// The stand-ins log their arguments; "cmake --build" leaves a `vorn` that
// prints its arguments and exits with 3. Every package counts as installed,
// so bootstrap never calls apt-get.
void TestScripts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_stubs = m_dir.filePath(QStringLiteral("stubs"));
    QVERIFY(QDir().mkpath(m_stubs));
    // The stub depends on argument positions. In "cmake -S <root> -B <build>" the fourth argument
    // is the build folder, and in "cmake --build <build>" it is the second. A change to the order
    // in the scripts needs the same change here.
    write_executable(m_stubs + QStringLiteral("/cmake"), R"(#!/usr/bin/env bash
echo "cmake $*" >> "$STUB_LOG"
echo "[1/1] cmake output"
if [ "$1" = "-S" ]; then mkdir -p "$4" && touch "$4/build.ninja"; fi
if [ "$1" = "--build" ]; then
    printf '#!/usr/bin/env bash\necho "vorn $*"\nexit 3\n' > "$2/vorn"
    chmod +x "$2/vorn"
fi
)");
    write_executable(m_stubs + QStringLiteral("/ctest"), "#!/usr/bin/env bash\necho \"ctest $*\" >> \"$STUB_LOG\"\n");
    write_executable(m_stubs + QStringLiteral("/dpkg-query"), "#!/usr/bin/env bash\necho 'install ok installed'\n");
}

void TestScripts::builds_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("log"); // "<build>" is the build folder
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("exitCode");

    const QString configure =
        QStringLiteral("cmake -S %1 -B <build> -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo").arg(kRoot);
    // The first start builds the executable only, and standard output is
    // the program's alone, so that "scripts/run list --json" can be piped.
    QTest::newRow("run") << "run" << QStringList{"list", "--json"}
                         << QStringList{configure, "cmake --build <build> --target vorn"} << "vorn list --json\n"
                         << 3;
    // The cmake stub prints its line for both the configure and the build call, yet it is expected
    // once: the output of one call must stay off standard output.
    QTest::newRow("test") << "test" << QStringList()
                          << QStringList{configure, "cmake --build <build>",
                                         "ctest --test-dir <build> --output-on-failure -j <n>"}
                          << "[1/1] cmake output\n" << 0;
}

void TestScripts::builds()
{
    QFETCH(QString, script);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, log);
    QFETCH(QString, out);
    QFETCH(int, exitCode);

    // Each script gets its own build folder and log, so no row finds a build.ninja or log lines
    // left by another, and both rows start with the configure call.
    const QString build = m_dir.filePath(QStringLiteral("build-") + script);
    const QString logPath = m_dir.filePath(QStringLiteral("log-") + script);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The stubs come first and win over installed tools, while the rest of PATH still provides
    // bash, mkdir and the like.
    env.insert(QStringLiteral("PATH"), m_stubs + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("VORN_BUILD_DIR"), build);
    env.insert(QStringLiteral("STUB_LOG"), logPath);

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("bash"), QStringList{kRoot + QStringLiteral("/scripts/") + script} + arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), exitCode);

    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QStringList expected;
    for (const QString& line : log)
        expected.append(QString(line).replace(QLatin1String("<build>"), build));
    // The job count is the machine's.
    const QString written = QString::fromUtf8(logFile.readAll())
                                .replace(QRegularExpression(QStringLiteral("-j \\d+\n")), QStringLiteral("-j <n>\n"));
    // Comparing whole lists checks the order of the calls and that there are no extra ones. The
    // empty part after the last line feed is skipped.
    QCOMPARE(written.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), out);
}

QTEST_GUILESS_MAIN(TestScripts)
#include "tst_scripts.moc"
