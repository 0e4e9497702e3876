// A soak of three real devices: three processes of this program, each with
// its own store, identity and network namespace, joined by a bridge, paired
// by key and synced over TCP with the program's own controller. A seeded
// script types lines and edits lines (on one device, on two at once, while
// offline), renames, moves and deletes pages, cuts links for a while, kills
// devices with SIGKILL and restarts them, and resolves every conflict the way
// a user would (keep mine, keep theirs, try merge, about equally). At the end
// every link is up, the devices settle, and the run prints what was typed,
// what no device holds though no user chose to drop it, the conflicts where
// one side only added to the other, the pages left with conflict markers,
// and whether the devices agree.
//
// Too long for CI; run by hand, as root or where user namespaces are allowed:
//   build/bench/bench_sync_soak            (15 minutes, seed 1)
//   VORN_SOAK_SECONDS=300 VORN_SOAK_SEED=7 build/bench/bench_sync_soak
// It re-runs itself under `unshare -rn`, so no packet leaves the machine.

#include "DataStore.h"
#include "SyncController.h"
#include "bench_report.h"
#include "bench_transport.h"
#include "noise_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Tied to the token pattern below, which knows the letters a to c: words typed by a fourth device
// would not be recognised and would be reported as lost.
constexpr int kDevices = 3;
// All devices can listen on the same port because each has a network namespace of its own.
constexpr quint16 kPort = 47300;
const char* const kWorkspace = "Soak Team";
const char* const kBridge = "vsoak0";

// Device 0 is "a", device 2 is "c". The letter names the device's folder and starts each token
// typed there.
QString device_letter(int i) { return QString(QChar('a' + i)); }
// The last number is 11 plus the index, so device 2 ends in 13. All addresses share the /24
// network that startDevice() assigns.
QString device_host(int i) { return QStringLiteral("10.77.0.%1").arg(11 + i); }

// The words a user types: a line starts with its token ("a12"), an edit
// appends its own ("a13x"); a page's tokens are what the run accounts for.
const QRegularExpression& token_pattern()
{
    // Compiled once. The word boundaries keep a match from starting or ending inside a longer
    // word, and the filler words of words() hold no digits, so none of them passes for a token.
    static const QRegularExpression pattern(QStringLiteral("\\b[a-c][0-9]+x?\\b"));
    return pattern;
}

// Keeps text order and repeats; is_subsequence() depends on the order.
QStringList tokens_of(const QString& text)
{
    QStringList tokens;
    auto it = token_pattern().globalMatch(text);
    while (it.hasNext())
        tokens.append(it.next().captured(0));
    return tokens;
}

// Walks the large list once and moves on in the small one at each match. [a1 b2] within [a1 c3 b2]
// reaches 2 and is true; [b2 a1] stops at 1 and is false. An empty small list is contained in any
// list, so a side without tokens counts as one to which the other only added.
bool is_subsequence(const QStringList& small, const QStringList& large)
{
    qsizetype at = 0;
    for (const QString& token : large) {
        if (at < small.size() && small[at] == token)
            ++at;
    }
    return at == small.size();
}

QString tokens_text(const QJsonArray& tokens)
{
    QStringList out;
    for (const QJsonValue& token : tokens)
        out.append(token.toString());
    return out.join(QLatin1Char(' '));
}

// The opening marker is matched by its start and the closing one anywhere in the line, so both are
// still found when words have been typed onto them.
bool is_marker_line(const QString& line)
{
    return line.startsWith(QLatin1String("<<<<<<< ")) || line == QLatin1String("=======")
        || line.contains(QLatin1String(">>>>>>> theirs"));
}

bool has_markers(const QString& text)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (is_marker_line(line))
            return true;
    }
    return false;
}

// What a user does with a merged text that keeps both forms of a line before
// accepting it: takes the markers out and keeps both forms, and any words
// typed onto a marker's line since.
QString without_markers(const QString& text)
{
    // The opening marker goes together with the label attached to it: "<<<<<<< X a13x kelp" leaves
    // "a13x kelp". Without keeping that rest, a typed token would vanish here and be reported as
    // lost.
    static const QRegularExpression marker(QStringLiteral("^<<<<<<< \\S*|^=======$|>>>>>>> theirs"));
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!is_marker_line(line)) {
            kept.append(line);
            continue;
        }
        const QString rest = QString(line).remove(marker).trimmed();
        if (!rest.isEmpty())
            kept.append(rest);
    }
    // Taking out a marker that stood between blank lines leaves three or more line ends in a row.
    // They shrink to two, the separator at which the append and edit commands split a page;
    // otherwise blank entries could arise there.
    static const QRegularExpression blankRun(QStringLiteral("\n{3,}"));
    return kept.join(QLatin1Char('\n')).replace(blankRun, QStringLiteral("\n\n")).trimmed();
}

// ---------------------------------------------------------------- device

// One device: a store and a controller, driven by one command per line on
// standard input, each answered by one line on standard output. It reconnects
// to its paired devices and passes the store's changes on as the window does.
class Device : public QObject {
public:
    Device(const QString& dir, int index) : m_dir(dir), m_index(index)
    {
        // The path must be in the environment before the store is created, as the store is given
        // no path of its own.
        qputenv("VORN_DB_PATH", QDir(dir).filePath(QStringLiteral("vorn.db")).toUtf8());
        m_store = std::make_unique<vorn::ui::DataStore>();
        m_store->initialize();
        // As the window does: what an apply changed may be a version of this
        // device's own (a text kept after a peer's newer title or place),
        // which goes out after the echo hold.
        connect(m_store.get(), &vorn::ui::DataStore::pagesChanged, this, &Device::changed);
        connect(m_store.get(), &vorn::ui::DataStore::notebooksChanged, this, &Device::changed);
        // Watches the raw descriptor, and readCommands() reads from it directly: a buffered stream
        // could hold back lines for which the notifier would not fire again.
        m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Device::readCommands);
        auto* reconnect = new QTimer(this);
        connect(reconnect, &QTimer::timeout, this, &Device::reconnect);
        reconnect->start(2000);
        // Sent last, when the device can take commands. The parent waits for it before it attaches
        // the network, so the controller is not created here but by the "start" command that
        // follows.
        reply(QStringLiteral("hello"));
    }

private:
    // Writes straight to the descriptor, so no answer waits in a buffer while the parent blocks on
    // it. Standard output belongs to this protocol: any other line printed there would be read as
    // an answer.
    void reply(const QString& line)
    {
        const QByteArray bytes = line.toUtf8() + '\n';
        ::write(STDOUT_FILENO, bytes.constData(), size_t(bytes.size()));
    }

    void readCommands()
    {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input means that the parent is gone or has closed the pipe; the device then ends
        // instead of running on alone.
        if (got <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        m_pending.append(buffer, got);
        qsizetype end;
        // One read can bring several commands or part of one. Each complete line is taken out and
        // handled; an unfinished rest waits in m_pending for the next read.
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            handle(QJsonDocument::fromJson(line).object());
        }
    }

    // Runs every two seconds and right after a "peer" command. It does nothing until syncing has
    // started, and skips peers that are connected or have no usable endpoint, so calling it more
    // often does no harm.
    void reconnect()
    {
        if (!m_controller || !m_controller->syncing())
            return;
        for (const QVariant& entry : m_store->getPairedDevices()) {
            const QVariantMap device = entry.toMap();
            const QString id = device.value(QStringLiteral("deviceId")).toString();
            const QString host = device.value(QStringLiteral("host")).toString();
            const int port = device.value(QStringLiteral("port")).toInt();
            if (!id.isEmpty() && !host.isEmpty() && port > 0 && !m_controller->isPeerConnected(id))
                m_controller->connectToPeer(id, host, port);
        }
    }

    void changed()
    {
        // Store signals can arrive before the "start" command has created the controller.
        if (m_controller)
            m_controller->notifyLocalContentChanged();
    }

    // Carries out one command and sends exactly one answer, which the parent's strict turn-taking
    // needs. The number of open conflicts goes with each answer, so the parent learns of new ones
    // without asking.
    void handle(const QJsonObject& command)
    {
        const QString op = command.value(QStringLiteral("op")).toString();
        const QString pageId = command.value(QStringLiteral("page")).toString();
        QJsonObject answer{{QStringLiteral("ok"), true}};
        // A user acts only on the pages their device shows.
        const bool onPage = op == QLatin1String("append") || op == QLatin1String("edit") || op == QLatin1String("rename")
            || op == QLatin1String("move") || op == QLatin1String("delete");
        // The page may not have arrived yet or may be deleted already. The answer is then not ok
        // and nothing changes, so the parent doesn't record the token, title or deletion.
        if (onPage && m_store->getPage(pageId).isEmpty()) {
            answer.insert(QStringLiteral("ok"), false);
        } else if (op == QLatin1String("start")) {
            m_controller = std::make_unique<vorn::ui::SyncController>();
            const QString settings = QDir(m_dir).filePath(QStringLiteral("sync.ini"));
            // Settings and key lie in the device's folder, which outlasts the process, so a device
            // restarted after a kill can find its identity again. Identity, port and store are set
            // before configuring, and syncing starts only if that succeeded.
            m_controller->setIdentityStorage(settings, QDir(m_dir).filePath(QStringLiteral("sync_key")));
            m_controller->setListenPort(kPort);
            m_controller->setDataStore(m_store.get());
            const bool started = m_controller->configure(QString::fromLatin1(kWorkspace),
                                                         QStringLiteral("Device %1").arg(device_letter(m_index).toUpper()))
                && m_controller->startSync();
            // The id and the key go back to the parent, which hands them to the other devices in
            // introduce().
            answer.insert(QStringLiteral("ok"), started);
            answer.insert(QStringLiteral("id"),
                          QSettings(settings, QSettings::IniFormat).value(QStringLiteral("sync/device_id")).toString());
            answer.insert(QStringLiteral("key"), vorn::bench::key_text(m_controller->keyFilePath()));
        } else if (op == QLatin1String("peer")) {
            const QString id = command.value(QStringLiteral("id")).toString();
            // The pairing is saved first, then its endpoint; reconnect() reads both back from the
            // store and dials now instead of at the next timer tick.
            m_store->savePairedDevice(id, command.value(QStringLiteral("name")).toString(), QString::fromLatin1(kWorkspace),
                                      command.value(QStringLiteral("key")).toString());
            m_store->updatePairedDeviceEndpoint(id, command.value(QStringLiteral("host")).toString(), kPort);
            reconnect();
        } else if (op == QLatin1String("create")) {
            answer.insert(QStringLiteral("page"),
                          m_store->createPage(command.value(QStringLiteral("title")).toString(), QString(), QString(), 0, 0));
            changed();
        } else if (op == QLatin1String("append") || op == QLatin1String("edit")) {
            const QString text = m_store->getPageContentMarkdown(pageId);
            // Splitting an empty text would give one empty entry, and the first line typed would
            // then follow a blank one.
            QStringList lines = text.isEmpty() ? QStringList() : text.split(QStringLiteral("\n\n"));
            const QString words = command.value(QStringLiteral("text")).toString();
            // An edit on an empty page has no line to extend and becomes an append.
            if (op == QLatin1String("append") || lines.isEmpty()) {
                lines.append(words);
            } else {
                const int at = command.value(QStringLiteral("line")).toInt() % int(lines.size());
                lines[at] += QLatin1Char(' ') + words;
            }
            m_store->savePageContentMarkdown(pageId, lines.join(QStringLiteral("\n\n")));
            // Read back from the store, so a token counts as typed only if the page really holds
            // it.
            answer.insert(QStringLiteral("ok"), m_store->getPageContentMarkdown(pageId).contains(words));
            changed();
        } else if (op == QLatin1String("rename")) {
            m_store->renamePage(pageId, command.value(QStringLiteral("title")).toString());
            changed();
        } else if (op == QLatin1String("move")) {
            answer.insert(QStringLiteral("ok"),
                          m_store->movePageSubtree(pageId, command.value(QStringLiteral("parent")).toString(), QString()));
            changed();
        } else if (op == QLatin1String("delete")) {
            answer.insert(QStringLiteral("ok"), m_store->deletePageSubtrees({pageId}));
            changed();
        } else if (op == QLatin1String("resolve")) {
            answer.insert(QStringLiteral("resolved"), resolveAll(command.value(QStringLiteral("seed")).toInt()));
            changed();
        } else if (op == QLatin1String("dump")) {
            answer.insert(QStringLiteral("pages"), dump());
        } else if (op == QLatin1String("quit")) {
            // The event loop ends after this function has returned, so the answer below is still
            // sent.
            QCoreApplication::exit(0);
        }
        answer.insert(QStringLiteral("conflicts"), int(m_store->getPageConflicts().size()));
        reply(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    }

    // Each open conflict as a user answers it: which choice, whether one side
    // only added to the other, and which tokens the choice dropped.
    QJsonArray resolveAll(int seed)
    {
        // Seeded by the command, so the same conflicts in the same order get the same choices.
        QRandomGenerator random{quint32(seed)};
        QJsonArray out;
        for (const QVariant& entry : m_store->getPageConflicts()) {
            const QString pageId = entry.toMap().value(QStringLiteral("pageId")).toString();
            // Both sides are read before the conflict is answered, since the report below compares
            // them as they stood.
            const QVariantMap conflict = m_store->getPageConflict(pageId);
            const QStringList local = tokens_of(conflict.value(QStringLiteral("localContentMarkdown")).toString());
            const QStringList remote = tokens_of(conflict.value(QStringLiteral("remoteContentMarkdown")).toString());
            static const char* const choices[] = {"local", "remote", "merge"};
            const QString choice = QString::fromLatin1(choices[random.bounded(3)]);
            QStringList dropped;
            if (choice != QLatin1String("merge")) {
                // With mine [a1 a2], theirs [a1 b3] and the choice "local", b3 is dropped. The
                // parent keeps such tokens apart from lost ones. A merge is recorded as dropping
                // nothing, so words that go missing in one count as lost.
                const QStringList& kept = choice == QLatin1String("local") ? local : remote;
                const QStringList& other = choice == QLatin1String("local") ? remote : local;
                for (const QString& token : other) {
                    if (!kept.contains(token))
                        dropped.append(token);
                }
            }
            const bool waiting = !conflict.value(QStringLiteral("mergedAt")).toString().isEmpty();
            // The preview is asked for just when a new merge is about to be made, and before the
            // conflict is resolved. The other choices, and accepting a merge that already waits,
            // count as clean.
            const bool clean = choice != QLatin1String("merge") || waiting
                || m_store->previewMergeForPageConflict(pageId).value(QStringLiteral("clean")).toBool();
            // Keeping the merged text, as accepted or as "mine" with what was
            // typed into it since, the user first takes the markers out.
            const bool keepsMergedText = choice == QLatin1String("merge")
                || (choice == QLatin1String("local")
                    && has_markers(conflict.value(QStringLiteral("localContentMarkdown")).toString()));
            // The cleaned text is saved before the conflict is resolved, so that the page no
            // longer shows markers when the user's answer is given.
            if (waiting && keepsMergedText) {
                const QString page = m_store->getPageContentMarkdown(pageId);
                if (has_markers(page))
                    m_store->savePageContentMarkdown(pageId, without_markers(page));
            }
            m_store->resolvePageConflict(pageId, choice);
            // Equal token lists count as needless too, since each is contained in the other. The
            // last field, the page's tokens after the answer, isn't evaluated by the parent; it is
            // there to be read in the run's log.
            out.append(QJsonObject{{QStringLiteral("page"), pageId},
                                   {QStringLiteral("choice"), choice},
                                   // A merged text awaiting acceptance holds both sides by design.
                                   {QStringLiteral("needless"),
                                    !waiting && (is_subsequence(local, remote) || is_subsequence(remote, local))},
                                   {QStringLiteral("clean"), clean},
                                   {QStringLiteral("dropped"), QJsonArray::fromStringList(dropped)},
                                   {QStringLiteral("local"), QJsonArray::fromStringList(local)},
                                   {QStringLiteral("remote"), QJsonArray::fromStringList(remote)},
                                   {QStringLiteral("page_now"),
                                    QJsonArray::fromStringList(tokens_of(m_store->getPageContentMarkdown(pageId)))}});
        }
        return out;
    }

    // By page id: pages of one sort order are listed by when each arrived
    // on the device, which differs from device to device.
    QJsonArray dump()
    {
        // The map orders the pages by id. settle() compares whole arrays, so the same pages in
        // another order would count as disagreement.
        QMap<QString, QJsonObject> byId;
        for (const QVariant& entry : m_store->getAllPages()) {
            const QVariantMap page = entry.toMap();
            const QString id = page.value(QStringLiteral("pageId")).toString();
            // These fields define what agreement means: a difference in title, place, depth, order
            // or text keeps the devices apart. Times are left out and may differ.
            byId.insert(id, QJsonObject{{QStringLiteral("id"), id},
                                        {QStringLiteral("title"), page.value(QStringLiteral("title")).toString()},
                                        {QStringLiteral("parent"), page.value(QStringLiteral("parentId")).toString()},
                                        {QStringLiteral("notebook"), page.value(QStringLiteral("notebookId")).toString()},
                                        {QStringLiteral("depth"), page.value(QStringLiteral("depth")).toInt()},
                                        {QStringLiteral("sortOrder"), page.value(QStringLiteral("sortOrder")).toInt()},
                                        {QStringLiteral("text"), m_store->getPageContentMarkdown(id)}});
        }
        QJsonArray pages;
        for (const QJsonObject& page : std::as_const(byId))
            pages.append(page);
        return pages;
    }

    QString m_dir;
    int m_index;
    std::unique_ptr<vorn::ui::DataStore> m_store;
    // Declared after the store, hence destroyed before it: the controller was given a bare pointer
    // to the store.
    std::unique_ptr<vorn::ui::SyncController> m_controller;
    QSocketNotifier* m_notifier = nullptr;
    // Input after the last complete line.
    QByteArray m_pending;
};

// ---------------------------------------------------------------- the run

void run_or_die(const QString& program, const QStringList& args)
{
    // For steps without which the run would mean nothing: a failure or ten seconds without an end
    // stops the whole program with status 2. Both output channels are merged so that the tool's
    // own error text is printed.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.join(' ')),
                     p.readAll().constData());
        std::exit(2);
    }
}

// Splits at each space, so no single argument may contain one.
void ip(const QString& args) { run_or_die(QStringLiteral("ip"), args.split(QLatin1Char(' '))); }

// What the parent knows of one device. The process is null while the device is killed; the other
// fields stay, so the remaining devices can still be told its id and key.
struct Child {
    std::unique_ptr<QProcess> process;
    QString id;
    QString key;
    bool linkUp = true;
    // In milliseconds of the run's clock. It is the earliest time for reconnecting, since step()
    // looks at it only when it draws this device.
    qint64 offlineUntil = 0;
    // As of the device's last answer. A conflict that comes in by sync later shows up with the
    // next command.
    int conflicts = 0;
};

class Soak {
public:
    // One generator drives the script, so a seed repeats the draws as long as the devices answer
    // alike; the timing of the sync itself is not repeated.
    Soak(const QString& dir, quint32 seed, int seconds) : m_dir(dir), m_random(seed), m_seconds(seconds) {}

    int run()
    {
        // A new network namespace starts with its loopback down. The bridge must exist before the
        // first device starts, since startDevice() attaches a link to it.
        ip(QStringLiteral("link set lo up"));
        ip(QStringLiteral("link add %1 type bridge").arg(QLatin1String(kBridge)));
        ip(QStringLiteral("link set %1 up").arg(QLatin1String(kBridge)));
        for (int i = 0; i < kDevices; ++i)
            startDevice(i);
        // A second loop, because an introduction needs the ids and keys that the devices report
        // when they start.
        for (int i = 0; i < kDevices; ++i)
            introduce(i);

        for (int n = 0; n < 4; ++n) {
            const QJsonObject made = send(0, {{QStringLiteral("op"), QStringLiteral("create")},
                                              {QStringLiteral("title"), QStringLiteral("Pg %1").arg(n)}});
            m_pages.append(made.value(QStringLiteral("page")).toString());
            m_titles[m_pages.last()] = {QStringLiteral("Pg %1").arg(n), 0};
        }
        // Gives the first pages up to 30 seconds to reach all devices. The result isn't used: the
        // script starts either way.
        settle(30000);

        QElapsedTimer clock;
        clock.start();
        // Until here now() returns 0, so log lines of the setup carry 0. The pointer leads to a
        // local of this function and may be used only while it runs.
        m_clock = &clock;
        while (clock.elapsed() < qint64(m_seconds) * 1000) {
            step();
            // Between 300 and 1199 ms between two steps.
            pause(300 + int(m_random.bounded(900)));
        }

        for (int i = 0; i < kDevices; ++i) {
            // The comma puts both calls under the condition. settle() sends commands to all
            // devices, so each one must be running before it is called.
            if (!m_children[i].process)
                startDevice(i), introduce(i);
            setLink(i, true);
        }
        const bool agreed = settle(180000);
        return report(agreed);
    }

private:
    qint64 now() const { return m_clock ? m_clock->elapsed() : 0; }

    void pause(int ms)
    {
        QElapsedTimer t;
        t.start();
        // Sleeps without an event loop. Answers are not missed by this, since readReply() waits
        // for the pipe itself.
        while (t.elapsed() < ms)
            QThread::msleep(50);
    }

    void startDevice(int i)
    {
        // Starts the process in a namespace of its own, waits for its greeting, wires the
        // namespace to the bridge from outside, and only then lets it sync. The order matters: the
        // link is moved by process id, so the process must already be in its namespace, which the
        // greeting proves.
        Child& child = m_children[i];
        // The same folder at each start, so a restarted device goes on with the database it had
        // when it was killed.
        const QString dir = QDir(m_dir).filePath(device_letter(i));
        QDir().mkpath(dir);
        child.process = std::make_unique<QProcess>();
        // Appended, so that the lines from before a kill survive the restart.
        child.process->setStandardErrorFile(QDir(dir).filePath(QStringLiteral("stderr.log")), QIODevice::Append);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Files that go by the home directory also stay separate for each device.
        env.insert(QStringLiteral("HOME"), dir);
        // Devices are to know each other through the "peer" command alone.
        env.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
        // Timed lines with the conflict decisions, to read a loss back.
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time hh:mm:ss.zzz} %{category} %{message}"));
        env.insert(QStringLiteral("VORN_DEBUG_SYNC_CONFLICTS"), QStringLiteral("1"));
        child.process->setProcessEnvironment(env);
        child.process->start(QStringLiteral("unshare"),
                             {QStringLiteral("-n"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                              QStringLiteral("--device"), QString::number(i), dir});
        // The greeting is no JSON object; readReply() turns it into an object with the key
        // "hello".
        if (!child.process->waitForStarted(10000) || readReply(i).value(QStringLiteral("hello")).isUndefined()) {
            std::fprintf(stderr, "device %d did not start\n", i);
            std::exit(2);
        }
        // unshare replaces itself with this program, so the id is that of the device and names its
        // namespace.
        const QString pid = QString::number(child.process->processId());
        const QString veth = QStringLiteral("vs%1").arg(i);
        // A killed device's namespace goes asynchronously, with its end of the
        // old link: take the old link down first.
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), veth});
        // A pair of linked interfaces: the near end, such as vs1, joins the bridge, and the far
        // end appears as eth0 inside the device's namespace.
        ip(QStringLiteral("link add %1 type veth peer name eth0 netns %2").arg(veth, pid));
        ip(QStringLiteral("link set %1 master %2").arg(veth, QLatin1String(kBridge)));
        ip(QStringLiteral("link set %1 up").arg(veth));
        // The address has to be set from within the namespace, which nsenter joins by the process
        // id.
        run_or_die(QStringLiteral("nsenter"), {QStringLiteral("-t"), pid, QStringLiteral("-n"), QStringLiteral("ip"),
                                               QStringLiteral("addr"), QStringLiteral("add"), device_host(i) + "/24",
                                               QStringLiteral("dev"), QStringLiteral("eth0")});
        run_or_die(QStringLiteral("nsenter"), {QStringLiteral("-t"), pid, QStringLiteral("-n"), QStringLiteral("ip"),
                                               QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"),
                                               QStringLiteral("up")});
        run_or_die(QStringLiteral("nsenter"), {QStringLiteral("-t"), pid, QStringLiteral("-n"), QStringLiteral("ip"),
                                               QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                               QStringLiteral("up")});
        child.linkUp = true;
        // Only now, with an address and its links up, can the controller listen and dial.
        const QJsonObject started = send(i, {{QStringLiteral("op"), QStringLiteral("start")}});
        child.id = started.value(QStringLiteral("id")).toString();
        child.key = started.value(QStringLiteral("key")).toString();
    }

    void introduce(int i)
    {
        // Makes both sides known to each other: i learns of j, and j of i if it is running. A
        // device that is down now is told when it restarts, because each restart is followed by an
        // introduction. Repeating one is intended; it also makes the devices dial at once.
        for (int j = 0; j < kDevices; ++j) {
            // An empty id belongs to a device that has not started yet.
            if (j == i || m_children[j].id.isEmpty())
                continue;
            send(i, {{QStringLiteral("op"), QStringLiteral("peer")},
                     {QStringLiteral("id"), m_children[j].id},
                     {QStringLiteral("name"), QStringLiteral("Device %1").arg(device_letter(j).toUpper())},
                     {QStringLiteral("key"), m_children[j].key},
                     {QStringLiteral("host"), device_host(j)}});
            if (m_children[j].process)
                send(j, {{QStringLiteral("op"), QStringLiteral("peer")},
                         {QStringLiteral("id"), m_children[i].id},
                         {QStringLiteral("name"), QStringLiteral("Device %1").arg(device_letter(i).toUpper())},
                         {QStringLiteral("key"), m_children[i].key},
                         {QStringLiteral("host"), device_host(i)}});
        }
    }

    void kill(int i)
    {
        // The device must be running. SIGKILL gives it no chance to save or say goodbye. Waiting
        // collects the dead process, and the null pointer tells step() to start the device again
        // when it is next drawn.
        Child& child = m_children[i];
        ::kill(pid_t(child.process->processId()), SIGKILL);
        child.process->waitForFinished(10000);
        child.process.reset();
        ++m_kills;
        log(i, "killed");
    }

    void setLink(int i, bool up)
    {
        // Takes down the near end on the bridge; the process and its own interface stay as they
        // are. For a killed device just the flag changes, since startDevice() builds a new link
        // anyway.
        if (m_children[i].process)
            ip(QStringLiteral("link set vs%1 %2").arg(i).arg(up ? QStringLiteral("up") : QStringLiteral("down")));
        m_children[i].linkUp = up;
        log(i, up ? "link up" : "link down");
    }

    QJsonObject readReply(int i)
    {
        // Blocks until a whole line has come. A device silent for 60 seconds ends the run with
        // status 2, as the script can't go on without its answer.
        QProcess& p = *m_children[i].process;
        while (!p.canReadLine()) {
            if (!p.waitForReadyRead(60000)) {
                std::fprintf(stderr, "device %d stopped answering\n", i);
                std::exit(2);
            }
        }
        const QJsonObject answer = QJsonDocument::fromJson(p.readLine()).object();
        // The greeting "hello" does not parse and gives an empty object; real answers hold at
        // least "ok".
        if (answer.isEmpty())
            return {{QStringLiteral("hello"), true}};
        m_children[i].conflicts = answer.value(QStringLiteral("conflicts")).toInt();
        return answer;
    }

    QJsonObject send(int i, const QJsonObject& command)
    {
        // Compact JSON has no line breaks, which the protocol of one command per line requires.
        const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact);
        m_children[i].process->write(line + '\n');
        // Waiting here means that no second command is under way, so the next line is the answer
        // to this one. Both are logged after it came and carry nearly the same time.
        const QJsonObject answer = readReply(i);
        log(i, "> " + line);
        log(i, "< " + QJsonDocument(answer).toJson(QJsonDocument::Compact));
        return answer;
    }

    // Every command, answer and fault, for reading a loss back afterwards.
    void log(int i, const QByteArray& what)
    {
        if (!m_log.isOpen()) {
            m_log.setFileName(QDir(m_dir).filePath(QStringLiteral("soak.log")));
            m_log.open(QIODevice::WriteOnly | QIODevice::Append);
        }
        m_log.write(QByteArray::number(now()) + ' '
                    + QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ' '
                    + device_letter(i).toLatin1() + ' ' + what + '\n');
        // Written out line by line, so the log is complete even when the run ends through
        // std::exit().
        m_log.flush();
    }

    QString words()
    {
        static const char* const list[] = {"kelp", "hazel", "walnut", "grove", "tundra", "orbit", "sierra", "lotus",
                                            "amber", "cedar", "delta", "ember", "fjord", "glade", "heron", "iris"};
        // The bound must match the number of words in the list.
        return QStringLiteral("%1 %2").arg(QLatin1String(list[m_random.bounded(16)]),
                                           QLatin1String(list[m_random.bounded(16)]));
    }

    QString livePage()
    {
        // Leaves out pages whose deletion a device confirmed. The page chosen may still be unknown
        // to the device that is to use it; the device then refuses the command. Without a live
        // page the result is empty.
        QStringList live;
        for (const QString& page : m_pages) {
            if (!m_deleted.contains(page))
                live.append(page);
        }
        return live.isEmpty() ? QString() : live[m_random.bounded(int(live.size()))];
    }

    void type(int i, const QString& page, bool edit)
    {
        // The counter is shared by all devices, so no token occurs twice: an append on device a
        // may type "a12" and the next edit on b "b13x". A refused command uses up its number.
        const QString token = QStringLiteral("%1%2%3").arg(device_letter(i)).arg(++m_typed).arg(edit ? "x" : "");
        const QJsonObject done = send(i, {{QStringLiteral("op"), edit ? QStringLiteral("edit") : QStringLiteral("append")},
                                          {QStringLiteral("page"), page},
                                          {QStringLiteral("line"), int(m_random.bounded(8))},
                                          {QStringLiteral("text"), token + QLatin1Char(' ') + words()}});
        // A token the device did not take is not accounted for and can't be reported as lost.
        if (done.value(QStringLiteral("ok")).toBool())
            m_tokens[token] = page;
    }

    // The device's user answers every open conflict; the run keeps what
    // each answer chose to drop.
    void resolve(int i)
    {
        // The mask keeps the seed within a non-negative int, which JSON carries unchanged.
        const QJsonObject done = send(i, {{QStringLiteral("op"), QStringLiteral("resolve")},
                                          {QStringLiteral("seed"), int(m_random.generate() & 0x7fffffff)}});
        for (const QJsonValue& r : done.value(QStringLiteral("resolved")).toArray()) {
            const QJsonObject resolved = r.toObject();
            ++m_conflicts;
            m_choices[resolved.value(QStringLiteral("choice")).toString()] += 1;
            if (resolved.value(QStringLiteral("needless")).toBool()) {
                ++m_needless;
                m_needlessSeen.append(QStringLiteral("%1 on %2, %3: mine [%4] theirs [%5]")
                                          .arg(resolved.value(QStringLiteral("page")).toString().left(8),
                                               device_letter(i), resolved.value(QStringLiteral("choice")).toString(),
                                               tokens_text(resolved.value(QStringLiteral("local")).toArray()),
                                               tokens_text(resolved.value(QStringLiteral("remote")).toArray())));
            }
            // Listed among the conflicts but not added to m_needless, so such a merge is printed
            // without changing the result of the run.
            if (!resolved.value(QStringLiteral("clean")).toBool())
                m_needlessSeen.append(QStringLiteral("%1 on %2, merge with markers: mine [%3] theirs [%4]")
                                          .arg(resolved.value(QStringLiteral("page")).toString().left(8),
                                               device_letter(i),
                                               tokens_text(resolved.value(QStringLiteral("local")).toArray()),
                                               tokens_text(resolved.value(QStringLiteral("remote")).toArray())));
            // Holds for the whole run: a token once given up by a user's choice is no longer
            // counted as lost, whichever device dropped it.
            for (const QJsonValue& token : resolved.value(QStringLiteral("dropped")).toArray())
                m_dropped.insert(token.toString());
        }
    }

    void step()
    {
        // One action of one device. Restarting a killed device or answering conflicts takes up the
        // whole step; bringing a link back does not.
        const int i = int(m_random.bounded(kDevices));
        Child& child = m_children[i];
        if (!child.process) {
            startDevice(i);
            introduce(i);
            return;
        }
        if (!child.linkUp && now() >= child.offlineUntil)
            setLink(i, true);
        // Answered in about one of three draws, so that conflicts stay open for a while and
        // further typing and syncing meets them.
        if (child.conflicts > 0 && m_random.bounded(3) == 0) {
            resolve(i);
            return;
        }
        const QString page = livePage();
        if (page.isEmpty())
            return;
        // Of 1000: 420 appends, 220 edits, 120 double edits, 40 renames, 25 moves, 8 deletes, 20
        // new pages, 27 kills, 20 cut links, 100 more appends. Branches with a further condition
        // pass their share on: a delete that isn't allowed creates a page instead, and cutting a
        // link that is already down becomes an append.
        const int roll = int(m_random.bounded(1000));
        if (roll < 420) {
            type(i, page, false);
        } else if (roll < 640) {
            type(i, page, true);
        } else if (roll < 760) {
            // Two people at once on one page.
            const int other = (i + 1 + int(m_random.bounded(kDevices - 1))) % kDevices;
            // The other device is found by adding 1 or 2 to i, modulo 3, so it is never i itself:
            // for i = 2 and a draw of 1 it is 4 % 3 = 1. No pause lies between the two commands.
            type(i, page, m_random.bounded(2) == 0);
            if (m_children[other].process)
                type(other, page, m_random.bounded(2) == 0);
        } else if (roll < 800) {
            // The running number makes each title unique, so the report can tell whether the last
            // rename survived or an earlier one.
            const QString title = QStringLiteral("Pg %1 %2").arg(words()).arg(++m_renames);
            if (send(i, {{QStringLiteral("op"), QStringLiteral("rename")}, {QStringLiteral("page"), page},
                         {QStringLiteral("title"), title}})
                    .value(QStringLiteral("ok"))
                    .toBool())
                m_titles[page] = {title, now()};
        } else if (roll < 825) {
            // An empty parent asks for the top level. A page drawn as its own parent is left where
            // it is.
            const QString parent = m_random.bounded(2) == 0 ? QString() : livePage();
            if (parent != page
                && send(i, {{QStringLiteral("op"), QStringLiteral("move")}, {QStringLiteral("page"), page},
                            {QStringLiteral("parent"), parent}})
                       .value(QStringLiteral("ok"))
                       .toBool())
                ++m_moves;
        } else if (roll < 833 && m_deleted.size() < 2 && m_pages.size() - m_deleted.size() > 3) {
            // At most two deletions, and only while more than three pages are live: with the four
            // pages of the start one may go, the next has to wait for a new page. This keeps
            // enough pages for typing.
            if (send(i, {{QStringLiteral("op"), QStringLiteral("delete")}, {QStringLiteral("page"), page}})
                    .value(QStringLiteral("ok"))
                    .toBool())
                m_deleted.insert(page);
        } else if (roll < 853) {
            const QJsonObject made = send(i, {{QStringLiteral("op"), QStringLiteral("create")},
                                              {QStringLiteral("title"), QStringLiteral("Pg new %1").arg(m_pages.size())}});
            // The title was made with the count before this append, hence the minus one below: the
            // fifth page is "Pg new 4" in both places.
            m_pages.append(made.value(QStringLiteral("page")).toString());
            m_titles[m_pages.last()] = {QStringLiteral("Pg new %1").arg(m_pages.size() - 1), now()};
        } else if (roll < 880) {
            kill(i);
        } else if (roll < 900 && child.linkUp) {
            setLink(i, false);
            // Between 20 and just under 80 seconds, long enough for changes to pile up on both
            // sides.
            child.offlineUntil = now() + 20000 + qint64(m_random.bounded(60000));
            ++m_offline;
        } else {
            type(i, page, false);
        }
    }

    // Resolves what users would, until every device holds the same pages
    // and no conflict is open, or the time is up.
    bool settle(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Leaves time for changes to travel before each look at the devices.
            pause(2000);
            bool open = false;
            for (int i = 0; i < kDevices; ++i) {
                if (m_children[i].conflicts > 0) {
                    open = true;
                    resolve(i);
                }
            }
            // An answer just given has to reach the other devices first, so comparing now would be
            // too early.
            if (open)
                continue;
            // Kept after the return: report() evaluates these last dumps, also when the time ran
            // out.
            m_final.clear();
            for (int i = 0; i < kDevices; ++i)
                m_final.append(send(i, {{QStringLiteral("op"), QStringLiteral("dump")}}).value(QStringLiteral("pages")).toArray());
            bool same = true;
            // Comparing each device with the first is enough, as equality carries over between the
            // others.
            for (int i = 1; i < kDevices; ++i)
                same = same && m_final[i] == m_final[0];
            // Counted afresh, because the answers to the dumps may have reported conflicts that
            // arrived in the meantime.
            bool anyConflict = false;
            for (const Child& child : m_children)
                anyConflict = anyConflict || child.conflicts > 0;
            if (same && !anyConflict)
                return true;
        }
        return false;
    }

    int report(bool agreed)
    {
        // One device holding a token is enough for it not to be lost; that the devices differ is
        // reported on a line of its own.
        QHash<QString, QString> held; // token -> the pages holding it, on any device
        QSet<QString> markerPages;
        QHash<QString, QString> finalTitle;
        for (const QJsonArray& pages : m_final) {
            for (const QJsonValue& v : pages) {
                const QJsonObject page = v.toObject();
                const QString text = page.value(QStringLiteral("text")).toString();
                for (const QString& token : tokens_of(text))
                    held.insert(token, page.value(QStringLiteral("id")).toString());
                if (has_markers(text))
                    markerPages.insert(page.value(QStringLiteral("id")).toString());
                // Later devices overwrite earlier ones, so after a disagreement the title of the
                // last device counts.
                finalTitle.insert(page.value(QStringLiteral("id")).toString(), page.value(QStringLiteral("title")).toString());
            }
        }
        QStringList lost;
        for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it) {
            // Lost means typed, on no device, not given up by a choice, and not on a page that the
            // script deleted.
            if (!held.contains(it.key()) && !m_dropped.contains(it.key()) && !m_deleted.contains(it.value()))
                lost.append(it.key());
        }
        // The hash has no stable order; sorting makes the output of two runs comparable.
        lost.sort();
        QStringList titlesLost;
        for (auto it = m_titles.cbegin(); it != m_titles.cend(); ++it) {
            // Compares with the last rename that a device accepted. Pages missing from all dumps
            // are passed over here.
            if (!m_deleted.contains(it.key()) && finalTitle.contains(it.key()) && finalTitle[it.key()] != it.value().first)
                titlesLost.append(QStringLiteral("%1 (\"%2\" ends as \"%3\")")
                                      .arg(it.key().left(8), it.value().first, finalTitle[it.key()]));
        }

        std::printf("sync soak, three devices in network namespaces, %d s, seed %u:\n", m_seconds, m_seed);
        std::printf("  %-44s %d\n", "lines and edits typed", int(m_tokens.size()));
        std::printf("  %-44s %d renames, %d moves, %d deletes, %d pages\n", "tree changes", m_renames, m_moves,
                    int(m_deleted.size()), int(m_pages.size()));
        std::printf("  %-44s %d kills, %d offline periods\n", "faults", m_kills, m_offline);
        std::printf("  %-44s %d (mine %d, theirs %d, merge %d)\n", "conflicts resolved", m_conflicts,
                    m_choices.value(QStringLiteral("local")), m_choices.value(QStringLiteral("remote")),
                    m_choices.value(QStringLiteral("merge")));
        std::printf("  %-44s %d (dropped by a user's choice: %d)\n", "tokens on no device", int(lost.size()),
                    int(m_dropped.size()));
        const auto line = [](const char* what, int value) {
            std::printf("  %-44s %5d (budget 0, %s)\n", what, value, vorn::bench::verdict(value == 0));
        };
        line("typed words lost", int(lost.size()));
        line("conflicts where one side only added", m_needless);
        line("pages left with conflict markers", int(markerPages.size()));
        line("renames undone (the last rename lost)", int(titlesLost.size()));
        line("devices that disagree at the end", agreed ? 0 : 1);
        if (!lost.isEmpty())
            std::printf("  lost: %s\n", qPrintable(lost.join(' ')));
        for (const QString& t : titlesLost)
            std::printf("  title: %s\n", qPrintable(t));
        for (const QString& n : std::as_const(m_needlessSeen))
            std::printf("  conflict: %s\n", qPrintable(n));
        for (int i = 0; i < kDevices; ++i) {
            if (m_children[i].process) {
                // Lets the devices end in an orderly way, so their databases are closed before
                // someone opens the folders.
                send(i, {{QStringLiteral("op"), QStringLiteral("quit")}});
                m_children[i].process->waitForFinished(10000);
            }
        }
        std::printf("  device folders and logs: %s\n", qPrintable(m_dir));
        // Undone renames are printed with a verdict but do not change the exit status.
        return lost.isEmpty() && agreed && markerPages.isEmpty() && m_needless == 0 ? 0 : 1;
    }

public:
    // For the printed report; the generator gets its seed through the constructor.
    quint32 m_seed = 0;

private:
    QString m_dir;
    QRandomGenerator m_random;
    int m_seconds;
    // Null until the scripted part begins.
    QElapsedTimer* m_clock = nullptr;
    Child m_children[kDevices];
    QStringList m_pages;
    QSet<QString> m_deleted;
    QHash<QString, QString> m_tokens; // typed token -> its page
    QSet<QString> m_dropped;
    // Page id to the last accepted title and the time it was given.
    QHash<QString, QPair<QString, qint64>> m_titles;
    QHash<QString, int> m_choices;
    QList<QJsonArray> m_final;
    QFile m_log;
    QStringList m_needlessSeen; // and merges left with markers
    int m_typed = 0, m_renames = 0, m_moves = 0, m_kills = 0, m_offline = 0, m_conflicts = 0, m_needless = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // The arguments as startDevice() passes them: index, then folder. Checked first, because a
    // device inherits the environment of the run and must not be taken for a run itself.
    if (argc >= 4 && qstrcmp(argv[1], "--device") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("VornSoak"));
        Device device(QString::fromLocal8Bit(argv[3]), std::atoi(argv[2]));
        return app.exec();
    }
    // Every packet of the run stays in a network namespace of its own.
    if (qEnvironmentVariableIsEmpty("VORN_SOAK_INSIDE")) {
        // Set before the program replaces itself, so that the copy goes on below instead of
        // calling unshare again. Seed and duration pass through the environment. The call returns
        // only on failure, which gives status 2.
        setenv("VORN_SOAK_INSIDE", "1", 1);
        execlp("unshare", "unshare", "-rn", "--", argv[0], static_cast<char*>(nullptr));
        std::perror("unshare");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const quint32 seed = qEnvironmentVariableIsSet("VORN_SOAK_SEED") ? quint32(qEnvironmentVariableIntValue("VORN_SOAK_SEED")) : 1;
    const int seconds = qEnvironmentVariableIsSet("VORN_SOAK_SECONDS") ? qEnvironmentVariableIntValue("VORN_SOAK_SECONDS") : 900;
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("vorn-soak-XXXXXX")));
    // The folders stay after the run, so that databases and logs can be examined.
    dir.setAutoRemove(false);
    Soak soak(dir.path(), seed, seconds);
    soak.m_seed = seed;
    return soak.run();
}
