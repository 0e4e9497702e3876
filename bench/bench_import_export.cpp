// Export and import of a large store: 10,000 pages of about 5 KB in 20
// notebooks four levels deep with 500 pictures of about 100 KB. Each run is
// a child process so its peak memory is its own; the parent prints seconds,
// peak RSS and the longest gap between event-processing points.

#include "DataStore.h"
#include "import_progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using vorn::ui::DataStore;

namespace {

// Builds a store, exports it and imports it back, running each step as a separate child process
// that shares only files under one temporary directory. The parent starts this same executable
// with a mode name and the directory; the child does one step, and for exports and imports prints
// a line of figures that the parent appends to its own wall time and exit code. Order matters: the
// source store must exist before the exports, the markdown export before the baseline and the two
// imports that read it, and the Notion tree before its import. Memory figures come from the
// process's own status in /proc, in kB, or -1 when it cannot be read.
long peak_rss_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Matches by prefix, so the field has to include its colon: with "RssAnon:" a line reading
// "RssAnon:   1234 kB" is cut after the key, trimmed and split at the space, giving 1234.
long status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Peak RSS counts the database pages SQLite maps from the file; the peak of
// anonymous memory alone is what the run itself allocates. Sampled, as the
// kernel keeps no peak of it.
class AnonPeak {
public:
    // The thread starts inside the initialiser list and reads both atomics at once, so m_thread
    // must stay declared after them; members are initialised in declaration order.
    AnonPeak()
        : m_thread([this] {
              while (!m_stop) {
                  m_peak = std::max(m_peak.load(), status_kb("RssAnon:"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    // Must be called exactly once before the object goes away: destroying a joinable std::thread
    // terminates the program, and a second join throws. One more sample after the join covers
    // memory still held since the thread's last look.
    long stop()
    {
        m_stop = true;
        m_thread.join();
        return std::max(m_peak.load(), status_kb("RssAnon:"));
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

// Points the process at a database and attachment directory named after the store. Call it before
// the DataStore is set up, as both callers do.
void use_store_at(const QString& work, const QString& name)
{
    qputenv("VORN_DB_PATH", (work + QLatin1Char('/') + name + QStringLiteral(".db")).toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", (work + QLatin1Char('/') + name + QStringLiteral("-attachments")).toUtf8());
}

// Repeatable filler behind a PNG signature, 102,400 bytes in all: the same index gives the same
// bytes in any process, and different indexes start from different seeds. It is not a decodable
// picture.
QByteArray png_like(int index)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.reserve(100 * 1024);
    quint32 seed = 2166136261u ^ quint32(index);
    while (bytes.size() < 100 * 1024) {
        seed = seed * 16777619u + 1;
        // The top byte is taken because the low bits of such a multiply-and-add sequence repeat
        // after short periods.
        bytes.append(char(seed >> 24));
    }
    return bytes;
}

int build(const QString& work)
{
    use_store_at(work, QStringLiteral("source"));
    DataStore store;
    if (!store.initialize())
        return 1;
    QVariantList attachments;
    QStringList ids;
    for (int i = 0; i < 500; ++i) {
        const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        ids.append(id);
        attachments.append(QVariantMap{{QStringLiteral("attachmentId"), id},
                                       {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                                       {QStringLiteral("dataBase64"), QString::fromLatin1(png_like(i).toBase64())},
                                       {QStringLiteral("updatedAt"), QStringLiteral("2024-01-01 00:00:00.000")}});
        // Sends pictures in groups of 50 to keep the base64 text held at once small. Nothing is
        // sent after the loop, so the picture count has to stay a multiple of 50.
        if (attachments.size() == 50) {
            store.applyAttachmentUpdates(attachments);
            attachments.clear();
        }
    }
    // 56 characters repeated 90 times, so 5,040 bytes a page.
    const QString paragraph = QStringLiteral("Words of a page that fill about five kilobytes of text. ").repeated(90);
    QVariantList pages;
    for (int n = 0; n < 20; ++n) {
        const QString nb = store.createNotebook(QStringLiteral("Notebook %1").arg(n));
        QString parents[4];
        for (int p = 0; p < 500; ++p) {
            // Depth cycles 0, 1, 2, 3, so every page hangs under the one just before it until the
            // next top-level page: page 5 has depth 1 and its parent is page 4, stored in
            // parents[0].
            const int depth = p % 4;
            const QString id = QString::fromLatin1("%1-0000-4000-8000-%2")
                                   .arg(n, 8, 10, QLatin1Char('0'))
                                   .arg(p, 12, 10, QLatin1Char('0'));
            QString text = paragraph;
            // Every twentieth page gets a picture, 25 per notebook, and 20 notebooks use each of
            // the 500 once: notebook 3, page 40 takes picture 3 * 25 + 2 = 77.
            if (p % 20 == 0)
                text += QStringLiteral("\n\n![p](image://attachments/%1)\n").arg(ids.at((n * 25 + p / 20) % 500));
            pages.append(QVariantMap{{QStringLiteral("pageId"), id},
                                     {QStringLiteral("notebookId"), nb},
                                     {QStringLiteral("title"), QStringLiteral("Page %1").arg(p)},
                                     {QStringLiteral("parentId"), depth == 0 ? QString() : parents[depth - 1]},
                                     {QStringLiteral("depth"), depth},
                                     {QStringLiteral("sortOrder"), p},
                                     {QStringLiteral("contentMarkdown"), text},
                                     {QStringLiteral("updatedAt"), QStringLiteral("2024-01-01 00:00:00.000")}});
            parents[depth] = id;
        }
    }
    for (qsizetype i = 0; i < pages.size(); i += 500)
        store.applyPageUpdates(pages.mid(i, 500));
    return 0;
}

// The same files as the markdown export, written bare through QSaveFile.
int baseline(const QString& work)
{
    const QString source = work + QStringLiteral("/export-md");
    const QString target = work + QStringLiteral("/baseline");
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = in.readAll();
        // The path relative to the export is kept, so the copy has the same directory tree; the
        // directories are made first because QSaveFile does not create them.
        const QString out = target + QLatin1Char('/') + QDir(source).relativeFilePath(path);
        QDir().mkpath(QFileInfo(out).absolutePath());
        QSaveFile file(out);
        // QSaveFile writes to a temporary file and puts it in place only on commit, so that cost
        // is part of the baseline.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return 1;
    }
    return 0;
}

// The markdown export laid out as Notion writes it: one folder per page
// with children beside the page's file.
int notion_form(const QString& work)
{
    const QString target = work + QStringLiteral("/notion");
    const QString paragraph = QStringLiteral("Words of a page that fill about five kilobytes of text. ").repeated(90);
    for (int n = 0; n < 20; ++n) {
        QString dirs[4];
        for (int p = 0; p < 500; ++p) {
            const int depth = p % 4;
            // A child goes into a folder named like its parent's file without ".md": page 5 of
            // notebook 0 lands in "N0/Page 4 0123...", next to which lies "Page 4 0123....md".
            const QString folder = depth == 0 ? QStringLiteral("N%1").arg(n) : dirs[depth - 1];
            const QString name = QStringLiteral("Page %1 %2").arg(p).arg(QStringLiteral("0123456789abcdef0123456789abcdef"));
            QDir().mkpath(target + QLatin1Char('/') + folder);
            QFile f(target + QLatin1Char('/') + folder + QLatin1Char('/') + name + QStringLiteral(".md"));
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write(paragraph.toUtf8());
            dirs[depth] = folder + QLatin1Char('/') + name;
        }
    }
    for (int i = 0; i < 500; ++i) {
        // The N folders already exist from the page loop. Each gets 25 pictures, which no page
        // text refers to.
        QFile f(target + QStringLiteral("/N%1/img%2.png").arg(i % 20).arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(png_like(i));
    }
    return 0;
}

// The three modes that only prepare or compare files return early and print no figures, so the
// parent shows just their wall time. An unknown mode leaves ok false and exits with 1.
int run_child(const QString& mode, const QString& work)
{
    if (mode == QLatin1String("build"))
        return build(work);
    if (mode == QLatin1String("baseline"))
        return baseline(work);
    if (mode == QLatin1String("notion-form"))
        return notion_form(work);
    const bool importing = mode.startsWith(QLatin1String("import"));
    // Each import gets a store named after its mode, so none sees another's pages; exports read
    // the store that "build" filled.
    use_store_at(work, importing ? mode : QStringLiteral("source"));
    DataStore store;
    if (!store.initialize())
        return 1;
    // Taken after the store is open and before the sampler starts, so the peaks can be compared
    // with an idle store's memory.
    const long idle = peak_rss_kb();
    const long idleAnon = status_kb("RssAnon:");
    AnonPeak anon;
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    if (mode == QLatin1String("export-md"))
        ok = store.exportNotebooks({}, QUrl::fromLocalFile(work + QStringLiteral("/export-md")), QStringLiteral("markdown"), true);
    else if (mode == QLatin1String("export-html"))
        ok = store.exportNotebooks({}, QUrl::fromLocalFile(work + QStringLiteral("/export-html")), QStringLiteral("html"), true);
    else if (mode == QLatin1String("import-replace"))
        ok = store.importNotebooks(QUrl::fromLocalFile(work + QStringLiteral("/export-md")), QStringLiteral("auto"), true);
    else if (mode == QLatin1String("import-add"))
        ok = store.importNotebooks(QUrl::fromLocalFile(work + QStringLiteral("/export-md")), QStringLiteral("auto"), false);
    else if (mode == QLatin1String("import-notion"))
        ok = store.importNotebooks(QUrl::fromLocalFile(work + QStringLiteral("/notion")), QStringLiteral("notion"), false);
    // Read before stopping the sampler, so joining its thread is not counted.
    const qint64 elapsed = timer.elapsed();
    const long peakAnon = anon.stop();
    std::printf("%s ok=%d ms=%lld idle_kb=%ld peak_kb=%ld idle_anon_kb=%ld peak_anon_kb=%ld gap_ms=%lld\n",
                qPrintable(mode), ok ? 1 : 0, static_cast<long long>(elapsed), idle, peak_rss_kb(), idleAnon,
                peakAnon, static_cast<long long>(vorn::ui::last_import_progress_gap_ms()));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_import_export"));
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    const QStringList args = app.arguments();
    // Four arguments: the program, "--child", the mode and the work directory. The parent passes
    // exactly these below.
    if (args.size() == 4 && args.at(1) == QLatin1String("--child"))
        return run_child(args.at(2), args.at(3));

    QTemporaryDir work;
    for (const QString mode : {QStringLiteral("build"), QStringLiteral("export-md"), QStringLiteral("baseline"),
                               QStringLiteral("export-html"), QStringLiteral("import-replace"), QStringLiteral("import-add"),
                               QStringLiteral("notion-form"), QStringLiteral("import-notion")}) {
        QElapsedTimer timer;
        timer.start();
        QProcess child;
        // Standard error goes straight to the terminal, while standard output stays captured for
        // the result line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, work.path()});
        // No time limit: the default of 30 seconds could cut a long run short.
        child.waitForFinished(-1);
        const QByteArray line = child.readAllStandardOutput().trimmed();
        // wall_ms also covers process start and opening the store, so it exceeds the child's own
        // ms, which times the export or import alone.
        std::printf("%-15s wall_ms=%lld exit=%d %s\n", qPrintable(mode), static_cast<long long>(timer.elapsed()),
                    child.exitCode(), line.constData());
        std::fflush(stdout);
    }
    return 0;
}
